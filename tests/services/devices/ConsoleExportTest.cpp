// The central console export: report texts and the two service PINs.
#include <gtest/gtest.h>

#include <memory>

#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "access/Razdel.h"
#include "model/base/CoreKesObj.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/RenameCollectEvent.h"
#include "script/TypeElement.h"
#include "services/devices/ConsoleExport.h"
#include "tests/core/CoreFolder.h"
#include "xmlrpc/XmlRpcTypes.h"

using namespace kes;
using namespace kes::services;

// A partition field packs two values: the number in the low 16 bits and a suffix index in the high
// 16. Indexes 1 to 26 give Latin A to Z, 27 to 58 give the 32 Cyrillic letters from А to Я, and
// others give no suffix.
TEST(ConsoleExportTexts, KeyTypeNamesAndPartitionSuffixes) {
  EXPECT_EQ(PasswordTypeName(2), "PIN-код"_w);
  EXPECT_EQ(PasswordTypeName(3), "TouchMemory");
  EXPECT_EQ(PasswordTypeName(4), "Proxy");
  for (int other : {-1, 0, 1, 5, 255})
    EXPECT_EQ(PasswordTypeName(other), "Неизвестный тип пароля"_w);

  // The rows take both ends of each letter range and the values just outside. For (26 << 16) | 12
  // the low half is 12 and the high half 26, hence "Z". In the row with 59 the number fills its 16
  // bits and must not spill into the suffix. The last field is negative as an int32_t, yet must
  // still give number 1 and no suffix.
  const struct {
    int32_t field;
    int number;
    std::string suffix;
  } cases[] = {
      {7, 7, ""},
      {0, 0, ""},
      {(1 << 16) | 12, 12, "A"},
      {(26 << 16) | 12, 12, "Z"},
      {(27 << 16) | 3, 3, std::string("А"_w)},
      {(58 << 16) | 3, 3, std::string("Я"_w)},
      {(59 << 16) | 65535, 65535, ""},
      {static_cast<int32_t>(0xFFFF0001u), 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PartitionNumberPart(c.field), c.number) << c.field;
    EXPECT_EQ(PartitionSuffix(c.field), c.suffix) << c.field;
  }
}

namespace {

// Builds a request's PIN list from strings. The cases pass nullptr instead when the request has no
// list.
rpc::PRpcArray List(std::initializer_list<const char*> texts) {
  auto list = std::make_shared<rpc::TRpcArray>();
  for (const char* t : texts) list->AddItemString(t);
  return list;
}

}  // namespace

// The list is read by position: the first item is the programming PIN, the second the loop control
// PIN, and a third is ignored. A malformed configured PIN is refused even if the list supplies two
// good ones, so the configured values are checked before they are overridden.
TEST(ConsoleExportPins, ConfiguredPinsAreCheckedAndTheRequestOverridesThem) {
  // The members are a presence flag and a text for the programming PIN, then the same pair for
  // loop control. The accepted values have six and four digits.
  const TConfiguredPins both{true, "123456", true, "9876"};
  const TConfiguredPins none{};
  const TConfiguredPins shortProg{true, "12345", true, "9876"};
  const TConfiguredPins letterLoop{true, "123456", true, "98a6"};
  // Present but empty counts as malformed, which is not the same as absent.
  const TConfiguredPins emptyProg{true, "", true, "9876"};
  // The number is not taken as a PIN but still holds its place, so "4321" goes to loop control and
  // the programming PIN stays as configured.
  auto mixed = std::make_shared<rpc::TRpcArray>();
  mixed->AddItemInteger(111111);
  mixed->AddItemString("4321");
  const struct {
    const char* name;
    const TConfiguredPins& configured;
    rpc::PRpcArray list;
    bool refused;
    const char* prog;
    const char* loop;
  } cases[] = {
      {"configured, no list", both, nullptr, false, "123456", "9876"},
      {"the list overrides", both, List({"000001", "0002", "333333"}), false, "000001", "0002"},
      {"empty strings keep the configured", both, List({"", ""}), false, "123456", "9876"},
      {"no string keeps the configured", both, mixed, false, "123456", "4321"},
      {"given only", none, List({"654321", "1111"}), false, "654321", "1111"},
      {"neither", none, nullptr, true, "", ""},
      {"loop PIN missing", none, List({"654321"}), true, "", ""},
      {"loop PIN empty", none, List({"654321", ""}), true, "", ""},
      {"a configured PIN too short", shortProg, List({"654321", "1111"}), true, "", ""},
      {"a configured PIN with a letter", letterLoop, nullptr, true, "", ""},
      {"a configured PIN empty", emptyProg, nullptr, true, "", ""},
  };
  for (const auto& c : cases) {
    // Both outcomes check the refused flag, so a case fails if it throws unexpectedly and also if
    // an expected refusal does not come.
    try {
      const TConsolePins pins = ResolveConsolePins(c.configured, c.list.get());
      EXPECT_FALSE(c.refused) << c.name;
      EXPECT_EQ(pins.Programming, c.prog) << c.name;
      EXPECT_EQ(pins.LoopControl, c.loop) << c.name;
    } catch (const platform::Exception& e) {
      EXPECT_TRUE(c.refused) << c.name;
      EXPECT_EQ(e.Message(), "Не заданы ПИН-коды служебных паролей ПКУ"_w) << c.name;
    }
  }
}

// With neither value in the core key both flags are false, so a request may still supply the PINs
// itself.
TEST(ConsoleExportPins, ReadFromTheCoreKey) {
  core::testing::TCoreFolder folder;
  TConfiguredPins pins = ReadConfiguredPins();
  EXPECT_FALSE(pins.HasProgramming);
  EXPECT_FALSE(pins.HasLoopControl);

  // The first value is a string and keeps its leading zero; the second is a dword, so its text
  // cannot be recovered.
  folder.SetCoreValues("\"ConsoleProgPin\"=\"012345\"\r\n\"ConsoleLoopPin\"=dword:00001234\r\n");
  pins = ReadConfiguredPins();
  EXPECT_TRUE(pins.HasProgramming);
  EXPECT_EQ(pins.Programming, "012345");
  // A number has lost its leading zeros: it is kept as present and malformed.
  EXPECT_TRUE(pins.HasLoopControl);
  EXPECT_EQ(pins.LoopControl, "");
  EXPECT_THROW(ResolveConsolePins(pins, nullptr), platform::Exception);
}

namespace {

// Loops with renames given as pairs of event codes; the events live here.
class RenameFixture {
 public:
  // Returns the same event object for the same code, so loops given equal pairs refer to identical
  // events. The events are held by unique_ptr, so the pointers stay valid while the vector grows.
  script::TEvent* Event(int32_t code) {
    for (auto& e : events_)
      if (e->ID() == code) return e.get();
    events_.push_back(std::make_unique<script::TEvent>());
    events_.back()->SetID(code);
    return events_.back().get();
  }
  // The loop belongs to the fixture, and the returned pointer is good for as long as the fixture
  // lives. Renames are added in the order given, which matters because the grouping compares them
  // in order.
  model::TCoreKesObj* Loop(int32_t id, std::initializer_list<std::pair<int, int>> renames,
                           uint64_t address = 0, std::string_view name = "") {
    loops_.push_back(std::make_unique<model::TCoreKesObj>(3));
    model::TCoreKesObj* loop = loops_.back().get();
    loop->SetID(id);
    loop->RSAddress = address;
    loop->SetName(std::string(name));
    for (auto [from, to] : renames) loop->RenameList()->AddRename(Event(from), Event(to));
    return loop;
  }

 private:
  std::vector<std::unique_ptr<script::TEvent>> events_;
  std::vector<std::unique_ptr<model::TCoreKesObj>> loops_;
};

// Skips empty rows, so a test can list just the filled ones. It therefore hides gaps between rows,
// which need a check of their own.
std::vector<std::vector<int32_t>> UsedRows(const access::TIdenticalItemsList& table) {
  std::vector<std::vector<int32_t>> rows;
  for (int r = 0; r < table.RowCount; ++r)
    if (table.GetRowLength(r) > 0) rows.push_back(table.Rows[r]);
  return rows;
}

}  // namespace

// Loops share a row when they have the same renames in the same order. A loop without renames, a
// null entry, an ID already placed and a loop with five renames add nothing to the table.
TEST(ConsoleExportRenames, LoopsWithTheSameRenamesShareARow) {
  RenameFixture f;
  std::vector<model::TCoreKesObj*> loops = {
      f.Loop(10, {{1, 2}}),
      nullptr,
      f.Loop(11, {}),                                         // no renames: no row
      f.Loop(12, {{1, 2}, {3, 4}}),                           // another count
      f.Loop(13, {{1, 2}}),                                   // joins 10
      f.Loop(14, {{3, 4}, {1, 2}}),                           // another order
      f.Loop(15, {{1, 2}, {3, 4}}),                           // joins 12
      f.Loop(10, {{7, 8}}),                                   // 10 again: already placed
      f.Loop(16, {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}),  // five: no row
      f.Loop(17, {{1, 5}}),                                   // another new event
  };
  access::TIdenticalItemsList table;
  // Starts with the wrong row count and a stale entry, so the test would fail if the grouping kept
  // old contents.
  table.SetRowCount(3);
  table.AddToRow(0, 99);  // a table already used is laid out afresh
  int comments = 0;
  GroupConsoleEventRenames(table, loops, [&](const model::TCoreKesObj&) { ++comments; });
  EXPECT_EQ(table.RowCount, kConsoleRenameRows);
  // Loop 10 opens row 0 and 12 opens row 1. Then 13 joins 10, 14 opens row 2 because its order
  // differs, 15 joins 12, and 17 opens row 3 because event 1 becomes 5 instead of 2.
  const std::vector<std::vector<int32_t>> expected = {{10, 13}, {12, 15}, {14}, {17}};
  EXPECT_EQ(UsedRows(table), expected);
  // Together with the four used rows this shows that the rows were filled from the top without a
  // gap.
  EXPECT_EQ(table.GetRowLength(4), 0);
  // Loop 16 is left out for its number of renames, not because the table is full, so it must not
  // cause an overflow comment.
  EXPECT_EQ(comments, 0);
}

TEST(ConsoleExportRenames, PastThe32ndSetEachFurtherLoopIsACommentAndGetsNoRow) {
  RenameFixture f;
  std::vector<model::TCoreKesObj*> loops;
  // Fills the table exactly: the loops rename the same event 1, but to different events, so no two
  // of them can share a row.
  for (int i = 0; i < kConsoleRenameRows; ++i) loops.push_back(f.Loop(100 + i, {{1, 100 + i}}));
  // Loops 200 and 201 have equal renames but find no free row, and both are reported, not just the
  // first of the set.
  loops.push_back(f.Loop(200, {{1, 500}}, 0x02010705, "Холл"_w));
  loops.push_back(f.Loop(201, {{1, 500}}));
  // A full table still takes a loop whose set is already there: the renames match loop 100, so 202
  // becomes the second item of row 0.
  loops.push_back(f.Loop(202, {{1, 100}}));  // shares the first row
  access::TIdenticalItemsList table;
  std::vector<std::string> comments;
  GroupConsoleEventRenames(table, loops, [&](const model::TCoreKesObj& loop) {
    comments.push_back(RenameOverflowComment(loop));
  });
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(table.GetRowLength(0), 2);
  EXPECT_EQ(table.GetItem(0, 1), 202);
  EXPECT_EQ(table.FindRow(200), -1);
  EXPECT_EQ(table.FindRow(201), -1);
  // The address 0x02010705 is shown byte by byte as 2.1.7.5.
  EXPECT_EQ(comments[0],
            "Переименовка события для ШС [2.1.7.5] Холл (ID=200) исключена. Список сценариев "
            "переименовки переполнен"_w);
}

namespace {

constexpr uint64_t kConsole = 0x02010000;  // port 2, panel 1

// Partitions with one zone each and levels with rights on them; members in
// the order that lets the levels go first.
class LevelFixture {
 public:
  access::TRSrazdel* Partition(int32_t number, uint64_t zoneAddress = kConsole | 0x0305) {
    zones_.push_back(std::make_unique<model::TRSCoreKesObj>(3));
    zones_.back()->RSAddress = zoneAddress;
    partitions_.push_back(std::make_unique<access::TRSrazdel>());
    partitions_.back()->Number = number;
    partitions_.back()->AddZone(zones_.back().get());
    return partitions_.back().get();
  }
  // A null object is stored as a right of its own, so it counts towards the length and keeps its
  // position when levels are compared.
  access::TGroupAccess* Level(int32_t id,
                              std::initializer_list<std::pair<model::TCoreKesObj*, int>> rights) {
    levels_.push_back(std::make_unique<access::TGroupAccess>());
    access::TGroupAccess* level = levels_.back().get();
    level->SetID(id);
    for (auto [object, value] : rights) {
      model::TAuthoritiesObj right;
      right.Object = object;
      right.Value = value;
      level->PartitionRights.push_back(right);
    }
    return level;
  }

 private:
  std::vector<std::unique_ptr<model::TRSCoreKesObj>> zones_;
  std::vector<std::unique_ptr<access::TRSrazdel>> partitions_;
  std::vector<std::unique_ptr<access::TGroupAccess>> levels_;
};

}  // namespace

// Levels share a row when their rights on this console agree pair by pair, in order, by partition
// number and value. The partition object itself does not matter, which is why five and alsoFive
// are interchangeable.
TEST(ConsoleExportLevels, LevelsWithTheSameRightsOnTheConsoleShareARow) {
  LevelFixture f;
  access::TRSrazdel* five = f.Partition(5);
  access::TRSrazdel* alsoFive = f.Partition(5);
  // Has number 5 like the first two, but its zone is on panel 2 of the port, so a level with
  // rights on it alone gets no row.
  access::TRSrazdel* far = f.Partition(5, 0x02020305);  // another panel
  access::TRSrazdel* six = f.Partition(6);
  std::vector<access::TGroupAccess*> levels = {
      f.Level(10, {{five, 1}}),
      f.Level(11, {{far, 1}}),  // nothing on this console
      nullptr,
      f.Level(12, {{alsoFive, 1}}),        // the same number: joins 10
      f.Level(13, {{five, 3}}),            // other options
      f.Level(14, {{five, 1}, {six, 1}}),  // another count
      f.Level(15, {{six, 1}, {nullptr, 0}}),
      // Against 14 one side of the first pair is unset: that differs (14's keys
      // may use 5, 16's may not), so 16 keeps its own row.
      f.Level(16, {{nullptr, 0}, {six, 1}}),
      f.Level(10, {{five, 1}}),               // 10 again: placed already
      f.Level(1, {{five, 1}}),                // the "always" window's level is never on a console
      f.Level(17, {{six, 1}, {five, 1}}),
      f.Level(18, {{six, 1}, {alsoFive, 1}}),  // joins 17
      f.Level(19, {{nullptr, 0}, {nullptr, 0}}),  // nothing set: never on a console
      f.Level(20, {{nullptr, 0}, {six, 1}}),      // both unset in the first pair: joins 16
  };
  access::TIdenticalItemsList table;
  // A stale row and a wrong size again, to show that the table is laid out afresh.
  table.SetRowCount(2);
  table.AddToRow(1, 99);
  GroupConsoleAccessLevels(table, levels, kConsole | 0x0700);
  ASSERT_EQ(table.RowCount, static_cast<int32_t>(levels.size()));
  // A row's index is the position of the first level with that set, and a level that joins it
  // leaves its own row empty. Level 12 at position 3 goes to row 0, 20 at position 13 goes to row
  // 7, and 18 at position 11 goes to row 10. Levels 15 and 16 hold the same pairs in opposite
  // order and stay apart.
  const std::vector<std::vector<int32_t>> expected = {
      {10, 12}, {}, {}, {}, {13}, {14}, {15}, {16, 20}, {}, {}, {17, 18}, {}, {}, {}};
  // Whole rows are compared, empty ones included, because here the position is part of the result.
  EXPECT_EQ(table.Rows, expected);
  EXPECT_EQ(table.FindRow(12), 0);
  EXPECT_EQ(table.FindRow(11), -1);
}
