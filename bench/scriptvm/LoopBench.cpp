// The script machine on four kinds of work, each beside the same work in the
// Lua 5.4 interpreter in the same run (process start included, about a
// millisecond; its processor time is the counter lua_cpu_ms): a loop of additions, nested loops
// with a comparison and a branch, built-in calls on texts, and building short texts. A script is
// compiled at every run, as the host does, and the compile is timed too.
//
// BM_Script/<work>/0 runs the plain interpretation of the listing,
// BM_Script/<work>/1 the translated form the machine uses by default.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "script/AsmCodeRunner.h"

using kes::platform::Utf8ToAnsi;
using kes::script::RScriptInfo;
using kes::script::TASMCodeRunner;

namespace {

struct Work {
  const char* name;
  const char* script;  // UTF-8
  const char* lua;
};

const Work kWork[] = {
    {"add",
     "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n  ПЕРЕМ и1;\n  ПЕРЕМ х;\nНАЧАЛОСЦЕНАРИЯ\n  х = 0;\n"
     "  ДЛЯ и1 = 1 ПО 10000000 ЦИКЛ\n    х = х + 1;\n  КОНЕЦЦИКЛА;\nКОНЕЦСЦЕНАРИЯ\n",
     "local x = 0 for i = 1, 10000000 do x = x + 1 end"},
    {"nested",
     "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n  ПЕРЕМ нар;\n  ПЕРЕМ вн;\n  ПЕРЕМ сум;\nНАЧАЛОСЦЕНАРИЯ\n  сум = 0;\n"
     "  ДЛЯ нар = 1 ПО 3000 ЦИКЛ\n    ДЛЯ вн = 1 ПО 1000 ЦИКЛ\n"
     "      ЕСЛИ вн > нар ТОГДА сум = сум + вн; ИНАЧЕ сум = сум - 1; КОНЕЦЕСЛИ;\n"
     "    КОНЕЦЦИКЛА;\n  КОНЕЦЦИКЛА;\nКОНЕЦСЦЕНАРИЯ\n",
     "local s = 0 for i = 1, 3000 do for k = 1, 1000 do "
     "if k > i then s = s + k else s = s - 1 end end end"},
    {"builtins",
     "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n  ПЕРЕМ нар;\n  ПЕРЕМ стр;\n  ПЕРЕМ дл;\nНАЧАЛОСЦЕНАРИЯ\n"
     "  стр = \"Датчик дыма в коридоре второго этажа\";\n  дл = 0;\n"
     "  ДЛЯ нар = 1 ПО 1000000 ЦИКЛ\n"
     "    дл = дл + ДЛИНАСТРОКИ(ЛЕВ(стр, 6)) + ДЛИНАСТРОКИ(СРЕД(стр, 8, 3)) + "
     "ДЛИНАСТРОКИ(ПРАВ(стр, 5));\n"
     "  КОНЕЦЦИКЛА;\nКОНЕЦСЦЕНАРИЯ\n",
     "local t = 'Датчик дыма в коридоре второго этажа' local d = 0 "
     "for i = 1, 1000000 do d = d + #string.sub(t, 1, 6) + #string.sub(t, 8, 10) "
     "+ #string.sub(t, -5) end"},
    {"texts",
     "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n  ПЕРЕМ нар;\n  ПЕРЕМ стр;\n  ПЕРЕМ дл;\nНАЧАЛОСЦЕНАРИЯ\n  дл = 0;\n"
     "  ДЛЯ нар = 1 ПО 1000000 ЦИКЛ\n    стр = \"Зона \" + СТРОКА(нар) + \": тревога\";\n"
     "    дл = дл + ДЛИНАСТРОКИ(стр);\n  КОНЕЦЦИКЛА;\nКОНЕЦСЦЕНАРИЯ\n",
     "local d = 0 for i = 1, 1000000 do local t = 'Зона ' .. tostring(i) .. ': тревога' "
     "d = d + #t end"},
};

void BM_Script(benchmark::State& state) {
  const Work& work = kWork[state.range(0)];
  const RScriptInfo info{"bench", Utf8ToAnsi(work.script), 0};
  for (auto _ : state) {
    TASMCodeRunner runner(info);
    runner.SetTranslated(state.range(1) != 0);
    if (!runner.Run() || runner.Messages().ErrorCount() != 0) state.SkipWithError("script failed");
  }
  state.SetLabel(work.name);
}

// Processor time of the ended child processes, user and system, in milliseconds.
double ChildCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_Lua(benchmark::State& state) {
  const Work& work = kWork[state.range(0)];
  const std::string command = std::string("lua5.4 -e \"") + work.lua + "\" >/dev/null 2>&1";
  const double before = ChildCpuMs();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("lua5.4 failed (is it installed?)");
  }
  // The interpreter's own processor time, comparable with the CPU column of
  // BM_Script when the machine is busy and the real times stretch.
  state.counters["lua_cpu_ms"] =
      benchmark::Counter((ChildCpuMs() - before) / static_cast<double>(state.iterations()));
  state.SetLabel(work.name);
}

void Shapes(benchmark::internal::Benchmark* b, bool both) {
  for (int64_t w = 0; w < static_cast<int64_t>(std::size(kWork)); ++w) {
    if (both) b->Args({w, 0});
    b->Args({w, 1});
  }
}

// The machine this runs on is often shared: the least of five repetitions is
// the figure to compare (aggregate "min").
double Least(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_Script)
    ->Apply([](benchmark::internal::Benchmark* b) { Shapes(b, true); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ComputeStatistics("min", Least)
    ->ReportAggregatesOnly()
    ->UseRealTime();
BENCHMARK(BM_Lua)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int64_t w = 0; w < static_cast<int64_t>(std::size(kWork)); ++w) b->Args({w});
    })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ComputeStatistics("min", Least)
    ->ReportAggregatesOnly()
    ->UseRealTime();

}  // namespace
