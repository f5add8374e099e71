// The client against real peers: Python's SimpleXMLRPCServer, and a raw
// fake where the bytes of the exchange matter.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "ClientSupport.h"
#include "ServerSupport.h"
#include "TestSupport.h"
#include "platform/Guid.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcLog.h"

using namespace kes::platform;
using namespace kes::rpc;
using namespace kes::platform::literals;

using xrtest::Describe;
using xrtest::FakePeer;
using xrtest::FakeRequest;
using xrtest::PumpUntil;
using xrtest::ReplyWith;

namespace {

// Builds reply bodies with the library's own writer, so the fakes answer in the form the client
// expects to parse.
std::string Response(const std::function<void(TRpcFunction&)>& fill) {
  TRpcFunction f;
  fill(f);
  return f.GetResponseXML();
}

// Makes one synchronous call to the local host with a function of its own, since Execute empties
// the one it is given. Without params the call has no arguments.
IRpcResult Call(TRpcClient& c, int port, const std::string& method,
                const std::function<void(TRpcFunction&)>& params = {}) {
  TRpcFunction f;
  f.SetObjectMethod(method);
  if (params) params(f);
  return c.Execute(&f, false, "127.0.0.1", port);
}

TEST(RpcClientPython, SynchronousCallsReturnValuesAndFaults) {
  xrtest::PythonServer py;
  TRpcClient c;
  EXPECT_EQ(Describe(*Call(c, py.Port(), "add",
                           [](TRpcFunction& f) {
                             f.AddItemInteger(2);
                             f.AddItemInteger(40);
                           })),
            "i:42");
  // The struct crosses to Python and back: Cyrillic text, markup characters and an empty string
  // must come back unchanged and in the same member order.
  EXPECT_EQ(Describe(*Call(c, py.Port(), "echo",
                           [](TRpcFunction& f) {
                             auto s = std::make_shared<TRpcStruct>();
                             s->AddItemString("Имя"_w, "Пётр <&>"_w);
                             s->AddItemString("empty", "");
                             f.AddItemStruct(s);
                           })),
            "{Имя=s:\"Пётр <&>\",empty=s:\"\"}"_w);
  EXPECT_EQ(Describe(*Call(c, py.Port(), "fail")), "fault(42,\"bad <x>\")");
  EXPECT_EQ(c.HostPort(), py.Port());
}

TEST(RpcClient, WritesTheExactRequestAndConsumesTheFunction) {
  // The second Read keeps the connection open until the client drops it. It then throws before
  // anything is recorded, so exactly one request is counted.
  FakePeer peer([](TTcpConnection& conn, int, FakePeer& p) {
    p.Read(conn);
    conn.Write(ReplyWith(Response([](TRpcFunction& f) { f.AddItemString("ok"); })));
    p.Read(conn);
  });
  TRpcClient c;
  TRpcFunction f;
  f.SetObjectMethod("Hello");
  f.AddItemString("abc");
  // Taken before the call, because Execute leaves the function empty and the expected length,
  // checksum and body all come from this text.
  const std::string body = f.GetRequestXML();
  IRpcResult r = c.Execute(&f, false, "127.0.0.1", peer.Port());
  EXPECT_EQ(Describe(*r), "s:\"ok\"");
  EXPECT_EQ(f.GetCount(), 0) << "a synchronous call consumes its function";
  EXPECT_EQ(f.GetObjectMethod(), "");
  auto reqs = peer.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].lines,
            (std::vector<std::string>{"POST /xml-rpc HTTP/1.1", "User-Agent: TCP-RPC-XML client",
                                      "Host: 127.0.0.1", "Content-Type: text/xml",
                                      "Content-Length: " + std::to_string(body.size()),
                                      "Content-MD5: " + TCalcMd5Class::CalcMd5(body)}));
  EXPECT_EQ(reqs[0].body, body);
}

// Replies of a fake peer and what a synchronous call makes of them.
struct ReplyCase {
  const char* name;
  std::string reply;
  const char* result;
};

class RpcClientReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(RpcClientReplies, AreReadAsThePeerMeantThem) {
  std::string reply = GetParam().reply;
  FakePeer peer([reply](TTcpConnection& conn, int, FakePeer& p) {
    p.Read(conn);
    conn.Write(reply);
    // The end of stream after the reply keeps a client from waiting for more when no length was
    // given. The read that follows waits for the client, so that the peer does not close first.
    conn.ShutdownWrite();
    conn.ReadSome(10);
  });
  TRpcClient c;
  std::string seen;
  c.OnReceiveXML = [&](const std::string& xml) { seen = xml; };
  EXPECT_EQ(Describe(*Call(c, peer.Port(), "M")), GetParam().result);
  // Of the cases below only WithoutChecksum passes both conditions: a missing checksum is noted in
  // the text given to OnReceiveXML, yet the value 7 is still returned. The fault 600 cases are
  // left out because the client took their replies as empty.
  if (GetParam().reply.find("Content-MD5") == std::string::npos &&
      std::string(GetParam().result).rfind("fault(600", 0) != 0) {
    EXPECT_NE(seen.find("Checksum Error from Server response: "), std::string::npos) << seen;
  }
}

// Must stay above kReplies, which copies it: objects in one source file are initialised from top
// to bottom.
const std::string kOk = Response([](TRpcFunction& f) { f.AddItemInteger(7); });

// A reply without a usable length counts as empty, even though a body follows, and gives fault
// 600; a body that is read but is no XML-RPC gives 601. The names become test names, so they may
// hold only letters, digits and underscores.
const ReplyCase kReplies[] = {
    {"Plain", ReplyWith(kOk), "i:7"},
    {"AfterContinue", "HTTP/1.1 100 Continue\r\n\r\n" + ReplyWith(kOk), "i:7"},
    {"WithoutChecksum", ReplyWith(kOk, false), "i:7"},
    {"NoContentLength", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + kOk,
     "fault(600,\"The xml-rpc server returned a empty response\")"},
    {"EmptyContentLength", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n" + kOk,
     "fault(600,\"The xml-rpc server returned a empty response\")"},
    {"NotXml", ReplyWith("<html>no</html>"),
     "fault(601,\"Invalid payload received from xml-rpc server\")"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RpcClientReplies, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RpcClient, TransportErrorsRaiseOrGiveFault600AndAreReported) {
  // A header line over 80 characters, a peer that never answers, and one
  // whose header does not end (it would hold the caller for as long as it likes).
  const std::string endless = [] {
    // 5000 lines of 11 bytes make a header of 55000 bytes. The substr drops the 17 bytes of the
    // second status line, so a valid rest follows and only the size of the header can make the
    // call fail.
    std::string r = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 5000; ++i) r += "X-More: 1\r\n";
    return r + ReplyWith(kOk).substr(17);
  }();
  // The long line has 108 characters: 8 for the name and its separator, 100 for the value. The
  // empty string stands for the peer that stays silent.
  const std::string replies[] = {"HTTP/1.1 200 OK\r\nX-Long: " + std::string(100, 'a') + "\r\n\r\n",
                                 "", endless};
  for (const std::string& reply : replies) {
    const bool silent = reply.empty();
    FakePeer peer([&reply](TTcpConnection& conn, int, FakePeer& p) {
      p.Read(conn);
      if (!reply.empty()) conn.Write(reply);
      conn.ReadSome(10);  // until the client gives up
    });
    TRpcClient c;
    // Far below the fake's own five seconds, so it is the client that gives up on the silent peer
    // and not the other way round.
    c.ReadTimeoutMs = 300;
    int errors = 0;
    std::string errorHost;
    // A synchronous call has no GUID of its own and reports the zero one, with an empty method
    // name.
    c.OnError = [&](const std::exception*, const std::string& guid, const std::string& method,
                    const std::string& host, int port, int) {
      ++errors;
      errorHost = host + ":" + std::to_string(port);
      EXPECT_EQ(guid, "{00000000-0000-0000-0000-000000000000}");
      EXPECT_EQ(method, "");
    };
    EXPECT_THROW(Call(c, peer.Port(), "M"), ESocketError)
        << (silent ? "silent" : reply.substr(0, 30));
    // The same failure with raising off becomes fault 600. OnError is called in both modes, hence
    // two errors from two calls.
    c.SetRaiseExceptions(false);
    EXPECT_EQ(Describe(*Call(c, peer.Port(), "M")),
              "fault(600,\"The xml-rpc server returned a empty response\")");
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(errorHost, "127.0.0.1:" + std::to_string(peer.Port()));
  }
}

TEST(RpcClient, APeerThatTricklesItsReplyIsCutOffAtTheExchangeLimit) {
  // Every byte comes well within the read time-out, so only the limit on the
  // whole exchange ends the call.
  const std::string reply = ReplyWith(kOk);
  FakePeer peer([&reply](TTcpConnection& conn, int, FakePeer& p) {
    p.Read(conn);
    try {
      for (char c : reply) {
        conn.Write(std::string_view(&c, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    } catch (const ESocketError&) {
      // The client has given up and closed.
    }
  });
  // More than 60 bytes at 40 ms each take at least 2.4 seconds, while the limit of 400 ms lets
  // through about ten. A much shorter reply could finish in time and the test would show nothing.
  ASSERT_GT(reply.size(), 60u);
  TRpcClient c;
  c.ReadTimeoutMs = 2000;
  c.ExchangeTimeoutMs = 400;
  EXPECT_THROW(Call(c, peer.Port(), "M"), ESocketError);
  c.SetRaiseExceptions(false);
  EXPECT_EQ(Describe(*Call(c, peer.Port(), "M")),
            "fault(600,\"The xml-rpc server returned a empty response\")");
}

TEST(RpcClient, ADeadPortGivesFault600WithoutRaising) {
  TRpcClient c;
  // Raising is left on, as in the calls above that throw, yet a connection that cannot be made
  // gives a fault instead. 70000 and -5 are no TCP ports and must end the same way.
  for (int port : {xrtest::DeadPort(), 70000, -5})
    EXPECT_EQ(Describe(*Call(c, port, "M")),
              "fault(600,\"The xml-rpc server returned a empty response\")")
        << port;
}

TEST(RpcClient, SurvivesAPeerThatClosesAnIdleConnection) {
  FakePeer peer([](TTcpConnection& conn, int, FakePeer& p) {
    p.Read(conn);
    conn.Write(ReplyWith(kOk));
    // Closes the kept-alive connection right after its reply.
  });
  TRpcClient c;
  EXPECT_EQ(Describe(*Call(c, peer.Port(), "First")), "i:7");
  // Without the pause the second call could still go out on the dying connection and be sent
  // twice; the counts below expect the client to notice the close and open a second connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the close reaches the client
  EXPECT_EQ(Describe(*Call(c, peer.Port(), "Second")), "i:7");
  EXPECT_EQ(peer.Connections(), 2);
  EXPECT_EQ(peer.Requests().size(), 2u) << "each call went out once";
}

// The peer reads the call and closes without a byte of reply.
TEST(RpcClient, RepeatsACallOnlyOnAReusedConnectionThatGaveNoReply) {
  // Connection 0 answers First and swallows Second. Connection 1 gets Second again, answers it and
  // then Third, and is held open by the last ReadSome. Requests therefore number 3 after Second
  // and 4 after Third, over two connections.
  FakePeer peer([](TTcpConnection& conn, int number, FakePeer& p) {
    p.Read(conn);
    if (number == 0) {
      conn.Write(ReplyWith(kOk));
      p.Read(conn);  // the second call: read, then gone without answer
      return;
    }
    conn.Write(ReplyWith(kOk));  // the repetition is answered
    p.Read(conn);                // and the third call
    conn.Write(ReplyWith(kOk));
    conn.ReadSome(10);
  });
  TRpcClient c;
  EXPECT_EQ(Describe(*Call(c, peer.Port(), "First")), "i:7");
  EXPECT_EQ(Describe(*Call(c, peer.Port(), "Second")), "i:7");
  EXPECT_EQ(peer.Requests().size(), 3u) << "the second call went out twice";
  EXPECT_EQ(Describe(*Call(c, peer.Port(), "Third")), "i:7");
  EXPECT_EQ(peer.Requests().size(), 4u);
  EXPECT_EQ(peer.Connections(), 2);
}

// The peer starts its reply to the second call, then aborts the connection:
// it has executed the call, so the client must not send it again.
TEST(RpcClient, NeverRepeatsACallOnceAByteOfTheReplyCame) {
  // A new connection would be answered properly, so a forbidden repetition would return a value
  // and fail the EXPECT_THROW as well as the count.
  FakePeer peer([](TTcpConnection& conn, int number, FakePeer& p) {
    p.Read(conn);
    conn.Write(ReplyWith(kOk));
    if (number != 0) {
      conn.ReadSome(10);
      return;
    }
    p.Read(conn);
    conn.Write("HTTP/1.1 2");
    // Gives the client time to read these bytes; a reset can discard data that has arrived but is
    // unread, and the call would then look unanswered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    linger abort{1, 0};  // closing now resets the connection
    setsockopt(conn.Handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    conn.Close();
  });
  TRpcClient c;
  EXPECT_EQ(Describe(*Call(c, peer.Port(), "First")), "i:7");
  EXPECT_THROW(Call(c, peer.Port(), "Second"), ESocketError);
  EXPECT_EQ(peer.Requests().size(), 2u) << "the second call went out once";
}

TEST(RpcClient, NeverRepeatsACallOnAFreshConnection) {
  // The same silence as above, but on a first connection: it cannot be a stale kept-alive one, so
  // the client reports the error instead of sending again.
  FakePeer peer([](TTcpConnection& conn, int, FakePeer& p) { p.Read(conn); });
  TRpcClient c;
  EXPECT_THROW(Call(c, peer.Port(), "Once"), ESocketError);
  EXPECT_EQ(peer.Requests().size(), 1u);
}

// --- asynchronous calls ---------------------------------------------------------

struct Delivered {
  std::string guid, method, host, result;
  int port;
  std::thread::id thread;
};

TEST(RpcClientAsync, ResultsArriveInTheMainThreadInQueueOrderWithTheirGuids) {
  xrtest::PythonServer py;
  const int dead = xrtest::DeadPort();
  TRpcClient c;
  std::vector<Delivered> got, plus, own;
  std::vector<std::string> errors;
  // The handlers fill plain vectors without a lock, because they run on the thread that reads them
  // later, as checked below.
  c.OnGetASYNCHResult = [&](const std::string& guid, const std::string& method,
                            const std::string& host, IRpcResult r) {
    got.push_back({guid, method, host, Describe(*r), r->GetPort(), std::this_thread::get_id()});
  };
  c.OnGetASYNCHResultPlus = [&](TRpcClient& owner, const std::string& guid, const std::string&,
                                const std::string&, IRpcResult, int port) {
    EXPECT_EQ(&owner, &c);
    plus.push_back({guid, "", "", "", port, std::this_thread::get_id()});
  };
  c.OnError = [&](const std::exception*, const std::string& guid, const std::string&,
                  const std::string&, int, int) { errors.push_back(guid); };

  struct Queued {
    std::string guid;
    int port;
    const char* expect;
  };
  std::vector<Queued> calls;
  auto queue = [&](int port, int value, const char* expect) {
    TRpcFunction f;
    f.SetObjectMethod("echo");
    f.AddItemInteger(value);
    EXPECT_EQ(c.Execute(&f, true, "127.0.0.1", port), nullptr);
    EXPECT_EQ(f.GetCount(), 1) << "an asynchronous call leaves the function to the caller";
    // LastGuid is read right after Execute, since the next call replaces it.
    calls.push_back({c.LastGuid(), port, expect});
  };
  const char* k600 = "fault(600,\"The xml-rpc server returned a empty response\")";
  queue(py.Port(), 1, "i:1");
  queue(dead, 2, k600);
  queue(py.Port(), 3, "i:3");
  queue(dead, 4, k600);
  queue(py.Port(), 5, "i:5");
  ASSERT_TRUE(PumpUntil([&] { return got.size() == calls.size(); }));
  // The dead server's calls fail together when the first of them fails; the
  // live server's calls still go out, in queue order.
  std::vector<std::string> order;
  for (auto& d : got) order.push_back(d.guid);
  // Call 1 fails on the dead port and takes call 3, queued for the same port, with it; call 2 for
  // the live server is delivered only afterwards, then call 4.
  std::vector<std::string> want = {calls[0].guid, calls[1].guid, calls[3].guid, calls[2].guid,
                                   calls[4].guid};
  EXPECT_EQ(order, want);
  for (auto& d : got) {
    auto it = std::find_if(calls.begin(), calls.end(), [&](auto& q) { return q.guid == d.guid; });
    ASSERT_NE(it, calls.end());
    EXPECT_EQ(d.result, it->expect);
    EXPECT_EQ(d.port, it->port);
    EXPECT_EQ(d.method, "echo");
    EXPECT_EQ(d.host, "127.0.0.1");
    EXPECT_EQ(d.thread, std::this_thread::get_id());
    EXPECT_TRUE(IsGuidString(d.guid));
  }
  EXPECT_EQ(plus.size(), got.size());
  EXPECT_EQ(errors, (std::vector<std::string>{calls[1].guid, calls[3].guid}));
}

TEST(RpcClientAsync, EachCallCanHaveItsOwnHandlerAndBadAnswersStillComplete) {
  // Answers until Read throws because the client has gone. '12a' is well-formed XML but no
  // integer, so the error arises while the value is converted.
  FakePeer peer([](TTcpConnection& conn, int, FakePeer& p) {
    for (;;) {
      FakeRequest r = p.Read(conn);
      if (r.body.find("Bad") != std::string::npos)
        conn.Write(
            ReplyWith("<?xml version=\"1.0\"?><methodResponse><params><param><value><int>12a"
                      "</int></value></param></params></methodResponse>"));
      else
        conn.Write(ReplyWith(kOk));
    }
  });
  TRpcClient a;
  std::map<std::string, std::string> results;
  // Keyed by GUID, so waiting for two entries also needs the two calls to have different ones.
  auto handler = [&](TRpcClient&, const std::string& guid, const std::string&, const std::string&,
                     IRpcResult r, int) { results[guid] = Describe(*r); };
  TRpcFunction good, bad;
  good.SetObjectMethod("Good");
  bad.SetObjectMethod("Bad");
  std::string g1 = a.ExecuteAsync(good.GetRequestXML(), "127.0.0.1", peer.Port(), "Good", handler);
  std::string g2 = a.ExecuteAsync(bad.GetRequestXML(), "127.0.0.1", peer.Port(), "Bad", handler);
  EXPECT_EQ(a.LastGuid(), g2);
  ASSERT_TRUE(PumpUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results[g1], "i:7");
  // A value that cannot be converted reaches the handler as fault 601 with the message of the
  // conversion; without that the caller would wait in vain.
  EXPECT_EQ(results[g2], "fault(601,\"'12a' is not a valid integer value\")");
}

TEST(RpcClientAsync, ASynchronousCallWaitsForTheQueue) {
  FakePeer peer([](TTcpConnection& conn, int, FakePeer& p) {
    for (;;) {
      p.Read(conn);
      conn.Write(ReplyWith(kOk));
    }
  });
  TRpcClient c;
  int results = 0;
  c.OnGetASYNCHResult = [&](const std::string&, const std::string&, const std::string&,
                            IRpcResult) { ++results; };
  // Nothing here waits for an answer, so all three may still be queued when the synchronous call
  // starts; it must be the fourth request the peer reads.
  for (const char* m : {"A1", "A2", "A3"}) {
    TRpcFunction f;
    f.SetObjectMethod(m);
    c.Execute(&f, true, "127.0.0.1", peer.Port());
  }
  EXPECT_EQ(Describe(*Call(c, peer.Port(), "Sync")), "i:7");
  auto reqs = peer.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_NE(reqs[3].body.find("Sync"), std::string::npos);
  EXPECT_TRUE(PumpUntil([&] { return results == 3; }));
}

TEST(RpcClientAsync, EveryCallOfEveryClientHasAGuidOfItsOwn) {
  constexpr int kCalls = 2000;
  const int dead = xrtest::DeadPort();
  // Shared by both clients, so a sequence that starts over with a new client would show up as a
  // duplicate. No answer is awaited: each client is destroyed while calls may still be queued.
  std::set<std::string> seen;
  for (int k = 0; k < 2; ++k) {
    TRpcClient c;
    for (int i = 0; i < kCalls; ++i) {
      TRpcFunction f;
      f.SetObjectMethod("echo");
      c.Execute(&f, true, "127.0.0.1", dead);
      const std::string guid = c.LastGuid();
      ASSERT_TRUE(IsGuidString(guid)) << guid;
      ASSERT_TRUE(seen.insert(guid).second) << "client " << k << " call " << i << ": " << guid;
    }
  }
  EXPECT_EQ(seen.size(), 2u * kCalls);
}

TEST(RpcClientAsync, WorkerLogsWithoutSecretsWhenSwitchedOn) {
  xrtest::TempDir dir;
  ::setenv("KESCORE_HOME", dir.Path().c_str(), 1);
  // Logging is a switch for the whole process, so it is turned off again before the file is read.
  TLogFile::SetEnabled(true);
  FakePeer peer([](TTcpConnection& conn, int, FakePeer& p) {
    p.Read(conn);
    conn.Write(ReplyWith(kOk));
  });
  {
    TRpcClient c;
    bool done = false;
    c.OnGetASYNCHResult = [&](const std::string&, const std::string&, const std::string&,
                              IRpcResult) { done = true; };
    TRpcFunction f;
    f.SetObjectMethod("SetSubscribe");
    auto s = std::make_shared<TRpcStruct>();
    s->AddItemString("PASSWORD", "s3cret");
    f.AddItemStruct(s);
    c.Execute(&f, true, "127.0.0.1", peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return done; }));
  }
  TLogFile::SetEnabled(false);
  std::string log = xrtest::ReadFileBytes(dir.File("rpc.log"));
  EXPECT_NE(log.find("Выслано!"_w), std::string::npos) << log;
  EXPECT_NE(log.find(Format("Телеграмма:127.0.0.1 %d"_w.data(), peer.Port())), std::string::npos);
  // The argument was sent, but its value must not reach the log.
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

// A call counts as sent whatever the peer made of it; the log line says
// what it answered: its HTTP status, and its fault when it sent one.
TEST(RpcClientAsync, TheLogNamesThePeersStatusAndFault) {
  const std::string fault =
      "<?xml version=\"1.0\"?><methodResponse><fault><value><struct><member><name>faultCode</"
      "name><value><int>113</int></value></member><member><name>faultString</name><value><string>"
      "Client has to be subscribed</string></value></member></struct></value></fault>"
      "</methodResponse>";
  struct TCase {
    const char* Name;
    std::string Reply;
    // Ends in a line break, which pins that nothing follows the status when the peer sent no
    // fault.
    const char* Logged;
  } const kCases[] = {
      {"answered", ReplyWith(kOk), "Выслано! HTTP 200\r\n"},
      {"no such path", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found",
       "Выслано! HTTP 404\r\n"},
      {"a fault", ReplyWith(fault),
       "Выслано! HTTP 200, fault 113: Client has to be subscribed\r\n"},
  };
  for (const TCase& k : kCases) {
    SCOPED_TRACE(k.Name);
    // A fresh directory for each case starts without a log, so a line from an earlier case cannot
    // satisfy the search.
    xrtest::TempDir dir;
    ::setenv("KESCORE_HOME", dir.Path().c_str(), 1);
    TLogFile::SetEnabled(true);
    FakePeer peer([&](TTcpConnection& conn, int, FakePeer& p) {
      p.Read(conn);
      conn.Write(k.Reply);
    });
    {
      TRpcClient c;
      bool done = false;
      c.OnGetASYNCHResult = [&](const std::string&, const std::string&, const std::string&,
                                IRpcResult) { done = true; };
      TRpcFunction f;
      f.SetObjectMethod("OnEvent");
      c.Execute(&f, true, "127.0.0.1", peer.Port());
      ASSERT_TRUE(PumpUntil([&] { return done; }));
    }
    TLogFile::SetEnabled(false);
    const std::string log = xrtest::ReadFileBytes(dir.File("rpc.log"));
    // Logged is a plain UTF-8 literal while the log holds ANSI text, hence the conversion.
    EXPECT_NE(log.find(Utf8ToAnsi(k.Logged)), std::string::npos) << log;
  }
}

// --- our own client and server ----------------------------------------------------

TEST(RpcClientAndServer, SpeakToEachOtherWithMatchingChecksums) {
  xrtest::ServerThread server([](TRpcServer& s) {
    // The method is registered as Concat and first called as concat, so the lookup must ignore
    // case.
    TXRMethod& m = s.Methods.Add();
    m.MethodName = "Concat";
    m.OnExecute = [](const std::string&, TRpcParamList& p, TRpcFunction& ret, TRpcStruct&) {
      ret.AddItemString(p.at(0)->GetAsString() + p.at(1)->GetAsString());
    };
  });
  TRpcClient c;
  std::vector<std::string> answers;
  c.OnReceiveXML = [&](const std::string& xml) { answers.push_back(xml); };
  auto args = [](TRpcFunction& f) {
    f.AddItemString("Привет, "_w);
    f.AddItemString("<мир>"_w);
  };
  EXPECT_EQ(Describe(*Call(c, server.Port(), "concat", args)), "s:\"Привет, <мир>\""_w);
  std::string got;
  TRpcFunction f;
  f.SetObjectMethod("Concat");
  args(f);
  c.ExecuteAsync(f.GetRequestXML(), "127.0.0.1", server.Port(), "Concat",
                 [&](TRpcClient&, const std::string&, const std::string&, const std::string&,
                     IRpcResult r, int) { got = Describe(*r); });
  ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got, "s:\"Привет, <мир>\""_w);
  // Both the synchronous and the asynchronous call pass their reply to OnReceiveXML; a checksum
  // the client did not accept would show as the error text there.
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& a : answers) EXPECT_EQ(a.find("Checksum Error"), std::string::npos) << a;
}

}  // namespace
