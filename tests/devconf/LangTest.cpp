// Language texts, the checked formatter, the sinks and the assign protocol.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/Persistent.h"
#include "devconf/Sinks.h"
#include "devconf/u_conf.h"
#include "platform/Exception.h"
#include "platform/Text.h"

using namespace kes::devconf;
using namespace kes::platform::literals;
using devconftest::ReadFileBytes;
using devconftest::TempHome;
using devconftest::WriteFileBytes;

namespace {

// A program folder with its own translation file; the shared module is made
// anew for it and released after.
class LangFixture : public ::testing::Test {
 protected:
  // Drops the module an earlier test may have left, so the first LangText reads this fixture's
  // folder. home_ is a member, so the folder exists before SetUp and until after TearDown.
  void SetUp() override { ReleaseDMLang(); }
  void TearDown() override { ReleaseDMLang(); }
  // Call this before the first LangText or follow it with ReleaseDMLang, since a module that has
  // loaded keeps its texts.
  void WriteTexts(std::string_view ini) { WriteFileBytes(home_.File("Lang/trans1.ini"), ini); }
  TempHome home_;
};

TEST_F(LangFixture, TextsComeFromTheActiveLanguageOrAreTheirId) {
  std::string ini = "[English]\r\nUCN_0=No\r\nUCN_9=Nine\r\n[Russian]\r\nUCN_0=";
  ini += "Нет"_w;
  ini += "\r\nucn_19=  \"  ";
  ini += "Ключей"_w;
  ini += " \"  \r\nUCN_5=\r\n";
  WriteTexts(ini);
  EXPECT_EQ(LangText("UCN_0"), "Нет"_w);
  EXPECT_EQ(LangText("UCN_19"), "  Ключей "_w);  // ids without regard to case, quotes keep blanks
  EXPECT_EQ(LangText("UCN_5"), "");              // present and empty
  EXPECT_EQ(LangText("UCN_9"), "UCN_9");         // only in the other language
  EXPECT_EQ(LangText("UCN_404"), "UCN_404");
  EXPECT_TRUE(DMLang()->Loaded());
  EXPECT_EQ(BoolToYesText(false), "Нет"_w);
  // No line of the ini written above holds this word, so the text for true does not come from that
  // file.
  EXPECT_EQ(BoolToYesText(true), "Да"_w);
  // Loaded once: a later change of the file is not seen by the same module.
  WriteTexts("[Russian]\r\nUCN_0=Other\r\n");
  EXPECT_EQ(LangText("UCN_0"), "Нет"_w);
  ReleaseDMLang();
  EXPECT_EQ(LangText("UCN_0"), "Other");
}

TEST_F(LangFixture, WithoutTheFileEveryTextIsItsId) {
  EXPECT_EQ(LangText("UCN_0"), "UCN_0");
  EXPECT_FALSE(DMLang()->Loaded());
  EXPECT_EQ(EnumItemText({"a", "b"}, 1), "b");
  // An index past either end gives the text of UCN_1, which is the bare id here for want of a
  // file.
  EXPECT_EQ(EnumItemText({"a", "b"}, 2), "UCN_1");
  EXPECT_EQ(EnumItemText({"a", "b"}, -1), "UCN_1");
}

// The shipped file holds every text of the configuration units, and each format text takes the
// arguments its callers give.
TEST_F(LangFixture, ShippedTextsFormatWithTheirCallersArguments) {
  WriteTexts(ReadFileBytes(std::string(KES_SOURCE_DIR) + "/tools/lang/trans1.ini"));
  std::vector<std::string> ids = {"UCN_0", "UCN_1", "UCN_15"};
  for (int n : {17, 18, 19, 20}) ids.push_back("UCN_" + std::to_string(n));
  for (int n = 31; n <= 44; ++n) ids.push_back("UCN_" + std::to_string(n));
  for (int n = 51; n <= 63; ++n) ids.push_back("UCN_" + std::to_string(n));
  for (int n : {68, 70, 71, 72, 74}) ids.push_back("UCN_" + std::to_string(n));
  for (const std::string& id : ids) {
    // A missing text comes back as its id, so a difference proves presence; an empty text would
    // pass too.
    std::string text = LangText(id);
    EXPECT_NE(text, id);
  }
  // FormatChecked answers a mismatch with the unformatted text followed by the arguments, so a %
  // left in the result means a wrong argument: %d with x gives "%d x". The second test catches a
  // text without conversions, which comes back unchanged.
  auto formats = [](const std::string& id, std::initializer_list<TFormatArg> args) {
    std::string text = LangText(id);
    std::string out = FormatChecked(text, args);
    return out.find('%') == std::string::npos && out != text;
  };
  for (const char* id :
       {"UCN_31", "UCN_32", "UCN_33", "UCN_39", "UCN_40", "UCN_41", "UCN_63", "UCN_74"})
    EXPECT_TRUE(formats(id, {"x"})) << id;
  for (const char* id : {"UCN_42", "UCN_58", "UCN_60", "UCN_61"})
    EXPECT_TRUE(formats(id, {7})) << id;
  EXPECT_TRUE(formats("UCN_43", {"01.01.2024", "31.12.2024"}));
  EXPECT_TRUE(formats("UCN_51", {16, 110}));
  EXPECT_TRUE(formats("UCN_54", {16, 110}));
  EXPECT_TRUE(formats("UCN_70", {"Q715-2", 131, 130, 131}));
  ReleaseDMLang();
}

TEST(CheckedFormat, ChecksEveryConversionAgainstItsArgument) {
  // args only points at its array. The arrays live as long as cases because the braces below
  // initialise them in place; a list built elsewhere could leave a Case pointing at a dead array.
  struct Case {
    int line;
    std::string format;
    std::string result;
    std::initializer_list<TFormatArg> args;
  };
  const std::string key = std::string("Ключ %d из %s"_w);
  // One bad conversion leaves the whole text unformatted, with the arguments appended after
  // blanks. %n takes 1.5 but refuses the integer 1. A hex -1 has the width of its type: 8 digits
  // for int, 16 for int64_t. An index also moves the running position, so in "%1:s %0:s %s" the
  // last %s takes argument 1 again. Surplus arguments are ignored and a null string prints as
  // nothing.
  const Case cases[] = {
      {__LINE__, key, std::string("Ключ 5 из x"_w), {5, "x"}},
      {__LINE__, key, key + " x 5", {"x", 5}},
      {__LINE__, key, key + " 5", {5}},  // missing argument
      {__LINE__, "%s%n", "%s%n x 1", {"x", 1}},
      {__LINE__, "%s%n", "x1,50", {"x", 1.5}},
      {__LINE__, "%d%%", "50%", {50}},
      {__LINE__, "[%5d|%-4s|%.3d|%.2s]", "[   42|ab  |007|xy]", {42, "ab", 7, "xyz"}},
      {__LINE__, "%x %X %u", "FFFFFFFF 1F 4294967295", {-1, 31, -1}},
      {__LINE__, "%x", "FFFFFFFFFFFFFFFF", {int64_t{-1}}},
      {__LINE__, "%1:s %0:s %s", "b a b", {"a", "b"}},
      {__LINE__, "%d", "%d x", {"x"}},
      {__LINE__, "%s", "%s 3", {3}},
      {__LINE__, "%f", "%f 3", {3}},
      {__LINE__, "%.1f", "2,5", {2.5}},
      {__LINE__, "%p", "%p 1", {1}},
      {__LINE__, "%", "% 1", {1}},
      {__LINE__, "%99999999d", "%99999999d 1", {1}},
      {__LINE__, "%d %s", "1 c", {1, 'c', "unused"}},
      {__LINE__, "plain", "plain", {}},
      {__LINE__, "[%s]", "[]", {static_cast<const char*>(nullptr)}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatChecked(c.format, c.args), c.result) << "line " << c.line;
}

class RecordingSinks : public TMessageSink, public TDebugSink {
 public:
  // One list for both sinks keeps the order in which messages and debug texts arrive.
  std::vector<std::string> lines;
  void ShowMessage(std::string_view text, std::string_view caption) override {
    lines.push_back(std::string(caption) + "|" + std::string(text));
  }
  void DebugText(std::string_view text) override { lines.push_back("debug|" + std::string(text)); }
};

TEST(Sinks, DefaultsAndDoubles) {
  // With no sink set, a message goes to stderr on one line, CR and LF each becoming a blank, and a
  // debug text leaves no output there.
  testing::internal::CaptureStderr();
  ShowMessage("Ошибка\r\nдве строки"_w, "Error");
  DebugText("nowhere");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kescore: devconf: Error: Ошибка  две строки\n");
  RecordingSinks sinks;
  SetMessageSink(&sinks);
  SetDebugSink(&sinks);
  ShowMessage("a");
  DebugText("b");
  // The sinks object is local and registered by address, so both pointers are taken back before it
  // goes out of scope.
  SetMessageSink(nullptr);
  SetDebugSink(nullptr);
  EXPECT_EQ(sinks.lines, (std::vector<std::string>{"|a", "debug|b"}));
}

class TA : public TPersistent {
 public:
  std::string ClassName() const override { return "TA"; }
  int value = 0;
  void Assign(const TPersistent* source) override {
    // The cast also gives null for a null source, so nil and foreign types both end in the base
    // Assign, which raises.
    if (auto* a = dynamic_cast<const TA*>(source)) {
      value = a->value;
      return;
    }
    TPersistent::Assign(source);
  }
};

class TB : public TPersistent {
 public:
  std::string ClassName() const override { return "TB"; }
};

TEST(Persistent, AssignCopiesWhatItKnowsAndRefusesTheRest) {
  TA a, other;
  other.value = 3;
  a.Assign(&other);
  EXPECT_EQ(a.value, 3);
  TB b;
  try {
    a.Assign(&b);
    FAIL();
  } catch (const kes::platform::EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TB to a TA");
  }
  // TB has no Assign of its own, so this reaches the base directly. The message names the source
  // first, with nil for a null pointer.
  try {
    b.Assign(nullptr);
    FAIL();
  } catch (const kes::platform::EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a nil to a TB");
  }
}

}  // namespace
