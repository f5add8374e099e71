// The access decision for a key at a reader with four links (three doors
// and a partition), its level holding 2,000 door rights and 50 partition
// rights, every right with a window that allows the pass. The ceiling to
// clear: 127 lines at 9600 baud give about 6,400 events a second; each may
// ask for one decision.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "access/Access.h"

namespace {

using namespace kes::access;

// The reader's links: doors 5, 77 and 150 and partition 10. With the
// directions of the first bench no door right fits them (each door's rights
// are all of the other direction) and the partition grants; with those of
// the second every door grants, each through ten rights whose windows are
// all asked.
struct TLinks {
  int32_t door5, door77, door150;
};

void CheckAccess(benchmark::State& state, TLinks links) {
  TTimeWindow window;
  TTimeCont* always = window.GetInterval(1);
  always->SetFinish(1.0);
  always->SetDays(0xFFFF);
  always->SetDaysMode(static_cast<int32_t>(0xC0000000u));

  constexpr int kDoorRights = 2000, kPartitionRights = 50, kDoors = 200;
  std::vector<std::unique_ptr<TAccessPoint>> doors;
  for (int i = 0; i < kDoors; ++i) {
    doors.push_back(std::make_unique<TAccessPoint>());
    doors.back()->SetID(100 + i);
  }
  std::vector<std::unique_ptr<TRSrazdel>> partitions;
  for (int i = 0; i < kPartitionRights; ++i) {
    partitions.push_back(std::make_unique<TRSrazdel>());
    partitions.back()->SetID(1000 + i);
  }
  TGroupAccess level;
  level.SetID(3);
  // Every door gets rights of both directions, many times over: the right
  // lists are searched from the first to the last.
  for (int i = 0; i < kDoorRights; ++i)
    level.AppendAccessPointRight(
        {i, doors[static_cast<size_t>(i % kDoors)].get(), 1 + i % 2, &window, 0, 0, 0, 0, 0});
  for (int i = 0; i < kPartitionRights; ++i) {
    TAccessRightSource s;
    s.Config = 1;
    level.AddPartitionRight(partitions[static_cast<size_t>(i)].get(), s, &window, 12);
  }
  TReaders reader;
  reader.State = 30;
  reader.SetLink(doors[5].get(), links.door5);
  reader.SetLink(doors[77].get(), links.door77);
  reader.SetLink(doors[150].get(), links.door150);
  reader.SetLink(partitions[10].get(), 1);
  TMark key;
  key.SetValidTo(kes::platform::Now() + 365);
  key.SetAccessLevel(&level);

  for (auto _ : state) {
    TArrAutAccessPoint granted;
    TArrAuthoritiesObj grantedPartitions;
    int32_t flags = 0;
    benchmark::DoNotOptimize(key.CheckAccess(&reader, 0, granted, grantedPartitions, flags));
    benchmark::DoNotOptimize(granted.data());
  }
  state.counters["decisions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  reader.ClearLinks();
}

void BM_CheckAccess(benchmark::State& state) {
  CheckAccess(state, {1, 1, 2});
}
BENCHMARK(BM_CheckAccess);

void BM_CheckAccessDoorsGranted(benchmark::State& state) {
  CheckAccess(state, {2, 2, 1});
}
BENCHMARK(BM_CheckAccessDoorsGranted);

}  // namespace
