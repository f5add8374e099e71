// Requests through consoles on a real pseudo-terminal with the console
// simulator and the devices behind it, through the real session thread: the
// identity sequence of a console found, the devices it lists, the key it
// agrees, and commands to a device behind it answered at once, later or
// refused while the console is not ready, each answered exactly once.
#include <string>
#include <vector>

#include "CoreComp/ConsoleLink.h"
#include "tests/CoreComp/ConsoleThreadFixture.h"
#include "tools/rs485sim/ConsoleDevices.h"

using namespace kes::platform;
using namespace kes::lines;
using rs485sim::TConsoleDevices;
using rs485sim::TConsoleSimulator;
using Bytes = std::vector<uint8_t>;

namespace {

struct TSeenDevice {
  uint8_t console = 0;
  int32_t hook = 0;
  uint8_t lost = 0, type = 0;
  uint32_t version = 0;
};

struct TSeenAnswer {
  int32_t id = 0;
  TFrame answer;
};

class ConsoleRequestTest : public ConsoleThreadFixture {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    WriteSetting(kLinesKey, "TimeoutConstant", 200);
    StartConsoleThree(back);
  }
  void Take(const TMessage& m) override {
    session->DispatchSessionMessage(m);
    if (m.Msg == kMsgSessionNotify && m.WParam == kNotifyConsoleDevice) {
      const auto& d = *reinterpret_cast<const TConsoleDeviceInfo*>(m.LParam);
      devices.push_back({d.Console.Address, d.AddrHook, d.Lost, d.DeviceType, d.DeviceVersion});
    } else if (m.Msg == kMsgAsyncAnswer) {
      const auto& r = *reinterpret_cast<const TLoopMessage*>(m.LParam);
      answers.push_back({r.WParam, r.Data ? *r.Data : TFrame{}});
    }
  }
  bool Identified() {
    return PumpUntil(
        [&] {
          int n = 0;
          for (const auto& d : devices) n += d.hook == 9 || d.hook == 12;
          return n >= 2;
        },
        std::chrono::seconds(15));
  }
  TConsoleDevices back;
  std::vector<TSeenDevice> devices;
  std::vector<TSeenAnswer> answers;
};

TEST_F(ConsoleRequestTest, AFoundConsoleIsIdentifiedWithItsDevicesAndAgreesItsKey) {
  session->SetWork(true);
  ASSERT_TRUE(Identified());
  // Identity, clock, key, device lists in this order, then each device.
  const auto requests = back.Requests(3);
  ASSERT_GE(requests.size(), 6u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i][0], proto::kConsoleBodyRequest);
    EXPECT_EQ(requests[i][1], i);  // the request numbers from 0
  }
  EXPECT_EQ(requests[0][2], proto::kConsoleAskIdentity);
  EXPECT_EQ(requests[1][2], proto::kConsoleClockRequest);
  EXPECT_EQ(requests[1].size(), 9u);
  EXPECT_EQ(requests[2][2], proto::kConsoleKeyRequest);
  EXPECT_EQ(requests[3][2], proto::kConsoleAskLists);
  EXPECT_EQ(requests[4], (Bytes{7, 4, 7, 9}));
  EXPECT_EQ(requests[5], (Bytes{7, 5, 7, 12}));
  // The devices with their types and versions, and the console itself.
  bool console = false;
  for (const auto& d : devices) {
    if (d.hook == 9) {
      EXPECT_EQ(d.type * 0x10000u + d.version, 4 * 0x10000u + 0x0102);
    }
    if (d.hook == 12) {
      EXPECT_EQ(d.type * 0x10000u + d.version, 16 * 0x10000u + 104);
    }
    if (d.hook == TConsoleDeviceInfo::kConsoleTypeAndVersion) console = d.version == 0;
  }
  EXPECT_TRUE(console);
  const TTpPKU k = session->GetConsoleDevice(3);
  EXPECT_EQ(k.Type, 3);
  EXPECT_EQ(k.Version, 120);
  EXPECT_EQ(k.Device(9)->Flags, 1 | 16);
  EXPECT_EQ(k.Device(12)->Flags, 2 | 16);
  // The key of the key request, and the polls after it ciphered.
  const uint8_t key = requests[2][3];
  ASSERT_TRUE(PumpUntil([&] { return session->GetConsoleDevice(3).SessionKey == key; },
                        std::chrono::seconds(10)));
  sim.ClearFrames();
  ASSERT_TRUE(sim.WaitFor([&] { return sim.CountFrames(3, proto::kConsolePoll) >= 2; },
                          std::chrono::seconds(10)));
  for (const auto& f : sim.Frames()) EXPECT_TRUE(f.ciphered);
  // Nothing the session asked for itself reached the window as an answer;
  // the identity command did, once.
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(ConsoleRequestTest, CommandsToADeviceBehindAConsoleAreAnsweredOnce) {
  session->SetWork(true);
  ASSERT_TRUE(Identified());
  answers.clear();
  const uint8_t route[2] = {3, proto::kConsoleRelayKind};

  // Answered at once: the block [console, number, kind, 0, 0, 12].
  back.SetRelay(3, TConsoleDevices::TRelay::AtOnce);
  ASSERT_TRUE(session->AddCommand(TFrame{9, 0x20, 1}, route));
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(answers[0].answer[0], 3);
  EXPECT_EQ(answers[0].answer[2], proto::kConsoleHeaderOnly);
  EXPECT_EQ(answers[0].answer[3], 0);
  EXPECT_EQ(answers[0].answer[5], proto::kConsoleBlockEnd);

  // Taken, answered later by a body-12 message routed to its record.
  back.SetRelay(3, TConsoleDevices::TRelay::Later);
  ASSERT_TRUE(session->AddCommand(TFrame{9, 0x21, 2}, route));
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == 2; }, std::chrono::seconds(10)));
  const TFrame& later = answers[1].answer;
  EXPECT_EQ(later[0], 3);
  EXPECT_EQ(later[proto::kConsoleBodyKindAt], proto::kConsoleRelayAnswer);
  EXPECT_EQ(later[proto::kConsoleBodyKindAt + 3], 9);
  EXPECT_EQ(later[proto::kConsoleBodyKindAt + 4], 0x21 | 0x80);

  // Not ready: 160 without a request sent, one failure block.
  sim.SetNotReady(3, true);
  ASSERT_TRUE(
      PumpUntil([&] { return session->GetConsoleDevice(3).State == 2; }, std::chrono::seconds(10)));
  const std::size_t relays = back.Requests(3).size();
  ASSERT_TRUE(session->AddCommand(TFrame{9, 0x22, 3}, route));
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(answers[2].answer, (TFrame{3, 0, proto::kConsoleRelayKind, 160, 0, 12}));
  EXPECT_EQ(back.Requests(3).size(), relays);
  Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(answers.size(), 3u);
  EXPECT_EQ(session->OutstandingCommands(), 0);
}

TEST_F(ConsoleRequestTest, RequestsToAConsoleNotAnsweredOrRefused) {
  // Refused without the line: console 0 or above 127, length 0, state 0 (no
  // console yet), Work off; state 2 gives 160 with the console's address.
  ASSERT_TRUE(session->OpenPort());
  TConsoleCommand c;
  c.Console = 3;
  c.Length = 1;
  c.Code = proto::kConsoleBodyRequest;
  c.Data[0] = proto::kConsoleAskIdentity;
  TConsoleAnswer a;
  struct TCase {
    uint8_t console, length, state;
    uint8_t result;
  } cases[] = {{0, 1, 1, 152}, {128, 1, 1, 152}, {3, 0, 1, 152},
               {3, 1, 0, 152}, {3, 1, 1, 152},   {3, 1, 2, 160}};
  for (const auto& t : cases) {
    TTpPKU k = session->GetConsoleDevice(3);
    k.State = t.state;
    session->SetConsoleDevice(3, k);
    c.Console = t.console;
    c.Length = t.length;
    EXPECT_EQ(session->SendConsoleCommand(c, nullptr, a, false), t.result)
        << int(t.console) << " " << int(t.length) << " " << int(t.state);
  }
  EXPECT_EQ(a.Address(), 3);
  EXPECT_TRUE(sim.Frames().empty());
}

TEST_F(ConsoleRequestTest, AnswersDecodeIntoTheConsoleRecord) {
  TRSSession s;
  TTpPKU k;
  k.Address = 3;
  k.InService = 1;
  k.State = 1;
  s.SetConsoleDevice(3, k);
  auto message = [](const Bytes& body) {
    TConsoleAnswer m;
    m.Bytes[0] = 3;
    m.Bytes[proto::kConsoleBodyLengthAt] = static_cast<uint8_t>(body.size());
    std::copy(body.begin(), body.end(), m.Bytes + proto::kConsoleBodyKindAt);
    return m;
  };
  // Device lists: 34 bytes change nothing; 35 set the marks.
  Bytes lists{8, 0, 6};
  lists.resize(35, 0);
  lists[3 + 1] = 0x02;       // device 9 in the first list
  lists[3 + 16 + 1] = 0x02;  // and in the second
  Bytes shortLists(lists.begin(), lists.end() - 1);
  EXPECT_FALSE(s.DecodeConsoleAnswer(message(shortLists), 3));
  EXPECT_EQ(s.GetConsoleDevice(3).Device(9)->Flags, 0);
  EXPECT_TRUE(s.DecodeConsoleAnswer(message(lists), 3));
  EXPECT_EQ(s.GetConsoleDevice(3).Device(9)->Flags, 3);
  EXPECT_EQ(s.GetConsoleDevice(3).Device(9)->QueryMark, 1);
  // Type answers: 7 bytes (two-byte version), 6 bytes, anything else ignored.
  EXPECT_TRUE(s.DecodeConsoleAnswer(message({8, 0, 7, 9, 4, 0x02, 0x01}), 3));
  EXPECT_EQ(s.GetConsoleDevice(3).Device(9)->Version, 0x0102u);
  EXPECT_EQ(s.GetConsoleDevice(3).Device(9)->Flags, 3 | 16);
  EXPECT_TRUE(s.DecodeConsoleAnswer(message({8, 0, 7, 9, 4, 7}), 3));
  EXPECT_EQ(s.GetConsoleDevice(3).Device(9)->Version, 7u);
  EXPECT_FALSE(s.DecodeConsoleAnswer(message({8, 0, 7, 9, 4, 7, 1, 1}), 3));
  EXPECT_EQ(s.GetConsoleDevice(3).Device(9)->Version, 7u);
  // Key and identity.
  EXPECT_TRUE(s.DecodeConsoleAnswer(message({8, 0, 1, 77}), 3));
  EXPECT_EQ(s.GetConsoleDevice(3).SessionKey, 77);
  EXPECT_TRUE(s.DecodeConsoleAnswer(message({8, 0, 3, 5, 201}), 3));
  EXPECT_EQ(s.GetConsoleDevice(3).Type, 5);
  EXPECT_EQ(s.GetConsoleDevice(3).Version, 201);
  EXPECT_FALSE(s.DecodeConsoleAnswer(message({8, 0, 4}), 3));
  // A list without the device drops it.
  lists[3 + 1] = 0;
  lists[3 + 16 + 1] = 0;
  EXPECT_TRUE(s.DecodeConsoleAnswer(message(lists), 3));
  EXPECT_EQ(s.GetConsoleDevice(3).Device(9)->Flags, 0);
}

}  // namespace
