// The small XML reader: its own tolerant rules, path navigation, counting,
// writing back, and hostile input (deep nesting, mutated documents).
// KESCORE_FUZZ_ITERATIONS raises the number of mutation rounds and
// KESCORE_FUZZ_SEED changes the sequence (for a sanitizer run).
#include "devconf/SimpleXML.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "platform/Text.h"

using namespace kes::devconf;
using namespace kes::platform::literals;

namespace {

// Text without leading digits makes atoi give 0, so such a value, zero and a negative number all
// fall back to byDefault. The rounds therefore cannot be switched off from the environment.
int Iterations(int byDefault) {
  const char* v = std::getenv("KESCORE_FUZZ_ITERATIONS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : byDefault;
}

// Unlike the round count, 0 is a valid seed here. Only an unset or empty variable falls back to
// byDefault.
unsigned Seed(unsigned byDefault) {
  const char* v = std::getenv("KESCORE_FUZZ_SEED");
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : byDefault;
}

// A failed parse leaves no tree and no current node.
void ExpectNoTree(TSimpleXMLParser& p) {
  EXPECT_EQ(p.GetNodeName(), "");
  EXPECT_FALSE(p.GoToPath("/"));
  EXPECT_EQ(p.CountNodes("/"), 0);
  EXPECT_EQ(p.GetXML(), "");
}

TEST(SimpleXml, PathsIndexesAndCounts) {
  TSimpleXMLParser p;
  ASSERT_TRUE(p.Parse(" \r\n<a><b x=\"1\"/><b x=\"2\"/></a>"));
  EXPECT_EQ(p.GetNodeName(), "a");
  EXPECT_TRUE(p.GoToPath("/b[1]"));
  // Indexes count from 0, so "/b[1]" is the second b, the one with x="2".
  EXPECT_EQ(p.GetAttribute("x"), "2");
  EXPECT_EQ(p.CountNodes("/b"), 2);
  // An index narrows the count to the one node it names, while the same path without an index
  // counts every b.
  EXPECT_EQ(p.CountNodes("/b[1]"), 1);
  EXPECT_EQ(p.CountNodes("/"), 1);
  // "/" already stands on the root a, so "/a" asks for a child a of the root, and there is none.
  EXPECT_FALSE(p.GoToPath("/a"));
  EXPECT_EQ(p.GetAttribute("x"), "2");  // a failed move stays
  EXPECT_FALSE(p.GoToPath("/b[2]"));
  EXPECT_FALSE(p.GoToPath("/b[1"));
  EXPECT_FALSE(p.GoToPath("/b[one]"));
  EXPECT_TRUE(p.GoToPath("  /b[0.9]\t"));  // trimmed; the index truncated
  EXPECT_EQ(p.GetAttribute("x"), "1");
  EXPECT_TRUE(p.GoToPath(""));  // relative and empty: where it is
  EXPECT_EQ(p.GetAttribute("x"), "1");
  EXPECT_TRUE(p.GoNextSibling());
  EXPECT_EQ(p.GetAttribute("x"), "2");
  EXPECT_FALSE(p.GoNextSibling());
  EXPECT_FALSE(p.GoFirstChild());
  EXPECT_EQ(p.GetAttribute("x"), "2");

  ASSERT_TRUE(p.Parse("<a>t<b/>u<c><d/></c><b/></a>"));
  // The text u and the element c lie between the two b elements. Counting passes over them instead
  // of stopping at the first sibling with another name.
  EXPECT_EQ(p.CountNodes("/b"), 2);  // from the first b over its following siblings
  EXPECT_EQ(p.CountNodes("/c"), 1);
  // The wildcard takes b, c and b. The text nodes t and u are not counted.
  EXPECT_EQ(p.CountNodes("/*"), 3);
  EXPECT_EQ(p.CountNodes("/c/d"), 1);
  EXPECT_EQ(p.CountNodes("/x"), 0);
  // With a wildcard the index runs over the elements whatever their names, so among b, c, b the
  // index 1 is c, which holds d.
  EXPECT_TRUE(p.GoToPath("/*[1]/d"));
  EXPECT_EQ(p.GetNodeName(), "d");
  EXPECT_TRUE(p.GoToPath("/"));
  EXPECT_TRUE(p.GoFirstChild());  // the text node is skipped
  EXPECT_EQ(p.GetNodeName(), "b");
  EXPECT_FALSE(p.GoToPath("c"));  // relative to the current node: b has no c
  EXPECT_EQ(p.GetNodeName(), "b");
  EXPECT_TRUE(p.GoToPath("/c") && p.GoToPath("d"));
  EXPECT_EQ(p.GetNodeName(), "d");
}

TEST(SimpleXml, AttributesAndContentFollowTheirOwnRules) {
  TSimpleXMLParser p;
  ASSERT_TRUE(p.Parse("<a v=abc/>"));
  EXPECT_EQ(p.GetAttribute("v"), "abc");  // unquoted: up to a blank, '/' or '>'
  // Only a blank, '/' or '>' ends an unquoted value, so v keeps both the quote and the '<'. The
  // value of e ends at once and is empty.
  ASSERT_TRUE(p.Parse("<a v=a\"b<c w = 'x y' q=\"&amp;&lt;&gt;&quot;\" q=dup e=></a>"));
  EXPECT_EQ(p.GetAttribute("v"), "a\"b<c");
  EXPECT_EQ(p.GetAttribute("w"), "x y");
  EXPECT_EQ(p.GetAttribute("q"), "&amp;<>\"");  // the first of two; &amp; stays
  EXPECT_EQ(p.GetAttribute("e"), "");
  // An absent attribute reads as an empty string, just like e above, so GetAttribute alone cannot
  // tell the two apart.
  EXPECT_EQ(p.GetAttribute("Q"), "");  // case counts

  // Outside double quotes a run of blanks shrinks to one, blanks at the ends go, and a bare '/' or
  // '>' is an error. Inside double quotes the blanks, '/', '<' and '>' all stay. Single quotes
  // have no such effect on the blanks or signs tested here; they are plain text.
  struct Case {
    const char* content;
    const char* xml;  // the text node as GetXML writes it; nullptr: a parse error
  } cases[] = {
      {"  a   b\t\tc  ", "a b\tc"},
      {"a &amp; b &lt;c&gt;", "a &amp; b &lt;c&gt;"},
      {"\"  a/b <c> &amp; \" x", "\"  a/b &lt;c&gt; &amp; \" x"},
      {"'q' \"r\"", "'q' \"r\""},
      {"   ", ""},
      {"a/b", nullptr},
      {"a>b", nullptr},
      {"&quot;", nullptr},
      {"&nbsp;", nullptr},
      {"\"open", nullptr},
  };
  for (const Case& c : cases) {
    std::string doc = std::string("<r>") + c.content + "</r>";
    bool ok = p.Parse(doc);
    EXPECT_EQ(ok, c.xml != nullptr) << doc;
    if (ok) {
      // After Parse the current node is the root r, and GetXML writes what is inside the current
      // node without its own tags, so the result compares directly with the text.
      EXPECT_EQ(p.GetXML(), c.xml) << doc;
    } else {
      ExpectNoTree(p);
    }
  }
}

TEST(SimpleXml, MalformedTextsAreRefusedWithNoTree) {
  // A declaration, comment, CDATA section, DOCTYPE or processing instruction is refused, not
  // skipped. An end tag must match in case, an attribute needs its '=', and only blanks may stand
  // before the root.
  const char* bad[] = {
      "",
      "   ",
      "text<a/>",
      "<?xml version=\"1.0\"?><a/>",
      "<!-- c --><a/>",
      "<a><!-- c --></a>",
      "<a><![CDATA[x]]></a>",
      "<!DOCTYPE a><a/>",
      "<a><?pi?></a>",
      "<a>",
      "<a><b></a>",
      "<a></A>",
      "<a x></a>",
      "<a x/>",
      "<a x=\"1></a>",
      "<a x='1></a>",
      "<a\"b/>",
      "<a=b/>",
      "<>",
      "</a>",
      "<a/",
      "<a x=1",
  };
  for (const char* text : bad) {
    TSimpleXMLParser p;
    // Reading a good document first gives the parser a tree to lose. With a fresh parser
    // ExpectNoTree would pass even if a failed Parse kept the old tree.
    ASSERT_TRUE(p.Parse("<ok/>"));
    EXPECT_FALSE(p.Parse(text)) << text;
    ExpectNoTree(p);
  }
}

TEST(SimpleXml, BlanksBetweenTokensAndTextAfterTheRoot) {
  TSimpleXMLParser p;
  EXPECT_TRUE(p.Parse("< a >x< / a >"));
  EXPECT_EQ(p.GetNodeName(), "a");
  EXPECT_TRUE(p.Parse("<a><b / ></a> <<<garbage & / >"));  // after the root: ignored
  EXPECT_EQ(p.CountNodes("/b"), 1);
  EXPECT_TRUE(p.Parse("<a/>trailing</b>"));
  EXPECT_TRUE(p.Parse(std::string("<Параметры><Параметр Имя=\"А\"/></Параметры>"_w)));
  EXPECT_EQ(p.GetNodeName(), "Параметры"_w);
  // The replace swaps the two characters "%s" after the slash for the name, which leaves a slash,
  // the name and "[0]".
  EXPECT_TRUE(p.GoToPath(std::string("/%s[0]").replace(1, 2, "Параметр"_w)));
  EXPECT_EQ(p.GetAttribute(std::string("Имя"_w)), "А"_w);
}

TEST(SimpleXml, GetXmlWritesWellFormedText) {
  TSimpleXMLParser p;
  ASSERT_TRUE(
      p.Parse("<r><e a='x\"y' b=\"&amp;1\" c=\"p&lt;q\">t &amp; &lt;u&gt; \"v<w\"</e><f></f></r>"));
  std::string xml = p.GetXML();
  // Values are always written in double quotes, so the quote in a becomes &quot;. Reading leaves
  // &amp; undecoded and writing leaves it as it is, so it does not grow to &amp;amp; on each pass.
  // An element without content shrinks to a single tag.
  EXPECT_EQ(xml,
            "<e a=\"x&quot;y\" b=\"&amp;1\" c=\"p&lt;q\">t &amp; &lt;u&gt; \"v&lt;w\"</e><f/>");
  EXPECT_TRUE(p.GoToPath("/e"));
  EXPECT_EQ(p.GetXML(), "t &amp; &lt;u&gt; \"v&lt;w\"");
  TSimpleXMLParser q;
  // The written text holds two elements side by side, so it needs a new root before it can be
  // parsed again.
  ASSERT_TRUE(q.Parse("<r>" + xml + "</r>"));
  EXPECT_TRUE(q.GoToPath("/e"));
  EXPECT_EQ(q.GetAttribute("a"), "x\"y");
  EXPECT_EQ(q.GetAttribute("c"), "p<q");
  // GetXML depends on the current node. Without this move it would write only the content of e.
  EXPECT_TRUE(q.GoToPath("/"));
  EXPECT_EQ(q.GetXML(), xml);
}

TEST(SimpleXml, DeepNestingIsAParseErrorNotACrash) {
  std::string deep;
  const int kLevels = 100000;
  // Each level takes 7 characters, 3 for the start tag and 4 for the end tag.
  deep.reserve(kLevels * 7);
  for (int i = 0; i < kLevels; ++i) deep += "<a>";
  for (int i = 0; i < kLevels; ++i) deep += "</a>";
  TSimpleXMLParser p;
  EXPECT_FALSE(p.Parse(deep));
  ExpectNoTree(p);
  // At the limit it is read, navigated, written and freed.
  std::string limit;
  for (int i = 0; i < kes::platform::kMaxXmlDepth; ++i) limit += "<a>";
  for (int i = 0; i < kes::platform::kMaxXmlDepth; ++i) limit += "</a>";
  ASSERT_TRUE(p.Parse(limit));
  std::string path;
  // The count starts at 1 because the root is already level one, so kMaxXmlDepth - 1 steps reach
  // the innermost element.
  for (int i = 1; i < kes::platform::kMaxXmlDepth; ++i) path += "/a";
  EXPECT_TRUE(p.GoToPath(path));
  EXPECT_TRUE(p.GoToPath("/"));
  // With a depth of 3 the input has 21 characters and the result "<a><a/></a>" has 11, which is 21
  // - 7 - 3.
  EXPECT_EQ(p.GetXML().size(), limit.size() - 7 - 3);  // the root's own tags; the innermost as <a/>
}

// A device description in the shape the configuration files have.
std::string DescriptionFixture() {
  // The text mixes quoted and unquoted values, a line break inside a value, entities and a '/'
  // inside quotes, so that random edits reach many of the reader's rules.
  std::string s = "<Devices>\r\n";
  for (int type : {9, 16}) {
    s += " <DeviceType_" + std::to_string(type) + " Name=\"Q715-" + std::to_string(type) +
         "\" Reserved='0-3, 10,\r\n 12'>\r\n";
    for (int v : {100, 110}) {
      s += "  <Version_" + std::to_string(v) + " Length=512 Kind=\"a&amp;b\">\r\n";
      for (int line = 0; line < 3; ++line)
        s += "   <Line>" + std::to_string(line) + "  16  255  0   &lt;7&gt; \"x / y\"</Line>\r\n";
      s += "   <Param Name=\"Вход\" Addr=\"12\" Bits=\"0-3\"/>\r\n"_w;
      s += "  </Version_" + std::to_string(v) + ">\r\n";
    }
    s += " </DeviceType_" + std::to_string(type) + ">\r\n";
  }
  return s + "</Devices>\r\n";
}

// Whatever the mutation, Parse answers; what it accepts it writes as text
// that parses again to the same text.
TEST(SimpleXml, MutatedDescriptionsParseOrFailCleanly) {
  const std::string base = DescriptionFixture();
  TSimpleXMLParser check;
  ASSERT_TRUE(check.Parse(base));
  ASSERT_EQ(check.CountNodes("/DeviceType_16/Version_110/Line"), 3);
  // With the same seed and round count the sequence of edits is the same, so a failure can be
  // repeated.
  std::mt19937 rng(Seed(20261226));
  const char pieces[] = "<>/=\"'& \r\n[]!?-abc";
  const int rounds = Iterations(3000);
  int accepted = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string doc = base;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The extra 1 lets an insertion land at the very end, and keeps the divisor above zero when
      // an earlier edit cut the text to nothing. The cases that touch an existing byte check the
      // position first.
      std::size_t at = rng() % (doc.size() + 1);
      switch (rng() % 5) {
        case 0:
          // The subtracted 1 leaves out the zero that ends the literal.
          if (at < doc.size()) doc[at] = pieces[rng() % (sizeof pieces - 1)];
          break;
        case 1:
          doc.insert(at, 1, pieces[rng() % (sizeof pieces - 1)]);
          break;
        case 2:
          if (at < doc.size()) doc.erase(at, 1 + rng() % 8);
          break;
        case 3:
          doc.resize(at);
          break;
        case 4:
          if (at < doc.size()) doc[at] = static_cast<char>(rng());
          break;
      }
    }
    TSimpleXMLParser p;
    if (!p.Parse(doc)) {
      ASSERT_EQ(p.GetNodeName(), "") << doc;
      continue;
    }
    ++accepted;
    // An edit may have removed these nodes, so the three results are ignored. The calls only have
    // to return on whatever tree was accepted.
    p.CountNodes("/*/Version_110/Line");
    p.GoToPath("/DeviceType_9/*[1]/Param");
    p.GetAttribute("Name");
    // The calls above may have moved the current node, and GetXML has to start from the root.
    ASSERT_TRUE(p.GoToPath("/"));
    // The first writing is not compared with doc, since reading already drops blanks and decodes
    // entities. The comparison below is between the second and third writings.
    std::string first = "<w>" + p.GetXML() + "</w>";
    TSimpleXMLParser q;
    ASSERT_TRUE(q.Parse(first)) << doc << "\n--\n" << first;
    std::string second = "<w>" + q.GetXML() + "</w>";
    TSimpleXMLParser r;
    ASSERT_TRUE(r.Parse(second)) << second;
    ASSERT_EQ("<w>" + r.GetXML() + "</w>", second) << doc;
  }
  // If every round were refused, none of the checks on the written text would have run.
  EXPECT_GT(accepted, 0);
}

}  // namespace
