// A partition's combined state after one of its zones changed: 500 loops
// merged into the partition's list, the rules, the change report and the
// five groups holding the partition merging it in turn. The ceiling to
// clear: 127 lines at 9600 baud give about 6,400 events a second, and the
// aim is ten times that; ceiling_x is the rate over 6,400.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "access/GpRazdel.h"
#include "access/Razdel.h"
#include "tests/access/PartitionSupport.h"

namespace {

using namespace kes;

constexpr int kZones = 500;
constexpr int kGroups = 5;

// Argument: the state the toggled zone takes every second update, between
// armed ones. 109 (disarmed) changes the combined lists each time, and
// every return to armed raises the five groups' armed event through the
// model's event handler; 141 (an alarm) changes the lists without events;
// 24 leaves them as they were.
void BM_PartitionUpdateState(benchmark::State& state) {
  access::testing::PartitionHome home;
  std::vector<std::unique_ptr<model::TRSShl>> loops;
  model::TRSDevice device;
  access::TRSrazdel partition;
  partition.SetID(2);
  partition.SetGIndex(1);
  int changes = 0;
  partition.OnChange = [&](access::TCoreKesLogObj*, int32_t, int32_t, int64_t) { ++changes; };
  for (int i = 0; i < kZones; ++i) {
    auto loop = std::make_unique<model::TRSShl>();
    loop->SetID(1000 + i);
    loop->SetParentDevice(&device);
    loop->SetAddress(access::testing::Address(1, 0, static_cast<uint8_t>(1 + i / 4),
                                              static_cast<uint8_t>(1 + i % 4)));
    loop->SetState(24);
    partition.AddZone(loop.get());
    loops.push_back(std::move(loop));
  }
  access::TRSGprazdel groups[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    groups[g].SetID(10 + g);
    groups[g].AddPartition(&partition);
    groups[g].OnChange = [&](access::TCoreKesLogObj*, int32_t, int32_t, int64_t) { ++changes; };
  }
  partition.RefreshState();
  for (auto& group : groups) group.RefreshState();

  const auto other = static_cast<int32_t>(state.range(0));
  model::TRSShl* zone = loops[kZones / 2].get();
  int n = 0;
  for (auto _ : state) {
    const int32_t code = n++ % 2 == 0 ? other : 24;
    zone->SetState(code);
    partition.UpdateState(true, zone, code, 0, 0);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ceiling_x"] = benchmark::Counter(static_cast<double>(state.iterations()) / 6400.0,
                                                   benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(changes);
}
BENCHMARK(BM_PartitionUpdateState)->Arg(109)->Arg(141)->Arg(24)->Unit(benchmark::kMicrosecond);

}  // namespace
