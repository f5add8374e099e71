// The gateway form over real TCP: the event calls to subscribers with a
// call-back address (their filters, a subscriber that stops answering), the
// main client's network log, and the last configuration saved and re-applied.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/events/EventRoad.h"
#include "core/events/RpcEventStruct.h"
#include "devconf/RsCommands.h"
#include "model/devices/RSDevice.h"
#include "platform/Messages.h"
#include "services/gateway/GatewayForm.h"
#include "tests/services/gateway/GatewayFixture.h"
#include "tests/services/PythonPeer.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;

namespace {

// A file that is missing or cannot be opened gives an empty string rather than an error, so a
// wrong path shows up as a failed comparison in the caller. Binary mode keeps the bytes as they
// were written.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds on the gateway fixture for tests that call the form directly, beside a Python peer. The
// form handles its messages only while the test thread pumps them, so a test that waits for an
// effect inside the form goes through PumpUntil instead of sleeping.
class GatewayForm : public GatewayCore {
 protected:
  // This string replaces the base's text instead of adding to it, so the password is repeated;
  // without it the logins made by sub() would be refused.
  std::string CoreValues() const override {
    return "\"Password\"=\"pa55\"\r\n\"CreateWriteFile\"=dword:00000001\r\n";
  }
  // Handles the window's messages until `done` holds (a guard against a
  // hang, not a measured time).
  template <class Done>
  bool PumpUntil(Done done) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < guard) platform::ProcessMessages(5);
    // The condition is asked once more, so one that came true during the last pump still counts;
    // false means the 20 seconds ran out.
    return done();
  }
  // Creates a device in the form's model and returns it, or null when creation gives a negative
  // index or the object is of another class. The address packs one part per byte from the top:
  // 0x02010300 is port 2, pult 1, device 3, with a zero last byte.
  model::TRSDevice* Device(std::uint64_t address, std::int32_t id) {
    core::TRecDev r;
    r.ID = id;
    r.Key = -1;
    r.Address = address;
    r.Type = 4;
    r.Version = 100;
    const int i = form_->CreateDeviceObject(nullptr, r);
    return i < 0 ? nullptr
                 : dynamic_cast<model::TRSDevice*>(
                       (*form_->Model().Devices)[static_cast<std::size_t>(i)]);
  }
};

}  // namespace

// Four subscribers differ in one respect each: one hears everything sent here, one only port 3,
// one drops its connections, one has no call-back address. The script blocks on stdin while the
// test fires the calls, and each "go" releases its next group of checks.
TEST_F(GatewayForm, EventCallsGoToSubscribersWithACallbackAddressTheBitAndTheAddress) {
  TPythonPeer py(Py() + R"PY(
import socket
every = Callbacks(); port3 = Callbacks()
# Takes each connection and closes it unanswered.
dead = socket.socket(); dead.bind(('127.0.0.1', 0)); dead.listen(16)
def serve():
    while True:
        c, _ = dead.accept(); c.close()
threading.Thread(target=serve, daemon=True).start()
cb = lambda port: {'IPSERVER': '127.0.0.1', 'PORTSERVER': port}
sub(p, SCRIBE=3, SCRIBEPORTS='SCRIBEALLPORTS', **cb(every.port))
sub(p, SCRIBE=1, PORTS=[{'NUMBERPORT': {'ADDRPORT': 3}, 'SCRIBEDEVICES': 'SCRIBEALLDEVICES'}], **cb(port3.port))
sub(p, SCRIBE=1, SCRIBEPORTS='SCRIBEALLPORTS', **cb(dead.getsockname()[1]))
# From the connection: no call-back address, no event calls.
sub(p, SCRIBE=531, SCRIBEPORTS='SCRIBEALLPORTS')
print(every.port)
sys.stdin.readline()
for method, params in every.calls(3):
    s = params[0]
    print(method, list(s))
    if method == 'ONRSEVENT':
        print(s['DATAEVENTS']['ADDRESS'], s['DATAEVENTS']['TYPE'])
    else:
        print(s['ADDRESS'], s['TYPE'], s['NAMETYPE'] != '')
sys.stdin.readline()
print(len(every.wait(4)), [m for m, _ in port3.calls(1)])
)PY");
  // The script prints the port after its fourth sub(), so reading this line also waits until all
  // four records exist.
  const int everyPort = std::stoi(py.Line());
  ASSERT_EQ(services_.GatewayClients().Count(), 4);
  model::TRSDevice* device = Device(0x02010300, 41);
  ASSERT_NE(device, nullptr);
  core::TRPCRSENEMTS event;
  event.SetSource(device);
  event.SetKind(core::TRPCRSENEMTS::kNewEvent);
  // These three calls are what every.calls(3) collects, and the order of the expected lines below
  // is the order in which they are made.
  form_->OnGatewayEvent(event);
  form_->ObjectStateToGateway(device);
  form_->BroadcastNewDevice(device);
  // Starts as false, so the true checked below can only come from the call.
  bool handled = false;
  // No RS command catalogue: the initiative is taken and nothing is sent.
  form_->OnGatewayInitiative(device, std::string("\x02\x03\x01", 3), handled);
  EXPECT_TRUE(handled);
  py.Send("go");
  EXPECT_EQ(py.Line(), "ONRSEVENT ['GUID', 'DATAEVENTS']");
  EXPECT_EQ(py.Line(), "{'ADDRDEVICE': 3, 'ADDRPULT': 1, 'ADDRPORT': 2} 4");
  EXPECT_EQ(py.Line(),
            "ONCHANGESTATEELEMENTS ['GUID', 'ADDRESS', 'TYPE', 'NAMETYPE', 'STATE', 'NAMESTATE']");
  EXPECT_EQ(py.Line(), "{'ADDRDEVICE': 3, 'ADDRPULT': 1, 'ADDRPORT': 2} 4 True");
  EXPECT_EQ(
      py.Line(),
      "ONNEWDEVICE ['GUID', 'ADDRESS', 'NAMETYPE', 'TYPE', 'NAMEDEVICE', 'VERSION', 'ZONES']");
  EXPECT_EQ(py.Line(), "{'ADDRDEVICE': 3, 'ADDRPULT': 1, 'ADDRPORT': 2} 4 True");
  // The subscriber that closed the connection goes at its first failed call.
  EXPECT_TRUE(PumpUntil([&] { return services_.GatewayClients().Count() == 3; }));
  // A device of port 3 reaches the port's subscriber alone of the two.
  model::TRSDevice* other = Device(0x03000500, 42);
  ASSERT_NE(other, nullptr);
  core::TRPCRSENEMTS second;
  second.SetSource(other);
  form_->OnGatewayEvent(second);
  py.Send("go");
  // The first subscriber has its three earlier calls plus this one, 4 in all. The other has a
  // single call, which shows that nothing about the port 2 device reached it.
  EXPECT_EQ(py.Line(), "4 ['ONRSEVENT']");
  // Each call went through the main client's log: a line and its file,
  // numbered by the counter the incoming calls share.
  std::string number;
  // Several subscribers received ONRSEVENT, so the port picks out the line of the first one. Its
  // caption has the form "number:method": "7:ONRSEVENT" would give "7", the name of the file.
  for (const core::TNetLogLine& line : form_->NetLog().Lines())
    if (line.Image == core::TNetLog::kOutgoing && line.Caption.ends_with(":ONRSEVENT") &&
        line.Port == std::to_string(everyPort)) {
      number = line.Caption.substr(0, line.Caption.find(':'));
      break;
    }
  ASSERT_FALSE(number.empty());
  // The files go through the network log's writer thread.
  ASSERT_TRUE(core::FlushXmlLog(10000));
  const std::string first = ReadAll(Dir() / "XMLLOGS" / "OUTCOMING" / (number + ".txt"));
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(first.rfind("Port=" + std::to_string(everyPort) + " IP=127.0.0.1 <?xml", 0), 0u)
      << first.substr(0, 80);
  EXPECT_NE(first.find("<name>DATAEVENTS</name>"), std::string::npos);
  EXPECT_NE(ReadAll(Dir() / "xml_log_rpc.txt").find("запущен rs драйвер"_w), std::string::npos);
}

TEST_F(GatewayForm, AFullNetworkLogStartsAgainAtFileOne) {
  // 501 lines are enough for the next call to find the log full. The test does not pin down the
  // exact limit.
  for (int i = 0; i < 501; ++i) form_->NetLog().AddLine("M", core::TNetLog::kIncoming, "t", "h", 1);
  rpc::TRpcFunction call;
  call.SetObjectMethod("Out");
  // The hook is called by itself, without executing the call, so nobody has to listen on port 9.
  Door().ClientBeforeExecute(call, "127.0.0.1", 9);
  ASSERT_EQ(form_->NetLog().Lines().size(), 1u);
  EXPECT_EQ(form_->NetLog().Lines()[0].Caption, "1:Out");
  ASSERT_TRUE(core::FlushXmlLog(10000));
  EXPECT_EQ(ReadAll(Dir() / "XMLLOGS" / "OUTCOMING" / "1.txt").rfind("Port=9 IP=127.0.0.1 ", 0),
            0u);
}

TEST_F(GatewayForm, OnlyASucceededConfigurationOfOneParameterIsSavedAndItIsReappliedAtStart) {
  std::vector<std::string> applied;
  // The branch notes who ran it and how many PORTS it got, -1 if there are none. A null Client
  // marks a run from the saved file. BAD fails before the note is made, so the list holds only
  // accepted runs.
  Door().SetBranch("SetConfigurationHwSrv", [&](TGatewayRequest& r) {
    if (r.Request.ItemExists("BAD")) return r.Fail(129);
    const int i = r.Request.IndexOfName("PORTS");
    applied.push_back(std::string(r.Client != nullptr ? "client " : "start ") +
                      std::to_string(i >= 0 ? r.Request.GetItem(i).GetAsArray()->GetCount() : -1));
  });
  const std::filesystem::path file = Dir() / "XMLLOGS" / "LastBase.xml";
  TPythonPeer py(Py() + R"PY(
g = sub(p, SCRIBE=48)['RESULTDATA']['GUID']
print(call(p.SetConfigurationHwSrv, {'GUID': g, 'PORTS': [1, 2]}))
sys.stdin.readline()
print(call(p.SetConfigurationHwSrv, {'GUID': g, 'PORTS': [1, 2, 3], 'BAD': 1}))
print(call(p.SetConfigurationHwSrv, {'GUID': g, 'PORTS': [1, 2, 3]}, 'second'))
sub(p, SCRIBE=16)
print(call(p.SetConfigurationHwSrv, {'GUID': g, 'PORTS': [1, 2, 3]}))
)PY");
  EXPECT_EQ(py.Line(), "{'RESULT': 'METHOD IS EXECUTE'}");
  // Read while the script waits on stdin, so the file can only hold the first request.
  const std::string saved = ReadAll(file);
  EXPECT_NE(saved.find("<methodName>SetConfigurationHwSrv</methodName>"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  py.Send("go");
  EXPECT_EQ(py.Line(), "(129, 'RsCommand parameters are not correct')");
  EXPECT_EQ(py.Line(), "{'RESULT': 'METHOD IS EXECUTE'}");
  // The renewed subscription took the old token away.
  EXPECT_EQ(py.Line(), "(128, 'GUID is not correct')");
  EXPECT_EQ(ReadAll(file), saved) << "only the first request was to be kept";
  // The two-parameter call was applied although it was not saved; the failed and the refused one
  // left no entry.
  EXPECT_EQ(applied, (std::vector<std::string>{"client 2", "client 3"}));

  applied.clear();
  ASSERT_TRUE(form_->OnLoadLastConfiguration);
  form_->OnLoadLastConfiguration();
  // The two ports are those of the first request. It is applied although its token has since been
  // renewed, because this run has no subscriber.
  EXPECT_EQ(applied, (std::vector<std::string>{"start 2"}));
  // This run adds another "start 2", hence the clear before the next part.
  EXPECT_TRUE(Door().LoadLastConfiguration());

  // A cut file, one whose parameter is no struct, no file: false, nothing applied.
  applied.clear();
  const std::vector<std::string> broken = {
      saved.substr(0, saved.size() / 2),
      "<?xml version=\"1.0\"?><methodCall><methodName>X</methodName><params><param><value>"
      "<int>1</int></value></param></params></methodCall>"};
  for (const std::string& text : broken) {
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before it is loaded.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_FALSE(Door().LoadLastConfiguration()) << text;
  }
  std::filesystem::remove(file);
  EXPECT_FALSE(Door().LoadLastConfiguration());
  EXPECT_TRUE(applied.empty());
}

TEST_F(GatewayForm, InitiativesGoDecodedToTheSubscribersOfTheirBitOnly) {
  TPythonPeer py(Py() + R"PY(
readers = Callbacks(); events = Callbacks()
cb = lambda port: {'IPSERVER': '127.0.0.1', 'PORTSERVER': port}
sub(p, SCRIBE=512, SCRIBEPORTS='SCRIBEALLPORTS', **cb(readers.port))
sub(p, SCRIBE=3, SCRIBEPORTS='SCRIBEALLPORTS', **cb(events.port))
print('ready')
sys.stdin.readline()
for method, params in readers.calls(1):
    r = params[0]['READERS']
    print(method, list(params[0]), r['ADDRESS'], r['RSCOMMINITIATIVE']['RESULT'], r['RSCOMMINITIATIVE']['RESULTDATA']['CODEERROR'])
# Its first call is the event sent after the initiative.
print([m for m, _ in events.calls(1)])
)PY");
  EXPECT_EQ(py.Line(), "ready");
  model::TRSDevice* device = Device(0x02010300, 41);
  ASSERT_NE(device, nullptr);
  // An empty catalogue: the frame's command is unknown, and the error
  // struct of 131 stands for the decoded message.
  devconf::CreateRSCommandCatalogue();
  bool handled = false;
  form_->OnGatewayInitiative(device, std::string("\x02\x03\x7E\x01", 4), handled);
  // The catalogue is shared state outside the fixture, so it is released here and not left to the
  // next test.
  devconf::FreeRSCommandCatalogue();
  EXPECT_TRUE(handled);
  core::TRPCRSENEMTS event;
  event.SetSource(device);
  // That a call did not arrive cannot be waited for, so this event serves as a marker: had the
  // initiative gone to the second subscriber too, it would be the first name in its list.
  form_->OnGatewayEvent(event);
  py.Send("go");
  EXPECT_EQ(py.Line(),
            "ONINITIATIVE ['GUID', 'READERS'] {'ADDRDEVICE': 3, 'ADDRPULT': 1, "
            "'ADDRPORT': 2} METHOD IS ERROR 131");
  EXPECT_EQ(py.Line(), "['ONRSEVENT']");
}
