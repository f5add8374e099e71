// The RS command catalogue filled from the parameter document: slot order,
// numbering of blocks and variants, the attribute rules, repeated and
// skipped elements, and conversion errors that keep what was read.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "devconf/RsCommands.h"
#include "model/base/ModelLog.h"
#include "model/params/RSCommandLoader.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "tests/model/DocumentHome.h"

namespace kes::model {
namespace {

using devconf::RSCommandCatalogue;
using devconf::TCollectRSCmd;
using devconf::TExData;
using devconf::TRSCmd;
using devconf::TVariantClass;
using platform::literals::operator""_w;

class RSCommandLoaderTest : public ::testing::Test, protected testing::DocumentHome {
 protected:
  RSCommandLoaderTest() {
    devconf::FreeRSCommandCatalogue();
    SetModelLogSink([this](std::string_view line) { log.emplace_back(line); });
  }
  ~RSCommandLoaderTest() override {
    SetModelLogSink({});
    devconf::FreeRSCommandCatalogue();
  }
  void LoadFixture() {
    WriteBytes(devconftest::ReadFileBytes(std::string(KES_SOURCE_DIR) +
                                          "/tests/fixtures/model/rscommands.xml"));
    TXMLCLASSLOADRSCOMMAND::LoadRSCommands();
    ASSERT_NE(RSCommandCatalogue(), nullptr);
  }
  TCollectRSCmd& Catalogue() { return *RSCommandCatalogue(); }
  // The item numbers slot by slot, -1 for an empty slot.
  template <class T>
  static std::vector<int> Slots(const devconf::TAbstractCollect& c) {
    std::vector<int> out;
    for (int i = 0; i < c.Count(); ++i) {
      const T* item = c.ItemAt<T>(i);
      out.push_back(item ? item->Number() : -1);
    }
    return out;
  }
  std::vector<std::string> log;
};

TEST_F(RSCommandLoaderTest, CommandsStandInDocumentOrderWithTheirKinds) {
  LoadFixture();
  // Seven child nodes of the first section: four commands made (the second
  // "20" merges, one has no number, one node is a comment), three slots
  // left empty at the end; the second section is not read.
  EXPECT_EQ(Catalogue().TypesCollect(), "commands");
  EXPECT_EQ(Slots<TRSCmd>(Catalogue()), (std::vector<int>{18, 40, 20, 50, -1, -1, -1}));
  EXPECT_EQ(Catalogue().FindCommand(99), nullptr);

  struct Case {
    int32_t Number;
    std::string_view Name, Kind, DataKind;
  };
  const Case cases[] = {
      {18, "РЕЛЕ"_w, "COMMAND", "DATA"},  // the name upper-cased, Cyrillic too
      {40, "INITIATIVE", "INITIATIVE", "query"},
      {20, "SECOND", "COMMAND", "DATA"},  // the later name; no type keeps the kind
      {50, "", "", ""},                   // no type: no data collection
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Number);
    const TRSCmd* command = Catalogue().FindCommand(c.Number);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->Name(), c.Name);
    EXPECT_EQ(command->TypeCommand(), c.Kind);
    if (c.DataKind.empty())
      EXPECT_EQ(command->DataCollect(), nullptr);
    else
      EXPECT_EQ(command->DataCollect()->TypesCollect(), c.DataKind);
  }
  // The merged command keeps the block its first element gave.
  EXPECT_EQ(Slots<TExData>(*Catalogue().FindCommand(20)->ExData()), (std::vector<int>{1}));
}

TEST_F(RSCommandLoaderTest, BlocksAndVariantsOfACommand) {
  LoadFixture();
  const devconf::TCollectExData& data = *Catalogue().FindCommand(18)->ExData();
  // Blocks numbered by their place among all child nodes (the comment is
  // the second); the untyped fifth adds none and is reported.
  EXPECT_EQ(Slots<TExData>(data), (std::vector<int>{1, 3, 4, -1, -1}));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("RS command 18"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("5"), std::string::npos) << log[0];

  struct Block {
    int32_t Number;
    std::string_view Name, TypeData;
    bool Main;
    std::vector<int> Variants;
  };
  const Block blocks[] = {
      // "YES" sets the flag; a constant block reads no "variant" children.
      {1, "режим"_w, "CONSTANT", true, {1, 3, -1}},
      {3, "время"_w, "DATA", true, {1, 2, 3}},
      {4, "other", "DATA", false, {}},
  };
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.Number);
    const TExData* block = dynamic_cast<const TExData*>(data.FindByID(b.Number));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Name(), b.Name);
    EXPECT_EQ(block->TypeData(), b.TypeData);
    EXPECT_EQ(block->Main(), b.Main);
    EXPECT_EQ(Slots<TVariantClass>(block->Variants()), b.Variants);
    if (!b.Variants.empty()) {
      EXPECT_EQ(block->Variants().TypesCollect(), "ВАРИАНТЫ ДАННЫХ ИЛИ КОНСТАНТЫ"_w);
    }
  }

  struct Variant {
    int32_t Block, Number;
    std::string_view Name, Kind;
    int32_t Length;
    devconf::TRsBytes Values;
    devconf::TRsLengthMode Mode;
    std::string_view List;
  };
  const Variant variants[] = {
      {1, 1, "вкл"_w, "CONSTANT", 1, {1}, devconf::rsLengthMatched, ""},
      {1, 3, "выкл"_w, "CONSTANT", 1, {2}, devconf::rsLengthMatched, ""},  // low 8 bits of 258
      {3, 1, "fix", "DATA", 2, {}, devconf::rsLengthFixed, "1.2"},
      {3, 2, "var", "DATA", 0, {}, devconf::rsLengthVariable, ""},  // an empty length ignored
      // "value" is read after "float", so its mode wins.
      {3, 3, "match", "DATA", 1, {7}, devconf::rsLengthMatched, ""},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(::testing::Message() << v.Block << "/" << v.Number);
    const auto* block = dynamic_cast<const TExData*>(data.FindByID(v.Block));
    const auto* variant = dynamic_cast<const TVariantClass*>(block->Variants().FindByID(v.Number));
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(variant->Name(), v.Name);
    EXPECT_EQ(variant->TypeValue(), v.Kind);
    EXPECT_EQ(variant->LengthValue(), v.Length);
    EXPECT_EQ(variant->Values(), v.Values);
    EXPECT_EQ(variant->LengthMode(), v.Mode);
    EXPECT_EQ(variant->LengthList(), v.List);
  }
}

TEST_F(RSCommandLoaderTest, QueriesOfAnInitiative) {
  LoadFixture();
  const devconf::TCollectCmdInitiative& queries = *Catalogue().FindCommand(40)->Queries();
  // A query without "value" is none; one without "name" keeps no data.
  EXPECT_EQ(Slots<devconf::TCmdInitiative>(queries), (std::vector<int>{5, 6, -1}));
  const auto* query = dynamic_cast<const devconf::TCmdInitiative*>(queries.FindByID(5));
  EXPECT_EQ(query->Name(), "опрос"_w);  // as written
  EXPECT_EQ(query->Data().TypesCollect(), "DATA");
  EXPECT_EQ(Slots<TExData>(query->Data()), (std::vector<int>{1, 2}));
  const auto* variant = query->Data().ItemAt<TExData>(0)->Variants().ItemAt<TVariantClass>(0);
  EXPECT_EQ(variant->LengthValue(), 3);
  const auto* constant = query->Data().ItemAt<TExData>(1)->Variants().ItemAt<TVariantClass>(0);
  EXPECT_EQ(constant->Values(), devconf::TRsBytes{9});
  EXPECT_EQ(dynamic_cast<const devconf::TCmdInitiative*>(queries.FindByID(6))->Data().Count(), 0);
}

TEST_F(RSCommandLoaderTest, NoSectionLeavesTheCatalogueUnmade) {
  for (std::string_view body :
       {"", "<command_rs/>", "<Command_RS><command number=\"1\" type=\"command\"/></Command_RS>"}) {
    SCOPED_TRACE(body);
    WriteDocument(body);
    TXMLCLASSLOADRSCOMMAND::LoadRSCommands();
    EXPECT_EQ(RSCommandCatalogue(), nullptr);
  }
  // No document at all.
  FreeModelTables();
  TXMLCLASSLOADRSCOMMAND::LoadRSCommands();
  EXPECT_EQ(RSCommandCatalogue(), nullptr);
}

TEST_F(RSCommandLoaderTest, NumbersThatAreNoIntegersStopTheLoadKeepingWhatWasRead) {
  struct Case {
    std::string_view Name, Bad;
  };
  const Case cases[] = {
      {"command number", R"(<command number="1x" type="command"/>)"},
      {"query value",
       R"(<command number="2" type="initiative"><query value="five" name="q"/></command>)"},
      {"query variant length",
       R"(<command number="2" type="initiative"><query value="1" name="q">)"
       R"(<data type="data"><variant length=""/></data></query></command>)"},
      {"command variant length",
       R"(<command number="2" type="command"><data type="data"><variant length="2b"/></data></command>)"},
      {"constant value",
       R"(<command number="2" type="command"><data type="constant"><constant value="-"/></data></command>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    devconf::FreeRSCommandCatalogue();
    WriteDocument(std::string(R"(<command_rs><command number="7" name="kept" type="command"/>)") +
                  std::string(c.Bad) + R"(<command number="8" type="command"/></command_rs>)");
    EXPECT_THROW(TXMLCLASSLOADRSCOMMAND::LoadRSCommands(), platform::EConvertError);
    ASSERT_NE(RSCommandCatalogue(), nullptr);
    ASSERT_NE(Catalogue().FindCommand(7), nullptr);
    EXPECT_EQ(Catalogue().FindCommand(7)->Name(), "KEPT");
    EXPECT_EQ(Catalogue().FindCommand(8), nullptr);
  }
}

}  // namespace
}  // namespace kes::model
