// A device command through the real line manager: arming a loop reaches the
// simulated device over a pseudo-terminal as the direct frame, with a valid
// check byte.
#include <gtest/gtest.h>

#include <chrono>

#include "CoreComp/MRSS.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "model/params/DescTables.h"
#include "model/params/ParamsDocument.h"
#include "platform/Text.h"
#include "tests/devconf/TestSupport.h"
#include "tests/model/ModelDoubles.h"
#include "tests/model/SimulatedLine.h"

namespace kes::model {
namespace {

using namespace std::chrono_literals;

class DeviceLineTest : public testing::SimulatedLineTest {
 protected:
  DeviceLineTest() { simulatedAddress = 5; }
  void SetUp() override {
    testing::SimulatedLineTest::SetUp();
    FreeModelTables();
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    TClassTypeDevicesFRomDefault::LoadDeviceTypes();
  }
  void TearDown() override {
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    FreeModelTables();
    testing::SimulatedLineTest::TearDown();
  }
};

TEST_F(DeviceLineTest, ArmingALoopReachesTheDevice) {
  lines::TMRSS manager;
  ASSERT_TRUE(OpenLineAndFindDevice(manager));
  TMRSSLines view(manager);

  TRSDevice device;
  device.SetSession(&view);
  device.SetAddressTree(uint64_t{1} << 24 | 5 << 8);
  device.SetDeviceType(4);
  const TRSShl* loop = device.GetLoop(device.IndexOfLoopNumber(3));
  ASSERT_NE(loop, nullptr);
  const TRSDevice::TCommandBytes arm{2};
  ASSERT_TRUE(device.SendProtocolCommand(19, &arm, loop->RSAddress, nullptr, false));

  // Byte 2 is the salt the line puts in every frame.
  const auto arrived = [&] {
    for (const auto& r : sim.Requests())
      if (r.address == 5 && r.plain.Length() == 6 && r.plain[0] == 5 && r.plain[1] == 6 &&
          r.plain[3] == 19 && r.plain[4] == 3 && r.plain[5] == 2 && r.wire.Length() == 7)
        return true;
    return false;
  };
  EXPECT_TRUE(PumpUntil(arrived, 10s));
}

TEST_F(DeviceLineTest, ALoopArmedByItsScriptMemberAndAskedForItsState) {
  lines::TMRSS manager;
  ASSERT_TRUE(OpenLineAndFindDevice(manager));
  TMRSSLines view(manager);

  // The loop states the loop keeps, in the program folder's document.
  devconftest::WriteFileBytes(
      dir + "/maraPrC.xml",
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params><status_shleifs>"
      "<state number=\"243\" name=\"a\" priority=\"2\" pultpriority=\"1\"/>"
      "<state number=\"24\" name=\"b\" priority=\"2\" pultpriority=\"1\"/>"
      "</status_shleifs></params>");
  TCreateObjectXmlClass::CreateObjects();
  TXMLReadWriteClass::LoadStateTables();

  TRSDevice device;
  device.SetSession(&view);
  device.SetAddressTree(uint64_t{1} << 24 | 5 << 8);
  device.SetDeviceType(4);
  TRSShl* loop = device.GetLoop(device.IndexOfLoopNumber(3));
  ASSERT_NE(loop, nullptr);
  script::TCoreProcArgList args;
  script::TCoreProcRetValueList results;
  ASSERT_TRUE(loop->ComponentScriptCall(platform::Utf8ToAnsi("ВЗЯТЬ"), args, results));
  // The arm answer follows the hand-over at once.
  EXPECT_GE(loop->States().IndexOfState(TRSShl::kStateArming), 0);
  const auto arrived = [&] {
    for (const auto& r : sim.Requests())
      if (r.address == 5 && r.plain.Length() == 6 && r.plain[0] == 5 && r.plain[1] == 6 &&
          r.plain[3] == 19 && r.plain[4] == 3 && r.plain[5] == 2)
        return true;
    return false;
  };
  EXPECT_TRUE(PumpUntil(arrived, 10s));

  // The synchronous request: the device's answer 26 carries the element and
  // its state; another element changes nothing.
  struct Case {
    uint8_t element;
    bool taken;
  };
  for (const Case c : {Case{4, false}, Case{3, true}}) {
    SCOPED_TRACE(+c.element);
    sim.SetAnswer(5, 0x19, 26, {c.element, 24});
    EXPECT_EQ(loop->RequestState(true, true), -1);
    EXPECT_EQ(loop->States().IndexOfState(24) >= 0, c.taken);
  }
}

}  // namespace
}  // namespace kes::model
