// Access levels: adding and replacing rights, what a dying object or time
// window takes with it, the queries of the decision, and the per-controller
// records derived from door and partition rights.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/access/AccessHome.h"

namespace kes::access {
namespace {

using testing::Address;

// Joins the test life cycle with the helpers that build controllers and find their readers.
class LevelsTest : public ::testing::Test, protected testing::AccessHome {};

// ZoneMask keeps its default here, and tests that need a mask set it afterwards. In door rights
// Config is the direction: 1 entry, 2 exit, 3 both, 0 none given.
TAccessRightSource Source(int32_t config, int32_t flags = 0, int32_t confirm = 0,
                          int32_t confirm2 = 0) {
  TAccessRightSource s;
  s.Config = config;
  s.Flags = flags;
  s.ConfirmID = confirm;
  s.ConfirmID2 = confirm2;
  return s;
}

// Keeps the stored order, so a comparison with its result checks where a right ended up as well as
// which ones survived.
std::vector<int32_t> Directions(const TGroupAccess& level) {
  std::vector<int32_t> d;
  for (const TAccessPointRight& r : level.AccessPointRights()) d.push_back(r.Direction);
  return d;
}

TEST_F(LevelsTest, TheAllRightsLevelAndWhatNothingAdds) {
  TTimeWindow window;
  TRSrazdel partition;
  TRSGprazdel group;
  // Level 2 turns each value into 255 whatever was asked for; level 3 keeps the source's own 1 and
  // 2. The calls with a null window or a null object leave the counts at one.
  for (int32_t id : {2, 3}) {
    TGroupAccess level;
    level.SetID(id);
    level.AddPartitionRight(&partition, Source(1), &window, 12);
    level.AddPartitionRight(&group, Source(2), &window, 12);
    level.AddPartitionRight(&group, Source(2), nullptr, 12);
    level.AddPartitionRight(nullptr, Source(2), &window, 12);
    ASSERT_EQ(level.GetPartitionRightCount(), 1);
    ASSERT_EQ(level.GetGroupRightCount(), 1);
    EXPECT_EQ(level.GetPartitionRight(0).Value, id == 2 ? 255 : 1);
    EXPECT_EQ(level.GetGroupRight(0).Value, id == 2 ? 255 : 2);
    // Index 1 is past the end and gives an empty right, so callers can test Object instead of
    // checking the range first.
    EXPECT_EQ(level.GetGroupRight(1).Object, nullptr);
  }
  TGroupAccess first;
  first.SetID(1);
  first.AddPartitionRight(&partition, Source(1), &window, 12);
  EXPECT_FALSE(first.HasRightsOnPanel(Address(1, 0, 0, 0)));
}

TEST_F(LevelsTest, DoorRightsSupersedeAndKeep) {
  TTimeWindow window;
  TAccessPoint door, other;
  TGroupAccess level;
  // Three directions go in for one door and two rights remain, since a right with a direction
  // displaces the one without.
  for (int32_t d : {0, 2, 1}) level.AddPartitionRight(&door, Source(d), &window, 12);
  level.AddPartitionRight(&other, Source(0), &window, 12);
  // Direction 1 took the place of none given; 2 stays.
  EXPECT_EQ(Directions(level), (std::vector<int32_t>{2, 1, 0}));
  // Kind 11 keeps an overlapping right; kind 12 replaces it.
  level.AddPartitionRight(&door, Source(3), &window, 11);
  EXPECT_EQ(Directions(level), (std::vector<int32_t>{2, 1, 0}));
  // Direction 3 covers both 1 and 2, so it replaces the pair. It stands ahead of the other door's
  // right, where they stood, and is not appended.
  level.AddPartitionRight(&door, Source(3), &window, 12);
  EXPECT_EQ(Directions(level), (std::vector<int32_t>{3, 0}));
  // A search matches by shared bits: 3 contains 1, while 0 shares nothing with it and is not
  // found. Passing -1 accepts whatever direction the door's right has.
  EXPECT_EQ(level.FindAccessPointRight(&door, 1), 0);
  EXPECT_EQ(level.FindAccessPointRight(&other, 1), -1);
  EXPECT_EQ(level.FindAccessPointRight(&other, -1), 1);
  level.RemoveAccessPointRight(&door, 3);
  EXPECT_EQ(level.GetAccessPointRightCount(), 1);
}

TEST_F(LevelsTest, QueriesOfTheRights) {
  TTimeWindow window, night;
  window.SetID(8);
  TAccessPoint door;
  TRSrazdel partition;
  TRSGprazdel group;
  TGroupAccess level;
  level.AddPartitionRight(&door, Source(1, 1), &window, 12);
  level.AddPartitionRight(&door, Source(2, 0), &window, 12);
  level.AddPartitionRight(&partition, Source(1, 1), &window, 12);
  level.AddPartitionRight(&group, Source(1, 1), &window, 12);
  // One flagged right is enough: the door's entry right has the flag and its exit right has not.
  EXPECT_TRUE(level.RequiresAdditionalCode(&door));
  EXPECT_TRUE(level.RequiresAdditionalCode(&partition));
  // The group's right carries the flag too, but the question is answered for doors and partitions,
  // not for groups.
  EXPECT_FALSE(level.RequiresAdditionalCode(&group));
  EXPECT_FALSE(level.RequiresAdditionalCode(nullptr));
  EXPECT_TRUE(level.UsesTimeWindow(8));
  EXPECT_FALSE(level.UsesTimeWindow(9));
  // The entry already in the list has to survive, which shows that copying appends. Groups then
  // come before partitions because they are copied first.
  TArrAuthoritiesObj list{{nullptr, 77}};
  level.CopyGroupRights(list);
  level.CopyPartitionRights(list);
  ASSERT_EQ(list.size(), 3u);  // appended
  EXPECT_EQ(list[1].Object, &group);
  EXPECT_EQ(list[2].Object, &partition);
  TArrAccessPoint doors;
  level.CopyAccessPointRights(doors);
  EXPECT_EQ(doors.size(), 2u);
  EXPECT_EQ(level.GetAccessPointRight(2).Door, nullptr);

  TMark key;
  TReaders reader;
  // A reader bound to no door finds no right, and neither does a null one.
  EXPECT_FALSE(level.FindRightForReader(&reader, &key));
  EXPECT_FALSE(level.FindRightForReader(nullptr, &key));
}

TEST_F(LevelsTest, WhatDiesTakesItsRights) {
  // Held by pointers so that each can be destroyed at a chosen moment while the level lives on.
  auto window = std::make_unique<TTimeWindow>();
  auto kept = std::make_unique<TTimeWindow>();
  auto door = std::make_unique<TAccessPoint>();
  auto partition = std::make_unique<TRSrazdel>();
  TGroupAccess level;
  level.AddPartitionRight(door.get(), Source(1), window.get(), 12);
  level.AddPartitionRight(door.get(), Source(2), kept.get(), 12);
  level.AddPartitionRight(partition.get(), Source(1), window.get(), 12);
  // Without its window a right would let a pass at any time: it goes.
  window.reset();
  // The exit right names the other window and stays, although it is for the same door.
  EXPECT_EQ(Directions(level), std::vector<int32_t>{2});
  EXPECT_EQ(level.GetPartitionRightCount(), 0);
  door.reset();
  EXPECT_EQ(level.GetAccessPointRightCount(), 0);
  level.AddPartitionRight(partition.get(), Source(1), kept.get(), 12);
  // Here the object stays alive and its rights are removed on request, with the same result as its
  // death.
  level.RemoveRightsFor(partition.get());
  EXPECT_EQ(level.GetPartitionRightCount(), 0);
  // The level outlives these two but has no right left that names them.
  kept.reset();
  partition.reset();
}

// Taking one door's rights out keeps the others in their order: the first
// right matching a door is the one a pass is decided by.
TEST_F(LevelsTest, RemovingOneDoorsRightsKeepsTheOthersInOrder) {
  auto first = std::make_unique<TTimeWindow>();
  auto second = std::make_unique<TTimeWindow>();
  auto gone = std::make_unique<TAccessPoint>();
  auto door = std::make_unique<TAccessPoint>();
  TGroupAccess level;
  // Placed in front so that its removal leaves a gap before the others. Filling that gap with the
  // last right would put the second window ahead of the first.
  level.AddPartitionRight(gone.get(), Source(1), first.get(), 12);
  level.AddPartitionRight(door.get(), Source(1), first.get(), 12);
  level.AddPartitionRight(door.get(), Source(2), second.get(), 12);
  level.RemoveRightsFor(gone.get());
  ASSERT_EQ(level.AccessPointRights().size(), 2u);
  EXPECT_EQ(level.AccessPointRights()[0].TimeWindow, first.get());
  EXPECT_EQ(level.AccessPointRights()[1].TimeWindow, second.get());
}

// What a dying object's rights named besides it is let go when nothing else
// of the level names it: a level that dies before it leaves nothing behind
// in its observer list.
TEST_F(LevelsTest, WhatDiesLetsGoOfWhatItsRightsNamed) {
  struct Row {
    const char* name;
    bool windowDies;  // else the door and the partition die
  };
  for (const Row row : {Row{"the window dies", true}, Row{"the door and partition die", false}}) {
    SCOPED_TRACE(row.name);
    auto window = std::make_unique<TTimeWindow>();
    auto shared = std::make_unique<TTimeWindow>();
    auto door = std::make_unique<TAccessPoint>();
    auto partition = std::make_unique<TRSrazdel>();
    auto level = std::make_unique<TGroupAccess>();
    level->AddPartitionRight(door.get(), Source(1), window.get(), 12);
    level->AddPartitionRight(partition.get(), Source(1), window.get(), 12);
    // Named by a right that stays: still followed.
    level->AddPartitionRight(partition.get(), Source(2), shared.get(), 12);
    if (row.windowDies) {
      window.reset();
      // The door's one right went with the window, so the level no longer watches it. The
      // partition has a second right, under the shared window, and is still watched.
      EXPECT_LT(door->IndexOfObserver(level.get()), 0);
      EXPECT_GE(partition->IndexOfObserver(level.get()), 0);
    } else {
      door.reset();
      // The partition's right still names this window. It is let go after the partition dies too,
      // along with the shared one.
      EXPECT_GE(window->IndexOfObserver(level.get()), 0);
      partition.reset();
      EXPECT_LT(window->IndexOfObserver(level.get()), 0);
      EXPECT_LT(shared->IndexOfObserver(level.get()), 0);
    }
    // The level dies while some of the objects still live, and must not remain in their observer
    // lists.
    level.reset();
  }
}

// A door whose entry reader sits on one controller and exit reader on
// another, each at its own output.
struct TwoWayDoor {
  // The controllers come first because the binding made in the body takes their readers and
  // outputs.
  TwoWayDoor(testing::AccessHome& home)
      : entryDevice(home.Controller(16, 200, Address(1, 0, 5, 0))),
        exitDevice(home.Controller(16, 200, Address(1, 0, 6, 0))) {
    door.SetMode(3);
    TControlKeys& binding = *door.GetControlKeys();
    // Reader kind 1 is the entry and 2 the exit, matching the direction codes. Each reader sits on
    // the same controller as the output it opens.
    binding.AddReader(1, testing::AccessHome::ReaderOf(*entryDevice, 0));
    binding.AddReader(2, testing::AccessHome::ReaderOf(*exitDevice, 1));
    binding.SetInKey(entryDevice->GetOutput(0));
    binding.SetOutKey(exitDevice->GetOutput(0));
  }
  // Unbinds readers and outputs while both controllers still exist.
  ~TwoWayDoor() { door.GetControlKeys()->Clear(); }
  std::unique_ptr<model::TRSDevice> entryDevice, exitDevice;
  TAccessPoint door;
};

TEST_F(LevelsTest, ATwoWayDoorOnTwoControllersGivesTwoRecords) {
  TwoWayDoor way(*this);
  // A precondition of the rest: every side has its reader and output on one controller, so each
  // controller gets a record of its own.
  ASSERT_TRUE(way.door.EntryReaderMatchesOutput());
  ASSERT_TRUE(way.door.ExitReaderMatchesOutput());
  TTimeWindow window;
  std::vector<model::TRSDevice*> told;
  TGroupAccess level([&](model::TRSDevice* device) { told.push_back(device); });
  level.AddPartitionRight(&way.door, Source(3), &window, 12);
  level.BuildDeviceRights();
  level.ComputeDeviceRights(&way.door, 12, -1, &window, Source(3));
  ASSERT_EQ(level.GetDeviceRightsCount(), 2);
  // Four notices for two records: working the same right out again tells the listener anew but
  // merges into the records that exist.
  EXPECT_EQ(told, (std::vector<model::TRSDevice*>{way.entryDevice.get(), way.exitDevice.get(),
                                                  way.entryDevice.get(), way.exitDevice.get()}));
  // FindDeviceRights gives an index, or -1 for an address without a record, so the result is used
  // directly just where a record must exist.
  const TDeviceRights entry = level.GetDeviceRights(level.FindDeviceRights(Address(1, 0, 5, 0)));
  const TDeviceRights exit = level.GetDeviceRights(level.FindDeviceRights(Address(1, 0, 6, 0)));
  // Twice both ways is still both ways: the codes are ORed.
  EXPECT_EQ(entry.Direction, 3);
  EXPECT_EQ(exit.Direction, 3);
  EXPECT_EQ(entry.Controller, way.entryDevice.get());
  EXPECT_TRUE(exit.DoorPresent);
  EXPECT_EQ(exit.DoorTimeWindow, &window);
  EXPECT_EQ(entry.EntryMode, 1);
  EXPECT_EQ(exit.ExitMode, 1);
  EXPECT_EQ(level.FindDeviceRights(Address(1, 0, 7, 0)), -1);
  int calls = 0;
  // The caller's pointer is handed through untouched, and a call counts only if it arrives with
  // that pointer.
  level.ForEachDeviceRights([&](void* data, model::TRSDevice*) { calls += data == &told; }, &told);
  EXPECT_EQ(calls, 2);

  // A zone filter that names neither side's zone leaves both readers out.
  level.ClearDeviceRights();
  way.door.SetZoneRef1(4);
  way.door.SetZoneRef2(5);
  level.ComputeDeviceRights(&way.door, 12, 9, &window, Source(3));
  EXPECT_EQ(level.GetDeviceRightsCount(), 0);
  // Filter 5 fits the second zone alone, so one record appears, with direction 2, although the
  // source gives none. In the earlier calls -1 stood for no filter.
  level.ComputeDeviceRights(&way.door, 12, 5, &window, Source(0));
  ASSERT_EQ(level.GetDeviceRightsCount(), 1);
  EXPECT_EQ(level.GetDeviceRights(0).Direction, 2);
}

TEST_F(LevelsTest, EntryModesFollowFlagsAndConfirmingLevels) {
  auto device = Controller(16, 200, Address(1, 0, 5, 0));
  TAccessPoint door;
  door.SetMode(1);
  door.GetControlKeys()->AddReader(1, ReaderOf(*device, 0));
  door.GetControlKeys()->SetInKey(device->GetOutput(0));
  TTimeWindow window;
  // The mode follows the strongest demand: 1 plain, 2 with the code flag, 3 with a confirming
  // level as well, 4 as soon as a second one is named. The last case has a second and no first,
  // and is still 4.
  struct Case {
    TAccessRightSource source;
    int32_t mode, confirm, confirm2;
    bool code;
  } const cases[] = {
      {Source(1), 1, 0, 0, false},          {Source(1, 1), 2, 0, 0, true},
      {Source(1, 1, 5), 3, 5, 0, true},     {Source(1, 0, 5, 6), 4, 5, 6, false},
      {Source(1, 0, 0, 6), 4, 0, 6, false},
  };
  for (const Case& c : cases) {
    // A fresh level for each case, because records for one controller are merged and would mix the
    // cases.
    TGroupAccess level;
    level.ComputeDeviceRights(&door, 12, -1, &window, c.source);
    ASSERT_EQ(level.GetDeviceRightsCount(), 1);
    const TDeviceRights r = level.GetDeviceRights(0);
    EXPECT_EQ(r.EntryMode, c.mode);
    // The door has an entry reader only, so the exit side stays at 0.
    EXPECT_EQ(r.ExitMode, 0);
    EXPECT_EQ(r.EntryConfirmID, c.confirm);
    EXPECT_EQ(r.EntryConfirmID2, c.confirm2);
    EXPECT_EQ(r.EntryNeedsAdditionalCode, c.code);
    EXPECT_EQ(r.Direction, 1);  // the reader's element byte is 1
    EXPECT_EQ(r.DoorFlags, c.source.Flags);
  }
  door.GetControlKeys()->Clear();
}

TEST_F(LevelsTest, PartitionRecordsListTheLoops) {
  auto device = Controller(4, 200, Address(1, 0, 5, 0));
  auto another = Controller(4, 200, Address(1, 0, 6, 0));
  TRSrazdel partition, split;
  partition.SetID(40);
  for (model::TRSShl* loop : device->Loops()) partition.Zones.push_back(loop);
  // Takes one loop from each controller, which makes a partition that belongs to no single one.
  split.Zones = {device->GetLoop(0), another->GetLoop(0)};
  ReaderOf(*device)->SetLink(&partition, 1);
  TTimeWindow window, later;
  TGroupAccess level;
  TAccessRightSource arm = Source(1);
  arm.ZoneMask = 0x10;
  level.ComputeDeviceRights(&partition, 2, -1, &window, arm);
  TAccessRightSource disarm = Source(2);
  disarm.ZoneMask = 0x3;
  level.ComputeDeviceRights(&partition, 2, -1, &later, disarm);
  // Two rights for one controller share a record, and the fields merge differently: the masks are
  // ORed (0x10 | 0x03 = 0x13), the window is the latest given, and Config stays with the first.
  ASSERT_EQ(level.GetDeviceRightsCount(), 1);
  const TDeviceRights r = level.GetDeviceRights(0);
  EXPECT_TRUE(r.PartitionPresent);
  EXPECT_EQ(r.PartitionSource.Config, 1);  // the first source stays
  EXPECT_EQ(r.PartitionSource.ZoneMask, 0x13);
  EXPECT_EQ(r.PartitionTimeWindow, &later);
  const int loops = static_cast<int>(device->Loops().size());
  // The loops of the second right are appended to those of the first, not merged. Items from 0
  // carry the arm right, items from the loop count on the disarm right, for the same loops.
  ASSERT_EQ(r.LoopRights->Count(), 2 * loops);
  EXPECT_TRUE(r.LoopRights->GetItem(0)->Arm);
  EXPECT_FALSE(r.LoopRights->GetItem(0)->Disarm);
  EXPECT_EQ(r.LoopRights->GetItem(loops)->Number,
            model::AddressElement(device->GetLoop(0)->RSAddress));
  EXPECT_TRUE(r.LoopRights->GetItem(loops)->Disarm);

  // A partition on two devices gets neither mask nor record from its right.
  TGroupAccess other;
  other.AddPartitionRight(&split, Source(3), &window, 12);
  EXPECT_EQ(other.GetPartitionRightCount(), 1);
  EXPECT_EQ(other.GetDeviceRightsCount(), 0);
  // A dying window is cleared from the record the load rebuilds.
  TGroupAccess temporary;
  {
    // This window dies at the end of the block, before the level. The record itself remains, with
    // its window set to null.
    TTimeWindow brief;
    temporary.ComputeDeviceRights(&partition, 2, -1, &brief, arm);
  }
  EXPECT_EQ(temporary.GetDeviceRights(0).PartitionTimeWindow, nullptr);
  // The partitions are destroyed before the controllers, so the reader's link to one and the loop
  // pointers in both are dropped first.
  ReaderOf(*device)->ClearLinks();
  partition.Zones.clear();
  split.Zones.clear();
}

}  // namespace
}  // namespace kes::access
