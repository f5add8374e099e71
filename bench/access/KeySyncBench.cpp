// The all-keys comparison: 4,096 keys of one level compared with 8 Q715-2
// controllers (version 1.05, capacity 4,096) that each hold all 4,096 keys
// in sync, the pass the client's "every key" synchronisation makes while it
// holds the main thread. Beside it, the floor the comparison's own look-ups
// could reach: each key's code found in a hash map of each list's codes.
// Both report keys_per_s; the iteration time is one whole pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyCodeQ715_2.h"
#include "model/devices/CorrespondenceList.h"
#include "model/devices/RSDevice.h"
#include "platform/DateTime.h"

namespace {

using namespace kes;

// One pass makes 4096 x 8 = 32,768 pairings of a key with a controller's list.
constexpr int kKeys = 4096;
constexpr int kControllers = 8;
constexpr int32_t kLevelID = 70;
// Ties the two sides together: this row of each controller's correspondence list gets kLevelID,
// and each stored key record names the row as its access group.
constexpr int32_t kGroupRow = 3;
constexpr int32_t kStored = 1 << 7;

// Eight distinct code bytes of key i; byte 8, which the lists compare first,
// spreads over all its values.
std::vector<uint8_t> CodeOf(int i) {
  // Bytes 2 and 3 hold i itself, so no two keys share a code. As 31 is odd, byte 8 takes all 256
  // values over any 256 consecutive keys, which leaves 16 keys on each. Key 300 gives 0x2C, 0x01,
  // then 0x34 and 0x59 at the end.
  return {0x01, static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>(i >> 8),    0x5C, 0x33,
          0x21, static_cast<uint8_t>(i * 7),    static_cast<uint8_t>(i * 31 + 5)};
}

class TSyncHome {
 public:
  TSyncHome() {
    // Must come before the controllers are set up: the cast to TIdenticalItemsList& below throws
    // std::bad_cast if a device's list is of another type.
    model::SetCorrespondenceListCreator(
        [] { return std::make_unique<access::TIdenticalItemsList>(); });
    level.SetID(kLevelID);
    const platform::TDateTime start = platform::EncodeDate(2026, 1, 10);
    const platform::TDateTime finish = platform::EncodeDate(2027, 6, 20);
    for (int i = 0; i < kKeys; ++i) {
      auto key = std::make_unique<access::TMark>();
      key->SetID(1000 + i);
      key->SetOwner(&employee);
      key->SetAccessLevel(&level);
      key->CodeType = access::TMark::kTouchType;
      key->Config = kStored;
      // The same two dates go into the controllers' records below, so key and record agree on the
      // period.
      key->Start = start;
      key->Finish = finish;
      key->RawCode = CodeOf(i);
      keys.push_back(std::move(key));
    }
    for (int c = 0; c < kControllers; ++c) {
      auto device = std::make_unique<model::TRSDevice>();
      // Gives each controller its own address: the first gets 0x01000100, the eighth 0x01000800.
      device->SetAddressTree(uint64_t{1} << 24 | uint64_t(c + 1) << 8);
      device->SetDeviceType(16);
      device->SetVersion(105);
      device->SetID(100 + c);
      auto configuration = std::make_unique<devconf::TDeviceConf2>();
      configuration->SetDeviceType(16);
      configuration->SetDeviceVersion(105);
      configuration->CreateImage(8191);
      configuration->SetOperation(devconf::kOperationReadAll);
      device->SetConfiguration(std::move(configuration));
      device->ReadConfigurationComplete();
      auto& groups = dynamic_cast<access::TIdenticalItemsList&>(*device->CorrespondenceList1());
      groups.SetRowCount(5);
      groups.AddToRow(kGroupRow, kLevelID);

      devconf::TKeysTouchMemory& list = *device->Configuration()->KeyList();
      list.SetCount(kKeys);
      for (int i = 0; i < kKeys; ++i) {
        // The list counts keys and code bytes from 1, the vectors from 0: record 1 takes keys[0],
        // and its code byte 1 takes code[0].
        auto& record = dynamic_cast<devconf::TKeyCodeTM_Q715_2&>(*list.GetKey(i + 1));
        const std::vector<uint8_t>& code = keys[static_cast<size_t>(i)]->RawCode;
        for (int b = 1; b <= 8; ++b) record.SetCodeByte(b, code[static_cast<size_t>(b) - 1]);
        record.SetAccessGroup(kGroupRow);
        record.SetDateStart(start);
        record.SetDateFinish(finish);
        record.SetWithoutAddCode(true);
      }
      access::TDeviceRights rights;
      rights.LineAddress = device->DeviceAddress;
      // A plain pointer, taken before the device moves into the vector; moving a unique_ptr leaves
      // the object where it is, so it stays valid.
      rights.Controller = device.get();
      rights.DoorPresent = true;
      level.DeviceRights.push_back(rights);
      devices.push_back(std::move(device));
    }
    // The key's text form as the lists give it back.
    for (int i = 0; i < kKeys; ++i)
      keys[static_cast<size_t>(i)]->CodeText2 =
          devices[0]->Configuration()->KeyList()->GetKey(i + 1)->GetCodeHexStr();
  }
  // The level's rights hold plain pointers to the controllers, so they go first, then the keys'
  // status lists, and only then the devices. The creator is global to the process and is cleared
  // last.
  ~TSyncHome() {
    level.DeviceRights.clear();
    for (auto& key : keys) key->DeviceStatusLists.reset();
    devices.clear();
    model::SetCorrespondenceListCreator({});
  }

  // Declared before the keys, which point to both the employee and the level: members are
  // destroyed in reverse order, so these two outlive them.
  access::TKesPersonal employee;
  access::TGroupAccess level;
  std::vector<std::unique_ptr<access::TMark>> keys;
  std::vector<std::unique_ptr<model::TRSDevice>> devices;
};

void Report(benchmark::State& state) {
  // An iteration is a whole pass, so it counts as 4,096 keys; 10 iterations report 40,960 items.
  state.SetItemsProcessed(state.iterations() * kKeys);
  state.counters["keys_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kKeys,
                                                    benchmark::Counter::kIsRate);
}

void BM_CompareAllKeys(benchmark::State& state) {
  TSyncHome home;
  int64_t inSync = 0;
  for (auto _ : state) {
    for (auto& key : home.keys) {
      // The comparison has to run first; the next line then asks the key for its result over all
      // controllers.
      key->CompareWithDevices();
      inSync += key->IsInSyncOnAllDevices() ? 1 : 0;
    }
  }
  // One key out of sync in a single pass makes the sum fall short, and the run is reported as an
  // error instead of a speed for different work.
  if (inSync != static_cast<int64_t>(state.iterations()) * kKeys)
    state.SkipWithError("a key the controllers hold was found out of sync");
  Report(state);
}
BENCHMARK(BM_CompareAllKeys)->Unit(benchmark::kMillisecond);

void BM_CompareAllKeysHashFloor(benchmark::State& state) {
  TSyncHome home;
  std::vector<std::unordered_map<std::string, int32_t>> maps(kControllers);
  for (int c = 0; c < kControllers; ++c) {
    const devconf::TKeysTouchMemory& list =
        *home.devices[static_cast<size_t>(c)]->Configuration()->KeyList();
    // Filled before the timed loop, so building the maps is not measured; the list's numbering
    // runs from 1 up to and including the count.
    for (uint32_t n = 1; n <= list.GetCount(); ++n)
      maps[static_cast<size_t>(c)].emplace(list.GetKey(n)->GetCodeHexStr(),
                                           static_cast<int32_t>(n));
  }
  int64_t found = 0;
  for (auto _ : state) {
    for (auto& key : home.keys)
      for (const auto& map : maps) {
        // The text was read back from a controller's list, so it has the same form as the map's
        // keys.
        const auto it = map.find(key->CodeText2);
        found += it != map.end() ? 1 : 0;
      }
  }
  // Keeps the compiler from dropping the look-ups, whose sum is not used otherwise.
  benchmark::DoNotOptimize(found);
  Report(state);
}
BENCHMARK(BM_CompareAllKeysHashFloor)->Unit(benchmark::kMillisecond);

}  // namespace
