// The access-control linking of a large installation: tables 25 to 30 with
// 200 levels, 400 rights, 50 reader links, 100 departments, 20,000
// employees and 50,000 keys, as the configuration load links them in the
// main thread. A first load makes every object; a reload finds them again.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/Access.h"
#include "core/window/KesCore.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/TransferBuilder.h"

namespace {

using namespace kes;
using namespace kes::core;
namespace tb = kes::core::testing::tb;

constexpr int kLevels = 200;
constexpr int kRightsPerLevel = 2;
constexpr int kDoors = 10;
constexpr int kReaders = 50;
constexpr int kDepartments = 100;
constexpr int kEmployees = 20'000;
constexpr int kKeys = 50'000;

class TInstallation {
 public:
  TInstallation() {
    form_.MonitorPage().SetEcho(false);
    form_.Create();
    kes::core::testing::TTransferBuilder b(form_.ConfigTables());
    // The model's list takes raw pointers, so readers_ keeps the ownership. The IDs run from 3000
    // to 3049, the same ones the reader links below name in ReaderID; 50 links over 10 doors give
    // five readers to a door.
    for (int i = 0; i < kReaders; ++i) {
      readers_.push_back(std::make_unique<access::TReaders>(nullptr, 3000 + i));
      readers_.back()->SetID(3000 + i);
      form_.Model().Readers->push_back(readers_.back().get());
    }
    b.Add(tb::AccessZone{.ID = 70, .GIndex = 0});
    for (int d = 0; d < kDoors; ++d)
      b.Add(tb::AccessPoint{.ID = 100 + d, .GIndex = d, .IndexZone1 = 0, .Mode = 4});
    b.Add(tb::TimeWindow{
        .ID = 50, .Calendar = std::string(240, '\xFF'), .FirstInterval = 0, .LastInterval = 0});
    b.Add(tb::TimeInterval{
        .ID = 60, .Start = 0, .Finish = 1, .Days = static_cast<std::int32_t>(0xC000007Fu)});
    for (int i = 0; i < kReaders; ++i)
      b.Add(tb::ReaderLink{
          .ReaderID = 3000 + i, .Mode = 12, .AccessPointID = 100 + i % kDoors, .ModeAcess = 1});
    // Levels are named in two ways. A right or a key holds the level's position, 0 to 199, while a
    // department holds its ID, 200 and up. With 100 departments, only levels 200 to 299 are named
    // by one.
    for (int l = 0; l < kLevels; ++l) {
      b.Add(tb::AccessLevel{.ID = 200 + l});
      // The two rights of a level open neighbouring doors, wrapping at the last: level 9 gets
      // access points 109 and 100. Right IDs stay unique because each level takes its own pair, so
      // level 9 has 18 and 19.
      for (int r = 0; r < kRightsPerLevel; ++r)
        b.Add(tb::AccessRight{.ID = l * kRightsPerLevel + r,
                              .GroupID = l,
                              .Mode = 12,
                              .HasObject = 1,
                              .Config = 1,
                              .TimeZone = 0,
                              .RightObjectID = 100 + (l + r) % kDoors});
    }
    for (int d = 0; d < kDepartments; ++d)
      b.Add(tb::Department{.ID = 80 + d, .Number = d, .GroupID = 200 + d % kLevels});
    for (int e = 0; e < kEmployees; ++e)
      b.Add(tb::Employee{.ID = 10'000 + e, .Section = 80 + e % kDepartments});
    // Each code must differ, so k + 1 goes into the first four bytes, lowest first, and the last
    // byte is fixed at 1. Key 255 gives 256, stored as 00 01 00 00 00 00 00 01. Owner is the
    // employee's position from 0, not the ID from 10,000.
    for (int k = 0; k < kKeys; ++k) {
      std::string code(8, '\0');
      for (int i = 0; i < 4; ++i) code[i] = static_cast<char>((k + 1) >> (8 * i));
      code[7] = '\x01';
      b.Add(tb::Key{.ID = 100'000 + k,
                    .Owner = k % kEmployees,
                    .GType = 3,
                    .GroupId = k % kLevels,
                    .Code = code});
    }
    // These three tables are loaded once here, after every row is in place, so their cost stays
    // out of what Link is timed for.
    form_.LoadAccessZones();
    form_.LoadAccessPoints();
    form_.LoadTimeWindows();
  }
  // The destructor body runs before the members go, so the object model is freed while the readers
  // it points to still exist.
  ~TInstallation() { form_.FreeObjectModel(); }

  // Tables 28, 25, 26, 29, 27 and 30 in the order of the load.
  void Link() {
    form_.LoadRdrAccessPoints();
    form_.LoadGroups();
    form_.LoadGroupAccesses();
    form_.LoadDivisions();
    form_.LoadPersons();
    form_.LoadPasswords();
  }
  // The objects of the tables linked, so that the next link is a first one.
  void Forget() {
    TModelArrays& m = form_.Model();
    m.ClearMarks();
    m.ClearPersonals();
    m.SetPersonalsView(nullptr);
    m.ClearDivisions();
    m.ClearGroupAccesses();
  }
  std::size_t Keys() { return form_.Model().Marks->size(); }
  std::size_t Reports() { return form_.MonitorPage().Count(); }

 private:
  // The order of the members matters: the folder is made before the form and outlives it, and the
  // readers, declared last, are destroyed first.
  kes::core::testing::TCoreFolder folder_;
  TfrmKesCore form_;
  std::vector<std::unique_ptr<access::TReaders>> readers_;
};

// Built on the first call and shared by both benchmarks. Each calls it before its timed loop, so
// filling the tables is not measured.
TInstallation& Installation() {
  static TInstallation installation;
  return installation;
}

void BM_LinkTables25To30FirstLoad(benchmark::State& state) {
  TInstallation& inst = Installation();
  for (auto _ : state) {
    state.PauseTiming();
    inst.Forget();
    state.ResumeTiming();
    inst.Link();
  }
  // A wrong key count or any line on the monitor page voids the result. The page is not emptied
  // between benchmarks, so a report from an earlier one counts too.
  if (inst.Keys() != kKeys || inst.Reports() != 0) state.SkipWithError("the tables did not link");
  state.counters["keys"] = static_cast<double>(inst.Keys());
}
BENCHMARK(BM_LinkTables25To30FirstLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LinkTables25To30Reload(benchmark::State& state) {
  TInstallation& inst = Installation();
  // This untimed link makes the objects, so the loop measures a reload even when the first-load
  // benchmark was filtered out. The key count must still be 50,000 afterwards, which shows that
  // repeated links add no second copies.
  inst.Link();
  for (auto _ : state) inst.Link();
  if (inst.Keys() != kKeys || inst.Reports() != 0) state.SkipWithError("the tables did not link");
  state.counters["keys"] = static_cast<double>(inst.Keys());
}
BENCHMARK(BM_LinkTables25To30Reload)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
