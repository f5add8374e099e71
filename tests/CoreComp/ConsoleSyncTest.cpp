// Synchronous console requests (ExchangeCommand on a console line) through a
// real pseudo-terminal with the console simulator, the session thread
// running and the test thread as main thread: the immediate answer, the
// later one, the refusals, and how a pending request ends (its answer, its
// own console lost, its deadline) and does not (another console lost).
#include <atomic>
#include <string>
#include <vector>

#include "CoreComp/ConsoleLink.h"
#include "tests/CoreComp/ConsoleThreadFixture.h"
#include "tools/rs485sim/ConsoleDevices.h"

using namespace kes::platform;
using namespace kes::lines;
using rs485sim::TConsoleDevices;
using rs485sim::TConsoleFault;

namespace {

// A flat copy of what one callback delivered. bodyCode and number are the first two body bytes, so
// a later answer can be matched to the request frame it belongs to.
struct TSeenCallback {
  uint32_t tag = 0;
  uint8_t result = 0, kind = 0, address = 0;
  uint8_t bodyCode = 0, number = 0;
};

// Two identical consoles, 3 and 5, each with device 9 behind it, so a test can disturb one and
// check that a request through the other is unaffected.
class ConsoleSyncTest : public ConsoleThreadFixture {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    WriteSetting(kLinesKey, "TimeoutConstant", 200);
    WriteSetting(kLinesKey, "SecLostDevice", 1);
    for (uint8_t c : {3, 5}) {
      sim.AddConsole(c, 3, 120);
      back.AddConsole(c, 3, 120);
      back.AddDevice(c, 9, {4, 0x0102, 1, true});
    }
    back.Attach(sim);
    StartLine();
    Register(3);
    Register(5);
    session->SetWork(true);
    // Waiting for the identity commands too leaves the queue empty, so a later check that
    // OutstandingCommands is 0 speaks only of the test's own request.
    ASSERT_TRUE(PumpUntil(
        [&] {
          // Both found and their identity commands answered.
          return session->GetConsoleDevice(3).State == TTpPKU::kStateReady &&
                 session->GetConsoleDevice(5).State == TTpPKU::kStateReady &&
                 session->OutstandingCommands() == 0;
        },
        std::chrono::seconds(10)));
  }
  // Runs even when a failed ASSERT leaves a test early, so the replaced clock is removed on that
  // path as well.
  void TearDown() override {
    SetClock(nullptr);
    ConsoleThreadFixture::TearDown();
  }
  void Take(const TMessage& m) override { session->DispatchSessionMessage(m); }
  TConsoleRequestCallback Recorder() {
    return [this](const TConsoleRequestTag& t, const TConsoleAnswer& a) {
      calls.push_back({t.Tag, a.Result, a.Kind, a.Address(), a.Body(0), a.Body(1)});
    };
  }
  // The tag is a local that ends with this call, yet callbacks arriving later are still expected
  // to carry 77.
  bool Request(uint8_t console, uint8_t kind = 7, uint8_t code = proto::kConsoleBodyRelay) {
    const TConsoleRequestTag tag{77, console, kind, code};
    return session->ExchangeCommand(TFrame{9, 0x20, 1}, true, Recorder(), &tag);
  }
  // Passes on n or more calls, so a test that must rule out an extra one pumps a little longer and
  // then compares the exact count.
  bool CallsReach(std::size_t n, int seconds = 10) {
    return PumpUntil([&] { return calls.size() >= n; }, std::chrono::seconds(seconds));
  }
  // Counts the request frames the simulator has seen so far, which is why tests compare two
  // readings and not a fixed number.
  int Requests(uint8_t console) { return sim.CountFrames(console, proto::kConsoleRequest); }

  TConsoleDevices back;
  std::vector<TSeenCallback> calls;
};

TEST_F(ConsoleSyncTest, AnImmediateAnswerGivesOneCallbackALaterOneASecond) {
  back.SetRelay(3, TConsoleDevices::TRelay::AtOnce);
  // Nothing is pumped before the count is checked: the first callback must have come by the time
  // ExchangeCommand returns.
  ASSERT_TRUE(Request(3));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tag, 77u);
  EXPECT_EQ(calls[0].result, 0);
  EXPECT_EQ(calls[0].kind, proto::kConsoleHeaderOnly);
  EXPECT_FALSE(session->RequestPending());
  Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(calls.size(), 1u);

  calls.clear();
  back.SetRelay(3, TConsoleDevices::TRelay::Later);
  ASSERT_TRUE(Request(3));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, proto::kConsoleTaken);
  // Takes the newest frame as this request, so it has to be read before pumping for the answer.
  const uint8_t number = sim.Frames().back().number;
  ASSERT_TRUE(CallsReach(2));
  EXPECT_EQ(calls[1].tag, 77u);
  EXPECT_EQ(calls[1].result, 0);
  EXPECT_EQ(calls[1].address, 3);
  EXPECT_EQ(calls[1].bodyCode, proto::kConsoleRelayAnswer);
  EXPECT_EQ(calls[1].number, number);
  EXPECT_FALSE(session->RequestPending());
  // The answer went to the request, not to a queued record.
  EXPECT_EQ(session->OutstandingCommands(), 0);
  Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(calls.size(), 2u);
}

// Uses exchange kind 1 in place of the default 7; its single callback is also due before the call
// returns.
TEST_F(ConsoleSyncTest, APollOfOneConsoleIsHandedToTheCallback) {
  ASSERT_TRUE(Request(5, 1));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].result, 0);
  EXPECT_EQ(calls[0].address, 5);
}

TEST_F(ConsoleSyncTest, RequestsThatCannotBeMadeAreRefusedWithNothingSent) {
  back.SetRelay(3, TConsoleDevices::TRelay::Lost);
  // The valid descriptor; the two after it each change one field, console 128 being one past the
  // highest address 127, and kind 5 being neither 1 nor 7.
  const TConsoleRequestTag good{1, 3, 7, proto::kConsoleBodyRelay};
  const TConsoleRequestTag far{1, 128, 7, proto::kConsoleBodyRelay};
  const TConsoleRequestTag odd{1, 3, 5, proto::kConsoleBodyRelay};
  struct TCase {
    const char* what;
    const TConsoleRequestTag* tag;
    bool callback;
  } cases[] = {
      {"no callback", &good, false},
      {"no descriptor", nullptr, true},
      {"console 128", &far, true},
      {"an exchange kind other than 1 and 7", &odd, true},
  };
  for (const TCase& c : cases) {
    const int before = Requests(3);
    EXPECT_FALSE(session->ExchangeCommand(
        TFrame{9, 0x20, 1}, true, c.callback ? Recorder() : TConsoleRequestCallback{}, c.tag))
        << c.what;
    EXPECT_EQ(Requests(3), before) << c.what;
    EXPECT_TRUE(calls.empty()) << c.what;
    // A refusal must leave the session working, since the next case and the pending request below
    // rely on it.
    EXPECT_TRUE(session->Work()) << c.what;
  }
  // While one is pending.
  ASSERT_TRUE(Request(3));
  ASSERT_TRUE(session->RequestPending());
  const int before = Requests(3) + Requests(5);
  // The limit is one pending request for the whole session, not one per console: 5 is free, yet it
  // is refused. The one call counted below is the first callback of the request to 3.
  EXPECT_FALSE(Request(5));
  EXPECT_EQ(Requests(3) + Requests(5), before);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ConsoleSyncTest, APendingRequestEndsOnlyWithItsOwnConsolesLoss) {
  back.SetRelay(3, TConsoleDevices::TRelay::Lost);
  ASSERT_TRUE(Request(3));
  ASSERT_TRUE(session->RequestPending());
  sim.Fault(5, TConsoleFault::Silent);
  ASSERT_TRUE(PumpUntil([&] { return session->GetConsoleDevice(5).State == TTpPKU::kStateLost; },
                        std::chrono::seconds(15)));
  // Gives a wrongly issued cancel time to show up before the count is checked.
  Pump(std::chrono::milliseconds(500));
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_TRUE(session->RequestPending());

  sim.Fault(3, TConsoleFault::Silent);
  // The longer limit covers the time the session needs to notice that console 3 is lost.
  ASSERT_TRUE(CallsReach(2, 15));
  EXPECT_EQ(calls[1].result, proto::kConsoleCancelled);
  EXPECT_EQ(calls[1].tag, 77u);
  EXPECT_FALSE(session->RequestPending());
  Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ConsoleSyncTest, APendingRequestEndsAtItsDeadline) {
  TAheadClock clock;
  SetClock(&clock);
  back.SetRelay(3, TConsoleDevices::TRelay::Lost);
  ASSERT_TRUE(Request(3));
  Pump(std::chrono::milliseconds(500));
  EXPECT_EQ(calls.size(), 1u);
  // Moves the time 1000 ms past the deadline without waiting for it; the 500 ms pumped before
  // showed that the request does not end early.
  clock.ahead = TRSSession::kConsolePendingDeadlineMs + 1000;
  ASSERT_TRUE(CallsReach(2));
  EXPECT_EQ(calls[1].result, proto::kConsoleCancelled);
  EXPECT_FALSE(session->RequestPending());
  // Console 3 is still there: a new request is made.
  back.SetRelay(3, TConsoleDevices::TRelay::AtOnce);
  ASSERT_TRUE(Request(3));
  // The third call follows the first callback of the lost request and its cancel.
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].result, 0);
}

TEST_F(ConsoleSyncTest, TheTablesResetEndThePendingRequest) {
  back.SetRelay(3, TConsoleDevices::TRelay::Lost);
  ASSERT_TRUE(Request(3));
  // No pumping follows, so the cancel must be delivered before the reset returns.
  session->ResetConsoleTables();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].result, proto::kConsoleCancelled);
  EXPECT_FALSE(session->RequestPending());
}

}  // namespace
