// A builder of configuration tables for tests: one struct per table with the
// record's fields, written into the store at the byte offsets the operator
// shell uses. The offsets are written out here, field by field, and not taken
// from core/config/ConfigRecords.h, so that the two check each other.
//
// Fields start at 0, but position references start at none (-1) and runs of
// links at the empty run (FirstLink 0, LastLink -1) wherever the shell would
// write them so: a device's PKUID, a door's relays and zones, a key's Owner
// and GroupId, a right's TimeZone and confirming levels, a reply's UnitID and
// ScriptID, an element type's EventGroupID, a camera's CameraState.
//
//   TTransferBuilder b(tables);
//   const int port = b.Add(tb::Port{.ID = 1, .Number = 1});
//   b.Add(tb::Device{.ID = 10, .ComPortID = port, .GLineNo = 3, .DeviceType = 16});
//
// Add appends the record to its table, marks the table received and answers
// the record's position.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/config/ConfigTables.h"
#include "core/config/ConfigTransfer.h"

namespace kes::core::testing {

namespace tb {

// Writers at literal offsets of a record of a known size.
class TRecordBytes {
 public:
  // The record gets its full size here, zero-filled, and the writers store through at(), so an
  // offset past the end throws std::out_of_range instead of growing the record. Bytes that no
  // writer touches stay zero.
  explicit TRecordBytes(std::size_t size) : bytes_(size, '\0') {}
  // Stores four bytes, low byte first, whatever the host's byte order: 258 becomes 02 01 00 00 and
  // -1 becomes FF FF FF FF. Writing byte by byte also lets a field sit at an odd offset, which
  // packed records such as Device need.
  TRecordBytes& I32(std::size_t offset, std::int32_t v) {
    // The shifts work on the unsigned bit pattern, so a negative value is split like any other.
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes_.at(offset + i) = static_cast<char>(u >> (8 * i));
    return *this;
  }
  // The two-byte counterpart of I32, low byte first; -1 becomes FF FF. Using I32 for such a field
  // would overwrite the two bytes after it.
  TRecordBytes& I16(std::size_t offset, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    for (int i = 0; i < 2; ++i) bytes_.at(offset + i) = static_cast<char>(u >> (8 * i));
    return *this;
  }
  TRecordBytes& U8(std::size_t offset, std::uint8_t v) {
    bytes_.at(offset) = static_cast<char>(v);
    return *this;
  }
  // Stores the eight bytes of the double itself, low byte first, with no conversion of the value:
  // 1.0 has the bits 3FF0000000000000 and is written as six zero bytes, then F0 3F.
  TRecordBytes& Date(std::size_t offset, double v) {
    const auto u = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) bytes_.at(offset + i) = static_cast<char>(u >> (8 * i));
    return *this;
  }
  // char[n]: at most n characters, a NUL after a shorter text.
  TRecordBytes& Chars(std::size_t offset, std::size_t n, std::string_view text) {
    // No terminator is written: the NUL after a shorter text is the constructor's zero fill. A
    // text of n or more characters fills the field and leaves no NUL, so 30 characters in a field
    // of 26 keep the first 26 and run right up to the next field.
    const std::size_t k = std::min(n, text.size());
    for (std::size_t i = 0; i < k; ++i) bytes_.at(offset + i) = text[i];
    return *this;
  }
  // sstr[n]: the length byte, then the characters. `length` < 0: the
  // text's length (cut to n); otherwise the length byte as given.
  TRecordBytes& SStr(std::size_t offset, std::size_t n, std::string_view text, int length = -1) {
    // The field takes n + 1 bytes, the length byte included, so the next field starts at offset +
    // 1 + n: with n = 17 at offset 106 that is 124.
    const std::size_t k = std::min(n, text.size());
    // A given length changes this byte alone; the characters are still cut to n. With the text
    // "abc" and length 200 the byte is C8 and three characters follow, so the two can disagree. A
    // length above 255 keeps its low eight bits.
    bytes_.at(offset) = static_cast<char>(length < 0 ? k : static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < k; ++i) bytes_.at(offset + 1 + i) = text[i];
    return *this;
  }
  // For binary fields: zero bytes in the input are data like any other, so the view must carry its
  // size and not come from a NUL-ended literal. Longer input is cut to n and shorter input leaves
  // the rest zero.
  TRecordBytes& Raw(std::size_t offset, std::size_t n, std::string_view bytes) {
    const std::size_t k = std::min(n, bytes.size());
    for (std::size_t i = 0; i < k; ++i) bytes_.at(offset + i) = bytes[i];
    return *this;
  }
  // Ends a chain of writers. It moves the bytes out by value, so the result outlives the temporary
  // writer it came from; the writer must not be used for further fields afterwards.
  std::string Take() { return std::move(bytes_); }

 private:
  // Its length stays as constructed until Take, which is what makes the bounds check in the
  // writers a check against the record size.
  std::string bytes_{};
};

// The shape shared by the structs here: an aggregate whose kTable tells TTransferBuilder::Add the
// table and whose Bytes gives the record. Designated initializers must name members in the order
// of declaration, so reordering members breaks callers.
struct DeviceTypeCount {
  static constexpr int kTable = 1;
  std::int32_t ID = 0, CountShl = 0, CountKey = 0, CountReader = 0;
  std::string Bytes() const {
    // The size is the end of the last field, here 12 + 4 = 16. A size too small makes a writer
    // throw; one too large goes unnoticed here and leaves zero bytes at the end.
    return TRecordBytes(16)
        .I32(0, ID)
        .I32(4, CountShl)
        .I32(8, CountKey)
        .I32(12, CountReader)
        .Take();
  }
};

// Name covers bytes 24 to 54, so the integers after it start at 55 and are unaligned; the last one
// ends at 67 + 4 = 71.
struct Loop {
  static constexpr int kTable = 2;
  std::int32_t ID = 0, Address = 0, DeviceID = 0, State = 0, Config = 0, GType = 0;
  std::string Name{};
  std::int32_t GIndex = 0, TimeOutControl = 0, ComputerID = 0, IndexForContactId = 0;
  std::string Bytes() const {
    return TRecordBytes(71)
        .I32(0, ID)
        .I32(4, Address)
        .I32(8, DeviceID)
        .I32(12, State)
        .I32(16, Config)
        .I32(20, GType)
        .Chars(24, 31, Name)
        .I32(55, GIndex)
        .I32(59, TimeOutControl)
        .I32(63, ComputerID)
        .I32(67, IndexForContactId)
        .Take();
  }
};

// The record ends with the name field, 24 + 31 = 55, so a name of 31 characters or more leaves the
// record without a closing NUL.
struct Reader {
  static constexpr int kTable = 3;
  std::int32_t ID = 0, DeviceID = 0, Address = 0, GIndex = 0, GType = 0, ComputerID = 0;
  std::string Name{};
  std::string Bytes() const {
    return TRecordBytes(55)
        .I32(0, ID)
        .I32(4, DeviceID)
        .I32(8, Address)
        .I32(12, GIndex)
        .I32(16, GType)
        .I32(20, ComputerID)
        .Chars(24, 31, Name)
        .Take();
  }
};

// GIndex2 at 16 and GIndex at 66 are separate fields, and setting one does not set the other. Name
// is 26 bytes wide here, against 31 in Loop and Reader.
struct Output {
  static constexpr int kTable = 4;
  std::int32_t ID = 0, DeviceID = 0, GType = 0, Address = 0, GIndex2 = 0, State = 0, Config = 0,
               Command = 0, TimeOutControl = 0, TimeOutConfig = 0;
  std::string Name{};
  std::int32_t GIndex = 0, ComputerID = 0, IndexForContactId = 0;
  std::string Bytes() const {
    return TRecordBytes(78)
        .I32(0, ID)
        .I32(4, DeviceID)
        .I32(8, GType)
        .I32(12, Address)
        .I32(16, GIndex2)
        .I32(20, State)
        .I32(24, Config)
        .I32(28, Command)
        .I32(32, TimeOutControl)
        .I32(36, TimeOutConfig)
        .Chars(40, 26, Name)
        .I32(66, GIndex)
        .I32(70, ComputerID)
        .I32(74, IndexForContactId)
        .Take();
  }
};

// A record added with no links set has the run 0 to -1, whose last position lies before its first.
// FirstLink alone would not show that it is empty, since 0 is also a valid position.
struct Partition {
  static constexpr int kTable = 5;
  std::int32_t ID = 0, GIndex = 0, State = 0, Config = 0, AlarmKey = 0, GuardKey = 0, FirstLink = 0,
               LastLink = -1;
  std::string Name{};
  // The reserved words can be set like other fields, so a test can put values in them; left alone
  // they are written as zeros.
  std::int32_t Reserved58 = 0, Reserved62 = 0, Reserved66 = 0, ComputerID = 0;
  std::string Bytes() const {
    return TRecordBytes(74)
        .I32(0, ID)
        .I32(4, GIndex)
        .I32(8, State)
        .I32(12, Config)
        .I32(16, AlarmKey)
        .I32(20, GuardKey)
        .I32(24, FirstLink)
        .I32(28, LastLink)
        .Chars(32, 26, Name)
        .I32(58, Reserved58)
        .I32(62, Reserved62)
        .I32(66, Reserved66)
        .I32(70, ComputerID)
        .Take();
  }
};

struct PartitionLink {
  static constexpr int kTable = 6;
  std::int32_t ObjectID = 0, ShleifID = 0, ItemType = 0, ShleifID2 = 0;
  std::string Bytes() const {
    return TRecordBytes(16)
        .I32(0, ObjectID)
        .I32(4, ShleifID)
        .I32(8, ItemType)
        .I32(12, ShleifID2)
        .Take();
  }
};

// Laid out like Partition up to offset 58, but with one reserved word there instead of three, so
// ComputerID lies at 62 and not at 70 and the record is 66 bytes. Bytes of one struct do not fit
// the other's table.
struct Group {
  static constexpr int kTable = 7;
  std::int32_t ID = 0, GIndex = 0, State = 0, Config = 0, AlarmKey = 0, GuardKey = 0, FirstLink = 0,
               LastLink = -1;
  std::string Name{};
  std::int32_t Reserved58 = 0, ComputerID = 0;
  std::string Bytes() const {
    return TRecordBytes(66)
        .I32(0, ID)
        .I32(4, GIndex)
        .I32(8, State)
        .I32(12, Config)
        .I32(16, AlarmKey)
        .I32(20, GuardKey)
        .I32(24, FirstLink)
        .I32(28, LastLink)
        .Chars(32, 26, Name)
        .I32(58, Reserved58)
        .I32(62, ComputerID)
        .Take();
  }
};

struct GroupLink {
  static constexpr int kTable = 8;
  std::int32_t GrObjID = 0, ObjID = 0;
  std::string Bytes() const { return TRecordBytes(8).I32(0, GrObjID).I32(4, ObjID).Take(); }
};

// ComPortID takes the position that Add answered for the port, not the port's ID. Its default 0 is
// itself a position, that of the first port, whereas PKUID starts at none.
struct Device {
  static constexpr int kTable = 9;
  std::int32_t ID = 0, ComPortID = 0, PKUID = -1, GLineNo = 0, DeviceType = 0;
  // One byte wide, which puts the fields after it on odd offsets from 21 on. Written with I32 it
  // would spill into Reserved21.
  std::uint8_t Priority = 0;
  std::int32_t Reserved21 = 0, Reserved25 = 0, Reserved29 = 0, Reserved33 = 0, Reserved37 = 0,
               Reserved41 = 0, Broadcast = 0;
  std::string Name{};
  std::int32_t GIndex = 0, ComputerID = 0, DeviceVersion = 0;
  std::string IdContactName{};
  std::int32_t Port = 0;
  std::string MACAddress{};
  std::int32_t IPAddress = 0, IDDevice = 0, DeviceInterface = 0, ExState = 0;
  std::string Reserved140{};
  std::string Bytes() const {
    // The widths that are easy to get wrong: Name 49 + 26 = 75, IdContactName 87 + 15 = 102,
    // MACAddress 106 + 1 + 17 = 124 with its length byte, and the reserved block 140 + 36 = 176,
    // the end of the record.
    return TRecordBytes(176)
        .I32(0, ID)
        .I32(4, ComPortID)
        .I32(8, PKUID)
        .I32(12, GLineNo)
        .I32(16, DeviceType)
        .U8(20, Priority)
        .I32(21, Reserved21)
        .I32(25, Reserved25)
        .I32(29, Reserved29)
        .I32(33, Reserved33)
        .I32(37, Reserved37)
        .I32(41, Reserved41)
        .I32(45, Broadcast)
        .Chars(49, 26, Name)
        .I32(75, GIndex)
        .I32(79, ComputerID)
        .I32(83, DeviceVersion)
        .Chars(87, 15, IdContactName)
        .I32(102, Port)
        .SStr(106, 17, MACAddress)
        .I32(124, IPAddress)
        .I32(128, IDDevice)
        .I32(132, DeviceInterface)
        .I32(136, ExState)
        .Raw(140, 36, Reserved140)
        .Take();
  }
};

struct OutputLink {
  static constexpr int kTable = 10;
  std::int32_t KeyID = 0, ObjectID = 0, Status = 0;
  std::string Bytes() const {
    return TRecordBytes(12).I32(0, KeyID).I32(4, ObjectID).I32(8, Status).Take();
  }
};

// AdaptorAddress has a length byte before its 17 characters, so it covers 20 to 37 and IPAddress
// follows at 38.
struct Port {
  static constexpr int kTable = 11;
  std::int32_t ID = 0, Number = 0, Adaptor = 0, PrAdaptor = 0, PortType = 0;
  std::string AdaptorAddress{};
  std::int32_t IPAddress = 0, ProtokolType = 0;
  std::string Bytes() const {
    return TRecordBytes(46)
        .I32(0, ID)
        .I32(4, Number)
        .I32(8, Adaptor)
        .I32(12, PrAdaptor)
        .I32(16, PortType)
        .SStr(20, 17, AdaptorAddress)
        .I32(38, IPAddress)
        .I32(42, ProtokolType)
        .Take();
  }
};

// There is no ID field: the first word is Event. Contents covers 4 to 104, a width of 101, which
// puts the integers after it on odd offsets.
struct EventDescription {
  static constexpr int kTable = 12;
  std::int32_t Event = 0;
  std::string Contents{};
  std::int32_t RealEvent = 0, Category = 0, FormatView = 0, SoundNumber = 0, AlarmLevel = 0;
  std::string Bytes() const {
    return TRecordBytes(125)
        .I32(0, Event)
        .Chars(4, 101, Contents)
        .I32(105, RealEvent)
        .I32(109, Category)
        .I32(113, FormatView)
        .I32(117, SoundNumber)
        .I32(121, AlarmLevel)
        .Take();
  }
};

// Tables 13, 14, 15, 21 and 23: kept, never read.
template <int N, std::size_t Size>
struct Unread {
  // The table number comes from the template argument, so the aliases below are distinct types and
  // Add picks the right table for each. Empty Data still gives a record of Size zero bytes.
  static constexpr int kTable = N;
  std::string Data{};
  std::string Bytes() const { return TRecordBytes(Size).Raw(0, Size, Data).Take(); }
};
using Unread13 = Unread<13, 12>;
using Unread14 = Unread<14, 12>;
using Unread15 = Unread<15, 12>;
using Unread21 = Unread<21, 16>;
using Unread23 = Unread<23, 12>;

struct BroadcastLine {
  static constexpr int kTable = 16;
  std::int32_t ID = 0, DeviceID = 0, EventGroupID = 0;
  std::string Bytes() const {
    return TRecordBytes(12).I32(0, ID).I32(4, DeviceID).I32(8, EventGroupID).Take();
  }
};

// Both ends of the run start at -1 here, unlike Partition and Group, where FirstLink starts at 0.
struct EventGroup {
  static constexpr int kTable = 17;
  std::int32_t ID = 0;
  std::string Name{}, Comment{};
  std::int32_t FirstLink = -1, LastLink = -1;
  std::string Bytes() const {
    // Name and Comment lie back to back, 4 + 30 = 34 and 34 + 50 = 84. A name of 30 characters or
    // more has no NUL between it and the comment.
    return TRecordBytes(92)
        .I32(0, ID)
        .Chars(4, 30, Name)
        .Chars(34, 50, Comment)
        .I32(84, FirstLink)
        .I32(88, LastLink)
        .Take();
  }
};

struct EventGroupMember {
  static constexpr int kTable = 18;
  std::int32_t EventGroupID = 0, EventID = 0;
  std::string Bytes() const { return TRecordBytes(8).I32(0, EventGroupID).I32(4, EventID).Take(); }
};

// Name covers 24 to 49, so the last reserved word starts at 50, which is not a multiple of four.
struct AccessZone {
  static constexpr int kTable = 19;
  std::int32_t ID = 0, GIndex = 0, Config = 0, Status = 0, Reserved16 = 0, Reserved20 = 0;
  std::string Name{};
  std::int32_t Reserved50 = 0;
  std::string Bytes() const {
    return TRecordBytes(54)
        .I32(0, ID)
        .I32(4, GIndex)
        .I32(8, Config)
        .I32(12, Status)
        .I32(16, Reserved16)
        .I32(20, Reserved20)
        .Chars(24, 26, Name)
        .I32(50, Reserved50)
        .Take();
  }
};

// The output and zone references start at -1, so a point added with no references set does not
// point at position 0, the first record of a table.
struct AccessPoint {
  static constexpr int kTable = 20;
  std::int32_t ID = 0, GIndex = 0;
  std::string Name{};
  std::int32_t GType = 0, InKeyID = -1, InDuration = 0, InCommand = 0, OutKeyID = -1,
               OutDuration = 0, OutCommand = 0, IndexZone1 = -1, IndexZone2 = -1, Mode = 0,
               Config = 0, Reserved78 = 0, ComputerID = 0;
  std::string Reserved86{};
  std::int32_t Weight0 = 0, WeightDiscret = 0, DeltaWeightStable = 0, DurationDoorOpen = 0,
               DurationDoorOpenClose = 0, TimeFilter = 0, TimeStep = 0, MinPersonWeight = 0,
               Reserved126 = 0;
  std::string Bytes() const {
    // Name ends at 8 + 26 = 34, and the integers after it keep that shift of two from four-byte
    // alignment. The raw block at 86 is 8 bytes, so Weight0 starts at 94; the last word ends at
    // 130.
    return TRecordBytes(130)
        .I32(0, ID)
        .I32(4, GIndex)
        .Chars(8, 26, Name)
        .I32(34, GType)
        .I32(38, InKeyID)
        .I32(42, InDuration)
        .I32(46, InCommand)
        .I32(50, OutKeyID)
        .I32(54, OutDuration)
        .I32(58, OutCommand)
        .I32(62, IndexZone1)
        .I32(66, IndexZone2)
        .I32(70, Mode)
        .I32(74, Config)
        .I32(78, Reserved78)
        .I32(82, ComputerID)
        .Raw(86, 8, Reserved86)
        .I32(94, Weight0)
        .I32(98, WeightDiscret)
        .I32(102, DeltaWeightStable)
        .I32(106, DurationDoorOpen)
        .I32(110, DurationDoorOpenClose)
        .I32(114, TimeFilter)
        .I32(118, TimeStep)
        .I32(122, MinPersonWeight)
        .I32(126, Reserved126)
        .Take();
  }
};

// Calendar holds byte values, not text, so it is written with Raw: a shorter string leaves the
// remaining days zero, and a string with zero bytes in it must be built with an explicit size.
struct TimeWindow {
  static constexpr int kTable = 22;
  std::int32_t ID = 0;
  std::string Calendar{};  // 240 bytes of day types
  std::string Name{};
  // As in EventGroup, both ends start at -1; a window with intervals needs the two set to
  // positions of TimeInterval records.
  std::int32_t FirstInterval = -1, LastInterval = -1;
  std::string Bytes() const {
    return TRecordBytes(278)
        .I32(0, ID)
        .Raw(4, 240, Calendar)
        .Chars(244, 26, Name)
        .I32(270, FirstInterval)
        .I32(274, LastInterval)
        .Take();
  }
};

// Start and Finish are eight-byte doubles at 12 and 20, so Days follows at 28 and the record ends
// at 32.
struct TimeInterval {
  static constexpr int kTable = 24;
  std::int32_t ID = 0, Num = 0, TimeID = 0;
  double Start = 0, Finish = 0;
  std::int32_t Days = 0;
  std::string Bytes() const {
    return TRecordBytes(32)
        .I32(0, ID)
        .I32(4, Num)
        .I32(8, TimeID)
        .Date(12, Start)
        .Date(20, Finish)
        .I32(28, Days)
        .Take();
  }
};

struct AccessLevel {
  static constexpr int kTable = 25;
  std::int32_t ID = 0;
  std::string Name{};
  std::string Bytes() const { return TRecordBytes(30).I32(0, ID).Chars(4, 26, Name).Take(); }
};

// TimeZone and the two confirming references start at -1, while GroupID, AccessID and
// RightObjectID start at 0, so a test that cares about those three has to set them.
struct AccessRight {
  static constexpr int kTable = 26;
  std::int32_t ID = 0, GroupID = 0, Mode = 0, AccessID = 0, HasObject = 0, Config = 0,
               TimeZone = -1, Antipassback = 0;
  double PardonTime = 0;
  std::int32_t ConfirmID = -1, ConfirmID2 = -1, Flags = 0, Reserved52 = 0, ZoneRight = 0,
               RightObjectID = 0;
  std::string Bytes() const {
    // PardonTime is the one eight-byte field: it covers 32 to 39, and ConfirmID follows at 40.
    return TRecordBytes(64)
        .I32(0, ID)
        .I32(4, GroupID)
        .I32(8, Mode)
        .I32(12, AccessID)
        .I32(16, HasObject)
        .I32(20, Config)
        .I32(24, TimeZone)
        .I32(28, Antipassback)
        .Date(32, PardonTime)
        .I32(40, ConfirmID)
        .I32(44, ConfirmID2)
        .I32(48, Flags)
        .I32(52, Reserved52)
        .I32(56, ZoneRight)
        .I32(60, RightObjectID)
        .Take();
  }
};

// Members follow the record's order, so the initializers of a test read in the order of the
// offsets. The three name parts are 26 bytes each, from 36, 62 and 88, and end at 114.
struct Employee {
  static constexpr int kTable = 27;
  std::int32_t ID = 0, Status = 0;
  std::string TabNumber{};
  std::int32_t Section = 0;
  std::string Name{}, FirstName{}, MidName{};
  std::int32_t PersonIndex = 0, IndexForContactId = 0;
  double BirthDate = 0;
  std::int32_t Weight = 0, Delta_weight = 0, Config = 0;
  std::string Bytes() const {
    return TRecordBytes(142)
        .I32(0, ID)
        .I32(4, Status)
        .Chars(8, 24, TabNumber)
        .I32(32, Section)
        .Chars(36, 26, Name)
        .Chars(62, 26, FirstName)
        .Chars(88, 26, MidName)
        .I32(114, PersonIndex)
        .I32(118, IndexForContactId)
        .Date(122, BirthDate)
        .I32(130, Weight)
        .I32(134, Delta_weight)
        .I32(138, Config)
        .Take();
  }
};

// AllObjects is a single byte at 20, so PenalID starts at 21 and the record has the odd size of
// 25.
struct ReaderLink {
  static constexpr int kTable = 28;
  std::int32_t ID = 0, ReaderID = 0, Mode = 0, AccessPointID = 0, ModeAcess = 0;
  std::uint8_t AllObjects = 0;
  std::int32_t PenalID = 0;
  std::string Bytes() const {
    return TRecordBytes(25)
        .I32(0, ID)
        .I32(4, ReaderID)
        .I32(8, Mode)
        .I32(12, AccessPointID)
        .I32(16, ModeAcess)
        .U8(20, AllObjects)
        .I32(21, PenalID)
        .Take();
  }
};

// Name is a length byte and up to 64 characters from 16 on, so the record ends at 16 + 1 + 64 =
// 81. A longer name is cut and its length byte says 64.
struct Department {
  static constexpr int kTable = 29;
  std::int32_t ID = 0, Number = 0, Reserved8 = 0, GroupID = 0;
  std::string Name{};
  std::string Bytes() const {
    return TRecordBytes(81)
        .I32(0, ID)
        .I32(4, Number)
        .I32(8, Reserved8)
        .I32(12, GroupID)
        .SStr(16, 64, Name)
        .Take();
  }
};

// Owner and GroupId start at -1, so a key added with neither set refers to no record rather than
// to the first one.
struct Key {
  static constexpr int kTable = 30;
  std::int32_t ID = 0, Owner = -1, GType = 0, Config = 0, GrStatus = 0, GroupId = -1, Status = 0;
  double Start = 0, Finish = 0;
  // The code bytes; the builder writes the length byte before them.
  std::string Code{};
  // Written after the 20 bytes of Code, 44 + 1 + 19 = 64. CodeAdd has the same form from 68 to 87,
  // and its length byte is added in the same way.
  std::int32_t GTypeCodeAdd = 0;
  std::string CodeAdd{};
  std::int32_t Reserved88 = 0;
  std::string fingertemplate{};
  std::int32_t Reserved860 = 0;
  std::string Bytes() const {
    // fingertemplate takes 768 raw bytes from 92 to 859 and carries no length of its own in this
    // layout; a shorter one is followed by zeros.
    return TRecordBytes(864)
        .I32(0, ID)
        .I32(4, Owner)
        .I32(8, GType)
        .I32(12, Config)
        .I32(16, GrStatus)
        .I32(20, GroupId)
        .I32(24, Status)
        .Date(28, Start)
        .Date(36, Finish)
        .SStr(44, 19, Code)
        .I32(64, GTypeCodeAdd)
        .SStr(68, 19, CodeAdd)
        .I32(88, Reserved88)
        .Raw(92, 768, fingertemplate)
        .I32(860, Reserved860)
        .Take();
  }
};

// Table 31 travels as NUL-ended texts: ID, Name, Config, Content.
struct Script {
  // Unlike the other records this one has no fixed size: its length follows its texts. ID 5, Name
  // "a", Config 0 and Content "x" give eight bytes: 5, NUL, a, NUL, 0, NUL, x, NUL.
  static constexpr int kTable = 31;
  std::int32_t ID = 0;
  std::string Name{};
  std::int32_t Config = 0;
  std::string Content{};
  std::string Bytes() const {
    std::string text = std::to_string(ID);
    // Appended as a char: the string literal "\0" would append nothing, as it reads as an empty
    // text. A NUL inside Name or Content would end that text early and shift the ones after it.
    text += '\0';
    text += Name;
    text += '\0';
    text += std::to_string(Config);
    text += '\0';
    text += Content;
    text += '\0';
    return text;
  }
};

// UnitID and ScriptID start at -1, so a reply refers to a unit or a script only once a test sets
// them.
struct EventReply {
  static constexpr int kTable = 32;
  std::int32_t ID = 0, Source = 0, EventType = 0, UnitID = -1, ScriptID = -1, Data = 0,
               DataType = 0;
  std::string Bytes() const {
    return TRecordBytes(28)
        .I32(0, ID)
        .I32(4, Source)
        .I32(8, EventType)
        .I32(12, UnitID)
        .I32(16, ScriptID)
        .I32(20, Data)
        .I32(24, DataType)
        .Take();
  }
};

struct Holiday {
  static constexpr int kTable = 33;
  std::int32_t ID = 0;
  std::string Name{};
  double GDate = 0;
  std::string Bytes() const {
    // GDate is a double at 4 + 26 = 30, which ends the record at 38.
    return TRecordBytes(38).I32(0, ID).Chars(4, 26, Name).Date(30, GDate).Take();
  }
};

// The member ElementType has the same name as the struct, which an aggregate without constructors
// allows. Name is 51 bytes wide, 16 to 66, so the counts start at 67.
struct ElementType {
  static constexpr int kTable = 34;
  std::int32_t ID = 0, DeviceType = 0, DeviceVersion = 0, ElementType = 0;
  std::string Name{};
  std::int32_t CountShl = 0, CountKey = 0, CountReader = 0, EventGroupID = -1;
  std::string Bytes() const {
    return TRecordBytes(83)
        .I32(0, ID)
        .I32(4, DeviceType)
        .I32(8, DeviceVersion)
        .I32(12, ElementType)
        .Chars(16, 51, Name)
        .I32(67, CountShl)
        .I32(71, CountKey)
        .I32(75, CountReader)
        .I32(79, EventGroupID)
        .Take();
  }
};

struct BroadcastElement {
  static constexpr int kTable = 35;
  std::int32_t DevID = 0, GType = 0, UnitId = 0;
  std::string Bytes() const {
    return TRecordBytes(12).I32(0, DevID).I32(4, GType).I32(8, UnitId).Take();
  }
};

struct EventRename {
  static constexpr int kTable = 36;
  std::int32_t ItemType = 0, ItemId = 0, ItemEvent = 0, EventId = 0;
  std::string Bytes() const {
    return TRecordBytes(16)
        .I32(0, ItemType)
        .I32(4, ItemId)
        .I32(8, ItemEvent)
        .I32(12, EventId)
        .Take();
  }
};

// The record is 412 bytes, but the last field written ends at 255. Bytes 230 to 252 and 255 to 411
// have no member and stay zero.
struct Camera {
  static constexpr int kTable = 37;
  std::int32_t ID = 0, Reserved4 = 0;
  std::string Name{};  // at most 193 characters
  std::int32_t Value202 = 0, Reserved206 = 0, CameraIndex = 0, Reserved214 = 0, VideoSystemID = 0,
               Value222 = 0, CameraMode = 0;
  // Two bytes at 253, so it goes through I16; it is the one field here that starts at none.
  std::int16_t CameraState = -1;
  std::string Bytes() const {
    return TRecordBytes(412)
        .I32(0, ID)
        .I32(4, Reserved4)
        .SStr(8, 193, Name)
        .I32(202, Value202)
        .I32(206, Reserved206)
        .I32(210, CameraIndex)
        .I32(214, Reserved214)
        .I32(218, VideoSystemID)
        .I32(222, Value222)
        .I32(226, CameraMode)
        .I16(253, CameraState)
        .Take();
  }
};

// The texts take their length byte as well: 4 + 129 = 133, 141 + 65 = 206, 206 + 129 = 335. Bytes
// 343 to 348, between ComputerID and TCP_IP2, have no member and stay zero; TCP_IP2 ends the
// record at 349 + 65 = 414.
struct VideoSystem {
  static constexpr int kTable = 38;
  std::int32_t ID = 0;
  std::string Name{};
  std::int32_t VinspType = 0, GIndex = 0;
  std::string TCP_IP{}, vInspParams{};
  std::int32_t ActiveX = 0, ComputerID = 0;
  std::string TCP_IP2{};
  std::string Bytes() const {
    return TRecordBytes(414)
        .I32(0, ID)
        .SStr(4, 128, Name)
        .I32(133, VinspType)
        .I32(137, GIndex)
        .SStr(141, 64, TCP_IP)
        .SStr(206, 128, vInspParams)
        .I32(335, ActiveX)
        .I32(339, ComputerID)
        .SStr(349, 64, TCP_IP2)
        .Take();
  }
};

// The number is text in a plain 25-byte field that ends the record, so one of 25 characters or
// more has no NUL after it.
struct PhoneNumber {
  static constexpr int kTable = 41;
  std::int32_t ID = 0;
  std::string Phone_Number{};
  std::string Bytes() const {
    return TRecordBytes(29).I32(0, ID).Chars(4, 25, Phone_Number).Take();
  }
};

struct PhoneLink {
  static constexpr int kTable = 42;
  std::int32_t ID = 0, id_phone = 0, id_rslines = 0;
  std::string Bytes() const {
    return TRecordBytes(12).I32(0, ID).I32(4, id_phone).I32(8, id_rslines).Take();
  }
};

}  // namespace tb

// Add and AddBytes append at the end, so positions follow the order of the calls: a record that
// others refer to goes in first, and its answered position goes into their reference fields. The
// builder owns neither the tables nor the transfer, and both must outlive it.
class TTransferBuilder {
 public:
  // `transfer`, when given, has its received flags set as tables fill.
  explicit TTransferBuilder(TConfigTables& tables, TConfigTransfer* transfer = nullptr)
      : tables_(tables), transfer_(transfer) {}

  // Appends the record to its table; its position there.
  template <class R>
  int Add(const R& record) {
    // Works for any type with a kTable and a Bytes, so a new table needs a struct and no change
    // here.
    return AddBytes(R::kTable, record.Bytes());
  }
  // Appends raw bytes (cut or zero-filled by the store).
  int AddBytes(int table, std::string_view bytes) {
    // The old length is the new record's position, counted from 0: the first record answers 0, the
    // third 2. It has to be read before SetLength changes it.
    const std::size_t at = tables_.Length(table);
    // The slot is made first, then filled, so that SetRecord writes to a position the table
    // already has.
    tables_.SetLength(table, at + 1);
    tables_.SetRecord(table, at, bytes);
    MarkReceived(table);
    return static_cast<int>(at);
  }
  // Empties a table (as a transfer that carried it without records).
  void Clear(int table) { tables_.SetLength(table, 0); }
  // Needed by itself after Clear, which empties a table without marking it. Marking a table again
  // leaves the set as it is, and without a transfer the builder's own set is the one record of it.
  void MarkReceived(int table) {
    received_.insert(table);
    if (transfer_ != nullptr) transfer_->MarkReceived(table);
  }
  // The table numbers marked so far, in ascending order and without repeats, however many records
  // were added. Clear does not take a number out.
  const std::set<int>& Received() const { return received_; }
  TConfigTables& Tables() { return tables_; }

 private:
  TConfigTables& tables_;
  // May be null, in which case received flags are kept in received_ alone.
  TConfigTransfer* transfer_;
  std::set<int> received_;
};

}  // namespace kes::core::testing
