// A partition's guard commands and a reader's state packet through the
// model's line adapter on a pseudo-terminal served by the device
// simulator: the frames arrive at the device as the direct zone commands
// and notice.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "CoreComp/MRSS.h"
#include "access/Readers.h"
#include "tests/access/PartitionSupport.h"
#include "tests/model/SimulatedLine.h"

namespace kes::access {
namespace {

using namespace std::chrono_literals;
using testing::Address;

class PartitionLineTest : public model::testing::SimulatedLineTest {
 protected:
  PartitionLineTest() { simulatedAddress = 5; }
  void SetUp() override {
    model::testing::SimulatedLineTest::SetUp();
    model::FreeModelTables();
    devconftest::WriteFileBytes(dir + "/maraPrC.xml",
                                devconftest::ReadFileBytes(std::string(KES_SOURCE_DIR) +
                                                           "/tests/fixtures/access/maraPrC.xml"));
    model::TCreateObjectXmlClass::CreateObjects();
    model::TXMLReadWriteClass::LoadStateTables();
    model::TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    model::TClassTypeDevicesFRomDefault::LoadDeviceTypes();
  }
  void TearDown() override {
    model::TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    model::FreeModelTables();
    model::FreeStateTables();
    model::testing::SimulatedLineTest::TearDown();
  }
  // Whether the device at 5 got the plain request starting with `bytes`
  // after the salt byte's place (address, length, salt, command, ...).
  bool Received(const std::vector<uint8_t>& bytes) const {
    for (const auto& r : sim.Requests()) {
      if (r.address != 5 || r.plain.Length() != bytes.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < bytes.size() && same; ++i)
        same = i == 2 || r.plain[i] == bytes[i];
      if (same) return true;
    }
    return false;
  }
  static void Call(model::TCoreKesObj& object, std::string_view name) {
    script::TCoreProcArgList args;
    script::TCoreProcRetValueList results;
    object.ExecuteScriptCommand(nullptr, name, args, results, script::TEvRunningScript());
  }
  model::testing::ModelFixture model;
};

TEST_F(PartitionLineTest, GuardCommandsAndTheReadersStatePacket) {
  lines::TMRSS manager;
  ASSERT_TRUE(OpenLineAndFindDevice(manager));
  model::TMRSSLines view(manager);

  model::TRSDevice device;
  device.SetSession(&view);
  device.SetAddressTree(Address(1, 0, 5, 0));
  device.SetDeviceType(4);
  device.SetState(251);
  model::TRSShl* third = device.GetLoop(device.IndexOfLoopNumber(3));
  model::TRSShl* fourth = device.GetLoop(device.IndexOfLoopNumber(4));
  ASSERT_TRUE(third && fourth);
  for (model::TRSShl* loop : {third, fourth}) loop->SetState(109);
  TRSrazdel partition;
  partition.SetID(2);
  partition.SetGIndex(300);
  partition.AddZone(third);
  partition.AddZone(fourth);
  partition.AddSubscription(model::testing::Subscription(243, 0, 0, 1, "armed"));

  Call(partition, "ВЗЯТЬ"_w);
  EXPECT_EQ(third->State, 243);
  EXPECT_EQ(fourth->State, 243);
  ASSERT_EQ(model.host.Runs.size(), 1u);
  EXPECT_EQ(model.host.Runs[0].Event.EventNumber, 243);
  EXPECT_TRUE(PumpUntil([&] { return Received({5, 6, 0, 19, 3, 2}); }, 10s));
  EXPECT_TRUE(PumpUntil([&] { return Received({5, 6, 0, 19, 4, 2}); }, 10s));

  // A loop whose configuration State byte is set keeps out of a disarm;
  // the zones go out in order, so the fourth's frame comes after it.
  third->SetStateField(1);
  Call(partition, "СНЯТЬ"_w);
  EXPECT_TRUE(PumpUntil([&] { return Received({5, 6, 0, 19, 4, 0}); }, 10s));
  EXPECT_FALSE(Received({5, 6, 0, 19, 3, 0}));

  // The reader waits for the settled state: 0, then the state data of
  // partition 300 (number, the one code, the first code).
  TReaders reader(&device, 30);
  reader.SetParentDevice(&device);
  reader.SetAddress(Address(1, 0, 5, 1));
  partition.AddStateNotify(&reader, 1);
  third->ApplyState(24, true, platform::Now(), 0);
  EXPECT_EQ(partition.NotifyQueue.size(), 1u);  // the fourth still shows its disarm
  fourth->ApplyState(24, true, platform::Now(), 0);
  EXPECT_TRUE(partition.NotifyQueue.empty());
  EXPECT_TRUE(PumpUntil(
      [&] {
        return Received(
            {5, 17, 0, 43, 23, 1, 0, 0x02, 0x02, 0x2C, 0x01, 0x0C, 0x01, 24, 0x0F, 0x01, 24});
      },
      10s));
}

}  // namespace
}  // namespace kes::access
