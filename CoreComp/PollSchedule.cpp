// Building the poll schedule from the weights, and its cursor.
#include "CoreComp/PollSchedule.h"

namespace kes::lines {

void TPollSchedule::Build(const TWeights& weights, uint8_t searchPriority) {
  constexpr int kEntries = kSearchSlot;  // addresses 1..127 and the search entry
  length_ = 0;
  int total = searchPriority;
  int work[kEntries + 1] = {};
  for (int a = 1; a < kSearchSlot; ++a) {
    if (weights[a] <= kMaxPolledWeight)
      total += weights[a];
    else if (weights[a] == kWeightLost)
      total += 1;
    work[a] = weights[a] == kWeightLost ? 1 : weights[a];
  }
  // The search entry takes its slots by the priority of the previous build.
  work[kSearchSlot] = searchWeight_;
  searchWeight_ = searchPriority;
  cycleTotal_ = static_cast<uint32_t>(total);
  for (int i = 1; i <= total && i <= kMaxSlots; ++i) slots_[i] = 0;
  bool placed[kEntries + 1] = {};
  for (int round = 0; round < kEntries; ++round) {
    int best = 0;
    for (int e = 1; e <= kEntries; ++e)
      if (!placed[e] && work[e] <= kMaxPolledWeight && (best == 0 || work[e] > work[best]))
        best = e;
    if (best == 0) break;
    placed[best] = true;
    const int w = work[best];
    if (w < 1) continue;
    const int step = total / w + 1;
    int p = 1;
    while (p <= total) {
      if (slots_[p] == 0) {
        slots_[p] = static_cast<uint8_t>(best);
        p += step;
      } else {
        ++p;
      }
    }
  }
  length_ = total;
}

int TPollSchedule::Next() {
  const int length = length_ < kMaxSlots ? length_ : kMaxSlots;
  // At most one lap: a schedule whose slots are all empty gives 0.
  for (int tries = 0; tries < length; ++tries) {
    if (++cursor_ > length) cursor_ = 1;
    if (slots_[cursor_] != 0) return slots_[cursor_];
  }
  return 0;
}

}  // namespace kes::lines
