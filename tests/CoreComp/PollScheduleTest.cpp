// The poll schedule as a value (no session, no line) and the address table's
// one bound rule and compound updates.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "CoreComp/AddressTable.h"
#include "CoreComp/PollSchedule.h"

namespace {

using kes::lines::kWeightLost;
using kes::lines::kWeightUnknown;
using kes::lines::TAddressRecord;
using kes::lines::TAddressTable;
using kes::lines::TPollSchedule;

TPollSchedule::TWeights Weights(std::initializer_list<std::pair<int, uint8_t>> given) {
  TPollSchedule::TWeights w{};
  for (int a = 1; a <= TAddressTable::kMaxAddress; ++a) w[a] = kWeightUnknown;
  for (const auto& [a, weight] : given) w[a] = weight;
  return w;
}

std::map<int, int> SlotsPerEntry(const TPollSchedule& s) {
  std::map<int, int> n;
  for (int i = 1; i <= s.Length(); ++i) ++n[s.Slot(i)];
  return n;
}

TEST(PollSchedule, HeavierAddressesGetMoreSlotsAndALostOneASingleSlot) {
  TPollSchedule s;
  s.Build(Weights({{1, 8}, {2, 4}, {3, 1}, {4, kWeightLost}, {5, 0}}), 0);
  // The cycle is the sum of the weights, a lost address counting 1.
  ASSERT_EQ(s.Length(), 14);
  EXPECT_EQ(s.CycleTotal(), 14u);
  auto n = SlotsPerEntry(s);
  EXPECT_GT(n[1], n[2]);
  EXPECT_GT(n[2], n[3]);
  EXPECT_EQ(n[3], 1);
  EXPECT_EQ(n[4], 1);
  EXPECT_EQ(n[5], 0);       // known, never polled
  EXPECT_EQ(s.Slot(1), 1);  // the heaviest first
}

// Each address's slots, spread by a step of T div w + 1 from slot 1, the
// heaviest placed first (the lower address of equal weights), an occupied
// slot passed over one at a time; the rest stay empty.
TEST(PollSchedule, EachAddressTakesTheSlotsItsStepGives) {
  struct TCase {
    const char* what;
    TPollSchedule::TWeights weights;
    std::vector<int> slots;  // slot 1 on
  };
  const TCase cases[] = {
      {"weights 8 and 1", Weights({{1, 8}, {2, 1}}), {1, 2, 1, 0, 1, 0, 1, 0, 1}},
      {"equal weights: the lower address first", Weights({{5, 3}, {2, 3}}), {2, 5, 0, 2, 5, 0}},
  };
  for (const TCase& c : cases) {
    TPollSchedule s;
    s.Build(c.weights, 0);
    std::vector<int> slots;
    for (int i = 1; i <= s.Length(); ++i) slots.push_back(s.Slot(i));
    EXPECT_EQ(slots, c.slots) << c.what;
  }
}

TEST(PollSchedule, TheCursorSkipsEmptySlotsAndWrapsAfterTheLastOne) {
  TPollSchedule s;
  s.Build(Weights({{1, 8}, {2, 1}}), 0);
  auto n = SlotsPerEntry(s);
  const int used = s.Length() - n[0];
  std::map<int, int> polled;
  for (int i = 0; i < 2 * used; ++i) ++polled[s.Next()];
  EXPECT_EQ(polled[0], 0);
  EXPECT_EQ(polled[1], 2 * n[1]);
  EXPECT_EQ(polled[2], 2 * n[2]);
}

TEST(PollSchedule, ARebuildKeepsTheCursor) {
  TPollSchedule s;
  s.Build(Weights({{1, 1}, {2, 1}}), 0);
  EXPECT_EQ(s.Next(), 1);
  s.Build(Weights({{1, 1}, {2, 1}}), 0);
  EXPECT_EQ(s.Next(), 2);  // the walk goes on where it was
  EXPECT_EQ(s.Next(), 1);
}

TEST(PollSchedule, TheSearchEntryTakesThePriorityOfTheBuildBefore) {
  TPollSchedule s;
  s.Build(Weights({{1, 1}}), 3);
  EXPECT_EQ(s.Length(), 4);
  EXPECT_EQ(SlotsPerEntry(s)[TPollSchedule::kSearchSlot], 0);
  EXPECT_EQ(s.SearchWeight(), 3);
  s.Build(Weights({{1, 1}}), 3);
  EXPECT_GT(SlotsPerEntry(s)[TPollSchedule::kSearchSlot], 0);
}

TEST(PollSchedule, NothingToPollGivesNoSlot) {
  TPollSchedule s;
  EXPECT_EQ(s.Next(), 0);
  s.Build(Weights({}), 4);  // four slots, all empty
  EXPECT_EQ(s.Length(), 4);
  EXPECT_EQ(s.Next(), 0);
  EXPECT_EQ(s.Slot(0), 0);
  EXPECT_EQ(s.Slot(TPollSchedule::kMaxSlots + 1), 0);
}

TEST(AddressTable, OnlyAddresses1To127HaveRecords) {
  TAddressTable t;
  for (int a : {-1, 0, 128, 200, 255, 256}) {
    t.SetWeight(a, 5);
    t.SetAbsent(a, true);
    t.SetKey(a, 9);
    t.Failed(a, 3);
    EXPECT_EQ(t.Weight(a), 0) << a;
    EXPECT_FALSE(t.Absent(a)) << a;
    EXPECT_EQ(t.Key(a), 0) << a;
    EXPECT_EQ(t.Failures(a, 0), 0u) << a;
  }
  for (int a : {1, 127}) {
    t.Failed(a, 3);
    EXPECT_EQ(t.Failures(a, 1), 3u) << a;
    t.Answered(a, 2.5);
    EXPECT_EQ(t.Failures(a, 0), 0u) << a;
    EXPECT_EQ(t.LastAnswer(a), 2.5) << a;
  }
  EXPECT_EQ(t.Failures(1, 2), 0u);  // two failure counts only
}

// A compound change is one step: a reader in another thread sees the
// address either as it was or as lost, never halfway.
TEST(AddressTable, AReaderNeverSeesHalfAChange) {
  TAddressTable t;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const TAddressRecord r = t.Get(7);
      if (r.Absent != (r.Weight == kWeightLost)) ++torn;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    t.Update(7, [i](TAddressRecord& r) {
      r.Absent = i % 2 == 0;
      r.Weight = r.Absent ? kWeightLost : 4;
    });
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
