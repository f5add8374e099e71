// Device descriptions from a description file on disk: version fallback,
// image and reserved ranges, counts, tabs, nested components, groups and
// value lists; a broken description leaves the configuration as it was.
// The named values and the element names of the loop controller.
#include "devconf/DevParams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "CoreComp/rssess.h"
#include "TestSupport.h"
#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/DeviceConf.h"
#include "devconf/ElementNames.h"
#include "devconf/Sinks.h"
#include "devconf/ValuesList.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace {

using namespace kes::devconf;
using namespace kes::platform::literals;
using devconftest::ErrorOf;
using devconftest::ReadFileBytes;
using devconftest::TempHome;
using devconftest::WriteFileBytes;
using kes::platform::TVariant;

// An absolute path from the build's source folder, which also lets the reader hook test compare it
// with the names it was asked for.
const std::string kDescription =
    std::string(KES_SOURCE_DIR) + "/tests/fixtures/devconf/description.xml";

// Turns a literal's view into a string for comparisons and lists. It copies the bytes and converts
// nothing, so the literal must already be in the encoding of the loaded texts.
std::string Ansi(std::string_view s) {
  return std::string(s);
}

// The fixture with one text replaced, written into the temp folder.
std::string BrokenCopy(const TempHome& home, std::string_view from, std::string_view to) {
  // Replaces the first occurrence only, which matters for short texts such as an address
  // attribute. If the text is not in the fixture, the replace throws out_of_range at npos, so a
  // changed fixture cannot pass as a broken copy.
  std::string text = ReadFileBytes(kDescription);
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos);
  text.replace(at, from.size(), to);
  // The number makes the names differ, because a table of cases holds several copies at once and
  // each must keep its own contents.
  static int made = 0;
  std::string name = home.File("broken" + std::to_string(++made) + ".xml");
  WriteFileBytes(name, text);
  return name;
}

// Names of parameters sit in a cache shared by all configurations of the process. It is emptied
// before and after each test, so a test reads names from its own file and leaves none to the next.
// The configuration is new for each test.
class Description : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseParameterNameCache(); }
  void TearDown() override { ReleaseParameterNameCache(); }
  TDeviceConf conf_;
};

// The fourth argument is the lowest version that may stand in for the one asked. With 0, version
// 131 falls back to 130; with 131 nothing in the description qualifies and the load is refused.
TEST_F(Description, LowerVersionIsTakenDownToTheLowestOnly) {
  conf_.SetDeviceVersion(131);
  EXPECT_TRUE(conf_.LoadDeviceDescription(kDescription, 9, 131, 0, false));
  ASSERT_NE(conf_.EEPROM(), nullptr);
  // The description gives the last address, 4095, so the image has one byte more.
  EXPECT_EQ(conf_.EEPROM()->Size(), 4096);
  EXPECT_EQ(conf_.ConfigLength(), 4095);
  EXPECT_EQ(conf_.Tabs().Count(), 2);  // only version 130 has tabs

  TDeviceConf other;
  other.SetDeviceVersion(131);
  EXPECT_EQ(ErrorOf([&] { other.LoadDeviceDescription(kDescription, 9, 131, 131, false); }),
            FormatChecked(LangText("UCN_70"), {kes::lines::DeviceTypeName(9), 131, 131, 131}));
  // This configuration had no image before the refusal and must not have gained one, not even an
  // empty one.
  EXPECT_EQ(other.EEPROM(), nullptr);
}

// The ranges come from the text "0-3, 100": both ends of a range are included and a single number
// stands for itself. The addresses on either side, 4, 99 and 101, show that nothing spills over.
TEST_F(Description, ImageReservedRangesAndCounts) {
  ASSERT_TRUE(conf_.LoadDeviceDescription(kDescription, 9, 130, 0, false));
  const TEEPROM& image = *conf_.EEPROM();
  for (int a : {0, 1, 2, 3, 100}) EXPECT_TRUE(image.IsReserved(a)) << a;
  for (int a : {4, 99, 101, 4095}) EXPECT_FALSE(image.IsReserved(a)) << a;
  auto& counts = conf_.DescriptionCounts();
  EXPECT_EQ(counts.loops, 2);
  EXPECT_EQ(counts.relays, 4);
  // A block size of 0 is raised to 1, and the table below expects 1 again where the attribute is
  // absent, while "32" is taken as it stands.
  EXPECT_EQ(counts.bytesPerBlock, 1);  // "0"
  EXPECT_EQ(counts.blockTestAddress, 16);

  struct Case {
    uint8_t type;
    uint16_t version;
    int32_t block;
  } cases[] = {{9, 120, 1}, {16, 110, 32}};  // absent, "32"
  for (const Case& c : cases) {
    TDeviceConf conf;
    ASSERT_TRUE(conf.LoadDeviceDescription(kDescription, c.type, c.version, 0, false));
    EXPECT_EQ(conf.DescriptionCounts().bytesPerBlock, c.block) << int(c.version);
  }
}

// A second load for another version works on the image already there: bytes stay, while the
// reserved marks are replaced by those of the new version. Version 1.10 reserves address 2 and
// 1.00 does not.
TEST_F(Description, ReloadKeepsBytesAndMovesReservedMarks) {
  ASSERT_TRUE(conf_.LoadDeviceDescription(kDescription, 16, 110, 0, false));
  TEEPROM* image = conf_.EEPROM();
  image->SetByte(1, 42);
  ASSERT_TRUE(image->IsReserved(2));
  ASSERT_TRUE(conf_.LoadDeviceDescription(kDescription, 16, 100, 0, false));
  // Code holding the image pointer across a load depends on this: the same object is resized, so
  // the pointer taken before the second load is still good.
  EXPECT_EQ(conf_.EEPROM(), image);  // resized, not remade
  EXPECT_EQ(image->GetByte(1), 42);
  EXPECT_FALSE(image->IsReserved(2));
}

// Checks the values read from attributes and the ones that stand in for absent ones. The defaults
// differ by attribute: an absent toolbar or enabled flag means true, an absent static flag false.
TEST_F(Description, TabsComponentsAndTheirAttributes) {
  ASSERT_TRUE(conf_.LoadDeviceDescription(kDescription, 9, 130, 0, false));
  TTab& general = conf_.Tabs().Item(0);
  TTab& keys = conf_.Tabs().Item(1);
  EXPECT_EQ(general.text, Ansi("Общие"_w));
  EXPECT_TRUE(general.toolbar);  // absent
  EXPECT_FALSE(general.isStatic);
  EXPECT_EQ(general.firstSelectedComponent, "Panel1");
  EXPECT_FALSE(keys.toolbar);
  EXPECT_TRUE(keys.isStatic);
  EXPECT_TRUE(keys.exportToWord);
  EXPECT_EQ(keys.Components().Count(), 0);

  ASSERT_EQ(general.Components().Count(), 2);
  TParamComponent& panel = general.Components().Item(0);
  EXPECT_EQ(panel.className, "TPanel");
  EXPECT_EQ(panel.text, Ansi("Режимы"_w));
  EXPECT_EQ(panel.fontStyle, 1);  // "fsItalic fsBold"
  EXPECT_TRUE(panel.enabled);     // absent
  EXPECT_TRUE(panel.title);
  EXPECT_DOUBLE_EQ(panel.increment, 1.5);
  EXPECT_EQ(panel.left, 4);
  // An unreadable or empty whole number in these attributes becomes 0 and the load goes on.
  // Malformed reals are treated otherwise: a later test expects "1,5x" to refuse the whole
  // description.
  EXPECT_EQ(panel.top, 0);    // "?"
  EXPECT_EQ(panel.width, 0);  // ""
  EXPECT_EQ(panel.align, 5);
  EXPECT_EQ(panel.alignment, 2);
  EXPECT_EQ(panel.bevelInner, 2);
  EXPECT_TRUE(panel.checked);  // "true", any case
  // Components point back to the configuration that loaded them, here through a component on the
  // first level.
  EXPECT_EQ(panel.Conf(), &conf_);

  TParamComponent& edit = general.Components().Item(1);
  EXPECT_TRUE(edit.readOnly);
  EXPECT_EQ(edit.borderStyle, 0);
  EXPECT_EQ(edit.maxKeyCodeLength, 12);
  EXPECT_EQ(edit.alignment, 1);

  ASSERT_EQ(panel.Components().Count(), 1);
  // The search goes down through nested lists: the panel is on the first level, its child on the
  // second, and the component found here on the fourth. It returns the component in the tree and
  // not a copy, as the address comparison shows.
  TParamComponent* deepest = general.Components().FindByName("Level4");
  ASSERT_NE(deepest, nullptr);
  EXPECT_FALSE(deepest->enabled);
  EXPECT_EQ(deepest, &panel.Components().Item(0).Components().Item(0).Components().Item(0));
  EXPECT_EQ(general.Components().FindByName("Level5"), nullptr);
  // Four levels below a list, no more.
  EXPECT_EQ(general.Components().FindByName("Level3")->Components().FindByName("Level4"), deepest);
}

// Follows parameters from their own attributes to the parts filled from elsewhere: names by number
// from the shared cache, and value lists copied from another parameter or component.
TEST_F(Description, ParametersNamesAndValueLists) {
  ASSERT_TRUE(conf_.LoadDeviceDescription(kDescription, 9, 130, 0, false));
  TTab& general = conf_.Tabs().Item(0);
  TParamComponent& panel = general.Components().Item(0);
  ASSERT_EQ(panel.Parameters().Count(), 2);
  TDeviceParameterWithAddress& mode = panel.Parameters().Item(0);
  EXPECT_EQ(mode.number, 1);
  EXPECT_EQ(mode.name, Ansi("Режим"_w));  // from the name cache
  EXPECT_EQ(mode.englishName, "Mode");
  EXPECT_EQ(mode.hint,
            (std::vector<std::string>{Ansi("Первая строка"_w), Ansi("Вторая строка"_w)}));
  EXPECT_EQ(mode.englishHint, std::vector<std::string>{"First line"});
  EXPECT_EQ(mode.address, 5);  // "+5"
  EXPECT_EQ(mode.id, 7);
  EXPECT_EQ(mode.startBit, 2);
  EXPECT_EQ(mode.endBit, 3);
  EXPECT_DOUBLE_EQ(mode.multiplyForDisplay, 0.25);
  EXPECT_DOUBLE_EQ(mode.minValue.AsDouble(), 1.5);
  EXPECT_DOUBLE_EQ(mode.maxValue.AsDouble(), 10);
  // The limits and the step are variants that keep the kind of number read, so a whole step stays
  // an integer. AsDouble above reads the limits as reals whatever kind they are.
  EXPECT_EQ(mode.increment.VarType(), kes::platform::varInteger);
  EXPECT_EQ(mode.digitsAfterDot, 3);
  EXPECT_EQ(mode.length, 1);
  EXPECT_EQ(mode.trueValue, -1);
  // The link leads to the list inside the component, so it holds only while that component's list
  // stays where it is.
  EXPECT_EQ(mode.ownerList, &panel.Parameters());
  const std::vector<TParamValue> values{{Ansi("Выкл"_w), 0}, {Ansi("Вкл"_w), 1}};
  EXPECT_EQ(mode.valueList, values);

  TDeviceParameterWithAddress& byId = panel.Parameters().Item(1);
  // A missing limit stays an empty variant, which a caller can tell from a limit of 0.
  EXPECT_TRUE(byId.minValue.IsEmpty());
  EXPECT_EQ(byId.valueList, values);  // copied by parameter
  EXPECT_EQ(general.Components().Item(1).Parameters().Item(0).valueList,
            values);  // copied by component

  ASSERT_EQ(panel.ParameterGroups().Count(), 2);
  TParameterGroup& words = panel.ParameterGroups().Item(0);
  TParameterGroup& blocks = panel.ParameterGroups().Item(1);
  EXPECT_EQ(words.text, Ansi("Слова"_w));
  // One step of the second index adds 2 to the address in this group and 16 in the next: 259 + 16
  // = 275. One step of the first index there adds 1, giving 276 beside 275.
  std::vector<int32_t> addresses;
  for (int c = 0; c < 3; ++c) addresses.push_back(words.GetParameter(0, c)->address);
  EXPECT_EQ(addresses, (std::vector<int32_t>{10, 12, 14}));
  EXPECT_EQ(blocks.GetParameter(0, 0)->address, 259);
  EXPECT_EQ(blocks.GetParameter(0, 1)->address, 275);
  EXPECT_EQ(blocks.GetParameter(1, 1)->address, 276);
  // Two copies of two parameters were made, so index 2 is past the end in either direction. The
  // answer is null and not an error, and callers have to test for it.
  EXPECT_EQ(blocks.GetParameter(0, 2), nullptr);
  EXPECT_EQ(blocks.GetParameter(2, 0), nullptr);
  EXPECT_EQ(blocks.GetParameter(0, 1)->group, &blocks);
  // The copies of a parameter share its ID, and the search gives the one at second index 0.
  EXPECT_EQ(blocks.FindByID(31), blocks.GetParameter(1, 0));
  // By parameter inside a group: the first copy of the group's row.
  const std::vector<TParamValue> five{{Ansi("Пять"_w), 5}};
  EXPECT_EQ(blocks.GetParameter(0, 1)->valueList, five);
  EXPECT_EQ(blocks.GetParameter(1, 1)->valueList, five);
  EXPECT_EQ(panel.Parameters().FindByID(8), &byId);
}

// The fixture writes reals as "1,5". With the process set to a point, the load must still read the
// comma and must leave the setting as it found it.
TEST_F(Description, CommaDecimalsWhateverTheSettings) {
  char saved = kes::platform::FormatSettings().DecimalSeparator;
  kes::platform::FormatSettings().DecimalSeparator = '.';
  bool loaded = conf_.LoadDeviceDescription(kDescription, 9, 130, 0, false);
  EXPECT_EQ(kes::platform::FormatSettings().DecimalSeparator, '.');
  // Put back ahead of the fatal check, which would return from the test and leave the changed
  // separator to the tests after it.
  kes::platform::FormatSettings().DecimalSeparator = saved;
  ASSERT_TRUE(loaded);
  EXPECT_DOUBLE_EQ(conf_.Tabs().Item(0).Components().Item(0).increment, 1.5);
}

// Destroying a configuration that never loaded anything frees the shared cache, although conf_ is
// still alive and had filled it. A pointer into the cache must therefore not be kept past the end
// of any configuration.
TEST_F(Description, NameCacheIsFreedWithAnyConfiguration) {
  ASSERT_TRUE(conf_.LoadDeviceDescription(kDescription, 16, 110, 0, false));
  ASSERT_NE(ParameterNameCache(), nullptr);
  EXPECT_EQ(ParameterNameCache()->Count(), 2);
  EXPECT_EQ(ParameterNameCache()->FindByNumber(2)->name, Ansi("Адрес"_w));
  { TDeviceConf passing; }
  EXPECT_EQ(ParameterNameCache(), nullptr);
}

// With the last argument true a fallback to a lower version is reported through the sink and the
// load goes on without an answer. The text names both the version asked and the one taken.
TEST_F(Description, LowerVersionIsAnnouncedInsteadOfAsked) {
  struct Sink : TMessageSink {
    // Keeps its own string, since the view need not stay valid after the call.
    void ShowMessage(std::string_view text, std::string_view) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
  } sink;
  SetMessageSink(&sink);
  conf_.SetAddress(5);
  bool loaded = conf_.LoadDeviceDescription(kDescription, 9, 131, 0, true);
  bool exact = conf_.LoadDeviceDescription(kDescription, 9, 130, 0, true);
  // Unset before the fatal check, because the sink is a local object and the global pointer would
  // outlive it.
  SetMessageSink(nullptr);
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(exact);
  // Two loads, one message: the fallback from 131 speaks, while the exact match for 130 is silent.
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_NE(sink.lines[0].find("131"), std::string::npos);
  EXPECT_NE(sink.lines[0].find("130"), std::string::npos);
}

// The hook replaces reading from disk for both passes over the file. SetUp has emptied the name
// cache, so the first call fetches the names and the second the description itself.
TEST_F(Description, TextComesThroughTheReaderHook) {
  std::vector<std::string> asked;
  SetDescriptionTextReader([&](const std::string& name) {
    asked.push_back(name);
    return ReadFileBytes(name);
  });
  bool loaded = conf_.LoadDeviceDescription(kDescription, 16, 110, 0, false);
  // The hook refers to the local list above, so it has to be taken away before the test returns.
  SetDescriptionTextReader(nullptr);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(asked, (std::vector<std::string>{kDescription, kDescription}));  // names, description
}

// Each refusal is tried on a configuration already in use, and afterwards the image, counts and
// tabs must be the very ones from before. This requires that a load finishes all steps that can
// fail before it replaces anything.
TEST_F(Description, BrokenDescriptionsAreRefusedWithTheirTexts) {
  TempHome home;
  struct Case {
    std::string name;
    std::string file;
    uint16_t version;
    std::string error;
  };
  // The length 2147483647 fits in 32 bits by itself, but the image needs one byte more and the sum
  // does not. Two thousand million group copies are likewise refused with an error and not
  // attempted.
  const std::vector<Case> cases = {
      {"version 0", kDescription, 0, Ansi("Некорректная версия прибора (0)"_w)},
      {"missing file", home.File("none.xml"), 130,
       FormatChecked("Файл не найден: %s"_w, {home.File("none.xml")})},
      {"unparsable", BrokenCopy(home, "</Приборы>"_w, ""), 130, LangText("UCN_68")},
      {"malformed real", BrokenCopy(home, "Increment=\"1,5\"", "Increment=\"1,5x\""), 130,
       "'1,5x' is not a valid floating point value"},
      {"negative length",
       BrokenCopy(home, "ДлинаКонфигурации=\"4095\""_w, "ДлинаКонфигурации=\"-1\""_w), 130,
       "Range check error"},
      {"length past 32 bits",
       BrokenCopy(home, "ДлинаКонфигурации=\"4095\""_w, "ДлинаКонфигурации=\"2147483647\""_w), 130,
       "Range check error"},
      {"bad reserved range", BrokenCopy(home, "0-3, 100", "0-3,,"), 130, ""},
      {"group copies past any memory",
       BrokenCopy(home, "Количество=\"2\""_w, "Количество=\"2000000000\""_w), 130,
       "Range check error"},
      {"bad group address", BrokenCopy(home, "Адрес=\"3\""_w, "Адрес=\"x\""_w), 130,
       "'x' is not a valid integer value"},
  };
  // A filled configuration: image with bytes, changed and reserved bits,
  // counts and tabs.
  ASSERT_TRUE(conf_.LoadDeviceDescription(kDescription, 9, 130, 0, false));
  // Both pointers are kept to compare identity later: equal contents in a rebuilt image or tab
  // would not be enough.
  TEEPROM* image = conf_.EEPROM();
  TTab* firstTab = &conf_.Tabs().Item(0);
  image->SetByte(10, 7);
  // The description does not reserve address 200, so this mark would vanish if a refused load had
  // already applied its own ranges.
  image->SetReserved(200, true);
  // Created empty; Assign gives it the size of the image and copies bytes, changed bits and
  // reserved marks, which the loop below compares one by one.
  TEEPROM before(0);
  before.Assign(image);
  const int32_t loops = conf_.DescriptionCounts().loops;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name cache stays from the first load, so the description itself
    // is what fails.
    std::string error =
        ErrorOf([&] { conf_.LoadDeviceDescription(c.file, 9, c.version, 0, false); });
    // A case without an expected text has only to be refused, whatever the message says.
    if (!c.error.empty())
      EXPECT_EQ(error, c.error);
    else
      EXPECT_NE(error, "(no error)");
    ASSERT_EQ(conf_.EEPROM(), image);
    EXPECT_EQ(image->Size(), before.Size());
    EXPECT_EQ(conf_.ConfigLength(), 4095);
    for (int a = 0; a < before.Size(); ++a) {
      // Fatal on purpose in a loop over 4096 addresses: the first difference ends the test instead
      // of flooding the output.
      ASSERT_EQ(image->GetByte(a), before.GetByte(a)) << a;
      ASSERT_EQ(image->IsChanged(a), before.IsChanged(a)) << a;
      ASSERT_EQ(image->IsReserved(a), before.IsReserved(a)) << a;
    }
    EXPECT_EQ(conf_.DescriptionCounts().loops, loops);
    ASSERT_EQ(conf_.Tabs().Count(), 2);
    EXPECT_EQ(&conf_.Tabs().Item(0), firstTab);
    EXPECT_EQ(conf_.Tabs().Item(0).Components().Count(), 2);
  }
}

// Truncated and randomly corrupted descriptions: each loads or is refused,
// and a refused one leaves the filled configuration as it was.
TEST_F(Description, TruncatedAndMutatedDescriptions) {
  TempHome home;
  const std::string original = ReadFileBytes(kDescription);
  ASSERT_TRUE(conf_.LoadDeviceDescription(kDescription, 9, 130, 0, false));
  // A byte that is not in any description. Reloads keep bytes, so it must still be there when the
  // rounds are over.
  conf_.EEPROM()->SetByte(50, 3);
  TEEPROM before(0);
  before.Assign(conf_.EEPROM());
  const std::string name = home.File("m.xml");
  // The cache is emptied first so that the names too are read from the damaged text. A refusal is
  // checked against the saved size and the two tabs; a load that succeeds is followed by one of
  // the intact fixture, which restores the starting point for the next round.
  auto tryLoad = [&](const std::string& text) {
    WriteFileBytes(name, text);
    ReleaseParameterNameCache();
    try {
      conf_.LoadDeviceDescription(name, 9, 130, 0, false);
    } catch (const std::exception&) {
      // A fatal check inside the lambda returns from the lambda alone, so later rounds still run.
      ASSERT_EQ(conf_.EEPROM()->Size(), before.Size());
      ASSERT_EQ(conf_.Tabs().Count(), 2);
      return;
    }
    // Loaded: put the original back for the next round.
    ReleaseParameterNameCache();
    ASSERT_TRUE(conf_.LoadDeviceDescription(kDescription, 9, 130, 0, false));
  };
  // Cutting at every seventh byte, from the empty text on, keeps the number of loads down while
  // the cuts still land at varied places in tags and attributes.
  for (std::size_t n = 0; n < original.size(); n += 7) tryLoad(original.substr(0, n));
  std::mt19937 random(41);
  for (int i = 0, rounds = devconftest::FuzzRounds(200); i < rounds; ++i) {
    std::string text = devconftest::Mutate(original, random, "0123456789 <>/=\",-?");
    tryLoad(text);
  }
  EXPECT_EQ(conf_.EEPROM()->GetByte(50), 3);
}

// Three stages fail with different texts: the file is absent, the tags do not match, or the
// document is well formed but lacks the element with the parameters. None of them may leave
// entries in the list.
TEST(ParameterNames, RefusedFilesAndTheirTexts) {
  TempHome home;
  TDeviceParameterList list;
  EXPECT_EQ(ErrorOf([&] { list.LoadParameterNames(home.File("no.xml")); }),
            FormatChecked("Файл не найден: %s"_w, {home.File("no.xml")}));
  WriteFileBytes(home.File("bad.xml"), "<?xml?>\n<a><b></a>");
  EXPECT_EQ(ErrorOf([&] { list.LoadParameterNames(home.File("bad.xml")); }), LangText("UCN_62"));
  WriteFileBytes(home.File("none.xml"), "<?xml?>\n<a><b/></a>");
  EXPECT_EQ(ErrorOf([&] { list.LoadParameterNames(home.File("none.xml")); }),
            FormatChecked(LangText("UCN_63"), {"Параметры"_w}));
  EXPECT_EQ(list.Count(), 0);
}

// --- Named values ----------------------------------------------------------------

TEST(ValuesList, GrowsByRoundedTensHalvesToEven) {
  // The capacity grows by Round(count / 10) + 1 tens, and halves go to the even number: 15 gives
  // Round(1.5) = 2 and so 30, 25 gives Round(2.5) = 2 and also 30, 35 gives 4 and so 50. A count
  // of 0 needs no growth.
  struct Case {
    int32_t count;
    int32_t capacity;
  } cases[] = {{0, 0}, {1, 10}, {15, 30}, {25, 30}, {35, 50}, {36, 50}, {44, 50}, {45, 50}};
  for (const Case& c : cases) {
    TValuesList list;
    list.SetCount(c.count);
    EXPECT_EQ(list.Capacity(), c.capacity) << c.count;
  }
  TValuesList list;
  list.SetCount(15);
  // The tens are taken from the new count and not from the one missing place, then added to what
  // is there: 30 + 40 = 70.
  list.SetCount(31);  // 30 more: Round(3.1) + 1 = 4 tens
  EXPECT_EQ(list.Capacity(), 70);
  list.Item(20).SetName("x");
  // Lowering the count gives up no memory but empties the places beyond it, so raising it again
  // brings back blank items and not the old "x".
  list.SetCount(10);
  EXPECT_EQ(list.Capacity(), 70);
  list.SetCount(21);
  EXPECT_EQ(list.Item(20).Name(), "");  // lowering cleared it
  list.Pack();
  EXPECT_EQ(list.Capacity(), 21);
  // Index 21 equals the count and is the first one out of range.
  EXPECT_THROW(list.Item(21), kes::platform::ERangeError);
}

// SetValue looks a name up before adding it and returns its index. The third call finds "Code" at
// 0 and replaces its value, even with a wider type, so the count stays 2.
TEST(ValuesList, NamesValuesAndAssign) {
  TValuesList list;
  EXPECT_EQ(list.SetValue("Code", TVariant(int32_t{5})), 0);
  EXPECT_EQ(list.SetValue("Blocked", TVariant(true)), 1);
  EXPECT_EQ(list.SetValue("Code", TVariant(int64_t{1} << 40)), 0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOfName("code"), -1);  // case counts
  EXPECT_EQ(list.ValueByName("Code").AsInt64(), int64_t{1} << 40);
  EXPECT_TRUE(list.ValueByName("Blocked").AsBoolean());
  // An unknown name is an error here, unlike in IndexOfName, which answers -1.
  EXPECT_EQ(ErrorOf([&] { list.ValueByName("Missing"); }),
            FormatChecked(LangText("UCN_74"), {"Missing"}));
  list.SetValue("Text", TVariant("abc"));
  EXPECT_THROW(list.ValueByName("Text").AsInteger(), kes::platform::EVariantError);

  TValuesList copy;
  copy.SetValue("Other", TVariant(1));
  // Assign replaces the contents instead of merging them, so "Other" is gone afterwards.
  copy.Assign(&list);
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.IndexOfName("Other"), -1);
  EXPECT_EQ(copy.Item(2).Value().AsString(), "abc");
  TValue foreign;
  // A source that is not a values list raises no error: the target simply ends up empty.
  copy.Assign(&foreign);
  EXPECT_EQ(copy.Count(), 0);
}

// AddValues appends a new list even when the same name and value exist already, and returns its
// index. The search then prefers the later of two equal entries, 2 over 0.
TEST(ValuesLists, FindByValueGivesTheLastMatch) {
  TValuesLists lists;
  EXPECT_EQ(lists.AddValues("ID", TVariant(3)), 0);
  EXPECT_EQ(lists.AddValues("ID", TVariant(4)), 1);
  EXPECT_EQ(lists.AddValues("ID", TVariant(3)), 2);
  lists.GetList(1).SetValue("Name", TVariant("a"));
  EXPECT_EQ(lists.FindByValue("ID", TVariant(3)), 2);
  EXPECT_EQ(lists.FindByValue("ID", TVariant(4)), 1);
  // Lists 0 and 2 have no "Name" at all; the search passes over them, where ValueByName would
  // throw.
  EXPECT_EQ(lists.FindByValue("Name", TVariant("a")), 1);
  EXPECT_EQ(lists.FindByValue("ID", TVariant(5)), -1);
  EXPECT_EQ(lists.Capacity(), 10);
  EXPECT_THROW(lists.GetList(3), kes::platform::ERangeError);
}

// --- Element names of the loop controller ------------------------------------------

TEST(ElementNames, TableOrderCodesAndCategories) {
  auto list = BuildElementNameList();
  ASSERT_EQ(list->size(), 118u);
  EXPECT_EQ((*list)[0].code, 0);
  EXPECT_EQ((*list)[1].code, 255);
  EXPECT_EQ((*list)[1].category, 26);
  EXPECT_EQ(list->back().code, 228);
  const TElementName* sp4 = FindElementName(*list, 200);
  ASSERT_NE(sp4, nullptr);
  EXPECT_EQ(sp4->category, 22);
  for (int code : {199, 201, 202}) EXPECT_EQ(FindElementName(*list, code)->textId, sp4->textId);
  EXPECT_EQ(sp4->text, LangText(sp4->textId));
  // Gaps in the codes give null, so a caller handling a code from outside has to check the result
  // before using it.
  for (int code : {13, 14, 24, 229}) EXPECT_EQ(FindElementName(*list, code), nullptr) << code;
  // One counter per possible byte value. A code met twice would raise its counter to 2 and fail; a
  // repeated code would make the lookup ambiguous.
  std::vector<int> seen(256);
  for (const TElementName& e : *list) EXPECT_EQ(++seen[e.code], 1) << e.code;
}

TEST(ElementNames, TypeNineConfigurationHoldsOneListUntilClear) {
  // This test runs without the fixture class, so it empties the shared name cache itself.
  ReleaseParameterNameCache();
  TDeviceConf conf;
  ASSERT_TRUE(conf.LoadDeviceDescription(kDescription, 9, 130, 0, false));
  const TElementNameList* first = conf.ElementNames();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(conf.LoadDeviceDescription(kDescription, 9, 120, 0, false));
  // The list must survive, or be made again, when type 9 is loaded for another version, and its
  // size shows that entries were not added a second time.
  ASSERT_NE(conf.ElementNames(), nullptr);
  EXPECT_EQ(conf.ElementNames()->size(), 118u);
  conf.Clear();
  // Clear drops the list, so the pointer taken above must not be used from here on.
  EXPECT_EQ(conf.ElementNames(), nullptr);
  EXPECT_EQ(conf.Tabs().Count(), 0);

  TDeviceConf other;
  ASSERT_TRUE(other.LoadDeviceDescription(kDescription, 16, 110, 0, false));
  // Type 16 gets no list, so code that works for several device types must expect null here even
  // after a successful load.
  EXPECT_EQ(other.ElementNames(), nullptr);
}

}  // namespace
