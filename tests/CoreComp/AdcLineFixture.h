// One line of the manager (port 1) on a pseudo-terminal with the device
// simulator, device 12 (type 4) with two loops: the fixture of the ADC
// statistics, the zone subscriptions and the card-code reading.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CoreComp/AdcZones.h"
#include "CoreComp/MRSS.h"
#include "tests/CoreComp/LineFixture.h"

namespace adc_fixture {

using namespace kes::lines;
using namespace kes::platform;
using namespace std::chrono_literals;

// Puts a simulated device behind the path that the COM1 setting names, then builds the manager on
// it. The simulator has to be running first, because its path goes into that setting. The port
// stays inactive until Start, so a test can prepare zones beforehand; manager events land in plain
// vectors that tests poll with PumpUntil.
class AdcLineTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    const std::string key = std::string(kLinesKey) + "\\PORT1";
    WriteSetting(key, "TimeoutConstant", 100);
    WriteSetting(key, "CmdTimeoutConstant", 300);
    WriteSetting(kLinesKey, "DeviceTimeout", 1);
    WriteSetting(key, "SecLostDevice", 1);
    rs485sim::TOptions o;
    o.turnaroundUs = 3000;
    sim.SetOptions(o);
    sim.AddDevice(12, 4, 3);
    sim.SetZone(12, 1, 40);
    // 250 lies above 128, so element type 7 stores it as 250 - 256 = -6, while type 6 keeps 250.
    sim.SetZone(12, 2, 250);
    sim.Start(dir + "/ttyCOM1");
    WriteText("\\Software\\kescore\\Ports", "COM1", sim.Path());
    manager = std::make_unique<TMRSS>();
    // The event carries zone indexes, not values: a test reads the value itself through Stored.
    manager->OnMStatisticEvent = [this](TRebuildRSS*, uint8_t port, const TMasIndexOfZone& z,
                                        int32_t n) {
      EXPECT_EQ(port, 1);
      EXPECT_EQ(static_cast<int32_t>(z.size()), n);
      for (int32_t i : z) reported.push_back(i);
      ++statistics;
    };
    manager->OnMNewDevice = [this](TRebuildRSS*, uint8_t, uint8_t a, int32_t, int32_t, uint8_t,
                                   const void*, TDateTime) { found.push_back(a); };
    // Borrowed from the manager, so it must not be used once TearDown has reset the manager.
    session = manager->FindPortByNumber(1)->Session();
  }
  void TearDown() override {
    manager.reset();
    sim.Stop();
    TempFolderTest::TearDown();
  }
  // Requests of the command to device 12, in order, with their first data byte.
  std::vector<std::pair<int, int>> ZoneRequests() const {
    // A type query gives (0x0D, 0), a value read of loop 2 gives (0x1B, 2).
    std::vector<std::pair<int, int>> r;
    for (const auto& q : sim.Requests())
      if (q.address == 12 && (q.plain[3] == 0x0D || q.plain[3] == 0x1B))
        r.emplace_back(q.plain[3], q.plain[4]);
    return r;
  }
  TADCZone Stored(const std::string& key) {
    // The zone is copied under the session's lock, since the line's cycle changes it meanwhile. An
    // unknown key gives a zone with an empty key, not a failure.
    std::lock_guard<std::recursive_mutex> lock(session->Lock());
    TADCZone* z = session->Zones().FindZone(key);
    return z ? *z : TADCZone("", 0, 0, 0, 0, 0);
  }
  void Start() {
    manager->FindPortByNumber(1)->SetActive(true);
    // A failed ASSERT leaves only this function; the calling test runs on.
    ASSERT_TRUE(PumpUntil([&] { return !found.empty(); }, 20s));
  }
  rs485sim::TSimulator sim;
  std::unique_ptr<TMRSS> manager;
  TRebuildRSS* session = nullptr;
  std::vector<int32_t> reported;
  int statistics = 0;
  std::vector<uint8_t> found, lost;
};

}  // namespace adc_fixture

using adc_fixture::AdcLineTest;
