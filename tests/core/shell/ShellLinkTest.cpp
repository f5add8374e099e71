#include "core/shell/ShellLink.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/window/KesCore.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/UnixSocket.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/ShellTool.h"

using namespace kes::platform;
using namespace kes::core;
using kes::core::testing::HexOf;
using kes::core::testing::TCoreFolder;
using kes::core::testing::TShellTool;
using kes::core::testing::U32;

namespace {

namespace fs = std::filesystem;

std::string HelloPayload(std::uint32_t version, std::uint32_t roles) {
  return U32(version) + U32(roles);
}

// A core in the test's main thread, its socket in the test's folder.
class ShellLink : public ::testing::Test {
 protected:
  void SetUp() override { form_.Create(); }
  std::string Socket() const { return (folder_.Dir() / "shell.sock").string(); }
  bool MonitorHas(const std::string& part) {
    ProcessMessages();
    for (const auto& line : form_.MonitorPage().Lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  TCoreFolder folder_;
  TfrmKesCore form_;
};

// --- Frames -----------------------------------------------------------------------

TEST(ShellFrames, DecodeWhatIsEncodedWhateverTheCuts) {
  TShellFrame a{kFrameHello, 0, 7, HelloPayload(1, 3)};
  TShellFrame b{kFrameCopyData, kFlagRefused, 0xFFFFFFFF, ""};
  const std::string bytes = EncodeFrame(a) + EncodeFrame(b);
  EXPECT_EQ(bytes.substr(0, 12), std::string("\x10\0\0\0\x01\0\0\0\x07\0\0\0", 12));
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    TShellFrameDecoder d;
    d.Append(bytes.substr(0, cut));
    std::vector<TShellFrame> got;
    TShellFrame f;
    while (d.Next(f) == TShellFrameDecoder::TResult::Frame) got.push_back(f);
    d.Append(bytes.substr(cut));
    while (d.Next(f) == TShellFrameDecoder::TResult::Frame) got.push_back(f);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Type, a.Type);
    EXPECT_EQ(got[0].Seq, a.Seq);
    EXPECT_EQ(got[0].Payload, a.Payload);
    EXPECT_EQ(got[1].Flags, b.Flags);
    EXPECT_EQ(got[1].Seq, b.Seq);
    EXPECT_EQ(got[1].Payload, "");
    EXPECT_EQ(d.Buffered(), 0u);
  }
}

TEST(ShellFrames, ALengthOutOfRangeIsBad) {
  struct Case {
    std::uint32_t length;
    TShellFrameDecoder::TResult result;
  };
  const Case cases[] = {
      {0, TShellFrameDecoder::TResult::BadLength},
      {7, TShellFrameDecoder::TResult::BadLength},
      {8, TShellFrameDecoder::TResult::Frame},
      {kMaxFrameLength, TShellFrameDecoder::TResult::NeedMore},
      {kMaxFrameLength + 1, TShellFrameDecoder::TResult::BadLength},
      {0xFFFFFFFF, TShellFrameDecoder::TResult::BadLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    TShellFrameDecoder d;
    d.Append(U32(c.length) + std::string(8, '\0'));
    TShellFrame f;
    EXPECT_EQ(d.Next(f), c.result);
    if (c.result == TShellFrameDecoder::TResult::BadLength) {
      EXPECT_EQ(d.BadLengthWord(), c.length);
    }
  }
}

// Mutated streams never make the decoder read outside its bytes (run under
// ASan), and every frame it gives has a length in range.
TEST(ShellFrames, MutatedStreamsDecodeOrStop) {
  std::mt19937 rng(56);
  const std::string good = EncodeFrame({kFrameHello, 0, 1, HelloPayload(1, 1)}) +
                           EncodeFrame({kFrameCopyData, 0, 2, U32(25709) + std::string(176, 'x')}) +
                           EncodeFrame({kFrameEndTransfer, 0, 3, ""});
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = good;
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    TShellFrameDecoder d;
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t n = 1 + rng() % 40;
      d.Append(bytes.substr(at, n));
      at += n;
      TShellFrame f;
      TShellFrameDecoder::TResult r;
      while ((r = d.Next(f)) == TShellFrameDecoder::TResult::Frame)
        ASSERT_LE(f.Payload.size() + kMinFrameLength, kMaxFrameLength);
      if (r == TShellFrameDecoder::TResult::BadLength) break;
    }
  }
}

// --- Peers ------------------------------------------------------------------------

TEST(ShellPeers, TheCoresUserRootAndTheCoresGroupPass) {
  constexpr uid_t kOwn = 1000;
  constexpr gid_t kGroup = 1000;
  auto member = [](uid_t uid, gid_t gid) { return uid == 2002 && gid == kGroup; };
  struct Case {
    const char* name;
    TPeerCredentials peer;
    bool allowed;
  };
  const Case cases[] = {
      {"root", {10, 0, 0}, true},
      {"the core's user", {11, kOwn, 5}, true},
      {"another user in the core's group by its process", {12, 2001, kGroup}, true},
      {"another user in the core's group by its user's groups", {13, 2002, 7}, true},
      {"another user outside the group", {14, 2003, 7}, false},
      {"credentials the kernel did not give", TPeerCredentials{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShellPeerAllowed(c.peer, kOwn, kGroup, member), c.allowed);
  }
  // The system's groups: root's own group is root's; nobody's is not.
  EXPECT_TRUE(UserInGroup(0, 0));
  EXPECT_FALSE(UserInGroup(0, 65534) && UserInGroup(65534, 0));
}

// --- The link ----------------------------------------------------------------------

TEST_F(ShellLink, ListensAtTheRuntimeFolderWithModeSixSixty) {
  ASSERT_NE(form_.ShellLink(), nullptr);
  EXPECT_EQ(TShellLink::SocketPath(), Socket());
  struct stat st {};
  ASSERT_EQ(::stat(Socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, ::getegid());
}

TEST_F(ShellLink, HelloGivesClientNumbersFromOne) {
  TShellTool first(Socket()), second(Socket());
  EXPECT_EQ(first.Line("hello 1"), "client 1");
  EXPECT_EQ(second.Line("hello 6"), "client 2");
  EXPECT_EQ(form_.ShellLink()->Accumulator(), 1);
  const auto clients = form_.ShellLink()->Clients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[1].Roles, 6u);
  EXPECT_EQ(clients[1].Peer.Uid, ::geteuid());
}

TEST_F(ShellLink, RequestsAreAnsweredOrRefused) {
  TShellTool tool(Socket());
  struct Case {
    const char* command;
    std::string answer;
  };
  const Case cases[] = {
      {"hello 1 2", "refused link version 2 is not served (version 1 is)"},
      {"send 0x0001 01000000", "reply 1 " + HexOf("HELLO without its version and roles")},
      {"hello 1", "client 1"},
      {"hello 1", "refused HELLO was given already"},
      {"send 0x0777 00", "reply 1 " + HexOf("unknown frame type 0x0777")},
      {"send 0x0010 0100", "reply 1 " + HexOf("COPYDATA without its code")},
      // The frames the core sends on its own are no requests.
      {"send 0x0104", "reply 1 " + HexOf("unknown frame type 0x0104")},
      {"send 0x0032",
       "reply 1 " + HexOf("STATS needs the COM number (u32) and the flags (u32)")},
  };
  for (const auto& c : cases) EXPECT_EQ(tool.Line(c.command), c.answer) << c.command;
}

TEST_F(ShellLink, AFirstFrameOtherThanHelloClosesTheConnection) {
  TShellTool tool(Socket());
  EXPECT_EQ(tool.Line("end"), "closed");
  EXPECT_TRUE(MonitorHas("frame 0x0011 before HELLO"));
}

TEST_F(ShellLink, ABadLengthClosesOnlyItsConnection) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"too short", U32(7) + std::string(7, '\0')},
      {"over 64 MiB", U32(kMaxFrameLength + 1)},
  };
  TShellTool other(Socket());
  ASSERT_EQ(other.Line("hello 2"), "client 1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TShellTool tool(Socket());
    ASSERT_EQ(tool.Line("hello 1").rfind("client ", 0), 0u);
    EXPECT_EQ(tool.Line("raw " + HexOf(c.bytes)), "sent");
    EXPECT_EQ(tool.Line("wait"), "closed");
  }
  EXPECT_TRUE(MonitorHas("a frame length of 7 from uid"));
  EXPECT_TRUE(MonitorHas("a frame length of 67108865"));
  EXPECT_EQ(other.Line("send 0x0777"), "reply 1 " + HexOf("unknown frame type 0x0777"));
}

TEST_F(ShellLink, AHandlersFramesLeaveBeforeItsReply) {
  TShellLink& link = *form_.ShellLink();
  // A stand-in for the transfer: each record is acknowledged to the
  // accumulator from inside the handler.
  std::vector<std::string> records;
  form_.SetMessageHandler(WM_COPYDATA, [&](TMessage& m) {
    const auto* cds = reinterpret_cast<const TCopyDataStruct*>(m.LParam);
    records.push_back(std::to_string(cds->dwData) + ":" +
                      std::string(static_cast<const char*>(cds->lpData), cds->cbData));
    EXPECT_EQ(m.WParam, form_.Handle());
    link.Send(link.Accumulator(), kFrameAck1646, U32(static_cast<std::uint32_t>(form_.Handle())));
  });
  bool ended = false;
  form_.SetMessageHandler(WM_TRANSFER_END, [&](TMessage&) { ended = true; });
  TShellTool shell(Socket()), watcher(Socket());
  ASSERT_EQ(watcher.Line("hello 2"), "client 1");
  ASSERT_EQ(shell.Line("hello 1"), "client 2");
  const std::string ack = "frame 0x0101 " + HexOf(U32(static_cast<std::uint32_t>(form_.Handle())));
  EXPECT_EQ(shell.Run("copydata 25709 616263"), (std::vector<std::string>{ack, "reply 0 -"}));
  EXPECT_EQ(records, std::vector<std::string>{"25709:abc"});
  EXPECT_EQ(shell.Run("end"), std::vector<std::string>{"reply 0 -"});
  EXPECT_TRUE(ended);
}

TEST_F(ShellLink, BroadcastReachesTheClientsOfTheRoles) {
  TShellLink& link = *form_.ShellLink();
  TShellTool events(Socket()), monitor(Socket());
  ASSERT_EQ(events.Line("hello 2"), "client 1");
  ASSERT_EQ(monitor.Line("hello 4"), "client 2");
  // The automation clients' lines of the two connections are monitor lines
  // too; they are not what this test is about.
  while (form_.Automation()->ClientCount() < 2) ProcessMessages(10);
  const auto withoutConnectLines = [](std::vector<std::string> frames) {
    const std::string connected = "frame 0x0104 " + HexOf(std::string("Подключен клиент:"_w));
    std::erase_if(frames, [&](const std::string& f) { return f.starts_with(connected); });
    return frames;
  };
  EXPECT_EQ(link.Broadcast(kRoleMonitor, kFrameMonitor, "line"), 1);
  EXPECT_EQ(link.Broadcast(kRoleEvents | kRoleMonitor, kFrameCoreEvent, "ev"), 2);
  EXPECT_FALSE(link.Send(3, kFrameCoreEvent, "nobody"));
  // The frames come before the next reply, in order.
  EXPECT_EQ(
      withoutConnectLines(monitor.Run("send 0x0777")),
      (std::vector<std::string>{"frame 0x0104 " + HexOf("line"), "frame 0x0102 " + HexOf("ev"),
                                "reply 1 " + HexOf("unknown frame type 0x0777")}));
  EXPECT_EQ(events.Run("send 0x0777").front(), "frame 0x0102 " + HexOf("ev"));
}

TEST_F(ShellLink, AClientThatDoesNotReadIsClosedWhenItsQueueIsFull) {
  TShellLink& link = *form_.ShellLink();
  TUnixConnection client = TUnixConnection::Connect(Socket(), 5000);
  client.Write(EncodeFrame({kFrameHello, 0, 1, HelloPayload(1, 2)}));
  // Its HELLO is handled by this thread.
  while (link.Clients().empty()) ProcessMessages(10);
  // The socket's buffers take some frames; then the queue fills.
  const std::string mib(1024 * 1024, 'e');
  int sent = 0;
  while (sent < 1000 && link.Send(1, kFrameCoreEvent, mib)) ++sent;
  EXPECT_LT(sent, 1000);
  EXPECT_GE(sent, 32 - 1);
  EXPECT_TRUE(MonitorHas("send queue of uid"));
  EXPECT_FALSE(link.Send(1, kFrameCoreEvent, "x"));
}

// A reply the send queue could never hold is refused as too long, and the
// connection goes on; the largest one that fits arrives whole.
TEST_F(ShellLink, AReplyPastTheQueueIsRefusedAndTheConnectionKept) {
  TShellLink& link = *form_.ShellLink();
  std::size_t replySize = 0;
  link.SetFrameHandler(0x0777, [&](TShellRequest& req) { req.Reply.assign(replySize, 'r'); });
  TUnixConnection client = TUnixConnection::Connect(Socket(), 5000);
  client.SetReadTimeout(10);
  TShellFrameDecoder decoder;
  // The next frame from the core; this thread serves the core meanwhile.
  auto next = [&](std::uint32_t seq) {
    TShellFrame f;
    for (int i = 0; i < 3000; ++i) {  // a guard against a hang only
      if (decoder.Next(f) == TShellFrameDecoder::TResult::Frame) return f;
      ProcessMessages();
      try {
        decoder.Append(client.ReadSome(1 << 20));
      } catch (const ESocketError& e) {
        if (e.Kind() != TSocketErrorKind::Timeout) break;
      }
    }
    ADD_FAILURE() << "no reply to " << seq;
    return f;
  };
  client.Write(EncodeFrame({kFrameHello, 0, 1, HelloPayload(1, 0)}));
  ASSERT_EQ(next(1).Seq, 1u);
  const struct {
    std::size_t size;
    bool refused;
  } cases[] = {
      {TShellLink::kMaxQueuedBytes, true},
      {kMaxFrameLength - kMinFrameLength, true},
      {TShellLink::kMaxSentPayload, false},
      {0, false},
  };
  std::uint32_t seq = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    replySize = c.size;
    client.Write(EncodeFrame({0x0777, 0, ++seq, ""}));
    const TShellFrame reply = next(seq);
    EXPECT_EQ(reply.Seq, seq);
    EXPECT_EQ(reply.Flags, c.refused ? kFlagRefused : 0);
    EXPECT_EQ(reply.Payload, c.refused ? "reply too long" : std::string(c.size, 'r'));
  }
  EXPECT_FALSE(MonitorHas("send queue of"));
  EXPECT_FALSE(link.Send(1, kFrameCoreEvent, std::string(TShellLink::kMaxSentPayload + 1, 'e')));
  EXPECT_TRUE(link.Send(1, kFrameCoreEvent, "still served"));
  EXPECT_EQ(next(0).Payload, "still served");
}

// Reads until the core closes the connection; false when it answers instead
// (or the guard passes).
bool ClosedByTheCore(TUnixConnection& c) {
  c.SetReadTimeout(15000);  // a guard against a hang only
  try {
    for (;;) c.ReadSome(4096);
  } catch (const ESocketError& e) {
    return e.Kind() == TSocketErrorKind::Closed || e.Kind() == TSocketErrorKind::Reset;
  }
}

// Automation clients have places of their own, and the operator shell
// (ACCUMULATOR) has its own beside them: a seventeenth automation client is
// closed at HELLO, the shell still connects and works.
TEST_F(ShellLink, AutomationClientsNeverLockTheOperatorShellOut) {
  std::vector<TUnixConnection> clients;
  for (int i = 0; i < TShellLink::kMaxConnections; ++i) {
    clients.push_back(TUnixConnection::Connect(Socket(), 5000));
    clients.back().Write(EncodeFrame({kFrameHello, 0, 1, HelloPayload(1, kRoleEvents)}));
  }
  // Each HELLO is handled by this thread; then every automation place is taken.
  for (int i = 0; i < 1000 && form_.ShellLink()->Clients().size() < clients.size(); ++i)
    ProcessMessages(10);
  ASSERT_EQ(form_.ShellLink()->Clients().size(), clients.size());
  TUnixConnection extra = TUnixConnection::Connect(Socket(), 5000);
  extra.Write(EncodeFrame({kFrameHello, 0, 1, HelloPayload(1, kRoleMonitor)}));
  EXPECT_TRUE(ClosedByTheCore(extra));
  EXPECT_TRUE(MonitorHas("more than 16 automation clients"));
  TShellTool shell(Socket());
  EXPECT_EQ(shell.Line("hello 1"), "client 17");
  EXPECT_EQ(shell.Line("send 0x0777"), "reply 1 " + HexOf("unknown frame type 0x0777"));
  // A place that comes free is taken again.
  clients.pop_back();
  for (int i = 0; i < 1000 && form_.ShellLink()->Clients().size() > TShellLink::kMaxConnections;
       ++i)
    ProcessMessages(10);
  TShellTool another(Socket());
  EXPECT_EQ(another.Line("hello 2"), "client 18");
}

// Connections that never say HELLO hold no place for good: when every place
// is taken, the oldest of them makes room; and a frame begun and never
// finished closes its connection at the deadline, while a client past HELLO
// may stay silent as long as it likes.
TEST_F(ShellLink, SilentConnectionsGiveWayAndUnfinishedFramesHaveADeadline) {
  TShellLimits limits;
  const int places = limits.MaxClients + limits.MaxShellClients;
  std::vector<TUnixConnection> silent;
  for (int i = 0; i < places; ++i) silent.push_back(TUnixConnection::Connect(Socket(), 5000));
  TShellTool shell(Socket());
  EXPECT_EQ(shell.Line("hello 1"), "client 1");
  EXPECT_TRUE(MonitorHas("silent since it connected, closed for"));
  EXPECT_TRUE(ClosedByTheCore(silent.front()));
  silent.clear();

  limits.FrameDeadlineMs = 400;
  form_.ShellLink()->SetLimits(limits);
  TUnixConnection idle = TUnixConnection::Connect(Socket(), 5000);
  idle.Write(EncodeFrame({kFrameHello, 0, 1, HelloPayload(1, kRoleEvents)}));
  idle.SetReadTimeout(15000);
  ASSERT_EQ(idle.ReadSome(4096).size(), kFrameHeaderBytes + 4);  // its client number
  TUnixConnection slow = TUnixConnection::Connect(Socket(), 5000);
  slow.Write(EncodeFrame({kFrameHello, 0, 1, HelloPayload(1, kRoleEvents)}).substr(0, 6));
  EXPECT_TRUE(ClosedByTheCore(slow));
  EXPECT_TRUE(MonitorHas("no whole frame from uid"));
  // Half a request from the idle client now: the deadline runs from there.
  idle.Write(EncodeFrame({0x0777, 0, 2, "x"}).substr(0, 5));
  EXPECT_TRUE(ClosedByTheCore(idle));
  EXPECT_EQ(shell.Line("send 0x0777"), "reply 1 " + HexOf("unknown frame type 0x0777"));
}

// Unfinished frames of all connections together stay within their bound: the
// connection that would pass it is closed, the others go on.
TEST_F(ShellLink, UnfinishedFramesOfAllConnectionsStayWithinTheBound) {
  TShellLimits limits;
  limits.MaxHeldBytes = 1 << 20;
  form_.ShellLink()->SetLimits(limits);
  // The clients in a thread of their own: this one serves the core's main
  // thread, which HELLO and every request pass through.
  std::atomic<int> answered{0}, closed{0};
  std::atomic<bool> done{false};
  std::thread clients([&] {
    const auto helloed = [&] {
      TUnixConnection c = TUnixConnection::Connect(Socket(), 5000);
      c.Write(EncodeFrame({kFrameHello, 0, 1, HelloPayload(1, kRoleEvents)}));
      c.SetReadTimeout(15000);  // guards against a hang only
      EXPECT_EQ(c.ReadSome(4096).size(), kFrameHeaderBytes + 4);
      return c;
    };
    // Two frames of 900 KiB each, 600 KiB of each sent: the one whose bytes
    // come second would pass the bound.
    const std::string big = EncodeFrame({0x0777, 0, 2, std::string(900 * 1024, 'b')});
    TUnixConnection both[] = {helloed(), helloed()};
    for (auto& c : both) {
      try {
        c.Write(big.substr(0, 600 * 1024));
      } catch (const ESocketError&) {
        // The core closed it while it wrote.
      }
      // The second connection's bytes come once the core holds the first's
      // (a busy machine may leave them in the socket meanwhile).
      const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (&c == &both[0] && form_.ShellLink()->HeldBytes() < 600 * 1024 &&
             std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The rest of the first frame goes once the core has closed the second
    // connection: its write may end while the core still reads what the
    // socket kept of it, and the first's rest read meanwhile would pass the
    // bound first.
    try {
      both[1].ReadSome(4096);
    } catch (const ESocketError&) {
    }
    for (auto& c : both) {
      try {
        c.Write(big.substr(600 * 1024));
      } catch (const ESocketError&) {
      }
      TShellFrameDecoder decoder;
      TShellFrame reply;
      try {
        while (decoder.Next(reply) != TShellFrameDecoder::TResult::Frame)
          decoder.Append(c.ReadSome(4096));
        EXPECT_EQ(reply.Type, 0x0777 | kFrameReply);
        EXPECT_EQ(reply.Flags, kFlagRefused);
        ++answered;
      } catch (const ESocketError& e) {
        EXPECT_NE(e.Kind(), TSocketErrorKind::Timeout);
        ++closed;
      }
    }
    done = true;
  });
  for (int i = 0; i < 6000 && !done; ++i) ProcessMessages(10);
  clients.join();
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(MonitorHas("unfinished frames would hold more than 1048576 bytes"));
}

TEST_F(ShellLink, TheCloseLetsEveryClientGoAndRemovesTheSocket) {
  std::vector<int> closed;
  form_.ShellLink()->OnClientClosed = [&](int client) { closed.push_back(client); };
  TShellTool a(Socket()), b(Socket());
  ASSERT_EQ(a.Line("hello 1"), "client 1");
  ASSERT_EQ(b.Line("hello 2"), "client 2");
  EXPECT_EQ(a.Line("close"), "closed");
  // The connection's end reaches the hook in this thread.
  for (int i = 0; i < 200 && closed.empty(); ++i) ProcessMessages(10);
  EXPECT_EQ(closed, std::vector<int>{1});
  form_.ShellLink()->DisconnectComClients();
  EXPECT_EQ(b.Line("wait"), "closed");
  EXPECT_FALSE(fs::exists(Socket()));
  EXPECT_TRUE(form_.ShellLink()->Clients().empty());
}

TEST_F(ShellLink, ASecondCoreAtTheSamePathEndsSilently) {
  TfrmKesCore second;
  EXPECT_THROW(second.Create(), EAbort);
  EXPECT_EQ(second.ShellLink(), nullptr);
  // The first still serves.
  TShellTool tool(Socket());
  EXPECT_EQ(tool.Line("hello 1"), "client 1");
}

TEST(ShellLinkPath, AStaleSocketFileIsReplaced) {
  TCoreFolder folder;
  const std::string path = (folder.Dir() / "shell.sock").string();
  {
    // A listener that goes without removing its file leaves it stale.
    TUnixListener stale(path, 0600);
    std::filesystem::rename(path, path + ".keep");
  }
  std::filesystem::rename(path + ".keep", path);
  ASSERT_EQ(ProbeSocketPath(path, 1000), TSocketPathState::Stale);
  TfrmKesCore form;
  form.Create();
  EXPECT_EQ(ProbeSocketPath(path, 1000), TSocketPathState::Serving);
  TShellTool tool(path);
  EXPECT_EQ(tool.Line("hello 1"), "client 1");
}

TEST(ShellLinkPath, TheRegistryNamesThePath) {
  TCoreFolder folder;
  const std::string path = (folder.Dir() / "named.sock").string();
  folder.SetCoreValues("\"ShellSocket\"=\"" + path + "\"\r\n");
  EXPECT_EQ(TShellLink::SocketPath(), path);
  ::unsetenv("RUNTIME_DIRECTORY");
  folder.SetCoreValues("");
  EXPECT_EQ(TShellLink::SocketPath(),
            ::getenv("XDG_RUNTIME_DIR") != nullptr
                ? TNamedMutex::LockFolder() + "kescore-shell.sock"
                : TShellLink::PrivateSocketFolder() + "/kescore-shell.sock");
}

// An environment variable as it was before the test.
class TKeptVariable {
 public:
  explicit TKeptVariable(const char* name) : name_(name) {
    if (const char* v = ::getenv(name)) value_ = v;
  }
  ~TKeptVariable() {
    if (value_)
      ::setenv(name_, value_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

// Without a runtime folder the socket lives in a folder of the core's user
// alone in the temporary folder: made 0750, and one that another user could
// have put there or could write to ends the start with a line saying so.
TEST(ShellLinkPath, WithoutARuntimeFolderTheSocketIsInAFolderOfTheUsersOwn) {
  TCoreFolder folder;
  TKeptVariable xdg("XDG_RUNTIME_DIR"), tmp("TMPDIR");
  ::unsetenv("RUNTIME_DIRECTORY");
  ::setenv("XDG_RUNTIME_DIR", "/run/somewhere", 1);
  EXPECT_EQ(TShellLink::SocketPath(), "/run/somewhere/kescore-shell.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", folder.Dir().c_str(), 1);
  const fs::path own = folder.Dir() / ("kescore-" + std::to_string(::geteuid()));
  EXPECT_EQ(TShellLink::PrivateSocketFolder(), own.string());
  EXPECT_EQ(TShellLink::SocketPath(), (own / "kescore-shell.sock").string());

  const fs::path elsewhere = folder.Dir() / "elsewhere";
  fs::create_directory(elsewhere);
  const struct {
    const char* name;
    std::function<void()> prepare;
    const char* refusal;  // nullptr: the link serves there
  } cases[] = {
      {"made", [] {}, nullptr},
      {"kept", [] {}, nullptr},
      {"a symbolic link",
       [&] {
         fs::remove_all(own);
         fs::create_directory_symlink(elsewhere, own);
       },
       "a symbolic link: it is not this user's own"},
      {"writable by others",
       [&] {
         fs::remove(own);
         fs::create_directory(own);
         fs::permissions(own, fs::perms::all);
       },
       "writable by its group or others (mode 777)"},
      {"another user's",
       [&] {
         fs::permissions(own, fs::perms::owner_all);
         ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
       },
       "owned by uid 65534: it is not this user's own"},
      {"not a folder",
       [&] {
         fs::remove_all(own);
         std::ofstream(own) << "x";
       },
       "not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's" && ::geteuid() != 0) continue;  // needs chown
    c.prepare();
    TfrmKesCore form;
    if (c.refusal == nullptr) {
      form.Create();
      struct stat st {};
      ASSERT_EQ(::lstat(own.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0750u);
      EXPECT_EQ(st.st_uid, ::geteuid());
      TShellTool tool(TShellLink::SocketPath());
      EXPECT_EQ(tool.Line("hello 1"), "client 1");
      continue;
    }
    try {
      form.Create();
      ADD_FAILURE() << "the link was opened";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("open the shell link at " + own.string()),
                std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(fs::exists(own / "kescore-shell.sock"));
  }
}

TEST(ShellLinkPath, TheFirstOfTheRuntimeFolders) {
  TCoreFolder folder;
  ::unsetenv("RUNTIME_DIRECTORY");
  const std::string next = TShellLink::SocketPath();
  const struct {
    const char* runtime;
    std::string path;
  } cases[] = {
      {"/run/kescore", "/run/kescore/shell.sock"},
      {"/run/kescore/:/run/other", "/run/kescore/shell.sock"},
      {":/run/other", next},
      {":", next},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime);
    ::setenv("RUNTIME_DIRECTORY", c.runtime, 1);
    EXPECT_EQ(TShellLink::SocketPath(), c.path);
  }
  ::unsetenv("RUNTIME_DIRECTORY");
}

// The real program: a second core with a lock folder of its own but the same
// socket ends at once with exit code 0; the first goes on.
TEST(ShellLinkProgram, ASecondCoreExitsZero) {
  TCoreFolder folder;
  const std::string path = (folder.Dir() / "core.sock").string();
  folder.SetCoreValues("\"ShellSocket\"=\"" + path + "\"\r\n");
  const std::string program = std::string(KES_BINARY_DIR) + "/kescore";
  auto start = [&](const std::string& lockFolder) {
    fs::create_directories(lockFolder);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v = *e;
      if (!v.starts_with("XDG_RUNTIME_DIR=") && !v.starts_with("NOTIFY_SOCKET="))
        env.emplace_back(v);
    }
    env.push_back("XDG_RUNTIME_DIR=" + lockFolder);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };
  const pid_t first = start((folder.Dir() / "locks1").string());
  // Guard against a hang only.
  for (int i = 0; i < 1500 && ProbeSocketPath(path, 1000) != TSocketPathState::Serving; ++i)
    ::usleep(10000);
  ASSERT_EQ(ProbeSocketPath(path, 1000), TSocketPathState::Serving);
  const pid_t second = start((folder.Dir() / "locks2").string());
  int status = -1;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ProbeSocketPath(path, 1000), TSocketPathState::Serving);
  ::kill(first, SIGTERM);
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
