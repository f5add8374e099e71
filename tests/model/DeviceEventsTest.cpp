// A device's event processing over the recording lines: which object each
// raw frame reaches, with which event number and state, what is dropped,
// and which reader an initiative names.
#include <gtest/gtest.h>

#include <optional>

#include "tests/model/DeviceCommandsSupport.h"
#include "tests/model/DeviceEventsSupport.h"

namespace kes::model {
namespace {

using testing::Address;
using testing::EventsDocument;
using Bytes = std::vector<uint8_t>;
// The device's address.
constexpr uint64_t kAt = Address(1, 0, 5, 0);

// One recorded call of OnDeviceEvent, cut down to the three arguments the tests compare: the
// object the event was taken to, its event number and the address reported with it.
struct Told {
  TAbstractRSObj* Object;
  int32_t Code;
  uint64_t Address;
};

// A type-4 device at address 5 of line 1 with loops 3 and 5 and output 1.
struct EventsHome : testing::DeviceCommandsHome {
  // The callback captures this, so a home has to stay where it was built for as long as its device
  // can raise events. Zones are added before the callback is set, so told starts empty.
  explicit EventsHome(bool watchdog) : DeviceCommandsHome(EventsDocument(watchdog).c_str()) {
    line = &Line(1);
    device = Device(4, kAt);
    device->AddZone(otLoop, 3, Address(1, 0, 5, 3));
    device->AddZone(otLoop, 5, Address(1, 0, 5, 5));
    device->AddZone(otOutput, 1, Address(1, 0, 5, 1));
    device->OnDeviceEvent = [this](TAbstractRSObj*, int32_t, TDateTime, uint64_t address, uint8_t,
                                   int32_t code, uint8_t, TAbstractRSObj* object,
                                   const std::string&, bool) {
      told.push_back({object, code, address});
    };
    // Drops whatever the set-up may have sent, so that later comparisons see only frames caused by
    // the event under test.
    line->SentFrames.clear();
  }
  // Goes through the loop number because GetLoop takes a position in the device's list, not the
  // element number.
  TRSShl* Loop(uint8_t element) const {
    return device->GetLoop(device->IndexOfLoopNumber(element));
  }
  TRSOutKey* Output() const {
    // Entries are checked for null before use, and the search is by element number, so the
    // output's place in the list does not matter.
    for (TRSOutKey* o : device->Outputs())
      if (o && o->ElementNumber == 1) return o;
    return nullptr;
  }
  testing::RecordingLine* line = nullptr;
  std::unique_ptr<TRSDevice> device;
  std::vector<Told> told;
};

// A frame holds address, length, message kind, event number, element and, for 128, a state byte.
// The document's event sets steer the routing: 3 is a loop event, 40 a device event and 198 is
// both, so there loop 5's element type decides, 71 keeping it in the loop and 255 passing it to
// the device. A number outside the device set, such as 203 without the watchdog flag, is still
// reported, but with the bare address 5 and the state left at 250.
TEST(DeviceEventsTest, RawFramesReachTheirObject) {
  enum class Target { None, Device, Output, Loop3, Loop5 };
  const struct {
    const char* what;
    Bytes frame;
    // Form -1 drops a frame whose first byte is not the device's address, and form 1 takes it: {9,
    // 6, 4, 40, 0} is ignored under -1 and becomes event 40 under 1. Forms 2 and 3 drop even a
    // frame with the right address.
    int32_t form = -1;
    int32_t loopType = TRSShl::kDefaultElementType;
    bool watchdog = false;
    Target target = Target::None;
    int32_t code = 0;
    uint64_t address = 0;
    int32_t state = 0;
    // Frames the device must send in reply. Only the 203 device event has one, command 23 with
    // value 3; its byte 2 is 0 here because the recording line adds no salt.
    std::vector<Bytes> sent = {};
  } cases[] = {
      {"a loop event", {5, 6, 4, 3, 3}, -1, 255, false, Target::Loop3, 0, 0, 3},
      {"element 0 goes to the device", {5, 6, 4, 3, 0}, -1, 255, false, Target::Device, 3, 5, 250},
      {"a device event", {5, 6, 4, 40, 0}, -1, 255, false, Target::Device, 40, kAt, 40},
      {"198 on a power-supply loop", {5, 6, 4, 198, 5}, -1, 71, false, Target::Loop5, 0, 0, 198},
      {"198 on another loop",
       {5, 6, 4, 198, 5},
       -1,
       255,
       false,
       Target::Device,
       198,
       Address(1, 0, 5, 5),
       198},
      {"128 with state 9", {5, 7, 4, 128, 1, 9}, -1, 255, false, Target::Output, 403, 5, 409},
      {"128 without its state byte",
       {5, 6, 4, 128, 1},
       -1,
       255,
       false,
       Target::Output,
       400,
       5,
       400},
      {"203 as a device event",
       {5, 6, 4, 203, 0},
       -1,
       255,
       true,
       Target::Device,
       203,
       Address(1, 0, 5, 0),
       203,
       {{5, 6, 0, 23, 0, 3}}},
      {"203 otherwise", {5, 6, 4, 203, 0}, -1, 255, false, Target::Device, 203, 5, 250},
      {"a foreign address", {9, 6, 4, 40, 0}, -1, 255, false, Target::None},
      {"a foreign address from a trusted caller",
       {9, 6, 4, 40, 0},
       1,
       255,
       false,
       Target::Device,
       40,
       kAt,
       40},
      {"a 4-byte frame", {5, 6, 4, 40}, -1, 255, false, Target::None},
      {"another message kind", {5, 6, 7, 40, 0}, -1, 255, false, Target::None},
      {"a console form", {5, 6, 4, 40, 0}, 2, 255, false, Target::None},
      {"an unknown form", {5, 6, 4, 40, 0}, 3, 255, false, Target::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new home for each row keeps states, recorded calls and sent frames from leaking into the
    // next one.
    EventsHome home(c.watchdog);
    home.Loop(5)->ElementType = c.loopType;
    const TFrame frame(c.frame.data(), c.frame.size());
    home.device->ProcessEvent(frame, nullptr, c.form, false, platform::Now());
    TRSCoreKesObj* object = nullptr;
    if (c.target == Target::Device) object = home.device.get();
    if (c.target == Target::Output) object = home.Output();
    if (c.target == Target::Loop3 || c.target == Target::Loop5) {
      // The loop's own processing takes it; the device hears nothing.
      EXPECT_EQ(home.Loop(c.target == Target::Loop3 ? 3 : 5)->State, c.state);
      EXPECT_EQ(home.device->State, TRSDevice::kNoConnection);
      object = nullptr;
    }
    // Covers both the dropped frames and those a loop took: in either case the device's callback
    // must stay silent.
    if (!object) {
      EXPECT_TRUE(home.told.empty());
      continue;
    }
    ASSERT_EQ(home.told.size(), 1u);
    EXPECT_EQ(home.told[0].Object, object);
    EXPECT_EQ(home.told[0].Code, c.code);
    EXPECT_EQ(home.told[0].Address, c.address);
    EXPECT_EQ(object->State, c.state);
    std::vector<Bytes> sent;
    for (const auto& s : home.line->SentFrames) sent.push_back(testing::ToBytes(s.Frame));
    EXPECT_EQ(sent, c.sent);
  }
}

// The event only starts the alarm: the loop first enters the held state and takes state 3 when its
// delay has run out, without any device event on the way.
TEST(DeviceEventsTest, AHeldAlarmCompletesThroughTheDevice) {
  EventsHome home(false);
  TRSShl* loop = home.Loop(3);
  loop->ElementType = TRSShl::kHeldAlarmElementType;
  loop->EventDelay = 4;
  const Bytes alarm{5, 6, 4, 3, 3};
  home.device->ProcessEvent(TFrame(alarm.data(), alarm.size()), nullptr, -1, false,
                            platform::Now());
  EXPECT_EQ(loop->State, TRSShl::kStateHeldAlarm);
  // With a delay of 4, ticks 1 to 3 must leave the alarm held; the fourth, after the loop,
  // completes it.
  for (int tick = 1; tick < loop->EventDelay; ++tick) {
    loop->TimerTick();
    EXPECT_EQ(loop->State, TRSShl::kStateHeldAlarm) << tick;
  }
  loop->TimerTick();
  EXPECT_EQ(loop->State, 3);
  EXPECT_TRUE(home.told.empty());
}

// Byte 3 is the sub-kind and byte 4 a reader number counted from 1. With two readers, sub-kind 14
// and number 2 give index 1, while 0 and 3 name nobody, and sub-kind 4 names nobody even for
// number 1. A device with a single reader names that one whatever the two bytes say, as {4, 7}
// shows.
TEST(DeviceEventsTest, InitiativesNameTheirReader) {
  const struct {
    int readers;
    Bytes frame;
    int reader;  // -1: none
  } cases[] = {
      {2, {5, 6, 14, 14, 0}, -1}, {2, {5, 6, 14, 14, 3}, -1}, {2, {5, 6, 14, 14, 2}, 1},
      {2, {5, 6, 14, 4, 1}, -1},  {1, {5, 6, 14, 4, 7}, 0},   {1, {5, 6, 14, 0, 0}, 0},
      {1, {5, 6, 14, 30, 0}, 0},
  };
  for (const auto& c : cases) {
    EventsHome home(false);
    for (int r = 1; r <= c.readers; ++r)
      home.device->AddZone(otReader, r, Address(1, 0, 5, static_cast<uint8_t>(10 + r)));
    std::vector<TAbstractRSObj*> seen;
    // The handler is called even when no reader could be named, with a null reader, so the size
    // check on seen holds for every row.
    home.device->OnInitiative = [&](TAbstractRSObj* device, TAbstractRSObj* reader,
                                    const std::string& frame) {
      EXPECT_EQ(device, home.device.get());
      EXPECT_EQ(frame.size(), c.frame.size());
      seen.push_back(reader);
      return true;
    };
    home.device->ProcessEvent(TFrame(c.frame.data(), c.frame.size()), nullptr, -1, false,
                              platform::Now());
    // The casts make the bytes print as numbers; a uint8_t would be streamed as a character.
    ASSERT_EQ(seen.size(), 1u) << int(c.frame[3]);
    EXPECT_EQ(seen[0], c.reader < 0 ? nullptr : home.device->GetReader(c.reader))
        << int(c.frame[3]) << " " << int(c.frame[4]);
    EXPECT_TRUE(home.told.empty());
  }
}

}  // namespace
}  // namespace kes::model
