// The data files the build places in the program folder (build/), loaded as
// the core loads them: the parameter document through the description
// tables, the state-name tables and the command catalogue; the description
// file through the enciphered file's reader, for the device types the
// simulators present. And the start check of damaged data files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "devconf/DMLang.h"
#include "devconf/DevParams.h"
#include "devconf/DeviceConf.h"
#include "devconf/ElementNames.h"
#include "devconf/RsCommands.h"
#include "model/params/DataFiles.h"
#include "model/params/DescTables.h"
#include "model/params/EncryptedFile.h"
#include "model/params/ParamsDocument.h"
#include "model/params/RSCommandLoader.h"
#include "model/params/StateNames.h"
#include "platform/Text.h"
#include "tests/model/DocumentHome.h"

namespace kes::model {
namespace {

namespace fs = std::filesystem;
using platform::operator""_w;

class ShippedProgramFolder : public ::testing::Test, public testing::DocumentHome {
 protected:
  void SetUp() override {
    for (const char* name : {"maraPrC.xml", "Tunex3.dll"})
      fs::copy_file(fs::path(KES_BINARY_DIR) / name, fs::path(home.File(name)),
                    fs::copy_options::overwrite_existing);
    devconf::SetDescriptionTextReader(&ReadEncryptedFile);
  }
  void TearDown() override {
    devconf::SetDescriptionTextReader({});
    devconf::FreeRSCommandCatalogue();
  }
};

TEST_F(ShippedProgramFolder, EveryFileIsThereAndPassesTheStartCheck) {
  for (const char* name : {"maraPrC.xml", "Tunex3.dll", "Lang/trans1.ini"})
    EXPECT_TRUE(fs::is_regular_file(fs::path(KES_BINARY_DIR) / name)) << name;
  // The description file is enciphered, not the plain source.
  EXPECT_TRUE(
      devconftest::ReadFileBytes(home.File("Tunex3.dll")).starts_with(kEncryptedFileHeader));
  EXPECT_NO_THROW(CheckProgramDataFiles());
}

// Each section the model reads holds what the sample and the simulated
// devices need.
TEST_F(ShippedProgramFolder, TheParameterDocumentHasEverySectionTheModelReads) {
  TCreateObjectXmlClass::CreateObjects();
  TXMLCLASSLOADRSCOMMAND::LoadRSCommands();
  TXMLReadWriteClass::LoadStateTables();

  // Every description table has records (DescTablesTest reads the same
  // source); the copy in the program folder is that source.
  EXPECT_EQ(devconftest::ReadFileBytes(home.File("maraPrC.xml")),
            devconftest::ReadFileBytes(std::string(KES_SOURCE_DIR) + "/tools/program/maraPrC.xml"));
  // The state-name tables, by object kind.
  for (int kind : {2, 3, 4, 5, 8, 9})
    EXPECT_FALSE(TConvertToSTRClass::GetStateNameByType(kind, kind == 9 ? 1 : 250).empty() &&
                 TConvertToSTRClass::GetStateNameByType(kind, 24).empty())
        << kind;
  EXPECT_EQ(TConvertToSTRClass::GetStateNameByType(3, 24), "ВЗЯТ"_w);
  EXPECT_EQ(TConvertToSTRClass::GetStateNameByType(4, 251), "СВЯЗЬ ЕСТЬ"_w);
  EXPECT_FALSE(DoorModeNames.empty());

  // The sample's loops (element type 1) are armed and disarmed; a lost
  // device's loops are in state 250, a loop state.
  const TRSTypes intrusion = XMLShsType->GetType(1);
  EXPECT_EQ(intrusion.arm + intrusion.disarm, 2);
  EXPECT_TRUE(XMLStatusSHS->StateExists(250));
  // Access events are told by their category; device loss is a device event.
  for (int32_t code : {25, 26, 27, 28, 34})
    EXPECT_EQ(XMLEvents->GetEvent(code).category, "ДОСТУП"_w) << code;
  EXPECT_TRUE(XMLEventsDEV->EventExists(250));
  EXPECT_TRUE(XMLEventsSHS->EventExists(3));

  // The command catalogue: the initiative message (answer byte 14) with
  // the key presentation, and a command a client may send.
  devconf::TCollectRSCmd* catalogue = devconf::RSCommandCatalogue();
  ASSERT_NE(catalogue, nullptr);
  devconf::TRSCmd* initiative = catalogue->FindCommand(14);
  ASSERT_NE(initiative, nullptr);
  EXPECT_EQ(initiative->TypeCommand(), "INITIATIVE");
  ASSERT_NE(initiative->Queries(), nullptr);
  EXPECT_GE(initiative->Queries()->IndexOfID(4), 0);
  ASSERT_NE(catalogue->FindCommand(1), nullptr);
  EXPECT_EQ(catalogue->FindCommand(1)->TypeCommand(), "COMMAND");
  // A key presented at reader 1, as the simulated Q715-2 sends it.
  const uint8_t frame[] = {3, 15, 14, 4, 1, 0, 10, 1, 0, 0, 10, 27, 44, 61, 78, 0};
  const auto decoded = catalogue->TakeAnswer(frame, 0);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->ItemExists("TYPEINITIATIVE"));
}

// The description of each device type the simulators present, as the
// device objects load it: the length, reserved addresses, loops and relays.
TEST_F(ShippedProgramFolder, TheDescriptionFileDescribesTheSimulatedDevices) {
  struct TCase {
    uint8_t Type;
    uint16_t Version;
    int32_t Length, Loops, Relays, Block;
    int32_t Reserved, Free;
  } const kCases[] = {
      // The Q715-2 of the direct line and behind the console.
      {16, 110, 8191, 2, 1, 32, 15, 16},
      // A later firmware of it takes the same description.
      {16, 111, 8191, 2, 1, 32, 8180, 100},
      // The central console.
      {0, 120, 262143, 0, 0, 128, 255, 256},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(std::to_string(c.Type) + "/" + std::to_string(c.Version));
    devconf::TDeviceConf conf;
    ASSERT_TRUE(conf.LoadDeviceDescription(home.File("Tunex3.dll"), c.Type, c.Version, 1, false));
    EXPECT_EQ(conf.ConfigLength(), c.Length);
    ASSERT_NE(conf.EEPROM(), nullptr);
    EXPECT_EQ(conf.EEPROM()->Size(), c.Length + 1);
    EXPECT_TRUE(conf.EEPROM()->IsReserved(c.Reserved));
    EXPECT_FALSE(conf.EEPROM()->IsReserved(c.Free));
    EXPECT_EQ(conf.DescriptionCounts().loops, c.Loops);
    EXPECT_EQ(conf.DescriptionCounts().relays, c.Relays);
    EXPECT_EQ(conf.DescriptionCounts().bytesPerBlock, c.Block);
    EXPECT_GT(conf.Tabs().Count(), 0);
  }
  // Types no simulator presents are not described.
  devconf::TDeviceConf other;
  EXPECT_THROW(other.LoadDeviceDescription(home.File("Tunex3.dll"), 4, 7, 1, false),
               platform::Exception);
}

// The language texts name every addressable element kind: no element name
// of the loop controller shows its text id.
TEST_F(ShippedProgramFolder, TheLanguageTextsNameEveryElementKind) {
  fs::create_directories(home.File("Lang"));
  fs::copy_file(fs::path(KES_BINARY_DIR) / "Lang" / "trans1.ini", home.File("Lang/trans1.ini"),
                fs::copy_options::overwrite_existing);
  devconf::ReleaseDMLang();
  const auto names = devconf::BuildElementNameList();
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(names->size(), 118u);
  for (const devconf::TElementName& name : *names) EXPECT_NE(name.text, name.textId) << name.textId;
  EXPECT_EQ(devconf::LangText("UCN_75"), "Нет элемента"_w);
  devconf::ReleaseDMLang();
}

// A data file that is there but does not load stops the start, naming the
// file and the fault; one that is not there does not.
TEST(ProgramDataFiles, ADamagedFileIsRefusedWithItsNameAndFault) {
  const std::string good =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params><a/></params>";
  struct TCase {
    const char* Name;
    const char* File;
    std::string Bytes;
    const char* Fault;
  } const kCases[] = {
      {"truncated document", "maraPrC.xml", good.substr(0, good.size() - 5), "not well-formed XML"},
      {"not well-formed", "maraPrC.xml", "<params><a></b></params>", "at line 1"},
      {"enciphered document under another phrase", "CrParam.xml",
       MakeEncryptedFileText(good, "another installation's phrase"), "another pass phrase"},
      {"enciphered document without its header", "CrParam.xml", "<params/>",
       "Неизвестный тип файла"},
      {"truncated description", "Tunex3.dll",
       MakeEncryptedFileText(good, kDescriptionPassphrase).substr(0, 60), "truncated"},
      {"description under another phrase", "Tunex3.dll",
       MakeEncryptedFileText(good, "another installation's phrase"), "another pass phrase"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    testing::DocumentHome home;
    devconftest::WriteFileBytes(home.home.File(c.File), c.Bytes);
    try {
      CheckProgramDataFiles();
      ADD_FAILURE() << "accepted";
    } catch (const EDataFileError& e) {
      const std::string what = platform::AnsiToUtf8(e.what());
      EXPECT_TRUE(what.starts_with(home.home.File(c.File) + ": ")) << what;
      EXPECT_NE(what.find(c.Fault), std::string::npos) << what;
    }
  }
  // Nothing there, and good files: no fault.
  testing::DocumentHome home;
  EXPECT_NO_THROW(CheckProgramDataFiles());
  devconftest::WriteFileBytes(home.home.File("CrParam.xml"),
                              MakeEncryptedFileText(good, kDescriptionPassphrase));
  devconftest::WriteFileBytes(home.home.File("Tunex3.dll"),
                              MakeEncryptedFileText(good, kDescriptionPassphrase));
  EXPECT_NO_THROW(CheckProgramDataFiles());
}

}  // namespace
}  // namespace kes::model
