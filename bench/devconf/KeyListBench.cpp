// A Q715-4 version 3 list of 4096 keys (its capacity): loading its key file
// from the page cache, the duplicate report without a log, removing
// duplicates, and packing out 10% deleted keys. The floors beside them:
// reading the file's bytes, and counting duplicate codes with a hash set.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unordered_set>

#include "devconf/DeviceConf.h"
#include "devconf/KeyList.h"
#include "platform/Paths.h"

namespace {

using namespace kes::devconf;

constexpr uint32_t kKeys = 4096;

// The device type and versions are set before the image is created and Setup runs, and callers ask
// for the key list only after that. They reach the list through the configuration, so they keep it
// in scope as long as they use the list.
std::unique_ptr<TDeviceConf2> Configuration() {
  auto conf = std::make_unique<TDeviceConf2>();
  conf->SetDeviceType(4);
  conf->SetDeviceVersion(300);
  conf->SetExtVersion(300);
  conf->CreateImage(8191);
  conf->Setup();
  return conf;
}

// Random codes with one key in twenty repeating an earlier code.
void FillKeys(TKeysTouchMemory& list) {
  // The fixed seed gives the same codes on every call, so the file and the lists filled directly
  // hold equal keys. Keys are numbered from 1, and the count is set first so that each number
  // exists.
  std::mt19937_64 random(4096);
  list.SetCount(kKeys);
  for (uint32_t n = 1; n <= kKeys; ++n) {
    TKeyCodeTM& key = *list.GetKey(n);
    // Every twentieth key copies one before it: key 20 takes the code of one of keys 1 to 19. That
    // makes 204 repeats in 4096 keys.
    if (n > 1 && n % 20 == 0) {
      key.SetCodeHexStr(list.GetKey(random() % (n - 1) + 1)->GetCodeHexStr());
      continue;
    }
    const uint64_t code = random();
    for (int b = 1; b <= 8; ++b) key.SetCodeByte(b, static_cast<uint8_t>(code >> (8 * (b - 1))));
  }
}

std::string FileBytes() {
  const auto conf = Configuration();
  FillKeys(*conf->KeyList());
  std::ostringstream out;
  conf->KeyList()->SaveToStream(out);
  return out.str();
}

// The list as the file holds it again, outside the timing.
void Reload(benchmark::State& state, TKeysTouchMemory& list, const std::string& bytes,
            bool deleteTenth) {
  // Removing and packing change the list, so each pass needs it restored first, with the clock
  // stopped.
  state.PauseTiming();
  std::istringstream in(bytes);
  list.LoadFromStream(in);
  if (deleteTenth)
    for (uint32_t n = 1; n <= kKeys; n += 10) list.GetKey(n)->SetDeleted(true);
  state.ResumeTiming();
}

struct TempFile {
  TempFile() {
    char pattern[] = "/tmp/kes-keylist-bench-XXXXXX";
    // mkstemp creates the file and writes its real name into the pattern. The descriptor is closed
    // at once because the stream opens the file again by path; that stream is a temporary, so the
    // data is flushed and closed before the constructor ends.
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    path = pattern;
    std::ofstream(path, std::ios::binary) << FileBytes();
  }
  ~TempFile() { std::filesystem::remove(path); }
  std::string path;
};

void BM_LoadKeyFile(benchmark::State& state) {
  const TempFile file;
  const auto conf = Configuration();
  for (auto _ : state) {
    // Opening the file is timed with the load, since each pass needs a stream at its start.
    std::ifstream in(file.path, std::ios::binary);
    conf->KeyList()->LoadFromStream(in);
    benchmark::DoNotOptimize(conf->KeyList()->GetCount());
  }
}
BENCHMARK(BM_LoadKeyFile)->Unit(benchmark::kMicrosecond);

void BM_Floor_ReadFileBytes(benchmark::State& state) {
  const TempFile file;
  std::string bytes;
  for (auto _ : state) {
    kes::platform::ReadWholeFile(file.path, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_Floor_ReadFileBytes)->Unit(benchmark::kMicrosecond);

void BM_CheckDuplicateKeys(benchmark::State& state) {
  const auto conf = Configuration();
  // Filled once with no reload between passes, so the timing relies on the check leaving the keys
  // as they are.
  FillKeys(*conf->KeyList());
  std::string summary;
  for (auto _ : state) {
    conf->KeyList()->CheckDuplicateKeys(nullptr, summary, nullptr);
    benchmark::DoNotOptimize(summary.data());
  }
}
BENCHMARK(BM_CheckDuplicateKeys)->Unit(benchmark::kMillisecond);

void BM_Floor_HashSetDuplicates(benchmark::State& state) {
  const auto conf = Configuration();
  FillKeys(*conf->KeyList());
  // The codes are gathered into plain integers before the timing, byte 1 lowest as in FillKeys, so
  // the floor holds only the hashing.
  std::vector<uint64_t> codes;
  for (uint32_t n = 1; n <= kKeys; ++n) {
    uint64_t code = 0;
    for (int b = 1; b <= 8; ++b)
      code |= uint64_t{conf->KeyList()->GetKey(n)->GetCodeByte(b)} << (8 * (b - 1));
    codes.push_back(code);
  }
  for (auto _ : state) {
    std::unordered_set<uint64_t> seen;
    // Space for all codes is reserved up front, so no rehash occurs while inserting. A failed
    // insert means the code was seen before; a code present three times counts as two duplicates.
    seen.reserve(codes.size());
    std::size_t duplicates = 0;
    for (const uint64_t c : codes)
      if (!seen.insert(c).second) ++duplicates;
    benchmark::DoNotOptimize(duplicates);
  }
}
BENCHMARK(BM_Floor_HashSetDuplicates)->Unit(benchmark::kMicrosecond);

void BM_RemoveDuplicates(benchmark::State& state) {
  const auto conf = Configuration();
  // The file's bytes are made once, from a configuration of their own; the list under test gets
  // its keys from Reload in each pass.
  const std::string bytes = FileBytes();
  for (auto _ : state) {
    Reload(state, *conf->KeyList(), bytes, false);
    conf->KeyList()->RemoveDuplicates();
    benchmark::DoNotOptimize(conf->KeyList()->GetCount());
  }
}
BENCHMARK(BM_RemoveDuplicates)->Unit(benchmark::kMillisecond);

void BM_PackDeleted10Percent(benchmark::State& state) {
  const auto conf = Configuration();
  const std::string bytes = FileBytes();
  for (auto _ : state) {
    // Without the reload, the second pass would find no deleted keys left to pack.
    Reload(state, *conf->KeyList(), bytes, true);
    conf->KeyList()->PackDeleted();
    benchmark::DoNotOptimize(conf->KeyList()->GetCount());
  }
}
BENCHMARK(BM_PackDeleted10Percent)->Unit(benchmark::kMicrosecond);

}  // namespace
