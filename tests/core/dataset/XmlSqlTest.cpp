// Dataset documents into tables: a real Windows-1251 fixture, the same in
// UTF-8, and the document writer's rules and failures.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/dataset/XmlSql.h"
#include "platform/Base64.h"
#include "tests/FuzzRounds.h"
#include "tests/core/dataset/DatasetTestSupport.h"

namespace kes::core {
namespace {

using namespace kes::platform;
using namespace kes::platform::literals;

// The stream is binary so that line ends and Windows-1251 bytes reach the loader exactly as
// stored. A file that does not open is not reported here: the result is an empty string, and the
// expectations of the calling test fail instead.
std::string Fixture(const char* name) {
  std::ifstream in(std::string(KES_SOURCE_DIR) + "/tests/fixtures/dataset/" + name,
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "<x><schema>...</schema>" + body + "</x>": a field per "name:type:size".
std::string Doc(std::string_view schema, std::string_view records) {
  // The line break after the opening schema tag is character data to the parser, like the breaks
  // callers put after their fields. The two-field schema in TheWritersRules shows that such text
  // decides whether a field is defined.
  return "<x><schema>\n" + std::string(schema) + "</schema>\n" + std::string(records) + "</x>";
}

// Shared by the encoding tests. A failed ASSERT returns from this function and not from the
// calling test. The record number is checked before First() because First() moves the cursor, and
// the later checks depend on the two Next() calls between them.
void CheckPeople(TKMemTable& t) {
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.RecNo(), 3);  // left on the last record posted
  t.First();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(t.FieldByName("Name").AsString(), "Иванов Пётр"_w);
  EXPECT_EQ(t.FieldByName("Rate").AsFloat(), 1.5);
  EXPECT_EQ(t.FieldByName("Start").AsDateTime(), EncodeDate(2009, 2, 1) + EncodeTime(8, 30, 0, 0));
  EXPECT_EQ(t.FieldByName("Photo").AsString(), Fixture("people-photo.bin"));
  t.Next();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 2);
  // The second record has an ID and a Rate but no other value, so these nulls show that nothing of
  // the first record carries over into the next one.
  EXPECT_TRUE(t.FieldByName("Name").IsNull());
  EXPECT_TRUE(t.FieldByName("Start").IsNull());
  EXPECT_TRUE(t.FieldByName("Photo").IsNull());
  EXPECT_EQ(t.FieldByName("Rate").AsFloat(), -2);
  t.Next();
  EXPECT_EQ(t.FieldByName("Name").AsString(), "<Ёлкин> & А"_w);
  EXPECT_EQ(t.FieldByName("Rate").AsFloat(), 1000);
  EXPECT_EQ(t.FieldByName("Start").AsDateTime(), EncodeDate(1999, 12, 31));
  EXPECT_EQ(t.FieldByName("Photo").AsString(), "plain & <raw>");
  EXPECT_EQ(t.FieldByName("ID").DataType(), ftInteger);
  EXPECT_EQ(t.FieldByName("Name").Size(), 40);
  EXPECT_EQ(t.FieldByName("Start").DataType(), ftDateTime);
  EXPECT_EQ(t.FieldByName("Photo").DataType(), ftBlob);
}

TEST(XmlSql, Windows1251FixtureFillsTheTableInOrder) {
  TXmlSql loader;
  TKMemTable t;
  loader.LoadFromString(Fixture("people-1251.xml"), &t);
  CheckPeople(t);
}

TEST(XmlSql, TheSameDocumentInUtf8KeepsItsCyrillic) {
  std::string doc = Fixture("people-1251.xml");
  // The XML declaration is plain ASCII, so the conversion leaves it unchanged and the text in
  // `decl` can be found in the converted document as well as in the original.
  std::string utf8 = AnsiToUtf8(doc);
  std::string decl = "encoding=\"Windows-1251\"";
  std::string declared = utf8;
  declared.replace(declared.find(decl), decl.size(), "encoding=\"utf-8\"");
  std::string undeclared = utf8;
  // The 2 covers the characters of "?>" themselves, so the text starts right after the
  // declaration. The third variant puts the UTF-8 byte order mark in front of the same text.
  undeclared.erase(0, undeclared.find("?>") + 2);
  const std::string variants[] = {declared, undeclared, "\xEF\xBB\xBF" + undeclared};
  // One loader reads the variants in turn, so a later load starts from whatever state the previous
  // document left in it. The table is new each time.
  TXmlSql loader;
  for (const std::string& v : variants) {
    TKMemTable t;
    loader.LoadFromString(v, &t);
    CheckPeople(t);
  }
  // Any other declared encoding is read as Windows-1251 bytes.
  for (const char* other : {"KOI8-R", "ISO-8859-1", "UTF-16"}) {
    std::string d = doc;
    // The declared name changes but the bytes stay Windows-1251, which is why the same three
    // people must still come out.
    d.replace(d.find(decl), decl.size(), std::string("encoding=\"") + other + "\"");
    TKMemTable t;
    loader.LoadFromString(d, &t);
    CheckPeople(t);
  }
}

TEST(XmlSql, DoctypeIsPassedOverUnlessItDeclaresAnEntity) {
  TXmlSql loader;
  const std::string body = Doc("<field name=\"A\" type=\"3\" size=\"0\"/>\n",
                               "<record><field name=\"A\">7</field></record>");
  TKMemTable plain;
  loader.LoadFromString("<!DOCTYPE x SYSTEM \"x.dtd\">" + body, &plain);
  EXPECT_EQ(plain.FieldByName("A").AsInteger(), 7);
  TKMemTable bomb;
  // Entity b stands for eight copies of a, 8 x 10 = 80 characters. The body refers to neither of
  // them, so the exception shows that declaring an entity is enough to have the document refused.
  std::string lol =
      "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>";
  EXPECT_THROW(loader.LoadFromString(lol + body, &bomb), EXmlError);
  EXPECT_FALSE(bomb.Active());
}

TEST(XmlSql, TheWritersRules) {
  TXmlSql loader;
  const std::string a = "<field name=\"A\" type=\"1\" size=\"40\"/>\n";
  {
    // A schema and no record: the table stays closed.
    TKMemTable t;
    loader.LoadFromString(Doc(a, ""), &t);
    EXPECT_FALSE(t.Active());
    // The schema alone defines the field, while opening waits for a record. A closed table can
    // therefore already have fields.
    EXPECT_EQ(t.FieldCount(), 1);
  }
  {
    // An empty-element field followed at once by a tag defines nothing.
    TKMemTable t;
    loader.LoadFromString(Doc("<field name=\"A\" type=\"3\" size=\"0\"/><field name=\"B\" "
                              "type=\"3\" size=\"0\"/>\n",
                              "<record/>"),
                          &t);
    // A is lost because the next tag follows its "/>" directly, and B is kept because a line break
    // follows it. Schema strings in these tests need the newline after a field for this reason.
    EXPECT_EQ(t.FieldCount(), 1);
    EXPECT_NE(t.FindField("B"), nullptr);
  }
  {
    TKMemTable t;
    // Eight records give eight values in document order. Either spelling of "null" stays text in
    // this field, and white space is kept whole. An empty field, a record without fields and a
    // CDATA value for the missing field "Gone" each post a record with a null. The doubled end tag
    // at the end closes the record that was left open.
    loader.LoadFromString(
        Doc(a,
            "<record><field name=\"A\">NULL</field></record>\n"
            "<record><field name=\"A\">null</field></record>\n"
            "<record><field name=\"A\">\r\n  kept  \n</field></record>\n"
            "<record><field name=\"A\"></field></record>\n"
            "<record></record>\n"
            "<record><field name=\"Gone\" base64=\"False\"><![CDATA[skipped]]></field>"
            "</record>\n"
            "<record><field name=\"A\">not ended, posted by the next</field>\n"
            "<record><field name=\"A\">last</field></record></record>\n"),
        &t);
    std::vector<std::string> values;
    // The marker "<null>" keeps a null apart from an empty string, which AsString() alone might
    // not show.
    for (t.First(); !t.Eof(); t.Next())
      values.push_back(t.FieldByName("A").IsNull() ? "<null>" : t.FieldByName("A").AsString());
    EXPECT_EQ(values,
              (std::vector<std::string>{"NULL", "null", "\r\n  kept  \n", "<null>", "<null>",
                                        "<null>", "not ended, posted by the next", "last"}));
  }
  {
    // A record without an end tag and nothing set is dropped by the next.
    TKMemTable t;
    loader.LoadFromString(Doc(a, "<record>\n<record><field name=\"A\">x</field></record></record>"),
                          &t);
    EXPECT_EQ(t.RecordCount(), 1);
  }
  {
    // Base64 into a text field; a number as the flag.
    TKMemTable t;
    // The encoded bytes are Windows-1251 although the document declares no encoding. They must
    // come back unchanged, so decoded data does not go through the document's character
    // conversion.
    loader.LoadFromString(Doc(a, "<record><field name=\"A\" base64=\"1\"><![CDATA[" +
                                     EncodeBase64("Ёж"_w) + "]]></field></record>"),
                          &t);
    EXPECT_EQ(t.FieldByName("A").AsString(), "Ёж"_w);
  }
}

TEST(XmlSql, SecondDocumentStartsInTheSectionTheFirstLeft) {
  TXmlSql loader;
  TKMemTable first;
  loader.LoadFromString(Doc("<field name=\"A\" type=\"3\" size=\"0\"/>\n", "<record></record>"),
                        &first);
  EXPECT_EQ(loader.Section(), "record");
  // No section tag before the field: it is taken as a value, and the new
  // table has no such field.
  TKMemTable second;
  EXPECT_MESSAGE(loader.LoadFromString("<x><field name=\"A\">1</field></x>", &second),
                 "Field 'A' not found");
}

TEST(XmlSql, FailuresEndTheLoadAndKeepWhatWasPosted) {
  const std::string a = "<field name=\"A\" type=\"3\" size=\"0\"/>\n";
  const std::string blob = "<field name=\"B\" type=\"15\" size=\"0\"/>\n";
  const std::string one = "<record><field name=\"A\">1</field></record>\n";
  struct Case {
    std::string doc;
    std::string message;
    int posted;  // -1: the table stays closed
  };
  // Rows that start with `one` post a good record before the bad one, so the count shows what
  // survives the failure. "AA==" is valid Base64, which leaves the flag as the cause in the two
  // rows with a bad or absent flag. In the last row the fifth line has 25 characters, 8 + 16 + 1,
  // and the error is reported at column 26, just past them.
  const Case cases[] = {
      {"", "Range check error", -1},
      {Doc("<field name=\"A\" size=\"0\"/>\n", ""), "'' is not a valid integer value", -1},
      {Doc("<field name=\"A\" type=\"3\" size=\"x\"/>\n", ""), "'x' is not a valid integer value",
       -1},
      {Doc(a + "<field name=\"C\" type=\"3\" size=\"0\"></field>\n", ""),
       "'' is not a valid integer value", -1},
      {Doc(a + blob,
           one + "<record><field name=\"B\" base64=\"True\"><![CDATA[====]]></field></record>"),
       "Range check error", 1},
      {Doc(a + blob, one + "<record><field name=\"B\" base64=\"x\"><![CDATA[AA==]]></field>"),
       "'x' is not a valid boolean value", 1},
      {Doc(a + blob, one + "<record><field name=\"B\"><![CDATA[AA==]]></field>"),
       "'' is not a valid boolean value", 1},
      {Doc(a, one + one + "<record><field name=\"Q\">1</field></record>"), "Field 'Q' not found",
       2},
      {Doc(a, one + "<record><field name=\"A\">1,5</field></record>"),
       "'1,5' is not a valid integer value", 1},
      {Doc("<field name=\"W\" type=\"24\" size=\"10\"/>\n", one),
       "TKMemTable.CalcFieldOffset.GetTypeSize(): " +
           std::string("Неподдерживаемый тип поля ftWideString"_w),
       -1},
      {Doc("<field name=\"W\" type=\"300\" size=\"0\"/>\n", one),
       "TKMemTable.CalcFieldOffset.GetTypeSize(): " +
           std::string("Неподдерживаемый тип поля 300"_w),
       -1},
      {"<x><schema>\n" + a + "</schema>\n" + one + "<record><field name=\"A\">2",
       "XML document is not well-formed: no element found (line 5, column 26)", 1},
  };
  for (const Case& c : cases) {
    // A new loader for each case, because a loader keeps its section from one document to the next
    // and a failed case would otherwise influence the following one.
    TXmlSql loader;
    TKMemTable t;
    EXPECT_MESSAGE(loader.LoadFromString(c.doc, &t), c.message) << c.doc;
    if (c.posted < 0) {
      EXPECT_FALSE(t.Active()) << c.doc;
      continue;
    }
    ASSERT_TRUE(t.Active()) << c.doc;
    // The failure can leave a record half entered. Cancel() gives it up, so the count covers
    // posted records alone.
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), c.posted) << c.doc;
  }
  TXmlSql loader;
  loader.LoadFromString("<x/>", nullptr);  // no table: nothing
}

// Mutated documents and filter texts: each loads or raises one of the
// system's exceptions, and what was loaded can be walked, filtered and
// closed. KESCORE_FUZZ_ITERATIONS and KESCORE_FUZZ_SEED as elsewhere.
TEST(XmlSql, MutatedDocumentsLoadOrRaise) {
  const std::string seed = Fixture("people-1251.xml");
  // The generator is seeded once, so a failing round depends on all the rounds before it and is
  // repeated by running from the same seed.
  std::mt19937 rng(kes::test::FuzzSeed(35));
  const char* pieces[] = {"<",
                          ">",
                          "&",
                          "]]>",
                          "<record>",
                          "</record>",
                          "<field name=\"ID\">",
                          "type=\"99\"",
                          "\"",
                          "base64=\"x\"",
                          "Null",
                          "<!DOCTYPE x>",
                          "\xD0",
                          "\xEF\xBB\xBF",
                          "size=\"-1\"",
                          "size=\"9999999\""};
  const char* filters[] = {"ID > 1", "Name = NULL", "(Rate < 0 OR Start > 01.01.2009)",
                           "NOT Photo = ''", "Name = 'x' AND ID <> 2"};
  TXmlSql loader;
  for (int round = 0, n = kes::test::FuzzIterations(400); round < n; ++round) {
    std::string doc = seed;
    for (int m = 1 + static_cast<int>(rng() % 4); m > 0; --m) {
      // The position may equal the size, which allows insertion at the end and keeps the divisor
      // above zero when the document has become empty. Overwriting needs an existing character, so
      // case 0 tests the position again. An erase that runs past the end is cut off there by
      // std::string.
      std::size_t at = rng() % (doc.size() + 1);
      switch (rng() % 4) {
        case 0:
          if (at < doc.size()) doc[at] = static_cast<char>(rng());
          break;
        case 1:
          doc.insert(at, pieces[rng() % std::size(pieces)]);
          break;
        case 2:
          doc.erase(at, rng() % 40);
          break;
        default:
          doc.resize(at);
      }
    }
    // The table is new in each round but the loader is not, so rounds also cover loads that follow
    // a failed document.
    TKMemTable t;
    try {
      loader.LoadFromString(doc, &t);
    } catch (const platform::Exception&) {
    }
    if (!t.Active()) continue;
    try {
      // A load that failed may have left the table in the middle of a record. This settles it
      // before the filter is set and the records are walked.
      t.CheckBrowseMode();
      std::string filter = filters[rng() % std::size(filters)];
      // Up to two characters are inserted. The literal has nine characters, so index 9 picks its
      // terminating zero and a zero byte can get into the filter too.
      for (int m = static_cast<int>(rng() % 3); m > 0; --m)
        filter.insert(rng() % (filter.size() + 1), 1, "()'\"<>= N"[rng() % 10]);
      t.SetFilter(filter);
      t.SetFiltered(rng() % 2);
      for (t.First(); !t.Eof(); t.Next())
        for (int i = 0; i < t.FieldCount(); ++i) t.Fields(i).AsString();
    } catch (const platform::Exception&) {
    }
    // Closing stands outside the try block, so an exception from it fails the test even when the
    // filter was refused.
    t.Close();
  }
}

}  // namespace
}  // namespace kes::core
