// One zone change as a partition passes it to its outputs: 50 outputs, each
// evaluating its control program over the 500 zones (real loops, read
// through the partition view as the partitions of the access folder answer
// them), each sending its new relay command to a line that only counts. The
// ceiling to clear: 127 lines at 9600 baud give about 6,400 events a second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/RSObjectsSupport.h"
#include "tests/model/RecordingLines.h"

namespace {

using namespace kes::model;

class CountingLine : public testing::RecordingLine {
 public:
  bool AddCommand(const TFrame&, const TRoute*) override {
    ++Sent;
    return true;
  }
  long Sent = 0;
};

// A partition over loops, answering their states as the real one does.
class LoopsPartition : public testing::FakePartition {
 public:
  explicit LoopsPartition(int32_t id) { SetID(id); }
  int ZoneCount() const override { return static_cast<int>(Zones.size()); }
  TCoreKesObj* GetZone(int i) const override {
    return i >= 0 && i < ZoneCount() ? Zones[static_cast<std::size_t>(i)] : nullptr;
  }
  int32_t ZoneState(int i) const override {
    const TRSCoreKesObj* zone =
        static_cast<std::size_t>(i) < Zones.size() ? Zones[static_cast<std::size_t>(i)] : nullptr;
    return zone ? zone->State : -1;
  }
  std::vector<TRSCoreKesObj*> Zones;
};

class CountingLines : public IRSLines {
 public:
  IRSLine* FindPortByNumber(int32_t) override { return &line; }
  void BroadcastKeyZone(const std::string&, int, kes::platform::TDateTime, uint8_t) override {}
  CountingLine line;
};

void BM_ZoneChangeThroughOutputs(benchmark::State& state) {
  constexpr int kZones = 500, kOutputs = 50, kPartition = 7;
  testing::RSObjectsHome home;
  TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
  TClassTypeDevicesFRomDefault::LoadDeviceTypes();
  CountingLines lines;
  LoopsPartition partition(kPartition);
  std::vector<std::unique_ptr<TRSDevice>> devices;
  std::vector<TRSOutKey*> outputs;
  for (int d = 1; static_cast<int>(outputs.size()) < kOutputs; ++d) {
    auto device = std::make_unique<TRSDevice>();
    device->SetSession(&lines);
    device->SetAddressTree(uint64_t{1} << 24 | static_cast<uint64_t>(d) << 8);
    device->SetDeviceType(4);  // two outputs
    for (TRSOutKey* output : device->Outputs()) {
      output->SetCommand(static_cast<uint8_t>(1 + outputs.size() % 35));
      output->AddLinkedObject(&partition);
      outputs.push_back(output);
    }
    devices.push_back(std::move(device));
  }
  // The zones: the loops of devices of type 9 (127 loops each), armed.
  for (int d = 100; static_cast<int>(partition.Zones.size()) < kZones; ++d) {
    auto device = std::make_unique<TRSDevice>();
    device->SetSession(&lines);
    device->SetAddressTree(uint64_t{2} << 24 | static_cast<uint64_t>(d) << 8);
    device->SetDeviceType(9);
    for (TRSShl* loop : device->Loops())
      if (static_cast<int>(partition.Zones.size()) < kZones) {
        loop->State = 24;
        partition.Zones.push_back(loop);
      }
    devices.push_back(std::move(device));
  }
  for (TRSOutKey* output : outputs) output->RecalcState();
  TRSCoreKesObj* changing = partition.Zones[kZones / 2];
  int n = 0;
  for (auto _ : state) {
    // A zone goes into alarm and back: the programs choose another entry.
    changing->State = n++ % 2 ? 24 : 3;
    for (TRSOutKey* output : outputs) output->EvaluateProgram(kPartition, true);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ceiling_x"] = benchmark::Counter(static_cast<double>(state.iterations()) / 6400.0,
                                                   benchmark::Counter::kIsRate);
  state.counters["frames"] = static_cast<double>(lines.line.Sent);
  for (TRSOutKey* output : outputs) output->ClearLinkedObjects();
  devices.clear();
  TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
}
BENCHMARK(BM_ZoneChangeThroughOutputs)->Unit(benchmark::kMicrosecond);

}  // namespace
