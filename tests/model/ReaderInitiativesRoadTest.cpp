// Reader initiatives on the real road: the simulated controller's queued
// initiative answers (kind 14) cross the pseudo-terminal, the line session
// and the manager's new-event notification into the device's event
// processing; the key, reader and door doubles stand in for the access
// folder. The notices the controller is sent are read from the simulator's
// request log, the access events from the device's access notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model/base/AccessData.h"
#include "model/base/Collections.h"
#include "model/params/CoreMainFormObj.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/EventRoad.h"
#include "tests/model/FakeOwner.h"

namespace kes::model {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing::FakeDoor;
using testing::FakeMark;
using testing::FakePartition;
using testing::RightsReader;

constexpr uint8_t kAddress = 5;
constexpr uint8_t kInitiative = 14;
constexpr uint8_t kEventMessage = 4;
constexpr uint8_t kNotice = 43;
// A notice the tests send last: every notice before it has gone out once
// it is in the log, so what is missing is missing for good.
constexpr uint8_t kMarker = 99;

struct Event {
  int32_t Code;
  TMark* Key;
};

class ReaderInitiativesRoad : public testing::EventRoadTest {
 protected:
  ReaderInitiativesRoad() { simulatedAddress = kAddress; }
  void SetUp() override {
    testing::EventRoadTest::SetUp();
    SetReaderCreator([](TRSDevice*) { return std::make_unique<RightsReader>(); });
    LoadDocument(
        "<status_devices><state number=\"250\" name=\"a\" priority=\"2\" pultpriority=\"1\"/>"
        "<state number=\"251\" name=\"b\" priority=\"3\" pultpriority=\"1\"/></status_devices>");
    core = std::make_unique<TCoreMainFormObj>(&owner, &owner);
    ASSERT_TRUE(OpenRoad());
  }
  void TearDown() override {
    devices.clear();
    keys.reset();
    marks.clear();
    core.reset();
    SetReaderCreator(nullptr);
    testing::EventRoadTest::TearDown();
  }

  // The controller object at 5, of that type, with at least `readers`
  // readers, its keys and its access events recorded.
  TRSDevice& Controller(int32_t type, std::size_t readers = 1) {
    devices.clear();
    marks.clear();
    events.clear();
    keys = std::make_unique<TKesMarkObjectCollection>();
    TRSDevice& device = AddDevice(type, kAddress);
    // A controller that reports the pass itself (no pass taken as done
    // with the opening), in contact.
    device.SetVersion(200);
    device.SetState(251);
    EXPECT_NE(device.State, TRSDevice::kNoConnection);
    for (uint8_t n = static_cast<uint8_t>(device.Readers().size() + 1); n <= readers; ++n)
      device.AddZone(otReader, n, uint64_t{1} << 24 | uint64_t{kAddress} << 8 | n);
    device.SetOwnerCollection(otKey, keys.get());
    device.OnAccessNotify = [this](int32_t code, uint8_t, TDateTime, TAbstractRSObj*,
                                   TAbstractRSObj*, TDataInitiative*, const TAccessDataContrl& a,
                                   TEvent*, TAbstractRSObj**) {
      events.push_back({code, a.Key});
    };
    return device;
  }
  static RightsReader& Reader(TRSDevice& device, std::size_t n = 1) {
    return dynamic_cast<RightsReader&>(*device.Readers().at(n - 1));
  }
  static uint8_t Element(const TCoreKesObj& reader) { return AddressElement(reader.RSAddress); }
  FakeMark& Key(int32_t id, Bytes code, int32_t level = 0) {
    auto mark = std::make_unique<FakeMark>();
    mark->SetID(id);
    mark->Code = std::move(code);
    if (level) {
      levels.push_back(std::make_unique<testing::FakeLevel>(level));
      mark->SetLevel(levels.back().get());
    }
    keys->SetItem(keys->Grow(1), mark.get());
    marks.push_back(std::move(mark));
    return *marks.back();
  }

  // An initiative: sub-kind, then the bytes from position 5 on.
  bool Initiative(uint8_t subKind, Bytes rest) {
    rest.insert(rest.begin(), subKind);
    return Deliver(kAddress, kInitiative, rest);
  }
  // A key presented (sub-kind 4, format 10) with its 8 code bytes and the
  // extra byte.
  bool Present(const Bytes& code, uint8_t keyType = 0, uint8_t extra = 0) {
    Bytes rest{keyType, 10};
    rest.insert(rest.end(), code.begin(), code.end());
    rest.push_back(extra);
    rest.push_back(0);
    return Initiative(4, rest);
  }
  // The notices sent since the last call (kind onwards). Notices go out
  // through two queues (protocol commands, and raw packets with their
  // pending action), each in order: a marker sent through each tells when
  // everything before has gone out.
  std::vector<Bytes> Notices(TRSDevice& device) {
    const uint8_t mark = ++marks_;
    const TRSDevice::TCommandBytes marker{kMarker, mark};
    device.SendProtocolCommand(kNotice, &marker, device.DeviceAddress, nullptr, false);
    TRSDevice::TNoticeCommand raw;
    raw.Kind = kMarker;
    raw.Data = {static_cast<uint8_t>(mark + 128)};
    device.SendNoticeCommand(kNotice, raw, true, false);
    std::vector<Bytes> notices;
    const bool marked = PumpUntil(
        [&] {
          const auto frames = SentTo(kAddress, kNotice);
          bool protocolMarker = false, rawMarker = false;
          for (std::size_t i = seen_; i < frames.size(); ++i) {
            if (frames[i].size() < 6 || frames[i][4] != kMarker) continue;
            protocolMarker |= frames[i][5] == mark;
            rawMarker |= frames[i][5] == static_cast<uint8_t>(mark + 128);
          }
          if (!protocolMarker || !rawMarker) return false;
          notices.clear();
          for (std::size_t i = seen_; i < frames.size(); ++i)
            if (frames[i].size() >= 5 && frames[i][4] != kMarker)
              notices.emplace_back(frames[i].begin() + 4, frames[i].end());
          seen_ = frames.size();
          return true;
        },
        10s);
    EXPECT_TRUE(marked);
    return notices;
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const Event& e : events) codes.push_back(e.Code);
    return codes;
  }

  testing::FakeOwner owner;
  std::unique_ptr<TCoreMainFormObj> core;
  std::unique_ptr<TKesMarkObjectCollection> keys;
  std::vector<std::unique_ptr<FakeMark>> marks;
  std::vector<std::unique_ptr<testing::FakeLevel>> levels;
  std::vector<Event> events;

 private:
  std::size_t seen_ = 0;
  uint8_t marks_ = 0;
};

const Bytes kCode{0x11, 2, 3, 4, 5, 6, 7, 8};

TEST_F(ReaderInitiativesRoad, AKeyPresentedAtAReader) {
  enum class Rights { None, Door, DoorCommand3, DoorCommand4, Partition };
  const struct {
    const char* what;
    Rights rights;
    Bytes frame;  // from the sub-kind on
    std::vector<int32_t> codes;
    int notices5;
    bool decided;
  } cases[] = {
      {"unknown key", Rights::None, {4, 0, 10, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0}, {34, 26}, 0, false},
      {"door command 3",
       Rights::DoorCommand3,
       {4, 0, 10, 0x11, 2, 3, 4, 5, 6, 7, 8, 0, 0},
       {34, 29},
       0,
       false},
      {"door granted",
       Rights::Door,
       {4, 0, 10, 0x11, 2, 3, 4, 5, 6, 7, 8, 0, 0},
       {34, 28},
       2,
       true},
      {"door command 4",
       Rights::DoorCommand4,
       {4, 0, 10, 0x11, 2, 3, 4, 5, 6, 7, 8, 0, 0},
       {34, 28},
       1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TRSDevice& device = Controller(4);
    RightsReader& reader = Reader(device);
    FakeMark& key = Key(7, kCode);
    FakeDoor door(3);
    door.Taker = &reader;
    door.Zone1 = 0x0102;
    FakeMark::TDecision granted;
    granted.Result = 0;
    granted.Doors = {{0, &door, 1}};
    if (c.rights != Rights::None) key.Script(&reader, 0, granted);
    if (c.rights == Rights::DoorCommand3) key.Config = 3 << 17;
    if (c.rights == Rights::DoorCommand4) key.Config = 4 << 17;
    Notices(device);
    ASSERT_TRUE(Deliver(kAddress, kInitiative, c.frame));
    const std::vector<Bytes> notices = Notices(device);
    EXPECT_EQ(Codes(), c.codes);
    const uint8_t r = Element(reader);
    if (c.rights == Rights::None) {
      EXPECT_EQ(notices, (std::vector<Bytes>{{3, r}}));
    } else if (c.rights == Rights::DoorCommand3) {
      EXPECT_EQ(notices, (std::vector<Bytes>{{2, r}}));
    } else {
      EXPECT_EQ(notices, std::vector<Bytes>(static_cast<std::size_t>(c.notices5), Bytes{5, r}));
      ASSERT_EQ(door.Commands.size(), 1u);
      EXPECT_EQ(door.Commands[0].Key, &key);
      EXPECT_EQ(door.Commands[0].EmployeeID, -1);
      // The synthetic 28 frame reached the device's event processing for
      // this key at this reader.
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[1].Key, &key);
      EXPECT_EQ(reader.LastKey(), &key);
    }
    EXPECT_EQ(!key.Calls.empty(), c.decided);
  }
}

TEST_F(ReaderInitiativesRoad, CodesAndFramesOfAKeyPresentation) {
  // Format 1: byte 8, then byte 7.
  {
    TRSDevice& device = Controller(4);
    FakeMark& key = Key(7, {0x34, 0x12});
    Notices(device);
    ASSERT_TRUE(Initiative(4, {0, 1, 0x12, 0x34}));
    EXPECT_EQ(key.Calls.size(), 1u);
    EXPECT_EQ(Notices(device), (std::vector<Bytes>{{2, Element(Reader(device))}}));
  }
  // Sub-kind 14 of 14 bytes has no code.
  {
    TRSDevice& device = Controller(4);
    FakeMark& key = Key(7, {0x11, 2, 3, 4, 5, 6, 7});
    Notices(device);
    ASSERT_TRUE(Initiative(14, {1, 0, 0x11, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(key.Calls.empty());
    EXPECT_EQ(Codes(), (std::vector<int32_t>{34, 26}));
    EXPECT_EQ(Notices(device), (std::vector<Bytes>{{3, Element(Reader(device))}}));
  }
}

TEST_F(ReaderInitiativesRoad, PartitionRightsGrantedAtTheReader) {
  // Sub-kind 4: notice 13 for the partition under the cursor.
  {
    TRSDevice& device = Controller(4);
    FakeMark& key = Key(0x0207, kCode);
    FakePartition partition;
    partition.Number = 0x0105;
    FakeMark::TDecision granted;
    granted.Result = 0;
    granted.Partitions = {{&partition, 3}};
    key.Script(&Reader(device), 0, granted);
    Notices(device);
    ASSERT_TRUE(Present(kCode));
    EXPECT_EQ(Notices(device),
              (std::vector<Bytes>{{13, 5, 1, TRSDevice::MapStateCode(109), 7, 2, 6}}));
    EXPECT_EQ(Reader(device).LastKey(), &key);
    EXPECT_TRUE(Reader(device).GrantPending);
  }
  // Sub-kind 14 on type 13, granted 3, 1, 2: partition 1 under the cursor,
  // then the decision's second and third.
  {
    TRSDevice& device = Controller(13);
    ASSERT_GE(device.Readers().size(), 1u);
    RightsReader& reader = Reader(device);
    FakeMark& key = Key(9, kCode);
    FakePartition p1, p2, p3;
    p1.Number = 1;
    p2.Number = 2;
    p3.Number = 3;
    FakeMark::TDecision granted;
    granted.Result = 0;
    granted.Partitions = {{&p3, 1}, {&p1, 2}, {&p2, 1}};
    key.Script(nullptr, 0, granted);
    Notices(device);
    Bytes frame{1, 0, 0x11, 2, 3, 4, 5, 6, 7, 8, 0, 0};
    ASSERT_TRUE(Initiative(14, frame));
    const uint8_t r = Element(reader);
    const uint8_t s = TRSDevice::MapStateCode(109);
    auto notice17 = [&](uint8_t number, uint8_t flags) {
      Bytes n{17, r, number, 0, s, flags};
      n.insert(n.end(), kCode.begin(), kCode.end());
      return n;
    };
    EXPECT_EQ(Notices(device),
              (std::vector<Bytes>{notice17(1, 4), notice17(1, 4), notice17(2, 2)}));
  }
}

TEST_F(ReaderInitiativesRoad, WithAGatewayClientTheKeyIsTheClientsAndTheReaderKeepsItsCode) {
  owner.GatewaySubscribers = 1;
  owner.InitiativeReceivers = 1;
  TRSDevice& device = Controller(4);
  FakeMark& key = Key(7, kCode);
  int asked = 0;
  device.OnInitiative = [&](TAbstractRSObj*, TAbstractRSObj*, const std::string&) {
    ++asked;
    return true;
  };
  Notices(device);
  ASSERT_TRUE(Present(kCode));
  EXPECT_EQ(Notices(device), std::vector<Bytes>{});
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(key.Calls.empty());
  EXPECT_EQ(asked, 1);
  // Without the kind-6 creator no key is made.
  EXPECT_EQ(Reader(device).LastKey(), nullptr);

  testing::AccessCreators creators;
  ASSERT_TRUE(Present(kCode));
  TMark* temporary = Reader(device).LastKey();
  ASSERT_NE(temporary, nullptr);
  EXPECT_TRUE(temporary->Temporary);
  EXPECT_EQ(temporary->Code, kCode);
  EXPECT_TRUE(Reader(device).OwnsKey(temporary));
  // A second one replaces it: the first is freed (the leak checker of the
  // sanitizer build sees the rest).
  Reader(device).SetLastKey(nullptr);
  const Bytes other{0x22, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_TRUE(Present(other));
  ASSERT_NE(Reader(device).LastKey(), nullptr);
  EXPECT_EQ(Reader(device).LastKey()->Code, other);
  EXPECT_EQ(creators.Made, 2);
}

// A gateway client that does not hear of keys (it only watches) must not
// stop the doors: the core decides as without a gateway.
TEST_F(ReaderInitiativesRoad, AGatewayClientThatHearsOfNoKeyLeavesTheDecisionToTheCore) {
  owner.GatewaySubscribers = 1;
  owner.InitiativeReceivers = 0;
  TRSDevice& device = Controller(4);
  RightsReader& reader = Reader(device);
  FakeMark& key = Key(7, kCode);
  FakeDoor door(3);
  door.Taker = &reader;
  FakeMark::TDecision granted;
  granted.Result = 0;
  granted.Doors = {{0, &door, 1}};
  key.Script(&reader, 0, granted);
  Notices(device);
  ASSERT_TRUE(Present(kCode));
  EXPECT_FALSE(key.Calls.empty());
  ASSERT_EQ(door.Commands.size(), 1u);
  EXPECT_EQ(door.Commands[0].Key, &key);
  EXPECT_EQ(Notices(device), std::vector<Bytes>(2, Bytes{5, Element(reader)}));
  // The gateway was asked about this device.
  ASSERT_FALSE(owner.InitiativeAddresses.empty());
  for (uint64_t address : owner.InitiativeAddresses) EXPECT_EQ(address, device.RSAddress);
}

// Pass confirmation at one reader of a type-4 controller.
class PassConfirmationRoad : public ReaderInitiativesRoad {
 protected:
  // The key's decision at the reader: the door right with its confirming
  // levels and flags.
  static void GrantDoor(FakeMark& key, TReaderView& reader, FakeDoor& door, int32_t confirm,
                        int32_t confirm2 = 0, int32_t flags = 0) {
    FakeMark::TDecision granted;
    granted.Result = 0;
    granted.Doors = {{0, &door, 1}};
    granted.Doors[0].ConfirmID = confirm;
    granted.Doors[0].ConfirmID2 = confirm2;
    granted.Doors[0].Flags = flags;
    key.Script(&reader, 0, granted);
  }
};

TEST_F(PassConfirmationRoad, TwoConfirmingLevelsWaitThenOpenOnce) {
  TRSDevice& device = Controller(4);
  RightsReader& reader = Reader(device);
  const uint8_t r = Element(reader);
  FakeDoor door1(1), door2(2);
  door1.Taker = door2.Taker = &reader;
  const Bytes m{0x31, 1, 1, 1, 1, 1, 1, 1}, c1{0x32, 1, 1, 1, 1, 1, 1, 1},
      c2{0x33, 1, 1, 1, 1, 1, 1, 1};
  FakeMark& waiting = Key(10, m, 10);
  FakeMark& first = Key(11, c1, 1);
  FakeMark& second = Key(12, c2, 2);
  GrantDoor(waiting, reader, door1, 1, 2);
  GrantDoor(first, reader, door2, 10);
  GrantDoor(second, reader, door2, 10);
  Notices(device);

  // With the extra byte the reader is told to wait: 20 s in eighths.
  ASSERT_TRUE(Present(m, 0, 1));
  EXPECT_EQ(Notices(device), (std::vector<Bytes>{{22, r, 0, 160, 0}}));
  EXPECT_TRUE(door1.Commands.empty());
  EXPECT_EQ(waiting.PendingPass.Awaiting, 3);
  EXPECT_EQ(reader.PendingPassKey(), &waiting);

  // One level: still waiting.
  ASSERT_TRUE(Present(c1));
  EXPECT_TRUE(door1.Commands.empty());
  EXPECT_TRUE(door2.Commands.empty());
  EXPECT_EQ(waiting.PendingPass.Awaiting, 2);
  EXPECT_EQ(waiting.PendingPass.LinkedKey1, &first);
  EXPECT_EQ(waiting.PendingPass.WaitTicks, 20);

  // The other level: every pass is confirmed in this call, only the first
  // in the key list opens its door, the others are marked granted.
  ASSERT_TRUE(Present(c2));
  ASSERT_EQ(door1.Commands.size(), 1u);
  EXPECT_EQ(door1.Commands[0].Key, &waiting);
  EXPECT_TRUE(door2.Commands.empty());
  EXPECT_EQ(waiting.PendingPass.GrantSeen, 2);
  EXPECT_EQ(first.PendingPass.GrantSeen, 2);
  EXPECT_EQ(second.PendingPass.GrantSeen, 2);
  EXPECT_EQ(reader.LastKey(), &waiting);
  EXPECT_TRUE(reader.GrantPending);
  EXPECT_EQ(reader.PendingPassKey(), nullptr);

  // The controller reports the opening for the first key: the keys granted
  // with it are reported too, each once; the pass of the first ends theirs.
  events.clear();
  Bytes report{28, r, 0};
  report.insert(report.end(), m.begin(), m.end());
  report.insert(report.end(), {0xFF, 0xFF});
  ASSERT_TRUE(Deliver(kAddress, kEventMessage, report));
  std::vector<int32_t> granted;
  for (const Event& e : events)
    if (e.Code == 28) granted.push_back(static_cast<int32_t>(e.Key ? e.Key->ID() : 0));
  EXPECT_EQ(granted, (std::vector<int32_t>{11, 12, 10}));
  events.clear();
  report[0] = 32;
  ASSERT_TRUE(Deliver(kAddress, kEventMessage, report));
  std::vector<int32_t> passed;
  for (const Event& e : events)
    if (e.Code == 32) passed.push_back(static_cast<int32_t>(e.Key ? e.Key->ID() : 0));
  // Ending the first follower's pass ends those linked to it, the second's
  // with it: one pass per opening.
  EXPECT_EQ(passed, (std::vector<int32_t>{11, 10}));
  for (const FakeMark* k : {&waiting, &first, &second}) EXPECT_EQ(k->PendingPass.Stage, 0);
}

TEST_F(PassConfirmationRoad, AKeyThatConfirmsNothingEndsEveryWaitAtTheReader) {
  TRSDevice& device = Controller(4);
  RightsReader& reader = Reader(device);
  const uint8_t r = Element(reader);
  FakeDoor door(1);
  door.Taker = &reader;
  const Bytes m{0x31, 1, 1, 1, 1, 1, 1, 1}, x{0x39, 1, 1, 1, 1, 1, 1, 1};
  FakeMark& waiting = Key(10, m, 10);
  FakeMark& stranger = Key(19, x, 99);
  GrantDoor(waiting, reader, door, 1);
  GrantDoor(stranger, reader, door, 0);
  ASSERT_TRUE(Present(m));
  ASSERT_EQ(reader.PendingPassKey(), &waiting);
  Notices(device);
  events.clear();
  ASSERT_TRUE(Present(x));
  EXPECT_EQ(Notices(device), (std::vector<Bytes>{{22, r, 0, 0, 0}, {2, r}}));
  EXPECT_EQ(Codes(), (std::vector<int32_t>{34, 29}));
  EXPECT_EQ(waiting.PendingPass.Stage, 0);
  EXPECT_GE(waiting.Ticks, 1);
  EXPECT_EQ(reader.PendingPassKey(), nullptr);
  EXPECT_TRUE(door.Commands.empty());
}

TEST_F(PassConfirmationRoad, AKeypadsPinIsComparedAsItsKeyCode) {
  TRSDevice& device = Controller(7);
  ASSERT_EQ(device.Readers().size(), 1u);
  RightsReader& reader = Reader(device);
  const uint8_t r = Element(reader);
  FakeDoor door(1);
  door.Taker = &reader;
  const Bytes card{0x41, 1, 1, 1, 1, 1, 1, 1};
  FakeMark& key = Key(10, card, 10);
  key.AdditionalCode = TMark::PinToKeyCode({1, 2, 3, 4, 5, 6});
  // The right asks for the additional code alone.
  GrantDoor(key, reader, door, 0, 0, 1);
  ASSERT_TRUE(Present(card));
  ASSERT_EQ(key.PendingPass.Awaiting, 4);
  EXPECT_TRUE(door.Commands.empty());
  Notices(device);
  // The PIN as the keypad sends it: the digits.
  ASSERT_TRUE(Present({1, 2, 3, 4, 5, 6, 0, 0}));
  ASSERT_EQ(door.Commands.size(), 1u);
  EXPECT_EQ(door.Commands[0].Key, &key);
  EXPECT_EQ(Notices(device), (std::vector<Bytes>{{5, r}}));
  EXPECT_EQ(key.PendingPass.Stage, 0);
  EXPECT_EQ(reader.LastKey(), &key);
}

// Requests at a reader after a key presentation, on the rights the reader
// holds.
TEST_F(ReaderInitiativesRoad, PartitionRequestsAtAReader) {
  const Bytes code{0x51, 1, 1, 1, 1, 1, 1, 1};
  auto withCode = [&](Bytes frame) {
    frame.insert(frame.end(), code.begin(), code.end());
    frame.push_back(0);
    return frame;
  };
  // Arm at reader 2 of a two-reader controller, partition 5.
  for (const int32_t flags : {1, 2}) {
    SCOPED_TRACE(flags);
    TRSDevice& device = Controller(4, 2);
    RightsReader& reader = Reader(device, 2);
    FakePartition partition;
    partition.Number = 5;
    reader.SetPartitionRights({{&partition, flags}});
    Notices(device);
    events.clear();
    ASSERT_TRUE(Initiative(12, {2, 5, 0}));
    if (flags == 1) {
      EXPECT_EQ(partition.Commands, (std::vector<std::string>{"arm 0"}));
      ASSERT_EQ(partition.Notified.size(), 1u);
      EXPECT_EQ(partition.Notified[0].first, &reader);
      EXPECT_EQ(Notices(device), std::vector<Bytes>{});
    } else {
      EXPECT_TRUE(partition.Commands.empty());
      EXPECT_EQ(Notices(device), (std::vector<Bytes>{{2, Element(reader)}}));
      EXPECT_EQ(Codes(), (std::vector<int32_t>{29}));
    }
  }
  // Type 13, partition 0: everything the key may disarm, announced as 244
  // after each disarming; an unknown key is refused.
  {
    TRSDevice& device = Controller(13);
    FakeMark& key = Key(7, code);
    FakePartition p1, p2;
    p1.Number = 1;
    p2.Number = 2;
    FakeMark::TDecision granted;
    granted.Result = 0;
    granted.Partitions = {{&p1, 3}, {&p2, 3}};
    key.Script(nullptr, 2, granted);
    ASSERT_TRUE(Initiative(3, withCode({0, 0})));
    EXPECT_EQ(p1.Commands, (std::vector<std::string>{"disarm 0"}));
    EXPECT_EQ(p2.Commands, (std::vector<std::string>{"disarm 0"}));
    EXPECT_EQ(Codes(), (std::vector<int32_t>{244, 244}));
    Notices(device);
    events.clear();
    // The code names no key now: an arm request is refused.
    key.Code = {9};
    ASSERT_TRUE(Initiative(2, withCode({0, 0})));
    EXPECT_EQ(Notices(device), (std::vector<Bytes>{{3, Element(Reader(device))}}));
    EXPECT_EQ(Codes(), (std::vector<int32_t>{26}));
    EXPECT_EQ(p1.Commands.size(), 1u);
  }
  // Control 21 of a partition not granted at the reader.
  {
    TRSDevice& device = Controller(4);
    Notices(device);
    ASSERT_TRUE(Initiative(21, withCode({0, 5, 0})));
    EXPECT_EQ(Notices(device), (std::vector<Bytes>{{4, 5, 0, 21}}));
  }
  // No reader (two readers, sub-kind 2): the device's own partition, for
  // nobody, with a monitor line; another partition is unknown.
  {
    TRSDevice& device = Controller(4, 2);
    FakePartition own;
    own.Number = 7;
    device.AddPartition(&own);
    Notices(device);
    events.clear();
    ASSERT_TRUE(Initiative(2, {7, 0}));
    EXPECT_EQ(own.Commands, (std::vector<std::string>{"arm 0"}));
    EXPECT_EQ(own.CommandKey, nullptr);
    EXPECT_EQ(own.CommandReader, nullptr);
    ASSERT_FALSE(owner.Log.empty());
    EXPECT_NE(owner.Log.back().find("partition 7"), std::string::npos);
    EXPECT_EQ(Notices(device), std::vector<Bytes>{});
    ASSERT_TRUE(Initiative(2, {8, 0}));
    EXPECT_EQ(Notices(device), (std::vector<Bytes>{{4, 8, 0}}));
    EXPECT_EQ(Codes(), (std::vector<int32_t>{29}));
    // Refused by the partition: notice 1 without a reader, event 29.
    own.Accept = false;
    events.clear();
    ASSERT_TRUE(Initiative(2, {7, 0}));
    EXPECT_EQ(Notices(device), (std::vector<Bytes>{{1, 0}}));
    EXPECT_EQ(Codes(), (std::vector<int32_t>{29}));
    device.RemovePartition(&own);
  }
}

TEST_F(ReaderInitiativesRoad, DoorAndZoneRequestsAtAReader) {
  // Door request: granted, one access-granted frame and one notice 5; a
  // door the reader holds no right for, nothing.
  {
    TRSDevice& device = Controller(4);
    RightsReader& reader = Reader(device);
    FakeMark& key = Key(7, kCode);
    reader.SetLastKey(&key);
    FakeDoor door(3);
    door.RSAddress = device.DeviceAddress;
    door.Taker = &reader;
    door.Zone1 = 0x0102;
    reader.SetAccessPointRights({{0, &door, 1}});
    Notices(device);
    events.clear();
    ASSERT_TRUE(Initiative(1, {3, 0}));
    EXPECT_EQ(Codes(), (std::vector<int32_t>{28}));
    EXPECT_EQ(events[0].Key, &key);
    EXPECT_EQ(Notices(device), (std::vector<Bytes>{{5, Element(reader)}}));
    events.clear();
    ASSERT_TRUE(Initiative(1, {4, 0}));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Notices(device), std::vector<Bytes>{});
    EXPECT_EQ(door.Commands.size(), 1u);
  }
  // Door choice: door 258 with the echo bytes; a step past the last door
  // comes back to the first.
  {
    TRSDevice& device = Controller(4);
    RightsReader& reader = Reader(device);
    FakeDoor d258(258), d259(259);
    reader.SetAccessPointRights({{0, &d258, 1}, {0, &d259, 1}});
    Notices(device);
    ASSERT_TRUE(Initiative(8, {2, 1, 0xAA, 0xBB, 0}));
    ASSERT_TRUE(Initiative(8, {3, 1, 0xAA, 0xBB, 1}));
    EXPECT_EQ(Notices(device),
              (std::vector<Bytes>{{14, 2, 1, 0xAA, 0xBB}, {14, 2, 1, 0xAA, 0xBB}}));
    // A door not granted at the reader.
    ASSERT_TRUE(Initiative(8, {4, 1, 0xAA, 0xBB, 0}));
    EXPECT_EQ(Notices(device), (std::vector<Bytes>{{3, 0}}));
  }
  // Zone request: a loop item, a partition item.
  {
    TRSDevice& device = Controller(4);
    RightsReader& reader = Reader(device);
    FakePartition partition;
    partition.Number = 0x0104;
    reader.SetPartitionRights({{&partition, 1}});
    TRSShl loop;
    loop.RSAddress = uint64_t{1} << 24 | uint64_t{17} << 8 | 3;
    FakePartition item;
    item.Number = 300;
    Notices(device);
    reader.ZoneItem = &loop;
    ASSERT_TRUE(Initiative(9, {4, 1, 0, 0, 0, 0, 1}));
    reader.ZoneItem = &item;
    ASSERT_TRUE(Initiative(9, {4, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Notices(device), (std::vector<Bytes>{{9, 4, 1, 3, 17, 0}, {9, 4, 1, 44, 1, 0}}));
    EXPECT_EQ(reader.ZoneSteps, (std::vector<int32_t>{1, 1}));
  }
}

// Access reports of a controller: the key by code or by index, the access
// zone an index names (one of this call's when the device has none), and
// reports that carry no key.
TEST_F(ReaderInitiativesRoad, AccessReportsOfAController) {
  testing::AccessCreators creators;
  int zonesAlive = 0;
  struct CountedZone : TAccessZoneView {
    explicit CountedZone(int& alive) : alive_(alive) { ++alive_; }
    ~CountedZone() override { --alive_; }
    int& alive_;
  };
  SetAccessCreator(otAccessZone,
                   [&zonesAlive] { return std::make_unique<CountedZone>(zonesAlive); });
  TRSDevice& device = Controller(4);
  RightsReader& reader = Reader(device);
  const uint8_t r = Element(reader);
  FakeMark& key = Key(7, kCode);
  std::vector<int32_t> zoneNumbers;
  std::vector<bool> numberForms;
  device.OnAccessEvent = [&](int32_t code, uint8_t, TDateTime, TAbstractRSObj*, TAbstractRSObj*,
                             TDataInitiative*, const TAccessDataContrl& access, TAbstractRSObj**,
                             TAbstractRSObj*, bool numberForm, bool) {
    events.push_back({code, access.Key});
    zoneNumbers.push_back(access.Zone ? access.Zone->Number : -1);
    numberForms.push_back(numberForm);
  };
  const struct {
    const char* what;
    Bytes data;  // from the event code on
    TMark* key;
    int32_t zone;
    bool numberForm;
  } cases[] = {
      {"by code, zone 0x0203", {28, r, 0, 0x11, 2, 3, 4, 5, 6, 7, 8, 3, 2}, &key, 0x0203, false},
      {"by index 5", {28, r, 0, 0, 5, 0}, nullptr, 5, true},
      {"index 0xFFFF names no zone", {28, r, 0, 0, 0xFF, 0xFF}, nullptr, -1, true},
      {"31 carries no key", {31, r, 0, 0x11, 2, 3, 4, 5, 6, 7, 8, 3, 2}, nullptr, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    zoneNumbers.clear();
    numberForms.clear();
    ASSERT_TRUE(Deliver(kAddress, kEventMessage, c.data));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Key, c.key);
    EXPECT_EQ(zoneNumbers[0], c.zone);
    EXPECT_EQ(numberForms[0], c.numberForm);
    // The zone made for the call is gone with it.
    EXPECT_EQ(zonesAlive, 0);
  }
  SetAccessCreator(otAccessZone, nullptr);
}

// A notice 17 stays within one frame: the full-state entries that do not
// fit are left off.
TEST_F(ReaderInitiativesRoad, ANoticeOfManyStatesFitsOneFrame) {
  // 300 partition states the list can hold.
  std::string document =
      "<status_devices><state number=\"251\" name=\"b\" priority=\"3\" pultpriority=\"1\"/>"
      "</status_devices><status_razdels>";
  for (int s = 1; s <= 300; ++s)
    document += "<state number=\"" + std::to_string(s) +
                "\" name=\"s\" priority=\"1\" pultpriority=\"-1\"/>";
  LoadDocument(document + "</status_razdels>");
  TRSDevice& device = Controller(13);
  FakeMark& key = Key(9, kCode);
  FakePartition partition;
  partition.Number = 1;
  for (int32_t s = 1; s <= 300; ++s) partition.FullStates->AddState(otLoop, s, 0, s);
  ASSERT_EQ(partition.FullStates->Records().size(), 300u);
  FakeMark::TDecision granted;
  granted.Result = 0;
  granted.Partitions = {{&partition, 1}};
  key.Script(nullptr, 0, granted);
  Notices(device);
  ASSERT_TRUE(Initiative(14, {1, 0, 0x11, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
  const std::vector<Bytes> notices = Notices(device);
  // A controller repeats an event the line was slow to take (a loaded
  // sanitizer run): each repetition is answered alike.
  ASSERT_FALSE(notices.empty());
  for (const Bytes& n : notices) EXPECT_EQ(n, notices[0]);
  // Kind, element byte and data behind address, length, 0 and 43, with
  // the check byte the line adds: 255 bytes, every entry whole (states 1,
  // 2, ... in order, the last one not cut).
  const Bytes& notice = notices[0];
  EXPECT_EQ(notice.size() + 4 + 1, 255u);
  const std::size_t head = 2 + 4 + 8;
  ASSERT_GT(notice.size(), head);
  for (std::size_t i = head; i < notice.size(); ++i)
    EXPECT_EQ(notice[i], static_cast<uint8_t>(i - head + 1));
  EXPECT_EQ(notices[0][0], 17);
}

}  // namespace
}  // namespace kes::model
