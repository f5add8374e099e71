// The state-name tables read from a parameter document, and the lookups of
// names by object kind, door mode and element type.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/base/LongStatus.h"
#include "model/base/ModelLog.h"
#include "model/params/DescTables.h"
#include "model/params/ParamsDocument.h"
#include "model/params/StateNames.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"
#include "script/TypeElement.h"
#include "tests/model/DocumentHome.h"
#include "tests/model/ModelDoubles.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;

// Views into the table: compare them while the table is left alone.
template <class TEntry>
std::vector<std::pair<std::string_view, int32_t>> Entries(const std::vector<TEntry>& table) {
  std::vector<std::pair<std::string_view, int32_t>> out;
  for (const auto& e : table) out.emplace_back(e.name, e.code);
  return out;
}

using Pairs = std::vector<std::pair<std::string_view, int32_t>>;

class StateNamesTest : public ::testing::Test, protected testing::DocumentHome {
 protected:
  void LoadFixture() {
    WriteBytes(devconftest::ReadFileBytes(std::string(KES_SOURCE_DIR) +
                                          "/tests/fixtures/model/statenames.xml"));
    TCreateObjectXmlClass::CreateObjects();
    TXMLReadWriteClass::LoadStateTables();
  }
  testing::ModelFixture model;
};

TEST_F(StateNamesTest, TablesFromTheFixtureDocument) {
  LoadFixture();
  // The comment keeps its place empty; names come back upper-cased,
  // Cyrillic included.
  EXPECT_EQ(Entries(LoopStateNames), (Pairs{{"ВЗЯТ"_w, 24}, {"", 0}, {"ТРЕВОГА"_w, 3}}));
  // The second "devices" section holds the states; an entry with a value
  // but no name stays empty; "counts" asks for one more than there is.
  EXPECT_EQ(Entries(DeviceStateNames), (Pairs{{"", 0},
                                              {"НЕТ СВЯЗИ"_w, 250},
                                              {"НОЛЬ"_w, 0},
                                              {"ПОТЕРЯ"_w, 250},
                                              {"ЕСТЬ СВЯЗЬ"_w, 251},
                                              {"", 0}}));
  EXPECT_EQ(Entries(DoorModeNames), (Pairs{{"НОРМА"_w, 0}, {"ОТКРЫТА"_w, 1}}));
  // Element names and the selecting value in any case.
  EXPECT_EQ(Entries(PartitionStateNames), (Pairs{{"СНЯТ"_w, 109}}));
  EXPECT_EQ(Entries(ReaderStateNames), (Pairs{{"БЛОКИРОВАН"_w, 5}}));
  EXPECT_EQ(Entries(OutputStateNames), (Pairs{{"ВКЛЮЧЕН"_w, 9}}));
  EXPECT_EQ(Entries(CameraStateNames), (Pairs{{"ЗАПИСЬ"_w, 1}}));
}

TEST_F(StateNamesTest, NamesByKindAndCode) {
  LoadFixture();
  struct Case {
    int32_t Kind, Code;
    std::string_view Name;
  };
  const Case cases[] = {
      {4, 0, ""},               // the empty first entry, not the later "НОЛЬ"
      {4, 250, "НЕТ СВЯЗИ"_w},  // the first of two
      {4, 251, "ЕСТЬ СВЯЗЬ"_w},
      {4, 7, ""},
      {3, 3, "ТРЕВОГА"_w},
      {2, 109, "СНЯТ"_w},
      {17, 109, "СНЯТ"_w},  // groups of partitions share the partition names
      {8, 5, "БЛОКИРОВАН"_w},
      {9, 9, "ВКЛЮЧЕН"_w},
      {5, 1, "ЗАПИСЬ"_w},
      {12, 30, "ОТКРЫТА НАСТЕЖЬ"_w},  // doors: the door-state descriptions
      {12, 1, ""},
      {6, 109, ""},  // keys have no states
  };
  for (const Case& c : cases)
    EXPECT_EQ(TConvertToSTRClass::GetStateNameByType(c.Kind, c.Code), c.Name)
        << c.Kind << "/" << c.Code;
  EXPECT_EQ(TConvertToSTRClass::IndexOfDeviceState(0), 0);
  EXPECT_EQ(TConvertToSTRClass::IndexOfDeviceState(250), 1);
  EXPECT_EQ(TConvertToSTRClass::IndexOfLoopState(99), -1);
  EXPECT_EQ(TConvertToSTRClass::IndexOfDoorState(30), 0);
  EXPECT_EQ(TConvertToSTRClass::GetDoorModeName(1), "ОТКРЫТА"_w);
  EXPECT_EQ(TConvertToSTRClass::GetDoorModeName(2), "");

  testing::TestOwner reader(8);
  EXPECT_EQ(TConvertToSTRClass::GetStateName(&reader, 5), "БЛОКИРОВАН"_w);
  EXPECT_EQ(TConvertToSTRClass::GetStateName(nullptr, 5), "");
}

TEST_F(StateNamesTest, FullStateListNamesEachRecordByItsSourceKind) {
  LoadFixture();
  TLongStatusObject list(nullptr, 2);  // a partition keeps every state
  ASSERT_TRUE(list.AddState(2, 1, 0, 109));
  ASSERT_TRUE(list.AddState(3, 2, 0, 3));  // a loop's alarm in the partition
  const auto element = [&](int64_t position) {
    script::TCoreProcArgList args;
    args.Add().SetNumber(position);
    script::TCoreProcRetValueList results;
    list.ExecuteScriptCommand(nullptr, "Элемент"_w, args, results, script::TEvRunningScript{});
    EXPECT_EQ(results.Count(), 1);
    return results.Count() ? results[0].Text : std::string("(none)");
  };
  EXPECT_EQ(element(0), "СНЯТ"_w);
  EXPECT_EQ(element(1), "ТРЕВОГА"_w);  // the loop name, not the partition description
  EXPECT_EQ(element(7), "");           // outside: state 0 of kind 0
  // No argument, or a text: no answer; a number beyond 32 bits: a range error.
  script::TCoreProcArgList none, text, huge;
  text.Add().SetString("0");
  huge.Add().SetNumber(int64_t{1} << 32);
  for (script::TCoreProcArgList* args : {&none, &text}) {
    script::TCoreProcRetValueList results;
    list.ExecuteScriptCommand(nullptr, "ЭЛЕМЕНТ"_w, *args, results, script::TEvRunningScript{});
    EXPECT_EQ(results.Count(), 0);
  }
  script::TCoreProcRetValueList results;
  EXPECT_THROW(
      list.ExecuteScriptCommand(nullptr, "ЭЛЕМЕНТ"_w, huge, results, script::TEvRunningScript{}),
      platform::ERangeError);
}

TEST_F(StateNamesTest, BadNumbersStopTheLoadAndKeepWhatWasRead) {
  const std::string loops =
      "<shleifs><shleif status_shleifs=\"state\"><states counts=\"1\">"
      "<s name=\"a\" value=\"1\"/></states></shleif></shleifs>";
  const std::string doors =
      "<doors><door mode_work=\"modes\"><states counts=\"1\"><m name=\"n\" value=\"0\"/>"
      "</states></door></doors>";
  const auto devices = [](std::string_view counts, std::string_view second) {
    return "<devices><device status_device=\"state\"><states counts=\"" + std::string(counts) +
           "\"><s name=\"ok\" value=\"2\"/><s name=\"bad\" value=\"" + std::string(second) +
           "\"/><s name=\"after\" value=\"3\"/></states></device></devices>";
  };

  WriteDocument(loops + devices("3", "x1") + doors);
  EXPECT_THROW(TXMLReadWriteClass::LoadStateTables(), platform::EConvertError);
  EXPECT_EQ(Entries(LoopStateNames), (Pairs{{"A", 1}}));
  // The entry read before the fault stays; the bad one keeps its name.
  EXPECT_EQ(Entries(DeviceStateNames), (Pairs{{"OK", 2}, {"BAD", 0}, {"", 0}}));
  EXPECT_TRUE(DoorModeNames.empty());  // never reached

  WriteDocument(loops + devices("many", "4") + doors);
  EXPECT_THROW(TXMLReadWriteClass::LoadStateTables(), platform::EConvertError);
  EXPECT_TRUE(DeviceStateNames.empty());

  WriteDocument(loops + devices("-1", "4") + doors);
  EXPECT_THROW(TXMLReadWriteClass::LoadStateTables(), platform::ERangeError);

  std::vector<std::string> log;
  SetModelLogSink([&](std::string_view line) { log.emplace_back(line); });
  WriteDocument(loops + devices("70000", "4") + doors);
  TXMLReadWriteClass::LoadStateTables();
  SetModelLogSink({});
  EXPECT_EQ(DeviceStateNames.size(), static_cast<std::size_t>(kMaxListEntries));
  EXPECT_EQ(DeviceStateNames[2].code, 3);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("70000"), std::string::npos) << log[0];
  EXPECT_EQ(Entries(DoorModeNames), (Pairs{{"N", 0}}));

  // No document at all: nothing to read, nothing raised.
  FreeModelTables();
  std::remove(home.File("maraPrC.xml").c_str());
  TXMLReadWriteClass::LoadStateTables();
  EXPECT_TRUE(LoopStateNames.empty());
  EXPECT_EQ(TConvertToSTRClass::GetStateNameByType(3, 1), "");
}

TEST_F(StateNamesTest, ElementTypeNamesFromThePublishedCollection) {
  testing::TestOwner loop(3);
  auto types = std::make_unique<script::TTypeElementCollection>();
  script::TTypeElement* fire = types->FindOrAdd(1);
  fire->SetElementType(3);
  fire->SetName("Пожарный"_w);
  fire->SetDeviceInfo({7, 0, 0, 0, 0});
  script::TTypeElement* device = types->FindOrAdd(2);
  device->SetElementType(4);
  device->SetName("device");
  device->SetDeviceInfo({7, 0, 0, 0, 0});

  EXPECT_EQ(TConvertToSTRClass::GetElementTypeName(&loop, 7), "");  // nothing published
  PublishElementTypes(types.get());
  EXPECT_EQ(TConvertToSTRClass::GetElementTypeName(&loop, 7), "Пожарный"_w);
  EXPECT_EQ(TConvertToSTRClass::GetElementTypeName(&loop, 8), "");
  EXPECT_EQ(TConvertToSTRClass::GetElementTypeName(nullptr, 7), "");
  // A reload frees the collection: the slot empties itself.
  types.reset();
  EXPECT_EQ(PublishedElementTypes(), nullptr);
  EXPECT_EQ(TConvertToSTRClass::GetElementTypeName(&loop, 7), "");
}

}  // namespace
}  // namespace kes::model
