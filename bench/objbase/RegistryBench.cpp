// Lookups by GUID in the object registry with 100,000 registered objects:
// through the registry's GUID index, and by the plain collection scan that
// the index replaces (same answers).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "script/CollectMainObject.h"

using kes::script::CreateMainObjectRegistry;
using kes::script::MainObjectRegistry;
using kes::script::TAbstractCoreObject;
using kes::script::TAbstractRSObj;
using kes::script::TCollectMainObject;
using kes::script::TCoreCollection;

namespace {

// The run wraps at this count, so the loops below index the population with i % kObjects and
// cannot run past its end.
constexpr int kObjects = 100000;

class BenchObject : public TAbstractCoreObject {
 public:
  BenchObject() : TAbstractCoreObject(1) {}
  void ObservedDestroyed(TAbstractRSObj*) override {}
};

struct Population {
  Population() {
    // The registry has to exist before the first BenchObject is made, as the objects enter it
    // while being constructed. The scan takes the registry's items only after the loop, when the
    // array is full.
    CreateMainObjectRegistry();
    for (int i = 0; i < kObjects; ++i) objects.push_back(std::make_unique<BenchObject>());
    // A plain collection over the same array: the scan that the index replaces.
    scan.SetItems(MainObjectRegistry()->Items());
  }
  std::vector<std::unique_ptr<BenchObject>> objects;
  TCoreCollection scan;
};

Population& Shared() {
  // Built on the first call and never deleted, so the objects stay registered until the process
  // ends. Each benchmark calls this before its timed loop, which keeps the filling out of the
  // figures.
  static Population* p = new Population();
  return *p;
}

void BM_RegistryFindByGUID(benchmark::State& state) {
  Population& p = Shared();
  TCollectMainObject* registry = MainObjectRegistry();
  size_t i = 0;
  for (auto _ : state) {
    const auto& o = p.objects[i++ % kObjects];
    benchmark::DoNotOptimize(registry->FindByGUID(o->GUID()));
  }
}
BENCHMARK(BM_RegistryFindByGUID);

void BM_RegistryFindByGUIDMissing(benchmark::State& state) {
  // Called only for its effect: with a filter that runs this benchmark alone, nothing else would
  // have created and filled the registry.
  Shared();
  TCollectMainObject* registry = MainObjectRegistry();
  const std::string absent = "{00000000-0000-0000-0000-000000000000}";
  for (auto _ : state) benchmark::DoNotOptimize(registry->FindByGUID(absent));
}
BENCHMARK(BM_RegistryFindByGUIDMissing);

void BM_ScanFindByGUID(benchmark::State& state) {
  Population& p = Shared();
  size_t i = 0;
  for (auto _ : state) {
    // A scan costs more the further back the object lies, so a short run in plain order would time
    // only the cheap front. The step 7919 shares no factor with 100,000: positions go 0, 7919,
    // 15838 and, at i = 13, 2947, and each comes up once in 100,000 passes.
    const auto& o = p.objects[(i++ * 7919) % kObjects];
    benchmark::DoNotOptimize(p.scan.FindByGUID(o->GUID()));
  }
}
BENCHMARK(BM_ScanFindByGUID);

void BM_RegisterAndFree(benchmark::State& state) {
  Shared();
  for (auto _ : state) {
    // The object dies at the end of each pass, so the time covers making and freeing it, and
    // passes do not pile up objects.
    auto o = std::make_unique<BenchObject>();
    benchmark::DoNotOptimize(o->RegistryPosition());
  }
}
BENCHMARK(BM_RegisterAndFree);

}  // namespace
