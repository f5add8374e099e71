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
// share of the answers the simulator wrote that the session took.
//
// The third argument puts the session on the real-time scheduler it asks for
// (0) or on the normal one (1), as for a core not run as root: the request is
// then made without CAP_SYS_NICE in effect and is refused (the line's log
// says so). Run without CAP_SYS_NICE at all, every run is on the normal
// scheduler.
//
// The simulated devices are hardware of their own on a real line, which the
// load does not slow: their thread takes the real-time scheduler where the
// process may, at a priority below the session's own request (counter
// devices_rt says whether it did).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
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
#include "platform/Thread.h"
#include "tools/rs485sim/Rs485Sim.h"

using kes::lines::TLineSettings;
using kes::lines::TRSSession;
using kes::platform::TRegistry;

namespace {

constexpr int kDevices = 20;
constexpr uint32_t kBaud = 9600;
constexpr uint32_t kTurnaroundUs = 1000;

// Real-time priority of the simulator's thread: under the session's request
// (the lowest round-robin priority + 9), within an RLIMIT_RTPRIO of 5.
constexpr int kDevicePriority = 5;

// Starts the simulator with its thread on the real-time scheduler when this
// process may: the thread takes the policy of the one that makes it.
bool StartDevicesOnTime(rs485sim::TSimulator& sim, const std::string& link) {
  sched_param rt{};
  rt.sched_priority = kDevicePriority;
  const bool onTime = ::pthread_setschedparam(::pthread_self(), SCHED_RR, &rt) == 0;
  sim.Start(link);
  sched_param normal{};
  ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &normal);
  return onTime;
}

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
  const bool devicesOnTime = StartDevicesOnTime(sim, dir + "/ttyCOM1");
  {
    TRegistry reg;
    reg.OpenKey("\\Software\\kescore\\Ports", true);
    reg.WriteString("COM1", sim.Path());
  }
  double polls = 0, seconds = 0, ceiling = 0;
  const bool normalScheduler = state.range(2) != 0;
  if (normalScheduler) kes::platform::SetRealTimeRightInEffect(false);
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
  if (normalScheduler) kes::platform::SetRealTimeRightInEffect(true);
  sim.Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  state.counters["polls_per_s"] = polls / seconds;
  state.counters["ceiling_per_s"] = ceiling;
  state.counters["of_ceiling_pct"] = 100.0 * polls / seconds / ceiling;
  state.counters["devices_rt"] = devicesOnTime ? 1 : 0;
}

// Arguments: seconds measured, busy processes on every CPU (1) or none (0),
// the session on the real-time (0) or the normal scheduler (1).
BENCHMARK(BM_IdlePolls)
    ->Args({10, 0, 0})
    ->Args({10, 0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_IdlePolls)
    ->Name("BM_AnswersUnderLoad")
    ->Args({10, 1, 0})
    ->Args({10, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
