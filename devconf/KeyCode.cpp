/*
 * Keeps the state common to all key models and converts it between bytes, hex text, PIN digits and
 * dates. Code writes from outside go through SetCodeByte, which stores the byte, raises the event
 * and marks the key; status and date setters also call a hook with which a model tracks its
 * fields. Marking depends on the owner list, so a key without a list, or in one that is loading,
 * is not marked by its setters. TKeyAnswer gives range-checked access to the bytes of a record
 * received from the device.
 */
#include "devconf/KeyCode.h"

#include <cmath>

#include "CoreComp/Crc8.h"
#include "devconf/DMLang.h"
#include "devconf/KeyRecord.h"
#include "devconf/kesent.h"
#include "platform/Convert.h"
#include "platform/Exception.h"

namespace kes::devconf {

using platform::Date;
using platform::DecodeDate;
using platform::ERangeError;
using platform::Exception;
using platform::IntToHex;
using platform::TryEncodeDate;

namespace {

void CheckCodeIndex(int n) {
  if (n < 1 || n > TKeyCodeTM::kCodeSize) RangeCheckError();
}

// The value of a pair of hex digits; an empty pair is 0, a single digit or a
// character that is no hex digit is a range error.
uint8_t HexPairValue(std::string_view pair) {
  // "A5" gives 10 * 16 + 5 = 165.
  if (pair.empty()) return 0;
  if (pair.size() < 2) RangeCheckError();
  const int high = HexDigitValue(pair[0]);
  const int low = HexDigitValue(pair[1]);
  if (high < 0 || low < 0) RangeCheckError();
  return static_cast<uint8_t>(high * 16 + low);
}

// Date-time values outside the years 1..9999 are refused before they are
// taken apart (they are no dates, and decoding them would not end).
constexpr TDateTime kFirstDecodableDay = -693593.0;     // 0001-01-01
constexpr TDateTime kPastLastDecodableDay = 2958466.0;  // 10000-01-01

constexpr int kFirstYear = 2000;  // year byte 0
constexpr int kLastYear = 2255;   // year byte 255

// Byte 255 in any field means no date. Bytes such as 24, 2, 30 (30 February 2024) fail in
// TryEncodeDate and also end as today.
TDateTime DateOrToday(uint8_t year, uint8_t month, uint8_t day) {
  TDateTime date = 0;
  if (year != 255 && month != 255 && day != 255 &&
      TryEncodeDate(kFirstYear + year, month, day, date))
    return date;
  return Date();
}

}  // namespace

void RefuseKeyAnswer() {
  throw Exception(LangText("UCN_15"));
}

TKeyAnswer::TKeyAnswer(std::string_view record, bool shifted) : record_(record) {
  // The '%' is the fourth byte. With the shift of 3, At(1) reads that byte, so callers use the
  // same positions for both record forms.
  if (shifted && record.size() >= 4 && record[3] == '%') shift_ = 3;
}

void TKeyAnswer::Require(std::size_t last) const {
  // Takes the last position a caller will read, counted without the shift, so a short record is
  // refused before any of it is used.
  if (last + shift_ > record_.size()) RefuseKeyAnswer();
}

uint8_t TKeyAnswer::At(std::size_t pos) const {
  return Raw(pos + shift_);
}

// Counts from 1 over the whole record and ignores the shift.
uint8_t TKeyAnswer::Raw(std::size_t pos) const {
  if (pos < 1 || pos > record_.size()) RefuseKeyAnswer();
  return static_cast<uint8_t>(record_[pos - 1]);
}

TKeyCodeTM::TKeyCodeTM(uint8_t deviceType, uint16_t deviceVersion)
    : deviceType_(deviceType), deviceVersion_(deviceVersion) {}

void TKeyCodeTM::Assign(const TPersistent* source) {
  const auto* key = dynamic_cast<const TKeyCodeTM*>(source);
  if (key == nullptr) return TPersistent::Assign(source);
  for (int n = 1; n <= kCodeSize; ++n) SetCodeByte(n, key->GetCodeByte(n));
  SetStatus(key->Status());
  comments_ = key->Comments();
  // Set directly, not through MarkChanged, so the copy counts as changed even outside a list or
  // while one is loading.
  SetChanged(true);
  // Comes after the code bytes, because writing byte 8 has already set csByte_ from the code; the
  // source's own text must win.
  csByte_ = key->CSByte();
}

void TKeyCodeTM::MarkChanged() {
  if (MayMark()) SetChanged(true);
}

uint32_t TKeyCodeTM::ListRecordNumber() const {
  if (State() == kstInsert) return 0xFFFF;
  uint32_t number = KeyNumber();
  // With a capacity of 1000, key 5 of the second list gets number 505.
  if (ownerList_ != nullptr && ownerList_->SecondList()) number += ownerList_->MaxKeyCount() / 2;
  return number;
}

uint8_t TKeyCodeTM::GetCodeByte(int n) const {
  CheckCodeIndex(n);
  return code_[n - 1];
}

void TKeyCodeTM::SetCodeByte(int n, uint8_t value) {
  Assert(n >= 1, "u_conf");
  CheckCodeIndex(n);
  code_[n - 1] = value;
  if (n == kCodeSize) csByte_ = IntToHex(value, 2);
  // The handler runs after the byte is stored, so it can read the new code from the key.
  if (onKeyCodeSet_) onKeyCodeSet_(*this, static_cast<uint8_t>(n), value);
  MarkChanged();
}

void TKeyCodeTM::SetCodeByteHex(int n, std::string_view text) {
  SetCodeByte(n, HexPairValue(text.substr(0, 2)));
  MarkChanged();
}

void TKeyCodeTM::SetCodeHex(int first, int last, std::string_view text) {
  std::size_t pos = 0;
  // Text runs from the highest byte down: in a full code of 16 digits the first pair goes to byte
  // 8 and the last to byte 1.
  for (int n = last; n >= first; --n) {
    // The length test is needed because substr throws once pos lies beyond the end of the text.
    SetCodeByteHex(n, pos < text.size() ? text.substr(pos, 2) : std::string_view());
    pos += 2;
  }
}

std::string TKeyCodeTM::CodeBytesToHex(int first, int last) const {
  std::string text;
  for (int n = last; n >= first; --n) text += IntToHex(GetCodeByte(n), 2);
  return text;
}

uint8_t TKeyCodeTM::CalcCRC() const {
  return lines::Crc8Maxim(code_.data(), kCodeSize - 1);
}

std::string TKeyCodeTM::GetCodePINStr() const {
  // Without the PIN mark or a matching check byte the nibbles are not PIN digits, so the plain hex
  // form is given.
  if (code_[0] != 0xF0 || !IsCRCValid()) return GetCodeHexStr();
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Reads from byte 7 down, high nibble first, and skips the filler F. Byte 3 = 0x12 and byte 2 =
  // 0x34 with FF above them give "1234".
  for (int n = 7; n >= 2; --n) {
    const uint8_t b = code_[n - 1];
    for (const int nibble : {b >> 4, b & 0x0F})
      if (nibble != 0x0F) text.push_back(kDigits[nibble]);
  }
  return text;
}

void TKeyCodeTM::SetCodePINStr(std::string_view text) {
  // Fills the number with F nibbles first, so places without a digit read as unused.
  for (int n = 2; n <= 7; ++n) SetCodeByte(n, 0xFF);
  SetCodeByte(1, 0xF0);
  // The last character goes into the low nibble of byte 2, the one before it
  // into its high nibble, and so on upwards. A fifteenth digit would address a
  // ninth byte: SetCodeByte refuses it.
  for (std::size_t k = 0; k < text.size(); ++k) {
    const int digit = HexDigitValue(text[text.size() - 1 - k]);
    if (digit < 0) RangeCheckError();
    const int n = 2 + static_cast<int>(k / 2);
    CheckCodeIndex(n);
    // Each byte is written twice when it holds two digits: for "34" byte 2 goes from 0xFF to 0xF4
    // and then to 0x34.
    const uint8_t old = code_[n - 1];
    const uint8_t value = (k % 2 == 0) ? static_cast<uint8_t>((old & 0xF0) | digit)
                                       : static_cast<uint8_t>((old & 0x0F) | (digit << 4));
    SetCodeByte(n, value);
  }
  // Must come last, as the CRC covers bytes 1 to 7.
  SetCodeByte(kCodeSize, CalcCRC());
}

void TKeyCodeTM::SetStatus(uint8_t value) {
  status_ = value;
  MarkChanged();
  // The hook runs after the store, so a model sees the new status byte.
  StatusStored();
}

bool TKeyCodeTM::GetStatusBit(int n) const {
  if (n < 0 || n > 7) RangeCheckError();
  return (status_ >> n) & 1;
}

void TKeyCodeTM::SetStatusBit(int n, bool value) {
  if (n < 0 || n > 7) RangeCheckError();
  const uint8_t mask = static_cast<uint8_t>(1u << n);
  // Goes through SetStatus to get the marking and the hook. Clearing bit 3 of 0x09 uses mask 0x08
  // and leaves 0x01.
  SetStatus(value ? (status_ | mask) : (status_ & ~mask));
}

std::string TKeyCodeTM::StatusBitStr() const {
  std::string text(24, '0');
  for (int n = 7; n >= 0; --n) text.push_back(((status_ >> n) & 1) ? '1' : '0');
  return text;
}

void TKeyCodeTM::SetComments(std::string_view value) {
  comments_ = std::string(value.substr(0, kMaxComment));
  MarkChanged();
}

bool TKeyCodeTM::GetDeleted() const {
  return deletedFlag_;
}
void TKeyCodeTM::SetDeleted(bool value) {
  deletedFlag_ = value;
}
// From here to GetInfoText the base versions hold no data and do nothing; a model overrides those
// it supports.
TKeyRecord TKeyCodeTM::GetRSPackage() const {
  return {};
}
void TKeyCodeTM::SetRSPackage(std::string_view) {}
bool TKeyCodeTM::GetBlocked() const {
  return false;
}
void TKeyCodeTM::SetBlocked(bool) {}
void TKeyCodeTM::SetDates(int, int, int, int, int, int) {}
void TKeyCodeTM::CopyFrom(const TKeyCodeTM&) {}
void TKeyCodeTM::GetInfoText(std::string&) const {}

void TKeyCodeTM::StoreCodeKind(int kind) {
  if (kind == 1) {
    StoreCodeDirect(1, 0xF0);
    for (int n = 2; n <= 7; ++n) StoreCodeDirect(n, 0xFF);
    // Calculated from the bytes just stored, so it has to follow them.
    StoreCodeDirect(kCodeSize, CalcCRC());
  } else {
    for (int n = 1; n <= kCodeSize; ++n) StoreCodeDirect(n, 0);
  }
}

void TKeyCodeTM::StoreDates(int startDay, int startMonth, int startYear, int endDay, int endMonth,
                            int endYear) {
  const auto byte = [](int v) {
    // Checked before the cast, which would otherwise turn 256 into 0.
    if (v < 0 || v > 255) RangeCheckError();
    return static_cast<uint8_t>(v);
  };
  SetDateStartDay(byte(startDay));
  SetDateStartMonth(byte(startMonth));
  SetDateStartYear(byte(startYear));
  SetDateFinishDay(byte(endDay));
  SetDateFinishMonth(byte(endMonth));
  SetDateFinishYear(byte(endYear));
}

uint8_t TKeyCodeTM::VariantByte(const TVariant& value) {
  const int64_t v = value.AsInteger();
  if (v < 0 || v > 255) RangeCheckError();
  return static_cast<uint8_t>(v);
}

void TKeyCodeTM::CopyDates(const TKeyCodeTM& key) {
  SetDateStartDay(key.StartDay());
  SetDateStartMonth(key.StartMonth());
  SetDateStartYear(key.StartYear());
  SetDateFinishDay(key.EndDay());
  SetDateFinishMonth(key.EndMonth());
  SetDateFinishYear(key.EndYear());
}

void TKeyCodeTM::StoreKeyType(uint8_t value) {
  if (value > 7) RangeCheckError();
  // 0xF8 keeps bits 3 to 7: status 0x9D with type 2 becomes 0x9A.
  SetStatus(static_cast<uint8_t>((status_ & 0xF8) | value));
}

void TKeyCodeTM::StoreDateByte(uint8_t& field, uint8_t value) {
  field = value;
  MarkChanged();
  DatesStored();
}

void TKeyCodeTM::SetDateFrom(TDateTime value, uint8_t& day, uint8_t& month, uint8_t& year) {
  MarkChanged();
  // Written as a negated range so that a NaN, for which both comparisons are false, is refused
  // too.
  if (!(value >= kFirstDecodableDay && value < kPastLastDecodableDay)) RangeCheckError();
  int y = 0, m = 0, d = 0;
  DecodeDate(value, y, m, d);
  day = static_cast<uint8_t>(d);
  month = static_cast<uint8_t>(m);
  DatesStored();
  if (y < kFirstYear || y > kLastYear) RangeCheckError();
  // The year is kept as an offset: 2024 is stored as 24.
  year = static_cast<uint8_t>(y - kFirstYear);
}

void TKeyCodeTM::SetDateStart(TDateTime value) {
  SetDateFrom(value, startDay_, startMonth_, startYear_);
}
void TKeyCodeTM::SetDateFinish(TDateTime value) {
  SetDateFrom(value, endDay_, endMonth_, endYear_);
}

TDateTime TKeyCodeTM::GetDateStart() const {
  return DateOrToday(startYear_, startMonth_, startDay_);
}
TDateTime TKeyCodeTM::GetDateFinish() const {
  return DateOrToday(endYear_, endMonth_, endDay_);
}

// An unknown name is passed over without an error, so a model can call this for the common names
// and handle its own.
void TKeyCodeTM::SetPropertyValue(std::string_view name, const TVariant& value) {
  if (name == "KeyCode") {
    SetCodeHexStr(value.AsString());
  } else if (name == "Blocked") {
    SetBlocked(value.AsBoolean());
  } else if (name == "Deleted") {
    SetDeleted(value.AsBoolean());
  }
}

}  // namespace kes::devconf
