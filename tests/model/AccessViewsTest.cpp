// The access-object views: a key's followed owner and level, the code
// comparison, the partition view's commands, and the creators' slot.
#include <gtest/gtest.h>

#include <memory>

#include "model/base/AccessObjects.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/ModelDoubles.h"

namespace kes::model {
namespace {

class AccessViews : public ::testing::Test {
 protected:
  testing::ModelFixture model;
};

TEST_F(AccessViews, AKeyLetsGoOfAnOwnerOrLevelThatDies) {
  testing::FakeMark key;
  EXPECT_EQ(key.ObjectType(), 6);
  EXPECT_EQ(key.Status, 0);
  auto owner = std::make_unique<TKesPersonal>();
  auto level = std::make_unique<TCoreKesObj>(7);
  EXPECT_EQ(owner->ObjectType(), 20);
  key.SetOwner(owner.get());
  key.SetLevel(level.get());
  // Setting the same owner again must not register the key a second time, or the count below would
  // be 2.
  key.SetOwner(owner.get());  // once only
  EXPECT_EQ(owner->Observers().size(), 1u);
  owner.reset();
  EXPECT_EQ(key.Owner(), nullptr);
  // The owner's death clears only the owner; the level is followed separately and stays until it
  // dies too.
  EXPECT_EQ(key.Level(), level.get());
  level.reset();
  EXPECT_EQ(key.Level(), nullptr);

  // A key that dies first leaves no registration with its owner.
  TKesPersonal keeper;
  {
    testing::FakeMark shortLived;
    shortLived.SetOwner(&keeper);
    EXPECT_EQ(keeper.Observers().size(), 1u);
  }
  EXPECT_TRUE(keeper.Observers().empty());
}

// The pair {1, 2} and {1, 2, 0} shows that a matching prefix isn't enough, and {0} that a single
// zero byte still counts as a code.
TEST_F(AccessViews, SameCodeNeedsEqualNonEmptyCodes) {
  struct {
    std::vector<uint8_t> a, b;
    bool same;
  } cases[] = {
      {{1, 2}, {1, 2}, true}, {{1, 2}, {1, 2, 0}, false}, {{1, 2}, {2, 1}, false},
      {{}, {}, false},        {{0}, {0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(TMark::SameCode(c.a, c.b), c.same) << c.a.size();
}

TEST_F(AccessViews, PartitionViewsStartDisarmedForBothKinds) {
  for (int32_t kind : {2, 17}) {
    testing::FakePartition partition(kind);
    EXPECT_EQ(partition.ObjectType(), kind);
    EXPECT_EQ(partition.State, TPartitionView::kDisarmed);
    // Calling through the base reference checks that the commands reach the overrides.
    TPartitionView& view = partition;
    EXPECT_TRUE(view.Arm(5, nullptr, nullptr));
    // Code 1 lies outside the accepted 5 to 8, so it is refused although Accept is true, yet it
    // still appears in the log.
    EXPECT_FALSE(view.Control(1, 5, nullptr, nullptr, nullptr));
    EXPECT_EQ(partition.Commands, (std::vector<std::string>{"arm 5", "control 1"}));
  }
}

// Creation is tried before, during and after the life of the creators, as they are installed for
// the whole program and one left behind would affect other tests. Kind 8 has no creator even while
// they live.
TEST_F(AccessViews, CreatorsPerKind) {
  EXPECT_EQ(CreateAccessObject(6), nullptr);
  {
    testing::AccessCreators creators;
    for (int32_t kind : kCreatedAccessKinds) {
      std::unique_ptr<TCoreKesObj> made = CreateAccessObject(kind);
      ASSERT_NE(made, nullptr) << kind;
      EXPECT_EQ(made->ObjectType(), kind);
    }
    EXPECT_EQ(CreateAccessObject(8), nullptr);
  }
  EXPECT_EQ(CreateAccessObject(20), nullptr);  // removed again
}

}  // namespace
}  // namespace kes::model
