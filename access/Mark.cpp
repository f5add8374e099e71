// The key's construction and bookkeeping fields.
#include "access/Mark.h"

#include <algorithm>
#include <cstdio>

#include "access/GroupAccess.h"
#include "access/Observed.h"
#include "access/Personal.h"
#include "access/Readers.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/KeyCodeText.h"
#include "model/base/ModelLog.h"
#include "model/devices/RSDevice.h"
#include "model/params/Conversions.h"
#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::access {

namespace {

// Code texts are short strings of at most 32 characters.
constexpr size_t kCodeTextChars = 32;
// Byte strings of a code are short strings (255 characters at most).
constexpr size_t kShortStringChars = 255;

std::string CutText(std::string text) {
  if (text.size() > kCodeTextChars) text.resize(kCodeTextChars);
  return text;
}

// Writes two upper-case digits per byte. Reversal swaps the order of whole bytes, not of the
// digits inside one: {0x1A, 0x2B} gives "1A2B", and reversed "2B1A". The loop stops at 32
// characters, so a code of more than 16 bytes shows its first 16, or its last 16 when reversed.
std::string HexText(const TMarkCode& bytes, bool reversed) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size() && text.size() < kCodeTextChars; ++i) {
    const uint8_t byte = reversed ? bytes[bytes.size() - 1 - i] : bytes[i];
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return CutText(std::move(text));
}

// The result holds the raw bytes, not hex text, so it may contain zero bytes and has to be handled
// by its length. Bytes past the 255th are dropped.
std::string ShortString(const TMarkCode& bytes) {
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(bytes.size(), kShortStringChars)));
}

}  // namespace

// Both collections exist from the start, while DeviceStatusLists stays null until AddDeviceStatus
// makes the first list. Code that reads the lists therefore has to test for null.
TMark::TMark()
    : BoundObjects(std::make_unique<model::TCollectOwnerRSObject>()),
      SyncItems(std::make_unique<model::TCollectItems>()) {}

TMark::~TMark() {
  // The handler runs first, while the key still has its owner, access level and pending pass. The
  // steps after it take the key out of the owner's list and end the references, so none of them is
  // left naming a dead key.
  if (OnDestroy) OnDestroy(this);
  SetOwner(nullptr);
  SetLevelReference(nullptr);
  ClearPendingPass();
}

void TMark::ObservedDestroyed(script::TAbstractRSObj* Object) {
  model::TMark::ObservedDestroyed(Object);
  // The dying object has already let go of its observers: only forget it.
  TPendingPass& pass = PendingPass;
  // The four tests are independent because one object may stand in several fields, as when a
  // single key is both LinkedKey1 and LinkedKey2.
  if (Object == pass.Reader) pass.Reader = nullptr;
  if (Object == pass.Target) pass.Target = nullptr;
  if (Object == pass.LinkedKey1) pass.LinkedKey1 = nullptr;
  if (Object == pass.LinkedKey2) pass.LinkedKey2 = nullptr;
}

void TMark::SetPendingTarget(model::TCoreKesObj* target) {
  ObserveReference(*this, PendingPass.Target, target);
}

void TMark::SetPendingReader(TReaders* reader) {
  ObserveReference<model::TReaderView>(*this, PendingPass.Reader, reader);
}

// Any value of `which` other than 2 selects the first key. A key passed as its own link is treated
// as nil, which clears the field.
void TMark::SetLinkedKey(int which, model::TMark* key) {
  if (key == this) key = nullptr;
  model::TMark*& field = which == 2 ? PendingPass.LinkedKey2 : PendingPass.LinkedKey1;
  const model::TMark* other = which == 2 ? PendingPass.LinkedKey1 : PendingPass.LinkedKey2;
  // One key may confirm for both levels: the observation stays while
  // either field names it.
  ObserveReference(*this, field, key, field == other);
}

// The setters have to run before the record is zeroed. Zeroing first would lose the pointers, and
// the key would stay in the observer lists of objects it no longer names.
void TMark::ClearPendingPass() {
  SetPendingTarget(nullptr);
  SetPendingReader(nullptr);
  SetLinkedKey(1, nullptr);
  SetLinkedKey(2, nullptr);
  PendingPass = TPendingPass{};
}

bool TMark::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                           const script::TEvRunningScript& Event,
                           script::TCoreProcRetValueList& Results, script::TCoreProcArgList& Args) {
  using platform::literals::operator""_w;
  // The inherited properties are tried first, so a name known to the base class never reaches the
  // comparisons below.
  if (model::TMark::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  // The cell is added before the object is tested. A key without an owner or level thus still
  // answers the script with one empty cell, and the property counts as found.
  const auto answerObject = [&Results](model::TCoreKesObj* object) {
    script::TASMDataItem& cell = Results.Add();
    if (object) cell.SetObject(object);
  };
  const auto answerDate = [&Results](TDateTime when) {
    const platform::TFormatSettings& format = platform::FormatSettings();
    Results.Add().SetString(
        platform::FormatDateTime(format.ShortDateFormat + " " + format.LongTimeFormat, when));
  };
  if (platform::SameText(Name, "СОТРУДНИК"_w)) {
    answerObject(Owner());
  } else if (platform::SameText(Name, "СТРОКОВЫЙПАРОЛЬ"_w)) {
    // For a touch key this text is the hex code with its bytes in reverse order; for a PIN it is
    // the digits as entered.
    Results.Add().SetString(CodeText2);
  } else if (platform::SameText(Name, "ГРУППАДОСТУПА"_w)) {
    answerObject(Level());
  } else if (platform::SameText(Name, "СРОКНАЧАЛАДЕЙСТВИЯ"_w)) {
    answerDate(Start);
  } else if (platform::SameText(Name, "СРОКОКОНЧАНИЯДЕЙСТВИЯ"_w)) {
    answerDate(Finish);
  } else {
    return false;
  }
  return true;
}

const model::TRpcSetterTable& TMark::RpcSetters() const {
  using model::TCoreKesObj;
  using model::TRpcSetterValue;
  // A member of another kind than the setter takes changes nothing.
  auto integer = [](void (*apply)(TMark&, int32_t)) {
    // The closure keeps only a plain function pointer and gets the key as an argument, so one
    // table can serve every key. The cast to TMark relies on the table being used with the object
    // that handed it out.
    return [apply](TCoreKesObj& object, const TRpcSetterValue& value) {
      if (const auto* number = std::get_if<int32_t>(&value))
        apply(static_cast<TMark&>(object), *number);
    };
  };
  auto text = [](void (*apply)(TMark&, const std::string&)) {
    return [apply](TCoreKesObj& object, const TRpcSetterValue& value) {
      if (const auto* stored = std::get_if<std::string>(&value))
        apply(static_cast<TMark&>(object), *stored);
    };
  };
  auto date = [](void (*apply)(TMark&, TDateTime)) {
    return [apply](TCoreKesObj& object, const TRpcSetterValue& value) {
      if (const auto* when = std::get_if<model::TRpcDateTime>(&value))
        apply(static_cast<TMark&>(object), when->Value);
    };
  };
  // Built on the first call and shared from then on. The inherited table is passed in as the
  // parent.
  static const model::TRpcSetterTable table =
      model::TRpcSetterTable(&TCoreKesObj::RpcSetters())
          .Add("RpcID", integer([](TMark& key, int32_t v) { key.SetID(v); }))
          .Add("RpcConfig", integer([](TMark& key, int32_t v) { key.SetConfig(v); }))
          .Add("RpcGroupID", integer([](TMark& key, int32_t v) { key.RpcGroupID(v); }))
          .Add("RpcStart", date([](TMark& key, TDateTime v) { key.SetValidFrom(v); }))
          .Add("RpcFinish", date([](TMark& key, TDateTime v) { key.SetValidTo(v); }))
          .Add("RpcOwner", integer([](TMark& key, int32_t v) { key.RpcOwner(v); }))
          .Add("RpcCode",
               [](TCoreKesObj& object, const TRpcSetterValue& value) {
                 // The value may hold an array pointer that is itself null, so both the kind and
                 // the pointer are tested before the array is read.
                 const auto* items = std::get_if<rpc::PRpcArray>(&value);
                 if (items && *items) static_cast<TMark&>(object).RpcCode(**items);
               })
          .Add("RpcCodeP", text([](TMark& key, const std::string& v) { key.RpcCodeP(v); }))
          .Add("RpcGType", integer([](TMark& key, int32_t v) { key.SetKeyType(v); }))
          .Add("RpcCodePAdd", text([](TMark& key, const std::string& v) { key.RpcCodePAdd(v); }));
  return table;
}

// The bytes are collected in a local list and the key is assigned only after the loop, so a value
// out of range leaves it untouched. The items 1, a string and 255 give the bytes 01 00 FF,
// CodeText "0100FF" and CodeText2 "FF0001". CodeType plays no part here.
void TMark::RpcCode(const rpc::TRpcArray& items) {
  TMarkCode bytes;
  for (int i = 0; i < items.GetCount(); ++i) {
    const rpc::TRpcCustomItem& item = items.GetItem(i);
    const int32_t value = item.GetDataType() == rpc::rpcInteger ? item.GetAsInteger() : 0;
    if (value < 0 || value > 255) throw platform::ERangeError("Range check error");
    bytes.push_back(static_cast<uint8_t>(value));
  }
  RawCode = bytes;
  Code = bytes;
  CodeText = HexText(bytes, false);
  CodeText2 = HexText(bytes, true);
}

// The key type must be set before this call. With the initial CodeType of -1 neither branch is
// taken and the stored text is dropped.
void TMark::RpcCodeP(const std::string& stored) {
  if (CodeType == kPinType) {
    const std::string text =
        CutText(devconf::CodeToText(stored, devconf::kCodeDifferenceForm, false));
    TMarkCode digits(text.begin(), text.end());
    PinCharsToDigits(kPinType, digits);  // raises before anything changes
    devconf::TKeyCodeTM_Q715_2 record(0, 0);
    record.SetCodePINStr(text);
    TMarkCode device;
    // GetCodeByte numbers the bytes from 1, hence the loop bounds.
    for (int n = 1; n <= static_cast<int>(model::TConvertClass::kKeyCodeBytes); ++n)
      device.push_back(record.GetCodeByte(n));
    // The members are assigned only here, after the text has been checked and the device form
    // built, so the raw digits, device form and texts change together.
    RawCode = std::move(digits);
    Code = std::move(device);
    CodeText = text;
    CodeText2 = text;
    return;
  }
  if (CodeType == kTouchType || CodeType == kTouchType2) {
    const std::string text = devconf::CodeToText(stored, 0, false);
    const TMarkCode bytes(text.begin(), text.end());
    RawCode = bytes;
    Code = bytes;
    // Codes stored this way show the reversed byte order in both texts, whereas SetCode and
    // RpcCode keep the forward order in CodeText.
    CodeText = HexText(bytes, true);
    CodeText2 = CodeText;
  }
}

void TMark::RpcCodePAdd(const std::string& stored) {
  const std::string text = devconf::CodeToText(stored, 0, false);
  AdditionalCode.assign(text.begin(), text.end());
}

// The level itself does not change here. The key has only the client's ID, so the change is handed
// to the handler; with no handler set, the trace line is the only effect.
void TMark::RpcGroupID(int32_t levelID) {
  char line[160];
  const platform::TFormatSettings& format = platform::FormatSettings();
  const std::string now = platform::FormatDateTime(
      format.ShortDateFormat + " " + format.LongTimeFormat, platform::Now());
  std::snprintf(line, sizeof line, "Refresh pMark id=%d GroupID=%d date=%s  ", ID(), levelID,
                now.c_str());
  model::ModelTrace(line);
  if (OnChange) OnChange(this, 7, levelID);
}

void TMark::RpcOwner(int32_t employeeID) {
  if (OnChange) OnChange(this, 20, employeeID);
}

void TMark::SetAccessLevel(TGroupAccess* level) {
  // Nil keeps the level: a client's unknown level ID changes nothing.
  if (!level) return;
  SetLevelReference(level);
}

// Answers nil both when there is no level and when the referenced object is not a TGroupAccess.
TGroupAccess* TMark::AccessLevel() const {
  return dynamic_cast<TGroupAccess*>(Level());
}

void TMark::SetOwner(model::TKesPersonal* employee) {
  model::TKesPersonal* const old = Owner();
  if (old == employee) return;
  // Only a living owner is asked: a dying one has already cleared Owner().
  if (auto* oldOwner = dynamic_cast<TKesPersonal*>(old); oldOwner && oldOwner->Keys)
    oldOwner->Keys->RemoveMark(this);
  // The reference changes between leaving the old list and joining the new one, so Owner() already
  // names the new employee when AddMark runs. A call back to SetOwner with that same employee
  // would end at the equality test above.
  SetOwnerReference(employee);
  if (auto* newOwner = dynamic_cast<TKesPersonal*>(employee); newOwner && newOwner->Keys)
    newOwner->Keys->AddMark(this);
}

// Only the type changes; a code already stored is not converted. Since SetCode and RpcCodeP choose
// the form by CodeType, the type has to be set before the code.
void TMark::SetKeyType(int32_t code) {
  CodeType = model::TConvertClass::ConvertKeyType(code);
}

void TMark::SetCode(const TMarkCode& bytes) {
  if (bytes.empty()) {
    RawCode.clear();
    Code.clear();
    return;
  }
  if (CodeType == kPinType) {
    // Checked whole before anything changes: a bad character keeps the
    // old code.
    TMarkCode digits = bytes;
    PinCharsToDigits(CodeType, digits);
    // The text is taken from the original characters, because `digits` now holds the values 0..9
    // and MakeDeviceCode parses characters. For "1234", RawCode becomes {1, 2, 3, 4} and both
    // texts "1234".
    const std::string text = CutText(std::string(bytes.begin(), bytes.end()));
    RawCode = std::move(digits);
    CodeText = text;
    CodeText2 = text;
    Code = MakeDeviceCode(kPinType, text);
    return;
  }
  // Types other than PIN and touch store just the bytes, and their texts stay as they were.
  RawCode = bytes;
  Code = bytes;
  if (CodeType == kTouchType || CodeType == kTouchType2) {
    CodeText = HexText(bytes, false);
    CodeText2 = HexText(bytes, true);
  }
}

void TMark::SetCodeBytes(const TMarkCode& bytes) {
  AdditionalCode = bytes;
}

void TMark::PinCharsToDigits(int32_t type, TMarkCode& bytes) {
  if (type != kPinType) return;
  // The whole code is checked in a first pass and converted in a second, so an exception leaves
  // the caller's bytes unchanged rather than half converted.
  for (uint8_t byte : bytes) {
    if (byte < '0' || byte > '9')
      throw platform::EConvertError("'" + std::string(1, static_cast<char>(byte)) +
                                    "' is not a valid integer value");
  }
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(byte - '0');
}

std::string TMark::GetKeyTypeName() const {
  if (CodeType == kPinType) return "PIN";
  if (CodeType == kTouchType || CodeType == kTouchType2) return "TOUCH";
  return std::string(platform::Utf8ToAnsi("НЕИЗВЕСТНЫЙ ТИП ПАРОЛЯ"));
}

int32_t TMark::GetDoorCommand() const {
  // Bits 17..19 only: bit 20 is read by the devices, not by the doors.
  switch ((static_cast<uint32_t>(Config) & 0xF0000u) >> 17) {
    case 4:
      return 7;  // opens the door
    case 5:
      return 5;  // blocks the door
    default:
      return 0;  // an ordinary pass
  }
}

int32_t TMark::GetDeviceKeyType() const {
  return static_cast<int32_t>((static_cast<uint32_t>(Config) >> 17) & 0xFu);
}

bool TMark::GetConfigBit16() const {
  return (static_cast<uint32_t>(Config) >> 16) & 1u;
}

// Objects are matched by ID, not by pointer. Nil is never bound.
bool TMark::IsBoundTo(const model::TCoreKesObj* object) const {
  return object && BoundObjects && BoundObjects->FindByID(object->ID()) != nullptr;
}

std::string TMark::GetCodeString() const {
  return ShortString(Code);
}

std::string TMark::GetRawCodeString() const {
  return ShortString(RawCode);
}

// The caller sizes the buffer beforehand; when its size differs from the code's, it is left
// unchanged and nothing reports it.
void TMark::CopyCodeTo(TMarkCode& bytes) const {
  if (bytes.size() == Code.size()) bytes = Code;
}

// A touch code has to equal RawCode exactly. A PIN may arrive in three forms, tried in turn: the
// full device form, packed decimal digits, or a single digit. An empty code never matches, not
// even a key that has no code.
bool TMark::MatchesCode(const std::vector<uint8_t>& code) const {
  if (code.empty()) return false;
  if (CodeType != kPinType) return code == RawCode;
  if (SameCode(code, Code)) return true;
  // A full device form that is not this key's is not a packed PIN either.
  if (code.size() >= model::TConvertClass::kKeyCodeBytes) return false;
  if (code.size() >= 2) return UnpackPinBCD(code) == RawCode;
  return code == RawCode;
}

TMarkCode TMark::PinToKeyCode(const TMarkCode& digits) {
  return model::TMark::PinToKeyCode(digits);
}

// The record is built back to front in `w` and reversed on return, so 0xF0 comes ahead of the
// pairs and the check byte comes last. `digits` must hold the characters 0 to 9, as SetCode
// ensures.
TMarkCode TMark::MakeDeviceCode(int32_t type, const std::string& digits) {
  TMarkCode w(model::TConvertClass::kKeyCodeBytes, 0);
  if (type != 1 && type != kPinType) return w;
  w[7] = 0xF0;
  for (size_t i = 1; i <= kPinPairs; ++i) w[i] = 0xFF;
  // An odd last digit is ignored; the pairs fill w[7-p..6] in text order.
  const size_t pairs = digits.size() / 2;
  size_t next = 0;
  for (size_t i = 1; i <= kPinPairs; ++i) {
    // Skips the leading slots so that the pairs end at w[6] and unused slots keep 0xFF. "1234" has
    // two pairs: i = 1..4 are skipped, 12 goes into w[5] and 34 into w[6].
    if (pairs + i <= kPinPairs) continue;
    const std::string pair = digits.substr(next, 2);
    next += 2;
    w[i] = static_cast<uint8_t>(model::TConvertClass::IntToBCD(platform::StrToInt(pair)));
  }
  // The check byte is computed from `w`, so it has to wait until all pairs are in place.
  w[0] = model::TConvertClass::KeyCodeCRC8(w);
  return TMarkCode(w.rbegin(), w.rend());
}

// The second byte holds the leading digits: {0x34, 0x12} unpacks to 1, 2, 3, 4. The result has
// four digits whenever there are two bytes to read; a shorter code comes back as it is.
TMarkCode TMark::UnpackPinBCD(const TMarkCode& code) {
  if (code.size() < 2) return code;
  return {static_cast<uint8_t>(code[1] >> 4), static_cast<uint8_t>(code[1] & 0x0F),
          static_cast<uint8_t>(code[0] >> 4), static_cast<uint8_t>(code[0] & 0x0F)};
}

devconf::TValuesList* TMark::GetDeviceStatus(const model::TRSDevice* device) {
  if (!device) return nullptr;
  const int32_t index = FindOrAddDeviceStatus(device->RSAddress);
  if (index < 0) return nullptr;
  // The handle is renewed on each call, so a device created anew at the same address replaces the
  // one remembered before. The returned list stays owned by DeviceStatusLists.
  SetStatusDevice(index, device);
  return &DeviceStatusLists->GetList(index);
}

int32_t TMark::FindOrAddDeviceStatus(uint64_t address) {
  if (DeviceStatusLists) {
    const int32_t found =
        DeviceStatusLists->FindByValue(kStatusAddress, platform::TVariant(address));
    if (found >= 0) return found;
  }
  return AddDeviceStatus(address);
}

// Makes no search of its own; callers that may already have a list for the address go through
// FindOrAddDeviceStatus.
int32_t TMark::AddDeviceStatus(uint64_t address) {
  if (!DeviceStatusLists) DeviceStatusLists = std::make_unique<devconf::TValuesLists>();
  const int32_t index = DeviceStatusLists->AddValues(kStatusAddress, platform::TVariant(address));
  devconf::TValuesList& list = DeviceStatusLists->GetList(index);
  list.SetValue(kStatusMode, platform::TVariant(int32_t{0}));
  list.SetValue(kStatusKeyInDevice, platform::TVariant(int32_t{-1}));
  list.SetValue(kStatusBlocked, platform::TVariant(false));
  list.SetValue(kStatusKeyType, platform::TVariant(int32_t{0}));
  list.SetValue(kStatusNotActive, platform::TVariant(true));
  // Zero leaves bit 0 clear, so a new list counts as out of sync in IsInSyncOnAllDevices until its
  // status is set.
  list.SetValue(kStatusDeviceStatus, platform::TVariant(int32_t{0}));
  list.SetValue(kStatusDevice, platform::TVariant(int32_t{0}));
  // statusDevices_ runs parallel to the lists by index. It is grown to reach the new index, and
  // the slot is then emptied so that it cannot keep an earlier device.
  if (static_cast<int32_t>(statusDevices_.size()) <= index)
    statusDevices_.resize(static_cast<size_t>(index) + 1);
  statusDevices_[static_cast<size_t>(index)] = {};
  return index;
}

void TMark::SetStatusDevice(int32_t index, const model::TRSDevice* device) {
  if (index < 0 || !DeviceStatusLists || index >= DeviceStatusLists->Count()) return;
  if (static_cast<int32_t>(statusDevices_.size()) <= index)
    statusDevices_.resize(static_cast<size_t>(index) + 1);
  statusDevices_[static_cast<size_t>(index)] = model::TObjectHandle::Of(device);
}

// A list whose device was never recorded also answers nil, so callers have to test the result even
// for a valid index.
model::TRSDevice* TMark::StatusDevice(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(statusDevices_.size())) return nullptr;
  return dynamic_cast<model::TRSDevice*>(statusDevices_[static_cast<size_t>(index)].Resolve());
}

// A key with no lists counts as in sync. Otherwise each list needs bit 0 of its status: 1 passes,
// 8 (missing in the device) fails, and so does a list without the value.
bool TMark::IsInSyncOnAllDevices() const {
  if (!DeviceStatusLists) return true;
  for (int32_t i = 0; i < DeviceStatusLists->Count(); ++i) {
    const devconf::TValuesList& list = DeviceStatusLists->GetList(i);
    const int32_t at = list.IndexOfName(kStatusDeviceStatus);
    if (at < 0 || (list.Item(at).AsInteger() & 1) == 0) return false;
  }
  return true;
}

// Items are removed from the end, and those that stay keep their contents and address, since the
// vector holds pointers to them. A pointer from GetItem is valid until its item is removed. A
// negative count empties the list.
void TShleifControlInfoList::SetCount(int32_t n) {
  if (n < 0) n = 0;
  while (static_cast<int32_t>(items_.size()) > n) items_.pop_back();
  while (static_cast<int32_t>(items_.size()) < n)
    items_.push_back(std::make_unique<TShleifControlInfo>());
}

TShleifControlInfo* TShleifControlInfoList::GetItem(int32_t i) const {
  if (i < 0 || i >= Count()) return nullptr;
  return items_[static_cast<size_t>(i)].get();
}

// With duplicate numbers the first item in the list wins.
TShleifControlInfo* TShleifControlInfoList::FindByNumber(int32_t number) const {
  for (const auto& item : items_)
    if (item->Number == number) return item.get();
  return nullptr;
}

// One right on one loop is enough here, whereas GetLoopMask counts a loop only when it has both.
bool TShleifControlInfoList::AnyRight() const {
  for (const auto& item : items_)
    if (item->Arm || item->Disarm) return true;
  return false;
}

uint8_t TShleifControlInfoList::GetLoopMask() const {
  uint8_t mask = 0;
  for (const auto& item : items_) {
    // The range test keeps the shift within the eight bits of the mask. Loops 1 and 3 with both
    // rights give 1 + 4 = 5; a loop 9, or one that may only be armed, adds nothing.
    if (item->Arm && item->Disarm && item->Number >= 1 && item->Number <= 8)
      mask = static_cast<uint8_t>(mask | (1u << (item->Number - 1)));
  }
  return mask;
}

}  // namespace kes::access
