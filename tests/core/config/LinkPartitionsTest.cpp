/*
 * Checks how partition and group records and their link tables become linked objects. The tests
 * fill the transfer tables through b_, run LoadRazdels and then LoadGpRazdels, and compare the
 * objects and the reports. A record names an inclusive run of link positions, FirstLink to
 * LastLink. A partition link points by position at a loop or output record, or by ID at a camera;
 * a group link points by position at a partition record. Devices, loops and outputs therefore have
 * to exist before partitions, and partitions before groups.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/rs/VideoObjects.h"
#include "script/CoreCollection.h"
#include "tests/core/ElementLinkFixture.h"

using namespace kes;
using namespace kes::core;
using namespace kes::core::testing;

namespace {

// Port 1, a Q715-2 at 3 (record 0) and a Q715-4 at 4 (record 1), their
// loops 1 and 2 (loop records 0..2) and output 1 (output record 0).
class LinkPartitions : public LinkFixture {
 protected:
  // DeviceID is the position of a device record, not its ID: loop 201 has DeviceID 1 and so
  // belongs to device 20 at address 4. MakeDevices runs first because loops and outputs hang on
  // devices. Call this before the partition loads; a loop record added after it has a record but
  // no object.
  void Elements() {
    b_.Add(tb::Port{.ID = 1, .Number = 1});
    b_.Add(tb::Device{.ID = 10, .GLineNo = 3, .DeviceType = 16, .DeviceVersion = 110});
    b_.Add(tb::Device{.ID = 20, .GLineNo = 4, .DeviceType = 4});
    b_.Add(tb::Loop{.ID = 101, .Address = 1, .DeviceID = 0});
    b_.Add(tb::Loop{.ID = 102, .Address = 2, .DeviceID = 0});
    b_.Add(tb::Loop{.ID = 201, .Address = 1, .DeviceID = 1});
    b_.Add(tb::Output{.ID = 301, .DeviceID = 0, .Address = 1});
    MakeDevices();
    form_.LoadShleifs();
    form_.LoadOutKeys();
    // The tests that call this compare the whole list of reports, so the elements themselves must
    // add none.
    ASSERT_TRUE(Reports().empty());
  }
  // Compares pointers, so another object with an equal ID or address does not count as a member.
  static bool Has(const access::TRSrazdel* p, const script::TAbstractRSObj* o) {
    return std::find(p->Zones.begin(), p->Zones.end(), o) != p->Zones.end();
  }
};

TEST_F(LinkPartitions, PartitionsGetTheirRecordsAndMembers) {
  Elements();
  auto* camera = new model::TVideoCam();
  camera->SetID(77);
  M().VideoCams->push_back(camera);
  // Workplaces 3 and 4.
  auto items = std::make_shared<script::TCoreItemArray>();
  // The collection shares items with the test, and the workplaces in it are plain pointers that
  // the test deletes itself at its end.
  script::TCoreCollection workplaces;
  for (const int id : {3, 4}) {
    auto* w = new script::TAbstractCoreObject(71);
    w->SetID(id);
    items->push_back(w);
  }
  workplaces.SetItems(items);
  form_.SetWorkplaces(&workplaces);

  // ItemType selects what ShleifID means. Types 3 and 101 take the position of a loop record, 9
  // the position of an output record and 5 the ID of a camera. Hence 0 stands for loop 1 in the
  // first link and for output 1 in the second, while 77 is the camera's own ID.
  b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 0, .ItemType = 3});
  b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 0, .ItemType = 9});
  b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 77, .ItemType = 5});
  b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 2, .ItemType = 101});
  b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 1, .ItemType = 4});  // links nothing
  // The run 0 to 4 includes both ends, so it covers the five links above. Their ObjectID 0 is the
  // position of this record in its table, not its ID 1.
  b_.Add(tb::Partition{.ID = 1,
                       .GIndex = 11,
                       .Config = 1,
                       .FirstLink = 0,
                       .LastLink = 4,
                       .Name = S("Офис"),
                       .ComputerID = 4});
  // ObjID 0 is likewise the position of the partition record. The group's run 0 to 0 is one link,
  // not an empty run.
  b_.Add(tb::GroupLink{.ObjID = 0});
  b_.Add(tb::Group{
      .ID = 9, .GIndex = 19, .FirstLink = 0, .LastLink = 0, .Name = "G", .ComputerID = 3});
  form_.LoadRazdels();
  form_.LoadGpRazdels();
  EXPECT_EQ(Reports(), std::vector<std::string>{});

  auto* p = Partition(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Name, S("Офис"));
  // Partition and group both stand at position 0 of their tables, so the keys differ in the first
  // part alone, 5 against 7.
  EXPECT_EQ(p->ConfigKey, Key(5, 0));
  EXPECT_EQ(p->Options, 1);
  EXPECT_EQ(form_.SlotsOf(p), 1);
  EXPECT_TRUE(p->OnChange && p->OnPartitionEventNotify && p->OnEvent);
  // ComputerID is resolved by ID among the workplaces set above: 4 gives the second one, and the
  // group's 3 gives the first.
  ASSERT_NE(p->Computer(), nullptr);
  EXPECT_EQ(p->Computer()->ID(), 4);
  // Loops, outputs and cameras join with the devices of loops and outputs.
  EXPECT_TRUE(Has(p, Loop(Addr(1, 0, 3, 1))));
  EXPECT_TRUE(Has(p, Output(Addr(1, 0, 3, 1))));
  EXPECT_TRUE(Has(p, camera));
  EXPECT_TRUE(Has(p, Loop(Addr(1, 0, 4, 1))));
  EXPECT_TRUE(Has(p, Device(10)));
  EXPECT_TRUE(Has(p, Device(20)));
  // Two loops, one output, one camera and two devices make 6. Device 10 is reached through its
  // loop and through its output but counts once, and the link of type 4 adds nothing.
  EXPECT_EQ(p->Zones.size(), 6u);

  auto* g = Group(9);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->ConfigKey, Key(7, 0));
  EXPECT_EQ(g->Name, "G");
  EXPECT_EQ(form_.SlotsOf(g), 1);
  ASSERT_EQ(g->Partitions.size(), 1u);
  EXPECT_EQ(g->Partitions[0], p);
  EXPECT_EQ(g->Computer()->ID(), 3);

  // A second load finds the objects again by ID.
  form_.LoadRazdels();
  form_.LoadGpRazdels();
  // The pointers must be the same, not just equal objects, since others may hold them across
  // loads. The sizes show that a repeated load does not add the members a second time.
  EXPECT_EQ(Partition(1), p);
  EXPECT_EQ(Group(9), g);
  EXPECT_EQ(M().Razdels->size(), 1u);
  EXPECT_EQ(g->Partitions.size(), 1u);
  // The form outlives this test body, so it has to let go of the collection before the workplaces
  // are deleted and the local collection goes out of scope.
  form_.SetWorkplaces(nullptr);
  for (auto* w : *items) delete w;
  items->clear();
}

TEST_F(LinkPartitions, EdgeCases) {
  // Each case counts record positions from 0 again, so it relies on finding empty tables when
  // RunCases calls it.
  const std::vector<TLinkCase> cases = {
      {"partition ID 0 is reported and makes no object",
       [&] {
         // Both 0 and -3 are refused. Each bad record gives a report of its own, and the load goes
         // on to the next one.
         b_.Add(tb::Partition{.ID = 0});
         b_.Add(tb::Partition{.ID = -3});
         b_.Add(tb::Group{.ID = 0});
         form_.LoadRazdels();
         form_.LoadGpRazdels();
         EXPECT_EQ(M().Razdels->size(), 0u);
         EXPECT_EQ(M().GpRazdels->size(), 0u);
         EXPECT_EQ(Reports(),
                   (std::vector<std::string>{S("Неверный ID у раздела(MyObjects)"),
                                             S("Неверный ID у раздела(MyObjects)"),
                                             S("Неверный ID у гр. раздела(MyGpObjects)")}));
       }},
      {"FirstLink 5 with LastLink 4 links nothing and gives state 0",
       [&] {
         Elements();
         b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 0, .ItemType = 3});
         // First above last is the form of an empty run. It is no error even though position 5
         // lies outside the table, which holds one link: no report is made.
         b_.Add(tb::Partition{.ID = 1, .FirstLink = 5, .LastLink = 4});
         b_.Add(tb::Group{.ID = 2, .FirstLink = 5, .LastLink = 4});
         form_.LoadRazdels();
         form_.LoadGpRazdels();
         ASSERT_NE(Partition(1), nullptr);
         EXPECT_TRUE(Partition(1)->Zones.empty());
         EXPECT_EQ(Partition(1)->State, 0);
         EXPECT_EQ(Group(2)->State, 0);
         EXPECT_EQ(Reports(), std::vector<std::string>{});
       }},
      {"a link whose ObjectID is not the partition's position adds nothing",
       [&] {
         Elements();
         // This link lies in the run of the partition at position 0 but names position 1. It is
         // reported and skipped, and the walk goes on to the next link, which adds loop 2.
         b_.Add(tb::PartitionLink{.ObjectID = 1, .ShleifID = 0, .ItemType = 3});
         b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 1, .ItemType = 3});
         b_.Add(tb::Partition{.ID = 1, .FirstLink = 0, .LastLink = 1});
         form_.LoadRazdels();
         EXPECT_EQ(Reports(),
                   std::vector<std::string>{S("Не верная ссылка на раздел!{MyObjShls}")});
         EXPECT_FALSE(Has(Partition(1), Loop(Addr(1, 0, 3, 1))));
         EXPECT_TRUE(Has(Partition(1), Loop(Addr(1, 0, 3, 2))));
       }},
      {"a loop's device joins the partition, once",
       [&] {
         Elements();
         // Type 0 is handled as a loop here, as type 3 is. Both loops hang on device 10, so the
         // partition gets 2 loops and 1 device, 3 members in all.
         b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 0, .ItemType = 0});
         b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 1, .ItemType = 3});
         b_.Add(tb::Partition{.ID = 1, .FirstLink = 0, .LastLink = 1});
         form_.LoadRazdels();
         const auto& zones = Partition(1)->Zones;
         EXPECT_EQ(std::count(zones.begin(), zones.end(), Device(10)), 1);
         EXPECT_FALSE(Has(Partition(1), Device(20)));
         EXPECT_EQ(zones.size(), 3u);
       }},
      {"workplace 3 ignores a group of workplace 4 but links its partitions",
       [&] {
         // The partition belongs to workplace 4 and is still made, because group 8 of workplace 3
         // needs it. Group 7 is passed over without a report.
         form_.SetCoreWorkplaceID(3);
         b_.Add(tb::Partition{.ID = 1, .ComputerID = 4});
         b_.Add(tb::GroupLink{.ObjID = 0});
         b_.Add(tb::Group{.ID = 7, .FirstLink = 0, .LastLink = 0, .ComputerID = 4});
         b_.Add(tb::Group{.ID = 8, .FirstLink = 0, .LastLink = 0, .ComputerID = 3});
         form_.LoadRazdels();
         form_.LoadGpRazdels();
         // Reset ahead of the ASSERT below, which could leave the body early with the workplace
         // still set.
         form_.SetCoreWorkplaceID(std::nullopt);
         EXPECT_NE(Partition(1), nullptr);
         EXPECT_EQ(Group(7), nullptr);
         ASSERT_NE(Group(8), nullptr);
         EXPECT_EQ(Group(8)->Partitions.size(), 1u);
         EXPECT_EQ(Reports(), std::vector<std::string>{});
       }},
      {"references of the links that find nothing",
       [&] {
         Elements();
         // The loop table ends at position 3, so 9 is outside it. Position -1 for an output is
         // refused with the same text as a loop.
         b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 9, .ItemType = 3});
         b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = -1, .ItemType = 9});
         b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 55, .ItemType = 5});
         b_.Add(tb::Partition{.ID = 1, .FirstLink = 0, .LastLink = 3});
         b_.Add(tb::GroupLink{.ObjID = 4});
         b_.Add(tb::GroupLink{.ObjID = 1});  // a partition record of an unknown ID
         b_.Add(tb::Partition{.ID = 0});
         // The partition table has positions 0 and 1. ObjID 4 is outside it, while ObjID 1 exists
         // but its record of ID 0 made no partition, so the two links give different reports.
         b_.Add(tb::Group{.ID = 5, .FirstLink = 0, .LastLink = 1});
         // The loop record exists, its loop does not.
         b_.Add(tb::Loop{.ID = 999, .Address = 77, .DeviceID = 0});
         // This is link 3, the last one in the partition's run. Tables are read when the load
         // runs, so it may be added after the partition record.
         b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 3, .ItemType = 3});
         form_.LoadRazdels();
         form_.LoadGpRazdels();
         EXPECT_EQ(Reports(),
                   (std::vector<std::string>{
                       S("Не верная ссылка на ШС в массиве соответствий ШС и разделов(MyObjShls)"),
                       S("Не верная ссылка на ШС в массиве соответствий ШС и разделов(MyObjShls)"),
                       S("Неверная ссылка на видеокамеру в массиве MyObjShls"),
                       S("ШС не определен, для раздела"), S("Неверный ID у раздела(MyObjects)"),
                       S("Не верная ссылка на раздел в массиве соответствий разделов и гр. "
                         "разделов(MyGpObjCont)"),
                       S("Раздел не определен, для гр.раздела")}));
         // A group whose only usable link finds no partition is still linked.
         EXPECT_NE(Group(5), nullptr);
       }},
  };
  RunCases(cases);
}

// A run of link positions is walked only inside its table, and what lies
// outside is one report for the record: at once, however long the run.
TEST_F(LinkPartitions, ARunPastItsTableIsWalkedOnlyInside) {
  Elements();
  // Every link names position 0, so within its run partition 1 takes all three.
  b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 0, .ItemType = 3});
  b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 1, .ItemType = 3});
  b_.Add(tb::PartitionLink{.ObjectID = 0, .ShleifID = 0, .ItemType = 9});
  b_.Add(tb::Partition{.ID = 1, .FirstLink = 0, .LastLink = 2147483647});
  // The smallest int is written as a subtraction because 2147483648 does not fit an int before the
  // minus is applied. The whole run lies below position 0, so nothing is linked and one report is
  // left.
  b_.Add(tb::Partition{.ID = 2, .FirstLink = -2147483647 - 1, .LastLink = -1});
  for (int k = 0; k < 3; ++k) b_.Add(tb::GroupLink{.ObjID = 0});
  // The run starts before the table and ends after it, yet it gives one report, not one for each
  // side. The three links inside name the same partition, which joins once.
  b_.Add(tb::Group{.ID = 7, .FirstLink = -5, .LastLink = 2147483647});
  form_.LoadRazdels();
  form_.LoadGpRazdels();
  const std::string outside = S("Не верная ссылка на ШС в массиве разделов(MyObjShls)");
  EXPECT_EQ(Reports(), (std::vector<std::string>{
                           outside, outside,
                           S("Не верная ссылка на раздел в массиве разделов(MyGpObjCont)")}));
  EXPECT_EQ(Partition(1)->Zones.size(), 4u);  // two loops, the output, their device
  EXPECT_EQ(Partition(2)->State, 0);
  EXPECT_EQ(Group(7)->Partitions.size(), 1u);
}

// A load of only the groups' tables rebuilds their members from the links:
// a partition taken out of a group leaves it.
TEST_F(LinkPartitions, AGroupLoadDropsThePartitionTakenOut) {
  // The partitions have no members here; the test looks at the group's side alone.
  b_.Add(tb::Partition{.ID = 1});
  b_.Add(tb::Partition{.ID = 2});
  b_.Add(tb::GroupLink{.ObjID = 0});
  b_.Add(tb::GroupLink{.ObjID = 1});
  b_.Add(tb::Group{.ID = 7, .FirstLink = 0, .LastLink = 1});
  form_.LoadRazdels();
  form_.LoadGpRazdels();
  ASSERT_EQ(Group(7)->Partitions.size(), 2u);
  // The shell sends tables 7 and 8 again: partition 2 is no longer a member.
  b_.Clear(7);
  b_.Clear(8);
  b_.Add(tb::GroupLink{.ObjID = 0});
  b_.Add(tb::Group{.ID = 7, .FirstLink = 0, .LastLink = 0});
  // The partitions are not loaded again. The link still resolves because the partition table was
  // left filled, and partition 2 must lose its back reference to the group as well.
  form_.LoadGpRazdels();
  ASSERT_EQ(Group(7)->Partitions.size(), 1u);
  EXPECT_EQ(Group(7)->Partitions[0], Partition(1));
  EXPECT_TRUE(Partition(2)->Groups.empty());
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

}  // namespace
