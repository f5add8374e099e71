// The parameter document in a temporary program folder: which file is read,
// the cache, the two walkers, the enciphered file and its pass phrase.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "model/base/ElementItems.h"
#include "model/base/ModelLog.h"
#include "model/params/EncryptedFile.h"
#include "model/params/ParamsDocument.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "tests/FuzzRounds.h"
#include "tests/devconf/TestSupport.h"
#include "xmlrpc/RpcLog.h"

namespace kes::model {
namespace {

using devconftest::TempHome;
using devconftest::WriteFileBytes;
using platform::literals::operator""_w;

// A fresh program folder with its own registry file, no document cached,
// and the model's log lines collected.
class ParamsFixture : public ::testing::Test {
 protected:
  // The order matters: the variable has to name the new registry file before the store is read
  // again, and tables left by an earlier test must go before a document is asked for.
  ParamsFixture() {
    setenv("KESCORE_REGISTRY", home.File("kescore.reg").c_str(), 1);
    platform::TRegistry::ReloadStore();
    FreeModelTables();
    // The sink captures this fixture, so it must not stay set once the fixture is gone.
    SetModelLogSink([this](std::string_view line) { log.emplace_back(line); });
  }
  // Runs before the members are destroyed, so the sink is taken away while the log still exists.
  // The variable is removed before the reload, or later tests would go on with this folder's
  // registry.
  ~ParamsFixture() override {
    FreeModelTables();
    SetModelLogSink({});
    unsetenv("KESCORE_REGISTRY");
    platform::TRegistry::ReloadStore();
  }
  void Write(std::string_view name, std::string_view bytes) {
    WriteFileBytes(home.File(std::string(name)), bytes);
  }
  TempHome home;
  std::vector<std::string> log;
};

// The wanted element stands second and in capitals, behind one with another status. Finding the
// marker therefore shows that the search checks the attribute and ignores case in both tag and
// value. The marker goes in without escaping.
std::string Document(std::string_view marker) {
  return std::string("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params>\n") +
         "  <shleifs>\n"
         "    <shleif status_shleifs=\"other\" name=\"wrong\"/>\n"
         "    <SHLEIF status_shleifs=\"STATE\" name=\"" +
         std::string(marker) + "\"/>\n  </shleifs>\n</params>\n";
}

// Turns a document into one word: "nil" for no document, "empty" for one without the section,
// "none" when the section lacks the element, else the marker itself.
std::string Marker(TXmlDocument* doc) {
  if (!doc) return "nil";
  auto sections = doc->GetElementsByTagName("shleifs");
  if (sections.empty()) return "empty";
  TXmlNode* node =
      TXMLReadWriteClass::FindChildNode(sections[0], "shleif", "status_shleifs", "state");
  return node ? *node->GetAttribute("name") : "none";
}

// Each case asks twice with a changed file in between, so the second answer shows what was kept
// from the first.
TEST_F(ParamsFixture, FileChoiceAndCache) {
  struct {
    const char* Name;
    bool Plain, Enciphered;
    std::string First, Second;
  } const kCases[] = {
      {"both: the plain one", true, true, "plain", "plain"},
      {"only the enciphered one", false, true, "enciphered", "enciphered"},
      {"neither: nil, then the empty document", false, false, "nil", "empty"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    // The cache outlives a case, and so do the files: the case before has written a plain file.
    // Both must go, or this case would see old content.
    FreeModelTables();
    std::remove(home.File("maraPrC.xml").c_str());
    std::remove(home.File("CrParam.xml").c_str());
    if (c.Plain) Write("maraPrC.xml", Document("plain"));
    if (c.Enciphered)
      Write("CrParam.xml", MakeEncryptedFileText(Document("enciphered"), kDescriptionPassphrase));
    TXmlDocument* first = TXMLTYPESLOADFILES::GetParamsDocument();
    EXPECT_EQ(Marker(first), c.First);
    // Changed files are not read again: the very same document answers.
    Write("maraPrC.xml", Document("changed"));
    // In the last case a readable file exists by now, yet the answer is the empty document: a load
    // that found no file is not tried again until the tables are freed.
    TXmlDocument* second = TXMLTYPESLOADFILES::GetParamsDocument();
    EXPECT_EQ(Marker(second), c.Second);
    // Without any file the first answer is nil, so there is no document to compare.
    if (first) {
      EXPECT_EQ(first, second);
    }
  }
}

TEST_F(ParamsFixture, CyrillicNamesAndTheWalkers) {
  const std::string doc = std::string("<?xml version=\"1.0\" encoding=\"windows-1251\"?>") +
                          "<root><RS_ЯДРО><ЯДРО command_core=\"at_send\" n=\"1\"/>"
                          "<ядро command_core=\"AT_SEND\" n=\"2\"/></RS_ЯДРО>"
                          "<list><x/><item/><Item attr=\"Значение\"/><item attr=\"later\"/></list>"
                          "</root>";
  // The source text is UTF-8 while the document declares windows-1251, so the bytes have to be
  // converted to match the declaration.
  Write("maraPrC.xml", platform::Utf8ToAnsi(doc));
  TXmlDocument* d = TXMLTYPESLOADFILES::GetParamsDocument();
  ASSERT_NE(d, nullptr);
  auto core = d->GetElementsByTagName("RS_ЯДРО"_w);
  ASSERT_EQ(core.size(), 1u);
  // Tag and value without regard to case (Cyrillic folds), the attribute name exact.
  TXmlNode* node = TXMLReadWriteClass::FindChildNode(core[0], "ядро"_w, "command_core", "at_send");
  ASSERT_NE(node, nullptr);
  // Both children match when case is ignored. The first in document order is the one answered.
  EXPECT_EQ(*node->GetAttribute("n"), "1");
  EXPECT_EQ(TXMLReadWriteClass::FindChildNode(core[0], "ЯДРО"_w, "COMMAND_CORE", "at_send"),
            nullptr);
  // A nil parent is allowed and finds nothing, so a caller may pass on the result of a failed
  // search.
  EXPECT_EQ(TXMLReadWriteClass::FindChildNode(nullptr, "a", "b", "c"), nullptr);
  // Only direct children: the section is not below the document element's children.
  EXPECT_EQ(
      TXMLReadWriteClass::FindChildNode(d->DocumentElement(), "ЯДРО"_w, "command_core", "at_send"),
      nullptr);

  // The list holds an element of another tag, an item without the attribute, and two items with
  // it. The search has to pass the first two and stop at the third child.
  TXmlNode* list = d->GetElementsByTagName("list")[0];
  TXmlNode* child = nullptr;
  // Filled beforehand to show that a failed search clears the text instead of leaving the old one.
  std::string text = "stale";
  TXMLReadWriteClass::FindChildAttribute(list, "ITEM", "attr", child, text);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(text, "Значение"_w);  // the first item has no attribute: passed over
  TXMLReadWriteClass::FindChildAttribute(list, "item", "missing", child, text);
  // Both results are reset on failure, including the child that the successful search had set.
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(text, "");
}

// A file that exists but does not parse gives the empty document at the first call already, where
// a missing file gives nil first.
TEST_F(ParamsFixture, DocumentThatDoesNotParseStaysEmptyAndIsReported) {
  for (const std::string& bad :
       {std::string("<params>\n<shleifs>\n</params>"),
        std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE params>\n<params/>")}) {
    SCOPED_TRACE(bad);
    FreeModelTables();
    // The lines of the case before must go, since exactly one report is expected for each
    // document.
    log.clear();
    Write("maraPrC.xml", bad);
    EXPECT_EQ(Marker(TXMLTYPESLOADFILES::GetParamsDocument()), "empty");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(home.File("maraPrC.xml")), std::string::npos) << log[0];
    // The report names the line of the error: 3 for the closing tag that does not fit, 2 for the
    // document type declaration, which is refused although the rest is well formed.
    EXPECT_NE(log[0].find(bad.find("DOCTYPE") != std::string::npos ? " 2: " : " 3: "),
              std::string::npos)
        << log[0];
  }
}

TEST_F(ParamsFixture, EnciphieredFileHeaderAndTruncation) {
  // A length that is no multiple of 16 leaves a short last block: 47 is two blocks of 16 and 15
  // bytes more.
  const std::string plain = "<a>" + std::string(40, 'z') + "</a>";  // 47 bytes
  const std::string file = MakeEncryptedFileText(plain, kDescriptionPassphrase);
  ASSERT_EQ(kEncryptedFileHeader.size(), 35u);
  EXPECT_EQ(file.substr(0, 35), kEncryptedFileHeader);
  // The cut file keeps 20 bytes after the header. The first 16 are a whole block and are
  // deciphered, while the other 4, at offset 51 = 35 + 16, come back as they stand in the file. A
  // short or altered header is quoted in the message as far as it was read.
  struct {
    const char* Name;
    std::string Bytes;
    std::string Plain;  // "!" + message: raises that
  } const kCases[] = {
      {"whole", file, plain},
      {"only the header", std::string(kEncryptedFileHeader), ""},
      {"cut inside a block", file.substr(0, 35 + 20), plain.substr(0, 16) + file.substr(51, 4)},
      {"short header", file.substr(0, 10), "!Неизвестный тип файла: TARVEL Kes"},
      {"wrong case", "tarvel" + file.substr(6),
       "!Неизвестный тип файла: tarvel KestraPro  FileVersion 01.01"},
      {"empty", "", "!Неизвестный тип файла: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    Write("f.bin", c.Bytes);
    // No expected plain text here starts with this mark, so it can stand for an error.
    if (c.Plain.starts_with("!")) {
      try {
        ReadEncryptedFile(home.File("f.bin"));
        ADD_FAILURE() << "no error";
      } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), platform::Utf8ToAnsi(c.Plain.substr(1)));
      }
    } else {
      EXPECT_EQ(ReadEncryptedFile(home.File("f.bin")), c.Plain);
    }
  }
  EXPECT_THROW(ReadEncryptedFile(home.File("missing.bin")), platform::EOSError);
  // Opening a FIFO for reading normally waits for a writer, so a reader that did not refuse it
  // could hang instead of raising.
  ASSERT_EQ(mkfifo(home.File("fifo").c_str(), 0600), 0);
  EXPECT_THROW(ReadEncryptedFile(home.File("fifo")), platform::EOSError);
}

TEST_F(ParamsFixture, HeaderErrorReachesTheCallerAndTheEmptyDocumentStays) {
  Write("CrParam.xml", "not an enciphered file at all, no header here");
  // A wrong header raises, unlike a document that does not parse. Only the first call raises:
  // after it the empty document is cached, and the next call answers that.
  EXPECT_THROW(TXMLTYPESLOADFILES::GetParamsDocument(), platform::Exception);
  EXPECT_EQ(Marker(TXMLTYPESLOADFILES::GetParamsDocument()), "empty");
}

TEST_F(ParamsFixture, PassphraseSettingReplacesTheBuiltInOne) {
  EXPECT_EQ(DescriptionPassphrase(), kDescriptionPassphrase);
  ASSERT_EQ(kDescriptionPassphrase.size(), 24u);
  {
    // The registry object lives only in this block, so the value is written and the object closed
    // before the phrase is read back.
    platform::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(rpc::kCoreRegistryKey, true));
    registry.WriteString(kPassphraseValueName, "an installation's own phrase");
  }
  EXPECT_EQ(DescriptionPassphrase(), "an installation's own phrase");
  // Enciphered under the new phrase only, so the marker can be read just when the loader uses the
  // setting too.
  Write("CrParam.xml", MakeEncryptedFileText(Document("own"), "an installation's own phrase"));
  EXPECT_EQ(Marker(TXMLTYPESLOADFILES::GetParamsDocument()), "own");
}

// Mutated enciphered files: read or refused by their header, never more.
TEST_F(ParamsFixture, MutatedEncipheredFiles) {
  const std::string file = MakeEncryptedFileText(Document("m"), kDescriptionPassphrase);
  uint32_t seed = kes::test::FuzzSeed(777);
  // A plain linear generator: unsigned arithmetic wraps at 32 bits, so one seed repeats the same
  // rounds.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < kes::test::FuzzIterations(300); ++round) {
    std::string bytes = file;
    // Odd rounds cut the file to between 0 and one less than its full length. Even rounds change
    // one byte, and since the value XORed in is 1 to 255 and never 0, the byte really differs.
    if (round % 2) {
      bytes.resize(next() % bytes.size());
    } else {
      bytes[next() % bytes.size()] ^= static_cast<char>(1 + next() % 255);
    }
    Write("CrParam.xml", bytes);
    // Without this every round after the first would get the cached document and read no file.
    FreeModelTables();
    try {
      TXmlDocument* d = TXMLTYPESLOADFILES::GetParamsDocument();
      ASSERT_NE(d, nullptr);
      (void)Marker(d);
    } catch (const platform::Exception& e) {
      // The header error is the only one allowed out. Damage behind the header may spoil the text,
      // but the call still has to answer a document.
      EXPECT_TRUE(std::string(e.what()).starts_with("Неизвестный тип файла: "_w));
    }
  }
}

// Each child with the attribute gives its text and a line end, an empty text gives a bare line
// end, and a child without the attribute gives nothing.
TEST(XmlToText, LinesOfFullTextChildrenWithTheAttribute) {
  const std::string xml =
      "<r><FullText><l Text=\"a\"/><l other=\"x\"/><l Text=\"b\"/></FullText>"
      "<g><FullText><l/></FullText></g><FullText><l Text=\"\"/></FullText></r>";
  // FullText elements are taken at any depth and in document order. The one inside g adds nothing,
  // as its only child has no text, and the last adds the empty line.
  EXPECT_EQ(TConvertTextAndXML::XMLToText(xml), "a\r\nb\r\n\r\n");
  EXPECT_EQ(TConvertTextAndXML::XMLToText("<r><FullText><l/></FullText></r>"), "");
  // Text that does not parse gives an empty result and no exception.
  EXPECT_EQ(TConvertTextAndXML::XMLToText("<r><FullText>"), "");
}

}  // namespace
}  // namespace kes::model

namespace kes::model {
namespace {

// The tool that writes description files: what it enciphers the core reads,
// under the pass phrase of the registry when one is set.
TEST_F(ParamsFixture, ToolEnciphersWhatTheCoreReads) {
  Write("plain.xml", Document("tool"));
  {
    platform::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(rpc::kCoreRegistryKey, true));
    registry.WriteString(kPassphraseValueName, "phrase of this site");
  }
  const std::string tool = std::string(KES_BINARY_DIR) + "/kesdescfile";
  const std::string run =
      tool + " encipher " + home.File("plain.xml") + " " + home.File("CrParam.xml");
  // The tool runs as its own process and must pick up the phrase from the registry file that the
  // fixture's environment variable names.
  ASSERT_EQ(std::system(run.c_str()), 0);
  EXPECT_EQ(Marker(TXMLTYPESLOADFILES::GetParamsDocument()), "tool");
  // Compares byte for byte, so padding or changed line ends would show. The comparison runs only
  // if deciphering succeeded.
  const std::string back = tool + " decipher " + home.File("CrParam.xml") + " " +
                           home.File("back.xml") + " && cmp -s " + home.File("back.xml") + " " +
                           home.File("plain.xml");
  EXPECT_EQ(std::system(back.c_str()), 0);
  // The plain file has no header of an enciphered one, so the tool has to end with a failure
  // status.
  const std::string refused =
      tool + " decipher " + home.File("plain.xml") + " " + home.File("x") + " 2>/dev/null";
  EXPECT_NE(std::system(refused.c_str()), 0);
}

}  // namespace
}  // namespace kes::model
