// The server under load and attack, through real TCP connections: the HTTP
// rules that decide whether a connection stays, slots that idle or slow peers
// cannot take away, the memory a connection keeps, and the log of refusals.
// Every bound is generous (seconds), so a loaded machine cannot flake them.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "ServerSupport.h"
#include "TestSupport.h"
#include "platform/Convert.h"
#include "xmlrpc/RpcLog.h"

using namespace kes::platform;
using namespace kes::rpc;
using xrtest::CallXml;
using xrtest::Connect;
using xrtest::PostRequest;
using xrtest::ReadReply;

namespace {

using namespace std::chrono_literals;

std::string ResultOf(const std::string& body) {
  TRpcClientParser p;
  p.Parse(body);
  return xrtest::Describe(*p.GetResult());
}

// A server with "Echo" (its parameters back) and "Size" (the length of its
// string parameter).
xrtest::ServerThread MakeServer(const std::function<void(TRpcServerLimits&)>& limits = {}) {
  return xrtest::ServerThread([limits](TRpcServer& s) {
    if (limits) limits(s.Limits);
    TXRMethod& echo = s.Methods.Add();
    echo.MethodName = "Echo";
    echo.OnExecute = [](const std::string&, TRpcParamList& params, TRpcFunction& ret, TRpcStruct&) {
      for (auto& p : params) {
        auto copy = std::make_unique<TRpcArrayItem>();
        copy->Assign(*p);
        ret.AddItem(std::move(copy));
      }
    };
    TXRMethod& size = s.Methods.Add();
    size.MethodName = "Size";
    size.OnExecute = [](const std::string&, TRpcParamList& params, TRpcFunction& ret, TRpcStruct&) {
      ret.AddItemInteger(static_cast<int>(params.at(0)->GetAsString().size()));
    };
  });
}

std::string SmallCall(int n) {
  return PostRequest(CallXml("Echo", [n](TRpcFunction& f) { f.AddItemInteger(n); }));
}

// One small call on a new connection; its result, or the error's text.
std::string CallOnce(int port, int n, int timeoutMs = 10000) {
  try {
    TTcpConnection c = Connect(port, timeoutMs);
    c.Write(SmallCall(n));
    return ResultOf(ReadReply(c).body);
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// Under a sanitizer freed memory stays in its quarantine, so resident memory
// says nothing of what the server keeps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMeaningful = false;
#else
constexpr bool kResidentMeaningful = true;
#endif

// Resident memory of the process, in bytes.
std::size_t ResidentBytes() {
  std::ifstream f("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// --- HTTP rules ---------------------------------------------------------------

// Whether the server keeps a connection after its answer.
struct KeepCase {
  const char* name;
  std::string head;  // request line and headers, each ending in CR LF, before the length
  bool kept;
};

class RpcServerKeeps : public ::testing::TestWithParam<KeepCase> {};

TEST_P(RpcServerKeeps, OrClosesAfterTheAnswerAsThePeerAsked) {
  auto srv = MakeServer();
  TTcpConnection c = Connect(srv.Port());
  const std::string body = CallXml("Echo", [](TRpcFunction& f) { f.AddItemInteger(4); });
  c.Write(GetParam().head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  const xrtest::HttpReply r = ReadReply(c);
  EXPECT_EQ(r.headers.at("Connection"), " Keep-Alive");  // the answer's bytes stay as they were
  EXPECT_EQ(ResultOf(r.body), "i:4");
  if (GetParam().kept) {
    c.Write(SmallCall(5));
    EXPECT_EQ(ResultOf(ReadReply(c).body), "i:5");
  } else {
    EXPECT_TRUE(xrtest::ClosedByPeer(c, 5000));
  }
}

const KeepCase kKeeps[] = {
    {"Http11", "POST / HTTP/1.1\r\n", true},
    {"Http11Close", "POST / HTTP/1.1\r\nConnection: close\r\n", false},
    {"Http11CloseInAList", "POST / HTTP/1.1\r\nconnection: TE, Close\r\n", false},
    {"Http10", "POST / HTTP/1.0\r\n", false},
    {"Http10KeepAlive", "POST / HTTP/1.0\r\nConnection: Keep-Alive\r\n", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RpcServerKeeps, ::testing::ValuesIn(kKeeps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RpcServerHttp, AnswersExpectContinueBeforeTheBodyIsSent) {
  auto srv = MakeServer();
  TTcpConnection c = Connect(srv.Port(), 5000);
  const std::string body = CallXml("Echo", [](TRpcFunction& f) { f.AddItemInteger(6); });
  c.Write("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(c.ReadLine(), "HTTP/1.1 100 Continue");
  EXPECT_EQ(c.ReadLine(), "");
  c.Write(body);
  EXPECT_EQ(ResultOf(ReadReply(c).body), "i:6");
}

// --- answers -----------------------------------------------------------------

// How a peer sends its next requests on one connection: all in one write, or
// each while the one before is still being handled (its answer unread).
struct NextCase {
  const char* name;
  bool oneWrite;
  int napMs;  // how long the handler of each call takes
};

class RpcServerAnswers : public ::testing::TestWithParam<NextCase> {};

TEST_P(RpcServerAnswers, EveryRequestOnAConnectionIsAnsweredInOrder) {
  constexpr int kCalls = 4;
  const NextCase& k = GetParam();
  xrtest::ServerThread srv([nap = k.napMs](TRpcServer& s) {
    TXRMethod& m = s.Methods.Add();
    m.MethodName = "Nap";
    m.OnExecute = [nap](const std::string&, TRpcParamList& p, TRpcFunction& ret, TRpcStruct&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(nap));
      ret.AddItemInteger(p.at(0)->GetAsInteger());
    };
  });
  TTcpConnection c = Connect(srv.Port());
  std::string all;
  for (int i = 0; i < kCalls; ++i) {
    const std::string call =
        PostRequest(CallXml("Nap", [i](TRpcFunction& f) { f.AddItemInteger(i); }));
    if (k.oneWrite) {
      all += call;
    } else {
      c.Write(call);
      std::this_thread::sleep_for(std::chrono::milliseconds(k.napMs / 2));
    }
  }
  if (k.oneWrite) c.Write(all);
  for (int i = 0; i < kCalls; ++i) {
    const xrtest::HttpReply r = ReadReply(c);
    EXPECT_EQ(r.headers.at("Content-MD5"), " " + TCalcMd5Class::CalcMd5(r.body));
    EXPECT_EQ(ResultOf(r.body), "i:" + std::to_string(i));
  }
  // And the connection serves on.
  c.Write(PostRequest(CallXml("Nap", [](TRpcFunction& f) { f.AddItemInteger(9); })));
  EXPECT_EQ(ResultOf(ReadReply(c).body), "i:9");
}

const NextCase kNexts[] = {
    {"AllInOneWrite", true, 0},
    {"AllInOneWriteSlowHandler", true, 50},
    {"EachBeforeTheLastIsAnswered", false, 100},
};

INSTANTIATE_TEST_SUITE_P(Cases, RpcServerAnswers, ::testing::ValuesIn(kNexts),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls of many connections that wait together while one is handled come to
// the handling thread at once; each answer reaches its own connection, whole,
// and every connection serves on.
TEST(RpcServerAnswers, CallsThatWaitedTogetherEachReachTheirOwnConnection) {
  constexpr int kConns = 8;
  xrtest::ServerThread srv([](TRpcServer& s) {
    TXRMethod& m = s.Methods.Add();
    m.MethodName = "Nap";
    m.OnExecute = [](const std::string&, TRpcParamList& p, TRpcFunction& ret, TRpcStruct&) {
      const int n = p.at(0)->GetAsInteger();
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ret.AddItemString(std::string(static_cast<std::size_t>(1000 + n * 7000), 'a' + n));
    };
  });
  std::vector<TTcpConnection> conns;
  for (int i = 0; i < kConns; ++i) conns.push_back(Connect(srv.Port()));
  for (int round = 0; round < 2; ++round) {
    conns[0].Write(PostRequest(CallXml("Nap", [](TRpcFunction& f) { f.AddItemInteger(0); })));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the first is being handled
    for (int i = 1; i < kConns; ++i)
      conns[i].Write(PostRequest(CallXml("Nap", [i](TRpcFunction& f) { f.AddItemInteger(i); })));
    for (int i = 0; i < kConns; ++i) {
      const xrtest::HttpReply r = ReadReply(conns[i]);
      EXPECT_EQ(r.headers.at("Content-MD5"), " " + TCalcMd5Class::CalcMd5(r.body)) << i;
      // Compared whole, printed short: the answers run to 50 KB.
      const std::string want =
          "s:\"" + std::string(static_cast<std::size_t>(1000 + i * 7000), 'a' + i) + "\"";
      EXPECT_TRUE(ResultOf(r.body) == want)
          << "connection " << i << " round " << round << ": " << ResultOf(r.body).substr(0, 40);
    }
  }
}

// A peer that resets its connection while its call is being handled: the
// answer finds the connection failed, and the server serves on.
TEST(RpcServerAnswers, APeerThatResetsBeforeItsAnswerLeavesTheServerServing) {
  auto srv = MakeServer();
  srv.Run([](TRpcServer& s) {
    TXRMethod& m = s.Methods.Add();
    m.MethodName = "Nap";
    m.OnExecute = [](const std::string&, TRpcParamList&, TRpcFunction& ret, TRpcStruct&) {
      std::this_thread::sleep_for(200ms);
      ret.AddItemString(std::string(64 << 10, 'n'));
    };
  });
  for (int i = 0; i < 3; ++i) {
    TTcpConnection c = Connect(srv.Port());
    c.Write(PostRequest(CallXml("Nap")));
    std::this_thread::sleep_for(50ms);  // the call is being handled
    const linger reset{1, 0};           // close with a reset, not an orderly end
    ::setsockopt(c.Handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  EXPECT_EQ(CallOnce(srv.Port(), 4), "i:4");
}

// An answer larger than the socket takes at once, to a peer that reads it only
// later: the rest is written as room comes, whole and signed.
TEST(RpcServerAnswers, ALargeAnswerReadLateArrivesWhole) {
  constexpr std::size_t kBytes = 16u << 20;
  auto srv = MakeServer();
  TTcpConnection c = Connect(srv.Port(), 30000);
  c.Write(PostRequest(
      CallXml("Echo", [](TRpcFunction& f) { f.AddItemString(std::string(kBytes, 'z')); })));
  std::this_thread::sleep_for(500ms);  // the server's writes meet a full socket
  const xrtest::HttpReply r = ReadReply(c);
  EXPECT_EQ(r.headers.at("Content-MD5"), " " + TCalcMd5Class::CalcMd5(r.body));
  TRpcClientParser p;
  p.Parse(r.body);
  EXPECT_EQ(p.GetResult()->GetAsString(), std::string(kBytes, 'z'));
  c.Write(SmallCall(2));
  EXPECT_EQ(ResultOf(ReadReply(c).body), "i:2");
}

// The request that follows an answer at once on the same connection, which
// the thread that wrote the answer reads itself when it is plain: whatever it
// is, it meets the same rules as a first request.
struct FollowCase {
  const char* name;
  std::string request;
  std::string result;  // of the answer; empty: none comes
  bool closed;         // the server closes the connection (after the answer, if any)
  std::size_t pauseAt = std::string::npos;  // the request is sent in two parts
  bool leave = false;                       // the peer ends its sending side after it
  int answers = 1;                          // of `result`, when it is more than one request
};

class RpcServerFollows : public ::testing::TestWithParam<FollowCase> {};

TEST_P(RpcServerFollows, TheNextRequestMeetsTheSameRules) {
  const FollowCase& k = GetParam();
  auto srv = MakeServer();
  TTcpConnection c = Connect(srv.Port(), 5000);
  c.Write(SmallCall(1));
  EXPECT_EQ(ResultOf(ReadReply(c).body), "i:1");
  try {
    c.Write(k.request.substr(0, k.pauseAt));
    if (k.pauseAt != std::string::npos) {
      std::this_thread::sleep_for(300ms);  // the first part has long been read
      c.Write(k.request.substr(k.pauseAt));
    }
    if (k.leave) c.ShutdownWrite();
  } catch (const ESocketError&) {
    // The server may close before it has read everything.
  }
  for (int i = 0; i < k.answers && !k.result.empty(); ++i) {
    const xrtest::HttpReply r = ReadReply(c);
    EXPECT_EQ(r.headers.at("Content-MD5"), " " + TCalcMd5Class::CalcMd5(r.body));
    EXPECT_EQ(ResultOf(r.body), k.result);
  }
  if (k.closed) {
    EXPECT_TRUE(xrtest::ClosedByPeer(c, 5000));
  } else {
    c.Write(SmallCall(3));
    EXPECT_EQ(ResultOf(ReadReply(c).body), "i:3");
  }
  EXPECT_EQ(CallOnce(srv.Port(), 4), "i:4");  // and the server serves on
}

const std::string kEcho2 = CallXml("Echo", [](TRpcFunction& f) { f.AddItemInteger(2); });
const std::string kLength2 = "Content-Length: " + std::to_string(kEcho2.size()) + "\r\n";

const FollowCase kFollows[] = {
    {"Plain", SmallCall(2), "i:2", false},
    {"InTwoParts", SmallCall(2), "i:2", false, 20},
    {"BodyLater", SmallCall(2), "i:2", false, SmallCall(2).size() - 10},
    {"TwoInOneWrite", SmallCall(2) + SmallCall(2), "i:2", false, std::string::npos, false, 2},
    {"RightChecksum",
     PostRequest(kEcho2, "Content-MD5: " + TCalcMd5Class::CalcMd5(kEcho2) + "\r\n"), "i:2", false},
    {"WrongChecksum", PostRequest(kEcho2, "Content-MD5: 0123\r\n"),
     "fault(1002,\"Checksum MD5 error of client request \r\nShould be: 0123 contains: " +
         TCalcMd5Class::CalcMd5(kEcho2) + "\r\n\")",
     false},
    {"NulByte",
     [] {
       std::string b = kEcho2;
       b[10] = '\0';
       return PostRequest(b);
     }(),
     "fault(1001,\"Request body holds a NUL byte at offset 10 of " + std::to_string(kEcho2.size()) +
         " bytes\")",
     false},
    {"LargeBody",
     PostRequest(
         CallXml("Size", [](TRpcFunction& f) { f.AddItemString(std::string(100000, 'a')); })),
     "i:100000", false},
    {"ConnectionClose", "POST / HTTP/1.1\r\nConnection: close\r\n" + kLength2 + "\r\n" + kEcho2,
     "i:2", true},
    {"Http10", "POST / HTTP/1.0\r\n" + kLength2 + "\r\n" + kEcho2, "i:2", true},
    {"TransferEncoding",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + kLength2 + "\r\n" + kEcho2, "", true},
    {"NoLength", "POST / HTTP/1.1\r\nHost: x\r\n\r\n" + kEcho2, "", true},
    {"HeaderLineOver8KiB", "POST / HTTP/1.1\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n", "",
     true},
    {"PeerLeavesMidHeader", "POST / HTTP/1.1\r\nContent-Len", "", true, std::string::npos, true},
    {"PeerLeavesMidBody", "POST / HTTP/1.1\r\n" + kLength2 + "\r\n<?xml", "", true,
     std::string::npos, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RpcServerFollows, ::testing::ValuesIn(kFollows),
                         [](const auto& info) { return std::string(info.param.name); });

// A GET after a call gets the help page, and one that waits for "100
// Continue" gets it before it sends its body, as on a new connection.
TEST(RpcServerFollows, GetAndExpectContinueAfterACall) {
  auto srv = MakeServer();
  TTcpConnection c = Connect(srv.Port(), 5000);
  c.Write(SmallCall(1));
  EXPECT_EQ(ResultOf(ReadReply(c).body), "i:1");
  c.Write("POST / HTTP/1.1\r\nExpect: 100-continue\r\n" + kLength2 + "\r\n");
  EXPECT_EQ(c.ReadLine(), "HTTP/1.1 100 Continue");
  EXPECT_EQ(c.ReadLine(), "");
  c.Write(kEcho2);
  EXPECT_EQ(ResultOf(ReadReply(c).body), "i:2");
  c.Write("GET /after HTTP/1.1\r\n\r\n");
  const xrtest::HttpReply r = ReadReply(c);
  EXPECT_NE(r.body.find("Current URL is: /after"), std::string::npos);
  EXPECT_TRUE(xrtest::ClosedByPeer(c, 5000));
}

// A connection left idle after its answer is still closed at its idle
// deadline, and one that calls again after a pause is served.
TEST(RpcServerFollows, IdleDeadlinesHoldAfterACall) {
  auto srv = MakeServer([](TRpcServerLimits& l) { l.IdleTimeoutMs = 1000; });
  TTcpConnection later = Connect(srv.Port(), 5000);
  TTcpConnection idle = Connect(srv.Port(), 5000);
  for (TTcpConnection* c : {&later, &idle}) {
    c->Write(SmallCall(1));
    EXPECT_EQ(ResultOf(ReadReply(*c).body), "i:1");
  }
  std::this_thread::sleep_for(500ms);
  later.Write(SmallCall(2));
  EXPECT_EQ(ResultOf(ReadReply(later).body), "i:2");
  EXPECT_TRUE(xrtest::ClosedByPeer(idle, 10000));
}

// --- slots --------------------------------------------------------------------

// Peers that hold connections without finishing a request: they send nothing,
// or part of a first line, or one byte of a head every few seconds.
TEST(RpcServerSlots, AThousandStuckPeersLeaveANewClientServed) {
  constexpr int kStuck = 1000;
  // Both ends of every connection live in this process.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 2 * kStuck + 200 && files.rlim_max >= 2 * kStuck + 200) {
    files.rlim_cur = 2 * kStuck + 200;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 2 * kStuck + 200) GTEST_SKIP() << "too few descriptors allowed";
  auto srv = MakeServer();
  std::vector<TTcpConnection> stuck;
  stuck.reserve(kStuck);
  for (int i = 0; i < kStuck; ++i) {
    stuck.push_back(Connect(srv.Port()));
    if (i % 3 == 1) stuck.back().Write("POST /RPC2 HT");
  }
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    const std::string head = "POST / HTTP/1.1\r\nX-Slow: ";
    for (std::size_t k = 0; !stop; ++k) {
      for (int i = 2; i < kStuck; i += 3) {
        try {
          stuck[static_cast<std::size_t>(i)].Write(head.substr(k % head.size(), 1));
        } catch (const ESocketError&) {
        }
      }
      for (int t = 0; t < 20 && !stop; ++t) std::this_thread::sleep_for(100ms);
    }
  });
  for (int n = 0; n < 5; ++n) EXPECT_EQ(CallOnce(srv.Port(), n, 5000), "i:" + std::to_string(n));
  stop = true;
  trickler.join();
}

TEST(RpcServerSlots, TheLongestIdleConnectionMakesRoomForANewOne) {
  auto srv = MakeServer([](TRpcServerLimits& l) { l.MaxConnections = 4; });
  std::vector<TTcpConnection> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(Connect(srv.Port()));
    idle.back().Write(SmallCall(i));
    EXPECT_EQ(ResultOf(ReadReply(idle.back()).body), "i:" + std::to_string(i));
  }
  EXPECT_EQ(CallOnce(srv.Port(), 9), "i:9");
  EXPECT_TRUE(xrtest::ClosedByPeer(idle[0], 5000));  // the one idle longest
  for (int i = 1; i < 4; ++i) {                      // the others still serve
    idle[static_cast<std::size_t>(i)].Write(SmallCall(10 + i));
    EXPECT_EQ(ResultOf(ReadReply(idle[static_cast<std::size_t>(i)]).body),
              "i:" + std::to_string(10 + i));
  }
}

TEST(RpcServerSlots, APeerThatTricklesAHeadIsCutOffAtTheRequestDeadline) {
  auto srv = MakeServer([](TRpcServerLimits& l) {
    l.RequestTimeoutMs = 1500;
    l.IoTimeoutMs = 1000;
  });
  TTcpConnection c = Connect(srv.Port());
  bool closed = false;
  const auto limit = std::chrono::steady_clock::now() + 15s;
  while (!closed && std::chrono::steady_clock::now() < limit) {
    try {
      c.Write("X");  // well within the pause limit, never finishing a line
      std::this_thread::sleep_for(200ms);
    } catch (const ESocketError&) {
      closed = true;
    }
    if (c.WaitReadable(0)) closed = xrtest::ClosedByPeer(c, 100);
  }
  EXPECT_TRUE(closed);
}

// A head may take HeadTimeoutMs from its first byte, however steadily it
// trickles; a body after a whole head goes on at its own pace.
TEST(RpcServerSlots, AHeadThatNeverEndsIsCutOffAtTheHeadDeadlineABodyIsNot) {
  auto srv = MakeServer([](TRpcServerLimits& l) {
    l.HeadTimeoutMs = 600;
    l.RequestTimeoutMs = 60000;
    l.IoTimeoutMs = 60000;
  });
  TTcpConnection head = Connect(srv.Port());
  const std::string call = SmallCall(7);
  const std::size_t split = call.find("\r\n\r\n") + 4;
  TTcpConnection body = Connect(srv.Port());
  body.Write(call.substr(0, split));
  // The body in six pieces over 1.2 s, twice the head deadline.
  const std::size_t piece = (call.size() - split + 5) / 6;
  std::size_t sent = split;
  bool closed = false;
  for (int i = 0; (!closed || sent < call.size()) && i < 75; ++i) {  // 15 s guard
    if (!closed) {
      try {
        head.Write("X");
      } catch (const ESocketError&) {
        closed = true;
      }
      if (!closed && head.WaitReadable(0)) closed = xrtest::ClosedByPeer(head, 100);
    }
    if (sent < call.size()) {
      body.Write(call.substr(sent, piece));
      sent = std::min(call.size(), sent + piece);
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(ResultOf(ReadReply(body).body), "i:7");
}

// When the slots run short, a connection that began a head and never ended
// it makes room before one idle between its calls.
TEST(RpcServerSlots, AHalfHeadGoesBeforeAnIdleConnectionWhenSlotsRunShort) {
  auto srv = MakeServer([](TRpcServerLimits& l) { l.MaxConnections = 4; });
  std::vector<TTcpConnection> idle;
  for (int i = 0; i < 2; ++i) {
    idle.push_back(Connect(srv.Port()));
    idle.back().Write(SmallCall(i));
    EXPECT_EQ(ResultOf(ReadReply(idle.back()).body), "i:" + std::to_string(i));
  }
  std::vector<TTcpConnection> half;
  for (int i = 0; i < 2; ++i) {
    half.push_back(Connect(srv.Port()));
    half.back().Write("POST / HT");
    std::this_thread::sleep_for(50ms);  // an order the server sees
  }
  // Each new client stays: the second, too, finds every slot taken.
  for (int i = 0; i < 2; ++i) {
    idle.push_back(Connect(srv.Port()));
    idle.back().Write(SmallCall(9 + i));
    EXPECT_EQ(ResultOf(ReadReply(idle.back()).body), "i:" + std::to_string(9 + i));
    // The head begun first goes first.
    EXPECT_TRUE(xrtest::ClosedByPeer(half[static_cast<std::size_t>(i)], 5000)) << i;
  }
  for (int i = 0; i < 2; ++i) {  // the idle ones still serve
    idle[static_cast<std::size_t>(i)].Write(SmallCall(20 + i));
    EXPECT_EQ(ResultOf(ReadReply(idle[static_cast<std::size_t>(i)]).body),
              "i:" + std::to_string(20 + i));
  }
}

// --- memory -------------------------------------------------------------------

std::string BigCall(std::size_t bytes) {
  return CallXml("Size", [bytes](TRpcFunction& f) { f.AddItemString(std::string(bytes, 'a')); });
}

TEST(RpcServerMemory, IdleConnectionsAfterLargeCallsKeepLittle) {
  if (!kResidentMeaningful) GTEST_SKIP() << "resident memory is the sanitizer's";
  constexpr int kConnections = 8;
  const std::string request = PostRequest(BigCall(60u << 20));
  auto srv = MakeServer();
  ::malloc_trim(0);
  const std::size_t before = ResidentBytes();
  std::vector<TTcpConnection> conns;
  for (int i = 0; i < kConnections; ++i) {
    conns.push_back(Connect(srv.Port(), 30000));
    conns.back().Write(request);
    EXPECT_EQ(ResultOf(ReadReply(conns.back()).body), "i:" + std::to_string(60 << 20));
  }
  ::malloc_trim(0);  // what the test's own reading left
  const std::size_t after = ResidentBytes();
  const long long grown = static_cast<long long>(after) - static_cast<long long>(before);
  std::printf("resident growth with %d idle connections after 60 MiB calls: %lld KiB\n",
              kConnections, grown / 1024);
  EXPECT_LT(grown, 100ll << 20);
  for (auto& c : conns) {  // and they still serve
    c.Write(SmallCall(1));
    EXPECT_EQ(ResultOf(ReadReply(c).body), "i:1");
  }
}

TEST(RpcServerMemory, SlowLargeBodiesStayWithinTheBudgetAndSmallCallsGoOn) {
  constexpr int kSlow = 16;
  // The real sizes where memory can be measured; a sixty-fourth of them under
  // a sanitizer, which still takes the same roads (waiting, let in, answered).
  constexpr std::size_t kScale = kResidentMeaningful ? 1 : 64;
  constexpr std::size_t kValue = ((64u << 20) - 4096) / kScale;
  constexpr long long kBudget = (256ll << 20) / kScale;
  constexpr std::size_t kFirstPart = (1 << 20) / kScale;
  const std::string body = BigCall(kValue);
  const std::string request = PostRequest(body);
  auto srv = MakeServer([](TRpcServerLimits& l) { l.MaxHeldBytes = kBudget; });
  ::malloc_trim(0);
  const std::size_t before = ResidentBytes();
  std::vector<TTcpConnection> slow;
  for (int i = 0; i < kSlow; ++i) {
    // The last ones wait for the budget while a dozen large bodies before them
    // are read and parsed: on a loaded machine or an unoptimised build that is
    // well over a minute, which is the server's right, not a fault.
    slow.push_back(Connect(srv.Port(), 300000));
    slow.back().Write(
        std::string_view(request).substr(0, request.size() - body.size() + kFirstPart));
  }
  // While the large bodies are begun, small calls are answered.
  for (int n = 0; n < 5; ++n) EXPECT_EQ(CallOnce(srv.Port(), n), "i:" + std::to_string(n));
  std::this_thread::sleep_for(300ms);
  const long long held = static_cast<long long>(ResidentBytes()) - static_cast<long long>(before);
  std::printf("resident growth with %d large bodies begun: %lld MiB\n", kSlow, held >> 20);
  if (kResidentMeaningful) {
    EXPECT_LT(held, kBudget + (64ll << 20));  // the budget, and the rest
  }
  // Each finishes in turn, the ones that waited too.
  std::vector<std::thread> senders;
  std::atomic<int> answered{0};
  for (auto& c : slow)
    senders.emplace_back([&] {
      try {
        c.Write(std::string_view(request).substr(request.size() - body.size() + kFirstPart));
        if (ResultOf(ReadReply(c).body) == "i:" + std::to_string(kValue)) ++answered;
      } catch (const std::exception&) {
      }
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(answered, kSlow);
}

// --- the log --------------------------------------------------------------------

// Captures what the process writes to stderr while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    FILE* f = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  ~StderrCapture() { Stop(); }
  std::string Stop() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    return xrtest::ReadFileBytes(file_);
  }

 private:
  std::string file_;
  int saved_ = -1;
};

TEST(RpcServerLog, ALoopingRefusedPeerWritesAFewLinesNotThousands) {
  constexpr int kTries = 2000;
  xrtest::TempDir dir;
  auto srv = MakeServer();
  StderrCapture capture(dir.File("stderr.txt"));
  const std::string refused = "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n";
  for (int i = 0; i < kTries; ++i) {
    try {
      TTcpConnection c = Connect(srv.Port(), 5000);
      c.Write(refused);
      xrtest::ClosedByPeer(c, 5000);
    } catch (const ESocketError&) {
    }
  }
  EXPECT_EQ(CallOnce(srv.Port(), 3), "i:3");
  const std::string log = capture.Stop();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("xml-rpc server:", at)) != std::string::npos; ++at)
    ++lines;
  std::printf("%d refused requests wrote %zu log lines\n", kTries, lines);
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 5u) << log;
}

}  // namespace
