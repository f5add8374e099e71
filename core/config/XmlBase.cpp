/*
 * Turns a configuration base, an XML-RPC request carrying an array of base64 documents, into the
 * fixed-layout records of the configuration tables. A document's position in the array, its slot,
 * selects the table and the lists of columns and presets that describe how a row becomes a record.
 * LoadXmlBase unpacks the request and reads each document into a memory dataset, and
 * FillTableFromDataSet sizes the table and fills it row by row. The work is done on a copy that
 * replaces the tables only after the last slot has loaded. Within a row the order of columns
 * matters, as some readings look at fields written before them. StoreBaseDocuments is separate and
 * writes the same kind of documents to disk.
 */
#include "core/config/XmlBase.h"

#include <cmath>
#include <span>
#include <utility>

#include "core/config/ConfigLoad.h"
#include "core/config/ConfigRecords.h"
#include "core/window/KesCore.h"
#include "core/dataset/XmlSql.h"
#include "devconf/KeyCodeText.h"
#include "platform/Paths.h"

namespace kes::core {

using platform::ERangeError;
using platform::Exception;
using platform::Format;

namespace {

// How a column is looked up in the table document.
enum class TUse : std::uint8_t {
  Required,    // a missing column raises
  Optional,    // a missing column is passed over
  Nullable,    // must be there; a null value is passed over
  WithWeight,  // required when the document has the column "Weight", else passed over
};

// How a value reaches its field.
enum class TRead : std::uint8_t {
  ByField,        // as the field's kind: integer, date-time or text
  IpText,         // dotted IPv4 text into a 32-bit field
  Priority,       // an integer of -128..127 into a signed byte
  ContactName,    // text, only for devices of types other than 256 and 257
  Calendar,       // binary, at most the field's width
  DateAsInteger,  // the column again, as a whole number
  KeyCode,        // a stored key code: escapes expanded, length byte first
  Fingerprint,    // a template, for fingerprint keys only
};

// One step of filling a record: where the value comes from, which field receives it, what a
// missing column means and how the value is converted. The steps of a slot run in array order.
struct TColumn {
  std::string_view Name;
  const TFieldLayout* Field = nullptr;
  TUse Use = TUse::Required;
  TRead Read = TRead::ByField;
};

// A value every row gets before its columns are read.
struct TPreset {
  // Presets are written as integers, so only integer fields can have one; a text default needs its
  // own line in FillTableFromDataSet.
  const TFieldLayout* Field = nullptr;
  std::int32_t Value = 0;
};

// What is needed to fill one table. The spans only refer to the constant arrays below. A slot
// without columns is filled by a function of its own.
struct TSlot {
  int Table = 0;
  std::span<const TColumn> Columns;
  std::span<const TPreset> Presets;
};

// The field of that name in layout L; a name the layout lacks does not
// compile.
template <const auto& L>
consteval const TFieldLayout* F(std::string_view name) {
  // The throw is never executed: reaching it during compile-time evaluation is what turns a
  // misspelt name into a compile error.
  const std::size_t i = L.Find(name);
  if (i >= L.Fields.size()) throw "no field of that name in the layout";
  // The pointer leads into the layout constant itself, so it stays valid for the whole run.
  return &L.Fields[i];
}

// The usual entry, where the column and the field share one name.
template <const auto& L>
consteval TColumn C(std::string_view column, TUse use = TUse::Required,
                    TRead read = TRead::ByField) {
  return {column, F<L>(column), use, read};
}
// A column written into a field of another name (the second field of a
// record that carries one column twice).
template <const auto& L>
consteval TColumn Into(std::string_view column, std::string_view field,
                       TRead read = TRead::ByField) {
  // Such a column is always required; there is no parameter to relax it.
  return {column, F<L>(field), TUse::Required, read};
}

using namespace layout;
constexpr TUse kOptional = TUse::Optional;
constexpr TUse kNullable = TUse::Nullable;

// Pairs of first/last positions the base leaves empty.
constexpr std::int32_t kNoFirst = -1;
// Last lies below first, so a loop from -1 to -2 makes no step and the count, last - first + 1,
// comes out as 0.
constexpr std::int32_t kNoLast = -2;

// The number in these array names is the slot, not the table: kSlot4 fills table 9 and kSlot7
// fills table 2. The pairing is made in kSlots.
constexpr TColumn kSlot0[] = {C<kDeviceTypeCounts>("ID"), C<kDeviceTypeCounts>("CountShl"),
                              C<kDeviceTypeCounts>("CountKey"),
                              C<kDeviceTypeCounts>("CountReader")};
constexpr TColumn kSlot1[] = {C<kElementTypes>("ID"),
                              C<kElementTypes>("DeviceType"),
                              C<kElementTypes>("DeviceVersion"),
                              C<kElementTypes>("ElementType"),
                              C<kElementTypes>("CountShl"),
                              C<kElementTypes>("CountKey"),
                              C<kElementTypes>("CountReader"),
                              C<kElementTypes>("EventGroupID"),
                              C<kElementTypes>("Name")};
constexpr TColumn kSlot2[] = {
    C<kEventDescriptions>("Event"),       C<kEventDescriptions>("RealEvent"),
    C<kEventDescriptions>("Category"),    C<kEventDescriptions>("FormatView"),
    C<kEventDescriptions>("SoundNumber"), C<kEventDescriptions>("AlarmLevel"),
    C<kEventDescriptions>("Contents")};
// The last four columns may be missing from the document; the first four raise when they are.
constexpr TColumn kSlot3[] = {C<kPorts>("ID"),
                              C<kPorts>("Number"),
                              C<kPorts>("Adaptor"),
                              C<kPorts>("PrAdaptor"),
                              C<kPorts>("PortType", kOptional),
                              C<kPorts>("AdaptorAddress", kOptional),
                              C<kPorts>("IPAddress", kOptional, TRead::IpText),
                              C<kPorts>("ProtokolType", kOptional)};
// DeviceType must stay ahead of IdContactName, because the ContactName reading takes the type from
// the record being filled. A null in IPAddress, MACAddress or Port leaves the default written
// before the columns.
constexpr TColumn kSlot4[] = {C<kDevices>("ComputerID"),
                              C<kDevices>("ID"),
                              C<kDevices>("ComPortID"),
                              C<kDevices>("PKUID"),
                              C<kDevices>("GLineNo"),
                              C<kDevices>("DeviceType"),
                              C<kDevices>("Broadcast"),
                              C<kDevices>("DeviceVersion"),
                              C<kDevices>("Name"),
                              C<kDevices>("IdContactName", kOptional, TRead::ContactName),
                              C<kDevices>("IDDevice", kOptional),
                              C<kDevices>("DeviceInterface", kOptional),
                              C<kDevices>("IPAddress", kNullable, TRead::IpText),
                              C<kDevices>("MACAddress", kNullable),
                              C<kDevices>("Port", kNullable),
                              C<kDevices>("ExState", kOptional),
                              C<kDevices>("GIndex", kOptional),
                              C<kDevices>("Priority", kOptional, TRead::Priority)};
// The three first/last pairs at 21..44 are not interpreted; a device
// without ExState keeps -1, one without Priority 0.
constexpr TFieldLayout kDevicePairs[] = {I32("", 21), I32("", 25), I32("", 29),
                                         I32("", 33), I32("", 37), I32("", 41)};
// kDevicePairs alternates first and last, so its even entries take -1 and its odd ones -2.
// Together they cover six fields of four bytes, 21 to 44.
constexpr TPreset kSlot4Presets[] = {
    {F<kDevices>("IPAddress"), 0}, {F<kDevices>("Port"), 0},     {F<kDevices>("GIndex"), 0},
    {F<kDevices>("ExState"), -1},  {F<kDevices>("Priority"), 0}, {&kDevicePairs[0], kNoFirst},
    {&kDevicePairs[1], kNoLast},   {&kDevicePairs[2], kNoFirst}, {&kDevicePairs[3], kNoLast},
    {&kDevicePairs[4], kNoFirst},  {&kDevicePairs[5], kNoLast}};
constexpr TColumn kSlot5[] = {C<kEventGroups>("ID"), C<kEventGroups>("Name"),
                              C<kEventGroups>("Comment")};
// No column of the document supplies these two fields, so each row starts with an empty range of
// links.
constexpr TPreset kSlot5Presets[] = {{F<kEventGroups>("FirstLink"), kNoFirst},
                                     {F<kEventGroups>("LastLink"), kNoLast}};
constexpr TColumn kSlot6[] = {C<kBroadcastLines>("ID"), C<kBroadcastLines>("DeviceID"),
                              C<kBroadcastLines>("EventGroupID")};
constexpr TColumn kSlot7[] = {C<kLoops>("ID"),         C<kLoops>("DeviceID"),
                              C<kLoops>("Address"),    C<kLoops>("GType"),
                              C<kLoops>("Config"),     C<kLoops>("State"),
                              C<kLoops>("GIndex"),     C<kLoops>("TimeOutControl"),
                              C<kLoops>("ComputerID"), C<kLoops>("IndexForContactId", kOptional),
                              C<kLoops>("Name")};
constexpr TColumn kSlot8[] = {
    C<kReaders>("ID"),    C<kReaders>("DeviceID"),   C<kReaders>("Address"), C<kReaders>("GIndex"),
    C<kReaders>("GType"), C<kReaders>("ComputerID"), C<kReaders>("Name")};
// GIndex is read twice, into GIndex2 and into its own field, so both carry the same number.
constexpr TColumn kSlot9[] = {C<kOutputs>("ID"),
                              C<kOutputs>("DeviceID"),
                              C<kOutputs>("GType"),
                              C<kOutputs>("Address"),
                              Into<kOutputs>("GIndex", "GIndex2"),
                              C<kOutputs>("State"),
                              C<kOutputs>("Config"),
                              C<kOutputs>("Command"),
                              C<kOutputs>("TimeOutControl"),
                              C<kOutputs>("TimeOutConfig"),
                              C<kOutputs>("GIndex"),
                              C<kOutputs>("ComputerID"),
                              C<kOutputs>("IndexForContactId"),
                              C<kOutputs>("Name")};
constexpr TColumn kSlot10[] = {C<kPartitions>("ID"),         C<kPartitions>("State"),
                               C<kPartitions>("GIndex"),     C<kPartitions>("Config"),
                               C<kPartitions>("AlarmKey"),   C<kPartitions>("GuardKey"),
                               C<kPartitions>("ComputerID"), C<kPartitions>("Name")};
// This record has two first/last pairs, and both start empty.
constexpr TPreset kSlot10Presets[] = {{F<kPartitions>("FirstLink"), kNoFirst},
                                      {F<kPartitions>("LastLink"), kNoLast},
                                      {F<kPartitions>("Reserved62"), kNoFirst},
                                      {F<kPartitions>("Reserved66"), kNoLast}};
constexpr TColumn kSlot11[] = {
    C<kGroups>("ID"),       C<kGroups>("GIndex"),   C<kGroups>("State"),      C<kGroups>("Config"),
    C<kGroups>("AlarmKey"), C<kGroups>("GuardKey"), C<kGroups>("ComputerID"), C<kGroups>("Name")};
constexpr TPreset kSlot11Presets[] = {{F<kGroups>("FirstLink"), kNoFirst},
                                      {F<kGroups>("LastLink"), kNoLast}};
// ShleifID goes into two fields of the record; changing one entry without the other would make
// them differ.
constexpr TColumn kSlot12[] = {C<kPartitionLinks>("ObjectID"), C<kPartitionLinks>("ShleifID"),
                               C<kPartitionLinks>("ItemType"),
                               Into<kPartitionLinks>("ShleifID", "ShleifID2")};
constexpr TColumn kSlot13[] = {C<kGroupLinks>("GrObjID"), C<kGroupLinks>("ObjID")};
constexpr TColumn kSlot14[] = {C<kOutputLinks>("KeyID"), C<kOutputLinks>("ObjectID"),
                               C<kOutputLinks>("Status")};
constexpr TColumn kSlot15[] = {C<kEventGroupMembers>("EventGroupID"),
                               C<kEventGroupMembers>("EventID")};
constexpr TColumn kSlot16[] = {C<kAccessZones>("ID"), C<kAccessZones>("GIndex"),
                               C<kAccessZones>("Config"), C<kAccessZones>("Status"),
                               C<kAccessZones>("Name")};
// Both fields get -1 here, unlike the first/last pairs, whose second value is -2.
constexpr TPreset kSlot16Presets[] = {{F<kAccessZones>("Reserved16"), -1},
                                      {F<kAccessZones>("Reserved20"), -1}};
constexpr TColumn kSlot17[] = {C<kAccessPoints>("ID"),
                               C<kAccessPoints>("GIndex"),
                               C<kAccessPoints>("GType"),
                               C<kAccessPoints>("InKeyID"),
                               C<kAccessPoints>("InDuration"),
                               C<kAccessPoints>("InCommand"),
                               C<kAccessPoints>("OutKeyID"),
                               C<kAccessPoints>("OutDuration"),
                               C<kAccessPoints>("OutCommand"),
                               C<kAccessPoints>("IndexZone1"),
                               C<kAccessPoints>("IndexZone2"),
                               C<kAccessPoints>("Mode"),
                               C<kAccessPoints>("Config"),
                               C<kAccessPoints>("ComputerID"),
                               C<kAccessPoints>("Name"),
                               C<kAccessPoints>("Weight0"),
                               C<kAccessPoints>("WeightDiscret"),
                               C<kAccessPoints>("DeltaWeightStable"),
                               C<kAccessPoints>("DurationDoorOpen"),
                               C<kAccessPoints>("DurationDoorOpenClose"),
                               C<kAccessPoints>("TimeFilter"),
                               C<kAccessPoints>("TimeStep"),
                               C<kAccessPoints>("MinPersonWeight")};
// The calendar is binary: what exceeds the field is dropped and what falls short is filled up with
// zero bytes.
constexpr TColumn kSlot18[] = {C<kTimeWindows>("ID"), C<kTimeWindows>("Name"),
                               C<kTimeWindows>("Calendar", TUse::Required, TRead::Calendar)};
constexpr TPreset kSlot18Presets[] = {{F<kTimeWindows>("FirstInterval"), kNoFirst},
                                      {F<kTimeWindows>("LastInterval"), kNoLast}};
constexpr TColumn kSlot19[] = {C<kTimeIntervals>("ID"),     C<kTimeIntervals>("TimeID"),
                               C<kTimeIntervals>("Num"),    C<kTimeIntervals>("Start"),
                               C<kTimeIntervals>("Finish"), C<kTimeIntervals>("Days")};
constexpr TColumn kSlot20[] = {C<kAccessLevels>("ID"), C<kAccessLevels>("Name")};
constexpr TColumn kSlot21[] = {
    C<kAccessRights>("ID"),           C<kAccessRights>("GroupID"),    C<kAccessRights>("Mode"),
    C<kAccessRights>("AccessID"),     C<kAccessRights>("Config"),     C<kAccessRights>("TimeZone"),
    C<kAccessRights>("Antipassback"), C<kAccessRights>("PardonTime"), C<kAccessRights>("ConfirmID"),
    C<kAccessRights>("ConfirmID2"),   C<kAccessRights>("Flags")};
constexpr TColumn kSlot22[] = {C<kDepartments>("ID"), C<kDepartments>("Number"),
                               C<kDepartments>("GroupID")};
// Weight, Delta_weight and Config go together: a document without the column Weight may lack all
// three, and one that has it must bring the other two as well or the slot fails.
constexpr TColumn kSlot23[] = {C<kEmployees>("ID"),
                               C<kEmployees>("Status"),
                               C<kEmployees>("BirthDate"),
                               C<kEmployees>("Section"),
                               C<kEmployees>("TabNumber"),
                               C<kEmployees>("Name"),
                               C<kEmployees>("FirstName"),
                               C<kEmployees>("MidName"),
                               C<kEmployees>("Weight", TUse::WithWeight),
                               C<kEmployees>("Delta_weight", TUse::WithWeight),
                               C<kEmployees>("Config", TUse::WithWeight),
                               C<kEmployees>("IndexForContactId", kOptional)};
// GType must come before fingertemplate, whose reading checks the code type already in the record.
// Finish is used twice: for the field of that name by its kind, and as a whole number for
// Reserved860.
constexpr TColumn kSlot24[] = {C<kKeys>("ID"),
                               C<kKeys>("Owner"),
                               C<kKeys>("GType"),
                               C<kKeys>("Config"),
                               C<kKeys>("GrStatus"),
                               C<kKeys>("GroupId"),
                               C<kKeys>("Status"),
                               C<kKeys>("Start"),
                               C<kKeys>("Finish"),
                               C<kKeys>("GTypeCodeAdd"),
                               Into<kKeys>("Finish", "Reserved860", TRead::DateAsInteger),
                               C<kKeys>("Codep", TUse::Required, TRead::KeyCode),
                               C<kKeys>("CodepAdd", TUse::Required, TRead::KeyCode),
                               C<kKeys>("fingertemplate", kOptional, TRead::Fingerprint)};
// AccessPointID serves twice: besides its own field, it decides AllObjects, which
// FillTableFromDataSet writes once these columns are done.
constexpr TColumn kSlot25[] = {C<kReaderLinks>("ID"),        C<kReaderLinks>("ReaderID"),
                               C<kReaderLinks>("Mode"),      C<kReaderLinks>("AccessPointID"),
                               C<kReaderLinks>("ModeAcess"), C<kReaderLinks>("PenalID", kOptional)};
constexpr TColumn kSlot27[] = {C<kEventReplies>("ID"),       C<kEventReplies>("Source"),
                               C<kEventReplies>("UnitID"),   C<kEventReplies>("EventType"),
                               C<kEventReplies>("ScriptID"), C<kEventReplies>("Data"),
                               C<kEventReplies>("DataType")};
constexpr TColumn kSlot28[] = {C<kHolidays>("ID"), C<kHolidays>("GDate"), C<kHolidays>("Name")};
constexpr TColumn kSlot29[] = {C<kBroadcastElements>("DevID"), C<kBroadcastElements>("GType"),
                               C<kBroadcastElements>("UnitId")};
constexpr TColumn kSlot30[] = {C<kEventRenames>("ItemType"), C<kEventRenames>("ItemId"),
                               C<kEventRenames>("ItemEvent"), C<kEventRenames>("EventId")};
constexpr TColumn kSlot31[] = {C<kPhoneNumbers>("ID"), C<kPhoneNumbers>("Phone_Number")};
constexpr TColumn kSlot32[] = {C<kPhoneLinks>("ID"), C<kPhoneLinks>("id_phone"),
                               C<kPhoneLinks>("id_rslines")};

// Slots 26 (scenarios) and 33 (video systems) have code of their own.
const TSlot kSlots[kXmlBaseSlots] = {
    {1, kSlot0, {}},
    {34, kSlot1, {}},
    {12, kSlot2, {}},
    {11, kSlot3, {}},
    {9, kSlot4, kSlot4Presets},
    {17, kSlot5, kSlot5Presets},
    {16, kSlot6, {}},
    {2, kSlot7, {}},
    {3, kSlot8, {}},
    {4, kSlot9, {}},
    {5, kSlot10, kSlot10Presets},
    {7, kSlot11, kSlot11Presets},
    {6, kSlot12, {}},
    {8, kSlot13, {}},
    {10, kSlot14, {}},
    {18, kSlot15, {}},
    {19, kSlot16, kSlot16Presets},
    {20, kSlot17, {}},
    {22, kSlot18, kSlot18Presets},
    {24, kSlot19, {}},
    {25, kSlot20, {}},
    {26, kSlot21, {}},
    {29, kSlot22, {}},
    {27, kSlot23, {}},
    {30, kSlot24, {}},
    {28, kSlot25, {}},
    {31, {}, {}},
    {32, kSlot27, {}},
    {33, kSlot28, {}},
    {35, kSlot29, {}},
    {36, kSlot30, {}},
    {41, kSlot31, {}},
    {42, kSlot32, {}},
    {38, {}, {}},
};

// These constants are positions in kSlots, not table numbers. If entries of kSlots are moved or
// inserted, they have to follow.
constexpr int kDeviceSlot = 4;
constexpr int kScriptSlot = 26;
constexpr int kVideoSystemSlot = 33;
constexpr int kReaderLinkSlot = 25;
// The phone slots, 31 and 32, fill tables 41 and 42.
constexpr int kFirstPhoneSlot = 31;
constexpr int kLastPhoneSlot = 32;
// Subscriber devices carry no Contact ID name of their own.
constexpr std::int32_t kSubscriberTypeA = 256;
constexpr std::int32_t kSubscriberTypeB = 257;
// The low byte of a key's code type that marks a fingerprint key.
constexpr std::int32_t kFingerprintCodeType = 7;
// Video systems of this kind are reached through the local host; their own
// address goes into the record's second address field.
constexpr std::int32_t kLocalVideoKind = 60;
constexpr std::string_view kLoopback = "127.0.0.1";
// An address text shorter than this cannot be an address: the local host
// stands in for it.
constexpr std::size_t kShortestAddress = 6;
// Texts longer than a short string are cut before they are stored.
constexpr std::size_t kShortString = 255;

std::string Cut(std::string text) {
  // The limit counts bytes: a text of 300 bytes keeps its first 255, one of 255 stays whole.
  if (text.size() > kShortString) text.resize(kShortString);
  return text;
}

// Writes `bytes` at the field's offset, after zeroing the whole field; more
// bytes than the field holds raise.
void PutBytes(std::string& record, std::size_t offset, std::size_t width, std::string_view bytes) {
  // Checked before anything is written, so a value that is too long leaves the field as it was.
  // That the field itself lies inside the record is up to the caller.
  if (bytes.size() > width) throw ERangeError("Range check error");
  // Zeroing the full width removes the tail of a longer earlier value: 4 bytes put into a field of
  // 10 leave the last 6 as zeros.
  std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(offset), width, '\0');
  std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Reads back a field of the record being filled, which lets one column's handling depend on
// another written earlier in the same row.
std::int32_t IntAt(const std::string& record, const TFieldLayout& field) {
  return ReadFieldInt(record, field);
}

// The kind of the destination field decides the conversion, not the type of the column. The switch
// has no default, so a field kind it does not list would be left unwritten.
void WriteByKind(std::string& record, const TFieldLayout& field, const TField& value) {
  switch (field.Kind) {
    case TRecordFieldKind::Int32:
    case TRecordFieldKind::Byte:
    case TRecordFieldKind::Int16:
      WriteFieldInt(record, field, value.AsInteger());
      break;
    case TRecordFieldKind::Date:
      WriteFieldDate(record, field, value.AsDateTime());
      break;
    case TRecordFieldKind::Char:
    case TRecordFieldKind::SStr:
      // Only texts are cut to 255 bytes; the bytes of the Bytes kind below are passed on whole.
      WriteFieldText(record, field, Cut(value.AsString()));
      break;
    case TRecordFieldKind::Bytes:
      WriteFieldBytes(record, field, value.AsString());
      break;
  }
}

// The whole number of a column that also serves as a date-time: its own
// integer reading when it has one, else the whole days of its date-time
// (a date-time column has no integer reading, and the keys' end of
// validity comes as one).
std::int32_t DateAsInteger(const TField& value) {
  switch (value.DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime: {
      // Truncation goes towards zero: 45000.75 gives 45000 and -1.5 gives -1.
      const double days = std::trunc(value.AsDateTime());
      // The range test comes before the cast because converting a double outside the 32-bit range
      // is undefined. Written as a negation, it also raises on NaN, for which both comparisons are
      // false.
      if (!(days >= -2147483648.0 && days <= 2147483647.0)) throw ERangeError("Range check error");
      return static_cast<std::int32_t>(days);
    }
    default:
      return value.AsInteger();
  }
}

// Works in two stages: Use decides whether the column is looked up and whether its absence is an
// error, then Read converts the value. Returning early leaves the field with its preset or
// whatever it held before.
void ReadColumn(std::string& record, const TColumn& c, TKMemTable& data, bool hasWeight) {
  TField* value = nullptr;
  switch (c.Use) {
    case TUse::Required:
    case TUse::Nullable:
      value = &data.FieldByName(c.Name);
      break;
    case TUse::Optional:
      value = data.FindField(c.Name);
      break;
    case TUse::WithWeight:
      // Without the column Weight in the document, the pointer stays null and the column is passed
      // over below.
      if (hasWeight) value = &data.FieldByName(c.Name);
      break;
  }
  if (value == nullptr) return;
  // Only Nullable columns are tested for null; a null in another column goes on to the conversion
  // like any value.
  if (c.Use == TUse::Nullable && value->IsNull()) return;
  const TFieldLayout& field = *c.Field;
  switch (c.Read) {
    case TRead::ByField:
      return WriteByKind(record, field, *value);
    case TRead::IpText:
      return WriteFieldInt(record, field, IpStrToInt(value->AsString()));
    case TRead::Priority: {
      const std::int32_t priority = value->AsInteger();
      // Raises instead of wrapping: 200 stored in a signed byte would read back as -56.
      if (priority < -128 || priority > 127) throw ERangeError("Range check error");
      return WriteFieldInt(record, field, priority);
    }
    case TRead::ContactName: {
      // The type comes from the record, not from the dataset, and is valid only because the
      // DeviceType column was written earlier in this row. For types 256 and 257 the field is left
      // untouched.
      const std::int32_t type = IntAt(record, *F<layout::kDevices>("DeviceType"));
      if (type == kSubscriberTypeA || type == kSubscriberTypeB) return;
      return WriteByKind(record, field, *value);
    }
    case TRead::Calendar:
      // Cutting to the field's length first means the width check in PutBytes cannot raise here.
      // The view may refer to a temporary string that lives until the end of the statement, so
      // this should stay one expression.
      return PutBytes(record, field.Offset, field.Length,
                      std::string_view(value->AsString()).substr(0, field.Length));
    case TRead::DateAsInteger:
      return WriteFieldInt(record, field, DateAsInteger(*value));
    // The cut comes before the expansion, so the 255 bytes count the text with its escapes still
    // in it. An expanded code wider than the field raises in PutBytes.
    case TRead::KeyCode:
      // The expanded code is its own short string: its first byte is the
      // length byte of the stored code.
      return PutBytes(record, field.Offset, field.Length,
                      devconf::ExpandEscapes(Cut(value->AsString())));
    case TRead::Fingerprint: {
      const std::string text = value->AsString();
      // Only the low byte of GType counts: 263 is 0x107, its low byte is 7, and the template is
      // stored. An empty template or another code type leaves the field alone, while one longer
      // than the field raises below.
      if (text.empty() ||
          (IntAt(record, *F<layout::kKeys>("GType")) & 0xFF) != kFingerprintCodeType)
        return;
      return PutBytes(record, field.Offset, field.Length, text);
    }
  }
}

// Scenarios are kept as objects with strings, not as fixed-width records, so Name and Content go
// in without being cut to 255 bytes.
void FillScripts(TConfigTables& tables, TKMemTable& data, std::size_t rows) {
  std::string why;
  if (!tables.SetLength(TConfigTables::kScriptTable, rows, &why)) throw ERangeError(why);
  data.First();
  // The row count sets the size and Eof guards the reading: should the dataset end early, the
  // remaining entries stay as SetLength left them.
  for (std::size_t k = 0; k < rows && !data.Eof(); ++k, data.Next()) {
    TCoreScripts& s = tables.Scripts()[k];
    s.ID = data.FieldByName("ID").AsInteger();
    s.Name = data.FieldByName("Name").AsString();
    s.Content = data.FieldByName("Content").AsString();
    s.Config = data.FieldByName("Config").AsInteger();
  }
}

// Written out by hand because the fields depend on each other: the kind decides which address
// field gets the document's address, and the address is checked after it has been stored.
void FillVideoSystem(std::string& record, std::size_t position, TKMemTable& data) {
  using layout::kVideoSystems;
  const std::int32_t computer = data.FieldByName("ComputerID").AsInteger();
  const std::int32_t kind = data.FieldByName("VinspType").AsInteger();
  // These two fields are described on the spot by offset: the zero-based row number goes to 343,
  // and the single byte right after its four bytes is set to 0.
  WriteFieldInt(record, layout::I32("Position", 343), static_cast<std::int64_t>(position));
  WriteFieldInt(record, layout::U8("Zero", 347), 0);
  WriteFieldInt(record, *F<kVideoSystems>("ID"), data.FieldByName("ID").AsInteger());
  WriteFieldText(record, *F<kVideoSystems>("Name"), Cut(data.FieldByName("Name").AsString()));
  WriteFieldInt(record, *F<kVideoSystems>("VinspType"), kind);
  const TFieldLayout& address = *F<kVideoSystems>("TCP_IP");
  const std::string own = Cut(data.FieldByName("TCP_IP").AsString());
  if (kind == kLocalVideoKind) {
    WriteFieldText(record, address, kLoopback);
    WriteFieldText(record, *F<kVideoSystems>("TCP_IP2"), own);
  } else {
    WriteFieldText(record, address, own);
  }
  WriteFieldInt(record, *F<kVideoSystems>("GIndex"), data.FieldByName("GIndex").AsInteger());
  WriteFieldText(record, *F<kVideoSystems>("vInspParams"),
                 Cut(data.FieldByName("vInspParams").AsString()));
  if (ReadFieldText(record, address).size() < kShortestAddress)
    WriteFieldText(record, address, kLoopback);
  WriteFieldInt(record, *F<kVideoSystems>("ActiveX"), data.FieldByName("ActiveX").AsInteger());
  WriteFieldInt(record, *F<kVideoSystems>("ComputerID"), computer);
}

}  // namespace

// Gives 0 for a slot outside the list, so that callers can pass a slot number without checking it
// first.
int XmlBaseSlotTable(int slot) {
  return slot >= 0 && slot < kXmlBaseSlots ? kSlots[slot].Table : 0;
}

// Replaces the contents of the slot's table with the rows of the dataset and raises on the first
// value that does not fit. Rows already written then stay in the tables passed in, which is why
// LoadXmlBase hands over a copy. A slot outside the list does nothing.
void FillTableFromDataSet(TConfigTables& tables, int slot, TKMemTable& data) {
  if (slot < 0 || slot >= kXmlBaseSlots) return;
  // A table the document opened no record in raises here, as closed.
  const int count = data.RecordCount();
  // A negative count is treated as no rows. Zero rows still reach SetLength below, so an empty
  // document empties its table.
  const std::size_t rows = count > 0 ? static_cast<std::size_t>(count) : 0;
  // For the phone slots, a single row with the column CODE_ERR is taken as an error notice, not as
  // a record: the table keeps its contents and the slot counts as loaded.
  if (slot >= kFirstPhoneSlot && slot <= kLastPhoneSlot && rows == 1 &&
      data.FindField("CODE_ERR") != nullptr)
    return;
  // Must come before the general path, since the scenarios do not live in the record tables used
  // below.
  if (slot == kScriptSlot) return FillScripts(tables, data, rows);

  const TSlot& s = kSlots[slot];
  std::string why;
  if (!tables.SetLength(s.Table, rows, &why)) throw ERangeError(why);
  // Asked once, as the columns are the same for all rows of a document.
  const bool hasWeight = data.FindField("Weight") != nullptr;
  TRecordTable& table = tables.Table(s.Table);
  data.First();
  // Next stands in the loop header so that the continue of the video branch moves the dataset on
  // as well.
  for (std::size_t k = 0; k < rows && !data.Eof(); ++k, data.Next()) {
    std::string& record = table[k];
    if (slot == kVideoSystemSlot) {
      FillVideoSystem(record, k, data);
      continue;
    }
    // Presets come before the columns, so a column that is present overwrites its default and a
    // missing optional one leaves it in place.
    for (const TPreset& p : s.Presets) WriteFieldInt(record, *p.Field, p.Value);
    // The default of a text field cannot be a TPreset, which holds an integer. It covers a null
    // MACAddress, which is passed over.
    if (slot == kDeviceSlot) WriteFieldText(record, *F<layout::kDevices>("MACAddress"), "");
    for (const TColumn& c : s.Columns) ReadColumn(record, c, data, hasWeight);
    if (slot == kReaderLinkSlot) {
      // Needs AccessPointID in the record, so it follows the columns: a link with access point 0
      // gets AllObjects 1, one with access point 12 gets 0.
      const bool everyObject = IntAt(record, *F<layout::kReaderLinks>("AccessPointID")) == 0;
      WriteFieldInt(record, *F<layout::kReaderLinks>("AllObjects"), everyObject ? 1 : 0);
    }
  }
}

// Reports failures in the result instead of raising them from the parsing steps. A bad request
// sets only Error, a bad document sets FailedSlot too, and in both cases the caller's tables are
// unchanged.
TXmlBaseResult LoadXmlBase(TConfigTables& tables, std::string_view document) {
  TXmlBaseResult result;
  rpc::PRpcArray items;
  try {
    rpc::TRpcFunction call;
    call.ParseRequestXML(document);
    // Only the first parameter is looked at; further ones are ignored.
    if (call.GetCount() == 0 || !call.GetItem(0).IsArray()) {
      result.Error = "its first parameter is no array";
      return result;
    }
    items = call.GetItem(0).GetAsArray();
  } catch (const std::exception& e) {
    result.Error = std::string("it is no methodCall document: ") + e.what();
    return result;
  }
  // Documents beyond the known slots are ignored. With fewer, the later tables keep their
  // contents: 31 documents fill slots 0 to 30 and leave both phone tables alone.
  result.Slots = items ? std::min(items->GetCount(), kXmlBaseSlots) : 0;

  // A full copy, not an empty set, because slots the document does not reach must keep their
  // present contents.
  TConfigTables scratch = tables;
  for (int slot = 0; slot < result.Slots; ++slot) {
    try {
      const std::string text = items->GetItem(slot).GetAsBase64();
      // A fresh dataset for each slot, so that no column or row of the previous document is found
      // in this one.
      TKMemTable data("XmlBase");
      TXmlSql reader;
      reader.LoadFromString(text, &data);
      FillTableFromDataSet(scratch, slot, data);
    } catch (const std::exception& e) {
      // If slot 7 fails, what slots 0 to 6 brought exists only in the copy and is dropped with it.
      result.FailedSlot = slot;
      result.Error = e.what();
      return result;
    }
  }
  // The only place where the caller's tables are written, reached after all slots have succeeded.
  tables = std::move(scratch);
  result.Loaded = true;
  return result;
}

// Saves the documents without parsing them. Empty parameters, an error or a missing array end it
// quietly, while too many documents or a failed write raise.
void StoreBaseDocuments(const rpc::TRpcParamList& params, const std::string& folder) {
  if (params.empty() || params[0]->IsError()) return;
  const rpc::PRpcArray items = params[0]->GetAsArray();
  if (!items) return;
  // One document per table slot: more name no table and would only fill the disk.
  if (items->GetCount() > kXmlBaseSlots)
    throw platform::Exception(Format("LoadBase: %d documents, at most %d (table slots 0..%d); "
                                     "nothing written",
                                     items->GetCount(), kXmlBaseSlots,
                                     kXmlBaseSlots - 1));
  for (int i = 0; i < items->GetCount(); ++i) {
    // The folder must end with its separator, as the name is simply appended: "base/" gives
    // "base/data0.xml". The number is the slot.
    const std::string name = folder + "data" + std::to_string(i) + ".xml";
    // Each file is replaced as a whole, but the set is not: when document 5 fails, files 0 to 4
    // are already new. Mode 0600 lets only the owner read and write them.
    const int error = platform::WriteFileAtomically(name, items->GetItem(i).GetAsBase64(), 0600);
    if (error != 0) throw platform::EOSError("write " + name, error);
  }
}

void TfrmKesCore::LoadXmlBase(std::string_view document) {
  // The core:: prefix is needed, because inside this class the plain name means this method and
  // not the function above.
  const TXmlBaseResult r = core::LoadXmlBase(ConfigTables(), document);
  if (r.Loaded) {
    // The number counts the slots processed, including a phone slot whose table was left as it
    // was.
    AddToLog(Format("LoadBase: %d tables loaded", r.Slots));
  } else if (r.FailedSlot < 0) {
    // A negative FailedSlot means that the request itself could not be read, so there is no slot
    // or table to name.
    AddToLog("LoadBase: the base is refused, " + r.Error + "; no table changed");
  } else {
    AddToLog(Format("LoadBase: slot %d (table %d) does not load: %s; no table changed",
                    r.FailedSlot, XmlBaseSlotTable(r.FailedSlot), r.Error.c_str()));
  }
}

}  // namespace kes::core
