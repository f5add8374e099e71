// Command scripts of an RS-addressed object (device commands the parameter
// document defines per kind) and the translated events sent to its device.
#include <cmath>
#include <string>

#include "model/base/AccessObjects.h"
#include "model/base/ElementItems.h"
#include "model/base/TypeNames.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/ParamsDocument.h"
#include "model/params/TypesElements.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/TypeElement.h"

namespace kes::model {

namespace {

// Kinds that may have command scripts.
constexpr int32_t kFirstScriptKind = 4;
constexpr int32_t kLastScriptKind = 50;
// The document's "counts" of parameters is a byte.
constexpr int32_t kMaxParameterCount = 255;
// Types whose "argument" is chosen by the script's argument as text.
constexpr int kFirstEnumeratedType = 10;
constexpr int kLastEnumeratedType = 40;
// Types whose bytes come from the script's arguments or the object.
bool TakesOwnBytes(int32_t type) {
  // Lists the types that keep their first entry when no entry bears the argument's text as its
  // name; ReadCommandScript skips the others in that case.
  return type == 10 || type == 11 || type == 12 || type == 15 || type == 25;
}
// Type 25 sends seconds as eighths of a second.
constexpr double kSecondsStep = 0.125;

// The parsed array holds its length in byte 0 and the values from byte 1 on. Building the string
// from a pointer and a length keeps zero bytes inside it.
std::string Dotted(const std::string& text) {
  script::TAbstractRSObj::TDottedAddress bytes;
  script::TAbstractRSObj::ParseDottedAddress(text, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()) + 1, bytes[0]);
}

// A number written with '.' or ',' as the decimal mark.
double ReadReal(std::string text) {
  // Works on its own copy of the text, so "2,5" is read as 2.5 while the caller's argument stays
  // as written.
  for (char& c : text)
    if (c == ',') c = '.';
  return platform::StrToFloat(text, '.');
}

// The first "argument" child that has a "type".
const TXmlNode* FirstTypedArgument(const TXmlNode& parameter) {
  // The caller reads "type" of the result without a null check, relying on the test made here.
  for (std::size_t j = 0; const TXmlNode* child = parameter.Child(j); ++j)
    if (platform::SameText(child->NodeName(), "argument") && child->GetAttribute("type"))
      return child;
  return nullptr;
}

// Low byte first: 0x1234 is appended as 34 12.
void PutWord(std::string& data, uint16_t value) {
  data.push_back(static_cast<char>(value & 0xFF));
  data.push_back(static_cast<char>(value >> 8));
}

}  // namespace

// Command names are loaded first, on every call. The element list is restored if one is already
// kept for this object; otherwise it is read from the document and stored only when the reading
// succeeds.
void TRSCoreKesObj::LoadCommandScripts() {
  LoadScriptCommandNames();
  if (TCollectTypesElements::FindForObject(this)) {
    TCollectTypesElements::RestoreElementList(this);
    return;
  }
  const int32_t kind = ObjectType();
  if (ReadKindCommandNames(TypeNameRussianPlural(kind), TypeNameRussian(kind), TextList))
    TCollectTypesElements::StoreElementList(this);
}

// Fills the record in place from the parameter document. False means that there is no document or
// no section of that tag, and then the record is unchanged. Any later gap, such as an unknown
// command, ends the search but still returns true with what was read so far, so the caller does
// not try its second pair of tags.
bool TRSCoreKesObj::ReadCommandScript(TCommandRecord& record) const {
  const TXmlDocument* doc = TXMLTYPESLOADFILES::GetParamsDocument();
  if (!doc) return false;
  const auto sections = doc->GetElementsByTagName(record.SectionTag);
  if (sections.empty()) return false;
  for (TXmlNode* section : sections) {
    if (record.ObjectType < kFirstScriptKind || record.ObjectType > kLastScriptKind) break;
    const TXmlNode* element = TXMLReadWriteClass::FindChildNode(
        section, record.ElementTag, "category_command", record.Category);
    if (!element) break;
    TXmlNode* commands = nullptr;
    std::string counts;
    TXMLReadWriteClass::FindChildAttribute(element, "commands", "counts", commands, counts);
    if (!commands) break;
    const TXmlNode* command =
        TXMLReadWriteClass::FindChildNode(commands, record.CommandTag, "name", record.Name);
    if (!command) break;
    // The value is optional; without it CommandBytes stays as it was and ValueRead is not set.
    if (const std::string* value = command->GetAttribute("value")) {
      record.CommandBytes = Dotted(*value);
      record.ValueRead = true;
    }
    TXmlNode* parameters = nullptr;
    std::string parameterCount;
    TXMLReadWriteClass::FindChildAttribute(command, record.ParametersTag, "counts", parameters,
                                           parameterCount);
    if (!parameters) break;
    const int32_t count = platform::StrToInt(parameterCount);
    if (count < 0 || count > kMaxParameterCount)
      throw platform::ERangeError("\"counts\" " + parameterCount + " of the parameters of " +
                                  record.Name + " is outside 0.." +
                                  std::to_string(kMaxParameterCount));
    // Replaces the number of arguments the request gave, so the document decides how many are
    // sent: with 2 here, a third argument of the request is dropped.
    record.Count = count;
    for (int32_t i = 1; i <= count; ++i) {
      // Keeps the index below within Arguments; a count up to 255 passes the check above but may
      // still exceed this limit.
      if (i > TCommandRequest::kMaxArguments)
        throw platform::ERangeError("command " + record.Name + " has more than " +
                                    std::to_string(TCommandRequest::kMaxArguments) + " parameters");
      TCommandRecord::TArgument& argument = record.Arguments[i - 1];
      const TXmlNode* parameter =
          TXMLReadWriteClass::FindChildNode(parameters, "parameter", "name", std::to_string(i));
      // Each continue in this loop leaves the argument as the request prepared it, with its own
      // type and bytes.
      if (!parameter) continue;
      const TXmlNode* chosen = FirstTypedArgument(*parameter);
      if (!chosen) continue;
      const int32_t firstType = platform::StrToInt(*chosen->GetAttribute("type"));
      // Here the argument's text selects the entry by name: for type 20 and the text "3", the
      // child named "3" is taken, and its own type and value then apply.
      if (firstType >= kFirstEnumeratedType && firstType <= kLastEnumeratedType) {
        const TXmlNode* named =
            TXMLReadWriteClass::FindChildNode(parameter, "argument", "name", argument.Text);
        // Types that take their bytes from a script argument or the object
        // itself cannot be named by the argument's value: without a match
        // they keep the first entry. An enumeration without one sends the
        // script's own argument.
        if (named)
          chosen = named;
        else if (!TakesOwnBytes(firstType))
          continue;
      }
      const std::string* name = chosen->GetAttribute("name");
      const std::string* typeText = chosen->GetAttribute("type");
      if (!name || !typeText) continue;
      // Read again because the entry found by name may have another type than the first one.
      const int32_t type = platform::StrToInt(*typeText);
      const std::string* value = chosen->GetAttribute("value");
      // The script argument number `value` (1-based) names, as text.
      auto referenced = [&]() -> const std::string* {
        if (!value) return nullptr;
        // With the value "2" this gives the text of the second script argument. Nothing in this
        // method changes the texts, so a parameter may refer to one before or after itself.
        const int32_t n = platform::StrToInt(*value);
        if (n < 1 || n > TCommandRequest::kMaxArguments) return nullptr;
        return &record.Arguments[n - 1].Text;
      };
      // A continue inside the switch goes on with the next parameter and so skips the type
      // assignment after it; a value that is missing thus never leaves a new type with old data.
      switch (type) {
        case 0:
          if (!value) continue;
          argument.Byte = static_cast<uint8_t>(platform::StrToInt(*value));
          break;
        case 1:
        case 16:
          if (!value) continue;
          argument.Bytes = Dotted(*value);
          break;
        case 2:
          if (!value) continue;
          argument.Word = static_cast<uint16_t>(platform::StrToInt(*value));
          break;
        case 11:
        case 12: {
          const std::string* text = referenced();
          if (!text) continue;
          // The casts below keep only the low bits: for type 11, 300 is sent as 44.
          const int32_t number = platform::StrToInt(*text);
          if (type == 11)
            argument.Byte = static_cast<uint8_t>(number);
          else
            argument.Word = static_cast<uint16_t>(number);
          break;
        }
        case 15:
          argument.Byte = GetElementNumber();
          break;
        case 25: {
          const std::string* text = referenced();
          if (!text) continue;
          // Halves to even, as the current rounding mode does.
          const double eighths = std::nearbyint(ReadReal(*text) / kSecondsStep);
          // The text "2,5" gives 2.5 / 0.125 = 20, and 0.3125 gives 2.5 eighths, rounded to 2.
          // Only the low 16 bits are kept, so 8191.875 seconds is the most that fits and 8192
          // would become 0.
          argument.Word = static_cast<uint16_t>(static_cast<int64_t>(eighths));
          break;
        }
        default:
          break;  // 10 keeps the script's own bytes; others send nothing
      }
      // Types 11 and 25 have already been turned into a plain byte and a plain word, so they take
      // the types that ExecuteCommandScript sends that way.
      argument.Type = static_cast<uint8_t>(type == 11 ? 0 : type == 25 ? 12 : type);
    }
  }
  return true;
}

// Turns a request into a record, lets the document complete it and sends the result. The number of
// arguments is checked first because the record's array is of fixed size.
void TRSCoreKesObj::ExecuteCommandScript(const TCommandRequest& request) {
  if (request.Arguments.size() > TCommandRequest::kMaxArguments)
    throw platform::ERangeError("a command script takes at most " +
                                std::to_string(TCommandRequest::kMaxArguments) + " arguments");
  const int32_t kind = ObjectType();
  TCommandRecord record;
  record.SectionTag = TypeNameRussianPlural(kind);
  record.ElementTag = TypeNameRussian(kind);
  record.ObjectType = kind;
  record.Name = request.Name;
  record.Count = static_cast<int32_t>(request.Arguments.size());
  for (std::size_t i = 0; i < request.Arguments.size(); ++i) {
    const TCommandRequest::TArgument& from = request.Arguments[i];
    TCommandRecord::TArgument& to = record.Arguments[i];
    to.Text = from.Text;
    if (from.IsString) {
      // These types are the fallback when the document says nothing of a parameter: a string goes
      // out as its bytes, a number as its low byte.
      to.Type = 10;
      to.Bytes = from.Bytes;
    } else {
      to.Type = 0;
      to.Byte = static_cast<uint8_t>(from.Number);
    }
  }
  // The second attempt, with the object's own type tags, can reuse the record because a false
  // result leaves it unchanged, arguments included.
  if (!ReadCommandScript(record)) {
    record.SectionTag = GetTypeSectionTag();
    record.ElementTag = GetTypeTag();
    ReadCommandScript(record);
  }
  // The first command byte is the command itself and the rest lead the data. Command bytes 05 01
  // with one byte argument 7 give command 5 and data 01 07.
  const uint8_t command =
      record.CommandBytes.empty() ? 0 : static_cast<uint8_t>(record.CommandBytes[0]);
  std::string data = record.CommandBytes.empty() ? std::string() : record.CommandBytes.substr(1);
  const int32_t count = std::min<int32_t>(record.Count, TCommandRequest::kMaxArguments);
  for (int32_t i = 0; i < count; ++i) {
    const TCommandRecord::TArgument& a = record.Arguments[i];
    switch (a.Type) {
      case 0:
      case 15:
        data.push_back(static_cast<char>(a.Byte));
        break;
      case 1:
      case 10:
      case 16:
        data += a.Bytes;
        break;
      case 2:
      case 12:
        PutWord(data, a.Word);
        break;
      default:
        break;
    }
  }
  SendScriptCommand(command, std::move(data));
}

// Changes only the text command with its text subcommand and at least one byte after it. The space
// goes in behind the subcommand byte, so the data grows by one.
void TRSCoreKesObj::PrepareTextCommand(uint8_t command, std::string& data) {
  if (command != kTextCommand || data.size() < 2 ||
      static_cast<uint8_t>(data[0]) != kTextSubcommand)
    return;
  data.insert(1, 1, ' ');
  // Only the bytes: the length goes separately and is never remapped.
  data = platform::AnsiToCp866(data);
}

bool TRSCoreKesObj::SendScriptCommand(uint8_t command, std::string data) {
  if (!PortManager || data.empty()) return false;
  // Must come before the length is computed, since it can lengthen the data.
  PrepareTextCommand(command, data);
  const bool direct = AddressPanel(RSAddress) == 0;
  // Counts the whole frame: address and command, plus the length byte and a zero when the panel is
  // 0. Three data bytes sent directly make 7.
  const std::size_t length = data.size() + (direct ? 4 : 2);
  // The length byte must never wrap, and a longer frame would be cut.
  if (length > TFrame::kMaxLength) return false;
  IRSLine* line = GetSession();
  if (!line) return false;
  TFrame frame;
  frame.Append(AddressDevice(RSAddress));
  if (direct) {
    frame.Append(static_cast<uint8_t>(length));
    frame.Append(0);
  }
  frame.Append(command);
  for (char c : data) frame.Append(static_cast<uint8_t>(c));
  // A non-zero panel is reached through this route, handed to the line beside the frame; such a
  // frame carries no length byte.
  const TRoute route{AddressPanel(RSAddress), kConsoleRouteKind};
  return line->AddCommand(frame, direct ? nullptr : &route);
}

// TransmitEvent sends the code as one byte, where 280 and 281 would be cut to 24 and 25; the codes
// given here fit.
int32_t TRSCoreKesObj::MapTranslatedEventCode(int32_t code) {
  if (code == 280) return 241;
  if (code == 281) return 242;
  return code;
}

// Sends an event in up to two frames: a short one of fixed layout, then one whose details are
// tagged fields. Without an event or a line nothing is sent and no sequence number is used up. A
// missing source, holder or identity goes out as zeros, and a missing subject only leaves out its
// fields.
void TRSCoreKesObj::TransmitEvent(TRSCoreKesObj* source, TEvent* event, TCoreKesObj* subject,
                                  TDateTime time, TCoreKesObj* holder, TAbstractRSObj* identity) {
  if (!event) return;
  IRSLine* line = GetSession();
  if (!line) return;
  const uint8_t code = static_cast<uint8_t>(MapTranslatedEventCode(event->ID()));
  const uint8_t sourceElement = source ? AddressElement(source->RSAddress) : 0;
  const uint8_t sourceDevice = source ? AddressDevice(source->RSAddress) : 0;
  const bool direct = AddressPanel(RSAddress) == 0;
  const TRoute route{AddressPanel(RSAddress), kConsoleRouteKind};
  const TRoute* prefix = direct ? nullptr : &route;

  // Devices of type 8 from version 201 take the tagged frame alone.
  if (!(IsDevice() && DeviceTypeCode() == 8 && DeviceVersion() > 200)) {
    const uint16_t number = holder ? static_cast<uint16_t>(holder->Number) : 0;
    const uint16_t id = identity ? static_cast<uint16_t>(identity->ID()) : 0;
    const uint8_t body[11] = {NextSequence8(),
                              code,
                              sourceElement,
                              sourceDevice,
                              static_cast<uint8_t>(number),
                              static_cast<uint8_t>(number >> 8),
                              static_cast<uint8_t>(id),
                              static_cast<uint8_t>(id >> 8),
                              0,
                              0,
                              0};
    TFrame frame;
    frame.Append(AddressDevice(RSAddress));
    if (direct) {
      // The whole frame: address, length, zero and command make 4, and the body adds 11.
      frame.Append(15);
      frame.Append(0);
    }
    frame.Append(kSequenceCommand);
    for (uint8_t b : body) frame.Append(b);
    line->AddCommand(frame, prefix);
  }

  uint16_t sequence = NextSequence16();
  // Takes another number when the first equals the current 8-bit one, which the short frame may
  // just have used.
  if (sequence == CurrentSequence8()) sequence = NextSequence16();
  std::string fields;
  // A field is its tag, its number of bytes and the bytes themselves. Through word, tag 2 with the
  // value 300 becomes 02 02 2C 01.
  auto tag = [&](uint8_t t, std::initializer_list<uint8_t> bytes) {
    fields.push_back(static_cast<char>(t));
    fields.push_back(static_cast<char>(bytes.size()));
    for (uint8_t b : bytes) fields.push_back(static_cast<char>(b));
  };
  auto word = [&](uint8_t t, int32_t value) {
    tag(t, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
  };
  if (subject) {
    const int32_t kind = subject->ObjectType();
    auto* rs = dynamic_cast<TRSCoreKesObj*>(subject);
    if (rs) {
      // The key is looked up among the parent device's keys. Any link of the chain may be null,
      // and the field is then left out.
      TRSCoreKesObj* parent = rs->GetParentDevice();
      TCoreCollection* keys = parent ? parent->Keys() : nullptr;
      auto* key = keys && rs->KeyID > 0 ? dynamic_cast<TMark*>(keys->FindByID(rs->KeyID)) : nullptr;
      if (key && key->Owner()) word(1, key->Owner()->Number);
    }
    if (auto* partition = dynamic_cast<TPartitionView*>(subject)) {
      // The partition's own employees come first; the owner's personnel are used only when it has
      // no such collection, not when the search in it fails.
      TCoreCollection* employees = partition->Employees();
      if (!employees)
        if (IOwnerMainClass* owner = CoreOwner()) employees = owner->GetPersonals();
      auto* employee = employees && partition->MasterID > 0
                           ? dynamic_cast<TCoreKesObj*>(employees->FindByID(partition->MasterID))
                           : nullptr;
      if (employee) word(1, employee->Number);
    }
    if (kind == 3 || kind == 4 || kind == 8 || kind == 9) word(3, subject->Number);
    if (kind == 3) tag(4, {AddressElement(subject->RSAddress)});
    if (kind == 9) tag(5, {AddressElement(subject->RSAddress)});
    if (rs) {
      // Skips entries that are not TCoreKesObj and reports only the first that is, even if the
      // object belongs to several partitions.
      for (int i = 0; i < rs->Partitions.Count(); ++i)
        if (auto* first = dynamic_cast<TCoreKesObj*>(rs->Partitions.GetItem(i))) {
          word(2, first->Number);
          break;
        }
    }
    if (kind == otPartition) word(2, subject->Number);
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  platform::DecodeDateTime(time, year, month, day, hour, minute, second, msec);
  // Six single bytes, present in every tagged frame. The year is counted from 2000, so 2030 goes
  // as 30.
  tag(11,
      {static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
       static_cast<uint8_t>(day), static_cast<uint8_t>(month), static_cast<uint8_t>(year - 2000)});

  TFrame frame;
  frame.Append(AddressDevice(RSAddress));
  // Address, length, zero and command, then two sequence bytes, device and code. With the time
  // field alone this is 4 + 4 + 8 = 16; all the fields above together cannot take it past 39, so
  // it fits its byte.
  const std::size_t length = 4 + 4 + fields.size();
  if (direct) {
    frame.Append(static_cast<uint8_t>(length));
    frame.Append(0);
  }
  frame.Append(kTaggedEventCommand);
  frame.Append(static_cast<uint8_t>(sequence));
  frame.Append(static_cast<uint8_t>(sequence >> 8));
  frame.Append(sourceDevice);
  frame.Append(code);
  for (char c : fields) frame.Append(static_cast<uint8_t>(c));
  line->AddCommand(frame, prefix);
}

}  // namespace kes::model
