// The registry file: loading a file of 100,000 keys (each with a value, in
// one parent key), of 100,000 keys nested in each other, and writing a value
// back, which rewrites the whole file. Aim: each under 1 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Registry.h"
#include "platform/Text.h"

using kes::platform::Format;
using kes::platform::TRegistry;

namespace {

constexpr int kKeys = 100000;

// A folder of its own for the file, removed at the end of the run.
struct BenchFolder {
  BenchFolder() {
    char tmpl[] = "/tmp/kes-regbench-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) dir = tmpl;
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string File(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

std::string ManyKeys() {
  std::string text = "Windows Registry Editor Version 5.00\n";
  for (int i = 0; i < kKeys; ++i)
    text += "\n[HKEY_LOCAL_MACHINE\\Software\\Many\\Key" + std::to_string(i) + "]\n\"Value\"=dword:" +
            Format("%08x", i) + "\n";
  return text;
}

std::string NestedKeys() {
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < kKeys; ++i) text += "\\k";
  return text + "]\n\"Depth\"=dword:000186a0\n";
}

std::string Written(const std::string& name, const std::string& text) {
  const std::string file = Folder().File(name);
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

void BM_LoadManyKeys(benchmark::State& state) {
  const std::string file = Written("many.reg", ManyKeys());
  for (auto _ : state) TRegistry::ReloadStore(file);
  state.counters["keys"] = kKeys;
}
BENCHMARK(BM_LoadManyKeys)->Unit(benchmark::kMillisecond);

void BM_WriteBackManyKeys(benchmark::State& state) {
  const std::string file = Written("many-write.reg", ManyKeys());
  TRegistry::ReloadStore(file);
  TRegistry reg;
  reg.OpenKey("\\Software\\Many\\Key99999", false);
  int32_t v = 0;
  for (auto _ : state) reg.WriteInteger("Value", ++v);
}
BENCHMARK(BM_WriteBackManyKeys)->Unit(benchmark::kMillisecond);

void BM_LoadNestedKeys(benchmark::State& state) {
  const std::string file = Written("nested.reg", NestedKeys());
  for (auto _ : state) TRegistry::ReloadStore(file);
  state.counters["depth"] = kKeys;
}
BENCHMARK(BM_LoadNestedKeys)->Unit(benchmark::kMillisecond);

void BM_WriteBackNestedKeys(benchmark::State& state) {
  const std::string file = Written("nested-write.reg", NestedKeys());
  TRegistry::ReloadStore(file);
  TRegistry reg;
  reg.OpenKey("", false);
  int32_t v = 0;
  for (auto _ : state) reg.WriteInteger("Top", ++v);
}
BENCHMARK(BM_WriteBackNestedKeys)->Unit(benchmark::kMillisecond);

}  // namespace
