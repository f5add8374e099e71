// The console's configuration image as the export fills it from a small
// installation: whole images against golden files (the bytes that differ
// from a cleared image), and the edge cases with their reports and cells.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "access/Access.h"
#include "access/GpRazdel.h"
#include "access/GroupAccess.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "devconf/PKUConfiguration.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "script/RenameCollectEvent.h"
#include "script/TypeElement.h"
#include "services/devices/ConsoleExport.h"
#include "tests/services/ConsoleInstallation.h"
#include "xmlrpc/XmlRpcTypes.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;

namespace {

// A report as one line: its members in order, name=value.
std::string Line(const rpc::TRpcStruct& s) {
  std::string line;
  // Member order is part of the comparison: the expected lines built by R() match only if the
  // export adds its members in the same order. Strings are taken over without conversion, in the
  // encoding the report uses.
  for (int i = 0; i < s.GetCount(); ++i) {
    if (i) line += "; ";
    const rpc::TRpcCustomItem& v = s.GetItem(i);
    line +=
        s.GetName(i) + "=" + (v.IsInteger() ? std::to_string(v.GetAsInteger()) : v.GetAsString());
  }
  return line;
}

// The outcome of one export. It owns the image, so the checks can read it after Export returns;
// `reports` and `comments` keep the order in which the sink was called.
struct TRun {
  std::unique_ptr<TPKUConfiguration> conf;
  std::vector<std::string> reports;
  std::vector<std::string> comments;
};

// `version` must be the one the World was built with, because the image is created for it here
// while the installation comes from `w`. The sink's callbacks write into the local `run` by
// reference, so they are valid only while FillConsoleImage runs.
TRun Export(World& w, int version) {
  TRun run;
  run.conf = ClearedImage(version);
  TConsoleExportSink sink;
  sink.Report = [&](rpc::PRpcStruct item) { run.reports.push_back(Line(*item)); };
  sink.RenameOverflow = [&](const model::TCoreKesObj& loop) {
    run.comments.push_back(RenameOverflowComment(loop));
  };
  const TConsoleExportInput in = w.Input();
  FillConsoleImage(*run.conf, w.Console(), in, sink);
  return run;
}

}  // namespace

TEST(ConsoleExportImage, TheInstallationGivesTheGoldenImagePerVersion) {
  for (int version : {124, 199, 210}) {
    World w(version);
    Installation(w);
    const TRun run = Export(w, version);
    EXPECT_EQ(run.reports, std::vector<std::string>{}) << version;
    const std::string name = "console-" + std::to_string(version) + ".txt";
    const std::string actual = ImageChanges(*run.conf, version);
    // Setting the variable, even to an empty value, rewrites the golden file first, so the
    // comparison below then reads what was just written. The directory is created beforehand
    // because ofstream does not do it, and the temporary stream is closed at the end of its
    // statement, before ReadFile opens the file.
    if (std::getenv("KESCORE_UPDATE_GOLDEN")) {
      std::filesystem::create_directories(std::filesystem::path(GoldenPath(name)).parent_path());
      std::ofstream(GoldenPath(name), std::ios::binary) << actual;
    }
    EXPECT_EQ(actual, ReadFile(GoldenPath(name))) << name;
  }
}

namespace {

using T = devconf::TPKUTable;

// One row of the edge-case table: `build` fills an empty World, `reports` lists every expected
// report in order, and `check` reads cells of the finished image. `comments` has a default, so
// only a row that expects rename comments needs to give it.
struct TEdgeCase {
  const char* name;
  int version;
  std::function<void(World&)> build;
  std::vector<std::string> reports;
  std::function<void(TPKUConfiguration&)> check;
  std::vector<std::string> comments = {};
};

// The overloads build the expected form of Line(), each adding one member to the shorter one:
// R("x", 1, 2, 5) gives "Error=x; MessageType=1; ItemType=2; ID=5". Reports that carry no item or
// ID use the shorter forms.
std::string R(const std::string& error, int type) {
  return "Error=" + error + "; MessageType=" + std::to_string(type);
}
std::string R(const std::string& error, int type, int itemType) {
  return R(error, type) + "; ItemType=" + std::to_string(itemType);
}
std::string R(const std::string& error, int type, int itemType, int id) {
  return R(error, type, itemType) + "; ID=" + std::to_string(id);
}

// A panel of type 2 at line address 5 with loops 1..3.
model::TRSDevice* Panel(World& w) {
  return w.Device(2, 204, 5, {1, 2, 3});
}

// Nine levels with distinct rights on the two partitions of the panel.
void NineLevels(World& w) {
  model::TRSDevice* panel = Panel(w);
  access::TRSrazdel* hall = w.Partition(1, 10, "Холл"_w, {w.Loop(panel, 1)});
  access::TRSrazdel* store = w.Partition(2, 11, "Склад"_w, {w.Loop(panel, 2)});
  // The pair (i % 4, i / 4) differs for every i: level 0 has (0, 0), level 7 has (3, 1) and level
  // 8 has (0, 2). Equal pairs would let levels share one console number, and the eight slots of a
  // partition would not fill up.
  for (int i = 0; i < 9; ++i) {
    access::TGroupAccess* level =
        w.Level(40 + i, "L" + std::to_string(i), {{hall, i % 4}, {store, i / 4}});
    // Only the ninth level, the one that finds no slot, has a key, so exactly one refused password
    // is expected.
    if (i == 8) w.Key(7, level, 2, "5555", "Сидоров С.С."_w.data());
  }
}

// 260 levels, each with a right of its own on a partition of its own (one
// loop of one of five panels): more than the console's 252 level numbers.
// The last level has a key.
void LevelsPastTheLastNumber(World& w) {
  std::vector<int> loops;
  for (int i = 1; i <= 52; ++i) loops.push_back(i);
  std::vector<model::TRSDevice*> panels;
  // Five panels at addresses 5 to 9 with 52 loops each give the 260 loops needed, one per
  // partition.
  for (int d = 0; d < 5; ++d) panels.push_back(w.Device(2, 204, 5 + d, loops));
  for (int i = 0; i < 260; ++i) {
    // Loop i sits on panel i / 52 as number i % 52 + 1: i = 0 is loop 1 of the first panel, and i
    // = 259 is loop 52 of the fifth. With a partition per level, no partition runs out of slots,
    // so only the level numbers can.
    access::TRSrazdel* partition =
        w.Partition(100 + i, 10 + i, "P" + std::to_string(i), {w.Loop(panels[i / 52], i % 52 + 1)});
    access::TGroupAccess* level = w.Level(1000 + i, "L" + std::to_string(i), {{partition, 1}});
    if (i == 259) w.Key(7, level, 2, "5555", "Сидоров С.С."_w.data());
  }
}

}  // namespace

// Each row runs on its own World and its own cleared image. An untouched cell is compared with a
// fresh ClearedImage of the same version instead of a literal, so the checks do not depend on what
// an empty cell contains.
TEST(ConsoleExportImage, EdgeCasesGiveTheirReportsAndCells) {
  const std::vector<TEdgeCase> cases = {
      {"a partition over two consoles, one without zones: neither exported",
       210,
       [](World& w) {
         model::TRSDevice* panel = Panel(w);
         // The same address 5 as the first panel, but under another console, so the partition's
         // two loops differ only in the console they belong to.
         model::TRSDevice* far = w.Device(2, 204, 5, {1}, {}, 0, 0x02020000);
         w.Partition(1, 10, "Два ПКУ"_w, {w.Loop(panel, 1), w.Loop(far, 1)});
         w.Partition(2, 11, "Пустой"_w, {});
         w.Partition(3, 12, "Здесь"_w, {w.Loop(panel, 2)});
       },
       {},
       [](TPKUConfiguration& c) {
         // Entries count from 1 and -1 means not found. Partition 12 is built last yet gets entry
         // 1, so the two skipped partitions used up no entry; they are also skipped without a
         // report.
         EXPECT_EQ(c.FindPartition(12), 1);
         EXPECT_EQ(c.FindPartition(10), -1);
         EXPECT_EQ(c.FindPartition(11), -1);
       }},
      {"partition number 0 is held by every empty entry",
       210,
       [](World& w) { w.Partition(5, 0, "Ноль"_w, {w.Loop(Panel(w), 1)}); },
       {R("Раздел [0]: Ноль не может храниться в приборе. Раздел с таким индексом уже хранится в "
          "приборе"_w.data(),
          1, 2, 5)},
       [](TPKUConfiguration& c) { EXPECT_EQ(c.GetPartitionNumber(1), 0); }},
      {"a letter suffix: the entry, but no zone links to it",
       210,
       [](World& w) {
         model::TRSDevice* panel = Panel(w);
         // The number has two halves: the low 16 bits hold 12 and the bits above them the suffix
         // 2, together 131084. The entry keeps just the 12.
         w.Partition(5, (2 << 16) | 12, "Литера"_w, {w.Loop(panel, 1)});
       },
       {},
       [](TPKUConfiguration& c) {
         EXPECT_EQ(c.GetPartitionNumber(1), 12);
         EXPECT_EQ(c.ReadItem(T::ZoneDeviceAddress, 0),
                   ClearedImage(210)->ReadItem(T::ZoneDeviceAddress, 0));
       }},
      {"two partitions with one number, a group numbered like a partition",
       210,
       [](World& w) {
         model::TRSDevice* panel = Panel(w);
         access::TRSrazdel* a = w.Partition(5, 10, "Первый"_w, {w.Loop(panel, 1)});
         w.Partition(6, 10, "Второй"_w, {w.Loop(panel, 2)});
         // The group takes number 10, which its own member already has. Its report is expected
         // before that of the second partition, although the group is built last.
         w.Group(30, 10, "Группа"_w, {a});
       },
       {R("Группа разделов 10 не может храниться в приборе. Уже существует раздел с таким "
          "индексом"_w.data(),
          1, 17, 30),
        R("Раздел [10]: Второй не может храниться в приборе. Раздел с таким индексом уже хранится "
          "в приборе"_w.data(),
          1, 2, 6)},
       [](TPKUConfiguration& c) {
         // The first partition with the number keeps it. Entry 2 still reads 0, so the refused one
         // left nothing behind.
         EXPECT_EQ(c.FindPartition(10), 1);
         EXPECT_EQ(c.GetPartitionNumber(2), 0);
         EXPECT_EQ(c.FindPartitionGroup(10), -1);
       }},
      {"below 2.00 no groups; the zones start at 1",
       124,
       [](World& w) {
         model::TRSDevice* panel = Panel(w);
         access::TRSrazdel* a = w.Partition(5, 10, "Первый"_w, {w.Loop(panel, 1)});
         w.Group(30, 100, "Группа"_w, {a});
       },
       {},
       [](TPKUConfiguration& c) {
         // There is no room for groups at this version, so the group is dropped without a report.
         EXPECT_EQ(c.GetMaxPartitionGroups(), 0);
         EXPECT_EQ(c.ReadItem(T::ZoneDeviceAddress, 0),
                   ClearedImage(124)->ReadItem(T::ZoneDeviceAddress, 0));
         EXPECT_EQ(c.FindPartition(10), 1);
         EXPECT_EQ(c.ReadItem(T::ZoneDeviceAddress, 1), 5);
         // The zone links to the partition's entry, 1, and not to its number, 10.
         EXPECT_EQ(c.ReadItem(T::ZonePartition, 1), 1);
       }},
      {"type 9 below 2.00 with a gap in its outputs is left out",
       124,
       [](World& w) {
         // Outputs 5 and 7 leave out 6, which is the gap. The loop is put in a partition so that
         // the device is in use and the gap alone can exclude it.
         model::TRSDevice* relays = w.Device(9, 100, 7, {1}, {5, 7});
         w.Partition(5, 10, "Первый"_w, {w.Loop(relays, 1)});
       },
       {R("Прибор 7 невозможно экспортировать, адреса релейных модулей должны располагаться "
          "последовательно"_w.data(),
          1, 4)},
       [](TPKUConfiguration& c) {
         EXPECT_EQ(c.GetDeviceTypeIndex(7), ClearedImage(124)->GetDeviceTypeIndex(7));
         // Leaving out the device takes its loop along: the first zone of this version stays
         // untouched although the partition lists that loop.
         EXPECT_EQ(c.ReadItem(T::ZoneDeviceAddress, 1),
                   ClearedImage(124)->ReadItem(T::ZoneDeviceAddress, 1));
       }},
      {"type 9 without loops in partitions and outputs",
       210,
       [](World& w) {
         // Nothing refers to the loops, so the device has no use in the console. Its report has
         // message type 2, where the output gap above gives 1.
         w.Device(9, 200, 7, {1, 2});
       },
       {R("Прибор 7 исключен из экспорта. У прибора нет задействованных ШС и реле"_w.data(), 2, 4)},
       [](TPKUConfiguration& c) {
         EXPECT_EQ(c.GetDeviceTypeIndex(7), ClearedImage(210)->GetDeviceTypeIndex(7));
       }},
      {"type 14 of 2.xx: loop 10 exported, 20 and 30 not",
       210,
       [](World& w) {
         model::TRSDevice* ext = w.Device(14, 210, 9, {10, 20, 30});
         w.Partition(5, 10, "Тушение"_w, {w.Loop(ext, 10), w.Loop(ext, 20), w.Loop(ext, 30)});
       },
       {},
       [](TPKUConfiguration& c) {
         EXPECT_EQ(c.GetDeviceTypeIndex(9), 14);
         // Zones start at 0 from 2.00 on. Loop 10 takes the first, and the untouched second zone
         // shows that 20 and 30 were passed over, though all three are in the partition.
         EXPECT_EQ(c.ReadItem(T::ZoneLoopNumber, 0), 10);
         EXPECT_EQ(c.ReadItem(T::ZoneDeviceAddress, 1),
                   ClearedImage(210)->ReadItem(T::ZoneDeviceAddress, 1));
       }},
      {"type 14 with more than 6 loops: its outputs as zones first, no relay records",
       210,
       [](World& w) {
         model::TRSDevice* ext = w.Device(14, 300, 9, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 6});
         // The loop is listed before the outputs on purpose: the zone order checked below then
         // comes from the export and not from the order of the partition's members.
         w.Partition(5, 10, "Тушение"_w, {w.Loop(ext, 1), w.Output(ext, 5), w.Output(ext, 6)});
       },
       {},
       [](TPKUConfiguration& c) {
         EXPECT_EQ(c.GetDeviceTypeIndex(9), 14);
         // Output 5 is zone 0 (type 13); output 6 of a 3.xx controller is no
         // zone; then loop 1.
         EXPECT_EQ(c.ReadItem(T::ZoneLoopNumber, 0), 5);
         EXPECT_EQ(c.ReadItem(T::ZoneType, 0), 13);
         EXPECT_EQ(c.ReadItem(T::ZoneLoopNumber, 1), 1);
         EXPECT_EQ(c.FindRelay(5, 9), -1);
       }},
      {"an output with a control program also in a partition: one relay record",
       210,
       [](World& w) {
         model::TRSDevice* panel = w.Device(2, 204, 5, {1}, {4});
         model::TRSOutKey* out = w.Output(panel, 4);
         access::TRSrazdel* a = w.Partition(5, 10, "Первый"_w, {w.Loop(panel, 1), out});
         // The output now has two reasons to be exported: membership in the partition, and a
         // program linked to that partition. They must not produce two relay records.
         out->Program = 3;
         out->AddLinkedObject(a);
       },
       {},
       [](TPKUConfiguration& c) {
         // FindRelay takes the output number and then the device address, and returns an index
         // from 0. The unchanged record 1 below proves that no second record was made.
         EXPECT_EQ(c.FindRelay(4, 5), 0);
         EXPECT_EQ(c.ReadItem(T::Relay, 0, 0), 3);
         EXPECT_EQ(c.ReadItem(T::Relay, 1, 0), ClearedImage(210)->ReadItem(T::Relay, 1, 0));
         // The output is a zone of type 13 after the loop (a type-2 panel
         // from 2.04, element 4).
         EXPECT_EQ(c.ReadItem(T::ZoneLoopNumber, 1), 4);
         EXPECT_EQ(c.ReadItem(T::ZoneType, 1), 13);
       }},
      {"a 33rd rename set: one comment per further loop",
       210,
       [](World& w) {
         model::TRSDevice* big = w.Device(2, 204, 6, [] {
           std::vector<int> n;
           for (int i = 1; i <= 34; ++i) n.push_back(i);
           return n;
         }());
         // Every loop renames to a different event, so no two can share a set. Index 31 (loop 32)
         // fills the last set with event 131, the value checked below; indexes 32 and 33 overflow
         // and give one comment each. Overflows go through the sink's own callback, so no report
         // is expected.
         for (int i = 0; i < 34; ++i)
           big->GetLoop(i)->RenameList()->AddRename(w.Event(1), w.Event(100 + i));
       },
       {},
       [](TPKUConfiguration& c) { EXPECT_EQ(c.ReadItem(T::EntrySlotByte2, 31, 1), 131); },
       {"Переименовка события для ШС [2.1.6.33] ШС 33 (ID=1032) исключена. Список сценариев "
        "переименовки переполнен"_w.data(),
        "Переименовка события для ШС [2.1.6.34] ШС 34 (ID=1033) исключена. Список сценариев "
        "переименовки переполнен"_w.data()}},
      {"two levels share a console number; a PIN like the loop PIN is refused",
       210,
       [](World& w) {
         model::TRSDevice* panel = Panel(w);
         access::TRSrazdel* a = w.Partition(5, 10, "Первый"_w, {w.Loop(panel, 1)});
         access::TGroupAccess* one = w.Level(20, "Один"_w, {{a, 1}});
         // Same partition and same right as the level before, so both get console number 1 and
         // occupy a single slot.
         access::TGroupAccess* two = w.Level(21, "Два"_w, {{a, 1}});
         // This code is already taken by the PIN for loop control, so the key is refused and uses
         // up no password. The next two keys therefore land in passwords 3 and 4.
         w.Key(1, one, 2, "9876");
         w.Key(2, two, 2, "1111");
         w.Key(3, one, 3, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
       },
       {R("Пин-код для управления шлейфами должен быть уникален. В БД уже хранится такой "
          "ПИН-код"_w.data(),
          1)},
       [](TPKUConfiguration& c) {
         EXPECT_EQ(c.GetPartitionAccessLevel(1, 0), 1);
         EXPECT_EQ(c.GetPartitionAccessLevel(1, 1), 0);
         EXPECT_EQ(c.GetPasswordPIN(3), "1111");
         EXPECT_EQ(c.ReadItem(T::PasswordAttribute, 3), 1);
         EXPECT_EQ(c.ReadItem(T::PasswordAttribute, 4), 1);
       }},
      {"a level without a free slot: row -1, its key reported",
       210,
       NineLevels,
       {R("Нет свободного места в уровнях доступа для  раздела [10] Холл, уровень доступа L8"_w
              .data(),
          1),
        R("Нет свободного места в уровнях доступа для  раздела [11] Склад, уровень доступа L8"_w
              .data(),
          1),
        R("Уровень доступа \"L8\" не записан в ПКУ, не удалось записать состав управляемых "
          "разделов\\групп разделов"_w.data(),
          0),
        R("Пароль владельца Сидоров С.С. (тип пароля: PIN-код ) невозможно записать в ПКУ - "
          "уровень доступа не хранится в ПКУ"_w.data(),
          1)},
       [](TPKUConfiguration& c) {
         // All eight slots of the first partition are taken, the last one by level number 8. The
         // ninth level is reported once per partition, then once as a whole, and finally through
         // its key.
         EXPECT_EQ(c.FindFreePartitionAccessSlot(1), -1);
         EXPECT_EQ(c.GetPartitionAccessLevel(1, 7), 8);
       }},
      {"past the last level number: the further levels get no row, their keys are reported",
       210,
       LevelsPastTheLastNumber,
       {R("Нет свободного места в уровнях доступа"_w.data(), 1),
        R("Пароль владельца Сидоров С.С. (тип пароля: PIN-код ) невозможно записать в ПКУ - "
          "уровень доступа не хранится в ПКУ"_w.data(),
          1)},
       [](TPKUConfiguration& c) {
         // The 252nd level has the last number; the levels after it are
         // on no console slot, so the console's own numbers stay unwritten.
         EXPECT_EQ(c.GetPartitionAccessLevel(c.FindPartition(10 + 251), 0), 252);
         // Indexes count from 0, so 252 is the first level without a number and 259 the last, the
         // one with the key. Eight levels miss out, but the shortage is reported only once.
         for (int i : {252, 253, 259}) {
           const int entry = c.FindPartition(10 + i);
           // The partitions are exported even though their levels are not. A failed assertion
           // leaves only this check, so the remaining rows still run.
           ASSERT_GE(entry, 0) << i;
           EXPECT_EQ(c.FindFreePartitionAccessSlot(entry), 0) << i;
         }
       }},
      {"an empty PasswordList string keeps the password",
       210,
       [](World& w) {
         w.passwords = std::make_shared<rpc::TRpcArray>();
         // String n is meant for password n, counted from 1, and the third is empty on purpose.
         for (const char* pin : {"111111", "2222", "", "4444"}) w.passwords->AddItemString(pin);
       },
       {},
       [](TPKUConfiguration& c) {
         // Passwords 1 and 2 hold other values than the first two strings, so the list does not
         // decide them. Password 3 keeps its cleared value because of the empty string, and the
         // fourth string still reaches password 4: an empty one does not shift those after it.
         EXPECT_EQ(c.GetPasswordPIN(1), "123456");
         EXPECT_EQ(c.GetPasswordPIN(2), "9876");
         EXPECT_EQ(c.GetPasswordPIN(3), ClearedImage(210)->GetPasswordPIN(3));
         EXPECT_EQ(c.GetPasswordPIN(4), "4444");
       }},
  };
  for (const TEdgeCase& c : cases) {
    World w(c.version);
    c.build(w);
    TRun run = Export(w, c.version);
    // Reports and comments are compared before the cells, with the row's name attached by hand;
    // the trace set afterwards names the row for failures inside `check`, which does not know it.
    EXPECT_EQ(run.reports, c.reports) << c.name;
    EXPECT_EQ(run.comments, c.comments) << c.name;
    SCOPED_TRACE(c.name);
    c.check(*run.conf);
  }
}
