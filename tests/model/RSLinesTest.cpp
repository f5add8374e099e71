// The model's view of the lines on a real pseudo-terminal with the device
// simulator: a translated event reaches the device as protocol command 0x31.
#include <gtest/gtest.h>

#include <chrono>

#include "CoreComp/MRSS.h"
#include "model/base/CoreKesObj.h"
#include "tests/model/ModelDoubles.h"
#include "tests/model/SimulatedLine.h"

namespace kes::model {
namespace {

using namespace std::chrono_literals;

// Activates port 1 of a real line manager, waits until the simulator's device 3 has been found,
// and then sends one event to it through TMRSSLines. The manager works only while the test pumps,
// so both the search and the delivery are awaited with PumpUntil.
class RSLinesTest : public testing::SimulatedLineTest {
 protected:
  testing::ModelFixture model;
};

TEST_F(RSLinesTest, TranslatedEventReachesTheDevice) {
  bool found = false;
  {
    lines::TMRSS manager;
    manager.OnMNewDevice = [&](lines::TRebuildRSS*, uint8_t, uint8_t a, int32_t, int32_t, uint8_t,
                               const void*, platform::TDateTime) { found |= a == 3; };
    manager.FindPortByNumber(1)->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return found; }, 20s));

    TMRSSLines view(manager);
    EXPECT_EQ(view.FindPortByNumber(9), nullptr);
    ASSERT_NE(view.FindPortByNumber(1), nullptr);
    EXPECT_EQ(view.FindPortByNumber(1), view.FindPortByNumber(1));
    EXPECT_EQ(view.FindPortByNumber(1)->ComNumber(), 1);
    TCoreKesObj device(4);
    device.SetSession(&view);
    // Port 1 and device 3, with panel and element zero.
    device.SetAddress(uint64_t{1} << 24 | 3 << 8);
    TCoreKesObj::TTranslateRecord record{};
    record[0] = 37;
    ASSERT_TRUE(device.TranslateRSEvent(record));
    const auto got = [&] {
      // The command stands at index 3 of the plain request and the counter follows it, so
      // record[0], the 37, is found at index 5.
      for (const auto& r : sim.Requests())
        if (r.address == 3 && r.plain[3] == TCoreKesObj::kTranslateCommand && r.plain[5] == 37)
          return true;
      return false;
    };
    EXPECT_TRUE(PumpUntil(got, 10s));
  }
}

}  // namespace
}  // namespace kes::model
