// The protocol text tables against golden lists written in Windows-1251 bytes
// (tests/fixtures/CoreComp/*.txt, one "code<TAB>text" CR LF line per named
// entry), and spot checks written as bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>

#include "CoreComp/ProtocolTexts.h"

using namespace kes::lines;

namespace {

// Binary mode keeps the CR LF pairs intact for the byte comparison. A file that cannot be opened
// records a failure and gives an empty string, which the caller stops on.
std::string Fixture(const std::string& name) {
  const std::string path = std::string(KES_SOURCE_DIR) + "/tests/fixtures/CoreComp/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Hex(std::string_view bytes) {
  std::ostringstream out;
  // Going through unsigned char matters for Cyrillic text: byte D1 prints as "d1", where a signed
  // char would be sign-extended to "ffffffd1". The width applies to one insertion only, so it is
  // set again for each byte.
  for (unsigned char c : bytes)
    out << std::hex << std::setw(2) << std::setfill('0') << int(c) << ' ';
  return out.str();
}

struct TableCase {
  const char* name;
  const char* file;
  int last;  // highest code of the table
  std::function<std::string_view(int)> read;
};
// GoogleTest finds this by argument lookup and prints the table's name in place of the raw bytes
// of the struct.
void PrintTo(const TableCase& c, std::ostream* os) {
  *os << c.name;
}

class GoldenTable : public ::testing::TestWithParam<TableCase> {};

// Every line of the file reads back byte for byte, the table rendered in the
// file's form is the file, and every code the file leaves out reads empty.
TEST_P(GoldenTable, MatchesItsFile) {
  const TableCase& c = GetParam();
  const std::string golden = Fixture(c.file);
  ASSERT_FALSE(golden.empty());

  std::set<int> listed;
  std::istringstream lines(golden);
  std::string line;
  while (std::getline(lines, line, '\n')) {
    // Splitting at LF leaves the CR at the end of the line. It is required first and then removed,
    // so it does not count as part of the text.
    ASSERT_TRUE(!line.empty() && line.back() == '\r') << "line without CR LF: " << line;
    line.pop_back();
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const int code = std::stoi(line.substr(0, tab));
    const std::string expected = line.substr(tab + 1);
    listed.insert(code);
    EXPECT_EQ(c.read(code), expected) << "code " << code << "\n expected " << Hex(expected)
                                      << "\n found    " << Hex(c.read(code));
  }

  std::string rendered;
  // Rendering in ascending code order also checks the file's form: entries out of order, repeated
  // or with an empty text pass the loop above but make this comparison fail.
  for (int code = 0; code <= c.last; ++code) {
    const std::string_view text = c.read(code);
    if (!listed.count(code)) {
      EXPECT_TRUE(text.empty()) << "code " << code << " not in " << c.file;
    }
    if (!text.empty()) rendered += std::to_string(code) + "\t" + std::string(text) + "\r\n";
  }
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts in full.
  EXPECT_TRUE(rendered == golden) << "the table differs from " << c.file;

  // Codes just outside the table, far outside it and at the limits of int must all read as empty,
  // so a lookup has to check both ends before indexing.
  for (int code : {-1, -1000, c.last + 1, c.last + 1000, INT32_MIN, INT32_MAX})
    EXPECT_TRUE(c.read(code).empty()) << "code " << code;
}

// CommandErrorText returns an optional, so its lambda turns "no such code" into an empty view to
// fit the common signature. The last lambda names each case after its table.
INSTANTIATE_TEST_SUITE_P(
    Tables, GoldenTable,
    ::testing::Values(
        TableCase{"EventNames", "event_names.txt", kLastEventCode, EventName},
        TableCase{"CommandNames", "command_names.txt", kLastCommandCode, CommandName},
        TableCase{"AnswerNames", "answer_names.txt", kLastAnswerCode, AnswerName},
        TableCase{"CommandErrors", "command_errors.txt", kLastCommandError,
                  [](int code) { return CommandErrorText(code).value_or(std::string_view()); }},
        TableCase{"OutputPrograms", "output_programs.txt", kLastOutputProgram, OutputProgramName}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtocolTexts, EventSpotChecks) {
  EXPECT_TRUE(EventName(4).empty());
  EXPECT_FALSE(EventName(360).empty());
  int lastNamed = -1;
  int named = 0;
  for (int code = 0; code <= kLastEventCode; ++code) {
    EXPECT_TRUE(ProtEvent(code).Text.empty()) << code;
    // The comma joins both assignments under the one condition, so the count and the last code
    // advance together.
    if (!EventName(code).empty()) lastNamed = code, ++named;
  }
  EXPECT_EQ(lastNamed, 360);
  EXPECT_EQ(named, 192);

  // "Снят" in Windows-1251, then the double quote that 281 carries.
  const std::string removed = "\xD1\xED\xFF\xF2";
  EXPECT_EQ(EventName(242), removed);
  EXPECT_EQ(EventName(281), removed + "\"");
  // "Внимание!Возм.пожар" and "Внимание!Возможен пожар."
  EXPECT_EQ(EventName(263),
            "\xC2\xED\xE8\xEC\xE0\xED\xE8\xE5!\xC2\xEE\xE7\xEC.\xEF\xEE\xE6\xE0\xF0");
  EXPECT_EQ(
      EventName(289),
      "\xC2\xED\xE8\xEC\xE0\xED\xE8\xE5!\xC2\xEE\xE7\xEC\xEE\xE6\xE5\xED \xEF\xEE\xE6\xE0\xF0.");
  // The two sets of state names agree everywhere else.
  for (int code = 256; code <= 274; ++code)
    if (code != 263) {
      // Codes 256 to 274 pair with 282 to 300. The pair left out, 263 and 289, holds the two
      // different texts checked above.
      EXPECT_EQ(EventName(code), EventName(code + 26)) << code;
    }
}

TEST(ProtocolTexts, AnswerAndCommandSpotChecks) {
  // Byte 43 is the Latin letter C. The Cyrillic letter that looks the same is D1 in Windows-1251,
  // so retyping the text would break this check.
  EXPECT_EQ(AnswerName(2).substr(0, 1), "\x43");
  EXPECT_EQ(AnswerName(230).substr(0, 1), "\x43");
  // These names contain a double space that must be kept, so tidying up the whitespace in the
  // tables would fail here.
  for (int code : {3, 45, 190, 191, 192})
    EXPECT_NE(CommandName(code).find("  "), std::string_view::npos) << "command " << code;
  for (int code : {190, 191, 192})
    EXPECT_NE(AnswerName(code).find("  "), std::string_view::npos) << "answer " << code;

  // A named code gives its name in quotes. Without a name, 1001 and 123456 give the number in
  // quotes, while 999 and -5 give an empty pair.
  EXPECT_EQ(AnswerText(1001), "\"1001\"");
  EXPECT_EQ(AnswerText(123456), "\"123456\"");
  EXPECT_EQ(AnswerText(999), "\"\"");
  EXPECT_EQ(AnswerText(-5), "\"\"");
  EXPECT_EQ(AnswerText(550), "\"" + std::string(AnswerName(550)) + "\"");
  EXPECT_FALSE(AnswerName(550).empty());
}

TEST(ProtocolTexts, CommandErrorSpotChecks) {
  for (int code = 0; code <= 10; ++code) {
    ASSERT_TRUE(CommandErrorText(code).has_value()) << code;
    const std::string_view text = *CommandErrorText(code);
    const bool oneTrailingBlank =
        text.size() >= 2 && text.back() == ' ' && text[text.size() - 2] != ' ';
    // Codes 4 to 10 end in exactly one blank and codes 0 to 3 do not, so trimming the table or
    // padding it evenly would fail.
    EXPECT_EQ(oneTrailingBlank, code >= 4) << code;
  }
  // Outside the table the result is no value at all, which callers can tell apart from an empty
  // text.
  EXPECT_FALSE(CommandErrorText(11).has_value());
  EXPECT_FALSE(CommandErrorText(-1).has_value());
}

}  // namespace
