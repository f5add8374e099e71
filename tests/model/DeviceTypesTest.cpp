// The device type table: built-in rows, the device-type file merged into
// them, the lookups by type and version, the rows the configuration's
// element types add.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/base/ModelLog.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/NewTypeElementCollection.h"
#include "model/params/StateNames.h"
#include "platform/Text.h"
#include "tests/devconf/TestSupport.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;
using Table = TClassTypeDevicesFRomDefault;

// The type table and the log sink belong to the process, so both are reset before and after a
// test. The table starts out empty: a test loads it itself, after it has put a file in place if it
// needs one.
class DeviceTypeTableTest : public ::testing::Test {
 protected:
  DeviceTypeTableTest() {
    Table::FreeDeviceTypeTable();
    SetModelLogSink([this](std::string_view line) { log.emplace_back(line); });
  }
  ~DeviceTypeTableTest() override {
    // The sink captures this fixture and writes into its log, so it must be unhooked before the
    // members are destroyed.
    SetModelLogSink({});
    Table::FreeDeviceTypeTable();
  }
  // Copies the fixture under the one name the loader looks for, so it must run before
  // LoadDeviceTypes. copy_file fails when the target exists, which limits it to one call per test.
  void InstallFile(const std::string& fixture) {
    std::filesystem::copy_file(std::string(KES_SOURCE_DIR) + "/tests/fixtures/model/" + fixture,
                               home.File("devicetype.xml"));
  }
  // Finds the exact version. On a miss it records a failure and returns an empty row, so the
  // caller's checks go on without indexing by -1. The reference points into the table and is good
  // until rows are added or the table is freed.
  static const TDevType& Row(int32_t type, int32_t version) {
    const int i = TConvertToSTRClass::IndexOfDeviceType(type, version);
    EXPECT_GE(i, 0) << type << "/" << version;
    static const TDevType kNone;
    return i < 0 ? kNone : DeviceTypeTable()[static_cast<std::size_t>(i)];
  }
  devconftest::TempHome home;
  std::vector<std::string> log;
};

TEST_F(DeviceTypeTableTest, BuiltinRowsWithoutAFile) {
  Table::LoadDeviceTypes();
  const auto& table = DeviceTypeTable();
  // The codes -1 to 34 make 36 rows, and the second row of code 2 makes 37.
  ASSERT_EQ(table.size(), 37u);
  EXPECT_TRUE(log.empty());  // a missing file is no news
  // One row per code in ascending order, the second row of code 2 right
  // after the first.
  std::vector<std::pair<int32_t, int32_t>> keys;
  for (const auto& row : table) keys.emplace_back(row.DevType, row.Version);
  std::vector<std::pair<int32_t, int32_t>> expected;
  for (int32_t code = -1; code <= 34; ++code) {
    expected.emplace_back(code, 0);
    if (code == 2) expected.emplace_back(2, 169);
  }
  EXPECT_EQ(keys, expected);

  struct Case {
    int32_t Type, Version;
    std::string_view Name;
    int32_t Loops, Outputs, Readers;
    std::string_view Kind;
  };
  // The two rows of code 2 differ in the reader count alone. Codes 5 and 33 show that a code
  // without a known name still has its row, with the unknown-type name and no components.
  const Case cases[] = {
      {-1, 0, "НЕИЗВЕСТНЫЙ ТИП"_w, 0, 0, 0, "CONSTANT"},
      {2, 0, "TRIVON-20П"_w, 20, 5, 0, "CONSTANT"},
      {2, 169, "TRIVON-20П"_w, 20, 5, 1, "CONSTANT"},
      {5, 0, "НЕИЗВЕСТНЫЙ ТИП"_w, 0, 0, 0, "CONSTANT"},
      {9, 0, "Q715-КДЛ"_w, 127, 0, 1, "CONSTANT"},
      {14, 0, "Q715-АСПТ"_w, 6, 1, 1, "FREEONCONFIGURATION"},
      {26, 0, "Trivon 20\xCC", 20, 5, 0, "CONSTANT"},  // a blank and a Cyrillic М
      {30, 0, "Горвен исп. 01"_w, 4, 2, 0, "CONSTANT"},
      {31, 0, "Q715-Ademco", 136, 0, 0, "CONSTANT"},
      {33, 0, "НЕИЗВЕСТНЫЙ ТИП"_w, 0, 0, 0, "CONSTANT"},
  };
  for (const Case& c : cases) {
    const TDevType& row = Row(c.Type, c.Version);
    EXPECT_EQ(row.Name, c.Name) << c.Type;
    EXPECT_EQ(row.CountShl, c.Loops) << c.Type;
    EXPECT_EQ(row.CountOutKey, c.Outputs) << c.Type;
    EXPECT_EQ(row.CountReader, c.Readers) << c.Type;
    EXPECT_EQ(row.CountZone, 0) << c.Type;
    EXPECT_EQ(row.Configuration, c.Kind) << c.Type;
    EXPECT_TRUE(row.CompatibleQuery.empty() && row.CompatibleQueryOutKey.empty()) << c.Type;
  }
}

TEST_F(DeviceTypeTableTest, TheFileRenamesBuiltinRowsAndAddsNewVersions) {
  InstallFile("devicetype.xml");
  Table::LoadDeviceTypes();
  // One more than the 37 built-in rows: type 4 at version 0 is merged into its row, and version
  // 300 is new.
  EXPECT_EQ(DeviceTypeTable().size(), 38u);
  EXPECT_TRUE(log.empty());

  // A known row takes the name and the counts only.
  const TDevType& four = Row(4, 0);
  EXPECT_EQ(four.Name, "X");
  EXPECT_EQ(four.CountShl, 8);
  EXPECT_EQ(four.CountOutKey, 3);
  EXPECT_EQ(four.CountReader, 0);
  EXPECT_EQ(four.CountZone, 2);
  EXPECT_EQ(four.Configuration, "CONSTANT");
  EXPECT_TRUE(four.CompatibleQuery.empty());

  // A new version is appended whole, its kind upper-cased and its counts as
  // the file gives them.
  const TDevType& later = Row(4, 300);
  EXPECT_EQ(later.Name, "X");
  EXPECT_EQ(later.Configuration, "FREEONCONFIGURATION");
  // The row keeps a count far above what a device can hold. The limit of 255 loops is applied when
  // a device builds its components.
  EXPECT_EQ(later.CountShl, 70000);
  EXPECT_EQ(later.CountReader, 2);
  EXPECT_EQ(later.CompatibleQuery, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(later.CompatibleQueryOutKey, (std::vector<int32_t>{9}));
  EXPECT_EQ(DeviceTypeTable().back().Version, 300);

  // Merging everything again changes nothing.
  const std::vector<TDevType> before = DeviceTypeTable();
  Table::LoadDeviceTypes();
  ASSERT_EQ(DeviceTypeTable().size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(DeviceTypeTable()[i].Name, before[i].Name);
    EXPECT_EQ(DeviceTypeTable()[i].CountShl, before[i].CountShl);
  }
}

TEST_F(DeviceTypeTableTest, AMalformedFileKeepsWhatWasReadAndSaysSoOnce) {
  InstallFile("devicetype-bad.xml");
  Table::LoadDeviceTypes();
  // Of the bad file, one row gets in, type 40 at version 100. Versions 200 and 300 do not.
  EXPECT_EQ(DeviceTypeTable().size(), 38u);
  EXPECT_EQ(Row(40, 100).CountShl, 2);
  EXPECT_LT(TConvertToSTRClass::IndexOfDeviceType(40, 200), 0);
  EXPECT_LT(TConvertToSTRClass::IndexOfDeviceType(40, 300), 0);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("devicetype.xml"), std::string::npos) << log[0];

  // Cut off in the middle: the built-in rows, one line.
  Table::FreeDeviceTypeTable();
  log.clear();
  const std::string whole = devconftest::ReadFileBytes(home.File("devicetype.xml"));
  // Overwrites the installed copy in the temporary home, so the fixture itself stays whole.
  devconftest::WriteFileBytes(home.File("devicetype.xml"), whole.substr(0, whole.size() / 2));
  Table::LoadDeviceTypes();
  EXPECT_EQ(DeviceTypeTable().size(), 37u);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(DeviceTypeTableTest, MergeKeepsKindAndQueriesOfAKnownRow) {
  TDevType row;
  row.Name = "A";
  row.DevType = 60;
  row.Version = 10;
  row.Configuration = "CLONEKDL";
  row.CompatibleQuery = {3};
  Table::AddDeviceType(row);
  row.Name = "B";
  row.CountShl = 4;
  row.Configuration = "CONSTANT";
  row.CompatibleQuery = {7, 8};
  // Type 60 and version 10 match the first row, so this merges instead of adding. The name and the
  // loop count are replaced; CLONEKDL and the query list {3} stay from the first call.
  Table::AddDeviceType(row);
  ASSERT_EQ(DeviceTypeTable().size(), 1u);
  EXPECT_EQ(DeviceTypeTable()[0].Name, "B");
  EXPECT_EQ(DeviceTypeTable()[0].CountShl, 4);
  EXPECT_EQ(DeviceTypeTable()[0].Configuration, "CLONEKDL");
  EXPECT_EQ(DeviceTypeTable()[0].CompatibleQuery, (std::vector<int32_t>{3}));
}

TEST_F(DeviceTypeTableTest, LookupsByTypeAndVersion) {
  Table::LoadDeviceTypes();
  TDevType negative;
  negative.DevType = 2;
  negative.Version = -5;
  negative.Name = "negative";
  Table::AddDeviceType(negative);
  // Taken after the last row is added, so the expected values are positions in the table the
  // lookups really search.
  const int v0 = TConvertToSTRClass::IndexOfDeviceType(2, 0);
  const int v169 = TConvertToSTRClass::IndexOfDeviceType(2, 169);
  const int vNegative = TConvertToSTRClass::IndexOfDeviceType(2, -5);
  struct Case {
    int32_t Type, Version;
    int Expected;
  };
  // For 2/100 the table has versions 0, 169 and -5. 169 is too high and -5 is not considered as a
  // fallback, so the row of version 0 is the answer.
  const Case cases[] = {
      {2, 200, v169},                      // the best version below
      {2, 169, v169},                      // exact
      {2, 100, v0},                        // never the negative version
      {2, 0, v0},     {2, -5, vNegative},  // exact still finds it
      {2, -1, -1},                         // nothing at 0 or more is below -1
      {99, 5, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TConvertToSTRClass::FindDeviceTypeRecord(c.Type, c.Version), c.Expected)
        << c.Type << "/" << c.Version;

  TDevType row;
  // The row is filled beforehand to show that a failed lookup resets it: type -1, version 0, empty
  // texts and lists. A caller that reuses a row does not see old values.
  row.Name = "left over";
  row.CompatibleQuery = {1};
  TConvertToSTRClass::GetDeviceTypeRecord(77, 3, row);
  EXPECT_EQ(row.DevType, -1);
  EXPECT_EQ(row.Version, 0);
  EXPECT_TRUE(row.Name.empty() && row.Configuration.empty() && row.CompatibleQuery.empty());
  TConvertToSTRClass::GetDeviceTypeRecord(14, 0, row);
  EXPECT_EQ(row.Configuration, "FREEONCONFIGURATION");

  // The first real name of the type, else the unknown-type name.
  TDevType named;
  named.DevType = 5;
  named.Version = 100;
  named.Name = "Новый"_w;
  Table::AddDeviceType(named);
  // The row of version 0 comes first but bears the unknown-type name, so it is passed over for the
  // one of version 100. Type 6 has nothing but such a name and type 1000 has no row; both end in
  // the same text.
  EXPECT_EQ(TConvertToSTRClass::GetDeviceTypeName(5), "Новый"_w);
  EXPECT_EQ(TConvertToSTRClass::GetDeviceTypeName(26), "Trivon 20\xCC");
  EXPECT_EQ(TConvertToSTRClass::GetDeviceTypeName(6), "НЕИЗВЕСТНЫЙ ТИП"_w);
  EXPECT_EQ(TConvertToSTRClass::GetDeviceTypeName(1000), "НЕИЗВЕСТНЫЙ ТИП"_w);
}

TEST_F(DeviceTypeTableTest, DeviceElementTypesAddRowsAfterLoad) {
  TDevType kdl;
  kdl.DevType = 9;
  kdl.Name = "Q715-КДЛ"_w;
  kdl.CountZone = 4;
  kdl.Configuration = "CLONEKDL";
  kdl.CompatibleQuery = {1, 2};
  kdl.CompatibleQueryOutKey = {3};
  // The built-in rows are not loaded here, so this row is at index 0 and is the one row new
  // versions of type 9 can copy from.
  Table::AddDeviceType(kdl);

  TNewTypeElementCollection types;
  // The info lists type, version, loops, outputs and readers in that order. Element kind 4 stands
  // for a device, and AfterLoad makes rows from those elements.
  const auto add = [&](int32_t id, int32_t kind, std::string_view name,
                       script::TTypeElement::TDeviceInfo info) {
    script::TTypeElement* element = types.FindOrAdd(id);
    element->SetElementType(kind);
    element->SetName(name);
    element->SetDeviceInfo(info);
  };
  add(1, 4, "КДЛ-2"_w, {9, 120, 10, 2, 1});
  add(2, 3, "loop", {9, 130, 1, 1, 1});  // not a device: no row
  add(3, 4, "Новый"_w, {77, 5, 1, 2, 3});
  add(4, 4, "КДЛ"_w, {9, 0, 64, 0, 1});
  types.AfterLoad();

  const auto& table = DeviceTypeTable();
  // Four elements add two rows to the one already there. The loop element adds none, and the one
  // for 9/0 is merged into the existing row.
  ASSERT_EQ(table.size(), 3u);
  const TDevType& base = table[0];  // renamed in place
  EXPECT_EQ(base.Name, "КДЛ"_w);
  EXPECT_EQ(base.CountShl, 64);
  EXPECT_EQ(base.Configuration, "CLONEKDL");
  // A new version of a known type takes its name and its loop, output and reader counts from the
  // element. The zone count, the kind and the query lists come from the row the type already had.
  const TDevType& v120 = table[1];
  EXPECT_EQ(v120.DevType, 9);
  EXPECT_EQ(v120.Version, 120);
  EXPECT_EQ(v120.Name, "КДЛ-2"_w);
  EXPECT_EQ(v120.CountShl, 10);
  EXPECT_EQ(v120.CountOutKey, 2);
  EXPECT_EQ(v120.CountReader, 1);
  EXPECT_EQ(v120.CountZone, 4);
  EXPECT_EQ(v120.Configuration, "CLONEKDL");
  EXPECT_EQ(v120.CompatibleQuery, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(v120.CompatibleQueryOutKey, (std::vector<int32_t>{3}));
  const TDevType& unknown = table[2];
  EXPECT_EQ(unknown.DevType, 77);
  EXPECT_EQ(unknown.Version, 5);
  EXPECT_EQ(unknown.CountReader, 3);
  // Type 77 had no row to copy from, so its kind and lists stay empty.
  EXPECT_TRUE(unknown.Configuration.empty());
  EXPECT_TRUE(unknown.CompatibleQuery.empty());
}

}  // namespace
}  // namespace kes::model
