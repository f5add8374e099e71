// State changes through SetState as device events cause them: the full-state
// list, the state-change callback, event 440 past 20 subscriptions of the
// object, and the OPC update queued for a bridge that is not there. The
// ceiling to clear: 127 lines at 9600 baud give about 6,400 events a second.
#include <benchmark/benchmark.h>

#include <memory>

#include "model/rs/OutsidePeer.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Messages.h"
#include "platform/Socket.h"
#include "tests/model/RSObjectsSupport.h"

namespace {

using namespace kes::model;

void BM_SetState(benchmark::State& state) {
  testing::RSObjectsHome home;
  int closed = 0;
  {
    kes::platform::TTcpListener listener("127.0.0.1", 0);
    closed = listener.Port();
  }
  SetOpcPeer(std::make_unique<TOutsidePeer>("127.0.0.1", closed));
  home.owner.OpcEnabled = state.range(0) != 0;
  TRSCoreKesObj device(4);
  device.SetID(12);
  int notified = 0;
  device.OnStateChange = [&](TRSCoreKesObj*, int32_t, uint64_t, int32_t) { ++notified; };
  // Scripts of other events: walked on every event, none started.
  for (int i = 0; i < 20; ++i)
    device.AddSubscription(testing::Subscription(441 + i, 0, 0, i + 1, "other"));
  int n = 0;
  for (auto _ : state) {
    device.SetState(n++ % 2 ? 10 : 250);
    // The main thread serves the client's failure notices as it runs.
    if (n % 1024 == 0) kes::platform::ProcessMessages();
  }
  kes::platform::ProcessMessages();
  state.SetItemsProcessed(state.iterations());
  state.counters["ceiling_x"] = benchmark::Counter(static_cast<double>(state.iterations()) / 6400.0,
                                                   benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(notified);
  SetOpcPeer(nullptr);
}
// Argument: the OPC switch (1 on, against the dead bridge; 0 off).
BENCHMARK(BM_SetState)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
