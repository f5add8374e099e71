// The address table's locked reads and writes that are more than one field.
#include "CoreComp/AddressTable.h"

namespace kes::lines {

TAddressRecord TAddressTable::Get(int a) const {
  if (!Holds(a)) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  return records_[a];
}

// One hold of the lock covers the whole copy, so the weights all belong to the same moment.
// Element 0 keeps its initial 0.
std::array<uint8_t, TAddressTable::kMaxAddress + 1> TAddressTable::Weights() const {
  std::array<uint8_t, kMaxAddress + 1> w{};
  std::lock_guard<std::mutex> lock(mutex_);
  for (int a = 1; a <= kMaxAddress; ++a) w[a] = records_[a].Weight;
  return w;
}

uint32_t TAddressTable::Failures(int a, int which) const {
  // The second index is checked too, as it selects one of just two counters.
  if (!Holds(a) || (which != 0 && which != 1)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return records_[a].Failures[which];
}

void TAddressTable::ClearKeys() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& r : records_) r.Key = 0;
}

// Both counts and the time change in one Update, so no reader sees cleared failures beside the old
// answer time.
void TAddressTable::Answered(int a, TDateTime now) {
  Update(a, [now](TAddressRecord& r) {
    r.Failures[0] = r.Failures[1] = 0;
    r.LastAnswer = now;
  });
}

void TAddressTable::Failed(int a, uint32_t n) {
  Update(a, [n](TAddressRecord& r) {
    r.Failures[0] += n;
    r.Failures[1] += n;
  });
}

}  // namespace kes::lines
