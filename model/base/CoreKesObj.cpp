/*
 * Gives a named model object its address handling, its answers to scripts, its filling from an RPC
 * struct, its command-name list and its way of sending a translated event to a device. A script
 * call passes through three stages, and a later stage runs only if the earlier ones left the name
 * unclaimed. RSAddress ties the parts together: its port byte selects the line, its panel byte the
 * line mode and the console route, its device byte opens the frame. SetSession and SetAddress must
 * therefore both have run before an event can be sent.
 */
#include "model/base/CoreKesObj.h"

#include <cmath>
#include <cstring>

#include "model/base/ElementItems.h"
#include "model/base/ModelLog.h"
#include "model/params/ParamsDocument.h"
#include "model/params/TypesElements.h"
#include "platform/Checked.h"
#include "platform/Convert.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"

namespace kes::model {

using platform::SameText;
using platform::literals::operator""_w;

TCoreKesObj::TCoreKesObj(int32_t type)
    : TOwnerRsObj(type), FullStates(std::make_unique<TLongStatusObject>(this, type)) {
  // These two are inherited, so the initializer list cannot set them.
  MasterID = 0;
  CompID = 0;
}

TCoreKesObj::~TCoreKesObj() = default;

// Duplicate names are not refused; the entry added first wins in Find. Adding can move the stored
// setters, so a pointer obtained from Find must not be kept across an Add.
TRpcSetterTable& TRpcSetterTable::Add(std::string name, TSetter setter) {
  setters_.emplace_back(std::move(name), std::move(setter));
  return *this;
}

// Walks from the class's own table up through its parents, so a derived class replaces an
// ancestor's setter by adding one under the same name.
const TRpcSetterTable::TSetter* TRpcSetterTable::Find(std::string_view name) const {
  for (const TRpcSetterTable* table = this; table; table = table->parent_)
    for (const auto& [n, setter] : table->setters_)
      if (SameText(n, name)) return &setter;
  return nullptr;
}

const TRpcSetterTable& TCoreKesObj::RpcSetters() const {
  static const TRpcSetterTable kNone;
  return kNone;
}

// A member "Name" looks for the setter "RpcName". The setter receives the variant alternative that
// matches the member's kind in the struct, not the kind it expects, so it has to check which one
// it holds.
void TCoreKesObj::SetFromRpc(const rpc::TRpcStruct& s) {
  const TRpcSetterTable& table = RpcSetters();
  for (int i = 0; i < s.GetCount(); ++i) {
    const std::string name = "Rpc" + s.GetName(i);
    // The limit includes the three-letter prefix: a member name of 252 bytes still passes, one of
    // 253 is skipped.
    if (name.size() > kMaxRpcSetterName) continue;
    const TRpcSetterTable::TSetter* setter = table.Find(name);
    if (!setter) continue;
    const rpc::TRpcCustomItem& item = s.GetItem(i);
    switch (item.GetDataType()) {
      case rpc::rpcInteger:
        (*setter)(*this, item.GetAsInteger());
        break;
      case rpc::rpcString:
        (*setter)(*this, item.GetAsString());
        break;
      case rpc::rpcBoolean:
        (*setter)(*this, item.GetAsBoolean());
        break;
      // The wrapper gives a date its own alternative in the variant, so a setter can tell it from
      // a number.
      case rpc::rpcDateTime:
        (*setter)(*this, TRpcDateTime{item.GetAsDateTime()});
        break;
      case rpc::rpcArray:
        (*setter)(*this, item.GetAsArray());
        break;
      default:
        break;  // double, base64, struct: not passed on
    }
  }
}

void TCoreKesObj::SetIndex(int32_t index) {
  TAbstractRSObj::SetIndex(index);
}

void TCoreKesObj::SetAddress(uint64_t address) {
  RSAddress = address;
  // An override already sees the new RSAddress here, but LineMode and ElementNumber still hold
  // their earlier values.
  OnAddressChanged(address);
  // With a manager set, 0x01020304 has panel 2 and gives mode 2, while 0x01000304 has panel 0 and
  // gives mode 1. Without a manager the mode stays as it was, so a SetSession made afterwards does
  // not update it.
  if (PortManager) LineMode = AddressPanel(address) == 0 ? 1 : 2;
  if (ElementNumber == 0) ElementNumber = AddressElement(address);
}

IRSLine* TCoreKesObj::GetSession() const {
  return PortManager ? PortManager->FindPortByNumber(AddressPort(RSAddress)) : nullptr;
}

std::string TCoreKesObj::AddressText(uint64_t a) {
  return std::to_string(AddressPort(a)) + "." + std::to_string(AddressPanel(a)) + "." +
         std::to_string(AddressDevice(a)) + "." + std::to_string(AddressElement(a));
}

std::string TCoreKesObj::GetAddressText() const {
  return AddressText(RSAddress);
}

// The qualified call bypasses virtual dispatch. A plain call on a TCoreKesObj would re-enter its
// ExecuteScriptCommand, which calls this function, and never end.
bool ExecuteBaseMembers(TAbstractRSObj& object, script::TASMCodeRunner* Caller,
                        std::string_view Name, script::TCoreProcArgList& Args,
                        script::TCoreProcRetValueList& Results,
                        const script::TEvRunningScript& Event) {
  // The base empties the list before it answers: whatever the list held on
  // entry, an answer is what it holds afterwards.
  object.TAbstractRSObj::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
  return Results.Count() > 0;
}

void TCoreKesObj::ExecuteScriptCommand(script::TASMCodeRunner* Caller, std::string_view Name,
                                       script::TCoreProcArgList& Args,
                                       script::TCoreProcRetValueList& Results,
                                       const script::TEvRunningScript& Event) {
  if (ExecuteBaseMembers(*this, Caller, Name, Args, Results, Event)) return;
  if (ScriptFunction(Name, Args, Event, Results)) return;
  ScriptProperty(Caller, Name, Event, Results, Args);
}

bool TCoreKesObj::ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                                 const script::TEvRunningScript&,
                                 script::TCoreProcRetValueList& Results) {
  if (SameText(Name, "ТИПЭЛЕМЕНТА"_w)) {
    Results.Add().SetString(GetObjectTypeName());
    return true;
  }
  if (SameText(Name, "ЕстьСостояние"_w)) {
    // Returning true still claims the name, so ScriptProperty is not tried.
    if (Args.Count() < 1) return true;  // no answer without an argument
    const int32_t state = platform::RangeChecked<int32_t>(Args[0].Number);
    Results.Add().SetBoolean(FullStates->IndexOfState(state) >= 0);
    return true;
  }
  if (SameText(Name, "ПолноеСостояние"_w)) {
    // The list stays owned by this object, so the pointer handed out is good only while the object
    // lives.
    Results.Add().SetObject(FullStates.get());
    return true;
  }
  return false;
}

bool TCoreKesObj::ScriptProperty(script::TASMCodeRunner*, std::string_view Name,
                                 const script::TEvRunningScript&,
                                 script::TCoreProcRetValueList& Results,
                                 script::TCoreProcArgList&) {
  if (SameText(Name, "НАЗВАНИЕ"_w)) {
    // The parameter Name hides the member, hence the explicit this.
    Results.Add().SetString(this->Name);
    return true;
  }
  if (SameText(Name, "ИНДЕКС"_w)) {
    Results.Add().SetNumber(Index());
    return true;
  }
  return false;
}

void ReadCommandNames(const TXmlNode& commands, const std::string& counts, std::string_view where,
                      std::vector<std::string>& names) {
  const int32_t count = ReadListCount(counts, "the commands of " + std::string(where));
  const std::size_t first = names.size();
  names.resize(first + static_cast<std::size_t>(count));
  // With an empty list, "counts" of 3 and two children named "a" and "b", the result is "A", "B"
  // and an empty third entry. Children beyond the count are ignored.
  for (std::size_t j = 0; j < names.size(); ++j) {
    const TXmlNode* child = commands.Child(j);
    if (!child) break;
    if (const std::string* name = child->GetAttribute("name"))
      names[j] = platform::UpperCase(*name);
  }
}

bool ReadKindCommandNames(std::string_view sectionTag, std::string_view elementTag,
                          std::vector<std::string>& names) {
  const TXmlDocument* doc = TXMLTYPESLOADFILES::GetParamsDocument();
  if (!doc) return false;
  TXmlNode* section = nullptr;
  TXmlNode* element = nullptr;
  // The search ends at the first section with a matching element. If that one has no "commands",
  // later sections are not tried.
  for (TXmlNode* candidate : doc->GetElementsByTagName(sectionTag)) {
    element = TXMLReadWriteClass::FindChildNode(candidate, elementTag, "category_command",
                                                "command_script");
    if (element) {
      section = candidate;
      break;
    }
  }
  if (!section) return false;
  // The command reader finds "commands" inside the marked element; a
  // document may also keep the list beside it, in the section.
  TXmlNode* commands = nullptr;
  std::string counts;
  TXMLReadWriteClass::FindChildAttribute(element, "commands", "counts", commands, counts);
  if (!commands && section->HasChildNodes())
    TXMLReadWriteClass::FindChildAttribute(section, "commands", "counts", commands, counts);
  if (!commands) return false;
  std::vector<std::string> read;  // a bad "counts" leaves the list as it was
  ReadCommandNames(*commands, counts, sectionTag, read);
  names = std::move(read);
  return true;
}

void TCoreKesObj::LoadScriptCommandNames() {
  if (TCollectTypesElements::FindForObject(this)) {
    TCollectTypesElements::RestoreElementList(this);
    return;
  }
  // Only a successful read is stored, so after a failure the next call goes to the document again.
  if (ReadKindCommandNames(GetTypeSectionTag(), GetTypeTag(), TextList))
    TCollectTypesElements::StoreElementList(this);
}

namespace {
// The last day of the year 9999: no date-and-time lies beyond it.
constexpr double kLatestDateTime = 2958465.0;
}  // namespace

// Of the record, words 1 and 3 are not sent, and word 2 gives only its low 16 bits. The payload is
// filled before the line is looked up, so an EVENT above 255 raises even when there is no line.
bool TCoreKesObj::TranslateRSEvent(const TTranslateRecord& e) {
  uint8_t payload[11];
  payload[0] = NextSequence8();
  payload[1] = platform::RangeChecked<uint8_t>(e[0]);
  payload[2] = static_cast<uint8_t>(e[2]);
  payload[3] = static_cast<uint8_t>(e[2] >> 8);
  // Low byte first: 0x00050002 goes out as 02 00 05 00, RZD 2 followed by NUMBERPERSONAL 5.
  payload[4] = static_cast<uint8_t>(e[4]);
  payload[5] = static_cast<uint8_t>(e[4] >> 8);
  payload[6] = static_cast<uint8_t>(e[4] >> 16);
  payload[7] = static_cast<uint8_t>(e[4] >> 24);
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const uint64_t bits = uint64_t{e[5]} | uint64_t{e[6]} << 32;
  TDateTime time;
  static_assert(sizeof time == sizeof bits);
  std::memcpy(&time, &bits, sizeof time);
  // The gateway's words may hold anything: a time that is no date sends 0:00:00.
  if (!std::isfinite(time) || std::fabs(time) > kLatestDateTime) time = 0;
  // Only the time of day is sent: 45000.5 gives 12, 0, 0, and the milliseconds are dropped.
  int hour = 0, minute = 0, second = 0, msec = 0;
  platform::DecodeTime(time, hour, minute, second, msec);
  payload[8] = static_cast<uint8_t>(hour);
  payload[9] = static_cast<uint8_t>(minute);
  payload[10] = static_cast<uint8_t>(second);

  IRSLine* line = GetSession();
  if (!line) return false;
  TFrame frame;
  frame.Append(AddressDevice(RSAddress));
  switch (line->WorkMode()) {
    case 1:
      frame.Append(0x0F);
      frame.Append(0x00);
      frame.Append(kTranslateCommand);
      for (uint8_t b : payload) frame.Append(b);
      return line->AddCommand(frame, nullptr);
    // The panel byte travels in the route rather than in the frame.
    case 2: {
      frame.Append(kTranslateCommand);
      for (uint8_t b : payload) frame.Append(b);
      const TRoute route{AddressPanel(RSAddress), kConsoleRouteKind};
      return line->AddCommand(frame, &route);
    }
    default:
      return false;
  }
}

}  // namespace kes::model
