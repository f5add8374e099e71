// A partition's zones drive the control programs of the outputs linked to
// it: the states of its loops reach an output's evaluation through the
// partition view, and the relay command goes out on the device's line.
#include <gtest/gtest.h>

#include <memory>

#include "access/Razdel.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "script/CollectMainObject.h"
#include "tests/model/RecordingLines.h"

namespace kes::access {
namespace {

class PartitionOutputs : public ::testing::Test {
 protected:
  PartitionOutputs() {
    script::CreateMainObjectRegistry();
    model::TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    model::TClassTypeDevicesFRomDefault::LoadDeviceTypes();
  }
  ~PartitionOutputs() override {
    model::TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    script::FreeMainObjectRegistry();
  }
  model::testing::RecordingLines lines;
};

TEST_F(PartitionOutputs, TheLoopsOfAPartitionChooseTheRelayCommand) {
  model::testing::RecordingLine& line = lines.Line(1);
  model::TRSDevice device;
  device.SetSession(&lines);
  device.SetAddressTree(uint64_t{1} << 24 | 5 << 8);
  device.SetDeviceType(4);  // four loops, two outputs
  TRSrazdel partition;
  partition.SetID(7);
  for (model::TRSShl* loop : device.Loops()) {
    loop->State = 24;  // armed
    partition.Zones.push_back(loop);
  }
  ASSERT_EQ(partition.ZoneCount(), 4);
  EXPECT_EQ(partition.ZoneState(4), -1);
  EXPECT_EQ(partition.GetZone(0), device.GetLoop(0));

  model::TRSOutKey* output = device.GetOutput(0);
  output->SetCommand(1);  // on for an alarm, off when armed
  output->AddLinkedObject(&partition);
  output->RecalcState();
  device.GetLoop(2)->State = 3;  // an alarm
  output->EvaluateProgram(7, true);
  ASSERT_EQ(line.SentFrames.size(), 2u);
  EXPECT_EQ(line.SentFrames[0].Frame[5], 2);
  EXPECT_EQ(line.SentFrames[1].Frame[5], 1);
  EXPECT_EQ(partition.LastClass, 2);  // the last loop is still armed
  partition.Zones.clear();
}

}  // namespace
}  // namespace kes::access
