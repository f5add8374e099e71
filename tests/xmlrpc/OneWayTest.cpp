// One-way calls of the client (updates nobody waits for) against real TCP
// peers: their place among the other queued calls, the silence of their
// results and failures, the queue's bound, and the calls that follow a
// failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ClientSupport.h"
#include "TestSupport.h"
#include "platform/Messages.h"
#include "xmlrpc/RpcClient.h"

using namespace kes::platform;
using namespace kes::rpc;

using xrtest::FakePeer;
using xrtest::FakeRequest;
using xrtest::PumpUntil;
using xrtest::ReplyWith;

namespace {

const char* const kAnswer =
    "<?xml version=\"1.0\"?><methodResponse><params><param><value><int>7</int></value>"
    "</param></params></methodResponse>";

// Answers every request it reads.
FakePeer::Serve Answering() {
  return [](TTcpConnection& conn, int, FakePeer& p) {
    for (;;) {
      p.Read(conn);
      conn.Write(ReplyWith(kAnswer));
    }
  };
}

// The method names of the requests, in the order the peer read them.
std::vector<std::string> Methods(FakePeer& peer) {
  std::vector<std::string> names;
  for (const FakeRequest& r : peer.Requests()) {
    const auto from = r.body.find("<methodName>");
    const auto to = r.body.find("</methodName>");
    names.push_back(from == std::string::npos || to == std::string::npos
                        ? std::string("?")
                        : r.body.substr(from + 12, to - from - 12));
  }
  return names;
}

// Records what the client's events deliver.
struct Heard {
  std::vector<std::string> results, errors;
  void Attach(TRpcClient& c) {
    c.OnGetASYNCHResult = [this](const std::string& guid, const std::string&, const std::string&,
                                 IRpcResult) { results.push_back(guid); };
    c.OnError = [this](const std::exception*, const std::string& guid, const std::string&,
                       const std::string&, int, int) { errors.push_back(guid); };
  }
};

std::string Queue(TRpcClient& c, int port, const char* method) {
  TRpcFunction f;
  f.SetObjectMethod(method);
  c.Execute(&f, true, "127.0.0.1", port);
  return c.LastGuid();
}

TRpcParameters Text(std::string text) {
  return [text](TRpcFunction& call) { call.AddItemString(text); };
}

TEST(RpcClientOneWay, KeepsItsPlaceInTheQueueAndRaisesNoEvent) {
  FakePeer peer(Answering());
  TRpcClient c;
  Heard heard;
  heard.Attach(c);
  TRpcFunction first;
  first.SetObjectMethod("A");
  first.AddItemInteger(1);
  EXPECT_TRUE(c.ExecuteOneWay(first, "127.0.0.1", peer.Port()));
  EXPECT_EQ(first.GetCount(), 1) << "the function stays the caller's";
  const std::string b = Queue(c, peer.Port(), "B");
  EXPECT_TRUE(c.ExecuteOneWay("C", Text("x<y"), "127.0.0.1", peer.Port()));
  EXPECT_TRUE(c.ExecuteOneWay("D", Text("d"), "127.0.0.1", peer.Port()));
  EXPECT_EQ(c.LastGuid(), b) << "a one-way call has no GUID";
  const std::string e = Queue(c, peer.Port(), "E");
  // E's result is posted after anything C and D could have posted.
  ASSERT_TRUE(PumpUntil([&] { return heard.results.size() == 2; }));
  EXPECT_EQ(Methods(peer), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  EXPECT_EQ(heard.results, (std::vector<std::string>{b, e}));
  EXPECT_TRUE(heard.errors.empty());
  const std::vector<FakeRequest> got = peer.Requests();
  ASSERT_EQ(got.size(), 5u);
  // Parameters filled in by the worker are written as any others.
  EXPECT_NE(got[2].body.find("<string>x&lt;y</string>"), std::string::npos) << got[2].body;
  EXPECT_NE(got[0].body.find("<int>1</int>"), std::string::npos) << got[0].body;
}

TEST(RpcClientOneWay, ADeadServerFailsThemSilentlyAndLaterCallsStillGo) {
  FakePeer live(Answering());
  const int dead = xrtest::DeadPort();
  TRpcClient c;
  Heard heard;
  heard.Attach(c);
  for (const char* m : {"dead1", "dead2"})
    EXPECT_TRUE(c.ExecuteOneWay(m, Text(m), "127.0.0.1", dead));
  const std::string told = Queue(c, dead, "dead3");
  EXPECT_TRUE(c.ExecuteOneWay("live1", Text("1"), "127.0.0.1", live.Port()));
  ASSERT_TRUE(PumpUntil([&] { return !heard.errors.empty() && live.Requests().size() == 1; }));
  EXPECT_EQ(heard.errors, std::vector<std::string>{told}) << "only the call with a GUID is told";
  // Queued while the worker rests after the failure: sent all the same.
  EXPECT_TRUE(c.ExecuteOneWay("live2", Text("2"), "127.0.0.1", live.Port()));
  const std::string last = Queue(c, live.Port(), "live3");
  ASSERT_TRUE(PumpUntil([&] { return heard.results.size() == 2; }));
  EXPECT_EQ(heard.results, (std::vector<std::string>{told, last}));
  EXPECT_EQ(Methods(live), (std::vector<std::string>{"live1", "live2", "live3"}));
  EXPECT_EQ(c.QueueLength(), 0u);
  EXPECT_EQ(c.RefusedCalls(), 0u);
}

TEST(RpcClientOneWay, AFullQueueTurnsCallsAwayAndSendsTheRestOnceThePeerAnswers) {
  std::atomic<bool> release{false};
  FakePeer peer([&](TTcpConnection& conn, int, FakePeer& p) {
    for (;;) {
      p.Read(conn);
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      conn.Write(ReplyWith(kAnswer));
    }
  });
  TRpcClient c;
  c.MaxQueueLength = 5;
  Heard heard;
  heard.Attach(c);
  EXPECT_TRUE(c.ExecuteOneWay("held", Text("0"), "127.0.0.1", peer.Port()));
  ASSERT_TRUE(PumpUntil([&] { return peer.Requests().size() == 1; }));
  // The call in its exchange keeps its place: four more fit.
  std::vector<bool> taken;
  for (int i = 1; i <= 7; ++i)
    taken.push_back(c.ExecuteOneWay("q" + std::to_string(i), Text("q"), "127.0.0.1", peer.Port()));
  EXPECT_EQ(taken, (std::vector<bool>{true, true, true, true, false, false, false}));
  EXPECT_EQ(c.QueueLength(), 5u);
  EXPECT_EQ(c.RefusedCalls(), 3u);
  // A call with a GUID turned away is still told, as before.
  const std::string refused = Queue(c, peer.Port(), "refused");
  ASSERT_TRUE(PumpUntil([&] { return heard.results.size() == 1; }));
  EXPECT_EQ(heard.errors, std::vector<std::string>{refused});
  EXPECT_EQ(c.RefusedCalls(), 4u);
  release = true;
  ASSERT_TRUE(PumpUntil([&] { return c.QueueLength() == 0 && peer.Requests().size() == 5; }));
  EXPECT_EQ(Methods(peer), (std::vector<std::string>{"held", "q1", "q2", "q3", "q4"}));
}

TEST(RpcClientOneWay, ParametersThatRaiseDropOnlyTheirCall) {
  FakePeer peer(Answering());
  auto raising = [](TRpcFunction&) { throw std::runtime_error("no value"); };
  struct Case {
    const char* name;
    bool hooked;  // OnSendXML set: the call is made in the calling thread
    bool queued;
  };
  for (const Case& k : {Case{"in the worker", false, true}, Case{"in the caller", true, false}}) {
    SCOPED_TRACE(k.name);
    TRpcClient c;
    std::vector<std::string> sent;
    if (k.hooked) c.OnSendXML = [&](const std::string& xml) { sent.push_back(xml); };
    const std::size_t before = peer.Requests().size();
    EXPECT_EQ(c.ExecuteOneWay("Bad", raising, "127.0.0.1", peer.Port()), k.queued);
    EXPECT_TRUE(c.ExecuteOneWay("Next", Text("n"), "127.0.0.1", peer.Port()));
    ASSERT_TRUE(PumpUntil([&] { return c.QueueLength() == 0 && peer.Requests().size() > before; }));
    EXPECT_EQ(Methods(peer).back(), "Next");
    EXPECT_EQ(peer.Requests().size(), before + 1);
    if (k.hooked) {
      // The hook saw the text in the calling thread, before ExecuteOneWay returned.
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], peer.Requests().back().body);
    }
  }
}

}  // namespace
