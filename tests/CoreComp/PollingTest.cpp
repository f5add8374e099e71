// The poll schedule, and the session thread polling a simulated line over a
// pseudo-terminal while the test thread runs the main thread's messages.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "CoreComp/SessionNotify.h"
#include "tests/CoreComp/LineFixture.h"

using namespace kes::platform;
using namespace kes::lines;

namespace {

using namespace std::chrono_literals;
using rs485sim::TMisbehaviour;
using SteadyClock = std::chrono::steady_clock;

// --- The schedule, without a line ----------------------------------------------

using ScheduleTest = TempFolderTest;

TEST_F(ScheduleTest, WeightsSpreadOverTheCycle) {
  TRSSession s;
  s.SetWeight(1, 8);
  s.SetWeight(2, 1);
  s.BuildPollSchedule();
  ASSERT_EQ(s.ScheduleLength(), 9);
  const int expected[] = {0, 1, 2, 1, 0, 1, 0, 1, 0, 1};
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(s.ScheduleSlot(i), expected[i]) << "slot " << i;
}

TEST_F(ScheduleTest, EqualWeightsLowerAddressFirstAndLostOncePerCycle) {
  TRSSession s;
  s.SetWeight(9, 2);
  s.SetWeight(4, 2);
  s.SetWeight(7, TRSSession::kWeightLost);
  s.SetWeight(8, 0);  // known, never polled
  s.BuildPollSchedule();
  ASSERT_EQ(s.ScheduleLength(), 5);
  EXPECT_EQ(s.ScheduleSlot(1), 4);
  std::map<int, int> count;
  for (int i = 1; i <= 5; ++i) ++count[s.ScheduleSlot(i)];
  EXPECT_EQ(count[4], 2);
  EXPECT_EQ(count[9], 2);
  EXPECT_EQ(count[7], 1);
  EXPECT_EQ(count[8], 0);
}

TEST_F(ScheduleTest, SearchEntryTakesItsPriorityFromThePreviousBuild) {
  TRSSession s;
  s.SetWeight(1, 1);
  s.SetSearchPriority(2);
  s.BuildPollSchedule();
  EXPECT_EQ(s.ScheduleLength(), 3);
  int search = 0;
  for (int i = 1; i <= 3; ++i) search += s.ScheduleSlot(i) == 128;
  EXPECT_EQ(search, 0);
  s.BuildPollSchedule();
  search = 0;
  for (int i = 1; i <= 3; ++i) search += s.ScheduleSlot(i) == 128;
  EXPECT_EQ(search, 2);
}

TEST_F(ScheduleTest, AnAllEmptyScheduleGivesNoSlotAndNoEndlessSearch) {
  TRSSession s;
  s.SetSearchPriority(5);
  s.BuildPollSchedule();  // five slots, all empty (entry 128 had weight 0)
  ASSERT_EQ(s.ScheduleLength(), 5);
  EXPECT_EQ(s.NextSlot(), 0);
  s.PollDevice(0);  // nothing to poll
  EXPECT_EQ(s.Counters().Polls, 1u);
}

TEST(TypeWeights, Table) {
  struct W {
    int type, query, detected;
  };
  const W table[] = {{0, 1, 1},  {3, 1, 1},  {8, 1, 1},  {10, 1, 1}, {1, 4, 4},  {2, 4, 4},
                     {9, 4, 4},  {11, 4, 4}, {4, 8, 8},  {5, 8, 8},  {7, 8, 8},  {6, 0, 0},
                     {12, 2, 2}, {13, 1, 2}, {14, 4, 8}, {16, 4, 8}, {15, 4, 1}, {99, 4, -1}};
  for (const auto& w : table) {
    EXPECT_EQ(TypeWeight(w.type, false), w.query) << w.type;
    EXPECT_EQ(TypeWeight(w.type, true), w.detected) << w.type;
  }
}

// --- The session thread on a simulated line -------------------------------------

struct TNote {
  uint32_t code;
  int address;
};

class PollingTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    WriteSetting(kLinesKey, "TimeoutConstant", 100);
    WriteSetting(kLinesKey, "CmdTimeoutConstant", 200);
    WriteSetting(kLinesKey, "DeviceTimeout", 1);
    WriteSetting(kLinesKey, "SecLostDevice", 1);
    rs485sim::TOptions o;
    // Well after the session has turned the line, even on a loaded machine: a
    // search poll whose answer is lost costs a whole lap of the search.
    o.turnaroundUs = 10000;
    o.lateMs = 400;
    sim.SetOptions(o);
    sim.AddDevice(1, 4, 10);  // weight 8
    sim.AddDevice(2, 1, 20);  // weight 4
    sim.AddDevice(3, 0, 30);  // weight 1
    link = dir + "/ttyCOM1";
    sim.Start(link);
    WriteText("\\Software\\kescore\\Ports", "COM1", sim.Path());
    window = std::make_unique<TMessageWindow>([this](TMessage& m) { OnMessage(m); });
    session = std::make_unique<TRSSession>(window->Handle());
  }
  void TearDown() override {
    session.reset();
    window.reset();
    sim.Stop();
    TempFolderTest::TearDown();
  }
  virtual void OnMessage(TMessage& m) {
    if (m.Msg != UINT(kMsgSessionNotify)) return;
    TNote n{static_cast<uint32_t>(m.WParam), 0};
    if (m.WParam == kNotifyEvent)
      n.address = reinterpret_cast<const TFrame*>(m.LParam)->At(0);
    else if (m.WParam == kNotifyBadLink)
      n.address = reinterpret_cast<const TBadLinkRecord*>(m.LParam)->AddrDev;
    else
      n.address = *reinterpret_cast<const uint8_t*>(m.LParam);
    notes.push_back(n);
    if (handler) handler(m);
  }
  int Count(uint32_t code, int address) const {
    int n = 0;
    for (const auto& x : notes) n += x.code == code && x.address == address;
    return n;
  }
  bool Found(int a) const { return Count(kNotifyFound, a) > 0; }
  void StartAndFindAll() {
    session->SetWork(true);
    ASSERT_TRUE(PumpUntil([&] { return Found(1) && Found(2) && Found(3); }, 60s));
  }
  rs485sim::TSimulator sim;
  std::string link;
  std::unique_ptr<TMessageWindow> window;
  std::unique_ptr<TRSSession> session;
  std::vector<TNote> notes;
  std::function<void(TMessage&)> handler;
};

TEST_F(PollingTest, FindsDevicesAndPollsThemByWeight) {
  StartAndFindAll();
  EXPECT_EQ(session->GetDeviceType(1), 4);
  EXPECT_EQ(session->GetVersion(2), 20u);
  EXPECT_EQ(session->Weight(1), 8);
  EXPECT_EQ(session->Weight(2), 4);
  EXPECT_EQ(session->Weight(3), 1);
  EXPECT_EQ(sim.CountRequests(1, 0x0D), 1);  // one type query each
  sim.ClearRequests();
  // Counted by passes, not by seconds: between two polls of the lightest
  // device lies one pass of the schedule, however loaded the machine. Eight
  // passes keep the ratios within the bounds below whatever part of a pass
  // the count starts and ends in.
  ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(3, 1) >= 8; }, 60s));
  double p1 = 0, p2 = 0, p3 = 0;
  for (const auto& r : sim.Requests()) {  // one snapshot for all three
    if (r.plain[3] != 1) continue;
    p1 += r.address == 1;
    p2 += r.address == 2;
    p3 += r.address == 3;
  }
  ASSERT_GE(p3, 3);
  EXPECT_GT(p1 / p3, 5.0);
  EXPECT_LT(p1 / p3, 12.0);
  EXPECT_GT(p2 / p3, 2.5);
  EXPECT_LT(p2 / p3, 6.0);
  EXPECT_EQ(Count(kNotifyFalse, 1) + Count(kNotifyLost, 1), 0);
}

TEST_F(PollingTest, SilentDeviceIsLostAndFoundAgain) {
  StartAndFindAll();
  sim.Misbehave(3, TMisbehaviour::Silent);
  ASSERT_TRUE(PumpUntil([&] { return Count(kNotifyLost, 3) == 1; }, 10s));
  EXPECT_TRUE(session->IsAbsent(3));
  EXPECT_EQ(session->Weight(3), TRSSession::kWeightLost);
  sim.Misbehave(3, TMisbehaviour::None);
  ASSERT_TRUE(PumpUntil([&] { return Count(kNotifyFound, 3) == 2; }, 10s));
  EXPECT_FALSE(session->IsAbsent(3));
  EXPECT_EQ(session->Weight(3), 1);
  EXPECT_EQ(Count(kNotifyLost, 3), 1);
}

TEST_F(PollingTest, FalseAnswererIsReportedOnceUntilItAnswersWell) {
  StartAndFindAll();
  sim.Misbehave(2, TMisbehaviour::FalseAnswer);
  ASSERT_TRUE(PumpUntil([&] { return Count(kNotifyFalse, 2) == 1; }, 10s));
  const int foundBefore = Count(kNotifyFound, 2);
  const int queriesBefore = sim.CountRequests(2, 0x0D);
  ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(2, 1) > 0; }, 5s));
  sim.ClearRequests();
  ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(2, 1) >= 3; }, 10s));  // polled on
  EXPECT_EQ(Count(kNotifyFalse, 2), 1);
  EXPECT_EQ(Count(kNotifyFound, 2), foundBefore);
  EXPECT_EQ(sim.CountRequests(2, 0x0D), 0);
  (void)queriesBefore;
  EXPECT_TRUE(session->IsFalse(2));
  sim.Misbehave(2, TMisbehaviour::None);
  ASSERT_TRUE(PumpUntil([&] { return Count(kNotifyFound, 2) == foundBefore + 1; }, 10s));
  EXPECT_FALSE(session->IsFalse(2));
  EXPECT_EQ(Count(kNotifyFalse, 2), 1);
}

TEST_F(PollingTest, EventsReachTheWindowAndAreConfirmed) {
  StartAndFindAll();
  sim.QueueEvent(2, 4, {0x17, 3, 1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(PumpUntil([&] { return Count(kNotifyEvent, 2) >= 1; }, 5s));
  ASSERT_TRUE(PumpUntil([&] { return sim.PendingEvents(2) == 0; }, 5s));
  Pump(300ms);
  EXPECT_EQ(Count(kNotifyEvent, 2), 1);
  EXPECT_EQ(sim.Confirmations(2), 1);
}

TEST_F(PollingTest, VanishingLineCountsLineErrorsAndPollingResumes) {
  StartAndFindAll();
  sim.Stop();
  ASSERT_TRUE(PumpUntil([&] { return session->Counters().LineErrors >= 2; }, 10s));
  sim.Start(link);
  sim.ClearRequests();
  ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(1, 1) >= 3; }, 10s));
  EXPECT_FALSE(session->IsPortClosed());
}

struct LineFaultCase {
  const char* name;
  TMisbehaviour how;  // None: a noise burst on the line
};
void PrintTo(const LineFaultCase& c, std::ostream* os) {
  *os << c.name;
}

class PollingFaults : public PollingTest, public ::testing::WithParamInterface<LineFaultCase> {};

TEST_P(PollingFaults, NoFalseEventAndPollingRecovers) {
  StartAndFindAll();
  notes.clear();
  if (GetParam().how == TMisbehaviour::None)
    sim.SendGarbage(60);
  else
    sim.Misbehave(1, GetParam().how, 2);
  Pump(1000ms);
  sim.ClearRequests();
  const uint64_t answersBefore = sim.Answers();
  ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(1, 1) >= 8; }, 10s));
  EXPECT_GT(sim.Answers(), answersBefore);
  for (const auto& n : notes) {
    EXPECT_NE(n.code, kNotifyEvent) << "event from " << n.address;
    EXPECT_NE(n.code, kNotifyFalse) << "false " << n.address;
    EXPECT_NE(n.code, kNotifyLost) << "lost " << n.address;
  }
  EXPECT_FALSE(session->IsAbsent(1));
}

INSTANTIATE_TEST_SUITE_P(Line, PollingFaults,
                         ::testing::Values(LineFaultCase{"BadCrc", TMisbehaviour::BadCrc},
                                           LineFaultCase{"Truncated", TMisbehaviour::Truncated},
                                           LineFaultCase{"WrongAddress",
                                                         TMisbehaviour::WrongAddress},
                                           LineFaultCase{"Late", TMisbehaviour::Late},
                                           LineFaultCase{"NoiseBurst", TMisbehaviour::None}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollingTest, WorkOffFromANotificationHandlerReturnsAtOnce) {
  std::atomic<bool> switched{false};
  SteadyClock::duration took{};
  handler = [&](TMessage& m) {
    if (m.WParam != kNotifyFound || switched) return;
    auto t0 = SteadyClock::now();
    session->SetWork(false);  // the thread waits in this very notification
    took = SteadyClock::now() - t0;
    switched = true;
  };
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return switched.load(); }, 20s));
  EXPECT_LT(took, 5s);  // far below the 10 s a deadlock would run into
  Pump(300ms);
  sim.ClearRequests();
  Pump(300ms);
  EXPECT_TRUE(sim.Requests().empty());  // the thread has stopped its work
  // The line is the caller's now.
  EXPECT_TRUE(session->ExchangeCommand({1, 6, 0, 1, 0, 1}, true));
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(1, 1) >= 3; }, 10s));
}

TEST_F(PollingTest, WorkOffWaitsForTheExchangeInProgress) {
  // The line as the session uses it, with the thread's reads held at the
  // test's word and its writes counted where it writes them (the simulator's
  // stamp of a request is when it read it, which a loaded machine can put
  // after the switching off though the frame left before it).
  class THeldKestra : public TComKestra {
   public:
    using TComKestra::TComKestra;
    bool WriteFile(const void* data, uint32_t count, uint32_t& written) override {
      ++writes;
      return TComKestra::WriteFile(data, count, written);
    }
    bool ReadFile(void* data, uint32_t count, uint32_t& read) override {
      {
        std::unique_lock<std::mutex> lock(mu);
        reading = hold;
        changed.notify_all();
        changed.wait(lock, [this] { return !hold; });
      }
      return TComKestra::ReadFile(data, count, read);
    }
    void Release() {
      {
        std::lock_guard<std::mutex> lock(mu);
        hold = false;
      }
      changed.notify_all();
    }
    std::atomic<int> writes{0};
    std::mutex mu;
    std::condition_variable changed;
    bool hold = false, reading = false;
  };
  auto held = std::make_unique<THeldKestra>(session.get());
  THeldKestra& line = *held;
  session->SetTransport(std::move(held), 0);
  StartAndFindAll();
  {
    // The thread's next exchange stops in its read: an exchange in progress.
    std::unique_lock<std::mutex> lock(line.mu);
    line.hold = true;
    ASSERT_TRUE(line.changed.wait_for(lock, 20s, [&] { return line.reading; }));
  }
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    released = true;
    line.Release();
  });
  session->SetWork(false);
  const bool waited = released.load();
  const int atOff = line.writes.load();
  releaser.join();
  EXPECT_TRUE(waited) << "Work off returned while the exchange was still reading";
  // Once off, not one more frame: the thread was off the line on return.
  std::this_thread::sleep_for(400ms);
  EXPECT_GT(atOff, 0);
  EXPECT_EQ(line.writes.load(), atOff) << "a frame after Work off";
}

TEST_F(PollingTest, ExceptionsInATurnAreCountedAndLoggedSparingly) {
  class TThrowingKestra : public TComKestra {
   public:
    using TComKestra::TComKestra;
    bool ReadFile(void*, uint32_t, uint32_t&) override { throw std::runtime_error("broken"); }
  };
  session->SetWeight(1, 1);
  session->BuildPollSchedule();
  session->SetTransport(std::make_unique<TThrowingKestra>(session.get()), 0);
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return session->Thread()->Faults >= 5; }, 10s));
  int lines = 0;
  for (const auto& l : logLines) lines += l.find("broken") != std::string::npos;
  EXPECT_EQ(lines, 1);
  session->SetWork(false);
}

TEST_F(PollingTest, DestroyingWithTheWindowGoneCompletes) {
  StartAndFindAll();
  sim.QueueEvent(1, 4, {0x17, 1, 0, 0, 0, 0, 0, 0});
  window.reset();  // notifications now go nowhere
  Pump(300ms);
  auto t0 = SteadyClock::now();
  session.reset();
  EXPECT_LT(SteadyClock::now() - t0, 5s);
}

TEST_F(PollingTest, FirstPassPollsTheScheduleElevenTimesBeforeItsSearchStep) {
  session->SetDeviceType(1, 0);
  session->SetWeight(1, 1);
  session->BuildPollSchedule();
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return sim.Requests().size() >= 13; }, 10s));
  const auto reqs = sim.Requests();
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(reqs[i].address, 1) << i;
    EXPECT_EQ(reqs[i].plain[3], 1) << i;
  }
  EXPECT_EQ(reqs[11].address, 2);  // the search: the first unknown address
  EXPECT_EQ(reqs[11].plain[3], 1);
}

TEST_F(PollingTest, PoorLinkIsReportedOnceItHasGrown) {
  StartAndFindAll();
  // Device 1 misses about one poll in five: above the 11 % threshold, never
  // silent long enough to be lost.
  ASSERT_TRUE(PumpUntil(
      [&] {
        if (sim.CountRequests(1, 1) % 5 == 0) sim.Misbehave(1, TMisbehaviour::Silent, 1);
        return Count(kNotifyBadLink, 1) >= 1;
      },
      20s));
  EXPECT_GT(sim.CountRequests(1, 1), 100);  // a report needs more than 100 polls
  EXPECT_EQ(Count(kNotifyLost, 1), 0);
  Pump(500ms);
  EXPECT_EQ(Count(kNotifyBadLink, 1), 1);  // not again within 30 s
  EXPECT_EQ(Count(kNotifyBadLink, 2), 0);
}

TEST_F(PollingTest, DetectDeviceWhileThePollingRuns) {
  StartAndFindAll();
  sim.AddDevice(9, 14, 0x0102);
  EXPECT_TRUE(session->DetectDevice(9));
  EXPECT_EQ(session->GetDeviceType(9), 14);
  EXPECT_EQ(session->GetVersion(9), 0x0102u);
  EXPECT_EQ(session->Weight(9), 8);  // a synchronous detection of type 14
  EXPECT_TRUE(session->Work());
  sim.ClearRequests();
  ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(9, 1) >= 2; }, 10s));
}

}  // namespace

// A device found with an event in its answer has had that event confirmed on
// the wire: the event must reach the window even when the handler of the
// found notification switches Work off.
class FoundWithEvent : public PollingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FoundWithEvent, EventSurvivesWorkOffInTheFoundHandler) {
  const bool afterLost = GetParam();  // found again after being lost, else by the search
  if (afterLost) {
    StartAndFindAll();
    sim.Misbehave(3, TMisbehaviour::Silent);
    ASSERT_TRUE(PumpUntil([&] { return Count(kNotifyLost, 3) == 1; }, 10s));
  }
  sim.QueueEvent(3, 4, {0x17, 3, 1, 2, 3, 4, 5, 6});
  std::atomic<bool> switched{false};
  handler = [&](TMessage& m) {
    if (m.WParam != kNotifyFound || *reinterpret_cast<const uint8_t*>(m.LParam) != 3 || switched)
      return;
    session->SetWork(false);
    switched = true;
  };
  if (afterLost)
    sim.Misbehave(3, TMisbehaviour::None);
  else
    session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return switched.load(); }, 30s));
  // A confirmation already written may still be on its way to the device,
  // its report still in the window's queue: wait for both to settle, then
  // give a second report time to show.
  PumpUntil(
      [&] {
        return Count(kNotifyEvent, 3) == sim.Confirmations(3) &&
               sim.PendingEvents(3) + static_cast<std::size_t>(sim.Confirmations(3)) == 1;
      },
      10s);
  Pump(500ms);
  // Confirmed on the wire and then reported, or still pending at the device.
  EXPECT_EQ(Count(kNotifyEvent, 3), sim.Confirmations(3));
  EXPECT_EQ(sim.PendingEvents(3) + static_cast<std::size_t>(sim.Confirmations(3)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Line, FoundWithEvent, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "BackFromLost" : "BySearch");
});
