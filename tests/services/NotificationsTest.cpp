// The event notifications over real TCP: subscribers called from the
// notification thread, listeners called with the new and old event records,
// and their methods' failures, with Python as client and call-back servers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/events/EventRecord.h"
#include "core/events/RpcNotifications.h"
#include "platform/DateTime.h"
#include "platform/Messages.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"

using namespace kes;
using namespace kes::services::testing;

namespace {

struct TLogged {
  std::string method;
  bool incoming;
  std::string host;
  int port;
};

class Notifications : public ServicesCore {
 protected:
  void SetUp() override {
    ServicesCore::SetUp();
    // The log of code 224 goes through the main client's before-execute
    // handler, in the main thread.
    form_->RpcClient()->OnBeforeExecute = [this](rpc::TRpcFunction& call, bool incoming,
                                                 const std::string& host, int port) {
      EXPECT_EQ(std::this_thread::get_id(), mainThread_);
      logged_.push_back({call.GetObjectMethod(), incoming, host, port});
    };
  }
  // An event of `kind` with the address 2.1.3.5 at 27.12.2026 08:05:09.042.
  core::TRpcEventData Event(std::int32_t kind, std::int32_t code) {
    core::TRpcEventData d;
    d.ID = 77;
    d.Kind = kind;
    d.Address = 0x02010305;
    d.EventCode = code;
    d.Time = platform::EncodeDate(2026, 12, 27) + platform::EncodeTime(8, 5, 9, 42);
    return d;
  }
  // Handles the window's messages until `done` holds (a guard against a
  // hang, not a measured time).
  template <class Done>
  bool PumpUntil(Done done) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < guard) platform::ProcessMessages(5);
    return done();
  }

  std::thread::id mainThread_ = std::this_thread::get_id();
  std::vector<TLogged> logged_;
};

}  // namespace

TEST_F(Notifications, SubscribersOfDistributionOneGetEveryEventWhileOthersGetNone) {
  TPythonPeer py(Proxy() + R"PY(
cb = Callbacks(); zero = Callbacks()
def sub(port, method, kind):
    return {'ClientIP': '127.0.0.1', 'ClientPort': port, 'MethodName': method, 'DistributionType': kind}
# The subscriber of type 0 comes first: it would be called before the other.
print(p.Subscribe(sub(zero.port, 'Ev0', 0))['Result'])
print(p.Subscribe(sub(cb.port, 'Ev', 1))['Result'], p.Subscribe(sub(cb.port, 'Ev', 1))['Result'])
print(cb.port)
sys.stdin.readline()
for method, params in cb.calls(2):
    n = params[0]
    e = n['EventData']
    print(method, sorted(n), n['ServerPort'], list(e), e['Address'], e['EventRpcType'], e['EventID'], e['TimeStamp'])
print(len(zero.bodies))
print(p.Unsubscribe(sub(cb.port, 'Ev', 1))['Result'], p.Unsubscribe(sub(cb.port, 'Ev', 1))['Result'])
)PY");
  EXPECT_EQ(py.Line(), "True");
  EXPECT_EQ(py.Line(), "True False");
  const int port = std::stoi(py.Line());
  // Refused ones between them: a loop event of an address no device holds,
  // an access event without its block. Were they queued, they would be
  // the first calls.
  form_->QueueRpcEvent(Event(4, 101));
  form_->QueueRpcEvent(Event(22, 500));
  form_->QueueRpcEvent(Event(14, 400));
  form_->QueueRpcEvent(Event(4, 360));
  py.Send("go");
  const std::string keys = "['EventData', 'ServerIP', 'ServerPort'] " + std::to_string(Port());
  const std::string address = "{'ComAddr': 2, 'PultAddr': 1, 'DevAddr': 3, 'AggrAddr': 5}";
  const std::string stamp = "27.12.2026 08:05:09:42";
  EXPECT_EQ(py.Line(), "Ev " + keys +
                           " ['DataType', 'Address', 'EventRpcType', 'EventID', "
                           "'TimeStamp'] " +
                           address + " CommOutKey 500 " + stamp);
  EXPECT_EQ(py.Line(), "Ev " + keys +
                           " ['DataType', 'Address', 'EventRpcType', 'EventID', "
                           "'TimeStamp'] " +
                           address + " NewEvent 360 " + stamp)
      << "a scenario start without its record has no ScriptName";
  EXPECT_EQ(py.Line(), "0");
  EXPECT_EQ(py.Line(), "True False");
  EXPECT_TRUE(PumpUntil([&] { return logged_.size() >= 2; }));
  ASSERT_EQ(logged_.size(), 2u);
  for (const TLogged& l : logged_) {
    EXPECT_EQ(l.method, "Ev");
    EXPECT_TRUE(l.incoming);
    EXPECT_EQ(l.host, "127.0.0.1");
    EXPECT_EQ(l.port, port);
  }
  EXPECT_EQ(form_->TransmitEvents()->Snapshot().size(), 1u);
}

TEST_F(Notifications, ASubscriberThatCannotBeReachedIsTriedFiveTimesThenRemoved) {
  TPythonPeer py(Proxy() + R"PY(
import socket
# Takes each connection and closes it unanswered.
lsn = socket.socket(); lsn.bind(('127.0.0.1', 0)); lsn.listen(16)
taken = []
def serve():
    while True:
        c, _ = lsn.accept(); taken.append(1); c.close()
threading.Thread(target=serve, daemon=True).start()
ok = Callbacks()
print(p.Subscribe({'ClientIP': '127.0.0.1', 'ClientPort': lsn.getsockname()[1], 'MethodName': 'Ev', 'DistributionType': 1})['Result'])
print(p.Subscribe({'ClientIP': '127.0.0.1', 'ClientPort': ok.port, 'MethodName': 'Ok', 'DistributionType': 1})['Result'])
sys.stdin.readline()
print(len(ok.calls(2)), len(taken))
)PY");
  EXPECT_EQ(py.Line(), "True");
  EXPECT_EQ(py.Line(), "True");
  form_->QueueRpcEvent(Event(22, 1));
  form_->QueueRpcEvent(Event(22, 2));
  py.Send("go");
  // The second notification finds the dead subscriber gone: five
  // connections in all, and the next subscriber served both times.
  EXPECT_EQ(py.Line(), "2 5");
  ASSERT_EQ(form_->TransmitEvents()->Snapshot().size(), 1u);
  EXPECT_EQ(form_->TransmitEvents()->Snapshot()[0]->MethodName, "Ok");
}

TEST_F(Notifications, ListenersAreCalledOncePerNewOrOldRecordAndUnsignRemovesOne) {
  TPythonPeer py(Proxy() + R"PY(
cb = Callbacks()
print(p.EventNotifySign('127.0.0.1', cb.port, 'L'), p.EventNotifySign('127.0.0.1', cb.port, 'L'))
sys.stdin.readline()
for method, params in cb.calls(2):
    l = params[0]
    print(method, list(l))
    print(l['type'], l['event'], l['renameEvent'], l['objType'], int(l['objAddr']), l['id'], l['index'], int(l['date']))
print(p.EventNotifyUnsign())
sys.stdin.readline()
for method, params in cb.calls(3)[2:]:
    print(method, params[0]['type'], params[0]['event'])
for call in ["p.EventNotifySign('127.0.0.1', cb.port)", "p.EventNotifySign('192.0.2.1', cb.port, 'L')"]:
    try:
        eval(call); print('answered')
    except xmlrpc.client.Fault as f:
        print(f.faultCode)
)PY");
  EXPECT_EQ(py.Line(), "() ()");  // no result set
  EXPECT_EQ(form_->EventListeners().size(), 2u);
  core::TEventBody body;
  body.Event = 17;
  body.RenameID = 9;
  body.SourceKind = 3;
  body.Time = platform::EncodeDate(2026, 12, 27);
  form_->SendEventRecord(41, core::kRecNewEvent, 0x02010305, 0, body, nullptr, 6);
  // A record of another type reaches no listener.
  form_->SendEventRecord(41, core::kRecLoopState, 0x02010305, 0, core::TObjectStateBody{}, nullptr,
                         6);
  py.Send("go");
  const std::string members =
      "L ['type', 'fromHozOrg', 'fromComp', 'event', 'renameEvent', 'date', 'objType', 'objAddr', "
      "'id', 'index', 'keyCode', 'codes', 'passId', 'rID', 'pId', 'apId', 'etc']";
  const std::string values = "new 17 9 3 " + std::to_string(0x02010305) + " 41 6 " +
                             std::to_string(static_cast<int>(platform::EncodeDate(2026, 12, 27)));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(py.Line(), members);
    EXPECT_EQ(py.Line(), values);
  }
  EXPECT_EQ(py.Line(), "()");
  EXPECT_EQ(form_->EventListeners().size(), 1u);
  form_->SendEventRecord(41, core::kRecOldEvent, 0x02010305, 0, body, nullptr, 6);
  py.Send("go");
  EXPECT_EQ(py.Line(), "L old 17");
  // Too few parameters, a host call-backs may not go to: fault 1001.
  EXPECT_EQ(py.Line(), "1001");
  EXPECT_EQ(py.Line(), "1001");
  EXPECT_EQ(form_->EventListeners().size(), 1u);
}

TEST_F(Notifications, SubscribeRefusesMissingParametersMembersAndForeignHosts) {
  TPythonPeer py(Proxy() + R"PY(
cases = [
    "p.Subscribe()",
    "p.Subscribe({'ClientIP': '127.0.0.1', 'ClientPort': 9, 'MethodName': 'Ev'})",
    "p.Subscribe({'ClientIP': '192.0.2.1', 'ClientPort': 9, 'MethodName': 'Ev', 'DistributionType': 1})",
    "p.Subscribe({'ClientIP': '127.0.0.1', 'ClientPort': 0, 'MethodName': 'Ev', 'DistributionType': 1})",
    "p.Unsubscribe()",
]
for c in cases:
    try:
        print(eval(c))
    except xmlrpc.client.Fault as f:
        print(f.faultCode, 'fault')
)PY");
  std::vector<std::string> lines = py.Rest();
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  for (const std::string& l : lines) EXPECT_EQ(l.substr(0, 2), "1 ") << l;
  EXPECT_TRUE(form_->TransmitEvents()->Snapshot().empty());
}

TEST(NotificationQueue, HoldsAtMostItsBoundAndOnlyDistinctSubscribers) {
  core::TTransmitEventThread thread;  // not started: nothing is taken away
  auto s = std::make_shared<core::TRpcSubscriber>();
  s->ClientIP = "127.0.0.1";
  s->ClientPort = 9;
  s->MethodName = "Ev";
  s->DistributionType = 1;
  EXPECT_TRUE(thread.AddSubscriber(s));
  auto same = std::make_shared<core::TRpcSubscriber>(*s);
  same->ErrorCount = 3;  // not compared
  EXPECT_FALSE(thread.AddSubscriber(same));
  for (const auto& other : {std::string("ev"), std::string("Ev ")}) {
    auto o = std::make_shared<core::TRpcSubscriber>(*s);
    o->MethodName = other;  // compared exactly
    EXPECT_TRUE(thread.AddSubscriber(o));
  }
  for (std::size_t i = 0; i < core::TTransmitEventThread::kMaxQueued; ++i)
    ASSERT_TRUE(thread.Enqueue(std::make_shared<rpc::TRpcStruct>()));
  EXPECT_TRUE(thread.QueueFull());
  EXPECT_FALSE(thread.Enqueue(std::make_shared<rpc::TRpcStruct>()));
  EXPECT_EQ(thread.QueueLength(), core::TTransmitEventThread::kMaxQueued);
  EXPECT_TRUE(thread.RemoveSubscriber(*same));
  EXPECT_FALSE(thread.RemoveSubscriber(*same));
}

TEST_F(Notifications, WithoutSubscribersNothingIsQueued) {
  form_->QueueRpcEvent(Event(22, 500));
  EXPECT_EQ(form_->TransmitEvents()->QueueLength(), 0u);
}

// A port on loopback whose connections wait in the backlog, accepted by the
// kernel and never answered; the socket closes with the object.
struct TBacklogPort {
  TBacklogPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
      return;
    port = ntohs(at.sin_port);
  }
  ~TBacklogPort() { Close(); }
  // The waiting connections are reset: a call in one fails at once.
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd = -1;
  int port = 0;
};

// Waits until `settled` holds (a guard against a hang, not a measured time).
template <class Settled>
void WaitUntil(Settled settled) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!settled() && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A subscriber that takes the connection and never answers: its sender waits
// in its first call, and what comes meanwhile fills its queue up to the
// bound; the rest is dropped and counted, never held.
TEST(NotificationQueue, AStuckSubscriberHoldsAtMostItsBoundAndCountsWhatItDrops) {
  TBacklogPort backlog;
  ASSERT_NE(backlog.port, 0);
  core::TTransmitEventThread thread;
  auto stuck = std::make_shared<core::TRpcSubscriber>();
  stuck->ClientIP = "127.0.0.1";
  stuck->ClientPort = backlog.port;
  stuck->MethodName = "Ev";
  stuck->DistributionType = 1;
  ASSERT_TRUE(thread.AddSubscriber(stuck));
  thread.Start();
  constexpr std::size_t kBound = core::TTransmitEventThread::kMaxQueuedPerSubscriber;
  constexpr std::size_t kTotal = kBound + 50;
  for (std::size_t i = 0; i < kTotal; ++i) {
    auto data = std::make_shared<rpc::TRpcStruct>();
    data->AddItemString("DataType", "OnEvent");
    data->AddItemInteger("EventID", static_cast<std::int32_t>(i));
    auto n = std::make_shared<rpc::TRpcStruct>();
    n->AddItemStruct("EventData", data);
    ASSERT_TRUE(thread.Enqueue(n));
  }
  // The one its sender took into the call is neither queued nor dropped.
  WaitUntil([&] { return thread.QueuedFor(*stuck) + thread.DroppedFor(*stuck) >= kTotal - 1; });
  EXPECT_EQ(thread.QueuedFor(*stuck), kBound);
  EXPECT_EQ(thread.DroppedFor(*stuck), kTotal - kBound - 1);
  EXPECT_EQ(thread.QueueLength(), 0u);
  backlog.Close();
  thread.Stop();
}

// The same for a listener of EventNotifySign, beside one that is gone (its
// port closed): each has its own queue, and the stuck one's stays within
// its bound while the other's is worked off to the end.
TEST(NotificationQueue, AStuckListenerHoldsAtMostItsBoundAndHoldsBackNoOtherListener) {
  TBacklogPort backlog;
  ASSERT_NE(backlog.port, 0);
  int gonePort = 0;
  {
    const TBacklogPort gone;
    gonePort = gone.port;
  }
  core::TEventListeners listeners;
  listeners.Add({"127.0.0.1", "L", backlog.port});
  listeners.Add({"127.0.0.1", "L", gonePort});
  constexpr std::size_t kBound = core::TEventListeners::kMaxQueuedPerListener;
  constexpr std::size_t kTotal = kBound + 50;
  for (std::size_t i = 0; i < kTotal; ++i) {
    auto record = std::make_shared<rpc::TRpcStruct>();
    record->AddItemInteger("event", static_cast<std::int32_t>(i));
    listeners.Notify(record);
  }
  WaitUntil([&] {
    return listeners.QueuedFor(0) + listeners.DroppedFor(0) >= kTotal - 1 &&
           listeners.QueuedFor(1) == 0;
  });
  EXPECT_EQ(listeners.QueuedFor(0), kBound);
  EXPECT_EQ(listeners.DroppedFor(0), kTotal - kBound - 1);
  // The gone one's calls fail at once and its queue empties; whether it
  // also dropped some while the loop above outran it depends on the machine.
  EXPECT_EQ(listeners.QueuedFor(1), 0u);
  // Removing the stuck one does not wait for its call under way.
  EXPECT_TRUE(listeners.RemoveFirstOf("127.0.0.1"));
  EXPECT_EQ(listeners.size(), 1u);
  backlog.Close();
}
