// The script host on real threads and real message windows; the scripts are
// small procedures in place of compiled code, so each test says exactly
// which calls a script makes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Messages.h"
#include "platform/Text.h"
#include "script/AsmCodeRunner.h"
#include "script/ScriptHost.h"
#include "tests/script/ScriptDoubles.h"

using namespace kes::platform;
using namespace kes::script;
using namespace kes::platform::literals;

namespace {

constexpr int kGuardMs = 10000;  // failure guard only

std::string TempFolderForTest() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kesrun-XXXXXX").string();
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

bool WaitFor(const std::function<bool()>& done) {
  return WaitServingSends(done, kGuardMs);
}

// A core object that answers "Ответ" with 42, "ЧейАргумент" with the ID of
// the real object it was handed, "Сбой" by raising, and records the thread
// of every call.
class FakeObject : public TAbstractCoreObject {
 public:
  explicit FakeObject(int32_t id) : TAbstractCoreObject(1) { SetID(id); }
  void ObservedDestroyed(TAbstractRSObj* o) override { TAbstractCoreObject::ObservedDestroyed(o); }
  std::string GetObjectTypeName() const override { return "Fake"; }
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results,
                            const TEvRunningScript& Event) override {
    TAbstractCoreObject::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
    {
      std::lock_guard<std::mutex> lock(m);
      threads.push_back(std::this_thread::get_id());
    }
    if (SameText(Name, "Ответ"_w)) {
      Results.Add().SetNumber(42);
    } else if (SameText(Name, "ЧейАргумент"_w)) {
      auto* real = Args.Empty() ? nullptr : dynamic_cast<TAbstractRSObj*>(Args[0].Object);
      Results.Add().SetNumber(real ? real->ID() : -1);
    } else if (SameText(Name, "Сбой"_w)) {
      throw Exception("сбой объекта");
    } else if (SameText(Name, "Сосед"_w)) {
      Results.Add().SetObject(neighbour);
    }
  }
  std::mutex m;
  std::vector<std::thread::id> threads;
  TAbstractRSObj* neighbour = nullptr;
};

// The main window's side: objects by name for "СОЗДАТЬОБЪЕКТ", the log list.
class FakeForm : public IMainSciptObjFromForm {
 public:
  void CreateScriptObject(TCoreProcArgList& Args, TCoreProcRetValueList& Results) override {
    creates.push_back(std::this_thread::get_id());
    if (Args.Empty()) return;
    auto it = objects.find(Args[0].Text);
    if (it == objects.end()) return;
    Results.Add().SetObject(it->second);
  }
  TScriptLogItem* AddScriptLogItem() override {
    log.emplace_back();
    return &log.back();
  }
  int ScriptLogCount() override { return static_cast<int>(log.size()) + extraCount; }
  void ClearScriptLog() override {
    log.clear();
    extraCount = 0;
    ++clears;
  }
  std::map<std::string, TAbstractRSObj*> objects;
  std::deque<TScriptLogItem> log;
  std::vector<std::thread::id> creates;
  int extraCount = 0;
  int clears = 0;
};

// A gate the scripts wait at until the test opens it for some of them.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return open_ > 0; });
    --open_;
  }
  void Open(int n) {
    std::lock_guard<std::mutex> lock(m_);
    open_ += n;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int open_ = 0;
};

// Script names in the order their runs began / ended.
class Journal {
 public:
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_);
    names_.push_back(name);
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(m_);
    return names_;
  }
  size_t Size() { return Names().size(); }

 private:
  std::mutex m_;
  std::vector<std::string> names_;
};

TScriptHostOptions ManualTicks() {
  TScriptHostOptions o;
  o.TimerMs = 0;  // the test drives the dispatch ticks
  return o;
}

RScriptInfo Script(const std::string& name) {
  return RScriptInfo{name, "", 0};
}

// A script that notes its start and waits at the gate.
TScriptRunProc GatedScript(Journal& started, Gate& gate) {
  return [&](const RScriptInfo& info, TMainSciptObj*, const TEvRunningScript&, int32_t) {
    started.Add(info.Name);
    gate.Pass();
  };
}

class ScriptHost : public ::testing::Test {
 protected:
  RegistryFixture registry;
  FakeForm form;
};

TEST_F(ScriptHost, FortyRunAtOnceAndTheRestWaitForATick) {
  Gate gate;
  Journal started;
  TScriptObject host(&form, GatedScript(started, gate), ManualTicks());
  for (int i = 0; i < 41; ++i) host.RunScript(Script("job" + std::to_string(i)), {});
  ASSERT_TRUE(WaitFor([&] { return started.Size() == 40; }));
  EXPECT_EQ(host.Queue().Count(), 1);
  EXPECT_TRUE(host.TimerEnabled());
  host.TimerTick();  // every thread busy: the job stays queued
  EXPECT_EQ(host.Queue().Count(), 1);

  gate.Open(1);
  ASSERT_TRUE(WaitFor([&] {
    for (int i = 0; i < TScriptObject::kThreads; ++i)
      if (host.Thread(i).Idle()) return true;
    return false;
  }));
  EXPECT_EQ(started.Size(), 40u);  // a free thread alone starts nothing
  host.TimerTick();
  ASSERT_TRUE(WaitFor([&] { return started.Size() == 41; }));
  EXPECT_EQ(started.Names().back(), "job40");
  EXPECT_EQ(host.Queue().Count(), 0);
  EXPECT_FALSE(host.TimerEnabled());
  gate.Open(40);
}

TEST_F(ScriptHost, QueuedJobsStartInTheOrderTheyWereQueued) {
  Gate gate;
  Journal started;
  TScriptObject host(&form, GatedScript(started, gate), ManualTicks());
  for (int i = 0; i < TScriptObject::kThreads; ++i) host.RunScript(Script("busy"), {});
  for (const char* name : {"A", "B", "C", "D"}) host.RunScript(Script(name), {});
  ASSERT_TRUE(WaitFor([&] { return started.Size() == 40; }));
  for (size_t n = 41; n <= 44; ++n) {
    gate.Open(1);  // one thread frees up, then a tick
    ASSERT_TRUE(WaitFor([&] {
      host.TimerTick();
      return started.Size() == n;
    }));
  }
  auto names = started.Names();
  EXPECT_EQ(std::vector<std::string>(names.begin() + 40, names.end()),
            (std::vector<std::string>{"A", "B", "C", "D"}));
  gate.Open(100);
}

TEST_F(ScriptHost, EveryObjectCallRunsInTheMainThread) {
  FakeObject first(7), second(8);
  first.neighbour = &second;
  form.objects[std::string("ПЕРВЫЙ"_w)] = &first;
  struct Seen {
    bool createdProxy = false;
    int64_t answer = 0, whose = 0, neighbourAnswer = 0;
    std::string typeName, failure;
    int missingAnswers = -1;
  } seen;
  // The script writes `seen` and then sets done; the main thread reads it
  // only after that (it must never block while the script calls it).
  std::atomic<bool> done{false};
  TScriptObject host(
      &form,
      [&](const RScriptInfo&, TMainSciptObj* device, const TEvRunningScript& event, int32_t) {
        TCoreProcArgList args;
        TCoreProcRetValueList results;
        args.Add().SetString(std::string("ПЕРВЫЙ"_w));
        device->ScriptCreateDevice(args, results);
        auto* proxy = dynamic_cast<TProxyScriptRSObj*>(results[0].Object);
        seen.createdProxy = proxy != nullptr;
        if (!proxy) {
          done = true;
          return;
        }
        seen.typeName = proxy->GetObjectTypeName();
        args.Clear();
        proxy->ExecuteScriptCommand(nullptr, "ответ"_w, args, results, event);
        seen.answer = results[0].Number;
        // A proxy handed as an argument reaches the callee as the real object.
        args.Add().SetObject(proxy);
        proxy->ExecuteScriptCommand(nullptr, "ЧейАргумент"_w, args, results, event);
        seen.whose = results[0].Number;
        // An object answered by a call is a new proxy again.
        args.Clear();
        proxy->ExecuteScriptCommand(nullptr, "Сосед"_w, args, results, event);
        auto* neighbour = dynamic_cast<TProxyScriptRSObj*>(results[0].Object);
        if (neighbour) {
          neighbour->ExecuteScriptCommand(nullptr, "Ответ"_w, args, results, event);
          seen.neighbourAnswer = results[0].Number;
        }
        try {
          proxy->ExecuteScriptCommand(nullptr, "Сбой"_w, args, results, event);
        } catch (const EScriptCallFailed& e) {
          seen.failure = e.Message();
        }
        // The base proxy stands for no object: its calls answer nothing.
        results.Add();
        device->ExecuteScriptCommand(nullptr, "Ответ"_w, args, results, event);
        seen.missingAnswers = results.Count();
        done = true;
      },
      ManualTicks());
  host.RunScript(Script("calls"), {});
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  ASSERT_TRUE(seen.createdProxy);
  EXPECT_EQ(seen.typeName, "Fake");
  EXPECT_EQ(seen.answer, 42);
  EXPECT_EQ(seen.whose, 7);
  EXPECT_EQ(seen.neighbourAnswer, 42);
  EXPECT_EQ(seen.failure, "сбой объекта");
  EXPECT_EQ(seen.missingAnswers, 0);
  const auto main = std::this_thread::get_id();
  EXPECT_EQ(form.creates, std::vector<std::thread::id>{main});
  EXPECT_EQ(first.threads, std::vector<std::thread::id>(4, main));
  EXPECT_EQ(second.threads, std::vector<std::thread::id>{main});
}

TEST_F(ScriptHost, AProxyOfADestroyedObjectAnswersNothing) {
  auto doomed = std::make_unique<FakeObject>(3);
  form.objects["X"] = doomed.get();
  Gate gate;
  std::atomic<int> phase{0};
  int answersBefore = -1, answersAfter = -1;
  TScriptObject host(
      &form,
      [&](const RScriptInfo&, TMainSciptObj* device, const TEvRunningScript& event, int32_t) {
        TCoreProcArgList args;
        TCoreProcRetValueList results;
        args.Add().SetString("X");
        device->ScriptCreateDevice(args, results);
        TObjectWithScriptSupport* proxy = results[0].Object;
        args.Clear();
        proxy->ExecuteScriptCommand(nullptr, "Ответ"_w, args, results, event);
        answersBefore = results.Count();
        phase = 1;
        gate.Pass();  // the main thread destroys the object meanwhile
        proxy->ExecuteScriptCommand(nullptr, "Ответ"_w, args, results, event);
        answersAfter = results.Count();
        phase = 2;
      },
      ManualTicks());
  host.RunScript(Script("late"), {});
  ASSERT_TRUE(WaitFor([&] { return phase == 1; }));
  doomed.reset();
  gate.Open(1);
  ASSERT_TRUE(WaitFor([&] { return phase == 2; }));
  EXPECT_EQ(answersBefore, 1);
  EXPECT_EQ(answersAfter, 0);
}

// A context object that says where it died.
class FakeContext : public FakeObject {
 public:
  FakeContext(std::thread::id* diedIn) : FakeObject(99), diedIn_(diedIn) {}
  ~FakeContext() override { *diedIn_ = std::this_thread::get_id(); }

 private:
  std::thread::id* diedIn_;
};

TEST_F(ScriptHost, TwoRunsOfOneEventShareOneContextFreedAfterBoth) {
  Gate gate;
  std::mutex m;
  std::vector<TObjectWithScriptSupport*> contexts;
  std::vector<int64_t> answers;
  TScriptObject host(
      &form,
      [&](const RScriptInfo&, TMainSciptObj*, const TEvRunningScript& event, int32_t) {
        TProxyScriptRSObj* context = TScriptThread::Current()->ContextProxy();
        TCoreProcArgList args;
        TCoreProcRetValueList results;
        if (context) context->ExecuteScriptCommand(nullptr, "Ответ"_w, args, results, event);
        TObjectWithScriptSupport* real = context ? context->GetRealObject() : nullptr;
        {
          std::lock_guard<std::mutex> lock(m);
          contexts.push_back(real);
          answers.push_back(results.Empty() ? -1 : results[0].Number);
        }
        gate.Pass();
      },
      ManualTicks());
  SetGlobalScriptHost(&host);
  TestCoreObject source;
  TEvRunningScript s1, s2;
  s1.Key = 1;
  s1.EventNumber = 5;
  s2 = s1;
  s2.Key = 2;
  source.AddSubscription(s1);
  source.AddSubscription(s2);

  std::thread::id diedIn;
  std::weak_ptr<TAbstractRSObj> watch;
  TAbstractRSObj* raw = nullptr;
  {
    auto context = std::make_shared<FakeContext>(&diedIn);
    watch = context;
    raw = context.get();
    TEvRunningScript event;
    event.EventNumber = 5;
    ASSERT_TRUE(source.FireEvent(event, context, false));
  }
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return contexts.size() == 2;
  }));
  EXPECT_EQ(contexts, (std::vector<TObjectWithScriptSupport*>{raw, raw}));
  EXPECT_EQ(answers, (std::vector<int64_t>{42, 42}));
  gate.Open(1);
  WaitServingSends([] { return false; }, 50);
  EXPECT_FALSE(watch.expired());  // one run still holds it
  gate.Open(1);
  ASSERT_TRUE(WaitFor([&] { return watch.expired(); }));
  EXPECT_EQ(diedIn, std::this_thread::get_id());
}

TEST_F(ScriptHost, LogLinesReachTheMainWindowsList) {
  std::atomic<bool> done{false};
  TScriptObject host(
      &form,
      [&](const RScriptInfo&, TMainSciptObj* device, const TEvRunningScript&, int32_t) {
        device->LogProc(1, "первая"_w, 3, 5, 7);
        device->LogProc(2, "вторая"_w, 0, 1, 1);
        done = true;
      },
      ManualTicks());
  form.extraCount = TScriptObject::kMaxLogItems;  // the list is full after the first line
  host.RunScript(Script("log"), {});
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  EXPECT_EQ(form.clears, 1);
  ASSERT_EQ(form.log.size(), 1u);  // emptied before the second line
  EXPECT_EQ(form.log[0].Caption, "вторая"_w);
  EXPECT_EQ(form.log[0].ImageIndex, 2);
  EXPECT_EQ(form.log[0].SubItems, std::vector<std::string>{"1, 1 (0)"});
}

TEST_F(ScriptHost, LogLineFields) {
  std::atomic<bool> done{false};
  TScriptObject host(
      &form,
      [&](const RScriptInfo&, TMainSciptObj* device, const TEvRunningScript&, int32_t) {
        device->LogProc(1, "строка"_w, 3, 5, 7);
        done = true;
      },
      ManualTicks());
  host.RunScript(Script("log"), {});
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  ASSERT_EQ(form.log.size(), 1u);
  EXPECT_EQ(form.log[0].Caption, "строка"_w);
  EXPECT_EQ(form.log[0].ImageIndex, 1);
  EXPECT_EQ(form.log[0].SubItems, std::vector<std::string>{"7, 5 (3)"});
}

TEST_F(ScriptHost, ShutdownEndsALongPauseAndDropsLaterCalls) {
  std::atomic<int> phase{0};
  std::atomic<bool> pauseRanOut{true};
  std::string failure;
  FakeObject object(1);
  form.objects["X"] = &object;
  {
    TScriptObject host(
        &form,
        [&](const RScriptInfo&, TMainSciptObj* device, const TEvRunningScript& event, int32_t) {
          phase = 1;
          pauseRanOut = TScriptThread::Current()->Pause(600000);
          TCoreProcArgList args;
          TCoreProcRetValueList results;
          try {
            device->ExecuteScriptCommand(nullptr, "Ответ"_w, args, results, event);
          } catch (const EScriptCallFailed& e) {
            failure = e.Message();
          }
          device->LogProc(0, "после отключения"_w, 0, 0, 0);  // dropped silently
          phase = 2;
        },
        ManualTicks());
    host.RunScript(Script("sleeper"), {});
    ASSERT_TRUE(WaitFor([&] { return phase == 1; }));
  }
  EXPECT_EQ(phase, 2);
  EXPECT_FALSE(pauseRanOut);
  EXPECT_FALSE(failure.empty());
  EXPECT_TRUE(form.log.empty());
}

TEST_F(ScriptHost, AFullQueueRefusesAndSaysSo) {
  Gate gate;
  TScriptHostOptions options = ManualTicks();
  options.MaxQueuedJobs = 2;
  TScriptObject host(
      &form,
      [&](const RScriptInfo&, TMainSciptObj*, const TEvRunningScript&, int32_t) { gate.Pass(); },
      options);
  for (int i = 0; i < TScriptObject::kThreads + 3; ++i)
    host.RunScript(Script("j" + std::to_string(i)), {});
  EXPECT_EQ(host.Queue().Count(), 2);
  ASSERT_EQ(form.log.size(), 1u);
  EXPECT_NE(form.log[0].Caption.find("[j42]"), std::string::npos);
  gate.Open(100);
}

}  // namespace

// --- The virtual machine on the host --------------------------------------------

namespace {

// Runs the script text on a host with the real machine and answers the log lines.
std::vector<std::string> RunOnHost(FakeForm& form, const std::string& utf8Text,
                                   const std::function<void(TScriptObject&)>& meanwhile = {}) {
  std::vector<std::string> lines;
  {
    TScriptObject host(&form, {}, ManualTicks());
    host.RunScript(RScriptInfo{"t", Utf8ToAnsi(utf8Text), 0}, {});
    if (meanwhile) meanwhile(host);
    WaitFor([&] { return host.Thread(0).Idle(); });
  }
  for (const auto& item : form.log) lines.push_back(AnsiToUtf8(item.Caption));
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Answers "Ждать" with a pending cell; the test answers it from elsewhere.
class PendingObject : public FakeObject {
 public:
  PendingObject() : FakeObject(5) {}
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results,
                            const TEvRunningScript& Event) override {
    FakeObject::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
    if (!SameText(Name, "Ждать"_w)) return;
    auto cell = std::make_shared<TASMDataItem>();
    cell->Tag = dtPending;
    cell->Wait.TimeOut = timeOut;
    Results.AddShared(cell);
    pending = cell;
    handedOut = true;
  }
  int32_t timeOut = 30;
  TASMDataItemPtr pending;
  std::atomic<bool> handedOut{false};
};

const char* kPendingScript =
    "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ о;\nНАЧАЛОСЦЕНАРИЯ\n"
    " о = СОЗДАТЬОБЪЕКТ(\"О\");\n СООБЩИТЬ(о.Ждать(), 0);\nКОНЕЦСЦЕНАРИЯ\n";

TEST_F(ScriptHost, APendingAnswerWrittenLaterBecomesTheCallsValue) {
  PendingObject object;
  form.objects["\xCE"] = &object;  // "О"
  auto lines = RunOnHost(form, kPendingScript, [&](TScriptObject&) {
    ASSERT_TRUE(WaitFor([&] { return object.handedOut.load(); }));
    TWaitAnswer answer;
    answer.NumberAnswer = 6;
    answer.AnswerType = dtNumber;
    object.pending->Wait.Answer(answer);
  });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "6");
}

TEST_F(ScriptHost, APendingAnswerNeverWrittenGivesZeroAfterTheTimeOut) {
  PendingObject object;
  object.timeOut = 1;  // waits 2 s
  form.objects["\xCE"] = &object;
  auto lines = RunOnHost(form, kPendingScript);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "0");
}

TEST_F(ScriptHost, ShutdownStopsALongDelayAndAnEndlessLoop) {
  for (const char* body : {" ЗАДЕРЖКА 600000;\n", " ПОКА ИСТИНА ЦИКЛ КОНЕЦЦИКЛА;\n"}) {
    form.log.clear();
    const std::string text = std::string("СЦЕНАРИЙ\nНАЧАЛОСЦЕНАРИЯ\n СООБЩИТЬ(\"старт\", 0);\n") +
                             body + " СООБЩИТЬ(\"после\", 0);\nКОНЕЦСЦЕНАРИЯ\n";
    std::vector<std::string> lines;
    {
      TScriptObject host(&form, {}, ManualTicks());
      host.RunScript(RScriptInfo{"t", Utf8ToAnsi(text), 0}, {});
      ASSERT_TRUE(WaitFor([&] { return !form.log.empty(); })) << body;
    }  // the host's end stops the script at once
    for (const auto& item : form.log) lines.push_back(AnsiToUtf8(item.Caption));
    EXPECT_TRUE(Has(lines, "старт")) << body;
    EXPECT_FALSE(Has(lines, "после")) << body;
  }
}

TEST_F(ScriptHost, AScriptRunningItsOwnFileStopsAtTheNestingLimit) {
  const std::string folder = TempFolderForTest();
  const std::string file = folder + "/self.kes";
  const std::string text =
      "СЦЕНАРИЙ\nНАЧАЛОСЦЕНАРИЯ\n ВЫПОЛНИТЬ(\"" + file + "\");\nКОНЕЦСЦЕНАРИЯ\n";
  {
    std::ofstream out(file, std::ios::binary);
    out << Utf8ToAnsi(text);
  }
  auto lines = RunOnHost(form, text);
  EXPECT_TRUE(Has(lines, "Превышена глубина вложенности сценариев (16)"));
  EXPECT_TRUE(Has(lines, "[t] Ошибок"));
}

}  // namespace

namespace {

TEST_F(ScriptHost, TheRunsEventObjectIsReachedThroughItsProxy) {
  std::thread::id diedIn;
  {
    TScriptObject host(&form, {}, ManualTicks());
    SetGlobalScriptHost(&host);
    TestCoreObject source;
    TEvRunningScript s;
    s.Key = 1;
    s.EventNumber = 7;
    s.Script.Name = "событие";
    s.Script.Text = Utf8ToAnsi(
        "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ е;\nНАЧАЛОСЦЕНАРИЯ\n е = ПОЛУЧИТЬСОБЫТИЕ();\n"
        " СООБЩИТЬ(е.Ответ(), 0);\n СООБЩИТЬ(СОБЫТИЕ, 0);\nКОНЕЦСЦЕНАРИЯ\n");
    source.AddSubscription(s);
    TEvRunningScript event;
    event.EventNumber = 7;
    ASSERT_TRUE(source.FireEvent(event, std::make_shared<FakeContext>(&diedIn), false));
    ASSERT_TRUE(WaitFor([&] { return diedIn != std::thread::id(); }));
    SetGlobalScriptHost(nullptr);
  }
  ASSERT_GE(form.log.size(), 3u);
  EXPECT_EQ(form.log[0].Caption, "42");
  EXPECT_EQ(form.log[2].Caption, "7");
  EXPECT_EQ(diedIn, std::this_thread::get_id());
}

TEST_F(ScriptHost, TheDispatchTimerStartsQueuedJobsByItself) {
  Gate gate;
  Journal started;
  TScriptHostOptions options;
  options.TimerMs = 20;
  TScriptObject host(&form, GatedScript(started, gate), options);
  for (int i = 0; i < TScriptObject::kThreads + 2; ++i) host.RunScript(Script("j"), {});
  ASSERT_TRUE(WaitFor([&] { return started.Size() == 40; }));
  gate.Open(2);
  // No tick by hand: the host's own timer starts the last two.
  ASSERT_TRUE(WaitServingSends(
      [&] {
        ProcessMessages();
        return started.Size() == 42;
      },
      kGuardMs));
  ASSERT_TRUE(WaitServingSends(
      [&] {
        ProcessMessages();
        return !host.TimerEnabled();
      },
      kGuardMs));
  gate.Open(100);
}

}  // namespace

namespace {

TEST_F(ScriptHost, AContextHeldAtShutdownIsReleasedInTheMainThread) {
  std::thread::id diedIn;
  std::atomic<bool> started{false};
  {
    TScriptObject host(
        &form,
        [&](const RScriptInfo&, TMainSciptObj*, const TEvRunningScript&, int32_t) {
          started = true;
          TScriptThread::Current()->Pause(600000);
        },
        ManualTicks());
    TEvRunningScript event;
    event.Context = std::make_shared<FakeContext>(&diedIn);
    host.RunScript(Script("ctx"), event);
    event = TEvRunningScript();  // the run holds the last reference
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  }  // the host's end stops the run while it still holds the context
  EXPECT_EQ(diedIn, std::this_thread::get_id());
}

TEST_F(ScriptHost, ANestedScriptSeesNoEventObject) {
  const std::string folder = TempFolderForTest();
  const std::string file = folder + "/inner.kes";
  {
    std::ofstream out(file, std::ios::binary);
    out << Utf8ToAnsi(
        "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ е;\nНАЧАЛОСЦЕНАРИЯ\n е = ПОЛУЧИТЬСОБЫТИЕ();\n"
        " е.Ответ();\nКОНЕЦСЦЕНАРИЯ\n");
  }
  std::thread::id diedIn;
  auto context = std::make_shared<FakeContext>(&diedIn);
  {
    TScriptObject host(&form, {}, ManualTicks());
    TEvRunningScript event;
    event.Context = context;
    host.RunScript(RScriptInfo{"t",
                               Utf8ToAnsi("СЦЕНАРИЙ\nНАЧАЛОСЦЕНАРИЯ\n ВЫПОЛНИТЬ(\"" + file +
                                          "\");\nКОНЕЦСЦЕНАРИЯ\n"),
                               0},
                   event);
    ASSERT_TRUE(WaitFor([&] { return host.Thread(0).Idle(); }));
  }
  std::vector<std::string> lines;
  for (const auto& item : form.log) lines.push_back(AnsiToUtf8(item.Caption));
  EXPECT_TRUE(Has(lines, "метод ОТВЕТ не представляет агрегатный объект"));
  EXPECT_TRUE(context->threads.empty());  // the outer run's event object was not called
}

}  // namespace

namespace {

// ВЫПОЛНИТЬ reads script files only: a folder, a device or a pipe is no
// script (a pipe nobody writes to would block the thread, and with it every
// other script that reads a file, for good).
TEST_F(ScriptHost, ANestedScriptIsReadOnlyFromAPlainFile) {
  const std::string folder = TempFolderForTest();
  const std::string fifo = folder + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), folder}) {
    form.log.clear();
    bool ended = false;
    {
      TScriptObject host(&form, {}, ManualTicks());
      host.RunScript(RScriptInfo{"t",
                                 Utf8ToAnsi("СЦЕНАРИЙ\nНАЧАЛОСЦЕНАРИЯ\n ВЫПОЛНИТЬ(\"" + path +
                                            "\");\n СООБЩИТЬ(\"после\", 0);\nКОНЕЦСЦЕНАРИЯ\n"),
                                 0},
                     {});
      ended = WaitFor([&] { return host.Thread(0).Idle(); });
      if (!ended) {  // let a reader stuck on the pipe go before the host ends
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      }
    }
    EXPECT_TRUE(ended) << path;
    std::vector<std::string> lines;
    for (const auto& item : form.log) lines.push_back(AnsiToUtf8(item.Caption));
    EXPECT_TRUE(Has(lines, "после")) << path;
    EXPECT_FALSE(Has(lines, "exception")) << path;
  }
  // A file too long for a script is an error of the run, not a memory hog.
  const std::string big = folder + "/big.kes";
  { std::ofstream(big, std::ios::binary).put(' '); }
  ASSERT_EQ(truncate(big.c_str(), TASMCodeRunner::kMaxScriptFileBytes + 1), 0);
  form.log.clear();
  auto lines = RunOnHost(form, "СЦЕНАРИЙ\nНАЧАЛОСЦЕНАРИЯ\n ВЫПОЛНИТЬ(\"" + big +
                                   "\");\n СООБЩИТЬ(\"после\", 0);\nКОНЕЦСЦЕНАРИЯ\n");
  EXPECT_TRUE(Has(lines, "[EXECUTE_CODE] Файл сценария " + big + " больше 16777216 байт"));
  EXPECT_FALSE(Has(lines, "после"));
}

}  // namespace

namespace {

// A loop that fails on every pass would otherwise pile up messages until the
// core runs out of memory.
TEST_F(ScriptHost, ARunKeepsABoundedNumberOfMessages) {
  auto lines = RunOnHost(form,
                         "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ п;\n ПЕРЕМ н;\nНАЧАЛОСЦЕНАРИЯ\n"
                         " н = 0;\n п = nil;\n ПОКА н < 20000 ЦИКЛ\n  п.Что();\n  н = н + 1;\n"
                         " КОНЕЦЦИКЛА;\n ВЫЗВАТЬИСКЛЮЧЕНИЕ(\"конец\");\nКОНЕЦСЦЕНАРИЯ\n");
  int failedCalls = 0;
  for (const auto& l : lines) failedCalls += l.find("метод ЧТО") != std::string::npos;
  EXPECT_EQ(failedCalls, TASMCodeRunner::kMaxRunMessages);
  EXPECT_TRUE(Has(lines, "Сообщений больше 10000, следующие не сохраняются"));
  // Why the run ended is still told.
  EXPECT_TRUE(Has(lines, "Command \"RAISE\" caused unhandled exception"));
}

}  // namespace

namespace {

// The remote-call road: a placeholder stands in the results while the answers
// are appended behind it (under the results lock); releasing it (answer type
// 8, done) makes the machine go on with the next result.
class PlaceholderObject : public FakeObject {
 public:
  PlaceholderObject() : FakeObject(6) {}
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results,
                            const TEvRunningScript& Event) override {
    FakeObject::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
    if (!SameText(Name, "Ждать"_w)) return;
    placeholder = std::make_shared<TASMDataItem>();
    placeholder->Tag = dtPending;
    placeholder->Wait.TimeOut = 10000;
    Results.AddShared(placeholder);
    results = &Results;  // alive while the script waits for the call
  }
  TASMDataItemPtr placeholder;
  TCoreProcRetValueList* results = nullptr;
};

TEST_F(ScriptHost, AReleasedPlaceholderGivesWayToTheAnswersBehindIt) {
  PlaceholderObject object;
  form.objects["\xCE"] = &object;  // "О"
  auto lines = RunOnHost(form, kPendingScript, [&](TScriptObject&) {
    ASSERT_TRUE(WaitFor([&] { return object.results != nullptr; }));
    {
      std::lock_guard<std::mutex> lock(ScriptResultsLock());
      object.results->Add().SetString(std::string("издалека"_w));
    }
    TWaitAnswer release;
    release.AnswerType = 8;
    object.placeholder->Wait.Answer(release);
  });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "издалека");
}

}  // namespace

namespace {

// Log lines and the run's messages keep a bounded piece of a huge text: the
// main window's list outlives the runs, 200,000 lines of it.
TEST_F(ScriptHost, HugeTextsAreClippedInTheLogButNotForTheScript) {
  auto lines = RunOnHost(
      form,
      "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ с;\n ПЕРЕМ н;\nНАЧАЛОСЦЕНАРИЯ\n с = \"0123456789\";\n"
      " ДЛЯ н = 1 ПО 10 ЦИКЛ\n  с = с + с;\n КОНЕЦЦИКЛА;\n ПОПЫТКА\n  ВЫЗВАТЬИСКЛЮЧЕНИЕ(с);\n"
      " ИСКЛЮЧЕНИЕ\n  СООБЩИТЬ(ДЛИНАСТРОКИ(ОПИСАНИЕОШИБКИ()), 0);\n КОНЕЦПОПЫТКИ;\n"
      " СООБЩИТЬ(с, 0);\nКОНЕЦСЦЕНАРИЯ\n");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "10240");  // the script itself has the whole text
  size_t longest = 0;
  for (const auto& item : form.log) longest = std::max(longest, item.Caption.size());
  EXPECT_EQ(longest, TProxyScriptRSObj::kMaxLogTextBytes);
  EXPECT_TRUE(Has(lines, "First chance exception at"));

  // The run's own messages are clipped as well, so 10,000 of them stay small.
  TASMCodeRunner runner(RScriptInfo{
      "t",
      Utf8ToAnsi(
          "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ с;\n ПЕРЕМ н;\nНАЧАЛОСЦЕНАРИЯ\n с = \"0123456789\";\n"
          " ДЛЯ н = 1 ПО 10 ЦИКЛ\n  с = с + с;\n КОНЕЦЦИКЛА;\n ВЫЗВАТЬИСКЛЮЧЕНИЕ(с);\n"
          "КОНЕЦСЦЕНАРИЯ\n"),
      0});
  EXPECT_FALSE(runner.Run());
  ASSERT_GT(runner.Messages().Count(), 0);
  for (int i = 0; i < runner.Messages().Count(); ++i)
    EXPECT_LE(runner.Messages().Item(i).Text.size(), TProxyScriptRSObj::kMaxLogTextBytes + 10);
}

}  // namespace

namespace {

// A script that asks for the same object again and again, as a scenario that
// watches a device for months does, holds one proxy for it, not one more per
// call (the main thread would search an ever longer list on every answer).
TEST_F(ScriptHost, AnObjectAnsweredAgainKeepsItsProxy) {
  FakeObject first(7), second(8);
  first.neighbour = &second;
  form.objects["X"] = &first;
  std::atomic<bool> done{false};
  std::vector<TObjectWithScriptSupport*> seen;
  int proxies = 0;
  TScriptObject host(
      &form,
      [&](const RScriptInfo&, TMainSciptObj* device, const TEvRunningScript& event, int32_t) {
        TCoreProcArgList args;
        TCoreProcRetValueList results;
        args.Add().SetString("X");
        device->ScriptCreateDevice(args, results);
        TObjectWithScriptSupport* proxy = results[0].Object;
        args.Clear();
        for (int i = 0; i < 1000; ++i) {
          proxy->ExecuteScriptCommand(nullptr, "Сосед"_w, args, results, event);
          if (i < 2) seen.push_back(results[0].Object);
        }
        proxies = TScriptThread::Current()->Proxies().CountAssigned();
        done = true;
      },
      ManualTicks());
  host.RunScript(Script("watch"), {});
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(proxies, 3);  // the device, the first object, its neighbour
}

}  // namespace
