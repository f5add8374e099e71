// The server through real TCP connections: raw HTTP where bytes matter,
// Python's xmlrpc.client where a real outside peer matters.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ServerSupport.h"
#include "TestSupport.h"
#include "platform/Text.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcLog.h"

using namespace kes::platform;
using namespace kes::rpc;
using namespace kes::platform::literals;

using xrtest::CallXml;
using xrtest::Connect;
using xrtest::Describe;
using xrtest::PostRequest;
using xrtest::ReadReply;

namespace {

// The result of a reply body, as the response reader sees it.
std::string ResultOf(const std::string& body) {
  // Describe gives the notation used by the expectations below: an integer 3 is i:3, a string x is
  // s:"x", true is b:1, a reply without values is none, and a fault is fault(code,"text").
  TRpcClientParser p;
  p.Parse(body);
  return Describe(*p.GetResult());
}

// A server with an "Echo" method that answers its parameters, and a counter
// of the handler's runs.
struct EchoServer {
  // Declared before server, so it exists before the server's thread can touch it and outlives the
  // join in that thread's destructor. It is atomic because the handler runs outside the test's
  // thread.
  std::atomic<int> runs{0};
  xrtest::ServerThread server{[this](TRpcServer& s) {
    TXRMethod& m = s.Methods.Add();
    m.MethodName = "Echo";
    m.HelpString = "Answers its parameters";
    m.Signature = "array (any)";
    m.OnExecute = [this](const std::string&, TRpcParamList& params, TRpcFunction& ret,
                         TRpcStruct&) {
      ++runs;
      for (auto& p : params) {
        // The reply takes ownership of what it is given, so each parameter is copied into a new
        // item and the request's own list stays whole.
        auto copy = std::make_unique<TRpcArrayItem>();
        copy->Assign(*p);
        ret.AddItem(std::move(copy));
      }
    };
    // This entry has no OnExecute. Calling it is still not a fault: the reply just carries no
    // values, which Python shows as an empty tuple.
    s.Methods.Add().MethodName = "Hello";
  }};
};

TEST(RpcServer, AnswersPythonServerProxy) {
  EchoServer srv;
  xrtest::TempDir dir;
  // The port is spliced in between two raw string pieces, so the script's text must stay at column
  // zero for Python's indentation rules.
  std::string out = xrtest::RunPython(dir, R"PY(
import sys, xmlrpc.client as x
p = x.ServerProxy('http://127.0.0.1:)PY" + std::to_string(srv.server.Port()) +
                                               R"PY(/')
names = p.system.listMethods()
print(names[:3], 'Hello' in names, 'Echo' in names)
print(repr(p.Hello()))
print(p.system.methodSignature('x'), p.system.methodSignature('Echo'))
print(repr(p.system.methodHelp('Echo')), repr(p.system.methodHelp('nothing')))
print(p.Echo(7, 'Привет', {'a': [1, 2.5]}))
try:
    p.NoSuchMethod()
except x.Fault as f:
    print(f.faultCode, f.faultString)
)PY");
  // Python unwraps a reply of exactly one value and returns a tuple otherwise, hence () for Hello
  // and a three-part tuple for Echo. Asking for the signature or help of an unknown name gives
  // empty results, while calling one gives fault 1000.
  EXPECT_EQ(out,
            "['system.listMethods', 'system.methodHelp', 'system.methodSignature'] True True\n"
            "()\n"
            "[[]] [['array (any)']]\n"
            "'Answers its parameters' ''\n"
            "(7, 'Привет', {'a': [1, 2.5]})\n"
            "1000 Requested method was not registered on the server: NoSuchMethod\n");
}

TEST(RpcServer, KeepsTheConnectionAndSignsEveryAnswer) {
  EchoServer srv;
  TTcpConnection c = Connect(srv.server.Port());
  for (int i = 0; i < 2; ++i) {
    // The lower-case name still finds the Echo entry. Both rounds use the one connection, so the
    // second passes only if the server kept it open after the first answer.
    c.Write(PostRequest(CallXml("echo", [&](TRpcFunction& f) { f.AddItemInteger(i); })));
    xrtest::HttpReply r = ReadReply(c);
    EXPECT_EQ(r.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.headers["Connection"], " Keep-Alive");
    EXPECT_EQ(r.headers["Content-Type"], " text/xml");
    EXPECT_EQ(r.headers["Content-MD5"], " " + TCalcMd5Class::CalcMd5(r.body));
    // Header values are compared with the blanks after the colon included. This reply has two of
    // them before the product name, while the help page's Server line has one.
    EXPECT_EQ(r.headers["Server"], "  TarvelXMLRPC/1.10 (Windows NT) KESTRA-TARVEL v1.10");
    EXPECT_EQ(ResultOf(r.body), "i:" + std::to_string(i));
  }
  EXPECT_EQ(srv.runs, 2);
}

TEST(RpcServer, ChecksTheRequestChecksum) {
  EchoServer srv;
  TTcpConnection c = Connect(srv.server.Port());
  std::string body = CallXml("Echo");
  // The sum is that of a different text, so the body itself is well-formed and only the checksum
  // can cause the fault.
  c.Write(PostRequest(body, "Content-MD5: " + TCalcMd5Class::CalcMd5("other") + "\r\n"));
  xrtest::HttpReply r = ReadReply(c);
  // The first sum in the message is the one the client sent and the second is the one computed
  // from the body. The fault leaves the connection open, since the next request goes over the same
  // one.
  EXPECT_EQ(ResultOf(r.body), "fault(1002,\"Checksum MD5 error of client request \r\nShould be: " +
                                  TCalcMd5Class::CalcMd5("other") +
                                  " contains: " + TCalcMd5Class::CalcMd5(body) + "\r\n\")");
  // The right checksum, any case of the header name, is served.
  c.Write(PostRequest(body, "content-md5: " + TCalcMd5Class::CalcMd5(body) + "\r\n"));
  EXPECT_EQ(ResultOf(ReadReply(c).body), "none");
  // Two requests were sent but only the second reached the handler: the checksum is checked before
  // dispatch.
  EXPECT_EQ(srv.runs, 1);
}

// A peer that writes the header with nothing after it gives no checksum.
TEST(RpcServer, AnEmptyChecksumHeaderIsNoChecksum) {
  EchoServer srv;
  TTcpConnection c = Connect(srv.server.Port());
  c.Write(PostRequest(CallXml("Echo", [](TRpcFunction& f) { f.AddItemInteger(3); }),
                      "Content-MD5: \r\n"));
  EXPECT_EQ(ResultOf(ReadReply(c).body), "i:3");
  EXPECT_EQ(srv.runs, 1);
}

TEST(RpcServer, AnswersAGetWithTheHelpPageAndCloses) {
  EchoServer srv;
  TTcpConnection c = Connect(srv.server.Port());
  // The path is neither the root nor /wsdl, and the page must repeat both the path and the whole
  // request header.
  c.Write("GET /abc HTTP/1.1\r\nHost: here\r\nUser-Agent: test\r\n\r\n");
  xrtest::HttpReply r = ReadReply(c);
  EXPECT_EQ(r.headers["Content-Type"], " text/plain");
  EXPECT_EQ(r.headers["Server"], " TarvelXMLRPC/1.10 (Windows NT) KESTRA-TARVEL v1.10");
  // The echoed header ends with its own empty line, and the page adds two more line ends, which
  // makes four CR LF pairs in a row. ReadReply takes a body only by Content-Length, so this also
  // shows that the page is sent with a correct one.
  EXPECT_EQ(
      r.body,
      "Tarvel XML RPC Server received the following request without a XML RPC command:\r\n\r\n"
      "GET /abc HTTP/1.1\r\nHost: here\r\nUser-Agent: test\r\n\r\n\r\n\r\n"
      "Current URL is: /abc\r\n\r\n"
      "For information about web-service use XML RPC calls system.listMethods\r\n"
      "  system.methodSignature and system.methodHelp\r\nIn web browser use /wsdl in URL");
  EXPECT_TRUE(xrtest::ClosedByPeer(c));
}

TEST(RpcServer, CurlGetsTheHelpPage) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no curl";
  EchoServer srv;
  xrtest::TempDir dir;
  std::string cmd = "curl -s --max-time 10 http://127.0.0.1:" + std::to_string(srv.server.Port()) +
                    "/abc > " + dir.File("page.txt");
  // curl exits with zero only after a complete transfer, and its time limit turns a server that
  // hangs into a failure instead of a stuck test.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_NE(xrtest::ReadFileBytes(dir.File("page.txt")).find("Current URL is: /abc"),
            std::string::npos);
}

// Requests the server does not dispatch: it closes the connection without
// an answer, and the handler never runs.
struct Refused {
  const char* name;
  std::string request;
  bool leave = false;  // the client ends its sending side after the request
};

class RpcServerRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(RpcServerRefuses, ClosesWithoutAnswerOrDispatch) {
  EchoServer srv;
  TTcpConnection c = Connect(srv.server.Port());
  try {
    c.Write(GetParam().request);
    // Only the sending half is closed: the server sees the end of the input, while the client can
    // still read and so notice an answer or the close.
    if (GetParam().leave) c.ShutdownWrite();
  } catch (const ESocketError&) {
    // The server may close before it has read everything.
  }
  // An answer of any kind would make ClosedByPeer return false, so this one check covers both the
  // missing reply and the close. A reset counts as closed too, which matters when the server
  // closes with request bytes still unread.
  EXPECT_TRUE(xrtest::ClosedByPeer(c));
  EXPECT_EQ(srv.runs, 0);
  // The server goes on serving others.
  TTcpConnection d = Connect(srv.server.Port());
  d.Write(PostRequest(CallXml("Echo")));
  EXPECT_EQ(ResultOf(ReadReply(d).body), "none");
}

// Must stay above kRefused, which is built from it: globals in one source file are initialised in
// the order they are written. It calls Echo, so a refused request that was dispatched after all
// would show up in the run counter.
const std::string kBody = CallXml("Echo");

// Sizes sit just past the limit that the case names: 9000 characters exceed 8 KiB (8192), and
// 67108865 is 64 MiB (67108864) plus one. That last case sends only three bytes of body, so the
// server has to refuse on the announced length without waiting for the rest.
const Refused kRefused[] = {
    {"NeitherLengthNorGet", "POST / HTTP/1.1\r\nHost: x\r\n\r\n" + kBody},
    {"LengthZero", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
    {"LengthInsideAnotherHeader", "POST / HTTP/1.1\r\nX-Note: Content-Length: 5\r\n\r\nabcde"},
    {"HeaderLineOver8KiB", "POST / HTTP/1.1\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n"},
    {"TooManyHeaderLines",
     [] {
       std::string r = "POST / HTTP/1.1\r\n";
       // Writes X-H0 to X-H100, which with the Content-Length line makes 102 header lines. The
       // length itself is right, so the number of lines is the only ground for refusing.
       for (int i = 0; i < 101; ++i) r += "X-H" + std::to_string(i) + ": v\r\n";
       return r + "Content-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
     }()},
    {"BodyOver64MiB", "POST / HTTP/1.1\r\nContent-Length: 67108865\r\n\r\nabc"},
    {"PeerLeavesMidBody", "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n<?xml", true},
    {"PeerLeavesMidHeader", "POST / HTTP/1.1\r\nContent-Len", true},
    // The body's length is decimal only, and its framing unambiguous.
    {"HexLength", "POST / HTTP/1.1\r\nContent-Length: 0x" +
                      [] {
                        // The body's true length in hexadecimal, with the 0x prefix already
                        // written before it. A reader that accepted hex would find a complete,
                        // valid call and run it, which the counter would reveal.
                        char hex[16];
                        std::snprintf(hex, sizeof hex, "%zx", kBody.size());
                        return std::string(hex);
                      }() +
                      "\r\n\r\n" + kBody},
    {"PlusLength",
     "POST / HTTP/1.1\r\nContent-Length: +" + std::to_string(kBody.size()) + "\r\n\r\n" + kBody},
    {"TwoDifferentLengths", "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kBody.size()) +
                                "\r\nContent-Length: 5\r\n\r\n" + kBody},
    {"TransferEncoding", "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kBody.size()) +
                             "\r\nTransfer-Encoding: chunked\r\n\r\n" + kBody},
};

// The case name becomes part of the test's name, so it must be unique and made of letters and
// digits without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, RpcServerRefuses, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RpcServer, ReadsHeaderNamesInAnyCase) {
  EchoServer srv;
  TTcpConnection c = Connect(srv.server.Port());
  std::string body = CallXml("Echo", [](TRpcFunction& f) { f.AddItemString("x"); });
  // Without a case-blind lookup this request would seem to have no length and would be refused
  // like the NeitherLengthNorGet case.
  c.Write("POST / HTTP/1.1\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(ResultOf(ReadReply(c).body), "s:\"x\"");
}

TEST(RpcServer, ABodyWithANulByteIsAnsweredWithAFaultAndNotDispatched) {
  EchoServer srv;
  TTcpConnection c = Connect(srv.server.Port());
  std::string body = CallXml("Echo");
  // Overwriting a byte leaves the size as it was, so Content-Length still matches and the server
  // reads the full body. Only the NUL is wrong, and the fault names its offset, 10.
  body[10] = '\0';
  c.Write(PostRequest(body));
  EXPECT_EQ(ResultOf(ReadReply(c).body),
            "fault(1001,\"Request body holds a NUL byte at offset 10 of " +
                std::to_string(body.size()) + " bytes\")");
  EXPECT_EQ(srv.runs, 0);
}

TEST(RpcServer, ClientThatVanishesMidReplyLeavesTheServerServing) {
  xrtest::ServerThread srv([](TRpcServer& s) {
    TXRMethod& m = s.Methods.Add();
    m.MethodName = "Big";
    m.OnExecute = [](const std::string&, TRpcParamList&, TRpcFunction& ret, TRpcStruct&) {
      // 8 << 20 is 8388608 characters, far more than the client reads before it goes away.
      ret.AddItemString(std::string(8 << 20, 'x'));
    };
  });
  for (int i = 0; i < 3; ++i) {
    TTcpConnection c = Connect(srv.Port());
    c.Write(PostRequest(CallXml("Big")));
    // Waiting for the first bytes makes sure the reply is already under way when the connection is
    // dropped at the end of the loop body.
    c.ReadSome(100);
  }  // each closes with most of its reply unread
  TTcpConnection d = Connect(srv.Port());
  d.Write(
      PostRequest(CallXml("system.methodHelp", [](TRpcFunction& f) { f.AddItemString("Big"); })));
  // Big is registered without a help text, so its help is an empty string.
  EXPECT_EQ(ResultOf(ReadReply(d).body), "s:\"\"");
}

TEST(RpcServer, BoundsItsConnectionsAndClosesIdleOnes) {
  xrtest::ServerThread srv([](TRpcServer& s) {
    s.Limits.MaxConnections = 2;
    s.Limits.IdleTimeoutMs = 3000;  // long beside the steps before the third connects
  });
  TTcpConnection a = Connect(srv.Port());
  TTcpConnection b = Connect(srv.Port());
  // Both are being served: each answers before the third comes.
  for (TTcpConnection* c : {&a, &b}) {
    // Connecting alone proves little, because the system can complete a connection before the
    // server has taken it up. An answer shows that the server is serving this one and counts it
    // towards the limit of two.
    c->Write(
        PostRequest(CallXml("system.methodHelp", [](TRpcFunction& f) { f.AddItemString("x"); })));
    EXPECT_EQ(ResultOf(ReadReply(*c).body), "s:\"\"");
  }
  TTcpConnection third = Connect(srv.Port());
  // The third is turned away without a byte of reply, while the first two still hold both places.
  EXPECT_TRUE(xrtest::ClosedByPeer(third));
  // Kept-alive connections that stay idle are closed, which makes room again.
  EXPECT_TRUE(xrtest::ClosedByPeer(a));
  // ClosedByPeer waits up to 10 seconds by default, well beyond the idle limit of 3 seconds set
  // above.
  EXPECT_TRUE(xrtest::ClosedByPeer(b));
  // Their threads end and are freed; a new connection is then served (retried
  // while the ended threads are still on their way out).
  std::string result;
  // Tries at most 100 times with a pause of 100 ms after each refusal, so roughly 10 seconds. The
  // expected text s:"" is itself four characters long, so a served call ends the loop even though
  // the help it returns is empty.
  for (int attempt = 0; attempt < 100 && result.empty(); ++attempt) {
    try {
      TTcpConnection d = Connect(srv.Port());
      d.Write(
          PostRequest(CallXml("system.methodHelp", [](TRpcFunction& f) { f.AddItemString("x"); })));
      result = ResultOf(ReadReply(d).body);
    } catch (const ESocketError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_EQ(result, "s:\"\"");
}

TEST(RpcServer, RefusesAPortOutsideTheRange) {
  // Cut down to 16 bits these would turn into 65535, 0 and 4464, which are all usable values, so
  // the range has to be checked on the full int. A failed activation must leave the server
  // inactive and without a port.
  for (int port : {-1, 65536, 70000}) {
    TRpcServer s;
    s.BindAddress = "127.0.0.1";
    s.SetListenPort(port);
    EXPECT_THROW(s.SetActive(true), ESocketError) << port;
    EXPECT_FALSE(s.Active());
    EXPECT_EQ(s.BoundPort(), 0);
  }
}

// --- dispatch --------------------------------------------------------------------

struct Dispatch {
  // The counters and the plain fields below are filled by handlers in the server and read by a
  // test only once the reply to that call has arrived. They come before server so that they exist
  // when its thread starts.
  std::atomic<int> first{0}, second{0}, after{0}, async{0}, before{0};
  std::string asyncName, callerIp;
  int callerPort = 0;
  xrtest::ServerThread server{[this](TRpcServer& s) {
    auto add = [&](const char* name, TRPCMethod h) {
      TXRMethod& m = s.Methods.Add();
      m.MethodName = name;
      m.OnExecute = std::move(h);
    };
    add("Twice", [this](const std::string& name, TRpcParamList&, TRpcFunction& ret, TRpcStruct&) {
      ++first;
      // Answers the name it was handed, which shows that a handler sees the spelling of the client
      // (twice) and not that of the registered entry (Twice).
      ret.AddItemString(name);
    });
    add("TWICE", [this](const std::string&, TRpcParamList&, TRpcFunction& ret, TRpcStruct&) {
      ++second;
      ret.AddItemInteger(2);
    });
    add("Объект"_w.data(), [](const std::string&, TRpcParamList&, TRpcFunction& ret, TRpcStruct&) {
      ret.AddItemBoolean(true);
    });
    add("ThrowsAfterAdding",
        [](const std::string&, TRpcParamList&, TRpcFunction& ret, TRpcStruct&) {
          // A value is added before the throw so that the test can show the reply becoming a pure
          // fault, with the half-built result dropped.
          ret.AddItemInteger(1);
          throw EXmlRpcError("Ошибка выполнения метода"_w);
        });
    // An int is not derived from std::exception, so there is no message to pass on and the fault
    // says Unknown exception.
    add("ThrowsAnything",
        [](const std::string&, TRpcParamList&, TRpcFunction&, TRpcStruct&) { throw 42; });
    add("ReadsInt", [](const std::string&, TRpcParamList& p, TRpcFunction& ret, TRpcStruct&) {
      if (p.empty()) throw EListError(0);
      ret.AddItemInteger(p[0]->GetAsInteger());
    });
    add("Caller", [this](const std::string&, TRpcParamList&, TRpcFunction&, TRpcStruct& c) {
      callerIp = c.GetItemByName("ip").GetAsString();
      callerPort = c.GetItemByName("PORT").GetAsInteger();
    });
    // Runs once for each entry executed, whereas OnBeforeExecute runs once for the request. A call
    // that matches two entries therefore adds 2 to after and 1 to before.
    s.OnAfterExecute = [this](const std::string&, TRpcParamList&, TRpcFunction&, TRpcStruct&) {
      ++after;
    };
    s.OnBeforeExecute = [this](const std::string&, TRpcParamList&, TRpcFunction&, TRpcStruct&,
                               const std::string& request) {
      // Counts only if the hook is handed the request's XML text.
      if (request.find("methodCall") != std::string::npos) ++before;
    };
    s.OnAsyncResult = [this](const std::string& name, TRpcParamList&, TRpcFunction& ret,
                             TRpcStruct&) {
      ++async;
      // The name passed here is the call's first parameter, ReadConfiguration in the test, and not
      // AsyncResult.
      asyncName = name;
      ret.AddItemBoolean(true);
    };
  }};

  std::string Call(const std::string& xml) {
    // Each call opens a connection of its own, so a fault in one case cannot disturb the next.
    TTcpConnection c = Connect(server.Port());
    c.Write(PostRequest(xml));
    return ResultOf(ReadReply(c).body);
  }
};

TEST(RpcServerDispatch, RunsEveryEntryOfTheNameInAnyCase) {
  Dispatch d;
  // Both entries run on one answer; the last value is what a reader keeps.
  TTcpConnection c = Connect(d.server.Port());
  c.Write(PostRequest(CallXml("twice")));
  // The raw body is searched because ResultOf would show only the last of the two values.
  std::string body = ReadReply(c).body;
  EXPECT_NE(body.find("<value><string>twice</string></value>"), std::string::npos) << body;
  EXPECT_NE(body.find("<value><int>2</int></value>"), std::string::npos) << body;
  EXPECT_EQ(d.first, 1);
  EXPECT_EQ(d.second, 1);
  EXPECT_EQ(d.after, 2);
  EXPECT_EQ(d.before, 1);
  // Kept last because this call also runs the before and after hooks and would change the counts
  // checked above. It shows that names match in any case beyond ASCII letters too.
  EXPECT_EQ(d.Call(CallXml("ОБЪЕКТ"_w.data())), "b:1");
}

TEST(RpcServerDispatch, FaultsOfTheServer) {
  Dispatch d;
  // Code 1000 stands for an unregistered method, 1001 for an exception or unreadable XML, 1003 and
  // 1004 for a bad AsyncResult call. In the truncated document the two opening tags take 12
  // characters each and the x one more, so the unclosed tag starts at column 26.
  struct Case {
    std::string xml;
    std::string result;
  } cases[] = {
      {CallXml("ThrowsAfterAdding"),
       "fault(1001,\"" + std::string("Ошибка выполнения метода"_w) + "\")"},
      {CallXml("ThrowsAnything"), "fault(1001,\"Unknown exception\")"},
      {"<?xml version=\"1.0\"?><methodCall><methodName>ReadsInt</methodName><params><param>"
       "<value><int>12a</int></value></param></params></methodCall>",
       "fault(1001,\"'12a' is not a valid integer value\")"},
      {"<methodCall><methodName>x</methodName",
       "fault(1001,\"XML document is not well-formed: "
       "unclosed token (line 1, column 26)\")"},
      {CallXml("ReadsInt"), "fault(1001,\"List index out of bounds (0)\")"},
      {CallXml("Missing"),
       "fault(1000,\"Requested method was not registered on the server: Missing\")"},
      {CallXml("AsyncResult"), "fault(1003,\"Too few parameters in AsyncResult\")"},
      {CallXml("AsyncResult", [](TRpcFunction& f) { f.AddItemInteger(1); }),
       "fault(1004,\"First parameter should be async method name\")"},
      {CallXml("AsyncResult", [](TRpcFunction& f) { f.AddItemString("ReadConfiguration"); }),
       "b:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(d.Call(c.xml), c.result) << c.xml;
  // Three of the cases call AsyncResult, but those with no parameter or with an integer first are
  // answered with a fault before the hook is reached.
  EXPECT_EQ(d.async, 1);
  EXPECT_EQ(d.asyncName, "ReadConfiguration");
}

TEST(RpcServerDispatch, TellsHandlersWhoCalls) {
  Dispatch d;
  TTcpConnection c = Connect(d.server.Port());
  c.Write(PostRequest(CallXml("Caller")));
  // The reply itself is not needed; reading it makes sure the handler has stored the caller's
  // address before the fields are checked.
  ReadReply(c);
  EXPECT_EQ(d.callerIp, "127.0.0.1");
  // The port the server sees for its caller is the local port of this very connection, so the
  // check ties the answer to c and not just to the machine.
  EXPECT_EQ(d.callerPort, c.Local().Port);
}

// --- the exchange log -------------------------------------------------------------

TEST(RpcServerLog, WritesMaskedBodiesOnlyWhenSwitchedOn) {
  xrtest::TempDir dir;
  ::setenv("KESCORE_HOME", dir.Path().c_str(), 1);
  // Started after KESCORE_HOME is set, because setenv must not run while another thread may be
  // reading the environment. The variable sends the log into the temporary directory.
  EchoServer srv;
  std::string body = CallXml("Echo", [](TRpcFunction& f) {
    // Holds one member that may be logged and two that may not: a string and an array, whose
    // integer has to be masked inside its nested value.
    auto s = std::make_shared<TRpcStruct>();
    s->AddItemString("LOGIN", "admin");
    s->AddItemString("Password", "s3cret");
    auto code = std::make_shared<TRpcArray>();
    code->AddItemInteger(171);
    s->AddItemArray("Code", code);
    f.AddItemStruct(s);
  });
  // The switch is static and so shared by the whole process, which is why the test sets it
  // explicitly and turns it off again after reading the log.
  TLogFile::SetEnabled(false);
  {
    TTcpConnection c = Connect(srv.server.Port());
    c.Write(PostRequest(body));
    ReadReply(c);
  }
  EXPECT_EQ(xrtest::ReadFileBytes(dir.File("xmlrpcdata.txt")), "");
  TLogFile::SetEnabled(true);
  {
    TTcpConnection c = Connect(srv.server.Port());
    c.Write(PostRequest(body));
    ReadReply(c);
  }
  // Read as soon as the reply is in, so the server has to have written the masked request by then.
  std::string log = xrtest::ReadFileBytes(dir.File("xmlrpcdata.txt"));
  TLogFile::SetEnabled(false);
  EXPECT_NE(log.find("admin"), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.find("171"), std::string::npos);
  EXPECT_NE(log.find("<value><string>***</string></value>"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

TEST(RpcLog, ChecksumsAndLogLines) {
  // The digest is given in base64: 16 bytes become 24 characters, the last two being padding. An
  // empty text has a checksum as well.
  EXPECT_EQ(TCalcMd5Class::CalcMd5(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(TCalcMd5Class::CalcMd5("abc"), "kAFQmDzST7DWlj99KOF/cg==");
  xrtest::TempDir dir;
  ::setenv("KESCORE_HOME", dir.Path().c_str(), 1);
  TLogFile::SetEnabled(true);
  TLogFile::Write("t.txt", "A");
  TLogFile::Write("t.txt", "");
  // Of the four writes only A and B leave a line. The empty text adds nothing, not even a line
  // end, and C comes after the log is switched off.
  TLogFile::Write("t.txt", "B");
  TLogFile::SetEnabled(false);
  TLogFile::Write("t.txt", "C");
  EXPECT_EQ(xrtest::ReadFileBytes(dir.File("t.txt")), "A\r\nB\r\n");
}

TEST(RpcLog, MasksSecretMembersOnly) {
  std::string xml =
      "<member><name>UserPassword</name><value><string>pw</string></value></member>"
      "<member><name>PIN</name><value>1234</value></member>"
      "<member><name>KeyCode</name><value><array><data><value><int>1</int></value>"
      "<value><int>2</int></value></data></array></value></member>"
      "<member><name>Name</name><value><string>Ivan</string></value></member>";
  // Only the text inside the value is replaced; its tags stay, so the log still shows the type.
  // PIN has no type tag and is masked directly, both integers of the KeyCode array are masked one
  // by one, and Name passes unchanged.
  EXPECT_EQ(MaskSecrets(xml),
            "<member><name>UserPassword</name><value><string>***</string></value></member>"
            "<member><name>PIN</name><value>***</value></member>"
            "<member><name>KeyCode</name><value><array><data><value><int>***</int></value>"
            "<value><int>***</int></value></data></array></value></member>"
            "<member><name>Name</name><value><string>Ivan</string></value></member>");
  // A body cut off inside the secret (a peer that counted its length wrong)
  // is logged as it came, the secret still masked.
  EXPECT_EQ(MaskSecrets("<member><name>Password</name><value><string>pass word"),
            "<member><name>Password</name><value><string>***");
}

}  // namespace

namespace {

TEST(RpcServer, LocalAddressIsDottedIPv4OrEmpty) {
  std::string ip = TRpcServer::GetLocalIP();
  if (ip.empty()) GTEST_SKIP() << "the host name has no IPv4 address here";
  in_addr addr{};
  // inet_pton returns 1 only for a well-formed dotted address, so a host name or an IPv6 address
  // would fail here.
  EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &addr), 1) << ip;
  std::string viaClient;
  // The client's version returns 0 on success and hands the address back through its argument; it
  // has to agree with the server's.
  EXPECT_EQ(TRpcClient::GetLocalIP(viaClient), 0);
  EXPECT_EQ(viaClient, ip);
}

}  // namespace
