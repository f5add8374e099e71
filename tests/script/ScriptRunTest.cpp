// The virtual machine on a run of its own (IScriptRun) rather than a script
// thread: the pause, the stop request, the context object and the object
// arguments all go through the run, so the machine needs nothing of the host.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "script/AsmCodeRunner.h"
#include "script/ScriptRun.h"
#include "tests/script/ScriptDoubles.h"

using namespace kes::platform;
using namespace kes::script;
using namespace kes::platform::literals;

namespace {

// A run that records its pauses and can be told to stop, now or at its next pause.
class FakeRun : public IScriptRun {
 public:
  bool Pause(uint64_t ms) override {
    pauses.push_back(ms);
    if (stopInPause) Stop();
    return !StopRequested();
  }
  TObjectWithScriptSupport* ContextObject() const override { return context; }
  TObjectWithScriptSupport* ArgumentObject(TObjectWithScriptSupport* value) override {
    return value == standIn ? real : value;
  }
  void Stop() { SetStopRequested(); }

  std::vector<uint64_t> pauses;
  bool stopInPause = false;
  TObjectWithScriptSupport* context = nullptr;
  TObjectWithScriptSupport* standIn = nullptr;  // what the run gives out for `real`
  TObjectWithScriptSupport* real = nullptr;
};

// Answers "Ответ" with 42, "ЧейАргумент" with the ID of the object it was
// handed, and "Стоп" by telling the run to stop.
class RunObject : public TestCoreObject {
 public:
  RunObject(int32_t id, FakeRun* run) : run_(run) { SetID(id); }
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results,
                            const TEvRunningScript& Event) override {
    TestCoreObject::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
    ++calls;
    if (SameText(Name, "Ответ"_w)) {
      Results.Add().SetNumber(42);
    } else if (SameText(Name, "ЧейАргумент"_w)) {
      auto* object = Args.Empty() ? nullptr : dynamic_cast<TAbstractRSObj*>(Args[0].Object);
      Results.Add().SetNumber(object ? object->ID() : -1);
    } else if (SameText(Name, "Стоп"_w)) {
      run_->Stop();
    }
  }
  int calls = 0;

 private:
  FakeRun* run_;
};

// The device object of the run: СОЗДАТЬОБЪЕКТ("О") answers `object`; the log is kept.
class Device : public TMainSciptObj {
 public:
  void ScriptCreateDevice(TCoreProcArgList& Args, TCoreProcRetValueList& Results) override {
    if (!Args.Empty() && Args[0].Text == Utf8ToAnsi("О")) Results.Add().SetObject(object);
  }
  void LogProc(uint8_t, std::string_view Text, int32_t, int32_t, int32_t) override {
    log.push_back(AnsiToUtf8(std::string(Text)));
  }
  bool Logged(const std::string& text) const {
    for (const auto& line : log)
      if (line == text) return true;
    return false;
  }
  TObjectWithScriptSupport* object = nullptr;
  std::vector<std::string> log;
};

class ScriptRun : public ::testing::Test {
 protected:
  // Runs the script on `run`, as a script thread runs its job.
  bool RunScript(const std::string& utf8Text, const TEvRunningScript& event = {}) {
    const TScriptRunScope scope(&run);
    TASMCodeRunner runner(RScriptInfo{"t", Utf8ToAnsi(utf8Text), 0});
    runner.SetDevice(&device);
    runner.SetLogTarget(&device);
    runner.SetEvent(event);
    const bool result = runner.Run();
    runner.Report();
    return result;
  }

  RegistryFixture registry;
  FakeRun run;
  Device device;
};

TEST_F(ScriptRun, APauseGoesToTheRunAndAStopInItEndsTheScript) {
  const std::string text =
      "СЦЕНАРИЙ\nНАЧАЛОСЦЕНАРИЯ\n ЗАДЕРЖКА 250;\n СООБЩИТЬ(\"после\", 0);\nКОНЕЦСЦЕНАРИЯ\n";
  EXPECT_TRUE(RunScript(text));
  EXPECT_EQ(run.pauses, std::vector<uint64_t>{250});
  EXPECT_TRUE(device.Logged("после"));

  device.log.clear();
  run.pauses.clear();
  run.stopInPause = true;
  RunScript(text);
  EXPECT_EQ(run.pauses, std::vector<uint64_t>{250});
  EXPECT_FALSE(device.Logged("после"));
}

// A loop of a thousand passes, bounded so that a machine that missed the stop
// fails the test instead of hanging it.
TEST_F(ScriptRun, AStopRequestEndsTheRunBeforeTheNextInstruction) {
  RunObject object(1, &run);
  device.object = &object;
  EXPECT_FALSE(RunScript(
      "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ о;\n ПЕРЕМ н;\nНАЧАЛОСЦЕНАРИЯ\n о = СОЗДАТЬОБЪЕКТ(\"О\");\n"
      " н = 0;\n ПОКА н < 1000 ЦИКЛ\n  о.Стоп();\n  н = н + 1;\n КОНЕЦЦИКЛА;\n"
      " СООБЩИТЬ(\"после\", 0);\nКОНЕЦСЦЕНАРИЯ\n"));
  EXPECT_EQ(object.calls, 1);
  EXPECT_FALSE(device.Logged("после"));
}

TEST_F(ScriptRun, TheContextObjectAndObjectArgumentsComeFromTheRun) {
  RunObject standIn(5, &run), real(9, &run), callee(1, &run);
  run.context = &standIn;
  run.standIn = &standIn;
  run.real = &real;
  device.object = &callee;
  const std::string text =
      "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ е;\n ПЕРЕМ о;\nНАЧАЛОСЦЕНАРИЯ\n е = ПОЛУЧИТЬСОБЫТИЕ();\n"
      " СООБЩИТЬ(е.Ответ(), 0);\n о = СОЗДАТЬОБЪЕКТ(\"О\");\n"
      " СООБЩИТЬ(о.ЧейАргумент(е), 0);\nКОНЕЦСЦЕНАРИЯ\n";
  TEvRunningScript event;
  event.Context = std::make_shared<TestCoreObject>();
  EXPECT_TRUE(RunScript(text, event));
  EXPECT_TRUE(device.Logged("42"));  // the run's context object answered
  EXPECT_TRUE(device.Logged("9"));   // the callee received what the run made of the argument
  EXPECT_EQ(standIn.calls, 1);

  // An event without a context object: ПОЛУЧИТЬСОБЫТИЕ answers nothing to call.
  device.log.clear();
  EXPECT_TRUE(RunScript(text));
  EXPECT_FALSE(device.Logged("42"));
  EXPECT_EQ(standIn.calls, 1);
}

}  // namespace
