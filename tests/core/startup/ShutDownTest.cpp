// The close of a loaded window in its two phases, in the test's process: the
// monitor lines, the device files saved in both phases, the close's record
// as the clients' last, the scenarios' event of phase 2, what FreeModel
// leaves, and an error in either phase ending the process with code 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/startup/Application.h"
#include "core/window/ScriptHost.h"
#include "core/window/SettingsTree.h"
#include "model/devices/DevTypeTable.h"
#include "tests/core/EventRoadFixture.h"

using namespace kes::core;
using namespace kes::core::testing;
using kes::platform::AnsiToUtf8;

namespace {

const std::vector<std::string> kCloseLines = {
    "Closed Form",      "Closed Ports", "Set Closed timer", "Begin Closed timer",
    "End Closed timer", "Exit Form",    "Exit exit"};

class ShutDown : public EventRoad {
 protected:
  void SetUp() override {
    EventRoad::SetUp();
    Form().OnFireCoreEventAndWait = [this](std::int32_t code, unsigned ms) {
      fired_.emplace_back(code, ms);
    };
    // A load: the device files are the window's from here on.
    ASSERT_TRUE(Form().LoadConfiguration());
    ASSERT_TRUE(Form().DeviceConfigurationOn());
    clients_.Items.clear();
  }
  // Closes as a termination signal does and runs the loop to its end; the
  // guard ends it with 99 should the close never finish.
  int CloseAndRun() {
    kes::platform::TMessageWindow guard([](TMessage& m) {
      if (m.Msg == kes::platform::WM_TIMER) kes::platform::PostQuitMessage(99);
    });
    kes::platform::SetTimer(guard.Handle(), 1, 15000);
    Form().Close();
    return Application().Run();
  }
  std::vector<std::string> CloseLines() const {
    std::vector<std::string> out;
    for (const auto& line : form_->MonitorPage().Lines()) {
      const std::string text = AnsiToUtf8(line);
      for (const auto& close : kCloseLines)
        if (text.find(close) != std::string::npos) out.push_back(close);
    }
    return out;
  }

  std::vector<std::pair<std::int32_t, unsigned>> fired_;
};

TEST_F(ShutDown, RunsBothPhasesInOrderAndTheClientsLastRecordIsTheClose) {
  std::vector<bool> savedWhileClosing;
  bool recordAfterClose = false;
  // The script built-ins, as a scenario's first call of one makes them: the
  // close frees them first.
  ASSERT_NE(Form().ScriptHost()->Builtins(), nullptr);
  std::vector<bool> builtinsWhileClosing;
  services_.During = [&](const std::string& call) {
    if (call != "save device files") return;
    builtinsWhileClosing.push_back(Form().ScriptHost()->HasBuiltins());
    savedWhileClosing.push_back(Form().Closing());
    // A further close request and a further record, after the close's own
    // record: neither does anything.
    if (savedWhileClosing.size() == 1) {
      Form().Close();
      Form().SendEventRecord(0, kRecNewEvent, 0, kNoConfigurationKey,
                             TEventBody{4001, 0, kes::platform::Now(), 0, 0}, nullptr, 0);
      recordAfterClose = true;
    }
  };
  Form().AddEventListener(TNotifyClient{"127.0.0.1", "OnEvent", 1});
  EXPECT_EQ(CloseAndRun(), 0);
  EXPECT_TRUE(Application().Terminated());
  ASSERT_TRUE(recordAfterClose);

  EXPECT_EQ(CloseLines(), kCloseLines);
  EXPECT_EQ(builtinsWhileClosing, (std::vector<bool>{false, false}));
  EXPECT_EQ(Form().ScriptHost()->Builtins(), nullptr);  // none made anew
  EXPECT_EQ(savedWhileClosing, (std::vector<bool>{false, true}));
  EXPECT_EQ(fired_, (std::vector<std::pair<std::int32_t, unsigned>>{{4003, 5000}}));
  const auto records = Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(Word(records.back(), 32), kRecNewEvent);
  EXPECT_EQ(Word(records.back(), kEventRecordBodyOffset), 310);
  EXPECT_EQ(RecordsOfType(kRecNewEvent).size(), 1u);
  EXPECT_TRUE(Form().EventListeners().empty());
  EXPECT_EQ(Form().SenderEvent(), nullptr);
  EXPECT_FALSE(Form().RpcServer()->Active());
}

TEST_F(ShutDown, FreeModelLeavesNoTableRecordAnswerOrTreeRecord) {
  Form().Transfer().MarkReceived(9);
  Form().RawRequests().AddRawCommand(TRawRequest{});
  Form().AsyncAnswers().push_back(TAsyncAnswer{});
  Register(Address(3, 0, 5), 4, 110);
  Form().SettingsTree().RefreshPortTree();
  ASSERT_FALSE(kes::model::DeviceTypeTable().empty());

  Form().FreeModel();
  EXPECT_FALSE(Form().Transfer().Received(9));
  EXPECT_EQ(Form().RawRequests().Count(), 0);
  EXPECT_TRUE(Form().AsyncAnswers().empty());
  EXPECT_TRUE(!Model().Devices || Model().Devices->empty());
  EXPECT_FALSE(Form().SettingsTree().CoreNode().Data);
  EXPECT_FALSE(Form().SettingsTree().PortsNode().Data);
  EXPECT_TRUE(kes::model::DeviceTypeTable().empty());
}

// A step that raises, in either phase, ends the process at once with 1.
class ShutDownFailure : public ShutDown, public ::testing::WithParamInterface<bool> {};

TEST_P(ShutDownFailure, EndsTheProcessWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const bool secondPhase = GetParam();
  EXPECT_EXIT(
      {
        if (secondPhase)
          Form().OnFireCoreEventAndWait = [](std::int32_t, unsigned) {
            throw std::runtime_error("the scenarios failed");
          };
        else
          services_.During = [](const std::string& call) {
            if (call == "save device files") throw std::runtime_error("the disk failed");
          };
        CloseAndRun();
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "the close failed: the (scenarios|disk) failed");
}

INSTANTIATE_TEST_SUITE_P(Phases, ShutDownFailure, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Second" : "First");
                         });

}  // namespace
