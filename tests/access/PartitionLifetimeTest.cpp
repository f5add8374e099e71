// Partitions and groups refer to keys, employees, devices, loops, readers
// and each other; each may be freed before or after them, also once a
// guard command has cleared the command context. Run under ASan/LSan:
// a reference left behind shows there as a use after free or a leak.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Readers.h"
#include "tests/access/PartitionSupport.h"

namespace kes::access {
namespace {

using testing::Address;

class PartitionLifetime : public ::testing::Test, protected testing::PartitionHome {
 protected:
  // Everything a partition and a group of it refer to.
  struct World {
    std::unique_ptr<model::TRSDevice> device;
    std::unique_ptr<model::TRSShl> loop;  // a loop on its own
    std::unique_ptr<TReaders> reader;
    std::unique_ptr<TKesPersonal> employee;
    std::unique_ptr<TMark> key;
    std::unique_ptr<TRSrazdel> partition;
    std::unique_ptr<TRSGprazdel> group;
  };

  World Build(bool clearContext) {
    World w;
    Line();
    w.device = Device(4, Address(1, 0, 5, 0));
    w.loop = std::make_unique<model::TRSShl>();
    w.loop->SetParentDevice(w.device.get());
    w.loop->SetAddress(Address(1, 0, 5, 9));
    w.loop->SetState(109);
    w.reader = std::make_unique<TReaders>(w.device.get(), 30);
    w.reader->SetParentDevice(w.device.get());
    w.reader->SetAddress(Address(1, 0, 5, 1));
    w.employee = std::make_unique<TKesPersonal>();
    w.employee->SetID(5);
    w.key = std::make_unique<TMark>();
    w.key->SetID(40);
    w.key->SetOwner(w.employee.get());
    w.partition = std::make_unique<TRSrazdel>();
    w.partition->SetID(2);
    w.group = std::make_unique<TRSGprazdel>();
    w.group->SetID(3);

    TRSrazdel& p = *w.partition;
    p.AddZone(w.device->GetLoop(0));
    p.AddZone(w.loop.get());
    p.AddZone(w.reader.get());
    p.AddDevice(w.device.get());
    p.AddStateNotify(w.device.get(), 0);
    p.AddStateNotify(w.reader.get(), 1);
    w.group->AddPartition(&p);
    w.group->AddDevice(w.device.get());
    w.group->AddStateNotify(w.reader.get(), 1);
    EXPECT_TRUE(p.Arm(5, w.key.get(), nullptr, w.reader.get(), 0));
    EXPECT_TRUE(w.group->Arm(5, w.key.get(), nullptr, w.reader.get(), 0));
    EXPECT_EQ(p.LastKey(), w.key.get());
    EXPECT_EQ(p.LastPerson(), w.employee.get());
    if (clearContext) {
      // A disarm for another person than the key's owner: the group
      // clears its context and the partitions forget the key.
      EXPECT_TRUE(w.group->Disarm(6, w.key.get(), nullptr, nullptr, 0));
      EXPECT_EQ(w.group->LastKey(), nullptr);
      EXPECT_EQ(w.group->LastPerson(), nullptr);
      EXPECT_EQ(p.LastKey(), nullptr);
      EXPECT_EQ(p.LastPerson(), nullptr);
    }
    return w;
  }

  static void Free(World& w, const std::string& name) {
    if (name == "device") w.device.reset();
    if (name == "loop") w.loop.reset();
    if (name == "reader") w.reader.reset();
    if (name == "employee") w.employee.reset();
    if (name == "key") w.key.reset();
    if (name == "partition") w.partition.reset();
    if (name == "group") w.group.reset();
  }
};

TEST_F(PartitionLifetime, EachReferenceMayDieFirstOrLast) {
  const char* const kVictims[] = {"key", "employee", "device", "loop", "reader", "group"};
  for (bool clearContext : {false, true}) {
    for (const char* victim : kVictims) {
      for (bool victimFirst : {true, false}) {
        SCOPED_TRACE(std::string(victim) + (victimFirst ? " first" : " last") +
                     (clearContext ? ", context cleared" : ""));
        World w = Build(clearContext);
        if (victimFirst) {
          Free(w, victim);
          // The partition and group still work on what is left.
          w.partition->SendStateToDevices(w.partition.get());
          w.partition->UpdateState(true, nullptr, 0, 0, 1);
          if (w.group) w.group->RefreshState();
          Free(w, "partition");
          Free(w, "group");
        } else {
          Free(w, "group");
          Free(w, "partition");
          Free(w, victim);
        }
        for (const char* rest : {"reader", "loop", "key", "employee", "device"}) Free(w, rest);
      }
    }
  }
}

TEST_F(PartitionLifetime, ADyingMemberLeavesEveryList) {
  World w = Build(false);
  TRSrazdel& p = *w.partition;
  ASSERT_EQ(p.GetZoneCount(), 3);
  ASSERT_EQ(p.NotifyQueue.size(), 2u);
  w.reader.reset();
  EXPECT_EQ(p.GetZoneCount(), 2);
  EXPECT_EQ(p.NotifyQueue.size(), 1u);
  EXPECT_TRUE(w.group->NotifyQueue.empty());
  EXPECT_EQ(p.Source(), nullptr);
  w.device.reset();
  EXPECT_EQ(p.GetZoneCount(), 1);
  EXPECT_TRUE(p.NotifyQueue.empty());
  EXPECT_TRUE(p.Devices.empty());
  w.group.reset();
  EXPECT_EQ(p.GetGroup(0), nullptr);
  w.key.reset();
  EXPECT_EQ(p.LastKey(), nullptr);
  w.employee.reset();
  EXPECT_EQ(p.LastPerson(), nullptr);
  // The loop outlives the partition: its list lets go of it.
  w.partition.reset();
  EXPECT_EQ(w.loop->Partitions.CountAssigned(), 0);
}

}  // namespace
}  // namespace kes::access
