// The order in which a session drives its transport, and how it judges the
// bytes that come back, through a recording fake transport.
#include <string>
#include <vector>

#include "CoreComp/Crc8.h"
#include "tests/CoreComp/LineFixture.h"
#include "tests/CoreComp/RecordingKestra.h"

using namespace kes::platform;
using namespace kes::lines;
using kes::lines::fake::TRecordingKestra;

namespace {

// Checks TRSSession against a fake transport that logs each call by name, gathers the written
// bytes and hands back a prepared answer. A test sets the answer or a setting, transmits a frame,
// then compares the log, the bytes and the time-outs with what it expects. The parameterized
// suites for call order and answer validation build on the same fixture, which starts them with an
// open port and an empty log.
class CallOrderTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    session = std::make_unique<TRSSession>();
    auto fake = std::make_unique<TRecordingKestra>(session.get());
    // The raw pointer is taken before the move, as the session owns the fake from then on; it
    // dangles after session.reset().
    line = fake.get();
    session->SetTransport(std::move(fake), 0);
    session->OpenPort();
    // Drops the calls made by opening, so that expected lists begin with the exchange itself.
    line->calls.clear();
  }
  void TearDown() override {
    session.reset();
    TempFolderTest::TearDown();
  }
  std::unique_ptr<TRSSession> session;
  TRecordingKestra* line = nullptr;
};

using Calls = std::vector<std::string>;

TEST_F(CallOrderTest, Opening) {
  // SetUp has opened the port already, yet opening again runs the whole sequence, starting with a
  // Close.
  session->OpenPort();
  EXPECT_EQ(line->calls,
            (Calls{"Close", "Open COM1", "IsClosed", "GetCommState", "SetCommState", "GetCommState",
                   "SetupComm 300 0", "GetCommTimeouts", "SetCommTimeouts"}));
  EXPECT_EQ(line->dcb.BaudRate, 9600u);
  EXPECT_EQ(line->dcb.XonLim, 2048);
  EXPECT_EQ(line->dcb.XoffChar, 0x13);
  EXPECT_EQ(line->timeouts.ReadTotalTimeoutConstant, 600u);
  EXPECT_EQ(line->timeouts.WriteTotalTimeoutConstant, 1000u);
  line->calls.clear();
  session->ClosePort();
  EXPECT_EQ(line->calls, (Calls{"Close"}));
}

// One exchange: the frame sent, the bytes the fake returns for it, and the exact call log
// expected, where order and repeats count.
struct OrderCase {
  const char* name;
  TFrame frame;
  bool answerWanted;
  bool smartPI;
  TFrame answer;
  Calls calls;
};
// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of its raw
// bytes.
void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

class CallOrder : public CallOrderTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(CallOrder, OfOneExchange) {
  const auto& c = GetParam();
  session->Settings().SmartPI = c.smartPI;
  line->answer = c.answer;
  session->TransmitFrame(c.frame, c.answerWanted);
  EXPECT_EQ(line->calls, c.calls);
  // The check byte goes out in a write of its own, so this compares the bytes of both writes
  // joined: a 6-byte frame gives 7 bytes.
  EXPECT_EQ(line->written, Sealed(c.frame));
}

const TFrame kTypeQuery{1, 6, 0, 0x0D, 0, 0};
const TFrame kTypeAnswer = Sealed({1, 6, 0, 4, 0x23, 0x01});

// Without SmartPI the writes stand between Escape 6 and 3 before and Escape 4 and 5 after, and an
// exchange that gets that far ends by repeating 6 and 3. SmartPI drops all Escape, Purge and
// DrainWrite calls. The 7-byte answer is read as 6 bytes and then 1. The broadcast stops after its
// writes even though an answer is wanted: address 0 gets no flush, no error check and no read.
INSTANTIATE_TEST_SUITE_P(
    Direct, CallOrder,
    ::testing::Values(
        OrderCase{"Answered",
                  kTypeQuery,
                  true,
                  false,
                  kTypeAnswer,
                  {"IsClosed",   "GetCommTimeouts", "SetCommTimeouts", "Escape 6", "Escape 3",
                   "DrainWrite", "Purge 4",         "Purge 1",         "Purge 8",  "Purge 2",
                   "Write 6",    "Write 1",         "ClearCommError",  "Escape 4", "Escape 5",
                   "FlushWrite", "ClearCommError",  "FetchRead",       "Read 6",   "Read 1",
                   "Escape 6",   "Escape 3"}},
        OrderCase{"AnsweredSmartPI",
                  kTypeQuery,
                  true,
                  true,
                  kTypeAnswer,
                  {"IsClosed", "GetCommTimeouts", "SetCommTimeouts", "Write 6", "Write 1",
                   "FlushWrite", "ClearCommError", "FetchRead", "Read 6", "Read 1"}},
        OrderCase{"Broadcast",
                  {0, 6, 0, 0x20, 1, 2},
                  true,
                  false,
                  {},
                  {"IsClosed", "GetCommTimeouts", "SetCommTimeouts", "Escape 6", "Escape 3",
                   "DrainWrite", "Purge 4", "Purge 1", "Purge 8", "Purge 2", "Write 6", "Write 1"}},
        OrderCase{
            "NoAnswerWanted",
            {5, 6, 0, 0x20, 1, 2},
            false,
            false,
            {},
            {"IsClosed", "GetCommTimeouts", "SetCommTimeouts", "Escape 6", "Escape 3", "DrainWrite",
             "Purge 4", "Purge 1", "Purge 8", "Purge 2", "Write 6", "Write 1", "Purge 8", "Purge 2",
             "Escape 4", "Escape 5", "FlushWrite", "Escape 6", "Escape 3"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallOrderTest, OneWriteSendsFrameAndCheckByteTogether) {
  session->SetOneWrite(true);
  // SmartPI keeps the Escape and Purge calls out of the log; what differs from the other orders is
  // then the single write of 6 + 1 = 7 bytes.
  session->Settings().SmartPI = true;
  session->TransmitFrame({5, 6, 0, 0x20, 1, 2}, false);
  EXPECT_EQ(line->calls,
            (Calls{"IsClosed", "GetCommTimeouts", "SetCommTimeouts", "Write 7", "FlushWrite"}));
}

TEST_F(CallOrderTest, ErrorWordReopensTheLineAndCountsALineError) {
  line->errorWord = CE_FRAME;
  line->answer = Sealed({1, 5, 2, 0, 0});
  // The exchange still succeeds: the error is counted, but the answer read after reopening is
  // accepted.
  EXPECT_TRUE(session->TransmitFrame({1, 6, 0, 1, 0, 1}, true));
  EXPECT_EQ(session->Counters().LineErrors, 1u);
  // The error word is read once the request has left, and the line reopens
  // before the answer is read.
  auto it = std::find(std::find(line->calls.begin(), line->calls.end(), "FlushWrite"),
                      line->calls.end(), "ClearCommError");
  // The search starts at FlushWrite because ClearCommError also appears earlier, right after the
  // writes.
  ASSERT_NE(it, line->calls.end());
  EXPECT_EQ(*(it + 1), "Close");
  EXPECT_EQ(*(it + 2), "Open COM1");
}

TEST_F(CallOrderTest, ReadTimeOutsByCommandAndPresence) {
  // Byte 3 is the command, and 1 is a poll. The steps below share one session, so a state set in
  // one carries over to the next.
  session->TransmitFrame({1, 6, 0, 1, 0, 1}, true);
  EXPECT_EQ(line->timeouts.ReadTotalTimeoutConstant, 30u);  // polls
  session->TransmitFrame({1, 6, 0, 0x20, 0, 1}, true);
  EXPECT_EQ(line->timeouts.ReadTotalTimeoutConstant, 600u);  // other commands
  // A time given by the caller replaces the 600 of the command.
  session->TransmitFrame({1, 6, 0, 0x20, 0, 1}, true, false, 77);
  EXPECT_EQ(line->timeouts.ReadTotalTimeoutConstant, 77u);
  session->SetAbsent(1, true);
  session->TransmitFrame({1, 6, 0, 0x20, 0, 1}, true);
  EXPECT_EQ(line->timeouts.ReadTotalTimeoutConstant, 1u);  // absent: no long wait
  // Address 1 is still absent here; fullWait alone brings back the 600, as the explicit time of 0
  // means none.
  session->TransmitFrame({1, 6, 0, 0x20, 0, 1}, true, false, 0, /*fullWait=*/true);
  EXPECT_EQ(line->timeouts.ReadTotalTimeoutConstant, 600u);
  session->TransmitFrame({1, 6, 0, 1, 0, 1}, true);
  EXPECT_EQ(line->timeouts.ReadTotalTimeoutConstant, 30u);  // polls always wait
}

struct AnswerCase {
  const char* name;
  TFrame request;
  TFrame wire;  // what the line returns
  bool valid;
};
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class AnswerValidation : public CallOrderTest, public ::testing::WithParamInterface<AnswerCase> {};

// An accepted answer is kept with bit 7 of its address cleared but its check byte as received:
// 0x81 becomes 1, while the check byte remains the one computed over 0x81. A refused answer leaves
// LastAnswer empty, so no earlier answer can be mistaken for it.
TEST_P(AnswerValidation, Judged) {
  const auto& c = GetParam();
  line->answer = c.wire;
  EXPECT_EQ(session->TransmitFrame(c.request, true).has_value(), c.valid) << c.wire.Hex();
  if (c.valid) {
    TFrame expected = c.wire;
    expected.Set(0, expected[0] & 0x7F);
    EXPECT_EQ(session->LastAnswer(), expected);
  } else {
    EXPECT_TRUE(session->LastAnswer().Empty());
  }
}

const TFrame kPoll{1, 6, 0, 1, 0, 1};

// The length byte counts the frame without its check byte, so six bytes on the wire must claim 5.
// FiveBytes is consistent in itself, claiming 4, but falls below the minimum of 5. Byte 2 has to
// suit the command: 2 and 10 answer a poll, 6 does not. Command 0x0F takes an answer from address
// 9 although address 1 was asked.
INSTANTIATE_TEST_SUITE_P(
    Vectors, AnswerValidation,
    ::testing::Values(
        AnswerCase{"SixBytesLength5", kPoll, Sealed({1, 5, 2, 0, 0}), true},
        AnswerCase{"SixBytesLength6", kPoll, Sealed({1, 6, 2, 0, 0}), false},
        AnswerCase{"LengthBelow5", kPoll, Sealed({1, 4, 2, 0, 0}), false},
        AnswerCase{"BadCheckByte", kPoll, TFrame{1, 5, 2, 0, 0, 0x00}, false},
        AnswerCase{"OtherAddress", kPoll, Sealed({2, 5, 2, 0, 0}), false},
        AnswerCase{"Bit7OnTheAddress", kPoll, Sealed({0x81, 5, 2, 0, 0}), true},
        AnswerCase{"AnswerByteThatDoesNotFit", kPoll, Sealed({1, 5, 6, 0, 0}), false},
        AnswerCase{"AnswerByte10FitsAll", kPoll, Sealed({1, 5, 10, 0, 0}), true},
        AnswerCase{"AnyAddressFor0x0F", {1, 6, 0, 0x0F, 0, 0}, Sealed({9, 5, 16, 0, 0}), true},
        AnswerCase{"FiveBytes", kPoll, Sealed({1, 4, 2, 0}), false},
        AnswerCase{"Nothing", kPoll, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallOrderTest, CipheredFrameAndItsAnswer) {
  session->SetSessionKey(3, 0x5A);
  // Byte 2 is 0 here, so the session picks the salt itself, and the test must read it back to
  // build the matching answer.
  TFrame prepared = session->PrepareFrameCipher({3, 6, 0, 1, 0, 1});
  ASSERT_EQ(prepared[0], 0x83);
  const uint8_t salt = prepared[2];
  ASSERT_GE(salt, 1);
  ASSERT_LE(salt, 254);
  // Key and salt combine to one mask for the exchange. With salt 0x10 it is 0x5A ^ 0x10 = 0x4A,
  // and the poll command 1 travels as 0x4B.
  const uint8_t c = 0x5A ^ salt;
  // The answer carries no salt: its byte 2 is data and is masked too, with the salt of the
  // request. A 0 masked is c itself.
  TFrame wireAnswer = Sealed({0x83, 5, static_cast<uint8_t>(2 ^ c), c, c});
  line->answer = wireAnswer;
  ASSERT_TRUE(session->TransmitFrame(prepared, true));
  EXPECT_EQ(line->written,
            Sealed({0x83, 6, salt, static_cast<uint8_t>(1 ^ c), c, static_cast<uint8_t>(1 ^ c)}));
  const TFrame& a = session->LastAnswer();
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(a[2], 2);
  EXPECT_EQ(a[3], 0);
  EXPECT_EQ(a[4], 0);
  // Frames that are never marked: 5 bytes, the broadcast address, no key.
  EXPECT_EQ(session->PrepareFrameCipher({3, 5, 0, 1, 0}), (TFrame{3, 5, 0, 1, 0}));
  EXPECT_EQ(session->PrepareFrameCipher({0, 6, 0, 1, 0, 1}), (TFrame{0, 6, 0, 1, 0, 1}));
  EXPECT_EQ(session->PrepareFrameCipher({4, 6, 0, 1, 0, 1}), (TFrame{4, 6, 0, 1, 0, 1}));
  // Address 3 was marked above; with the cipher off its frame passes unchanged.
  session->SetCipher(false);
  EXPECT_EQ(session->PrepareFrameCipher({3, 6, 0, 1, 0, 1}), (TFrame{3, 6, 0, 1, 0, 1}));
}

TEST_F(CallOrderTest, CommandTestsSeeThePlainCommandByte) {
  // With key 0x21 and salt 0x2D the type query 0x0D travels as 0x01 and the
  // poll 0x01 as 0x0D: the read time and the answer pairing follow the plain
  // command, not the byte on the wire.
  session->SetSessionKey(1, 0x21);
  // The mask is 0x0C, which turns 0x0D into 0x01 and 0x01 into 0x0D.
  const uint8_t c = 0x21 ^ 0x2D;
  // A byte 2 that is not 0 is kept as the salt, which makes the bytes on the wire predictable.
  TFrame query = session->PrepareFrameCipher({1, 6, 0x2D, 0x0D, 0, 0});
  ASSERT_EQ(query[2], 0x2D);
  line->answer = Sealed({0x81, 6, static_cast<uint8_t>(0 ^ c), static_cast<uint8_t>(4 ^ c),
                         static_cast<uint8_t>(0x23 ^ c), static_cast<uint8_t>(1 ^ c)});
  ASSERT_TRUE(session->TransmitFrame(query, true));
  EXPECT_EQ(line->written[3], 0x01);
  EXPECT_EQ(session->LastAnswer()[3], 4);
  // The wire byte 0x01 looks like a poll, which would have set 30.
  EXPECT_EQ(line->timeouts.ReadTotalTimeoutConstant, 600u);

  // Written bytes gather over several writes, so the query's must go before index 3 can mean the
  // poll's command.
  line->written.Clear();
  TFrame poll = session->PrepareFrameCipher({1, 6, 0x2D, 1, 0, 1});
  line->answer = Sealed({0x81, 5, static_cast<uint8_t>(2 ^ c), c, c});
  ASSERT_TRUE(session->TransmitFrame(poll, true));
  EXPECT_EQ(line->written[3], 0x0D);
  EXPECT_EQ(line->timeouts.ReadTotalTimeoutConstant, 30u);
}

TEST_F(CallOrderTest, ExchangeWithNoAnswerWantedTransmitsOnce) {
  // Success here means sent, as no answer is expected. Each transmission of a 6-byte frame logs
  // one "Write 6", so the count shows that nothing was repeated.
  EXPECT_TRUE(session->ExchangeCommand({5, 6, 0, 0x20, 1, 2}, false));
  EXPECT_EQ(std::count(line->calls.begin(), line->calls.end(), "Write 6"), 1);
  line->calls.clear();
  // Address 0 overrides the wish for an answer: one transmission, and the error word is not even
  // looked at.
  EXPECT_TRUE(session->ExchangeCommand({0, 6, 0, 0x20, 1, 2}, true));
  EXPECT_EQ(std::count(line->calls.begin(), line->calls.end(), "Write 6"), 1);
  EXPECT_EQ(std::count(line->calls.begin(), line->calls.end(), "ClearCommError"), 0);
}

TEST_F(CallOrderTest, TransmitEndWait) {
  // 7 bytes at 9600 baud, one stop bit, TailInUS 400: 7 x 10 / 9600 s + 600 us.
  const double ms = session->TransmitEndTicks(7) * 1000.0 / QueryPerformanceFrequency();
  EXPECT_NEAR(ms, 7.8917, 0.001);
  // A second stop bit makes 11 bits per byte: 77 bits at 9.6 per ms are 8.0208 ms, with the fixed
  // 0.6 ms 8.6208.
  session->Settings().StopBits = 2;
  EXPECT_NEAR(session->TransmitEndTicks(7) * 1000.0 / QueryPerformanceFrequency(),
              7 * 11 / 9.6 + 0.6, 0.001);
}

}  // namespace
