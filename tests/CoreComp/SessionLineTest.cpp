// A line session against the device simulator over a real pseudo-terminal.
#include <chrono>
#include <mutex>
#include <thread>

#include "CoreComp/Crc8.h"
#include "tests/CoreComp/LineFixture.h"

using namespace kes::platform;
using namespace kes::lines;

namespace {

using namespace std::chrono_literals;
using rs485sim::TMisbehaviour;

const TFrame kPoll1{1, 6, 0, 1, 0, 1};

TEST_F(LineTest, StatusPoll) {
  ASSERT_TRUE(session->ExchangeCommand(kPoll1, true));
  EXPECT_EQ(session->LastCommandAnswer(), Sealed({1, 5, 2, 0, 0}));
  auto reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].wire, Sealed(kPoll1));
  EXPECT_EQ(session->Counters().Commands, 1u);
  EXPECT_EQ(session->Counters().FailedAttempts, 0u);
  EXPECT_GT(session->LastAnswerTime(1), 0);
  EXPECT_FALSE(session->IsPortClosed());  // the exchange leaves the line open
}

TEST_F(LineTest, TypeQuery) {
  ASSERT_TRUE(session->ExchangeCommand({3, 6, 0, 0x0D, 0, 0}, true));
  const TFrame& a = session->LastCommandAnswer();
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(a[2], 0);   // answers the type query
  EXPECT_EQ(a[3], 9);   // type
  EXPECT_EQ(a[4], 77);  // version
}

TEST_F(LineTest, KeyAgreementThenCipheredTraffic) {
  ASSERT_TRUE(session->ExchangeCommand({1, 6, 0, 0x11, 0x3C, 0x3C}, true));
  EXPECT_EQ(session->SessionKey(1), 0x3C);
  EXPECT_EQ(sim.Key(1), 0x3C);
  sim.ClearRequests();

  ASSERT_TRUE(session->ExchangeCommand(kPoll1, true));
  // The answer came ciphered and is read plain (up to its check byte, which
  // was checked as received).
  TFrame answer = session->LastCommandAnswer();
  answer.Resize(5);
  EXPECT_EQ(answer, (TFrame{1, 5, 2, 0, 0}));
  auto reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const rs485sim::TRequest& r = reqs[0];
  ASSERT_TRUE(r.ciphered);
  const uint8_t salt = r.wire[2];
  EXPECT_GE(salt, 1);
  EXPECT_LE(salt, 254);
  const uint8_t c = 0x3C ^ salt;
  EXPECT_EQ(r.wire[0], 0x81);
  EXPECT_EQ(r.wire[1], 6);
  EXPECT_EQ(r.wire[3], 1 ^ c);
  EXPECT_EQ(r.wire[4], 0 ^ c);
  EXPECT_EQ(r.wire[5], 1 ^ c);
  EXPECT_EQ(r.wire[6], Crc8Direct(r.wire.Data(), 6));  // over the bytes as sent
  EXPECT_EQ(r.plain, (TFrame{1, 6, salt, 1, 0, 1}));
}

TEST_F(LineTest, KeySetWithAnotherEchoFailsAndLeavesNoKey) {
  sim.SetAnswer(1, 0x11, 0x12, {0x99, 0x99});
  session->SetRetryCounts(1, 1);
  EXPECT_FALSE(session->ExchangeCommand({1, 6, 0, 0x11, 0x3C, 0x3C}, true));
  EXPECT_EQ(session->SessionKey(1), 0);
  EXPECT_EQ(sim.CountRequests(1, 0x11), 2);  // the second retry count + 1
}

TEST_F(LineTest, ClockFrameCarriesLocalTime) {
  TTestClock clock;
  clock.now = EncodeDate(2026, 12, 21) + EncodeTime(13, 45, 10, 0);
  SetClock(&clock);
  ASSERT_TRUE(session->ExchangeCommand({1, 10, 0, 0x29, 0, 0, 0, 0, 0, 0}, true));
  auto c = sim.Clock(1);
  ASSERT_TRUE(c.set);
  EXPECT_EQ(c.hour, 13);
  EXPECT_EQ(c.minute, 45);
  EXPECT_EQ(c.second, 10);
  EXPECT_EQ(c.day, 21);
  EXPECT_EQ(c.month, 12);
  EXPECT_EQ(c.year, 26);
  auto reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].plain, (TFrame{1, 10, 0x0A, 0x29, 13, 45, 10, 21, 12, 26}));
}

TEST_F(LineTest, EventAnswerIsConfirmedOnceAndNotified) {
  sim.QueueEvent(1, 4, {0x17, 2, 13, 45, 10, 21, 12, 26});
  ASSERT_TRUE(session->ExchangeCommand(kPoll1, true));
  const TFrame event = Sealed({1, 11, 4, 0x17, 2, 13, 45, 10, 21, 12, 26});
  EXPECT_EQ(session->LastCommandAnswer(), event);
  EXPECT_TRUE(sim.WaitFor([&] { return sim.Confirmations(1) == 1; }, 2000ms));
  EXPECT_EQ(sim.PendingEvents(1), 0u);
  EXPECT_EQ(sim.CountRequests(1, 3), 1);
  auto confirmation = sim.Requests().back();
  EXPECT_EQ(confirmation.wire, Sealed({1, 6, 0, 3, 0, 1}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].msg, UINT(kMsgSessionNotify));
  EXPECT_EQ(seen[0].wParam, 14u);
  EXPECT_EQ(seen[0].frame, event);
  EXPECT_EQ(session->Counters().Events, 1u);
}

TEST_F(LineTest, NoConfirmationWhenListenOnlyOrAskedNotTo) {
  sim.QueueEvent(1, 4, {0x17, 2, 0, 0, 0, 0, 0, 0});
  session->SetListenOnly(true);
  ASSERT_TRUE(session->ExchangeCommand(kPoll1, true));
  session->SetListenOnly(false);
  ASSERT_TRUE(session->ExchangeCommand(kPoll1, true, /*noConfirmation=*/true));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sim.Confirmations(1), 0);
  EXPECT_EQ(sim.PendingEvents(1), 1u);
  // The device keeps an unconfirmed event and gives it again: it is reported
  // once, when it is confirmed, not once per exchange.
  auto events = [&] {
    int n = 0;
    for (const auto& m : seen) n += m.msg == UINT(kMsgSessionNotify) && m.wParam == 14;
    return n;
  };
  EXPECT_EQ(events(), 0);
  ASSERT_TRUE(session->ExchangeCommand(kPoll1, true));
  EXPECT_TRUE(sim.WaitFor([&] { return sim.Confirmations(1) == 1; }, 2000ms));
  EXPECT_EQ(events(), 1);
}

TEST_F(LineTest, TimeRequestQueuesOneClockFrameOfLength10) {
  sim.QueueEvent(1, 4, {203, 0, 0});
  ASSERT_TRUE(session->ExchangeCommand(kPoll1, true));
  auto intake = session->TakeIntake();
  ASSERT_EQ(intake.size(), 1u);
  ASSERT_TRUE(intake[0].Data.has_value());
  const TFrame& f = *intake[0].Data;
  EXPECT_EQ(f.Length(), 10u);
  EXPECT_EQ(f[0], 1);
  EXPECT_EQ(f[1], 10);
  EXPECT_EQ(f[2], 0x0A);
  EXPECT_EQ(f[3], 0x29);
  EXPECT_EQ(intake[0].FullAddress, -1);
  EXPECT_EQ(intake[0].Retries, 1);
  EXPECT_EQ(intake[0].Command, 0x29);
}

TEST_F(LineTest, RetriesAgainstADeviceThatFailsTwice) {
  sim.Misbehave(1, TMisbehaviour::Silent, 2);
  ASSERT_TRUE(session->ExchangeCommand(kPoll1, true));
  EXPECT_EQ(sim.CountRequests(1, 1), 3);
  EXPECT_EQ(session->Counters().Transmissions, 3u);
  EXPECT_EQ(session->Counters().FailedAttempts, 2u);
  EXPECT_EQ(session->Counters().FailedCommands, 0u);
  EXPECT_EQ(session->FailureCount(1, 0), 0u);
}

// A synchronous exchange holds the session thread off the line and puts Work
// back as it was, whichever way it ends.
TEST_F(LineTest, WorkComesBackOnEveryWayOutOfASynchronousExchange) {
  session->SetRetryCounts(0, 0);
  struct Case {
    const char* name;
    TFrame frame;
    bool answerWanted, silent, result;
  };
  const Case cases[] = {
      {"answered", kPoll1, true, false, true},
      {"unanswered", kPoll1, true, true, false},
      {"broadcast", {0, 6, 0, 0x20, 0, 0}, false, false, true},
      {"refused", {1, 6, 0}, true, false, false},
  };
  for (bool working : {true, false}) {
    session->SetWork(working);
    for (const Case& c : cases) {
      // Silent until the exchange is over: the session thread, back on the
      // line at once after the previous exchange, may poll the device first.
      if (c.silent) sim.Misbehave(1, TMisbehaviour::Silent);
      EXPECT_EQ(session->ExchangeCommand(c.frame, c.answerWanted), c.result) << c.name;
      if (c.silent) sim.Misbehave(1, TMisbehaviour::None);
      EXPECT_EQ(session->Work(), working) << c.name;
    }
  }
  session->SetWork(false);
}

TEST_F(LineTest, RefusedFramesPutNoByteOnTheWire) {
  const TFrame refused[] = {
      {},
      {1, 6, 0, 1},           // 4 bytes
      {128, 6, 0, 1, 0, 1},   // address above 127
      {0x81, 6, 0, 1, 0, 1},  // the cipher mark is the session's to set
  };
  for (const auto& f : refused) EXPECT_FALSE(session->ExchangeCommand(f, true)) << f.Hex();
  EXPECT_FALSE(session->TransmitFrame({}, true));
  EXPECT_FALSE(session->TransmitFrame({1, 6, 0, 1}, true));
  EXPECT_FALSE(session->TransmitFrame({0, 6, 0, 1}, false));
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(sim.Requests().empty());
  EXPECT_EQ(sim.DroppedBytes(), 0u);
  EXPECT_EQ(session->Counters().Transmissions, 0u);
}

TEST_F(LineTest, FrameWithNoAnswerWantedIsSentOnceAndSucceeds) {
  EXPECT_TRUE(session->ExchangeCommand({5, 6, 0, 0x20, 1, 2}, false));
  EXPECT_TRUE(session->ExchangeCommand({0, 6, 0, 0x20, 1, 2}, false));  // broadcast
  EXPECT_TRUE(session->ExchangeCommand({0, 6, 0, 0x20, 1, 2}, true));   // never read
  EXPECT_TRUE(sim.WaitFor([&] { return sim.Requests().size() == 3; }, 2000ms));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sim.CountRequests(5, 0x20), 1);
  EXPECT_EQ(sim.CountRequests(0, 0x20), 2);
  EXPECT_EQ(session->Counters().Transmissions, 3u);
  EXPECT_EQ(session->Counters().FailedAttempts, 0u);
}

struct FaultCase {
  const char* name;
  TMisbehaviour how;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class LineFaults : public LineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LineFaults, EndAsFailedExchangeWithCountersMoved) {
  session->SetRetryCounts(1, 1);
  const uint64_t answersBefore = sim.Answers();
  sim.Misbehave(1, GetParam().how);
  EXPECT_FALSE(session->ExchangeCommand(kPoll1, true));
  EXPECT_TRUE(session->LastCommandAnswer().Empty());
  EXPECT_TRUE(session->LastAnswer().Empty());
  EXPECT_EQ(session->Counters().Transmissions, 2u);
  EXPECT_EQ(session->Counters().FailedAttempts, 2u);
  EXPECT_EQ(session->Counters().FailedCommands, 1u);
  EXPECT_EQ(session->FailureCount(1, 0), 1u);
  EXPECT_EQ(session->FailureCount(1, 1), 1u);
  EXPECT_TRUE(seen.empty());
  // The line is still usable once the device behaves.
  sim.Misbehave(1, TMisbehaviour::None);
  // Both late answers are on the line before the next exchange clears its input.
  if (GetParam().how == TMisbehaviour::Late) {
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Answers() >= answersBefore + 2; }, 20000ms));
  }
  EXPECT_TRUE(session->ExchangeCommand(kPoll1, true));
  EXPECT_EQ(session->LastCommandAnswer(), Sealed({1, 5, 2, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Simulator, LineFaults,
                         ::testing::Values(FaultCase{"Silent", TMisbehaviour::Silent},
                                           FaultCase{"BadCrc", TMisbehaviour::BadCrc},
                                           FaultCase{"WrongAddress", TMisbehaviour::WrongAddress},
                                           FaultCase{"ShortLength", TMisbehaviour::ShortLength},
                                           FaultCase{"LongLength", TMisbehaviour::LongLength},
                                           FaultCase{"Truncated", TMisbehaviour::Truncated},
                                           FaultCase{"Late", TMisbehaviour::Late},
                                           FaultCase{"Garbage", TMisbehaviour::Garbage}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineTest, NoiseOnTheLineBeforeTheAnswerIsNotAnAnswer) {
  session->SetRetryCounts(0, 0);
  ASSERT_TRUE(session->OpenPort());
  sim.SendGarbage(40);
  std::this_thread::sleep_for(20ms);
  // The exchange clears the input before it sends.
  EXPECT_TRUE(session->TransmitFrame(kPoll1, true));
  EXPECT_EQ(session->LastAnswer(), Sealed({1, 5, 2, 0, 0}));
}

// An answer that came while the exchanging thread was held after its wait
// for the end of transmission (a preemption on a loaded machine) is already
// whole in the input: a good one is taken, not cleared away, with the line's
// own echo in front of it or not; a spoiled one is still no answer.
TEST_F(LineTest, AnswerInBeforeTheLineIsTurnedRoundIsTakenWhenItIsGood) {
  struct Case {
    const char* name;
    TMisbehaviour how;
    bool answered;
  };
  const Case cases[] = {
      {"good", TMisbehaviour::None, true},
      {"bad check byte", TMisbehaviour::BadCrc, false},
      {"wrong address", TMisbehaviour::WrongAddress, false},
      {"garbage", TMisbehaviour::Garbage, false},
      {"truncated", TMisbehaviour::Truncated, false},
  };
  session->SetRetryCounts(0, 0);
  uint64_t answered = 0;
  session->OnTransmitEnd = [&] {
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Answers() > answered; }, 20000ms));
  };
  for (bool echo : {false, true}) {
    rs485sim::TOptions o = sim.Options();
    o.tailUs = 0;
    o.turnaroundUs = 0;
    o.echo = echo;
    sim.SetOptions(o);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (echo ? ", echo" : ""));
      sim.ClearRequests();
      sim.Misbehave(1, c.how, 1);
      answered = sim.Answers();
      const uint32_t failedBefore = session->Counters().FailedAttempts;
      EXPECT_EQ(session->ExchangeCommand(kPoll1, true), c.answered);
      EXPECT_EQ(sim.Requests().size(), 1u);
      if (c.answered) {
        EXPECT_EQ(session->LastCommandAnswer(), Sealed({1, 5, 2, 0, 0}));
        EXPECT_EQ(session->Counters().FailedAttempts, failedBefore);
      } else {
        EXPECT_TRUE(session->LastAnswer().Empty());
      }
    }
  }
  session->OnTransmitEnd = {};
}

// Whatever came in answer and was refused (spoiled, from another address,
// cut short, behind noise) gets the same rest as a good answer before the
// next frame: the device may still be driving the line. On the simulator's
// clock the answer cannot have been written before the turnaround after the
// request, so the retry comes at least that plus the rest after it; a lower
// bound, which a loaded machine only makes longer.
TEST_F(LineTest, TheLineRestsAfterAFaultyAnswerAsAfterAGoodOne) {
  struct Case {
    const char* name;
    TMisbehaviour how;
  };
  const Case cases[] = {
      {"bad check byte", TMisbehaviour::BadCrc},
      {"wrong address", TMisbehaviour::WrongAddress},
      {"short length", TMisbehaviour::ShortLength},
      {"truncated", TMisbehaviour::Truncated},
      {"garbage first", TMisbehaviour::GarbageFirst},
  };
  const int32_t rest = 300;  // ms, far above the retry's own turnaround
  session->Settings().StartTimeout = rest;
  // A read that stops short ends this long after its last byte instead of on
  // the whole read time, so that the read does not hide a missing rest.
  session->Settings().IntervalTimeout = 20;
  session->SetRetryCounts(1, 1);
  const auto turnaround = std::chrono::microseconds(sim.Options().turnaroundUs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.ClearRequests();
    sim.Misbehave(1, c.how, 1);
    ASSERT_TRUE(session->ExchangeCommand(kPoll1, true));
    const auto reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_GE(reqs[1].at - reqs[0].at, turnaround + std::chrono::milliseconds(rest));
  }
}

// A confirmation the device has not read yet is still on its way when the
// next frame starts, and that frame's output purge must not take it back.
// The simulator stops reading right after it has written its event, its
// side of the terminal full, so that the confirmation waits where a purge
// on the session's side would discard it; it reads on only once the next
// exchange is over. Nothing here depends on timing: the stall begins before
// the session can have the event, and ends when the test says so.
TEST_F(LineTest, AConfirmationTheDeviceReadsLateIsReadWholeAndTheEventReportedOnce) {
  auto events = [&] {
    int n = 0;
    for (const TSeenMessage& m : seen) n += m.msg == kMsgSessionNotify && m.wParam == 14;
    return n;
  };
  session->SetRetryCounts(0, 0);
  sim.QueueEvent(1, 4, {0x21, 2});
  sim.StallAfterNextAnswer(true);
  ASSERT_TRUE(session->ExchangeCommand(kPoll1, true));
  EXPECT_EQ(session->LastCommandAnswer()[2], 4);
  EXPECT_EQ(events(), 1);
  ASSERT_TRUE(sim.WaitFor([&] { return sim.ReadingStalled(); }, 20s));
  const uint64_t answered = sim.Answers();
  // The next frame goes out behind the unread confirmation; nobody answers.
  EXPECT_FALSE(session->ExchangeCommand(kPoll1, true));
  sim.ResumeReading();
  // The late answer to that poll is on the line (the next exchange clears
  // it away before it sends).
  ASSERT_TRUE(sim.WaitFor(
      [&] { return sim.CountRequests(1, 1) == 2 && sim.Answers() == answered + 1; }, 20s));
  EXPECT_EQ(sim.CountRequests(1, 3), 1);
  EXPECT_EQ(sim.Confirmations(1), 1);
  EXPECT_EQ(sim.PendingEvents(1), 0u);
  EXPECT_EQ(sim.DroppedBytes(), 0u);
  const auto reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].wire, Sealed({1, 6, 0, 3, 0, 1}));
  ASSERT_TRUE(session->ExchangeCommand(kPoll1, true));
  EXPECT_EQ(session->LastCommandAnswer(), Sealed({1, 5, 2, 0, 0}));
  EXPECT_EQ(events(), 1);
}

// Without the right to real-time scheduling (a core not run as root) the
// line says so once, at its start, and works on the normal scheduler. Run as
// root, the test takes that right out of its threads for the while.
TEST_F(LineTest, ARefusedRealTimeRequestIsLoggedOnceAndTheLineWorks) {
  struct TWithoutRealTimeRight {
    const bool dropped = SetRealTimeRightInEffect(false);
    ~TWithoutRealTimeRight() {
      if (dropped) SetRealTimeRightInEffect(true);
    }
  } withoutRight;
  std::mutex mu;
  int refusals = 0;
  kes::lines::SetLineLogSink([&](std::string_view t) {
    std::lock_guard<std::mutex> lock(mu);
    refusals += t.find("line COM1: real-time scheduling refused") != std::string_view::npos;
  });
  auto logged = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return refusals;
  };
  session->SetWork(true);
  if (!PumpUntil([&] { return session->Thread()->RealTimeRefusal() != 0; }, 3s)) {
    session->SetWork(false);
    GTEST_SKIP() << "this machine grants the line real-time scheduling";
  }
  EXPECT_TRUE(PumpUntil([&] { return logged() == 1; }, 10s));
  // The line tells the window of what it finds with a send, and waits for
  // it: the window's messages are handled while the line is watched.
  EXPECT_TRUE(PumpUntil([&] { return !sim.Requests().empty(); }, 10s));
  session->SetWork(false);
  session->SetWork(true);
  EXPECT_TRUE(PumpUntil([&] { return sim.Requests().size() > 2; }, 10s));
  session->SetWork(false);
  EXPECT_EQ(logged(), 1);
}

TEST_F(LineTest, VanishedLineFailsAndReopensWhenItReturns) {
  ASSERT_TRUE(session->OpenPort());
  sim.Stop();
  EXPECT_FALSE(session->TransmitFrame(kPoll1, true));
  EXPECT_FALSE(session->ExchangeCommand(kPoll1, true));
  sim.Start(dir + "/ttyCOM1");
  WriteText("\\Software\\kescore\\Ports", "COM1", sim.Path());
  EXPECT_TRUE(session->ExchangeCommand(kPoll1, true));
}

TEST_F(LineTest, WriteToAVanishedDeviceReopensTheLine) {
  ASSERT_TRUE(session->OpenPort());
  // The line goes and comes back under the same name while the port is open.
  sim.Stop();
  sim.Start(dir + "/ttyCOM1");
  EXPECT_FALSE(session->TransmitFrame(kPoll1, true));  // the old device is gone
  EXPECT_FALSE(session->IsPortClosed());               // and the line reopened
  EXPECT_TRUE(session->TransmitFrame(kPoll1, true));
  EXPECT_EQ(session->LastAnswer(), Sealed({1, 5, 2, 0, 0}));
}

TEST_F(LineTest, ComPortOutsideTheRangeIsRefused) {
  ASSERT_TRUE(session->OpenPort());
  int changed = 0;
  session->OnPortChanged = [&](int) { ++changed; };
  session->SetComPort(200);
  EXPECT_EQ(session->ComPort(), 1);
  EXPECT_FALSE(session->IsPortClosed());  // the line stays as it was
  EXPECT_TRUE(Logged("200"));
  session->SetComPort(0);
  EXPECT_EQ(session->ComPort(), 1);
  EXPECT_EQ(changed, 0);
  session->SetComPort(2);
  EXPECT_EQ(session->ComPort(), 2);
  EXPECT_TRUE(session->IsPortClosed());
  EXPECT_EQ(changed, 1);
}

TEST_F(LineTest, KeysExpireAfterFiveSecondsWithoutTransmission) {
  TTestClock clock;
  SetClock(&clock);
  ASSERT_TRUE(session->ExchangeCommand({1, 6, 0, 0x11, 0x44, 0x44}, true));
  ASSERT_EQ(session->SessionKey(1), 0x44);
  clock.now += 5.0 / 86400;  // exactly 5 s: still good
  TFrame marked = session->PrepareFrameCipher(kPoll1);
  EXPECT_EQ(marked[0], 0x81);
  clock.now += 0.5 / 86400;
  TFrame plain = session->PrepareFrameCipher(kPoll1);
  EXPECT_EQ(plain, kPoll1);
  EXPECT_EQ(session->SessionKey(1), 0);
  // Now the line talks plain, and the device still understands it.
  ASSERT_TRUE(session->ExchangeCommand(kPoll1, true));
  EXPECT_FALSE(sim.Requests().back().ciphered);
}

}  // namespace
