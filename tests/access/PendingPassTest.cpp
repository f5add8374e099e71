// A key's pending pass follows its reader, target and linked keys: whichever
// dies first is dropped from the record (the rest stays), and a key freed
// first leaves every observer list it joined, in either order (ASan).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "access/AccessPoint.h"
#include "access/Mark.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "script/CollectMainObject.h"

namespace kes::access {
namespace {

bool Observes(const script::TAbstractRSObj& object, const script::TAbstractRSObj* observer) {
  const auto& list = object.Observers();
  return std::find(list.begin(), list.end(), observer) != list.end();
}

class PendingPassReferences : public ::testing::Test {
 protected:
  PendingPassReferences() { script::CreateMainObjectRegistry(); }
  ~PendingPassReferences() override { script::FreeMainObjectRegistry(); }
};

// The object that dies while the pass waits.
enum class Dying { Reader, DoorTarget, PartitionTarget, LinkedKey1, LinkedKey2 };

TEST_F(PendingPassReferences, AnObjectDyingDuringTheWaitIsDroppedFromTheRecord) {
  struct Case {
    const char* name;
    Dying dying;
  } const cases[] = {{"reader", Dying::Reader},
                     {"door", Dying::DoorTarget},
                     {"partition", Dying::PartitionTarget},
                     {"first linked key", Dying::LinkedKey1},
                     {"second linked key", Dying::LinkedKey2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = std::make_unique<TMark>();
    auto reader = std::make_unique<TReaders>();
    auto door = std::make_unique<TAccessPoint>();
    auto partition = std::make_unique<TRSrazdel>();
    auto first = std::make_unique<TMark>();
    auto second = std::make_unique<TMark>();
    const bool partitionTarget = c.dying == Dying::PartitionTarget;
    model::TCoreKesObj* target =
        partitionTarget ? static_cast<model::TCoreKesObj*>(partition.get()) : door.get();

    key->PendingPass.Stage = partitionTarget ? 2 : 1;
    key->PendingPass.WaitTicks = 20;
    key->SetPendingReader(reader.get());
    key->SetPendingTarget(target);
    key->SetLinkedKey(1, first.get());
    key->SetLinkedKey(2, second.get());
    EXPECT_TRUE(Observes(*reader, key.get()));
    EXPECT_TRUE(Observes(*target, key.get()));
    EXPECT_TRUE(Observes(*first, key.get()));
    EXPECT_TRUE(Observes(*second, key.get()));

    switch (c.dying) {
      case Dying::Reader:
        reader.reset();
        break;
      case Dying::DoorTarget:
        door.reset();
        break;
      case Dying::PartitionTarget:
        partition.reset();
        break;
      case Dying::LinkedKey1:
        first.reset();
        break;
      case Dying::LinkedKey2:
        second.reset();
        break;
    }
    const TPendingPass& pass = key->PendingPass;
    EXPECT_EQ(pass.Reader, reader.get());
    EXPECT_EQ(pass.Target, c.dying == Dying::DoorTarget || partitionTarget ? nullptr : target);
    EXPECT_EQ(pass.LinkedKey1, first.get());
    EXPECT_EQ(pass.LinkedKey2, second.get());
    // The wait itself is the tick's to end.
    EXPECT_EQ(pass.Stage, partitionTarget ? 2 : 1);
    EXPECT_EQ(pass.WaitTicks, 20);

    // Ending the record leaves the observer lists of what is still alive.
    key->ClearPendingPass();
    EXPECT_EQ(key->PendingPass.Stage, 0);
    EXPECT_EQ(key->PendingPass.WaitTicks, 0);
    if (reader) {
      EXPECT_FALSE(Observes(*reader, key.get()));
    }
    if (door) {
      EXPECT_FALSE(Observes(*door, key.get()));
    }
    if (partition) {
      EXPECT_FALSE(Observes(*partition, key.get()));
    }
    if (first) {
      EXPECT_FALSE(Observes(*first, key.get()));
    }
    if (second) {
      EXPECT_FALSE(Observes(*second, key.get()));
    }
  }
}

TEST_F(PendingPassReferences, AKeyFreedFirstLeavesTheListsItJoined) {
  auto reader = std::make_unique<TReaders>();
  auto door = std::make_unique<TAccessPoint>();
  auto linked = std::make_unique<TMark>();
  auto key = std::make_unique<TMark>();
  key->SetPendingReader(reader.get());
  key->SetPendingTarget(door.get());
  key->SetLinkedKey(1, linked.get());
  // The linked key points back: each confirms the other.
  linked->SetLinkedKey(1, key.get());
  const script::TAbstractRSObj* gone = key.get();
  key.reset();
  EXPECT_FALSE(Observes(*reader, gone));
  EXPECT_FALSE(Observes(*door, gone));
  EXPECT_FALSE(Observes(*linked, gone));
  EXPECT_EQ(linked->PendingPass.LinkedKey1, nullptr);
  // Freed after the key, the others tell no one that is gone.
  reader.reset();
  door.reset();
  linked.reset();
}

TEST_F(PendingPassReferences, MovingAReferenceMovesItsObservation) {
  auto key = std::make_unique<TMark>();
  auto reader = std::make_unique<TReaders>();
  auto nextReader = std::make_unique<TReaders>();
  auto door = std::make_unique<TAccessPoint>();
  auto partition = std::make_unique<TRSrazdel>();
  key->SetPendingReader(reader.get());
  key->SetPendingReader(nextReader.get());
  key->SetPendingTarget(door.get());
  key->SetPendingTarget(partition.get());
  EXPECT_FALSE(Observes(*reader, key.get()));
  EXPECT_TRUE(Observes(*nextReader, key.get()));
  EXPECT_FALSE(Observes(*door, key.get()));
  EXPECT_TRUE(Observes(*partition, key.get()));
  // An old reader dying now changes nothing of the record.
  reader.reset();
  door.reset();
  EXPECT_EQ(key->PendingPass.Reader, nextReader.get());
  EXPECT_EQ(key->PendingPass.Target, partition.get());
}

TEST_F(PendingPassReferences, OneKeyConfirmingForBothLevelsStaysObservedUntilBothLetGo) {
  auto key = std::make_unique<TMark>();
  auto both = std::make_unique<TMark>();
  key->SetLinkedKey(1, both.get());
  key->SetLinkedKey(2, both.get());
  key->SetLinkedKey(1, nullptr);
  EXPECT_TRUE(Observes(*both, key.get()));
  EXPECT_EQ(key->PendingPass.LinkedKey2, both.get());
  // A key never confirms its own pass.
  key->SetLinkedKey(1, key.get());
  EXPECT_EQ(key->PendingPass.LinkedKey1, nullptr);
  EXPECT_FALSE(Observes(*key, key.get()));
  both.reset();
  EXPECT_EQ(key->PendingPass.LinkedKey2, nullptr);

  // Both fields cleared by the dying key at once.
  auto again = std::make_unique<TMark>();
  key->SetLinkedKey(1, again.get());
  key->SetLinkedKey(2, again.get());
  again.reset();
  EXPECT_EQ(key->PendingPass.LinkedKey1, nullptr);
  EXPECT_EQ(key->PendingPass.LinkedKey2, nullptr);
}

}  // namespace
}  // namespace kes::access
