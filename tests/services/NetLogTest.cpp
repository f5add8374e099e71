// Logged calls read back from XMLLOGS files, by the tree builder and by
// tools/kesnetlog.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/window/NetLog.h"
#include "platform/Text.h"
#include "tests/CommandOutput.h"
#include "tests/core/CoreFolder.h"

using namespace kes;

namespace {

// The text ahead of the XML holds the port and address, in the form the second test reads back as
// Port and Ip. The parameters cover a struct with an integer and a string, and an array with a
// boolean.
const char* kCall =
    "Port=8080 IP=10.0.0.1 <?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n"
    "<methodCall><methodName>ReadConfiguration</methodName><params>\r\n"
    "<param><value><struct><member><name>A</name><value><i4>1</i4></value></member>\r\n"
    "<member><name>B</name><value><string>x</string></value></member></struct></value></param>\r\n"
    "<param><value><array><data><value><boolean>1</boolean></value></data></array></value></"
    "param>\r\n"
    "</params></methodCall>";

}  // namespace

TEST(NetLog, ALoggedCallShowsAsATreeInTheToolToo) {
  core::testing::TCoreFolder folder;
  const auto incoming = folder.Dir() / "XMLLOGS" / "INCOMING";
  std::filesystem::create_directories(incoming);
  std::ofstream(incoming / "17.txt", std::ios::binary) << kCall;
  const auto lines = core::ShowLoggedCall((incoming / "17.txt").string(), "10.0.0.1", 8080);
  // One heading line and six lines of tree.
  ASSERT_EQ(lines.size(), 7u);
  // rfind from position 0 tests for a prefix, so what follows the slashes is not compared.
  EXPECT_EQ(lines[0].rfind("ReadConfiguration    // ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("    Request to: 10.0.0.1:8080"), std::string::npos) << lines[0];
  const std::vector<std::string> tree(lines.begin() + 1, lines.end());
  // Each level is indented two spaces more, strings keep their quotes, and a boolean 1 shows as
  // -1.
  EXPECT_EQ(tree,
            (std::vector<std::string>{"  " + std::string("Параметры:"_w), "    struct{}",
                                      "      A: 1", "      B: \"x\"", "    array[]", "      -1"}));
  const std::string tool = std::string(KES_BINARY_DIR) + "/tools/kesnetlog/kesnetlog ";
  const std::string shown = kes::tools::CommandOutput(tool + (incoming / "17.txt").string());
  EXPECT_NE(shown.find("Параметры:\n    struct{}\n      A: 1\n      B: \"x\"\n"), std::string::npos)
      << shown;
  // A file that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(core::ShowLoggedCall((incoming / "none.txt").string(), "", 0).empty());
}

TEST(NetLog, AFolderListsItsCallsByNumberAndTheListRestartsAfter500) {
  core::testing::TCoreFolder folder;
  const auto in = folder.Dir() / "x" / "INCOMING";
  const auto out = folder.Dir() / "x" / "y" / "OUTCOMING";
  std::filesystem::create_directories(in);
  std::filesystem::create_directories(out);
  // The numbers 10 and 2 tell numeric order from text order, which would put 10 first. Captions
  // count places in the list, so 2.txt becomes "1:Out".
  std::ofstream(in / "10.txt", std::ios::binary) << kCall;
  std::ofstream(out / "2.txt", std::ios::binary)
      << "Port=9 IP=1.2.3.4 <methodCall><methodName>Out</methodName></methodCall>";
  std::ofstream(folder.Dir() / "x" / "3.txt") << "not in a log folder";
  std::vector<core::TLogRecord> records;
  core::ScanLogFolder((folder.Dir() / "x").string(), "x", records);
  auto lines = core::LoadLogRecords(records);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Caption, "1:Out");
  EXPECT_EQ(lines[0].Ip, "1.2.3.4");
  EXPECT_EQ(lines[0].Port, "9");
  // The image tells the direction: 0 for OUTCOMING, 1 for INCOMING.
  EXPECT_EQ(lines[0].Image, 0);
  EXPECT_EQ(lines[1].Caption, "2:ReadConfiguration");
  EXPECT_EQ(lines[1].Image, 1);

  std::vector<core::TLogRecord> many(502);
  // Only the numbers are set, from 502 down to 1, so the line left after the restart has no method
  // name behind its "1:".
  for (int i = 0; i < 502; ++i) many[static_cast<std::size_t>(i)].Number = 502 - i;
  lines = core::LoadLogRecords(many);
  ASSERT_EQ(lines.size(), 1u) << "the 502nd record found 501 lines";
  EXPECT_EQ(lines[0].Caption, "1:");

  // Inside a log folder a name that is not a number makes the scan throw, while 3.txt, outside
  // one, was passed over.
  std::ofstream(in / "bad.txt") << kCall;
  records.clear();
  EXPECT_ANY_THROW(core::ScanLogFolder((folder.Dir() / "x").string(), "x", records));
}
