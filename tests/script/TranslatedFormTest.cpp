// The machine's translated form against the plain interpretation of the
// listing: every run fixture, a table of small programs whose errors must
// come at the listed instruction, and a few thousand generated scripts, each
// run both ways with the messages and results compared; and the stop request
// of a script thread ending loops that run only translated groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ToolRunner.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "script/AsmCodeRunner.h"
#include "script/ScriptHost.h"
#include "tests/script/ScriptDoubles.h"

using namespace kes::platform;
using namespace kes::script;
using namespace kes::platform::literals;

namespace {

// Answers "Ответ" with its argument plus one (or 42 without one).
class AnswerObject : public TestCoreObject {
 public:
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results,
                            const TEvRunningScript& Event) override {
    TestCoreObject::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
    if (!SameText(Name, "Ответ"_w)) return;
    if (!Args.Empty() && Args[0].Tag == dtNumber)
      Results.Add().SetNumber(Args[0].Number + 1);
    else
      Results.Add().SetNumber(42);
  }
};

// The device object: СОЗДАТЬОБЪЕКТ("О") gives the answering object; every
// message of the run is kept with its kind and position.
class Device : public TMainSciptObj {
 public:
  void ScriptCreateDevice(TCoreProcArgList& Args, TCoreProcRetValueList& Results) override {
    if (!Args.Empty() && Args[0].Tag == dtString && Args[0].Text == Utf8ToAnsi("О"))
      Results.Add().SetObject(&object);
  }
  void LogProc(uint8_t Kind, std::string_view Text, int32_t Length, int32_t Column,
               int32_t Line) override {
    std::ostringstream line;
    line << int(Kind) << '\t' << AnsiToUtf8(std::string(Text)) << '\t' << Line << ", " << Column
         << " (" << Length << ")";
    log.push_back(line.str());
  }
  AnswerObject object;
  std::vector<std::string> log;
};

struct Outcome {
  bool result = false;
  std::vector<std::string> log;
};

// One run of a Windows-1251 text, translated or plain.
Outcome RunText(const std::string& text, bool translated) {
  Device device;
  TASMCodeRunner runner(RScriptInfo{"t", text, 0});
  runner.SetTranslated(translated);
  runner.SetDevice(&device);
  runner.SetLogTarget(&device);
  runner.Messages().SetWarningsAsErrors(false);
  Outcome o;
  o.result = runner.Run();
  runner.Report();
  o.log = std::move(device.log);
  return o;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// Runs both ways and compares; answers the translated outcome.
Outcome RunBothWays(const std::string& text, const std::string& what) {
  const Outcome plain = RunText(text, false);
  const Outcome fast = RunText(text, true);
  EXPECT_EQ(plain.result, fast.result) << what;
  EXPECT_EQ(Joined(plain.log), Joined(fast.log)) << what << "\n" << AnsiToUtf8(text);
  return fast;
}

class TranslatedForm : public ::testing::Test {
 protected:
  RegistryFixture registry;
};

TEST_F(TranslatedForm, EveryRunFixtureGivesTheSameMessagesBothWays) {
  const auto names = FixtureNames(FixtureFolder("run"), ".kes");
  ASSERT_FALSE(names.empty());
  for (const auto& name : names)
    RunBothWays(ReadBytes(FixtureFolder("run") + "/" + name + ".kes"), name);
}

std::string Scenario(const std::string& declarations, const std::string& body) {
  return Utf8ToAnsi("СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n" + declarations + "НАЧАЛОСЦЕНАРИЯ\n" + body +
                    "КОНЕЦСЦЕНАРИЯ\n");
}

// Shapes the translation fuses, each with values its groups cannot take
// (texts, reals, booleans, overflow, bad indexes), so the group falls back
// to the listed instructions; `expect` are lines the run must report.
struct Case {
  const char* name;
  const char* body;
  std::vector<std::string> expect;
};

const char* const kDeclarations = " ПЕРЕМ х;\n ПЕРЕМ у;\n ПЕРЕМ з;\n ПЕРЕМ н;\n ПЕРЕМ м[3];\n";

const Case kCases[] = {
    {"sums",
     " х = 5; у = х + 3; з = х - у; х = у + з; СООБЩИТЬ(х + у, 0); СООБЩИТЬ(х - 7, 0);\n",
     {"0\t13\t1, 1 (0)", "0\t-2\t1, 1 (0)"}},
    {"text in a sum",
     " х = \"аб\"; у = х + х; СООБЩИТЬ(у, 0); у = х + 1; СООБЩИТЬ(ТИПЗНАЧЕНИЯ(у), 0);\n",
     {"0\tабаб\t1, 1 (0)", "0\tПУСТО\t1, 1 (0)"}},
    {"real in a sum",
     " х = СОБРАТЬВРЕМЯ(12, 0, 0, 0); у = х + х + 1; СООБЩИТЬ(у, 0); у = х - х; СООБЩИТЬ(у, 0);\n",
     {"0\t2\t1, 1 (0)", "0\t0\t1, 1 (0)"}},
    {"overflow of a cell plus a constant",
     " х = 2147483647 * 2147483647 * 2;\n"
     " ПОПЫТКА у = х + х; ИСКЛЮЧЕНИЕ СООБЩИТЬ(ОПИСАНИЕОШИБКИ(), 1); КОНЕЦПОПЫТКИ;\n"
     " у = х + 2147483647; СООБЩИТЬ(у, 0); у = х + х;\n",
     {"1\tInteger overflow\t1, 1 (0)", "0\t9223372030412324865\t1, 1 (0)"}},
    {"division by zero", " х = 0; у = 7 / х;\n", {}},
    {"comparison with a text",
     " х = \"5\"; ЕСЛИ х > 1 ТОГДА СООБЩИТЬ(\"больше\", 0); ИНАЧЕ СООБЩИТЬ(\"нет\", 0); "
     "КОНЕЦЕСЛИ;\n"
     " ЕСЛИ х <> 5 ТОГДА СООБЩИТЬ(\"иное\", 0); КОНЕЦЕСЛИ;\n",
     {"0\tнет\t1, 1 (0)", "0\tиное\t1, 1 (0)"}},
    {"comparisons of cells",
     " х = 3; у = 4;\n"
     " ЕСЛИ х < у ТОГДА СООБЩИТЬ(\"a\", 0); КОНЕЦЕСЛИ; ЕСЛИ х >= у ТОГДА СООБЩИТЬ(\"b\", 0); "
     "КОНЕЦЕСЛИ;\n"
     " ЕСЛИ х <= 3 ТОГДА СООБЩИТЬ(\"c\", 0); КОНЕЦЕСЛИ; ЕСЛИ у == 4 ТОГДА СООБЩИТЬ(\"d\", 0); "
     "КОНЕЦЕСЛИ;\n"
     " ЕСЛИ у <> 4 ТОГДА СООБЩИТЬ(\"e\", 0); КОНЕЦЕСЛИ;\n",
     {"0\ta\t1, 1 (0)", "0\tc\t1, 1 (0)", "0\td\t1, 1 (0)"}},
    {"loop over a real and a text bound",
     " у = 3; з = 0; х = СОБРАТЬВРЕМЯ(12, 0, 0, 0); ДЛЯ н = х ПО у ЦИКЛ з = з + н; КОНЕЦЦИКЛА;\n"
     " СООБЩИТЬ(ЧИСЛО(з * 2), 0); у = \"3\"; ДЛЯ н = 3 ПО у ЦИКЛ СООБЩИТЬ(\"тело\", 0); ПРЕРВАТЬ; "
     "КОНЕЦЦИКЛА;\n",
     {"0\t9\t1, 1 (0)", "0\tтело\t1, 1 (0)"}},
    {"loop step overflow",
     " х = 2147483647 * 2147483647 * 2; х = х + 2147483647 * 4 + 1;\n"
     " ДЛЯ н = х - 1 ПО х ЦИКЛ СООБЩИТЬ(н, 0); КОНЕЦЦИКЛА;\n",
     {"0\t9223372036854775806\t1, 1 (0)", "0\t9223372036854775807\t1, 1 (0)"}},
    {"index out of range", " м[1] = 5; м[3] = 1;\n", {}},
    {"break and continue in a guarded loop",
     " з = 0; ДЛЯ н = 1 ПО 10 ЦИКЛ ПОПЫТКА ЕСЛИ н == 3 ТОГДА ПРОДОЛЖИТЬ; КОНЕЦЕСЛИ;\n"
     " ЕСЛИ н == 6 ТОГДА ПРЕРВАТЬ; КОНЕЦЕСЛИ; з = з + н; ИСКЛЮЧЕНИЕ СООБЩИТЬ(\"сбой\", 0); "
     "КОНЕЦПОПЫТКИ;\n"
     " КОНЕЦЦИКЛА; СООБЩИТЬ(з, 0); х = 1 / 0;\n",
     {"0\t12\t1, 1 (0)"}},
    {"calls in a loop",
     " х = СОЗДАТЬОБЪЕКТ(\"О\"); з = 0; ДЛЯ н = 1 ПО 3 ЦИКЛ з = з + х.Ответ(н); КОНЕЦЦИКЛА;\n"
     " СООБЩИТЬ(з, 0); у.Ответ(); з = у.Ответ() + 1;\n",
     {"0\t9\t1, 1 (0)"}},
    {"every comparison at its boundary",
     " у = 2; ДЛЯ н = 1 ПО 3 ЦИКЛ\n"
     "  ЕСЛИ н > 2 ТОГДА СООБЩИТЬ(\"н > 2\", 0); КОНЕЦЕСЛИ; ЕСЛИ н < у ТОГДА СООБЩИТЬ(\"н < у\", "
     "0); КОНЕЦЕСЛИ;\n"
     "  ЕСЛИ н >= 2 ТОГДА СООБЩИТЬ(\"н >= 2\", 0); КОНЕЦЕСЛИ; ЕСЛИ н <= у ТОГДА СООБЩИТЬ(\"н <= "
     "у\", 0); КОНЕЦЕСЛИ;\n"
     "  ЕСЛИ н <> 2 ТОГДА СООБЩИТЬ(\"н <> 2\", 0); КОНЕЦЕСЛИ; ЕСЛИ н == у ТОГДА СООБЩИТЬ(\"н == "
     "у\", 0); КОНЕЦЕСЛИ;\n"
     "  х = н > у; СООБЩИТЬ(х, 0);\n"
     " КОНЕЦЦИКЛА;\n",
     {"0\tн > 2\t1, 1 (0)", "0\tн < у\t1, 1 (0)", "0\tн >= 2\t1, 1 (0)", "0\tн <= у\t1, 1 (0)",
      "0\tн <> 2\t1, 1 (0)", "0\tн == у\t1, 1 (0)", "0\tTrue\t1, 1 (0)"}},
    {"values left on the stack", " ЕСЛИ 1 == 1 ТОГДА х = 1; КОНЕЦЕСЛИ; ВОЗВРАТ х + 1;\n", {}},
};

TEST_F(TranslatedForm, SmallProgramsGiveTheSameMessagesAndPositionsBothWays) {
  for (const Case& c : kCases) {
    const Outcome o = RunBothWays(Scenario(kDeclarations, c.body), c.name);
    for (const auto& line : c.expect)
      EXPECT_NE(std::find(o.log.begin(), o.log.end(), line), o.log.end())
          << c.name << ": no line " << line << "\n"
          << Joined(o.log);
  }
}

// The errors of a fused group come at the listed instruction that fails.
TEST_F(TranslatedForm, AnErrorInsideAGroupNamesItsListedInstruction) {
  // Line 7: х = х + х overflows at its ADD, instruction 19, whose token is
  // the second х.
  const std::string text =
      Scenario(" ПЕРЕМ х;\n", " х = 2147483647 * 2147483647;\n х = х * 2;\n х = х + х;\n");
  const Outcome o = RunBothWays(text, "overflow");
  EXPECT_EQ(o.log.at(0), "3\t[t] First chance exception at 19: \"Integer overflow\"\t7, 6 (1)")
      << Joined(o.log);
  EXPECT_EQ(o.log.at(1),
            "3\t[t] Command \"ADD\" caused unhandled exception at offset 19: \"Integer "
            "overflow\"\t7, 6 (1)")
      << Joined(o.log);
  EXPECT_FALSE(o.result);

  const Outcome bounds = RunBothWays(
      Scenario(" ПЕРЕМ н;\n ПЕРЕМ м[3];\n", " ДЛЯ н = 0 ПО 5 ЦИКЛ м[н] = н; КОНЕЦЦИКЛА;\n"),
      "bounds");
  EXPECT_EQ(bounds.log.at(0), "2\t[t] [CHECK_HI_BOUNDS] Индекс за пределами диапазона\t6, 22 (1)")
      << Joined(bounds.log);
}

// --- Generated scripts -----------------------------------------------------------

// A small generator of valid scripts that always end: loop variables and
// counters are never assigned by the body, loop bounds are small numbers
// (a constant, г, or the number variable of an enclosing ДЛЯ), texts stay
// short unless a number variable is given a text and doubles it.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rnd_(seed) {}

  std::string Script() {
    std::string s =
        "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ а0;\n ПЕРЕМ а1;\n ПЕРЕМ а2;\n ПЕРЕМ т0;\n ПЕРЕМ г;\n"
        " ПЕРЕМ м[3];\n ПЕРЕМ о;\n ПЕРЕМ ц0;\n ПЕРЕМ ц1;\n ПЕРЕМ п0;\n ПЕРЕМ п1;\n"
        "НАЧАЛОСЦЕНАРИЯ\n а0 = 0; а1 = 1; а2 = 2; т0 = \"т\"; г = " +
        std::to_string(Pick(0, 3)) + "; о = СОЗДАТЬОБЪЕКТ(\"О\");\n";
    depth_ = 0;
    loops_ = 0;
    s += Statements(Pick(3, 7));
    s += " СООБЩИТЬ(а0, 0); СООБЩИТЬ(а1, 0); СООБЩИТЬ(а2, 0); СООБЩИТЬ(т0, 0);\n"
         " СООБЩИТЬ(м[0], 0); СООБЩИТЬ(м[2], 0);\nКОНЕЦСЦЕНАРИЯ\n";
    return s;
  }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd_); }
  bool Chance(int percent) { return Pick(1, 100) <= percent; }

  std::string NumberVar() { return "а" + std::to_string(Pick(0, 2)); }
  // Variables an expression may read.
  std::string Readable() {
    switch (Pick(0, 5)) {
      case 0:
        return "т0";
      case 1:
        return "г";
      case 2:
        if (loops_ > 0) return "ц" + std::to_string(Pick(0, loops_ - 1));
        [[fallthrough]];
      case 3:
        return "м[" + std::to_string(Pick(0, 3) - (Chance(10) ? 1 : 0)) + "]";
      default:
        return NumberVar();
    }
  }
  // A value of any type, for a whole right-hand side: the compiler checks
  // the types of literals, so typed literals are not mixed in expressions.
  std::string Literal() {
    switch (Pick(0, 5)) {
      case 0:
        return "\"" + std::string(Chance(50) ? "1" : "аб") + "\"";
      case 1:
        return Chance(50) ? "ИСТИНА" : "ЛОЖЬ";
      case 2:
        return "СОБРАТЬВРЕМЯ(" + std::to_string(Pick(0, 23)) + ", 0, 0, 0)";
      case 3:
        return "СТРОКА(" + Readable() + ")";
      default:
        return Number();
    }
  }
  // Small numbers, so that comparisons often meet equal values.
  std::string Number() { return Chance(10) ? "2147483647" : std::to_string(Pick(0, 4)); }
  std::string Atom(int level) {
    switch (Pick(0, 9)) {
      case 0:
      case 1:
      case 2:
        return Number();
      case 3:
        return level > 0 ? "(" + Expression(level - 1) + ")" : Number();
      case 4:
        return "ДЛИНАСТРОКИ(ЛЕВ(т0, " + std::to_string(Pick(0, 4)) + "))";
      case 5:
        return "о.Ответ(" + (level > 0 ? Expression(level - 1) : Readable()) + ")";
      default:
        return Readable();
    }
  }
  // Operators group to the right; a leading minus applies to the first term
  // only; one comparison at most, so its operands stay numbers for the
  // compiler's type check.
  std::string Sum(int level) {
    static const char* const kOps[] = {" + ", " - ", " * ", " / ", " + ", " - ", " И ", " ИЛИ "};
    std::string e = (Chance(15) ? "-" + Readable() : Atom(level));
    const int n = Pick(0, 2);
    for (int i = 0; i < n; ++i) e += kOps[Pick(0, 7)] + Atom(level);
    return e;
  }
  std::string Expression(int level) { return Chance(20) ? Condition(level) : Sum(level); }
  std::string Condition(int level = 1) {
    static const char* const kCmp[] = {" > ", " < ", " >= ", " <= ", " <> ", " == "};
    if (Chance(50)) {
      // The shape a comparison and jump is translated from: a variable
      // against a number or another variable.
      const std::string left =
          loops_ > 0 && Chance(50) ? "ц" + std::to_string(Pick(0, loops_ - 1)) : NumberVar();
      return left + kCmp[Pick(0, 5)] + (Chance(50) ? Number() : NumberVar());
    }
    return Sum(0) + kCmp[Pick(0, 5)] + Sum(level);
  }
  std::string Statement() {
    const int choice = Pick(0, 15);
    if (choice <= 3) return " " + NumberVar() + " = " + Expression(2) + ";\n";
    if (choice == 4) return " " + NumberVar() + " = " + Literal() + ";\n";
    if (choice == 5)
      return std::string(" т0 = ЛЕВ(т0, 3) + ") + (Chance(50) ? "т0" : "\"в\"") + ";\n";
    if (choice == 6) return " м[" + std::to_string(Pick(0, 3)) + "] = " + Expression(1) + ";\n";
    if (choice == 7) return " СООБЩИТЬ(" + (Chance(30) ? Literal() : Expression(2)) + ", 0);\n";
    if (choice == 8 && depth_ < 3) {
      ++depth_;
      std::string s = " ЕСЛИ " + Condition() + " ТОГДА\n" + Statements(Pick(1, 3));
      if (Chance(50)) s += " ИНАЧЕ\n" + Statements(Pick(1, 2));
      --depth_;
      return s + " КОНЕЦЕСЛИ;\n";
    }
    if (choice == 9 && loops_ < 2) {
      const std::string v = "ц" + std::to_string(loops_);
      const std::string bound =
          Chance(40) ? "г" : (outerFor_ && Chance(30) ? "ц0" : std::to_string(Pick(0, 4)));
      const bool wasOuterFor = outerFor_;
      outerFor_ = loops_ == 0;
      ++loops_;
      std::string s = " ДЛЯ " + v + " = " + std::to_string(Pick(-1, 2)) + " ПО " + bound +
                      " ЦИКЛ\n" + Statements(Pick(1, 3)) + " КОНЕЦЦИКЛА;\n";
      --loops_;
      outerFor_ = wasOuterFor;
      return s;
    }
    if (choice == 10 && loops_ < 2) {
      const std::string c = "п" + std::to_string(loops_);
      ++loops_;
      std::string s = " " + c + " = 0;\n ПОКА " + c + " < " + std::to_string(Pick(0, 3)) +
                      " ЦИКЛ\n " + c + " = " + c + " + 1;\n" + Statements(Pick(1, 3)) +
                      " КОНЕЦЦИКЛА;\n";
      --loops_;
      return s;
    }
    if (choice == 11 && loops_ > 0)
      return " ЕСЛИ " + Condition() + " ТОГДА " + (Chance(50) ? "ПРЕРВАТЬ" : "ПРОДОЛЖИТЬ") +
             "; КОНЕЦЕСЛИ;\n";
    if (choice == 12 && depth_ < 3) {
      ++depth_;
      std::string s = " ПОПЫТКА\n" + Statements(Pick(1, 3)) +
                      " ИСКЛЮЧЕНИЕ\n СООБЩИТЬ(ОПИСАНИЕОШИБКИ(), 1);\n" +
                      (Chance(30) ? Statements(1) : std::string()) + " КОНЕЦПОПЫТКИ;\n";
      --depth_;
      return s;
    }
    if (choice == 13 && Chance(20)) return " ВЫЗВАТЬИСКЛЮЧЕНИЕ(\"своё\");\n";
    if (choice == 14 && Chance(10)) return " ВОЗВРАТ " + Expression(1) + ";\n";
    if (choice == 15) return " о.Ответ(" + Expression(1) + ");\n";
    return " " + NumberVar() + " = " + NumberVar() + (Chance(50) ? " + " : " - ") +
           (Chance(50) ? NumberVar() : std::to_string(Pick(0, 9))) + ";\n";
  }
  std::string Statements(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += Statement();
    return s;
  }

  std::mt19937 rnd_;
  int depth_ = 0;
  int loops_ = 0;
  bool outerFor_ = false;  // ц0 is the variable of an enclosing ДЛЯ: a bound that ends
};

// Scripts generated from fixed seeds, so a failure names a seed to replay.
constexpr int kGeneratedScripts = 3000;

TEST_F(TranslatedForm, GeneratedScriptsGiveTheSameMessagesBothWays) {
  int ran = 0;  // compiled and ran to the end
  for (int seed = 1; seed <= kGeneratedScripts; ++seed) {
    const std::string text = Utf8ToAnsi(Generator(static_cast<uint32_t>(seed)).Script());
    const Outcome o = RunBothWays(text, "seed " + std::to_string(seed));
    if (o.result) ++ran;
    if (HasFailure()) break;  // one script's difference is enough to look at
  }
  // Most of them compile and run to the end, or the comparison says little.
  EXPECT_GT(ran, kGeneratedScripts / 2);
}

// --- The stop request in script threads ------------------------------------------

class LogForm : public IMainSciptObjFromForm {
 public:
  void CreateScriptObject(TCoreProcArgList&, TCoreProcRetValueList&) override {}
  TScriptLogItem* AddScriptLogItem() override {
    log.emplace_back();
    return &log.back();
  }
  int ScriptLogCount() override { return static_cast<int>(log.size()); }
  void ClearScriptLog() override { log.clear(); }
  bool Logged(const std::string& utf8) const {
    for (const auto& item : log)
      if (AnsiToUtf8(item.Caption) == utf8) return true;
    return false;
  }
  std::deque<TScriptLogItem> log;
};

// Loops whose every instruction is inside a translated group end when the
// host stops its threads. Each would run for minutes, so a stop that is not
// seen makes the host's end wait and the "после" line appear.
TEST_F(TranslatedForm, TheHostsStopEndsLoopsOfTranslatedGroups) {
  const char* const kLoops[] = {
      " ПОКА х < 2000000000 ЦИКЛ х = х + 1; КОНЕЦЦИКЛА;\n",
      " ДЛЯ н = 1 ПО 2000000000 ЦИКЛ х = х + н; КОНЕЦЦИКЛА;\n",
      " ДЛЯ н = 1 ПО 2000000000 ЦИКЛ ЕСЛИ н > х ТОГДА х = х + 1; ИНАЧЕ х = х - 1; КОНЕЦЕСЛИ;"
      " КОНЕЦЦИКЛА;\n",
  };
  for (const char* loop : kLoops) {
    LogForm form;
    {
      TScriptObject host(&form, {});
      host.RunScript(RScriptInfo{"т",
                                 Scenario(" ПЕРЕМ х;\n ПЕРЕМ н;\n",
                                          std::string(" х = 0; СООБЩИТЬ(\"старт\", 0);\n") + loop +
                                              " СООБЩИТЬ(\"после\", 0);\n"),
                                 0},
                     {});
      ASSERT_TRUE(WaitServingSends([&] { return form.Logged("старт"); }, 10000)) << loop;
    }  // the host's end stops the script
    EXPECT_FALSE(form.Logged("после")) << loop;
  }
}

}  // namespace
