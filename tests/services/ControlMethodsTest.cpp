// The control methods over real TCP from Python's xmlrpc.client, against a
// main window whose line 1 runs on a pseudo-terminal with the device
// simulator on the other end (one device, type 4, at 1.0.3).
#include <gtest/gtest.h>

#include <chrono>

#include "access/Access.h"
#include "access/Razdel.h"
#include "core/shell/ShellCommands.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "tests/core/ShellCoreFixture.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"
#include "tests/services/SimFrames.h"
#include "tools/rs485sim/Rs485Sim.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kDevice = (1ull << 24) | (3ull << 8);

// The data bytes (command onwards) of every request to the device with
// that command.
std::vector<std::string> Sent(const rs485sim::TSimulator& sim, std::uint8_t command) {
  // The fixed 3 is the device number that kDevice carries, so the two must change together.
  return SentFrames(sim, 3, command);
}

class ControlMethods : public ServicesCore {
 protected:
  // The order matters: sim_.Path() goes into the port settings, so the simulator is started before
  // they are made.
  void BeforeCreate() override {
    access::InstallAccessCreators();
    StartController(sim_, (Dir() / "ttyCOM1").string());
    folder_->SetCoreValues(core::testing::PortsAt(sim_.Path()));
  }
  void SetUp() override {
    ServicesCore::SetUp();
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
    form_->mRSS()->FindPortByNumber(1)->SetActive(true);
    // Being in the model is not enough: the tests send commands at once, so the wait also asks for
    // the PortManager.
    ASSERT_TRUE(PumpUntil([&] { return Device() != nullptr && Device()->PortManager; }, 20s))
        << "the simulated device was never registered";
    // The elements the configuration would list for the device.
    for (std::uint64_t element = 1; element <= 4; ++element)
      Device()->Addresses.Add()->SetValue(static_cast<std::int64_t>(kDevice | element));
    // Drops what the line carried while the device was being registered, so that Sent() finds only
    // frames that came after the set-up. The exact frame comparisons in the tests depend on this.
    sim_.ClearRequests();
  }
  // The ports are switched off while form_ still exists, and the simulator stops last, so the line
  // keeps its other end until the window is done with it.
  void TearDown() override {
    for (int n = 1; n <= 6; ++n) form_->mRSS()->FindPortByNumber(n)->SetActive(false);
    ServicesCore::TearDown();
    sim_.Stop();
  }
  // Looks the device up anew on each call instead of keeping a pointer. The result is null while
  // the address is not in the model, or when the object there is not a TRSDevice; SetUp polls on
  // exactly that.
  model::TRSDevice* Device() {
    const int i = form_->Model().IndexOfDeviceByAddress(kDevice);
    return i < 0 ? nullptr : dynamic_cast<model::TRSDevice*>((*form_->Model().Devices)[i]);
  }
  // Runs the script (a proxy `p` and a call-back server `cb` made first)
  // to its end while the window works.
  std::vector<std::string> Python(const std::string& script) {
    // The call-back server is made for every script, including those that never use cb. The prefix
    // ends with a line break, so the script starts on a line of its own.
    TPythonPeer py(Proxy() + "cb = Callbacks()\n" + script);
    return py.Rest();
  }

  rs485sim::TSimulator sim_;
};

}  // namespace

// One good call is followed by three bad ones: an index that no partition has, a structure without
// the index, and a number in place of the structure. Each bad call has its own text under the same
// fault code 1.
TEST_F(ControlMethods, ArmObjectSendsThePartitionsGuardCommandAndAnUnknownOneIsFault1) {
  ASSERT_FALSE(Device()->Loops().empty());
  auto* partition = new access::TRSrazdel();
  partition->SetGIndex(3);
  // The loop ties the partition to the simulated device; through it the arm command gets a line to
  // go out on.
  partition->AddZone(Device()->Loops()[0]);
  form_->Model().Razdels->push_back(partition);
  const auto out = Python(R"PY(
print(p.ArmObject({'ObjectIndex': 3}))
for arg in ({'ObjectIndex': 99}, {}, 7):
    try:
        p.ArmObject(arg)
    except xmlrpc.client.Fault as f:
        print(f.faultCode, f.faultString.encode('utf-8').hex())
)PY");
  ASSERT_EQ(out.size(), 4u) << ::testing::PrintToString(out);
  EXPECT_EQ(out[0], "{'Result': True}");
  // The fault texts are Cyrillic, so both sides compare hex of the UTF-8 bytes and the encoding of
  // Python's output does not matter. The byte 0xD0 becomes "d0". The loop variable must be
  // unsigned, since a negative char would index before the digit table.
  const auto hex = [](std::string_view ansi) {
    std::string utf8 = platform::AnsiToUtf8(ansi), h;
    for (unsigned char c : utf8) {
      static const char* d = "0123456789abcdef";
      h += d[c >> 4];
      h += d[c & 15];
    }
    return h;
  };
  EXPECT_EQ(out[1], "1 " + hex("Раздел с индексом 99 не найден"_w));
  EXPECT_EQ(out[2], "1 " + hex("Не задан индекс раздела"_w));
  EXPECT_EQ(out[3], "1 " + hex("Неверный тип команды"_w));
  // The True above does not prove that anything was sent, so the frame is awaited separately while
  // the window keeps working.
  EXPECT_TRUE(PumpUntil([&] { return !Sent(sim_, 19).empty(); }, 10s))
      << "the guard command never reached the line";
}

TEST_F(ControlMethods, ControlRelaySendsItsFrameAndCallsBackTheDevicesAnswer) {
  // The address, port, path and method name in the request tell the window where to deliver the
  // device's answer. The script ends only after cb.calls(1) has yielded that call.
  const auto out = Python(R"PY(
print(p.ControlRelay({'ComPort': 1, 'DeviceAddress': 3, 'AggregateAddress': 2, 'Command': 1,
                      'WaitTime': 2, 'ControlTime': 10, 'MaskNumber': 3,
                      'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '/cb',
                      'MethodNameForAnswer': 'Ans'}))
for method, params in cb.calls(1):
    a = params[0]
    print(method, a['MethodName'], a['ADDRESS'], a.get('Answer'), a['Code'], a['Query']['METHODNAME'])
)PY");
  // The result is not checked here, because the exact comparison of the frame below fails anyway
  // if nothing came.
  PumpUntil([&] { return !Sent(sim_, 21).empty(); }, 5s);
  ASSERT_EQ(out.size(), 2u) << ::testing::PrintToString(out);
  EXPECT_EQ(out[0], "{'Result': True}");
  // Query hands the request back with a METHODNAME the caller never sent: it holds the name of the
  // called method.
  EXPECT_EQ(out[1],
            "Ans ControlRelay {'ADDRDEVICE': 3, 'ADDRPORT': 1} Relay control 0 ControlRelay");
  // After the command byte 21 come AggregateAddress 2, Command 1 and MaskNumber 3. The times
  // follow as two bytes each, low byte first and multiplied by 8: WaitTime 2 gives 16 0,
  // ControlTime 10 gives 80 0.
  EXPECT_EQ(Sent(sim_, 21), std::vector<std::string>{"21 2 1 3 16 0 80 0"});
  EXPECT_EQ(form_->RpcStack()->PendingCount(), 0) << "the answer ended the request";
}

TEST_F(ControlMethods, AQueuedStateAnswerReachesTheDeviceAsItsFrame) {
  // The answer goes the whole road: line, the window's answer array, the
  // services' delivery and the device, which reads the reply code from the
  // frame's third byte.
  model::TRSDevice* device = Device();
  // Cleared first, so that a true seen later can only come from an answer received after this
  // point.
  device->StateKnown = false;
  ASSERT_GE(device->QueryDeviceInfo(true), 0);
  EXPECT_TRUE(PumpUntil([&] { return Device()->StateKnown; }, 20s))
      << "the state answer never reached the device as its reply";
}

// Only the first two calls are good; the others each break one rule, and the table of expected
// lines below follows the order of the calls.
TEST_F(ControlMethods, RawCommandsCheckTheirMembersAndTheDevice) {
  const auto out = Python(R"PY(
calls = [
    ('ControlAccess', {'ComPort': 1, 'DeviceAddress': 3, 'AggregateAddress': 1, 'Command': 7,
                       'AccessCode': [1, 2, 3], 'METHODNAME': 'Mine'}),
    ('ArmDisarmShleif', {'ComPort': 1, 'DeviceAddress': 3, 'AggregateAddress': 4, 'Command': 2}),
    ('ControlRelay', {'ComPort': 1, 'DeviceAddress': 3, 'Command': 1, 'WaitTime': 9000}),
    ('ControlRelay', {'ComPort': 1, 'DeviceAddress': 3, 'AggregateAddress': 300, 'Command': 1}),
    ('ControlRelay', {'ComPort': 1, 'DeviceAddress': 4, 'Command': 1}),
    ('ControlAccess', {'ComPort': 1, 'DeviceAddress': 3}),
    ('ControlRelay', {'Command': 1, 'GUID': '{00000000-0000-0000-0000-000000000000}'}),
]
for name, arg in calls:
    try:
        print(name, getattr(p, name)(arg))
    except xmlrpc.client.Fault as f:
        print(name, f.faultCode, f.faultString)
try:
    p.ControlRelay()
except xmlrpc.client.Fault as f:
    print('none', f.faultCode, f.faultString)
)PY");
  // 9000 and 300 are out of range and give 258; 9000 times 8 would be 72000, more than two bytes
  // hold. Device 4 does not exist, hence 123. The call with a GUID names no device at all and
  // still gets 113, so the caller is checked before the address.
  EXPECT_EQ(out, (std::vector<std::string>{
                     "ControlAccess {'Result': True}",
                     "ArmDisarmShleif {'Result': True}",
                     "ControlRelay 258 Unknown error",
                     "ControlRelay 258 Unknown error",
                     "ControlRelay 123 Device is unknown for HwServer",
                     "ControlAccess 119 Obligatory parameter required",
                     "ControlRelay 113 Client has to be subscribed",
                     "none 258 Unknown error",
                 }));
  EXPECT_TRUE(PumpUntil([&] { return !Sent(sim_, 35).empty() && !Sent(sim_, 19).empty(); }, 20s));
  // Here Command 7 comes before AggregateAddress 1, the reverse of the relay frame, and the access
  // code 1 2 3 closes the frame.
  EXPECT_EQ(Sent(sim_, 35), std::vector<std::string>{"35 7 1 0 1 2 3"});
  EXPECT_EQ(Sent(sim_, 19).size(), 1u);
  EXPECT_EQ(Sent(sim_, 21).size(), 0u) << "no relay frame for a refused call";
}

// The zones of one call are handled in turn, not all or nothing: the unknown second zone ends the
// call with a fault, but the command for the first one still goes out.
TEST_F(ControlMethods, ControlZoneSendsUntilAZoneIsUnknownAndEventGenOfAnotherTypeDoesNothing) {
  ASSERT_FALSE(Device()->Loops().empty());
  const int loopID = 501;
  // ControlZone finds a loop by its ID, so the loop gets a known one, which is then spliced into
  // the script as a number.
  Device()->Loops()[0]->SetID(loopID);
  const auto out = Python(R"PY(
print(p.ControlZone({'TestArray': []}))
try:
    p.ControlZone({'TestArray': [{'ZoneID': )PY" +
                          std::to_string(loopID) + R"PY(, 'Cmd': 2}, {'ZoneID': 999999, 'Cmd': 2}]})
except xmlrpc.client.Fault as f:
    print(f.faultCode, f.faultString.encode('utf-8').hex())
print(repr(p.ControlZone({})))
print(repr(p.EventGen({'IDPerson': 1, 'AccessZone': 1, 'DoorGIndex': 1, 'CompID': 0, 'Mode': 0,
                       'CommandType': 2, 'TmDm': xmlrpc.client.DateTime('20261227T08:00:00')})))
try:
    p.EventGen({'IDPerson': 1})
except xmlrpc.client.Fault as f:
    print(f.faultCode)
)PY");
  ASSERT_EQ(out.size(), 5u) << ::testing::PrintToString(out);
  EXPECT_EQ(out[0], "{'Result': False}");
  std::string expected = "1 ";
  for (unsigned char c : platform::AnsiToUtf8("Зона не найдена"_w)) {
    static const char* d = "0123456789abcdef";
    expected += d[c >> 4];
    expected += d[c & 15];
  }
  EXPECT_EQ(out[1], expected);
  // xmlrpc.client shows an answer without any value as an empty tuple. A missing TestArray
  // therefore differs from an empty one, which answered Result False.
  EXPECT_EQ(out[2], "()");
  EXPECT_EQ(out[3], "()");
  EXPECT_EQ(out[4], "1001");
  EXPECT_TRUE(PumpUntil([&] { return !Sent(sim_, 19).empty(); }, 10s))
      << "the first zone's command never reached the line";
}
