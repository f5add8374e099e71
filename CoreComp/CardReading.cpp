/*
 * Keeps the waiting readers in order of arrival, unique by full address when entered through Add,
 * and finds them by linear search.
 */
#include "CoreComp/CardReading.h"

#include <algorithm>

namespace kes::lines {

int32_t TDeviceListForReading::Add(int32_t address, int32_t deviceType, int64_t rpcCommandId) {
  if (IndexOf(address, false) >= 0) return -1;
  entries_.push_back({address, deviceType, rpcCommandId});
  return Count() - 1;
}

int32_t TDeviceListForReading::IndexOf(int32_t address, bool byDevice) const {
  // By device, the reader number in the low byte is masked off: 0x01020304 then matches
  // 0x01020307.
  const uint32_t mask = byDevice ? 0xFFFFFF00u : 0xFFFFFFFFu;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if ((static_cast<uint32_t>(entries_[i].Address) & mask) ==
        (static_cast<uint32_t>(address) & mask))
      return static_cast<int32_t>(i);
  return -1;
}

// Later entries move down, so indexes obtained earlier no longer hold.
void TDeviceListForReading::Remove(int32_t address) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [address](const TReaderEntry& e) { return e.Address == address; }),
                 entries_.end());
}

}  // namespace kes::lines
