// Calls per second through the server on loopback: a small call on 1 and on
// 8 kept-alive connections, TCP_NODELAY on both sides. Each benchmark thread
// is one client with its own connection; the server dispatches every call in
// its one main thread, as in the core.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "BenchServer.h"
#include "platform/Convert.h"
#include "platform/Socket.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcServer.h"

using kes::platform::RunMessageLoop;
using kes::platform::StrToInt;
using kes::platform::TTcpConnection;
using kes::rpc::IRpcResult;
using kes::rpc::TRpcClient;
using kes::rpc::TRpcFunction;
using kes::rpc::TRpcParamList;
using kes::rpc::TRpcServer;
using kes::rpc::TRpcStruct;
using kes::rpc::TXRMethod;

namespace kes::bench {

int ServerPort() {
  static int port = [] {
    std::promise<int> ready;
    std::thread([&ready] {
      TRpcServer server;
      server.BindAddress = "127.0.0.1";
      server.SetListenPort(0);
      TXRMethod& m = server.Methods.Add();
      m.MethodName = "Add";
      m.OnExecute = [](const std::string&, TRpcParamList& p, TRpcFunction& ret, TRpcStruct&) {
        ret.AddItemInteger(p.at(0)->GetAsInteger() + p.at(1)->GetAsInteger());
      };
      server.SetActive(true);
      ready.set_value(server.BoundPort());
      RunMessageLoop();
    }).detach();
    return ready.get_future().get();
  }();
  return port;
}

}  // namespace kes::bench

namespace {

void BM_SmallCall(benchmark::State& state) {
  TTcpConnection c =
      TTcpConnection::Connect("127.0.0.1", static_cast<uint16_t>(kes::bench::ServerPort()), 5000);
  int one = 1;
  setsockopt(c.Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  TRpcFunction f;
  f.SetObjectMethod("Add");
  f.AddItemInteger(2);
  f.AddItemInteger(3);
  const std::string body = f.GetRequestXML();
  const std::string request =
      "POST /xml-rpc HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  for (auto _ : state) {
    c.Write(request);
    std::size_t length = 0;
    for (;;) {
      std::string line = c.ReadLine();
      if (line.empty()) break;
      if (line.compare(0, 15, "Content-Length:") == 0) length = StrToInt(line.substr(15));
    }
    benchmark::DoNotOptimize(c.ReadExact(length));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallCall)->Threads(1)->Threads(8)->UseRealTime();

// The same call through TRpcClient (request writing, Content-MD5 on both
// sides, reply reading), one client with its kept-alive connection.
void BM_ClientCall(benchmark::State& state) {
  TRpcClient client;
  for (auto _ : state) {
    TRpcFunction f;
    f.SetObjectMethod("Add");
    f.AddItemInteger(2);
    f.AddItemInteger(3);
    IRpcResult r = client.Execute(&f, false, "127.0.0.1", kes::bench::ServerPort());
    if (r->GetAsInteger() != 5) state.SkipWithError("wrong answer");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientCall)->UseRealTime();

}  // namespace
