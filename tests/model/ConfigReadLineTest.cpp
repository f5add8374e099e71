// A configuration read end to end: the device's block requests go through
// the line adapter and a real line session to the simulated device on a
// pseudo-terminal, its answers come back through the manager's
// asynchronous-answer notification and the device's answer processing, and
// the image, its changed bits and the .cnu cache follow.
#include <gtest/gtest.h>

#include <chrono>

#include "CoreComp/MRSS.h"
#include "devconf/DeviceConf.h"
#include "model/devices/CommandIds.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/DescTables.h"
#include "model/params/ParamsDocument.h"
#include "platform/Paths.h"
#include "tests/devconf/TestSupport.h"
#include "tests/model/FakeOwner.h"
#include "tests/model/ModelDoubles.h"
#include "tests/model/SimulatedLine.h"
#include "tests/model/TransferSupport.h"

namespace kes::model {
namespace {

using namespace std::chrono_literals;

class ConfigReadLineTest : public testing::SimulatedLineTest {
 protected:
  void SetUp() override {
    testing::SimulatedLineTest::SetUp();
    FreeModelTables();
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    TClassTypeDevicesFRomDefault::LoadDeviceTypes();
    devconftest::WriteFileBytes(dir + "/maraPrC.xml",
                                "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params/>");
    TCreateObjectXmlClass::CreateObjects();
    core = std::make_unique<TCoreMainFormObj>(&owner, &owner);
  }
  void TearDown() override {
    core.reset();
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    FreeModelTables();
    testing::SimulatedLineTest::TearDown();
  }
  testing::FakeOwner owner;
  std::unique_ptr<TCoreMainFormObj> core;
};

TEST_F(ConfigReadLineTest, ABlockReadFillsTheImageAndTheCache) {
  // Eight cells read in blocks of four; the device answers every block read
  // with the same four bytes.
  testing::WriteDescription(dir + "/Tunex3.dll", {{4, 7, 7, 4, ""}});
  owner.DevConfFolder = dir + "/DevConf";
  ASSERT_TRUE(platform::ForceDirectories(owner.DevConfFolder));
  sim.SetAnswer(simulatedAddress, 67, 68, {4, 0x11, 0x22, 0x33, 0x44});

  lines::TMRSS manager;
  ASSERT_TRUE(OpenLineAndFindDevice(manager));
  TMRSSLines view(manager);
  TRSDevice device;
  device.SetSession(&view);
  device.SetAddressTree(uint64_t{1} << 24 | uint64_t{simulatedAddress} << 8);
  device.SetDeviceType(4);
  device.SetVersion(7);
  device.SetID(21);
  int answers = 0;
  device.OnConfigAnswer = [&](TRequestRecord*, int32_t, const std::string&, TRSDevice*) {
    ++answers;
  };
  manager.OnMAsynchAnswer = [&](lines::TRebuildRSS*, uint8_t, uint32_t, int32_t, int32_t, int64_t,
                                const platform::TMessage& m) {
    // Answers of the line's own requests come here too.
    if (m.Msg != cmd::kRawPacket) return;
    const auto* frame = reinterpret_cast<const TFrame*>(m.LParam);
    device.ProcessAnswer(static_cast<int32_t>(m.WParam), static_cast<int32_t>(m.Msg), nullptr,
                         frame ? frame->ToString() : std::string());
  };

  ASSERT_TRUE(device.StartReadConfiguration(7, 0, 0, 5));
  devconf::TEEPROM& image = *device.Configuration()->EEPROM();
  for (int a = 0; a < image.Size(); ++a) image.SetChanged(a, true);
  EXPECT_TRUE(PumpUntil([&] { return answers == 2; }, 20s));
  manager.OnMAsynchAnswer = nullptr;

  EXPECT_EQ(sim.CountRequests(simulatedAddress, 67), 2);
  const uint8_t expected[] = {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44};
  for (int a = 0; a < 8; ++a) {
    EXPECT_EQ(image.GetByte(a), expected[a]) << a;
    EXPECT_FALSE(image.IsChanged(a)) << a;
  }
  EXPECT_TRUE(device.Actions().empty());
  const std::string cache =
      owner.DevConfFolder + "/Device_21_addr_1.0." + std::to_string(simulatedAddress) + ".0.cnu";
  EXPECT_TRUE(platform::FileExists(cache));
  // The cache reads back into a configuration of its own.
  devconf::TDeviceConf2 copy;
  copy.SetDeviceType(4);
  copy.SetDeviceVersion(7);
  copy.CreateImage(7);
  copy.LoadConfigurationFile(cache, nullptr, false, false, true);
  EXPECT_EQ(copy.EEPROM()->GetByte(5), 0x22);
}

}  // namespace
}  // namespace kes::model
