/*
 * Replaces the access data of the running configuration with what one XML-RPC request carries,
 * from relays and readers through doors and time windows to persons and keys. Loading has two
 * phases: every section is first read into plain structures, where bad input raises a fault, and
 * the model and configuration tables are changed after that. In the second phase a table is filled
 * record by record and the form is then told to load it. References arrive as the client's IDs and
 * many are stored as record positions, so a table has to be filled before another one points into
 * it. The handler at the end checks the caller, runs the loader once and answers with Result true.
 */
#include "services/access/AccessDataLoader.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "access/Readers.h"
#include "core/config/ConfigRecords.h"
#include "core/window/KesCore.h"
#include "core/config/LinkSteps.h"
#include "model/devices/RSDevice.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "services/ClientServices.h"
#include "services/devices/DeviceList.h"
#include "services/devices/DeviceMethods.h"
#include "services/FailureForms.h"
#include "services/gateway/GatewayErrors.h"
#include "xmlrpc/RpcStack.h"

namespace kes::services {

using core::TConfigTables;
using core::TFieldLayout;
using core::TFieldName;
using platform::literals::operator""_w;
using rpc::TRpcCustomItem;
using rpc::TRpcStruct;
namespace layout = core::layout;

// --- Date texts ------------------------------------------------------------------------

namespace {

// Reads `digits` (at least one, at most `most`) as a number at `at`.
bool Number(std::string_view text, std::size_t& at, std::size_t most, int& value) {
  // Reading stops after `most` digits even when more follow, so the surplus is left for the next
  // step: with most 2, "123" gives 12 and leaves `at` on the 3, where Expect then fails. Callers
  // ask for four digits at the most, which keeps value far from overflow.
  const std::size_t begin = at;
  value = 0;
  while (at < text.size() && at - begin < most &&
         std::isdigit(static_cast<unsigned char>(text[at])))
    value = value * 10 + (text[at++] - '0');
  return at > begin;
}

// Moves `at` on just when the character matches; a failed test leaves it where it was.
bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Takes day, month and year in that order, parted by the separator from the platform's format
// settings. The y >= 1000 test forces a four-digit year: both 24 and 0999 are refused. The &&
// chain stops at the first failure, and whether the day exists in that month is left to
// TryEncodeDate.
bool ReadDate(std::string_view text, std::size_t& at, platform::TDateTime& date) {
  int d = 0, m = 0, y = 0;
  const char sep = platform::FormatSettings().DateSeparator;
  return Number(text, at, 2, d) && Expect(text, at, sep) && Number(text, at, 2, m) &&
         Expect(text, at, sep) && Number(text, at, 4, y) && y >= 1000 &&
         platform::TryEncodeDate(y, m, d, date);
}

bool ReadTime(std::string_view text, std::size_t& at, platform::TDateTime& time) {
  int h = 0, n = 0, s = 0;
  const char sep = platform::FormatSettings().TimeSeparator;
  // Hours and minutes may have one or two digits, so 7:5 reads as 07:05. Seconds are optional, but
  // a separator after the minutes commits to them: "12:30:" is refused. Ranges are not checked
  // here; an hour of 25 gets as far as TryEncodeTime.
  if (!Number(text, at, 2, h) || !Expect(text, at, sep) || !Number(text, at, 2, n)) return false;
  // Seconds may be left out ("hh:nn").
  if (at < text.size() && text[at] == sep && !(++at, Number(text, at, 2, s))) return false;
  return platform::TryEncodeTime(h, n, s, 0, time);
}

// Returns a view into the caller's text, which must outlive it. The casts to unsigned char are
// needed because isspace is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

}  // namespace

// Accepts a date, a time, or a date followed by a time; the presence of the date separator decides
// whether a date is expected. The whole trimmed text must be used up, so stray characters at the
// end raise EConvertError. An empty text does too, because ReadTime finds no digit in it.
platform::TDateTime ReadDateTimeText(std::string_view text) {
  const std::string_view t = Trimmed(text);
  std::size_t at = 0;
  // Whole days and the fraction of a day are kept apart until the end. 06:00 is 0.25, so day 2
  // gives 2.25, while day -1 gives -1.25 and not -0.75. A part missing from the text stays 0.
  platform::TDateTime date = 0, time = 0;
  bool ok = false;
  if (t.find(platform::FormatSettings().DateSeparator) != std::string_view::npos) {
    ok = ReadDate(t, at, date);
    if (ok && at < t.size()) {
      // At least one space must part the date from the time; further ones are skipped.
      ok = t[at] == ' ';
      while (at < t.size() && t[at] == ' ') ++at;
      ok = ok && ReadTime(t, at, time);
    }
  } else {
    ok = ReadTime(t, at, time);
  }
  if (!ok || at != t.size())
    throw platform::EConvertError(
        platform::Format("'%s' is not a valid date and time", std::string(text).c_str()));
  // Days before 30.12.1899 count down, their time of day still forward.
  return date < 0 ? date - time : date + time;
}

// --- Members of the request ------------------------------------------------------------

namespace {

// The member, or a missing-member error as every section reports it.
const TRpcCustomItem& Member(const TRpcStruct& s, std::string_view name) {
  // The reference points into the request, so it is good for as long as the request lives.
  // InSection turns the error thrown here into fault 119.
  const int at = s.IndexOfName(name);
  if (at < 0) throw rpc::ERPCTagValueError(name, "Tag was not found");
  return s.GetItem(at);
}

std::string KindError(std::string_view name, const char* kind) {
  return platform::Format("Member [%s] is not %s", std::string(name).c_str(), kind);
}

// An integer: an XML-RPC integer or a text holding a decimal number.
std::int32_t Int(const TRpcStruct& s, std::string_view name) {
  const TRpcCustomItem& v = Member(s, name);
  if (v.IsInteger()) return v.GetAsInteger();
  if (v.IsString()) return platform::StrToInt(v.GetAsString());
  throw platform::EConvertError(KindError(name, "an integer"));
}

// Integers are accepted as well and written out in decimal, so a name sent as the number 17
// becomes the text "17".
std::string Text(const TRpcStruct& s, std::string_view name) {
  const TRpcCustomItem& v = Member(s, name);
  if (v.IsString()) return v.GetAsString();
  if (v.IsInteger()) return std::to_string(v.GetAsInteger());
  throw platform::EConvertError(KindError(name, "a string"));
}

// A date-time text in the fixed form, or an XML-RPC date-time.
double Date(const TRpcStruct& s, std::string_view name) {
  const TRpcCustomItem& v = Member(s, name);
  if (v.IsString()) return ReadDateTimeText(v.GetAsString());
  if (v.IsDate()) return v.GetAsDateTime();
  throw platform::EConvertError(KindError(name, "a date and time"));
}

// Kind and pointer are both tested, so callers get a reference they can use without a null check.
// StructOf follows the same pattern for structs.
const rpc::TRpcArray& Array(const TRpcCustomItem& v, std::string_view name) {
  if (!v.IsArray() || !v.GetAsArray()) throw platform::EConvertError(KindError(name, "an array"));
  return *v.GetAsArray();
}

const TRpcStruct& StructOf(const TRpcCustomItem& v, std::string_view name) {
  if (!v.IsStruct() || !v.GetAsStruct()) throw platform::EConvertError(KindError(name, "a struct"));
  return *v.GetAsStruct();
}

// Bytes 0..255 of an array member; past `most` items a range error, or
// the rest ignored when `ignoreRest`.
std::string ByteItems(const rpc::TRpcArray& items, std::string_view name, std::size_t most,
                      bool ignoreRest) {
  std::string bytes;
  for (int i = 0; i < items.GetCount(); ++i) {
    // The limit is tested before the item is read, so items skipped under `ignoreRest` are not
    // checked for kind or range either.
    if (static_cast<std::size_t>(i) >= most) {
      if (ignoreRest) break;
      throw platform::ERangeError("Range check error");
    }
    const TRpcCustomItem& item = items.GetItem(i);
    std::int32_t value = 0;
    if (item.IsInteger())
      value = item.GetAsInteger();
    else if (item.IsString())
      value = platform::StrToInt(item.GetAsString());
    else
      throw platform::EConvertError(KindError(name, "an array of integers"));
    // This has to come before the narrowing cast, which would quietly turn 256 into byte 0 and -1
    // into byte 255.
    if (value < 0 || value > 255) throw platform::ERangeError("Range check error");
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// TRecordWriter::Text passes its values through here, so a text that is too long is shortened
// without an error. The length counts chars of the std::string, that is bytes.
std::string Cut(std::string text) {
  if (text.size() > TAccessDataLoader::kNameChars) text.resize(TAccessDataLoader::kNameChars);
  return text;
}

// --- Section texts -----------------------------------------------------------------------

constexpr const char* kTimeIntervals = "TimeIntervals";
constexpr const char* kTimeWindows = "TimeWindows";

// Runs one section's reading; its failure becomes the section's fault.
// `otherName` names the section in the fault of any other error.
template <class Body>
void InSection(const char* name, const char* otherName, Body&& body) {
  // Handlers are tried from the top, so the general one has to stay last. A fault raised inside
  // keeps its own code, such as 123 for an unknown device, and gains the section name; a missing
  // member becomes 119 and other exceptions become 258.
  try {
    body();
  } catch (const EXmlRpcError& e) {
    throw EXmlRpcError::CreateFmt(e.Code(), "Error in section [%s]: %s", name, e.what());
  } catch (const rpc::ERPCTagValueError& e) {
    throw EXmlRpcError::CreateFmt(119, "Error in section [%s]: %s", name, e.what());
  } catch (const std::exception& e) {
    throw EXmlRpcError::CreateFmt(258, "Error in section [%s]: %s", otherName, e.what());
  }
}

// The section's items, each a struct; a missing section is fault 111.
std::vector<const TRpcStruct*> Items(const TRpcStruct& request, const char* name) {
  const int at = request.IndexOfName(name);
  if (at < 0) {
    // A missing time section is reported by the bare text, while the other sections get the "Error
    // in section" prefix in front of it.
    const bool time =
        std::string_view(name) == kTimeIntervals || std::string_view(name) == kTimeWindows;
    const std::string missing = platform::Format("Section [%s] was not found", name);
    if (time) throw EXmlRpcError(111, missing);
    throw EXmlRpcError::CreateFmt(111, "Error in section [%s]: %s", name, missing.c_str());
  }
  // The pointers borrow from the request, so the result must not outlive it.
  std::vector<const TRpcStruct*> items;
  InSection(name, name, [&] {
    const rpc::TRpcArray& list = Array(request.GetItem(at), name);
    // Checked before the first item is looked at, so an oversized section is turned down without
    // walking through it.
    if (static_cast<std::size_t>(list.GetCount()) > TConfigTables::kMaxTableRecords)
      throw platform::ERangeError("Too many items");
    for (int i = 0; i < list.GetCount(); ++i) items.push_back(&StructOf(list.GetItem(i), name));
  });
  return items;
}

// --- Records -------------------------------------------------------------------------------

template <const auto& L, TFieldName Name>
constexpr const TFieldLayout& Field() {
  // The lookup happens at compile time: a misspelt field name stops the build at the assertion,
  // and no search by name is left at run time.
  constexpr std::size_t index = L.Find(Name.View());
  static_assert(index < L.Fields.size(), "no field of that name in this record");
  return L.Fields[index];
}

// One record of a table being written.
template <const auto& L>
class TRecordWriter {
 public:
  // The writer holds a reference to the record, so it must be finished with before its table is
  // resized. Its setters return the writer itself, which lets a record be filled in one chain of
  // calls.
  explicit TRecordWriter(std::string& record) : record_(record) {}
  template <TFieldName Name>
  TRecordWriter& Int(std::int64_t value) {
    core::WriteFieldInt(record_, Field<L, Name>(), value);
    return *this;
  }
  template <TFieldName Name>
  TRecordWriter& Text(std::string_view text) {
    core::WriteFieldText(record_, Field<L, Name>(), Cut(std::string(text)));
    return *this;
  }
  template <TFieldName Name>
  TRecordWriter& Date(double value) {
    core::WriteFieldDate(record_, Field<L, Name>(), value);
    return *this;
  }
  template <TFieldName Name>
  TRecordWriter& Bytes(std::string_view bytes) {
    core::WriteFieldBytes(record_, Field<L, Name>(), bytes);
    return *this;
  }

 private:
  std::string& record_;
};

template <const auto& L>
TRecordWriter<L> Record(TConfigTables& tables, std::size_t i) {
  return TRecordWriter<L>(tables.Table(L.Table)[i]);
}

template <const auto& L>
void SetLength(TConfigTables& tables, std::size_t n) {
  // The table reports a refusal by returning false and filling in the reason. Turning that into an
  // exception here spares the callers a test after each resize.
  std::string why;
  if (!tables.SetLength(L.Table, n, &why)) throw platform::ERangeError(why);
}

// The ID at offset 0 of every record of these tables.
std::int32_t RecordID(const std::string& record) {
  return core::ReadFieldInt(record, layout::I32("ID", 0));
}

// The first record of the table with that ID; -1.
int FirstRecordWithID(const TConfigTables& tables, int table, std::int32_t id) {
  // The scan runs in record order, so the earliest record wins when IDs repeat. The result is a
  // position, the form in which several tables refer to one another; an unknown ID is then stored
  // as -1. The cost is linear in the table for each call.
  const script::TRecordTable& records = tables.Table(table);
  for (std::size_t i = 0; i < records.size(); ++i)
    if (RecordID(records[i]) == id) return static_cast<int>(i);
  return -1;
}

// A negative position is accepted and changes nothing, so a result of FirstRecordWithID can be
// passed on untested.
void SetRecordID(TConfigTables& tables, int table, int position, std::int32_t id) {
  if (position >= 0)
    core::WriteFieldInt(tables.Table(table)[static_cast<std::size_t>(position)],
                        layout::I32("ID", 0), id);
}

// A code field: the length byte 8 and the items after it, the rest zero.
std::string CodeField(const std::string& items) {
  // Items 1, 2, 3 give the bytes 8, 1, 2, 3 and then zeros: the length byte is 8 however many
  // items came. The copy has no bound of its own and relies on `items` being no longer than
  // kMaxCodeBytes; ByteItems limits both codes to kMaxCodeItems.
  std::string field(core::TKeyRecord::kMaxCodeBytes + 1, '\0');
  field[0] = 8;
  std::copy(items.begin(), items.end(), field.begin() + 1);
  return field;
}

}  // namespace

// --- The sections as read ------------------------------------------------------------------

struct TAccessDataLoader::TSections {
  struct TComponent {
    std::uint64_t Address = 0;
    std::int32_t ID = 0;
    // Borrowed from the model. ReadComponents stores a component after its device was found, so
    // ApplyComponents uses the pointer without a null test.
    model::TRSDevice* Device = nullptr;
  };
  struct TNamed {
    std::int32_t ID = 0;
    std::string Name;
  };
  struct TDoor {
    // The key and zone members hold the client's IDs; ApplyTables replaces them by positions when
    // it writes the record.
    std::int32_t ID, PointType, InKeyID, InDuration, InCommand, OutKeyID, OutDuration, OutCommand,
        IndexZone1, IndexZone2, Mode;
    std::string Name;
  };
  struct TLink {
    std::int32_t ID, ReaderID, AccessPointID, AccessMode;
  };
  struct TInterval {
    // TimeID is the ID of the window the interval belongs to, and ApplyTables collects a window's
    // intervals by it.
    std::int32_t ID, Number, TimeID;
    double Start, Finish;
    std::int32_t Days;  // the low 16 bits, the entry and exit bits 30 and 31
  };
  struct TWindow {
    std::int32_t ID;
    std::string Calendar;
  };
  struct TRight {
    // GroupID, TimeZone and both ConfirmID members are still the client's IDs. ApplyRights turns
    // them into positions.
    std::int32_t ID, GroupID, Mode, AccessID, Config, TimeZone, Antipassback;
    double PardonTime;
    std::int32_t ConfirmID, ConfirmID2, Flags;
  };
  struct TPerson {
    std::int32_t ID, Status;
    double BirthDate;
    std::string Name, FirstName, MidName;
  };
  struct TKey {
    std::int32_t ID, Owner, CodeType, Config, GroupID;
    double Start, Finish;
    std::int32_t AddCodeType;
    std::string Code;
    // Absent is different from empty: without a value ApplyKeys leaves the CodepAdd field alone,
    // while an empty code still writes the length byte and zeros.
    std::optional<std::string> AddCode;
  };

  std::vector<TComponent> Relays, Readers;
  std::vector<TNamed> AccessZones, Groups;
  std::vector<TDoor> AccessPoints;
  std::vector<TLink> RdrAccessPoints;
  std::vector<TInterval> TimeIntervals;
  std::vector<TWindow> TimeWindows;
  std::vector<TRight> GroupAccesses;
  std::vector<TPerson> Persons;
  std::vector<TKey> Passwords;
};

namespace {

// What a component section does to its kind's list, followed through the
// items without touching the model: the list holds every reader (output)
// of each device an item named, by address, with the ID it carries (0 for
// one no item named, as every component starts).
class TComponentPlan {
 public:
  explicit TComponentPlan(bool outputs) : outputs_(outputs) {}

  // Components no item has named yet count with ID 0. An item that asks for ID 0 is therefore
  // refused as soon as one known component still carries 0.
  bool Carried(std::int32_t id) const {
    return std::any_of(carried_.begin(), carried_.end(),
                       [id](const auto& entry) { return entry.second == id; });
  }
  // The item's component is there after the device took it: one of the
  // device has the address, or none has its element number yet.
  bool Attach(model::TRSDevice& device, std::uint64_t address) {
    // Within one device the element number identifies the component, so a new address is
    // acceptable just when its number is free.
    const std::int32_t number = model::AddressElement(address);
    bool found = false, numberTaken = false;
    const auto look = [&](const model::TRSComponentDevice* c) {
      if (c == nullptr) return;
      // try_emplace keeps an ID that is already there. With readers A and B on a device, naming A
      // as 5 gives A=5 and B=0, and a later item for B must not set A back to 0.
      if (attached_.insert({&device, c->RSAddress}).second) carried_.try_emplace(c->RSAddress, 0);
      if (c->RSAddress == address) found = true;
      if (c->ElementNumber == number) numberTaken = true;
    };
    if (outputs_)
      for (const auto* c : device.Outputs()) look(c);
    else
      for (const auto* c : device.Readers()) look(c);
    // A number claimed by an earlier item of this request counts as taken too, although the device
    // itself does not show it yet.
    if (added_.count({&device, number}) != 0) numberTaken = true;
    if (!found && numberTaken) return false;
    if (!found) added_.insert({&device, number});
    return true;
  }
  // To be called after Attach, which enters the device's components with ID 0; this overwrites
  // that entry. If a component already on the device is named twice with different IDs, the later
  // ID stands and the earlier one becomes free again.
  void Give(std::uint64_t address, std::int32_t id) { carried_[address] = id; }

 private:
  bool outputs_;
  std::map<std::uint64_t, std::int32_t> carried_;
  std::set<std::pair<const model::TRSDevice*, std::uint64_t>> attached_;
  std::set<std::pair<const model::TRSDevice*, std::int32_t>> added_;
};

}  // namespace

// --- Load ----------------------------------------------------------------------------------

TAccessDataLoader::TAccessDataLoader(core::TfrmKesCore& form) : form_(form) {}
TAccessDataLoader::~TAccessDataLoader() = default;

namespace {

void ReadComponents(core::TfrmKesCore& form, const TRpcStruct& request, const char* name,
                    bool outputs, std::vector<TAccessDataLoader::TSections::TComponent>& into) {
  // Items stays outside InSection because it frames its own faults; called inside, it would get
  // the section prefix twice.
  const std::vector<const TRpcStruct*> items = Items(request, name);
  const std::vector<model::TRSDevice*> devices = DevicesOf(form);
  TComponentPlan plan(outputs);
  InSection(name, name, [&] {
    for (const TRpcStruct* item : items) {
      TAccessDataLoader::TSections::TComponent c;
      c.Address = AddressFromRpcStruct(StructOf(Member(*item, "DeviceAddress"), "DeviceAddress"));
      c.ID = Int(*item, "ID");
      // The record keeps the address in a signed 32-bit field.
      if (outputs && model::AddressPort(c.Address) >= 128)
        throw platform::ERangeError("Range check error");
      // A device knows its own addresses, which end in element 0.
      c.Device = FindDeviceByAddress(devices, c.Address & ~std::uint64_t{0xFF});
      if (c.Device == nullptr)
        throw EXmlRpcError::CreateFmt(123, "Device with address %d/%d/%d was not found",
                                      model::AddressPort(c.Address), model::AddressPanel(c.Address),
                                      model::AddressDevice(c.Address));
      // The ID is tested before Attach and Give, so the plan still shows the state left by the
      // earlier items. Tested afterwards, an item would collide with its own entry.
      if (plan.Carried(c.ID)) throw EXmlRpcError::CreateFmt(111, "[ID]=%d is already in use", c.ID);
      if (!plan.Attach(*c.Device, c.Address))
        throw EXmlRpcError::CreateFmt(123,
                                      outputs ? "Relay with address %d/%d/%d/%d was not found"
                                              : "Reader with address %d/%d/%d/%d was not found",
                                      model::AddressPort(c.Address), model::AddressPanel(c.Address),
                                      model::AddressDevice(c.Address),
                                      model::AddressElement(c.Address));
      plan.Give(c.Address, c.ID);
      into.push_back(c);
    }
  });
}

// Each item of a plain section through `read`, its failures the section's.
template <class T, class Read>
void ReadSection(const TRpcStruct& request, const char* name, const char* otherName,
                 std::vector<T>& into, Read read) {
  const std::vector<const TRpcStruct*> items = Items(request, name);
  // Items are read in the order sent, and the first one that fails ends the section with its
  // fault.
  InSection(name, otherName, [&] {
    for (const TRpcStruct* item : items) into.push_back(read(*item));
  });
}

}  // namespace

void TAccessDataLoader::Load(const rpc::TRpcStruct& request) {
  using S = TSections;
  // Everything is gathered here first, so a fault in the last section leaves the model and tables
  // as they were. The order of the reads below also decides which fault the client sees when
  // several sections are bad.
  TSections s;
  ReadComponents(form_, request, "Relays", true, s.Relays);
  ReadComponents(form_, request, "Readers", false, s.Readers);
  // A braced list is evaluated from left to right, so when several members are missing the first
  // one listed is reported. The same goes for the other readers below.
  const auto named = [](const TRpcStruct& i) { return S::TNamed{Int(i, "ID"), Text(i, "Name")}; };
  ReadSection(request, "AccessZones", "AccessZones", s.AccessZones, named);
  ReadSection(request, "Groups", "Groups", s.Groups, named);
  ReadSection(request, "AccessPoints", "AccessPoints", s.AccessPoints, [](const TRpcStruct& i) {
    return S::TDoor{Int(i, "ID"),          Int(i, "PointType"),  Int(i, "InKeyID"),
                    Int(i, "InDuration"),  Int(i, "InCommand"),  Int(i, "OutKeyID"),
                    Int(i, "OutDuration"), Int(i, "OutCommand"), Int(i, "IndexZone1"),
                    Int(i, "IndexZone2"),  Int(i, "Mode"),       Text(i, "Name")};
  });
  ReadSection(request, "RdrAccessPoints", "RdrAccessPoints", s.RdrAccessPoints,
              [](const TRpcStruct& i) {
                return S::TLink{Int(i, "ID"), Int(i, "ReaderID"), Int(i, "AccessPointID"),
                                Int(i, "AccessMode")};
              });
  ReadSection(request, kTimeIntervals, kTimeIntervals, s.TimeIntervals, [](const TRpcStruct& i) {
    S::TInterval t{Int(i, "ID"),     Int(i, "Number"),  Int(i, "TimeID"),
                   Date(i, "Start"), Date(i, "Finish"), 0};
    // Computed unsigned because the exit flag is the sign bit. Days 127 with entry on and exit off
    // gives 0x4000007F; with both on it is 0xC000007F, a negative number once stored. The mask
    // keeps a client value from setting the flag bits itself.
    std::uint32_t days = static_cast<std::uint32_t>(Int(i, "Days")) & 0xFFFF;
    if (Int(i, "EnterActivity") > 0) days |= 1u << 30;
    if (Int(i, "ExitActivity") > 0) days |= 1u << 31;
    t.Days = static_cast<std::int32_t>(days);
    return t;
  });
  // The two names differ on purpose: a missing Calendar is fault 119 in [TimeWindows], while a
  // calendar byte of 300 is fault 258 in [TimeIntervals]. Items beyond kCalendarBytes are ignored,
  // whereas too many code items in a password refuse the load.
  ReadSection(request, kTimeWindows, kTimeIntervals, s.TimeWindows, [](const TRpcStruct& i) {
    const std::int32_t id = Int(i, "ID");
    return S::TWindow{
        id, ByteItems(Array(Member(i, "Calendar"), "Calendar"), "Calendar", kCalendarBytes, true)};
  });
  ReadSection(request, "GroupAccesses", "GroupAccesses", s.GroupAccesses, [](const TRpcStruct& i) {
    return S::TRight{Int(i, "ID"),           Int(i, "GroupID"),     Int(i, "Mode"),
                     Int(i, "AccessID"),     Int(i, "Config"),      Int(i, "TimeZone"),
                     Int(i, "Antipassback"), Date(i, "PardonTime"), Int(i, "ConfirmID"),
                     Int(i, "ConfirmID2"),   Int(i, "Flags")};
  });
  ReadSection(request, "Persons", "Persons", s.Persons, [](const TRpcStruct& i) {
    return S::TPerson{Int(i, "ID"),    Int(i, "Status"),     Date(i, "BirthDate"),
                      Text(i, "Name"), Text(i, "FirstName"), Text(i, "MidName")};
  });
  ReadSection(request, "Passwords", "Passwords", s.Passwords, [](const TRpcStruct& i) {
    S::TKey k{Int(i, "ID"),
              Int(i, "Owner"),
              Int(i, "CodeType"),
              Int(i, "Config"),
              Int(i, "GroupID"),
              Date(i, "Start"),
              Date(i, "Finish"),
              Int(i, "AddCodeType"),
              ByteItems(Array(Member(i, "Code"), "Code"), "Code", kMaxCodeItems, false),
              std::nullopt};
    // The second code may be left out. If it is there, it has to pass the same checks as the
    // first, or the request fails.
    if (i.ItemExists("AddCode"))
      k.AddCode =
          ByteItems(Array(Member(i, "AddCode"), "AddCode"), "AddCode", kMaxCodeItems, false);
    return k;
  });
  // Every section read: from here on nothing refuses.
  Apply(s);
}

// The order matters. Doors look up relay records written by the first step, rights point at the
// levels and windows of the second, and keys need the employees, levels, windows and rights left
// by the third.
void TAccessDataLoader::Apply(const TSections& s) {
  ApplyComponents(s);
  ApplyTables(s);
  ApplyRights(s);
  ApplyKeys(s);
}

void TAccessDataLoader::ApplyComponents(const TSections& s) {
  core::TModelArrays& m = form_.Model();
  // The readers and outputs start again without IDs and without what the
  // old access data gave them. They stay the devices' own objects: the
  // partitions, loops and doors that refer to them keep valid references.
  form_.ClearGrantedAccess();
  if (m.Readers)
    for (auto* item : *m.Readers)
      if (auto* reader = dynamic_cast<access::TReaders*>(item)) reader->ClearLinks();
  // All components of the devices lose their IDs, not just those the request names. An old ID left
  // on one of them could otherwise clash with an ID given out below.
  for (model::TRSDevice* device : DevicesOf(form_)) {
    for (auto* output : device->Outputs())
      if (output) output->SetID(0);
    for (auto* reader : device->Readers())
      if (reader) reader->SetID(0);
  }
  m.ClearReaders();
  m.ClearOutKeys();
  // Keys first: they refer to employees and levels.
  m.ClearMarks();
  m.ClearPersonals();
  m.ClearGroupAccesses();

  TConfigTables& t = form_.ConfigTables();
  SetLength<layout::kOutputs>(t, s.Relays.size());
  // There are as many slots as relay records, all null to begin with. The loop does not assume
  // that slot k holds relay k; it finds the object again by its address after attaching.
  m.OutKeys->assign(s.Relays.size(), nullptr);
  for (std::size_t k = 0; k < s.Relays.size(); ++k) {
    const TSections::TComponent& c = s.Relays[k];
    // The cast to 32 unsigned bits drops the upper half of the address before the value is taken
    // as signed. ReadComponents has already refused relay ports from 128 up.
    Record<layout::kOutputs>(t, k).Int<"ID">(c.ID).Int<"Address">(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(c.Address)));
    // TComponentPlan::Attach has checked that the device either has this address or has the
    // element number free, taking the earlier items of the request into account.
    c.Device->AddZone(model::otOutput, 0, c.Address);
    m.AttachDeviceOutKeys(c.Device);
    // The ID goes to the live object as well as to the record above. If no object with the address
    // turns up, the record alone carries it.
    const int at = m.IndexOfOutKeyByAddress(c.Address);
    if (at >= 0) (*m.OutKeys)[static_cast<std::size_t>(at)]->SetID(c.ID);
  }
  // No table record is written for readers here; the ID is set on the object alone.
  for (const TSections::TComponent& c : s.Readers) {
    c.Device->AddZone(model::otReader, 0, c.Address);
    m.AttachDeviceReaders(c.Device);
    const int at = m.IndexOfReaderByAddress(c.Address);
    if (at >= 0) (*m.Readers)[static_cast<std::size_t>(at)]->SetID(c.ID);
  }
}

void TAccessDataLoader::ApplyTables(const TSections& s) {
  core::TModelArrays& m = form_.Model();
  TConfigTables& t = form_.ConfigTables();

  SetLength<layout::kAccessZones>(t, s.AccessZones.size());
  for (std::size_t k = 0; k < s.AccessZones.size(); ++k)
    Record<layout::kAccessZones>(t, k)
        .Int<"ID">(s.AccessZones[k].ID)
        .Int<"GIndex">(static_cast<std::int64_t>(k))
        .Text<"Name">(s.AccessZones[k].Name);
  // The doors below look up their zones in the model and not in the table, so the zones have to be
  // loaded first.
  form_.LoadAccessZones();

  SetLength<layout::kAccessLevels>(t, s.Groups.size());
  for (std::size_t k = 0; k < s.Groups.size(); ++k)
    Record<layout::kAccessLevels>(t, k).Int<"ID">(s.Groups[k].ID).Text<"Name">(s.Groups[k].Name);
  form_.LoadGroups();

  SetLength<layout::kAccessPoints>(t, s.AccessPoints.size());
  for (std::size_t k = 0; k < s.AccessPoints.size(); ++k) {
    const TSections::TDoor& d = s.AccessPoints[k];
    // Client IDs become positions here. With relay records of IDs 40 and 41, InKeyID 41 is stored
    // as 1, and an InKeyID no relay has is stored as -1. GIndex is the record's own position.
    Record<layout::kAccessPoints>(t, k)
        .Int<"ID">(d.ID)
        .Int<"GIndex">(static_cast<std::int64_t>(k))
        .Int<"GType">(d.PointType)
        .Int<"InKeyID">(IndexOfRelayRecord(d.InKeyID))
        .Int<"InDuration">(d.InDuration)
        .Int<"InCommand">(d.InCommand)
        .Int<"OutKeyID">(IndexOfRelayRecord(d.OutKeyID))
        .Int<"OutDuration">(d.OutDuration)
        .Int<"OutCommand">(d.OutCommand)
        .Int<"IndexZone1">(m.IndexOfAccessZone(d.IndexZone1))
        .Int<"IndexZone2">(m.IndexOfAccessZone(d.IndexZone2))
        .Int<"Mode">(d.Mode)
        .Text<"Name">(d.Name);
  }
  form_.LoadAccessPoints();

  constexpr std::int32_t kDoors = 12;
  SetLength<layout::kReaderLinks>(t, s.RdrAccessPoints.size());
  for (std::size_t k = 0; k < s.RdrAccessPoints.size(); ++k) {
    const TSections::TLink& l = s.RdrAccessPoints[k];
    // Unlike the door records, a link keeps the client's reader and door IDs as they came. Access
    // point 0 sets AllObjects to 1, any other ID sets it to 0. Mode is the constant, and the
    // client's AccessMode goes into ModeAcess.
    Record<layout::kReaderLinks>(t, k)
        .Int<"ID">(l.ID)
        .Int<"ReaderID">(l.ReaderID)
        .Int<"Mode">(kDoors)
        .Int<"AccessPointID">(l.AccessPointID)
        .Int<"ModeAcess">(l.AccessMode)
        .Int<"AllObjects">(l.AccessPointID == 0 ? 1 : 0);
  }
  form_.LoadRdrAccessPoints();

  SetLength<layout::kTimeIntervals>(t, s.TimeIntervals.size());
  for (std::size_t k = 0; k < s.TimeIntervals.size(); ++k) {
    const TSections::TInterval& i = s.TimeIntervals[k];
    Record<layout::kTimeIntervals>(t, k)
        .Int<"ID">(i.ID)
        .Int<"Num">(i.Number)
        .Int<"TimeID">(i.TimeID)
        .Date<"Start">(i.Start)
        .Date<"Finish">(i.Finish)
        .Int<"Days">(i.Days);
  }
  // A window stores just its first and last interval, so its intervals must lie next to each
  // other. TimeIDs 5, 3, 5 become 3, 5, 5, and window 5 gets the range 1 to 2. The sort has to
  // precede the loop below, which records these positions.
  SortTimeIntervals(t.Table(layout::kTimeIntervals.Table));
  const script::TRecordTable& intervals = t.Table(layout::kTimeIntervals.Table);
  const auto timeID = [](const std::string& r) {
    return core::ReadFieldInt(r, Field<layout::kTimeIntervals, "TimeID">());
  };
  SetLength<layout::kTimeWindows>(t, s.TimeWindows.size());
  for (std::size_t k = 0; k < s.TimeWindows.size(); ++k) {
    const TSections::TWindow& w = s.TimeWindows[k];
    // These values stay when no interval belongs to the window. Last is one below first, so the
    // range holds last - first + 1 = 0 intervals.
    std::int32_t first = -1, last = -2;
    for (std::size_t j = 0; j < intervals.size(); ++j) {
      if (timeID(intervals[j]) != w.ID) continue;
      if (first < 0) first = static_cast<std::int32_t>(j);
      last = static_cast<std::int32_t>(j);
    }
    std::string& record = t.Table(layout::kTimeWindows.Table)[k];
    Record<layout::kTimeWindows>(t, k)
        .Int<"ID">(w.ID)
        .Int<"FirstInterval">(first)
        .Int<"LastInterval">(last);
    // Only the days given: the others keep what the record held.
    const TFieldLayout& calendar = Field<layout::kTimeWindows, "Calendar">();
    std::copy(w.Calendar.begin(), w.Calendar.end(),
              record.begin() + static_cast<std::ptrdiff_t>(calendar.Offset));
  }
  form_.LoadTimeWindows();
}

void TAccessDataLoader::ApplyRights(const TSections& s) {
  core::TModelArrays& m = form_.Model();
  TConfigTables& t = form_.ConfigTables();
  constexpr int kWindows = layout::kTimeWindows.Table;
  constexpr int kRights = layout::kAccessRights.Table;
  constexpr int kLevels = layout::kAccessLevels.Table;

  SetLength<layout::kAccessRights>(t, s.GroupAccesses.size());
  for (std::size_t k = 0; k < s.GroupAccesses.size(); ++k) {
    const TSections::TRight& r = s.GroupAccesses[k];
    // TimeZone is written as the client's ID for now and replaced by a position in the second
    // loop. GroupID becomes a position in the level table, and the two confirming levels become
    // indexes in the model's list, which LoadGroups has to have prepared.
    Record<layout::kAccessRights>(t, k)
        .Int<"ID">(r.ID)
        .Int<"GroupID">(FirstRecordWithID(t, kLevels, r.GroupID))
        .Int<"Mode">(r.Mode)
        .Int<"AccessID">(r.AccessID)
        .Int<"HasObject">(r.AccessID)
        .Int<"RightObjectID">(r.AccessID)
        .Int<"Config">(r.Config)
        .Int<"TimeZone">(r.TimeZone)
        .Int<"Antipassback">(r.Antipassback)
        .Date<"PardonTime">(r.PardonTime)
        .Int<"ConfirmID">(m.IndexOfGroupAccess(r.ConfirmID))
        .Int<"ConfirmID2">(m.IndexOfGroupAccess(r.ConfirmID2))
        .Int<"Flags">(r.Flags);
  }

  // The time windows of the rights. Time window 0 asks for "always": each
  // such right gets an "Всегда" window of its own, the first of which
  // becomes the reserved window 1; a client's own window 1 moves to a free
  // ID when a right names it.
  std::int32_t alwaysID = kAlwaysWindowID;
  for (std::size_t k = 0; k < s.GroupAccesses.size(); ++k) {
    const std::int32_t zone = s.GroupAccesses[k].TimeZone;
    std::int32_t position = -1;
    if (zone == 0) {
      // The new window goes to the end, so positions already stored in earlier rights stay right.
      // With three windows and two rights asking for 0, records 3 and 4 are added and the rights
      // store 3 and 4; afterwards record 3 receives the reserved ID and record 4 keeps 0.
      const std::size_t at = t.Length(kWindows);
      SetLength<layout::kTimeWindows>(t, at + 1);
      Record<layout::kTimeWindows>(t, at)
          .Int<"ID">(0)
          .Text<"Name">("Всегда"_w)
          .Int<"FirstInterval">(-1)
          .Int<"LastInterval">(-2);
      position = static_cast<std::int32_t>(at);
    } else if (zone == kAlwaysWindowID && alwaysID == kAlwaysWindowID) {
      const int record = FirstRecordWithID(t, kWindows, kAlwaysWindowID);
      // Taken for the first right that names window 1; after the move alwaysID differs and later
      // rights go through the lookup below. If there is no such window, the right keeps position
      // -1.
      if (auto* window =
              core::link::FirstWithID<script::TAbstractRSObj>(m.TimeWindows, kAlwaysWindowID)) {
        // Object and record are renamed together, because the windows are loaded again further
        // down just when a record with ID 0 exists. Without that load, the object would keep its
        // old ID. For windows 1 and 2 the free ID is 3.
        const std::int32_t id = FreeObjectID(m.TimeWindows, kAlwaysWindowID);
        window->SetID(id);
        SetRecordID(t, kWindows, record, id);
        alwaysID = id;
        position = record;
      }
    } else {
      // Once the client's window 1 has moved, rights that name 1 are sent to its new ID. An
      // unknown ID gives -1.
      position = FirstRecordWithID(t, kWindows, zone == kAlwaysWindowID ? alwaysID : zone);
    }
    core::SetField<layout::kAccessRights, "TimeZone">(t.Table(kRights)[k], position);
  }
  // Rights hold positions, so changing the ID of this record does not disturb them. Waiting until
  // the loop is over also keeps the new reserved window from being mistaken for the client's own
  // window 1.
  if (const int record = FirstRecordWithID(t, kWindows, 0); record >= 0) {
    SetRecordID(t, kWindows, record, kAlwaysWindowID);
    // The windows are built once, after every right has its record: a
    // build per right would make the load quadratic in the rights.
    form_.LoadTimeWindows();
  }
  // Comes after the windows are settled, since the rights refer to them by position.
  form_.LoadGroupAccesses();

  SetLength<layout::kEmployees>(t, s.Persons.size());
  for (std::size_t k = 0; k < s.Persons.size(); ++k) {
    const TSections::TPerson& p = s.Persons[k];
    Record<layout::kEmployees>(t, k)
        .Int<"ID">(p.ID)
        .Int<"Status">(p.Status)
        .Date<"BirthDate">(p.BirthDate)
        .Text<"Name">(p.Name)
        .Text<"FirstName">(p.FirstName)
        .Text<"MidName">(p.MidName);
  }
  form_.LoadPersons();
}

void TAccessDataLoader::ApplyKeys(const TSections& s) {
  core::TModelArrays& m = form_.Model();
  TConfigTables& t = form_.ConfigTables();
  constexpr int kWindows = layout::kTimeWindows.Table;
  constexpr int kLevels = layout::kAccessLevels.Table;
  constexpr int kRights = layout::kAccessRights.Table;
  constexpr int kKeys = layout::kKeys.Table;
  constexpr int kEmployees = layout::kEmployees.Table;
  constexpr std::int32_t kDoors = 12;

  SetLength<layout::kKeys>(t, s.Passwords.size());
  for (std::size_t k = 0; k < s.Passwords.size(); ++k) {
    const TSections::TKey& key = s.Passwords[k];
    auto record = Record<layout::kKeys>(t, k);
    // Owner becomes the position of the employee record, which is why persons are written before
    // keys. GroupId holds the client's level ID until the loop below replaces it, and GrStatus is
    // 1 for all loaded keys.
    record.Int<"ID">(key.ID)
        .Int<"Owner">(FirstRecordWithID(t, kEmployees, key.Owner))
        .Int<"GType">(key.CodeType)
        .Int<"Config">(key.Config)
        .Int<"GrStatus">(1)
        .Int<"GroupId">(key.GroupID)
        .Date<"Start">(key.Start)
        .Date<"Finish">(key.Finish)
        .Int<"GTypeCodeAdd">(key.AddCodeType)
        .Bytes<"Codep">(CodeField(key.Code));
    if (key.AddCode) record.Bytes<"CodepAdd">(CodeField(*key.AddCode));
  }

  // The levels of the keys. Level 0 asks for "maximum": each such key gets
  // a "Максимум" level of its own with a right for every door at all times,
  // the first of which becomes the reserved level 2; a client's own level
  // 2 moves to a free ID when a key names it.
  std::int32_t maximumID = kMaximumLevelID;
  for (std::size_t k = 0; k < s.Passwords.size(); ++k) {
    const std::int32_t group = s.Passwords[k].GroupID;
    std::int32_t position = -1;
    if (group == 0) {
      // Appending keeps the level positions stored so far valid. With five levels and two keys
      // asking for 0, levels 5 and 6 are added; level 5 then receives the reserved ID and level 6
      // keeps 0.
      const std::size_t level = t.Length(kLevels);
      SetLength<layout::kAccessLevels>(t, level + 1);
      Record<layout::kAccessLevels>(t, level).Int<"ID">(0).Text<"Name">("Максимум"_w);
      // The window is shared by these levels. If none has the reserved ID one is appended, and the
      // next key finds it here, so the load of the windows inside this loop runs once at the most.
      int window = FirstRecordWithID(t, kWindows, kAlwaysWindowID);
      if (window < 0) {
        const std::size_t at = t.Length(kWindows);
        SetLength<layout::kTimeWindows>(t, at + 1);
        Record<layout::kTimeWindows>(t, at)
            .Int<"ID">(kAlwaysWindowID)
            .Text<"Name">("Всегда"_w)
            .Int<"FirstInterval">(-1)
            .Int<"LastInterval">(-2);
        form_.LoadTimeWindows();
        window = static_cast<int>(at);
      }
      const std::size_t right = t.Length(kRights);
      SetLength<layout::kAccessRights>(t, right + 1);
      // The right refers to the level and the window by position. Giving the level its reserved ID
      // later therefore leaves the right attached to it.
      Record<layout::kAccessRights>(t, right)
          .Int<"GroupID">(static_cast<std::int64_t>(level))
          .Int<"Mode">(kDoors)
          .Int<"TimeZone">(window);
      position = static_cast<std::int32_t>(level);
    } else if (group == kMaximumLevelID && maximumID == kMaximumLevelID) {
      const int record = FirstRecordWithID(t, kLevels, kMaximumLevelID);
      // Works like the move of window 1 in ApplyRights: object and record change together, since
      // the levels are loaded again just when a record with ID 0 exists, and maximumID sends later
      // keys to the new ID.
      if (auto* level =
              core::link::FirstWithID<script::TAbstractRSObj>(m.GroupAccesses, kMaximumLevelID)) {
        const std::int32_t id = FreeObjectID(m.GroupAccesses, kMaximumLevelID);
        level->SetID(id);
        SetRecordID(t, kLevels, record, id);
        maximumID = id;
        position = record;
      }
    } else {
      position = FirstRecordWithID(t, kLevels, group == kMaximumLevelID ? maximumID : group);
    }
    // Replaces the client's level ID from the first loop by the record position, or by -1 when the
    // level is unknown.
    core::SetField<layout::kKeys, "GroupId">(t.Table(kKeys)[k], position);
  }
  // Of all the levels added with ID 0, the first record gets the reserved ID. The levels are
  // loaded before the rights, because the rights refer to them.
  if (const int record = FirstRecordWithID(t, kLevels, 0); record >= 0) {
    SetRecordID(t, kLevels, record, kMaximumLevelID);
    // The levels and their rights are built once, after every key has its
    // level record: a build per key made the load grow with the square of
    // the "maximum" keys (4,000 of them took over a second).
    form_.LoadGroups();
    form_.LoadGroupAccesses();
  }
  form_.LoadPasswords();
}

// --- Helpers ---------------------------------------------------------------------------------

std::int32_t TAccessDataLoader::FreeObjectID(const script::TCoreItems& items,
                                             std::int32_t excluded) {
  // Null entries and a missing list are tolerated; with no items the result is 1, or 2 when 1 is
  // excluded.
  std::set<std::int32_t> used;
  if (items)
    for (const auto* item : *items)
      if (item != nullptr) used.insert(item->ID());
  // Gives the smallest positive ID that is neither in use nor excluded. With 1, 2 and 3 in use and
  // 2 excluded the result is 4. The excluded ID is passed over even if nothing holds it, because
  // it is about to be given to the reserved record.
  std::int32_t id = 1;
  while (id == excluded || used.count(id) != 0) ++id;
  return id;
}

// The sort is stable, so intervals of one window keep the order in which the client sent them;
// nothing else, such as their start, is compared.
void TAccessDataLoader::SortTimeIntervals(script::TRecordTable& table) {
  const auto timeID = [](const std::string& r) {
    return core::ReadFieldInt(r, Field<layout::kTimeIntervals, "TimeID">());
  };
  std::stable_sort(table.begin(), table.end(), [&](const std::string& a, const std::string& b) {
    return timeID(a) < timeID(b);
  });
}

// Searches the table and not the model, so it depends on ApplyComponents having written the relay
// records. Returns -1 for an unknown ID.
int TAccessDataLoader::IndexOfRelayRecord(std::int32_t id) const {
  return FirstRecordWithID(form_.ConfigTables(), layout::kOutputs.Table, id);
}

// Asks the live model and not the table, so the answer reflects the IDs the output objects carry
// at the moment of the call.
bool TAccessDataLoader::IsRelayIDFree(std::int32_t id) const {
  return form_.Model().IndexOfOutKey(id) < 0;
}

bool TAccessDataLoader::IsReaderIDFree(std::int32_t id) const {
  return form_.Model().IndexOfReader(id) < 0;
}

// --- Handler ---------------------------------------------------------------------------------

void LoadAccessDataExecute(TClientServices& s, TRpcCall& call) {
  RunGateway(call, false, [&] {
    if (call.Params.empty()) throw EXmlRpcError(111, "List of parameters is empty");
    const TRpcStruct* request = call.FirstStruct();
    if (request == nullptr) throw platform::EConvertError("The first parameter is not a struct");
    // A caller that does not pass ends the call here, before the loader has touched anything and
    // without the Result member being added.
    if (!s.CheckGatewayCaller(call, request)) return;
    TAccessDataLoader(s.Form()).Load(*request);
    // Reached just when Load has returned normally; a fault leaves by exception, so Result is not
    // sent as false from here.
    auto answer = std::make_shared<TRpcStruct>();
    answer->AddItemBoolean("Result", true);
    call.Return.AddItemStruct(answer);
  });
}

}  // namespace kes::services
