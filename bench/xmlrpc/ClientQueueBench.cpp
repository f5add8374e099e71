// What an asynchronous call of the XML-RPC client costs its caller, against
// a server that is not there (nothing is ever answered, so the figure is the
// queueing alone): a call with a GUID and its two failure notices, served by
// the calling thread as it goes, and a one-way call with its parameters
// filled in by the client's worker. The queue is roomy enough that nothing
// is turned away.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "platform/Messages.h"
#include "platform/Socket.h"
#include "xmlrpc/RpcClient.h"

namespace {

using kes::rpc::TRpcClient;
using kes::rpc::TRpcFunction;

// Calls one poll period of the worker can gather at any rate reached here.
constexpr std::size_t kRoomyQueue = std::size_t{1} << 22;

int DeadPort() {
  kes::platform::TTcpListener listener("127.0.0.1", 0);
  return listener.Port();
}

void BM_QueueCall(benchmark::State& state) {
  const bool oneWay = state.range(0) != 0;
  const int port = DeadPort();
  TRpcClient client;
  client.MaxQueueLength = kRoomyQueue;
  client.SetRaiseExceptions(false);
  std::size_t failures = 0;
  client.OnError = [&](const std::exception*, const std::string&, const std::string&,
                       const std::string&, int, int) { ++failures; };
  const std::string item = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  int n = 0;
  for (auto _ : state) {
    ++n;
    if (oneWay) {
      client.ExecuteOneWay(
          "OPCUpdateItem",
          [item, n](TRpcFunction& call) {
            call.AddItemString(item);
            call.AddItemInteger(1);
            call.AddItemInteger(n);
          },
          "127.0.0.1", port);
    } else {
      TRpcFunction call;
      call.SetObjectMethod("OPCUpdateItem");
      call.AddItemString(item);
      call.AddItemInteger(1);
      call.AddItemInteger(n);
      client.Execute(&call, true, "127.0.0.1", port);
    }
    // The caller serves the client's notices as it runs.
    if (n % 1024 == 0) kes::platform::ProcessMessages();
  }
  kes::platform::ProcessMessages();
  state.SetItemsProcessed(state.iterations());
  state.counters["refused"] = static_cast<double>(client.RefusedCalls());
  benchmark::DoNotOptimize(failures);
}
// Argument: 0 a call with a GUID and notices, 1 a one-way call.
BENCHMARK(BM_QueueCall)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
