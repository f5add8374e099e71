// An employee's other keys reach a controller on a real line: through the
// model's line adapter over the line manager, a pseudo-terminal and the
// device simulator, which logs the key-zone relay it is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CoreComp/MRSS.h"
#include "access/AccessZone.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "model/base/AccessData.h"
#include "model/base/RSLines.h"
#include "platform/DateTime.h"
#include "script/CollectMainObject.h"
#include "tests/model/SimulatedLine.h"

namespace kes::access {
namespace {

using namespace std::chrono_literals;

// Relays travel as protocol command 0x2B to the broadcast address.
constexpr uint8_t kRelayCommand = 0x2B;

class OtherKeysLine : public model::testing::SimulatedLineTest {
 protected:
  void SetUp() override {
    model::testing::SimulatedLineTest::SetUp();
    script::CreateMainObjectRegistry();
  }
  void TearDown() override {
    script::FreeMainObjectRegistry();
    model::testing::SimulatedLineTest::TearDown();
  }
  std::vector<lines::TFrame> Relays() const {
    std::vector<lines::TFrame> frames;
    for (const auto& r : sim.Requests())
      if (r.address == 0 && r.plain.Length() > 3 && r.plain[3] == kRelayCommand)
        frames.push_back(r.plain);
    return frames;
  }
};

TEST_F(OtherKeysLine, TheSimulatorReceivesTheOtherKeyWithTheZoneLowByteFirst) {
  lines::TMRSS manager;
  ASSERT_TRUE(OpenLineAndFindDevice(manager));
  model::TMRSSLines view(manager);

  TKesPersonal employee;
  employee.SetSession(&view);
  TMark shown, other;
  shown.SetID(1);
  other.SetID(2);
  shown.SetKeyType(3);
  other.SetKeyType(3);
  shown.SetCode({0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18});
  other.SetCode({0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28});
  shown.SetOwner(&employee);
  other.SetOwner(&employee);
  TAccessZone zone;
  zone.Number = 0x0312;
  model::TAccessDataContrl access;
  access.Key = &shown;
  access.Zone = &zone;
  const TDateTime when = platform::EncodeDate(2026, 12, 27) + platform::EncodeTime(5, 6, 7, 0);
  employee.BroadcastOtherKeys(access, when);

  ASSERT_TRUE(PumpUntil([&] { return !Relays().empty(); }, 10s));
  // Whatever else the line carries, no second relay follows (the shown key).
  Pump(500ms);
  const std::vector<lines::TFrame> relays = Relays();
  ASSERT_EQ(relays.size(), 1u);
  const lines::TFrame& r = relays[0];
  // The relay's head, the code byte 0, the other key's code, the zone's
  // number low byte first, then the time.
  const lines::TFrame want{0,    0x18, r[2], kRelayCommand, 19,   0,    1,    0, 0x21, 0x22, 0x23,
                           0x24, 0x25, 0x26, 0x27,          0x28, 0x12, 0x03, 5, 6,    7,    27,
                           12,   26};
  EXPECT_EQ(r, want);
}

}  // namespace
}  // namespace kes::access
