// Mutated documents and HTTP heads from a fixed seed, through real TCP
// connections: the server answers every request with a document our own
// reader reads, or closes the connection; it never crashes, hangs or keeps a
// thread. The client, given mutated replies, returns or raises.
// KESCORE_FUZZ_ITERATIONS raises the number of rounds and KESCORE_FUZZ_SEED
// changes the sequence (for a sanitizer run).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "ClientSupport.h"
#include "ServerSupport.h"
#include "TestSupport.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "tests/FuzzRounds.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcLog.h"

using namespace kes::platform;
using namespace kes::rpc;

using xrtest::CallXml;

namespace {

using kes::test::FuzzIterations;
using kes::test::FuzzSeed;

int ThreadCount() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

// Waits (generously) for the process to be back at `threads` threads.
bool ThreadsReturnTo(int threads) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadCount() > threads) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Documents to start from: every kind of value, nested, in our own layout
// and in the compact one of other peers.
std::vector<std::string> Seeds() {
  std::vector<std::string> seeds;
  seeds.push_back(CallXml("Echo", [](TRpcFunction& f) {
    auto s = std::make_shared<TRpcStruct>();
    s->AddItemString("Name", "a<b & \"c\"");
    s->AddItemInteger("Count", -7);
    s->AddItemDouble("Rate", 2.5);
    s->AddItemBoolean("Ok", true);
    s->AddItemDateTime("When", 45306.5);
    s->AddItemBase64("Data", std::string(100, '\x01'));
    s->AddItemString("Password", "secret");
    auto a = std::make_shared<TRpcArray>();
    a->AddItemInteger(1);
    a->AddItemString("");
    a->AddItemBase64("xyz");
    a->AddItemStruct(std::make_shared<TRpcStruct>());
    s->AddItemArray("Items", a);
    f.AddItemStruct(s);
    f.AddItemString("   ");
    f.AddItemArray(std::make_shared<TRpcArray>());
  }));
  seeds.push_back(
      "<?xml version='1.0'?>\n<methodCall>\n<methodName>Echo</methodName>\n<params>\n"
      "<param>\n<value><struct><member><name>k&amp;&lt;</name><value><i4>5</i4></value></member>"
      "<member><name>s</name><value><string>\xd0\x9f\xd1\x80\xd0\xb8</string></value></member>"
      "</struct></value>\n</param>\n<param>\n<value><array><data><value>x</value><value><nil/>"
      "</value></data></array></value>\n</param>\n</params>\n</methodCall>\n");
  seeds.push_back(CallXml("system.methodHelp", [](TRpcFunction& f) { f.AddItemString("Echo"); }));
  seeds.push_back(CallXml("AsyncResult", [](TRpcFunction& f) { f.AddItemInteger(3); }));
  return seeds;
}

const char* const kPieces[] = {
    "<value>",
    "</value>",
    "<struct>",
    "</struct>",
    "<array>",
    "</array>",
    "<data>",
    "</data>",
    "<member>",
    "</member>",
    "<name>",
    "</name>",
    "<string>",
    "</string>",
    "<int>",
    "</int>",
    "<nil/>",
    "[NULL]",
    "<string></string>",
    "<value> </value>",
    "<![CDATA[x",
    "]]>",
    "<!--",
    "-->",
    "&amp;",
    "&#13;",
    "&#0;",
    "&lt;",
    "&bogus;",
    "<!DOCTYPE a [<!ENTITY e \"x\">]>",
    "\r",
    "\r\n",
    "\0",
    "\xff",
    "\xd0",
    "<?pi x?>",
    "<a b=\">\"\r\n>",
    "<methodName>",
    "</params>",
    "<params>",
    "<param>",
    "</param>",
    "<dateTime.iso8601>2024",
    "faultCode",
    "<boolean>2</boolean>",
    "<double>1e999</double>",
    "<int>99999999999</int>",
};

std::string Mutate(std::string doc, std::mt19937& rng) {
  auto pick = [&](std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const int steps = 1 + static_cast<int>(pick(4));
  for (int s = 0; s < steps; ++s) {
    std::size_t at = pick(doc.size() + 1);
    switch (pick(6)) {
      case 0:  // flip a byte
        if (!doc.empty()) doc[pick(doc.size())] = static_cast<char>(pick(256));
        break;
      case 1:  // insert a piece of markup
        doc.insert(at, kPieces[pick(std::size(kPieces))]);
        break;
      case 2:  // cut a range
        doc.erase(at, pick(64));
        break;
      case 3:  // repeat a range (deeper nesting, more members)
        if (at < doc.size()) {
          std::string part = doc.substr(at, pick(200));
          for (std::size_t k = pick(8); k > 0; --k) doc.insert(at, part);
        }
        break;
      case 4:  // truncate
        doc.resize(at);
        break;
      default:  // nest deeply
        for (std::size_t k = pick(300); k > 0; --k) doc.insert(at, "<value><array><data>");
        break;
    }
  }
  return doc;
}

// A request head around a body, sometimes with a wrong length, a checksum,
// header names in odd case, a GET line or lines of noise.
std::string Head(const std::string& body, std::mt19937& rng) {
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  std::string head = pick(8) == 0 ? "GET /x" + std::to_string(pick(100)) + " HTTP/1.1\r\n"
                                  : "POST /RPC2 HTTP/1.1\r\n";
  std::size_t length = body.size();
  switch (pick(8)) {
    case 0:
      length = pick(body.size() + 1);
      break;
    case 1:
      head += "Content-Length: " + std::to_string(body.size() + 1 + pick(50)) + "\r\n";
      length = static_cast<std::size_t>(-1);
      break;
    case 2:
      head += "content-length:\t" + std::to_string(length) + "  \r\n";
      length = static_cast<std::size_t>(-1);
      break;
    case 3:
      head += "Content-Length: x" + std::to_string(length) + "\r\n";
      length = static_cast<std::size_t>(-1);
      break;
    default:
      break;
  }
  if (length != static_cast<std::size_t>(-1))
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  switch (pick(6)) {
    case 0:
      head += "Content-MD5: " + TCalcMd5Class::CalcMd5(body) + "\r\n";
      break;
    case 1:
      head += "Content-MD5: " + TCalcMd5Class::CalcMd5(body + "x") + "\r\n";
      break;
    case 2:
      head += "Content-MD5:\r\n";
      break;
    case 3:
      head += "X-" + std::string(pick(9000), 'n') + ": v\r\n";
      break;
    default:
      break;
  }
  for (std::size_t k = pick(12) == 0 ? pick(120) : 0; k > 0; --k) head += "X-Noise: 1\r\n";
  return head + "\r\n" + body;
}

TEST(HostileInput, ServerAnswersReadablyOrClosesAndKeepsNoThread) {
  xrtest::TempDir home;
  setenv("KESCORE_HOME", home.Path().c_str(), 1);
  TLogFile::SetEnabled(true);  // the masking of logged bodies sees every document too
  // A sanitizer's runtime starts a thread of its own with the first thread
  // made; one made and joined here keeps it out of the count.
  std::thread([] {}).join();
  const int threadsBefore = ThreadCount();
  {
    xrtest::ServerThread srv([](TRpcServer& s) {
      s.Limits.IoTimeoutMs = 300;
      s.Limits.IdleTimeoutMs = 2000;
      TXRMethod& m = s.Methods.Add();
      m.MethodName = "Echo";
      m.OnExecute = [](const std::string&, TRpcParamList& params, TRpcFunction& ret,
                       TRpcStruct& caller) {
        auto who = std::make_shared<TRpcStruct>();
        who->Assign(caller);
        ret.AddItemStruct(who);
        for (auto& p : params) {
          auto copy = std::make_unique<TRpcArrayItem>();
          copy->Assign(*p);
          ret.AddItem(std::move(copy));
        }
      };
    });
    const std::vector<std::string> seeds = Seeds();
    std::mt19937 rng(FuzzSeed(20261221));
    const int rounds = FuzzIterations(400);
    int answered = 0, closed = 0;
    std::optional<TTcpConnection> conn;
    for (int i = 0; i < rounds; ++i) {
      std::string body = Mutate(seeds[rng() % seeds.size()], rng);
      std::string request = Head(body, rng);
      if (!conn) conn = xrtest::Connect(srv.Port(), 10000);
      try {
        conn->Write(request);
        if (rng() % 4 == 0) conn->ShutdownWrite();
        xrtest::HttpReply r = xrtest::ReadReply(*conn);
        if (r.headers.count("Content-Type") && r.headers["Content-Type"] == " text/xml") {
          TRpcClientParser p;
          try {
            p.Parse(r.body);
          } catch (const std::exception& e) {
            ADD_FAILURE() << "round " << i << ": the answer cannot be read: " << e.what()
                          << "\n--- request body:\n"
                          << body << "\n--- answer:\n"
                          << r.body;
          }
          ++answered;
        }
        if (request.rfind("GET ", 0) == 0 || rng() % 4 == 0) conn.reset();
      } catch (const ESocketError& e) {
        // Closed (or refused before all was written): the server ended the connection.
        ASSERT_TRUE(e.Kind() == TSocketErrorKind::Closed || e.Kind() == TSocketErrorKind::Reset)
            << "round " << i << ": " << e.what();
        ++closed;
        conn.reset();
      }
    }
    conn.reset();
    EXPECT_GT(answered, rounds / 10);
    EXPECT_GT(closed, 0);
    // Still serving.
    TTcpConnection c = xrtest::Connect(srv.Port());
    c.Write(xrtest::PostRequest(CallXml("Echo", [](TRpcFunction& f) { f.AddItemInteger(1); })));
    TRpcClientParser p;
    p.Parse(xrtest::ReadReply(c).body);
    EXPECT_EQ(p.GetResult()->GetAsInteger(), 1);
  }
  TLogFile::SetEnabled(false);
  EXPECT_TRUE(ThreadsReturnTo(threadsBefore))
      << ThreadCount() << " threads, " << threadsBefore << " before";
}

TEST(HostileInput, ClientReturnsOrRaisesOnMutatedReplies) {
  const std::string good = [] {
    TRpcFunction f;
    auto s = std::make_shared<TRpcStruct>();
    s->AddItemString("a", "x&y");
    auto a = std::make_shared<TRpcArray>();
    a->AddItemBase64("bytes");
    a->AddItemDouble(-1.25);
    s->AddItemArray("list", a);
    f.AddItemStruct(s);
    return f.GetResponseXML();
  }();
  std::mt19937 rng(FuzzSeed(1221));
  const int rounds = FuzzIterations(150);
  const int queued = 40;  // asynchronous calls after the synchronous ones
  std::vector<std::string> replies;
  for (int i = 0; i < rounds + queued; ++i) {
    std::string reply = xrtest::ReplyWith(Mutate(good, rng), rng() % 2 == 0);
    if (rng() % 3 == 0) reply = Mutate(reply, rng);  // the head too
    replies.push_back(std::move(reply));
  }
  xrtest::FakePeer peer([&](TTcpConnection& conn, int, xrtest::FakePeer& p) {
    try {
      for (;;) {
        std::size_t n = p.Requests().size();
        p.Read(conn);
        if (n >= replies.size()) return;
        conn.Write(replies[n]);
      }
    } catch (const std::exception&) {
    }
  });
  TRpcClient c;
  c.ReadTimeoutMs = 500;
  for (int i = 0; i < rounds; ++i) {
    TRpcFunction f;
    f.SetObjectMethod("M");
    try {
      IRpcResult r = c.Execute(&f, false, "127.0.0.1", peer.Port());
      ASSERT_TRUE(r);
    } catch (const std::exception&) {
      // A transport or conversion error: the caller is told.
    }
  }
  // Queued calls: each one's result reaches its handler, whatever came back.
  int delivered = 0;
  for (int i = 0; i < queued; ++i) {
    TRpcFunction f;
    f.SetObjectMethod("M");
    c.ExecuteAsync(f.GetRequestXML(), "127.0.0.1", peer.Port(), "M",
                   [&](TRpcClient&, const std::string&, const std::string&, const std::string&,
                       IRpcResult r, int) {
                     EXPECT_TRUE(r);
                     ++delivered;
                   });
  }
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (delivered < queued && std::chrono::steady_clock::now() < limit) ProcessMessages(10);
  EXPECT_EQ(delivered, queued);
}

}  // namespace
