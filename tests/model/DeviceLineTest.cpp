// A device command through the real line manager: arming a loop reaches the
// simulated device over a pseudo-terminal as the direct frame, with a valid
// check byte; a queued state query's answer comes back as the manager's
// asynchronous answer, which the test hands to the device's answer
// processing as the main window's timer does.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "CoreComp/MRSS.h"
#include "model/devices/CommandIds.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "model/params/DescTables.h"
#include "model/params/ParamsDocument.h"
#include "platform/Text.h"
#include "tests/devconf/TestSupport.h"
#include "tests/model/ModelDoubles.h"
#include "tests/model/SimulatedLine.h"
#include "xmlrpc/RpcLog.h"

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

TEST_F(DeviceLineTest, ADeviceStateAnswerSettlesTheDeviceAndTellsTheRequester) {
  lines::TMRSS manager;
  ASSERT_TRUE(OpenLineAndFindDevice(manager));
  TMRSSLines view(manager);
  // Each state a class of its own, so the device holds all it is given.
  devconftest::WriteFileBytes(
      dir + "/maraPrC.xml",
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params><status_devices>"
      "<state number=\"17\" name=\"a\" priority=\"2\" pultpriority=\"17\"/>"
      "<state number=\"24\" name=\"b\" priority=\"2\" pultpriority=\"24\"/>"
      "<state number=\"250\" name=\"c\" priority=\"2\" pultpriority=\"250\"/>"
      "<state number=\"251\" name=\"d\" priority=\"2\" pultpriority=\"251\"/>"
      "</status_devices></params>");
  TCreateObjectXmlClass::CreateObjects();
  TXMLReadWriteClass::LoadStateTables();
  WriteSetting(std::string(rpc::kCoreRegistryKey), "CreateWriteFile", 1);
  rpc::TLogFile::ReadSettings();
  TRSDevice device;
  device.SetSession(&view);
  device.SetAddressTree(uint64_t{1} << 24 | 5 << 8);
  device.SetDeviceType(4);
  device.SetRequestKey(77, 0);
  std::vector<uint64_t> told;
  device.OnCommandAnswer = [&](TAbstractRSObj* object, int32_t, bool, const std::string&,
                               uint64_t tag) {
    EXPECT_EQ(object, &device);
    told.push_back(tag);
  };
  int answers = 0;
  manager.OnMAsynchAnswer = [&](lines::TRebuildRSS*, uint8_t, uint32_t, int32_t, int32_t, int64_t,
                                const platform::TMessage& m) {
    const auto* frame = reinterpret_cast<const TFrame*>(m.LParam);
    const int32_t packetID = static_cast<int32_t>(m.WParam);
    // Answers of the line's own requests to the device come here too.
    if (m.Msg != cmd::kDeviceQuery) return;
    // An unknown packet id first: nothing changes.
    device.ProcessAnswer(packetID + 1000, static_cast<int32_t>(m.Msg), nullptr,
                         frame ? frame->ToString() : std::string());
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(device.StateKnown);
    device.ProcessAnswer(packetID, static_cast<int32_t>(m.Msg), nullptr,
                         frame ? frame->ToString() : std::string());
    ++answers;
  };

  // The device's state answer: reply 26, element 0, its states 24 and 17.
  sim.SetAnswer(5, cmd::kZoneStateQuery, 26, {0, 24, 17});
  const int32_t pending = device.QueryDeviceInfo(true);
  ASSERT_GE(pending, 0);
  const int32_t packetID = device.Actions()[static_cast<std::size_t>(pending)].PacketID;
  ASSERT_TRUE(PumpUntil([&] { return answers > 0; }, 10s));
  manager.OnMAsynchAnswer = nullptr;

  EXPECT_GE(device.States().IndexOfState(251), 0);
  EXPECT_GE(device.States().IndexOfState(24), 0);
  EXPECT_GE(device.States().IndexOfState(17), 0);
  // Only these three were applied: the check byte is no state.
  EXPECT_EQ(device.States().Count(), 4);  // and the 250 it was made with
  EXPECT_TRUE(device.StateKnown);
  EXPECT_EQ(told, std::vector<uint64_t>{77});
  EXPECT_LT(TClassRSAction::IndexOfID(packetID, &device.Actions()), 0);
  EXPECT_TRUE(device.Actions().empty());
  std::ifstream in(dir + "/xml_log_rpc.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  rpc::TLogFile::SetEnabled(false);
  EXPECT_EQ(text.str().rfind(platform::Utf8ToAnsi("получен ответ на rs команду 77 "), 0), 0u)
      << text.str();
}

}  // namespace
}  // namespace kes::model
