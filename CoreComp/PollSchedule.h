// TPollSchedule: the order in which the session thread polls its devices, as a
// pure value: built from the weights of the addresses and the search
// priority, walked by its next-slot cursor. It has no lock and no line; the
// session keeps one under its schedule lock.
#pragma once

#include <array>
#include <cstdint>

#include "CoreComp/AddressTable.h"

namespace kes::lines {

class TPollSchedule {
 public:
  // Room for every weight at its largest (127 x 16) and the search priority.
  static constexpr int kMaxSlots = 2500;
  // The slot number of the search entry: not an address, a pause for the
  // search of unknown addresses.
  static constexpr int kSearchSlot = ::kes::lines::kSearchSlot;
  static_assert(kSearchSlot == TAddressTable::kMaxAddress + 1);
  using TWeights = std::array<uint8_t, TAddressTable::kMaxAddress + 1>;

  // The schedule of one cycle: every address with a weight 1..16 gets that
  // many slots spread over the cycle (heavier and then lower addresses
  // first), a lost address one, and the search entry as many as the search
  // priority of the build before. The cursor stays where it was.
  void Build(const TWeights& weights, uint8_t searchPriority);
  int Length() const { return length_; }
  // The address in slot i (1..Length()); 0 for an empty slot or another i.
  uint8_t Slot(int i) const { return i >= 1 && i <= kMaxSlots ? slots_[i] : 0; }
  // The entry of the next used slot after the cursor (at most one lap); 0
  // when every slot is empty.
  int Next();
  // The cycle's total weight of the last build.
  uint32_t CycleTotal() const { return cycleTotal_; }
  void ResetCycleTotal() { cycleTotal_ = kInitialCycleTotal; }
  // The search entry's weight: what the next build gives it.
  uint8_t SearchWeight() const { return searchWeight_; }
  void SetSearchWeight(uint8_t w) { searchWeight_ = w; }

 private:
  static constexpr uint32_t kInitialCycleTotal = 15;
  std::array<uint8_t, kMaxSlots + 1> slots_{};
  int length_ = 0;
  uint32_t cycleTotal_ = kInitialCycleTotal;
  int cursor_ = 0;
  uint8_t searchWeight_ = 0;
};

}  // namespace kes::lines
