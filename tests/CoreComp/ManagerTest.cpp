// The multi-port manager with two pseudo-terminal lines, a simulator on
// each, the test thread as the main thread.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "CoreComp/MRSS.h"
#include "platform/Text.h"
#include "tests/CoreComp/LineFixture.h"

using namespace kes::platform;
using namespace kes::lines;

namespace {

using namespace std::chrono_literals;
using rs485sim::TMisbehaviour;

// The event's values are copied here, so tests can examine them after the handler has returned.
struct TSeenEvent {
  int port;
  TDateTime time;
  TFrame frame;
  uint8_t sender;
};

struct TSeenDevice {
  int port, addr, type, version;
};

// The system clock with a tick counter the test moves forward.
class TShiftClock : public TClock {
 public:
  // Holds a reference to the wrapped clock, which must outlive this object. Now() passes through
  // unchanged; the shift moves the tick counter alone.
  explicit TShiftClock(TClock& base) : base_(base) {}
  TDateTime Now() override { return base_.Now(); }
  uint64_t TickCount64() override { return base_.TickCount64() + shift.load(); }
  // Atomic because session threads read the ticks while the test thread moves them.
  std::atomic<uint64_t> shift{0};

 private:
  TClock& base_;
};

class ManagerTest : public TempFolderTest {
 protected:
  // The settings and the COM-to-terminal mapping are written before the manager is built, because
  // its sessions have their settings as soon as they exist. Index i of sims serves port i + 1.
  void SetUp() override {
    TempFolderTest::SetUp();
    rs485sim::TOptions o;
    o.turnaroundUs = 3000;
    for (int i = 0; i < 2; ++i) {
      const std::string key = std::string(kLinesKey) + "\\PORT" + std::to_string(i + 1);
      WriteSetting(key, "TimeoutConstant", 60);
      WriteSetting(key, "CmdTimeoutConstant", 150);
      sims[i].SetOptions(o);
      sims[i].Start(dir + "/ttyCOM" + std::to_string(i + 1));
      WriteText("\\Software\\kescore\\Ports", "COM" + std::to_string(i + 1), sims[i].Path());
    }
    sims[0].AddDevice(1, 16, 104);  // a panel whose passages are relayed
    sims[1].AddDevice(3, 4, 7);
    manager = std::make_unique<TMRSS>();
    // Both simulated devices sit directly on their lines, so the handler expects sender 1, no
    // console record and a zero time for them.
    manager->OnMNewDevice = [this](TRebuildRSS* rs, uint8_t port, uint8_t a, int32_t t, int32_t v,
                                   uint8_t sender, const void* pku, TDateTime dm) {
      EXPECT_EQ(rs->ComPort(), port);
      EXPECT_EQ(sender, 1);
      EXPECT_EQ(pku, nullptr);
      EXPECT_EQ(dm, 0);
      devices.push_back({port, a, t, v});
    };
    manager->OnMNewEvent = [this](TRebuildRSS* rs, uint8_t port, TDateTime t, const TFrame& f,
                                  uint8_t sender, const void*) {
      EXPECT_EQ(rs->ComPort(), port);
      events.push_back({port, t, f, sender});
    };
    // WParam carries the transaction number, the value that ties an answer to its command.
    manager->OnMAsynchAnswer = [this](TRebuildRSS*, uint8_t port, uint32_t, int32_t, int32_t,
                                      int64_t, const TMessage& m) {
      answers.emplace_back(port, static_cast<int32_t>(m.WParam));
    };
  }
  // The manager goes first, so its session threads have ended before the simulators close their
  // lines. The shifted clock is freed last, since those threads may read it until they stop.
  void TearDown() override {
    manager.reset();
    for (auto& s : sims) s.Stop();
    TempFolderTest::TearDown();
    shiftClock.reset();
  }
  std::unique_ptr<TShiftClock> shiftClock;
  bool HasDevice(int port, int addr) const {
    for (const auto& d : devices)
      if (d.port == port && d.addr == addr) return true;
    return false;
  }
  // Waits on the collected devices list, so a test that starts the lines a second time must clear
  // that list first or the wait ends at once.
  void StartBoth() {
    manager->FindPortByNumber(1)->SetActive(true);
    manager->FindPortByNumber(2)->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return HasDevice(1, 1) && HasDevice(2, 3); }, 20s));
  }
  // Counts relayed broadcasts, meaning address 0 with command 0x2B at index 3. The argument is a
  // simulator index, one less than the port number.
  int Relays(int sim) const {
    int n = 0;
    for (const auto& r : sims[sim].Requests()) n += r.address == 0 && r.plain[3] == 0x2B;
    return n;
  }
  // Gives the latest relay, or an empty frame when there was none.
  TFrame LastRelay(int sim) const {
    TFrame f;
    for (const auto& r : sims[sim].Requests())
      if (r.address == 0 && r.plain[3] == 0x2B) f = r.plain;
    return f;
  }
  rs485sim::TSimulator sims[2];
  std::unique_ptr<TMRSS> manager;
  std::vector<TSeenDevice> devices;
  std::vector<TSeenEvent> events;
  std::vector<std::pair<int, int32_t>> answers;
};

TEST_F(ManagerTest, BuildsPortsAndFindsTheDevicesOfBothLines) {
  // Nothing has set a port count, so this is the default. Sessions are indexed from 0 and ports
  // numbered from 1; an index past the end gives null.
  ASSERT_EQ(manager->CountCollectPorts(), 6);
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(manager->GetSession(i), nullptr);
    EXPECT_EQ(manager->GetSession(i)->ComPort(), i + 1);
    EXPECT_FALSE(manager->GetSession(i)->Work());
    EXPECT_EQ(manager->OptionsComPort(i + 1)->Session(), manager->GetSession(i));
  }
  EXPECT_EQ(manager->GetSession(6), nullptr);
  EXPECT_EQ(manager->GetSession(1)->Settings().TimeoutConstant, 60);
  StartBoth();
  for (const auto& d : devices) {
    if (d.port == 1) {
      EXPECT_EQ(std::make_pair(d.type, d.version), std::make_pair(16, 104));
    } else {
      EXPECT_EQ(std::make_pair(d.type, d.version), std::make_pair(4, 7));
    }
  }
  // An answer event names the port and the transaction number.
  TRebuildRSS* rs2 = manager->FindPortByNumber(2)->Session();
  // AddCommand returns success but no number, so the counter is set beforehand: the next command
  // put becomes 1001.
  SetTransactionCounter(1000);
  ASSERT_TRUE(rs2->AddCommand(TFrame{3, 6, 0, 0x21, 0, 0}));
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& a : answers)
          if (a.first == 2 && a.second == 1001) return true;
        return false;
      },
      10s));
}

TEST_F(ManagerTest, FoundDevicesGetAKeyAndTheClock) {
  StartBoth();
  TRebuildRSS* rs2 = manager->FindPortByNumber(2)->Session();
  // Key agreement and clock setting follow the discovery on their own; the test sends neither.
  // Afterwards the session and the simulator must hold the same key.
  ASSERT_TRUE(PumpUntil([&] { return rs2->SessionKey(3) != 0 && sims[1].Clock(3).set; }, 10s));
  EXPECT_EQ(sims[1].Key(3), rs2->SessionKey(3));
  // Writing CodeSession turns the cipher off: a device found again gets no key.
  manager->FindPortByNumber(2)->SetCodeSession(true);
  // With true the call resets the device's state and returns at once: weight 2, version 255, no
  // key, absent. The session thread finds the device again later, hence the wait below.
  rs2->SearchDevices(true, 3);
  EXPECT_EQ(rs2->Weight(3), 2);
  EXPECT_EQ(rs2->GetVersion(3), 255u);
  EXPECT_EQ(rs2->SessionKey(3), 0);
  EXPECT_TRUE(rs2->IsAbsent(3));
  ASSERT_TRUE(PumpUntil([&] { return !rs2->IsAbsent(3); }, 10s));
  // Leaves time for an unwanted key agreement to appear; checking at once could miss it.
  Pump(300ms);
  EXPECT_EQ(rs2->SessionKey(3), 0);
}

TEST_F(ManagerTest, AnImmediateSearchDetectsWhatAnswers) {
  TRebuildRSS* rs2 = manager->FindPortByNumber(2)->Session();
  // With false the query runs inside the call, even though the port was never made active, so the
  // results can be read without pumping messages. An address that stays silent gets type 128.
  rs2->SearchDevices(false, 3);
  EXPECT_EQ(rs2->GetDeviceType(3), 4);
  EXPECT_EQ(rs2->GetVersion(3), 7u);
  EXPECT_EQ(rs2->Weight(3), 8);
  rs2->SearchDevices(false, 4);  // nobody there
  EXPECT_TRUE(rs2->IsAbsent(4));
  EXPECT_EQ(rs2->GetDeviceType(4), 128);
}

TEST_F(ManagerTest, PortsCountAndAdding) {
  // Asking for 3 ports still leaves 6. AddPort returns the existing object for a known number,
  // appends a new one for 9, and gives null for 0 and 200 without changing the count.
  manager->SetCountCollectPorts(3);
  EXPECT_EQ(manager->CountCollectPorts(), 6);
  TComPortProperty* p4 = manager->FindPortByNumber(4);
  EXPECT_EQ(manager->AddPort(4), p4);
  EXPECT_EQ(manager->CountCollectPorts(), 6);
  TComPortProperty* p9 = manager->AddPort(9);
  ASSERT_NE(p9, nullptr);
  EXPECT_EQ(p9->Number(), 9);
  EXPECT_EQ(manager->CountCollectPorts(), 7);
  EXPECT_EQ(manager->AddPort(200), nullptr);
  EXPECT_EQ(manager->AddPort(0), nullptr);
  EXPECT_EQ(manager->CountCollectPorts(), 7);
  // Search progress for a port the manager does not have is dropped.
  int progress = 0;
  manager->OnMProgressSearchDevice = [&](TRebuildRSS* rs, int64_t, int32_t, int32_t, int32_t,
                                         int32_t) {
    EXPECT_EQ(rs->ComPort(), 9);
    ++progress;
  };
  // The port number sits above bit 24 of the address. Port 40 is unknown, so this record is
  // dropped; 9 << 24 | 0x0300 names port 9. The event reports that port's session although session
  // 0 dispatches the message.
  TSearchProgressRecord rec{int64_t(40) << 24, 1, 4, 1, 0, 0};
  TMessage m;
  m.Msg = kMsgSearchProgress;
  m.LParam = reinterpret_cast<LPARAM>(&rec);
  manager->GetSession(0)->DispatchSessionMessage(m);
  rec.AddressDev = int64_t(9) << 24 | 0x0300;
  manager->GetSession(0)->DispatchSessionMessage(m);
  EXPECT_EQ(progress, 1);
}

TEST_F(ManagerTest, PassageEventsTakeTheirTimeAndAreRelayedToTheOtherLines) {
  StartBoth();
  // A passage (kind 12, code 32) with an eight-byte card code and its time.
  const std::vector<uint8_t> data{32, 1, 0, 0x11, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 21, 12, 26};
  sims[0].QueueEvent(1, 12, data);
  ASSERT_TRUE(PumpUntil([&] { return !events.empty() && Relays(1) == 1; }, 10s));
  EXPECT_EQ(events[0].port, 1);
  EXPECT_EQ(events[0].sender, 1);
  EXPECT_EQ(events[0].time, EncodeDate(2026, 12, 21) + EncodeTime(10, 20, 30, 0));
  EXPECT_EQ(events[0].frame[3], 32);
  const TFrame relay = LastRelay(1);
  // The relay takes over the event's two bytes before the card code, the code itself and the time:
  // 8 + 8 + 6 bytes make the length of 22. Byte 2 is copied from the received frame because its
  // value is not fixed.
  const TFrame expected{0, 22, relay[2], 0x2B, 19, 0,  1,  0,  0x11, 2,  3,
                        4, 5,  6,        7,    8,  10, 20, 30, 21,   12, 26};
  EXPECT_EQ(relay, expected);
  // The source line's own session passes it to the devices of its line,
  // once, naming the source; the manager adds no second relay there.
  ASSERT_TRUE(PumpUntil([&] { return Relays(0) >= 1; }, 10s));
  Pump(300ms);
  EXPECT_EQ(Relays(0), 1);
  EXPECT_EQ(LastRelay(0)[5], 1);

  // A port with NoTranslateWalk takes no relay.
  manager->FindPortByNumber(2)->Session()->SetNoTranslateWalk(true);
  sims[0].QueueEvent(1, 12, data);
  ASSERT_TRUE(PumpUntil([&] { return events.size() >= 2; }, 10s));
  Pump(500ms);
  // Only the second line refuses relays, so its count stays at 1 while the source line's own relay
  // raises that one to 2.
  EXPECT_EQ(Relays(1), 1);
  EXPECT_EQ(Relays(0), 2);

  // An invalid date in the frame leaves the time of arrival.
  std::vector<uint8_t> bad = data;
  bad[15] = 13;  // month 13
  const TDateTime before = Now();
  sims[0].QueueEvent(1, 12, bad);
  ASSERT_TRUE(PumpUntil([&] { return events.size() >= 3; }, 10s));
  // The lower bound allows one second (1/86400 of a day) before the moment the event was queued.
  EXPECT_GE(events[2].time, before - 1.0 / 86400);
}

TEST_F(ManagerTest, AClockRequestGetsOneClockSetting) {
  StartBoth();
  // Lets the clock setting that follows discovery finish, so it is not counted as the reply to the
  // request below.
  Pump(300ms);
  const int before = sims[1].CountRequests(3, 0x29);
  sims[1].QueueEvent(3, 4, {203, 0, 0, 0});
  ASSERT_TRUE(PumpUntil([&] { return sims[1].CountRequests(3, 0x29) > before; }, 10s));
  // A duplicate setting would arrive during this wait and break the exact count.
  Pump(800ms);
  EXPECT_EQ(sims[1].CountRequests(3, 0x29), before + 1);
  EXPECT_TRUE(sims[1].Clock(3).set);
}

TEST_F(ManagerTest, TheKeyZoneBroadcastGoesToEveryActiveLine) {
  const std::string key("\x11\x22\x33\x44\x55\x66\x77\x08", 8);
  const TDateTime t = EncodeDate(2026, 12, 21) + EncodeTime(13, 45, 10, 0);
  // The number 300 is stored low byte first, as 44 and 1 (1 * 256 + 44), between the key and the
  // time. The last argument, 5, lands at index 5.
  const TFrame f = TMRSS::KeyZoneFrame(key, 300, t, 5);
  const TFrame expected{0x00, 0x18, 0x0C, 0x20, 0x01, 5,  0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                        0x77, 0x08, 44,   1,    13,   45, 10,   21,   12,   26,   0x01};
  EXPECT_EQ(f, expected);
  StartBoth();
  manager->FindPortByNumber(2)->Session()->SetNoTranslateWalk(true);  // whatever it says
  manager->BroadcastKeyZone(key, 300, t, 5);
  ASSERT_TRUE(PumpUntil([&] { return Relays(0) == 1 && Relays(1) == 1; }, 10s));
  for (int i = 0; i < 2; ++i) {
    const TFrame r = LastRelay(i);
    // Compared with a passage relay, two more bytes (44, 1) stand before the time, which makes the
    // length 0x18, or 24. Unlike passages, this broadcast also reaches a port with NoTranslateWalk
    // set.
    const TFrame want{0,    0x18, r[2], 0x2B, 19, 0, 1,  5,  0x11, 0x22, 0x33, 0x44,
                      0x55, 0x66, 0x77, 0x08, 44, 1, 13, 45, 10,   21,   12,   26};
    EXPECT_EQ(r, want) << "line " << i + 1;
  }
}

TEST_F(ManagerTest, QualityFollowsTheAnswerRatio) {
  std::vector<int32_t> changes;
  int statistics = 0;
  manager->OnMQualityChange = [&](TMRSS& m) { changes.push_back(m.Quality()); };
  manager->OnMPortStatistic = [&](TRebuildRSS* rs) {
    EXPECT_TRUE(rs->Work());
    ++statistics;
  };
  StartBoth();
  ASSERT_TRUE(PumpUntil([&] { return manager->Quality() >= 95; }, 10s));
  EXPECT_GT(manager->GetSession(0)->PollsPerSecond, 0);
  EXPECT_GT(statistics, 0);
  // Remembers how many changes came while the devices answered, so the later check proves that the
  // silence itself raised a further one.
  const std::size_t seen = changes.size();
  sims[0].Misbehave(1, TMisbehaviour::Silent);
  sims[1].Misbehave(3, TMisbehaviour::Silent);
  ASSERT_TRUE(PumpUntil([&] { return manager->Quality() <= 10; }, 10s));
  ASSERT_GT(changes.size(), seen);
  EXPECT_LT(changes.back(), 95);
  EXPECT_GT(
      manager->GetSession(0)->FailedPollsPerSecond + manager->GetSession(1)->FailedPollsPerSecond,
      0);
}

TEST_F(ManagerTest, ClockUpkeepEveryTwoHoursOnTheInjectedClock) {
  // The clock must outlive the sessions' threads, which read it.
  shiftClock = std::make_unique<TShiftClock>(Clock());
  TShiftClock& clock = *shiftClock;
  SetClock(&clock);
  StartBoth();
  // The first pass sets the starting point of the two-hour interval. At 119 minutes nothing may go
  // out; at 120 each line gets one clock broadcast (address 0, command 0x29), and a further pass
  // at the same tick adds none.
  manager->PerSecondPass();  // counts from here
  clock.shift = 119ull * 60 * 1000;
  manager->PerSecondPass();
  Pump(500ms);
  EXPECT_EQ(sims[0].CountRequests(0, 0x29), 0);
  clock.shift = 120ull * 60 * 1000;
  manager->PerSecondPass();
  ASSERT_TRUE(PumpUntil(
      [&] { return sims[0].CountRequests(0, 0x29) == 1 && sims[1].CountRequests(0, 0x29) == 1; },
      10s));
  manager->PerSecondPass();
  Pump(500ms);
  EXPECT_EQ(sims[0].CountRequests(0, 0x29), 1);
}

TEST_F(ManagerTest, RebuildingThePortsWhileTheLinesAreBusyStopsTheOldThreads) {
  StartBoth();
  // Fills both queues, so the rebuild has to stop threads that still have work waiting.
  for (int i = 0; i < 20; ++i) {
    manager->GetSession(0)->AddCommand(TFrame{1, 6, 0, 0x21, 0, 0});
    manager->GetSession(1)->AddCommand(TFrame{3, 6, 0, 0x21, 0, 0});
  }
  Pump(100ms);
  const auto t0 = std::chrono::steady_clock::now();
  manager->SetCountCollectPorts(8);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  ASSERT_EQ(manager->CountCollectPorts(), 8);
  // Rebuilt sessions start with Work off. Traffic seen after the requests are cleared below could
  // therefore come only from an old thread still running.
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(manager->GetSession(i)->Work());
  // Nothing uses the lines any more.
  Pump(200ms);
  sims[0].ClearRequests();
  sims[1].ClearRequests();
  Pump(400ms);
  EXPECT_TRUE(sims[0].Requests().empty());
  EXPECT_TRUE(sims[1].Requests().empty());
  // The new ports work.
  devices.clear();
  StartBoth();
}

// A rebuild while commands wait for a device that never answers: each is
// answered once (an empty answer) through the manager's event, and the old
// session's count of outstanding commands ends at 0.
TEST_F(ManagerTest, RebuildingThePortsAnswersEveryWaitingCommandOnce) {
  StartBoth();
  TRebuildRSS* rs2 = manager->FindPortByNumber(2)->Session();
  // The session's own commands (key, clock) are answered too; only ours count.
  std::multiset<int32_t> ids, answered;
  int32_t leftAtLastAnswer = -1;
  manager->OnMAsynchAnswer = [&](TRebuildRSS* rs, uint8_t port, uint32_t, int32_t, int32_t, int64_t,
                                 const TMessage& m) {
    if (port != 2) return;
    // Sampled inside the handler, while the old session still exists; the rebuild replaces it, so
    // rs2 is not used afterwards.
    leftAtLastAnswer = rs->OutstandingCommands();
    if (!ids.count(static_cast<int32_t>(m.WParam))) return;
    answered.insert(static_cast<int32_t>(m.WParam));
    EXPECT_TRUE(m.LParam == 0 || reinterpret_cast<const TFrame*>(m.LParam)->Empty());
  };
  auto put = [&] {
    // Address 9 has no device, and 50 retries keep the command unfinished until the rebuild.
    ids.insert(rs2->PutCommandToBuffer(0, 0, TFrame{9, 6, 0, 0x21, 0, 0}, 0, nullptr, -1, 0, 0, 50,
                                       nullptr));
  };
  for (int i = 0; i < 4; ++i) put();
  // A request on the wire shows that the thread has taken over the first batch. The four commands
  // put next wait in the intake, so both places hold records when the rebuild comes.
  ASSERT_TRUE(PumpUntil([&] { return sims[1].CountRequests(9, 0x21) > 0; }, 10s));
  for (int i = 0; i < 4; ++i) put();  // into the intake
  EXPECT_TRUE(answered.empty());
  // The count stays at 6, yet the ports are rebuilt. The answers are checked without pumping, so
  // they must have been delivered before this call returns.
  manager->SetCountCollectPorts(6);
  EXPECT_EQ(answered, ids);
  EXPECT_EQ(leftAtLastAnswer, 0);
}

// A rebuild while the devices keep reporting events: every event a device has
// had confirmed reaches OnMNewEvent.
TEST_F(ManagerTest, RebuildingThePortsLosesNoConfirmedEvent) {
  StartBoth();
  for (int i = 0; i < 40; ++i) {
    // The last data byte numbers the events, so no two reports of one device are alike.
    sims[0].QueueEvent(1, 4, {0x17, 3, 1, 2, 3, 4, 5, static_cast<uint8_t>(i)});
    sims[1].QueueEvent(3, 4, {0x17, 3, 1, 2, 3, 4, 5, static_cast<uint8_t>(i)});
  }
  // Six events out of the 80 queued are enough to show that reporting is under way, with plenty
  // left when the rebuild interrupts it.
  ASSERT_TRUE(PumpUntil([&] { return events.size() >= 6; }, 10s));
  manager->SetCountCollectPorts(6);
  int seen[2] = {0, 0};
  auto count = [&] {
    seen[0] = seen[1] = 0;
    for (const auto& e : events)
      if (e.frame[3] == 0x17) ++seen[e.port == 1 ? 0 : 1];
  };
  // The last confirmations may still be on their way to the devices, their
  // reports in the window's queue: wait for both to settle, then give a
  // second report time to show.
  PumpUntil(
      [&] {
        count();
        return seen[0] == sims[0].Confirmations(1) && seen[1] == sims[1].Confirmations(3);
      },
      10s);
  Pump(300ms);
  count();
  // Equality works both ways: a confirmed event that was lost makes seen too small, and one
  // reported twice makes it too large.
  EXPECT_EQ(seen[0], sims[0].Confirmations(1));
  EXPECT_EQ(seen[1], sims[1].Confirmations(3));
}

}  // namespace
