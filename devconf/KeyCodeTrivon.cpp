/*
 * Builds the write and delete records of the Trivon keys and takes their answers back into key
 * code and rights bits. The three classes share the helpers at the top and differ in the number of
 * rights bytes, the write command, the number put into the record and whether an answer may be
 * shifted. Setters of rights go through SetRightsBit or SetRights and mark the key changed, while
 * the reader writes to the bit set directly. Deletion travels as a record of its own or as a
 * rights bit, depending on the class.
 */
#include "devconf/KeyCodeTrivon.h"

#include <algorithm>
#include <array>

#include "devconf/KeyRecord.h"
#include "devconf/Sinks.h"
#include "platform/Exception.h"

namespace kes::devconf {

using platform::ERangeError;
using platform::Exception;
using platform::Format;

namespace {

// Whole multiples of 8, because the records count in bytes: 40, 48 and 24 bits become 5, 6 and 3
// rights bytes.
constexpr int kBitsT20 = 40, kBitsT20v = 48, kBitsT10 = 24;
constexpr uint8_t kCommandWrite = 0x25;   // "%"
constexpr uint8_t kCommandDelete = 0x2F;  // "/"
constexpr uint8_t kWriteT20 = 0x11, kWriteT10 = 0x12;

// Layout: address, length, 0, "%", command, number low and high, eight code bytes, then the
// rights. With 5 rights bytes that makes 7 + 8 + 5 = 20 characters, with 6 it makes 21 and with 3
// it makes 18.
TKeyRecord RightsRecord(const TKeyCodeTM& key, uint8_t address, uint8_t command, uint32_t number,
                        const TMyBits& rights, int rightsBytes) {
  TKeyRecord r;
  r.push_back(static_cast<char>(address));
  r.push_back('\0');  // the length, set at the end
  r.push_back('\0');
  r.push_back(static_cast<char>(kCommandWrite));
  r.push_back(static_cast<char>(command));
  AppendLoHi(r, number);
  for (int n = 1; n <= TKeyCodeTM::kCodeSize; ++n)
    r.push_back(static_cast<char>(key.GetCodeByte(n)));
  for (int k = 1; k <= rightsBytes; ++k) r.push_back(static_cast<char>(rights.GetByte(k)));
  // The length counts the whole record, including the address and the length byte itself, so it
  // can be set only after the last rights byte.
  r[1] = static_cast<char>(r.size());
  return r;
}

// The length is fixed at 7: five leading bytes and the two of the number. No code or rights are
// sent, so the number alone selects the key.
TKeyRecord DeleteRecord(uint8_t address, uint32_t number) {
  TKeyRecord r{static_cast<char>(address), 0x07, 0x00, static_cast<char>(kCommandDelete), 0x00};
  AppendLoHi(r, number);
  return r;
}

// Code bytes from characters 5..12 and the rights bytes from 13 on; the whole
// answer is checked before the key changes. Rights are stored without a mark.
void ReadRightsAnswer(TKeyCodeTM& key, TMyBits& rights, std::string_view record, bool shifted,
                      int rightsBytes) {
  const TKeyAnswer answer(record, shifted);
  // The last character read is 12 + rightsBytes, so an answer needs 17 characters for 40 bits, 18
  // for 48 and 15 for 24.
  answer.Require(12 + static_cast<std::size_t>(rightsBytes));
  for (int n = 1; n <= TKeyCodeTM::kCodeSize; ++n) key.SetCodeByte(n, answer.At(4 + n));
  for (int k = 1; k <= rightsBytes; ++k) rights.SetByte(k, answer.At(12 + k));
}

// The loop texts of the Q715-4 name its four loops, so a Trivon-10 loop
// number outside 1..10 is a plain range error.
void CheckLoop(int n) {
  if (n < 1 || n > TKeyCodeTM_Trivon10::kLoops) throw ERangeError("Range check error");
}

}  // namespace

// --- TKeyCodeTM_Trivon20_M ---------------------------------------------------

TKeyCodeTM_Trivon20_M::TKeyCodeTM_Trivon20_M(uint8_t deviceType, uint16_t deviceVersion)
    : TKeyCodeTM_Trivon20_M(deviceType, deviceVersion, kBitsT20) {}

TKeyCodeTM_Trivon20_M::TKeyCodeTM_Trivon20_M(uint8_t deviceType, uint16_t deviceVersion,
                                             int rightsBits)
    : TKeyCodeTM(deviceType, deviceVersion), rights_(rightsBits) {}

// A source of another class still gives its base fields and leaves the rights alone. Between sets
// of different size the shorter one decides: 40 bits copied into 48 leave bits 40..47 of the
// target, with its blocked and deleted bits, as they were.
void TKeyCodeTM_Trivon20_M::Assign(const TPersistent* source) {
  TKeyCodeTM::Assign(source);
  const auto* key = dynamic_cast<const TKeyCodeTM_Trivon20_M*>(source);
  if (key == nullptr) return;
  const int common = std::min(rights_.Size(), key->rights_.Size());
  for (int bit = 0; bit < common; ++bit) rights_.SetBit(bit, key->rights_.Bit(bit));
}

void TKeyCodeTM_Trivon20_M::SetRightsBit(int bit, bool value) {
  rights_.SetBit(bit, value);
  SetChanged(true);
}

TKeyRecord TKeyCodeTM_Trivon20_M::GetRSPackage() const {
  if (GetDeleted()) return DeleteRecord(RecordAddress(), RecordNumber());
  return RightsRecord(*this, RecordAddress(), kWriteT20, RecordNumber(), rights_, kBitsT20 / 8);
}

void TKeyCodeTM_Trivon20_M::SetRSPackage(std::string_view record) {
  ReadRightsAnswer(*this, rights_, record, true, kBitsT20 / 8);
}

// --- TKeyCodeTM_Trivon20M_v102 -----------------------------------------------

TKeyCodeTM_Trivon20M_v102::TKeyCodeTM_Trivon20M_v102(uint8_t deviceType, uint16_t deviceVersion)
    : TKeyCodeTM_Trivon20_M(deviceType, deviceVersion, kBitsT20v) {}

TKeyRecord TKeyCodeTM_Trivon20M_v102::GetRSPackage() const {
  return RightsRecord(*this, RecordAddress(), kWriteT20, RecordNumber(), rights_, kBitsT20v / 8);
}

void TKeyCodeTM_Trivon20M_v102::SetRSPackage(std::string_view record) {
  ReadRightsAnswer(*this, rights_, record, false, kBitsT20v / 8);
}

// --- TKeyCodeTM_Trivon10 -----------------------------------------------------

TKeyCodeTM_Trivon10::TKeyCodeTM_Trivon10(uint8_t deviceType, uint16_t deviceVersion)
    : TKeyCodeTM(deviceType, deviceVersion), rights_(kBitsT10) {}

void TKeyCodeTM_Trivon10::Assign(const TPersistent* source) {
  TKeyCodeTM::Assign(source);
  const auto* key = dynamic_cast<const TKeyCodeTM_Trivon10*>(source);
  if (key == nullptr) return;
  // The slot number is not part of the copy; the target keeps its own.
  rights_ = key->rights_;
}

void TKeyCodeTM_Trivon10::SetRightsBit(int bit, bool value) {
  rights_.SetBit(bit, value);
  SetChanged(true);
}

bool TKeyCodeTM_Trivon10::GetShleifArm(int n) const {
  CheckLoop(n);
  // Loop 1 uses bits 0 (disarm) and 1 (arm), loop 10 uses bits 18 and 19.
  return rights_.Bit(2 * n - 1);
}

bool TKeyCodeTM_Trivon10::GetShleifDisarm(int n) const {
  CheckLoop(n);
  return rights_.Bit(2 * n - 2);
}

void TKeyCodeTM_Trivon10::SetShleifArm(int n, bool value) {
  // Checked before the write, so a bad loop number neither changes a right nor marks the key
  // changed.
  CheckLoop(n);
  SetRightsBit(2 * n - 1, value);
}

void TKeyCodeTM_Trivon10::SetShleifDisarm(int n, bool value) {
  CheckLoop(n);
  SetRightsBit(2 * n - 2, value);
}

void TKeyCodeTM_Trivon10::SetRights(TMyBits rights) {
  rights_ = std::move(rights);
  SetChanged(true);
}

TKeyRecord TKeyCodeTM_Trivon10::GetRSPackage() const {
  // The Trivon-10 counts its keys from 0.
  const uint32_t number = KeyNumber() - 1;
  // Both record kinds must use the same zero-based number: key 5 is written and deleted as 4.
  if (GetDeleted()) return DeleteRecord(RecordAddress(), number);
  return RightsRecord(*this, RecordAddress(), kWriteT10, number, rights_, kBitsT10 / 8);
}

void TKeyCodeTM_Trivon10::SetRSPackage(std::string_view record) {
  // Only the length and the key's number reach the debug output: the answer
  // holds the key code.
  DebugText(Format("Trivon-10 key answer: %zu bytes, key %u", record.size(),
                   static_cast<unsigned>(KeyNumber())));
  ReadRightsAnswer(*this, rights_, record, true, kBitsT10 / 8);
}

}  // namespace kes::devconf
