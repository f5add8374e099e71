// One direct line at 9600 baud against the simulator, which paces its answer
// bytes at 9600 baud: idle polls per second of 20 devices beside the ceiling
// the wire allows.
//
// Ceiling of one pass: every poll is 7 request bytes and 6 answer bytes at 10
// bits a byte, the tail after the request (TailInUS 400 + 200 us), the
// device's turnaround and the pause after an exchange (StartTimeout); then the
// pass's search poll of an unknown address (request, tail, the poll read
// time-out TimeoutConstant) and the pass pause of 20 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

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
    for (auto _ : state) {
      sim.ClearRequests();
      auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      polls = 0;
      for (int a = 1; a <= kDevices; ++a) polls += sim.CountRequests(static_cast<uint8_t>(a), 1);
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

BENCHMARK(BM_IdlePolls)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
