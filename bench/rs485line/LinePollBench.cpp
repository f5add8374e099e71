// One direct line at 9600 baud against the simulator, which paces its answer
// bytes at 9600 baud: idle polls per second of 20 devices beside the ceiling
// the wire allows.
//
// Ceiling of one pass: every poll is 7 request bytes and 6 answer bytes at 10
// bits a byte, the tail after the request (TailInUS 400 + 200 us), the
// device's turnaround and the pause after an exchange (StartTimeout); then the
// pass's search poll of an unknown address (request, tail, the poll read
// time-out TimeoutConstant) and the pass pause of 20 ms.
//
// BM_AnswersUnderLoad: the same line with one busy process on every CPU; the
// share of the answers the simulator wrote that the session took. The session
// thread asks for real-time scheduling; to measure it on the normal scheduler
// run the program without CAP_SYS_NICE, for example
//   setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice rs485line_bench
// (the line's log then says the request was refused).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "CoreComp/rssess.h"
#include "platform/Registry.h"
#include "tools/rs485sim/Rs485Sim.h"

using kes::lines::TLineSettings;
using kes::lines::TRSSession;
using kes::platform::TRegistry;

namespace {

constexpr int kDevices = 20;
constexpr uint32_t kBaud = 9600;
constexpr uint32_t kTurnaroundUs = 1000;

double CeilingPollsPerSecond(const TLineSettings& s) {
  const double byteMs = 10.0 * 1000 / kBaud;
  const double tailMs = (s.TailInUS + 200) / 1000.0;
  const double pollMs = 7 * byteMs + tailMs + kTurnaroundUs / 1000.0 + 6 * byteMs + s.StartTimeout;
  const double searchMs = 7 * byteMs + tailMs + s.TimeoutConstant;
  const double passMs = kDevices * pollMs + searchMs + 20;
  return kDevices * 1000.0 / passMs;
}

// One busy process per CPU, ended by their ids when the value goes.
class TBusyProcesses {
 public:
  explicit TBusyProcesses(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~TBusyProcesses() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  TBusyProcesses(const TBusyProcesses&) = delete;
  TBusyProcesses& operator=(const TBusyProcesses&) = delete;

 private:
  std::vector<pid_t> pids_;
};

void BM_IdlePolls(benchmark::State& state) {
  char tmpl[] = "/tmp/kes-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = tmpl;
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  TRegistry::ReloadStore(dir + "/kescore.reg");

  rs485sim::TOptions o;
  o.baud = kBaud;
  o.turnaroundUs = kTurnaroundUs;
  o.paceAnswers = true;
  rs485sim::TSimulator sim(o);
  for (int a = 1; a <= kDevices; ++a) sim.AddDevice(static_cast<uint8_t>(a), 0, 1);  // weight 1
  sim.Start(dir + "/ttyCOM1");
  {
    TRegistry reg;
    reg.OpenKey("\\Software\\kescore\\Ports", true);
    reg.WriteString("COM1", sim.Path());
  }
  double polls = 0, seconds = 0, ceiling = 0;
  {
    TRSSession session;
    ceiling = CeilingPollsPerSecond(session.Settings());
    session.SetWork(true);
    // Let the search find every device.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int known = 0;
      for (int a = 1; a <= kDevices; ++a) known += session.Weight(a) == 1;
      if (known == kDevices) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool loaded = state.range(1) != 0;
    for (auto _ : state) {
      sim.ClearRequests();
      const uint64_t answers0 = sim.Answers();
      const uint32_t polls0 = session.Counters().Polls, unanswered0 = session.Counters().Unanswered;
      auto t0 = std::chrono::steady_clock::now();
      {
        TBusyProcesses busy(loaded ? std::thread::hardware_concurrency() : 0);
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
      }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      polls = 0;
      for (int a = 1; a <= kDevices; ++a) polls += sim.CountRequests(static_cast<uint8_t>(a), 1);
      const double written = double(sim.Answers() - answers0);
      const double sessionPolls = double(session.Counters().Polls - polls0);
      const double taken = sessionPolls - double(session.Counters().Unanswered - unanswered0);
      state.counters["answers_written"] = written;
      state.counters["answers_taken"] = taken;
      state.counters["taken_pct"] = written > 0 ? 100.0 * taken / written : 0;
    }
    session.SetWork(false);
  }
  sim.Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  state.counters["polls_per_s"] = polls / seconds;
  state.counters["ceiling_per_s"] = ceiling;
  state.counters["of_ceiling_pct"] = 100.0 * polls / seconds / ceiling;
}

// Arguments: seconds measured, busy processes on every CPU (1) or none (0).
BENCHMARK(BM_IdlePolls)->Args({10, 0})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdlePolls)
    ->Name("BM_AnswersUnderLoad")
    ->Args({10, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
