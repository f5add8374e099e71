// Scenario objects through the real script host: a driving scenario calls
// the members of a scenario object, the main timer's ticks count its delay
// down, and the scenario itself runs on the host with its ID in word 1.
#include <gtest/gtest.h>

#include <vector>

#include "access/RSScripts.h"
#include "platform/Exception.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"
#include "script/ScriptHost.h"
#include "tests/access/ScriptLogForm.h"

namespace kes::access {
namespace {

using platform::Utf8ToAnsi;

// Guards against a hang only; nothing is timed.
constexpr int kGuardMs = 10000;

// "СОЗДАТЬОБЪЕКТ("Сценарий")" answers the scenario under test.
class Form : public testing::ScriptLogForm {
 public:
  void CreateScriptObject(script::TCoreProcArgList& Args,
                          script::TCoreProcRetValueList& Results) override {
    if (!Args.Empty() && Args[0].Text == "Сценарий"_w && scenario)
      Results.Add().SetObject(scenario);
  }
  script::TAbstractRSObj* scenario = nullptr;
};

// Builds the registry, the host and one scenario for each test. Start events are collected in
// starts and script messages in form, so a test can tell a start that was raised from a script
// that really ran.
class ScenarioTest : public ::testing::Test {
 protected:
  ScenarioTest() {
    script::CreateMainObjectRegistry();
    options.TimerMs = 0;
    host = std::make_unique<script::TScriptObject>(&form, script::TScriptRunProc{}, options);
    script::SetGlobalScriptHost(host.get());
    scenario = std::make_unique<TRSScripts>();
    scenario->SetID(41);
    scenario->SetName(Utf8ToAnsi("Проба"));
    scenario->SetScriptText(
        Utf8ToAnsi("СЦЕНАРИЙ\nНАЧАЛОСЦЕНАРИЯ\n СООБЩИТЬ(\"сценарий идёт\", 0);\nКОНЕЦСЦЕНАРИЯ\n"));
    scenario->OnEvent = [this](script::TAbstractRSObj*, const script::TEvRunningScript& e) {
      starts.push_back(e);
    };
    form.scenario = scenario.get();
  }
  ~ScenarioTest() override {
    // Teardown reverses the constructor: the scenario goes while the host and registry still
    // exist, and the global pointer is cleared before the host it points to is destroyed.
    scenario.reset();
    script::SetGlobalScriptHost(nullptr);
    host.reset();
    script::FreeMainObjectRegistry();
  }

  // Runs a driving scenario to its end, serving its calls.
  void Drive(const std::string& body) {
    script::RScriptInfo info;
    info.Name = "drive";
    // The body goes between the assignment and the closing message, so it has to be whole
    // statements ending in a line break.
    info.Text = Utf8ToAnsi(
        "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ с;\nНАЧАЛОСЦЕНАРИЯ\n"
        " с = СОЗДАТЬОБЪЕКТ(\"Сценарий\");\n" +
        body + " СООБЩИТЬ(\"конец\", 0);\nКОНЕЦСЦЕНАРИЯ\n");
    // Counted before the run starts, so that a second Drive in one test waits for its own closing
    // message and not for an earlier one.
    const std::size_t ends = CountOf("конец");
    host->RunScript(info, {});
    ASSERT_TRUE(platform::WaitServingSends([&] { return CountOf("конец") > ends; }, kGuardMs))
        << ::testing::PrintToString(form.Messages());
    // The closing message comes from a script that is still running, so its thread has to become
    // idle too before the test looks at results.
    WaitIdle();
  }
  std::size_t CountOf(const std::string& utf8) const {
    std::size_t n = 0;
    for (const auto& line : form.Messages()) n += line == utf8;
    return n;
  }
  void WaitIdle() {
    // A failed assertion leaves only this helper, so the calling test goes on after a timeout.
    ASSERT_TRUE(platform::WaitServingSends(
        [&] {
          for (int i = 0; i < script::TScriptObject::kThreads; ++i)
            if (!host->Thread(i).Idle()) return false;
          return true;
        },
        kGuardMs));
  }
  // The number is the total since the fixture was built, not a count of further runs: the second
  // start of a test is awaited with 2.
  void WaitForRun(std::size_t runs) {
    ASSERT_TRUE(
        platform::WaitServingSends([&] { return CountOf("сценарий идёт") >= runs; }, kGuardMs));
    WaitIdle();
  }

  Form form;
  script::TScriptHostOptions options;
  std::unique_ptr<script::TScriptObject> host;
  std::unique_ptr<TRSScripts> scenario;
  std::vector<script::TEvRunningScript> starts;
};

TEST_F(ScenarioTest, ADelayedStartComesOnTheFifthTick) {
  Drive(" с.ВЫПОЛНИТЬСЦЕНАРИЙ(5);\n СООБЩИТЬ(с.ЗАДЕРЖКАСЦЕНАРИЯ(), 0);\n");
  EXPECT_TRUE(form.Logged("5"));
  EXPECT_TRUE(starts.empty());
  // The delay goes from 5 to 1 over four ticks without a start; the fifth takes it to 0 and raises
  // the event.
  for (int tick = 1; tick <= 4; ++tick) scenario->TimerTick();
  EXPECT_TRUE(starts.empty());
  EXPECT_EQ(scenario->Delay, 1);
  scenario->TimerTick();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].ScriptID, 41);
  EXPECT_EQ(starts[0].EventNumber, 0);
  WaitForRun(1);
  scenario->TimerTick();  // nothing left to count
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_EQ(scenario->Delay, 0);
}

TEST_F(ScenarioTest, AnImmediateStartAnswersTrueAndRunsTheScenario) {
  Drive(" СООБЩИТЬ(с.ВЫПОЛНИТЬСЦЕНАРИЙ(0), 0);\n");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].ScriptID, 41);
  WaitForRun(1);
  // The started scenario runs on another script thread: the order of the
  // two messages is not fixed.
  EXPECT_TRUE(form.Logged("True")) << ::testing::PrintToString(form.Messages());
}

TEST_F(ScenarioTest, ADisabledScenarioStartsOnlyThroughItsMember) {
  // The flag holds back both Run and the end of a delay: the tick takes Delay from 1 to 0 and no
  // event follows. The script member, called without a number, starts the scenario all the same.
  scenario->Flags = TRSScripts::kDisabled;
  scenario->Run();
  scenario->SetDelay(1);
  scenario->TimerTick();
  EXPECT_TRUE(starts.empty());
  EXPECT_EQ(scenario->Delay, 0);
  Drive(" с.ВЫПОЛНИТЬСЦЕНАРИЙ();\n");
  EXPECT_EQ(starts.size(), 1u);
  WaitForRun(1);
  scenario->Flags = 0;
  scenario->Run();
  EXPECT_EQ(starts.size(), 2u);
  WaitForRun(2);
}

TEST_F(ScenarioTest, SettingTheDelayWithoutANumberAnswersZeroAndKeepsIt) {
  scenario->SetDelay(9);
  Drive(
      " СООБЩИТЬ(с.УСТАНОВИТЬЗАДЕРЖКУ(), 0);\n СООБЩИТЬ(с.ЗАДЕРЖКАСЦЕНАРИЯ(), 0);\n"
      " СООБЩИТЬ(с.УСТАНОВИТЬЗАДЕРЖКУ(3), 0);\n");
  // Only the driving script runs here, so the order of the messages is fixed: 0 for the call
  // without a number, 9 unchanged, then 3 as set.
  EXPECT_EQ(form.Messages(), (std::vector<std::string>{"0", "9", "3", "конец"}));
  EXPECT_EQ(scenario->Delay, 3);
  EXPECT_TRUE(starts.empty());
}

TEST_F(ScenarioTest, ArgumentsOfAnotherKindOrBeyondThirtyTwoBits) {
  struct Case {
    const char* what;
    script::TScriptValue argument;
    bool raises;
  };
  script::TScriptValue text, big, negativeBig;
  text.SetString("5");
  // Cut to 32 bits, 2^32 would become 0 and pass for an immediate start; -2^31-1 is one below the
  // smallest 32-bit value.
  big.SetNumber(int64_t{1} << 32);
  negativeBig.SetNumber(-(int64_t{1} << 31) - 1);
  const Case cases[] = {
      {"a text", text, false}, {"2^32", big, true}, {"-2^31-1", negativeBig, true}};
  for (const Case& c : cases) {
    for (const char* member : {"ВЫПОЛНИТЬСЦЕНАРИЙ", "УСТАНОВИТЬЗАДЕРЖКУ"}) {
      script::TCoreProcArgList args;
      static_cast<script::TScriptValue&>(args.Add()) = c.argument;
      script::TCoreProcRetValueList results;
      const std::string name = Utf8ToAnsi(member);
      if (c.raises) {
        EXPECT_THROW(scenario->ExecuteScriptCommand(nullptr, name, args, results, {}),
                     platform::ERangeError)
            << c.what << " " << member;
      } else {
        scenario->ExecuteScriptCommand(nullptr, name, args, results, {});
      }
    }
    // The text "5" raises no error but is not read as 5 either: the delay stays 0 and, as checked
    // after the loop, no start follows.
    EXPECT_EQ(scenario->Delay, 0) << c.what;
  }
  EXPECT_TRUE(starts.empty());
}

}  // namespace
}  // namespace kes::access
