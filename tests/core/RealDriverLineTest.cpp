// A line handed to a remote line driver (WORKTYPE "ObmenXMLRPC"), an
// Ethernet line, against the real program: build/kescore with the sample
// configuration (a type-16 controller at address 3), the driver stand-in
// build/tools/linefakes/linedriver with that controller behind it, and
// Python's xmlrpc.client as the core's client with a call-back server of its
// own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Socket.h"
#include "tests/core/RealCore.h"
#include "tests/model/ToolProcess.h"
#include "tests/services/PythonPeer.h"

using namespace kes;
using namespace kes::core::testing;

namespace {

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RealDriverLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(driver_.Port(), 0);
    const uint16_t callbackPort = platform::TTcpListener("127.0.0.1", 0).Port();
    core_.UseSampleConfiguration();
    core_.WriteTable(12, "Event=40 Contents=\"Неисправность\" RealEvent=40\n");
    core_.RunInHome();
    core_.AddRegistry(
        "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS]\r\n"
        "\"WORKTYPE\"=\"ObmenXMLRPC\"\r\n"
        "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARVEL\\Tunex]\r\n"
        "\"DriverIP\"=\"127.0.0.1:" +
        std::to_string(driver_.Port()) +
        "\"\r\n"
        "\"ClientIP\"=\"127.0.0.1:" +
        std::to_string(callbackPort) +
        "\"\r\n"
        "\"MAC\"=\"00:1a:2b:3c:4d:5e\"\r\n");
    core_.Start();
    port_ = core_.PortOf("XML-RPC");
    ASSERT_NE(port_, 0) << core_.Output();
    ASSERT_NE(core_.WaitFor("Окончание передачи данных:"), std::string::npos) << core_.Output();
  }
  void TearDown() override { EXPECT_EQ(core_.Stop(), 0) << core_.Output(); }

  // A command to the driver stand-in and the number it prints back.
  int Ask(const std::string& command) {
    driver_.WriteLine(command);
    const std::string line = driver_.Line();
    const auto blank = line.rfind(' ');
    return blank == std::string::npos ? -1 : std::stoi(line.substr(blank + 1));
  }
  // Asks until the number is `want` (the line sends in its own time); a
  // guard against a hang, not a measured time.
  bool AskUntil(const std::string& command, int want) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const int got = Ask(command);
      if (got == want) return true;
      if (std::chrono::steady_clock::now() > guard) {
        ADD_FAILURE() << command << ": " << got;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::string TrafficLog() const {
    std::ifstream in(core_.Home() / "log.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  model::testing::ToolProcess driver_{
      model::testing::ToolProcess::TBuilt{"tools/linefakes/linedriver", {"--device", "3:16:110"}}};
  TRealCore core_;
  int port_ = 0;
};

// The driver's converter answers no status poll itself: the core answers
// the polls of its controller from what the driver pushed, and the presence
// search finds nobody at the empty addresses.
TEST_F(RealDriverLine, PushedEventsAreConfirmedAndReportedCommandsReachTheDriverNoPhantoms) {
  services::testing::TPythonPeer py("PORT = " + std::to_string(port_) + R"PY(
p = xmlrpc.client.ServerProxy('http://127.0.0.1:%d/' % PORT)
cb = Callbacks()
print(p.Subscribe({'ClientIP': '127.0.0.1', 'ClientPort': cb.port, 'MethodName': 'Ev',
                   'DistributionType': 1})['Result'])
sys.stdin.readline()
end = time.time() + 30
ev = []
while not ev and time.time() < end:
    ev = [n['EventData'] for m, (n,) in cb.calls(len(cb.bodies), 0)
          if n['EventData']['EventID'] == 40]
    time.sleep(0.02)
print([(e['EventID'], e['Address']['ComAddr'], e['Address']['DevAddr']) for e in ev])
print(p.ControlRelay({'ComPort': 1, 'DeviceAddress': 3, 'AggregateAddress': 2, 'Command': 1}))
)PY");
  ASSERT_EQ(py.Line(), "True") << core_.Output();

  const std::size_t mark = core_.Output().size();
  driver_.WriteLine("push 3 4 40 0");
  ASSERT_NE(core_.WaitFor("1.0.3.0 Событие №:40", mark), std::string::npos) << core_.Output();
  py.Send("go");
  EXPECT_EQ(py.Line(), "[(40, 1, 3)]");
  // The controller was told its event was taken, through the driver.
  EXPECT_TRUE(AskUntil("confirmations 3", 1));
  EXPECT_NE(TrafficLog().find("RecvEvent: "), std::string::npos) << TrafficLog();

  // A relay command: its frame (command 21) reaches the driver and the
  // controller behind it.
  EXPECT_EQ(py.Line(), "{'Result': True}");
  EXPECT_TRUE(AskUntil("count 3 21", 1));

  // The search went over the empty addresses meanwhile (every poll the
  // core answers itself is logged): none of them was taken for a device,
  // so none was asked its type and none was announced.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Occurrences(TrafficLog(), "Events2: ") < 40 && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // (The configured controller at 3 is found at the start, by its first
  // answer.)
  for (int a : {1, 2, 4, 127}) {
    EXPECT_EQ(Ask("count " + std::to_string(a) + " 13"), 0) << a;
    const std::string address = " 1.0." + std::to_string(a) + ".0";
    std::istringstream lines(core_.Output());
    for (std::string line; std::getline(lines, line);)
      EXPECT_FALSE(line.find(address) != std::string::npos &&
                   (line.find("Найдено новое устройство") != std::string::npos ||
                    line.find("251") != std::string::npos))
          << line;
  }
}

}  // namespace
