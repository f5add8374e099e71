/*
 * Holds three key classes, each built on the one before, that differ mainly in how they talk to
 * the device. The first packs loops and flags into one status byte and uses record A; the second
 * adds arm and disarm bits, dates and split time windows and uses record B. The third sends tagged
 * fields, and its setters mark what was touched so that an edit can send just those fields.
 * Readers take an answer apart and check its lengths before they store values through the setters,
 * so a refused answer leaves the key's values as they were.
 */
#include "devconf/KeyCodeQ715_4.h"

#include <optional>
#include <vector>

#include "CoreComp/Crc8.h"
#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/KeyRecord.h"
#include "devconf/Sinks.h"
#include "devconf/kesent.h"
#include "platform/Exception.h"

namespace kes::devconf {

using platform::ERangeError;
using platform::Exception;
using platform::Format;

namespace {

// Callers use n as a shift count right after this check. Without it, loop 5 in SetShleifArm would
// give 1 << 8 = 256, which becomes 0 in a byte-wide mask, and the call would do nothing without a
// word.
void CheckLoop(int n, const char* textId) {
  if (n < 1 || n > 4) throw Exception(FormatChecked(LangText(textId), {n}));
}

constexpr uint8_t kCommandWrite = 0x25;  // "%"
constexpr uint8_t kWriteA = 0x0A;
constexpr uint8_t kWriteB = 0x0F;
// 5 leading bytes + 2 for the number + 8 code bytes + 8 single bytes = 23. The time window fits in
// because the two months share one byte.
constexpr uint8_t kRecordBSize = 23;
constexpr uint8_t kTypeQ715_4 = 4;

// Record A carries the time window for device versions 1.07..1.19 only.
bool RecordAHasTimeWin(uint16_t version) {
  return version >= 107 && version <= 119;
}

// The values of reader B, taken apart before any of them is applied.
struct TRecordB {
  std::array<uint8_t, TKeyCodeTM::kCodeSize> code{};
  uint8_t status = 0, armDisarm = 0, timeWin = 0;
  uint8_t startDay = 0, startMonth = 0, endMonth = 0, startYear = 0, endDay = 0, endYear = 0;
};

constexpr std::size_t kRecordBLast = 20;  // last character reader B takes

// Works on a local structure and touches no key, so an answer that is too short is refused before
// anything has been stored.
TRecordB ParseB(std::string_view record) {
  const TKeyAnswer answer(record, true);
  answer.Require(kRecordBLast);
  TRecordB b;
  for (int n = 1; n <= TKeyCodeTM::kCodeSize; ++n) b.code[n - 1] = answer.At(4 + n);
  b.status = answer.At(13);
  b.armDisarm = answer.At(14);
  b.timeWin = answer.At(15);
  b.startDay = answer.At(16);
  // Both months come in one character, start in the low half and end in the high half: 0xC3 gives
  // start month 3 and end month 12.
  b.startMonth = answer.At(17) & 0x0F;
  b.endMonth = answer.At(17) >> 4;
  b.startYear = answer.At(18);
  b.endDay = answer.At(19);
  b.endYear = answer.At(20);
  return b;
}

}  // namespace

// --- TKeyCodeTM_Q715_4 -------------------------------------------------------

TKeyCodeTM_Q715_4::TKeyCodeTM_Q715_4(uint8_t deviceType, uint16_t deviceVersion)
    : TKeyCodeTM(deviceType, deviceVersion) {}

void TKeyCodeTM_Q715_4::Assign(const TPersistent* source) {
  TKeyCodeTM::Assign(source);
  if (const auto* key = dynamic_cast<const TKeyCodeTM_Q715_4*>(source)) SetTimeWin(key->TimeWin());
}

bool TKeyCodeTM_Q715_4::GetDeleted() const {
  return GetStatusBit(7);
}
void TKeyCodeTM_Q715_4::SetDeleted(bool value) {
  SetStatusBit(7, value);
}
bool TKeyCodeTM_Q715_4::GetBlocked() const {
  return GetStatusBit(5);
}
void TKeyCodeTM_Q715_4::SetBlocked(bool value) {
  SetStatusBit(5, value);
}
bool TKeyCodeTM_Q715_4::GetControl() const {
  return GetStatusBit(6);
}
void TKeyCodeTM_Q715_4::SetControl(bool value) {
  SetStatusBit(6, value);
}

void TKeyCodeTM_Q715_4::SetTimeWin(uint8_t value) {
  timeWin_ = value;
  MarkChanged();
}

// Loops 1..4 are status bits 0..3, so loop 3 is bit 2. The range check keeps n away from the flag
// bits above them, such as blocked at bit 5.
bool TKeyCodeTM_Q715_4::GetShleif(int n) const {
  if (n < 1 || n > 4) RangeCheckError();
  return GetStatusBit(n - 1);
}

void TKeyCodeTM_Q715_4::SetShleif(int n, bool value) {
  if (n < 1 || n > 4) RangeCheckError();
  SetStatusBit(n - 1, value);
}

TKeyRecord TKeyCodeTM_Q715_4::GetRSPackage() const {
  // Record A exists for this device type alone; for others the caller gets an empty record and has
  // to expect it.
  if (DeviceType() != kTypeQ715_4) return {};
  const bool withTimeWin = RecordAHasTimeWin(DeviceVersion());
  TKeyRecord r;
  r.push_back(static_cast<char>(RecordAddress()));
  // The length counts the whole record: 5 leading bytes + 2 for the number + 1 status + 8 code
  // bytes = 16 (0x10), and the time window makes it 17 (0x11).
  r.push_back(static_cast<char>(withTimeWin ? 0x11 : 0x10));
  r.push_back('\0');
  r.push_back(static_cast<char>(kCommandWrite));
  r.push_back(static_cast<char>(kWriteA));
  AppendLoHi(r, ListRecordNumber());
  // Record A puts the status before the code, while record B puts it after.
  r.push_back(static_cast<char>(Status()));
  for (int n = 1; n <= kCodeSize; ++n) r.push_back(static_cast<char>(GetCodeByte(n)));
  if (withTimeWin) r.push_back(static_cast<char>(TimeWin()));
  return r;
}

void TKeyCodeTM_Q715_4::SetRSPackage(std::string_view record) {
  const TKeyAnswer answer(record, true);
  const bool withTimeWin = DeviceVersion() >= 107;
  // Character 5 is the status and 6..13 are the code, so 13 characters are enough without the time
  // window; with it, character 14 is needed as well.
  answer.Require(withTimeWin ? 14 : 13);
  // Everything was checked above: the key is changed only by a whole answer.
  SetStatus(answer.At(5));
  for (int n = 1; n <= kCodeSize; ++n) SetCodeByte(n, answer.At(5 + n));
  if (withTimeWin) SetTimeWin(answer.At(14));
}

void TKeyCodeTM_Q715_4::SetPropertyValue(std::string_view name, const TVariant& value) {
  TKeyCodeTM::SetPropertyValue(name, value);
  if (name == "Access") {
    SetAccess(value.AsBoolean());
  } else if (name == "Control") {
    SetControl(value.AsBoolean());
  } else if (name == "TimeWinAccess") {
    SetTimeWin(VariantByte(value));
  } else if (name.size() == 7 && name.substr(0, 6) == "Shleif" && name[6] >= '1' &&
             name[6] <= '4') {
    const bool on = value.AsBoolean();
    // The length test above keeps longer names such as "ShleifArm1" out of this branch. "Shleif3"
    // gives '3' - '0' = 3.
    SetShleif(name[6] - '0', on);
  }
}

// --- TKeyCodeTM_Q715_4_200 ---------------------------------------------------

TKeyCodeTM_Q715_4_200::TKeyCodeTM_Q715_4_200(uint8_t deviceType, uint16_t deviceVersion)
    : TKeyCodeTM_Q715_4(deviceType, deviceVersion) {
  // No date: day and year bytes 255, month bytes 15 (no list yet, so no mark).
  SetDateStartDay(255);
  // Record B has four bits for a month, so 15 is the largest value that survives a write and a
  // read; HasDateLimitation takes it as no month.
  SetDateStartMonth(15);
  SetDateStartYear(255);
  SetDateFinishDay(255);
  SetDateFinishMonth(15);
  SetDateFinishYear(255);
}

void TKeyCodeTM_Q715_4_200::Assign(const TPersistent* source) {
  TKeyCodeTM_Q715_4::Assign(source);
  const auto* key = dynamic_cast<const TKeyCodeTM_Q715_4_200*>(source);
  if (key == nullptr) return;
  SetKeyType(key->GetKeyType());
  SetStatusArmDisarm(key->StatusArmDisarm());
  SetTimeWin(key->TimeWin());
  CopyDates(*key);
}

bool TKeyCodeTM_Q715_4_200::GetControl() const {
  // Control is bit 3 in this class, not bit 6 as in the parent, so code that works on raw status
  // bytes must know which class it has.
  return GetStatusBit(3);
}
void TKeyCodeTM_Q715_4_200::SetControl(bool value) {
  SetStatusBit(3, value);
}

// One stored byte holds both windows, access in the high half and control in the low half: 0x3A
// means access window 3 and control window 10.
uint8_t TKeyCodeTM_Q715_4_200::GetTimeWinAccess() const {
  return TimeWin() >> 4;
}
uint8_t TKeyCodeTM_Q715_4_200::GetKeyTimeWinControl() const {
  return TimeWin() & 0x0F;
}

void TKeyCodeTM_Q715_4_200::SetTimeWinAccess(uint8_t value) {
  // A larger value would not fit its half of the byte. Within the limit the other half is kept:
  // access window 5 put into 0x3A gives 0x5A.
  if (value > 0x0F) RangeCheckError();
  SetTimeWin(static_cast<uint8_t>((TimeWin() & 0x0F) | (value << 4)));
}

void TKeyCodeTM_Q715_4_200::SetKeyTimeWinControl(uint8_t value) {
  if (value > 0x0F) RangeCheckError();
  // The access half is kept: control window 5 put into 0x3A gives 0x35.
  SetTimeWin(static_cast<uint8_t>((TimeWin() & 0xF0) | value));
}

void TKeyCodeTM_Q715_4_200::SetStatusArmDisarm(uint8_t value) {
  statusArmDisarm_ = value;
  MarkChanged();
}

void TKeyCodeTM_Q715_4_200::SetKeyType(uint8_t value) {
  StoreKeyType(value);
}

// Replaces the code bytes as a whole, so a code set earlier is lost. CodeStoredDirectly comes
// last, when the new bytes are already in place.
void TKeyCodeTM_Q715_4_200::SetKeyCodeType(int kind) {
  StoreCodeKind(kind);
  MarkChanged();
  CodeStoredDirectly();
}

bool TKeyCodeTM_Q715_4_200::GetShleifArm(int n) const {
  CheckLoop(n, "UCN_60");
  // Arm bits take the high half of the byte, disarm bits the low half. Loop 1 arms through bit 4
  // and disarms through bit 0; loop 4 uses bits 7 and 3.
  return (statusArmDisarm_ >> (n + 3)) & 1;
}

bool TKeyCodeTM_Q715_4_200::GetShleifDisarm(int n) const {
  CheckLoop(n, "UCN_61");
  return (statusArmDisarm_ >> (n - 1)) & 1;
}

void TKeyCodeTM_Q715_4_200::SetShleifArm(int n, bool value) {
  MarkChanged();
  CheckLoop(n, "UCN_60");
  // One bit is changed and the other seven are kept: arming loop 2 gives mask 0x20, so 0x01
  // becomes 0x21, and clearing it again gives 0x01.
  const uint8_t mask = static_cast<uint8_t>(1u << (n + 3));
  SetStatusArmDisarm(value ? (statusArmDisarm_ | mask) : (statusArmDisarm_ & ~mask));
}

void TKeyCodeTM_Q715_4_200::SetShleifDisarm(int n, bool value) {
  MarkChanged();
  CheckLoop(n, "UCN_61");
  const uint8_t mask = static_cast<uint8_t>(1u << (n - 1));
  SetStatusArmDisarm(value ? (statusArmDisarm_ | mask) : (statusArmDisarm_ & ~mask));
}

bool TKeyCodeTM_Q715_4_200::HasDateLimitation() const {
  const auto dayOrYear = [](uint8_t b) { return b >= 1 && b <= 254; };
  // A month has one more unset value than a day or year, the 15 written by the constructor. With
  // the constructor's values the result is false; one real value, such as end month 6, makes it
  // true.
  const auto month = [](uint8_t b) { return b != 0 && b != 15 && b != 255; };
  return dayOrYear(StartDay()) || dayOrYear(StartYear()) || dayOrYear(EndDay()) ||
         dayOrYear(EndYear()) || month(StartMonth()) || month(EndMonth());
}

void TKeyCodeTM_Q715_4_200::SetDates(int startDay, int startMonth, int startYear, int endDay,
                                     int endMonth, int endYear) {
  StoreDates(startDay, startMonth, startYear, endDay, endMonth, endYear);
}

TKeyRecord TKeyCodeTM_Q715_4_200::GetRSPackage() const {
  TKeyRecord r;
  r.push_back(static_cast<char>(RecordAddress()));
  r.push_back(static_cast<char>(kRecordBSize));
  r.push_back('\0');
  r.push_back(static_cast<char>(kCommandWrite));
  r.push_back(static_cast<char>(kWriteB));
  AppendLoHi(r, ListRecordNumber());
  for (int n = 1; n <= kCodeSize; ++n) r.push_back(static_cast<char>(GetCodeByte(n)));
  r.push_back(static_cast<char>(Status()));
  r.push_back(static_cast<char>(StatusArmDisarm()));
  r.push_back(static_cast<char>(TimeWin()));
  r.push_back(static_cast<char>(StartDay()));
  // The masks stop one month from spilling into the other: start 3 and end 12 give 0xC3, and a
  // month byte of 255 goes out as 15. ParseB splits the byte the same way.
  r.push_back(static_cast<char>(((EndMonth() & 0x0F) << 4) | (StartMonth() & 0x0F)));
  r.push_back(static_cast<char>(StartYear()));
  r.push_back(static_cast<char>(EndDay()));
  r.push_back(static_cast<char>(EndYear()));
  return r;
}

void TKeyCodeTM_Q715_4_200::SetRSPackage(std::string_view record) {
  // Parsing finishes before the first setter runs; reading straight into the key could leave it
  // half changed when an answer is refused.
  const TRecordB b = ParseB(record);
  for (int n = 1; n <= kCodeSize; ++n) SetCodeByte(n, b.code[n - 1]);
  SetStatus(b.status);
  SetStatusArmDisarm(b.armDisarm);
  SetTimeWin(b.timeWin);
  SetDateStartDay(b.startDay);
  SetDateStartMonth(b.startMonth);
  SetDateFinishMonth(b.endMonth);
  SetDateStartYear(b.startYear);
  SetDateFinishDay(b.endDay);
  SetDateFinishYear(b.endYear);
}

void TKeyCodeTM_Q715_4_200::SetPropertyValue(std::string_view name, const TVariant& value) {
  TKeyCodeTM_Q715_4::SetPropertyValue(name, value);
  // Gives the loop number 1..4 from the last character, or 0 when the name does not match. As 0 is
  // not a loop, the result also serves as the condition: "ShleifArm3" gives 3, "ShleifArm5" gives
  // 0.
  const auto loop = [&](std::string_view prefix) {
    return name.size() == prefix.size() + 1 && name.substr(0, prefix.size()) == prefix &&
                   name.back() >= '1' && name.back() <= '4'
               ? name.back() - '0'
               : 0;
  };
  if (name == "TimeWinAccess") {
    SetTimeWinAccess(VariantByte(value));
  } else if (name == "KeyTimeWinControl") {
    SetKeyTimeWinControl(VariantByte(value));
  } else if (name == "KeyType") {
    SetKeyType(VariantByte(value));
  } else if (name == "KeyCodeType") {
    // Changes the code bytes too, so a caller that sets both properties must set the kind before
    // the code.
    SetKeyCodeType(static_cast<int>(value.AsInteger()));
  } else if (const int n = loop("ShleifArm")) {
    SetShleifArm(n, value.AsBoolean());
  } else if (const int n = loop("ShleifDisarm")) {
    SetShleifDisarm(n, value.AsBoolean());
  } else if (name == "WithoutAdditionalCode") {
    SetWithoutAdditionalCode(value.AsBoolean());
  } else if (name == "DateStart") {
    SetDateStart(value.AsDateTime());
  } else if (name == "DateFinish") {
    SetDateFinish(value.AsDateTime());
  }
}

// --- TKeyCodeTM_Q715_4_300 ---------------------------------------------------

namespace {

constexpr uint8_t kCommandTagged = 0x63;  // "c"
constexpr uint8_t kCommandQuery = 0x61;   // "a"
constexpr uint8_t kFieldsStart = 0x14;    // before the tagged fields
constexpr uint8_t kOpInsert = 0x02, kOpModify = 0x01, kOpEdit = 0x06;
constexpr uint8_t kTagCode = 1, kTagStatus = 2, kTagAdditional = 4, kTagAccessWindow = 5,
                  kTagControlWindow = 6, kTagArmDisarm = 7, kTagPeriod = 8;
// Five bytes for each end of the period: two of time, then day, month and year.
constexpr uint8_t kPeriodSize = 10;

// The length goes out as one byte, so data must stay within 255 bytes. An empty list is allowed
// and gives the tag with length 0.
void AppendField(TKeyRecord& r, uint8_t tag, std::initializer_list<uint8_t> data) {
  r.push_back(static_cast<char>(tag));
  r.push_back(static_cast<char>(data.size()));
  for (const uint8_t b : data) r.push_back(static_cast<char>(b));
}

// One tagged field of an answer, checked against the length byte and the string.
struct TField {
  uint8_t tag;
  // A view into the answer's own text, so a field must not outlive the string it was cut from.
  std::string_view data;
};

// Takes the fields from position `from` up to the answer's length byte
// (character 2); a field whose length runs past either end refuses the answer.
std::vector<TField> SplitFields(std::string_view record, std::size_t from) {
  const TKeyAnswer answer(record, false);
  const std::size_t end = answer.Raw(2);  // last position the fields may take
  std::vector<TField> fields;
  std::size_t pos = from;
  while (pos <= end) {
    if (pos + 1 > end) RefuseKeyAnswer();
    const uint8_t tag = answer.Raw(pos);
    const uint8_t length = answer.Raw(pos + 1);
    // The last data byte is at pos + 1 + length. It is tested against the stated length and
    // against the real string, since substr would quietly return a shorter piece when the string
    // ends early.
    if (pos + 1 + length > end || pos + 1 + length > record.size()) RefuseKeyAnswer();
    // Positions count from 1 but substr counts from 0, so pos + 1 is the first data byte here: a
    // tag at character 7 has its length at 8 and its data from 9, which is index 8. Empty fields
    // are dropped, so byte 0 of a kept field exists.
    if (length > 0) fields.push_back({tag, record.substr(pos + 1, length)});
    pos += 2 + length;
  }
  return fields;
}

// Here i counts from 0, unlike the code byte numbers; a missing byte refuses the answer.
uint8_t FieldByte(const TField& f, std::size_t i) {
  if (i >= f.data.size()) RefuseKeyAnswer();
  return static_cast<uint8_t>(f.data[i]);
}

constexpr std::size_t kMinFoundAnswer = 6;  // a "b" answer shorter than this carries no key

}  // namespace

TKeyCodeTM_Q715_4_300::TKeyCodeTM_Q715_4_300(uint8_t deviceType, uint16_t deviceVersion)
    : TKeyCodeTM_Q715_4_200(deviceType, deviceVersion) {}

// Sets a field's mark together with the changed flag, and does neither while MayMark() says no.
// The marks decide what GetRSPackage sends in the edit state.
void TKeyCodeTM_Q715_4_300::Mark(bool& mark) {
  if (!MayMark()) return;
  mark = true;
  SetChanged(true);
}

void TKeyCodeTM_Q715_4_300::Assign(const TPersistent* source) {
  TKeyCodeTM_Q715_4_200::Assign(source);
  const auto* key = dynamic_cast<const TKeyCodeTM_Q715_4_300*>(source);
  if (key == nullptr) return;
  SetStartTimeByte1(key->StartTime1());
  SetStartTimeByte2(key->StartTime2());
  SetFinishTimeByte1(key->EndTime1());
  SetFinishTimeByte2(key->EndTime2());
  SetTimeWinAccess(key->AccessWindow());
  SetKeyTimeWinControl(key->ControlWindow());
  SetNoPeriod(key->NoPeriod());
  SetNoAdditionalCode(key->NoAdditionalCode());
  for (int n = 1; n <= kCodeSize; ++n) SetAdditionalCodeByte(n, key->GetAdditionalCodeByte(n));
  // In this state GetRSPackage sends the full set of fields, so the record does not depend on
  // which marks the copying has set.
  SetState(kstModifying);
}

void TKeyCodeTM_Q715_4_300::SetCodeByte(int n, uint8_t value) {
  TKeyCodeTM_Q715_4_200::SetCodeByte(n, value);
  // A single changed byte marks the code as a whole, because it travels as one field of eight
  // bytes.
  Mark(marks_.code);
}

void TKeyCodeTM_Q715_4_300::SetStatusBit(int n, bool value) {
  TKeyCodeTM_Q715_4_200::SetStatusBit(n, value);
  Mark(marks_.status);
}

void TKeyCodeTM_Q715_4_300::SetDateFinish(TDateTime value) {
  // Set directly and not through Mark, so MayMark() has no say here. Start and finish share this
  // mark because one field carries the whole period.
  marks_.period = true;
  TKeyCodeTM_Q715_4_200::SetDateFinish(value);
}

void TKeyCodeTM_Q715_4_300::SetDateStart(TDateTime value) {
  marks_.period = true;
  TKeyCodeTM_Q715_4_200::SetDateStart(value);
}

void TKeyCodeTM_Q715_4_300::SetTimeWinAccess(uint8_t value) {
  // The window has a byte and a tag of its own here, so the parent's limit of 15 and its packing
  // into halves do not apply: 0x20 is accepted.
  accessWindow_ = value;
  MarkChanged();
  Mark(marks_.accessWindow);
}

void TKeyCodeTM_Q715_4_300::SetKeyTimeWinControl(uint8_t value) {
  controlWindow_ = value;
  MarkChanged();
  Mark(marks_.controlWindow);
}

void TKeyCodeTM_Q715_4_300::SetStatusArmDisarm(uint8_t value) {
  TKeyCodeTM_Q715_4_200::SetStatusArmDisarm(value);
  Mark(marks_.armDisarm);
}

uint8_t TKeyCodeTM_Q715_4_300::GetAdditionalCodeByte(int n) const {
  return (n >= 1 && n <= kCodeSize) ? additionalCode_[n - 1] : 0;
}

void TKeyCodeTM_Q715_4_300::SetAdditionalCodeByte(int n, uint8_t value) {
  // A number outside 1..8 is ignored without an error and without a mark; the getter answers 0 for
  // it.
  if (n < 1 || n > kCodeSize) return;
  additionalCode_[n - 1] = value;
  MarkChanged();
  Mark(marks_.additionalCode);
}

void TKeyCodeTM_Q715_4_300::SetNoPeriod(bool value) {
  // The dates and times stay stored. The flag makes GetRSPackage send an empty period field in
  // their place, and so it shares the period mark.
  noPeriod_ = value;
  MarkChanged();
  Mark(marks_.period);
}

// Takes the byte to change by reference, so one body can serve different bytes of the period and
// give them the same mark.
void TKeyCodeTM_Q715_4_300::StorePeriodByte(uint8_t& field, uint8_t value) {
  field = value;
  MarkChanged();
  Mark(marks_.period);
}

TKeyRecord TKeyCodeTM_Q715_4_300::GetKeyQuery() const {
  TKeyRecord r;
  r.push_back(static_cast<char>(RecordAddress()));
  // The full length of the query: address, length, 0, command, two number bytes and the start byte
  // make 7.
  r.push_back(0x07);
  r.push_back('\0');
  r.push_back(static_cast<char>(kCommandQuery));
  AppendLoHi(r, KeyNumber());
  r.push_back(static_cast<char>(kFieldsStart));
  return r;
}

TKeyRecord TKeyCodeTM_Q715_4_300::GetRSPackage() const {
  TKeyRecord r;
  r.push_back(static_cast<char>(RecordAddress()));
  r.push_back('\0');  // the length, set at the end
  r.push_back('\0');
  r.push_back(static_cast<char>(kCommandTagged));
  switch (State()) {
    case kstInsert:
      r.push_back(static_cast<char>(kOpInsert));
      // An insert sends 0xFFFF where the other operations name an existing key by its number.
      AppendLoHi(r, 0xFFFF);
      break;
    case kstModifying:
      r.push_back(static_cast<char>(kOpModify));
      AppendLoHi(r, KeyNumber());
      break;
    case kstEdit:
      r.push_back(static_cast<char>(kOpEdit));
      AppendLoHi(r, KeyNumber());
      break;
    case kstBrowse:
      break;
  }
  r.push_back(static_cast<char>(kFieldsStart));
  // An insert or a full modification ignores the marks. An edit sends just the marked fields: with
  // the status alone that is 8 leading bytes and 2, 1, status, 11 bytes in all.
  const bool all = State() == kstInsert || State() == kstModifying;
  if (all || marks_.code) {
    r.push_back(static_cast<char>(kTagCode));
    r.push_back(static_cast<char>(kCodeSize));
    for (int n = 1; n <= kCodeSize; ++n) r.push_back(static_cast<char>(GetCodeByte(n)));
  }
  if (all || marks_.status) AppendField(r, kTagStatus, {Status()});
  if (all || marks_.additionalCode) {
    r.push_back(static_cast<char>(kTagAdditional));
    // The absence of an additional code is sent as the tag with length 0, not as eight zero bytes.
    r.push_back(static_cast<char>(noAdditionalCode_ ? 0 : kCodeSize));
    if (!noAdditionalCode_)
      for (const uint8_t b : additionalCode_) r.push_back(static_cast<char>(b));
  }
  if (all || marks_.accessWindow) AppendField(r, kTagAccessWindow, {accessWindow_});
  if (all || marks_.controlWindow) AppendField(r, kTagControlWindow, {controlWindow_});
  if (all || marks_.armDisarm) AppendField(r, kTagArmDisarm, {StatusArmDisarm()});
  if (all || marks_.period) {
    // The second time byte goes before the first at either end of the period; ReadFields takes
    // them in that same order, so change both together.
    if (noPeriod_)
      AppendField(r, kTagPeriod, {});
    else
      AppendField(r, kTagPeriod,
                  {startTime2_, startTime1_, StartDay(), StartMonth(), StartYear(), endTime2_,
                   endTime1_, EndDay(), EndMonth(), EndYear()});
  }
  // Known only now, as the fields vary. With all of them the record has 8 + 10 + 3 + 10 + 3 + 3 +
  // 3 + 12 = 52 bytes, which fits the single length byte.
  r[1] = static_cast<char>(r.size());
  return r;
}

void TKeyCodeTM_Q715_4_300::SetRSPackage(std::string_view record) {
  const TKeyAnswer answer(record, false);
  // Character 3 picks the layout: 'd' has its fields from character 9, 'b' from character 7, and
  // other answers go to the parent's record B reader.
  const uint8_t kind = answer.Raw(3);
  if (kind == 'd') {
    // Only the answer's length and the key's number reach the debug output:
    // the fields hold the key code.
    ReadFields(record, 9);
    DebugText(Format("Key answer 'd': %zu bytes, key %u", record.size(),
                     static_cast<unsigned>(KeyNumber())));
    return;
  }
  if (kind == 'b') {
    if (answer.Raw(2) < kMinFoundAnswer) {
      foundInDevice_ = false;
      return;
    }
    // The low byte comes first: 0x2C, 0x01 gives 44 + 256 = 300. An answer for another number
    // counts as not found and leaves the key's values alone.
    const uint32_t number = answer.Raw(4) + 256u * answer.Raw(5);
    if (number != KeyNumber() || answer.Raw(6) != kFieldsStart) {
      foundInDevice_ = false;
      return;
    }
    ReadFields(record, 7);
    // Set after the fields are read, so an answer refused in ReadFields does not report the key as
    // found.
    foundInDevice_ = true;
    return;
  }
  TKeyCodeTM_Q715_4_200::SetRSPackage(record);
}

void TKeyCodeTM_Q715_4_300::ReadFields(std::string_view record, std::size_t from) {
  const std::vector<TField> fields = SplitFields(record, from);
  // Every field is checked before the first one is applied.
  for (const TField& f : fields) {
    // A shorter code is accepted and replaces just the leading bytes; a longer one has no place to
    // go and refuses the whole answer.
    if (f.tag == kTagCode && f.data.size() > static_cast<std::size_t>(kCodeSize)) RefuseKeyAnswer();
    if (f.tag == kTagAdditional && f.data.size() > static_cast<std::size_t>(kCodeSize))
      RefuseKeyAnswer();
    // Ten bytes are read by index below, so fewer cannot be used; extra bytes at the end are
    // ignored.
    if (f.tag == kTagPeriod && f.data.size() < kPeriodSize) RefuseKeyAnswer();
  }
  // Fields are applied in the order they arrive, so when a tag is repeated the later one wins.
  for (const TField& f : fields) {
    switch (f.tag) {
      case kTagCode:
        for (std::size_t i = 0; i < f.data.size(); ++i)
          SetCodeByte(static_cast<int>(i + 1), FieldByte(f, i));
        break;
      case kTagStatus:
        SetStatus(FieldByte(f, 0));
        break;
      case kTagAdditional:
        for (std::size_t i = 0; i < f.data.size(); ++i)
          SetAdditionalCodeByte(static_cast<int>(i + 1), FieldByte(f, i));
        // A field with data means the key has an additional code, so the next record sends its
        // bytes again.
        noAdditionalCode_ = false;
        break;
      case kTagAccessWindow:
        SetTimeWinAccess(FieldByte(f, 0));
        break;
      case kTagControlWindow:
        SetKeyTimeWinControl(FieldByte(f, 0));
        break;
      case kTagArmDisarm:
        SetStatusArmDisarm(FieldByte(f, 0));
        break;
      case kTagPeriod:
        SetStartTimeByte2(FieldByte(f, 0));
        SetStartTimeByte1(FieldByte(f, 1));
        SetDateStartDay(FieldByte(f, 2));
        SetDateStartMonth(FieldByte(f, 3));
        SetDateStartYear(FieldByte(f, 4));
        SetFinishTimeByte2(FieldByte(f, 5));
        SetFinishTimeByte1(FieldByte(f, 6));
        SetDateFinishDay(FieldByte(f, 7));
        SetDateFinishMonth(FieldByte(f, 8));
        SetDateFinishYear(FieldByte(f, 9));
        // Dates have just been stored, so the flag must go; otherwise the next record would send
        // an empty period in their place.
        noPeriod_ = false;
        break;
      default:
        break;  // other tags are skipped by their length
    }
  }
}

}  // namespace kes::devconf
