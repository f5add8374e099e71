// The main window's start-up in process: the start parameters from a real
// registry file, the start-up phases in the real message loop, the settings
// switch, the monitor pages and their files, the access-check plug-in and
// the version texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/startup/About.h"
#include "core/window/DllClass.h"
#include "core/window/KesCore.h"
#include "core/startup/Version.h"
#include "devconf/DevParams.h"
#include "model/base/ElementItems.h"
#include "model/devices/DevTypeTable.h"
#include "model/params/EncryptedFile.h"
#include "model/params/StateNames.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "tests/core/CoreFolder.h"
#include "xmlrpc/RpcLog.h"

using namespace kes::platform;
using namespace kes::core;
using kes::core::testing::ReadFile;
using kes::core::testing::TCoreFolder;

namespace {

namespace fs = std::filesystem;

// Moves on by one character after each match, so overlapping matches count: "aa" is found twice in
// "aaa".
std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class StartUp : public ::testing::Test {
 protected:
  // Takes lines in registry-file syntax, with dword values in hexadecimal. Call it before the
  // window reads its parameters, in Create's start-up chain or in LoadParams.
  void SetValues(const std::string& lines) { folder_.SetCoreValues(lines); }
  // Runs the posted start-up chain: code 50, code 100, message 1037.
  static void RunStartUp() {
    // A step posts the one after it, so a single pass need not reach the end. Four passes cover
    // the three steps with one to spare.
    for (int i = 0; i < 4; ++i) ProcessMessages();
  }
  TCoreFolder folder_;
  // Refers into folder_, which therefore has to be declared first: members are initialised in the
  // order of their declaration.
  const fs::path& dir_ = folder_.Dir();
};

// --- Start parameters ---------------------------------------------------------

struct TRegistryCase {
  const char* name;
  // Registry lines as SetValues takes them.
  const char* values;
  std::function<void(TfrmKesCore&)> before;  // before the loop runs
  // Gets the window after the chain has run, the number of calls to each of the two hooks, whether
  // message 1037 arrived, and the text of Core.err.
  std::function<void(TfrmKesCore& form, int replays, int gatewayLoads, bool phase2Ran,
                     const std::string& coreErr)>
      check;
};

const TRegistryCase kRegistryCases[] = {
    {"OldTimeCounterAsAStringIsReportedAndStopsTheRead",
     "\"OldTimeCounter\"=\"x\"\r\n\"LoadParam\"=dword:00000001\r\n\"SecPingForContactId\"=dword:"
     "00000009\r\n",
     nullptr,
     [](TfrmKesCore& f, int, int, bool phase2Ran, const std::string& err) {
       // A report is framed by two rules of 88 dashes, so two rules mean one report and a second
       // report would make four.
       EXPECT_EQ(CountOf(err, std::string(88, '-')), 2u) << "one report";
       EXPECT_NE(err.find("Invalid data type for 'OldTimeCounter'"), std::string::npos) << err;
       // The file gives LoadParam and SecPingForContactId valid non-zero values, so false and 0
       // can only mean that the read stopped before them.
       EXPECT_FALSE(f.Params().LoadParam) << "the later values are not read";
       EXPECT_EQ(f.GetSecPingForContactId(), 0);
       EXPECT_EQ(f.GetOldTimeCounter(), 3) << "the preset stays";
       // A failed read also ends the chain: code 100 does not get to post message 1037.
       EXPECT_FALSE(phase2Ran);
     }},
    {"AFlagIsItsLowByte",
     "\"LoadParam\"=dword:00000100\r\n\"NotTranslateStatusObj\"=dword:00000101\r\n"
     "\"AutoRebuildKey\"=dword:00000200\r\n",
     nullptr,
     [](TfrmKesCore& f, int, int, bool phase2Ran, const std::string&) {
       // Only the low byte counts: 0x100 gives 0 and is off, 0x101 gives 1 and is on. For
       // AutoRebuildKey 0x200 gives 0, which overrides its default of on.
       EXPECT_FALSE(f.Params().LoadParam);
       EXPECT_TRUE(f.GetNotTranslateStatusObj());
       EXPECT_FALSE(f.Params().AutoRebuildKey);
       EXPECT_TRUE(phase2Ran);
     }},
    {"ValuesAreReadAndAutoRebuildKeyDefaultsToOn",
     "\"OldTimeCounter\"=dword:0000000a\r\n\"OPCSRVIP\"=\"10.0.0.5\"\r\n"
     "\"MaxHourInWork\"=dword:00000008\r\n\"SecPingForContactId\"=dword:0000003c\r\n",
     nullptr,
     [](TfrmKesCore& f, int, int, bool, const std::string&) {
       // The file's numbers are hexadecimal: 0000000a is 10, and 0000003c below is 60.
       EXPECT_EQ(f.GetOldTimeCounter(), 10);
       EXPECT_EQ(f.GetOpcServerIP(), "10.0.0.5");
       EXPECT_EQ(f.Params().MaxHourInWork, 8);
       EXPECT_EQ(f.GetSecPingForContactId(), 60);
       // Neither flag is in the file. A missing AutoRebuildKey means on, a missing TextLogs means
       // off.
       EXPECT_TRUE(f.Params().AutoRebuildKey);
       EXPECT_FALSE(f.Params().TextLogs);
       EXPECT_EQ(f.GetReceiverPort(), 8082) << "missing";
       EXPECT_FALSE(f.IsAccessDllLoaded());
       // Without a NameDLL value there is no plug-in wrapper, and both calls answer -1.
       EXPECT_EQ(f.CheckAccess("1", "7", 0), -1);
       EXPECT_EQ(f.OnGetEvent("1", "7", 0), -1);
     }},
    {"TheReceiverPortIsReadAndDefaultsTo8082", "\"ReceiverPort\"=dword:00002328\r\n", nullptr,
     [](TfrmKesCore& f, int, int, bool, const std::string&) {
       // 0x2328 is 9000.
       EXPECT_EQ(f.GetReceiverPort(), 9000);
     }},
    {"AReceiverPortOutsideTheTcpRangeGivesTheDefault", "\"ReceiverPort\"=dword:00010000\r\n",
     nullptr,
     [](TfrmKesCore& f, int, int, bool, const std::string&) {
       // 0x10000 is 65536, one above the highest port. The whole value is checked; cut to 16 bits
       // first, it would be 0.
       EXPECT_EQ(f.GetReceiverPort(), 8082);
     }},
    {"AZeroReceiverPortGivesTheDefault", "\"ReceiverPort\"=dword:00000000\r\n", nullptr,
     [](TfrmKesCore& f, int, int, bool, const std::string&) {
       EXPECT_EQ(f.GetReceiverPort(), 8082);
     }},
    {"AnEmptyTextLogsIsOn", "\"TextLogs\"=\"\"\r\n", nullptr,
     [](TfrmKesCore& f, int, int, bool, const std::string&) { EXPECT_TRUE(f.Params().TextLogs); }},
    {"ATextLogsOfZeroIsOn", "\"TextLogs\"=dword:00000000\r\n", nullptr,
     [](TfrmKesCore& f, int, int, bool, const std::string&) { EXPECT_TRUE(f.Params().TextLogs); }},
    {"TheGatewayConfigurationIsReappliedThenTheSwitchGoesOff",
     "\"LoadParamHwSrv\"=dword:00000001\r\n", nullptr,
     [](TfrmKesCore& f, int replays, int gatewayLoads, bool, const std::string&) {
       // LoadParamHwSrv alone leads to one gateway load and no replay of a transfer.
       EXPECT_EQ(gatewayLoads, 1);
       EXPECT_EQ(replays, 0);
       EXPECT_FALSE(f.ReadConfChecked()) << "code 100 takes ActiveManualReloadDataBase, off";
     }},
    {"ManualReloadReplaysTheLastTransfer",
     "\"LoadParam\"=dword:00000001\r\n\"ActiveManualReloadDataBase\"=dword:00000001\r\n", nullptr,
     [](TfrmKesCore& f, int replays, int gatewayLoads, bool, const std::string&) {
       // Here code 100 turns the switch on, and that change is what replays the last transfer,
       // once.
       EXPECT_EQ(replays, 1);
       EXPECT_EQ(gatewayLoads, 0);
       EXPECT_TRUE(f.ReadConfChecked());
     }},
    {"ATransferEndedBeforeCode100LeavesTheSwitchAlone",
     "\"LoadParam\"=dword:00000001\r\n\"ActiveManualReloadDataBase\"=dword:00000001\r\n",
     [](TfrmKesCore& f) { f.SetTransferEnded(true); },
     [](TfrmKesCore& f, int replays, int, bool phase2Ran, const std::string&) {
       // With the flag already set, code 100 neither turns the switch on nor replays, though both
       // values ask for it. The chain still goes on to message 1037, and the flag survives.
       EXPECT_FALSE(f.ReadConfChecked());
       EXPECT_EQ(replays, 0);
       EXPECT_TRUE(phase2Ran);
       EXPECT_TRUE(f.TransferEnded());
     }},
    {"ACheckWhileTheControlsAreUpdatedCallsNoHook",
     "\"LoadParam\"=dword:00000001\r\n\"LoadParamHwSrv\"=dword:00000001\r\n"
     "\"ActiveManualReloadDataBase\"=dword:00000001\r\n",
     [](TfrmKesCore& f) { f.SetControlUpdate(true); },
     [](TfrmKesCore& f, int replays, int gatewayLoads, bool, const std::string&) {
       // The switch itself still changes; the control-update flag only holds back the two hooks,
       // which the same values would otherwise call.
       EXPECT_TRUE(f.ReadConfChecked());
       EXPECT_EQ(replays, 0);
       EXPECT_EQ(gatewayLoads, 0);
     }},
};

class RegistryCases : public StartUp, public ::testing::WithParamInterface<TRegistryCase> {};

TEST_P(RegistryCases, StartUpReadsTheCoresKey) {
  // The order matters: the values are in the registry file before the window exists, and the
  // hooks, the handler for message 1037 and the case's own preparation are in place before the
  // loop runs, so no call is missed.
  SetValues(GetParam().values);
  TfrmKesCore form;
  int replays = 0, gatewayLoads = 0;
  bool phase2Ran = false;
  form.OnReplayTransfer = [&] { ++replays; };
  form.OnLoadLastConfiguration = [&] { ++gatewayLoads; };
  form.Create();
  // Message 1037 is posted by code 100 alone.
  form.SetMessageHandler(WM_SHOW_MAIN_FORM, [&](TMessage&) { phase2Ran = true; });
  if (GetParam().before) GetParam().before(form);
  RunStartUp();
  GetParam().check(form, replays, gatewayLoads, phase2Ran, ReadFile(dir_ / "Core.err"));
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryCases, ::testing::ValuesIn(kRegistryCases),
                         [](const ::testing::TestParamInfo<TRegistryCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(StartUp, ShowMainFormShowsTheWindowAtTheEndOfTheChain) {
  for (bool show : {false, true}) {
    // Without the value the window has to stay hidden, so the first round checks the default.
    SetValues(show ? "\"ShowMainForm\"=dword:00000001\r\n" : "");
    TfrmKesCore form;
    form.Create();
    RunStartUp();
    EXPECT_EQ(form.Visible(), show);
    EXPECT_EQ(form.Params().ShowMainForm, show);
  }
}

// The old-controller flag comes from "cursys.ini" in the program folder.
TEST_F(StartUp, TheOldControllerFlagIsTheLowByteOfPar1008FlippedInItsBit0) {
  // The flag is the low byte with bit 0 flipped. Nothing read counts as 0 and gives 1; 257 is
  // 0x101, whose low byte 1 gives 0; 2 gives 3. A par1008 in another section is not read.
  const struct {
    const char* ini;  // nullptr: no file
    int flag;
  } cases[] = {
      {nullptr, 1},
      {"[ARMPars]\r\n", 1},
      {"[ARMPars]\r\npar1008=1\r\n", 0},
      {"[ARMPars]\r\npar1008=257\r\n", 0},
      {"[ARMPars]\r\npar1008=2\r\n", 3},
      {"[OTHER]\r\npar1008=1\r\n", 1},
  };
  for (const auto& c : cases) {
    // The cases share one folder, so the file of the case before has to go, above all where a case
    // wants none.
    fs::remove(dir_ / "cursys.ini");
    if (c.ini) std::ofstream(dir_ / "cursys.ini", std::ios::binary) << c.ini;
    TfrmKesCore form;
    form.Create();
    RunStartUp();
    EXPECT_EQ(form.Params().OldAccessDevices, c.flag) << (c.ini ? c.ini : "no file");
  }
}

TEST_F(StartUp, UncheckingTheSwitchClearsTheTransferEndedFlag) {
  TfrmKesCore form;
  form.SetReadConfChecked(true);
  form.SetTransferEnded(true);
  form.SetReadConfChecked(true);  // no change, no action
  EXPECT_TRUE(form.TransferEnded());
  // Only the change from on to off clears the flag; the repeated "on" above left it set.
  form.SetReadConfChecked(false);
  EXPECT_FALSE(form.TransferEnded());
}

TEST_F(StartUp, TheScriptHostIsMadeAfterTheCreation) {
  TfrmKesCore form;
  form.Create();
  ASSERT_NE(form.ScriptObject(), nullptr);
  // Both ways have to lead to the same object, so that code asking for the global host gets this
  // window's.
  EXPECT_EQ(kes::script::GlobalScriptHost(), form.ScriptObject());
}

TEST_F(StartUp, DeviceDescriptionsAreReadDecipheredAfterTheCreation) {
  const std::string plain = "<DEVICES><DEVICE Type=\"9\"/></DEVICES>";
  const fs::path file = dir_ / "Tunex3.dll";
  {
    std::ofstream out(file, std::ios::binary);
    // The file holds enciphered text, so reading back the plain text below shows that the window's
    // creation put a deciphering reader in place.
    out << kes::model::MakeEncryptedFileText(plain, kes::model::DescriptionPassphrase());
  }
  TfrmKesCore form;
  form.Create();
  EXPECT_EQ(kes::devconf::ReadDescriptionText(file.string()), plain);
  // The reader belongs to the process, not to the window, and would otherwise stay set for the
  // tests that follow.
  kes::devconf::SetDescriptionTextReader(nullptr);
}

TEST_F(StartUp, DeviceTypesAtTheCreationAndStateNamesInThePhaseOfCode50) {
  // The tables are shared by the whole process. Emptying them first keeps what an earlier test
  // loaded out of the checks below.
  kes::model::FreeModelTables();
  {
    std::ofstream out(dir_ / "maraPrC.xml", std::ios::binary);
    out << "<params><shleifs><shleif status_shleifs=\"state\"><states counts=\"1\">"
           "<s name=\"armed\" value=\"24\"/></states></shleif></shleifs></params>";
  }
  {
    // The inner block ends the window before the last check, which looks at what its destructor
    // leaves.
    TfrmKesCore form;
    form.Create();
    // Creation alone fills the type table, while the state names stay empty until the loop runs
    // code 50.
    EXPECT_EQ(kes::model::DeviceTypeTable().size(), 37u);
    EXPECT_TRUE(kes::model::LoopStateNames.empty());
    RunStartUp();
    // The file says "armed"; the name comes back in upper case.
    EXPECT_EQ(kes::model::TConvertToSTRClass::GetStateNameByType(3, 24), "ARMED");
  }
  // The window's end frees the table.
  EXPECT_TRUE(kes::model::DeviceTypeTable().empty());
  kes::model::FreeModelTables();
}

// --- Monitor --------------------------------------------------------------------

TEST_F(StartUp, APageHolds50001LinesAndTheNextEmptiesIt) {
  // Declared before the window because the listeners keep a reference to it, so it outlives them.
  std::vector<std::string> heard;
  TfrmKesCore form;
  for (TMonitorPage* page : {&form.MonitorPage(), &form.RSMonitorPage()}) {
    page->SetEcho(false);
    heard.clear();
    page->AddListener([&](const std::string& l) { heard.push_back(l); });
    // The bound is inclusive, so this adds kMaxLines + 1 lines, the most a page holds. The next
    // line empties the page before it is added, which leaves a count of 1.
    for (std::size_t i = 0; i <= TMonitorPage::kMaxLines; ++i) page->Add("line");
    EXPECT_EQ(page->Count(), TMonitorPage::kMaxLines + 1);
    page->Add("next");
    EXPECT_EQ(page->Count(), 1u);
    EXPECT_EQ(page->Lines().back(), "next");
    // Listeners hear the line that empties the page too: kMaxLines + 1 lines and then one more.
    EXPECT_EQ(heard.size(), TMonitorPage::kMaxLines + 2);
  }
  // A client's text obeys the same limit.
  for (std::size_t i = 0; i < TMonitorPage::kMaxLines; ++i) form.AddTextToMonitor("client");
  // The page still held "next" from the loop above, so kMaxLines further lines fill it exactly to
  // its limit.
  EXPECT_EQ(form.RSMonitorPage().Count(), TMonitorPage::kMaxLines + 1);
  form.AddTextToMonitor("client");
  EXPECT_EQ(form.RSMonitorPage().Count(), 1u);
}

// The two parts add up to one moment, 26.12.2026 10:20:30, the text with which the expected lines
// below end.
const TDateTime kEventTime = EncodeDate(2026, 12, 26) + EncodeTime(10, 20, 30, 0);

TEST_F(StartUp, PartitionLinesCarryTheLetterOfTheirPanelByte) {
  // Panels 1 to 26 map to A to Z and 27 to 58 to the 32 Russian letters from А to Я, without Ё. 0
  // and 59 lie just outside and give no letter.
  struct {
    std::uint8_t panel;
    std::string letter;
  } cases[] = {{0, ""}, {1, "A"}, {26, "Z"}, {27, std::string("А"_w)}, {58, std::string("Я"_w)},
               {59, ""}};
  for (const auto& c : cases) {
    TfrmKesCore form;
    form.RSMonitorPage().SetEcho(false);
    const std::int32_t state = 24;
    // One byte for each part of the address, the panel in the third from the right. The partition
    // number is the low 16 bits: 2 * 256 + 7 = 519.
    const std::uint64_t address = (3ull << 24) | (std::uint64_t(c.panel) << 16) | (2u << 8) | 7u;
    form.ShowEventOnMonitor(kMonitorNewEvent, 256, nullptr, &state, address, kEventTime);
    const std::string expected = "1:3." + std::to_string(c.panel) + ".2.7 " +
                                 std::string("Событие №:256 Рзд.519"_w) + c.letter +
                                 std::string(" Сост.:24 от 26.12.2026 10:20:30"_w);
    EXPECT_EQ(form.RSMonitorPage().Lines().back(), expected) << int(c.panel);
  }
}

TEST_F(StartUp, EventLinesOfEachKind) {
  TfrmKesCore form;
  form.RSMonitorPage().SetEcho(false);
  // Answers false for a code without a name. The codes used below with a named event are the three
  // it knows.
  form.OnGetEventName = [](int e, std::string& name) {
    if (e != 32 && e != 360 && e != 281) return false;
    name = std::string("Имя"_w) + std::to_string(e);
    return true;
  };
  const std::int32_t state = 109;
  TEventDetail detail;
  detail.Text = std::string("Сценарий"_w);
  // The values differ so that a mix-up would show in the text: 5 is printed as Доп.д, 11 as the
  // reader, 22 as the person, 33 as the door, 2 as the mode and 44 as the zone. The line prints
  // the person before the reader.
  detail.Initiative = {5, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, 11, 22, 33, 2, 44};
  form.ShowEventOnMonitor(kMonitorOldEvent, 360, &detail, &state, 0x01020304, kEventTime);
  form.ShowEventOnMonitor(kMonitorNewEvent, 281, nullptr, &state, 0x100000004ull, kEventTime);
  form.ShowEventOnMonitor(kMonitorInitiative, 32, &detail, nullptr, 0x01020304, kEventTime);
  form.ShowEventOnMonitor(kMonitorTextEvent, 0, &detail, nullptr, 0x01020304, kEventTime);
  // An unknown kind, and below it an initiative without its detail, still add a line each, holding
  // nothing but the time.
  form.ShowEventOnMonitor(99, 0, nullptr, nullptr, 0, kEventTime);
  form.ShowEventOnMonitor(kMonitorInitiative, 32, nullptr, nullptr, 0, kEventTime);
  const std::string at = std::string(" от 26.12.2026 10:20:30"_w);
  const std::vector<std::string> expected{
      // The scenario's mark is a Latin C.
      std::string("1:1.2.3.4 Имя360 C"_w) + std::string("ц:Сценарий"_w) + at,
      std::string("2:0.0.0.4 Имя281 Гр. Рзд.4294967300 Сост.:109"_w) + at,
      // No card code reaches the page.
      std::string(" 3: 1.2.3.4 Имя32 Доп.д:5 Код:-*-*-*-*-*-*-*-* Персонал:22 Считыватель:11 "
                  "ТД:33 Режим:2 Зона:44"_w) +
          at,
      std::string("4:1.2.3.4  Сценарий"_w) + at,
      at,
      at,
  };
  const auto& lines = form.RSMonitorPage().Lines();
  // Stops here on a wrong count, since the loop below would index past the end of a shorter list.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(AnsiToUtf8(lines[i]), AnsiToUtf8(expected[i])) << i;
  EXPECT_EQ(lines[0].substr(17, 2), "C" + std::string("ц"_w)) << "a Latin C";
}

TEST_F(StartUp, LogsTxtGetsOnlySavedLinesAndOnlyWithTextLogsOn) {
  // logs.txt is written to the current folder, so the test moves into its own and goes back at the
  // end.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  for (bool textLogs : {false, true}) {
    fs::remove(dir_ / "logs.txt");
    // The mere presence of TextLogs switches it on, whatever its value.
    SetValues(textLogs ? "\"TextLogs\"=\"\"\r\n" : "");
    TfrmKesCore form;
    form.MonitorPage().SetEcho(false);
    // Reads the parameters directly; this test needs neither Create nor the message loop.
    form.LoadParams();
    form.AddToLog("first");
    EXPECT_FALSE(fs::exists(dir_ / "logs.txt"));
    // The saving call also brings out "first", which was added without saving. "third" comes after
    // it and does not reach the file.
    form.AddToLog("second", true);
    form.AddToLog("third");
    if (textLogs)
      EXPECT_EQ(ReadFile(dir_ / "logs.txt"), "first\r\nsecond\r\n");
    else
      EXPECT_FALSE(fs::exists(dir_ / "logs.txt"));
  }
  fs::current_path(before);
}

TEST_F(StartUp, TextLogsLinesStartWithABlank) {
  // This switch is static and so holds for the whole process; it goes off again before the file is
  // read. The file gets both lines, whether or not the call asked for saving.
  kes::rpc::TLogFile::SetEnabled(true);
  TfrmKesCore form;
  form.MonitorPage().SetEcho(false);
  form.AddToLog("one");
  form.AddToLog("two", true);
  kes::rpc::TLogFile::SetEnabled(false);
  EXPECT_EQ(ReadFile(dir_ / "TextLogs.txt"), " one\r\n two\r\n");
}

TEST_F(StartUp, AddressesAreWrittenHighestByteFirst) {
  // Only the low 32 bits are written: the 0xFF in the top byte leaves no trace.
  EXPECT_EQ(AddressToText(0xFF00000001020304ull), "1.2.3.4");
  EXPECT_EQ(AddressToText(0xFFFEFDFC), "255.254.253.252");
}

// --- Access-check plug-in ---------------------------------------------------------

class Plugin : public StartUp {
 protected:
  // Copies the module into the program folder as `name`, mode 0644.
  void Install(const char* module, const std::string& name) {
    // The mode is set explicitly afterwards, because the copy would otherwise keep the module's
    // own and the cases depend on who may write the file.
    fs::copy_file(module, dir_ / name, fs::copy_options::overwrite_existing);
    ::chmod((dir_ / name).c_str(), 0644);
  }
  // The window after its start-up with NameDLL `name`; monitor lines in `lines`.
  void Start(TfrmKesCore& form, const std::string& name) {
    // The name goes unchanged into a quoted registry string, where a backslash is an escape, so a
    // caller has to pass each backslash doubled.
    SetValues("\"NameDLL\"=\"" + name + "\"\r\n");
    form.MonitorPage().SetEcho(false);
    form.Create();
    RunStartUp();
  }
};

TEST_F(Plugin, CheckAccessGivesTheLowByteOfTheAnswer) {
  Install(KES_ACCESS_PLUGIN, "access.so");
  TfrmKesCore form;
  Start(form, "access.so");
  ASSERT_TRUE(form.IsAccessDllLoaded());
  // A plug-in that loads leaves no line on the monitor; a refused one leaves exactly one.
  EXPECT_EQ(form.MonitorPage().Count(), 0u);
  // The key's text decides the plug-in's answer, of which the low byte is kept: 256 is 0x100 and
  // gives 0, -1 gives 255. Results thus run from 0 to 255, and -1 is left to mean that no check
  // took place.
  const std::pair<const char*, int> cases[] = {{"0", 0}, {"1", 1}, {"256", 0}, {"-1", 255}};
  for (const auto& [code, result] : cases)
    EXPECT_EQ(form.CheckAccess(code, "7", 0), result) << code;
  EXPECT_EQ(form.CheckAccess("0", "8", 0), 85) << "the door reaches the plug-in";
  // The direction in the low byte, the upper 24 bits ones; the whole answer.
  EXPECT_EQ(form.OnGetEvent("1", "7", 2), static_cast<std::int32_t>(0xFFFFFF02u));
  // No key: an empty text, not a null pointer.
  EXPECT_EQ(form.OnGetEvent("", "7", 0), -2);
}

TEST_F(Plugin, AModuleWithOnlyOnGetEventRefusesDoorCommands) {
  Install(KES_EVENT_ONLY_PLUGIN, "events.so");
  TfrmKesCore form;
  Start(form, "events.so");
  ASSERT_TRUE(form.IsAccessDllLoaded());
  // The missing export turns off this call alone: it answers -1, while the event call below still
  // reaches the module.
  EXPECT_EQ(form.CheckAccess("0", "7", 0), -1);
  EXPECT_EQ(form.OnGetEvent("1", "7", 1), static_cast<std::int32_t>(0xFFFFFF01u));
}

struct TUntrustedCase {
  const char* name;
  // Runs when access.so is already installed with mode 0644, and spoils one property of it or
  // makes another entry. An empty answer skips the case.
  std::function<std::string(const fs::path& dir)> prepare;  // answers NameDLL
  const char* why;
};

const TUntrustedCase kUntrustedCases[] = {
    {"GroupWritable",
     [](const fs::path& d) {
       ::chmod((d / "access.so").c_str(), 0664);
       return std::string("access.so");
     },
     "writable by its group or by others"},
    {"OthersWritable",
     [](const fs::path& d) {
       ::chmod((d / "access.so").c_str(), 0646);
       // Others may write but the group may not, so this bit is checked apart from the one in the
       // case above.
       return std::string("access.so");
     },
     "writable by its group or by others"},
    {"SymbolicLink",
     [](const fs::path& d) {
       // The link's target would be accepted under its own name, so the refusal is due to the
       // link.
       fs::create_symlink(d / "access.so", d / "link.so");
       return std::string("link.so");
     },
     "symbolic link"},
    {"NameWithASlash", [](const fs::path& d) { return (d / "access.so").string(); },
     "not a bare file name"},
    {"NameWithABackslash", [](const fs::path&) { return std::string("..\\\\access.so"); },
     "not a bare file name"},
    {"Missing", [](const fs::path&) { return std::string("none.so"); }, "cannot be opened"},
    {"Folder",
     [](const fs::path& d) {
       fs::create_directory(d / "dir.so");
       return std::string("dir.so");
     },
     "not a regular file"},
    {"NotASharedObject",
     [](const fs::path& d) {
       // A regular file with an ordinary mode and owner: it gets through the checks on the file,
       // and only the loading can fail.
       std::ofstream(d / "text.so") << "not a library\n";
       ::chmod((d / "text.so").c_str(), 0644);
       return std::string("text.so");
     },
     ""},
    {"ForeignOwner",
     [](const fs::path& d) {
       // Only root may give a file away, so other users skip this case. The mode stays 0644, which
       // leaves the owner as the only difference.
       if (::geteuid() != 0) return std::string();
       EXPECT_EQ(::chown((d / "access.so").c_str(), 65534, 65534), 0);
       return std::string("access.so");
     },
     "belongs to user 65534"},
};

class UntrustedPlugins : public Plugin, public ::testing::WithParamInterface<TUntrustedCase> {};

TEST_P(UntrustedPlugins, HaveNoExportsAndOneMonitorLine) {
  Install(KES_ACCESS_PLUGIN, "access.so");
  const std::string name = GetParam().prepare(dir_);
  if (name.empty()) GTEST_SKIP() << "needs root to give the file to another user";
  TfrmKesCore form;
  Start(form, name);
  // True for a refused module as well, so this does not tell whether a check can be made; the
  // answers of -1 below do.
  ASSERT_TRUE(form.IsAccessDllLoaded()) << "the wrapper exists, without exports";
  EXPECT_EQ(form.CheckAccess("0", "7", 0), -1);
  EXPECT_EQ(form.OnGetEvent("1", "7", 0), -1);
  ASSERT_EQ(form.MonitorPage().Count(), 1u);
  const std::string& line = form.MonitorPage().Lines().back();
  EXPECT_NE(line.find("not loaded"), std::string::npos) << line;
  EXPECT_NE(line.find(GetParam().why), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Table, UntrustedPlugins, ::testing::ValuesIn(kUntrustedCases),
                         [](const ::testing::TestParamInfo<TUntrustedCase>& info) {
                           return std::string(info.param.name);
                         });

// A core that runs as a user of its own (the service) takes a plug-in of
// root's as well as one of its own, and no other user's; still only while
// nobody else may write it.
TEST(PluginOwner, RootsFileIsTrustedByACoreOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a check as another user";
  TCoreFolder folder;
  const fs::path& dir = folder.Dir();
  ::chmod(dir.c_str(), 0755);
  // Each file differs in one thing: root.so is root's with mode 0644, other.so gets another owner,
  // and open.so may be written by everybody. The modes are set with chmod, as the umask would trim
  // those given at creation.
  for (const char* name : {"root.so", "other.so", "open.so"}) std::ofstream(dir / name) << "x";
  ::chmod((dir / "root.so").c_str(), 0644);
  ::chmod((dir / "open.so").c_str(), 0666);
  ::chmod((dir / "other.so").c_str(), 0644);
  // 65533 is neither root nor the user the child becomes, so no rule about the owner lets it
  // through.
  ASSERT_EQ(::chown((dir / "other.so").c_str(), 65533, 65533), 0);
  // Giving up root cannot be undone, so a child does it and the parent keeps its rights. The child
  // leaves through _exit, which runs no destructors, so the folder is removed by the parent alone.
  const pid_t child = ::fork();
  // The group changes before the user: once root is given up, setgid would no longer be allowed.
  if (child == 0) {
    // As the unprivileged user: 0 when all three answers are as they should be.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const std::string folderName = dir.string() + "/";
    int fd = -1;
    // An empty text means the file is accepted. The call may then hand back an open descriptor in
    // fd, which the caller has to close.
    const bool root = TDllClass::Untrusted(folderName, "root.so", fd).empty();
    if (fd >= 0) ::close(fd);
    const bool other = TDllClass::Untrusted(folderName, "other.so", fd).find("65533") !=
                       std::string::npos;
    const bool open =
        TDllClass::Untrusted(folderName, "open.so", fd).find("writable") != std::string::npos;
    ::_exit(root ? (other ? (open ? 0 : 3) : 2) : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only if the child ended by itself and not through a signal.
  ASSERT_TRUE(WIFEXITED(status));
  // A code of 10, which the message does not list, means that the child could not change its user.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: root's file refused, 2: another user's taken, "
                                       "3: a file others may write taken";
}

// --- Version texts ------------------------------------------------------------------

TEST(Version, LabelsAreBuiltFromTheVersionParts) {
  // The label uses the first three numbers; a fourth may be there or not and makes no difference.
  EXPECT_EQ(ProductVersionLabel("3.1.4.0"), std::string("Версия 3.1 (выпуск 4)"_w));
  EXPECT_EQ(ProductVersionLabel("3.1.4"), std::string("Версия 3.1 (выпуск 4)"_w));
  // Fewer than three numbers: the format as it stands.
  EXPECT_EQ(ProductVersionLabel("3.1"), std::string("Версия %d.%d (выпуск %d)"_w));
  // Three parts are not enough when one of them is no number: the result is again the unfilled
  // format.
  EXPECT_EQ(ProductVersionLabel("3.x.4"), std::string("Версия %d.%d (выпуск %d)"_w));
  // The order is major, minor, release and build, so the last two fill the brackets.
  const int fileVersion[4] = {2, 5, 1, 300};
  EXPECT_EQ(FileVersionLabel(fileVersion), std::string("Версия 2.5 (выпуск 1, постройка 300)"_w));
  // Compared with the constants instead of fixed text, so a new version number needs no change
  // here.
  EXPECT_EQ(TfrmKesCore::GetVersionText(), FileVersionLabel(version::kFileVersion));
  const TAboutTexts about = AboutTexts();
  EXPECT_EQ(about.Caption, std::string("О программе"_w));
  EXPECT_EQ(about.ProgramName, version::kFileDescription);
  EXPECT_EQ(about.Product, version::kProductName);
  EXPECT_EQ(about.ProductVersion, ProductVersionLabel(version::kProductVersion));
}

}  // namespace
