// One console exchange: the checks, the stuffing and the cipher on their own,
// then through the recording fake transport (call order, the line faults it
// can stage) and against the console simulator on a real pseudo-terminal.
#include <algorithm>
#include <string>
#include <vector>

#include "CoreComp/ConsoleLink.h"
#include "CoreComp/Crc8.h"
#include "CoreComp/LogFile.h"
#include "tests/CoreComp/LineFixture.h"
#include "tests/CoreComp/RecordingKestra.h"
#include "tools/rs485sim/ConsoleSim.h"

using namespace kes::platform;
using namespace kes::lines;
using kes::lines::fake::TRecordingKestra;
using rs485sim::TConsoleFault;
using rs485sim::TConsoleSimulator;
using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

namespace {

// A session whose hand-offs of received messages the test watches.
class TWatchedSession : public TRSSession {
 public:
  using TRSSession::TRSSession;
  // Kept apart so that a test can tell which hook took a body: in these tests bodies starting with
  // 2 arrive in events, those starting with 8 or 0x0C in answers.
  std::vector<Bytes> events, answers;  // the bodies handed on
  // Makes the hook throw after it has recorded the body, to show that the exchange turns a failing
  // handler into a result code.
  bool throwInRoute = false;

 protected:
  // The body without its length byte: a frame {5, 9, 4, check, 3, 0x0C, 0x05, 0x00} gives {0x0C,
  // 0x05, 0x00}.
  static Bytes BodyOf(const TConsoleAnswer& m) {
    Bytes b;
    for (std::size_t i = 0; i < m.BodyLength(); ++i) b.push_back(m.Body(i));
    return b;
  }
  void HandleConsoleEventMessage(const TConsoleAnswer& m) override { events.push_back(BodyOf(m)); }
  void RouteConsoleAnswer(const TConsoleAnswer& m) override {
    answers.push_back(BodyOf(m));
    if (throwInRoute) throw std::runtime_error("hand-off failed");
  }
};

// A console frame as the session writes it, with its checks (plain).
Bytes Checked(Bytes f) {
  // The header check covers console, number and kind, the three bytes before it.
  f[3] = Crc8Maxim(f.data(), 3);
  if (f.size() > 4) {
    // Cuts off the padding of a request buffer, or the body check would land behind it instead of
    // right after the body.
    f.resize(5 + f[4]);
    // The body check starts at the length byte and is appended low byte first: 0x17C3 goes out as
    // 0xC3, 0x17.
    const uint16_t c = ConsoleBodyCheck(&f[4]);
    f.push_back(static_cast<uint8_t>(c & 0xFF));
    f.push_back(static_cast<uint8_t>(c >> 8));
  }
  return f;
}
// The output starts at the largest possible size and is cut to the count returned. With start set,
// a leading 0xFF marks the beginning of the frame; answers are staged without it.
Bytes Stuffed(const Bytes& f, bool start) {
  Bytes out(proto::kConsoleMaxStuffed);
  out.resize(StuffConsoleFrame(f, out, start));
  return out;
}
// Turns everything written into plain bytes, with several frames simply following each other.
// Skipping 0xFF is sound because stuffing replaces that value inside a frame, so it can only be a
// start byte. The first half of an escape pair yields no byte; the second yields the original one.
Bytes Unstuffed(const TFrame& wire) {
  Bytes plain;
  TConsoleUnstuffer u;
  for (std::size_t i = 0; i < wire.Length(); ++i) {
    if (wire[i] == proto::kConsoleStart) continue;  // a frame begins
    uint8_t b;
    if (u.Take(wire[i], b) == TConsoleUnstuffer::TStep::Plain) plain.push_back(b);
  }
  return plain;
}
TFrame AsFrame(const Bytes& b) {
  return TFrame(b.data(), b.size());
}

// A request buffer: header, length byte, body.
Bytes Request(uint8_t console, uint8_t number, const Bytes& body) {
  // Unlike a request sent through a live numbering, the body is taken as given: a number wanted in
  // its second byte has to be passed there too.
  Bytes r{console, number, proto::kConsoleRequest, 0, static_cast<uint8_t>(body.size())};
  r.insert(r.end(), body.begin(), body.end());
  r.resize(proto::kConsoleRequestBuffer);
  return r;
}

TEST(ConsoleChecks, Vectors) {
  // The two headers differ only in the top bit of the address, the bit a ciphered frame sets, so
  // the check must be computed after that bit is in place.
  const uint8_t h1[] = {0x05, 0x00, 0x01}, h2[] = {0x85, 0x00, 0x01};
  EXPECT_EQ(Crc8Maxim(h1, 3), 0x6B);
  EXPECT_EQ(Crc8Maxim(h2, 3), 0x09);
  const uint8_t body[] = {3, 0x0C, 0x05, 0x00};
  EXPECT_EQ(ConsoleBodyCheck(body), 0x17C3);
  EXPECT_EQ(Checked({5, 0, 7, 0, 3, 0x0C, 0x05, 0x00}),
            (Bytes{5, 0, 7, 0xB6, 3, 0x0C, 0x05, 0x00, 0xC3, 0x17}));
}

TEST(ConsoleChecks, StuffingRoundTripsFFAndFEAndRefusesOtherPairs) {
  // Four of the eight bytes need a pair: 0xFF becomes FE 01 and 0xFE becomes FE 02. With the start
  // byte that makes 8 + 4 + 1 = 13 bytes on the wire.
  const Bytes frame{0x05, 0xFF, 0x07, 0xFE, 0x03, 0xFF, 0xFE, 0x01};
  const Bytes wire = Stuffed(frame, true);
  EXPECT_EQ(wire,
            (Bytes{0xFF, 0x05, 0xFE, 0x01, 0x07, 0xFE, 0x02, 0x03, 0xFE, 0x01, 0xFE, 0x02, 0x01}));
  // The start byte must be the only 0xFF, so that a frame's beginning can be recognised by that
  // value alone.
  EXPECT_EQ(std::count(wire.begin(), wire.end(), 0xFF), 1);
  EXPECT_EQ(Unstuffed(AsFrame(wire)), frame);
  TConsoleUnstuffer u;
  uint8_t b;
  EXPECT_EQ(u.Take(0xFE, b), TConsoleUnstuffer::TStep::Escape);
  EXPECT_EQ(u.Take(0x03, b), TConsoleUnstuffer::TStep::BadPair);
  // Too small an output buffer writes nothing rather than part of a frame.
  uint8_t small[4];
  EXPECT_EQ(StuffConsoleFrame(frame, small), 0u);
}

TEST(ConsoleChecks, KeyStepTableIsAPermutation) {
  Bytes seen(256, 0);
  // Counts how often each value occurs. 256 counts of exactly one mean that no value is missing or
  // doubled, so no two keys step to the same one.
  for (uint8_t v : kConsoleKeyStep) ++seen[v];
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256);
}

TEST(ConsoleLog, KeysAndCardCodesInConsoleBodiesAreMasked) {
  // What is masked depends on the request or command inside the body, not on the first byte alone:
  // after 8, request 1 hides the 0x5A while request 6 shows it as 90. The two-byte body has no
  // command to look at and must be logged without reading past its end.
  const struct {
    Bytes body;
    const char* text;
  } cases[] = {
      {{7, 3, 1, 0x5A}, "-7-3-1-*"},                   // a key request
      {{8, 3, 1, 0x5A}, "-8-3-1-*"},                   // its answer
      {{8, 3, 6, 0x5A}, "-8-3-6-90"},                  // the answer to another request
      {{9, 4, 3, 0x11, 0x21, 0x21}, "-9-4-3-17-*-*"},  // a relayed key set
      {{9, 4}, "-9-4"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogByteList(c.body, TLogFrameForm::ConsoleBody), c.text);
}

// --- Through the recording transport -------------------------------------------

class ConsoleCallTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    session = std::make_unique<TWatchedSession>();
    session->SetLineMode(2);
    auto fake = std::make_unique<TRecordingKestra>(session.get());
    // The session owns the transport once it is set; this pointer only looks at it and is invalid
    // after session.reset().
    line = fake.get();
    session->SetTransport(std::move(fake), 0);
    session->OpenPort();
    // Opening the port makes calls of its own; they are dropped so that a test sees just those of
    // its exchange.
    line->calls.clear();
  }
  void TearDown() override {
    session.reset();
    TempFolderTest::TearDown();
  }
  // The console's answer as it comes off the wire.
  void Answer(const Bytes& plain) { line->answer = AsFrame(Stuffed(plain, false)); }
  std::unique_ptr<TWatchedSession> session;
  TRecordingKestra* line = nullptr;
  TConsoleAnswer answer;
};

// What an exchange does before it decides whether to write. A frame of an unknown kind ends right
// after these calls.
const Calls kPrologue{"IsClosed", "ClearCommError", "GetCommTimeouts", "SetCommTimeouts",
                      "Purge 4",  "Purge 1",        "Purge 8",         "Purge 2"};
// Takes the first list by value, so a shared constant such as kPrologue is not changed.
template <class T>
std::vector<T> With(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The calls expected for one kind of frame, with and without SmartPI, which leaves out every
// Escape call.
struct OrderCase {
  const char* name;
  int kind;
  bool smartPI;
  Calls calls;  // after the prologue
};
void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

class ConsoleCallOrder : public ConsoleCallTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ConsoleCallOrder, OfOneExchange) {
  const auto& c = GetParam();
  session->Settings().SmartPI = c.smartPI;
  Bytes frame;
  if (c.kind == proto::kConsoleRequest) {
    frame = Request(5, 0, {7, 0, 3});
    Answer(Checked({5, 0, proto::kConsoleTaken, 0}));
  } else {
    frame = {5, 0, static_cast<uint8_t>(c.kind), 0};
    // Staged for the acknowledgement as well, although nothing may read it: that case's list ends
    // with FlushWrite.
    Answer(Checked({5, 0, proto::kConsoleIdle, 0}));
  }
  EXPECT_EQ(session->ConsoleTransceive(frame, c.kind, answer), 0);
  EXPECT_EQ(line->calls, With(kPrologue, c.calls));
  // Timeouts of a console exchange: the poll settings, a little longer.
  EXPECT_EQ(line->timeouts.ReadTotalTimeoutConstant, 30u + 40u);
  EXPECT_EQ(line->timeouts.ReadTotalTimeoutMultiplier, 1u);
}

// The writes add up to the frame on the wire: 4 + 1 for a poll (start byte and header), 10 + 1 for
// the request (start byte, header, length, three body bytes, two check bytes). Escape 6 and 3 set
// the sending direction, 4 and 5 turn the line round for the answer, and 6 and 3 then return it to
// idle.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ConsoleCallOrder,
    ::testing::Values(
        OrderCase{"Poll",
                  1,
                  false,
                  {"Escape 6", "Escape 3", "Write 4", "Write 1", "FlushWrite", "ClearCommError",
                   "Escape 4", "Escape 5", "ClearCommError", "FetchRead", "Read 4", "Escape 6",
                   "Escape 3"}},
        OrderCase{"PollSmartPI",
                  1,
                  true,
                  {"Write 4", "Write 1", "FlushWrite", "ClearCommError", "FetchRead", "Read 4"}},
        OrderCase{
            "Acknowledge", 5, false, {"Escape 6", "Escape 3", "Write 4", "Write 1", "FlushWrite"}},
        OrderCase{"AcknowledgeSmartPI", 5, true, {"Write 4", "Write 1", "FlushWrite"}},
        OrderCase{"Request",
                  7,
                  false,
                  {"Escape 6", "Escape 3", "Write 10", "Write 1", "FlushWrite", "ClearCommError",
                   "Escape 4", "Escape 5", "ClearCommError", "FetchRead", "Read 4", "Escape 6",
                   "Escape 3"}},
        OrderCase{"RequestSmartPI",
                  7,
                  true,
                  {"Write 10", "Write 1", "FlushWrite", "ClearCommError", "FetchRead", "Read 4"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleCallTest, MessageIsReadAcknowledgedAndHandedOnOnce) {
  // With one write per frame the start byte and the four header bytes show up as a single "Write
  // 5".
  session->SetOneWrite(true);
  Answer(Checked({5, 9, proto::kConsoleMessage, 0, 3, 0x0C, 0x05, 0x00}));
  Bytes poll{5, 0, 1, 0};
  EXPECT_EQ(session->ConsoleTransceive(poll, 1, answer), 0);
  EXPECT_EQ(answer.Kind, 4);
  const Bytes received = Checked({5, 9, 4, 0, 3, 0x0C, 0x05, 0x00});
  // Eight bytes are compared: header, length and body. The two body check bytes at the end of
  // received are left out.
  EXPECT_EQ(Bytes(answer.Bytes, answer.Bytes + 8), Bytes(received.begin(), received.begin() + 8));
  // A relay answer: handed to the answer routing, its outcome the result.
  EXPECT_EQ(session->answers, (std::vector<Bytes>{{0x0C, 0x05, 0x00}}));
  EXPECT_EQ(answer.Result, 0);
  // The poll, then the acknowledgement of number 9, both in one write each.
  EXPECT_EQ(Unstuffed(line->written), With(Checked({5, 0, 1, 0}), Checked({5, 9, 5, 0})));
  EXPECT_EQ(std::count(line->calls.begin(), line->calls.end(), "Write 5"), 2);
}

TEST_F(ConsoleCallTest, RelayAnswerResultIsTheConsolesOutcome) {
  // The last body byte, 7, is the outcome and becomes the result. A result other than 0 therefore
  // need not mean a fault on the line.
  Answer(Checked({5, 9, proto::kConsoleMessage, 0, 3, 0x0C, 0x05, 0x07}));
  Bytes poll{5, 0, 1, 0};
  EXPECT_EQ(session->ConsoleTransceive(poll, 1, answer), 7);
}

TEST_F(ConsoleCallTest, EscapePairSplitAcrossReadsIsJoined) {
  // One byte per read puts the two halves of every escape pair into different reads, so the
  // unstuffer has to keep its state between them.
  line->readChunk = 1;
  const Bytes body{2, 0xFF, 0xFE, 0x20, 1, 2, 3, 4, 5};
  Bytes msg{5, 3, proto::kConsoleMessage, 0, static_cast<uint8_t>(body.size())};
  msg.insert(msg.end(), body.begin(), body.end());
  Answer(Checked(msg));
  Bytes poll{5, 0, 1, 0};
  EXPECT_EQ(session->ConsoleTransceive(poll, 1, answer), 0);
  EXPECT_EQ(session->events, (std::vector<Bytes>{body}));
}

// One way for an exchange to end, with the code it must return and whether a write was tried at
// all.
struct FaultCase {
  const char* name;
  Bytes frame;
  int kind;
  std::function<void(TRecordingKestra&, TWatchedSession&)> stage;
  uint8_t result;
  bool written;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class ConsoleCallFault : public ConsoleCallTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ConsoleCallFault, EndsWithItsCode) {
  const auto& c = GetParam();
  Answer(Checked({5, 0, proto::kConsoleIdle, 0}));
  // Runs after the idle answer is staged, so that a case can replace it, as HandOffThrows does.
  c.stage(*line, *session);
  Bytes frame = c.frame;
  EXPECT_EQ(session->ConsoleTransceive(frame, c.kind, answer), c.result);
  EXPECT_EQ(answer.Result, c.result);
  // The fake records a write it refuses as well, which is why NothingWritten still expects written
  // to be true.
  EXPECT_EQ(std::count_if(line->calls.begin(), line->calls.end(),
                          [](const std::string& s) { return s.rfind("Write", 0) == 0; }) > 0,
            c.written);
  // Whatever happened, the line ends in its idle direction (DTR clear, RTS
  // set), as the direct exchange leaves it.
  Calls escapes;
  for (const auto& call : line->calls)
    if (call.rfind("Escape", 0) == 0) escapes.push_back(call);
  // An exchange that ends before writing may never have touched the direction, so an empty list is
  // accepted.
  if (!escapes.empty()) {
    ASSERT_GE(escapes.size(), 2u);
    EXPECT_EQ(Calls(escapes.end() - 2, escapes.end()), (Calls{"Escape 6", "Escape 3"}));
  }
}

// For the cases where the frame alone brings about the result.
const auto kNothing = [](TRecordingKestra&, TWatchedSession&) {};

INSTANTIATE_TEST_SUITE_P(
    Faults, ConsoleCallFault,
    ::testing::Values(
        FaultCase{"NilFrame", {}, 1, kNothing, 0, false},
        FaultCase{"UnknownKind", {5, 0, 3, 0}, 3, kNothing, 153, false},
        FaultCase{"ReadThrows",
                  {5, 0, 1, 0},
                  1,
                  [](TRecordingKestra& l, TWatchedSession&) { l.throwOnRead = true; },
                  104,
                  true},
        FaultCase{"HandOffThrows",
                  {5, 0, 1, 0},
                  1,
                  [](TRecordingKestra& l, TWatchedSession& s) {
                    // Both parts are needed: the body starts with 8, so it goes to
                    // RouteConsoleAnswer, the hook that throws.
                    s.throwInRoute = true;
                    l.answer = AsFrame(Stuffed(Checked({5, 1, 4, 0, 3, 8, 1, 0}), false));
                  },
                  104,
                  true},
        FaultCase{"NothingWritten",
                  {5, 0, 1, 0},
                  1,
                  [](TRecordingKestra& l, TWatchedSession&) { l.refuseWrites = true; },
                  110,
                  true},
        FaultCase{"LineErrors",
                  {5, 0, 1, 0},
                  1,
                  [](TRecordingKestra& l, TWatchedSession&) { l.errorWord = CE_FRAME; },
                  112,
                  false},
        FaultCase{"BroadcastRequestReadsNothing", Request(0, 0, {9, 0, 0x20}), 7,
                  [](TRecordingKestra& l, TWatchedSession&) { l.answer = {}; }, 0, true},
        FaultCase{"RelayGrownPast255",
                  Request(5, 0,
                          [] {
                            // A relay of 250 body bytes with a command that has to be lengthened.
                            // Growing by 11, as the relay table shows for 0x46, would give 261,
                            // more than the length byte can hold, so the request is refused before
                            // anything is written.
                            Bytes b(250, 0);
                            b[0] = 9, b[2] = 3, b[3] = 0x46;
                            return b;
                          }()),
                  7,
                  [](TRecordingKestra&, TWatchedSession& s) {
                    s.Consoles().Consoles[5].Address = 5;
                    s.Consoles().Consoles[5].Version = 120;
                  },
                  152, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleCallTest, BroadcastRequestIsNotReadAndUnknownKindsAreNotWritten) {
  Bytes frame = Request(0, 0, {9, 0, 0x20});
  // Address 0 speaks to all consoles, so there is no single answer to wait for.
  session->ConsoleTransceive(frame, 7, answer);
  EXPECT_EQ(std::count_if(line->calls.begin(), line->calls.end(),
                          [](const std::string& s) { return s.rfind("Read", 0) == 0; }),
            0);
  line->calls.clear();
  Bytes other{5, 0, 9, 0};
  EXPECT_EQ(session->ConsoleTransceive(other, 9, answer), 153);
  EXPECT_EQ(line->calls, kPrologue);
}

// One relayed command and the number of zeros expected behind its body. byte12 is counted in the
// whole frame: five bytes of header and length, then body[7].
struct RelayCase {
  uint8_t version;
  uint8_t relayedAddress;
  uint8_t command;
  uint8_t byte12;
  bool cmdChecked;
  int growth;
};
void PrintTo(const RelayCase& c, std::ostream* os) {
  *os << "version " << int(c.version) << " address " << int(c.relayedAddress) << " command 0x"
      << std::hex << int(c.command) << std::dec << " byte12 " << int(c.byte12)
      << (c.cmdChecked ? "" : " unchecked");
}

class ConsoleRelayLength : public ConsoleCallTest,
                           public ::testing::WithParamInterface<RelayCase> {};

TEST_P(ConsoleRelayLength, GrowsTheBodyWithZeros) {
  const auto& c = GetParam();
  session->Settings().CmdChecked = c.cmdChecked ? 1 : 0;
  // The growth depends on the version in the console's record, so the record is filled in before
  // the request is sent.
  session->Consoles().Consoles[5].Address = 5;
  session->Consoles().Consoles[5].Version = c.version;
  // [9, number, device, command, data...]: eight body bytes, byte 12 the
  // fifth data byte.
  const Bytes body{9, 0, c.relayedAddress, c.command, 0x11, 0x22, 0x33, c.byte12};
  Answer(Checked({5, 0, proto::kConsoleTaken, 0}));
  Bytes frame = Request(5, 0, body);
  EXPECT_EQ(session->ConsoleTransceive(frame, 7, answer), 0);
  Bytes expected = Request(5, 0, body);
  // The buffer from Request is already padded with zeros, so cutting it here leaves just the
  // growth: 8 + 7 gives a length byte of 15 and 20 bytes before the body check.
  expected.resize(5 + body.size() + c.growth);
  expected[4] = static_cast<uint8_t>(body.size() + c.growth);
  EXPECT_EQ(Unstuffed(line->written), Checked(expected));
  // The caller's buffer keeps its own length: sent again, it grows once.
  EXPECT_EQ(frame[4], body.size());
}

// For 0x46 the rows stand on both sides of the limits: version 123 grows, 119 and 124 do not. For
// 0x43 the growth is byte 12 itself, 4 or 9, while 3 adds nothing. Relayed address 0 or CmdChecked
// switched off leaves the body as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleRelayLength,
    ::testing::Values(RelayCase{120, 3, 0x35, 0, true, 1}, RelayCase{121, 3, 0x36, 0, true, 1},
                      RelayCase{122, 3, 0x2D, 0, true, 7}, RelayCase{123, 3, 0x46, 0, true, 11},
                      RelayCase{200, 3, 0x1D, 0, true, 14}, RelayCase{201, 3, 0x43, 4, true, 4},
                      RelayCase{201, 3, 0x43, 9, true, 9}, RelayCase{201, 3, 0x43, 3, true, 0},
                      RelayCase{120, 3, 0x20, 0, true, 0}, RelayCase{119, 3, 0x46, 0, true, 0},
                      RelayCase{124, 3, 0x46, 0, true, 0}, RelayCase{120, 0, 0x46, 0, true, 0},
                      RelayCase{120, 3, 0x46, 0, false, 0}));

TEST_F(ConsoleCallTest, InACipheredRequestOnlyTheLengthByteGoesPlain) {
  session->Consoles().Consoles[5].SessionKey = 0x3C;
  Answer(Checked({5, 0, proto::kConsoleTaken, 0}));
  const Bytes body{7, 17, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes frame = Request(5, 17, body);
  ASSERT_EQ(session->ConsoleTransceive(frame, 7, answer), 0);
  Bytes plain = Request(5, 17, body);
  // The ciphered form is marked in the address, 5 becoming 0x85, and this has to happen before
  // Checked, since the header check covers that byte.
  plain[0] |= 0x80;
  plain = Checked(plain);
  // Only the stuffing is undone here; the bytes are still ciphered.
  const Bytes wire = Unstuffed(line->written);
  ASSERT_EQ(wire.size(), plain.size());
  EXPECT_EQ(wire[0], 0x85);
  EXPECT_EQ(wire[1], 17);
  EXPECT_EQ(wire[4], plain[4]) << "the length byte";
  // Every other byte from byte 2 on is ciphered. A key-stream value of 0 (the
  // stream starts from a fresh salt) leaves a byte as it was, so a byte or two
  // may match by chance; more than that means bytes went out plain.
  int unchanged = 0;
  for (std::size_t i = 2; i < wire.size(); ++i)
    if (i != 4 && wire[i] == plain[i]) ++unchanged;
  EXPECT_LE(unchanged, 2) << "of " << wire.size() - 3 << " ciphered bytes";
}

TEST(ConsoleNumbers, RequestNumbersRunFromZeroThenOneTo255) {
  TRSSession s;
  s.Consoles().Clear();
  std::vector<int> got;
  // 258 numbers pass the wrap: 0 to 255 first, then 1 again. 0 is not used a second time, because
  // the duplicate filter treats it as no number.
  for (int i = 0; i < 258; ++i) got.push_back(s.TakeConsoleRequestNumber(7));
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 1);
  EXPECT_EQ(got[255], 255);
  EXPECT_EQ(got[256], 1);
  EXPECT_EQ(got[257], 2);
  // 0 and 128 lie just outside the console addresses 1 to 127 and get number 0.
  EXPECT_EQ(s.TakeConsoleRequestNumber(0), 0);
  EXPECT_EQ(s.TakeConsoleRequestNumber(128), 0);
}

TEST(ConsoleNumbers, DuplicateFilter) {
  TRSSession s;
  // The rows run in order on one session and build on each other. {3, 6} is still a repeat after
  // two messages numbered 0, so a 0 does not replace the stored number, and console 4 has a last
  // number of its own.
  struct Case {
    int console;
    uint8_t number;
    bool repeated;
  } cases[] = {{3, 5, false}, {3, 5, true},  {3, 6, false}, {3, 0, false},  {3, 0, false},
               {3, 6, true},  {4, 6, false}, {0, 6, false}, {128, 6, false}};
  for (const auto& c : cases)
    EXPECT_EQ(s.IsDuplicateMessage(c.console, c.number), c.repeated)
        << c.console << "/" << int(c.number);
}

}  // namespace
