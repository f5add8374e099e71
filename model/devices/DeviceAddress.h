// Small pieces of a device object that need nothing of the object itself:
// the list of query kinds a device model answers, the addresses under which
// a device is known, its own address byte, its version as text, the loop
// code the central-panel configuration picks a slot by, and the cap on
// component counts. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/base/ElementItems.h"

namespace kes::model {

// The query kinds (32-bit) that a device model's loops or outputs answer.
class TCollCompatibleQuery {
 public:
  // Kind 87 in a loop list: the device answers the group state query.
  static constexpr int32_t kGroupStateQuery = 87;

  void Assign(const std::vector<int32_t>& kinds) { kinds_ = kinds; }
  void Clear() { kinds_.clear(); }
  // Position of the kind, -1 when absent.
  int IndexOf(int32_t kind) const;
  int Count() const { return static_cast<int>(kinds_.size()); }

 private:
  std::vector<int32_t> kinds_;
};

// The panel byte when that is non-zero, else the device byte.
uint8_t OwnAddressByte(uint64_t address);

// The address with its element byte replaced.
inline uint64_t WithElement(uint64_t address, uint8_t element) {
  return (address & ~uint64_t{0xFF}) | element;
}

// Rebuilds the list of addresses a device is known under: one entry, the
// address itself, for a device of any type but 0; for the central console
// (type 0) both port.o.0.0 and port.0.o.0 with o its own address byte, so it
// is found as a panel and as a device on the line. The keys
// ("port.panel.device") only make entries unique.
void FillDeviceAddressList(TCollectAddress& list, uint64_t address, bool centralConsole);
// Whether an entry holds exactly that address.
bool AddressListHas(const TCollectAddress& list, uint64_t address);

// Firmware version times 100 as text: 101 is "1.01", 120 is "1.20".
std::string VersionText(int32_t version);

// The slot code of the central-panel configuration for the highest loop
// element number: the number itself below 20, else 11 + 2 * (h - 1) with h
// the number divided by 10, rounded half to even (25 gives 13, 35 gives 17).
int32_t MaxLoopCode(int32_t highestElement);

// The element byte numbers a device's components: no device has more than
// 255 loops, readers or outputs, and a larger count from a type row or a
// file would wrap the element byte and allocate zones without end.
inline constexpr int32_t kMaxComponentCount = 255;
// The count capped at kMaxComponentCount, with a ModelLog line naming
// `what` when it was above.
int32_t CapComponentCount(int32_t count, std::string_view what);

}  // namespace kes::model
