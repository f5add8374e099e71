// The layouts of the configuration tables' records and typed read views
// over them.
//
// Every stored table has one layout: its fields in order, each with its name
// (the operator shell's), its byte offset and its kind; a compile-time check
// makes each layout cover its record exactly, field after field. A view lies
// over one record of the store (core/config/ConfigTables.h) and reads its fields by
// name; it keeps nothing of its own. Reading never goes past the bytes it was
// given: a field that lies past them reads as 0 or empty, so a view is safe
// over any bytes, truncated ones included.
//
// Kinds: int32 (little-endian, signed), byte, int16, date (an 8-byte double,
// days since 30.12.1899), char[n] (Windows-1251 text that ends at its first
// NUL or at the field's end), sstr[n] (a length byte and up to n characters,
// n + 1 bytes; a length byte above n reads n characters) and bytes[n] (raw).
//
// Names: where a record holds two fields of one name, the one nothing reads
// takes the suffix 2 (table 6's second ShleifID is ShleifID2, table 4's
// GIndex at offset 16 is GIndex2, table 38's second TCP_IP is TCP_IP2).
// Unnamed fields are named by what reads them (the camera's values) or
// Reserved<offset> when nothing does.
//
// Position references: a position is a record's 0-based index in another
// table; -1 (any negative value) is none, never record 0. RecordAt answers
// nothing for a position outside its table.
//
// Tables 12, 17 and 18 are read by the event-description readers of the
// object base (script/EventRecords.h); their layouts here serve the test
// builder's cross-check and the configuration folders. Table 31 has no byte
// layout: the store holds its scenarios parsed (TCoreScripts).
//
// Main thread only, as the store.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/window/ByteFields.h"
#include "core/config/ConfigTables.h"

namespace kes::core {

enum class TRecordFieldKind : std::uint8_t { Int32, Byte, Int16, Date, Char, SStr, Bytes };

struct TFieldLayout {
  std::string_view Name;
  std::size_t Offset = 0;
  TRecordFieldKind Kind = TRecordFieldKind::Int32;
  // n of char[n], sstr[n] and bytes[n]; 0 for the numbers.
  std::size_t Length = 0;
  // False for the fields no linking step and no part of the load reads.
  bool Read = true;

  // The bytes the field takes in its record.
  constexpr std::size_t Width() const {
    switch (Kind) {
      case TRecordFieldKind::Int32:
        return 4;
      case TRecordFieldKind::Byte:
        return 1;
      case TRecordFieldKind::Int16:
        return 2;
      case TRecordFieldKind::Date:
        return 8;
      case TRecordFieldKind::SStr:
        return Length + 1;
      case TRecordFieldKind::Char:
      case TRecordFieldKind::Bytes:
        return Length;
    }
    return 0;
  }
};

// The layout of one table's records.
template <std::size_t N>
struct TRecordLayout {
  int Table = 0;
  std::size_t Size = 0;
  std::array<TFieldLayout, N> Fields{};

  // Whether the fields follow each other from offset 0 without a gap or an
  // overlap and end at the record's end, and no name is there twice.
  constexpr bool FillsRecord() const {
    std::size_t at = 0;
    for (const auto& f : Fields) {
      if (f.Offset != at || f.Width() == 0 || f.Name.empty()) return false;
      at += f.Width();
    }
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t j = i + 1; j < N; ++j)
        if (Fields[i].Name == Fields[j].Name) return false;
    return at == Size;
  }
  // The index of the field of that name; N when there is none.
  constexpr std::size_t Find(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i)
      if (Fields[i].Name == name) return i;
    return N;
  }
};

// A layout seen without its field count (the configuration folders, tests).
struct TLayoutInfo {
  int Table = 0;
  std::size_t Size = 0;
  std::span<const TFieldLayout> Fields;
};

namespace layout {

constexpr TFieldLayout I32(std::string_view name, std::size_t offset, bool read = true) {
  return {name, offset, TRecordFieldKind::Int32, 0, read};
}
constexpr TFieldLayout U8(std::string_view name, std::size_t offset, bool read = true) {
  return {name, offset, TRecordFieldKind::Byte, 0, read};
}
constexpr TFieldLayout I16(std::string_view name, std::size_t offset, bool read = true) {
  return {name, offset, TRecordFieldKind::Int16, 0, read};
}
constexpr TFieldLayout Date(std::string_view name, std::size_t offset, bool read = true) {
  return {name, offset, TRecordFieldKind::Date, 0, read};
}
constexpr TFieldLayout Chars(std::string_view name, std::size_t offset, std::size_t n,
                             bool read = true) {
  return {name, offset, TRecordFieldKind::Char, n, read};
}
constexpr TFieldLayout SStr(std::string_view name, std::size_t offset, std::size_t n,
                            bool read = true) {
  return {name, offset, TRecordFieldKind::SStr, n, read};
}
constexpr TFieldLayout Raw(std::string_view name, std::size_t offset, std::size_t n,
                           bool read = true) {
  return {name, offset, TRecordFieldKind::Bytes, n, read};
}
constexpr bool kNotRead = false;

template <class... F>
constexpr TRecordLayout<sizeof...(F)> Make(int table, std::size_t size, F... fields) {
  return {table, size, {fields...}};
}

// Table 1: device-type component counts.
inline constexpr auto kDeviceTypeCounts =
    Make(1, 16, I32("ID", 0), I32("CountShl", 4), I32("CountKey", 8), I32("CountReader", 12));

// Table 2: loops.
inline constexpr auto kLoops =
    Make(2, 71, I32("ID", 0), I32("Address", 4), I32("DeviceID", 8), I32("State", 12),
         I32("Config", 16), I32("GType", 20), Chars("Name", 24, 31), I32("GIndex", 55),
         I32("TimeOutControl", 59), I32("ComputerID", 63), I32("IndexForContactId", 67));

// Table 3: readers.
inline constexpr auto kReaders =
    Make(3, 55, I32("ID", 0), I32("DeviceID", 4), I32("Address", 8), I32("GIndex", 12),
         I32("GType", 16), I32("ComputerID", 20), Chars("Name", 24, 31));

// Table 4: outputs.
inline constexpr auto kOutputs = Make(
    4, 78, I32("ID", 0), I32("DeviceID", 4), I32("GType", 8), I32("Address", 12),
    I32("GIndex2", 16, kNotRead), I32("State", 20, kNotRead), I32("Config", 24), I32("Command", 28),
    I32("TimeOutControl", 32), I32("TimeOutConfig", 36), Chars("Name", 40, 26), I32("GIndex", 66),
    I32("ComputerID", 70), I32("IndexForContactId", 74));

// Table 5: partitions.
inline constexpr auto kPartitions =
    Make(5, 74, I32("ID", 0), I32("GIndex", 4), I32("State", 8, kNotRead), I32("Config", 12),
         I32("AlarmKey", 16, kNotRead), I32("GuardKey", 20, kNotRead), I32("FirstLink", 24),
         I32("LastLink", 28), Chars("Name", 32, 26), I32("Reserved58", 58, kNotRead),
         I32("Reserved62", 62, kNotRead), I32("Reserved66", 66, kNotRead), I32("ComputerID", 70));

// Table 6: partition-to-element links.
inline constexpr auto kPartitionLinks = Make(6, 16, I32("ObjectID", 0), I32("ShleifID", 4),
                                             I32("ItemType", 8), I32("ShleifID2", 12, kNotRead));

// Table 7: groups of partitions.
inline constexpr auto kGroups =
    Make(7, 66, I32("ID", 0), I32("GIndex", 4), I32("State", 8, kNotRead),
         I32("Config", 12, kNotRead), I32("AlarmKey", 16, kNotRead), I32("GuardKey", 20, kNotRead),
         I32("FirstLink", 24), I32("LastLink", 28), Chars("Name", 32, 26),
         I32("Reserved58", 58, kNotRead), I32("ComputerID", 62));

// Table 8: group-to-partition links.
inline constexpr auto kGroupLinks = Make(8, 8, I32("GrObjID", 0, kNotRead), I32("ObjID", 4));

// Table 9: devices.
inline constexpr auto kDevices =
    Make(9, 176, I32("ID", 0), I32("ComPortID", 4), I32("PKUID", 8), I32("GLineNo", 12),
         I32("DeviceType", 16), U8("Priority", 20), I32("Reserved21", 21, kNotRead),
         I32("Reserved25", 25, kNotRead), I32("Reserved29", 29, kNotRead),
         I32("Reserved33", 33, kNotRead), I32("Reserved37", 37, kNotRead),
         I32("Reserved41", 41, kNotRead), I32("Broadcast", 45, kNotRead), Chars("Name", 49, 26),
         I32("GIndex", 75), I32("ComputerID", 79), I32("DeviceVersion", 83),
         Chars("IdContactName", 87, 15), I32("Port", 102, kNotRead),
         SStr("MACAddress", 106, 17, kNotRead), I32("IPAddress", 124, kNotRead),
         I32("IDDevice", 128), I32("DeviceInterface", 132, kNotRead), I32("ExState", 136),
         Raw("Reserved140", 140, 36, kNotRead));

// Table 10: output-to-partition links.
inline constexpr auto kOutputLinks =
    Make(10, 12, I32("KeyID", 0), I32("ObjectID", 4), I32("Status", 8));

// Table 11: ports.
inline constexpr auto kPorts =
    Make(11, 46, I32("ID", 0), I32("Number", 4), I32("Adaptor", 8), I32("PrAdaptor", 12),
         I32("PortType", 16), SStr("AdaptorAddress", 20, 17, kNotRead),
         I32("IPAddress", 38, kNotRead), I32("ProtokolType", 42));

// Table 12: event descriptions.
inline constexpr auto kEventDescriptions = Make(
    12, 125, I32("Event", 0), Chars("Contents", 4, 101), I32("RealEvent", 105),
    I32("Category", 109), I32("FormatView", 113), I32("SoundNumber", 117), I32("AlarmLevel", 121));

// Tables 13, 14, 15, 23 and 21: stored, never read.
inline constexpr auto kUnread13 = Make(13, 12, Raw("Data", 0, 12, kNotRead));
inline constexpr auto kUnread14 = Make(14, 12, Raw("Data", 0, 12, kNotRead));
inline constexpr auto kUnread15 = Make(15, 12, Raw("Data", 0, 12, kNotRead));
inline constexpr auto kUnread21 = Make(21, 16, Raw("Data", 0, 16, kNotRead));
inline constexpr auto kUnread23 = Make(23, 12, Raw("Data", 0, 12, kNotRead));

// Table 16: broadcast lines.
inline constexpr auto kBroadcastLines =
    Make(16, 12, I32("ID", 0, kNotRead), I32("DeviceID", 4), I32("EventGroupID", 8));

// Table 17: event groups.
inline constexpr auto kEventGroups =
    Make(17, 92, I32("ID", 0), Chars("Name", 4, 30), Chars("Comment", 34, 50), I32("FirstLink", 84),
         I32("LastLink", 88));

// Table 18: event-group members.
inline constexpr auto kEventGroupMembers =
    Make(18, 8, I32("EventGroupID", 0, kNotRead), I32("EventID", 4));

// Table 19: access zones.
inline constexpr auto kAccessZones =
    Make(19, 54, I32("ID", 0), I32("GIndex", 4), I32("Config", 8, kNotRead),
         I32("Status", 12, kNotRead), I32("Reserved16", 16, kNotRead),
         I32("Reserved20", 20, kNotRead), Chars("Name", 24, 26), I32("Reserved50", 50, kNotRead));

// Table 20: access points (doors).
inline constexpr auto kAccessPoints = Make(
    20, 130, I32("ID", 0), I32("GIndex", 4), Chars("Name", 8, 26), I32("GType", 34, kNotRead),
    I32("InKeyID", 38), I32("InDuration", 42), I32("InCommand", 46), I32("OutKeyID", 50),
    I32("OutDuration", 54), I32("OutCommand", 58), I32("IndexZone1", 62), I32("IndexZone2", 66),
    I32("Mode", 70), I32("Config", 74, kNotRead), I32("Reserved78", 78, kNotRead),
    I32("ComputerID", 82), Raw("Reserved86", 86, 8, kNotRead), I32("Weight0", 94, kNotRead),
    I32("WeightDiscret", 98, kNotRead), I32("DeltaWeightStable", 102, kNotRead),
    I32("DurationDoorOpen", 106, kNotRead), I32("DurationDoorOpenClose", 110, kNotRead),
    I32("TimeFilter", 114, kNotRead), I32("TimeStep", 118, kNotRead),
    I32("MinPersonWeight", 122, kNotRead), I32("Reserved126", 126, kNotRead));

// Table 22: time windows.
inline constexpr auto kTimeWindows =
    Make(22, 278, I32("ID", 0), Raw("Calendar", 4, 240), Chars("Name", 244, 26),
         I32("FirstInterval", 270), I32("LastInterval", 274));

// Table 24: time intervals.
inline constexpr auto kTimeIntervals =
    Make(24, 32, I32("ID", 0), I32("Num", 4, kNotRead), I32("TimeID", 8, kNotRead),
         Date("Start", 12), Date("Finish", 20), I32("Days", 28));

// Table 25: access levels.
inline constexpr auto kAccessLevels = Make(25, 30, I32("ID", 0), Chars("Name", 4, 26));

// Table 26: rights of access levels.
inline constexpr auto kAccessRights =
    Make(26, 64, I32("ID", 0), I32("GroupID", 4), I32("Mode", 8), I32("AccessID", 12),
         I32("HasObject", 16), I32("Config", 20), I32("TimeZone", 24), I32("Antipassback", 28),
         Date("PardonTime", 32), I32("ConfirmID", 40), I32("ConfirmID2", 44), I32("Flags", 48),
         I32("Reserved52", 52, kNotRead), I32("ZoneRight", 56), I32("RightObjectID", 60));

// Table 27: employees.
inline constexpr auto kEmployees = Make(
    27, 142, I32("ID", 0), I32("Status", 4, kNotRead), Chars("TabNumber", 8, 24),
    I32("Section", 32), Chars("Name", 36, 26), Chars("FirstName", 62, 26), Chars("MidName", 88, 26),
    I32("PersonIndex", 114), I32("IndexForContactId", 118), Date("BirthDate", 122),
    I32("Weight", 130, kNotRead), I32("Delta_weight", 134, kNotRead), I32("Config", 138, kNotRead));

// Table 28: reader links.
inline constexpr auto kReaderLinks = Make(
    28, 25, I32("ID", 0, kNotRead), I32("ReaderID", 4), I32("Mode", 8), I32("AccessPointID", 12),
    I32("ModeAcess", 16), U8("AllObjects", 20), I32("PenalID", 21, kNotRead));

// Table 29: departments.
inline constexpr auto kDepartments =
    Make(29, 81, I32("ID", 0), I32("Number", 4), I32("Reserved8", 8, kNotRead), I32("GroupID", 12),
         SStr("Name", 16, 64));

// Table 30: keys and passwords.
inline constexpr auto kKeys = Make(
    30, 864, I32("ID", 0), I32("Owner", 4), I32("GType", 8), I32("Config", 12),
    I32("GrStatus", 16, kNotRead), I32("GroupId", 20), I32("Status", 24, kNotRead),
    Date("Start", 28), Date("Finish", 36), Raw("Codep", 44, 20), I32("GTypeCodeAdd", 64, kNotRead),
    Raw("CodepAdd", 68, 20), I32("Reserved88", 88, kNotRead), Raw("fingertemplate", 92, 768),
    I32("Reserved860", 860, kNotRead));

// Table 32: event replies.
inline constexpr auto kEventReplies =
    Make(32, 28, I32("ID", 0), I32("Source", 4), I32("EventType", 8), I32("UnitID", 12),
         I32("ScriptID", 16), I32("Data", 20), I32("DataType", 24));

// Table 33: holidays (filled from the XML base only).
inline constexpr auto kHolidays = Make(33, 38, I32("ID", 0, kNotRead),
                                       Chars("Name", 4, 26, kNotRead), Date("GDate", 30, kNotRead));

// Table 34: element types.
inline constexpr auto kElementTypes =
    Make(34, 83, I32("ID", 0), I32("DeviceType", 4), I32("DeviceVersion", 8),
         I32("ElementType", 12), Chars("Name", 16, 51), I32("CountShl", 67), I32("CountKey", 71),
         I32("CountReader", 75), I32("EventGroupID", 79));

// Table 35: broadcast elements.
inline constexpr auto kBroadcastElements =
    Make(35, 12, I32("DevID", 0), I32("GType", 4), I32("UnitId", 8));

// Table 36: event renames.
inline constexpr auto kEventRenames =
    Make(36, 16, I32("ItemType", 0), I32("ItemId", 4), I32("ItemEvent", 8), I32("EventId", 12));

// Table 37: cameras. The camera keeps the values at 202 and 222 as they are;
// CameraMode is its option (1 changes the state video-server event 1203
// gives).
inline constexpr auto kCameras =
    Make(37, 412, I32("ID", 0), I32("Reserved4", 4, kNotRead), SStr("Name", 8, 193),
         I32("Value202", 202), I32("Reserved206", 206, kNotRead), I32("CameraIndex", 210),
         I32("Reserved214", 214, kNotRead), I32("VideoSystemID", 218), I32("Value222", 222),
         I32("CameraMode", 226), Raw("Reserved230", 230, 23, kNotRead), I16("CameraState", 253),
         Raw("Reserved255", 255, 157, kNotRead));

// Table 38: video systems.
inline constexpr auto kVideoSystems =
    Make(38, 414, I32("ID", 0), SStr("Name", 4, 128), I32("VinspType", 133), I32("GIndex", 137),
         SStr("TCP_IP", 141, 64, kNotRead), SStr("vInspParams", 206, 128, kNotRead),
         I32("ActiveX", 335, kNotRead), I32("ComputerID", 339),
         Raw("Reserved343", 343, 6, kNotRead), SStr("TCP_IP2", 349, 64, kNotRead));

// Table 41: phone numbers.
inline constexpr auto kPhoneNumbers = Make(41, 29, I32("ID", 0), Chars("Phone_Number", 4, 25));

// Table 42: phone-number links.
inline constexpr auto kPhoneLinks =
    Make(42, 12, I32("ID", 0), I32("id_phone", 4), I32("id_rslines", 8));

static_assert(kDeviceTypeCounts.FillsRecord() && kLoops.FillsRecord() && kReaders.FillsRecord() &&
              kOutputs.FillsRecord() && kPartitions.FillsRecord() &&
              kPartitionLinks.FillsRecord() && kGroups.FillsRecord() && kGroupLinks.FillsRecord() &&
              kDevices.FillsRecord() && kOutputLinks.FillsRecord() && kPorts.FillsRecord() &&
              kEventDescriptions.FillsRecord());
static_assert(kUnread13.FillsRecord() && kUnread14.FillsRecord() && kUnread15.FillsRecord() &&
              kUnread21.FillsRecord() && kUnread23.FillsRecord() && kBroadcastLines.FillsRecord() &&
              kEventGroups.FillsRecord() && kEventGroupMembers.FillsRecord() &&
              kAccessZones.FillsRecord() && kAccessPoints.FillsRecord() &&
              kTimeWindows.FillsRecord() && kTimeIntervals.FillsRecord());
static_assert(kAccessLevels.FillsRecord() && kAccessRights.FillsRecord() &&
              kEmployees.FillsRecord() && kReaderLinks.FillsRecord() &&
              kDepartments.FillsRecord() && kKeys.FillsRecord() && kEventReplies.FillsRecord() &&
              kHolidays.FillsRecord() && kElementTypes.FillsRecord() &&
              kBroadcastElements.FillsRecord() && kEventRenames.FillsRecord() &&
              kCameras.FillsRecord() && kVideoSystems.FillsRecord() &&
              kPhoneNumbers.FillsRecord() && kPhoneLinks.FillsRecord());

}  // namespace layout

// The layout of table n; nullopt for 31, 39, 40 and numbers outside 1..42.
std::optional<TLayoutInfo> LayoutOf(int n);

// --- Reading and writing one field ----------------------------------------------

// The field's value in `record`; a field past the record's end reads 0 (or
// its part inside the record, for texts and bytes).
std::int32_t ReadFieldInt(std::string_view record,
                          const TFieldLayout& field);  // int32, byte, int16
double ReadFieldDate(std::string_view record, const TFieldLayout& field);
std::string ReadFieldText(std::string_view record, const TFieldLayout& field);  // char, sstr
std::string_view ReadFieldBytes(std::string_view record, const TFieldLayout& field);

// Writers for the folders and the rewritten fields; a field past the
// record's end is not written. A text is cut to its field (char[n] gets a
// NUL when shorter, sstr[n] its length byte); bytes are cut or zero-filled.
void WriteFieldInt(std::string& record, const TFieldLayout& field, std::int64_t value);
void WriteFieldDate(std::string& record, const TFieldLayout& field, double value);
void WriteFieldText(std::string& record, const TFieldLayout& field, std::string_view text);
void WriteFieldBytes(std::string& record, const TFieldLayout& field, std::string_view bytes);

// A name given as a template argument ("ID"), for reading by name.
template <std::size_t K>
struct TFieldName {
  char Text[K] = {};
  constexpr TFieldName(const char (&s)[K]) { std::copy_n(s, K, Text); }
  constexpr std::string_view View() const { return std::string_view(Text, K - 1); }
};

// A read view over one record of layout L: the bytes stay in the store.
template <const auto& L>
class TRecordView {
 public:
  static constexpr int kTable = L.Table;
  static constexpr std::size_t kSize = L.Size;

  constexpr TRecordView() = default;
  explicit constexpr TRecordView(std::string_view bytes) : bytes_(bytes) {}
  std::string_view Bytes() const { return bytes_; }

  // The field of that name as its kind gives it: int32_t, uint8_t, int16_t,
  // double, std::string (char, sstr) or std::string_view (bytes).
  template <TFieldName Name>
  auto Get() const {
    constexpr std::size_t index = L.Find(Name.View());
    static_assert(index < L.Fields.size(), "no field of that name in this record");
    constexpr TFieldLayout f = L.Fields[index];
    if constexpr (f.Kind == TRecordFieldKind::Int32) {
      return GetLE<std::int32_t>(Span(), f.Offset);
    } else if constexpr (f.Kind == TRecordFieldKind::Byte) {
      return GetLE<std::uint8_t>(Span(), f.Offset);
    } else if constexpr (f.Kind == TRecordFieldKind::Int16) {
      return GetLE<std::int16_t>(Span(), f.Offset);
    } else if constexpr (f.Kind == TRecordFieldKind::Date) {
      return GetLE<double>(Span(), f.Offset);
    } else if constexpr (f.Kind == TRecordFieldKind::Bytes) {
      return ReadFieldBytes(bytes_, f);
    } else {
      return ReadFieldText(bytes_, f);
    }
  }

 private:
  std::span<const std::uint8_t> Span() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
  }
  std::string_view bytes_;
};

// Writes a field of layout L by name (the rewritten fields of table 26).
template <const auto& L, TFieldName Name>
void SetField(std::string& record, std::int64_t value) {
  constexpr std::size_t index = L.Find(Name.View());
  static_assert(index < L.Fields.size(), "no field of that name in this record");
  static_assert(L.Fields[index].Kind == TRecordFieldKind::Int32 ||
                L.Fields[index].Kind == TRecordFieldKind::Byte ||
                L.Fields[index].Kind == TRecordFieldKind::Int16);
  WriteFieldInt(record, L.Fields[index], value);
}

// Whether `position` names a record of a table of `length` records.
constexpr bool IsPosition(std::int64_t position, std::size_t length) {
  return position >= 0 && static_cast<std::uint64_t>(position) < length;
}

// The view of the record at `position` of the view's table; nothing for a
// negative position or one past the table's end.
template <class View>
std::optional<View> RecordAt(const TConfigTables& tables, std::int64_t position) {
  const TRecordTable& table = tables.Table(View::kTable);
  if (!IsPosition(position, table.size())) return std::nullopt;
  return View(table[static_cast<std::size_t>(position)]);
}

// The view of record i, which the caller knows is inside the table.
template <class View>
View RecordOf(const TConfigTables& tables, std::size_t i) {
  return View(tables.Table(View::kTable)[i]);
}

template <class View>
std::size_t RecordCount(const TConfigTables& tables) {
  return tables.Length(View::kTable);
}

// --- Typed views ------------------------------------------------------------------

#define KES_FIELD(type, name) \
  type name() const {         \
    return Get<#name>();      \
  }

struct TDeviceTypeCountRecord : TRecordView<layout::kDeviceTypeCounts> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, CountShl)
  KES_FIELD(std::int32_t, CountKey)
  KES_FIELD(std::int32_t, CountReader)
};

struct TLoopRecord : TRecordView<layout::kLoops> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, Address)
  KES_FIELD(std::int32_t, DeviceID)
  KES_FIELD(std::int32_t, State)
  KES_FIELD(std::int32_t, Config)
  KES_FIELD(std::int32_t, GType)
  KES_FIELD(std::string, Name)
  KES_FIELD(std::int32_t, GIndex)
  KES_FIELD(std::int32_t, TimeOutControl)
  KES_FIELD(std::int32_t, ComputerID)
  KES_FIELD(std::int32_t, IndexForContactId)
};

struct TReaderRecord : TRecordView<layout::kReaders> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, DeviceID)
  KES_FIELD(std::int32_t, Address)
  KES_FIELD(std::int32_t, GIndex)
  KES_FIELD(std::int32_t, GType)
  KES_FIELD(std::int32_t, ComputerID)
  KES_FIELD(std::string, Name)
};

struct TOutputRecord : TRecordView<layout::kOutputs> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, DeviceID)
  KES_FIELD(std::int32_t, GType)
  KES_FIELD(std::int32_t, Address)
  KES_FIELD(std::int32_t, Config)
  KES_FIELD(std::int32_t, Command)
  KES_FIELD(std::int32_t, TimeOutControl)
  KES_FIELD(std::int32_t, TimeOutConfig)
  KES_FIELD(std::string, Name)
  // The output's index (offset 66).
  KES_FIELD(std::int32_t, GIndex)
  KES_FIELD(std::int32_t, ComputerID)
  KES_FIELD(std::int32_t, IndexForContactId)
};

struct TPartitionRecord : TRecordView<layout::kPartitions> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, GIndex)
  KES_FIELD(std::int32_t, Config)
  KES_FIELD(std::int32_t, FirstLink)
  KES_FIELD(std::int32_t, LastLink)
  KES_FIELD(std::string, Name)
  KES_FIELD(std::int32_t, ComputerID)
};

struct TPartitionLinkRecord : TRecordView<layout::kPartitionLinks> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ObjectID)
  KES_FIELD(std::int32_t, ShleifID)
  KES_FIELD(std::int32_t, ItemType)
};

struct TGroupRecord : TRecordView<layout::kGroups> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, GIndex)
  KES_FIELD(std::int32_t, FirstLink)
  KES_FIELD(std::int32_t, LastLink)
  KES_FIELD(std::string, Name)
  KES_FIELD(std::int32_t, ComputerID)
};

struct TGroupLinkRecord : TRecordView<layout::kGroupLinks> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ObjID)
};

struct TDeviceRecord : TRecordView<layout::kDevices> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, ComPortID)
  KES_FIELD(std::int32_t, PKUID)
  KES_FIELD(std::int32_t, GLineNo)
  KES_FIELD(std::int32_t, DeviceType)
  KES_FIELD(std::uint8_t, Priority)
  KES_FIELD(std::string, Name)
  KES_FIELD(std::int32_t, GIndex)
  KES_FIELD(std::int32_t, ComputerID)
  KES_FIELD(std::int32_t, DeviceVersion)
  KES_FIELD(std::string, IdContactName)
  KES_FIELD(std::string, MACAddress)
  KES_FIELD(std::int32_t, IPAddress)
  KES_FIELD(std::int32_t, IDDevice)
  KES_FIELD(std::int32_t, ExState)
};

struct TOutputLinkRecord : TRecordView<layout::kOutputLinks> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, KeyID)
  KES_FIELD(std::int32_t, ObjectID)
  KES_FIELD(std::int32_t, Status)
};

struct TPortRecord : TRecordView<layout::kPorts> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, Number)
  KES_FIELD(std::int32_t, Adaptor)
  KES_FIELD(std::int32_t, PrAdaptor)
  KES_FIELD(std::int32_t, PortType)
  KES_FIELD(std::string, AdaptorAddress)
  KES_FIELD(std::int32_t, IPAddress)
  KES_FIELD(std::int32_t, ProtokolType)
};

// Tables 12, 17 and 18 as the linking steps look into them (the event
// collections read them whole through their own readers).
struct TEventDescriptionView : TRecordView<layout::kEventDescriptions> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, Event)
  KES_FIELD(std::string, Contents)
};

struct TEventGroupView : TRecordView<layout::kEventGroups> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::string, Name)
  KES_FIELD(std::int32_t, FirstLink)
  KES_FIELD(std::int32_t, LastLink)
};

struct TEventGroupMemberView : TRecordView<layout::kEventGroupMembers> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, EventID)
};

struct TBroadcastLineRecord : TRecordView<layout::kBroadcastLines> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, DeviceID)
  KES_FIELD(std::int32_t, EventGroupID)
};

struct TAccessZoneRecord : TRecordView<layout::kAccessZones> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, GIndex)
  KES_FIELD(std::string, Name)
};

struct TAccessPointRecord : TRecordView<layout::kAccessPoints> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, GIndex)
  KES_FIELD(std::string, Name)
  KES_FIELD(std::int32_t, GType)
  KES_FIELD(std::int32_t, InKeyID)
  KES_FIELD(std::int32_t, InDuration)
  KES_FIELD(std::int32_t, InCommand)
  KES_FIELD(std::int32_t, OutKeyID)
  KES_FIELD(std::int32_t, OutDuration)
  KES_FIELD(std::int32_t, OutCommand)
  KES_FIELD(std::int32_t, IndexZone1)
  KES_FIELD(std::int32_t, IndexZone2)
  KES_FIELD(std::int32_t, Mode)
  KES_FIELD(std::int32_t, ComputerID)
};

struct TTimeWindowRecord : TRecordView<layout::kTimeWindows> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  // The 240 bytes of day types, whole.
  KES_FIELD(std::string_view, Calendar)
  KES_FIELD(std::string, Name)
  KES_FIELD(std::int32_t, FirstInterval)
  KES_FIELD(std::int32_t, LastInterval)
};

struct TTimeIntervalRecord : TRecordView<layout::kTimeIntervals> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(double, Start)
  KES_FIELD(double, Finish)
  KES_FIELD(std::int32_t, Days)
};

struct TAccessLevelRecord : TRecordView<layout::kAccessLevels> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::string, Name)
};

// The linking writes back Config, ConfirmID, ConfirmID2 and ZoneRight: use
// SetField<layout::kAccessRights, "Config">(record, value) on the stored
// record.
struct TAccessRightRecord : TRecordView<layout::kAccessRights> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, GroupID)
  KES_FIELD(std::int32_t, Mode)
  KES_FIELD(std::int32_t, AccessID)
  KES_FIELD(std::int32_t, HasObject)
  KES_FIELD(std::int32_t, Config)
  KES_FIELD(std::int32_t, TimeZone)
  KES_FIELD(std::int32_t, Antipassback)
  KES_FIELD(double, PardonTime)
  KES_FIELD(std::int32_t, ConfirmID)
  KES_FIELD(std::int32_t, ConfirmID2)
  KES_FIELD(std::int32_t, Flags)
  KES_FIELD(std::int32_t, ZoneRight)
  KES_FIELD(std::int32_t, RightObjectID)
};

struct TEmployeeRecord : TRecordView<layout::kEmployees> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::string, TabNumber)
  KES_FIELD(std::int32_t, Section)
  KES_FIELD(std::string, Name)
  KES_FIELD(std::string, FirstName)
  KES_FIELD(std::string, MidName)
  KES_FIELD(std::int32_t, PersonIndex)
  KES_FIELD(std::int32_t, IndexForContactId)
  KES_FIELD(double, BirthDate)
};

struct TReaderLinkRecord : TRecordView<layout::kReaderLinks> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ReaderID)
  KES_FIELD(std::int32_t, Mode)
  KES_FIELD(std::int32_t, AccessPointID)
  KES_FIELD(std::int32_t, ModeAcess)
  KES_FIELD(std::uint8_t, AllObjects)
};

struct TDepartmentRecord : TRecordView<layout::kDepartments> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, Number)
  KES_FIELD(std::int32_t, GroupID)
  KES_FIELD(std::string, Name)
};

struct TKeyRecord : TRecordView<layout::kKeys> {
  using TRecordView::TRecordView;
  // Longest code a code field holds after its length byte.
  static constexpr std::size_t kMaxCodeBytes = 19;

  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, Owner)
  KES_FIELD(std::int32_t, GType)
  KES_FIELD(std::int32_t, Config)
  KES_FIELD(std::int32_t, GroupId)
  KES_FIELD(double, Start)
  KES_FIELD(double, Finish)
  // The 20 bytes of each code field, whole (length byte first).
  KES_FIELD(std::string_view, Codep)
  KES_FIELD(std::string_view, CodepAdd)
  KES_FIELD(std::string_view, fingertemplate)
  // The code bytes alone: as many as the length byte says, at most 19.
  std::string_view Code() const { return CodeOf(Codep()); }
  std::string_view CodeAdd() const { return CodeOf(CodepAdd()); }

 private:
  static std::string_view CodeOf(std::string_view field) {
    if (field.empty()) return {};
    const std::size_t n = std::min<std::size_t>(static_cast<std::uint8_t>(field[0]), kMaxCodeBytes);
    return field.substr(1, n);
  }
};

struct TEventReplyRecord : TRecordView<layout::kEventReplies> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, Source)
  KES_FIELD(std::int32_t, EventType)
  KES_FIELD(std::int32_t, UnitID)
  KES_FIELD(std::int32_t, ScriptID)
  KES_FIELD(std::int32_t, Data)
  KES_FIELD(std::int32_t, DataType)
};

struct THolidayRecord : TRecordView<layout::kHolidays> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::string, Name)
  KES_FIELD(double, GDate)
};

struct TElementTypeRecord : TRecordView<layout::kElementTypes> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, DeviceType)
  KES_FIELD(std::int32_t, DeviceVersion)
  KES_FIELD(std::int32_t, ElementType)
  KES_FIELD(std::string, Name)
  KES_FIELD(std::int32_t, CountShl)
  KES_FIELD(std::int32_t, CountKey)
  KES_FIELD(std::int32_t, CountReader)
  KES_FIELD(std::int32_t, EventGroupID)
};

struct TBroadcastElementRecord : TRecordView<layout::kBroadcastElements> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, DevID)
  KES_FIELD(std::int32_t, GType)
  KES_FIELD(std::int32_t, UnitId)
};

struct TEventRenameRecord : TRecordView<layout::kEventRenames> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ItemType)
  KES_FIELD(std::int32_t, ItemId)
  KES_FIELD(std::int32_t, ItemEvent)
  KES_FIELD(std::int32_t, EventId)
};

struct TCameraRecord : TRecordView<layout::kCameras> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::string, Name)
  KES_FIELD(std::int32_t, Value202)
  KES_FIELD(std::int32_t, CameraIndex)
  KES_FIELD(std::int32_t, VideoSystemID)
  KES_FIELD(std::int32_t, Value222)
  KES_FIELD(std::int32_t, CameraMode)
  // -1: none.
  KES_FIELD(std::int16_t, CameraState)
};

struct TVideoSystemRecord : TRecordView<layout::kVideoSystems> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::string, Name)
  KES_FIELD(std::int32_t, VinspType)
  KES_FIELD(std::int32_t, GIndex)
  KES_FIELD(std::string, TCP_IP)
  KES_FIELD(std::string, vInspParams)
  KES_FIELD(std::int32_t, ComputerID)
};

struct TPhoneNumberRecord : TRecordView<layout::kPhoneNumbers> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::string, Phone_Number)
};

struct TPhoneLinkRecord : TRecordView<layout::kPhoneLinks> {
  using TRecordView::TRecordView;
  KES_FIELD(std::int32_t, ID)
  KES_FIELD(std::int32_t, id_phone)
  KES_FIELD(std::int32_t, id_rslines)
};

#undef KES_FIELD

}  // namespace kes::core
