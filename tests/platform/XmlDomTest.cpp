// The document tree: what it keeps of a document, what it refuses, and
// that mutated or truncated documents give a clean empty document.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/Text.h"
#include "platform/XmlDom.h"
#include "tests/FuzzRounds.h"
#include "tests/platform/TestSupport.h"

namespace kes::platform {
namespace {

// Four tests share this text, and the mutation test also cuts and overwrites copies of it. Moving
// or adding a node changes the child indexes and name lists they expect.
const char kDoc[] =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
    "<!-- before the root: not kept -->\n"
    "<root a=\"1\">\n"
    "  <item name=\"x\" Name=\"y\">  text &amp; more  </item>\n"
    "  <!-- a comment takes a place -->\n"
    "  <group>\n"
    "    <item name=\"inner\"/>\n"
    "    <![CDATA[<raw>]]>\n"
    "    <?note data?>\n"
    "  </group>\n"
    "  <item/>\n"
    "</root>\n";

TEST(XmlDom, ChildrenWithoutIndentationAndTheirNames) {
  TXmlDocument doc;
  ASSERT_TRUE(doc.LoadXML(kDoc)) << doc.ParseError();
  const TXmlNode* root = doc.DocumentElement();
  ASSERT_NE(root, nullptr);
  std::vector<std::string> names;
  for (const auto& child : root->ChildNodes()) names.push_back(child->NodeName());
  // Whitespace between the tags gives no child, but the comment does, so "group" is child 2 and
  // the last "item" is child 3.
  EXPECT_EQ(names, (std::vector<std::string>{"item", "#comment", "group", "item"}));
  const TXmlNode* group = root->Child(2);
  names.clear();
  for (const auto& child : group->ChildNodes()) names.push_back(child->NodeName());
  EXPECT_EQ(names, (std::vector<std::string>{"item", "#cdata-section", "note"}));
  EXPECT_EQ(group->Child(1)->Value(), "<raw>");
  EXPECT_EQ(group->Child(2)->Value(), "data");
  // A comment keeps its outer spaces, unlike the text of an element, which comes back trimmed
  // below.
  EXPECT_EQ(root->Child(1)->Value(), " a comment takes a place ");
  // Attributes by exact name; text of a node and of its subtree.
  const TXmlNode* item = root->Child(0);
  // GetAttribute returns a pointer that is null for an absent attribute, so it is asserted before
  // it is read.
  ASSERT_NE(item->GetAttribute("name"), nullptr);
  EXPECT_EQ(*item->GetAttribute("name"), "x");
  EXPECT_EQ(*item->GetAttribute("Name"), "y");
  EXPECT_EQ(item->GetAttribute("NAME"), nullptr);
  EXPECT_EQ(item->Text(), "text & more");
  // The subtree's text here comes from the CDATA section alone; the "data" of the processing
  // instruction is not part of it.
  EXPECT_EQ(group->Text(), "<raw>");
  EXPECT_FALSE(root->Child(3)->HasChildNodes());
  // An index past the last child gives null instead of an error.
  EXPECT_EQ(root->Child(99), nullptr);
}

TEST(XmlDom, ElementsByTagNameAtAnyDepthInDocumentOrder) {
  TXmlDocument doc;
  ASSERT_TRUE(doc.LoadXML(kDoc));
  std::vector<std::string> found;
  for (const TXmlNode* n : doc.GetElementsByTagName("item")) {
    // The last item has no attributes, so the pointer is null and "-" takes its place in the list.
    const std::string* name = n->GetAttribute("name");
    found.push_back(name ? *name : "-");
  }
  EXPECT_EQ(found, (std::vector<std::string>{"x", "inner", "-"}));
  // The search includes the root element itself, not only what lies below it.
  EXPECT_EQ(doc.GetElementsByTagName("root").size(), 1u);
  EXPECT_TRUE(doc.GetElementsByTagName("ITEM").empty());  // exact
}

TEST(XmlDom, TextsAreWindows1251UnlessDeclaredOtherwise) {
  TXmlDocument doc;
  // These Windows-1251 bytes are not valid UTF-8, so the default encoding of XML would refuse the
  // document.
  const std::string ansi = std::string("<a t=\"") + std::string("Шлейф"_w) + "\"/>";
  ASSERT_TRUE(doc.LoadXML(ansi)) << doc.ParseError();
  EXPECT_EQ(*doc.DocumentElement()->GetAttribute("t"), "Шлейф"_w);
  // A declaration without an encoding does not make a text UTF-8.
  ASSERT_TRUE(doc.LoadXML("<?xml version=\"1.0\"?>" + ansi)) << doc.ParseError();
  EXPECT_EQ(*doc.DocumentElement()->GetAttribute("t"), "Шлейф"_w);
  ASSERT_TRUE(doc.LoadXML("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a t=\"Шлейф\"/>"));
  // The ten UTF-8 bytes of the word come out as five: the tree holds Windows-1251 whatever the
  // document declares.
  EXPECT_EQ(*doc.DocumentElement()->GetAttribute("t"), "Шлейф"_w);
}

// Nested(2) gives "<a><a></a></a>". The result is well-formed for a depth of one or more, so depth
// alone can be the reason for refusing it.
std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

TEST(XmlDom, RefusedDocumentsStayEmptyWithTheirLineAndReason) {
  struct {
    const char* Name;
    std::string Text;
    unsigned long Line;
  } const kCases[] = {
      {"not well-formed", "<a>\n<b>\n</a>", 3},
      {"doctype", "<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<a/>", 2},
      {"doctype with an entity", "<!DOCTYPE a [\n<!ENTITY x \"y\">]><a>&x;</a>", 1},
      {"too deep", Nested(300), 1},
      {"empty", "", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    TXmlDocument doc;
    // A good document goes in first, so the checks below show that a refusal also clears the
    // earlier tree.
    ASSERT_TRUE(doc.LoadXML("<ok/>"));
    EXPECT_FALSE(doc.LoadXML(c.Text));
    EXPECT_TRUE(doc.Empty());
    // Some of these texts open an "a" before the error, and no such partial element may remain.
    EXPECT_TRUE(doc.GetElementsByTagName("a").empty());
    EXPECT_FALSE(doc.ParseError().empty());
    EXPECT_EQ(doc.ErrorLine(), c.Line);
  }
}

TEST(XmlDom, FilesArePlainAndBounded) {
  TempDir dir;
  WriteFileBytes(dir.File("doc.xml"), kDoc);
  TXmlDocument doc;
  EXPECT_TRUE(doc.Load(dir.File("doc.xml")));
  EXPECT_FALSE(doc.Load(dir.File("missing.xml")));
  // The tree of the successful load above must be gone after the failed one.
  EXPECT_TRUE(doc.Empty());
  // A FIFO is no document file: refused at once, not waited on.
  ASSERT_EQ(mkfifo(dir.File("fifo.xml").c_str(), 0600), 0);
  EXPECT_FALSE(doc.Load(dir.File("fifo.xml")));
  EXPECT_FALSE(doc.Load(dir.Path()));
}

// Mutated and cut documents load or refuse, never anything else; what loads
// can be walked whole.
TEST(XmlDom, MutatedAndTruncatedDocuments) {
  const std::string doc = kDoc;
  uint32_t seed = kes::test::FuzzSeed(12345);
  // A linear congruential generator: the unsigned arithmetic wraps at 32 bits, so the same seed
  // repeats the same documents.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < kes::test::FuzzIterations(2000); ++round) {
    std::string text = doc;
    // Every third round cuts the text to between 0 and size - 1 bytes, so at least one byte is
    // lost.
    if (round % 3 == 0) {
      text.resize(next() % doc.size());
    } else {
      // The other rounds overwrite one to four bytes, for example one in round 4 and four in round
      // 7. A position may be hit twice.
      for (int i = 0; i < 1 + round % 4; ++i)
        text[next() % text.size()] = static_cast<char>(next());
    }
    TXmlDocument dom;
    if (dom.LoadXML(text)) {
      size_t total = 0;
      // Summing the sizes makes the walk read the text of each item found. The total has no
      // expected value, since a mutated document may still be well-formed.
      for (const TXmlNode* n : dom.GetElementsByTagName("item")) total += n->Text().size();
      (void)total;
    } else {
      EXPECT_TRUE(dom.Empty());
    }
  }
}

}  // namespace
}  // namespace kes::platform
