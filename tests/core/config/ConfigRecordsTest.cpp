/*
 * Checks the record layouts, the typed views and the table store against each other. Most tests
 * fill a builder record, pass its bytes through TTransferBuilder into a TConfigTables store, and
 * read the fields back by layout or by view. One test lays bytes out by hand, so an offset wrong
 * in both builder and layout would still show. Others cut records short, use overlong length bytes
 * and rewrite fields in place. The last test leaves the layouts and checks the line written for a
 * bad reference under a fixed clock.
 */
#include "core/config/ConfigRecords.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/window/KesCore.h"
#include "platform/DateTime.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/TransferBuilder.h"

using namespace kes;
using namespace kes::core;
using namespace kes::core::testing;

namespace {

using TValue = std::variant<std::int64_t, double, std::string>;

// One table's case: the bytes as built, and the value expected for each field that the layout
// marks as read. A field may be left out of Expected only if the layout does not mark it as read.
struct TRoundTrip {
  int Table;
  std::string Bytes;  // written by the builder
  // Two variants are equal only if they hold the same alternative, so the kind matters as well as
  // the value. A plain 101 becomes std::int64_t, because int to double would narrow; 0.25 stays a
  // double and "R" becomes a std::string.
  std::map<std::string, TValue> Expected;
};

// The records hold single-byte ANSI text while these sources are UTF-8. Non-ASCII names go through
// here both when the record is built and when the result is compared; a raw literal on either side
// would not match.
std::string S(std::string_view utf8) {
  return platform::Utf8ToAnsi(utf8);
}

// Builds one case per table that has a layout. The numbers come from a separate range for each
// record and differ between its fields, so a field read at a neighbour's offset gives a wrong
// number instead of passing by chance. A new table with a layout needs a case here, or the
// coverage loop of the round-trip test fails.
std::vector<TRoundTrip> RoundTrips() {
  std::vector<TRoundTrip> cases;
  // Takes a builder record of whatever type. The parameter is a const reference, so decay_t strips
  // that from its type before the static kTable can be named.
  auto add = [&](const auto& r, std::map<std::string, TValue> expected) {
    cases.push_back({std::decay_t<decltype(r)>::kTable, r.Bytes(), std::move(expected)});
  };
  add(tb::DeviceTypeCount{.ID = 101, .CountShl = 102, .CountKey = 103, .CountReader = 104},
      {{"ID", 101}, {"CountShl", 102}, {"CountKey", 103}, {"CountReader", 104}});
  // IndexForContactId is negative here and must come back as -210, which fails if the field is
  // read as unsigned.
  add(tb::Loop{.ID = 201,
               .Address = 202,
               .DeviceID = 203,
               .State = 204,
               .Config = 205,
               .GType = 206,
               .Name = S("Шлейф 1"),
               .GIndex = 207,
               .TimeOutControl = 208,
               .ComputerID = 209,
               .IndexForContactId = -210},
      {{"ID", 201},
       {"Address", 202},
       {"DeviceID", 203},
       {"State", 204},
       {"Config", 205},
       {"GType", 206},
       {"Name", S("Шлейф 1")},
       {"GIndex", 207},
       {"TimeOutControl", 208},
       {"ComputerID", 209},
       {"IndexForContactId", -210}});
  add(tb::Reader{.ID = 301,
                 .DeviceID = 302,
                 .Address = 303,
                 .GIndex = 304,
                 .GType = 305,
                 .ComputerID = 306,
                 .Name = "R"},
      {{"ID", 301},
       {"DeviceID", 302},
       {"Address", 303},
       {"GIndex", 304},
       {"GType", 305},
       {"ComputerID", 306},
       {"Name", "R"}});
  // GIndex2 and State get values in the bytes but have no expected entry. The round trip accepts
  // this only while the layout omits them or does not mark them as read. The odd values 999 and
  // 998 would show up if GIndex or Config were read from the wrong place.
  add(tb::Output{.ID = 401,
                 .DeviceID = 402,
                 .GType = 403,
                 .Address = 404,
                 .GIndex2 = 999,
                 .State = 998,
                 .Config = 405,
                 .Command = 406,
                 .TimeOutControl = 407,
                 .TimeOutConfig = 408,
                 .Name = "Out",
                 .GIndex = 409,
                 .ComputerID = 410,
                 .IndexForContactId = 411},
      {{"ID", 401},
       {"DeviceID", 402},
       {"GType", 403},
       {"Address", 404},
       {"Config", 405},
       {"Command", 406},
       {"TimeOutControl", 407},
       {"TimeOutConfig", 408},
       {"Name", "Out"},
       {"GIndex", 409},
       {"ComputerID", 410},
       {"IndexForContactId", 411}});
  add(tb::Partition{.ID = 501,
                    .GIndex = 502,
                    .Config = 503,
                    .FirstLink = 504,
                    .LastLink = 505,
                    .Name = "P",
                    .ComputerID = 506},
      {{"ID", 501},
       {"GIndex", 502},
       {"Config", 503},
       {"FirstLink", 504},
       {"LastLink", 505},
       {"Name", "P"},
       {"ComputerID", 506}});
  // ShleifID2 is written but not expected, as it is not a read field; its 604 must not turn up as
  // ShleifID.
  add(tb::PartitionLink{.ObjectID = 601, .ShleifID = 602, .ItemType = 603, .ShleifID2 = 604},
      {{"ObjectID", 601}, {"ShleifID", 602}, {"ItemType", 603}});
  add(tb::Group{.ID = 701,
                .GIndex = 702,
                .FirstLink = 703,
                .LastLink = 704,
                .Name = "G",
                .ComputerID = 705},
      {{"ID", 701},
       {"GIndex", 702},
       {"FirstLink", 703},
       {"LastLink", 704},
       {"Name", "G"},
       {"ComputerID", 705}});
  // Only ObjID is expected back: the group's own ID in GrObjID is in the bytes but is not a read
  // field.
  add(tb::GroupLink{.GrObjID = 801, .ObjID = 802}, {{"ObjID", 802}});
  add(tb::Device{.ID = 901,
                 .ComPortID = 902,
                 .PKUID = 903,
                 .GLineNo = 904,
                 .DeviceType = 905,
                 .Priority = 255,
                 .Name = "Dev",
                 .GIndex = 906,
                 .ComputerID = 907,
                 .DeviceVersion = 908,
                 .IdContactName = "cid",
                 .IDDevice = 909,
                 .ExState = 910},
      {{"ID", 901},
       {"ComPortID", 902},
       {"PKUID", 903},
       {"GLineNo", 904},
       {"DeviceType", 905},
       {"Priority", 255},
       {"Name", "Dev"},
       {"GIndex", 906},
       {"ComputerID", 907},
       {"DeviceVersion", 908},
       {"IdContactName", "cid"},
       {"IDDevice", 909},
       {"ExState", 910}});
  add(tb::OutputLink{.KeyID = 1001, .ObjectID = 1002, .Status = 1003},
      {{"KeyID", 1001}, {"ObjectID", 1002}, {"Status", 1003}});
  add(tb::Port{.ID = 1101,
               .Number = 1102,
               .Adaptor = 1103,
               .PrAdaptor = 1104,
               .PortType = 1105,
               .ProtokolType = 1106},
      {{"ID", 1101},
       {"Number", 1102},
       {"Adaptor", 1103},
       {"PrAdaptor", 1104},
       {"PortType", 1105},
       {"ProtokolType", 1106}});
  add(tb::EventDescription{.Event = 1201,
                           .Contents = "Alarm",
                           .RealEvent = 1202,
                           .Category = 1203,
                           .FormatView = 1204,
                           .SoundNumber = 1205,
                           .AlarmLevel = 1206},
      {{"Event", 1201},
       {"Contents", "Alarm"},
       {"RealEvent", 1202},
       {"Category", 1203},
       {"FormatView", 1204},
       {"SoundNumber", 1205},
       {"AlarmLevel", 1206}});
  // An empty expected map says that the layout has no read field at all. The case still counts:
  // the record size is compared and the table is entered as covered.
  add(tb::Unread13{}, {});
  add(tb::Unread14{}, {});
  add(tb::Unread15{}, {});
  add(tb::Unread21{}, {});
  add(tb::Unread23{}, {});
  // The line's own ID is written but not expected, so marking it as read in the layout means
  // adding a value here.
  add(tb::BroadcastLine{.ID = 1601, .DeviceID = 1602, .EventGroupID = 1603},
      {{"DeviceID", 1602}, {"EventGroupID", 1603}});
  add(
      tb::EventGroup{
          .ID = 1701, .Name = "Grp", .Comment = "Text", .FirstLink = 1702, .LastLink = 1703},
      {{"ID", 1701},
       {"Name", "Grp"},
       {"Comment", "Text"},
       {"FirstLink", 1702},
       {"LastLink", 1703}});
  add(tb::EventGroupMember{.EventGroupID = 1801, .EventID = 1802}, {{"EventID", 1802}});
  add(tb::AccessZone{.ID = 1901, .GIndex = 1902, .Name = S("Улица")},
      {{"ID", 1901}, {"GIndex", 1902}, {"Name", S("Улица")}});
  // GType is filled with 2003 but left out of the expected values, as the layout does not mark it
  // as read.
  add(tb::AccessPoint{.ID = 2001,
                      .GIndex = 2002,
                      .Name = "Door",
                      .GType = 2003,
                      .InKeyID = 2004,
                      .InDuration = 2005,
                      .InCommand = 2006,
                      .OutKeyID = 2007,
                      .OutDuration = 2008,
                      .OutCommand = 2009,
                      .IndexZone1 = 2010,
                      .IndexZone2 = 2011,
                      .Mode = 3,
                      .ComputerID = 2012},
      {{"ID", 2001},
       {"GIndex", 2002},
       {"Name", "Door"},
       {"InKeyID", 2004},
       {"InDuration", 2005},
       {"InCommand", 2006},
       {"OutKeyID", 2007},
       {"OutDuration", 2008},
       {"OutCommand", 2009},
       {"IndexZone1", 2010},
       {"IndexZone2", 2011},
       {"Mode", 3},
       {"ComputerID", 2012}});
  // The 240 bytes run 1 to 7 over and over and hold no zero, so the whole width has to come back.
  // A shift by one byte changes every value: byte 6 is 7, byte 7 is 1 again, and byte 239 is 2.
  std::string calendar(240, '\0');
  for (std::size_t i = 0; i < calendar.size(); ++i) calendar[i] = static_cast<char>(i % 7 + 1);
  add(tb::TimeWindow{.ID = 2201,
                     .Calendar = calendar,
                     .Name = "W",
                     .FirstInterval = 2202,
                     .LastInterval = 2203},
      {{"ID", 2201},
       {"Calendar", calendar},
       {"Name", "W"},
       {"FirstInterval", 2202},
       {"LastInterval", 2203}});
  // Times are fractions of a day: 8.0 / 24 is 08:00 and 17.0 / 24 is 17:00. Comparing doubles
  // exactly works because the bits are only copied, never recalculated. Days is 1073741951, with a
  // high bit set, so a read of fewer than four bytes would lose part of it.
  add(tb::TimeInterval{.ID = 2401, .Start = 8.0 / 24, .Finish = 17.0 / 24, .Days = 0x4000007F},
      {{"ID", 2401}, {"Start", 8.0 / 24}, {"Finish", 17.0 / 24}, {"Days", 0x4000007F}});
  add(tb::AccessLevel{.ID = 2501, .Name = S("Сотрудники")},
      {{"ID", 2501}, {"Name", S("Сотрудники")}});
  add(tb::AccessRight{.ID = 2601,
                      .GroupID = 2602,
                      .Mode = 2603,
                      .AccessID = 2604,
                      .HasObject = 2605,
                      .Config = 2606,
                      .TimeZone = 2607,
                      .Antipassback = 2608,
                      .PardonTime = 0.25,
                      .ConfirmID = 2609,
                      .ConfirmID2 = 2610,
                      .Flags = 2611,
                      .ZoneRight = 2612,
                      .RightObjectID = 2613},
      {{"ID", 2601},
       {"GroupID", 2602},
       {"Mode", 2603},
       {"AccessID", 2604},
       {"HasObject", 2605},
       {"Config", 2606},
       {"TimeZone", 2607},
       {"Antipassback", 2608},
       {"PardonTime", 0.25},
       {"ConfirmID", 2609},
       {"ConfirmID2", 2610},
       {"Flags", 2611},
       {"ZoneRight", 2612},
       {"RightObjectID", 2613}});
  add(tb::Employee{.ID = 2701,
                   .TabNumber = "T-1",
                   .Section = 2702,
                   .Name = S("Иванов"),
                   .FirstName = S("Иван"),
                   .MidName = S("Иванович"),
                   .PersonIndex = 2703,
                   .IndexForContactId = 2704,
                   .BirthDate = 30000.5},
      {{"ID", 2701},
       {"TabNumber", "T-1"},
       {"Section", 2702},
       {"Name", S("Иванов")},
       {"FirstName", S("Иван")},
       {"MidName", S("Иванович")},
       {"PersonIndex", 2703},
       {"IndexForContactId", 2704},
       {"BirthDate", 30000.5}});
  // ID and PenalID are in the bytes but are not read fields, so neither 2801 nor 2806 has an
  // expected entry.
  add(tb::ReaderLink{.ID = 2801,
                     .ReaderID = 2802,
                     .Mode = 2803,
                     .AccessPointID = 2804,
                     .ModeAcess = 2805,
                     .AllObjects = 1,
                     .PenalID = 2806},
      {{"ReaderID", 2802},
       {"Mode", 2803},
       {"AccessPointID", 2804},
       {"ModeAcess", 2805},
       {"AllObjects", 1}});
  add(tb::Department{.ID = 2901, .Number = 2902, .GroupID = 2903, .Name = S("Охрана")},
      {{"ID", 2901}, {"Number", 2902}, {"GroupID", 2903}, {"Name", S("Охрана")}});
  // The raw code fields include their length byte and zero padding. Three code bytes give 3, 01 02
  // 03 and 16 zeros, 20 bytes together; one byte gives 1, 09 and 18 zeros. The template has no
  // length byte: two letters and 766 zeros make 768. Explicit string lengths are needed wherever
  // zeros count.
  add(tb::Key{.ID = 3001,
              .Owner = 3002,
              .GType = 3003,
              .Config = 3004,
              .GroupId = 3005,
              .Start = 40000.0,
              .Finish = 50000.0,
              .Code = "\x01\x02\x03",
              .CodeAdd = "\x09",
              .fingertemplate = "FT"},
      {{"ID", 3001},
       {"Owner", 3002},
       {"GType", 3003},
       {"Config", 3004},
       {"GroupId", 3005},
       {"Start", 40000.0},
       {"Finish", 50000.0},
       {"Codep", std::string("\x03\x01\x02\x03", 4) + std::string(16, '\0')},
       {"CodepAdd", std::string("\x01\x09", 2) + std::string(18, '\0')},
       {"fingertemplate", std::string("FT") + std::string(766, '\0')}});
  add(tb::EventReply{.ID = 3201,
                     .Source = 3202,
                     .EventType = 3203,
                     .UnitID = 3204,
                     .ScriptID = 3205,
                     .Data = 3206,
                     .DataType = 3207},
      {{"ID", 3201},
       {"Source", 3202},
       {"EventType", 3203},
       {"UnitID", 3204},
       {"ScriptID", 3205},
       {"Data", 3206},
       {"DataType", 3207}});
  // The values are written but none is expected: no field of this table is marked as read, so only
  // its size and the storing are checked.
  add(tb::Holiday{.ID = 3301, .Name = "H", .GDate = 45000.0}, {});
  add(tb::ElementType{.ID = 3401,
                      .DeviceType = 3402,
                      .DeviceVersion = 3403,
                      .ElementType = 3404,
                      .Name = "Type",
                      .CountShl = 3405,
                      .CountKey = 3406,
                      .CountReader = 3407,
                      .EventGroupID = 3408},
      {{"ID", 3401},
       {"DeviceType", 3402},
       {"DeviceVersion", 3403},
       {"ElementType", 3404},
       {"Name", "Type"},
       {"CountShl", 3405},
       {"CountKey", 3406},
       {"CountReader", 3407},
       {"EventGroupID", 3408}});
  add(tb::BroadcastElement{.DevID = 3501, .GType = 3502, .UnitId = 3503},
      {{"DevID", 3501}, {"GType", 3502}, {"UnitId", 3503}});
  add(tb::EventRename{.ItemType = 3601, .ItemId = 3602, .ItemEvent = 3603, .EventId = 3604},
      {{"ItemType", 3601}, {"ItemId", 3602}, {"ItemEvent", 3603}, {"EventId", 3604}});
  // The name fills its field to the last byte. It starts at offset 8 with a length byte, so 8 + 1
  // + 193 = 202, which is just where Value202 begins; one byte too many would damage that number.
  // The negative CameraState checks the sign.
  add(tb::Camera{.ID = 3701,
                 .Name = std::string(193, 'c'),
                 .Value202 = 3702,
                 .CameraIndex = 3703,
                 .VideoSystemID = 3704,
                 .Value222 = 3705,
                 .CameraMode = 1,
                 .CameraState = -3706},
      {{"ID", 3701},
       {"Name", std::string(193, 'c')},
       {"Value202", 3702},
       {"CameraIndex", 3703},
       {"VideoSystemID", 3704},
       {"Value222", 3705},
       {"CameraMode", 1},
       {"CameraState", -3706}});
  // TCP_IP and vInspParams are written but not expected, because the layout does not mark them as
  // read.
  add(tb::VideoSystem{.ID = 3801,
                      .Name = "VS",
                      .VinspType = 3802,
                      .GIndex = 3803,
                      .TCP_IP = "10.0.0.1",
                      .vInspParams = "p",
                      .ComputerID = 3804},
      {{"ID", 3801}, {"Name", "VS"}, {"VinspType", 3802}, {"GIndex", 3803}, {"ComputerID", 3804}});
  add(tb::PhoneNumber{.ID = 4101, .Phone_Number = "+7 900 000-00-00"},
      {{"ID", 4101}, {"Phone_Number", "+7 900 000-00-00"}});
  add(tb::PhoneLink{.ID = 4201, .id_phone = 4202, .id_rslines = 4203},
      {{"ID", 4201}, {"id_phone", 4202}, {"id_rslines", 4203}});
  return cases;
}

// Picks the reader by the field's kind and returns the alternative that the expected maps use, so
// the two compare directly. Kinds not named in the switch are read as integers; a new kind that is
// not an integer needs its own case.
TValue ReadValue(std::string_view record, const TFieldLayout& f) {
  switch (f.Kind) {
    case TRecordFieldKind::Date:
      return ReadFieldDate(record, f);
    case TRecordFieldKind::Char:
    case TRecordFieldKind::SStr:
      return ReadFieldText(record, f);
    // Raw bytes keep the field's full width, zeros included, whereas the two text kinds above end
    // at a NUL or at their length byte.
    case TRecordFieldKind::Bytes:
      return std::string(ReadFieldBytes(record, f));
    default:
      // The braces refuse a narrowing conversion, so this stops compiling if the integer reader
      // ever returns a type that does not fit std::int64_t.
      return std::int64_t{ReadFieldInt(record, f)};
  }
}

}  // namespace

// Every stored table's layout covers the store's record size, and every field
// the linking reads comes back from the builder's bytes through the store.
TEST(ConfigRecords, EveryLayoutRoundTripsFromTheBuilderThroughTheStore) {
  // Collects the tables that had a case; the last loop compares it with the tables that ought to
  // have one.
  std::set<int> covered;
  for (const auto& c : RoundTrips()) {
    SCOPED_TRACE("table " + std::to_string(c.Table));
    const auto info = LayoutOf(c.Table);
    // A fatal check, because info is dereferenced from here on.
    ASSERT_TRUE(info.has_value());
    // Two comparisons tie three sources together: the layout's size to the store's, then the
    // builder's byte count to the layout's. Without them the store would cut or pad a record of
    // the wrong size and hide the difference.
    EXPECT_EQ(info->Size, TConfigTables::RecordSize(c.Table));
    EXPECT_EQ(c.Bytes.size(), info->Size);
    // A new store for each case, so the record added below is the first of its table and AddBytes
    // returns position 0.
    TConfigTables tables;
    TTransferBuilder builder(tables);
    ASSERT_EQ(builder.AddBytes(c.Table, c.Bytes), 0);
    // The fields are read from the stored copy and not from c.Bytes, so a change made by the store
    // on the way would be seen.
    const std::string& stored = tables.Table(c.Table)[0];
    for (const auto& f : info->Fields) {
      SCOPED_TRACE(std::string(f.Name));
      const auto it = c.Expected.find(std::string(f.Name));
      if (it == c.Expected.end()) {
        // A read field without a value here would go untested.
        EXPECT_FALSE(f.Read) << "no value for a read field";
        continue;
      }
      EXPECT_EQ(ReadValue(stored, f), it->second);
    }
    // The opposite direction. The loop above walks the layout's fields and would never notice an
    // expected name that the layout does not have, such as a misspelt one.
    for (const auto& [name, value] : c.Expected) {
      bool found = false;
      for (const auto& f : info->Fields) found = found || f.Name == name;
      EXPECT_TRUE(found) << "the layout lacks " << name;
    }
    covered.insert(c.Table);
  }
  // Unstored tables and the script table must have no layout; every other number must have had a
  // case above. This is what makes a forgotten table fail.
  for (int n = 1; n <= TConfigTables::kTableCount; ++n) {
    if (!TConfigTables::IsStored(n) || n == TConfigTables::kScriptTable) {
      EXPECT_FALSE(LayoutOf(n).has_value()) << n;
      continue;
    }
    EXPECT_TRUE(covered.count(n)) << "table " << n << " has no round trip";
  }
}

// The typed views read what the builder wrote (a few tables whose views the
// linking steps use, one field of each kind).
TEST(ConfigRecords, TypedViewsReadTheBuildersFields) {
  TConfigTables tables;
  TTransferBuilder b(tables);
  // Each table gets a single record in this test, so position 0 is used throughout below.
  b.Add(tb::Loop{.ID = 7,
                 .Address = 0x1203,
                 .DeviceID = 2,
                 .Name = S("Офис"),
                 .GIndex = 9,
                 .IndexForContactId = 77});
  b.Add(tb::Device{.ID = 10,
                   .ComPortID = 1,
                   .PKUID = 4,
                   .GLineNo = 3,
                   .DeviceType = 16,
                   .Priority = 255,
                   .DeviceVersion = 110,
                   .MACAddress = "00:11"});
  b.Add(tb::TimeInterval{.ID = 1, .Start = 0.5, .Days = 3});
  b.Add(tb::Key{.ID = 5, .Code = std::string("\xAA\xBB", 2)});
  b.Add(tb::Camera{.ID = 8, .Name = "Cam", .CameraState = -1});
  // Scripts are kept parsed in their own list and not as fixed-size bytes, so this one is checked
  // through Scripts() and not through a typed view.
  b.Add(tb::Script{.ID = 12, .Name = "S", .Config = 1, .Content = "<x/>"});
  const auto loop = RecordOf<TLoopRecord>(tables, 0);
  EXPECT_EQ(loop.ID(), 7);
  EXPECT_EQ(loop.Address(), 0x1203);
  EXPECT_EQ(loop.DeviceID(), 2);
  EXPECT_EQ(loop.Name(), S("Офис"));
  EXPECT_EQ(loop.GIndex(), 9);
  EXPECT_EQ(loop.IndexForContactId(), 77);
  const auto device = RecordOf<TDeviceRecord>(tables, 0);
  EXPECT_EQ(device.PKUID(), 4);
  EXPECT_EQ(device.Priority(), 255);
  EXPECT_EQ(device.DeviceVersion(), 110);
  // The round trip expects no value for MACAddress, so the view's own reading of it is checked
  // here.
  EXPECT_EQ(device.MACAddress(), "00:11");
  EXPECT_EQ(RecordOf<TTimeIntervalRecord>(tables, 0).Start(), 0.5);
  // The view returns just the two code bytes. The raw Codep field would give the length byte, the
  // code and the padding, 20 bytes in all.
  EXPECT_EQ(RecordOf<TKeyRecord>(tables, 0).Code(), std::string("\xAA\xBB", 2));
  EXPECT_EQ(RecordOf<TCameraRecord>(tables, 0).CameraState(), -1);
  // Fatal, since the next lines index the first script.
  ASSERT_EQ(tables.Scripts().size(), 1u);
  EXPECT_EQ(tables.Scripts()[0].ID, 12);
  EXPECT_EQ(tables.Scripts()[0].Config, 1);
  EXPECT_EQ(tables.Scripts()[0].Content, "<x/>");
  // The builder keeps the numbers of the tables it was given records for: one for each of the six
  // records added above, the script's 31 among them.
  EXPECT_EQ(b.Received(), (std::set<int>{2, 9, 24, 30, 31, 37}));
}

namespace {

// A record written by hand for one table. Expected may name just some of the fields; the others
// are not checked.
struct THexCase {
  int Table;
  // Hand-written bytes at offsets, everything else 0.
  std::vector<std::pair<std::size_t, std::string>> Hex;
  std::map<std::string, TValue> Expected;
};

// Turns two digits into one byte, so "0A00" becomes the bytes 10 and 0. A single digit left at the
// end is dropped, and std::stoi throws if a pair does not start with a hex digit.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

}  // namespace

// Records laid out by hand, byte by byte, read through the layouts: the
// offsets of the widest tables do not rest on the builder alone.
TEST(ConfigRecords, HandWrittenRecordsReadAtTheirOffsets) {
  // Numbers are little-endian: "39300000" is 0x3039, or 12345. Doubles are too: "000000000000D03F"
  // is 0x3FD0000000000000, or 0.25. Signs depend on the field: the single byte FF of Priority
  // reads 255, the two bytes FFFF of CameraState read -1. A device's Name ends with a zero byte,
  // while its MACAddress starts with its length, 05.
  const std::vector<THexCase> cases = {
      {9,
       {{0, "0A000000"},         // ID 10
        {4, "00000000"},         // ComPortID 0
        {8, "FFFFFFFF"},         // PKUID -1
        {12, "03000000"},        // GLineNo 3
        {16, "10000000"},        // DeviceType 16
        {20, "FF"},              // Priority 255
        {49, "513731352D3200"},  // Name "Q715-2"
        {83, "6E000000"},        // DeviceVersion 110
        {106, "053030313132"},   // MACAddress "00112"
        {128, "39300000"},       // IDDevice 12345
        {136, "02000000"}},      // ExState 2
       {{"ID", 10},
        {"ComPortID", 0},
        {"PKUID", -1},
        {"GLineNo", 3},
        {"DeviceType", 16},
        {"Priority", 255},
        {"Name", "Q715-2"},
        {"DeviceVersion", 110},
        {"MACAddress", "00112"},
        {"IDDevice", 12345},
        {"ExState", 2}}},
      {26,
       {{0, "01000000"},
        {4, "02000000"},
        {8, "0B000000"},
        {16, "01000000"},
        {20, "03000000"},
        {24, "FFFFFFFF"},
        {32, "000000000000D03F"},  // PardonTime 0.25
        {40, "FFFFFFFF"},
        {56, "01000000"},
        {60, "2A000000"}},
       {{"ID", 1},
        {"GroupID", 2},
        {"Mode", 11},
        {"HasObject", 1},
        {"Config", 3},
        {"TimeZone", -1},
        {"PardonTime", 0.25},
        {"ConfirmID", -1},
        {"ZoneRight", 1},
        {"RightObjectID", 42}}},
      {30,
       {{0, "05000000"},
        {4, "00000000"},
        {8, "01000000"},
        {20, "00000000"},
        {28, "0000000000C0E240"},  // Start 38400
        {44, "0301020300"},
        {68, "0109"},
        {92, "AB"},
        {860, "FFFFFFFF"}},
       {{"ID", 5}, {"Owner", 0}, {"GType", 1}, {"GroupId", 0}, {"Start", 38400.0}}},
      {37,
       {{0, "08000000"},
        {8, "0343616D"},  // Name "Cam"
        {202, "0C000000"},
        {210, "04000000"},
        {218, "02000000"},
        {222, "0D000000"},
        {226, "01000000"},
        {253, "FFFF"}},
       {{"ID", 8},
        {"Name", "Cam"},
        {"Value202", 12},
        {"CameraIndex", 4},
        {"VideoSystemID", 2},
        {"Value222", 13},
        {"CameraMode", 1},
        {"CameraState", -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("table " + std::to_string(c.Table));
    // Starts from zeros at the store's full record size, so bytes not listed in the case read as
    // 0.
    std::string record(TConfigTables::RecordSize(c.Table), '\0');
    // The replaced length equals the inserted length, 8 digits for 4 bytes, so the record keeps
    // its size and later offsets do not move.
    for (const auto& [offset, hex] : c.Hex) record.replace(offset, hex.size() / 2, FromHex(hex));
    const auto info = LayoutOf(c.Table);
    ASSERT_TRUE(info.has_value());
    for (const auto& [name, value] : c.Expected) {
      SCOPED_TRACE(name);
      const TFieldLayout* field = nullptr;
      for (const auto& f : info->Fields)
        if (f.Name == name) field = &f;
      // Stops the test on a name that the layout lacks, before the pointer is used.
      ASSERT_NE(field, nullptr);
      EXPECT_EQ(ReadValue(record, *field), value);
    }
  }
  // The key's codes through the typed view.
  std::string key(864, '\0');
  // Length 3, the code 01 02 03 and one zero after it. The view must return three bytes, leaving
  // out both the length and that zero.
  key.replace(44, 5, FromHex("0301020300"));
  key.replace(68, 2, FromHex("0109"));
  EXPECT_EQ(TKeyRecord(key).Code(), FromHex("010203"));
  EXPECT_EQ(TKeyRecord(key).CodeAdd(), FromHex("09"));
}

// Texts end at their first NUL or their field's end; a length byte past its
// field reads only to the field's end; -1 is no record, never record 0.
TEST(ConfigRecords, TextEdgesAndPositions) {
  std::string partition(74, '\0');
  // The name takes bytes 32 to 57. If ComputerID overlapped it, it would read as a number made of
  // 0x4E bytes and not as 0.
  std::fill_n(partition.begin() + 32, 26, 'N');  // Name without NUL
  EXPECT_EQ(TPartitionRecord(partition).Name(), std::string(26, 'N'));
  EXPECT_EQ(TPartitionRecord(partition).ComputerID(), 0);  // untouched by the name
  // A NUL in the first place gives an empty name although 25 letters still follow it.
  partition[32] = '\0';
  EXPECT_EQ(TPartitionRecord(partition).Name(), "");

  // The whole record is 'x', so reading past the 17 characters of the field would return more of
  // them and fail the comparison.
  std::string device(176, 'x');
  device[106] = static_cast<char>(200);  // sstr[17] of length 200
  EXPECT_EQ(TDeviceRecord(device).MACAddress(), std::string(17, 'x'));
  // The name's length byte is at 16 and its text takes 64 bytes, so 16 + 1 + 64 = 81 is the end of
  // the record too. A length of 255 taken at its word would read beyond the buffer. The byte must
  // also be treated as unsigned, as a signed char holds it as -1.
  std::string department(81, 'y');
  department[16] = static_cast<char>(255);
  EXPECT_EQ(TDepartmentRecord(department).Name(), std::string(64, 'y'));

  TConfigTables tables;
  TTransferBuilder b(tables);
  b.Add(tb::Port{.ID = 1, .Number = 1});
  b.Add(tb::Port{.ID = 2, .Number = 2});
  // With two ports stored, only positions 0 and 1 exist; negative ones and 2, one past the end,
  // give no record.
  EXPECT_FALSE(RecordAt<TPortRecord>(tables, -1).has_value());
  EXPECT_FALSE(RecordAt<TPortRecord>(tables, -2).has_value());
  EXPECT_FALSE(RecordAt<TPortRecord>(tables, 2).has_value());
  // Cut to 32 bits, this position would become 0 and wrongly find the first port, so the range
  // must be checked on the full 64-bit value.
  EXPECT_FALSE(RecordAt<TPortRecord>(tables, std::int64_t{1} << 32).has_value());
  ASSERT_TRUE(RecordAt<TPortRecord>(tables, 0).has_value());
  EXPECT_EQ(RecordAt<TPortRecord>(tables, 1)->ID(), 2);
}

// Short and long records are cut or zero-filled by the store; views over
// bytes of any length read inside them only (run under ASan/UBSan).
TEST(ConfigRecords, ViewsStayInsideRandomAndTruncatedBytes) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(57);
  for (int n = 1; n <= TConfigTables::kTableCount; ++n) {
    const auto info = LayoutOf(n);
    // Table numbers without a layout, such as the script table, have no fields to read.
    if (!info) continue;
    for (int round = 0; round < 20; ++round) {
      // Lengths run from 0 to the record size plus 7, which covers empty, cut, exact and overlong
      // records.
      std::string bytes(random() % (info->Size + 8), '\0');
      for (auto& c : bytes) c = static_cast<char>(random());
      for (const auto& f : info->Fields) {
        // Reads the raw bytes before the store has brought them to size. Numbers are not compared
        // here, the point being that the read stays inside; texts must also fit their field's
        // width.
        const TValue value = ReadValue(bytes, f);
        if (const auto* text = std::get_if<std::string>(&value)) {
          EXPECT_LE(text->size(), f.Width());
        }
      }
      TConfigTables tables;
      // The builder is a temporary; the record stays in the store after it is gone.
      TTransferBuilder(tables).AddBytes(n, bytes);
      EXPECT_EQ(tables.Table(n)[0].size(), info->Size);
      // Whatever fits is kept unchanged from the start: of 183 bytes for a 176-byte record, the
      // first 176.
      EXPECT_EQ(tables.Table(n)[0].substr(0, std::min(bytes.size(), info->Size)),
                bytes.substr(0, std::min(bytes.size(), info->Size)));
    }
  }
  // Typed views over a record cut short read zeros and empty texts past it.
  const std::string shortDevice = std::string(20, '\x01');
  // GLineNo takes bytes 12 to 15 and lies inside the 20 bytes. Name at 49 and ExState at 136 lie
  // past them.
  EXPECT_EQ(TDeviceRecord(shortDevice).GLineNo(), 0x01010101);
  EXPECT_EQ(TDeviceRecord(shortDevice).Name(), "");
  EXPECT_EQ(TDeviceRecord(shortDevice).ExState(), 0);
  // The length byte at 44 claims 127, but only bytes 45 to 49 exist, so five come back.
  EXPECT_EQ(TKeyRecord(std::string(50, '\x7F')).Code().size(), 5u);
  // A default string_view has a null pointer and length 0, so the view must check the length
  // before it touches the data.
  EXPECT_EQ(TCameraRecord(std::string_view()).Name(), "");
}

// The rewritten fields of table 26 are written in place.
TEST(ConfigRecords, RewrittenFieldsAreWrittenInPlace) {
  TConfigTables tables;
  TTransferBuilder(tables).Add(tb::AccessRight{.ID = 1, .Config = 5, .ConfirmID = 2});
  // A reference and not a copy: the writes below change the bytes held by the store.
  std::string& record = tables.Table(26)[0];
  // Table and field name are template arguments, so the field is chosen at compile time and not
  // looked up on each call.
  SetField<layout::kAccessRights, "Config">(record, 2);
  SetField<layout::kAccessRights, "ConfirmID">(record, 77);
  SetField<layout::kAccessRights, "ZoneRight">(record, 1);
  const TAccessRightRecord right(record);
  EXPECT_EQ(right.Config(), 2);
  EXPECT_EQ(right.ConfirmID(), 77);
  EXPECT_EQ(right.ZoneRight(), 1);
  // ID and ConfirmID2 were not rewritten. They keep 1 and the builder's default of -1, which shows
  // that the writes stayed inside their own fields.
  EXPECT_EQ(right.ID(), 1);
  EXPECT_EQ(right.ConfirmID2(), -1);
}

namespace {

// A clock that stands still, so the time in a monitor line can be compared as exact text.
class TFixedClock : public platform::TClock {
 public:
  platform::TDateTime Now() override {
    // A date and a time add up to one TDateTime, whole days plus a fraction. Hour, minute and
    // second have one digit each, so the expected "09:05:07" also checks the zero padding.
    return platform::EncodeDate(2026, 12, 27) + platform::EncodeTime(9, 5, 7, 0);
  }
  uint64_t TickCount64() override { return 0; }
};

}  // namespace

TEST(ConfigRecords, ReportBadReferenceWritesTheTimeAndTheQuotedText) {
  TCoreFolder folder;
  TFixedClock clock;
  // The clock is set before the form exists and is shared by the whole process, so it has to be
  // taken back before this local object is destroyed.
  platform::SetClock(&clock);
  TfrmKesCore form;
  form.MonitorPage().SetEcho(false);
  // The first argument says whether the reference is good. When true, the call returns false and
  // writes nothing; when false, it returns true and adds one line.
  EXPECT_FALSE(form.ReportBadReference(true, "good"));
  EXPECT_EQ(form.MonitorPage().Count(), 0u);
  EXPECT_TRUE(form.ReportBadReference(false, "text"));
  // Comes before the fatal check below: a failing ASSERT leaves the test at once, and the global
  // clock would go on pointing to a destroyed object.
  platform::SetClock(nullptr);
  ASSERT_EQ(form.MonitorPage().Count(), 1u);
  EXPECT_EQ(form.MonitorPage().Lines().back(), "09:05:07, \"text\"");
}
