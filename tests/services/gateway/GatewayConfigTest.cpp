// A gateway client takes over the line configuration, over real TCP with
// Python as the client: the port count, the port settings and open states,
// the devices of a direct and of a console line with their poll weights,
// and the saved configuration applied again at the next start. COM3 is a
// pseudo-terminal with a simulated device at address 5.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "access/Access.h"
#include "core/window/KesCore.h"
#include "core/window/ModelArrays.h"
#include "core/window/SettingsTree.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "tests/services/gateway/GatewayFixture.h"
#include "tests/services/PythonPeer.h"
#include "tools/rs485sim/Rs485Sim.h"

namespace kes::services {
namespace {

using namespace std::chrono_literals;
using testing::GatewayCore;
using testing::PumpUntil;
using testing::TPythonPeer;

constexpr uint64_t At(uint64_t port, uint64_t panel, uint64_t device) {
  return port << 24 | panel << 16 | device << 8;
}

// The request of a client that takes over COM3 with one device.
constexpr const char* kTakeOver = R"PY(
take = {'COUNTPORTS': 2,
        'PORTS': [{'NUMBERPORT': 3, 'PORTSTATE': 'OPEN', 'LOOPSTATE': 'ACTIVE'}],
        'DEVICES': [{'ADDRESS': {'ADDRPORT': 3, 'ADDRDEVICE': 5}, 'TYPE': 2, 'VERSION': 300}]}
)PY";

// Ties a gateway core to a simulated RS-485 line. The simulator must be running before the core's
// settings are written, and must outlast the lines that talk to it.
class GatewayConfig : public GatewayCore {
 protected:
  void SetUp() override {
    GatewayCore::SetUp();
    access::InstallAccessCreators();
  }
  void BeforeCreate() override {
    // The numbers agree with the request in kTakeOver: address 5, type 2, and 44 as the low byte
    // of version 300 (300 - 256). What the simulated device reports therefore matches what the
    // client wrote.
    sim_.AddDevice(5, 2, 44);
    // Has to come before Values(), which writes the simulator's path into the settings for COM3.
    sim_.Start((Dir() / "ttyCOM3").string());
    folder_->SetCoreValues(Values());
  }
  // The extra lines go in before the Ports section header, so they join the last section of
  // CoreValues() and not the list of ports. COM2 points to a path that does not exist, which gives
  // the cases a port that cannot be opened.
  std::string Values(const std::string& more = "") const {
    return CoreValues() + more +
           "\r\n[HKEY_LOCAL_MACHINE\\Software\\kescore\\Ports]\r\n\"COM3\"=\"" + sim_.Path() +
           "\"\r\n\"COM2\"=\"" + (Dir() / "no-such-tty").string() + "\"\r\n";
  }
  void TearDown() override {
    // The lines are closed first and the simulator stops last, so no active line loses its other
    // end while the core is being taken down.
    StopLines();
    GatewayCore::TearDown();
    sim_.Stop();
  }
  void StopLines() {
    // TearDown also runs when set-up failed or a test ended between two cores, so there may be no
    // form or no line manager to stop.
    if (!form_ || form_->mRSS() == nullptr) return;
    for (int i = 0; i < Manager().Ports().Count(); ++i)
      if (lines::TComPortProperty* p = Manager().Ports().GetItem(i)) p->SetActive(false);
  }
  lines::TMRSS& Manager() { return *form_->mRSS(); }
  // The port must exist in the manager, since the pointer is dereferenced unchecked. Session()
  // below rests on the same condition.
  lines::TComPortProperty& Options(int com) { return *Manager().FindPortByNumber(com); }
  lines::TRebuildRSS& Session(int com) { return *Options(com).Session(); }
  // Gives null both for an unknown address and for an entry that is not a TRSDevice, so callers
  // need only one test.
  model::TRSDevice* DeviceAt(uint64_t address) {
    core::TModelArrays& m = form_->Model();
    const int i = m.IndexOfDeviceByAddress(address);
    return i < 0 ? nullptr : dynamic_cast<model::TRSDevice*>((*m.Devices)[std::size_t(i)]);
  }
  // Looks through everything the simulator has recorded since the last ClearRequests(), so an old
  // poll counts as well as a new one.
  bool Polled(uint8_t address) const {
    for (const auto& r : sim_.Requests())
      if (r.address == address) return true;
    return false;
  }

  rs485sim::TSimulator sim_;
};

// The script stops at readline after its first request, so the state it left can be checked before
// the refused requests arrive. The second half destroys the core and builds another on the same
// folder and simulator, where only LastBase.xml can bring the device back.
TEST_F(GatewayConfig, AClientTakesOverALineAndTheNextStartAppliesItAgain) {
  TPythonPeer py(Py() + kTakeOver + R"PY(
g = sub(p, SCRIBE=48)['RESULTDATA']['GUID']
take['GUID'] = g
print(p.SetConfigurationHwSrv(take))
sys.stdin.readline()
# The last: a document too large to keep in LastBase.xml.
for bad in [{'PORTS': [{'NUMBERPORT': 0}]}, {'PORTS': [{'NUMBERPORT': 128}]}, {'COUNTPORTS': 100000},
            {'COUNTPORTS': 3, 'PAD': 'x' * (17 << 20)}]:
    print(call(p.SetConfigurationHwSrv, dict(bad, GUID=g)))
)PY");
  EXPECT_EQ(py.Line(), "{'RESULT': 'METHOD IS EXECUTE'}");
  EXPECT_EQ(Manager().CountCollectPorts(), 6) << "a count below six gives six";
  // Kept as a reference so that its address can be compared later: the refused requests must leave
  // this very session in place.
  lines::TRebuildRSS& line = Session(3);
  // The line thread may be reopening the port just then (a reopen closes it
  // first), which a slow machine shows after the answer.
  EXPECT_TRUE(PumpUntil([&] { return !line.IsPortClosed(); }, 20s)) << "port 3 never opened";
  EXPECT_TRUE(Options(3).Active());
  // Without PRIORITYDEVICE or RPCSTATUSDEVICE in the request, a device gets weight 4.
  EXPECT_EQ(line.Weight(5), 4);
  EXPECT_EQ(line.GetDeviceType(5), 2);
  EXPECT_EQ(line.GetVersion(5), 44u) << "the low byte of 300";
  model::TRSDevice* device = DeviceAt(At(3, 0, 5));
  ASSERT_NE(device, nullptr) << "3.0.5.0 was to be made";
  EXPECT_TRUE(device->RpcStatus);
  EXPECT_TRUE(form_->TransferInProgress());
  EXPECT_TRUE(PumpUntil([&] { return Polled(5); }, 20s)) << "port 3 never polled address 5";
  const std::filesystem::path saved = Dir() / "XMLLOGS" / "LastBase.xml";
  EXPECT_TRUE(std::filesystem::exists(saved));

  // Taken while the script is still waiting, so it is the size left by the accepted request alone.
  const auto savedSize = std::filesystem::file_size(saved);
  py.Send("go");
  EXPECT_EQ(py.Line(), "(116, 'Range check error')");
  EXPECT_EQ(py.Line(), "(116, 'Range check error')");
  EXPECT_EQ(py.Line(), "(116, 'Range check error')");
  // The document here is padded by 17 << 20 characters, about 17.8 million. Its port count of 3
  // would be accepted on its own; the size is what gets it refused.
  EXPECT_EQ(py.Line(), "(116, 'Range check error')");
  EXPECT_EQ(std::filesystem::file_size(saved), savedSize) << "LastBase.xml kept as it was";
  // It is the request for 100000 ports that this line tests, since a count of 3 would have given
  // six as well.
  EXPECT_EQ(Manager().CountCollectPorts(), 6) << "a refused count changes nothing";
  EXPECT_EQ(&Session(3), &line) << "nor are the sessions made again";
  EXPECT_EQ(Session(3).Weight(5), 4);

  // The next start, with the last configuration to be applied again.
  StopLines();
  // From here on the references and pointers taken from the first core, line and device among
  // them, must not be used.
  form_.reset();
  // Switches on the re-applying of the saved configuration. The port paths are written again with
  // it, because the whole set of values is replaced.
  folder_->SetCoreValues(Values("\"LoadParamHwSrv\"=dword:00000001\r\n"));
  // Done after the lines have stopped, so a poll of address 5 seen later can only come from the
  // new core.
  sim_.ClearRequests();
  form_ = std::make_unique<core::TfrmKesCore>(&services_);
  form_->Create();
  // No client sends a configuration to this core. The device appears some time after Create(), so
  // the messages are pumped until it does.
  ASSERT_TRUE(PumpUntil([&] { return DeviceAt(At(3, 0, 5)) != nullptr; }, 20s))
      << "LastBase.xml was not applied at start";
  EXPECT_EQ(Session(3).Weight(5), 4);
  EXPECT_EQ(Session(3).GetDeviceType(5), 2);
  EXPECT_TRUE(Options(3).Active());
  EXPECT_TRUE(PumpUntil([&] { return Polled(5); }, 20s)) << "the re-applied line does not poll";
}

// Each send() copies the base device and then replaces or, for None, removes members. The requests
// all go to address 5 of the same session, so what one leaves behind is the starting point of the
// next, and the rows below depend on their order.
TEST_F(GatewayConfig, DeviceMembersSetTypeVersionAndWeightOfADirectLine) {
  // The line stays closed: no poll changes what the request wrote.
  TPythonPeer py(Py() + R"PY(
g = sub(p, SCRIBE=48)['RESULTDATA']['GUID']
dev = {'ADDRESS': {'ADDRPORT': 3, 'ADDRDEVICE': 5}, 'TYPE': 2, 'VERSION': 300}
def send(**kw):
    d = dict(dev)
    for k, v in kw.items():
        if v is None: d.pop(k)
        else: d[k] = v
    print(call(p.SetConfigurationHwSrv, {'GUID': g, 'DEVICES': [d]}))
    sys.stdin.readline()
send()
send(PRIORITYDEVICE=-1)
send(PRIORITYDEVICE=0)
send(RPCSTATUSDEVICE='OFF')
send(RPCSTATUSDEVICE='ON')
send(RPCSTATUSDEVICE='OFF', PRIORITYDEVICE=-1)
send(VERSION=None, TYPE=7)
send(VERSION='x', TYPE=9)
send(VERSION=301, PRIORITYDEVICE='x')
send(RPCSTATUSDEVICE=5, TYPE=11)
send(TYPE=70000)
send(ADDRESS={'ADDRPORT': 200, 'ADDRDEVICE': 5})
send(ADDRESS={'ADDRPORT': 3, 'ADDRDEVICE': 5, 'ADDRELEMENT': 1}, TYPE='x')
)PY");
  struct TCase {
    const char* answer;
    int weight, type;
    unsigned version;
  };
  const std::string ok = "{'RESULT': 'METHOD IS EXECUTE'}";
  // The first six rows fix the weight: 4 by default, 129 for priority -1, 255 for priority 0, 128
  // when switched off, 4 when switched on, and 129 again when off and -1 come together, so the
  // priority wins. Type 9 is kept although the bad VERSION ends that request with an error, while
  // type 11 is not, because the bad RPCSTATUSDEVICE is met before the type is stored.
  const TCase cases[] = {
      {ok.c_str(), 4, 2, 44},
      {ok.c_str(), 129, 2, 44},
      {ok.c_str(), 255, 2, 44},
      {ok.c_str(), 128, 2, 44},
      {ok.c_str(), 4, 2, 44},
      {ok.c_str(), 129, 2, 44},
      // Without VERSION the element ends after type and weight.
      {ok.c_str(), 4, 7, 44},
      {"(115, 'Unknown attribute type')", 4, 9, 44},
      // PRIORITYDEVICE is read without a kind test: what came before stays.
      {"(1001, 'PRIORITYDEVICE')", 4, 2, 45},
      {"(1001, 'RPCSTATUSDEVICE')", 4, 2, 45},
      {"(1001, 'Range check error')", 4, 2, 45},
      {"(1001, 'Range check error')", 4, 2, 45},
      // A TYPE that is no integer skips the element.
      {ok.c_str(), 4, 2, 45},
  };
  for (const TCase& c : cases) {
    const std::string line = py.Line();
    // For the generic code 1001 only the start of the answer is compared; the text in the table
    // then just names the case in a failure message.
    if (std::string(c.answer).rfind("(1001", 0) == 0)
      EXPECT_EQ(line.substr(0, 6), "(1001,") << c.answer << " / " << line;
    else
      EXPECT_EQ(line, c.answer);
    EXPECT_EQ(Session(3).Weight(5), c.weight) << c.answer;
    EXPECT_EQ(Session(3).GetDeviceType(5), c.type) << c.answer;
    // Only the low byte is stored: 300 gives 44 and 301 gives 45. The 45 stays through the later
    // rows, since none of them gets as far as writing a version.
    EXPECT_EQ(Session(3).GetVersion(5), c.version) << c.answer;
    // Releases the script only after the checks, as the next request would overwrite the values
    // being read.
    py.Send("go");
  }
  EXPECT_TRUE(Session(3).IsPortClosed());
}

TEST_F(GatewayConfig, ConfiguredAddressesArePresentAndConsoleLinesTakeTheirRecords) {
  lines::TRebuildRSS& direct = Session(3);
  // Marked absent beforehand, so that a device found present afterwards must have been put there
  // by the request.
  for (int a : {6, 7, 8}) direct.SetAbsent(a, true);
  TPythonPeer py(Py() + R"PY(
g = sub(p, SCRIBE=48)['RESULTDATA']['GUID']
def at(port, dev, panel=0):
    return {'ADDRPORT': port, 'ADDRPULT': panel, 'ADDRDEVICE': dev}
print(p.SetConfigurationHwSrv({'GUID': g,
    'DEVICES': [{'ADDRESS': at(3, 6), 'TYPE': 4, 'VERSION': 1, 'PRIORITYDEVICE': -1},
                {'ADDRESS': at(3, 7), 'TYPE': 4, 'VERSION': 1},
                {'ADDRESS': at(3, 8), 'TYPE': 4, 'VERSION': 1, 'PRIORITYDEVICE': 0},
                {'ADDRESS': at(4, 0, 2), 'TYPE': 0, 'VERSION': 120},
                {'ADDRESS': at(4, 7, 2), 'TYPE': 300, 'VERSION': 5},
                {'ADDRESS': at(4, 0, 3), 'TYPE': 0, 'RPCSTATUSDEVICE': 'OFF'}],
    'PORTS': [{'NUMBERPORT': 4, 'TYPEPROTOCOL': 2}]}))
)PY");
  EXPECT_EQ(py.Line(), "{'RESULT': 'METHOD IS EXECUTE'}");
  EXPECT_FALSE(direct.IsAbsent(6)) << "weight 129 joins the present set";
  EXPECT_FALSE(direct.IsAbsent(7)) << "weight 4 joins the present set";
  EXPECT_TRUE(direct.IsAbsent(8)) << "weight 255 does not";
  for (int a : {6, 7, 8}) {
    model::TRSDevice* d = DeviceAt(At(3, 0, a));
    ASSERT_NE(d, nullptr) << a;
    EXPECT_TRUE(d->RpcStatus) << a;
  }

  // The port pass ran first: port 4 polls through consoles.
  EXPECT_EQ(Options(4).LoopInterface(), lines::TLoopInterface::loopPKU);
  // A copy of the record for console 2. Mind the order of arguments: the script's at(4, 7, 2) is
  // port, device, panel, while At(4, 2, 7) below is port, panel, device. Device 0 stands for the
  // console itself.
  const lines::TTpPKU two = Session(4).GetConsoleDevice(2);
  EXPECT_EQ(two.Address, 2);
  EXPECT_EQ(two.InService, 1);
  EXPECT_EQ(two.Type, 0);
  EXPECT_EQ(two.Version, 120);
  ASSERT_NE(two.Device(7), nullptr);
  EXPECT_EQ(two.Device(7)->Address, 7);
  // TYPE 300 is cut to 300 - 256 = 44, without the range error that 70000 brings on a direct line.
  EXPECT_EQ(two.Device(7)->Type, 44) << "the low byte of TYPE";
  EXPECT_EQ(two.Device(7)->Version, 0u) << "the console reports it itself";
  // Address 0 marks an empty record. The model has no device for console 3 either, as the last
  // check shows.
  EXPECT_EQ(Session(4).GetConsoleDevice(3).Address, 0) << "a console switched off stores nothing";
  model::TRSDevice* console = DeviceAt(At(4, 2, 0));
  model::TRSDevice* behind = DeviceAt(At(4, 2, 7));
  ASSERT_NE(console, nullptr);
  ASSERT_NE(behind, nullptr);
  EXPECT_FALSE(console->RpcStatus) << "a console is not flagged";
  EXPECT_TRUE(behind->RpcStatus);
  EXPECT_EQ(DeviceAt(At(4, 3, 0)), nullptr);
}

// The script and the table run in step, one request to one row. The settings of ports 5 and 6
// carry over between rows, so a row that expects no change relies on the values an earlier row
// set.
TEST_F(GatewayConfig, PortSettingsAndLoopStatesFollowTheirMembers) {
  TPythonPeer py(Py() + R"PY(
g = sub(p, SCRIBE=48)['RESULTDATA']['GUID']
cases = [
    {'COUNTPORTS': 2},
    {'COUNTPORTS': 8},
    {'PORTS': [{'TYPEPORT': 'com', 'NUMBERPORT': 5, 'TYPEPROTOCOL': 2, 'TYPECONVERTER': 1, 'PORTPRIORITY': 3}]},
    {'PORTS': [{'NUMBERPORT': 5, 'TYPEPROTOCOL': 0, 'TYPECONVERTER': 3, 'PORTPRIORITY': 7}, {'NUMBERPORT': 6, 'TYPEPROTOCOL': 3}]},
    {'PORTS': [{'TYPEPORT': 'UDP', 'NUMBERPORT': 5, 'TYPEPROTOCOL': 1}, {'NUMBERPORT': 6, 'TYPEPROTOCOL': 2}]},
    {'PORTS': [{'NUMBERPORT': 3, 'PORTSTATE': 'OPEN', 'LOOPSTATE': 'ACTIVE'}]},
    {'PORTS': [{'NUMBERPORT': 3, 'LOOPSTATE': 'active'}]},
    {'PORTS': [{'NUMBERPORT': 3, 'LOOPSTATE': 'ACTIVE'}, {'PORTSTATE': 'CLOSE', 'LOOPSTATE': 'X'}]},
    {'PORTS': [{'NUMBERPORT': 4}]},
    {'PORTS': [{'NUMBERPORT': 'x'}]},
    {'PORTS': [{'NUMBERPORT': 5, 'PORTSTATE': 1}]},
    {'PORTS': [{'NUMBERPORT': 5, 'PORTBAUD': -1}]},
    {'PORTS': [7]},
    {'PORTS': [{'NUMBERPORT': 3, 'PORTSTATE': 'OPEN', 'LOOPSTATE': 'ACTIVE'}, {'NUMBERPORT': 3, 'PORTSTATE': 'CLOSE'}]},
    {'PORTS': [{'NUMBERPORT': 2, 'LOOPSTATE': 'ACTIVE'}]},
    {'PORTS': [{'NUMBERPORT': 2, 'PORTSTATE': 'OPEN'}]},
]
for c in cases:
    print(call(p.SetConfigurationHwSrv, dict(c, GUID=g)))
    sys.stdin.readline()
)PY");
  using lines::TInterfacePI;
  using lines::TLoopInterface;
  using lines::TLoopPriority;
  const std::string ok = "{'RESULT': 'METHOD IS EXECUTE'}";
  const std::string kind = "(115, 'Unknown attribute type')";
  // Only a prefix: rows with this answer accept any message text after the code.
  const std::string generic = "(1001,";
  // Needs both halves, since a port can be open without being polled and an active flag alone does
  // not show that the port opened.
  auto open = [&](int com) { return !Session(com).IsPortClosed() && Options(com).Active(); };
  struct TCase {
    // Holds looks at the live core when called, after the answer has come and before the script
    // goes on. Rows that expect an error about a wrong value just return true there and test the
    // answer alone.
    const char* what;
    std::string answer;
    std::function<bool()> holds;
  };
  const TCase cases[] = {
      {"a count below six gives six", ok, [&] { return Manager().CountCollectPorts() == 6; }},
      {"eight ports, eight check items", ok,
       [&] {
         return Manager().CountCollectPorts() == 8 &&
                form_->SettingsTree().PortChecks().size() == 8;
       }},
      {"\"com\" is a serial line; its settings are taken", ok,
       [&] {
         // Here TYPEPROTOCOL 2 becomes loopPKU, TYPECONVERTER 1 becomes pii7520 and PORTPRIORITY 3
         // becomes lpNormalPriority.
         return Options(5).LoopInterface() == TLoopInterface::loopPKU &&
                Options(5).InterfacePI() == TInterfacePI::pii7520 &&
                Options(5).PriorityPort() == TLoopPriority::lpNormalPriority;
       }},
      {"values without a meaning change nothing", ok,
       [&] {
         // Protocol 0, converter 3 and priority 7 leave port 5 as the row before set it, and
         // protocol 3 leaves port 6 at loopStandart. The answer is still a success.
         return Options(5).LoopInterface() == TLoopInterface::loopPKU &&
                Options(5).InterfacePI() == TInterfacePI::pii7520 &&
                Options(5).PriorityPort() == TLoopPriority::lpNormalPriority &&
                Options(6).LoopInterface() == TLoopInterface::loopStandart;
       }},
      {"another TYPEPORT ends the pass silently", ok,
       [&] {
         // The UDP element comes first, so the pass ends before port 6 is reached: its protocol 2,
         // valid in itself, is not applied either.
         return Options(5).LoopInterface() == TLoopInterface::loopPKU &&
                Options(6).LoopInterface() == TLoopInterface::loopStandart;
       }},
      {"opened and active", ok, [&] { return open(3); }},
      {"LOOPSTATE is compared exactly: \"active\" closes", ok,
       [&] { return Session(3).IsPortClosed() && !Options(3).Active(); }},
      {"an element without NUMBERPORT is skipped by both passes", ok, [&] { return open(3); }},
      {"without LOOPSTATE no port polls", ok,
       [&] { return !Options(3).Active() && !Options(4).Active(); }},
      {"NUMBERPORT of another kind", kind, [] { return true; }},
      {"PORTSTATE of another kind", kind, [] { return true; }},
      {"a negative PORTBAUD", generic, [] { return true; }},
      {"a loop-state element that is no struct", generic, [] { return true; }},
      {"the loop states come after every port setting", ok, [&] { return open(3); }},
      {"a line that cannot be opened stays inactive, without an error", ok,
       [&] { return Session(2).IsPortClosed() && !Options(2).Active(); }},
      {"a port that cannot be opened", "(121, 'Port can not be open')",
       [&] { return Session(2).IsPortClosed(); }},
  };
  for (const TCase& c : cases) {
    const std::string line = py.Line();
    EXPECT_EQ(line.substr(0, c.answer.size()), c.answer) << c.what << ": " << line;
    // Called once and without pumping or waiting, so the state a row describes has to be in place
    // by the time the client has its answer.
    EXPECT_TRUE(c.holds()) << c.what;
    py.Send("go");
  }
}

}  // namespace
}  // namespace kes::services
