// Relay frames of passage events and the relay counter, without a line; the
// relay of device events to other devices of the line, as a table and
// through the session thread on a pseudo-terminal.
#include "platform/DateTime.h"
#include "tests/CoreComp/LineFixture.h"

using namespace kes::platform;
using namespace kes::lines;

namespace {

using RelayTest = TempFolderTest;

// The counter hands out 0 just once, as the first number of a session. After 255 it wraps to 1
// instead of 0, so 0 does not come round again in the 256 further calls made here.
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
  // With 0 used up, the first frame built below carries number 1, and the expected third bytes
  // count on from there: 1, 2, 3, then 4 for the broadcast copy.
  s.NextRelayNumber();  // 0 taken
  // Code 28 needs the panel from version 1.04 on; code 32 any device.
  const TFrame e28old{2, 10, 4, 28, 1, 0, 7, 8, 9, 0x55};
  // Device 2 reports version 103, one below the limit. The refusal takes no relay number either:
  // the next frame built still gets 1.
  EXPECT_TRUE(s.BuildRelayFrame(e28old).Empty());
  const TFrame e28{3, 10, 4, 28, 1, 0, 7, 8, 9, 0x55};
  // Length 17 is eleven bytes of frame plus six of time and date. Code 28 becomes 20 (code 32
  // becomes 19 below), then come the source address 3, the event's bytes 4 and 5, its data 7, 8,
  // 9, and the clock as 13:45:10, 21.12.26.
  EXPECT_EQ(s.BuildRelayFrame(e28),
            (TFrame{0, 17, 1, 0x2B, 20, 3, 1, 0, 7, 8, 9, 13, 45, 10, 21, 12, 26}));
  // A current event whose two bytes before the check are FF FF: no time.
  const TFrame ff{5, 10, 4, 32, 1, 0, 7, 0xFF, 0xFF, 0x55};
  EXPECT_EQ(s.BuildRelayFrame(ff), (TFrame{0, 11, 2, 0x2B, 19, 5, 1, 0, 7, 0xFF, 0xFF}));
  // No data after the zone when byte 6 is 0; an event with its own time
  // (kind 12) gets none added.
  const TFrame empty{5, 10, 12, 32, 1, 0, 0, 8, 9, 0x55};
  EXPECT_EQ(s.BuildRelayFrame(empty), (TFrame{0, 8, 3, 0x2B, 19, 5, 1, 0}));
  // Three refusals: a code that is not relayed, an event of 8 bytes, and a source address above
  // 127. None of them uses up a number, since the broadcast below gets 4 right after the 3 above.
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

// The cases share one session and run in order, so the numbers carry over from case to case. The
// 0x31 frames have a count of their own: after two events have used 1 and 2 there, the first 0x2B
// frame still gets relay number 1. Both extinguishers get the same number for the same event.
TEST_F(RelayTest, DeviceEventsReachTheDevicesThatMustLearnOfThem) {
  TTestClock clock;  // 21.12.2026 13:45:10
  SetClock(&clock);
  TRSSession s;
  s.SetDeviceType(2, 15);  // a control panel
  s.SetDeviceType(5, 14);  // two extinguishing devices
  s.SetDeviceType(7, 14);
  s.SetDeviceType(9, 4);
  s.SetDeviceType(10, 16);  // passage panels
  s.SetVersion(10, 103);
  s.SetDeviceType(11, 16);
  s.SetVersion(11, 104);
  s.NextRelayNumber();  // 0 taken
  // The result is true just for the forwarding request that was queued; events copied to
  // extinguishers or broadcast as a passage return false, although they queue frames too.
  struct TCase {
    const char* what;
    TFrame event;
    bool forwarded;
    std::vector<TFrame> queued;
  } cases[] = {
      {"a control panel's event to each extinguisher, counted",
       TFrame{2, 7, 4, 0x1A, 3, 0, 0x55},
       false,
       {TFrame{5, 15, 0, 0x31, 1, 0x1A, 3, 2, 0, 0, 0, 0, 13, 45, 10},
        TFrame{7, 15, 0, 0x31, 1, 0x1A, 3, 2, 0, 0, 0, 0, 13, 45, 10}}},
      {"and the next with the next number",
       TFrame{2, 7, 4, 0x1B, 4, 0, 0x55},
       false,
       {TFrame{5, 15, 0, 0x31, 2, 0x1B, 4, 2, 0, 0, 0, 0, 13, 45, 10},
        TFrame{7, 15, 0, 0x31, 2, 0x1B, 4, 2, 0, 0, 0, 0, 13, 45, 10}}},
      {"a passage with grant before version 1.04",
       TFrame{10, 10, 4, 28, 1, 0, 7, 8, 9, 0x55},
       false,
       {}},
      {"a passage with grant from version 1.04",
       TFrame{11, 10, 4, 28, 1, 0, 7, 8, 9, 0x55},
       false,
       {TFrame{0, 17, 1, 0x2B, 20, 11, 1, 0, 7, 8, 9, 13, 45, 10, 21, 12, 26}}},
      {"a passage without its card (FF FF)",
       TFrame{10, 10, 4, 32, 1, 0, 7, 0xFF, 0xFF, 0x55},
       false,
       {}},
      {"a timed passage without its card",
       TFrame{10, 16, 12, 32, 1, 0, 7, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 0x55},
       false,
       {}},
      {"a passage without data", TFrame{10, 10, 4, 32, 1, 0, 0, 8, 9, 0x55}, false, {}},
      {"a request to forward a frame",
       TFrame{5, 11, 14, 18, 1, 20, 0x1D, 0x44, 0x01, 0x02, 0x55},
       true,
       {TFrame{20, 7, 0, 0x1D, 0x44, 0x01, 0x02}}},
      {"a forwarded frame too short to send", TFrame{10, 8, 14, 18, 1, 20, 0x1D, 0x55}, false, {}},
      {"a forwarded frame to an address above 127",
       TFrame{5, 11, 14, 18, 1, 200, 0x1D, 0x44, 0x01, 0x02, 0x55},
       false,
       {}},
      {"an access device's event", TFrame{9, 10, 4, 32, 1, 0, 7, 8, 9, 0x55}, false, {}},
      {"a clock request", TFrame{2, 7, 4, 203, 3, 0, 0x55}, false, {}},
      {"an event too short", TFrame{2, 4, 4, 0x1A}, false, {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(s.RelayDeviceEvent(c.event), c.forwarded) << c.what;
    // Taking the intake empties it, so each case is compared with its own frames alone.
    const auto intake = s.TakeIntake();
    ASSERT_EQ(intake.size(), c.queued.size()) << c.what;
    for (std::size_t i = 0; i < intake.size(); ++i)
      EXPECT_EQ(*intake[i].Data, c.queued[i]) << c.what << ": " << intake[i].Data->Hex();
  }
  SetClock(nullptr);
}

class RelayLineTest : public LineTest {};

TEST_F(RelayLineTest, AControlPanelsPolledEventReachesTheExtinguishersOfItsLine) {
  sim.AddDevice(2, 15, 100);
  sim.AddDevice(5, 14, 100);
  session->SetWork(true);
  // Recipients are chosen by device type, so the event may be queued only after the session has
  // learned both types; an earlier one could find no extinguisher to go to.
  ASSERT_TRUE(
      PumpUntil([&] { return session->GetDeviceType(2) == 15 && session->GetDeviceType(5) == 14; },
                std::chrono::seconds(20)));
  sim.QueueEvent(2, 4, {0x17, 3, 1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(5, 0x31) >= 1; }, std::chrono::seconds(10)));
  // Address 2 raised the event and must not get it back; 1 and 3 are not extinguishers the session
  // was told of here.
  for (uint8_t a : {1, 2, 3}) EXPECT_EQ(sim.CountRequests(a, 0x31), 0) << int(a);
}

}  // namespace
