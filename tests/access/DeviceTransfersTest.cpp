// What a device's configuration transfers take from the access folder: the
// readers' partition links for the access levels' lookup, and the
// correspondence lists a finished configuration read makes through the
// folder's creator.
#include <gtest/gtest.h>

#include <memory>

#include "access/IdenticalItemsList.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "tests/access/AccessHome.h"
#include "tests/model/TransferSupport.h"

namespace kes::access {
namespace {

// Checks two things a device does with the access classes: finding a reader by the ID of a
// partition linked to it, and creating correspondence lists when a configuration read completes.
// Both tests build their device through the shared AccessHome base, link or read, then ask the
// device for the result.
class DeviceTransfersTest : public ::testing::Test, protected testing::AccessHome {};

TEST_F(DeviceTransfersTest, TheReaderLinkedToAPartition) {
  TRSrazdel linked, other;
  linked.SetID(40);
  other.SetID(41);
  auto device = Device(-1, model::testing::kTransferAddress);
  for (int n = 1; n <= 3; ++n)
    device->AddZone(model::otReader, n, model::testing::kTransferAddress | n);
  ASSERT_EQ(device->Readers().size(), 3u);
  auto* second = dynamic_cast<TReaders*>(device->Readers()[1]);
  auto* third = dynamic_cast<TReaders*>(device->Readers()[2]);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  third->SetLink(&other, 1);
  second->SetLink(&linked, 3);
  // This call does not push out the third reader's earlier link, as 41 is still found at index 2.
  // Partition 40 has now been linked to two readers, and the lookup answers the lower index, 1.
  third->SetLink(&linked, 1);
  EXPECT_EQ(device->IndexOfReaderWithLink(40), 1);
  EXPECT_EQ(device->IndexOfReaderWithLink(41), 2);
  EXPECT_EQ(device->IndexOfReaderWithLink(42), -1);
}

TEST_F(DeviceTransfersTest, AFinishedReadMakesTheCorrespondenceLists) {
  struct Case {
    int type;
    bool first, second;
  };
  const Case cases[] = {{16, true, true}, {4, false, true}, {9, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    model::testing::WriteDescription(home.File("Tunex3.dll"), {{c.type, 150, 2047, 16, ""}});
    Line(1);
    auto device = Device(c.type, model::testing::kTransferAddress);
    device->SetVersion(150);
    ASSERT_TRUE(device->StartReadConfiguration(150, 0, 0, 1));
    // Starting the read makes no second list yet; the list has to come from the completion call
    // below.
    EXPECT_EQ(device->CorrespondenceList2(), nullptr);
    device->ReadConfigurationComplete();
    // A dynamic_cast of null gives null, so false here also covers a list that was not made.
    EXPECT_EQ(dynamic_cast<TIdenticalItemsList*>(device->CorrespondenceList1()) != nullptr,
              c.first);
    EXPECT_EQ(dynamic_cast<TIdenticalItemsList*>(device->CorrespondenceList2()) != nullptr,
              c.second);
    EXPECT_TRUE(device->Configuration()->TransferComplete());
  }
}

}  // namespace
}  // namespace kes::access
