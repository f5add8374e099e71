/*
 * Moves a Q715-2 key between its stored fields, the device's write record, named properties and
 * display text. GetRSPackage and SetRSPackage are the two ends of one byte layout, so a change of
 * order has to be made in both. The reader checks the answer's length first and then stores each
 * value through the same setters that other callers use. The partner key for two-factor use lives
 * in another list and is looked up by number when asked for.
 */
#include "devconf/KeyCodeQ715_2.h"

#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyList.h"
#include "devconf/KeyRecord.h"
#include "devconf/kesent.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::devconf {

using platform::ERangeError;

namespace {

constexpr uint8_t kTypeQ715_2 = 16;
// Sent as a constant, not counted from the record: 5 leading bytes + 2 for the number + 8 code
// bytes + 8 from Status to the end year = 23. Another byte in GetRSPackage means a new value here.
constexpr uint8_t kRecordSize = 23;      // the write record, length byte included
constexpr uint8_t kCommandWrite = 0x25;  // "%"
constexpr uint8_t kWriteKey = 0x0C;
// The code ends at 4 + 8 = 12 and eight single bytes follow it, so 12 + 8 = 20.
constexpr std::size_t kAnswerLast = 20;  // last character the reader takes
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

TKeyCodeTM_Q715_2::TKeyCodeTM_Q715_2(uint8_t deviceType, uint16_t deviceVersion)
    : TKeyCodeTM(deviceType, deviceVersion) {
  // The array has no initializer of its own, so without this fill its bytes would be
  // indeterminate; 255 reads as unset in TimeLimitation().
  timeLimitation_.fill(255);
}

void TKeyCodeTM_Q715_2::Assign(const TPersistent* source) {
  TKeyCodeTM::Assign(source);
  const auto* key = dynamic_cast<const TKeyCodeTM_Q715_2*>(source);
  if (key == nullptr) return;
  SetKeyType(key->GetKeyType());
  SetAccessGroup(key->AccessGroup());
  CopyDates(*key);
  SetMustBeKilled(key->MustBeKilled());
}

void TKeyCodeTM_Q715_2::SetAccessGroup(uint8_t value) {
  accessGroup_ = value;
  MarkChanged();
}

void TKeyCodeTM_Q715_2::SetKeyType(uint8_t value) {
  StoreKeyType(value);
}

// The kind has no field of its own: GetKeyCodeType derives it from code byte 1. Choosing a kind
// therefore overwrites the stored code, so set the kind first and the code after it.
void TKeyCodeTM_Q715_2::SetKeyCodeType(int kind) {
  StoreCodeKind(kind);
  MarkChanged();
}

bool TKeyCodeTM_Q715_2::TimeLimitation() const {
  // 0 and 255 both count as unset: any mix of the two gives false, while a single byte of 1 or 254
  // gives true.
  for (const uint8_t b : timeLimitation_)
    if (b >= 1 && b <= 254) return true;
  return false;
}

uint8_t TKeyCodeTM_Q715_2::TimeLimitationByte(int n) const {
  if (n < 1 || n > kTimeLimitationBytes) RangeCheckError();
  return timeLimitation_[n - 1];
}

TKeyCodeTM& TKeyCodeTM_Q715_2::AdditionalKey() const {
  // Each link of this chain may be absent. A null is carried through the remaining steps, so a
  // missing list, configuration, second list or key all end in the one exception below.
  const auto* list = dynamic_cast<const TKeysTouchMemory*>(OwnerList());
  const TDeviceConf* conf = list ? list->Configuration() : nullptr;
  const TKeysTouchMemory* second = conf ? conf->SecondKeyList() : nullptr;
  TKeyCodeTM* key = second ? second->GetKey(KeyNumber()) : nullptr;
  if (!key) throw platform::Exception(LangText("UCN_36"));
  return *key;
}

void TKeyCodeTM_Q715_2::SetDates(int startDay, int startMonth, int startYear, int endDay,
                                 int endMonth, int endYear) {
  StoreDates(startDay, startMonth, startYear, endDay, endMonth, endYear);
}

// Copies field by field without the base Assign, and leaves MustBeKilled alone. The key type needs
// no step of its own because it is the low three bits of Status.
void TKeyCodeTM_Q715_2::CopyFrom(const TKeyCodeTM& key) {
  const auto* other = dynamic_cast<const TKeyCodeTM_Q715_2*>(&key);
  if (other == nullptr) return;
  for (int n = 1; n <= kCodeSize; ++n) SetCodeByte(n, other->GetCodeByte(n));
  SetComments(other->Comments());
  SetStatus(other->Status());
  SetAccessGroup(other->AccessGroup());
  StoreDates(other->StartDay(), other->StartMonth(), other->StartYear(), other->EndDay(),
             other->EndMonth(), other->EndYear());
}

TKeyRecord TKeyCodeTM_Q715_2::GetRSPackage() const {
  TKeyRecord r;
  r.push_back(static_cast<char>(RecordAddress()));
  r.push_back(static_cast<char>(kRecordSize));
  r.push_back('\0');
  r.push_back(static_cast<char>(kCommandWrite));
  r.push_back(static_cast<char>(kWriteKey));
  AppendLoHi(r, ListRecordNumber());
  for (int n = 1; n <= kCodeSize; ++n) r.push_back(static_cast<char>(GetCodeByte(n)));
  for (const uint8_t b : {Status(), AccessGroup(), StartDay(), StartMonth(), StartYear(), EndDay(),
                          EndMonth(), EndYear()})
    r.push_back(static_cast<char>(b));
  return r;
}

void TKeyCodeTM_Q715_2::SetRSPackage(std::string_view record) {
  // A record from GetRSPackage fits this reader too: its code starts at character 8 = 5 + 3 and
  // its last byte is character 23 = 20 + 3.
  const TKeyAnswer answer(record, true);
  answer.Require(kAnswerLast);
  // Checked above: only a whole answer changes the key.
  for (int n = 1; n <= kCodeSize; ++n) SetCodeByte(n, answer.At(4 + n));
  SetStatus(answer.At(13));
  SetAccessGroup(answer.At(14));
  SetDateStartDay(answer.At(15));
  SetDateStartMonth(answer.At(16));
  SetDateStartYear(answer.At(17));
  SetDateFinishDay(answer.At(18));
  SetDateFinishMonth(answer.At(19));
  SetDateFinishYear(answer.At(20));
}

std::string TKeyCodeTM_Q715_2::KeyTypeName(uint8_t keyType) {
  switch (keyType) {
    case 0:
      return std::string("Основной"_w);
    case 3:
      return std::string("МАСТЕР"_w);
    case 4:
      return std::string("Открывающий"_w);
    case 5:
      return std::string("Закрывающий"_w);
    default:
      return {};
  }
}

std::string TKeyCodeTM_Q715_2::CodeKindName(int kind) {
  return kind == 1 ? "PIN" : "TM\\Proximity";
}

void TKeyCodeTM_Q715_2::GetInfoText(std::string& text) const {
  const int kind = GetKeyCodeType();
  const std::string code = kind == 1 ? GetCodePINStr() : GetCodeHexStr();
  if (DeviceType() != kTypeQ715_2) {
    text = FormatChecked(LangText("UCN_33") + std::string(kLineEnd), {code});
    return;
  }
  const std::string format = LangText("UCN_31") + std::string(kLineEnd) + LangText("UCN_32") +
                             std::string(kLineEnd) + LangText("UCN_33") + std::string(kLineEnd);
  // The arguments follow the order of the joined texts: type for UCN_31, kind for UCN_32, code for
  // UCN_33.
  text = FormatChecked(format, {KeyTypeName(GetKeyType()), CodeKindName(kind), code});
  if (GetWithoutAddCode()) text += LangText("UCN_34") + std::string(kLineEnd);
}

void TKeyCodeTM_Q715_2::SetPropertyValue(std::string_view name, const TVariant& value) {
  TKeyCodeTM::SetPropertyValue(name, value);
  if (name == "AccessGroup") {
    SetAccessGroup(VariantByte(value));
  } else if (name == "KeyType") {
    SetKeyType(VariantByte(value));
  } else if (name == "KeyCodeType") {
    SetKeyCodeType(static_cast<int>(value.AsInteger()));
  } else if (name == "WithoutAdditionalCode") {
    SetWithoutAddCode(value.AsBoolean());
  } else if (name == "DateStart") {
    SetDateStart(value.AsDateTime());
  } else if (name == "DateFinish") {
    SetDateFinish(value.AsDateTime());
  }
}

}  // namespace kes::devconf
