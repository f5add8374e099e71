// The running-text display: its three calls to a display service (a Python
// XML-RPC server in its own process), in order, with the texts as the
// service gets them, and the answers when the service is missing or hangs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "model/devices/RunningString.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"
#include "script/EvRunningScript.h"
#include "tests/devconf/TestSupport.h"
#include "tests/model/ModelDoubles.h"
#include "tests/model/ToolProcess.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;

constexpr uint64_t kPort3Device17 = uint64_t{3} << 24 | uint64_t{17} << 8;

// A loopback port that nothing listens on (bound, then let go).
int ClosedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
  close(s);
  return ntohs(a.sin_port);
}

class RunningStringTest : public ::testing::Test {
 protected:
  // A display at port 3, device 17, whose calls are recorded by name as
  // they are made.
  std::unique_ptr<TRSRunningString> Display(int servicePort) {
    auto display = std::make_unique<TRSRunningString>("127.0.0.1", servicePort);
    display->SetAddressTree(kPort3Device17);
    display->Client().OnBeforeExecute = [this](rpc::TRpcFunction& f, bool, const std::string&,
                                               int) { made.push_back(f.GetObjectMethod()); };
    return display;
  }
  // "ВыслатьТекст" with these arguments: its answer cells.
  static std::vector<script::TASMDataItem> SendMember(TRSRunningString& display,
                                                      std::vector<std::string> texts) {
    script::TCoreProcArgList args;
    for (auto& t : texts) args.Add().SetString(t);
    script::TCoreProcRetValueList results;
    display.ExecuteScriptCommand(nullptr, "ВЫСЛАТЬТЕКСТ"_w, args, results, {});
    std::vector<script::TASMDataItem> out;
    for (int i = 0; i < results.Count(); ++i) out.push_back(results[i]);
    return out;
  }
  devconftest::TempHome home;
  testing::ModelFixture model;
  std::vector<std::string> made;
};

TEST_F(RunningStringTest, ThreeCallsInOrderWithTheFirstTextUpperCased) {
  testing::ToolProcess service("tools/runningtext/runningtext.py", {});
  auto display = Display(service.Port());
  struct Case {
    std::string First, Second;
    std::string SetText;  // the line the service writes for SetText (UTF-8)
  };
  const Case cases[] = {
      {"red", "Hello", R"(["SetText", 3, 17, "RED", "Hello"])"},
      {std::string("красный"_w), std::string("Привет"_w),
       R"(["SetText", 3, 17, "КРАСНЫЙ", "Привет"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SetText);
    const auto answer = SendMember(*display, {c.First, c.Second});
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].Tag, script::dtBoolean);
    EXPECT_TRUE(answer[0].Flag);
    EXPECT_EQ(service.Line(), R"(["OpenComPort", 3])");
    EXPECT_EQ(service.Line(), c.SetText);
    EXPECT_EQ(service.Line(), R"(["CloseComPort", 3])");
  }

  // The client's way in: the response function gets {"Result": true}.
  rpc::TRpcFunction response;
  EXPECT_TRUE(display->SendText("a", "b", &response));
  ASSERT_EQ(response.GetCount(), 1);
  const rpc::TRpcStruct& answer = *response.GetItem(0).GetAsStruct();
  ASSERT_EQ(answer.GetCount(), 1);
  EXPECT_EQ(answer.GetKeyList(), std::vector<std::string>{"Result"});
  EXPECT_TRUE(answer.GetItem(0).GetAsBoolean());
  EXPECT_EQ(response.GetErrorCode(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(service.Line().empty());
}

TEST_F(RunningStringTest, AServiceThatIsMissingOrHangsStopsAfterTheFirstCall) {
  struct Case {
    const char* Name;
    bool Hangs;
  };
  for (const Case c : {Case{"nothing listening", false}, Case{"never answers", true}}) {
    SCOPED_TRACE(c.Name);
    made.clear();
    std::unique_ptr<testing::ToolProcess> hung;
    int port = ClosedPort();
    if (c.Hangs) {
      hung = std::make_unique<testing::ToolProcess>("tools/runningtext/runningtext.py",
                                                    std::vector<std::string>{"--hold"});
      port = hung->Port();
    }
    auto display = Display(port);
    // A short read limit keeps the test short; the limit itself is the
    // client's.
    display->Client().ReadTimeoutMs = display->Client().ExchangeTimeoutMs = 300;
    rpc::TRpcFunction response;
    EXPECT_FALSE(display->SendText("red", "Hello", &response));
    EXPECT_EQ(response.GetErrorCode(), TRSRunningString::kSendFault);
    EXPECT_FALSE(response.GetErrorMsg().empty());
    EXPECT_EQ(made, std::vector<std::string>{"OpenComPort"});
    if (hung) {
      EXPECT_EQ(hung->Line(), "held 1");
    }
    // The script member answers false the same way.
    made.clear();
    const auto answer = SendMember(*display, {"red", "Hello"});
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].Tag, script::dtBoolean);
    EXPECT_FALSE(answer[0].Flag);
    EXPECT_EQ(made, std::vector<std::string>{"OpenComPort"});
  }
}

TEST_F(RunningStringTest, FewerThanTwoArgumentsAnswerNothingAndSendNothing) {
  auto display = Display(ClosedPort());
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"only"}}) {
    EXPECT_TRUE(SendMember(*display, args).empty());
  }
  EXPECT_TRUE(made.empty());
  // A device's own members still answer.
  script::TCoreProcArgList none;
  script::TCoreProcRetValueList results;
  display->ExecuteScriptCommand(nullptr, "ВЕРСИЯ"_w, none, results, {});
  EXPECT_EQ(results.Count(), 1);
}

}  // namespace
}  // namespace kes::model
