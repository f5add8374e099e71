// One line through the converter fake of tools/linefakes (127.0.0.2, sharing
// the line's UDP port by reuse-address) with 20 simulated devices: polls per
// second at the converter wait ETHWAITTIME 500 (the default) and 0, beside
// the floor the transport itself sets.
//
// Floor of one pass: every answered poll rests 15 ms before it looks for the
// answer (the converter's turn) and StartTimeout after it, and its answer
// comes within that rest; the pass's search poll of an unknown address waits
// the 15 ms, the poll read time-out TimeoutConstant and ETHWAITTIME in full;
// then the pass pause of 20 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "CoreComp/LineSettings.h"
#include "CoreComp/U_Q715_Ethernet.h"
#include "CoreComp/rssess.h"
#include "platform/Registry.h"
#include "platform/Socket.h"
#include "tools/linefakes/ConverterFake.h"
#include "tools/rs485sim/Rs485Sim.h"

using kes::lines::kLinesKey;
using kes::lines::TEthernetKestra;
using kes::lines::TLineSettings;
using kes::lines::TRSSession;
using kes::platform::TRegistry;

namespace {

constexpr int kDevices = 20;

double FloorPollsPerSecond(const TLineSettings& s, int waitMs) {
  const double sleepMs = kes::lines::TEthernet_COM_Simulator::kReceiveSleepMs;
  const double pollMs = sleepMs + s.StartTimeout;
  const double searchMs = sleepMs + s.TimeoutConstant + waitMs;
  const double passMs = kDevices * pollMs + searchMs + 20;
  return kDevices * 1000.0 / passMs;
}

void BM_ConverterPolls(benchmark::State& state) {
  const int waitMs = static_cast<int>(state.range(0));
  char tmpl[] = "/tmp/kes-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = tmpl;
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  TRegistry::ReloadStore(dir + "/kescore.reg");
  rs485sim::TSimulator sim;
  for (int a = 1; a <= kDevices; ++a) sim.AddDevice(static_cast<uint8_t>(a), 0, 1);  // weight 1
  uint16_t port = 0;
  {
    kes::platform::TUdpSocket probe("0.0.0.0", 0);
    port = probe.LocalPort();
  }
  linefakes::TConverterFake converter(sim);
  converter.Start("127.0.0.2", port, true);
  {
    TRegistry reg;
    const std::string key = std::string(kLinesKey) + "\\PORT1";
    reg.OpenKey(key, true);
    reg.WriteString("WORKTYPE", "ObmenEthernet");
    reg.WriteInteger("ETHWAITTIME", waitMs);
    reg.OpenKey(key + "\\ETHERNETIP", true);
    reg.WriteString("IPETHERNET1", "127.0.0.2:" + std::to_string(port));
  }
  double polls = 0, seconds = 0, floor = 0;
  {
    TRSSession session;
    dynamic_cast<TEthernetKestra&>(*session.Transport()).Converter().SetReuseAddress(true);
    floor = FloorPollsPerSecond(session.Settings(), waitMs);
    session.SetWork(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      int known = 0;
      for (int a = 1; a <= kDevices; ++a) known += session.Weight(a) == 1;
      if (known == kDevices) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto _ : state) {
      sim.ClearRequests();
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(10));
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      polls = 0;
      for (int a = 1; a <= kDevices; ++a) polls += sim.CountRequests(static_cast<uint8_t>(a), 1);
    }
    session.SetWork(false);
  }
  converter.Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  state.counters["polls_per_s"] = polls / seconds;
  state.counters["floor_per_s"] = floor;
  state.counters["of_floor_pct"] = 100.0 * polls / seconds / floor;
}

// Argument: ETHWAITTIME in ms.
BENCHMARK(BM_ConverterPolls)->Arg(500)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
