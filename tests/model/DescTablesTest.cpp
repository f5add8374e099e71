// The description tables read from a parameter document in a temporary
// program folder: the sample fixture into every global, the colour text,
// the walk's edge cases, and start-up without a document.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "model/base/ElementItems.h"
#include "model/params/DescTables.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "tests/model/DocumentHome.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(KES_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DescFixture : public ::testing::Test, protected testing::DocumentHome {};

TEST(ColorFromText, Cases) {
  const struct {
    const char* Text;
    TColor Colour;
  } kCases[] = {
      {"", kNoColor},
      {"255.0.0", 255},
      {"0.128.255", 128 << 8 | 255 << 16},
      {"10.20", 10 | 20 << 8},
      {"7.", 7},
      {"1.2.3.", 1 | 2 << 8 | 3 << 16},
      {"7", 0},
      {"1.2.3.4", kNoColor},
      {"256.0.0", kNoColor},
      {"-1.0.0", kNoColor},
      {"a.b.c", kNoColor},
      {"1..3", kNoColor},
      {".", kNoColor},
  };
  for (const auto& c : kCases) EXPECT_EQ(TXML_CLASS::ColorFromText(c.Text), c.Colour) << c.Text;
}

TEST_F(DescFixture, FixtureFillsEveryGlobal) {
  WriteBytes(ReadSource("tests/fixtures/model/maraPrC.xml"));
  TCreateObjectXmlClass::CreateObjects();

  // Partition states: the comment and the foreign element keep zero records
  // at their positions; the loaded records have pultpriority -1 unless given.
  ASSERT_EQ(XMLStatusRZD->Count(), 4);
  const auto& rzd = XMLStatusRZD->Records();
  EXPECT_EQ(rzd[0].name, "СНЯТ"_w);
  EXPECT_EQ(rzd[0].colour, 128 << 8);
  EXPECT_EQ(rzd[0].pultpriority, -1);
  EXPECT_EQ(rzd[1].number, 0);
  EXPECT_EQ(rzd[1].name, "");
  EXPECT_EQ(rzd[1].pultpriority, 0);
  EXPECT_EQ(rzd[2].number, 24);  // "STATE" in capitals is a record element
  EXPECT_EQ(rzd[2].pultpriority, 3);
  EXPECT_EQ(rzd[2].state, 0);  // absent: the default of a cleared record
  EXPECT_EQ(rzd[3].number, 0);
  EXPECT_EQ(XMLStatusRZD->IndexOfStatus(24), 2);
  EXPECT_EQ(XMLStatusRZD->IndexOfStatus(99), -1);
  EXPECT_EQ(XMLStatusRZD->GetStatus(0).name, "");  // the comment's record comes first
  EXPECT_EQ(XMLStatusRZD->GetStatus(0).pultpriority, 0);

  // An absent code: state 6 and tree 6.
  const TStatusRzd absent = XMLStatusRZD->GetStatus(12345);
  EXPECT_EQ(absent.state, 6);
  EXPECT_EQ(absent.tree, 6);
  EXPECT_EQ(absent.pultpriority, 0);
  EXPECT_EQ(absent.name, "");
  for (int32_t index : {-1, 4}) {
    const TStatusRzd r = XMLStatusRZD->GetStatusByIndex(index);
    EXPECT_EQ(r.state, 0);
    EXPECT_EQ(r.pultpriority, 0);
  }

  // The loop section twice: with pultpriority for the full-state list, and
  // state before colour for the loops, reading up to the first missing one.
  EXPECT_EQ(XMLStatusZone->Count(), 4);
  EXPECT_EQ(XMLStatusZone->GetStatus(3).pultpriority, 1);
  EXPECT_EQ(XMLStatusZone->GetStatus(187).colour, 1 | 2 << 8 | 3 << 16);  // each on its own
  ASSERT_EQ(XMLStatusSHS->Count(), 4);
  const auto& shs = XMLStatusSHS->Records();
  EXPECT_EQ(shs[0].type, "a");
  EXPECT_EQ(shs[2].number, 187);
  EXPECT_EQ(shs[2].colour, 0);  // no "name": the rest of it is not read
  EXPECT_EQ(shs[3].name, "ВЗЯТ"_w);
  EXPECT_TRUE(XMLStatusSHS->StateExists(187));
  EXPECT_TRUE(XMLStatusSHS->StateExists(0));  // the comment's record
  EXPECT_FALSE(XMLStatusSHS->StateExists(250));

  // The "status_devices" group of "status_items" comes later in the
  // document: it is a section of the device table too, and replaces it.
  EXPECT_EQ(XMLStatusDevice->Count(), 1);
  EXPECT_EQ(XMLStatusDevice->GetStatus(250).name, "НЕТ СВЯЗИ"_w);
  EXPECT_EQ(XMLStatusDevice->GetStatus(250).pultpriority, -1);
  EXPECT_EQ(XMLStatusDevice->GetStatus(251).name, "");
  for (const TXML_CLASS_OBJ* table : std::initializer_list<const TXML_CLASS_OBJ*>{
           XMLStatusVideo.get(), XMLStatusReaders.get(), XMLStatusOutKey.get(),
           XMLStatusAPoints.get(), XMLStatusGPRZD.get()})
    EXPECT_EQ(table->Count(), 1) << table->SectionTag();

  // Long states: the group names exact, groups without children skipped.
  ASSERT_EQ(XMLStatusElm->Count(), 2);
  EXPECT_EQ(XMLStatusElm->Groups()[0]->Kind(), 4);
  EXPECT_EQ(XMLStatusElm->Groups()[0]->States()[0].longstatus, "Нет связи с прибором"_w);
  EXPECT_EQ(XMLStatusElm->Groups()[1]->Kind(), -1);  // "Status_Readers"
  EXPECT_EQ(XMLStatusElm->Groups()[1]->States()[0].number, 5);

  // The event catalogue: first match, a missing colour ends the reading,
  // the category as written.
  EXPECT_EQ(XMLEvents->Count(), 6);
  EXPECT_EQ(XMLEvents->GetEvent(3).name, "ТРЕВОГА"_w);
  EXPECT_EQ(XMLEvents->GetEvent(25).category, "ДОСТУП"_w);
  const TRSEvents uncoloured = XMLEvents->GetEvent(26);
  EXPECT_EQ(uncoloured.name, "БЕЗ ЦВЕТА"_w);
  EXPECT_EQ(uncoloured.type, "");
  EXPECT_EQ(uncoloured.category, "");
  EXPECT_EQ(XMLEvents->GetEvent(27).category, "доступ"_w);
  EXPECT_EQ(XMLEvents->GetEvent(999).number, 0);
  EXPECT_EQ(XMLEvents->GetEvent(999).name, "");

  // Categories: the first section only, every child a record.
  ASSERT_EQ(XMLEventCategory->Count(), 3);
  EXPECT_EQ(XMLEventCategory->Records()[0].type, "ДОСТУП"_w);
  EXPECT_EQ(XMLEventCategory->Records()[1].type, "");
  EXPECT_EQ(XMLEventCategory->Records()[2].number, 0);
  EXPECT_EQ(XMLEventCategory->Records()[2].type, "ТРЕВОГА"_w);

  // Event sets: an "event" without "number" leaves number 0.
  EXPECT_TRUE(XMLEventsSHS->EventExists(3));
  EXPECT_TRUE(XMLEventsSHS->EventExists(0));
  EXPECT_FALSE(XMLEventsSHS->EventExists(250));
  EXPECT_TRUE(XMLEventsDEV->EventExists(250));
  EXPECT_TRUE(XMLEventsRZD->EventExists(24));
  EXPECT_TRUE(XMLEventsGPRZD->EventExists(109));
  EXPECT_TRUE(XMLEventsKEY->EventExists(17));
  EXPECT_TRUE(XMLEventsVIDEO->EventExists(40));
  EXPECT_TRUE(XMLEventsREADERS->EventExists(25));

  // Loop types: "yes" in any case, nothing else; no "name": the code only.
  const TRSTypes guard = XMLShsType->GetType(1);
  EXPECT_EQ(guard.name, "ОХРАННЫЙ"_w);
  EXPECT_EQ(guard.arm + guard.disarm + guard.launch, 3);
  EXPECT_EQ(guard.fault, 0);  // "true"
  EXPECT_EQ(XMLShsType->GetType(2).faultalarm, 1);
  EXPECT_EQ(XMLShsType->GetType(2).arm, 0);
  EXPECT_EQ(XMLShsType->GetType(5).arm, 0);
  const TRSTypes comment = XMLShsType->GetType(0);  // the comment's record
  EXPECT_EQ(comment.arm + comment.disarm, 0);
  const TRSTypes undescribed = XMLShsType->GetType(77);
  EXPECT_EQ(undescribed.code, -1);
  EXPECT_EQ(undescribed.arm + undescribed.disarm, 2);
  EXPECT_EQ(undescribed.onfireguard + undescribed.offfireguard + undescribed.launch +
                undescribed.fault + undescribed.faultalarm,
            0);

  // Video systems: only the upper-case section.
  EXPECT_EQ(XMLVideoSys->SectionTag(), "VIDEOSYSTEMS");
  ASSERT_EQ(XMLVideoSys->Count(), 1);
  EXPECT_EQ(XMLVideoSys->Records()[0].colour, 10 | 20 << 8);
}

// The sample for people keeps loading, every table with records.
TEST_F(DescFixture, PeoplesSampleFillsEveryTable) {
  WriteBytes(ReadSource("tools/program/maraPrC.xml"));
  TCreateObjectXmlClass::CreateObjects();
  const TXML_CLASS* tables[] = {
      XMLStatusSHS.get(),    XMLStatusRZD.get(),   XMLStatusZone.get(),    XMLStatusReaders.get(),
      XMLStatusOutKey.get(), XMLStatusVideo.get(), XMLStatusDevice.get(),  XMLStatusGPRZD.get(),
      XMLEvents.get(),       XMLStatusElm.get(),   XMLEventsSHS.get(),     XMLEventsDEV.get(),
      XMLEventsRZD.get(),    XMLEventsGPRZD.get(), XMLEventsKEY.get(),     XMLEventsVIDEO.get(),
      XMLShsType.get(),      XMLVideoSys.get(),    XMLEventsREADERS.get(), XMLStatusAPoints.get(),
      XMLEventCategory.get()};
  for (const TXML_CLASS* table : tables) {
    ASSERT_NE(table, nullptr);
    EXPECT_GT(table->Count(), 0) << table->SectionTag();
  }
  for (int32_t code = 25; code <= 34; ++code)
    EXPECT_EQ(XMLEvents->GetEvent(code).category, "ДОСТУП"_w) << code;
  EXPECT_EQ(XMLStatusDevice->GetStatus(251).name, "СВЯЗЬ ЕСТЬ"_w);
}

TEST_F(DescFixture, NoDocumentEveryLookupAnswersItsDefaultAndASecondCallKeepsTheTables) {
  TCreateObjectXmlClass::CreateObjects();
  ASSERT_TRUE(XMLStatusSHS && XMLEventCategory && XMLVideoSys && XMLStatusElm);
  EXPECT_EQ(XMLStatusRZD->Count(), 0);
  EXPECT_EQ(XMLStatusDevice->GetStatus(250).state, 6);
  EXPECT_EQ(XMLStatusAPoints->IndexOfStatus(0), -1);
  EXPECT_FALSE(XMLStatusSHS->StateExists(0));
  EXPECT_EQ(XMLShsType->GetType(1).code, -1);
  EXPECT_EQ(XMLShsType->GetType(1).arm, 1);
  EXPECT_FALSE(XMLEventsDEV->EventExists(0));
  EXPECT_EQ(XMLEvents->GetEvent(3).number, 0);

  const TXMLSStatus_RZD* first = XMLStatusRZD.get();
  TCreateObjectXmlClass::CreateObjects();
  EXPECT_EQ(XMLStatusRZD.get(), first);
}

TEST_F(DescFixture, SectionsMatchExactlyAndRepeatedSectionsOverwriteByPosition) {
  WriteDocument(
      "<Status_Razdels><state number=\"1\" name=\"a\"/></Status_Razdels>"
      "<rs_event><event number=\"1\" name=\"one\"/><event number=\"2\" name=\"two\"/>"
      "<event number=\"3\" name=\"three\"/></rs_event>"
      "<rs_event><x/><event number=\"9\" name=\"nine\"/></rs_event>"
      "<type_shleifs><type value=\"1\" name=\"a\" arm=\"yes\"/><type value=\"2\" name=\"b\"/>"
      "</type_shleifs>"
      "<type_shleifs><!-- c --><type value=\"3\" name=\"c\"/></type_shleifs>"
      "<event_devices>\n  <event number=\"4\"/>\n  <event number=\"5\"/>\n</event_devices>");
  TCreateObjectXmlClass::CreateObjects();
  EXPECT_EQ(XMLStatusRZD->Count(), 0);  // the tag in other letter case is not found
  // The catalogue keeps what the later section does not overwrite.
  ASSERT_EQ(XMLEvents->Count(), 2);
  EXPECT_EQ(XMLEvents->Records()[0].name, "ONE");
  EXPECT_EQ(XMLEvents->Records()[1].number, 9);
  EXPECT_EQ(XMLEvents->GetEvent(3).number, 0);
  // A type table is cleared whole at each section.
  ASSERT_EQ(XMLShsType->Count(), 2);
  EXPECT_EQ(XMLShsType->GetType(1).code, -1);
  EXPECT_EQ(XMLShsType->GetType(3).name, "C");
  // Indentation between elements takes no position.
  EXPECT_EQ(XMLEventsDEV->Count(), 2);
}

TEST_F(DescFixture, NumberThatIsNotAnIntegerStopsCreationThere) {
  // The catalogue comes ninth: the eight tables before it stay made.
  WriteDocument(
      "<status_razdels><state number=\"1\"/></status_razdels>"
      "<rs_event><event number=\"x\" name=\"bad\"/></rs_event>");
  try {
    TCreateObjectXmlClass::CreateObjects();
    FAIL() << "no conversion error";
  } catch (const platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
  EXPECT_TRUE(XMLStatusRZD && XMLStatusGPRZD);
  EXPECT_EQ(XMLStatusRZD->Count(), 1);
  EXPECT_FALSE(XMLEvents);
  EXPECT_FALSE(XMLStatusElm);
  EXPECT_FALSE(XMLEventCategory);
}

}  // namespace
}  // namespace kes::model
