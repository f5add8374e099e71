// Reading the devices behind a console through the real session thread on a
// pseudo-terminal with the console simulator: the search record's steps
// (identity, device lists, each listed device), their progress reports and
// the one answer at the end; and the queue operations behind it (re-arming,
// releasing, completing records without a console, aborting).
#include <string>
#include <vector>

#include "CoreComp/ConsoleLink.h"
#include "tests/CoreComp/ConsoleThreadFixture.h"
#include "tools/rs485sim/ConsoleDevices.h"

using namespace kes::platform;
using namespace kes::lines;
using rs485sim::TConsoleDevices;

namespace {

struct TSeenProgress {
  int64_t address = 0;
  int32_t state = 0, type = 0, version = 0, position = 0;
};

struct TSeenAnswer {
  int32_t id = 0;
  TFrame answer;
};

class ConsoleReadingTest : public ConsoleThreadFixture {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    WriteSetting(kLinesKey, "TimeoutConstant", 200);
    StartConsoleThree(back);
  }
  void Take(const TMessage& m) override {
    session->DispatchSessionMessage(m);
    if (m.Msg == kMsgSearchProgress) {
      const auto& p = *reinterpret_cast<const TSearchProgressRecord*>(m.LParam);
      progress.push_back({p.AddressDev, p.State, p.DevType, p.Version, p.Position});
    } else if (m.Msg == kMsgAsyncAnswer) {
      const auto& r = *reinterpret_cast<const TLoopMessage*>(m.LParam);
      answers.push_back({r.WParam, r.Data ? *r.Data : TFrame{}});
    } else if (m.Msg == kMsgStatistics) {
      ++statistics;
    }
  }
  // A search record through console 3: the first step [3] with its
  // descriptor (the RS address of port 1, console 3).
  int32_t PutSearch(uint8_t kind = 1, uint8_t console = 3, uint8_t type = 7) {
    auto p = std::make_unique<TSearchProgress>();
    p->Kind = kind;
    p->Address = kConsoleRs;
    p->Position = 5;
    const uint8_t route[2] = {console, type};
    return session->PutCommandToBuffer(0, 0, TFrame{proto::kConsoleAskIdentity}, 0, route, -1, 0, 0,
                                       1, std::move(p));
  }
  // A plain record for the queue, with its console word (none: console 0).
  TLoopMessage Record(uint8_t console, int32_t id) {
    TLoopMessage r;
    r.InUse = 1;
    r.WParam = id;
    r.GUID = console;
    r.ConsoleAddress = console;
    r.ConsoleType = proto::kConsoleRelayKind;
    r.Data = TFrame{9, 0x20};
    return r;
  }
  static constexpr int64_t kConsoleRs = (int64_t{1} << 24) | (3 << 16);

  TConsoleDevices back;
  std::vector<TSeenProgress> progress;
  std::vector<TSeenAnswer> answers;
  int statistics = 0;
};

TEST_F(ConsoleReadingTest, TheDevicesBehindAConsoleAreReadOneByOneAndAnsweredOnce) {
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return session->GetConsoleDevice(3).Device(12)->Flags & 16; },
                        std::chrono::seconds(15)));
  ASSERT_TRUE(
      PumpUntil([&] { return session->OutstandingCommands() == 0; }, std::chrono::seconds(10)));
  answers.clear();
  back.ClearRequests(3);
  const int32_t id = PutSearch();
  ASSERT_NE(id, -1);
  ASSERT_TRUE(PumpUntil([&] { return !answers.empty(); }, std::chrono::seconds(15)));
  // The console's identity, then each listed device with its type and
  // version at its RS address; all found (state 1).
  struct TWant {
    int64_t address;
    int32_t type, version;
  } want[] = {
      {kConsoleRs, 3, 120}, {kConsoleRs | (9 << 8), 4, 0x0102}, {kConsoleRs | (12 << 8), 16, 104}};
  ASSERT_EQ(progress.size(), std::size(want));
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].address, want[i].address) << i;
    EXPECT_EQ(progress[i].state, 1) << i;
    EXPECT_EQ(progress[i].type, want[i].type) << i;
    EXPECT_EQ(progress[i].version, want[i].version) << i;
    EXPECT_EQ(progress[i].position, 5) << i;
  }
  // The requests of the reading, in order, after the first step.
  std::vector<std::vector<uint8_t>> kinds;
  for (const auto& r : back.Requests(3))
    if (r[0] == proto::kConsoleBodyRequest) kinds.emplace_back(r.begin() + 2, r.end());
  const std::vector<std::vector<uint8_t>> steps = {{3}, {3}, {6}, {7, 9}, {7, 12}};
  EXPECT_EQ(kinds, steps);
  // Answered once, with the last answer (the type of device 12).
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].id, id);
  EXPECT_EQ(answers[0].answer[proto::kConsoleBodyKindAt], proto::kConsoleRequestAnswer);
  EXPECT_EQ(answers[0].answer[proto::kConsoleBodyKindAt + 3], 12);
  Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(session->OutstandingCommands(), 0);
}

TEST_F(ConsoleReadingTest, ASearchThroughAConsoleNotAnsweringEndsWithItsProgress) {
  // Console 3 registered but not answering (state 0).
  sim.Fault(3, rs485sim::TConsoleFault::Silent);
  const int32_t id = PutSearch();
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return !answers.empty(); }, std::chrono::seconds(10)));
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].state, 0);
  EXPECT_EQ(progress[0].address, kConsoleRs);
  EXPECT_EQ(answers[0].id, id);
  EXPECT_EQ(answers[0].answer[3], proto::kConsoleCancelled);
}

TEST_F(ConsoleReadingTest, QueuedRecordsAreReArmedAndReleased) {
  // Work off: the records move into the queue and stay there.
  TLoopMessage r = Record(3, 1);
  r.Progress = std::make_unique<TSearchProgress>();
  r.Progress->Kind = 2;
  r.Progress->Address = 77;
  r.Progress->Guid[3] = 9;
  r.Sent = 1;
  ASSERT_TRUE(session->PostLoopMessage(r));
  ASSERT_TRUE(session->PostLoopMessage(Record(5, 2)));
  session->ProcessLoopMessages();
  ASSERT_EQ(session->QueuedCommands(), 2u);

  // Its own descriptor: an equal one; a console word: its address and type.
  const uint8_t word[2] = {4, proto::kConsoleBodyRequest};
  session->RearmQueuedRecord(TFrame{6}, 0, 1, session->QueuedRecord(0).Progress.get(), word);
  const TLoopMessage& q = session->QueuedRecord(0);
  ASSERT_TRUE(q.Progress);
  EXPECT_EQ(q.Progress->Kind, 2);
  EXPECT_EQ(q.Progress->Address, 77);
  EXPECT_EQ(q.Progress->Guid[3], 9);
  EXPECT_EQ(q.Sent, 0);
  EXPECT_EQ(q.ConsoleOption, 1);
  EXPECT_EQ(q.ConsoleAddress, 4);
  EXPECT_EQ(q.ConsoleType, proto::kConsoleBodyRequest);
  EXPECT_EQ(*q.Data, TFrame{6});
  // None: without one; no console word: the console stays.
  session->RearmQueuedRecord(TFrame{7, 9}, 0, 0, nullptr, nullptr);
  EXPECT_FALSE(session->QueuedRecord(0).Progress);
  EXPECT_EQ(session->QueuedRecord(0).ConsoleAddress, 4);
  EXPECT_EQ(*session->QueuedRecord(0).Data, (TFrame{7, 9}));
  // Past the queue: nothing.
  session->RearmQueuedRecord(TFrame{1}, 2, 0, nullptr, nullptr);
  session->ReleaseQueuedRecord(2);
  session->ReleaseRecordProgress(2);
  EXPECT_EQ(session->QueuedCommands(), 2u);
  // The descriptor alone, then the data too.
  session->RearmQueuedRecord(TFrame{7, 9}, 1, 0, session->QueuedRecord(0).Progress.get(), nullptr);
  TSearchProgress d;
  d.Kind = 3;
  session->RearmQueuedRecord(TFrame{7, 9}, 1, 0, &d, nullptr);
  session->ReleaseRecordProgress(1);
  EXPECT_FALSE(session->QueuedRecord(1).Progress);
  EXPECT_TRUE(session->QueuedRecord(1).Data);
  session->ReleaseQueuedRecord(1);
  EXPECT_FALSE(session->QueuedRecord(1).Data);
}

TEST_F(ConsoleReadingTest, RecordsWithoutAConsoleAreCompletedEmptyTheOthersStay) {
  TLoopMessage silent = Record(0, 3);
  silent.Flags = kRecordSilent;
  ASSERT_TRUE(session->PostLoopMessage(Record(0, 1)));
  ASSERT_TRUE(session->PostLoopMessage(Record(3, 2)));
  ASSERT_TRUE(session->PostLoopMessage(silent));
  ASSERT_TRUE(session->PostLoopMessage(Record(0, 4)));
  session->ProcessLoopMessages();
  session->CompleteWithoutConsole();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].id, 1);
  EXPECT_EQ(answers[1].id, 4);
  EXPECT_TRUE(answers[0].answer.Empty());
  ASSERT_EQ(session->QueuedCommands(), 1u);
  EXPECT_EQ(session->QueuedRecord(0).WParam, 2);
}

TEST_F(ConsoleReadingTest, ACancelAbortsTheRecordsBeforeItWithTheConsoleBlock) {
  // Console 3 found, so its records would be sent; the cancel comes first
  // in the run and aborts everything queued up to it.
  TTpPKU k = session->GetConsoleDevice(3);
  k.State = TTpPKU::kStateReady;
  session->SetConsoleDevice(3, k);
  TLoopMessage search = Record(3, 7);
  search.Progress = std::make_unique<TSearchProgress>();
  search.Progress->Kind = 1;
  search.Progress->Address = kConsoleRs;
  TLoopMessage cancel = Record(3, 8);
  cancel.Progress = std::make_unique<TSearchProgress>();
  cancel.Progress->Kind = kSearchCancelKind;
  TLoopMessage own = Record(3, 9);
  own.Flags = kRecordSilent;
  session->SetAbortIndex(0);
  for (const TLoopMessage* r : {&cancel, &search, &own}) ASSERT_TRUE(session->PostLoopMessage(*r));
  sim.Fault(3, rs485sim::TConsoleFault::Silent);
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil([&] { return answers.size() >= 2; }, std::chrono::seconds(10)));
  Pump(std::chrono::milliseconds(300));
  // The cancel and the search answered with the abort block; the session's
  // own record ends silently; the search reports its progress.
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& a : answers) EXPECT_EQ(a.answer, (TFrame{3, 0, 9, 6, 0, 12}));
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].address, kConsoleRs);
  EXPECT_GE(statistics, 2);
}

}  // namespace
