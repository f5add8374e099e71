// Key lifetime and renewal: after a silence longer than the key lifetime the
// keys are dropped and, within the next polling cycle, agreed afresh.
#include <atomic>

#include "tests/CoreComp/LineFixture.h"
#include "tests/CoreComp/RecordingKestra.h"

using namespace kes::platform;
using namespace kes::lines;
using namespace std::chrono_literals;
using kes::lines::fake::TRecordingKestra;

namespace {

// A clock the test moves while the session thread reads it.
class TSteppedClock : public TClock {
 public:
  std::atomic<TDateTime> now{EncodeDate(2026, 12, 21) + EncodeTime(13, 45, 10, 0)};
  TDateTime Now() override { return now.load(); }
  uint64_t TickCount64() override { return TTestClock::GetTickCount64Real(); }
  void Advance(double seconds) { now = now.load() + seconds / 86400.0; }
};

class KeyLifetimeTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    SetClock(&clock);
    auto fake = std::make_unique<TRecordingKestra>(&session);
    line = fake.get();
    session.SetTransport(std::move(fake), 0);
    session.OpenPort();
  }
  TSteppedClock clock;
  TRSSession session;
  TRecordingKestra* line = nullptr;
};

TEST_F(KeyLifetimeTest, AfterMoreThanTheLifetimeTheNextFrameGoesPlainAndEveryKeyIsGone) {
  session.SetSessionKey(3, 0x5A);
  session.SetSessionKey(7, 0x21);
  // Before any transmission nothing expires.
  clock.Advance(60);
  EXPECT_EQ(session.PrepareFrameCipher({3, 6, 0, 1, 0, 1})[0], 0x83);
  session.TransmitFrame({3, 6, 0, 0x20, 0, 1}, false);
  clock.Advance(5);  // exactly the lifetime: still good
  EXPECT_EQ(session.PrepareFrameCipher({3, 6, 0, 1, 0, 1})[0], 0x83);
  clock.Advance(0.5);
  EXPECT_TRUE(session.CheckKeyLifetime());
  EXPECT_EQ(session.PrepareFrameCipher({3, 6, 0, 1, 0, 1}), (TFrame{3, 6, 0, 1, 0, 1}));
  EXPECT_EQ(session.SessionKey(3), 0);
  EXPECT_EQ(session.SessionKey(7), 0);
  // Outside a polling cycle nothing is renewed.
  EXPECT_EQ(line->written.Length(), 7u);
}

TEST_F(KeyLifetimeTest, RenewalSendsNothingWhileWorkIsOff) {
  session.SetWeight(2, 4);
  session.SetWeight(5, 4);
  ASSERT_FALSE(session.Work());
  session.ExchangeSessionKeys();
  EXPECT_TRUE(line->written.Empty());
}

class KeyRenewalLineTest : public LineTest {};

TEST_F(KeyRenewalLineTest, AfterSilenceTheDevicesGetFreshKeysWithinACycle) {
  TSteppedClock clock;
  SetClock(&clock);
  // Keys the devices agreed earlier.
  session->SetSessionKey(1, 0x3C);
  session->SetSessionKey(3, 0x5A);
  sim.SetKey(1, 0x3C);
  sim.SetKey(3, 0x5A);
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil(
      [&] {
        return session->Weight(1) != kWeightUnknown && session->Weight(3) != kWeightUnknown &&
               sim.Requests().size() > 20;
      },
      60s));
  ASSERT_NE(session->SessionKey(1), 0);
  sim.ClearRequests();
  clock.Advance(6);
  ASSERT_TRUE(PumpUntil(
      [&] {
        return sim.CountRequests(1, 0x11) >= 1 && sim.CountRequests(3, 0x11) >= 1 &&
               sim.Requests().size() > 60;
      },
      60s));
  session->SetWork(false);
  const auto requests = sim.Requests();
  // A plain frame before the first key set; key sets go plain; every poll
  // after a device's key set goes ciphered.
  std::size_t firstKeySet = requests.size();
  for (std::size_t i = 0; i < requests.size(); ++i)
    if (requests[i].plain[3] == 0x11) {
      firstKeySet = std::min(firstKeySet, i);
      EXPECT_FALSE(requests[i].ciphered);
    }
  bool plainBefore = false;
  for (std::size_t i = 0; i < firstKeySet; ++i) plainBefore = plainBefore || !requests[i].ciphered;
  EXPECT_TRUE(plainBefore);
  for (uint8_t a : {1, 3}) {
    std::size_t last = 0;
    for (std::size_t i = 0; i < requests.size(); ++i)
      if (requests[i].address == a && requests[i].plain[3] == 0x11) last = i;
    int ciphered = 0;
    for (std::size_t i = last + 1; i < requests.size(); ++i)
      if (requests[i].address == a && requests[i].plain[3] == 1) {
        EXPECT_TRUE(requests[i].ciphered) << "poll " << i << " to " << int(a);
        ++ciphered;
      }
    EXPECT_GT(ciphered, 0) << int(a);
    EXPECT_NE(session->SessionKey(a), 0);
    EXPECT_EQ(session->SessionKey(a), sim.Key(a));
  }
}

}  // namespace
