// TEEPROM: the in-memory copy of one device's configuration memory, a byte
// array addressed from 0 with a "changed" and a "reserved" bit per address.
// Every writer of device memory goes through SetByte, so reserved addresses
// and a locked image are never changed by any of them, and the events fire
// once per byte written. The changed bits tell the writers what must go to
// the device; callers clear them after a transfer.
//
// Main thread only (the object model and the request handlers run there); no
// locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "devconf/Persistent.h"
#include "devconf/kesent.h"

namespace kes::devconf {

class TEEPROM;

// Before a byte is stored: the byte now stored and the value about to be
// stored, which the handler may replace.
using TEpromBeforeSetEvent =
    std::function<void(TEEPROM& sender, int32_t address, uint8_t beforeValue, uint8_t& value)>;
// After a write was processed (also when nothing was stored): the value that
// was to be stored.
using TEpromAfterSetEvent = std::function<void(TEEPROM& sender, int32_t address, uint8_t value)>;

class TEEPROM : public TPersistent {
 public:
  // `size` addresses, all 0, no bit set. A negative size is a range error.
  explicit TEEPROM(int32_t size);

  std::string ClassName() const override { return "TEEPROM"; }

  int32_t Size() const { return size_; }
  // Bytes and both bit sets take the new length; new bytes are 0 and new
  // bits clear, the rest below n keep their values.
  void SetSize(int32_t n);

  // An address outside 0..Size-1 is ERangeError "Range check error".
  uint8_t GetByte(int32_t address) const;
  // The write procedure: an address at or beyond Size is ignored (no event);
  // a negative one is a range error. The same value again does nothing
  // unless WriteAlways. Then OnBeforeSetValue may replace the value; it is
  // stored and marked changed unless the address is reserved or the image
  // locked; OnAfterSetValue follows in every case.
  void SetByte(int32_t address, uint8_t value);

  // Little-endian; SetWord drops the bits above 15.
  uint16_t GetWord(int32_t address) const;
  void SetWord(int32_t address, uint32_t value);
  bool GetBit(int32_t address, int bit) const;
  // Bit 0..7 of the byte at address, written back through SetByte.
  void SetByteBit(int32_t address, int bit, bool value);
  // Bit 0..15 of the little-endian word at address and address+1.
  void SetWordBit(int32_t address, int bit, bool value);
  // Bit (bit mod 8) of the byte at address + bit div 8: long bit rows.
  void SetBitAt(int32_t address, int bit, bool value);
  // Bits first..last of the byte := value; value << first below 256 and
  // last below 256, else a range error before anything is written.
  void SetByteBits(int32_t address, int first, int value, int last);
  // The decimal value of the text: EConvertError for no number, ERangeError
  // outside 0..255, both before anything is written.
  void SetByteFromText(int32_t address, std::string_view text);

  // Outside 0..Size-1 these raise the bit set's EBitsError.
  bool IsChanged(int32_t address) const { return changed_.Bit(address); }
  void SetChanged(int32_t address, bool value) { changed_.SetBit(address, value); }
  void ClearChanged() { changed_.Clear(); }
  bool IsReserved(int32_t address) const { return reserved_.Bit(address); }
  void SetReserved(int32_t address, bool value) { reserved_.SetBit(address, value); }
  // Marks reserved every address the text names, as "0-3, 10,\r\n 12": blanks
  // and line breaks are dropped; parts are single addresses or ranges a-b
  // (none when b < a; the b of a last range is read once more as a single
  // address). A part that is no number (an empty part, a trailing ",")
  // raises EConvertError; bits set before it stay set.
  void SetReservedRanges(std::string_view text);

  bool WriteAlways() const { return writeAlways_; }
  void SetWriteAlways(bool value) { writeAlways_ = value; }
  bool Locked() const { return locked_; }
  void SetLocked(bool value) { locked_ = value; }

  // nullptr: every byte 0 and both bit sets cleared, the size kept. Another
  // image: its size, bytes, changed and reserved bits (not its events or
  // flags). Anything else is refused.
  void Assign(const TPersistent* source) override;

  TEpromBeforeSetEvent OnBeforeSetValue;
  TEpromAfterSetEvent OnAfterSetValue;
  // Held for the image's users; the image itself never raises these two.
  TEpromAfterSetEvent OnEEpromEditValue;
  TEpromAfterSetEvent OnMemoryReservedValue;

 private:
  void CheckAddress(int32_t address) const;

  int32_t size_ = 0;
  mutable TMyBits scratch_;  // 32 bits, to split and join bytes and words
  bool writeAlways_ = false;
  std::vector<uint8_t> bytes_;
  TMyBits changed_;
  TMyBits reserved_;
  bool locked_ = false;
};

}  // namespace kes::devconf
