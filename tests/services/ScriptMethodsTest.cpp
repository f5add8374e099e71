// The script and OPC bridge methods over real TCP, with Python as the
// client, as a subscriber and as the OPC bridge (a call-back server that
// keeps every call): scenarios started from outside, the OPC registration
// and its back-pings, state queries and commands, the object tree and its
// file, and the events queued for the main timer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "access/Access.h"
#include "access/GpRazdel.h"
#include "access/RSScripts.h"
#include "access/Razdel.h"
#include "core/events/EventRecord.h"
#include "core/window/ScriptHost.h"
#include "model/base/PortRsObj.h"
#include "model/devices/RSDevice.h"
#include "model/rs/OutsidePeer.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "services/ScriptMethods.h"
#include "tests/core/ShellCoreFixture.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"
#include "xmlrpc/XmlRpcTypes.h"

using namespace kes;
using namespace kes::services::testing;

namespace {

using platform::AnsiToUtf8;
using platform::Utf8ToAnsi;

// Reads four bytes at byte offset `at` in the machine's own byte order. memcpy is used because the
// offset in a string's data need not be aligned for an integer. The caller must make sure that at
// + 4 lies within the record.
std::int32_t Word(const std::string& record, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, record.data() + at, sizeof v);
  return v;
}
// The same for eight bytes, so at + 8 must lie within the record.
std::uint64_t Word64(const std::string& record, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, record.data() + at, sizeof v);
  return v;
}

class ScriptMethods : public ServicesCore {
 protected:
  void SetUp() override {
    ServicesCore::SetUp();
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
    // Broadcasts are gathered in clients_, where NewEventRecords finds them afterwards.
    form_->SenderEvent()->SetClients(&clients_);
  }
  void TearDown() override {
    // The peer is set through a free function and not held by the fixture, so it is dropped here;
    // otherwise the next test would start with this one's bridge.
    model::SetOpcPeer(nullptr);
    ServicesCore::TearDown();
  }
  core::TModelArrays& Model() { return form_->Model(); }
  // A scenario collection with scenarios 6 (disabled) and 7 ("Обход").
  void AddScenarios() {
    auto* disabled = new access::TRSScripts();
    disabled->SetID(6);
    disabled->SetName(Utf8ToAnsi("Выключенный"));
    disabled->Flags = access::TRSScripts::kDisabled;
    auto* round = new access::TRSScripts();
    round->SetID(7);
    round->SetName(Utf8ToAnsi("Обход"));
    // Only scenario 7 gets a handler, so started_ counts its runs and no others.
    round->OnEvent = [this](script::TAbstractRSObj*, const script::TEvRunningScript&) {
      ++started_;
    };
    Model().Scripts->push_back(disabled);
    Model().Scripts->push_back(round);
    // The view is made over the filled list. A test that skips AddScenarios runs without a
    // scenario collection, which is a case of its own below.
    Model().SetScriptsView(std::make_unique<model::TRSScriptCollection>(Model().Scripts));
    Model().ScriptsView()->SetItems(Model().Scripts);
  }
  // The core event records of type 10 the sender broadcast.
  std::vector<std::string> NewEventRecords() const {
    std::vector<std::string> out;
    // The size is compared first, so the read of the type at offset 32 stays inside the record.
    for (const auto& item : clients_.Items)
      if (item.Data.size() == core::kEventRecordSize && Word(item.Data, 32) == core::kRecNewEvent)
        out.push_back(item.Data);
    return out;
  }
  std::vector<std::string> Monitor() const {
    std::vector<std::string> out;
    // The monitor keeps its lines in the ANSI code page; they are converted to match the UTF-8
    // literals of this source.
    for (const auto& l : form_->MonitorPage().Lines()) out.push_back(AnsiToUtf8(l));
    return out;
  }
  // The OPC bridge of the Python script (its port on the first line).
  void InstallBridge(TPythonPeer& py) {
    // The script prints its port and then blocks on its standard input. The peer must be set
    // before "go" is sent, or the script's first OPCPing could come before there is a bridge to
    // ping back.
    const int port = std::stoi(py.Line());
    model::SetOpcPeer(std::make_unique<model::TOutsidePeer>("127.0.0.1", port));
    py.Send("go");
  }

  core::testing::TRecordingClients clients_;
  int started_ = 0;
};

// --- Scenarios ----------------------------------------------------------------------------

TEST_F(ScriptMethods, ExecuteScriptReportsScenarioStartToClientsAndSubscribers) {
  AddScenarios();
  // The scenario with ID 5 is not in the collection, yet its start is reported, with the name
  // taken from the request.
  TPythonPeer py(Proxy() + R"PY(
cb = Callbacks()
print(p.Subscribe({'ClientIP': '127.0.0.1', 'ClientPort': cb.port, 'MethodName': 'Ev', 'DistributionType': 1})['Result'])
print(repr(p.ExecuteScript({'Name': 'N', 'Text': 'T', 'ID': 5})))
for method, params in cb.calls(1):
    e = params[0]['EventData']
    print(method, e['EventRpcType'], e['EventID'], e['ScriptName'])
# A disabled scenario starts nothing; a request without Text only logs.
print(repr(p.ExecuteScript({'Name': 'D', 'Text': 'T', 'ID': 6})))
print(repr(p.ExecuteScript({'Name': 'N', 'ID': 7})))
print(repr(p.ExecuteScript([])))
)PY");
  EXPECT_EQ(py.Line(), "True");
  // An empty tuple is how Python shows an answer without a result. The refused calls below get the
  // same, so the client cannot tell them from a start.
  EXPECT_EQ(py.Line(), "()");
  EXPECT_EQ(py.Line(), "Ev NewEvent 360 Ручной запуск:N");
  EXPECT_EQ(py.Line(), "()");
  EXPECT_EQ(py.Line(), "()");
  EXPECT_EQ(py.Line(), "()");
  const auto records = NewEventRecords();
  // Four calls, but only the first leaves a record.
  ASSERT_EQ(records.size(), 1u);
  // Offset 16 holds the scenario's ID from the request and offset 36 the event code.
  EXPECT_EQ(Word(records[0], 16), 5);
  EXPECT_EQ(Word(records[0], 36), 360);
  EXPECT_EQ(Word64(records[0], 0), 0u);
  // The failures are visible in the monitor only, so they are counted there.
  int failures = 0;
  for (const std::string& line : Monitor())
    if (line.find("Ошибка выполнения удаленно запущенного сценария: ") != std::string::npos)
      ++failures;
  EXPECT_EQ(failures, 2);
}

// The request is the one that succeeds in the test above; only the collection is absent, and then
// no record is broadcast either.
TEST_F(ScriptMethods, ExecuteScriptWithoutScenarioCollectionAnswersNothing) {
  TPythonPeer py(Proxy() + "print(repr(p.ExecuteScript({'Name': 'N', 'Text': 'T', 'ID': 5})))\n");
  EXPECT_EQ(py.Line(), "()");
  EXPECT_TRUE(NewEventRecords().empty());
}

TEST_F(ScriptMethods, ExecuteScriptFromOpcClientFindsScenarioByNameOrID) {
  AddScenarios();
  // A string is looked up as a name without regard to case, also in Cyrillic, and an integer as an
  // ID. 2.5 is neither and ends as an unknown scenario.
  TPythonPeer py(Proxy() + R"PY(
for arg in ['обход', 7, 'nope', 6, 8, 2.5]:
    print(repr(p.ExecuteScriptFromOpcClient(arg)))
print(repr(p.ExecuteScriptFromOpcClient()))
)PY");
  // Success is the string 'True', not a boolean; a failure is a pair of 'False' and its text.
  EXPECT_EQ(py.Line(), "'True'");
  EXPECT_EQ(py.Line(), "'True'");
  EXPECT_EQ(py.Line(), "('False', 'Неизвестный сценарий!')");
  // A disabled scenario is found (and does not run).
  EXPECT_EQ(py.Line(), "'True'");
  EXPECT_EQ(py.Line(), "('False', 'Неизвестный сценарий!')");
  EXPECT_EQ(py.Line(), "('False', 'Неизвестный сценарий!')");
  EXPECT_EQ(py.Line(), "('False', 'Неверное количество параметров')");
  // One run by name and one by ID 7.
  EXPECT_EQ(started_, 2);
}

TEST_F(ScriptMethods, SendEventFromOpcAnswersTrueOrItsFailure) {
  TPythonPeer py(Proxy() + R"PY(
print(repr(p.SendEventFromOpc('текст')))
print(repr(p.SendEventFromOpc(12)))
print(repr(p.SendEventFromOpc()))
)PY");
  // Upper case here, unlike the 'True' of ExecuteScriptFromOpcClient: a client comparing the text
  // must keep them apart. A number is taken as well as a string.
  EXPECT_EQ(py.Line(), "'TRUE'");
  EXPECT_EQ(py.Line(), "'TRUE'");
  EXPECT_EQ(py.Line(), "('False', 'Неверное количество параметров')");
}

// --- Events for the main timer -------------------------------------------------------------

TEST_F(ScriptMethods, AddNewEventForRpcQueuesOneRecordPerCall) {
  TPythonPeer py(Proxy() + R"PY(
import datetime
print(p.AddNewEventForRpc({}))
print(p.AddNewEventForRpc({'IdEvent': 4100, 'ItemDateTimeEvent': datetime.datetime(2026, 12, 27, 8, 30, 0)}))
try:
    p.AddNewEventForRpc()
except xmlrpc.client.Fault as f:
    print(f.faultCode, f.faultString)
)PY");
  EXPECT_EQ(py.Line(), "{'AnswerResultNewEvent': 'ISOK'}");
  EXPECT_EQ(py.Line(), "{'AnswerResultNewEvent': 'ISOK'}");
  EXPECT_EQ(py.Line(), "1001 List of parameters is empty");
  const core::TListevent& events = form_->QueuedEvents();
  // The call without parameters ends in a fault and queues nothing.
  ASSERT_EQ(events.Count(), 2u);
  // An empty struct is accepted: the members it lacks leave the code and the time at 0.
  EXPECT_EQ(events[0].EventCode, 0);
  EXPECT_EQ(events[0].EventTime, 0);
  EXPECT_EQ(events[1].EventCode, 4100);
  EXPECT_DOUBLE_EQ(events[1].EventTime,
                   platform::EncodeDate(2026, 12, 27) + platform::EncodeTime(8, 30, 0, 0));
}

TEST_F(ScriptMethods, AddNewEventForRpcRefusedWhenTheListIsFull) {
  // Fills the list to its bound directly, so that the one remote call is the first beyond it.
  for (std::size_t i = 0; i < core::TListevent::kMaxRecords; ++i)
    ASSERT_NE(form_->QueuedEvents().Add(), nullptr);
  TPythonPeer py(Proxy() + R"PY(
try:
    p.AddNewEventForRpc({'IdEvent': 1})
except xmlrpc.client.Fault as f:
    print(f.faultCode)
)PY");
  EXPECT_EQ(py.Line(), "1001");
  EXPECT_EQ(form_->QueuedEvents().Count(), core::TListevent::kMaxRecords);
}

// --- OPC bridge ------------------------------------------------------------------------------

TEST_F(ScriptMethods, OpcBridgeIsPingedBackAndToldStatesOnlyWhileRegistered) {
  Model().RebuildViews();  // the zone view OPCExecCommand2 needs
  // calls(n) waits until n calls have come since the start and returns all of them, so each slice
  // skips those already seen. The first ping makes call 1 and the command calls 2 and 3. The
  // command after OPCStop must add none, or it would stand at index 3 in place of the last
  // back-ping.
  TPythonPeer py(Proxy() + R"PY(
bridge = Callbacks()
print(bridge.port)
sys.stdin.readline()
print(p.OPCPing())
print(bridge.calls(1))
print(repr(p.OPCExecCommand2('{X}', -1, 0)))
print(bridge.calls(3)[1:])
try:
    p.OPCExecCommand2('{X}', -1)
except xmlrpc.client.Fault as f:
    print(f.faultCode)
print(repr(p.OPCStop()))
print(repr(p.OPCExecCommand2('{X}', -1, 0)))
# Registered again: the next call the bridge gets is the back-ping.
print(p.OPCPing())
print(bridge.calls(4)[3:])
)PY");
  InstallBridge(py);
  EXPECT_EQ(py.Line(), "1");
  EXPECT_EQ(py.Line(), "[('OPCBackPing', (1,))]");
  EXPECT_EQ(py.Line(), "()");
  // No object has the GUID {X}, yet a command ending in 0 reports state 0 for it. The back-ping
  // follows the report.
  EXPECT_EQ(py.Line(), "[('OPCUpdateItem', ('{X}', 1, 0)), ('OPCBackPing', (1,))]");
  EXPECT_EQ(py.Line(), "1001");
  EXPECT_EQ(py.Line(), "()");
  EXPECT_EQ(py.Line(), "()");
  EXPECT_EQ(py.Line(), "1");
  EXPECT_EQ(py.Line(), "[('OPCBackPing', (1,))]");
}

TEST_F(ScriptMethods, OpcCommandsReachPartitionsAndReportTheirState) {
  Model().RebuildViews();
  auto* partition = new access::TRSrazdel();
  partition->SetID(3);
  partition->SetGIndex(12);
  // This value is expected back as the last argument of OPCUpdateItem.
  partition->State = 109;
  Model().Razdels->push_back(partition);
  // Rebuilt once more, now that the partition is in the list.
  Model().RebuildViews();
  const std::string guid = partition->GUID();
  // Index 0 is the back-ping of OPCPing, 1 and 2 are the first command's report and back-ping. The
  // unknown GUID must send nothing, so that the last command's report lands at index 3.
  TPythonPeer py(Proxy() + "bridge = Callbacks()\nprint(bridge.port)\nsys.stdin.readline()\n" +
                 "print(p.OPCPing())\nbridge.calls(1)\n" + "print(repr(p.OPCExecCommand2('" + guid +
                 "', -1, 1)))\n" + "print(bridge.calls(3)[1])\n" +
                 // A GUID no partition or group has: nothing at all.
                 "print(repr(p.OPCExecCommand2('{none}', -1, 2)))\n" +
                 "print(repr(p.OPCExecCommand2('" + guid + "', -1, 2)))\n" +
                 "print(bridge.calls(5)[3])\n");
  InstallBridge(py);
  EXPECT_EQ(py.Line(), "1");
  EXPECT_EQ(py.Line(), "()");
  EXPECT_EQ(py.Line(), "('OPCUpdateItem', ('" + guid + "', 1, 109))");
  EXPECT_EQ(py.Line(), "()");
  EXPECT_EQ(py.Line(), "()");
  // The command 2 leaves the reported state at 109, as command 1 did.
  EXPECT_EQ(py.Line(), "('OPCUpdateItem', ('" + guid + "', 1, 109))");
}

TEST_F(ScriptMethods, OpcDeviceListIsTheObjectTreeAndIsSaved) {
  access::InstallAccessCreators();
  auto* port = new model::TPortRsObj(1);
  port->SetIndex(1);
  auto* device = new model::TRSDevice();
  device->SetDeviceType(4);
  device->SetAddressTree(0x01000500);
  device->SetID(15);
  device->SetIndex(2);
  port->AddDevice(device);
  Model().Ports->push_back(port);
  Model().Devices->push_back(device);
  auto* partition = new access::TRSrazdel();
  partition->SetID(3);
  // ID and index differ on purpose of the check below: the section's Number is "12 ", from the
  // index, not 3.
  partition->SetGIndex(12);
  Model().Razdels->push_back(partition);
  Model().RebuildViews();
  TPythonPeer py(Proxy() + R"PY(
t = p.OPCGetDevList()
s = t['System']
print(list(t), list(s))
port = s['Ports']['Port'][0]
print(s['Ports']['Count'], list(port), repr(port['Address']), port['GIndex'])
d = port['Devices']
print(d['Count'], repr(d['Device'][0]['Address']), d['Device'][0]['GIndex'])
sec = s['Sections']
print(sec['Count'], repr(sec['Section'][0]['Number']), sec['Section'][0]['GIndex'])
print(s['GpSections'])
)PY");
  EXPECT_EQ(py.Line(), "['System'] ['Ports', 'Sections', 'GpSections']");
  EXPECT_EQ(py.Line(), "1 ['Address', 'Guid', 'GIndex', 'Devices'] '1.0.0.0 ' 1");
  EXPECT_EQ(py.Line(), "1 '1.0.5.0 ' 2");
  EXPECT_EQ(py.Line(), "1 '12 ' 12");
  // Without groups the member is still there, with a count of 0 and an empty array.
  EXPECT_EQ(py.Line(), "{'Count': 0, 'GpSection': []}");
  // The call document as the bridge was answered.
  std::ifstream file(Dir() / "XMLLOGS" / std::string(services::kOpcConfigurationFile),
                     std::ios::binary);
  ASSERT_TRUE(file.is_open());
  std::stringstream text;
  text << file.rdbuf();
  rpc::TRpcFunction saved;
  // The file holds a whole request document, so it is read back with the request parser: the
  // method's name and one parameter, whose System has the three members seen above.
  saved.ParseRequestXML(text.str());
  EXPECT_EQ(saved.GetObjectMethod(), "OPCGetDevList");
  ASSERT_EQ(saved.GetCount(), 1);
  EXPECT_EQ(saved.GetItem(0).GetAsStruct()->GetItemByName("System").GetAsStruct()->GetCount(), 3);
  // No OPCPing was sent in this test, yet OPC is enabled once the list has been fetched.
  EXPECT_TRUE(form_->ScriptHost()->GetOpcEnabled());
}

TEST(OpcTree, PortListsPanelsWhenOneOfItsDevicesHasDevicesBehindIt) {
  model::TRSDevice panel, behind, direct;
  // In the address 0x01030400 the second byte, 3, is the panel's and the third, 4, the device's
  // own. The direct device has 0 in the second byte.
  panel.SetAddressTree(0x01030000);
  behind.SetAddressTree(0x01030400);
  direct.SetAddressTree(0x01000700);
  EXPECT_EQ(services::CountPortPanels({&direct}), 0);
  panel.AddSubDevice(&behind);
  // Only the panel is counted: the direct device adds nothing, and a null entry is passed over.
  EXPECT_EQ(services::CountPortPanels({&direct, &panel, nullptr}), 1);
  // Locals are destroyed in reverse order, `behind` before `panel`, so the link is undone while
  // both still exist.
  panel.RemoveSubDevice(&behind);
}

}  // namespace
