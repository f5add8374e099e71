// The lexer: tokens of a table of texts, the values in the tables, message
// positions, and every byte read or reported; the message table.
#include <gtest/gtest.h>

#include "platform/Text.h"
#include "script/ScriptLexer.h"

using namespace kes::script;
using namespace kes::platform::literals;

namespace {

// One token as the tests compare it: the fields of a TToken copied so that a whole list can be
// checked with one EXPECT_EQ. For identifiers, numbers and strings the value is an index into
// their table, for symbols and keywords it is the code. Lines count from 0, while the end column
// is that of the last character counted from 1: in "x==5" the "==" ends at 3 with length 2, so it
// starts at 3 - 2 + 1 = 2.
struct Tok {
  uint8_t kind;
  int32_t value;
  int32_t line, endColumn, length;
  bool operator==(const Tok&) const = default;
};

// Lets gtest print a failed comparison readably. The kind is a uint8_t, which a stream would write
// as a character, hence the cast to int.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << int(t.kind) << "," << t.value << " @" << t.line << ":" << t.endColumn << "/"
            << t.length << "}";
}

// Runs the lexer over the text and copies the tokens out. The caller passes the tables, so it can
// look at the values and messages afterwards. The answer of Tokenize is dropped, because texts
// with errors come through here as well.
std::vector<Tok> Scan(TScriptTables& tables, std::string_view text) {
  RScriptInfo info{"t", std::string(text), 0};
  TScriptCodeParser lexer(info, tables);
  lexer.Tokenize();
  std::vector<Tok> out;
  for (int i = 0; i < tables.Tokens.Count(); ++i) {
    const TToken* t = tables.Tokens.Item(i);
    out.push_back({t->Kind, t->Value, t->Line, t->EndColumn, t->Length});
  }
  return out;
}

struct LexCase {
  const char* name;
  std::string text;
  std::vector<Tok> tokens;
};

class LexerCases : public testing::TestWithParam<LexCase> {};

TEST_P(LexerCases, GivesTheTokens) {
  // Fresh tables for each case: the expected indices start at 0 and would shift if values of an
  // earlier text were still there.
  TScriptTables tables("t");
  EXPECT_EQ(Scan(tables, GetParam().text), GetParam().tokens);
}

// Some rows hold rules that are easy to miss. CR LF is one line break, and a lone CR or LF is one
// too. The dropped tab still counts in columns: quote, a, tab, b, quote give length 5. Four quotes
// are one string holding a single quote. Case folding keeps "ё" apart from "е", so the third word
// gets index 1. An unterminated string leaves no token, and scanning goes on at the next line.
INSTANTIATE_TEST_SUITE_P(
    Texts, LexerCases,
    testing::Values(
        LexCase{"EqualsIsOneSymbol",
                "x==5",
                {{tkIdentifier, 0, 0, 1, 1}, {tkSymbol, smEqual, 0, 3, 2}, {tkNumber, 0, 0, 4, 1}}},
        LexCase{"NotEqual",
                "a<>b",
                {{tkIdentifier, 0, 0, 1, 1},
                 {tkSymbol, smNotEqual, 0, 3, 2},
                 {tkIdentifier, 1, 0, 4, 1}}},
        LexCase{"SpacedLessGreater",
                "a< >b",
                {{tkIdentifier, 0, 0, 1, 1},
                 {tkSymbol, smLess, 0, 2, 1},
                 {tkSymbol, smGreater, 0, 4, 1},
                 {tkIdentifier, 1, 0, 5, 1}}},
        LexCase{"NoFractions",
                "3.5",
                {{tkNumber, 0, 0, 1, 1}, {tkSymbol, smDot, 0, 2, 1}, {tkNumber, 1, 0, 3, 1}}},
        LexCase{"KeywordInAnyCase",
                std::string("если ЕсЛи"_w),
                {{tkKeyword, kwIf, 0, 4, 4}, {tkKeyword, kwIf, 0, 9, 4}}},
        LexCase{"NilInAnyCase", "nil NiL", {{tkNil, 0, 0, 3, 3}, {tkNil, 0, 0, 7, 3}}},
        LexCase{
            "IdentifierCaseFolds",
            std::string("счет СЧЕТ Счёт"_w),
            {{tkIdentifier, 0, 0, 4, 4}, {tkIdentifier, 0, 0, 9, 4}, {tkIdentifier, 1, 0, 14, 4}}},
        LexCase{"QuestionIsAKeyword",
                "?(",
                {{tkKeyword, kwQuestion, 0, 1, 1}, {tkSymbol, smLParen, 0, 2, 1}}},
        LexCase{
            "FourQuotesAndTwo", "\"\"\"\" \"\"", {{tkString, 0, 0, 4, 4}, {tkString, 1, 0, 7, 2}}},
        LexCase{"TabInStringIsDropped",
                "\"a\tb\";",
                {{tkString, 0, 0, 5, 5}, {tkSymbol, smSemicolon, 0, 6, 1}}},
        LexCase{"LinesAndColumns",
                "a\r\n  b\nc\rd",
                {{tkIdentifier, 0, 0, 1, 1},
                 {tkIdentifier, 1, 1, 3, 1},
                 {tkIdentifier, 2, 2, 1, 1},
                 {tkIdentifier, 3, 3, 1, 1}}},
        LexCase{"CommentEndsAtItsLine",
                "a // b c\nd",
                {{tkIdentifier, 0, 0, 1, 1}, {tkIdentifier, 1, 1, 1, 1}}},
        LexCase{
            "SlashAlone",
            "a/b",
            {{tkIdentifier, 0, 0, 1, 1}, {tkSymbol, smSlash, 0, 2, 1}, {tkIdentifier, 1, 0, 3, 1}}},
        LexCase{"UnderscoreSplitsAWord", "_ab", {{tkIdentifier, 0, 0, 3, 2}}},
        LexCase{"FinalTokenIsComplete", "abc", {{tkIdentifier, 0, 0, 3, 3}}},
        LexCase{"UnterminatedStringThenNextLine", "\"ab\ncd", {{tkIdentifier, 0, 1, 2, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lexer, TablesHoldTheValues) {
  TScriptTables tables("t");
  // Repeated values share one entry: five of the eight values are new to their table.
  Scan(tables, "\"\"\"\" \"a\"\"b\" \"a\"\"b\" 007 7 007 " + std::string("Кот кот"_w));
  ASSERT_EQ(tables.Strings.Count(), 2);
  EXPECT_EQ(tables.Strings.Get(0), "\"");
  EXPECT_EQ(tables.Strings.Get(1), "a\"b");
  ASSERT_EQ(tables.Numbers.Count(), 2);
  // Numbers are kept as their text, so 007 and 7 are two entries although they are equal as
  // numbers.
  EXPECT_EQ(tables.Numbers.Get(0), "007");
  EXPECT_EQ(tables.Numbers.Get(1), "7");
  ASSERT_EQ(tables.Identifiers.Count(), 1);
  EXPECT_EQ(tables.Identifiers.Get(0), "КОТ"_w);
}

TEST(Lexer, MessagesCarryTheirPositions) {
  TScriptTables tables("name");
  Scan(tables, "_a\n \"xy\tz\nb");
  // Neither error ends the scan: the bad character on the first line does not hide the open string
  // on the second.
  ASSERT_EQ(tables.Errors.Count(), 2);
  const TError& unknown = tables.Errors.Item(0);
  EXPECT_EQ(unknown.Text, std::string("[name] Неизвестный символ '_' (Код символа 95)"_w));
  EXPECT_EQ(unknown.Line, 0);
  EXPECT_EQ(unknown.Column, 1);
  EXPECT_EQ(unknown.Length, 1);
  const TError& open = tables.Errors.Item(1);
  // The tab is missing from the quoted text but not from the position: the string opens at column
  // 2, z stands at 6, and the length of 5 counts the quote and the tab.
  EXPECT_EQ(open.Text, std::string("[name] Незакрытая строковая константа: xyz"_w));
  EXPECT_EQ(open.Line, 1);
  EXPECT_EQ(open.Column, 6);
  EXPECT_EQ(open.Length, 5);
  EXPECT_EQ(tables.Errors.ErrorCount(), 2);
}

TEST(Lexer, BlankTextGivesNothing) {
  TScriptTables tables("t");
  RScriptInfo info{"t", " \r\n\t\x01 ", 0};
  TScriptCodeParser lexer(info, tables);
  // False does not imply a message: a text without tokens gives it too, and the control character
  // 1 is skipped silently like a blank.
  EXPECT_FALSE(lexer.Tokenize());
  EXPECT_EQ(tables.Tokens.Count(), 0);
  EXPECT_EQ(tables.Errors.Count(), 0);
}

TEST(Lexer, EveryByteIsReadOrReported) {
  std::string all;
  // The quote is left out because both line break bytes come before it in this order: the string
  // it opened would swallow all later bytes.
  for (int b = 1; b < 256; ++b)
    if (b != '"') all += static_cast<char>(b);
  TScriptTables tables("t");
  RScriptInfo info{"t", all, 0};
  TScriptCodeParser lexer(info, tables);
  EXPECT_FALSE(lexer.Tokenize());
  EXPECT_GT(tables.Tokens.Count(), 0);
  EXPECT_GT(tables.Errors.ErrorCount(), 0);
}

TEST(ErrorsTable, PrefixCountsAndWarningsAsErrors) {
  TErrorsTable table("s");
  TToken token;
  token.Line = 3;
  token.EndColumn = 10;
  token.Length = 4;
  table.Add(ekWarning, "w", &token);
  // The switch works when a message is added: "w" stays a warning, "w2" is stored as an error.
  table.SetWarningsAsErrors(true);
  table.Add(ekWarning, "w2", nullptr);
  table.Add(ekInfo, "i", nullptr);
  EXPECT_EQ(table.Item(0).Text, "[s] w");
  // With a token, the stored column is its end column less its length, 10 - 4 = 6, so it counts
  // from 0.
  EXPECT_EQ(table.Item(0).Column, 6);
  EXPECT_EQ(table.Item(1).Kind, ekError);
  EXPECT_EQ(table.WarningCount(), 1);
  EXPECT_EQ(table.ErrorCount(), 1);
  std::vector<std::string> lines;
  table.Report(
      [&](uint8_t kind, const std::string& text, int32_t length, int32_t column, int32_t line) {
        lines.push_back(std::to_string(kind) + " " + text + " " + std::to_string(line) + "," +
                        std::to_string(column) + "," + std::to_string(length));
      });
  // Three messages and a closing line with the totals. Report hands out line and column counted
  // from 1, so the stored 3 and 6 arrive as 4 and 7.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "1 [s] w 4,7,0");
  EXPECT_EQ(lines[3], std::string("0 [s] Ошибок 1, Предупреждений 1 0,0,0"_w));
  table.Clear();
  EXPECT_EQ(table.Count() + table.ErrorCount() + table.WarningCount(), 0);
}

}  // namespace
