// Wrapper lists: objects found and removed by ID, never observed, and never
// touched once freed.
#include <gtest/gtest.h>

#include <memory>

#include "model/devices/CollectItems.h"
#include "tests/model/ModelDoubles.h"

namespace kes::model {
namespace {

class CollectItemsTest : public ::testing::Test {
 protected:
  static std::unique_ptr<testing::TestOwner> Device(int32_t id) {
    auto device = std::make_unique<testing::TestOwner>(4);
    device->SetID(id);
    return device;
  }
  testing::ModelFixture model;
};

TEST_F(CollectItemsTest, OneWrapperPerIdAndTheObjectLivesOn) {
  TCollectItems items;
  auto device = Device(5);
  auto other = Device(6);
  TItemCollectObject* wrapper = items.FindOrAdd(device.get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(items.FindOrAdd(device.get()), wrapper);
  TItemCollectObject* second = items.FindOrAdd(other.get());
  EXPECT_EQ(items.GetItem(1), second);
  EXPECT_EQ(items.Count(), 2);
  EXPECT_EQ(items.FindOrAdd(nullptr), nullptr);
  EXPECT_EQ(wrapper->Object(), device.get());
  EXPECT_EQ(items.IndexOfObject(device.get()), 0);
  EXPECT_EQ(items.IndexOfObject(nullptr), -1);
  // The list does not observe what it wraps.
  EXPECT_LT(device->IndexOfObserver(&items), 0);
  EXPECT_LT(device->IndexOfObserver(wrapper), 0);

  // A second object with the same ID takes the wrapper over.
  auto replacement = Device(5);
  EXPECT_EQ(items.FindOrAdd(replacement.get()), wrapper);
  EXPECT_EQ(wrapper->Object(), replacement.get());

  items.Remove(device.get());  // by ID: the wrapper of 5 goes
  EXPECT_EQ(items.Count(), 1);
  EXPECT_EQ(items.IndexOfObject(other.get()), 0);
  items.Remove(device.get());  // nothing left for 5
  EXPECT_EQ(items.Count(), 1);
  EXPECT_EQ(device->ID(), 5);  // alive and untouched
}

TEST_F(CollectItemsTest, AFreedObjectIsFoundMissingAndRemovedById) {
  TCollectItems items;
  auto device = Device(5);
  TItemCollectObject* wrapper = items.FindOrAdd(device.get());
  device.reset();  // a configuration reload frees the device
  EXPECT_EQ(wrapper->Object(), nullptr);
  EXPECT_EQ(items.IndexOfObjectID(5), 0);
  auto again = Device(5);  // the reloaded device of the same ID
  EXPECT_EQ(items.IndexOfObject(again.get()), 0);
  items.RemoveID(5);
  EXPECT_EQ(items.Count(), 0);

  // Freed while listed, then the whole list cleared and destroyed.
  auto gone = Device(7);
  items.FindOrAdd(gone.get());
  items.FindOrAdd(again.get());
  gone.reset();
  items.ClearItems();
  EXPECT_EQ(items.Count(), 0);
  items.FindOrAdd(again.get());
}

TEST_F(CollectItemsTest, SlotsWithoutAWrapperArePassedOver) {
  TCollectItems items;
  auto stranger = Device(5);
  auto device = Device(5);
  items.Grow(2);
  items.SetItem(1, stranger.get());  // not a wrapper, though its ID matches
  items.FindOrAdd(device.get());
  EXPECT_EQ(items.IndexOfObject(device.get()), 2);
  items.SetItem(1, nullptr);
}

}  // namespace
}  // namespace kes::model
