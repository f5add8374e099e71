// Doors and access zones share their number and the state member scripts
// read, named from the door-state table of the parameter document.
#include <gtest/gtest.h>

#include "access/AccessPoint.h"
#include "access/AccessZone.h"
#include "model/params/DescTables.h"
#include "model/params/StateNames.h"
#include "platform/Text.h"
#include "tests/devconf/TestSupport.h"
#include "tests/model/DocumentHome.h"
#include "tests/model/ModelDoubles.h"

namespace kes::access {
namespace {

// Runs the script member through the shared base class of doors and zones, so both are checked by
// one table of cases. The constructor puts the fixture document in place before the state tables
// are loaded from it, and the model fixture, being a member, already exists by then. Each test
// then sets state on fresh objects and reads it back.
class AccessObjectTest : public ::testing::Test, protected model::testing::DocumentHome {
 protected:
  AccessObjectTest() {
    WriteBytes(devconftest::ReadFileBytes(std::string(KES_SOURCE_DIR) +
                                          "/tests/fixtures/model/statenames.xml"));
    model::TCreateObjectXmlClass::CreateObjects();
    model::TXMLReadWriteClass::LoadStateTables();
  }
  model::testing::ModelFixture model;
};

// Gives one text per result cell, so an empty vector means the member returned nothing, which
// differs from a cell holding an empty text.
std::vector<std::string> Answer(model::TAccessObject& object, std::string_view member) {
  script::TCoreProcArgList args;
  script::TCoreProcRetValueList results;
  object.ExecuteScriptCommand(nullptr, member, args, results, {});
  std::vector<std::string> texts;
  for (const auto& cell : results) texts.push_back(cell->Text);
  return texts;
}

TEST_F(AccessObjectTest, DoorsAndZonesNameTheirStateFromTheDoorTable) {
  TAccessPoint door;
  TAccessZone zone;
  // A door adds the name from its own kind's state table after the
  // door-state table's.
  const std::string open(std::string_view("ОТКРЫТА НАСТЕЖЬ"_w));
  // Cells are compared in number and order: a door owes two even for state 1, a zone one. The
  // zone's 250 is held to the name kept for type 12, the type used for the door's second name.
  struct Case {
    model::TAccessObject* object;
    int32_t state;
    std::vector<std::string> names;
  } const cases[] = {
      {&door, 30, {open, model::TConvertToSTRClass::GetStateNameByType(12, 30)}},
      {&zone, 30, {open}},
      {&door, 1, {"", ""}},
      {&zone, 250, {model::TConvertToSTRClass::GetStateNameByType(12, 250)}},
  };
  for (const Case& c : cases) {
    c.object->State = c.state;
    EXPECT_EQ(Answer(*c.object, "состояние"_w), c.names)
        << c.object->ObjectType() << "/" << c.state;
  }
  EXPECT_TRUE(Answer(door, "ЧТОТОДРУГОЕ"_w).empty());
}

TEST_F(AccessObjectTest, TheGlobalIndexIsTheIndexAndTheNumber) {
  TAccessZone zone;
  zone.SetGIndex(17);
  EXPECT_EQ(zone.Index(), 17);
  EXPECT_EQ(zone.Number, 17);
}

}  // namespace
}  // namespace kes::access
