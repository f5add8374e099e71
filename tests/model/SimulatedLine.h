// A temporary program folder with line 1 (COM1) on a pseudo-terminal served
// by the device simulator, one device at address 3 (type 4, version 7).
#pragma once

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
    sim.AddDevice(3, 4, 7);
    sim.Start(dir + "/ttyCOM1");
    WriteText("\\Software\\kescore\\Ports", "COM1", sim.Path());
  }
  void TearDown() override {
    sim.Stop();
    TempFolderTest::TearDown();
  }
  rs485sim::TSimulator sim;
};

}  // namespace kes::model::testing
