// Device presence on recording lines: a device found (its state queries and
// the reset, once), lost (with its sub-devices, and the lost-device file),
// a false device, the session mode, and the batched zone state queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/DeviceCommandsSupport.h"
#include "xmlrpc/RpcLog.h"

namespace kes::model {
namespace {

using testing::ToBytes;

// Every test builds devices on a recording line, drives presence calls on them and reads back what
// they left: frames kept by the line, events passed to callbacks, and state fields. Sent reads
// through the `line` pointer, so a test that changes lines must repoint it before looking for
// frames. Addresses are packed one byte per part with the port highest, so Address(1, 0, 5) is
// 0x01000500 and a loop differs from its device in the low byte alone.
constexpr uint64_t Address(uint8_t port, uint8_t panel, uint8_t device, uint8_t element = 0) {
  return uint64_t{port} << 24 | uint64_t{panel} << 16 | uint64_t{device} << 8 | element;
}

class PresenceTest : public ::testing::Test, protected testing::DeviceCommandsHome {
 protected:
  void SetUp() override { line = &Line(1); }
  // A device of type -1 with `loops` configured loops, each in the partition.
  std::unique_ptr<TRSDevice> WithLoops(uint64_t address, int loops) {
    auto device = std::make_unique<TRSDevice>();
    device->SetSession(&lines);
    device->SetAddressTree(address);
    // The OR fills the element byte, which must therefore be 0 in the address passed in: loop 2 of
    // 0x01000500 gets 0x01000502.
    for (int n = 1; n <= loops; ++n) device->AddZone(3, n, address | static_cast<uint8_t>(n));
    for (TRSShl* loop : device->Loops()) loop->Partitions.AddObject(&partition);
    return device;
  }
  // Frames come back in sending order, which lets a caller check numbering that runs on from one
  // frame to the next.
  std::vector<std::vector<uint8_t>> Sent(int32_t id) const {
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& sent : line->SentFrames)
      if (sent.Id == id) frames.push_back(ToBytes(sent.Frame));
    return frames;
  }

  testing::RecordingLine* line = nullptr;
  // Outlives the devices, which are locals of the test bodies, so the pointer given to their loops
  // stays valid until they are gone.
  testing::FakePartition partition;
};

TEST_F(PresenceTest, ANewDeviceIsAskedItsStatesOnce) {
  auto device = Device(4, Address(1, 0, 5));
  TRSShl* loop = device->GetLoop(device->IndexOfLoopNumber(3));
  ASSERT_NE(loop, nullptr);
  loop->Partitions.AddObject(&partition);
  std::vector<int32_t> types;
  device->OnTypeVersion = [&](TRSDevice*, int32_t, int32_t type, uint64_t) {
    types.push_back(type);
  };
  std::vector<std::string> events;
  device->OnDeviceEvent = [&](TAbstractRSObj*, int32_t, TDateTime, uint64_t, uint8_t, int32_t code,
                              uint8_t, TAbstractRSObj*, const std::string& text, bool) {
    events.push_back(std::to_string(code) + ":" + testing::Hex(text));
  };
  device->HandleNewDevice(4, 300, Address(1, 0, 5));
  EXPECT_EQ(types, std::vector<int32_t>{4});
  EXPECT_EQ(device->Version, 300);
  // FB is 251 in hex, the same number as the event code in front of the colon.
  EXPECT_EQ(events, std::vector<std::string>{"251:05 06 00 01 FB 01 "});
  ASSERT_FALSE(line->SentFrames.empty());
  EXPECT_EQ(ToBytes(line->SentFrames.front().Frame), (std::vector<uint8_t>{5, 6, 0, 25, 0, 0}));
  EXPECT_EQ(line->SentFrames.front().Id, 1126);
  // Front and back fix the two ends of the sequence. The loop queries are searched for by id
  // below, so their order among themselves is left open.
  EXPECT_EQ(ToBytes(line->SentFrames.back().Frame), (std::vector<uint8_t>{5, 6, 0, 23, 0, 3}));
  // Every loop is asked its state.
  const auto loopQueries = Sent(1125);
  for (const TRSShl* each : device->Loops()) {
    const std::vector<uint8_t> query{5, 6, 0, 25, static_cast<uint8_t>(each->ElementNumber), 0};
    EXPECT_NE(std::find(loopQueries.begin(), loopQueries.end(), query), loopQueries.end())
        << each->ElementNumber;
  }
  // Present already: nothing at all.
  const std::size_t sent = line->SentFrames.size();
  // Same arguments as before, so what differs is the state the first call left; neither a frame
  // nor a type notification may be added.
  device->HandleNewDevice(4, 300, Address(1, 0, 5));
  EXPECT_EQ(line->SentFrames.size(), sent);
  EXPECT_EQ(types.size(), 1u);
}

TEST_F(PresenceTest, ANewDeviceAtAnotherAddressOnlyAsksItsStates) {
  auto device = WithLoops(Address(1, 0, 5), 2);
  // The device number is 6 while the device holds 5, so type 9 and version 120 must not be taken
  // over, yet the state query still goes out.
  device->HandleNewDevice(9, 120, Address(1, 0, 6));
  EXPECT_EQ(device->DevType, -1);
  EXPECT_EQ(device->Version, 0);
  ASSERT_FALSE(Sent(1126).empty());
}

TEST_F(PresenceTest, LoopStatesAreAskedInBatches) {
  struct Case {
    int32_t mode;
    bool grouped;
    int32_t id;
    std::vector<std::size_t> sizes;  // element numbers per request
  };
  // The 20 loops split as 16 + 4 in mode 1 and 6 + 6 + 6 + 2 in mode 2. Without an assigned
  // LoopQuery no request with the batch id is expected, hence the empty lists.
  const Case cases[] = {{1, true, 1186, {16, 4}},
                        {2, true, 1252, {6, 6, 6, 2}},
                        {1, false, 1186, {}},
                        {2, false, 1252, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " grouped " << c.grouped);
    // The third case returns to mode 1 and expects no 1186 frame, so it relies on Line giving a
    // line whose record is empty.
    line = &Line(c.mode);
    auto device = WithLoops(Address(1, 0, 5), 20);
    if (c.grouped) device->LoopQuery.Assign({87});
    device->QueryZoneStates();
    std::vector<std::size_t> sizes;
    // Declared outside the frame loop so that numbering continues across requests: the second mode
    // 1 frame has to start at element 17.
    uint8_t next = 1;
    for (const auto& frame : Sent(c.id)) {
      // Element numbers start at index 7 in mode 1 and 5 in mode 2. Counting back from there, the
      // assigned 87 is at index 3 or 1 and the 2 at index 4 or 2.
      const std::size_t header = c.mode == 1 ? 7 : 5;
      // Must stop the test on a short frame, because the indexing and the unsigned subtraction
      // below would otherwise go out of range.
      ASSERT_GE(frame.size(), header);
      if (c.mode == 1) {
        // Mode 1 carries the total length in its second byte, 7 + 16 = 23 for a full batch; in
        // mode 2 that position holds the 87.
        EXPECT_EQ(frame[1], frame.size());
      }
      EXPECT_EQ(frame[header - 4], 87);
      EXPECT_EQ(frame[header - 3], 2);
      for (std::size_t i = header; i < frame.size(); ++i) EXPECT_EQ(frame[i], next++);
      sizes.push_back(frame.size() - header);
    }
    EXPECT_EQ(sizes, c.sizes);
    for (TRSShl* loop : device->Loops()) loop->Partitions.Clear();
  }
}

TEST_F(PresenceTest, ALostDeviceAndItsSubDeviceAreLoggedAndHandledFully) {
  // The switch is static and so shared by the whole test program; it goes off again once the loss
  // has been handled.
  rpc::TLogFile::SetEnabled(true);
  auto device = WithLoops(Address(1, 0, 5), 2);
  auto sub = WithLoops(Address(1, 0, 6), 2);
  device->SetDeviceType(4);
  sub->SetDeviceType(4);
  device->AddSubDevice(sub.get());
  ASSERT_EQ(device->SubDeviceCount(), 1);
  std::vector<int32_t> subLoopStates;
  for (TRSShl* loop : sub->Loops())
    loop->OnStateChange = [&](TRSCoreKesObj*, int32_t, uint64_t, int32_t state) {
      subLoopStates.push_back(state);
    };
  std::vector<int32_t> events;
  // Both devices get a copy of this recorder, but the captured reference leads to one vector, so
  // it counts events without telling whose they are.
  const auto record = [&](TAbstractRSObj*, int32_t, TDateTime, uint64_t, uint8_t, int32_t code,
                          uint8_t, TAbstractRSObj*, const std::string&,
                          bool) { events.push_back(code); };
  device->OnDeviceEvent = record;
  sub->OnDeviceEvent = record;
  device->SetState(251);
  sub->SetState(251);
  for (TRSShl* loop : sub->Loops()) loop->SetState(251);
  device->HandleLostDevice();
  rpc::TLogFile::SetEnabled(false);
  EXPECT_EQ(device->State, 250);
  EXPECT_EQ(sub->State, 250);
  EXPECT_EQ(events, (std::vector<int32_t>{250, 250}));
  // The sub-device's loops went from 251 to 250.
  ASSERT_FALSE(sub->Loops().empty());
  // The loop callbacks were in place before the loops were set to 251, so the list may hold other
  // values and just the 250s are counted.
  EXPECT_EQ(std::count(subLoopStates.begin(), subLoopStates.end(), 250),
            static_cast<std::ptrdiff_t>(sub->Loops().size()));
  for (TRSShl* loop : sub->Loops()) EXPECT_EQ(loop->State, 250);
  // Binary mode keeps the \r\n endings that the comparison expects.
  std::ifstream in(home.File("LostDev.txt"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // One call on the parent names the sub-device twice, as a subordinate of the parent and then for
  // its own loss.
  EXPECT_EQ(text.str(), platform::Utf8ToAnsi(" потерян: 1.0.5.0 тип:4\r\n"
                                             " потеряно подчиненое устройство: 1.0.6.0 тип:4\r\n"
                                             " потерян: 1.0.6.0 тип:4\r\n"));
  // The parent was given a raw pointer, and `sub`, declared later, is destroyed first, so it is
  // detached while both exist.
  device->RemoveSubDevice(sub.get());
}

TEST_F(PresenceTest, FalseDeviceSessionModeAndOnline) {
  auto device = WithLoops(Address(1, 0, 5), 2);
  device->SetDeviceType(4);
  std::vector<int32_t> events;
  device->OnDeviceEvent = [&](TAbstractRSObj*, int32_t, TDateTime, uint64_t, uint8_t, int32_t code,
                              uint8_t, TAbstractRSObj*, const std::string&,
                              bool) { events.push_back(code); };
  // The argument is matched against the device number: 6 leaves device 5 untouched, while 5 resets
  // its type to -1 and raises event 252.
  device->HandleFalseDevice(6);
  EXPECT_EQ(device->DevType, 4);
  EXPECT_TRUE(events.empty());
  device->HandleFalseDevice(5);
  EXPECT_EQ(device->DevType, -1);
  EXPECT_EQ(events, std::vector<int32_t>{252});

  // A new session mode of a device that holds 251 makes it lost first.
  events.clear();
  device->SetState(251);
  device->SetSessionMode(1);
  EXPECT_EQ(device->State, 251);
  device->SetSessionMode(1);
  EXPECT_EQ(device->State, 251);
  device->SetSessionMode(2);
  EXPECT_EQ(device->State, 250);
  EXPECT_EQ(device->SessionMode, 2);
  // One entry shows that neither SetState(251) nor the two calls with mode 1 raised an event; the
  // change to 2 did.
  EXPECT_EQ(events, std::vector<int32_t>{250});

  events.clear();
  device->SetOnline();
  EXPECT_EQ(events, std::vector<int32_t>{251});
}

}  // namespace
}  // namespace kes::model
