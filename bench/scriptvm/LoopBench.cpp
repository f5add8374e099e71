// A loop of 10,000,000 additions and assignments: in a script on the virtual
// machine (compile included), and the same loop in the Lua 5.4 interpreter
// (process start included, about a millisecond), side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Text.h"
#include "script/AsmCodeRunner.h"

using kes::platform::Utf8ToAnsi;
using kes::script::RScriptInfo;
using kes::script::TASMCodeRunner;

namespace {

constexpr const char* kScript =
    "СЦЕНАРИЙ\n"
    "ПЕРЕМЕННЫЕ\n"
    "  ПЕРЕМ и1;\n"
    "  ПЕРЕМ х;\n"
    "НАЧАЛОСЦЕНАРИЯ\n"
    "  х = 0;\n"
    "  ДЛЯ и1 = 1 ПО 10000000 ЦИКЛ\n"
    "    х = х + 1;\n"
    "  КОНЕЦЦИКЛА;\n"
    "КОНЕЦСЦЕНАРИЯ\n";

void BM_ScriptLoop(benchmark::State& state) {
  const RScriptInfo info{"bench", Utf8ToAnsi(kScript), 0};
  for (auto _ : state) {
    TASMCodeRunner runner(info);
    if (!runner.Run() || runner.Messages().ErrorCount() != 0) state.SkipWithError("script failed");
  }
}
BENCHMARK(BM_ScriptLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LuaLoop(benchmark::State& state) {
  const char* command =
      "lua5.4 -e 'local x = 0 for i = 1, 10000000 do x = x + 1 end' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command) != 0) state.SkipWithError("lua5.4 failed (is it installed?)");
  }
}
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
