// "devicetype.xml" into device-type records, and the state codes of a
// statistics record.
#include "devconf/TypeDevices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/Text.h"
#include "platform/XmlScanner.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace {

using namespace kes::devconf;
using namespace kes::platform::literals;
using devconftest::TempHome;
using devconftest::WriteFileBytes;

const std::string kFixture = std::string(KES_SOURCE_DIR) + "/tests/fixtures/devconf/devicetype.xml";

// A method call whose first parameter is the given value text.
std::string Document(const std::string& value) {
  return "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>x</methodName>\r\n<params><param>" +
         value + "</param></params></methodCall>\r\n";
}

// Empty members give a struct without fields, which still counts as a version and yields a record
// of default values.
std::string Version(const std::string& members) {
  return "<value><struct>" + members + "</struct></value>";
}

// The language array is empty but has to be present, because a type without one adds no records at
// all.
std::string OneType(int type, const std::string& versions) {
  return "<value><struct><member><name>DEVTYPE</name><value><int>" + std::to_string(type) +
         "</int></value></member><member><name>TYPELANGUAGE</name><value><array><data>"
         "</data></array></value></member><member><name>ARRAYVERSIONS</name><value><array><data>" +
         versions + "</data></array></value></member></struct></value>";
}

// Completes the nesting: Version goes into OneType, OneType into Types, and Types into Document,
// which makes the text of a whole file.
std::string Types(const std::string& types) {
  return "<value><struct><member><name>ARRAYTYPEDEVICES</name><value><array><data>" + types +
         "</data></array></value></member></struct></value>";
}

TEST(TypeDevices, TheFixtureFile) {
  // Three records are there beforehand and three are expected after loading, so appending instead
  // of replacing would show up as six.
  TaTypeDevices table(3);  // emptied first
  TClassTypeDevices::LoadTypeDevices(kFixture, table);
  // There is one record for each pair of type and version, in the order of the file: 1 with 100, 1
  // with 120, then 2 with 200.
  ASSERT_EQ(table.size(), 3u);

  // Two versions of one type: the same type and names; the name's line
  // break is gone; "rus" is not "RUS".
  for (int i : {0, 1}) {
    EXPECT_EQ(table[i].DevType, 1);
    EXPECT_EQ(table[i].NameRus, "Приборприёмно-контрольный"_w);
    EXPECT_EQ(table[i].NameEng, "Control panel");
  }
  const TTypeDevices& first = table[0];
  EXPECT_EQ(first.Version, 100);
  EXPECT_EQ(first.CountShl, 4);
  EXPECT_EQ(first.CountOutKey, 2);
  EXPECT_EQ(first.CountReader, 1);
  EXPECT_EQ(first.CountZone, 3);
  EXPECT_EQ(first.Configuration, "EEPROM");
  EXPECT_EQ(first.CompatibleQuery, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(first.CompatibleQueryOutKey, (std::vector<int32_t>{7}));

  // Absent members: zeros, "CONSTANT", no query types.
  const TTypeDevices& second = table[1];
  EXPECT_EQ(second.Version, 120);
  EXPECT_EQ(second.CountShl, 0);
  EXPECT_EQ(second.Configuration, "CONSTANT");
  EXPECT_TRUE(second.CompatibleQuery.empty());

  // No "ENG": an empty English name, not the type before's. A type without
  // versions, a non-struct element and one without a language array add
  // nothing.
  EXPECT_EQ(table[2].DevType, 2);
  EXPECT_EQ(table[2].Version, 200);
  EXPECT_EQ(table[2].NameRus, "Считыватель"_w);
  EXPECT_EQ(table[2].NameEng, "");
}

TEST(TypeDevices, FilesThatGiveAnEmptyTable) {
  TempHome home;
  // A folder in place of the file must act like a missing file and give an empty table without an
  // exception.
  std::filesystem::create_directory(home.File("folder.xml"));
  WriteFileBytes(home.File("array.xml"), Document("<value><array><data></data></array></value>"));
  WriteFileBytes(home.File("nolist.xml"), Document("<value><struct></struct></value>"));
  WriteFileBytes(home.File("notarray.xml"),
                 Document("<value><struct><member><name>ARRAYTYPEDEVICES</name><value><int>1"
                          "</int></value></member></struct></value>"));
  // This document is well formed but has no parameter at all, so there is no first value to read.
  WriteFileBytes(home.File("noparams.xml"),
                 "<?xml version=\"1.0\"?><methodCall><methodName>x</methodName></methodCall>");
  for (const char* name :
       {"missing.xml", "folder.xml", "array.xml", "nolist.xml", "notarray.xml", "noparams.xml"}) {
    // The one record put in beforehand shows that the table is emptied even when the file cannot
    // be read.
    TaTypeDevices table(1);
    EXPECT_NO_THROW(TClassTypeDevices::LoadTypeDevices(home.File(name), table)) << name;
    EXPECT_TRUE(table.empty()) << name;
  }
}

TEST(TypeDevices, AMemberOfTheWrongKindRaisesAndKeepsTheRecordsBefore) {
  TempHome home;
  // Each case puts one value of the wrong kind into an otherwise valid file. The message names the
  // kind that was expected, not the one found.
  struct Case {
    const char* what;
    std::string badVersion;
    const char* message;
  } cases[] = {
      {"VERSION as a string",
       "<member><name>VERSION</name><value><string>1</string></value></member>",
       "Item is not a integer type"},
      {"a count as a string",
       "<member><name>COUNTZONE</name><value><string>1</string></value></member>",
       "Item is not a integer type"},
      {"CONFIGURATION as an integer",
       "<member><name>CONFIGURATION</name><value><int>1</int></value></member>",
       "Item is not a string type"},
      {"CompatibleQuery as a struct",
       "<member><name>CompatibleQuery</name><value><struct></struct></value></member>",
       "Item is not a array type"},
      {"a CompatibleQuery element that is no struct",
       "<member><name>CompatibleQuery</name><value><array><data><value><int>1</int></value>"
       "</data></array></value></member>",
       "Item is not a struct type"},
  };
  for (const Case& c : cases) {
    const std::string file = home.File("bad.xml");
    // Type 5 is valid and comes first. Type 6 has the bad version followed by an empty one that
    // would load on its own, so a table of one record shows that reading stopped at the error and
    // did not go on to the next version.
    WriteFileBytes(
        file, Document(Types(OneType(5, Version("<member><name>VERSION</name><value><int>1</int>"
                                                "</value></member>")) +
                             OneType(6, Version(c.badVersion) + Version("")))));
    TaTypeDevices table;
    try {
      TClassTypeDevices::LoadTypeDevices(file, table);
      // This records a failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const kes::rpc::EXmlRpcError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
    // Loading is not undone on an error. The caller keeps the records finished before it, and the
    // version being read is not among them.
    ASSERT_EQ(table.size(), 1u) << c.what;
    EXPECT_EQ(table[0].DevType, 5);
  }
}

TEST(TypeDevices, AMalformedDocumentRaisesTheParserError) {
  TempHome home;
  // The text ends with its outer elements still open. That raises the XML parser's own exception,
  // not the EXmlRpcError that a value of the wrong kind raises.
  WriteFileBytes(home.File("bad.xml"), "<methodCall><params><param><value><int>1</int>");
  TaTypeDevices table(2);
  EXPECT_THROW(TClassTypeDevices::LoadTypeDevices(home.File("bad.xml"), table),
               kes::platform::EXmlError);
  // The two old records are gone, so the table is emptied before the parser's error reaches the
  // caller.
  EXPECT_TRUE(table.empty());
}

TEST(StateRecords, CodesAtOffset12OfEachEntry) {
  TStateRecord record{};
  record[0] = 0xEE;  // the leading byte is no part of any entry
  for (size_t i = 0; i < kStateEntries; ++i) {
    // Entries follow each other without gaps after the one leading byte, so entry 0 starts at 1.
    const size_t at = 1 + i * kStateEntryBytes;
    for (size_t k = 0; k < kStateEntryBytes; ++k) record[at + k] = 0xFF;  // neighbours
    // Each entry gets its own code, so reading a neighbour's code would show. Entry 30 has
    // 0x01020300 + 30 = 0x0102031E.
    const uint32_t code = 0x01020300u + static_cast<uint32_t>(i);
    // The code is stored with its low byte first. The bytes around it stay 0xFF, so a read at a
    // wrong offset gives another number.
    for (size_t k = 0; k < 4; ++k) record[at + kStateCodeOffset + k] = uint8_t(code >> (8 * k));
  }
  // This replaces the top byte of the last code, turning 0x0102031F into 0x8002031F, which is
  // negative as a signed 32-bit number.
  record[1 + 31 * kStateEntryBytes + kStateCodeOffset + 3] = 0x80;  // negative
  // The vector starts with the wrong length and other values, because StateRecordsToArray has to
  // set the size itself.
  std::vector<int32_t> codes(5, 9);
  StateRecordsToArray(record, codes);
  ASSERT_EQ(codes.size(), kStateEntries);
  EXPECT_EQ(codes[0], 0x01020300);
  EXPECT_EQ(codes[30], 0x0102031E);
  EXPECT_EQ(codes[31], static_cast<int32_t>(0x8002031Fu));
}

}  // namespace
