/*
 * Builds event records from typed bodies and compares them with golden bytes at fixed offsets,
 * then checks the text made from such records. Build() supplies the same ID, address, key and
 * index to most tests, so their expected headers and texts share those numbers. A record is a
 * 36-byte header followed by a body whose layout depends on the type at offset 32. Unused body
 * bytes must be zero, which ZeroFrom() checks from the end of the expected fields. The text tests
 * go through RecordText() and compare in UTF-8.
 */
#include "core/events/EventRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/base/CoreKesObj.h"
#include "platform/DateTime.h"
#include "platform/Text.h"

using namespace kes::core;
using kes::platform::AnsiToUtf8;

namespace {

// The bytes as a hex dump (at most 255 of them).
std::string Hex(const std::uint8_t* p, std::size_t n) {
  return kes::lines::TFrame(p, n).Hex();
}

// The bytes at `offset` as a hex dump, to compare with golden bytes.
std::string At(const TCoreEventRecord& r, std::size_t offset, std::size_t n) {
  // The range is not checked: offset + n must lie within the record, and n must fit the 255-byte
  // limit of the dump.
  return Hex(r.data() + offset, n);
}

// Used to prove that the builder leaves nothing behind the fields it writes. An offset equal to
// the record's size gives true.
bool ZeroFrom(const TCoreEventRecord& r, std::size_t offset) {
  for (std::size_t i = offset; i < r.size(); ++i)
    if (r[i] != 0) return false;
  return true;
}

TCoreEventRecord Build(std::int32_t type, const TEventRecordBody& body,
                       const kes::model::TCoreKesObj* object = nullptr) {
  auto r = BuildEventRecord(7, type, 0x01020304u, (std::int64_t{5} << 32) | 9, body, object, 11);
  EXPECT_TRUE(r.has_value()) << "type " << type;
  return r.value_or(TCoreEventRecord{});
}

TEST(EventRecord, HeaderAndEventBodyAreLittleEndianFieldByField) {
  kes::model::TCoreKesObj source(3);
  source.MasterID = 0x11223344;
  source.CompID = 0x55;
  TEventBody body{.Event = 0x0102, .Data = -1, .Time = 1.5, .RenameID = 3, .SourceKind = 4};
  const TCoreEventRecord r = Build(kRecNewEvent, body, &source);
  EXPECT_EQ(At(r, 0, 36),
            "04 03 02 01 00 00 00 00 "  // address
            "09 00 00 00 05 00 00 00 "  // key: table 9, record 5
            "07 00 00 00 44 33 22 11 "  // ID, MasterID
            "55 00 00 00 0B 00 00 00 "  // CompID, index
            "0A 00 00 00");             // type
  // Event 0x0102, Data -1, the double 1.5, RenameID 3, SourceKind 4 and four zero bytes: 4 + 4 + 8
  // + 4 + 4 + 4 = 28.
  EXPECT_EQ(At(r, 36, 28),
            "02 01 00 00 FF FF FF FF 00 00 00 00 00 00 F8 3F 03 00 00 00 04 00 00 00 00 00 00 00");
  EXPECT_TRUE(ZeroFrom(r, 36 + 28));
}

TEST(EventRecord, MasterAndComputerComeOnlyWithAnObjectAndOnlyForEventTypes) {
  kes::model::TCoreKesObj source(3);
  source.MasterID = 8;
  source.CompID = 9;
  struct Case {
    std::int32_t type;
    TEventRecordBody body;
    const kes::model::TCoreKesObj* object;
    std::int32_t master, comp;
  };
  const Case cases[] = {
      {kRecNewEvent, TEventBody{}, nullptr, 0, 0},
      {kRecOldEvent, TEventBody{}, &source, 8, 9},
      {kRecAccessEvent, TAccessEventBody{}, &source, 8, 9},
      {kRecOldAccessEvent, TAccessEventBody{}, &source, 8, 9},
      {kRecLoopState, TObjectStateBody{}, &source, 0, 0},
  };
  for (const Case& c : cases) {
    const TCoreEventRecord r = Build(c.type, c.body, c.object);
    // The expected bytes are taken from the integers in memory, so this comparison relies on a
    // little-endian host, unlike the written-out dumps. The space joins two dumps of four bytes
    // into the form of one dump of eight.
    EXPECT_EQ(At(r, 20, 8), Hex(reinterpret_cast<const std::uint8_t*>(&c.master), 4) + " " +
                                Hex(reinterpret_cast<const std::uint8_t*>(&c.comp), 4))
        << "type " << c.type;
  }
}

TEST(EventRecord, StateListCarriesAtMost32ItemsInItsOwnOrder) {
  TObjectStateBody body{.Number = 2, .State = 3, .States = {}};
  // The time 16909060 is 0x01020304, which gives the double a recognisable pattern. State and ID
  // grow with i, so an item's position can be read from its bytes.
  for (int i = 0; i < 40; ++i)
    body.States.push_back({.Time = 16909060.0 + i, .Kind = 3, .State = 100 + i, .ID = 500 + i});
  const TCoreEventRecord r = Build(kRecLoopState, body);
  // Number and State, eight zero bytes, then a byte that is 1 when a list follows. That makes 17
  // bytes, so the items start at 36 + 17 = 53.
  EXPECT_EQ(At(r, 36, 17), "02 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 01");
  // Item 0: time, kind, state, ID, 4 zero bytes.
  EXPECT_EQ(At(r, 53, 24),
            "00 00 00 40 30 20 70 41 03 00 00 00 64 00 00 00 F4 01 00 00 00 00 00 00");
  // Item 31 is the last one; nothing follows it.
  EXPECT_EQ(At(r, 53 + 31 * 24 + 12, 8), "83 00 00 00 13 02 00 00");
  // Each item takes 24 bytes. Item 31 has state 131 (0x83) and ID 531 (0x0213), and the items
  // after it are dropped.
  EXPECT_EQ(53 + 32 * 24, 821);

  const TCoreEventRecord none =
      Build(kRecPartitionState, TObjectStateBody{.Number = 1, .States = {}});
  EXPECT_EQ(none[52], 0);
  EXPECT_TRUE(ZeroFrom(none, 44));
}

TEST(EventRecord, DeviceStatesFollowThreeWords) {
  TDeviceStateBody body{.State = 1, .DeviceType = 4, .Version = 205, .States = {}};
  body.States.push_back({.Time = 0, .Kind = 4, .State = 251, .ID = 6});
  const TCoreEventRecord r = Build(kRecDeviceState, body);
  // Three words take 12 bytes and the list byte stands at 48, so the items start at 49 here and
  // not at 53. The next check skips the 8 bytes of the item's time.
  EXPECT_EQ(At(r, 36, 13), "01 00 00 00 04 00 00 00 CD 00 00 00 01");
  EXPECT_EQ(At(r, 49 + 8, 12), "04 00 00 00 FB 00 00 00 06 00 00 00");
}

TEST(EventRecord, AccessEventCarries54BodyBytes) {
  TAccessEventBody body;
  body.Time = 2.0;
  body.Event = 35;
  body.Access.Flags = 1 << 16;
  for (int i = 0; i < 8; ++i) body.Access.KeyCode[i] = static_cast<std::uint8_t>(0xA0 + i);
  body.Access.KeyID = 1;
  body.Access.ReaderID = 2;
  body.Access.PersonID = 3;
  body.Access.AccessObjectID = 4;
  body.Access.AccessNumber = 5;
  body.Access.ReaderKind = 8;
  body.Access.ObjectID = 0x7F;
  const TCoreEventRecord r = Build(kRecAccessEvent, body);
  // The fields are packed without alignment: the one-byte access number puts the zone at an odd
  // offset. The lines hold 12 + 12 + 16 + 14 = 54 bytes. The zone was not set and reads 65535.
  EXPECT_EQ(At(r, 36, 54),
            "00 00 00 00 00 00 00 40 23 00 00 00 "  // time, event
            "00 00 01 00 A0 A1 A2 A3 A4 A5 A6 A7 "  // flags, key code
            "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 "
            "05 FF FF 00 00 08 00 00 00 7F 00 00 00 00");  // number, zone 65535, kind, object, 0
  EXPECT_TRUE(ZeroFrom(r, 36 + 54));
}

TEST(EventRecord, TypeVersionRawFrameAndEndOfLoad) {
  const TCoreEventRecord v = Build(kRecTypeVersion, TTypeVersionBody{-1, 0});
  EXPECT_EQ(At(v, 36, 8), "FF FF FF FF 00 00 00 00");
  EXPECT_TRUE(ZeroFrom(v, 44));

  const TCoreEventRecord f = Build(kRecRawFrame, TRawFrameBody{kes::lines::TFrame{1, 6, 0, 13}});
  // The frame is stored with its length in front, 4 here, followed by its bytes.
  EXPECT_EQ(At(f, 36, 6), "04 01 06 00 0D 00");

  const TCoreEventRecord end = EndOfLoadRecord();
  EXPECT_EQ(At(end, 32, 4), "F3 01 00 00");
  EXPECT_EQ(RecordType(end), kRecEndOfLoad);
}

TEST(EventRecord, NothingForAnUnknownTypeAWrongBodyOrNone) {
  // The four calls fail for different reasons: a type that is not known, the end-of-load type,
  // which has its own function, a body of another type, and no body.
  EXPECT_FALSE(BuildEventRecord(1, 7, 0, -1, TEventBody{}, nullptr, 0));
  EXPECT_FALSE(BuildEventRecord(1, kRecEndOfLoad, 0, -1, TEventBody{}, nullptr, 0));
  EXPECT_FALSE(BuildEventRecord(1, kRecNewEvent, 0, -1, TObjectStateBody{}, nullptr, 0));
  EXPECT_FALSE(BuildEventRecord(1, kRecNewEvent, 0, -1, std::monostate{}, nullptr, 0));
}

TEST(EventRecord, TextOfEachType) {
  TObjectStateBody loop{.Number = 12, .State = 3, .States = {}};
  loop.States.push_back({.Time = 0x01020304, .Kind = 3, .State = 7, .ID = 1});
  loop.States.push_back({.Time = 0, .Kind = 3, .State = 0, .ID = 2});  // state 0: left out
  TObjectStateBody door{.Number = 4, .State = 2, .States = {}};
  door.States.push_back({.Time = 0, .Kind = 12, .State = 9, .ID = 4});
  const double time =
      kes::platform::EncodeDate(2024, 3, 1) + kes::platform::EncodeTime(10, 20, 30, 0);
  struct Case {
    std::int32_t type;
    TEventRecordBody body;
    const char* text;  // UTF-8 after the address and ID
  };
  const Case cases[] = {
      {kRecTypeVersion, TTypeVersionBody{4, 205}, " тип:4 версия: 205"},
      {kRecLoopState, loop, " Индекс:12 Состояние:3  Полное состояние:/7-тип:3-Адрес:1.2.3.4"},
      {kRecLoopState, TObjectStateBody{.Number = 1, .State = 2, .States = {}},
       " Индекс:1 Состояние:2 "},
      {kRecAccessPointState, door, " Индекс:4 Состояние двери:2  Полное состояние:/9"},
      {kRecNewEvent, TEventBody{.Event = 251, .Data = 3, .Time = time},
       " соб:\"новое\" №251 Данные:3  Время:01.03.2024 10:20:30"},
      {kRecOldEvent, TEventBody{.Event = 1, .Time = kes::platform::EncodeDate(2024, 3, 1)},
       " соб:\"старое\" №1 Данные:0  Время:01.03.2024"},
      {kRecAccessEvent, TAccessEventBody{.Time = time, .Event = 60, .Access = {}},
       " Событие:60 Время:01.03.2024 10:20:30"},
      {kRecOldAccessEvent, TAccessEventBody{.Time = time, .Event = 60, .Access = {}}, ""},
      {kRecRawFrame, TRawFrameBody{kes::lines::TFrame{1, 255}}, " RS ответ:-1-255"},
  };
  for (const Case& c : cases) {
    const TCoreEventRecord r = Build(c.type, c.body);
    const std::string text = AnsiToUtf8(RecordText(r));
    const std::string head = " 1.2.3.4: Id:7\"";
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    const std::size_t nameEnd = text.find('"', head.size());
    // Without this stop, npos + 1 would wrap to 0 and the comparison below would take the whole
    // text.
    ASSERT_NE(nameEnd, std::string::npos) << text;
    EXPECT_EQ(text.substr(nameEnd + 1), c.text) << "type " << c.type;
  }
  // A type above 1000 has no name: its number stands in the quotes.
  TCoreEventRecord unnamed = Build(kRecNewEvent, TEventBody{});
  // Bytes 32 and 33 are the low half of the type: 0x03E9 is 1001.
  unnamed[32] = 0xE9;  // 1001
  unnamed[33] = 0x03;
  EXPECT_EQ(AnsiToUtf8(RecordText(unnamed)), " 1.2.3.4: Id:7\"1001\"");
}

TEST(EventRecord, TextOfDamagedTimesIsTheNumber) {
  // Neither 1e300 nor the NaN below can be turned into a date, and RecordText() must still return
  // a text and not raise.
  TCoreEventRecord r = Build(kRecNewEvent, TEventBody{.Time = 1e300});
  EXPECT_NE(AnsiToUtf8(RecordText(r)).find("Время:1E300"), std::string::npos)
      << AnsiToUtf8(RecordText(r));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  r = Build(kRecAccessEvent, TAccessEventBody{.Time = nan, .Access = {}});
  EXPECT_NE(AnsiToUtf8(RecordText(r)).find("Время:NAN"), std::string::npos);
}

}  // namespace
