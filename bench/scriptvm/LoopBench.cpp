// The script machine on four kinds of work, each beside the same work in the
// Lua 5.4 interpreter in the same run (process start included, about a
// millisecond; its processor time is the counter lua_cpu_ms): a loop of
// additions, nested loops with a comparison and a branch, built-in calls on
// texts, and building short texts. The programs are those of
// bench/scriptvm/work, which vs_lua.py runs whole through kesscript. A script
// is compiled at every run, as the host does, and the compile is timed too.
//
// BM_Script/<work>/0 runs the plain interpretation of the listing,
// BM_Script/<work>/1 the translated form the machine uses by default.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "script/AsmCodeRunner.h"

using kes::platform::Utf8ToAnsi;
using kes::script::RScriptInfo;
using kes::script::TASMCodeRunner;

namespace {

const char* const kWork[] = {"loops", "branches", "calls", "texts"};

std::string WorkFile(const char* name, const char* ext) {
  return std::string(KES_SCRIPTVM_WORK) + "/" + name + ext;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_Script(benchmark::State& state) {
  const char* const work = kWork[state.range(0)];
  const std::string text = ReadFile(WorkFile(work, ".kes"));
  if (text.empty()) {
    state.SkipWithError("no workload file");
    return;
  }
  const RScriptInfo info{"bench", Utf8ToAnsi(text), 0};
  for (auto _ : state) {
    TASMCodeRunner runner(info);
    runner.SetTranslated(state.range(1) != 0);
    if (!runner.Run() || runner.Messages().ErrorCount() != 0) state.SkipWithError("script failed");
  }
  state.SetLabel(work);
}

// Processor time of the ended child processes, user and system, in milliseconds.
double ChildCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_Lua(benchmark::State& state) {
  const char* const work = kWork[state.range(0)];
  const std::string command = "lua5.4 '" + WorkFile(work, ".lua") + "' >/dev/null 2>&1";
  const double before = ChildCpuMs();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("lua5.4 failed (is it installed?)");
  }
  // The interpreter's own processor time, comparable with the CPU column of
  // BM_Script when the machine is busy and the real times stretch.
  state.counters["lua_cpu_ms"] =
      benchmark::Counter((ChildCpuMs() - before) / static_cast<double>(state.iterations()));
  state.SetLabel(work);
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
