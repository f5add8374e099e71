// Relay frames of passage events and the relay counter, without a line.
#include "platform/DateTime.h"
#include "tests/CoreComp/LineFixture.h"

using namespace kes::platform;
using namespace kes::lines;

namespace {

using RelayTest = TempFolderTest;

TEST_F(RelayTest, RelayNumbersStartAtZeroAndSkipZeroAfterwards) {
  TRSSession s;
  EXPECT_EQ(s.NextRelayNumber(), 0);
  for (int i = 1; i <= 255; ++i) ASSERT_EQ(s.NextRelayNumber(), i);
  EXPECT_EQ(s.NextRelayNumber(), 1);
}

TEST_F(RelayTest, WhichEventsAreRelayedAndWhatTheFrameCarries) {
  TTestClock clock;  // 21.12.2026 13:45:10
  SetClock(&clock);
  TRSSession s;
  s.SetDeviceType(2, 16);
  s.SetVersion(2, 103);
  s.SetDeviceType(3, 16);
  s.SetVersion(3, 104);
  s.NextRelayNumber();  // 0 taken
  // Code 28 needs the panel from version 1.04 on; code 32 any device.
  const TFrame e28old{2, 10, 4, 28, 1, 0, 7, 8, 9, 0x55};
  EXPECT_TRUE(s.BuildRelayFrame(e28old).Empty());
  const TFrame e28{3, 10, 4, 28, 1, 0, 7, 8, 9, 0x55};
  EXPECT_EQ(s.BuildRelayFrame(e28),
            (TFrame{0, 17, 1, 0x2B, 20, 3, 1, 0, 7, 8, 9, 13, 45, 10, 21, 12, 26}));
  // A current event whose two bytes before the check are FF FF: no time.
  const TFrame ff{5, 10, 4, 32, 1, 0, 7, 0xFF, 0xFF, 0x55};
  EXPECT_EQ(s.BuildRelayFrame(ff), (TFrame{0, 11, 2, 0x2B, 19, 5, 1, 0, 7, 0xFF, 0xFF}));
  // No data after the zone when byte 6 is 0; an event with its own time
  // (kind 12) gets none added.
  const TFrame empty{5, 10, 12, 32, 1, 0, 0, 8, 9, 0x55};
  EXPECT_EQ(s.BuildRelayFrame(empty), (TFrame{0, 8, 3, 0x2B, 19, 5, 1, 0}));
  EXPECT_TRUE(s.BuildRelayFrame(TFrame{5, 10, 4, 27, 1, 0, 7, 8, 9, 0x55}).Empty());
  EXPECT_TRUE(s.BuildRelayFrame(TFrame{5, 8, 4, 32, 1, 0, 7, 0x55}).Empty());  // too short
  EXPECT_TRUE(s.BuildRelayFrame(TFrame{200, 10, 4, 32, 1, 0, 7, 8, 9, 0x55}).Empty());

  // The broadcast copy: address 0, its own relay number, byte 5 cleared.
  ASSERT_TRUE(s.SendBroadcast(TFrame{0, 8, 3, 0x2B, 19, 5, 1, 0}));
  EXPECT_FALSE(s.SendBroadcast(TFrame{0, 8}));
  auto intake = s.TakeIntake();
  ASSERT_EQ(intake.size(), 1u);
  EXPECT_EQ(*intake[0].Data, (TFrame{0, 8, 4, 0x2B, 19, 0, 1, 0}));
  SetClock(nullptr);
}

}  // namespace
