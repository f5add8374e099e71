// Console exchanges over a real pseudo-terminal with the console simulator
// on the other end: idle polls, messages and their acknowledgements, the
// cipher end to end, and the link faults the simulator can stage.
#include <string>
#include <thread>
#include <vector>

#include "CoreComp/ConsoleLink.h"
#include "tests/CoreComp/LineFixture.h"
#include "tools/rs485sim/ConsoleSim.h"

using namespace kes::platform;
using namespace kes::lines;
using rs485sim::TConsoleFault;
using rs485sim::TConsoleSimulator;
using Bytes = std::vector<uint8_t>;

namespace {

// A session that records message bodies instead of acting on them. Both hand-off hooks are
// overridden to end in Take, so a test can compare handed with what the simulator queued,
// whichever hook a body came through.
class TWatchedSession : public TRSSession {
 public:
  using TRSSession::TRSSession;
  std::vector<Bytes> handed;  // the bodies of the messages handed on

 protected:
  void HandleConsoleEventMessage(const TConsoleAnswer& m) override { Take(m); }
  void RouteConsoleAnswer(const TConsoleAnswer& m) override { Take(m); }
  // Copies the body out byte by byte, because the fixture passes one TConsoleAnswer to exchange
  // after exchange and the next one fills it anew.
  void Take(const TConsoleAnswer& m) {
    Bytes b;
    for (std::size_t i = 0; i < m.BodyLength(); ++i) b.push_back(m.Body(i));
    handed.push_back(b);
  }
};

// Two simulated consoles, 5 and 9, share one line. No session thread runs here: each exchange
// takes place inside the call of Poll or Send, so its result and answer can be checked right
// after.
class ConsoleLineTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Generous read times: the machine running the tests may be loaded.
    WriteSetting(kLinesKey, "TimeoutConstant", 500);
    sim.AddConsole(5, 3, 120);
    sim.AddConsole(9, 3, 201);
    // The simulator has to be started before its path is stored as COM1, and the path stored
    // before OpenPort, which finds the line through that setting.
    sim.Start(dir + "/ttyCOM1");
    WriteText("\\Software\\kescore\\Ports", "COM1", sim.Path());
    session = std::make_unique<TWatchedSession>();
    session->SetLineMode(2);
    ASSERT_TRUE(session->OpenPort());
  }
  void TearDown() override {
    // The session goes first, so that it has let go of the line before the simulator's end
    // disappears.
    session.reset();
    sim.Stop();
    TempFolderTest::TearDown();
  }
  // Sends a header-only frame: console, number, kind, and a check byte left 0 for the session to
  // fill in. Returns the result code of the exchange, 0 for success; what was received is left in
  // answer.
  uint8_t Poll(uint8_t console) {
    uint8_t frame[4] = {console, 0, proto::kConsolePoll, 0};
    return session->ConsoleTransceive(frame, proto::kConsolePoll, answer);
  }
  // Sends a request under the console's next number, which is written twice: into the header and
  // over the second body byte. The caller therefore passes any value there: {7, 0, 3} sent as
  // request 2 arrives as {7, 2, 3}.
  uint8_t Send(uint8_t console, const Bytes& body) {
    Bytes r{console, 0, proto::kConsoleRequest, 0, static_cast<uint8_t>(body.size())};
    r.insert(r.end(), body.begin(), body.end());
    // The buffer is padded to its full size, but the length byte decides how much of it is sent.
    r.resize(proto::kConsoleRequestBuffer);
    const uint8_t n = session->TakeConsoleRequestNumber(console);
    r[proto::kConsoleNumberAt] = n;
    r[proto::kConsoleRequestNumberAt] = n;
    return session->ConsoleTransceive(r, proto::kConsoleRequest, answer);
  }
  // Puts the same key straight into both ends, so that no key request has to cross the line first.
  // With the key on one side only, the two would not understand each other.
  void Key(uint8_t console, uint8_t key) {
    session->Consoles().Consoles[console].SessionKey = key;
    sim.SetKey(console, key);
  }
  TConsoleSimulator sim;
  std::unique_ptr<TWatchedSession> session;
  TConsoleAnswer answer;
};

// No byte of this body is 0xFF or 0xFE, so none needs an escape pair; the cipher test below uses a
// body of its own that has both.
const Bytes kEvent{2, 7, 0x20, 1, 13, 45, 10, 21, 12, 26};

TEST_F(ConsoleLineTest, IdlePollsAndMessagesAcknowledgedOnce) {
  EXPECT_EQ(Poll(5), 0);
  EXPECT_EQ(answer.Kind, proto::kConsoleIdle);
  EXPECT_EQ(answer.Address(), 5);
  const uint8_t n = sim.QueueMessage(5, kEvent);
  EXPECT_EQ(Poll(5), 0);
  EXPECT_EQ(answer.Kind, proto::kConsoleMessage);
  EXPECT_EQ(answer.Number(), n);
  // Nothing answers an acknowledgement, so Poll can return before the simulator has read it. The
  // test has to wait for the count rather than look at once.
  ASSERT_TRUE(sim.WaitFor([&] { return sim.Acknowledgements(5) == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(sim.PendingMessages(5), 0u);
  EXPECT_EQ(Poll(5), 0);
  EXPECT_EQ(answer.Kind, proto::kConsoleIdle);
  EXPECT_EQ(session->handed, std::vector<Bytes>{kEvent});
  EXPECT_EQ(session->Consoles().Consoles[5].LastMessageNumber, n);
}

TEST_F(ConsoleLineTest, RepeatsAreAcknowledgedAgainButHandedOnOnce) {
  // A message sent again with its old number, and one the console sends
  // again because it missed the acknowledgement.
  const uint8_t n = sim.QueueMessage(5, kEvent);
  EXPECT_EQ(Poll(5), 0);
  // The same number as the message before: the filter must keep it from being handed on, yet it
  // still has to be acknowledged or the console would go on sending it.
  sim.QueueMessageNumbered(5, n, kEvent);
  EXPECT_EQ(Poll(5), 0);
  sim.Fault(5, TConsoleFault::MissAcknowledge, 1);
  sim.QueueMessage(5, {4, 1});
  EXPECT_EQ(Poll(5), 0);
  EXPECT_EQ(Poll(5), 0);  // sent again
  // Four acknowledgements are written: for the message, for its repeat, and twice for {4, 1}. The
  // simulator misses one of them on purpose, so it counts three while four frames reached it.
  ASSERT_TRUE(sim.WaitFor([&] { return sim.Acknowledgements(5) == 3; }, std::chrono::seconds(5)));
  EXPECT_EQ(sim.CountFrames(5, proto::kConsoleAcknowledge), 4);
  EXPECT_EQ(session->handed, (std::vector<Bytes>{kEvent, {4, 1}}));
  // Number 0 is no number: handed on every time.
  sim.QueueMessageNumbered(5, 0, {6, 1});
  sim.QueueMessageNumbered(5, 0, {6, 1});
  EXPECT_EQ(Poll(5), 0);
  EXPECT_EQ(Poll(5), 0);
  EXPECT_EQ(session->handed.size(), 4u);
}

TEST_F(ConsoleLineTest, RequestsAreTakenWithTheirNumbers) {
  // Clearing the records makes the numbers start from 0, which the loop over the frames relies on.
  session->Consoles().Clear();
  for (uint8_t kind : {proto::kConsoleTaken, proto::kConsoleNotTaken, proto::kConsoleHeaderOnly}) {
    sim.SetRequestAnswer(9, kind);
    // A refusal is no link error: the result is 0 for all three answers and only the kind tells
    // them apart. The number is used up all the same, so the third request carries 2.
    EXPECT_EQ(Send(9, {7, 0, 3}), 0);
    EXPECT_EQ(answer.Kind, kind);
  }
  const auto frames = sim.Frames();
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].kind, proto::kConsoleRequest);
    EXPECT_EQ(frames[i].number, i);
    EXPECT_EQ(frames[i].body, (Bytes{7, static_cast<uint8_t>(i), 3}));
  }
}

TEST_F(ConsoleLineTest, AClockRequestCarriesTheTimeOneSecondAhead) {
  TTestClock clock;
  // One second later every field has rolled over: 23:59:59.5 on 31 December 2026 becomes
  // 00:00:00.5 on 1 January 2027. Adding to the seconds alone, without the carry, would fail here.
  clock.now = EncodeDate(2026, 12, 31) + EncodeTime(23, 59, 59, 500);
  SetClock(&clock);
  EXPECT_EQ(Send(9, {7, 0, 4, 0, 0, 0, 0, 0, 0}), 0);
  const auto frames = sim.Frames();
  ASSERT_EQ(frames.size(), 1u);
  // hour, minute, second, day, month, year - 2000 of the next second.
  EXPECT_EQ(frames[0].body, (Bytes{7, 0, 4, 0, 0, 0, 1, 1, 27}));
}

TEST_F(ConsoleLineTest, CipheredPollsRequestsAndAcknowledgementsEndToEnd) {
  Key(5, 0x3C);
  EXPECT_EQ(Poll(5), 0);
  EXPECT_EQ(answer.Kind, proto::kConsoleIdle);
  // Holds 0xFF and 0xFE, so the body must come through the cipher and the stuffing together
  // unchanged.
  const Bytes body{2, 0xFF, 0xFE, 0x20, 1, 13, 45, 10, 21, 12, 26};
  sim.QueueMessage(5, body);
  EXPECT_EQ(Poll(5), 0);
  EXPECT_EQ(Send(5, {7, 0, 4, 1, 2, 3, 4, 5, 6}), 0);
  EXPECT_EQ(answer.Kind, proto::kConsoleTaken);
  ASSERT_TRUE(sim.WaitFor([&] { return sim.Acknowledgements(5) == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(session->handed, std::vector<Bytes>{body});
  const auto frames = sim.Frames();
  ASSERT_EQ(frames.size(), 4u);  // poll, poll, acknowledgement, request
  for (const auto& f : frames) {
    EXPECT_TRUE(f.ciphered);
    EXPECT_TRUE(f.checksOk);
  }
  EXPECT_EQ(frames[2].kind, proto::kConsoleAcknowledge);
  // A poll carries a salt 1..254 in the place of its number.
  EXPECT_GE(frames[0].number, 1);
  EXPECT_LE(frames[0].number, 254);
  // An answer in the clear after a ciphered poll is read plain.
  sim.Fault(5, TConsoleFault::PlainAnswer, 2);
  EXPECT_EQ(Poll(5), 0);
  EXPECT_EQ(answer.Kind, proto::kConsoleIdle);
  sim.QueueMessage(5, kEvent);
  EXPECT_EQ(Poll(5), 0);
  EXPECT_EQ(session->handed.back(), kEvent);
}

TEST_F(ConsoleLineTest, NotReadyBitIsKeptInTheKindByte) {
  sim.SetNotReady(5, true);
  EXPECT_EQ(Poll(5), 0);
  EXPECT_EQ(answer.Kind, proto::kConsoleIdle);
  // The kind in answer.Kind has the bit removed, so code comparing kinds needs no mask; whoever
  // wants the bit must look at the raw byte.
  EXPECT_EQ(answer.Bytes[proto::kConsoleKindAt], proto::kConsoleIdle | proto::kConsoleNotReady);
}

// One fault staged on a single answer, and the code the poll must end with. Faults in the body
// need a waiting message, since an idle answer is only a header.
struct LinkFault {
  const char* name;
  TConsoleFault fault;
  bool message;  // a message is waiting, so the body is read
  uint8_t result;
};
// GoogleTest finds this overload by its argument type; without it a failing case would be printed
// as raw bytes.
void PrintTo(const LinkFault& c, std::ostream* os) {
  *os << c.name;
}

class ConsoleLinkFault : public ConsoleLineTest, public ::testing::WithParamInterface<LinkFault> {};

TEST_P(ConsoleLinkFault, LeavesTheRecordAndTheNextExchangeClean) {
  const auto& c = GetParam();
  Key(5, 0x3C);
  // A copy, since the reference taken after the poll shows the live record.
  const TTpPKU before = session->Consoles().Consoles[5];
  if (c.message) sim.QueueMessage(5, kEvent);
  sim.Fault(5, c.fault, 1);
  EXPECT_EQ(Poll(5), c.result);
  const TTpPKU& after = session->Consoles().Consoles[5];
  EXPECT_EQ(after.LastMessageNumber, before.LastMessageNumber);
  EXPECT_EQ(after.SessionKey, before.SessionKey);
  EXPECT_TRUE(session->handed.empty());
  EXPECT_EQ(Poll(5), 0);
  // The failed poll acknowledged nothing, so the message is still queued and comes with this poll.
  // Had the fault already stored its number, the filter would now take it for a repeat and lose
  // it.
  EXPECT_EQ(answer.Kind, c.message ? proto::kConsoleMessage : proto::kConsoleIdle);
}

// The last argument names each case after its fault, so the names must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Faults, ConsoleLinkFault,
    ::testing::Values(LinkFault{"WrongAddress", TConsoleFault::WrongAddress, false, 101},
                      LinkFault{"Truncated", TConsoleFault::Truncated, false, 102},
                      LinkFault{"BadHeaderCheck", TConsoleFault::BadHeaderCheck, false, 103},
                      LinkFault{"BadBodyCheck", TConsoleFault::BadBodyCheck, true, 103},
                      LinkFault{"Silence", TConsoleFault::Silent, false, 111},
                      LinkFault{"BadEscape", TConsoleFault::BadEscape, true, 111}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleLineTest, AnotherThreadWaitsForTheExchangeAndItsAcknowledgement) {
  sim.QueueMessage(5, kEvent);
  std::thread other;
  TConsoleAnswer otherAnswer;
  uint8_t otherResult = 255;
  bool started = false;
  session->OnTransmitEnd = [&] {
    // Only the first call may start a thread: assigning to other while it is still joinable would
    // end the program.
    if (started) return;
    started = true;
    other = std::thread([&] {
      uint8_t frame[4] = {9, 0, proto::kConsolePoll, 0};
      otherResult = session->ConsoleTransceive(frame, proto::kConsolePoll, otherAnswer);
    });
    // Room for the other thread to cut in, were the line not held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  EXPECT_EQ(Poll(5), 0);
  other.join();
  EXPECT_EQ(otherResult, 0);
  const auto frames = sim.Frames();
  // The order shows how long the line is held: the poll of 5, the acknowledgement to 5, and only
  // then the poll of 9, although the second thread was ready before the first answer was handled.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].address, 5);
  EXPECT_EQ(frames[1].address, 5);
  EXPECT_EQ(frames[1].kind, proto::kConsoleAcknowledge);
  EXPECT_EQ(frames[2].address, 9);
}

TEST_F(ConsoleLineTest, AVanishedLineGives112) {
  // TearDown stops the simulator again, so Stop has to bear a second call.
  sim.Stop();
  EXPECT_EQ(Poll(5), 112);
}

}  // namespace
