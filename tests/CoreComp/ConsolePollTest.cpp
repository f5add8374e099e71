// The poll pass of a console line: consoles found and lost through the real
// session thread on a pseudo-terminal with the console simulator, the events
// the consoles report, and the tables of the walk, the search and the event
// forms.
#include <string>
#include <vector>

#include "CoreComp/ConsoleLink.h"
#include "CoreComp/MRSS.h"
#include "CoreComp/mrssess.h"
#include "tests/CoreComp/ConsoleThreadFixture.h"

using namespace kes::platform;
using namespace kes::lines;
using rs485sim::TConsoleSimulator;
using Bytes = std::vector<uint8_t>;

namespace {

// One console notification as the window saw it.
struct TSeenConsole {
  uint32_t code = 0;
  uint8_t console = 0;  // the console's record address
  uint8_t device = 0;   // the device address (26, 27), AddrHook (40), the event's device (25)
  uint8_t eventCode = 0;
  uint8_t lost = 0;
  TDateTime time = 0;
  Bytes queued;  // 26, 27: the first byte of each command queued then
};

class ConsolePollTest : public ConsoleThreadFixture {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Generous read times: the machine running the tests may be loaded.
    WriteSetting(kLinesKey, "TimeoutConstant", 200);
    WriteSetting(kLinesKey, "SecLostDevice", 1);
    sim.AddConsole(3, 3, 120);
    sim.AddConsole(5, 3, 201);
    StartLine();
  }
  void Take(const TMessage& m) override {
    if (m.Msg != kMsgSessionNotify) return;
    TSeenConsole s;
    s.code = static_cast<uint32_t>(m.WParam);
    switch (m.WParam) {
      case kNotifyConsoleEvent: {
        const auto& e = *reinterpret_cast<const TConsoleEvent*>(m.LParam);
        s.console = e.ConsoleAddress;
        s.device = e.DeviceAddress;
        s.eventCode = e.EventCode;
        s.time = e.Time;
        break;
      }
      case kNotifyConsoleFound:
      case kNotifyConsoleLost: {
        const auto& p = *reinterpret_cast<const TConsolePresence*>(m.LParam);
        // What the session had queued when it told of the console (taken
        // and put back, in a test that runs the session without its thread).
        if (inspectIntake)
          for (TLoopMessage& r : session->TakeIntake()) {
            if (r.Data && !r.Data->Empty()) s.queued.push_back((*r.Data)[0]);
            session->PostLoopMessage(r);
          }
        s.console = p.Console.Address;
        s.device = p.DeviceAddress;
        s.time = p.Time;
        break;
      }
      case kNotifyConsoleDevice: {
        const auto& d = *reinterpret_cast<const TConsoleDeviceInfo*>(m.LParam);
        s.console = d.Console.Address;
        s.device = static_cast<uint8_t>(d.AddrHook);
        s.lost = d.Lost;
        break;
      }
      default:
        return;
    }
    seen.push_back(s);
  }
  bool inspectIntake = false;
  int Count(uint32_t code, uint8_t console, uint8_t device) const {
    int n = 0;
    for (const auto& s : seen) n += s.code == code && s.console == console && s.device == device;
    return n;
  }
  bool WaitSeen(uint32_t code, uint8_t console, uint8_t device, int times = 1) {
    return PumpUntil([&] { return Count(code, console, device) >= times; },
                     std::chrono::seconds(15));
  }
  std::vector<TSeenConsole> seen;
};

TEST_F(ConsolePollTest, ConsolesAreFoundReportEventsAndAreLostAndFoundAgain) {
  Register(3);
  Register(5);
  session->SetWork(true);
  ASSERT_TRUE(WaitSeen(kNotifyConsoleFound, 3, 0));
  ASSERT_TRUE(WaitSeen(kNotifyConsoleFound, 5, 0));
  EXPECT_EQ(session->GetConsoleDevice(3).State, TTpPKU::kStateReady);

  // An event of device 9 behind console 3, with its own time.
  sim.QueueMessage(3, {2, 9, 0x20, 1, 13, 45, 10, 21, 12, 26});
  ASSERT_TRUE(WaitSeen(kNotifyConsoleEvent, 3, 9));
  for (const auto& s : seen)
    if (s.code == kNotifyConsoleEvent) {
      EXPECT_DOUBLE_EQ(s.time, EncodeDate(2026, 12, 21) + EncodeTime(13, 45, 10, 999));
    }

  // Device 7 behind console 5 is found (the event's time is now).
  sim.QueueMessage(5, {2, 7, 251, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(WaitSeen(kNotifyConsoleFound, 5, 7));
  EXPECT_EQ(session->GetConsoleDevice(5).Device(7)->Flags, 16);
  EXPECT_EQ(session->GetConsoleDevice(5).Device(7)->Address, 7);

  // Console 5 goes silent: lost, then its device, its key dropped; console 3
  // goes on being polled.
  session->SetWork(false);
  {
    TTpPKU k = session->GetConsoleDevice(5);
    k.SessionKey = 77;
    session->SetConsoleDevice(5, k);
  }
  seen.clear();
  sim.RemoveConsole(5);
  session->SetWork(true);
  ASSERT_TRUE(WaitSeen(kNotifyConsoleLost, 5, 0));
  ASSERT_TRUE(WaitSeen(kNotifyConsoleDevice, 5, 0));
  const auto at = [&](uint32_t code, uint8_t device) {
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i].code == code && seen[i].console == 5 && seen[i].device == device) return int(i);
    return -1;
  };
  // The console, then its device (27 and the synthesized 250), then 40s.
  EXPECT_LT(at(kNotifyConsoleLost, 0), at(kNotifyConsoleLost, 7));
  EXPECT_LT(at(kNotifyConsoleLost, 7), at(kNotifyConsoleEvent, 7));
  EXPECT_LT(at(kNotifyConsoleEvent, 7), at(kNotifyConsoleDevice, 7));
  EXPECT_LT(at(kNotifyConsoleDevice, 7), at(kNotifyConsoleDevice, 0));
  for (const auto& s : seen)
    if (s.code == kNotifyConsoleEvent && s.console == 5) {
      EXPECT_EQ(s.eventCode, 250);
    }
  EXPECT_EQ(Count(kNotifyConsoleLost, 3, 0), 0);
  const TTpPKU lost = session->GetConsoleDevice(5);
  EXPECT_EQ(lost.State, TTpPKU::kStateLost);
  EXPECT_EQ(lost.SessionKey, 0);
  EXPECT_EQ(lost.InService, 1);
  EXPECT_EQ(lost.Device(7)->Flags, 0);
  const int polls3 = sim.CountFrames(3, proto::kConsolePoll);
  ASSERT_TRUE(sim.WaitFor([&] { return sim.CountFrames(3, proto::kConsolePoll) > polls3 + 3; },
                          std::chrono::seconds(10)));

  // Back: found again.
  sim.AddConsole(5, 3, 201);
  ASSERT_TRUE(WaitSeen(kNotifyConsoleFound, 5, 0));
  EXPECT_EQ(session->GetConsoleDevice(5).State, TTpPKU::kStateReady);
}

TEST_F(ConsolePollTest, AConsoleWithinItsGraceTimeDoesNotHoldUpTheOthers) {
  // Console 3 falls silent; console 5 behind it must still be polled while
  // 3 is within its grace time.
  WriteSetting(kLinesKey, "SecLostDevice", 3600);
  NewSession();
  Register(3);
  Register(5);
  session->SetWork(true);
  ASSERT_TRUE(WaitSeen(kNotifyConsoleFound, 3, 0));
  ASSERT_TRUE(WaitSeen(kNotifyConsoleFound, 5, 0));
  // Its identity requests taken first (they would fail one by one too).
  ASSERT_TRUE(sim.WaitFor([&] { return sim.CountFrames(3, proto::kConsoleRequest) >= 4; },
                          std::chrono::seconds(10)));
  sim.RemoveConsole(3);
  ASSERT_TRUE(PumpUntil(
      [&] {
        return session->GetConsoleCounters(3).Words[TConsoleCounters::kSilentPollsInRow] >= 8;
      },
      std::chrono::seconds(20)));
  const int polls5 = sim.CountFrames(5, proto::kConsolePoll);
  ASSERT_TRUE(sim.WaitFor([&] { return sim.CountFrames(5, proto::kConsolePoll) > polls5 + 2; },
                          std::chrono::seconds(10)));
  EXPECT_EQ(Count(kNotifyConsoleLost, 3, 0), 0);
}

TEST_F(ConsolePollTest, TheWalkStaysElevenPollsWithAConsoleFullOfMessages) {
  Register(3);
  Register(5);
  ASSERT_TRUE(session->OpenPort());
  for (int i = 0; i < 12; ++i) sim.QueueMessage(3, {4, static_cast<uint8_t>(i)});
  TConsoleAnswer answer;
  session->PollConsole(0, answer);
  EXPECT_EQ(sim.CountFrames(3, proto::kConsolePoll), 11);
  EXPECT_EQ(sim.CountFrames(5, proto::kConsolePoll), 1);
  EXPECT_EQ(sim.PendingMessages(3), 1u);
  // An idle answer resets the count: one message, then idle, then the next
  // console.
  sim.ClearFrames();
  session->PollConsole(0, answer);
  EXPECT_EQ(sim.CountFrames(3, proto::kConsolePoll), 2);
  EXPECT_EQ(sim.CountFrames(5, proto::kConsolePoll), 1);
  // The filter polls its console alone; nothing in service gives 150.
  sim.ClearFrames();
  session->PollConsole(5, answer);
  EXPECT_EQ(sim.CountFrames(3, proto::kConsolePoll), 0);
  EXPECT_EQ(sim.CountFrames(5, proto::kConsolePoll), 1);
  session->ResetConsoleTables();
  session->PollConsole(0, answer);
  EXPECT_EQ(answer.Result, proto::kConsoleCancelled);
}

TEST_F(ConsolePollTest, TheSearchProbesOnEveryHundredthCall) {
  inspectIntake = true;
  sim.AddConsole(40, 3, 120);
  for (uint8_t c = 1; c < 40; ++c) Register(c);
  ASSERT_TRUE(session->OpenPort());
  for (int i = 0; i < 99; ++i) session->SearchConsoles();
  EXPECT_EQ(sim.Frames().size(), 0u);
  session->SearchConsoles();
  EXPECT_EQ(sim.CountFrames(40, proto::kConsolePoll), 1);
  const TTpPKU k = session->GetConsoleDevice(40);
  EXPECT_EQ(k.InService, 1);
  EXPECT_EQ(k.State, TTpPKU::kStateReady);
  EXPECT_EQ(k.Address, 40);
  EXPECT_EQ(Count(kNotifyConsoleFound, 40, 0), 1);
  // Its identity was asked before the news went out (the news sets the
  // clock, after the identity).
  for (const auto& seenFound : seen)
    if (seenFound.code == kNotifyConsoleFound && seenFound.console == 40) {
      ASSERT_FALSE(seenFound.queued.empty());
      EXPECT_EQ(seenFound.queued[0], proto::kConsoleAskIdentity);
    }
}

// --- Tables -------------------------------------------------------------------------

TEST(ConsoleEventTable, EventTimes) {
  TTestClock clock;  // 21.12.2026 13:45:10
  SetClock(&clock);
  struct TCase {
    Bytes b;  // hour, minute, second, day, month, year - 2000
    bool now;
  } cases[] = {
      {{13, 40, 0, 21, 12, 26}, false}, {{10, 0, 0, 31, 2, 26}, true},
      {{24, 0, 0, 1, 1, 26}, true},     {{10, 0, 0, 1, 1, 0}, true},
      {{10, 60, 0, 1, 1, 26}, true},    {{10, 0, 60, 1, 1, 26}, true},
      {{10, 0, 0, 0, 1, 26}, true},     {{10, 0, 0, 1, 13, 26}, true},
      {{10, 0, 0, 29, 2, 24}, false},   {{10, 0, 0, 29, 2, 25}, true},
      {{13, 56, 10, 21, 12, 26}, true}, {{13, 54, 10, 21, 12, 26}, false},
  };
  for (const auto& c : cases) {
    const TDateTime t = TRSSession::DecodeEventTime(c.b.data());
    if (c.now) {
      EXPECT_DOUBLE_EQ(t, clock.now) << int(c.b[0]) << ":" << int(c.b[1]) << " " << int(c.b[3]);
    } else {
      EXPECT_DOUBLE_EQ(
          t, EncodeDate(2000 + c.b[5], c.b[4], c.b[3]) + EncodeTime(c.b[0], c.b[1], c.b[2], 999));
    }
  }
  SetClock(nullptr);
}

TEST(ConsoleEventTable, DecodingAndTheRelayForm) {
  TTestClock clock;
  SetClock(&clock);
  // Body code 2: device 9, code 0x20, data [1, 2], the time.
  TConsoleEvent e =
      TRSSession::DecodeConsoleEvent(3, Bytes{2, 9, 0x20, 1, 2, 13, 40, 0, 21, 12, 26});
  EXPECT_EQ(e.DeviceAddress, 9);
  EXPECT_EQ(e.EventCode, 0x20);
  EXPECT_EQ(e.DataCount, 2);
  EXPECT_EQ(e.Data[1], 2);
  EXPECT_DOUBLE_EQ(TDateTime{e.Time}, EncodeDate(2026, 12, 21) + EncodeTime(13, 40, 0, 999));
  // Body code 6: device and code at bytes 2 and 3, data to the end, now.
  e = TRSSession::DecodeConsoleEvent(3, Bytes{6, 0, 9, 0x21, 5, 6, 7, 8, 9});
  EXPECT_EQ(e.DeviceAddress, 9);
  EXPECT_EQ(e.EventCode, 0x21);
  EXPECT_EQ(e.DataCount, 5);
  EXPECT_DOUBLE_EQ(TDateTime{e.Time}, clock.now);
  // Too short: the console and the body code alone.
  e = TRSSession::DecodeConsoleEvent(3, Bytes{2, 9, 0x20, 1, 2, 3, 4, 5});
  EXPECT_EQ(e.ConsoleAddress, 3);
  EXPECT_EQ(e.Kind, 2);
  EXPECT_EQ(e.DeviceAddress, 0);
  EXPECT_EQ(TDateTime{e.Time}, 0);

  TRSSession s;
  TConsoleEvent r;
  r.ConsoleAddress = 3;
  r.DeviceAddress = 0;
  r.EventCode = 0x20;
  r.DataCount = 1;
  r.Data[0] = 4;
  r.Time = clock.now - EncodeTime(0, 2, 0, 0);
  EXPECT_EQ(s.BuildConsoleEventFrame(r), (TFrame{3, 3, 4, 0x20, 4, 0}));
  r.Time = clock.now - EncodeTime(0, 3, 0, 0);
  EXPECT_EQ(s.BuildConsoleEventFrame(r), (TFrame{3, 11, 12, 0x20, 4, 13, 42, 10, 21, 12, 26, 0}));
  SetClock(nullptr);
}

TEST(ConsoleEventTable, ResultCountsAndConsoleForm) {
  TConsoleCounters k;
  for (uint8_t r : {0, 1, 7, 8, 100, 101, 104, 105, 110, 112, 150})
    TRSSession::CountConsoleResult(k, r);
  EXPECT_EQ(k.Words[13], 1u);
  EXPECT_EQ(k.Words[19], 1u);
  EXPECT_EQ(k.Words[20], 1u);
  EXPECT_EQ(k.Words[23], 1u);
  EXPECT_EQ(k.Words[24], 1u);
  EXPECT_EQ(k.Words[26], 1u);
  uint32_t sum = 0;
  for (uint32_t w : k.Words) sum += w;
  EXPECT_EQ(sum, 6u);
  TFrame f{9, 6, 0, 0x2B, 1, 2};
  TRSSession::ConvertToConsoleFrame(f);
  EXPECT_EQ(f, (TFrame{9, 0x2B, 1, 2}));
  TFrame shortFrame{9, 5, 0, 1};
  TRSSession::ConvertToConsoleFrame(shortFrame);
  EXPECT_EQ(shortFrame, (TFrame{9, 5, 0, 1}));
}

}  // namespace

namespace {

class ConsolePortTrace : public TempFolderTest {};

TEST_F(ConsolePortTrace, SetBaudRateIsTracedWhileDebugIsOn) {
  // Each test case runs in a process of its own: the switch is read once.
  ::setenv("KESCORE_DEBUG", "1", 1);
  TRebuildRSS console(0), direct(0);
  console.SetLineMode(2);
  console.SetComPort(3);
  direct.SetComPort(4);
  testing::internal::CaptureStderr();
  console.SetBaudRate(19200);
  direct.SetBaudRate(19200);
  const std::string out = testing::internal::GetCapturedStderr();
  ::unsetenv("KESCORE_DEBUG");
  EXPECT_NE(out.find("Set 3:19200\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Set 4:9600\n"), std::string::npos) << out;
  EXPECT_EQ(console.LineParameters().BaudRate, 19200u);
}

}  // namespace

namespace {

TEST(ConsoleRelays, PassagesGoToTheOtherConsolesWithPassageDevices) {
  TRSSession s;
  s.SetLineMode(2);
  struct TCase {
    uint8_t console, device, type, inService;
  } consoles[] = {{3, 9, 4, 1}, {5, 2, 16, 1}, {7, 1, 14, 1}, {8, 4, 4, 0}, {9, 0, 4, 1}};
  for (const auto& c : consoles) {
    TTpPKU k;
    k.Address = c.console;
    k.InService = c.inService;
    k.State = 1;
    if (c.device) {
      k.Device(c.device)->Address = c.device;
      k.Device(c.device)->Type = c.type;
    }
    s.SetConsoleDevice(c.console, k);
  }
  const TFrame relay{0, 9, 4, 0x2B, 1, 77, 28, 5, 0};
  EXPECT_TRUE(s.RelayToOtherConsoles(relay, 5));
  auto queued = s.TakeIntake();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].ConsoleAddress, 3);
  EXPECT_EQ(queued[0].ConsoleType, proto::kConsoleRelayKind);
  EXPECT_EQ(*queued[0].Data, (TFrame{0, 0x2B, 1, 0, 28, 5, 0}));
  EXPECT_TRUE(s.RelayToOtherConsoles(relay, 0));
  queued = s.TakeIntake();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[1].ConsoleAddress, 5);
  EXPECT_FALSE(s.AnyDeviceResponsive());
}

}  // namespace

namespace {

class ConsolePortTables : public TempFolderTest {};

TEST_F(ConsolePortTables, AddedConsolesAreAskedForTheirIdentityAndResetClearsThem) {
  TRebuildRSS rs(0);
  rs.SetLineMode(2);
  TTpPKU k;
  k.Address = 3;
  k.InService = 1;
  k.State = TTpPKU::kStateReady;
  ASSERT_TRUE(rs.AddConsoleDevice(k));
  const auto queued = rs.TakeIntake();
  ASSERT_EQ(queued.size(), 4u);
  EXPECT_EQ(queued[0].ConsoleType, proto::kConsoleBodyRequest);
  EXPECT_EQ(*queued[0].Data, TFrame{proto::kConsoleAskIdentity});
  EXPECT_EQ((*queued[1].Data)[0], proto::kConsoleClockRequest);
  EXPECT_EQ((*queued[2].Data)[0], proto::kConsoleKeyRequest);
  EXPECT_EQ(*queued[3].Data, TFrame{proto::kConsoleAskLists});
  for (const auto& r : queued) EXPECT_EQ(r.ConsoleAddress, 3);
  rs.ResetAddresses(0);
  EXPECT_EQ(rs.GetConsoleDevice(3).InService, 0);
  // A console not answered yet gets the identity command alone.
  k.State = TTpPKU::kStateLost;
  ASSERT_TRUE(rs.AddConsoleDevice(k));
  EXPECT_EQ(rs.TakeIntake().size(), 1u);
}

}  // namespace

namespace {

class ConsoleManagerFigures : public TempFolderTest {};

TEST_F(ConsoleManagerFigures, ThePerSecondPassFillsTheConsoleWords) {
  TMRSS manager;
  TRebuildRSS* rs = manager.GetSession(0);
  ASSERT_NE(rs, nullptr);
  rs->SetLineMode(2);
  rs->SetWork(true);  // no line: the thread polls nothing
  TConsoleCounters k;
  k.Words[TConsoleCounters::kPollsSent] = 10;
  k.Words[TConsoleCounters::kPollsUnanswered] = 3;
  rs->SetConsoleCounters(3, k);
  manager.PerSecondPass();
  EXPECT_EQ(manager.PollsLastSecond(), 7);
  EXPECT_EQ(manager.FailedPollsLastSecond(), 3);
  k = rs->GetConsoleCounters(3);
  k.Words[TConsoleCounters::kPollsSent] = 15;
  k.Words[TConsoleCounters::kPollsUnanswered] = 4;
  rs->SetConsoleCounters(3, k);
  manager.PerSecondPass();
  EXPECT_EQ(manager.PollsLastSecond(), 4);
  EXPECT_EQ(manager.FailedPollsLastSecond(), 1);
  k = rs->GetConsoleCounters(3);
  EXPECT_EQ(k.Words[2], 4u);
  EXPECT_EQ(k.Words[3], 15u);
  EXPECT_EQ(k.Words[4], 4u);
  EXPECT_EQ(k.Words[5], 1u);
  rs->SetWork(false);
}

}  // namespace
