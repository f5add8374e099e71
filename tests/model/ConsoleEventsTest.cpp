// Console records through a device's event processing on a line worked
// through a central panel: which object each record reaches and with what
// state, the raw message a record embeds, and the panel's access events
// (key, reader, door zone, access zone, partitions and groups by key).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "model/base/AccessData.h"
#include "model/base/Collections.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/DeviceCommandsSupport.h"
#include "tests/model/ReaderDoubles.h"

namespace kes::model {
namespace {

using testing::Address;
using Bytes = std::vector<uint8_t>;
// The device behind console 1 of line 1.
constexpr uint64_t kAt = Address(1, 1, 5, 0);

// States and events are separate lists, and the cases rely on the difference. Device state 203 has
// no entry among the device events, while 250 has one, and output event 128 leads to a state with
// a different number, 409.
constexpr const char* kConsoleDocument = R"(
<status_devices>
  <state number="40" name="a" priority="2" pultpriority="1"/>
  <state number="203" name="w" priority="2" pultpriority="1"/>
  <state number="250" name="b" priority="2" pultpriority="1"/>
  <state number="251" name="c" priority="2" pultpriority="1"/>
</status_devices>
<status_shleifs>
  <state number="3" name="a" priority="2" pultpriority="1"/>
  <state number="250" name="b" priority="2" pultpriority="1"/>
</status_shleifs>
<status_outkeys>
  <state number="409" name="a" priority="2" pultpriority="1"/>
  <state number="250" name="b" priority="2" pultpriority="1"/>
</status_outkeys>
<status_readers>
  <state number="27" name="a" priority="2" pultpriority="1"/>
  <state number="28" name="b" priority="2" pultpriority="1"/>
  <state number="250" name="c" priority="2" pultpriority="1"/>
</status_readers>
<status_doors>
  <state number="27" name="a" priority="2" pultpriority="1"/>
  <state number="28" name="b" priority="2" pultpriority="1"/>
</status_doors>
<event_shleifs><event number="3"/></event_shleifs>
<event_outkeys><event number="128"/></event_outkeys>
<event_devices><event number="40"/><event number="250"/></event_devices>
)";

// A console record; `count` other than -1 is the data length whatever the
// data given (bytes past it are stale).
lines::TConsoleEvent Record(uint8_t type, uint8_t device, uint8_t code, const Bytes& data,
                            int count = -1, uint8_t console = 1) {
  // The record starts zeroed, so data bytes that are not given read as 0 and not as leftovers.
  lines::TConsoleEvent r{};
  r.ConsoleAddress = console;
  r.Kind = type;
  r.DeviceAddress = device;
  r.EventCode = code;
  // Length and contents are set independently. Record(2, 5, 3, {3}, 0) holds a 3 in its first data
  // byte but declares no data, which shows whether the reader respects the length.
  r.DataCount = static_cast<uint8_t>(count < 0 ? data.size() : count);
  std::copy_n(data.begin(), std::min(data.size(), sizeof r.Data), r.Data);
  r.Time = platform::Now();
  return r;
}

// One call of OnDeviceEventRecord as it was received. The pointers are not owned and are
// meaningful only while the home that recorded them exists.
struct Told {
  TAbstractRSObj* Sender;
  TAbstractRSObj* Source;
  uint8_t Kind;
  uint64_t Address;
  int32_t Code;
};

// A type-4 device behind console 1 of line 1 (mode 2) with loop 3, output 1
// and readers 1 and 2.
struct ConsoleHome : testing::DeviceCommandsHome {
  ConsoleHome() : DeviceCommandsHome(kConsoleDocument) {
    line = &Line(2);
    device = Device(4, kAt);
    device->AddZone(otLoop, 3, Address(1, 1, 5, 3));
    device->AddZone(otOutput, 1, Address(1, 1, 5, 1));
    // A reader's number and the last part of its address differ: readers 1 and 2 sit at 11 and 12.
    // Records name a reader by number.
    device->AddZone(otReader, 1, Address(1, 1, 5, 11));
    device->AddZone(otReader, 2, Address(1, 1, 5, 12));
    Watch(*device);
    // Frames sent while the device was being built are dropped, so the tests see only what an
    // event caused.
    line->SentFrames.clear();
  }
  void Watch(TRSDevice& d) {
    d.OnDeviceEventRecord = [this](TAbstractRSObj* sender, uint8_t kind, uint64_t address,
                                   const TConsoleEventData& data, TAbstractRSObj* source,
                                   lines::TConsoleEvent* record, int32_t code) {
      // A null record is reported as a failure, and the next check then avoids dereferencing it,
      // so the remaining cases can still run.
      EXPECT_NE(record, nullptr);
      EXPECT_EQ(data[1], record ? record->EventCode : 0);
      told.push_back({sender, source, kind, address, code});
    };
  }
  bool Process(const lines::TConsoleEvent& r) {
    // The frame is empty because everything the processing needs is in the record.
    return device->ProcessEvent(TFrame{}, &r, -1, false, platform::Now());
  }
  // GetLoop wants an index, so the loop number 3 is translated first.
  TRSShl* Loop() const { return device->GetLoop(device->IndexOfLoopNumber(3)); }
  TRSOutKey* Output() const { return device->GetOutput(0); }
  testing::FakeReader* Reader(int i) const {
    // The cast gives null for a reader of another class. It works here because `creators` supplies
    // the readers that AddZone makes.
    return dynamic_cast<testing::FakeReader*>(device->GetReader(i));
  }
  // Members are constructed before the constructor's body runs, so the creators are in place when
  // the readers are added. Being declared before `device`, they are also destroyed after it.
  testing::ReaderCreators creators;
  testing::RecordingLine* line = nullptr;
  std::unique_ptr<TRSDevice> device;
  std::vector<Told> told;
};

TEST(ConsoleEventsTest, EventRecordsReachTheirObject) {
  enum class Target { None, Device, Loop, Output };
  // A case that leaves `sent` out expects an empty list, so an unexpected frame fails it too.
  // `before` is the device's state before the event; `state` is that of the object reached.
  const struct {
    const char* what;
    lines::TConsoleEvent record;
    Target target = Target::None;
    int32_t code = -1;
    uint64_t address = 0;
    int32_t before = TRSDevice::kNoConnection;
    int32_t state = TRSDevice::kNoConnection;  // of the target
    std::vector<Bytes> sent = {};
  } cases[] = {
      {"a device event of type 2 sets the state", Record(2, 5, 40, {}), Target::Device, -1, kAt,
       250, 40},
      {"a device event of type 4 leaves it", Record(4, 5, 40, {}), Target::Device, -1, kAt, 250,
       250},
      {"250 is told, never applied", Record(2, 5, 250, {}), Target::Device, -1, kAt, 40, 40},
      {"a loop event", Record(2, 5, 3, {3}), Target::Loop, -1, Address(1, 1, 5, 3), 250, 3},
      {"a loop event of length 0 stops", Record(2, 5, 3, {3}, 0), Target::None},
      {"a loop event for element 0 is the device's", Record(2, 5, 3, {0}), Target::Device, -1, kAt,
       250, 250},
      {"an output's state", Record(2, 5, 128, {1, 9}), Target::Output, 403, Address(1, 1, 5, 1),
       250, 409},
      {"203 recomputes and resets without being a device event",
       Record(2, 5, 203, {}),
       Target::Device,
       -1,
       kAt,
       250,
       250,
       {{5, 23, 0, 3}}},
      {"an unknown record type", Record(3, 5, 40, {}), Target::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh home for each case, because states, told events and sent frames would otherwise
    // carry over.
    ConsoleHome home;
    home.device->SetState(c.before);
    // The loop is kept under watch even when nothing should be reached, since a record could
    // change its state without telling anyone.
    const int32_t loopBefore = home.Loop()->State;
    home.Process(c.record);
    TRSCoreKesObj* object = nullptr;
    if (c.target == Target::Device) object = home.device.get();
    if (c.target == Target::Loop) object = home.Loop();
    if (c.target == Target::Output) object = home.Output();
    // Records that must stop early are finished here: nothing was told, and there is no object to
    // compare.
    if (!object) {
      EXPECT_TRUE(home.told.empty());
      EXPECT_EQ(home.Loop()->State, loopBefore);
      continue;
    }
    ASSERT_EQ(home.told.size(), 1u);
    EXPECT_EQ(home.told[0].Source, object);
    EXPECT_EQ(home.told[0].Kind, c.record.Kind);
    EXPECT_EQ(home.told[0].Code, c.code);
    // The address told is that of the object reached. A loop event gives the loop's address ending
    // in 3, while element 0 falls back to the device's address ending in 0.
    EXPECT_EQ(home.told[0].Address, c.address);
    EXPECT_EQ(object->State, c.state);
    std::vector<Bytes> sent;
    for (const auto& s : home.line->SentFrames) sent.push_back(testing::ToBytes(s.Frame));
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(ConsoleEventsTest, AnEventOfADeviceBehindThePanelReachesThatDevice) {
  ConsoleHome home;
  auto panel = home.Device(0, Address(1, 1, 0, 0));
  auto sub = home.Device(4, Address(1, 1, 7, 0));
  panel->AddSubDevice(sub.get());
  // The hook is set on the panel alone. The event of the device behind it comes out there, with
  // that device as the sender.
  home.Watch(*panel);
  // Device address 7 in the record selects the sub-device; the panel itself is at 0.
  const lines::TConsoleEvent r = Record(2, 7, 40, {});
  ASSERT_TRUE(panel->ProcessEvent(TFrame{}, &r, 2, false, platform::Now()));
  ASSERT_EQ(home.told.size(), 1u);
  EXPECT_EQ(home.told[0].Sender, sub.get());
  EXPECT_EQ(home.told[0].Address, Address(1, 1, 7, 0));
  EXPECT_EQ(sub->State, 40);
  // The panel passes the event on without taking over its state.
  EXPECT_EQ(panel->State, TRSDevice::kNoConnection);
  // Locals are destroyed in reverse order, so `sub` goes before `panel`. Taking it out first keeps
  // the panel from holding a pointer to a destroyed device.
  panel->RemoveSubDevice(sub.get());
}

TEST(ConsoleEventsTest, AnEmbeddedMessageGoesOnAsARawFrame) {
  // The frame is an address, a length, the event code 14 and then the data, closed by one more
  // byte. Five data bytes give 5 + 3 = 8 as the length and 9 bytes in all. For 255 the sum would
  // be 258, so it is cut to 254, with 255 bytes in all. Device 128 is replaced by the console's
  // address, 3.
  const struct {
    uint8_t device;
    int count;
    Bytes frame;  // the first 8 bytes of it
    std::size_t length;
  } cases[] = {
      {128, 5, {3, 8, 14, 0, 2, 3, 4, 5}, 9},
      {7, 5, {7, 8, 14, 0, 2, 3, 4, 5}, 9},
      // The message is cut to what a frame holds.
      {7, 255, {7, 254, 14, 0, 2, 3, 4, 5}, 255},
  };
  for (const auto& c : cases) {
    ConsoleHome home;
    // An optional tells a handler that was never called from one that was given an empty frame.
    std::optional<std::string> seen;
    home.device->OnInitiative = [&](TAbstractRSObj*, TAbstractRSObj*, const std::string& frame) {
      seen = frame;
      return true;
    };
    Bytes data{0, 2, 3, 4, 5};
    // Everything after the five real bytes is 9. A frame that ran past the declared length would
    // therefore end in 9 and not in the 0 checked below.
    data.resize(255, 9);
    lines::TConsoleEvent r = Record(6, c.device, 14, data, c.count, 3);
    home.Process(r);
    ASSERT_TRUE(seen.has_value());
    ASSERT_EQ(seen->size(), c.length);
    EXPECT_EQ(testing::ToBytes(seen->substr(0, 8)), c.frame);
    EXPECT_EQ(static_cast<uint8_t>(seen->back()), 0);
  }
}

TEST(ConsoleEventsTest, DroppedRecordsReachNothing) {
  ConsoleHome home;
  // Without a record there is nothing to process, and the call reports that by returning false.
  EXPECT_FALSE(home.device->ProcessEvent(TFrame{}, nullptr, 2, false, platform::Now()));
  int accessEvents = 0;
  // The lambda takes whatever arguments the event has, because only the number of calls matters
  // here.
  home.device->OnAccessEvent = [&](auto&&...) { ++accessEvents; };
  // Access events too short for their key form.
  for (const auto& r : {Record(2, 5, 28, {1, 0, 0, 4, 0}, 0), Record(2, 5, 28, {1, 0}, 2),
                        Record(2, 5, 28, {1, 0, 0}, 3), Record(2, 5, 28, {1, 0, 7, 7, 7, 7}, 10)})
    home.Process(r);
  // The first record has all five bytes of the index form but declares length 0. The last declares
  // 10, which ends right after the 8 code bytes and before the index; 11 is the shortest coded
  // event accepted in the cases below.
  EXPECT_EQ(accessEvents, 0);
  EXPECT_TRUE(home.told.empty());
}

// The panel's access events.
struct AccessHome : ConsoleHome {
  AccessHome() {
    keys.SetItems(std::make_shared<script::TCoreItemArray>(script::TCoreItemArray{&key}));
    device->SetOwnerCollection(otKey, &keys);
    key.SetID(70);
    key.Code = {1, 2, 3, 4, 5, 6, 7, 8};
    zones.FindOrCreate(otAccessZone, 44);
    modelZone = dynamic_cast<TAccessZoneView*>(zones.Item(0));
    // Records refer to the zone by this 4, not by the 44 it was created with.
    modelZone->SetGIndex(4);
    device->AccessZones = &zones;
    // Not an old access controller: a door's zone may be dropped.
    device->Version = 200;
    // Creating the model's zone above must not count. From here on Made shows only the zones made
    // while an event is processed.
    creators.Made = 0;
    linkZone.SetGIndex(6);
    // The zone's number is copied inside the handler because a zone made for one event no longer
    // exists when the test looks at the result. The stored zone pointer is compared only for zones
    // that live on.
    device->OnAccessEvent = [this](int32_t code, uint8_t mode, TDateTime, TAbstractRSObj* reader,
                                   TAbstractRSObj* target, TDataInitiative*,
                                   const TAccessDataContrl& access, TAbstractRSObj** extra,
                                   TAbstractRSObj*, bool numberForm, bool) {
      EXPECT_EQ(mode, 2);
      EXPECT_EQ(target, device.get());
      EXPECT_TRUE(extra && !*extra);
      events.push_back({code, reader, access.Key, access.Zone,
                        access.Zone ? access.Zone->Number : -1, access.Door, numberForm});
    };
  }
  // The key collection is a member of this struct and is destroyed before the device, which
  // belongs to the base. The device has to let go of it first.
  ~AccessHome() { device->DropOwnerCollection(otKey); }
  struct Event {
    int32_t Code;
    TAbstractRSObj* Reader;
    TMark* Key;
    TAccessZoneView* Zone;
    int32_t ZoneNumber;
    TAccessObject* Door;
    bool NumberForm;
  };
  testing::FakeMark key;
  TKesMarkObjectCollection keys;
  TAddingObjCollection zones;
  TAccessZoneView* modelZone = nullptr;
  TAccessObject door{otAccessPoint};
  TAccessZoneView linkZone;
  std::vector<Event> events;
};

// The short form names no key: the element, two zero bytes, then the zone index low byte first.
// ByIndex(2, 4) gives 2, 0, 0, 4, 0.
Bytes ByIndex(uint8_t element, uint16_t index) {
  return {element, 0, 0, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
}
Bytes ByCode(uint8_t element, const Bytes& code, uint16_t index) {
  // With an 8-byte code the element is at 0, the code at 2-9 and the index at 10-11. The buffer is
  // cut back to 10 bytes before the index is appended, so the two bytes added land right behind
  // the code.
  Bytes data(2 + code.size() + 2, 0);
  data[0] = element;
  std::copy(code.begin(), code.end(), data.begin() + 2);
  data.resize(2 + code.size());
  data.push_back(static_cast<uint8_t>(index));
  data.push_back(static_cast<uint8_t>(index >> 8));
  return data;
}

TEST(ConsoleEventsTest, AccessEventsNameKeyReaderAndZone) {
  const Bytes known{1, 2, 3, 4, 5, 6, 7, 8}, unknown{9, 9, 9, 9, 9, 9, 9, 9};
  enum class Zone { None, Link, Model, Temporary };
  // Index 0xFFFF stands for no zone given. Otherwise an index is compared with the zone of the
  // reader's door and with the model's zones, and a temporary zone is made when neither has it.
  const struct {
    const char* what;
    lines::TConsoleEvent record;
    bool withDoor = true;
    int reader = 0;  // index; -1 none
    bool key = false;
    Zone zone = Zone::None;
    int32_t zoneNumber = -1;
    bool numberForm = true;
  } cases[] = {
      {"index 0xFFFF keeps the door's zone", Record(2, 5, 28, ByIndex(1, 0xFFFF)), true, 0, false,
       Zone::Link, 6},
      {"an index of a model zone, no door", Record(2, 5, 28, ByIndex(2, 4)), false, 1, false,
       Zone::Model, 4},
      {"an index of no zone makes one", Record(2, 5, 28, ByIndex(0, 9)), false, 0, false,
       Zone::Temporary, 9},
      {"element 3 names no reader", Record(2, 5, 28, ByIndex(3, 0xFFFF)), true, -1, false,
       Zone::None},
      {"a code drops the door's zone of another number", Record(2, 5, 28, ByCode(1, known, 0xFFFF)),
       true, 0, true, Zone::None, -1, false},
      {"but not for 27", Record(2, 5, 27, ByCode(1, known, 0xFFFF)), true, 0, true, Zone::Link, 6,
       false},
      {"nor when the index is the zone's", Record(2, 5, 28, ByCode(1, unknown, 6)), true, 0, false,
       Zone::Link, 6, false},
      // The index's high byte is past the data: it reads 0, and the index
      // is 4 whatever the stale byte says.
      {"an 11-byte coded event", Record(2, 5, 28, ByCode(1, unknown, 0x1204), 11), false, 0, false,
       Zone::Model, 4, false},
      {"a record of code and element alone", Record(2, 5, 28, {1}), true, 0, false, Zone::Link, 6,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AccessHome home;
    // Both readers get the same zone and a pending grant, so a case that addresses reader 2
    // differs from one for reader 1 only in the reader reported.
    for (int i : {0, 1}) {
      home.Reader(i)->Zone = &home.linkZone;
      home.Reader(i)->Door = c.withDoor ? &home.door : nullptr;
      home.Reader(i)->GrantPending = true;
    }
    home.Process(c.record);
    // The count is back to one right after processing, even in the case that made a zone: a
    // temporary zone lives only as long as its event.
    EXPECT_EQ(testing::CountedZone::Alive, 1);  // the model's zone
    ASSERT_EQ(home.events.size(), 1u);
    const AccessHome::Event& e = home.events[0];
    EXPECT_EQ(e.Code, c.record.EventCode);
    // Elements 1 and 2 are the readers at index 0 and 1. Element 0 is reported with the first
    // reader, and element 3 with none.
    TRSComponentDevice* reader = c.reader < 0 ? nullptr : home.device->GetReader(c.reader);
    EXPECT_EQ(e.Reader, reader);
    EXPECT_EQ(e.Key, c.key ? &home.key : nullptr);
    EXPECT_EQ(e.NumberForm, c.numberForm);
    EXPECT_EQ(e.ZoneNumber, c.zoneNumber);
    // The door is known only through the reader, so an event that names no reader has no door
    // either, even when both readers have one.
    EXPECT_EQ(e.Door, reader && c.withDoor ? &home.door : nullptr);
    EXPECT_EQ(home.creators.Made, c.zone == Zone::Temporary ? 1 : 0);
    if (c.zone == Zone::Link) {
      EXPECT_EQ(e.Zone, &home.linkZone);
    }
    if (c.zone == Zone::Model) {
      EXPECT_EQ(e.Zone, home.modelZone);
    }
    if (reader) {
      // The event code itself becomes the reader's state, and the door below takes the same one.
      EXPECT_EQ(reader->State, c.record.EventCode);
      auto* view = dynamic_cast<TReaderView*>(reader);
      EXPECT_EQ(view->LastKey(), c.key ? &home.key : nullptr);
      // The pending grant is used up only by a key that was recognised. An unknown code, or a
      // record without one, leaves it set.
      EXPECT_EQ(view->GrantPending, !c.key);
      if (c.withDoor) {
        EXPECT_EQ(home.door.State, c.record.EventCode);
      }
    }
  }
  // Each home is gone by now and took its model zone with it, so a count above zero would mean a
  // zone that nobody freed.
  EXPECT_EQ(testing::CountedZone::Alive, 0);
}

TEST(ConsoleEventsTest, AMarkedKeyRaisesTheSecondEvent) {
  AccessHome home;
  // Bit 24 of the key's Config is what causes the extra event; the record itself is an ordinary 28
  // with a known code.
  home.key.Config |= 1 << 24;
  home.Process(Record(2, 5, 28, ByCode(1, home.key.Code, 0xFFFF)));
  // The order is fixed: the access event itself comes first, and 1547 follows for the same key.
  ASSERT_EQ(home.events.size(), 2u);
  EXPECT_EQ(home.events[0].Code, 28);
  EXPECT_EQ(home.events[1].Code, 1547);
  EXPECT_EQ(home.events[1].Key, &home.key);
}

TEST(ConsoleEventsTest, AKeyAtTheReaderGivesTheGrantedPartitionItsEmployee) {
  const struct {
    const char* what;
    bool owner, granted;
    int32_t master;
    bool key;
  } cases[] = {
      {"granted, with an employee", true, true, 900, true},
      {"granted, without one", false, true, 0, false},
      {"refused", true, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AccessHome home;
    TKesPersonal owner;
    owner.SetID(900);
    if (c.owner) home.key.SetOwner(&owner);
    testing::FakePartition partition;
    testing::FakeMark::TDecision decision;
    // A result of 0 means granted. Only then does the decision name a partition, so in the refused
    // case there is nothing to pass the employee to.
    decision.Result = c.granted ? 0 : TMark::kNoRights;
    if (c.granted) decision.Partitions.push_back({&partition, 1});
    // The key's decision is scripted, so the test depends on what is done with the answer and not
    // on the rules that produce it.
    home.key.Script(nullptr, TMark::kRequestBoth, decision);
    home.Process(Record(2, 5, 34, ByCode(1, home.key.Code, 0xFFFF)));
    ASSERT_EQ(home.key.Calls.size(), 1u);
    EXPECT_EQ(home.key.Calls[0].Reader, home.device->GetReader(0));
    EXPECT_EQ(home.key.Calls[0].Request, TMark::kRequestBoth);
    // The partition gets the owner's ID, 900, and the key together. A granted key without an
    // employee sets neither.
    EXPECT_EQ(partition.MasterID, c.master);
    EXPECT_EQ(partition.Key, c.key ? &home.key : nullptr);
    // The event goes on to the access handler all the same.
    EXPECT_EQ(home.events.size(), 1u);
    // `owner` is declared after `home` and is destroyed first, so the key must drop its pointer
    // while both still exist.
    home.key.SetOwner(nullptr);
  }
}

// A partition that records what its event saw and holds one group.
class WatchedPartition : public testing::FakePartition {
 public:
  using FakePartition::FakePartition;
  // The group is reported only when one is set, and it is not owned. Count and access must agree,
  // since a caller uses the count as its limit.
  int32_t GroupCount() const override { return Group ? 1 : 0; }
  TCoreKesObj* GroupAt(int32_t index) const override { return index == 0 ? Group : nullptr; }
  TCoreKesObj* Group = nullptr;
};

TEST(ConsoleEventsTest, ArmingByKeyReachesThePartitionOrGroup) {
  // A partition receives the record's own code, while a group receives a translated one: 241
  // becomes 280 and 242 becomes 281. Index 5 matches neither the partition's 3 nor the group's 8,
  // so nobody is told.
  const struct {
    const char* what;
    uint8_t code;
    uint16_t index;
    bool withOwner;
    int32_t partitionEvent, groupEvent;  // -1: none
    int32_t person;                      // the last employee seen: 0 none
  } cases[] = {
      {"241 of a partition", 241, 3, true, 241, -1, 900},
      {"241 of a group", 241, 8, true, -1, 280, 900},
      {"242 of a group", 242, 8, false, -1, 281, 0},
      {"243 of a partition keeps no employee", 243, 3, true, 243, -1, 0},
      {"an index of neither", 241, 5, true, -1, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AccessHome home;
    TKesPersonal owner;
    owner.SetID(900);
    if (c.withOwner) home.key.SetOwner(&owner);
    WatchedPartition partition(otPartition), group(otPartitionGroup);
    partition.SetIndex(3);
    group.SetIndex(8);
    // The group can be reached in two ways: directly through the device's group collection, and as
    // a member of the partition when that one is armed.
    partition.Group = &group;
    TRSObjectCollection partitions(
        std::make_shared<script::TCoreItemArray>(script::TCoreItemArray{&partition}));
    TRSObjectCollection groups(
        std::make_shared<script::TCoreItemArray>(script::TCoreItemArray{&group}));
    home.device->Collection2 = &partitions;
    home.device->Collection3 = &groups;
    struct Seen {
      int32_t Code;
      TMark* Key;
      TKesPersonal* Person;
      TAbstractRSObj* Element;
    };
    std::vector<Seen> seenPartition, seenGroup;
    auto watch = [](WatchedPartition& p, std::vector<Seen>& seen) {
      // Key and person are read during the notification, because they are cleared once it returns.
      // Looking at the partition afterwards would show only nulls.
      p.OnPartitionEventNotify = [&p, &seen](TAbstractRSObj*, int32_t, TDateTime, int32_t,
                                             int32_t code, int32_t, TEvent*, TEvent*,
                                             TAbstractRSObj* element) {
        seen.push_back({code, p.Key, p.Person, element});
      };
    };
    watch(partition, seenPartition);
    watch(group, seenGroup);
    home.Process(Record(2, 5, c.code, ByCode(2, home.key.Code, c.index)));
    // Arming events are handled by the partition or group alone and do not go on to the access
    // handler.
    EXPECT_TRUE(home.events.empty());
    const bool toPartition = c.partitionEvent >= 0, toGroup = c.groupEvent >= 0;
    ASSERT_EQ(seenPartition.size(), toPartition ? 1u : 0u);
    ASSERT_EQ(seenGroup.size(), toGroup ? 1u : 0u);
    const Seen* seen = toPartition ? &seenPartition[0] : toGroup ? &seenGroup[0] : nullptr;
    if (seen) {
      EXPECT_EQ(seen->Code, toPartition ? c.partitionEvent : c.groupEvent);
      // A key without an owner is not passed on at all, although its code is known. The group then
      // sees neither a key nor a person.
      EXPECT_EQ(seen->Key, c.withOwner ? &home.key : nullptr);
      EXPECT_EQ(seen->Person ? seen->Person->ID() : 0, c.person);
      // Element 2 of the record is the second reader, at index 1.
      EXPECT_EQ(seen->Element, home.device->GetReader(1));
    }
    // The key and employee are the event's only.
    EXPECT_EQ(partition.Key, nullptr);
    EXPECT_EQ(partition.Person, nullptr);
    // Arming the partition hands the employee's ID down to its group as well. Event 243 has no
    // employee to hand down, and an event sent to the group directly leaves this field at 0.
    EXPECT_EQ(group.MasterID, toPartition && c.person ? 900 : 0);
    home.key.SetOwner(nullptr);
  }
}

}  // namespace
}  // namespace kes::model
