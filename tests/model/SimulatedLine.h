// A temporary program folder with line 1 (COM1) on a pseudo-terminal served
// by the device simulator, one device (type 4, version 7) at address 3 unless
// the test names another before SetUp.
#pragma once

#include <chrono>
#include <string>

#include "CoreComp/MRSS.h"
#include "tests/CoreComp/LineFixture.h"

namespace kes::model::testing {

class SimulatedLineTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    rs485sim::TOptions o;
    o.turnaroundUs = 3000;
    const std::string key = std::string(lines::kLinesKey) + "\\PORT1";
    WriteSetting(key, "TimeoutConstant", 60);
    WriteSetting(key, "CmdTimeoutConstant", 150);
    sim.SetOptions(o);
    sim.AddDevice(simulatedAddress, 4, 7);
    sim.Start(dir + "/ttyCOM1");
    WriteText("\\Software\\kescore\\Ports", "COM1", sim.Path());
  }
  void TearDown() override {
    sim.Stop();
    TempFolderTest::TearDown();
  }
  // Switches line 1 on and waits until the manager has found the device.
  bool OpenLineAndFindDevice(lines::TMRSS& manager) {
    bool found = false;
    manager.OnMNewDevice = [&](lines::TRebuildRSS*, uint8_t, uint8_t a, int32_t, int32_t, uint8_t,
                               const void*,
                               platform::TDateTime) { found |= a == simulatedAddress; };
    manager.FindPortByNumber(1)->SetActive(true);
    const bool result = PumpUntil([&] { return found; }, std::chrono::seconds(20));
    manager.OnMNewDevice = nullptr;
    return result;
  }

  rs485sim::TSimulator sim;
  uint8_t simulatedAddress = 3;
};

}  // namespace kes::model::testing
