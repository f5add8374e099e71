// The parser: operator chains, membership and negation, method calls,
// declarations, warnings as errors, and the limits of nesting and backtracking.
#include <gtest/gtest.h>

#include <random>

#include "platform/Text.h"
#include "script/ScriptCompiler.h"

using namespace kes::platform;
using namespace kes::script;
using namespace kes::platform::literals;

namespace {

// The pieces are spliced in unchanged, so a Cyrillic statement has to be passed as a _w literal,
// like the frame around it. The frame always opens a declaration, which is why tests that need no
// variable still pass a name such as "x".
std::string Script(std::string_view declarations, std::string_view statements) {
  return std::string("СЦЕНАРИЙ ПЕРЕМЕННЫЕ ПЕРЕМ "_w) + std::string(declarations) +
         std::string("; НАЧАЛОСЦЕНАРИЯ\r\n"_w) + std::string(statements) +
         std::string("\r\nКОНЕЦСЦЕНАРИЯ"_w);
}

// Texts are converted to UTF-8 so that they compare with the plain literals of this source and
// print readably when a test fails.
std::vector<std::string> Messages(TScriptCompiler& c) {
  std::vector<std::string> out;
  const TErrorsTable& e = c.Tables().Errors;
  for (int i = 0; i < e.Count(); ++i) out.push_back(AnsiToUtf8(e.Item(i).Text));
  return out;
}

// The value expression of the first statement (an assignment).
const TNode* FirstValue(TScriptCompiler& c) {
  // Child 0 of the root holds the declarations and child 1 the statements. The statements form a
  // chain: Child(0) is the statement itself, Child(1) leads to the next link.
  const TNode* statement = c.Parser().Root()->Child(1)->Child(0);
  // A non-fatal check, because the ASSERT macros return without a value and cannot be used in a
  // function that returns a pointer.
  EXPECT_EQ(statement->Kind, nkAssignment);
  return statement->Child(1);
}

TEST(Parser, ChainsGroupOperandsAndOperators) {
  TScriptCompiler c({"t", Script("x", "x = -5 + 2 * x;"), 0});
  ASSERT_TRUE(c.Parse()) << testing::PrintToString(Messages(c));
  const TNode* rel = FirstValue(c);
  ASSERT_EQ(rel->Kind, nkRelational);
  // The relational level is present even without a comparison; roNone and a null second child mark
  // it as a mere wrapper around the sum.
  EXPECT_EQ(rel->Value, roNone);
  EXPECT_EQ(rel->Child(1), nullptr);
  const TNode* sum = rel->Child(0);
  ASSERT_EQ(sum->Kind, nkAdditive);
  EXPECT_EQ(sum->Value, aoAdd);
  const TNode* first = sum->Child(0);
  ASSERT_EQ(first->Kind, nkMultiplicative);
  // The minus of -5 is a flag on the multiplicative node, while the operand below it stays a plain
  // number node.
  EXPECT_TRUE(first->Negate);
  EXPECT_EQ(first->Child(0)->Kind, nkNumber);
  const TNode* second = sum->Child(1);
  ASSERT_EQ(second->Kind, nkAdditive);
  EXPECT_EQ(second->Token->Value, smPlus);  // a later element carries its operator
  // The path to x in "2 * x": the product is the element's Child(0), its Child(1) is the next
  // factor, and that factor's Child(0) is the operand.
  EXPECT_EQ(second->Child(0)->Value, moMul);
  EXPECT_EQ(second->Child(0)->Child(1)->Child(0)->Kind, nkVariable);
}

TEST(Parser, MembershipNotAndParentheses) {
  TScriptCompiler c({"t", Script("x", "x = НЕ (x) В [1, 2, 3];"_w), 0});
  ASSERT_TRUE(c.Parse()) << testing::PrintToString(Messages(c));
  // From the value down to the operand there are three wrappers to pass: relational, additive,
  // multiplicative.
  const TNode* notNode = FirstValue(c)->Child(0)->Child(0)->Child(0);
  ASSERT_EQ(notNode->Kind, nkNot);
  const TNode* rel = notNode->Child(0);  // НЕ takes the whole comparison
  EXPECT_EQ(rel->Value, roIn);
  // The parenthesised x is the inner expression's own chain.
  EXPECT_EQ(rel->Child(0)->Child(0)->Child(0)->Kind, nkRelational);
  // One step longer than the path on the left side, since Child(1) first leads to the next element
  // of the comparison chain, which has its own sum and product below it.
  const TNode* list = rel->Child(1)->Child(0)->Child(0)->Child(0);
  ASSERT_EQ(list->Kind, nkList);
  int elements = 0;
  // List elements are linked through Child(1) and the last one has null there, so [1, 2, 3] takes
  // three steps.
  for (const TNode* a = list->Child(0); a; a = a->Child(1)) ++elements;
  EXPECT_EQ(elements, 3);
}

TEST(Parser, MethodCallsChainAndTakeArrayElements) {
  TScriptCompiler c({"t", Script("a[2]", "a[1].M().N(1, \"s\",); ПРИБОР.Пусто();"_w), 0});
  ASSERT_TRUE(c.Parse()) << testing::PrintToString(Messages(c));
  // Calls nest from the right: for a[1].M().N(...) the outermost node is N, and its Child(0) is
  // the call of M on the variable.
  const TNode* outer = c.Parser().Root()->Child(1)->Child(0);
  ASSERT_EQ(outer->Kind, nkMethodCall);
  EXPECT_EQ(c.Tables().Identifiers.Get(outer->Value), "N");
  const TNode* inner = outer->Child(0);
  ASSERT_EQ(inner->Kind, nkMethodCall);
  EXPECT_EQ(inner->Child(0)->Kind, nkVariable);
  EXPECT_NE(inner->Child(0)->Child(0), nullptr);  // the index
  // The arguments are a chain as well: 1, then "s", then an element without expression that the
  // final comma leaves behind.
  const TNode* arg = outer->Child(1);
  EXPECT_EQ(arg->Token->Value, smComma);
  ASSERT_NE(arg->Child(1)->Child(1), nullptr);  // the element after the final ","
  EXPECT_EQ(arg->Child(1)->Child(1)->Child(0), nullptr);
  // The second link of the statement chain, then its statement, then the argument list of that
  // call.
  const TNode* empty = c.Parser().Root()->Child(1)->Child(1)->Child(0)->Child(1);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Child(0), nullptr);  // an empty list is one element without expression
}

TEST(Parser, DeclarationsAndResolution) {
  TScriptCompiler c({"t", Script("a, b[3]", "b[a] = a;"), 0});
  ASSERT_TRUE(c.Parse());
  const TNode* decl = c.Parser().Root()->Child(0);
  ASSERT_NE(decl, nullptr);
  // A declaration node's Value is an index into the Variables table: a has 4 and b, the next in
  // the chain, has 5.
  EXPECT_EQ(decl->Value, 4);
  EXPECT_EQ(decl->Child(1)->Value, 5);
  EXPECT_EQ(c.Tables().Variables.Desc(5).Size, 3);
  const TNode* target = c.Parser().Root()->Child(1)->Child(0)->Child(0);
  // The use of b carries the same index as its declaration, which shows that the name was resolved
  // to it.
  EXPECT_EQ(target->Value, 5);
  EXPECT_TRUE(target->Token->Resolved);
}

TEST(Parser, WarningsAsErrorsFailTheParse) {
  // The x after the closing keyword is what draws the single warning; the script before it is
  // complete.
  const std::string text = std::string("СЦЕНАРИЙ НАЧАЛОСЦЕНАРИЯ КОНЕЦСЦЕНАРИЯ x"_w);
  TScriptCompiler lenient({"t", text, 0});
  EXPECT_TRUE(lenient.Parse());
  EXPECT_EQ(lenient.Tables().Errors.WarningCount(), 1);
  TScriptCompiler strict({"t", text, 0});
  // Has to be set before Parse, as the finding is recorded during the parse, here with the kind
  // ekError.
  strict.Tables().Errors.SetWarningsAsErrors(true);
  EXPECT_FALSE(strict.Parse());
  EXPECT_EQ(strict.Tables().Errors.Item(0).Kind, ekError);
}

TEST(Parser, EndOfTextWithoutTokensIsPlacedAtTheStart) {
  TScriptTables tables("t");
  // The analyzer is built directly on fresh tables, so no text has been split into tokens and
  // there is no last token to take a position from.
  TSyntaxAnalyzer parser(tables);
  EXPECT_FALSE(parser.Parse());
  ASSERT_EQ(tables.Errors.Count(), 2);
  EXPECT_EQ(tables.Errors.Item(0).Line, 0);
  EXPECT_EQ(tables.Errors.Item(0).Column, 0);
}

// Deeply nested parentheses stop at the nesting limit with one message
// instead of exhausting the stack.
TEST(Parser, DeepNestingIsACompileError) {
  // Opening and closing parentheses balance, so depth alone makes this text fail.
  std::string value(10000, '(');
  value += "1";
  value += std::string(10000, ')');
  TScriptCompiler c({"t", Script("x", "x = " + value + ";"), 0});
  EXPECT_FALSE(c.Parse());
  const auto messages = Messages(c);
  ASSERT_FALSE(messages.empty());
  EXPECT_LE(messages.size(), 3u);
  EXPECT_NE(messages[0].find("глубина вложенности"), std::string::npos) << messages[0];

  std::string blocks;
  // Statement blocks recurse apart from expressions and need their own check; these 300 are
  // balanced too.
  for (int i = 0; i < 300; ++i) blocks += std::string("ЕСЛИ ИСТИНА ТОГДА "_w);
  for (int i = 0; i < 300; ++i) blocks += std::string(" КОНЕЦЕСЛИ;"_w);
  TScriptCompiler d({"t", Script("x", blocks), 0});
  EXPECT_FALSE(d.Parse());
  EXPECT_LE(Messages(d).size(), 3u);
}

// Backtracking between the method-call and the assignment alternatives reads
// each variable once: 30 nested index expressions parse at once, and an
// undeclared name still gets its two messages, not 2^depth.
TEST(Parser, NestedIndexesParseInLinearTime) {
  std::string index = "1";
  // Wraps from the inside out: "1" becomes a[1], then a[a[1]], up to 30 levels.
  for (int i = 0; i < 30; ++i) index = "a[" + index + "]";
  // Reading each level twice would mean 2^30, about a billion, reads, so a regression shows as a
  // test that does not finish.
  TScriptCompiler declared({"t", Script("a[5]", index + " = " + index + ";"), 0});
  EXPECT_TRUE(declared.Parse()) << testing::PrintToString(Messages(declared));

  std::string undeclared = "1";
  for (int i = 0; i < 30; ++i) undeclared = "u[" + undeclared + "]";
  TScriptCompiler c({"t", Script("a", undeclared + " = 1;"), 0});
  EXPECT_FALSE(c.Parse());
  // Two messages for each of the 30 uses of u allow at most 60.
  EXPECT_LE(c.Tables().Errors.Count(), 2 * 30);
  // The message names the variable in upper case although the script writes u, and starts with the
  // script's name.
  EXPECT_EQ(Messages(c)[0], "[t] Переменная U не определена");
}

// An unclosed "?" makes the parser look for the next "," and read on from
// there, into the inner forms it has already given up on; each of them is read
// once, so the messages grow with the nesting, not as 2^depth.
TEST(Parser, UnclosedConditionalFormsParseInLinearTime) {
  // The tails stop the innermost form at different points; even "1);" closes just one of the 60.
  for (const char* tail : {"1;", "1);", ", , ;", "1, 2, 3);"}) {
    std::string value;
    for (int i = 0; i < 60; ++i) value += "?(a, ";
    TScriptCompiler c({"t", Script("a", "a = " + value + tail), 0});
    EXPECT_FALSE(c.Parse());
    // A linear bound of ten messages per level, 600 in all.
    EXPECT_LE(c.Tables().Errors.Count(), 10 * 60) << tail;
  }
}

// Garbage of every kind gives messages, never a crash.
TEST(Parser, GarbageGivesMessages) {
  // The fixed seed and the plain % draws below, instead of library distributions, repeat the same
  // texts on every run, so a failing round can be reproduced.
  std::mt19937 random(12345);
  const std::string header = std::string("СЦЕНАРИЙ НАЧАЛОСЦЕНАРИЯ "_w);
  const std::vector<std::string> pieces = {"(",
                                           ")",
                                           "[",
                                           "]",
                                           ",",
                                           ";",
                                           ".",
                                           "=",
                                           "==",
                                           "+",
                                           "-",
                                           "x",
                                           "1",
                                           "\"s\"",
                                           "\"",
                                           std::string("ЕСЛИ"_w),
                                           std::string("ТОГДА"_w),
                                           std::string("КОНЕЦЕСЛИ"_w),
                                           std::string("ДЛЯ"_w),
                                           std::string("ПО"_w),
                                           std::string("ЦИКЛ"_w),
                                           std::string("ПОКА"_w),
                                           std::string("КОНЕЦЦИКЛА"_w),
                                           std::string("ПОПЫТКА"_w),
                                           std::string("ИСКЛЮЧЕНИЕ"_w),
                                           std::string("НЕ"_w),
                                           std::string("В"_w),
                                           "?",
                                           std::string("ЛЕВ"_w),
                                           std::string("ПРИБОР"_w),
                                           std::string("КОНЕЦСЦЕНАРИЯ"_w),
                                           "\x01",
                                           "\xFF",
                                           "\x98",
                                           "\n"};
  for (int round = 0; round < 400; ++round) {
    // Odd rounds start with a valid header so that the garbage reaches the statement parser; even
    // rounds test the start of a script.
    std::string text = round % 2 ? header : std::string();
    const int count = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) {
      // About one piece in seven is a raw byte from 0 to 255, zero included.
      if (random() % 7 == 0)
        text += static_cast<char>(random() % 256);
      else
        text += pieces[random() % pieces.size()];
      // The space keeps neighbouring keywords from running together into one identifier.
      text += ' ';
    }
    TScriptCompiler c({"g", text, 0});
    const bool ok = c.Parse();
    // A failed parse must leave at least one error, not just warnings; a text that gave no tokens
    // is exempt.
    if (!ok && c.HasTokens()) {
      EXPECT_GT(c.Tables().Errors.ErrorCount(), 0) << AnsiToUtf8(text);
    }
  }
}

}  // namespace
