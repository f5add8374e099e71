// Writing and reading a response of about 1 MB: an array of 10,000 structs.
#include <benchmark/benchmark.h>

#include "xmlrpc/XmlRpcParser.h"

using kes::rpc::TRpcArray;
using kes::rpc::TRpcClientParser;
using kes::rpc::TRpcFunction;
using kes::rpc::TRpcStruct;

namespace {

// All three benchmarks below use this one shape: a single array parameter whose structs each hold
// one integer, "ID", running from 0 to 9999, so their figures describe the same data.
void FillBigResponse(TRpcFunction& f) {
  auto list = std::make_shared<TRpcArray>();
  for (int i = 0; i < 10000; ++i) {
    auto s = std::make_shared<TRpcStruct>();
    s->AddItemInteger("ID", i);
    list->AddItemStruct(s);
  }
  f.AddItemArray(list);
}

void BM_WriteResponse(benchmark::State& state) {
  TRpcFunction f;
  FillBigResponse(f);
  // Outlives the loop because the byte rate needs it afterwards: f does not change, so the length
  // of the last document stands for every pass.
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string xml = f.GetResponseXML();
    bytes = xml.size();
    benchmark::DoNotOptimize(xml);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteResponse)->Unit(benchmark::kMillisecond);

void BM_ParseResponse(benchmark::State& state) {
  TRpcFunction f;
  FillBigResponse(f);
  std::string xml = f.GetResponseXML();
  // One parser serves every pass, so its construction stays outside the timing.
  TRpcClientParser p;
  for (auto _ : state) {
    p.Parse(xml);
    benchmark::DoNotOptimize(p.GetResult());
  }
  state.SetBytesProcessed(static_cast<int64_t>(xml.size() * state.iterations()));
}
BENCHMARK(BM_ParseResponse)->Unit(benchmark::kMillisecond);

void BM_ParseRequest(benchmark::State& state) {
  TRpcFunction f;
  FillBigResponse(f);
  f.SetObjectMethod("Load");
  std::string xml = f.GetRequestXML();
  for (auto _ : state) {
    // Built inside the loop so that each pass parses into a fresh object; its construction and
    // destruction are therefore timed too.
    TRpcFunction g;
    g.ParseRequestXML(xml);
    benchmark::DoNotOptimize(g.GetCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(xml.size() * state.iterations()));
}
BENCHMARK(BM_ParseRequest)->Unit(benchmark::kMillisecond);

}  // namespace
