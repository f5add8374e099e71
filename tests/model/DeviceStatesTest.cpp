// What a device adds to the states of its objects: states handed down to the
// components, a reader's connection passed to its doors, the zone of a zone
// command taking the device's employee, and the output state requests
// through a recording line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "tests/model/RSObjectsSupport.h"
#include "tests/model/RecordingLines.h"

namespace kes::model {
namespace {

using testing::Address;

// The four tables do not describe the same states, and the tests lean on the gaps. 46 and 10 exist
// for devices and loops but not for outputs or readers, and 24 exists for readers alone. Filling a
// gap here would change what a refused state looks like below.
constexpr const char* kDocument = R"(
<status_devices>
  <state number="250" name="a" priority="2" pultpriority="1"/>
  <state number="251" name="b" priority="2" pultpriority="1"/>
  <state number="46" name="c" priority="3" pultpriority="1"/>
  <state number="10" name="d" priority="5" pultpriority="1"/>
</status_devices>
<status_shleifs>
  <state number="250" name="a" priority="2" pultpriority="1"/>
  <state number="251" name="b" priority="2" pultpriority="1"/>
  <state number="46" name="c" priority="3" pultpriority="1"/>
  <state number="10" name="d" priority="5" pultpriority="1"/>
</status_shleifs>
<status_readers>
  <state number="250" name="a" priority="2" pultpriority="1"/>
  <state number="251" name="b" priority="2" pultpriority="1"/>
  <state number="24" name="c" priority="3" pultpriority="1"/>
</status_readers>
<event_shleifs><event number="3" name="a" type="b"/></event_shleifs>
<status_outkeys>
  <state number="250" name="a" priority="2" pultpriority="1"/>
  <state number="251" name="b" priority="2" pultpriority="1"/>
</status_outkeys>
)";

// Keeps the states in the order they arrive, so a test sees which ones were passed on and which
// were held back.
class RecordingDoor : public TAccessObject {
 public:
  RecordingDoor() : TAccessObject(otAccessPoint) {}
  void SetDoorState(int32_t state) override { States.push_back(state); }
  std::vector<int32_t> States;
};

class DeviceStatesTest : public ::testing::Test, protected testing::RSObjectsHome {
 protected:
  DeviceStatesTest() : testing::RSObjectsHome(kDocument) {
    // The type table is shared by the whole process. It is emptied and loaded again so that rows a
    // test adds, such as types 50 to 52, do not reach the next one.
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    TClassTypeDevicesFRomDefault::LoadDeviceTypes();
  }
  ~DeviceStatesTest() override {
    // The reader creator is shared by the whole process as well. Left in place, it would decide
    // the reader class in later tests.
    SetReaderCreator({});
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
  }
  // A device on the recording lines.
  std::unique_ptr<TRSDevice> Device(int32_t type, uint64_t address) {
    auto device = std::make_unique<TRSDevice>();
    device->SetSession(&lines);
    device->SetAddressTree(address);
    device->SetDeviceType(type);
    return device;
  }
  // Devices keep a pointer to this member. They are locals of the test bodies, so they are gone
  // before the fixture destroys it.
  testing::RecordingLines lines;
};

TEST_F(DeviceStatesTest, AReaderPassesItsConnectionToItsDoors) {
  // Must be installed before Device(): readers are made while the type is being set, and the cast
  // below needs a TReaderView.
  SetReaderCreator([](TRSDevice*) { return std::make_unique<TReaderView>(); });
  auto device = Device(4, Address(1, 0, 5, 0));
  auto* reader = dynamic_cast<TReaderView*>(device->GetReader(0));
  ASSERT_NE(reader, nullptr);
  RecordingDoor door;
  auto gone = std::make_unique<RecordingDoor>();
  reader->AddDoor(&door);
  // Three adds leave one entry. The second add of the same door is ignored, and the other door
  // drops out of the list when it is destroyed.
  reader->AddDoor(&door);
  reader->AddDoor(gone.get());
  gone.reset();
  ASSERT_EQ(reader->Doors().size(), 1u);

  for (int32_t state : {24, 251, 250}) reader->ApplyState(state, false, platform::Now(), 0);
  // 24 is applied first and is described for readers, yet it does not reach the door. 251 and 250
  // do, in the order they were applied.
  EXPECT_EQ(door.States, (std::vector<int32_t>{251, 250}));
  EXPECT_EQ(reader->State, 250);
  reader->RemoveDoor(&door);
  EXPECT_TRUE(reader->Doors().empty());
  // Removing a door must also end the observer link. A negative index means the reader is no
  // longer registered with it.
  EXPECT_LT(door.IndexOfObserver(reader), 0);
}

TEST_F(DeviceStatesTest, SomeDeviceStatesGoDownToTheComponents) {
  auto device = Device(4, Address(1, 0, 5, 0));
  // 10 is described for loops too, so a loop that stays at 250 shows that the device did not hand
  // the state down, not that the loop refused it.
  device->SetState(10);
  EXPECT_EQ(device->GetLoop(0)->State, 250);
  device->SetState(46);
  for (const TRSShl* loop : device->Loops()) EXPECT_EQ(loop->State, 46);
  // Outputs do not describe 46: they keep theirs.
  EXPECT_EQ(device->GetOutput(0)->State, 250);
}

TEST_F(DeviceStatesTest, TheLoopOfAZoneCommandTakesTheDevicesEmployee) {
  lines.Line(1);
  auto device = Device(4, Address(1, 0, 5, 0));
  device->MasterID = 17;
  // The second byte is the element number of the loop. Here it is 2, which is index 1, so employee
  // 17 goes to GetLoop(1) and its neighbour keeps 0.
  EXPECT_GT(device->SendControlPacket(std::string("\x13\x02\x02", 3), 1127), 0);
  EXPECT_EQ(device->GetLoop(1)->MasterID, 17);
  EXPECT_EQ(device->GetLoop(0)->MasterID, 0);
  // An element no loop has changes nothing.
  EXPECT_GT(device->SendControlPacket(std::string("\x13\x09\x02", 3), 1127), 0);
}

// Makes a type with one output and its own query lists. AddDeviceType keeps the lists of a row it
// already knows, so the type must lie outside the built-in codes -1 to 34.
void AddRow(int32_t type, std::vector<int32_t> loopQuery, std::vector<int32_t> outputQuery) {
  TDevType row;
  row.Name = "T" + std::to_string(type);
  row.DevType = type;
  row.CountOutKey = 1;
  row.Configuration = "CONSTANT";
  row.CompatibleQuery = std::move(loopQuery);
  row.CompatibleQueryOutKey = std::move(outputQuery);
  TClassTypeDevicesFRomDefault::AddDeviceType(row);
}

TEST_F(DeviceStatesTest, OutputStateRequests) {
  AddRow(50, {}, {});
  AddRow(51, {87}, {});
  AddRow(52, {}, {87});
  using F = TFrame;
  struct Case {
    int32_t Type, ElementType, Mode;
    uint64_t Address;
    std::vector<F> Frames;
    int32_t Id;
  };
  // 87 is 0x57, the fourth byte of the longer frames. Type 50 lists it nowhere, 51 for loops, 52
  // for outputs, and 52 sends two frames even for element type 0. In mode 1 the second byte equals
  // the frame's byte count, 6 or 8; the mode 2 frame goes without it and the zero after it.
  const Case cases[] = {
      {50, 0, 1, Address(1, 0, 5, 0), {}, 0},  // known without asking
      {50, 3, 1, Address(1, 0, 5, 0), {F{5, 6, 0, 0x39, 1, 7}}, 1185},
      {51, 0, 1, Address(1, 0, 5, 0), {}, 0},
      {51, 3, 1, Address(1, 0, 5, 0), {F{5, 8, 0, 0x57, 6, 4, 1, 1}}, 1185},
      {52,
       0,
       1,
       Address(1, 0, 5, 0),
       {F{5, 6, 0, 0x39, 1, 7}, F{5, 8, 0, 0x57, 0x0C, 1, 1, 1}},
       1185},
      {50, 3, 2, Address(1, 4, 5, 0), {F{5, 0x39, 1, 7}}, 1254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + "/" + std::to_string(c.ElementType));
    testing::RecordingLine& line = lines.Line(1);
    line.SentFrames.clear();
    line.Mode = c.Mode;
    auto device = Device(c.Type, c.Address);
    TRSOutKey* output = device->GetOutput(0);
    ASSERT_NE(output, nullptr);
    output->SetElementType(c.ElementType);
    testing::RecordingPartition partition;
    output->Partitions.AddObject(&partition);

    EXPECT_TRUE(output->RequestState(false));
    ASSERT_EQ(line.SentFrames.size(), c.Frames.size());
    std::size_t actions = 0;
    // Records whose PacketID is 0 are left out, so unused entries in the list do not disturb the
    // count.
    for (const TRSActionRecord& action : device->Actions()) actions += action.PacketID != 0;
    EXPECT_EQ(actions, c.Frames.size());
    for (std::size_t i = 0; i < c.Frames.size(); ++i) {
      const auto& sent = line.SentFrames[i];
      // The frames contain zero bytes. Building the strings from pointer and length compares them
      // whole instead of stopping at the first zero.
      EXPECT_EQ(
          std::string(reinterpret_cast<const char*>(sent.Frame.Data()), sent.Frame.Length()),
          std::string(reinterpret_cast<const char*>(c.Frames[i].Data()), c.Frames[i].Length()))
          << i;
      EXPECT_EQ(sent.Id, c.Id);
      EXPECT_EQ(sent.Address, output->RSAddress);
      EXPECT_EQ(sent.Route.has_value(), c.Mode == 2);
      if (sent.Route) {
        EXPECT_EQ(sent.Route->Panel, 4);
      }
      // The same index serves both lists: action i belongs to frame i, and its caller value must
      // lead back to the output that asked.
      EXPECT_EQ(ResolveCallerObject(device->Actions()[i].CallerValue), output);
    }
    if (c.Frames.empty()) {
      EXPECT_TRUE(output->StateKnown);
    }
    // The partition is declared after the device and dies first, so the link is undone while both
    // still exist.
    output->Partitions.Clear();
  }
}

TEST_F(DeviceStatesTest, AVoiceAlarmUnitDropsLoopNumbersPastItsLoops) {
  auto unit = Device(20, Address(1, 0, 5, 0));  // 4 loops
  auto other = Device(4, Address(1, 0, 6, 0));
  // The message: length, address, 6, kind, code, loop.
  auto message = [](uint8_t kind, uint8_t code, uint8_t loop) {
    // The first 5 counts the bytes after it, so the text has six bytes and the loop is at index 5.
    // The casts are needed because a braced list does not allow narrowing from uint8_t to char.
    return std::string{
        5, 5, 6, static_cast<char>(kind), static_cast<char>(code), static_cast<char>(loop)};
  };
  struct Case {
    TRSDevice* Device;
    std::string Message;
    uint8_t Loop;
  };
  // The unit has 4 loops. Kinds 4 and 12 with code 3 turn loop 9 into 0, while loop 4 is still in
  // range and stays. Another code, another kind or another device type leaves 9 alone.
  const Case cases[] = {
      {unit.get(), message(4, 3, 9), 0}, {unit.get(), message(12, 3, 9), 0},
      {unit.get(), message(4, 3, 4), 4}, {unit.get(), message(4, 7, 9), 9},
      {unit.get(), message(5, 3, 9), 9}, {other.get(), message(4, 3, 9), 9},
  };
  for (const Case& c : cases) {
    // The call edits the text in place and the cases are const, so it works on a copy.
    std::string text = c.Message;
    c.Device->NormalizeLoopNumber(text, nullptr);
    EXPECT_EQ(static_cast<uint8_t>(text[5]), c.Loop) << static_cast<int>(c.Message[3]);
  }
  // Without a loop message, the second record: kind, -, code, -, loop.
  std::string record{2, 0, 3, 0, 9};
  std::string empty;
  unit->NormalizeLoopNumber(empty, &record);
  EXPECT_EQ(record[4], 0);
  // With 3 in place of 2 as the kind, the same loop 9 stays, so the record is judged by its kind
  // as well.
  record = {3, 0, 3, 0, 9};
  unit->NormalizeLoopNumber(empty, &record);
  EXPECT_EQ(record[4], 9);
  // A loop message looks at nothing else.
  std::string text = message(4, 3, 2);
  record = {2, 0, 3, 0, 9};
  unit->NormalizeLoopNumber(text, &record);
  EXPECT_EQ(record[4], 9);
}

}  // namespace
}  // namespace kes::model
