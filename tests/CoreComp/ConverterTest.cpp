// The UDP converter transport against the converter fake of tools/linefakes
// on 127.0.0.2 (sharing the line's port number by reuse-address), over real
// loopback sockets: the datagrams and their numbers, what is refused, and a
// session finding, losing and finding again its devices through it.
#include <chrono>
#include <thread>

#include "CoreComp/SessionNotify.h"
#include "CoreComp/U_Q715_Ethernet.h"
#include "tests/CoreComp/LineFixture.h"
#include "tools/linefakes/ConverterFake.h"

using namespace kes::platform;
using namespace kes::lines;
using namespace std::chrono_literals;

namespace {

// A UDP port that was free a moment ago (the system picks it).
uint16_t FreeUdpPort() {
  TUdpSocket probe("0.0.0.0", 0);
  return probe.LocalPort();
}

std::string PortKey(int port = 1) {
  return std::string(kLinesKey) + "\\PORT" + std::to_string(port);
}

TEST(ConverterTargets, TextsAndSharedSockets) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.2:2048", true}, {"10.0.0.1:0", true},      {"10.0.0.1:65535", true},
      {"10.0.0.1", false},      {"10.0.0.1:65536", false}, {"10.0.0.1:", false},
      {"10.0.0.1:-1", false},   {"10.0.0.1:20a", false},   {"10.0.0.1: 20", false},
  };
  for (const Case& c : cases) {
    TEthernet_COM_Simulator link;
    EXPECT_EQ(link.AddTargetText(c.text), c.ok) << c.text;
    EXPECT_EQ(link.TargetCount(), c.ok ? 1u : 0u) << c.text;
  }
  TEthernet_COM_Simulator link;
  link.AddTarget("127.0.0.2", 3000);
  link.AddTarget("127.0.0.4", 3000);
  link.AddTarget("127.0.0.2", 3001);
  EXPECT_EQ(link.TargetCount(), 3u);
  EXPECT_EQ(link.SocketCount(), 2u);
  EXPECT_FALSE(link.AllSocketsOpen());  // nothing opened yet
  TEthernet_COM_Simulator none;
  none.OpenSockets();
  EXPECT_FALSE(none.AllSocketsOpen());  // no target
}

class ConverterTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    devices.AddDevice(1, 4, 10);
    devices.AddDevice(2, 1, 20);
    devices.AddDevice(3, 0, 30);
    port = FreeUdpPort();
    WriteText(PortKey(), "WORKTYPE", "ObmenEthernet");
    WriteSetting(PortKey(), "ETHWAITTIME", 0);
  }
  void TearDown() override {
    session.reset();
    window.reset();
    for (auto& f : fakes) f->Stop();
    TempFolderTest::TearDown();
  }
  // A converter fake at host:p, named in the registry as the next converter.
  linefakes::TConverterFake& AddConverter(const std::string& host, uint16_t p) {
    fakes.push_back(std::make_unique<linefakes::TConverterFake>(devices));
    fakes.back()->Start(host, p, true);
    WriteText(PortKey() + "\\ETHERNETIP", "IPETHERNET" + std::to_string(fakes.size()),
              host + ":" + std::to_string(p));
    return *fakes.back();
  }
  // The session's transport, sharing its ports with the fakes.
  TEthernetKestra& Transport() {
    auto* t = dynamic_cast<TEthernetKestra*>(session->Transport());
    EXPECT_NE(t, nullptr);
    t->Converter().SetReuseAddress(true);
    return *t;
  }
  void MakeSession(bool withWindow) {
    if (withWindow)
      window = std::make_unique<TMessageWindow>([this](TMessage& m) {
        if (m.Msg == static_cast<UINT>(kMsgSessionNotify) &&
            (m.WParam == kNotifyFound || m.WParam == kNotifyLost))
          notes.emplace_back(static_cast<uint32_t>(m.WParam),
                             *reinterpret_cast<const uint8_t*>(m.LParam));
      });
    session = std::make_unique<TRSSession>(window ? window->Handle() : 0);
  }
  // Opens the transport and sets a short read time.
  TEthernetKestra& Opened(uint32_t readMs = 300) {
    TEthernetKestra& t = Transport();
    t.Open("COM1");
    COMMTIMEOUTS to{};
    to.ReadTotalTimeoutConstant = readMs;
    t.SetCommTimeouts(to);
    return t;
  }
  // One exchange as the session makes it; the answer read (empty: none).
  static TFrame Exchange(TEthernetKestra& t, const TFrame& request) {
    uint32_t n = 0;
    t.WriteFile(request.Data(), static_cast<uint32_t>(request.Length()), n);
    t.FlushWrite();
    t.FetchRead();
    uint8_t buf[300] = {};
    uint32_t got = 0;
    t.ReadFile(buf, sizeof buf, got);
    return TFrame(buf, got);
  }
  int Count(uint32_t code, int a) const {
    int n = 0;
    for (const auto& [c, x] : notes) n += c == code && x == a;
    return n;
  }

  rs485sim::TSimulator devices;
  uint16_t port = 0;
  std::vector<std::unique_ptr<linefakes::TConverterFake>> fakes;
  std::unique_ptr<TMessageWindow> window;
  std::unique_ptr<TRSSession> session;
  std::vector<std::pair<uint32_t, int>> notes;
};

TEST_F(ConverterTest, SequenceNumbersAndSharedPorts) {
  const uint16_t other = FreeUdpPort();
  auto& a = AddConverter("127.0.0.2", port);
  auto& b = AddConverter("127.0.0.4", port);  // the same port: one socket
  auto& c = AddConverter("127.0.0.2", other);
  // One answer per round: with three answering fakes the second round could
  // read a late answer of the first.
  a.SetOptions({.silent = true});
  b.SetOptions({.silent = true});
  MakeSession(false);
  // A long read time: it only runs out when no answer comes, and a loaded
  // machine may deliver the first answer late.
  TEthernetKestra& t = Opened(2000);
  ASSERT_FALSE(t.IsClosed());
  EXPECT_EQ(t.Converter().TargetCount(), 3u);
  EXPECT_EQ(t.Converter().SocketCount(), 2u);
  // Each fake logs on its own thread: wait for every one of them, not only
  // the last target of the flush.
  auto allReceived = [&](std::size_t n) {
    for (auto* f : {&a, &b, &c})
      if (!f->WaitFor([&] { return f->Received().size() == n; }, 5s)) return false;
    return true;
  };
  EXPECT_EQ(Exchange(t, Sealed({1, 6, 0, 1, 0, 1})), Sealed({1, 5, 2, 0, 0}));
  ASSERT_TRUE(allReceived(1));
  EXPECT_EQ(Exchange(t, Sealed({2, 6, 0, 1, 0, 1})), Sealed({2, 5, 2, 0, 0}));
  ASSERT_TRUE(allReceived(2));
  // Each target of one flush takes the next number: 65535 first, then 0.
  ASSERT_EQ(a.Received().size(), 2u);
  ASSERT_EQ(b.Received().size(), 2u);
  EXPECT_EQ(a.Received()[0].sequence, 0xFFFF);
  EXPECT_EQ(b.Received()[0].sequence, 0);
  EXPECT_EQ(c.Received()[0].sequence, 1);
  EXPECT_EQ(a.Received()[1].sequence, 2);
  EXPECT_EQ(c.Received()[1].sequence, 4);
  EXPECT_EQ(a.Received()[0].lengthByte, 7);
  EXPECT_EQ(a.Received()[0].payload, Sealed({1, 6, 0, 1, 0, 1}));
}

TEST_F(ConverterTest, PayloadGoesOutUnchangedAndEmptyFlushSendsNothing) {
  auto& a = AddConverter("127.0.0.2", port);
  a.SetOptions({.silent = true});
  MakeSession(false);
  TEthernetKestra& t = Opened(0);
  t.FlushWrite();  // nothing written: nothing sent
  const TFrame dle = Sealed({0x10, 9, 0x10, 0x10, 0x10, 0x10, 0, 0x10, 0x10});
  uint32_t n = 0;
  EXPECT_TRUE(t.WriteFile(dle.Data(), static_cast<uint32_t>(dle.Length()), n));
  EXPECT_EQ(n, dle.Length());
  t.FlushWrite();
  ASSERT_TRUE(a.WaitFor([&] { return !a.Received().empty(); }, 5s));
  ASSERT_EQ(a.Received().size(), 1u);
  EXPECT_EQ(a.Received()[0].payload, dle);
  EXPECT_EQ(a.Received()[0].sequence, 0xFFFF);  // the empty flush took no number
}

TEST_F(ConverterTest, StrangersAndBadLengthsAreDroppedAndCounted) {
  auto& a = AddConverter("127.0.0.2", port);
  a.SetOptions({.silent = true});
  MakeSession(false);
  TEthernetKestra& t = Opened(300);
  TUdpSocket stranger("127.0.0.3", 0);
  auto datagram = [](uint8_t lengthByte, const TFrame& payload) {
    std::string d = {0x10, static_cast<char>(lengthByte), 0, 0, 0x10};
    return d + payload.ToString();
  };
  const TFrame answer = Sealed({1, 5, 2, 0, 0});
  struct Case {
    const char* what;
    bool fromStranger;
    std::string bytes;
  };
  const Case cases[] = {
      {"a good answer from 127.0.0.3", true, datagram(6, answer)},
      {"a length byte past the datagram", false, datagram(20, answer)},
      {"a length byte above 101", false, datagram(102, TFrame{}) + std::string(110, '\1')},
      {"shorter than its header", false, std::string("\x10\x00", 2)},
  };
  uint64_t dropped = 0;
  for (const Case& c : cases) {
    uint32_t n = 0;
    const TFrame poll = Sealed({1, 6, 0, 1, 0, 1});
    t.WriteFile(poll.Data(), static_cast<uint32_t>(poll.Length()), n);
    t.FlushWrite();  // drains first, so what follows comes after the request
    if (c.fromStranger)
      stranger.SendTo("127.0.0.1", port, c.bytes);
    else
      a.SendRaw("127.0.0.1", port, c.bytes);
    t.FetchRead();
    uint8_t buf[300];
    uint32_t got = 0;
    EXPECT_FALSE(t.ReadFile(buf, sizeof buf, got)) << c.what;
    EXPECT_EQ(got, 0u) << c.what;
    EXPECT_EQ(t.Converter().DroppedDatagrams(), ++dropped) << c.what;
  }
  EXPECT_TRUE(Logged("127.0.0.3"));
  // A length byte of 0 is an empty answer, taken and not counted.
  uint32_t n = 0;
  const TFrame poll = Sealed({1, 6, 0, 1, 0, 1});
  t.WriteFile(poll.Data(), static_cast<uint32_t>(poll.Length()), n);
  t.FlushWrite();
  a.SendRaw("127.0.0.1", port, datagram(0, answer));
  t.FetchRead();
  uint8_t buf[8];
  uint32_t got = 9;
  EXPECT_FALSE(t.ReadFile(buf, sizeof buf, got));
  EXPECT_EQ(t.Converter().DroppedDatagrams(), dropped);
}

TEST_F(ConverterTest, ALateAnswerIsDrainedByTheNextSend) {
  auto& a = AddConverter("127.0.0.2", port);
  a.SetOptions({.extraDelayMs = 300});
  MakeSession(false);
  TEthernetKestra& t = Opened(0);
  EXPECT_TRUE(Exchange(t, Sealed({1, 6, 0, 1, 0, 1})).Empty());
  // The answer of address 1 now waits in the socket.
  ASSERT_TRUE(a.WaitFor([&] { return a.Answered() == 1; }, 5s));
  std::this_thread::sleep_for(20ms);
  a.SetOptions({});
  COMMTIMEOUTS to{};
  to.ReadTotalTimeoutConstant = 2000;
  t.SetCommTimeouts(to);
  EXPECT_EQ(Exchange(t, Sealed({2, 6, 0, 1, 0, 1})), Sealed({2, 5, 2, 0, 0}));
}

TEST_F(ConverterTest, AnswersFromAnotherPortOfTheConverterAreTaken) {
  auto& a = AddConverter("127.0.0.2", port);
  a.SetOptions({.answerFromOtherPort = true});
  MakeSession(false);
  TEthernetKestra& t = Opened(2000);
  EXPECT_EQ(Exchange(t, Sealed({3, 6, 0, 1, 0, 1})), Sealed({3, 5, 2, 0, 0}));
}

TEST_F(ConverterTest, RegistryEntriesWaitTimeAndBindFailure) {
  WriteText(PortKey() + "\\ETHERNETIP", "IPETHERNET1", "127.0.0.2:" + std::to_string(port));
  WriteText(PortKey() + "\\ETHERNETIP", "Other", "127.0.0.5:1");  // not a converter entry
  WriteText(PortKey() + "\\ETHERNETIP", "IPETHERNET2", "127.0.0.6:" + std::to_string(port));
  WriteText(PortKey() + "\\ETHERNETIP", "IPETHERNET3", "127.0.0.7");  // ends the list
  WriteText(PortKey() + "\\ETHERNETIP", "IPETHERNET4", "127.0.0.8:1");
  WriteSetting(PortKey(), "ETHWAITTIME", -5);
  MakeSession(false);
  TEthernetKestra& t = Transport();
  t.Open("COM1");
  EXPECT_FALSE(t.IsClosed());
  EXPECT_EQ(t.Converter().TargetCount(), 2u);
  EXPECT_EQ(t.WaitTime(), 500u);
  EXPECT_EQ(t.Converter().ReceiveTimeout(), 500u);
  COMMTIMEOUTS to{};
  to.ReadTotalTimeoutConstant = 70;
  t.SetCommTimeouts(to);
  EXPECT_EQ(t.Converter().ReceiveTimeout(), 570u);
  EXPECT_TRUE(Logged("IPETHERNET3"));
  t.Close();
  EXPECT_TRUE(t.IsClosed());

  // A port that another socket holds to itself: the line is closed, and says why.
  TUdpSocket holder("0.0.0.0", port);
  t.Open("COM1");
  EXPECT_TRUE(t.IsClosed());
  EXPECT_TRUE(Logged("cannot be bound"));
  EXPECT_FALSE(session->OpenPort());
}

TEST_F(ConverterTest, DevicesAreFoundLostAndFoundAgainThroughTheConverter) {
  WriteSetting(kLinesKey, "TimeoutConstant", 100);
  WriteSetting(kLinesKey, "CmdTimeoutConstant", 200);
  WriteSetting(kLinesKey, "DeviceTimeout", 1);
  WriteSetting(kLinesKey, "SecLostDevice", 1);
  AddConverter("127.0.0.2", port);
  MakeSession(true);
  Transport();  // shares its port with the fake
  session->SetWork(true);
  ASSERT_TRUE(PumpUntil(
      [&] { return Count(kNotifyFound, 1) && Count(kNotifyFound, 2) && Count(kNotifyFound, 3); },
      60s));
  EXPECT_EQ(session->GetDeviceType(1), 4);
  EXPECT_EQ(session->GetVersion(2), 20u);
  devices.Misbehave(3, rs485sim::TMisbehaviour::Silent);
  ASSERT_TRUE(PumpUntil([&] { return Count(kNotifyLost, 3) == 1; }, 20s));
  EXPECT_TRUE(session->IsAbsent(3));
  devices.Misbehave(3, rs485sim::TMisbehaviour::None);
  ASSERT_TRUE(PumpUntil([&] { return Count(kNotifyFound, 3) == 2; }, 20s));
  EXPECT_FALSE(session->IsAbsent(3));
  EXPECT_EQ(Count(kNotifyLost, 1) + Count(kNotifyLost, 2), 0);
}

}  // namespace
