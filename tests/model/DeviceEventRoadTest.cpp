// Device events on the real road: the simulated device's queued event
// answers cross the pseudo-terminal, the line session and the manager's
// new-event notification into the device object's event processing, which
// takes each to its object; the reset command a watchdog event asks for is
// read back from the simulator's request log.
#include <gtest/gtest.h>

#include <optional>

#include "tests/model/DeviceEventsSupport.h"
#include "tests/model/EventRoad.h"

namespace kes::model {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kEventKind = 4;
constexpr uint8_t kInitiativeKind = 14;
constexpr uint8_t kResetCommand = 23;

// Element `e` of the device at 5 on line 1.
constexpr uint64_t At(uint8_t e) {
  return uint64_t{1} << 24 | uint64_t{5} << 8 | e;
}

struct Told {
  TAbstractRSObj* Object;
  int32_t Code;
  uint64_t Address;
};

class DeviceEventRoad : public testing::EventRoadTest {
 protected:
  DeviceEventRoad() { simulatedAddress = 5; }

  // A fresh type-4 device object at 5 with loops 3 and 5 and output 1,
  // whose event calls are recorded.
  TRSDevice& FreshDevice() {
    devices.clear();
    told.clear();
    TRSDevice& device = AddDevice(4, 5);
    for (uint8_t element : {3, 5})
      if (!Loop(device, element)) device.AddZone(otLoop, element, At(element));
    if (!Output(device, 1)) device.AddZone(otOutput, 1, At(1));
    device.OnDeviceEvent = [this](TAbstractRSObj*, int32_t, TDateTime, uint64_t address, uint8_t,
                                  int32_t code, uint8_t, TAbstractRSObj* object, const std::string&,
                                  bool) {
      told.push_back({object, code, address});
    };
    return device;
  }
  static TRSShl* Loop(TRSDevice& device, uint8_t element) {
    return device.GetLoop(device.IndexOfLoopNumber(element));
  }
  static TRSOutKey* Output(TRSDevice& device, uint8_t element) {
    for (TRSOutKey* o : device.Outputs())
      if (o && o->ElementNumber == element) return o;
    return nullptr;
  }
  std::vector<Told> told;
};

TEST_F(DeviceEventRoad, FramesFromTheLineReachTheirObject) {
  LoadDocument(testing::EventsDocument(false));
  sim.AddDevice(6, 4, 7);  // a second device, whose frames are foreign to the one at 5
  ASSERT_TRUE(OpenRoad());
  enum class Target { Device, Output, Loop3, Loop5 };
  const struct {
    const char* what;
    Bytes data;  // after the message kind
    int32_t loopType;
    Target target;
    int32_t code;
    uint64_t address;
    int32_t state;
  } cases[] = {
      {"a loop event", {3, 3}, 255, Target::Loop3, 0, 0, 3},
      {"element 0 goes to the device", {3, 0}, 255, Target::Device, 3, 5, 250},
      {"a device event", {40, 0}, 255, Target::Device, 40, At(0), 40},
      {"198 on a power-supply loop", {198, 5}, 71, Target::Loop5, 0, 0, 198},
      {"198 on another loop", {198, 5}, 255, Target::Device, 198, At(5), 198},
      {"128 with state 9", {128, 1, 9}, 255, Target::Output, 403, 5, 409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TRSDevice& device = FreshDevice();
    ASSERT_NE(Loop(device, 5), nullptr);
    Loop(device, 5)->ElementType = c.loopType;
    ASSERT_TRUE(Deliver(5, kEventKind, c.data));
    TRSCoreKesObj* object = nullptr;
    if (c.target == Target::Device) object = &device;
    if (c.target == Target::Output) object = Output(device, 1);
    if (c.target == Target::Loop3 || c.target == Target::Loop5) {
      EXPECT_EQ(Loop(device, c.target == Target::Loop3 ? 3 : 5)->State, c.state);
      EXPECT_TRUE(told.empty());
      continue;
    }
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Object, object);
    EXPECT_EQ(told[0].Code, c.code);
    EXPECT_EQ(told[0].Address, c.address);
    EXPECT_EQ(object->State, c.state);
  }

  // A frame of device 6 handed to the device at 5: ignored as the main
  // window passes it (form -1), taken from a caller that passes form 1.
  TRSDevice& device = FreshDevice();
  stray = &device;
  std::optional<lines::TFrame> foreign;
  manager->OnMNewEvent = [&, road = manager->OnMNewEvent](
                             lines::TRebuildRSS* rs, uint8_t port, platform::TDateTime time,
                             const lines::TFrame& frame, uint8_t sender, const void* record) {
    if (!frame.Empty() && frame[0] == 6) foreign = frame;
    road(rs, port, time, frame, sender, record);
  };
  ASSERT_TRUE(Deliver(6, kEventKind, {40, 0}));
  ASSERT_TRUE(foreign.has_value());
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(device.State, TRSDevice::kNoConnection);
  device.ProcessEvent(*foreign, nullptr, 1, false, platform::Now());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].Object, &device);
  EXPECT_EQ(told[0].Code, 40);
  EXPECT_EQ(device.State, 40);
}

TEST_F(DeviceEventRoad, AWatchdogEventResetsTheDeviceOnlyWhenItIsADeviceEvent) {
  for (const bool watchdog : {false, true}) {
    SCOPED_TRACE(watchdog ? "203 a device event" : "203 not a device event");
    LoadDocument(testing::EventsDocument(watchdog));
    if (!manager) {
      ASSERT_TRUE(OpenRoad());
    }
    TRSDevice& device = FreshDevice();
    sim.ClearRequests();
    ASSERT_TRUE(Deliver(5, kEventKind, {203, 0}));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Code, 203);
    EXPECT_EQ(device.State, watchdog ? 203 : TRSDevice::kNoConnection);
    if (watchdog) {
      // The reset with value 3; byte 2 is the line's salt.
      ASSERT_TRUE(PumpUntil([&] { return !SentTo(5, kResetCommand).empty(); }, 10s));
      const Bytes reset = SentTo(5, kResetCommand).front();
      ASSERT_EQ(reset.size(), 6u);
      EXPECT_EQ(reset[1], 6);
      EXPECT_EQ(reset[4], 0);
      EXPECT_EQ(reset[5], 3);
    } else {
      // Let the line carry anything that would have been sent.
      Pump(300ms);
      EXPECT_TRUE(SentTo(5, kResetCommand).empty());
    }
  }
}

TEST_F(DeviceEventRoad, AHeldAlarmFromTheLineCompletesAfterItsDelay) {
  LoadDocument(testing::EventsDocument(false));
  ASSERT_TRUE(OpenRoad());
  TRSDevice& device = FreshDevice();
  TRSShl* loop = Loop(device, 3);
  loop->ElementType = TRSShl::kHeldAlarmElementType;
  loop->EventDelay = 4;
  ASSERT_TRUE(Deliver(5, kEventKind, {3, 3}));
  EXPECT_EQ(loop->State, TRSShl::kStateHeldAlarm);
  for (int tick = 1; tick < loop->EventDelay; ++tick) loop->TimerTick();
  EXPECT_EQ(loop->State, TRSShl::kStateHeldAlarm);
  loop->TimerTick();
  EXPECT_EQ(loop->State, 3);
}

TEST_F(DeviceEventRoad, InitiativesFromTheLineNameTheirReader) {
  LoadDocument(testing::EventsDocument(false));
  ASSERT_TRUE(OpenRoad());
  const struct {
    int readers;
    Bytes data;  // sub-kind, reader number
    int reader;  // -1: none
  } cases[] = {
      {2, {14, 0}, -1}, {2, {14, 3}, -1}, {2, {14, 2}, 1}, {2, {4, 1}, -1}, {1, {4, 7}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data));
    TRSDevice& device = FreshDevice();
    for (int r = 1; r <= c.readers; ++r)
      device.AddZone(otReader, r, At(static_cast<uint8_t>(10 + r)));
    std::vector<TAbstractRSObj*> seen;
    device.OnInitiative = [&](TAbstractRSObj*, TAbstractRSObj* reader, const std::string&) {
      seen.push_back(reader);
      return true;
    };
    ASSERT_TRUE(Deliver(5, kInitiativeKind, c.data));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.reader < 0 ? nullptr : device.GetReader(c.reader));
  }
}

// A reader that serves nothing gets the one fallback notice, on the wire.
TEST_F(DeviceEventRoad, AReaderWithoutRightsHearsOneNoticeOnTheLine) {
  constexpr uint8_t kNoticeCommand = 43;
  LoadDocument(testing::EventsDocument(false));
  ASSERT_TRUE(OpenRoad());
  TRSDevice& device = FreshDevice();
  device.State = 10;  // connected
  TReaderView reader;
  reader.SetAddress(At(2));
  sim.ClearRequests();
  device.SendReaderStates(&reader, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !SentTo(5, kNoticeCommand).empty(); }, 10s));
  Pump(300ms);
  const auto notices = SentTo(5, kNoticeCommand);
  ASSERT_EQ(notices.size(), 1u);
  ASSERT_EQ(notices[0].size(), 6u);
  EXPECT_EQ(notices[0][4], 2);  // kind
  EXPECT_EQ(notices[0][5], 2);  // the reader's element byte
}

}  // namespace
}  // namespace kes::model
