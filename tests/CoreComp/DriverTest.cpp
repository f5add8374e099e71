// The remote line-driver transport against the driver fake of tools/linefakes
// over real loopback TCP: the driver on 127.0.0.2, the link's call-back
// server on 127.0.0.1, each on a port the system gave.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "CoreComp/SessionNotify.h"
#include "CoreComp/UfrRPC.h"
#include "CoreComp/XRKestra.h"
#include "platform/Socket.h"
#include "tests/CoreComp/LineFixture.h"
#include "tools/linefakes/DriverFake.h"
#include "xmlrpc/XmlRpcTypes.h"

using namespace kes::platform;
using namespace kes::lines;
using namespace std::chrono_literals;
using linefakes::TCallFailure;
using linefakes::TDriverFake;

namespace {

// Registry key the link's settings are read from. ClientIP, DriverIP, MAC and DriverCOMPort are
// written here before a link or session is built.
constexpr const char* kTunex = "\\SOFTWARE\\TARVEL\\Tunex";

// Port 0 makes the system choose. The probe is closed on return, which leaves the number free for
// the link's call-back server to bind later.
uint16_t FreeTcpPort() {
  TTcpListener probe("127.0.0.1", 0);
  return probe.Port();
}

// The separator depends on what is already in out, so {"a", "b"} gives "a,b", while an empty first
// element leaves no comma: {"", "a"} gives "a".
std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// One request from a given local address, raw, and the whole reply.
std::string PostFrom(const std::string& from, int port, const std::string& body) {
  // The socket is bound to the wanted source address before it connects, because the call-back
  // server tells callers apart by their address. The local port stays 0, so the system picks it.
  // If bind or connect fails the reply is empty.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::string reply;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    // "Connection: close" asks the server to end the connection after its reply, which is what
    // ends the read loop below.
    const std::string req = "POST /xml-rpc HTTP/1.1\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!::write(fd, req.data(), req.size());
    // If the server keeps the connection open, read fails after five seconds and the loop still
    // ends with what has come so far.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

// The search moves on by one character after each match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Builds the XML of the call by which the driver hands over a pushed packet: first the device id,
// then the packet as hex digits.
std::string OnMessageCall(const std::string& id, const std::string& hex) {
  kes::rpc::TRpcFunction f;
  f.SetObjectMethod("OnMessage");
  f.AddItemString(id);
  f.AddItemString(hex);
  return f.GetRequestXML();
}

// Tests here either drive a bare TfrRPC made by Link() or go through a whole session made by
// SessionTransport(). The line kind is chosen first, with ComLine() or EthernetLine(), because the
// settings are read from the registry.
class DriverTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);  // "log.txt" goes to the current folder
    // Addresses 1 to 5, all of type 4, with versions 11 to 15. The expected answers rest on this:
    // device 5 reports 15, device 3 reports 13. The count must agree with comDevices below.
    for (int a = 1; a <= 5; ++a) devices.AddDevice(static_cast<uint8_t>(a), 4, 10 + a);
    linefakes::TDriverOptions o;
    o.host = "127.0.0.2";
    o.comDevices = 5;
    o.errorDelayMs = 700;  // later than the link waits for a call, not much
    driver = std::make_unique<TDriverFake>(devices, o);
    // The driver has to run before its port can be asked for and written as DriverIP.
    driver->Start();
    clientPort = FreeTcpPort();
    WriteText(kTunex, "ClientIP", "127.0.0.1:" + std::to_string(clientPort));
    WriteText(kTunex, "DriverIP", "127.0.0.2:" + std::to_string(driver->Port()));
  }
  void TearDown() override {
    // The session goes before the window whose handle it was given, and the driver goes last
    // because closing a link still makes calls to it.
    session.reset();
    window.reset();
    link.reset();
    driver.reset();
    // The process leaves the test's folder before the base class tears down.
    std::filesystem::current_path(oldCwd);
    TempFolderTest::TearDown();
  }
  // A valid port name here makes the line a COM line, whatever MAC says. The 3 comes back as the
  // second parameter of AddLine.
  void ComLine() { WriteText(kTunex, "DriverCOMPort", "COM3"); }
  // A session without a window whose transport is the driver's.
  TXRKestra& SessionTransport() {
    // Must be written before the session is built, since it decides that the session's transport
    // is a TXRKestra, as the cast below checks.
    WriteText(kLinesKey, "WORKTYPE", "ObmenXMLRPC");
    session = std::make_unique<TRSSession>(0);
    auto* t = dynamic_cast<TXRKestra*>(session->Transport());
    EXPECT_NE(t, nullptr);
    t->Link().SetWaits(2000, 100, 100);
    t->Open("COM1");
    EXPECT_FALSE(t->IsClosed());
    return *t;
  }
  // DriverCOMPort is deleted because a value left by ComLine() would still select the COM line. A
  // failing assertion leaves only this helper, not the test that called it.
  void EthernetLine() {
    WriteText(kTunex, "MAC", "00:1a:2b");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kTunex, true));
    reg.DeleteValue("DriverCOMPort");
  }
  // The assignment builds the new link before it destroys the old one, so a test that makes
  // several resets link between them. The returned reference lasts until then.
  TfrRPC& Link() {
    link = std::make_unique<TfrRPC>();
    link->SetWaits(2000, 150, 150);
    // Shorter than the driver's errorDelayMs of 700, so a delayed reply comes after the link has
    // given up on the call.
    link->SetCallTimeout(500);
    return *link;
  }
  std::string Log() const { return ReadAll(dir + "/log.txt"); }
  // The parameters of the driver's calls of that method, in order.
  std::vector<std::string> Params(const std::string& method) {
    std::vector<std::string> out;
    for (const auto& c : driver->Calls())
      if (c.method == method) out.push_back(Joined(c.params));
    return out;
  }
  // One request written as the session writes it; the answer read back.
  static TFrame Exchange(TXRKestra& t, const TFrame& sealed, bool* wrote = nullptr) {
    // Reads as the line protocol needs it: six bytes first, the shortest answer, then the rest by
    // the length byte. That byte counts all but the check byte, so 5 means six bytes and no second
    // read, while 6 means seven bytes and one more to read. With no answer the frame is empty.
    uint32_t n = 0;
    const bool ok = t.WriteFile(sealed.Data(), static_cast<uint32_t>(sealed.Length()), n);
    if (wrote) *wrote = ok;
    uint8_t buf[300] = {};
    uint32_t got = 0, more = 0;
    t.ReadFile(buf, 6, got);
    if (got == 6 && buf[1] + 1u > 6) t.ReadFile(buf + 6, buf[1] + 1u - 6, more);
    return TFrame(buf, got + more);
  }
  // A frame ciphered as the session does it with the device's key.
  static TFrame Ciphered(TFrame f, uint8_t deviceKey, uint8_t salt) {
    // The working key is the device key XOR the salt, so 0x5A and 0x33 give 0x69. The salt travels
    // in clear in byte 2 and the address gets its top bit, 5 becoming 0x85. Only bytes from 3 on
    // are ciphered, and the check byte is made last, over the ciphered bytes.
    const uint8_t k = deviceKey ^ salt;
    f.Set(0, f[0] | 0x80);
    f.Set(2, salt);
    for (std::size_t i = 3; i < f.Length(); ++i) f.Set(i, f[i] ^ k);
    return Sealed(f);
  }

  std::filesystem::path oldCwd;
  // Declared before driver, which works on this same simulator: a change made here during a test
  // shows in the driver's next answers.
  rs485sim::TSimulator devices;
  std::unique_ptr<TDriverFake> driver;
  uint16_t clientPort = 0;
  // Filled by Link() only. A session has its own link inside its transport, reached by Link() of
  // TXRKestra.
  std::unique_ptr<TfrRPC> link;
  std::unique_ptr<TMessageWindow> window;
  std::unique_ptr<TRSSession> session;
};

TEST_F(DriverTest, InitAndCloseCallsOfBothLineKinds) {
  const std::string me = "127.0.0.1," + std::to_string(clientPort);
  struct Case {
    const char* kind;
    bool com;
    std::vector<std::string> init, close;
  };
  // The calls are compared in full and in order. A COM line asks for the device list and the state
  // of each device before it adds the line. An Ethernet line adds its line and one device, named
  // by the MAC filled up with zeros to twelve digits, and asks for that device again at the close.
  const Case cases[] = {
      {"COM",
       true,
       {"AddMessageSubscriber:" + me + ",OnMessage", "AddDeviceSubscriber:" + me + ",OnDeviceState",
        "Devices:0", "Connected:000000000001", "Connected:000000000002", "Connected:000000000003",
        "Connected:000000000004", "Connected:000000000005", "AddLine:RS232,3,true,13"},
       {"DeleteLine:1", "DeleteMessageSubscriber:" + me, "DeleteDeviceSubscriber:" + me}},
      {"Ethernet",
       false,
       {"AddMessageSubscriber:" + me + ",OnMessage", "AddLine:ETHERNET,2048,true",
        "AddDevice:2,001A2B000000,192.168.0.1,2048,true", "Connected:001A2B000000"},
       {"DeleteDevice:001A2B000000", "DeleteLine:2", "DeleteMessageSubscriber:" + me,
        "Connected:001A2B000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    if (c.com)
      ComLine();
    else
      EthernetLine();
    driver->ClearCalls();
    TfrRPC& l = Link();
    EXPECT_EQ(l.InitXRSession(), 0);
    // A result of 0 does not prove the line is up: a refused message subscription also returns 0.
    // Active() has to be checked as well.
    ASSERT_TRUE(l.Active());
    // Reads the driver's call record anew each time, so it shows what has been added or cleared
    // since.
    auto listed = [&] {
      std::vector<std::string> out;
      for (const auto& call : driver->Calls())
        out.push_back(call.method + ":" + Joined(call.params));
      return out;
    };
    EXPECT_EQ(listed(), c.init);
    EXPECT_EQ(l.InitXRSession(), 0);  // already up: nothing called
    EXPECT_EQ(listed().size(), c.init.size());
    EXPECT_TRUE(l.IsConnected());
    driver->SetEthernetConnected(false);  // the device goes at the close
    driver->ClearCalls();
    l.CloseXRSession();
    EXPECT_FALSE(l.Active());
    EXPECT_EQ(listed(), c.close);
    EXPECT_NE(Log().find("InitXRSessTime2="), std::string::npos);
    EXPECT_NE(Log().find("CloseXRSess"), std::string::npos);
    driver->SetEthernetConnected(true);
    link.reset();
    // A line whose driver never subscribed it has nothing to take down.
    driver->ClearCalls();
  }
}

TEST_F(DriverTest, EachFailingInitStepHasItsCodeAndLogLine) {
  struct Case {
    bool com;
    const char* method;
    TCallFailure how;
    int result;
    const char* line;
    bool up;
  };
  // Only a failed message subscription leaves the link down. Later failures leave it up, and just
  // those of AddLine and AddDevice show in the result. The line ends in the texts matter: without
  // them "InitXRError= 1" would also match the line of code 10.
  const Case cases[] = {
      {true, "AddMessageSubscriber", TCallFailure::Fault, 0, "InitXRError= 1\r\n", false},
      {true, "AddMessageSubscriber", TCallFailure::Error, 0, "InitXRError= 2\r\n", false},
      {true, "AddDeviceSubscriber", TCallFailure::Fault, 0, "InitXRError= 7\r\n", true},
      {true, "AddDeviceSubscriber", TCallFailure::Error, 0, "InitXRError= 8\r\n", true},
      {true, "Devices", TCallFailure::Fault, 0, "InitXRError= 9Devices refused", true},
      {true, "Devices", TCallFailure::Error, 0, "InitXRError= 10", true},
      {true, "AddLine", TCallFailure::Fault, 3, "InitXRError=3\r\n", true},
      {true, "AddLine", TCallFailure::Error, 4, "InitXRError=4\r\n", true},
      {false, "AddDevice", TCallFailure::Fault, 5, "InitXRError=5\r\n", true},
      {false, "AddDevice", TCallFailure::Error, 6, "InitXRError=6\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.how == TCallFailure::Fault ? " fault" : " error"));
    // Otherwise a line logged by an earlier case could satisfy the search below.
    std::filesystem::remove(dir + "/log.txt");
    if (c.com)
      ComLine();
    else
      EthernetLine();
    driver->SetFailure(c.method, c.how);
    TfrRPC& l = Link();
    // Long enough for the driver to answer the next call once the failed one is over.
    l.SetWaits(2000, c.com ? 150 : 600, 150);
    EXPECT_EQ(l.InitXRSession(), c.result);
    EXPECT_EQ(l.Active(), c.up);
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
    driver->SetFailure(c.method, TCallFailure::None);
    link.reset();
    std::this_thread::sleep_for(300ms);  // a late answer of the driver is over
  }
}

TEST_F(DriverTest, PollsAreAnsweredFromTheQueuesWithTheSessionCipher) {
  ComLine();
  TXRKestra* t = &SessionTransport();
  // Has to be the key that Ciphered() is given below, because the link deciphers the request and
  // ciphers its answer with the session's key for that address.
  session->SetSessionKey(1, 0x5A);
  // An empty queue: address, 5, 2 XOR key, key, key, and a fresh check byte.
  const uint8_t key = 0x5A ^ 0x33;
  bool wrote = false;
  // With the working key 0x69 the expected bytes are 1, 5, 0x6B, 0x69, 0x69. The answer carries
  // the plain address 1, though the request went to 0x81.
  EXPECT_EQ(Exchange(*t, Ciphered({1, 6, 0, 1, 0, 1}, 0x5A, 0x33), &wrote),
            Sealed({1, 5, static_cast<uint8_t>(2 ^ key), key, key}));
  EXPECT_TRUE(wrote);  // written as 0 bytes, but true: the answer is to be read
  EXPECT_EQ(Params("SendData").size(), 0u);  // polls never reach the driver
  // Two pushed frames, oldest first, to two polls of their address.
  driver->PushEvent(2, {4, 0x21, 7});
  driver->PushEvent(2, {4, 0x22, 8});
  // The pushes arrive by calls from the driver, apart from this thread. A poll made before both
  // are logged could get the no-event frame instead.
  ASSERT_TRUE(driver->WaitFor([&] { return Occurrences(Log(), "RecvEvent") == 2; }, 5s));
  EXPECT_EQ(Exchange(*t, Sealed({2, 6, 0, 1, 0, 1})), Sealed({2, 5, 4, 0x21, 7}));
  EXPECT_EQ(Exchange(*t, Sealed({2, 6, 0, 1, 0, 1})), Sealed({2, 5, 4, 0x22, 8}));
  // Reading an event takes it off the queue without any confirmation, so the third poll finds
  // nothing.
  EXPECT_EQ(Exchange(*t, Sealed({2, 6, 0, 1, 0, 1})), Sealed({2, 5, 2, 0, 0}));
  EXPECT_NE(Log().find("Events1: Time:"), std::string::npos);
  EXPECT_NE(Log().find("Events2: Time:"), std::string::npos);
  // Short writes are taken and not relayed; beyond the device list nothing goes out.
  uint32_t n = 0;
  const uint8_t crc = 0x42;
  EXPECT_TRUE(t->WriteFile(&crc, 1, n));
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(Exchange(*t, Sealed({9, 6, 0, 0x0D, 0, 0})).Empty());
  EXPECT_EQ(Params("SendData").size(), 0u);
}

TEST_F(DriverTest, CommandsAreRelayedPlainAndAnsweredCipheredWithTheSequenceWrapping) {
  ComLine();
  TXRKestra* t = &SessionTransport();
  session->SetSessionKey(5, 0x3C);
  // The last number before the wrap: the packets below carry 65535, 0 and 1.
  t->Link().SetSendSequence(65535);
  const uint8_t key = 0x3C ^ 0x11;
  // A type query to 0x85: relayed to device 5 deciphered, answered ciphered.
  const TFrame answer = Exchange(*t, Ciphered({5, 6, 0, 0x0D, 0, 0}, 0x3C, 0x11));
  // The plain payload is 0, type 4 and version 15, low byte first. XORed with 0x3C ^ 0x11 = 0x2D
  // it becomes 0x2D, 0x29, 0x22, 0x2D.
  EXPECT_EQ(answer, Sealed({5, 6, static_cast<uint8_t>(0 ^ key), static_cast<uint8_t>(4 ^ key),
                            static_cast<uint8_t>(15 ^ key), static_cast<uint8_t>(0 ^ key)}));
  EXPECT_EQ(Exchange(*t, Sealed({5, 6, 0, 0x0D, 0, 0})), Sealed({5, 6, 0, 4, 15, 0}));
  const auto sent = Params("SendData");
  ASSERT_EQ(sent.size(), 2u);
  // The first byte, 07, counts the packet's seven bytes with itself included. The sequence number
  // follows 03, low byte first, and then the command with its data. The address is not in the
  // packet: the device id stands for it.
  EXPECT_EQ(sent[0], "000000000005,0703FFFF0D0000");
  EXPECT_EQ(sent[1],
            "000000000005,07030000"
            "0D0000");
  EXPECT_EQ(t->Link().SendSequence(), 1);
  EXPECT_NE(Log().find("SendData: 0703FFFF0D0000"), std::string::npos);
  // A key set and its echo reach log.txt masked.
  EXPECT_EQ(Exchange(*t, Sealed({5, 6, 0, 0x11, 0xA7, 0xA7})), Sealed({5, 5, 0x12, 0xA7, 0xA7}));
  // This was the third packet, so its number 1 shows as 0100. The stars stand for the two key
  // bytes after command 0x11, and the second search makes sure the echoed key is masked too.
  const std::string log = Log();
  EXPECT_NE(log.find("SendData: 07030100"
                     "11****"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("A7A7"), std::string::npos) << log;
}

TEST_F(DriverTest, APushedFrameDuringAWaitIsQueuedAndTheWaitGoesOn) {
  ComLine();
  rs485sim::TOptions so;
  // Well within the 2000 ms wait set by Link(), which leaves time for an event to arrive before
  // the late answer.
  so.lateMs = 400;
  devices.SetOptions(so);
  TfrRPC& l = Link();
  ASSERT_EQ(l.InitXRSession(), 0);
  devices.Misbehave(3, rs485sim::TMisbehaviour::Late, 1);
  // The event is pushed only once the driver has the command, so it reaches the link while
  // SendData is waiting on the main thread.
  std::thread pusher([&] {
    driver->WaitFor([&] { return !Params("SendData").empty(); }, 5s);
    driver->PushEvent(3, {12, 0x30, 1});
  });
  EXPECT_TRUE(l.SendData({3, 6, 0, 0x0D, 0, 0}));
  pusher.join();
  EXPECT_EQ(l.GetAnswer(), TFrame({3, 6, 0, 4, 13, 0}));
  // SendData returns false for a poll because nothing goes to the driver, yet an answer is ready.
  // Here it is the event queued during the wait above.
  EXPECT_FALSE(l.SendData({3, 6, 0, 1, 0, 1}));
  EXPECT_EQ(l.GetAnswer(), TFrame({3, 5, 12, 0x30, 1}));
  // A silent device: the wait runs out, nothing is answered, and the
  // number of the unanswered packet goes to the next one.
  l.SetWaits(200, 150, 150);
  const uint16_t before = l.SendSequence();
  devices.Misbehave(4, rs485sim::TMisbehaviour::Silent, 1);
  EXPECT_FALSE(l.SendData({4, 6, 0, 0x0D, 0, 0}));
  EXPECT_FALSE(l.HasAnswer());
  EXPECT_EQ(l.SendSequence(), before);
  // The device was silent for one request only, so the same command now succeeds and moves the
  // number on by one.
  EXPECT_TRUE(l.SendData({4, 6, 0, 0x0D, 0, 0}));
  EXPECT_EQ(l.SendSequence(), static_cast<uint16_t>(before + 1));
  const auto sent = Params("SendData");
  ASSERT_GE(sent.size(), 2u);
  // The offset of 5 steps over the comma and the digits "0703", and the next four digits are the
  // sequence number. Both packets must show the same one.
  EXPECT_EQ(sent[sent.size() - 2].substr(sent[sent.size() - 2].find(',') + 5, 4),
            sent.back().substr(sent.back().find(',') + 5, 4));
}

// On an Ethernet line the converter answers no poll: the link answers one
// with the no-event frame only for an address its user has in service or
// that the driver has sent a frame of, never for a probe of an empty one.
TEST_F(DriverTest, AnEthernetLinePollOfAnUnknownAddressGetsNoAnswer) {
  EthernetLine();
  TfrRPC& l = Link();
  // Set before the link comes up. Address 3 counts as in service although the driver has sent no
  // frame of it.
  l.SetAddressInService([](uint8_t a) { return a == 3; });
  ASSERT_EQ(l.InitXRSession(), 0);
  ASSERT_TRUE(l.Active());
  EXPECT_FALSE(l.SendData({3, 6, 0, 1, 0, 1}));
  EXPECT_EQ(l.GetAnswer(), TFrame({3, 5, 2, 0, 0}));
  // Device 1 exists in the simulator but is neither in service nor heard from. SendData is false
  // for answered polls as well, so HasAnswer() makes the difference.
  EXPECT_FALSE(l.SendData({1, 6, 0, 1, 0, 1}));
  EXPECT_FALSE(l.HasAnswer());
  EXPECT_TRUE(Params("SendData").empty());  // polls never reach the driver
  // Address 7 pushes a frame: its polls are answered from then on.
  driver->PushEvent(7, {4, 0x21, 9});
  ASSERT_TRUE(driver->WaitFor([&] { return Occurrences(Log(), "RecvEvent") == 1; }, 5s));
  EXPECT_FALSE(l.SendData({7, 6, 0, 1, 0, 1}));
  EXPECT_EQ(l.GetAnswer(), TFrame({7, 5, 4, 0x21, 9}));
  // Address 7 stays known after its only event has been read, and now gets the no-event frame.
  EXPECT_FALSE(l.SendData({7, 6, 0, 1, 0, 1}));
  EXPECT_EQ(l.GetAnswer(), TFrame({7, 5, 2, 0, 0}));
  EXPECT_FALSE(l.SendData({1, 6, 0, 1, 0, 1}));
  EXPECT_FALSE(l.HasAnswer());
}

TEST_F(DriverTest, CallBacksFromStrangersAndBrokenPacketsChangeNothing) {
  ComLine();
  TfrRPC& l = Link();
  ASSERT_EQ(l.InitXRSession(), 0);
  // Seven bytes: the count 07, then 03, the number 0x8000 with its low byte first, and the payload
  // 12, 0x21, 1. Taken in, it is read back as the frame {1, 5, 12, 0x21, 1}.
  const std::string good =
      "0703"
      "00800C2101";  // a pushed frame for device 1
  struct Case {
    const char* what;
    const char* from;
    std::string hex;
  };
  // Each case spoils one thing. The space replaces a digit, so the text keeps its even length of
  // 14, and the count 09 claims two bytes more than there are. Each is answered with a fault, not
  // with silence.
  const Case cases[] = {
      {"a stranger on 127.0.0.9", "127.0.0.9", good},
      {"an odd digit count", "127.0.0.1", good + "0"},
      {"a character that is no digit", "127.0.0.1", "07030080 C2101"},
      {"a length byte past the bytes", "127.0.0.1",
       "0903"
       "00800C2101"},
  };
  for (const Case& c : cases) {
    const std::string reply =
        PostFrom(c.from, l.CallbackPort(), OnMessageCall(TDriverFake::ComDeviceId(1), c.hex));
    EXPECT_NE(reply.find("<name>faultCode</name>"), std::string::npos) << c.what << reply;
    EXPECT_NE(reply.find("Server: FastXMLRPC/0.1.0-WinNT"), std::string::npos) << c.what;
  }
  // A poll shows whether a refused packet was queued after all: only an empty queue gives the
  // payload 2, 0, 0.
  EXPECT_FALSE(l.SendData({1, 6, 0, 1, 0, 1}));
  EXPECT_EQ(l.GetAnswer(), TFrame({1, 5, 2, 0, 0}));  // nothing was queued
  // The same packet from the driver's own host is taken.
  const std::string ok =
      PostFrom("127.0.0.2", l.CallbackPort(), OnMessageCall(TDriverFake::ComDeviceId(1), good));
  EXPECT_EQ(ok.find("faultCode"), std::string::npos) << ok;
  EXPECT_FALSE(l.SendData({1, 6, 0, 1, 0, 1}));
  EXPECT_EQ(l.GetAnswer(), TFrame({1, 5, 12, 0x21, 1}));
  // The help page of the call-back server.
  TTcpConnection c =
      TTcpConnection::Connect("127.0.0.1", static_cast<uint16_t>(l.CallbackPort()), 5000);
  c.Write("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(c.ReadLine(), "HTTP/1.0 200 OK");
  std::string head;
  // Stops at the blank line that ends the headers; the page itself is not read.
  for (std::string line; !(line = c.ReadLine()).empty();) head += line + "\n";
  EXPECT_NE(head.find("Server: TarvelXMLRPC/0.1 (Windows NT)"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
}

TEST_F(DriverTest, ATakenClientAddressLeavesTheLinkDownAndSaysWhere) {
  ComLine();
  // Holds the call-back address for the whole test, so the link cannot bind its server.
  TTcpListener holder("127.0.0.1", clientPort);
  TfrRPC& l = Link();
  EXPECT_EQ(l.InitXRSession(), 0);
  EXPECT_FALSE(l.Active());
  EXPECT_TRUE(driver->Calls().empty());  // the driver was never told of it
  const std::string where = "127.0.0.1:" + std::to_string(clientPort);
  EXPECT_NE(Log().find(where), std::string::npos);
  EXPECT_TRUE(Logged("ClientIP " + where));
  EXPECT_TRUE(Logged("Tunex"));
}

TEST_F(DriverTest, SettingsTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> values;  // none: the key missing
    std::string id;
    bool com;
    int comNumber;
  };
  // Without the key the id keeps its dashed form and the number is 1; with the key but no usable
  // values they become twelve zeros and 0. A MAC loses its separators, is put in capitals and
  // filled up with zeros, but a longer one is not cut. A COM number counts from 1 to 65535, in
  // either letter case.
  const Case cases[] = {
      {"no key", {}, "00-00-00-00-00-00", false, 1},
      {"a key without MAC", {{"ClientIP", "127.0.0.1:1"}}, "000000000000", false, 0},
      {"a short MAC", {{"MAC", "00:1a:2b"}}, "001A2B000000", false, 0},
      {"a long MAC", {{"MAC", "00-1a-2b-3c-4d-5e-6f"}}, "001A2B3C4D5E6F", false, 0},
      {"com3", {{"DriverCOMPort", "com3"}}, "000000000000", true, 3},
      {"COM0", {{"DriverCOMPort", "COM0"}}, "000000000000", false, 0},
      {"LPT1", {{"DriverCOMPort", "LPT1"}}, "000000000000", false, 0},
      {"COM65536", {{"DriverCOMPort", "COM65536"}}, "000000000000", false, 0},
  };
  for (const Case& c : cases) {
    TRegistry reg;
    // SetUp has already written values here, and those of the previous case would carry over.
    reg.DeleteKey(kTunex);
    for (const auto& [name, value] : c.values) WriteText(kTunex, name, value);
    TfrRPC l;
    l.LoadSettings();
    EXPECT_EQ(l.Settings().DeviceId, c.id) << c.what;
    EXPECT_EQ(l.Settings().ComLine, c.com) << c.what;
    EXPECT_EQ(l.Settings().ComNumber, c.comNumber) << c.what;
  }
  struct Split {
    const char* text;
    const char* host;
    uint16_t port;
  };
  // Text without a colon is the host and is also tried as the port, so "2048" gives both. A port
  // that is no number or is above 65535 becomes 0.
  const Split splits[] = {{"10.0.0.1:8081", "10.0.0.1", 8081},
                          {"10.0.0.1", "10.0.0.1", 0},
                          {"2048", "2048", 2048},
                          {"h:70000", "h", 0},
                          {"h:x1", "h", 0}};
  for (const Split& s : splits) {
    std::string host;
    // Starts at 1 so that an expected 0 proves SplitAddress wrote it.
    uint16_t port = 1;
    TfrRPC::SplitAddress(s.text, host, port);
    EXPECT_EQ(host, s.host) << s.text;
    EXPECT_EQ(port, s.port) << s.text;
  }
}

// Adds to the driver a session that reports to a window, so that finding devices and receiving
// events run as they do in the program.
class DriverLineTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    WriteText(kLinesKey, "WORKTYPE", "ObmenXMLRPC");
    WriteSetting(kLinesKey, "TimeoutConstant", 100);
    WriteSetting(kLinesKey, "CmdTimeoutConstant", 200);
    ComLine();
    // LParam points to a different type for each code: the address byte for a found device, a
    // whole frame for an event. WParam must be checked before the cast. The values are copied into
    // the vectors.
    window = std::make_unique<TMessageWindow>([this](TMessage& m) {
      if (m.Msg != static_cast<UINT>(kMsgSessionNotify)) return;
      if (m.WParam == kNotifyFound) found.push_back(*reinterpret_cast<const uint8_t*>(m.LParam));
      if (m.WParam == kNotifyEvent) events.push_back(*reinterpret_cast<const TFrame*>(m.LParam));
    });
    session = std::make_unique<TRSSession>(window->Handle());
  }
  std::vector<int> found;
  std::vector<TFrame> events;
};

TEST_F(DriverLineTest, TheSessionFindsItsDevicesAndGetsTheirEventsThroughTheDriver) {
  // Done before the session starts work, so address 4 is already missing when the line comes up.
  devices.RemoveDevice(4);
  session->SetWork(true);
  auto has = [&](int a) { return std::find(found.begin(), found.end(), a) != found.end(); };
  ASSERT_TRUE(PumpUntil([&] { return has(1) && has(2) && has(3) && has(5); }, 60s));
  EXPECT_FALSE(has(4));  // reported absent by the driver: never polled there
  EXPECT_EQ(session->GetDeviceType(2), 4);
  EXPECT_EQ(session->GetVersion(5), 15u);
  // The event frame is the address, the length byte and then this payload, so the 4 is found at
  // index 2 and the 0x21 at index 3.
  driver->PushEvent(2, {4, 0x21, 9, 0, 0});
  ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }, 20s));
  EXPECT_EQ(events[0][0], 2);
  EXPECT_EQ(events[0][2], 4);
  EXPECT_EQ(events[0][3], 0x21);
  // The confirmation of the event is relayed to its device.
  ASSERT_TRUE(PumpUntil([&] { return devices.Confirmations(2) >= 1; }, 20s));
  session->SetWork(false);
}

TEST_F(DriverTest, TheCodesOfAnAccessCommandNeverReachLogTxt) {
  ComLine();
  TXRKestra* t = &SessionTransport();
  // Command 5 at element 1, no violations, then four code bytes.
  Exchange(*t, Sealed({5, 11, 0, 35, 5, 1, 0, 0xA1, 0xB2, 0xC3, 0xD4}));
  const std::string log = Log();
  // Command 35 is 0x23, followed by 5, 1 and 0 in clear. The eight stars hide the four code bytes,
  // two digits each.
  EXPECT_NE(log.find("23050100********"), std::string::npos) << log;
  EXPECT_EQ(log.find("A1B2"), std::string::npos) << log;
  EXPECT_EQ(log.find("C3D4"), std::string::npos) << log;
  EXPECT_EQ(std::filesystem::status(dir + "/log.txt").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
