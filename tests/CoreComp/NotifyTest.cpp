// Session notifications reaching their events in the main thread, the loop
// messages and the asynchronous command processor, through the real session
// thread on a pseudo-terminal with the simulator, the test thread running
// the main thread's messages.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "CoreComp/LogFile.h"
#include "CoreComp/SessionNotify.h"
#include "platform/Text.h"
#include "tests/CoreComp/LineFixture.h"

using namespace kes::platform;
using namespace kes::lines;
using namespace kes::platform::literals;

namespace {

using namespace std::chrono_literals;
using rs485sim::TMisbehaviour;

constexpr uint8_t kTestCommand = 0x21;  // the simulator answers 0x22

struct TAnswer {
  uint32_t postHandle;
  int32_t fast;
  int64_t fullAddress;
  int32_t id;
  TFrame answer;
};

struct TProgress {
  int64_t address;
  int32_t type, version, state, position;
};

class NotifyTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    WriteSetting(kLinesKey, "TimeoutConstant", 100);
    // Read times a loaded machine keeps (a late answer would be a retry).
    WriteSetting(kLinesKey, "CmdTimeoutConstant", 300);
    WriteSetting(kLinesKey, "DeviceTimeout", 1);
    WriteSetting(kLinesKey, "SecLostDevice", 1);
    rs485sim::TOptions o;
    // Well after the session has turned the line, even on a loaded machine:
    // the counts of requests below must not gain a retry.
    o.turnaroundUs = 15000;
    sim.SetOptions(o);
    sim.AddDevice(1, 4, 10);
    sim.AddDevice(2, 1, 20);
    sim.Start(dir + "/ttyCOM1");
    WriteText("\\Software\\kescore\\Ports", "COM1", sim.Path());
    window = std::make_unique<TMessageWindow>([this](TMessage& m) {
      ++messages[m.Msg];
      if (m.Msg == kMsgStatistics && m.WParam == kStatisticsEnded) {
        if (m.LParam) ++statisticsBlocks;
      }
      session->DispatchSessionMessage(m);
    });
    session = std::make_unique<TRSSession>(window->Handle());
    TRSSession& s = *session;
    s.OnNewDevice = [this](uint8_t a) { found.push_back(a); };
    s.OnLostDevice = [this](uint8_t a) { lost.push_back(a); };
    s.OnFalseDevice = [this](uint8_t a) { falses.push_back(a); };
    s.OnNewEvent = [this](const TFrame& f) { events.push_back(f); };
    s.OnAsynchAnswer = [this](uint32_t ph, int32_t fast, int32_t, int64_t fa, const TMessage& m) {
      answers.push_back({ph, fast, fa, static_cast<int32_t>(m.WParam),
                         m.LParam ? *reinterpret_cast<const TFrame*>(m.LParam) : TFrame{}});
    };
    s.OnProgressSearchDevice = [this](int64_t a, int32_t t, int32_t v, int32_t st, int32_t p) {
      progress.push_back({a, t, v, st, p});
    };
  }
  void TearDown() override {
    // Ended before it is freed: what it answers at its end is dispatched.
    session->DestroySession();
    session.reset();
    window.reset();
    sim.Stop();
    TempFolderTest::TearDown();
  }
  bool Has(const std::vector<uint8_t>& v, uint8_t a) const {
    return std::find(v.begin(), v.end(), a) != v.end();
  }
  void StartAndFind() {
    session->SetWork(true);
    ASSERT_TRUE(PumpUntil([&] { return Has(found, 1) && Has(found, 2); }, 20s));
  }
  int32_t Put(const TFrame& f, uint8_t retries = 1, std::unique_ptr<TSearchProgress> p = nullptr,
              uint32_t postHandle = 0) {
    return session->PutCommandToBuffer(postHandle, 0, f, 3, nullptr, 0x01000200, 0, 0, retries,
                                       std::move(p));
  }

  rs485sim::TSimulator sim;
  std::unique_ptr<TMessageWindow> window;
  std::unique_ptr<TRSSession> session;
  std::vector<uint8_t> found, lost, falses;
  std::vector<TFrame> events;
  std::vector<TAnswer> answers;
  std::vector<TProgress> progress;
  std::map<UINT, int> messages;
  int statisticsBlocks = 0;
};

TEST_F(NotifyTest, DirectLineNotificationsReachTheirEvents) {
  // The first handler call throws: the session and later notifications go on.
  bool thrown = false;
  session->OnNewDevice = [&](uint8_t a) {
    if (!thrown) {
      thrown = true;
      throw Exception("handler failure");
    }
    found.push_back(a);
  };
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return found.size() == 1; }, 20s));
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(Logged("a notification handler failed: handler failure"));
  // The device reported after the failed handler is lost when it falls silent.
  const uint8_t silent = found[0];
  sim.Misbehave(silent, TMisbehaviour::Silent);
  ASSERT_TRUE(PumpUntil([&] { return Has(lost, silent); }, 20s));
  sim.Misbehave(silent, TMisbehaviour::None);
  ASSERT_TRUE(PumpUntil([&] { return found.size() == 2; }, 20s));
  EXPECT_EQ(found[1], silent);

  sim.QueueEvent(found[0], 4, {0x23, 2, 0, 0});
  ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }, 10s));
  EXPECT_EQ(events[0][0], found[0]);
  EXPECT_EQ(events[0][2], 4);
  EXPECT_EQ(events[0][3], 0x23);
  EXPECT_EQ(events[0][4], 2);

  const uint8_t other = found[0] == 1 ? 2 : 1;
  sim.Misbehave(other, TMisbehaviour::Silent);
  sim.AddDevice(5, 4, 1);
  sim.Misbehave(5, TMisbehaviour::FalseAnswer);
  ASSERT_TRUE(PumpUntil([&] { return Has(falses, 5); }, 20s));
  sim.Misbehave(other, TMisbehaviour::None);
  // The device silenced before it was ever found is found now; one found
  // meanwhile is lost first.
  ASSERT_TRUE(PumpUntil([&] { return Has(found, other) || Has(lost, other); }, 20s));
  EXPECT_EQ(session->OutstandingCommands(), 0);
}

TEST_F(NotifyTest, APoorLinkIsReportedThroughTheThread) {
  std::vector<std::pair<int, int>> bad;
  session->OnRSDeviceBadLoopProc = [&](uint8_t a, uint8_t loop, const TStructDataPKU& pku) {
    bad.emplace_back(a, loop);
    for (uint8_t b : pku.Bytes) EXPECT_EQ(b, 0);
  };
  // Long enough that the silence below does not make the device lost.
  session->Settings().DeviceTimeout = 60;
  session->Settings().SecLostDevice = 60;
  StartAndFind();
  ASSERT_TRUE(PumpUntil([&] { return session->LinkRecord(1).Polls > 110; }, 20s));
  sim.Misbehave(1, TMisbehaviour::Silent, 30);
  ASSERT_TRUE(PumpUntil([&] { return !bad.empty(); }, 20s));
  EXPECT_EQ(bad[0], std::make_pair(1, 1));
}

TEST_F(NotifyTest, RecordsOfTheOtherCodesAreDecoded) {
  std::vector<std::string> seen;
  TRSSession& s = *session;
  s.OnNewADC = [&](const TFrame& f, uint8_t ev, uint8_t shl, int32_t type, const void* data,
                   int32_t l) {
    seen.push_back(Format("adc %d %d %d %d %p %d", f[0], ev, shl, type, data, l));
  };
  s.OnNewTypeEventADC = [&](uint8_t d, uint8_t shl, int32_t t, int32_t te) {
    seen.push_back(Format("adctype %d %d %d %d", d, shl, t, te));
  };
  s.OnRSDeviceBadLoopProc = [&](uint8_t a, uint8_t loop, const TStructDataPKU& pku) {
    seen.push_back(Format("bad %d %d %d", a, loop, pku.Bytes[0]));
  };
  s.OnPKUNewEvent = [&](const TConsoleEvent* e) {
    seen.push_back(Format("pkuevent %d %d %d %d", e->ConsoleAddress, e->DeviceAddress, e->EventCode,
                          e->Zone()));
  };
  s.OnPKUNewDevice = [&](uint8_t a, const TTpPKU* c, TDateTime t) {
    seen.push_back(Format("pkufound %d %d %g", a, c->Address, t));
  };
  s.OnPKULostDevice = [&](uint8_t a, const TTpPKU* c, TDateTime t) {
    seen.push_back(Format("pkulost %d %d %g", a, c->Address, t));
  };
  s.OnPKUDeviceInit = [&](const TTpPKU* c, int32_t hook) {
    seen.push_back(Format("pkuinit %d %d", c->Address, hook));
  };
  s.OnStatisticAnswer = [&](const TMasIndexOfZone& z, int32_t n) {
    seen.push_back(Format("stat %zu %d", z.size(), n));
  };
  auto send = [&](UINT msg, WPARAM w, const void* rec) {
    TMessage m;
    m.Msg = msg;
    m.WParam = w;
    m.LParam = reinterpret_cast<LPARAM>(rec);
    s.DispatchSessionMessage(m);
  };
  static int cookie = 0;
  TAdcValueRecord adc{TFrame{7, 6, 28, 1, 3, 200}, 1, 3, -2, &cookie, 9};
  send(kMsgSessionNotify, kNotifyAdc, &adc);
  TAdcTypeRecord type{7, 3, 16, 5};
  send(kMsgSessionNotify, kNotifyAdcType, &type);
  TBadLinkRecord bad;
  bad.AddrDev = 9;
  send(kMsgSessionNotify, kNotifyBadLink, &bad);
  send(kMsgSessionNotify, kNotifyBadLink, nullptr);  // ignored
  TConsoleEvent ev;
  ev.ConsoleAddress = 4;
  ev.Kind = 2;
  ev.DeviceAddress = 12;
  ev.EventCode = 28;
  ev.DataCount = 2;
  ev.Data[0] = 6;
  send(kMsgSessionNotify, kNotifyConsoleEvent, &ev);
  TConsolePresence pres;
  pres.DeviceAddress = 12;
  pres.Console.Address = 4;
  pres.Time = 2.5;
  send(kMsgSessionNotify, kNotifyConsoleFound, &pres);
  send(kMsgSessionNotify, kNotifyConsoleLost, &pres);
  TConsoleDeviceInfo info;
  info.Console.Address = 4;
  info.AddrHook = -1;
  send(kMsgSessionNotify, kNotifyConsoleDevice, &info);
  TCardCodeBlock card;
  send(kMsgSessionNotify, kNotifyCardCodes, &card);
  uint8_t addr = 3;
  send(kMsgSessionNotify, 99, &addr);  // not a code
  send(4321, 10, &addr);               // not a notification
  TSearchProgressRecord p{0x01000300, 1, 4, 10, 7, 55};
  send(kMsgSearchProgress, 0, &p);
  send(kMsgStatistics, kStatisticsEnded, nullptr);
  char ptr[32];
  std::snprintf(ptr, sizeof ptr, "%p", static_cast<const void*>(&cookie));
  const std::vector<std::string> expected = {std::string("adc 7 1 3 -2 ") + ptr + " 9",
                                             "adctype 7 3 16 5",
                                             "bad 9 1 0",
                                             "pkuevent 4 12 28 6",
                                             "pkufound 12 4 2.5",
                                             "pkulost 12 4 2.5",
                                             "pkuinit 4 -1",
                                             "stat 0 0"};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].address, 0x01000300);
  EXPECT_EQ(progress[0].type, 4);
  EXPECT_EQ(progress[0].version, 10);
  EXPECT_EQ(progress[0].state, 1);
  EXPECT_EQ(progress[0].position, 7);
  EXPECT_TRUE(s.StatisticsReady());
}

TEST_F(NotifyTest, CommandsFromFourThreadsAreAnsweredOnceTwoPerPass) {
  StartAndFind();
  sim.ClearRequests();
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  std::vector<std::vector<int32_t>> ids(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        ids[t].push_back(session->PutCommandToBuffer(static_cast<uint32_t>(t), 0,
                                                     TFrame{1, 6, 0, kTestCommand, 0, 0}, 0,
                                                     nullptr, t, 0, 0, 1, nullptr));
    });
  // The main thread keeps serving the notifications meanwhile.
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == kThreads * kEach; }, 30s));
  for (auto& th : threads) th.join();
  std::set<int32_t> unique;
  for (auto& v : ids)
    for (int32_t id : v) {
      EXPECT_GT(id, 0);
      unique.insert(id);
    }
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kEach));
  std::multiset<int32_t> answered;
  for (const auto& a : answers) {
    answered.insert(a.id);
    EXPECT_EQ(a.answer[2], kTestCommand + 1);
    EXPECT_EQ(a.fullAddress, static_cast<int64_t>(a.postHandle));
  }
  EXPECT_EQ(answered, std::multiset<int32_t>(unique.begin(), unique.end()));
  EXPECT_EQ(session->OutstandingCommands(), 0);
  // Between two polls of the line at most two commands went out.
  int run = 0, longest = 0;
  for (const auto& r : sim.Requests()) {
    if (r.plain[3] == kTestCommand)
      longest = std::max(longest, ++run);
    else if (r.plain[3] == 1)
      run = 0;
  }
  EXPECT_LE(longest, 2);
  EXPECT_EQ(sim.CountRequests(1, kTestCommand), kThreads * kEach);
}

TEST_F(NotifyTest, ACommandNobodyAnswersGetsItsRetriesThenAnEmptyAnswer) {
  StartAndFind();
  const int32_t once = Put(TFrame{9, 6, 0, kTestCommand, 0, 0}, 1);
  const int32_t thrice = Put(TFrame{10, 6, 0, kTestCommand, 0, 0}, 3);
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == 2; }, 30s));
  Pump(300ms);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].id, once);
  EXPECT_EQ(answers[1].id, thrice);
  EXPECT_TRUE(answers[0].answer.Empty());
  EXPECT_TRUE(answers[1].answer.Empty());
  EXPECT_EQ(answers[0].fast, 3);
  // Every failed run is one exchange with the session's retries (5 attempts).
  EXPECT_EQ(sim.CountRequests(9, kTestCommand), 5);
  EXPECT_EQ(sim.CountRequests(10, kTestCommand), 15);
  EXPECT_GE(messages[kMsgStatistics], 4);
  EXPECT_EQ(session->OutstandingCommands(), 0);
  EXPECT_EQ(session->QueuedCommands(), 0u);
}

// Records still waiting when the session ends, in the thread's queue or in the
// intake, are answered then: once each, with an empty answer.
TEST_F(NotifyTest, RecordsLeftWhenTheSessionEndsAreAnsweredOnce) {
  StartAndFind();
  std::multiset<int32_t> ids;
  for (int i = 0; i < 3; ++i) ids.insert(Put(TFrame{9, 6, 0, kTestCommand, 0, 0}, 50));
  ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(9, kTestCommand) > 0; }, 10s));
  session->SetWork(false);
  for (int i = 0; i < 3; ++i) ids.insert(Put(TFrame{10, 6, 0, kTestCommand, 0, 0}, 50));
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(session->OutstandingCommands(), 6);
  session->DestroySession();
  std::multiset<int32_t> answered;
  for (const auto& a : answers) {
    answered.insert(a.id);
    EXPECT_TRUE(a.answer.Empty());
    EXPECT_EQ(a.fast, 3);
  }
  EXPECT_EQ(answered, ids);
  EXPECT_EQ(session->OutstandingCommands(), 0);
  EXPECT_EQ(session->QueuedCommands(), 0u);
  // Ending it again answers nothing more.
  session->DestroySession();
  EXPECT_EQ(answers.size(), ids.size());
}

TEST_F(NotifyTest, SearchRecordsReportProgressAndTheCancelEndsTheRest) {
  // Put while the line is off, so that the order of the queue is known.
  auto search = [](int64_t address, int32_t kind, int32_t position) {
    auto p = std::make_unique<TSearchProgress>();
    p->Kind = kind;
    p->Address = address;
    p->Position = position;
    return p;
  };
  const int32_t s2 = Put(TFrame{2, 6, 0, 1, 0, 1}, 1, search(0x01000200, 1, 2));
  const int32_t s9 = Put(TFrame{9, 6, 0, 1, 0, 1}, 1, search(0x01000900, 1, 9));
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == 2; }, 30s));
  ASSERT_EQ(progress.size(), 2u);
  // The present device after its type query; the absent address in one step.
  EXPECT_EQ(progress[0].address, 0x01000200);
  EXPECT_EQ(progress[0].state, 1);
  EXPECT_EQ(progress[0].type, 1);
  EXPECT_EQ(progress[0].version, 20);
  EXPECT_EQ(progress[0].position, 2);
  EXPECT_EQ(progress[1].address, 0x01000900);
  EXPECT_EQ(progress[1].state, 0);
  EXPECT_EQ(progress[1].position, 9);
  std::set<int32_t> ids{answers[0].id, answers[1].id};
  EXPECT_EQ(ids, (std::set<int32_t>{s2, s9}));

  // A cancel: what stands in the queue with it is answered as aborted.
  session->SetWork(false);
  answers.clear();
  progress.clear();
  sim.ClearRequests();
  const int32_t a = Put(TFrame{1, 6, 0, kTestCommand, 0, 0});
  const int32_t cancel = Put(TFrame{1, 6, 0, 1, 0, 1}, 1, search(0, 40, 0));
  const int32_t b = Put(TFrame{1, 6, 0, kTestCommand, 0, 0});
  const int32_t c = Put(TFrame{2, 6, 0, 1, 0, 1}, 1, search(0x01000200, 1, 4));
  const int blocksBefore = statisticsBlocks;
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == 4; }, 30s));
  Pump(300ms);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].id, a);
  EXPECT_EQ(answers[0].answer[2], kTestCommand + 1);
  std::set<int32_t> rest{answers[1].id, answers[2].id, answers[3].id};
  EXPECT_EQ(rest, (std::set<int32_t>{cancel, b, c}));
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(answers[i].answer.Empty());
  EXPECT_EQ(sim.CountRequests(1, kTestCommand), 1);
  // The aborted search step says so, with its position and no state.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].position, 4);
  EXPECT_EQ(progress[0].state, 0);
  EXPECT_EQ(statisticsBlocks - blocksBefore, 3);
  EXPECT_EQ(session->OutstandingCommands(), 0);
}

TEST_F(NotifyTest, CancelledRecordsAreAnsweredEvenWhenWorkGoesOffMeanwhile) {
  auto cancelRecord = [] {
    auto p = std::make_unique<TSearchProgress>();
    p->Kind = 40;
    return p;
  };
  // Put while the line is off: the cancel stands first, the rest is aborted.
  std::set<int32_t> ids{Put(TFrame{1, 6, 0, 1, 0, 1}, 1, cancelRecord())};
  for (int i = 0; i < 4; ++i) ids.insert(Put(TFrame{1, 6, 0, kTestCommand, 0, 0}));
  const auto record = session->OnAsynchAnswer;
  bool switched = false;
  session->OnAsynchAnswer = [&](uint32_t ph, int32_t fast, int32_t g, int64_t fa,
                                const TMessage& m) {
    record(ph, fast, g, fa, m);
    if (!switched) {
      switched = true;
      session->SetWork(false);  // from inside the first answer's handler
    }
  };
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return switched; }, 20s));
  Pump(300ms);
  session->SetWork(true);
  PumpUntil([&] { return answers.size() >= ids.size(); }, 10s);
  Pump(300ms);
  std::multiset<int32_t> answered;
  for (const auto& a : answers) answered.insert(a.id);
  EXPECT_EQ(answered, std::multiset<int32_t>(ids.begin(), ids.end()));
  EXPECT_EQ(session->OutstandingCommands(), 0);
  EXPECT_EQ(sim.CountRequests(1, kTestCommand), 0);
}

// A queued poll or command that a device answers with an event has had that
// event confirmed on the wire: the event is reported like any other, besides
// the record's own answer.
TEST_F(NotifyTest, EventsInTheAnswersOfQueuedRecordsAreReported) {
  auto searchStep = [] {
    auto p = std::make_unique<TSearchProgress>();
    p->Kind = 1;
    p->Address = 0x01000200;
    return p;
  };
  sim.QueueEvent(2, 4, {0x17, 3, 1, 2, 3, 4, 5, 6});
  sim.QueueEvent(1, 4, {0x18, 3, 1, 2, 3, 4, 5, 6});
  Put(TFrame{2, 6, 0, 1, 0, 1}, 1, searchStep());
  Put(TFrame{1, 6, 0, 1, 0, 1});
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == 2; }, 30s));
  ASSERT_TRUE(PumpUntil([&] { return events.size() >= 2; }, 10s));
  int from1 = 0, from2 = 0;
  auto count = [&] {
    from1 = from2 = 0;
    for (const auto& e : events) {
      from1 += e[0] == 1 && e[3] == 0x18;
      from2 += e[0] == 2 && e[3] == 0x17;
    }
  };
  // A confirmation written may still be on its way to the device: wait for
  // the device to have it, then give a second report time to show.
  PumpUntil(
      [&] {
        count();
        return from1 == sim.Confirmations(1) && from2 == sim.Confirmations(2);
      },
      10s);
  Pump(300ms);
  count();
  EXPECT_EQ(from2, sim.Confirmations(2));
  EXPECT_EQ(from1, sim.Confirmations(1));
  EXPECT_EQ(from1, 1);
  EXPECT_EQ(from2, 1);
}

using LoopMessageTest = TempFolderTest;

TEST_F(LoopMessageTest, TableMessagesAndTheIntake) {
  TRSSession s;
  const uint8_t payload[] = {1, 2, 3};
  ASSERT_TRUE(s.PostDataMessage(0x0105, 3, 3, payload));
  ASSERT_TRUE(s.PostDataMessage(0x0105, 4, 3, payload));
  ASSERT_TRUE(s.PostDataMessage(0x0207, 1, 0, nullptr));
  s.ProcessLoopMessages();
  ASSERT_NE(s.Subscriptions().Find(0x0105, 3), nullptr);
  EXPECT_EQ(*s.Subscriptions().Find(0x0105, 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(s.Subscriptions().Count(), 3u);
  auto table = [&s](int32_t op, std::vector<uint8_t> data) {
    TLoopMessage r;
    r.InUse = 1;
    r.Msg = kMsgSessionNotify;
    r.WParam = op;
    r.Block = std::move(data);
    EXPECT_TRUE(s.PostLoopMessage(r));
  };
  table(667, {0x05, 0x01, 4});
  table(665, {});  // not a table operation: dropped
  s.ProcessLoopMessages();
  EXPECT_EQ(s.Subscriptions().Count(), 2u);
  EXPECT_EQ(s.Subscriptions().Find(0x0105, 4), nullptr);
  table(666, {0x05, 0x01});
  s.ProcessLoopMessages();
  EXPECT_EQ(s.Subscriptions().Count(), 1u);
  table(668, {});
  s.ProcessLoopMessages();
  EXPECT_EQ(s.Subscriptions().Count(), 0u);
  EXPECT_EQ(s.QueuedCommands(), 0u);

  // With Work off the commands wait in the queue, in put order. The intake
  // grows by 350 slots: the first put makes 350, the 351st 700; the pass
  // leaves it with none.
  EXPECT_EQ(s.IntakeSlots(), 0u);
  for (int i = 0; i < 351; ++i) {
    ASSERT_GT(s.PutCommandToBuffer(0, 0, TFrame{1, 6, 0, 1, 0, static_cast<uint8_t>(i)}, 0, nullptr,
                                   -1, 0, 0, 1, nullptr),
              0);
    if (i == 0 || i == 349) EXPECT_EQ(s.IntakeSlots(), 350u) << i;
  }
  EXPECT_EQ(s.IntakeSlots(), 700u);
  s.ProcessLoopMessages();
  EXPECT_EQ(s.IntakeSlots(), 0u);
  EXPECT_EQ(s.QueuedCommands(), 351u);
  EXPECT_TRUE(s.TakeIntake().empty());
  EXPECT_EQ(s.OutstandingCommands(), 351);
}

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

class NotifyLogTest : public NotifyTest {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    oldCwd = buf;
    NotifyTest::SetUp();
    ASSERT_EQ(::chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    if (::chdir(oldCwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd;
    NotifyTest::TearDown();
  }
  void LogOn() {
    WriteSetting(kLinesKey, "LogCommand", 1);
    // The lines counted below must not gain a retry on a loaded machine.
    WriteSetting(kLinesKey, "CmdTimeoutConstant", 1000);
    session->ReadLineSettings();
  }
  std::string oldCwd;
};

TEST_F(NotifyLogTest, TheLogsHoldTheExchangesWithKeysMasked) {
  LogOn();
  sim.Misbehave(1, TMisbehaviour::Silent, 2);
  ASSERT_TRUE(session->ExchangeCommand(TFrame{1, 6, 0, 13, 0, 0}, true));
  ASSERT_TRUE(session->ExchangeCommand(TFrame{2, 6, 0, 0x11, 0x55, 0x55}, true));
  const std::string log = ReadAll(dir + "/LogCommand1.txt");
  // One request line per attempt (three: two unanswered, unless a loaded
  // machine lost one more answer), then the one answer line.
  const int attempts = sim.CountRequests(1, 13);
  EXPECT_GE(attempts, 3);
  EXPECT_EQ(CountOf(log, "-1-6-0-13-0-0\r\n"), attempts);
  EXPECT_EQ(CountOf(log, ":-1-"), attempts + 1);
  const int keyAttempts = sim.CountRequests(2, 0x11);
  EXPECT_EQ(CountOf(log, "-2-6-0-17-*-*\r\n"), keyAttempts);
  EXPECT_EQ(CountOf(log, "-18-*-*-"), 1);
  EXPECT_EQ(CountOf(log, "\r\n"), attempts + 1 + keyAttempts + 1);
  EXPECT_EQ(CountOf(log, "85"), 0);

  StartAndFind();
  const int32_t id = Put(TFrame{1, 6, 0, kTestCommand, 0, 0});
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == 1; }, 20s));
  const std::string cmd = ReadAll(dir + "/logCmd.txt");
  EXPECT_NE(cmd.find(Format(std::string("Команда %d  помещена в буфер Всего:1"_w).c_str(), id)),
            std::string::npos)
      << AnsiToUtf8(cmd);
  EXPECT_NE(cmd.find(Format(std::string("Ответ на %d команду Осталось:0"_w).c_str(), id)),
            std::string::npos)
      << AnsiToUtf8(cmd);
}

// Every command and answer that carries a card code, a key code or a PIN,
// through the real session and the simulator, both roads of the log: the
// synchronous exchange and the command buffer. The secret bytes (0xA1 0xB2
// 0xC3 0xD4, in decimal 161 178 195 212) must not reach the log; the bytes
// around them must, so a log that lost its lines cannot pass.
struct TSecretCase {
  const char* name;
  TFrame request;  // with the place of its check byte
  uint8_t answerByte;
  std::vector<uint8_t> answerData;
  const char* shown;  // a part of the request line that stays readable
};

const TSecretCase kSecretCases[] = {
    {"access command with codes", TFrame{1, 12, 0, 35, 5, 1, 0, 161, 178, 195, 212, 0}, 36, {0, 0},
     "-1-12-0-35-5-1-0-*"},
    {"key write", TFrame{1, 15, 0, 0x25, 0x0C, 7, 0, 161, 178, 195, 212, 1, 2, 3, 0}, 0x26,
     {0x0C, 161, 178, 195, 212}, "-37-12-*"},
    {"key delete", TFrame{1, 11, 0, 0x2F, 0, 161, 178, 195, 212, 5, 0}, 0x30, {0, 161, 178, 195, 212},
     "-47-0-*"},
    {"tagged key record", TFrame{1, 16, 0, 0x63, 2, 0xFF, 0xFF, 0x14, 1, 4, 161, 178, 195, 212, 9, 0},
     0x64, {2, 161, 178, 195, 212}, "-99-2-*"},
    {"key query", TFrame{1, 8, 0, 0x61, 3, 0, 0x14, 0}, 0x62, {0x14, 1, 4, 161, 178, 195, 212},
     "-97-3-0-20-"},
    {"card record query", TFrame{1, 7, 0, 0x1D, 4, 0, 0}, 0x1E, {0x0A, 4, 0, 161, 178, 195, 212, 0},
     "-29-4-0-"},
    {"key agreement", TFrame{1, 6, 0, 0x11, 0xD4, 0xD4}, 0x12, {0xD4, 0xD4}, "-1-6-0-17-*"},
};

TEST_F(NotifyLogTest, NoSecretOfAnyCommandOrAnswerReachesTheTrafficLogs) {
  LogOn();
  for (const TSecretCase& c : kSecretCases) {
    if (c.request[3] != 0x11) sim.SetAnswer(1, c.request[3], c.answerByte, c.answerData);
    ASSERT_TRUE(session->ExchangeCommand(c.request, true)) << c.name;
  }
  StartAndFind();
  for (const TSecretCase& c : kSecretCases) {
    if (c.request[3] == 0x11) continue;  // the session keeps key agreement to itself
    answers.clear();
    Put(c.request);
    ASSERT_TRUE(PumpUntil([&] { return answers.size() == 1; }, 20s)) << c.name;
  }
  const std::string log = ReadAll(dir + "/LogCommand1.txt");
  for (const TSecretCase& c : kSecretCases) EXPECT_NE(log.find(c.shown), std::string::npos) << c.name;
  for (const std::string file : {"LogCommand1.txt", "logCmd.txt"}) {
    const std::string text = ReadAll(dir + "/" + file);
    EXPECT_FALSE(text.empty()) << file;
    // An answer line ends with its check byte, which is no secret and may
    // take any value: each line is searched without its last field.
    std::string fields;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      const std::size_t last = line.rfind('-');
      fields += (last == std::string::npos ? line : line.substr(0, last)) + "\n";
      at = end + 1;
    }
    for (const char* secret : {"-161", "-178", "-195", "-212"})
      EXPECT_EQ(fields.find(secret), std::string::npos) << file << " holds " << secret << ":\n" << text;
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/" + file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

TEST_F(NotifyLogTest, EepromFramesAndLostDevicesAreLogged) {
  LogOn();
  session->ExchangeCommand(TFrame{1, 8, 0, 0x41, 3, 0, 0, 6}, true);
  EXPECT_NE(
      ReadAll(dir + "/eeprom1.txt").find(std::string(" Команда:"_w) + "-1-8-0-65-3-0-0-6\r\n"),
      std::string::npos);
  StartAndFind();
  sim.Misbehave(2, TMisbehaviour::Silent);
  ASSERT_TRUE(PumpUntil([&] { return Has(lost, 2); }, 20s));
  EXPECT_NE(
      ReadAll(dir + "/LogCommand1.txt").find(std::string("Время ожидания:30.12.1899 00:00:0"_w)),
      std::string::npos);
  // The session's own preparation of console requests takes its port.
  std::vector<uint8_t> r{5, 0, 0, 0, 2, 9, 1, 0, 0x2B};
  session->PrepareConsoleMessage(r, 7);
  EXPECT_NE(ReadAll(dir + "/comport1.txt").find(", 1.5.0"), std::string::npos);
}

TEST_F(NotifyLogTest, AnUnwritableLogFolderChangesNothingOnTheLine) {
  // A current folder that no longer exists: no log file can be made there.
  const std::string gone = dir + "/gone";
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  LogOn();
  ASSERT_TRUE(session->ExchangeCommand(TFrame{1, 6, 0, 13, 0, 0}, true));
  EXPECT_EQ(session->LastCommandAnswer()[3], 4);
  StartAndFind();
  Put(TFrame{1, 6, 0, kTestCommand, 0, 0});
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == 1; }, 20s));
  EXPECT_EQ(answers[0].answer[2], kTestCommand + 1);
}

}  // namespace
