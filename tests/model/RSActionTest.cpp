// Pending device actions: the table's growth, lookup and compaction, and the
// caller values a record keeps until the answer comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "model/base/CoreKesObj.h"
#include "model/devices/RSAction.h"
#include "tests/model/ModelDoubles.h"

namespace kes::model {
namespace {

// The table is a row of slots: Put fills the first free one, growing the table when none is left,
// and Delete removes a record and compacts the rest. The tests follow that cycle through returned
// indexes, table sizes and the ids still present. An index holds good until the next Delete, after
// which a record has to be found again with IndexOfID.
TRSActionRecord Record(int32_t packet, int32_t command = 1174) {
  TRSActionRecord r;
  r.PacketID = packet;
  r.CommandID = command;
  return r;
}

// Sorting makes the comparison independent of the order compaction leaves. Free slots would show
// up as zeros, so an exact match also proves that none remain.
std::vector<int32_t> SortedIDs(const TRSActionTable& table) {
  std::vector<int32_t> ids;
  for (const TRSActionRecord& r : table) ids.push_back(r.PacketID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(RSAction, PutGrowsInStepsOfAHundred) {
  TRSActionTable table;
  EXPECT_EQ(TClassRSAction::Put(Record(1), &table), 0);
  EXPECT_EQ(table.size(), 100u);
  // Slots fill from the front, so id n lands at index n - 1 and the hundredth record still fits
  // without growth.
  for (int32_t id = 2; id <= 100; ++id) EXPECT_EQ(TClassRSAction::Put(Record(id), &table), id - 1);
  EXPECT_EQ(table.size(), 100u);
  EXPECT_EQ(TClassRSAction::FirstFree(&table), -1);
  EXPECT_EQ(TClassRSAction::Put(Record(101), &table), 100);  // the 101st
  EXPECT_EQ(table.size(), 200u);
  EXPECT_EQ(TClassRSAction::FirstFree(&table), 101);
  EXPECT_EQ(TClassRSAction::IndexOfID(101, &table), 100);
}

TEST(RSAction, LookupAndDelete) {
  TRSActionTable table;
  // The command is ten times the id, so a later check can tell that a record moved with its
  // contents: id 11 must still carry 110.
  for (int32_t id : {7, 8, 9, 10, 11}) TClassRSAction::Put(Record(id, id * 10), &table);
  // Free records carry id 0, yet 0 and negative ids are never found.
  for (int32_t id : {0, -1, -100}) EXPECT_EQ(TClassRSAction::IndexOfID(id, &table), -1) << id;
  EXPECT_EQ(TClassRSAction::IndexOfID(9, &table), 2);
  EXPECT_EQ(table[2].CommandID, 90);

  EXPECT_EQ(TClassRSAction::Delete(42, &table), -1);  // absent: nothing changes
  EXPECT_EQ(table.size(), 100u);
  // Delete returns -1 for a hit as well as a miss, so success has to be read from the table, not
  // from the result.
  EXPECT_EQ(TClassRSAction::Delete(8, &table), -1);
  EXPECT_EQ(SortedIDs(table), (std::vector<int32_t>{7, 9, 10, 11}));  // free ones gone too
  EXPECT_EQ(table[TClassRSAction::IndexOfID(11, &table)].CommandID, 110);
  for (int32_t id : {7, 9, 10}) TClassRSAction::Delete(id, &table);
  EXPECT_EQ(table.size(), 1u);
  TClassRSAction::Delete(11, &table);  // the last record in use
  EXPECT_TRUE(table.empty());

  TRSActionTable one;
  TClassRSAction::Put(Record(5), &one);
  // One step goes from 100 slots to none, since the 99 free ones are dropped along with the
  // record.
  TClassRSAction::Delete(5, &one);  // the only record of a table of 100
  EXPECT_TRUE(one.empty());
}

TEST(RSAction, GrowCompactAndAnAbsentTable) {
  TRSActionTable table;
  EXPECT_EQ(TClassRSAction::Grow(&table, -1), -1);
  EXPECT_EQ(TClassRSAction::Grow(&table, 0), -1);
  // Growing an empty table by 3 returns 2, the index of the last new slot; counts below 1 give -1.
  EXPECT_EQ(TClassRSAction::Grow(&table, 3), 2);
  EXPECT_EQ(TClassRSAction::FirstFree(&table), 0);
  // Written past two free slots, so Compact has to keep a record that stands behind the gaps it
  // removes.
  table[2] = Record(4);
  EXPECT_EQ(TClassRSAction::Compact(&table), -1);
  EXPECT_EQ(SortedIDs(table), (std::vector<int32_t>{4}));

  EXPECT_EQ(TClassRSAction::Grow(nullptr, 1), -1);
  EXPECT_EQ(TClassRSAction::FirstFree(nullptr), -1);
  EXPECT_EQ(TClassRSAction::Put(Record(1), nullptr), -1);
  EXPECT_EQ(TClassRSAction::IndexOfID(1, nullptr), -1);
  EXPECT_EQ(TClassRSAction::Delete(1, nullptr), -1);
  EXPECT_EQ(TClassRSAction::Compact(nullptr), -1);
}

// What the sender left is there when the answer comes; an object freed in
// between (a configuration reload) is found missing, not dereferenced.
TEST(RSAction, CallerValuesOutliveTheirSenders) {
  testing::ModelFixture model;
  TRSActionTable table;
  auto object = std::make_unique<TCoreKesObj>(4);
  TCoreKesObj survivor(9);
  auto params = std::make_shared<TParamsAction>();
  params->AddParam(platform::TVariant(int32_t{5}));

  TRSActionRecord r = Record(1);
  r.CallerValue = TObjectHandle::Of(object.get());
  // The record shares ownership, so the parameters survive the reset of the local pointer below
  // and still count one entry.
  r.CallerTag = params;
  r.Request = {77, 0x01020300, 8};
  TClassRSAction::Put(r, &table);
  TRSActionRecord s = Record(2);
  s.CallerValue = TObjectHandle::Of(&survivor);
  s.CallerTag = TItemName{"ADDR1"};
  TClassRSAction::Put(s, &table);
  TRSActionRecord t = Record(3);
  // Too large for 32 bits, so a narrowed value would be noticed.
  t.CallerValue = int64_t{1} << 40;
  TClassRSAction::Put(t, &table);
  params.reset();

  EXPECT_EQ(ResolveCallerObject(table[0].CallerValue), object.get());
  object.reset();
  EXPECT_EQ(ResolveCallerObject(table[0].CallerValue), nullptr);
  // This refers into the table, so it must not be used after the Delete below.
  const TRSActionRecord& kept = table[TClassRSAction::IndexOfID(1, &table)];
  EXPECT_EQ(kept.Request.Tag, 77u);
  EXPECT_EQ(kept.Request.Kind, 8);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TParamsAction>>(kept.CallerTag));
  EXPECT_EQ(std::get<std::shared_ptr<TParamsAction>>(kept.CallerTag)->Count(), 1);

  TClassRSAction::Delete(1, &table);  // the survivor's record moves
  const TRSActionRecord& moved = table[TClassRSAction::IndexOfID(2, &table)];
  EXPECT_EQ(ResolveCallerObject(moved.CallerValue), &survivor);
  EXPECT_EQ(std::get<TItemName>(moved.CallerTag).Name, "ADDR1");
  const TRSActionRecord& number = table[TClassRSAction::IndexOfID(3, &table)];
  EXPECT_EQ(std::get<int64_t>(number.CallerValue), int64_t{1} << 40);
  // A caller value holding a number, or a default one, names no object and resolves to null.
  EXPECT_EQ(ResolveCallerObject(number.CallerValue), nullptr);
  EXPECT_EQ(ResolveCallerObject(TCallerValue{}), nullptr);
}

}  // namespace
}  // namespace kes::model
