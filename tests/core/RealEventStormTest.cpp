// An event storm through the real program: build/kescore with three lines
// of four devices each (a device simulator on a pseudo-terminal behind each
// line), every device raising 25 events at once, and Python clients in a
// process of their own: a subscriber and an EventNotifySign listener that
// answer at once, and beside them a subscriber that answers slowly, one that
// takes the call and never answers, and one that closes every connection at
// once, and two listeners of the same two bad kinds. Every event must reach
// the good subscriber and the good listener, in the order its device raised
// them, whatever the bad ones do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/Text.h"
#include "tests/core/RealCore.h"
#include "tests/services/PythonPeer.h"

using namespace kes;
using namespace kes::core::testing;

namespace {

constexpr int kLines = 3;
constexpr int kDevices = 4;
constexpr int kEventsPerDevice = 25;
constexpr int kFirstCode = 100;

// Each client counts what it gets; until() is a guard against a hang, not a
// measured time. Slow answers each call after 0.3 s, Stuck reads the call
// and never answers, Closing closes each connection at once.
constexpr const char* kScript = R"PY(
import socket, threading, time, xmlrpc.client
p = xmlrpc.client.ServerProxy('http://127.0.0.1:%d/' % PORT)
def until(done, guard=60):
    end = time.time() + guard
    while not done() and time.time() < end:
        time.sleep(0.05)
    return done()
class Slow(Callbacks):
    def __init__(self):
        super().__init__()
        handle = self.server.RequestHandlerClass.do_POST
        def slow(h):
            time.sleep(0.3)
            handle(h)
        self.server.RequestHandlerClass.do_POST = slow
class Raw:
    def __init__(self, keep):
        self.sock = socket.socket()
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.count = 0
        self.keep = keep
        self.held = []
        threading.Thread(target=self.run, daemon=True).start()
    def run(self):
        while True:
            c, _ = self.sock.accept()
            self.count += 1
            if self.keep:
                self.held.append(c)
            else:
                c.close()
good, lst, slow = Callbacks(), Callbacks(), Slow()
stuck, closing, stuck_lst, closing_lst = Raw(True), Raw(False), Raw(True), Raw(False)
for c, m in ((good, 'Ev'), (slow, 'Slow'), (stuck, 'Stuck'), (closing, 'Closing')):
    p.Subscribe({'ClientIP': '127.0.0.1', 'ClientPort': c.port, 'MethodName': m,
                 'DistributionType': 1})
# The bad listeners come first: the good one is called after them.
for c in (stuck_lst, closing_lst, lst):
    p.EventNotifySign('127.0.0.1', c.port, 'L')
print('ready')
sys.stdin.readline()
def storm(calls, key):
    out = {}
    for m, (a,) in calls:
        port, device, code = key(a)
        if FIRST <= code < FIRST + PER_DEVICE:
            out.setdefault((port, device), []).append(code)
    return out
def notes(c):
    return storm(c.calls(len(c.bodies), 0), lambda n: (n['EventData']['Address']['ComAddr'],
                 n['EventData']['Address']['DevAddr'], n['EventData']['EventID']))
def heard(c):
    return storm(c.calls(len(c.bodies), 0), lambda a: ((int(a['objAddr']) >> 24) & 255,
                 (int(a['objAddr']) >> 8) & 255, a['event']))
total = LINES * DEVICES * PER_DEVICE
whole = list(range(FIRST, FIRST + PER_DEVICE))
until(lambda: sum(map(len, notes(good).values())) >= total and
              sum(map(len, heard(lst).values())) >= total)
for got in (notes(good), heard(lst)):
    print(len(got), sum(map(len, got.values())), all(v == whole for v in got.values()))
# The slow subscriber gets what it can take, each device's in order.
until(lambda: len(slow.bodies) >= 3)
got = notes(slow)
print(sum(map(len, got.values())) >= 3, all(v == whole[:len(v)] for v in got.values()))
# The stuck one holds its connection; the closing one was tried five times
# and dropped.
print(stuck.count >= 1, closing.count)
# The stuck listener holds its connection, the closing one is called on.
until(lambda: stuck_lst.count >= 1 and closing_lst.count >= 3)
print(stuck_lst.count >= 1, closing_lst.count >= 3)
)PY";

class RealEventStorm : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string ports, devices, descriptions;
    int id = 0;
    for (int n = 1; n <= kLines; ++n) {
      ports += "ID=" + std::to_string(n) + " Number=" + std::to_string(n) +
               " Adaptor=0 PrAdaptor=0 PortType=0 ProtokolType=0\n";
      for (int a = 1; a <= kDevices; ++a) {
        ++id;
        devices += "ID=" + std::to_string(id) + " ComPortID=" + std::to_string(n - 1) +
                   " PKUID=-1 GLineNo=" + std::to_string(a) +
                   " DeviceType=16 DeviceVersion=110 GIndex=" + std::to_string(id) + " Name=\"D" +
                   std::to_string(id) + "\" IDDevice=" + std::to_string(id) + "\n";
      }
      // A generous read time: on a loaded machine an answer read late is
      // asked again, and nothing here should hang on the wire.
      core_.AddRegistry("[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS\\PORT" +
                        std::to_string(n) + "]\r\n\"TimeoutConstant\"=dword:00000064\r\n");
      lines_[n - 1] = &core_.Line(n);
      for (int a = 1; a <= kDevices; ++a)
        lines_[n - 1]->AddDevice(static_cast<uint8_t>(a), 16, 110);
    }
    for (int k = 0; k < kEventsPerDevice; ++k)
      descriptions += "Event=" + std::to_string(kFirstCode + k) + " Contents=\"E" +
                      std::to_string(k) + "\" RealEvent=" + std::to_string(kFirstCode + k) + "\n";
    core_.WriteTable(11, ports);
    core_.WriteTable(9, devices);
    core_.WriteTable(12, descriptions);
    core_.WriteProgramFile(
        "maraPrC.xml",
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params><status_devices>"
        "<state number=\"250\" name=\"d\" priority=\"2\" pultpriority=\"1\"/>"
        "<state number=\"251\" name=\"p\" priority=\"2\" pultpriority=\"1\"/>"
        "</status_devices><event_devices/></params>");
    core_.Start();
    port_ = core_.PortOf("XML-RPC");
    ASSERT_NE(port_, 0) << core_.Output();
    ASSERT_NE(core_.WaitFor("Окончание передачи данных:"), std::string::npos) << core_.Output();
    for (auto* line : lines_)
      ASSERT_TRUE(line->WaitFor([&] { return line->CountRequests(kDevices, 1) >= 2; },
                                std::chrono::seconds(30)))
          << core_.Output();
  }
  void TearDown() override { EXPECT_EQ(core_.Stop(), 0) << core_.Output(); }

  TRealCore core_;
  rs485sim::TSimulator* lines_[kLines] = {};
  int port_ = 0;
};

TEST_F(RealEventStorm, EveryEventReachesTheGoodClientsInOrderWhateverTheBadSubscribersDo) {
  services::testing::TPythonPeer py("PORT = " + std::to_string(port_) +
                                    "\nLINES = " + std::to_string(kLines) +
                                    "\nDEVICES = " + std::to_string(kDevices) +
                                    "\nPER_DEVICE = " + std::to_string(kEventsPerDevice) +
                                    "\nFIRST = " + std::to_string(kFirstCode) + "\n" + kScript);
  ASSERT_EQ(py.Line(), "ready") << core_.Output();
  // Every device's events at once: each is answered to the device's polls
  // until it is confirmed, then the next.
  for (auto* line : lines_)
    for (int a = 1; a <= kDevices; ++a)
      for (int k = 0; k < kEventsPerDevice; ++k)
        line->QueueEvent(static_cast<uint8_t>(a), 4, {static_cast<uint8_t>(kFirstCode + k), 0});
  py.Send("go");
  const std::string all = std::to_string(kLines * kDevices) + " " +
                          std::to_string(kLines * kDevices * kEventsPerDevice) + " True";
  EXPECT_EQ(py.Line(), all) << "subscriber\n" << core_.Output();
  EXPECT_EQ(py.Line(), all) << "listener";
  EXPECT_EQ(py.Line(), "True True") << "slow subscriber";
  EXPECT_EQ(py.Line(), "True 5") << "stuck and closing subscribers";
  EXPECT_EQ(py.Line(), "True True") << "stuck and closing listeners";
  for (auto* line : lines_)
    for (int a = 1; a <= kDevices; ++a) EXPECT_EQ(line->PendingEvents(static_cast<uint8_t>(a)), 0u);
}

}  // namespace
