// Loop-event frames through a device's event processing, with no handlers
// bound: the routing to the loop and its zone-state processing. The ceiling
// to clear: 127 lines at 9600 baud give about 6,400 events a second.
#include <benchmark/benchmark.h>

#include <memory>

#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "platform/DateTime.h"
#include "tests/model/RSObjectsSupport.h"
#include "tests/model/RecordingLines.h"

namespace {

using namespace kes::model;

constexpr const char* kEventDocument = R"(
<status_shleifs>
  <state number="3" name="a" priority="2" pultpriority="1"/>
  <state number="24" name="b" priority="2" pultpriority="1"/>
  <state number="250" name="c" priority="2" pultpriority="1"/>
</status_shleifs>
<status_devices><state number="250" name="a" priority="2" pultpriority="1"/></status_devices>
<event_shleifs><event number="3"/><event number="24"/></event_shleifs>
)";

void BM_LoopEventsThroughProcessEvent(benchmark::State& state) {
  testing::RSObjectsHome home(kEventDocument);
  TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
  TClassTypeDevicesFRomDefault::LoadDeviceTypes();
  testing::RecordingLines lines;
  lines.Line(1);
  auto device = std::make_unique<TRSDevice>();
  device->SetSession(&lines);
  device->SetAddressTree(uint64_t{1} << 24 | uint64_t{5} << 8);
  device->SetDeviceType(9);  // 127 loops
  const auto loops = static_cast<int>(device->Loops().size());
  int n = 0;
  for (auto _ : state) {
    // Each loop in turn goes into alarm and back.
    const auto element = static_cast<uint8_t>(1 + n % loops);
    const uint8_t code = (n / loops) % 2 ? 24 : 3;
    ++n;
    const TFrame frame{5, 6, 4, code, element};
    benchmark::DoNotOptimize(device->ProcessEvent(frame, nullptr, -1, false, kes::platform::Now()));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ceiling_x"] = benchmark::Counter(static_cast<double>(state.iterations()) / 6400.0,
                                                   benchmark::Counter::kIsRate);
  state.counters["loops"] = loops;
  device.reset();
  TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
}
BENCHMARK(BM_LoopEventsThroughProcessEvent)->Unit(benchmark::kMicrosecond);

}  // namespace
