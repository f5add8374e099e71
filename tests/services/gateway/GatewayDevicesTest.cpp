// The gateway's answers that describe the installation, over real TCP with
// Python as the subscriber: the device list and the devices of a port, each
// limited to what the client subscribed to; the configuration of the lines;
// and a device's key list, whose failures come inside the answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "access/Access.h"
#include "core/window/KesCore.h"
#include "core/window/ModelArrays.h"
#include "devconf/DevParams.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyCode.h"
#include "devconf/KeyList.h"
#include "model/base/PortRsObj.h"
#include "model/devices/RSDevice.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "services/devices/DeviceMethods.h"
#include "services/gateway/GatewayDevices.h"
#include "tests/core/ShellCoreFixture.h"
#include "tests/services/gateway/GatewayFixture.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesHelpers.h"
#include "tools/rs485sim/Rs485Sim.h"

namespace kes::services {
namespace {

using testing::GatewayCore;
using testing::PumpUntil;
using testing::TPythonPeer;

// Packs an address into one number: port from bit 24 up, panel at 16, device at 8, element in the
// low byte. At(1, 0, 3) is 0x01000300. Nothing is masked, so a part above 255 would spill into the
// part above it.
constexpr uint64_t At(uint64_t port, uint64_t panel, uint64_t device, uint64_t element = 0) {
  return port << 24 | panel << 16 | device << 8 | element;
}

// Fills the model of the running window by hand, so that each test decides which devices and port
// objects exist before a Python client asks about them.
class GatewayDevices : public GatewayCore {
 protected:
  void SetUp() override {
    GatewayCore::SetUp();
    access::InstallAccessCreators();
  }
  // A device of the model with one loop; with `image` a blank configuration
  // read from it.
  model::TRSDevice& Device(int32_t id, int type, int version, uint64_t address,
                           bool image = false) {
    model::TRSDevice& d =
        testing::AddModelDevice(*form_, services_, id, type, version, address, image);
    // The element byte of the address must still be 0 for the OR to name loop 1: 0x01000300
    // becomes 0x01000301. The zone is added before the loops are attached, so that there is one to
    // attach.
    d.AddZone(3, 1, address | 1);
    form_->Model().AttachDeviceLoops(&d, 0);
    return d;
  }
  // The port object of COM n, listing the given devices.
  model::TPortRsObj& Port(int n, std::initializer_list<model::TRSDevice*> devices) {
    // The test keeps no owner for this object: it hands the raw pointer to the model's port list
    // and returns only a reference. The views are rebuilt after the push, so that they take in the
    // new port.
    auto* port = new model::TPortRsObj(n);
    for (model::TRSDevice* d : devices) port->AddDevice(d);
    form_->Model().Ports->push_back(port);
    form_->Model().RebuildViews();
    return *port;
  }
};

// Three subscriptions of different reach ask for the same two devices: every port sees 2, port 1
// alone sees 1, and a subscription without ports sees 0 and gets an empty array, not a fault.
TEST_F(GatewayDevices, DeviceListsShowOnlyWhatTheClientSubscribedTo) {
  model::TRSDevice& a = Device(1, 4, 104, At(1, 0, 3));
  model::TRSDevice& b = Device(2, 4, 104, At(2, 0, 5));
  Port(1, {&a});
  Port(2, {&b});
  TPythonPeer py(Py() + R"PY(
everything = sub(p, SCRIBE=16, SCRIBEPORTS='SCRIBEALLPORTS')['RESULTDATA']['GUID']
q = xmlrpc.client.ServerProxy(url)
port1 = sub(q, SCRIBE=16, PORTS=[{'NUMBERPORT': {'ADDRPORT': 1}, 'SCRIBEDEVICES': 'SCRIBEALLDEVICES'}])['RESULTDATA']['GUID']
r = xmlrpc.client.ServerProxy(url)
nothing = sub(r, SCRIBE=16)['RESULTDATA']['GUID']

d = p.GetListDevice({'GUID': everything})['RESULTDATA']
print(d['NAMERESULT'], d['METHODNAME'], d['COUNTDEVICE'], [x['ADDRESS'] for x in d['DEVICES']])
e = d['DEVICES'][0]
print(list(e.keys()))
print(e['TYPE'], e['NAME'], e['VERSION'], e['COUNT'] == len(e['ZONES']) > 0, {'ADDRELEMENT': 1, 'ADDRDEVICE': 3, 'ADDRPORT': 1} in [z['ADDRESS'] for z in e['ZONES']])
print(q.getlistdevice({'GUID': port1})['RESULTDATA']['COUNTDEVICE'])
print(r.GetListDevice({'GUID': nothing})['RESULTDATA']['COUNTDEVICE'], r.GetListDevice({'GUID': nothing})['RESULTDATA']['DEVICES'])
print(p.GetListDevice({'GUID': everything, 'STATE': 1}))

s = q.GetListDevices({'GUID': port1, 'PORTS': [{'X': 0, 'ADDRESS': {'ADDRPORT': 1}}, {'ADDRESS': {'ADDRPORT': 2}}, 7]})['RESULTDATA']
print(s['METHODNAME'], [(x['ADDRESS'], x['COUNT'] == len(x['ZONES']) == e['COUNT']) for x in s['STATEDEVICES']])
print(list(s['STATEDEVICES'][0].keys()))
print(call(q.GetListDevices, {'GUID': port1}), call(q.GetListDevices, {'GUID': port1, 'PORTS': 5}))
)PY");
  // Lines are read in the order the script prints them, so a print added there needs its
  // expectation at the same place here. The panel is 0 in both addresses and has no member in the
  // answer.
  EXPECT_EQ(py.Line(),
            "List of devices GetListDevice 2 [{'ADDRDEVICE': 3, 'ADDRPORT': 1}, {'ADDRDEVICE': 5, "
            "'ADDRPORT': 2}]");
  EXPECT_EQ(py.Line(),
            "['NAMEDEVICE', 'TYPE', 'VERSION', 'NAME', 'ADDRESS', 'STATE', 'NAMESTATE', 'COUNT', "
            "'ZONES']");
  // The first True is a chained comparison: COUNT equals the length of ZONES and that length is
  // above 0. The second finds loop 1 of device 3, the one the fixture added.
  EXPECT_EQ(py.Line(), "4 4 104 True True");
  // This call is spelled in lower case, and it is answered like the others.
  EXPECT_EQ(py.Line(), "1");
  EXPECT_EQ(py.Line(), "0 []");
  EXPECT_EQ(py.Line(), "{'RESULT': 'METHOD IS EXECUTE'}") << "a STATE other than 0 builds nothing";
  // Port 2 is not the client's: listed nothing and no fault.
  EXPECT_EQ(py.Line(), "GetListDevices [({'ADDRDEVICE': 3, 'ADDRPORT': 1}, True)]");
  EXPECT_EQ(py.Line(), "['ADDRESS', 'STATE', 'NAMESTATE', 'VERSION', 'TYPE', 'ZONES', 'COUNT']");
  // A missing PORTS and a PORTS of the wrong kind have codes of their own, 119 and 115.
  EXPECT_EQ(py.Line(), "(119, 'Obligatory parameter required') (115, 'Unknown attribute type')");

  // Every listed device left a line in the current folder.
  std::ifstream log(Dir() / kDeviceListLog);
  std::string line;
  int lines = 0;
  // If the log could not be opened the loop does not run, and the count below fails with 0 lines.
  while (std::getline(log, line)) {
    ++lines;
    EXPECT_NE(line.find(" state:"), std::string::npos) << line;
    EXPECT_NE(line.find(" type:4 version:104"), std::string::npos) << line;
  }
  // Two lines from the client of all ports, one from the lower-case call for port 1, one from
  // GetListDevices. The client without ports and the request with STATE 1 add none.
  EXPECT_EQ(lines, 2 + 1 + 1);
}

TEST_F(GatewayDevices, ElementStatesAnswerPerMemberAndFailOnTheFirstBadOne) {
  // No port objects are made in this test: the states are found by device and loop address without
  // them.
  Device(1, 4, 104, At(1, 0, 3));
  Device(2, 4, 104, At(2, 0, 5));
  TPythonPeer py(Py() + R"PY(
g = sub(p, SCRIBE=16, PORTS=[{'NUMBERPORT': {'ADDRPORT': 1}, 'SCRIBEDEVICES': 'SCRIBEALLDEVICES'}])['RESULTDATA']['GUID']
loop = {'ADDRPORT': 1, 'ADDRDEVICE': 3, 'ADDRELEMENT': 1}
print(p.GetStateElements({'GUID': g}))
r = p.GetStateElements({'GUID': g, 'ZONES': {'ADDRESS': [loop, 9]}, 'DEVICES': {'ADDRESS': []}})['RESULTDATA']
print(list(r.keys()), r['STATEDEVICES'], list(r['STATEZONES'][0].keys()), r['STATEZONES'][0]['ADDRESS'])
cases = [
    {'ZONES': {'ADDRESS': [loop, dict(loop, ADDRELEMENT=99)]}},
    {'ZONES': {'ADDRESS': [{'ADDRPORT': 2, 'ADDRDEVICE': 5, 'ADDRELEMENT': 1}]}},
    {'ZONES': 5},
    {'ZONES': {'X': []}},
    {'ZONES': {'ADDRESS': 5}},
    {'READERS': {'ADDRESS': []}, 'ZONES': 5},
]
for c in cases:
    print(call(p.GetStateElements, dict(c, GUID=g)))
)PY");
  EXPECT_EQ(py.Line(),
            "{'RESULT': 'METHOD IS EXECUTE', 'RESULTDATA': {'METHODNAME': 'GetStateElements'}}");
  // The 9 among the addresses raises no fault, and an empty address list still gives its member,
  // as an empty array. STATEDEVICES comes first although the request named ZONES first.
  EXPECT_EQ(py.Line(),
            "['METHODNAME', 'STATEDEVICES', 'STATEZONES'] [] ['ADDRESS', 'STATE', 'NAMESTATE'] "
            "{'ADDRELEMENT': 1, 'ADDRDEVICE': 3, 'ADDRPORT': 1}");
  EXPECT_EQ(py.Line(), "(123, 'Device is unknown for HwServer')") << "one loop of two is missing";
  // The device on port 2 exists, so this is the subscription's refusal and not the 123 of an
  // unknown element. GetListDevices passes over such a port silently; here it ends the request.
  EXPECT_EQ(py.Line(), "(113, 'Client has to be subscribed')");
  EXPECT_EQ(py.Line(), "(115, 'Unknown attribute type')");
  EXPECT_EQ(py.Line(), "(119, 'Obligatory parameter required')");
  EXPECT_EQ(py.Line(), "(115, 'Unknown attribute type')");
  EXPECT_EQ(py.Line(), "(115, 'Unknown attribute type')") << "members are read in table order";
}

// The same with the six ports on one pseudo-terminal, a simulated device
// answering on it.
class GatewayLines : public GatewayDevices {
 protected:
  // Runs before the window is created, so the port settings are in place when it starts. The
  // simulator is started first, because its terminal path goes into those settings.
  void BeforeCreate() override {
    sim_.AddDevice(3, 4, 7);
    sim_.Start((Dir() / "ttyCOM").string());
    folder_->SetCoreValues(CoreValues() + core::testing::PortsAt(sim_.Path()));
  }
  void TearDown() override {
    // The ports are closed while the window still exists, and the simulator stops last, so that no
    // open port loses the terminal it is using.
    for (int n = 1; n <= 6; ++n) form_->mRSS()->FindPortByNumber(n)->SetActive(false);
    GatewayDevices::TearDown();
    sim_.Stop();
  }
  rs485sim::TSimulator sim_;
};

TEST_F(GatewayLines, ConfigurationListsTheLinesTheRequestNames) {
  Port(1, {});
  Port(3, {});
  model::TPortRsObj& other = Port(4, {});
  other.ProtokolType = 2;  // not an RS-485 line of the manager
  form_->mRSS()->FindPortByNumber(3)->SetActive(true);
  // The configuration is asked for only after a request has reached the simulator, since the test
  // expects port 3 to be OPEN with its loop ACTIVE.
  ASSERT_TRUE(PumpUntil([&] { return !sim_.Requests().empty(); }, std::chrono::seconds(20)))
      << "port 3 never polled the simulated device";
  TPythonPeer py(Py() + R"PY(
g = sub(p, SCRIBE=48)['RESULTDATA']['GUID']
c = p.GetConfigurationHwServer({'GUID': g})['RESULTDATA']
print(c['NAMERESULT'], c['METHODNAME'], [x['NUMBERPORT'] for x in c['PORTS']])
one = p.GetConfigurationHwServer({'GUID': g, 'PORTS': [5, {'NUMBERPORT': 3}]})['RESULTDATA']['PORTS']
print(len(one), list(one[0].keys()))
e = one[0]
print(e['NUMBERPORT'], e['PORTSTATE'], e['TYPEPORT'], e['TYPEPROTOCOL'], e['LOOPSTATE'])
print(p.GetConfigurationHwServer({'GUID': g, 'PORTS': [3]})['RESULTDATA']['PORTS'])
print(call(p.GetConfigurationHwServer, {'GUID': g, 'PORTS': [{'X': 3}]})[0])
)PY");
  // Without PORTS in the request the manager's lines are all listed: 1 and 3, while port 4 is left
  // out for its protocol type.
  EXPECT_EQ(py.Line(), "Configuration of HWServer GetConfigurationHwServer [1, 3]");
  EXPECT_EQ(py.Line(),
            "1 ['NUMBERPORT', 'PORTSTATE', 'TYPEPROTOCOL', 'TYPEPROTOCOLNAME', 'TYPEPORT', "
            "'PORTPRIORITY', 'PORTPRIORITYNAME', 'TYPECONVERTER', 'NAMECONVERTER', 'PORTBAUD', "
            "'LOOPSTATE']");
  EXPECT_EQ(py.Line(), "3 OPEN COM 1 ACTIVE");
  EXPECT_EQ(py.Line(), "[]") << "an element that is no struct names no port";
  // Here a missing member ends in the generic fault 1001, not in the 119 that other methods give.
  EXPECT_EQ(py.Line(), "1001") << "a port element without NUMBERPORT";
}

TEST_F(GatewayDevices, KeyListsComeWithTheMembersOfTheDeviceTypeAndFailInsideTheAnswer) {
  model::TRSDevice& q2 = Device(31, 16, 105, At(1, 0, 6), true);
  devconf::TKeysTouchMemory& keys = *q2.Configuration()->KeyList();
  // Keys are numbered from 1, so the count has to be 2 before key 2 can be filled in. Key 1 stays
  // as it was made, which lets Blocked tell the two apart.
  keys.SetCount(2);
  keys.GetKey(2)->SetDates(1, 2, 26, 25, 3, 31);
  keys.GetKey(2)->SetBlocked(true);
  // Made without a configuration image, to give the answer for a device that is present but not
  // yet read.
  Device(32, 4, 104, At(1, 0, 7));
  TPythonPeer py(Py() + R"PY(
g = sub(p, SCRIBE=16)['RESULTDATA']['GUID']
def keys(**kw):
    a = {'GUID': g, 'ComPort': 1, 'DeviceAddress': 6}
    a.update(kw)
    return p.GetKeyListFromDevice(a)
r = keys()
print(r['RESULT'], r['RESULTDATA']['METHODNAME'], len(r['RESULTDATA']['KeyList']))
print(list(r['RESULTDATA']['KeyList'][1].keys()))
k = keys(Index=2)['RESULTDATA']['KeyList']
print(len(k), k[0]['Blocked'], k[0]['DateFinish'], type(k[0]['DateStart']).__name__)
print(len(keys(Index=0)['RESULTDATA']['KeyList']), len(p.SetKey({'GUID': g, 'ComPort': 1, 'DeviceAddress': 6})['RESULTDATA']['KeyList']))
for a in [dict(Index=3), dict(Index=-1), dict(DeviceAddress=7), dict(DeviceAddress=9), dict(Index='x')]:
    r = keys(**a)
    print(r['RESULT'], r['RESULTDATA']['COMMENT'].encode('utf-8').hex())
)PY");
  EXPECT_EQ(py.Line(), "True GetKeyListFromDevice 2");
  EXPECT_EQ(py.Line(),
            "['KeyCode', 'Blocked', 'Deleted', 'AccessGroup', 'KeyType', 'KeyCodeType', "
            "'WithoutAdditionalCode', 'DateStart', 'DateFinish']");
  // Index=2 returns one key, and its Blocked is true, so it is the second and not the first.
  EXPECT_EQ(py.Line(), "1 True 25 float");
  // Index 0 gives the whole list, as leaving it out does. SetKey without further members answers
  // with the same two keys.
  EXPECT_EQ(py.Line(), "2 2");
  // The texts are compared as hex of their UTF-8 bytes, matching what the script prints, so the
  // encoding of Python's output cannot change the result.
  const auto hex = [](std::string_view text) {
    std::string out;
    // The byte must be unsigned: a Cyrillic lead byte such as 0xD0 gives indexes 13 and 0, "d0",
    // where a signed char would give a negative index.
    for (unsigned char c : platform::AnsiToUtf8(std::string(text))) {
      static const char* d = "0123456789abcdef";
      out += d[c >> 4];
      out += d[c & 15];
    }
    return out;
  };
  using platform::literals::operator""_w;
  // Index 3 is past the count of 2 and has its own message, while -1 ends in the range check
  // error.
  EXPECT_EQ(py.Line(),
            "False " + hex("Номер запрашиваемого ключа выходит за границы количества"_w));
  EXPECT_EQ(py.Line(), "False " + hex("Range check error"));
  EXPECT_EQ(py.Line(), "False " + hex("Конфигурация прибора не считана"_w));
  EXPECT_EQ(py.Line(), "False " + hex("Прибор не найден"_w));
  // A member of the wrong kind is caught the same way: never a fault.
  const std::string last = py.Line();
  // Only the start is compared, since rfind from position 0 can match nowhere else; the wording of
  // the conversion error is left open.
  EXPECT_EQ(last.rfind("False ", 0), 0u) << last;
}

}  // namespace
}  // namespace kes::services
