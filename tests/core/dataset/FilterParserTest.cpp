// The filter language: how texts group, the positioned errors, and which
// records a filter passes in a real table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dataset/KFilterParser.h"
#include "core/dataset/KMemTable.h"
#include "tests/core/dataset/DatasetTestSupport.h"

namespace kes::core {
namespace {

using namespace kes::platform;
using namespace kes::platform::literals;

// Parses against a table that has no fields and is never opened, so names such as A or Price reach
// the dump without having to exist. The parser takes a pointer to the table, so t is declared
// first and outlives p.
std::string Tree(std::string_view text) {
  TKMemTable t;
  TKFilterParser p(&t);
  p.SetFilter(text);
  return p.Dump();
}

TEST(FilterParser, TextsGroupByPriorityFromTheLeft) {
  test::PinnedClock clock(EncodeDate(2009, 6, 15));
  struct Case {
    const char* text;
    const char* tree;
  };
  // AND binds tighter than OR, and equal operators group from the left: the third text puts its
  // AND pair under the OR although the OR comes first. Written brackets show in the dump as an
  // extra pair, as in AND((OR(...)),C). A bracket inside quotes is plain text, and an empty pair
  // of brackets ends the parse, dropping what follows it.
  const Case cases[] = {
      {"Price>10 and Name='A'", "AND(>(Price,10),=(Name,'A'))"},
      {"NOT A = 1", "NOT(=(A,1))"},
      {"A = 1 OR B = 2 AND C = 3", "OR(=(A,1),AND(=(B,2),=(C,3)))"},
      {"A = 1 AND B = 2 AND C = 3", "AND(AND(=(A,1),=(B,2)),=(C,3))"},
      {"A = 1 AND NOT B = 2 OR C", "OR(AND(=(A,1),NOT(=(B,2))),C)"},
      {"(A = 1 OR B = 2) AND C", "AND((OR(=(A,1),=(B,2))),C)"},
      {"A<=1 OR A>=2 OR A<>3 OR A<4", "OR(OR(OR(<=(A,1),>=(A,2)),<>(A,3)),<(A,4))"},
      {"Name = \"it's\"", "=(Name,'it's')"},
      {"A = (\"(\")", "=(A,('('))"},
      {"A = 1 () anything at all", "=(A,1)"},
      {"X = TRUE", "=(X,True)"},
      {"X = 70000", "=(X,70000)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tree(c.text), c.tree) << c.text;
}

TEST(FilterParser, ErrorsGiveTheirPosition) {
  // Builds the expected text from the name of the raising routine, its Windows-1251 wording and a
  // position counted from zero. The blank before the closing bracket is part of the message.
  auto msg = [](const char* where, std::string_view what, int pos) {
    return std::string("TFilterParser.") + where + ": " + std::string(what) + " " +
           std::string("(позиция "_w) + std::to_string(pos) + " )";
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // One bracket more than the depth limit, closed properly, so nesting is the sole reason to
  // refuse it. The error points at position 0, where the brackets begin.
  std::string deep(kMaxFilterDepth + 1, '(');
  deep += "A" + std::string(kMaxFilterDepth + 1, ')');
  // "A AND A ...": the node past the limit is the A flushed at 6k + 1.
  std::string longChain = "A";
  // Each link adds six characters and two nodes, the AND and its operand, so after k links there
  // are 2k + 1 nodes. With an even limit of 4, for example, the fifth node is the A at 12, and it
  // is flushed at 13 = 6 * 2 + 1.
  for (int i = 0; i < kMaxFilterNodes; ++i) longChain += " AND A";
  // A position may be that of an operator or the place where a word ended: "A 1" reports 3, just
  // past the 1. Inside brackets it counts from the bracket's own content, so "B AND (A = = 1)"
  // gives 4 and not 11.
  const Case cases[] = {
      {"A = = 1", msg("Parser.BuildThree", "Две бинарные операции подряд"_w, 4)},
      {"A 1", msg("Parser.BuildThree", "Здесь допустима только бинарная операция"_w, 3)},
      {"= 1", msg("Parser.BuildThree", "Здесь допустима только унарная операция"_w, 0)},
      {"Name = 'O'Brien'",
       msg("Parser.BuildThree", "Здесь допустима только бинарная операция"_w, 15)},
      {"(A = 1", msg("Parser", "Не найдена закрывающая скобка"_w, 0)},
      {"A >", msg("Parser", "Нет второго операнда"_w, 2)},
      {"A =", msg("Parser", "Нет второго операнда"_w, 3)},
      {"A = 1 AND NOT", msg("Parser", "Нет второго операнда"_w, 13)},
      {"A = 'x", msg("Parser", "Не найдена закрывающая кавычка"_w, 4)},
      {"B AND (A = = 1)", msg("Parser.BuildThree", "Две бинарные операции подряд"_w, 4)},
      {"A = 1 NOT B", msg("Parser.BuildThree", "Здесь допустима только бинарная операция"_w, 9)},
      {deep, msg("Parser", "Слишком глубокая вложенность скобок"_w, 0)},
      {longChain, msg("Parser", "Слишком длинное выражение"_w, 6 * (kMaxFilterNodes / 2) + 1)},
  };
  for (const Case& c : cases) {
    TKMemTable t;
    TKFilterParser p(&t);
    // A good filter goes in first so that a failure has something to damage: the old tree must be
    // gone afterwards, while the old text stays readable.
    p.SetFilter("A = 2");
    EXPECT_MESSAGE(p.SetFilter(c.text), c.message) << c.text.substr(0, 40);
    EXPECT_FALSE(p.HasTree());
    EXPECT_EQ(p.FilterText(), "A = 2");
  }
  // Without a dataset the refusal comes from SetFilter itself and carries no position.
  TKFilterParser orphan(nullptr);
  EXPECT_MESSAGE(orphan.SetFilter("A = 1"), "TFilterParser.SetFilter: DataSet is not assigned");
}

// A table of mixed kinds; each filter text lists the IDs it passes.
struct Mixed : ::testing::Test {
  TKMemTable t{"T"};
  // The fields have to exist before Open. The rows then cover an empty text, null values, a text
  // that reads as a number and a zero price, so one table serves all the comparisons.
  void SetUp() override {
    t.CreateField("ID", ftInteger);
    t.CreateField("Name", ftString, 20);
    t.CreateField("Price", ftFloat);
    t.CreateField("On", ftBoolean);
    t.CreateField("Day", ftDate);
    t.Open();
    struct Row {
      int id;
      const char* name;  // nullptr: null
      double price;
      int on;  // -1: null
      TDateTime day;
    };
    const Row rows[] = {
        {1, "A", 5, 1, EncodeDate(2009, 5, 1)},
        {2, "", 10.5, 0, EncodeDate(2009, 6, 1)},
        {3, nullptr, 20, -1, 0},
        {4, "12", 12, 1, EncodeDate(2008, 1, 1)},
        {5, "B", 0, 0, EncodeDate(2009, 5, 1)},
    };
    for (const Row& r : rows) {
      t.Append();
      t.FieldByName("ID").SetAsInteger(r.id);
      // Row 3 leaves the name unset while row 2 stores an empty text. The table tells the two
      // apart, but the filter counts both as null.
      if (r.name) t.FieldByName("Name").SetAsString(r.name);
      t.FieldByName("Price").SetAsFloat(r.price);
      if (r.on >= 0) t.FieldByName("On").SetAsBoolean(r.on);
      // A day of 0 marks a null here, so the field is left untouched instead of receiving the zero
      // date.
      if (r.day != 0) t.FieldByName("Day").SetAsDateTime(r.day);
      t.Post();
    }
  }
  // Collects the passing IDs by walking the table, then switches filtering off so that the next
  // text is set on an unfiltered table.
  std::vector<int> Passing(std::string_view filter) {
    t.SetFilter(filter);
    t.SetFiltered(true);
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID").AsInteger());
    t.SetFiltered(false);
    return ids;
  }
};

TEST_F(Mixed, ComparisonsOfMixedKindsAndNulls) {
  // "Day = 1.5" names no year and takes it from the clock. Rows 1 and 5 hold 1 May 2009, so they
  // would stop matching if the real year were used.
  test::PinnedClock clock(EncodeDate(2009, 6, 15));
  using V = std::vector<int>;
  struct Case {
    const char* filter;
    V ids;
  };
  // Nulls order before values, which is why row 3 passes "Day < '01.01.2009'". A name that is no
  // number fails the orderings against 12 but still counts as unequal to it. The two ID texts with
  // OR and AND differ by their brackets alone: ungrouped, the AND part can't hold and record 1
  // passes; grouped, record 2 does.
  const Case cases[] = {
      {"Price>10 and Name='A'", {}},
      {"Price > 10 OR Name = 'A'", {1, 2, 3, 4}},
      {"Name = NULL", {2, 3}},  // the empty text is null
      {"Name = ''", {2, 3}},
      {"Name <> null", {1, 4, 5}},
      {"Name < 'B'", {1, 2, 3, 4}},  // null orders first; '1' < 'A' by bytes
      {"Name = 12", {4}},            // a text read as a number
      {"Name > 1", {4}},             // 'A' is no number: every ordering false
      {"Name <> 12", {1, 2, 3, 5}},
      {"On", {1, 4}},         // a bare boolean field
      {"NOT On", {2, 3, 5}},  // a null is not true
      {"On = 1", {1, 4}},     // booleans as 0 and 1
      {"On = 'true'", {1, 4}},
      {"ID", {1, 2, 3, 4, 5}},  // non-zero numbers are true
      {"Price", {1, 2, 3, 4}},
      {"Name", {}},           // a text is never true
      {"Day = 1.5", {1, 5}},  // 1 May of the current year
      {"Day < '01.01.2009'", {3, 4}},
      {"Day >= 01.06.2009 AND ID > 0", {2}},
      {"Price = 10,5", {2}},
      {"Price = 1,05E1", {2}},
      {" \t ", {1, 2, 3, 4, 5}},
      {"ID = 1 OR ID = 2 AND ID = 3", {1}},
      {"(ID = 1 OR ID = 2) AND ID = 2", {2}},
      {"NOT ID = 1 AND NOT ID = 2", {3, 4, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(Passing(c.filter), c.ids) << c.filter;
  // The longest chains the node limit lets through evaluate and free on the
  // ordinary stack.
  std::string nots;
  // The comparison takes three nodes, so this many NOTs leaves the tree one short of the limit.
  // With an even limit the number of NOTs is even too, they cancel out, and record 1 passes as for
  // the bare comparison.
  for (int i = 0; i < kMaxFilterNodes - 4; ++i) nots += "NOT ";
  EXPECT_EQ(Passing(nots + "ID = 1"), (std::vector<int>{1}));
  std::string ands = "ID > 0";
  while (ands.size() < 6 * static_cast<std::size_t>(kMaxFilterNodes) / 5) ands += " AND ID > 0";
  EXPECT_EQ(Passing(ands).size(), 5u);
  // Here an unknown name is an error raised by the table, whereas building and dumping a tree
  // accepts it.
  EXPECT_MESSAGE(Passing("Nope = 1"), "T: Field 'Nope' not found");
}

}  // namespace
}  // namespace kes::core
