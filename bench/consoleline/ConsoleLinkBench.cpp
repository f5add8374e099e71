// One console line against the console simulator, which paces its answer
// bytes at the line's baud rate: idle polls per second, and messages with
// their acknowledgement per second, each beside the ceiling the wire allows.
//
// Ceiling of one exchange: its bytes at 10 bits a byte, the tail after the
// request (TailInUS 400 + 200 us) and the console's turnaround (1 ms); an idle
// poll is 5 bytes out (start byte and header) and 4 in; a message of 19 bytes
// (header, length byte, a 12-byte body, its check) is polled (5 out), read
// and acknowledged (5 out), and the acknowledgement is followed by its 10 ms
// pause.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "CoreComp/rssess.h"
#include "platform/Registry.h"
#include "tools/rs485sim/ConsoleSim.h"

using kes::lines::TConsoleAnswer;
using kes::lines::TRSSession;
using kes::platform::TRegistry;
namespace proto = kes::lines::proto;

namespace {

constexpr uint32_t kTurnaroundUs = 1000;
constexpr double kTailMs = 0.6, kAcknowledgePauseMs = 10;
const std::vector<uint8_t> kBody{2, 7, 0x20, 1, 13, 45, 10, 21, 12, 26, 0, 0};  // 12 bytes

double CeilingPerSecond(double bytes, uint32_t baud, double pauseMs) {
  return 1000.0 / (bytes * 10 * 1000 / baud + kTailMs + kTurnaroundUs / 1000.0 + pauseMs);
}

// The line, the console and a session in console mode, for one benchmark.
class TConsoleBench {
 public:
  explicit TConsoleBench(uint32_t baud) {
    // The exchanges run on this thread; in the core they run on the line's
    // session thread, which asks for the same modest real-time priority.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR) + 9;
    realTime_ = sched_setscheduler(0, SCHED_RR, &param) == 0;
    char tmpl[] = "/tmp/kes-bench-XXXXXX";
    ok_ = ::mkdtemp(tmpl) != nullptr;
    if (!ok_) return;
    dir_ = tmpl;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    TRegistry::ReloadStore(dir_ + "/kescore.reg");
    rs485sim::TConsoleOptions o;
    o.baud = baud;
    o.turnaroundUs = kTurnaroundUs;
    o.paceAnswers = true;
    o.realTime = true;
    sim.SetOptions(o);
    sim.AddConsole(5, 3, 120);
    sim.Start(dir_ + "/ttyCOM1");
    {
      TRegistry reg;
      reg.OpenKey("\\Software\\kescore\\Ports", true);
      reg.WriteString("COM1", sim.Path());
    }
    session = std::make_unique<TRSSession>();
    session->SetLineMode(2);
    auto dcb = session->LineParameters();
    dcb.BaudRate = baud;
    session->SetLineParameters(dcb);
    ok_ = session->OpenPort();
  }
  ~TConsoleBench() {
    session.reset();
    sim.Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool Ok() const { return ok_; }
  bool RealTime() const { return realTime_; }
  uint8_t Poll() {
    uint8_t frame[4] = {5, 0, proto::kConsolePoll, 0};
    return session->ConsoleTransceive(frame, proto::kConsolePoll, answer);
  }

  rs485sim::TConsoleSimulator sim;
  std::unique_ptr<TRSSession> session;
  TConsoleAnswer answer;

 private:
  std::string dir_;
  bool ok_ = false;
  bool realTime_ = false;
};

void BM_ConsoleIdlePolls(benchmark::State& state) {
  const auto baud = static_cast<uint32_t>(state.range(0));
  TConsoleBench b(baud);
  if (!b.Ok()) {
    state.SkipWithError("no line");
    return;
  }
  int64_t failed = 0;
  for (auto _ : state)
    if (b.Poll() != 0 || b.answer.Kind != proto::kConsoleIdle) ++failed;
  const double ceiling = CeilingPerSecond(5 + 4, baud, 0);
  state.SetItemsProcessed(state.iterations());
  state.counters["polls_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ceiling_per_s"] = ceiling;
  state.counters["failed"] = double(failed);
  state.counters["real_time"] = b.RealTime() ? 1 : 0;
}

void BM_ConsoleMessages(benchmark::State& state) {
  const auto baud = static_cast<uint32_t>(state.range(0));
  TConsoleBench b(baud);
  if (!b.Ok()) {
    state.SkipWithError("no line");
    return;
  }
  int64_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.sim.QueueMessage(5, kBody);
    state.ResumeTiming();
    if (b.Poll() != 0 || b.answer.Kind != proto::kConsoleMessage) ++failed;
  }
  const double ceiling =
      CeilingPerSecond(5 + 4 + 1 + kBody.size() + 2 + 5, baud, kAcknowledgePauseMs);
  state.counters["messages_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ceiling_per_s"] = ceiling;
  state.counters["failed"] = double(failed);
  state.counters["real_time"] = b.RealTime() ? 1 : 0;
}

// CPU time of this process's thread named `name` so far (s); -1 when none.
double ThreadCpuSeconds(const std::string& name) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    unsigned long long ticks = 0;
    for (int i = 0; i < 13 && fields >> f; ++i)
      if (i >= 11) ticks += std::stoull(f);
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
  }
  return -1;
}

// The same idle console polled by the session's own line thread, as the
// core runs it (console search off: its probe stalls the line by design),
// for 3 s: polls per second beside the ceiling, and the line thread's CPU.
void BM_ConsoleLineThread(benchmark::State& state) {
  const auto baud = static_cast<uint32_t>(state.range(0));
  TConsoleBench b(baud);
  if (!b.Ok()) {
    state.SkipWithError("no line");
    return;
  }
  b.session->SetSearchLostDevices(false);
  kes::lines::TTpPKU k;
  k.Address = 5;
  k.InService = 1;
  b.session->SetConsoleDevice(5, k);
  b.session->SetWork(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  constexpr double kSeconds = 3;
  double polls = 0, cpu = 0;
  for (auto _ : state) {
    const int before = b.sim.CountFrames(5, proto::kConsolePoll);
    const double cpuBefore = ThreadCpuSeconds("line COM1");
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    polls = (b.sim.CountFrames(5, proto::kConsolePoll) - before) / kSeconds;
    cpu = (ThreadCpuSeconds("line COM1") - cpuBefore) / kSeconds * 100;
  }
  b.session->SetWork(false);
  const double ceiling = CeilingPerSecond(5 + 4, baud, 0);
  state.counters["polls_per_s"] = polls;
  state.counters["ceiling_per_s"] = ceiling;
  state.counters["share_of_ceiling"] = polls / ceiling;
  state.counters["line_thread_cpu_pct"] = cpu;
  state.counters["real_time"] = b.RealTime() ? 1 : 0;
}

BENCHMARK(BM_ConsoleIdlePolls)->Arg(9600)->Arg(115200)->MinTime(3)->UseRealTime();
BENCHMARK(BM_ConsoleMessages)->Arg(9600)->Arg(115200)->MinTime(3)->UseRealTime();
BENCHMARK(BM_ConsoleLineThread)->Arg(9600)->Iterations(1)->UseRealTime();

}  // namespace
