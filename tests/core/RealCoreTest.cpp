// The real program with a configuration folder: build/kescore --config with
// the sample configuration (a type-16 device at address 3 of COM1), COM1 a
// pseudo-terminal with the device simulator behind it, and a GSM port whose
// transmitter helper is a small script of the test's.
#include "tests/core/RealCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace kes::core::testing;
using namespace std::chrono_literals;

namespace {

// The helper: its pid into helper.pids of its folder (the program folder),
// then it waits to be ended.
constexpr const char* kHelperScript =
    "#!/bin/sh\n"
    "echo $$ >> helper.pids\n"
    "exec sleep 600\n";

// Port 1 the line, port 2 the GSM transmitter (protocol 16), with no device.
constexpr const char* kPorts =
    "ID=1 Number=1 Adaptor=0 PrAdaptor=0 PortType=0 ProtokolType=0\n"
    "ID=2 Number=2 Adaptor=0 PrAdaptor=0 PortType=0 ProtokolType=16\n";

// The device's event 250 (no connection) on the RS monitor, and the
// device found again with its type and version.
constexpr const char* kLost = "1.0.3.0 Событие №:250 ";
constexpr const char* kFound = "1.0.3.0: Id:1\"Найдено новое устройство\" тип:16 версия: 110";

bool Eventually(const std::function<bool()>& done, std::chrono::seconds guard = 30s) {
  const auto limit = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<pid_t> HelperPids(const TRealCore& core) {
  std::vector<pid_t> out;
  std::ifstream in(core.Home() / "helper.pids");
  for (pid_t pid; in >> pid;) out.push_back(pid);
  return out;
}

class RealCoreWithConfiguration : public ::testing::Test {
 protected:
  void SetUp() override {
    core_.UseSampleConfiguration();
    core_.WriteTable(11, kPorts);
    core_.WriteProgramFile("ZEB3GSM_Util.exe", kHelperScript, true);
    // COM2 opens nothing: the helper is what its port is about.
    core_.MapPort(2, (core_.Home() / "none" / "tty").string());
    core_.AddRegistry(
        "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS\\PORT1]\r\n"
        "\"TimeoutConstant\"=dword:0000003c\r\n"
        "\"CmdTimeoutConstant\"=dword:00000096\r\n");
    line_ = &core_.Line(1);
    line_->AddDevice(3, 16, 110);
  }
  int StatusPolls() const { return line_->CountRequests(3, 1); }

  TRealCore core_;
  rs485sim::TSimulator* line_ = nullptr;
};

TEST_F(RealCoreWithConfiguration, LoadsPollsLosesAndFindsTheDeviceAndLeavesNoHelperBehind) {
  core_.Start();
  // The load's monitor lines, in order.
  std::size_t at = 0;
  for (const char* line :
       {"Загрузка портов:", "Загрузка устройств начата:", "Загрузка устройств завершена:",
        "Загрузка завершена:", "Окончание передачи данных:"}) {
    at = core_.WaitFor(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << core_.Output();
  }
  ASSERT_TRUE(Eventually([&] { return StatusPolls() >= 3; })) << core_.Output();

  // Silenced, the device is lost; answering again, it is found.
  const std::size_t before = core_.Output().size();
  line_->Misbehave(3, rs485sim::TMisbehaviour::Silent);
  const std::size_t lost = core_.WaitFor(kLost, before);
  ASSERT_NE(lost, std::string::npos) << core_.Output();
  line_->Misbehave(3, rs485sim::TMisbehaviour::None);
  ASSERT_NE(core_.WaitFor(kFound, lost), std::string::npos) << core_.Output();

  // The GSM port's helper runs as the core's child until the core ends.
  ASSERT_TRUE(Eventually([&] { return !HelperPids(core_).empty(); })) << core_.Output();
  const std::vector<pid_t> helpers = HelperPids(core_);
  ASSERT_EQ(helpers.size(), 1u);
  const std::vector<pid_t> children = core_.Children();
  EXPECT_NE(std::find(children.begin(), children.end(), helpers[0]), children.end());
  EXPECT_TRUE(TRealCore::Alive(helpers[0]));

  EXPECT_EQ(core_.Stop(), 0) << core_.Output();
  EXPECT_FALSE(TRealCore::Alive(helpers[0]));
}

TEST_F(RealCoreWithConfiguration, SigtermClosesInTwoPhasesAndExitsZero) {
  core_.KeepCloseWait();
  core_.Start();
  ASSERT_NE(core_.WaitFor("Окончание передачи данных:"), std::string::npos) << core_.Output();
  ASSERT_TRUE(Eventually([&] { return StatusPolls() >= 1; })) << core_.Output();
  const std::size_t before = core_.Output().size();
  // Phase 1 pauses a second after the server went off, before its record
  // and its first line (a bound the program cannot undercut, whatever the
  // load).
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(core_.Pid(), SIGTERM);
  ASSERT_NE(core_.WaitFor("kescore: Closed Form", before), std::string::npos) << core_.Output();
  EXPECT_GE(std::chrono::steady_clock::now() - signalled, std::chrono::milliseconds(1000));
  EXPECT_EQ(core_.WaitExit(), 0) << core_.Output();
  // The monitor's lines of both phases, in order, then the program's end.
  std::size_t at = before;
  for (const char* line :
       {"kescore: Closed Form", "kescore: Closed Ports", "kescore: Set Closed timer",
        "kescore: Begin Closed timer", "kescore: End Closed timer", "kescore: Exit Form",
        "kescore: Exit exit", "kescore: stopped"}) {
    at = core_.WaitFor(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << core_.Output().substr(before);
  }
}

}  // namespace
