// The device simulator on its own, driven through a raw serial port.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "CoreComp/Crc8.h"
#include "platform/SerialPort.h"
#include "tests/CoreComp/FramePrint.h"
#include "tools/rs485sim/Rs485Sim.h"

using namespace kes::platform;
using namespace kes::lines;

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Each test gets its own simulator holding a single device, address 1, type 4 and version 0x0123,
// so request counts, keys and queued events start fresh.
class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.AddDevice(1, 4, 0x0123);
    sim.Start();
    ASSERT_TRUE(port.Open(sim.Path()));
    COMMTIMEOUTS t;
    // An exchange that gets no answer lasts these 300 ms and comes back empty, which is how the
    // tests recognise silence.
    t.ReadTotalTimeoutConstant = 300;
    t.ReadIntervalTimeout = 50;
    port.SetTimeouts(t);
  }
  // Writes the frame with its check byte; reads one answer (up to `want`).
  TFrame Exchange(const TFrame& request, std::size_t want = 6) {
    TFrame wire = Sealed(request);
    uint32_t n = 0;
    sentAt = SteadyClock::now();
    EXPECT_TRUE(port.Write(wire.Data(), wire.Length(), n));
    uint8_t buf[256];
    uint32_t got = 0;
    // The result is not checked because silence is a legitimate outcome; `got` alone tells how
    // much arrived.
    port.Read(buf, want, got);
    answeredAt = SteadyClock::now();
    // Byte 1 counts the frame without its check byte, so the whole is buf[1] + 1 bytes. The 6
    // bytes already read complete a frame of length 5; an event of length 11 needs 11 + 1 - 6 = 6
    // more. Even length 255 just fits the 256-byte buffer.
    if (got == 6 && buf[1] > 5 && want == 6) {
      uint32_t more = 0;
      port.Read(buf + 6, buf[1] + 1 - 6, more);
      got += more;
    }
    return TFrame(buf, got);
  }
  rs485sim::TSimulator sim;
  // Declared after the simulator, so it is destroyed first and the port goes away while the
  // simulator still exists.
  TSerialPort port;
  SteadyClock::time_point sentAt, answeredAt;
};

TEST_F(SimulatorTest, TheLongestBlockWriteIsKeptWhole) {
  // 248 cells from address 256: 255 bytes and the check byte, one more than
  // a frame holds.
  sim.SetMemory(1, std::vector<uint8_t>(1024, 0));
  uint8_t wire[256] = {1, 255, 0, 65, 0, 1, 0};
  // The values run from 1 to 248, never 0, so a written cell can't be mistaken for the zeroed
  // memory around it.
  for (int i = 0; i < 248; ++i) wire[7 + i] = static_cast<uint8_t>(i + 1);
  wire[255] = Crc8Direct(wire, 255);
  uint32_t n = 0;
  ASSERT_TRUE(port.Write(wire, sizeof wire, n));
  uint8_t buf[8];
  uint32_t got = 0;
  port.Read(buf, 6, got);
  EXPECT_EQ(TFrame(buf, got), Sealed({1, 5, 66, 248, 0}));
  const std::vector<uint8_t> memory = sim.Memory(1);
  ASSERT_EQ(memory.size(), 1024u);
  for (int i = 0; i < 248; ++i) ASSERT_EQ(memory[256 + i], i + 1) << i;
  // The cells on either side of the block, 255 and 504, must stay zero; this catches a write that
  // is shifted or too long.
  EXPECT_EQ(memory[255], 0);
  EXPECT_EQ(memory[256 + 248], 0);
}

TEST_F(SimulatorTest, AnswersPollTypeQueryAndGenericCommands) {
  EXPECT_EQ(Exchange({1, 6, 0, 1, 0, 1}), Sealed({1, 5, 2, 0, 0}));
  // The answer carries the type, 4, then the version 0x0123 with its low byte first.
  EXPECT_EQ(Exchange({1, 6, 0, 0x0D, 0, 0}), Sealed({1, 6, 0, 4, 0x23, 0x01}));
  EXPECT_EQ(Exchange({1, 6, 0, 0x13, 0, 0}), Sealed({1, 5, 0x14, 0, 0}));  // odd 19..53: +1
  EXPECT_EQ(Exchange({1, 6, 0, 0x05, 0, 0}), Sealed({1, 5, 0x06, 0, 0}));
  EXPECT_EQ(Exchange({1, 6, 0, 0x60, 0, 0}), Sealed({1, 5, 10, 0, 0}));  // unpaired: 10
  sim.SetAnswer(1, 0x41, 0x42, {7, 8, 9});
  EXPECT_EQ(Exchange({1, 6, 0, 0x41, 0, 0}), Sealed({1, 6, 0x42, 7, 8, 9}));
  // No device at 2, none at the broadcast address.
  EXPECT_TRUE(Exchange({2, 6, 0, 1, 0, 1}).Empty());
  EXPECT_TRUE(Exchange({0, 6, 0, 1, 0, 1}).Empty());
  // The broadcast poll is still recorded as a request, although nobody answered it.
  EXPECT_EQ(sim.CountRequests(0, 1), 1);
}

TEST_F(SimulatorTest, NeverAnswersBeforeTheRequestLeftTheWire) {
  TFrame a = Exchange({1, 6, 0, 1, 0, 1});
  ASSERT_EQ(a.Length(), 6u);
  // 7 bytes at 9600 baud: 7.3 ms, plus the tail and the turnaround.
  EXPECT_GE(answeredAt - sentAt, 8500us);
}

TEST_F(SimulatorTest, EventsAreRepeatedUntilConfirmed) {
  sim.QueueEvent(1, 4, {0x17, 2, 12, 30, 0, 1, 6, 24});
  // Length 11 is the three leading bytes plus the eight bytes of the event.
  TFrame ev = Sealed({1, 11, 4, 0x17, 2, 12, 30, 0, 1, 6, 24});
  EXPECT_EQ(Exchange({1, 6, 0, 1, 0, 1}), ev);
  EXPECT_EQ(Exchange({1, 6, 0, 1, 0, 1}), ev);
  EXPECT_TRUE(Exchange({1, 6, 0, 3, 0, 1}).Empty());  // a confirmation has no answer
  EXPECT_EQ(sim.Confirmations(1), 1);
  EXPECT_EQ(sim.PendingEvents(1), 0u);
  EXPECT_EQ(Exchange({1, 6, 0, 1, 0, 1}), Sealed({1, 5, 2, 0, 0}));
}

TEST_F(SimulatorTest, KeySetThenCipheredTraffic) {
  EXPECT_EQ(Exchange({1, 6, 0, 0x11, 0x5A, 0x5A}), Sealed({1, 5, 0x12, 0x5A, 0x5A}));
  EXPECT_EQ(sim.Key(1), 0x5A);
  // The mask is key XOR salt, 0x5A ^ 0x33 = 0x69. The salt itself travels in clear at byte 2, and
  // the request is masked from byte 3 on, so command 1 goes out as 0x68. The check byte is
  // computed over the masked bytes.
  const uint8_t salt = 0x33, c = 0x5A ^ 0x33;
  TFrame a = Exchange({0x81, 6, salt, 1 ^ c, 0 ^ c, 1 ^ c});
  // Ciphered answer: bit 7 on the address, bytes from 2 on XORed.
  EXPECT_EQ(a, Sealed({0x81, 5, 2 ^ c, 0 ^ c, 0 ^ c}));
  auto reqs = sim.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_TRUE(reqs.back().ciphered);
  // The log keeps the request unmasked, with bit 7 of the address cleared and no check byte.
  EXPECT_EQ(reqs.back().plain, (TFrame{1, 6, salt, 1, 0, 1}));
}

TEST_F(SimulatorTest, ClockFrameIsStored) {
  Exchange({1, 10, 0x0A, 0x29, 13, 45, 10, 21, 12, 26});
  auto c = sim.Clock(1);
  EXPECT_TRUE(c.set);
  EXPECT_EQ(c.hour, 13);
  EXPECT_EQ(c.second, 10);
  EXPECT_EQ(c.year, 26);
}

TEST_F(SimulatorTest, ResynchronisesAfterNoise) {
  sim.SendGarbage(0);  // nothing
  uint32_t n = 0;
  // The last two bytes look like device 1 starting a frame of length 0x99 (153). The request that
  // follows is answered only if the simulator gives up such false starts.
  const uint8_t noise[] = {0xFF, 0x00, 0x37, 0x01, 0x99};
  port.Write(noise, sizeof noise, n);
  EXPECT_EQ(Exchange({1, 6, 0, 1, 0, 1}), Sealed({1, 5, 2, 0, 0}));
  EXPECT_GT(sim.DroppedBytes(), 0u);
}

struct SpoilCase {
  const char* name;
  rs485sim::TMisbehaviour how;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SpoilCase; without it a failing case would be shown as raw bytes.
void PrintTo(const SpoilCase& c, std::ostream* os) {
  *os << c.name;
}

class SimulatorSpoils : public SimulatorTest, public ::testing::WithParamInterface<SpoilCase> {};

TEST_P(SimulatorSpoils, OnceThenGood) {
  auto opts = sim.Options();
  opts.lateMs = 600;  // after the test's read time-out
  sim.SetOptions(opts);
  // The last argument limits the fault to one answer, so the second exchange can expect a good
  // one.
  sim.Misbehave(1, GetParam().how, 1);
  TFrame good = Sealed({1, 5, 2, 0, 0});
  TFrame bad = Exchange({1, 6, 0, 1, 0, 1});
  EXPECT_FALSE(bad == good) << bad.Hex();
  // The spoiled answer is whole on the line (late or not) before it is cleared.
  const uint64_t written = GetParam().how == rs485sim::TMisbehaviour::Silent ? 0 : 1;
  // A late answer comes at 600 ms, after the read gave up at 300 ms. Purging before it arrives
  // would leave it to be taken for the reply to the next poll. A silent device writes nothing, so
  // its count of 0 is met at once.
  EXPECT_TRUE(sim.WaitFor([&] { return sim.Answers() >= written; }, 20s));
  port.Purge(PURGE_RXCLEAR);
  EXPECT_EQ(Exchange({1, 6, 0, 1, 0, 1}), good);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SimulatorSpoils,
    ::testing::Values(SpoilCase{"Silent", rs485sim::TMisbehaviour::Silent},
                      SpoilCase{"BadCrc", rs485sim::TMisbehaviour::BadCrc},
                      SpoilCase{"WrongAddress", rs485sim::TMisbehaviour::WrongAddress},
                      SpoilCase{"ShortLength", rs485sim::TMisbehaviour::ShortLength},
                      SpoilCase{"LongLength", rs485sim::TMisbehaviour::LongLength},
                      SpoilCase{"Truncated", rs485sim::TMisbehaviour::Truncated},
                      SpoilCase{"Late", rs485sim::TMisbehaviour::Late},
                      SpoilCase{"Garbage", rs485sim::TMisbehaviour::Garbage},
                      SpoilCase{"GarbageFirst", rs485sim::TMisbehaviour::GarbageFirst},
                      SpoilCase{"FalseAnswer", rs485sim::TMisbehaviour::FalseAnswer}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
