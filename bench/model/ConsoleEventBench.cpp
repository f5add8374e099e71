// Console records through a device's event processing, and zone-state
// answers through its answer processing, with no handlers bound. The ceiling
// to clear is the one of the raw-frame events: 127 lines at 9600 baud give
// about 6,400 messages a second.
#include <benchmark/benchmark.h>

#include <memory>

#include "model/devices/CommandIds.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "platform/DateTime.h"
#include "tests/model/RSObjectsSupport.h"
#include "tests/model/RecordingLines.h"

namespace {

using namespace kes::model;

constexpr double kCeiling = 6400.0;

constexpr const char* kConsoleDocument = R"(
<status_shleifs>
  <state number="3" name="a" priority="2" pultpriority="1"/>
  <state number="24" name="b" priority="2" pultpriority="1"/>
  <state number="188" name="d" priority="2" pultpriority="2"/>
  <state number="250" name="c" priority="2" pultpriority="3"/>
</status_shleifs>
<status_devices><state number="250" name="a" priority="2" pultpriority="1"/></status_devices>
<event_shleifs><event number="3"/><event number="24"/></event_shleifs>
)";

// A type-9 device (127 loops) behind console 1, or on the line itself.
struct BenchHome {
  explicit BenchHome(bool console) : home(kConsoleDocument) {
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    TClassTypeDevicesFRomDefault::LoadDeviceTypes();
    lines.Line(1).Mode = console ? 2 : 1;
    device = std::make_unique<TRSDevice>();
    device->SetSession(&lines);
    device->SetAddressTree(uint64_t{1} << 24 | uint64_t{console ? 1u : 0u} << 16 |
                           uint64_t{5} << 8);
    device->SetDeviceType(9);
  }
  ~BenchHome() {
    device.reset();
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
  }
  testing::RSObjectsHome home;
  testing::RecordingLines lines;
  std::unique_ptr<TRSDevice> device;
};

void Rates(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.counters["ceiling_x"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / kCeiling, benchmark::Counter::kIsRate);
}

void BM_ConsoleLoopEventsThroughProcessEvent(benchmark::State& state) {
  BenchHome bench(true);
  const auto loops = static_cast<int>(bench.device->Loops().size());
  kes::lines::TConsoleEvent record{};
  record.ConsoleAddress = 1;
  record.Kind = 2;
  record.DeviceAddress = 5;
  record.DataCount = 1;
  int n = 0;
  for (auto _ : state) {
    // Each loop in turn goes into alarm and back.
    record.Data[0] = static_cast<uint8_t>(1 + n % loops);
    record.EventCode = (n / loops) % 2 ? 24 : 3;
    record.Time = kes::platform::Now();
    ++n;
    benchmark::DoNotOptimize(bench.device->ProcessEvent(TFrame{}, &record, -1, false, record.Time));
  }
  Rates(state);
}
BENCHMARK(BM_ConsoleLoopEventsThroughProcessEvent)->Unit(benchmark::kMicrosecond);

// A group query of 16 loops queued and its answer processed: each answer
// sets the states of 16 loops and removes its pending action.
void BM_ZoneAnswersThroughProcessAnswer(benchmark::State& state) {
  BenchHome bench(false);
  testing::RecordingLine& line = bench.lines.Line(1);
  constexpr int kBlocks = 16;
  std::string answer{5, 0, 88, 2};
  for (int b = 0; b < kBlocks; ++b)
    answer += std::string{static_cast<char>(1 + b), 4, 1, static_cast<char>(b % 2 ? 24 : 3)};
  answer.push_back(0);  // the check byte
  answer[1] = static_cast<char>(answer.size() - 1);
  for (auto _ : state) {
    const int index = bench.device->SendCommand(cmd::kGroupQuery, std::string(8, '\0'));
    const int32_t packet = bench.device->Actions()[static_cast<std::size_t>(index)].PacketID;
    bench.device->ProcessAnswer(packet, cmd::kGroupQuery, nullptr, answer);
    line.SentFrames.clear();
  }
  Rates(state);
  state.counters["loops_per_answer"] = kBlocks;
}
BENCHMARK(BM_ZoneAnswersThroughProcessAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace
