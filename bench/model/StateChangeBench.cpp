// State changes through SetState as device events cause them: the full-state
// list, the state-change callback, event 440 past 20 subscriptions of the
// object, and the OPC update queued for a bridge that is not there. The
// ceiling to clear: 127 lines at 9600 baud give about 6,400 events a second;
// ceiling_x is the wall-clock rate over it (the client's thread works beside
// the caller). refused_pct: the updates the peer's full queue turned away
// (a dead bridge takes none: they fail either way, queued or not).
#include <benchmark/benchmark.h>

#include <memory>

#include "model/rs/OutsidePeer.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Messages.h"
#include "platform/Socket.h"
#include "tests/model/RSObjectsSupport.h"

namespace {

using namespace kes::model;

// Enough queue for the updates of one poll period of the client's worker at
// any rate this benchmark reaches (entries, about 300 bytes each).
constexpr std::size_t kRoomyQueue = std::size_t{1} << 22;

void BM_SetState(benchmark::State& state) {
  testing::RSObjectsHome home;
  int closed = 0;
  {
    kes::platform::TTcpListener listener("127.0.0.1", 0);
    closed = listener.Port();
  }
  SetOpcPeer(std::make_unique<TOutsidePeer>("127.0.0.1", closed));
  home.owner.OpcEnabled = state.range(0) != 0;
  // Room for every update the dead bridge's worker has not yet failed: each
  // one is queued, none turned away.
  if (state.range(0) == 2) OpcPeer()->Client().MaxQueueLength = kRoomyQueue;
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
  if (home.owner.OpcEnabled && state.iterations() > 0)
    state.counters["refused_pct"] = 100.0 *
                                    static_cast<double>(OpcPeer()->Client().RefusedCalls()) /
                                    static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["ceiling_x"] = benchmark::Counter(static_cast<double>(state.iterations()) / 6400.0,
                                                   benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(notified);
  SetOpcPeer(nullptr);
}
// Argument: the OPC switch (1 on, against the dead bridge; 2 the same with a
// queue that turns nothing away; 0 off).
BENCHMARK(BM_SetState)->Arg(1)->Arg(2)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
