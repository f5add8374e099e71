// The asynchronous answers of pending requests, to call-back servers that
// keep every raw body, and the main table over real TCP.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "devconf/kesent.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "services/FailureForms.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;
using rpc::PRpcStruct;
using rpc::TRpcFunction;
using rpc::TRpcParamList;
using rpc::TRpcStruct;

namespace {

// A request parameter list of structs, each {IPSERVER, PORTSERVER,
// ENDPOINT, MethodNameForAnswer, Tag} with the values given.
struct TCallback {
  std::string host;
  int port;
  std::string endPoint;
  std::string answer;
};

// Turns each call-back into one struct parameter. An empty host, a zero port or an empty answer
// name leaves that member out altogether, which is how a test makes an incomplete request;
// ENDPOINT is written even when empty. Tag counts from 1 in list order.
TRpcParamList Request(const std::vector<TCallback>& structs) {
  TRpcParamList params;
  int tag = 0;
  for (const auto& c : structs) {
    auto s = std::make_shared<TRpcStruct>();
    if (!c.host.empty()) s->AddItemString("IPSERVER", c.host);
    if (c.port != 0) s->AddItemInteger("PORTSERVER", c.port);
    s->AddItemString("ENDPOINT", c.endPoint);
    if (!c.answer.empty()) s->AddItemString("MethodNameForAnswer", c.answer);
    s->AddItemInteger("Tag", ++tag);
    auto p = std::make_unique<rpc::TRpcResult>();
    p->SetAsPlainStruct(s);
    params.push_back(std::move(p));
  }
  return params;
}

class AsyncAnswers : public ServicesCore {
 protected:
  // Registers a request as if it came from peer and returns the id that SendAsyncAnswer and
  // IndexOf take. caller_ is cleared first because a test may push more than once with the same
  // struct.
  std::int64_t Push(const std::vector<TCallback>& structs, const std::string& peer = "127.0.0.1") {
    params_ = Request(structs);
    caller_.Clear();
    caller_.AddItemString("IP", peer);
    caller_.AddItemInteger("Port", 40000);
    TRpcCall call{method_, params_, result_, caller_};
    return services_.PushRequest(call);
  }
  PRpcStruct Data() {
    auto d = std::make_shared<TRpcStruct>();
    d->AddItemInteger("Value", 5);
    d->AddItemInteger("MessageType", 9);  // written twice: data members are not merged
    return d;
  }
  // Counts lines, not occurrences: the comparison adds 0 or 1, so a line holding the text twice
  // counts once.
  std::size_t MonitorLinesWith(const std::string& text) {
    std::size_t n = 0;
    for (const auto& l : form_->MonitorPage().Lines()) n += l.find(text) != std::string::npos;
    return n;
  }

  const std::string method_ = "GetDeviceListAsync";
  TRpcParamList params_;
  TRpcFunction result_;
  TRpcStruct caller_;
};

}  // namespace

TEST_F(AsyncAnswers, EachStructGetsItsCallBackTheFirstTheDataAndTheFinalOneEndsTheRequest) {
  TPythonPeer py(R"PY(
cb = Callbacks()
print(cb.port)
sys.stdin.readline()
for path, body in cb.wait(4):
    params, method = xmlrpc.client.loads(body.decode('cp1251'))
    names = [n.split('</name>')[0] for n in body.decode('cp1251').split('<name>')[1:]]
    print(path, method, params[0]['Result'], ','.join(names))
)PY");
  // The script prints its port and then waits on its input, so the port can go into the request
  // first.
  const int port = std::stoi(py.Line());
  const std::int64_t id =
      Push({{"127.0.0.1", port, "/first", "Ans"}, {"127.0.0.1", port, "", "Ans2"}});
  // A progress answer keeps the request; the final one removes it.
  services_.SendAsyncAnswer(nullptr, "GetDeviceList", Data(), false, true, id);
  // The fourth argument of SendAsyncAnswer says whether the answer is final, the fifth becomes the
  // member Result. False and true keep the id and give Result True; the next call, with true and
  // false, gives Result False and removes the id.
  EXPECT_NE(form_->RpcStack()->IndexOf(id), -1);
  services_.SendAsyncAnswer(nullptr, "GetDeviceList", nullptr, true, false, id);
  EXPECT_EQ(form_->RpcStack()->IndexOf(id), -1);
  services_.SendAsyncAnswer(nullptr, "GetDeviceList", nullptr, true, true, id);  // logged only
  py.Send("go");
  std::vector<std::string> lines = py.Rest();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  // The two call-backs of one answer come in any order. The members in
  // their order, nested ones included: the data (not merged, so MessageType
  // twice), IPSERVER, MethodName, Result, MessageType when true, Query.
  std::sort(lines.begin(), lines.begin() + 2);
  // Sorting goes pair by pair, because the answers themselves must stay in order: entries 0 and 1
  // belong to the progress answer, 2 and 3 to the final one.
  std::sort(lines.begin() + 2, lines.end());
  // The request struct comes back nested under Query. The script cuts the body at the name tags,
  // so the nested names follow in the same flat list.
  const std::string query1 = "Query,IPSERVER,PORTSERVER,ENDPOINT,MethodNameForAnswer,Tag";
  EXPECT_EQ(lines[0],
            "/first Ans True Value,MessageType,IPSERVER,MethodName,Result,MessageType," + query1);
  EXPECT_EQ(lines[1], "/xml-rpc Ans2 True IPSERVER,MethodName,Result,MessageType," + query1);
  EXPECT_EQ(lines[2], "/first Ans False IPSERVER,MethodName,Result," + query1);
  EXPECT_EQ(lines[3], "/xml-rpc Ans2 False IPSERVER,MethodName,Result," + query1);
}

TEST_F(AsyncAnswers, RefusedOrIncompleteCallBacksAreNotSentAndLeaveALine) {
  TPythonPeer py(R"PY(
cb = Callbacks()
print(cb.port)
sys.stdin.readline()
for path, body in cb.wait(1, guard=3):
    print(path, xmlrpc.client.loads(body.decode('cp1251'))[1])
)PY");
  const int port = std::stoi(py.Line());
  const std::int64_t foreign = Push({{"192.0.2.1", port, "", "Ans"}});
  services_.SendAsyncAnswer(nullptr, "M", nullptr, true, true, foreign);
  EXPECT_EQ(MonitorLinesWith("192.0.2.1"), 1u);
  const std::int64_t injected = Push({{"127.0.0.1", port, "/a\r\nX-Evil: 1", "Ans"}});
  services_.SendAsyncAnswer(nullptr, "M", nullptr, true, true, injected);
  EXPECT_EQ(MonitorLinesWith("end point"), 1u);
  // Port 0 makes Request leave PORTSERVER out; the log line expected below reads it back as
  // Port=0.
  const std::int64_t incomplete = Push({{"127.0.0.1", 0, "", "Ans"}});
  services_.SendAsyncAnswer(nullptr, "M", nullptr, true, true, incomplete);
  // Only the last one goes.
  const std::int64_t good = Push({{"127.0.0.1", port, "/ok", "Ok"}});
  services_.SendAsyncAnswer(nullptr, "M", nullptr, true, true, good);
  py.Send("go");
  EXPECT_EQ(py.Rest(), std::vector<std::string>{"/ok Ok"});
  const std::string log = core::testing::ReadFile(Dir() / "get_key_from_reader.txt");
  EXPECT_NE(log.find("данные ответа не высланы!!! IP=127.0.0.1 Port=0, MethodName=M, "
                     "MethodNameForAnswer=Ans"_w),
            std::string::npos)
      << log;
  // All four answers were final, so the refused and incomplete requests leave the table just like
  // the delivered one.
  EXPECT_EQ(form_->RpcStack()->PendingCount(), 0);
}

TEST_F(AsyncAnswers, AFullTableIsAnsweredInTheHandlersFormAndOldEntriesExpire) {
  class TStepClock : public platform::TClock {
   public:
    platform::TDateTime Now() override { return 46000; }
    // The client's worker thread reads the clock too.
    uint64_t TickCount64() override { return ms.load(); }
    std::atomic<uint64_t> ms{5000};
  } clock;
  platform::SetClock(&clock);
  // The second argument is the capacity: two pushes fill the table and the third is refused.
  form_->SetRpcStack(std::make_unique<rpc::TRPCStack>(100, 2));
  const std::int64_t first = Push({{"127.0.0.1", 1, "", "A"}});
  Push({{"127.0.0.1", 1, "", "A"}});
  TRpcCall call{method_, params_, result_, caller_};
  RunGateway(call, true, [&] { services_.PushRequest(call); });
  // The same refusal has two forms: 127 with an English text through RunGateway, 1 with a Russian
  // text through RunCode1.
  EXPECT_EQ(result_.GetErrorCode(), 127);
  EXPECT_EQ(result_.GetErrorMsg(), "Query can not be completed");
  TRpcFunction other;
  TRpcCall call1{method_, params_, other, caller_};
  RunCode1(call1, [&] { services_.PushRequest(call1); });
  EXPECT_EQ(other.GetErrorCode(), 1);
  EXPECT_EQ(other.GetErrorMsg(), "Запрос не может быть выполнен"_w);

  // Both entries were made at 5000. The first is answered 1000 ms before the lifetime ends and the
  // tick comes exactly at its end, so the first has been idle for 1000 ms and stays, while the
  // second has reached the full lifetime and is dropped.
  clock.ms += rpc::TRPCStack::kPendingLifetimeMs - 1000;
  services_.SendAsyncAnswer(nullptr, "M", nullptr, false, true, first);  // an answer: kept
  clock.ms += 1000;
  services_.TimerTick();
  EXPECT_EQ(form_->RpcStack()->PendingCount(), 1);
  EXPECT_NE(form_->RpcStack()->IndexOf(first), -1);
  EXPECT_EQ(MonitorLinesWith("dropped"), 1u);
  // clock is a local object, so the pointer to it must be taken back before the test body returns.
  platform::SetClock(nullptr);
}
