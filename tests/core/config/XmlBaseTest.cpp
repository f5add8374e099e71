// The configuration base from XML: single slots through the real table
// reader (each slot's rules at the record's literal offsets), whole base
// documents that load all or nothing, and the stored documents of the
// XML-RPC method LoadBase.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/config/ConfigLoad.h"
#include "core/config/ConfigRecords.h"
#include "core/config/ConfigTables.h"
#include "core/config/XmlBase.h"
#include "core/dataset/XmlSql.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/XmlBaseDocs.h"

using namespace kes::core;
using namespace kes::core::testing;
using namespace kes::platform::literals;
using kes::platform::ERangeError;
namespace rpc = kes::rpc;

namespace {

// Copies the four bytes instead of casting a pointer, because record fields sit at unaligned
// offsets such as 75, 83 and 133. The value is read in the host's byte order. There is no bounds
// check, so at + 4 must not pass the end of the record.
std::int32_t I32At(const std::string& r, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, r.data() + at, sizeof v);
  return v;
}
// The same unaligned copy for an 8-byte date. The value counts days, with the time of day as its
// fraction, which is why the key test can compare it with EncodeDate plus EncodeTime.
double DateAt(const std::string& r, std::size_t at) {
  double v = 0;
  std::memcpy(&v, r.data() + at, sizeof v);
  return v;
}
std::string SStrAt(const std::string& r, std::size_t at) {
  return r.substr(at + 1, static_cast<unsigned char>(r[at]));
}

// One slot filled from a document through the real reader.
void FillSlot(TConfigTables& tables, int slot, const TTableDoc& doc) {
  // The reader parses into a memory table first and the slot is filled from that, so an exception
  // from either step reaches the caller's EXPECT_THROW. The slot number is not the table number:
  // slot 4 fills table 9 and slot 24 fills table 30, so tests load by slot and look by table.
  TKMemTable data("test");
  TXmlSql reader;
  reader.LoadFromString(doc.Text(), &data);
  FillTableFromDataSet(tables, slot, data);
}

// Table n with one record of `fill` bytes: what an earlier filler left.
void Preset(TConfigTables& tables, int n, char fill) {
  // A failed ASSERT leaves just this helper, not the test that called it. The fill byte is what
  // lets a test tell a field the slot wrote, even with zero, from one it left alone.
  ASSERT_TRUE(tables.SetLength(n, 1));
  tables.Table(n)[0].assign(TConfigTables::RecordSize(n), fill);
}

using TValues = std::vector<TTableDoc::TValue>;

// A device document of one row with the required columns, `extra` columns
// and values after them.
TTableDoc DeviceDoc(const std::string& name, std::int32_t type, const TValues& extra = {},
                    const std::vector<std::pair<std::string, TFieldType>>& extraColumns = {}) {
  // `extra` is appended to the fixed row and does not replace values in it, so it suits columns
  // that the required set lacks. A case that needs other values for the required columns builds
  // its own document.
  TTableDoc d;
  for (const char* c : {"ComputerID", "ID", "ComPortID", "PKUID", "GLineNo", "DeviceType",
                        "Broadcast", "DeviceVersion", "Port"})
    d.Column(c, ftInteger);
  // The declared width of 255 leaves room for names longer than the 26 characters of the record,
  // so the 27-character case reaches the slot's own limit.
  d.Column("Name", ftString, 255)
      .Column("IPAddress", ftString, 20)
      .Column("MACAddress", ftString, 20);
  // Just string columns get a width here; the other types pass 0.
  for (const auto& [c, t] : extraColumns) d.Column(c, t, t == ftString ? 255 : 0);
  TValues row = {{"ComputerID", "4"},   {"ID", "77"},
                 {"ComPortID", "0"},    {"PKUID", "-1"},
                 {"GLineNo", "3"},      {"DeviceType", std::to_string(type)},
                 {"Broadcast", "0"},    {"DeviceVersion", "210"},
                 {"Port", "Null"},      {"Name", name},
                 {"IPAddress", "Null"}, {"MACAddress", "Null"}};
  row.insert(row.end(), extra.begin(), extra.end());
  d.Row(row);
  return d;
}

// Each case loads one row over a record preset to 0xAA and checks raw offsets, so an expected 0
// proves that the slot wrote it. The offsets are the record's layout: a field that moves breaks
// these numbers even if the accessors still agree with each other.
TEST(XmlBaseSlots, DeviceRowsKeepTheirNamesDefaultsAndLimits) {
  const std::string name26(26, 'N');
  const struct {
    const char* what;
    TTableDoc doc;
    std::function<void(const std::string&)> check;
  } cases[] = {
      {"a 26-character name fills its field without a 0 byte", DeviceDoc(name26, 16),
       [&](const std::string& r) {
         // The name takes bytes 49 to 74 and GIndex starts at 75, so a name of 26 characters
         // leaves no room for a terminator. Code reading it has to stop at the field's width.
         EXPECT_EQ(r.substr(49, 26), name26);
         EXPECT_EQ(TDeviceRecord(r).Name(), name26);
       }},
      {"27 characters are cut to 26", DeviceDoc(name26 + "X", 16),
       [&](const std::string& r) { EXPECT_EQ(TDeviceRecord(r).Name(), name26); }},
      {"no Priority gives 0 and no ExState -1; the three pairs are empty", DeviceDoc("D", 16),
       [](const std::string& r) {
         EXPECT_EQ(r[20], 0);
         EXPECT_EQ(I32At(r, 136), -1);
         // Visits the pairs at 21, 29 and 37. The second number, -2, lies below the first, -1, so
         // the run ends before it starts and holds nothing.
         for (std::size_t at = 21; at < 45; at += 8) {
           EXPECT_EQ(I32At(r, at), -1) << at;
           EXPECT_EQ(I32At(r, at + 4), -2) << at;
         }
         EXPECT_EQ(I32At(r, 75), 0);   // GIndex
         EXPECT_EQ(I32At(r, 102), 0);  // Port (null)
         EXPECT_EQ(I32At(r, 124), 0);  // IPAddress (null)
         EXPECT_EQ(r[106], 0);         // MACAddress (null): empty
       }},
      {"Priority -1 is a signed byte, ExState and GIndex as given",
       DeviceDoc("D", 16, {{"Priority", "-1"}, {"ExState", "5"}, {"GIndex", "12"}},
                 {{"Priority", ftInteger}, {"ExState", ftInteger}, {"GIndex", ftInteger}}),
       [](const std::string& r) {
         // The cast fixes the sign: plain char may be unsigned on some platforms, where the stored
         // byte 0xFF would read as 255 instead of -1.
         EXPECT_EQ(static_cast<std::int8_t>(r[20]), -1);
         EXPECT_EQ(I32At(r, 136), 5);
         EXPECT_EQ(I32At(r, 75), 12);
       }},
      {"the address columns, when not null",
       [] {
         // Built by hand because DeviceDoc sets Port, IPAddress and MACAddress to Null. The MAC
         // text here has 20 characters, more than the record holds, so the case also shows the
         // cut.
         TTableDoc d;
         for (const char* c : {"ComputerID", "ID", "ComPortID", "PKUID", "GLineNo", "DeviceType",
                               "Broadcast", "DeviceVersion", "Port"})
           d.Column(c, ftInteger);
         d.Column("Name", ftString, 30)
             .Column("IPAddress", ftString, 20)
             .Column("MACAddress", ftString, 30);
         d.Row({{"ComputerID", "4"},
                {"ID", "77"},
                {"ComPortID", "0"},
                {"PKUID", "-1"},
                {"GLineNo", "3"},
                {"DeviceType", "16"},
                {"Broadcast", "0"},
                {"DeviceVersion", "210"},
                {"Port", "4001"},
                {"Name", "D"},
                {"IPAddress", "192.168.0.10"},
                {"MACAddress", "00:11:22:33:44:55:66"}});
         return d;
       }(),
       [](const std::string& r) {
         EXPECT_EQ(I32At(r, 102), 4001);
         // Both sides are compared unsigned, since an IPv4 address uses the full 32 bits and may
         // set the sign bit of the value I32At returns.
         EXPECT_EQ(static_cast<std::uint32_t>(I32At(r, 124)), IpStrToInt("192.168.0.10"));
         // The length byte at 106 and 17 characters end at 123, right before the address at 124.
         // The last ":66" of the input has to be dropped or it would run into that field.
         EXPECT_EQ(SStrAt(r, 106), "00:11:22:33:44:55");  // string[17]
       }},
      {"a subscriber device of type 256 takes no Contact ID name",
       DeviceDoc("D", 256, {{"IdContactName", "Station"}}, {{"IdContactName", ftString}}),
       [](const std::string& r) { EXPECT_EQ(r.substr(87, 15), std::string(15, '\xAA')); }},
      {"another device takes it",
       DeviceDoc("D", 16, {{"IdContactName", "Station"}}, {{"IdContactName", ftString}}),
       [](const std::string& r) { EXPECT_EQ(TDeviceRecord(r).IdContactName(), "Station"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TConfigTables t;
    // The row is written over this record, and bytes the slot does not set stay 0xAA. The type 256
    // case depends on it: the 15 bytes from 87 up to Port at 102 must still hold the pattern after
    // the load.
    Preset(t, 9, '\xAA');
    FillSlot(t, 4, c.doc);
    ASSERT_EQ(t.Length(9), 1u);
    const std::string& r = t.Table(9)[0];
    // Checks common to the cases, which share these three values. They catch a shifted layout
    // before the case's own check looks at its fields.
    EXPECT_EQ(I32At(r, 0), 77);
    EXPECT_EQ(I32At(r, 79), 4);    // ComputerID
    EXPECT_EQ(I32At(r, 83), 210);  // DeviceVersion
    c.check(r);
  }
  // A Priority outside a signed byte fails the slot.
  for (const char* priority : {"128", "-129"}) {
    // 128 and -129 lie one step outside -128..127, so a limit that is off by one at either end
    // shows up.
    TConfigTables t;
    EXPECT_THROW(
        FillSlot(t, 4, DeviceDoc("D", 16, {{"Priority", priority}}, {{"Priority", ftInteger}})),
        ERangeError)
        << priority;
  }
}

// A key document of one row; Codep and CodepAdd as base64 CDATA.
TTableDoc KeyDoc(std::int32_t gtype, const std::string& code, const std::string& addCode,
                 const std::string* finger = nullptr) {
  // A null `finger` leaves the fingertemplate column out of the schema altogether, which is not
  // the same as a column holding Null. The row gets its value under the same condition, so schema
  // and row stay in step.
  TTableDoc d;
  for (const char* c :
       {"ID", "Owner", "GType", "Config", "GrStatus", "GroupId", "Status", "GTypeCodeAdd"})
    d.Column(c, ftInteger);
  d.Column("Start", ftDateTime).Column("Finish", ftDateTime);
  d.Column("Codep", ftString, 255).Column("CodepAdd", ftString, 255);
  if (finger) d.Column("fingertemplate", ftMemo);
  TValues row = {{"ID", "500"},
                 {"Owner", "2"},
                 {"GType", std::to_string(gtype)},
                 {"Config", "0"},
                 {"GrStatus", "1"},
                 {"GroupId", "0"},
                 {"Status", "0"},
                 {"GTypeCodeAdd", "0"},
                 {"Start", "01.02.2024 08:30:00"},
                 {"Finish", "31.12.2030 18:00:00"},
                 TTableDoc::Bytes("Codep", code),
                 TTableDoc::Bytes("CodepAdd", addCode)};
  if (finger) row.push_back({"fingertemplate", *finger});
  d.Row(row);
  return d;
}

// The offsets used here: the code fills 44 to 63, the additional code 68 to 87, the template 92 to
// 859, and the whole-day Finish follows at 860. With the record preset to 0xAA, a run of zeros is
// the slot's clearing and a run of 0xAA is a field it skipped.
TEST(XmlBaseSlots, KeyCodesAreZeroedThenTakeTheirExpandedBytesLengthByteFirst) {
  using kes::platform::EncodeDate;
  using kes::platform::EncodeTime;
  // The literal is split because a hex escape takes in the hex digits that follow it:
  // "\x071234567" would be one oversized escape. Joined, the parts give the length byte 7 and
  // seven characters, 8 bytes in total.
  const std::string eight =
      "\x07"
      "1234567";
  const std::string finger = "TEMPLATE";
  const struct {
    const char* what;
    TTableDoc doc;
    std::function<void(const std::string&)> check;
  } cases[] = {
      {"an 8-byte code stores its first byte as the length", KeyDoc(1, eight, ""),
       [&](const std::string& r) {
         EXPECT_EQ(r.substr(44, 8), eight);
         // The 8 code bytes end at 51, and the 12 after them complete the 20-byte field. They are
         // zero, not 0xAA, because the field is cleared before the code goes in.
         EXPECT_EQ(r.substr(52, 12), std::string(12, '\0'));
         EXPECT_EQ(r.substr(68, 20), std::string(20, '\0'));  // an empty CodepAdd
         EXPECT_EQ(r.substr(92, 768), std::string(768, '\xAA'));
       }},
      {"escape pairs stand for 0, 254, blank, backslash, line feed",
       KeyDoc(1, "\x05\xFE\x01\xFE\x02\xFE\x03\xFE\x04\xFE\x05", "\x02\xFE\x01Z"),
       [](const std::string& r) {
         // Eleven input bytes become six: the length 5, then FE 01 gives 0, FE 02 gives 0xFE, FE
         // 03 a blank, FE 04 a backslash and FE 05 a line feed. The length byte counts the
         // expanded characters, not the pairs. The explicit size 6 keeps the string from ending at
         // its 0 byte.
         EXPECT_EQ(r.substr(44, 6), std::string("\x05\x00\xFE \\\n", 6));
         EXPECT_EQ(r.substr(68, 3), std::string("\x02\x00Z", 3));
       }},
      {"the dates, and Finish again as whole days at 860", KeyDoc(1, eight, ""),
       [](const std::string& r) {
         EXPECT_DOUBLE_EQ(DateAt(r, 28), EncodeDate(2024, 2, 1) + EncodeTime(8, 30, 0, 0));
         EXPECT_DOUBLE_EQ(DateAt(r, 36), EncodeDate(2030, 12, 31) + EncodeTime(18, 0, 0, 0));
         // 18:00 is 0.75 of a day, and the conversion to an integer drops it, so the field at 860
         // holds the date alone.
         EXPECT_EQ(I32At(r, 860), static_cast<std::int32_t>(EncodeDate(2030, 12, 31)));
         EXPECT_EQ(I32At(r, 4), 2);
         EXPECT_EQ(I32At(r, 16), 1);
       }},
      {"a fingerprint key takes its template, zero-filled", KeyDoc(0x107, eight, "", &finger),
       [&](const std::string& r) {
         // "TEMPLATE" takes bytes 92 to 99 and the other 760 up to 859 must be zero, so nothing of
         // an earlier, longer template remains behind a shorter one.
         EXPECT_EQ(r.substr(92, finger.size()), finger);
         EXPECT_EQ(r.substr(92 + finger.size(), 768 - finger.size()),
                   std::string(768 - finger.size(), '\0'));
       }},
      {"another key leaves the template bytes alone", KeyDoc(1, eight, "", &finger),
       [](const std::string& r) { EXPECT_EQ(r.substr(92, 768), std::string(768, '\xAA')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TConfigTables t;
    Preset(t, 30, '\xAA');
    FillSlot(t, 24, c.doc);
    ASSERT_EQ(t.Length(30), 1u);
    EXPECT_EQ(I32At(t.Table(30)[0], 0), 500);
    c.check(t.Table(30)[0]);
  }
  // More bytes than the field holds fail the slot: 21 code bytes, or a
  // 20-byte text whose escapes do not shrink it, or a template of 769.
  const std::string longFinger(769, 'F');
  // Each document breaks one limit by one byte: 21 against the 20 of a code field, 769 against the
  // 768 of the template. The third has a valid code, so it fails through its template, which also
  // shows that type 7 reads the template, as 0x107 does above.
  for (const auto& doc : {KeyDoc(1, std::string(21, 'C'), ""), KeyDoc(1, "", std::string(21, 'C')),
                          KeyDoc(7, eight, "", &longFinger)}) {
    TConfigTables t;
    EXPECT_THROW(FillSlot(t, 24, doc), ERangeError);
  }
}

// Returns the same row twice on purpose. With identical input, a difference between the two loaded
// records can come from the row's position and from nothing in the document.
TTableDoc VideoDoc(std::int32_t kind, const std::string& address, const std::string& params) {
  TTableDoc d;
  for (const char* c : {"ComputerID", "VinspType", "ID", "GIndex", "ActiveX"})
    d.Column(c, ftInteger);
  d.Column("Name", ftString, 255)
      .Column("TCP_IP", ftString, 255)
      .Column("vInspParams", ftString, 255);
  const TValues row = {{"ComputerID", "9"}, {"VinspType", std::to_string(kind)},
                       {"ID", "31"},        {"GIndex", "6"},
                       {"ActiveX", "1"},    {"Name", std::string("Камеры"_w)},
                       {"TCP_IP", address}, {"vInspParams", params}};
  return d.Row(row).Row(row);
}

TEST(XmlBaseSlots, VideoSystemsOfKind60KeepTheLoopbackAndTheirOwnAddressApart) {
  const struct {
    const char* what;
    std::int32_t kind;
    const char* address;
    const char* at141;
    const char* at349;
  } cases[] = {
      {"kind 60: the loopback at 141, its own address at 349", 60, "10.0.0.5", "127.0.0.1",
       "10.0.0.5"},
      {"another kind: its own address at 141", 1, "10.0.0.5", "10.0.0.5", ""},
      {"an address of under 6 characters becomes the loopback", 1, "a.b", "127.0.0.1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TConfigTables t;
    FillSlot(t, 33, VideoDoc(c.kind, c.address, "p=1"));
    // An ASSERT, since the loop below indexes two records and must not run on a shorter table.
    ASSERT_EQ(t.Length(38), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      const std::string& r = t.Table(38)[k];
      EXPECT_EQ(I32At(r, 0), 31);
      EXPECT_EQ(SStrAt(r, 4), "Камеры"_w);
      EXPECT_EQ(I32At(r, 133), c.kind);
      EXPECT_EQ(I32At(r, 137), 6);
      EXPECT_EQ(SStrAt(r, 141), c.at141);
      EXPECT_EQ(SStrAt(r, 206), "p=1");
      EXPECT_EQ(I32At(r, 335), 1);
      EXPECT_EQ(I32At(r, 339), 9);
      // Both rows carry the same ID and GIndex, so 0 and 1 here come from the order of the rows in
      // the document.
      EXPECT_EQ(I32At(r, 343), static_cast<std::int32_t>(k));  // its position
      EXPECT_EQ(r[347], 0);
      EXPECT_EQ(SStrAt(r, 349), c.at349);
    }
  }
}

// One case for each remaining rule. A case names both the slot it loads and the table it looks in,
// because neither follows from the other: slot 25 fills table 28 and slot 10 fills table 5. The
// check gets the whole table set, as scenarios are not kept as byte records.
TEST(XmlBaseSlots, TheOtherSlotRules) {
  // Exactly the size of the field, bytes 4 to 243 of the record. The value 0x11 differs from both
  // 0 and the 0xAA preset, so a part that was cut, cleared or skipped would show.
  const std::string calendar(240, '\x11');
  const struct {
    const char* what;
    int slot;
    int table;
    TTableDoc doc;
    std::function<void(TConfigTables&)> check;
  } cases[] = {
      {"a reader link to object 0 serves every object", 25, 28,
       [] {
         TTableDoc d;
         for (const char* c : {"ID", "ReaderID", "Mode", "AccessPointID", "ModeAcess"})
           d.Column(c, ftInteger);
         d.Row({{"ID", "1"},
                {"ReaderID", "8"},
                {"Mode", "12"},
                {"AccessPointID", "0"},
                {"ModeAcess", "1"}});
         d.Row({{"ID", "2"},
                {"ReaderID", "8"},
                {"Mode", "12"},
                {"AccessPointID", "40"},
                {"ModeAcess", "2"}});
         return d;
       }(),
       [](TConfigTables& t) {
         // Two rows are loaded over one preset record: record 0 existed before and record 1 is
         // added by the load. The pair shows what happens to an unset field in both situations.
         ASSERT_EQ(t.Length(28), 2u);
         EXPECT_EQ(t.Table(28)[0][20], 1);
         EXPECT_EQ(t.Table(28)[1][20], 0);
         EXPECT_EQ(I32At(t.Table(28)[1], 12), 40);
         // No PenalID: the earlier record keeps its bytes, the new one is zero.
         EXPECT_EQ(I32At(t.Table(28)[0], 21), I32At(std::string(25, '\xAA'), 0));
         EXPECT_EQ(I32At(t.Table(28)[1], 21), 0);
       }},
      {"a time window takes its calendar whole and an empty run of intervals", 18, 22,
       [&] {
         TTableDoc d;
         d.Column("ID", ftInteger).Column("Name", ftString, 40).Column("Calendar", ftBlob);
         d.Row({{"ID", "3"},
                {"Name", std::string("Смена"_w)},
                TTableDoc::Bytes("Calendar", calendar)});
         return d;
       }(),
       [&](TConfigTables& t) {
         const std::string& r = t.Table(22)[0];
         EXPECT_EQ(r.substr(4, 240), calendar);
         EXPECT_EQ(TTimeWindowRecord(r).Name(), "Смена"_w);
         // The pair at 270 and 274 is written by the slot itself, as the document has no column
         // for it. The preset would otherwise leave 0xAA bytes there, which read as a run with
         // meaningless bounds.
         EXPECT_EQ(I32At(r, 270), -1);
         EXPECT_EQ(I32At(r, 274), -2);
       }},
      {"an access zone gets -1 at 16 and 20", 16, 19,
       [] {
         TTableDoc d;
         for (const char* c : {"ID", "GIndex", "Config", "Status"}) d.Column(c, ftInteger);
         d.Column("Name", ftString, 40);
         d.Row({{"ID", "5"}, {"GIndex", "2"}, {"Config", "0"}, {"Status", "0"}, {"Name", "Z"}});
         return d;
       }(),
       [](TConfigTables& t) {
         // No column of the document supplies these two. The -1 is the slot's own default, written
         // over the preset.
         EXPECT_EQ(I32At(t.Table(19)[0], 16), -1);
         EXPECT_EQ(I32At(t.Table(19)[0], 20), -1);
         EXPECT_EQ(I32At(t.Table(19)[0], 4), 2);
       }},
      {"a partition gets both its pairs empty", 10, 5,
       [] {
         TTableDoc d;
         for (const char* c :
              {"ID", "State", "GIndex", "Config", "AlarmKey", "GuardKey", "ComputerID"})
           d.Column(c, ftInteger);
         d.Column("Name", ftString, 40);
         d.Row({{"ID", "5"},
                {"State", "0"},
                {"GIndex", "2"},
                {"Config", "1"},
                {"AlarmKey", "0"},
                {"GuardKey", "0"},
                {"ComputerID", "3"},
                {"Name", "P"}});
         return d;
       }(),
       [](TConfigTables& t) {
         const std::string& r = t.Table(5)[0];
         // The two pairs lie apart, at 24 and at 62, and ComputerID follows the second one
         // directly at 70. Each needs its own reset to -1 and -2.
         EXPECT_EQ(I32At(r, 24), -1);
         EXPECT_EQ(I32At(r, 28), -2);
         EXPECT_EQ(I32At(r, 62), -1);
         EXPECT_EQ(I32At(r, 66), -2);
         EXPECT_EQ(I32At(r, 70), 3);
       }},
      {"an employee without the column Weight keeps the three fields", 23, 27,
       [] {
         // Weight is missing from the schema itself, not given as Null: the case is about a column
         // that does not exist, as in a base that lacks it.
         TTableDoc d;
         for (const char* c : {"ID", "Status", "Section"}) d.Column(c, ftInteger);
         d.Column("BirthDate", ftDateTime);
         for (const char* c : {"TabNumber", "Name", "FirstName", "MidName"})
           d.Column(c, ftString, 40);
         d.Row({{"ID", "6"},
                {"Status", "0"},
                {"Section", "2"},
                {"BirthDate", "Null"},
                {"TabNumber", "T-1"},
                {"Name", std::string("Иванов"_w)},
                {"FirstName", std::string("Пётр"_w)},
                {"MidName", std::string("Ильич"_w)}});
         return d;
       }(),
       [](TConfigTables& t) {
         const std::string& r = t.Table(27)[0];
         EXPECT_EQ(TEmployeeRecord(r).Name(), "Иванов"_w);
         EXPECT_EQ(TEmployeeRecord(r).TabNumber(), "T-1");
         // Three 4-byte fields, bytes 130 to 141, still hold the preset. Without the column the
         // slot neither fills nor clears them.
         EXPECT_EQ(r.substr(130, 12), std::string(12, '\xAA'));
       }},
      {"scenarios keep texts of any length", 26, 31,
       [] {
         // Content is a memo, so its 5000 characters are not bound by a string column's width, and
         // the scenario keeps them in a string of its own instead of a fixed field.
         TTableDoc d;
         d.Column("ID", ftInteger).Column("Config", ftInteger);
         d.Column("Name", ftString, 255).Column("Content", ftMemo);
         d.Row({{"ID", "70"}, {"Config", "1"}, {"Name", "S"}, {"Content", std::string(5000, 'x')}});
         return d;
       }(),
       [](TConfigTables& t) {
         ASSERT_EQ(t.Scripts().size(), 1u);
         EXPECT_EQ(t.Scripts()[0].ID, 70);
         EXPECT_EQ(t.Scripts()[0].Config, 1);
         EXPECT_EQ(t.Scripts()[0].Content, std::string(5000, 'x'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TConfigTables t;
    // Table 31 holds scenarios as structures in Scripts(), not as records of a fixed size, so
    // there is no byte pattern to lay down first.
    if (c.table != 31) Preset(t, c.table, '\xAA');
    FillSlot(t, c.slot, c.doc);
    c.check(t);
  }
}

// One row with a CODE_ERR column is taken as an error report, not as data. Loading it would shrink
// the table to a single bogus number, so the slot must return without touching what is there.
TEST(XmlBaseSlots, TheDatabasesErrorAnswerLeavesAPhoneTableAsItWas) {
  TTableDoc error;
  error.Column("CODE_ERR", ftInteger).Column("ID", ftInteger);
  error.Row({{"CODE_ERR", "1"}, {"ID", "1"}});
  for (int slot : {31, 32}) {
    TConfigTables t;
    const int table = slot == 31 ? 41 : 42;
    // Three records against the one row of the document: had the row been loaded, the length would
    // be 1. The pattern in the middle record then shows that the contents stayed too.
    ASSERT_TRUE(t.SetLength(table, 3));
    t.Table(table)[1].assign(TConfigTables::RecordSize(table), 'k');
    FillSlot(t, slot, error);
    ASSERT_EQ(t.Length(table), 3u) << slot;
    EXPECT_EQ(t.Table(table)[1], std::string(TConfigTables::RecordSize(table), 'k'));
  }
  // Two rows with the column are ordinary rows (the column is not one of
  // the slot's).
  TTableDoc phones;
  phones.Column("CODE_ERR", ftInteger).Column("ID", ftInteger).Column("Phone_Number", ftString, 30);
  phones.Row({{"CODE_ERR", "0"}, {"ID", "1"}, {"Phone_Number", "+70001112233"}});
  phones.Row({{"CODE_ERR", "0"}, {"ID", "2"}, {"Phone_Number", std::string(26, '9')}});
  TConfigTables t;
  FillSlot(t, 31, phones);
  ASSERT_EQ(t.Length(41), 2u);
  EXPECT_EQ(TPhoneNumberRecord(t.Table(41)[0]).Phone_Number(), "+70001112233");
  // The second number has 26 digits and the field keeps 25.
  EXPECT_EQ(TPhoneNumberRecord(t.Table(41)[1]).Phone_Number(), std::string(25, '9'));
}

// --- Whole documents ----------------------------------------------------------------

// Every stored table with a few records of its own bytes, scenarios and
// schedules too: what a load must leave byte for byte when it fails.
TConfigTables FilledTables() {
  // The contents depend on nothing outside, so two calls give equal sets. The tests rely on that:
  // one set goes through the load and another serves as the reference.
  TConfigTables t;
  for (int n = 1; n <= TConfigTables::kTableCount; ++n) {
    if (!TConfigTables::IsStored(n) || n == TConfigTables::kScriptTable) continue;
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(t.SetLength(n, 2));
    // The fill byte is n * 3 + k: table 5 gets 15 and 16, table 6 gets 18 and 19. A record that
    // ended up in a neighbouring table or in the wrong place would therefore differ.
    for (std::size_t k = 0; k < 2; ++k)
      t.Table(n)[k].assign(TConfigTables::RecordSize(n), static_cast<char>(n * 3 + k));
  }
  EXPECT_TRUE(t.SetLength(TConfigTables::kScriptTable, 1));
  t.Scripts()[0] = {7, "old", "<x/>", 0};
  t.Schedules().push_back({1, 2, 3, "text"});
  return t;
}

// Compares the byte tables whole, scenarios by ID and Content, and schedules by their number. The
// sizes are asserted before the loop so that indexing b stays within its range.
void ExpectSame(const TConfigTables& a, const TConfigTables& b) {
  for (int n = 1; n <= TConfigTables::kTableCount; ++n)
    EXPECT_EQ(a.Table(n), b.Table(n)) << "table " << n;
  ASSERT_EQ(a.Scripts().size(), b.Scripts().size());
  for (std::size_t i = 0; i < a.Scripts().size(); ++i) {
    EXPECT_EQ(a.Scripts()[i].ID, b.Scripts()[i].ID);
    EXPECT_EQ(a.Scripts()[i].Content, b.Scripts()[i].Content);
  }
  ASSERT_EQ(a.Schedules().size(), b.Schedules().size());
}

// The document for slot 0, which fills table 1.
TTableDoc CountsDoc() {
  TTableDoc d;
  for (const char* c : {"ID", "CountShl", "CountKey", "CountReader"}) d.Column(c, ftInteger);
  d.Row({{"ID", "16"}, {"CountShl", "8"}, {"CountKey", "4"}, {"CountReader", "2"}});
  return d;
}
// The document for slot 1, which fills table 34. Its 60-character name is longer than the 51 the
// record keeps, so the short-base test sees the cut as well.
TTableDoc ElementTypesDoc() {
  TTableDoc d;
  for (const char* c : {"ID", "DeviceType", "DeviceVersion", "ElementType", "CountShl", "CountKey",
                        "CountReader", "EventGroupID"})
    d.Column(c, ftInteger);
  d.Column("Name", ftString, 80);
  d.Row({{"ID", "1"},
         {"DeviceType", "16"},
         {"DeviceVersion", "0"},
         {"ElementType", "3"},
         {"CountShl", "0"},
         {"CountKey", "0"},
         {"CountReader", "0"},
         {"EventGroupID", "-1"},
         {"Name", std::string(60, 'e')}});
  return d;
}

// Loading is all or nothing: twenty good slots come before the bad one, so a loader writing
// straight into the live tables would already have changed them when slot 20 fails.
TEST(XmlBaseDocument, AFailingSlotLeavesEveryTableByteForByteAsItWas) {
  // Slots 0..19 load; slot 20 (the access levels) has a schema and no record.
  std::vector<std::string> docs;
  // Three rows each, where FilledTables gives two records, so even a table's length would betray a
  // slot that was stored before the failure.
  for (int slot = 0; slot < 20; ++slot) docs.push_back(SlotDocument(slot, 3).Text());
  TTableDoc empty;
  empty.Column("ID", ftInteger).Column("Name", ftString, 30);
  docs.push_back(empty.Text());
  for (int slot = 21; slot < kXmlBaseSlots; ++slot) docs.push_back(SlotDocument(slot).Text());
  const TConfigTables before = FilledTables();
  TConfigTables t = FilledTables();
  const TXmlBaseResult r = LoadXmlBase(t, BaseDocument(docs));
  EXPECT_FALSE(r.Loaded);
  EXPECT_EQ(r.FailedSlot, 20);
  EXPECT_EQ(XmlBaseSlotTable(r.FailedSlot), 25);
  EXPECT_FALSE(r.Error.empty());
  ExpectSame(t, before);

  // The same base with a record in slot 20 loads whole.
  docs[20] = SlotDocument(20, 2).Text();
  // Loads into the same set that just refused a base, which shows that a failure leaves nothing
  // behind to hinder the next load.
  const TXmlBaseResult whole = LoadXmlBase(t, BaseDocument(docs));
  ASSERT_TRUE(whole.Loaded) << whole.FailedSlot << ": " << whole.Error;
  EXPECT_EQ(whole.Slots, kXmlBaseSlots);
  for (int slot = 0; slot < kXmlBaseSlots; ++slot) {
    // The row counts follow how the documents were built: 3 for slots 0 to 19, 2 for the replaced
    // slot 20, 1 for the rest. A slot stored in the wrong table would show a wrong count.
    const std::size_t rows = slot < 20 ? 3 : slot == 20 ? 2 : 1;
    EXPECT_EQ(t.Length(XmlBaseSlotTable(slot)), rows) << "slot " << slot;
  }
  // What the base does not fill keeps its records.
  for (int n : {13, 14, 15, 21, 23, 37}) EXPECT_EQ(t.Table(n), before.Table(n)) << n;
  EXPECT_EQ(t.Schedules().size(), 1u);
}

// The number of items sets how many slots are filled, up to kXmlBaseSlots. Result.Slots reports
// the slots filled, 2 for the short base, not the number of slots that exist.
TEST(XmlBaseDocument, AShortBaseFillsItsSlotsOnlyAndItemsPastTheLastSlotAreNotRead) {
  TConfigTables t = FilledTables();
  const TConfigTables before = FilledTables();
  const TXmlBaseResult r =
      LoadXmlBase(t, BaseDocument({CountsDoc().Text(), ElementTypesDoc().Text()}));
  ASSERT_TRUE(r.Loaded) << r.Error;
  EXPECT_EQ(r.Slots, 2);
  ASSERT_EQ(t.Length(1), 1u);
  EXPECT_EQ(TDeviceTypeCountRecord(t.Table(1)[0]).CountShl(), 8);
  ASSERT_EQ(t.Length(34), 1u);
  EXPECT_EQ(TElementTypeRecord(t.Table(34)[0]).Name(), std::string(51, 'e'));  // text[51]
  // Starts at 2 and skips 34, as tables 1 and 34 are the two this base replaces.
  for (int n = 2; n <= TConfigTables::kTableCount; ++n)
    if (n != 34) {
      EXPECT_EQ(t.Table(n), before.Table(n)) << n;
    }

  // 35 items: the 35th is no document at all and is not read.
  std::vector<std::string> docs;
  for (int slot = 0; slot < kXmlBaseSlots; ++slot) docs.push_back(SlotDocument(slot).Text());
  docs.push_back("not a table document");
  TConfigTables u;
  const TXmlBaseResult all = LoadXmlBase(u, BaseDocument(docs));
  EXPECT_TRUE(all.Loaded) << all.FailedSlot << ": " << all.Error;
  // The count stops at the last slot although the array holds one item more. The loaded result
  // also proves that the extra text was not parsed, since it would have failed.
  EXPECT_EQ(all.Slots, kXmlBaseSlots);
}

// FailedSlot tells two kinds of failure apart: -1 when the document gives no array of items, so no
// slot was reached, and 0 when the first item is there but cannot be used. In both kinds the
// tables must stay as they were and Error must hold a text.
TEST(XmlBaseDocument, ADocumentThatIsNoBaseChangesNothing) {
  rpc::TRpcFunction intCall;
  intCall.SetObjectMethod("LoadBase");
  intCall.AddItemInteger(5);
  rpc::TRpcFunction noParams;
  noParams.SetObjectMethod("LoadBase");
  const struct {
    const char* what;
    std::string document;
    int failedSlot;
  } cases[] = {
      {"not XML", "garbage", -1},
      {"a response, not a call",
       "<?xml version=\"1.0\"?><methodResponse><params/></methodResponse>", -1},
      {"no parameter", noParams.GetRequestXML(), -1},
      {"a first parameter that is no array", intCall.GetRequestXML(), -1},
      {"an item that is not base64",
       [] {
         // The call and its array are well formed and the item alone has the wrong type, so the
         // failure belongs to slot 0 and not to the document.
         auto items = std::make_shared<rpc::TRpcArray>();
         items->AddItemString("plain");
         rpc::TRpcFunction f;
         f.SetObjectMethod("LoadBase");
         f.AddItemArray(items);
         return f.GetRequestXML();
       }(),
       0},
      {"a table document that does not read", BaseDocument({"<a><b></a>"}), 0},
      {"a slot with a missing column",
       [] {
         TTableDoc d;
         // Slot 0 needs the count columns too, as in CountsDoc. The XML reads without trouble here
         // and the failure comes from filling the slot.
         d.Column("ID", ftInteger);
         d.Row({{"ID", "1"}});
         return BaseDocument({d.Text()});
       }(),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TConfigTables t = FilledTables();
    const TXmlBaseResult r = LoadXmlBase(t, c.document);
    EXPECT_FALSE(r.Loaded);
    EXPECT_EQ(r.FailedSlot, c.failedSlot);
    EXPECT_FALSE(r.Error.empty());
    ExpectSame(t, FilledTables());
  }
}

TEST(XmlBaseStore, EachItemBecomesAFileOfMode0600AndNothingIsLoaded) {
  TCoreFolder folder;
  // The trailing slash matters: file names are joined to this string directly.
  const std::string dir = folder.Dir().string() + "/";
  // An earlier file of another mode is replaced.
  std::ofstream(dir + "data1.xml") << "old";
  ::chmod((dir + "data1.xml").c_str(), 0644);

  rpc::TRpcParamList params;
  auto items = std::make_shared<rpc::TRpcArray>();
  // The items test that bytes are stored as they come: plain text, text with the bytes 0x01 and
  // 0xFF, which is not valid UTF-8, and an empty item, which must still produce a file.
  for (const char* text : {"<zero/>", "one\x01\xFF", ""}) items->AddItemBase64(text);
  params.push_back(std::make_unique<rpc::TRpcResult>());
  params[0]->SetAsArray(items);
  StoreBaseDocuments(params, dir);
  const char* expected[] = {"<zero/>", "one\x01\xFF", ""};
  // File 1 existed before with mode 0644 and the text "old". Its pass through this loop shows that
  // the content and the mode are both replaced; a mode applied just when a file is created would
  // leave 0644.
  for (int i = 0; i < 3; ++i) {
    const std::string name = dir + "data" + std::to_string(i) + ".xml";
    EXPECT_EQ(ReadFile(name), expected[i]) << name;
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
    // The mask strips the file type bits that st_mode carries beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "data3.xml"));

  // No parameter, or a fault, writes nothing; another kind raises.
  std::filesystem::remove(dir + "data0.xml");
  // data0.xml was removed just above, so either of the next two calls would bring it back if it
  // wrote its first item. One check after both is enough.
  rpc::TRpcParamList none;
  StoreBaseDocuments(none, dir);
  rpc::TRpcParamList fault;
  fault.push_back(std::make_unique<rpc::TRpcResult>());
  fault[0]->SetError(4, "fault");
  StoreBaseDocuments(fault, dir);
  EXPECT_FALSE(std::filesystem::exists(dir + "data0.xml"));
  // An integer is neither an array nor a fault, so it is an error the caller has to see, unlike
  // the two quiet cases above.
  rpc::TRpcParamList number;
  number.push_back(std::make_unique<rpc::TRpcResult>());
  number[0]->SetAsInteger(3);
  EXPECT_THROW(StoreBaseDocuments(number, dir), std::exception);
}

}  // namespace
