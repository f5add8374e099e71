// The shell command handlers over the real window and model classes: the
// frames commands 1 and 256 queue (through a recording double of the lines)
// with their pending records, the objects each command reaches, and the
// state records' bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "access/AccessPoint.h"
#include "access/Razdel.h"
#include "core/shell/ShellHandlers.h"
#include "model/devices/Components.h"
#include "tests/core/EventRoadFixture.h"

namespace kes::core::testing {
namespace {

// Offers ports 1 to 3 and keeps the frames it accepts, so the handlers can be tested without
// opening a port. Session gives null, so pending records made through it have no session.
class TRecordingShellLines : public IShellLines {
 public:
  struct Queued {
    int Port = 0;
    std::vector<std::uint8_t> Frame;
  };
  std::vector<int> PortNumbers() const override { return {1, 2, 3}; }
  bool HasPort(int port) const override { return port >= 1 && port <= 3; }
  // The port is looked up before it is read, so asking about one that was never switched on gives
  // false and adds no entry to the map.
  bool IsOn(int port) const override { return On.count(port) != 0 && On.at(port); }
  void SwitchOn(int port) override { On[port] = true; }
  std::int32_t Queue(int port, const lines::TFrame& frame) override {
    // A refusal returns before anything is stored, so Frames holds accepted frames only and no
    // number is used up.
    if (Refuse) return -1;
    Frames.push_back(
        {port, std::vector<std::uint8_t>(frame.Data(), frame.Data() + frame.Length())});
    return NextID++;
  }
  lines::TRebuildRSS* Session(int) const override { return nullptr; }

  std::map<int, bool> On;
  bool Refuse = false;
  std::int32_t NextID = 100;
  std::vector<Queued> Frames;
};

// A door that records the commands it is given.
class TRecordingDoor : public access::TAccessPoint {
 public:
  struct Call {
    std::int32_t Direction, Command, CompID, MasterID;
  };
  // Keeps the four values the tests compare and drops the rest. The null result does not make the
  // door command fail, as the test with both doors expects true.
  access::TReaders* SendDoorCommand(std::int32_t direction, std::int32_t command, std::uint8_t,
                                    std::uint8_t, std::int32_t compID, std::int32_t masterID,
                                    model::TMark*) override {
    Calls.push_back({direction, command, compID, masterID});
    return nullptr;
  }
  std::vector<Call> Calls;
};

// MasterID and CompID get different values, so that a handler passing them on in the wrong order
// would be noticed.
TShellCommandRecord Command(std::int32_t code, std::uint64_t address, std::int32_t id = 0) {
  TShellCommandRecord r;
  r.Code = code;
  r.Address = address;
  r.ObjectID = id;
  r.MasterID = 7;
  r.CompID = 9;
  return r;
}

class ShellHandlers : public EventRoad {
 protected:
  void SetUp() override {
    EventRoad::SetUp();
    Form().ShellHandlers().SetLines(&lines_);
  }
  void TearDown() override {
    // The handlers give up their pointer to the recorder before the base fixture takes the form
    // down.
    Form().ShellHandlers().SetLines(nullptr);
    EventRoad::TearDown();
  }
  TShellHandlers& H() { return Form().ShellHandlers(); }
  // The object belongs to the unique_ptr until it is released into the list; the returned pointer
  // is for access and must not be deleted by the test. The views are rebuilt after each addition,
  // so the handlers find the new object.
  template <class T>
  T* Add(script::TCoreItems& items, std::int32_t id) {
    auto o = std::make_unique<T>();
    o->SetID(id);
    T* raw = o.get();
    items->push_back(o.release());
    Model().RebuildViews();
    return raw;
  }

  TRecordingShellLines lines_;
};

TEST_F(ShellHandlers, DeviceSearchQueuesOneFramePerAddressWithItsPendingRecord) {
  struct Case {
    const char* name;
    std::uint64_t address;
    std::int32_t id;
    bool refuse;
    std::size_t frames;
    bool result;
  };
  // A console: its device byte is 0.
  auto* console = Add<TRSDevice>(Model().Devices, 501);
  // The console's row sends address 3 on port 2 together with this ID and still expects 127
  // frames: a given ID decides, not the address beside it.
  console->DeviceAddress = Address(1, 0, 0);
  const std::int32_t consoleID = 501;
  const Case cases[] = {
      {"device byte 255: the whole line", Address(2, 0, 255), 0, false, 127, true},
      {"device byte 0: nothing", Address(2, 0, 0), 0, false, 0, false},
      {"port byte 0: nothing", Address(0, 0, 3), 0, false, 0, false},
      {"one address", Address(2, 0, 3), 0, false, 1, true},
      {"a console's ID: its line", Address(2, 0, 3), consoleID, false, 127, true},
      {"unknown ID", Address(2, 0, 3), 424242, false, 0, false},
      {"a port the manager lacks", Address(9, 0, 3), 0, false, 0, false},
      {"refused frames leave no record", Address(2, 0, 255), 0, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share the recorder and the request table. Clearing On also makes sure that a port
    // found on below was switched on by this row's search, and NextID fixes the first handle at
    // 100.
    lines_.Frames.clear();
    lines_.On.clear();
    lines_.Refuse = c.refuse;
    lines_.NextID = 100;
    Form().RawRequests().ClearRawCommands();
    const TShellCommandRecord r = Command(1, c.address, c.id);
    EXPECT_EQ(H().ShellSearchDevices(r, r.Address, r.ObjectID), c.result);
    ASSERT_EQ(lines_.Frames.size(), c.frames);
    ASSERT_EQ(Form().RawRequests().Count(), static_cast<int>(c.frames));
    for (std::size_t i = 0; i < c.frames; ++i) {
      // A search of the whole line goes from address 1 to 127, so frame 0 belongs to address 1; a
      // single frame is for address 3.
      const auto at = static_cast<std::uint8_t>(c.frames == 1 ? 3 : i + 1);
      EXPECT_EQ(lines_.Frames[i].Frame, (std::vector<std::uint8_t>{at, 6, 0, 13, 0, 1}));
      const TRawRequest* p = Form().RawRequests().Get(static_cast<int>(i));
      EXPECT_EQ(p->CommandID, 100 + static_cast<std::int32_t>(i));
      EXPECT_EQ(p->Kind, TRawRequest::kAddressQuery);
      EXPECT_EQ(p->State, TRawRequest::kAddressQuery);
      EXPECT_EQ(p->Data[0], at);
    }
    if (c.frames != 0) {
      EXPECT_TRUE(lines_.IsOn(lines_.Frames[0].Port));
    }
  }
}

TEST_F(ShellHandlers, RawFrameGoesOnlyToASwitchedOnPort) {
  const TShellCommandRecord r = Command(256, Address(2, 0, 0));
  // The length is given because the frame contains a zero byte; as a plain C string it would end
  // after two bytes. The port is off, so the result is 0, and unlike the device search this
  // command does not switch it on.
  EXPECT_EQ(H().ShellSendRawCommand(r, r.Address, std::string("\x03\x06\x00\x01", 4)), 0);
  EXPECT_TRUE(lines_.Frames.empty());
  EXPECT_EQ(Form().RawRequests().Count(), 0);

  lines_.On[2] = true;
  EXPECT_EQ(H().ShellSendRawCommand(r, r.Address, std::string("\x03\x06\x00\x01", 4)), 100);
  ASSERT_EQ(Form().RawRequests().Count(), 1);
  const TRawRequest* p = Form().RawRequests().Get(0);
  EXPECT_EQ(p->Kind, TRawRequest::kRawFrame);
  // The pending record keeps the frame with its length in front: 4, then the first byte 3.
  EXPECT_EQ(p->Data[0], 4);
  EXPECT_EQ(p->Data[1], 3);

  lines_.Refuse = true;
  // The lines answer a refusal with -1, but the handler returns 0 and adds no pending record, so
  // the count stays at 1.
  EXPECT_EQ(H().ShellSendRawCommand(r, r.Address, "\x03\x06"), 0);
  EXPECT_EQ(Form().RawRequests().Count(), 1);
}

TEST_F(ShellHandlers, UnknownObjectsAndEmptySetsAnswerFalse) {
  model::TRSShl orphan;  // a loop without a device
  orphan.SetID(55);
  // The list gets the address of a local object, so it has to be emptied again before this test
  // ends.
  Model().Shleifs->push_back(&orphan);
  Model().RebuildViews();
  struct Case {
    const char* name;
    std::function<bool()> run;
  };
  const Case cases[] = {
      {"16: unknown partition",
       [&] {
         const auto r = Command(16, 0, 77);
         return H().ShellPartition(r, r.Address, r.ObjectID, 2);
       }},
      {"5: loop without device",
       [&] {
         const auto r = Command(5, 0, 55);
         return H().ShellZoneControl(r, r.Address, r.ObjectID, 2);
       }},
      {"2: unknown device",
       [&] {
         const auto r = Command(2, 0, 77);
         return H().ShellDeviceStatus(r, r.Address, r.ObjectID);
       }},
      {"6: no doors",
       [&] {
         // This address selects every door, yet the result is false because there is none to
         // reach.
         const auto r = Command(6, 0xFFFFFFFFu, 0);
         return H().ShellDoorControl(r, r.Address, r.ObjectID, 0);
       }},
      {"20: command above 255",
       [&] {
         auto r = Command(20, 0xFFFFFFFFu, 0);
         r.Count = 1;
         // The command has to fit in one byte, and 256 is the first value that does not.
         r.Params[0] = TShellParameter::Integer(256);
         return H().ShellFireControl(r, r.Address, r.ObjectID);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Records().size();
    EXPECT_FALSE(c.run());
    // A refused command must not send a state record either.
    EXPECT_EQ(Records().size(), before);
  }
  Model().Shleifs->clear();
  Model().RebuildViews();
}

TEST_F(ShellHandlers, DoorCommandWithEveryAddressReachesBothDoors) {
  auto* first = Add<TRecordingDoor>(Model().AccessPoints, 11);
  auto* second = Add<TRecordingDoor>(Model().AccessPoints, 12);
  const auto r = Command(6, 0xFFFFFFFFu, 0);
  // Command 7 (open), direction 2 (exit).
  EXPECT_TRUE(H().ShellDoorControl(r, r.Address, r.ObjectID, 0x0207));
  for (TRecordingDoor* door : {first, second}) {
    ASSERT_EQ(door->Calls.size(), 1u);
    EXPECT_EQ(door->Calls[0].Command, 7);
    EXPECT_EQ(door->Calls[0].Direction, 2);
    EXPECT_EQ(door->Calls[0].CompID, 9);
    EXPECT_EQ(door->Calls[0].MasterID, 7);
  }
  // By ID only that door.
  const auto one = Command(6, 0, 12);
  EXPECT_TRUE(H().ShellDoorControl(one, one.Address, one.ObjectID, 0x0000));
  EXPECT_EQ(first->Calls.size(), 1u);
  // The second door has one call from the command to both doors and one from its own ID; the first
  // door stays at one.
  EXPECT_EQ(second->Calls.size(), 2u);
  const auto lines = Form().MonitorPage().Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Id двери:12"_w), std::string::npos);
  // Code 8 with every address: both doors send their state.
  const auto q = Command(8, 0xFFFFFFFFu, 0);
  EXPECT_TRUE(H().ShellDoorState(q, q.Address, q.ObjectID));
  const auto sent = RecordsOfType(kRecAccessPointState);
  ASSERT_EQ(sent.size(), 2u);
  // The states come in the order in which the doors were added.
  EXPECT_EQ(Word(sent[0], 16), first->ID());
  EXPECT_EQ(Word(sent[1], 16), second->ID());
}

TEST_F(ShellHandlers, StateRecordBodiesCompareByteForByte) {
  TRSDevice* device = Register(Address(1, 0, 3), 4, 110);
  ASSERT_NE(device, nullptr);
  device->SetID(41);
  auto* door = Add<access::TAccessPoint>(Model().AccessPoints, 21);
  door->Mode = 2;
  door->State = 30;
  auto* partition = Add<access::TRSrazdel>(Model().Razdels, 31);
  partition->Number = 5;
  partition->State = 109;

  // The body is the 24 bytes from offset 36 of the record.
  const auto body = [](const std::string& record) { return record.substr(36, 24); };
  // Packs up to six 32-bit values into 24 bytes and leaves the rest 0; a seventh would be written
  // past the end of the string.
  const auto words = [](std::initializer_list<std::int32_t> w) {
    std::string s(24, '\0');
    int i = 0;
    for (std::int32_t v : w) std::memcpy(s.data() + 4 * i++, &v, 4);
    return s;
  };

  auto r = Command(2, 0, device->ID());
  ASSERT_TRUE(H().ShellDeviceStatus(r, r.Address, r.ObjectID));
  auto sent = RecordsOfType(kRecDeviceState);
  ASSERT_EQ(sent.size(), 1u);
  // Three words are compared, the state, type 4 and version 110; the remaining 12 bytes of the
  // body are left unchecked.
  EXPECT_EQ(Hex(body(sent[0]).substr(0, 12)), Hex(words({device->State, 4, 110}).substr(0, 12)));
  EXPECT_EQ(Word64(sent[0], 0), device->DeviceAddress);

  r = Command(8, 0, 21);
  ASSERT_TRUE(H().ShellDoorState(r, r.Address, r.ObjectID));
  sent = RecordsOfType(kRecAccessPointState);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Hex(body(sent[0])), Hex(words({2, 30, 0, 0, 0, 0})));
  // Doors and partitions are sent with address 0, unlike the device above, so the receiver has to
  // go by the ID at offset 16.
  EXPECT_EQ(Word64(sent[0], 0), 0u);

  r = Command(15, 0, 31);
  ASSERT_TRUE(H().ShellPartition(r, r.Address, r.ObjectID, 0));
  sent = RecordsOfType(kRecPartitionState);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Hex(body(sent[0]).substr(0, 16)), Hex(words({5, 109, 0, 0}).substr(0, 16)));
  EXPECT_EQ(Word(sent[0], 16), 31);
  EXPECT_EQ(Word64(sent[0], 0), 0u);
}

TEST_F(ShellHandlers, AnAddressOfEveryPortReachesTheDevicesOfEachPort) {
  ASSERT_NE(Register(Address(1, 0, 3), 4, 110), nullptr);
  ASSERT_NE(Register(Address(2, 0, 5), 4, 110), nullptr);
  // Address 0 with ID 0 selects the devices of every port here, whereas a device search with port
  // byte 0 queues nothing.
  auto r = Command(2, 0);
  ASSERT_TRUE(H().ShellDeviceStatus(r, r.Address, r.ObjectID));
  std::vector<std::uint64_t> addresses;
  for (const std::string& sent : RecordsOfType(kRecDeviceState))
    addresses.push_back(Word64(sent, 0));
  EXPECT_EQ(addresses, (std::vector<std::uint64_t>{Address(1, 0, 3), Address(2, 0, 5)}));
}

TEST_F(ShellHandlers, SplitAddressTakes255AsAny) {
  // The bytes are FF, 02, FF and 04 from the top. The two 255s become 0, so code that works on the
  // split parts tests for 0 to mean any.
  const TSplitAddress s = SplitAddress(0xFF02FF04u);
  EXPECT_EQ(s.Port, 0);
  EXPECT_EQ(s.Panel, 2);
  EXPECT_EQ(s.Device, 0);
  EXPECT_EQ(s.Element, 4);
}

}  // namespace
}  // namespace kes::core::testing
