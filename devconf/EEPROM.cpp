/*
 * Reads and writes a device's memory image by byte, word, bit, bit range or text, all on top of
 * GetByte and SetByte. The bit setters load the present bytes into the shared scratch_ register,
 * alter them there and hand each byte to SetByte, which holds the value filter, the reserved and
 * locked checks, the changed mark and the events. SetSize keeps the byte array, both bit sets and
 * size_ at one length, while Assign replaces their contents directly, without events.
 */
#include "devconf/EEPROM.h"

#include "platform/Convert.h"

namespace kes::devconf {

TEEPROM::TEEPROM(int32_t size) : changed_(0), reserved_(0) {
  SetSize(size);
}

void TEEPROM::SetSize(int32_t n) {
  // Refused first, since a negative count cast to size_t would become a huge length.
  if (n < 0) RangeCheckError();
  bytes_.resize(static_cast<std::size_t>(n), 0);
  changed_.SetSize(n);
  reserved_.SetSize(n);
  size_ = n;
}

void TEEPROM::CheckAddress(int32_t address) const {
  if (address < 0 || address >= static_cast<int32_t>(bytes_.size())) RangeCheckError();
}

uint8_t TEEPROM::GetByte(int32_t address) const {
  CheckAddress(address);
  return bytes_[static_cast<std::size_t>(address)];
}

void TEEPROM::SetByte(int32_t address, uint8_t value) {
  // A negative address passes this test and is refused by GetByte on the next line.
  if (address > size_ - 1) return;
  if (GetByte(address) == value && !writeAlways_) return;
  uint8_t v = value;
  if (OnBeforeSetValue) OnBeforeSetValue(*this, address, GetByte(address), v);
  // A handler may have shrunk the image; the address is checked again.
  if (address < size_ && !reserved_.Bit(address) && !locked_) {
    bytes_[static_cast<std::size_t>(address)] = v;
    changed_.SetBit(address, true);
  }
  if (OnAfterSetValue) OnAfterSetValue(*this, address, v);
}

uint16_t TEEPROM::GetWord(int32_t address) const {
  return static_cast<uint16_t>(GetByte(address) + 256 * GetByte(address + 1));
}

void TEEPROM::SetWord(int32_t address, uint32_t value) {
  scratch_.SetValue(value & 0xFFFF);
  // Both bytes are taken out before the first write, because a handler run by SetByte may use this
  // image and overwrite scratch_. 0x1234 puts 0x34 at address and 0x12 at address + 1.
  uint8_t low = scratch_.GetByte(1), high = scratch_.GetByte(2);
  SetByte(address, low);
  SetByte(address + 1, high);
}

bool TEEPROM::GetBit(int32_t address, int bit) const {
  scratch_.Clear();
  scratch_.SetByte(1, GetByte(address));
  return scratch_.Bit(bit);
}

void TEEPROM::SetByteBit(int32_t address, int bit, bool value) {
  scratch_.Clear();
  scratch_.SetByte(1, GetByte(address));
  scratch_.SetBit(bit, value);
  SetByte(address, scratch_.GetByte(1));
}

void TEEPROM::SetWordBit(int32_t address, int bit, bool value) {
  scratch_.Clear();
  scratch_.SetByte(1, GetByte(address));
  scratch_.SetByte(2, GetByte(address + 1));
  scratch_.SetBit(bit, value);
  uint8_t low = scratch_.GetByte(1), high = scratch_.GetByte(2);
  SetByte(address, low);
  SetByte(address + 1, high);
}

void TEEPROM::SetBitAt(int32_t address, int bit, bool value) {
  // Division rounds toward zero, so bit -1 would give byte offset 0 and bit -1. Bit 19 lands in
  // bit 3 of address + 2.
  if (bit < 0) throw EBitsError("Bits index out of range");
  SetByteBit(address + bit / 8, bit % 8, value);
}

void TEEPROM::SetByteBits(int32_t address, int first, int value, int last) {
  scratch_.Clear();
  scratch_.SetByte(1, GetByte(address));
  scratch_.SetBits(1, first, value, last);
  SetByte(address, scratch_.GetByte(1));
}

void TEEPROM::SetByteFromText(int32_t address, std::string_view text) {
  int32_t v = StrToInt(text);
  if (v < 0 || v > 255) RangeCheckError();
  SetByte(address, static_cast<uint8_t>(v));
}

void TEEPROM::SetReservedRanges(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\r' && c != '\n') s += c;
  // Each pass handles the part at the front of s. With "0-3,10" the dash comes before the comma,
  // so 0 to 3 are marked and "10" is left for the pass that returns.
  for (;;) {
    std::size_t comma = s.find(','), dash = s.find('-');
    if (comma == std::string::npos && dash == std::string::npos) {
      SetReserved(StrToInt(s), true);
      return;
    }
    if (dash != std::string::npos && (comma == std::string::npos || dash < comma)) {
      int32_t first = StrToInt(s.substr(0, dash));
      s.erase(0, dash + 1);
      comma = s.find(',');
      int32_t last = StrToInt(s.substr(0, comma));
      // Without a ",", the rest stays and is read again as a single address.
      if (comma != std::string::npos) s.erase(0, comma + 1);
      // The 64-bit counter can step past last even when last is the largest int32_t.
      for (int64_t a = first; a <= last; ++a) SetReserved(static_cast<int32_t>(a), true);
    } else {
      SetReserved(StrToInt(s.substr(0, comma)), true);
      s.erase(0, comma + 1);
    }
  }
}

void TEEPROM::Assign(const TPersistent* source) {
  if (source == nullptr) {
    bytes_.assign(bytes_.size(), 0);
    changed_.Clear();
    reserved_.Clear();
    return;
  }
  if (auto* other = dynamic_cast<const TEEPROM*>(source)) {
    if (other == this) return;
    size_ = other->size_;
    bytes_ = other->bytes_;
    changed_ = other->changed_;
    reserved_ = other->reserved_;
    return;
  }
  TPersistent::Assign(source);
}

}  // namespace kes::devconf
