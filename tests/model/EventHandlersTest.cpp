// The event road of the core objects: the windows of the handlers, the
// main window's callbacks, the translation to other devices on a recording
// line, the scripts started (through the recording host) and the access
// bookkeeping of readers, keys, access zones and employees.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CoreComp/ConsoleRecords.h"
#include "model/base/AccessData.h"
#include "model/base/AccessObjects.h"
#include "model/base/TranslateEvent.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "model/rs/VideoObjects.h"
#include "platform/Exception.h"
#include "script/CoreCollection.h"
#include "script/RenameCollectEvent.h"
#include "script/TypeElement.h"
#include "tests/model/RSObjectsSupport.h"
#include "tests/model/RecordingLines.h"

namespace kes::model {
namespace {

using script::TEvent;
using script::TGpEvent;
using testing::Address;
using testing::Subscription;

// TDateTime values are counted in days, so a minute is 1/1440 of one. The tests build event ages
// as Now0 minus a number of these.
constexpr double kMinute = 1.0 / (24 * 60);

// A run as the test compares it: script name, event, qualifier kind and ID.
struct Started {
  // Field order matters: the expected lists are written as {name, event, kind, ID}, such as
  // {"key", 90, 6, 12}. Kind and ID are both 0 for a run without a qualifier.
  std::string Name;
  int32_t Event, Kind, ID;
  bool operator==(const Started&) const = default;
};
// googletest prints a value through this operator when an expectation fails, so a mismatch between
// run lists shows names and numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Started& r) {
  return os << "{" << r.Name << " " << r.Event << " " << r.Kind << " " << r.ID << "}";
}

// The fixture freezes the clock at Now0, so an event's age is exact. Tests build objects on the
// recording line, hand an event to a handler, then read what was reached from two logs: the script
// runs in model.host and the frames in line. Both logs grow until cleared, so tests that loop over
// cases clear them first.
class EventRoad : public ::testing::Test, protected testing::RSObjectsHome {
 protected:
  // Members are initialised before the constructor body runs, so Now0 already holds its value here
  // although it is declared further down.
  EventRoad() { clock.now = Now0; }
  // Members die in reverse order of declaration, which would destroy the groups before the events.
  // Resetting the events here makes them go first, in the order they were created, while the
  // groups and the line still exist.
  ~EventRoad() override {
    for (auto& e : events) e.reset();
  }

  // A catalogue event the main window knows.
  TEvent* Event(int32_t id) {
    // The vector holds pointers, so an event keeps its address when the vector grows, and the raw
    // pointers in owner.Events and in the groups stay valid. Calling this twice with one ID makes
    // a second event: the catalogue entry then points to the later one, while an earlier group
    // keeps its own.
    events.push_back(std::make_unique<TEvent>());
    events.back()->SetID(id);
    owner.Events[id] = events.back().get();
    return events.back().get();
  }
  // Each ID also goes into the main window's catalogue through Event(), so owner.Events[id] can be
  // used once a group naming that ID has been made.
  TGpEvent* Group(std::initializer_list<int32_t> ids) {
    groups.push_back(std::make_unique<TGpEvent>());
    for (int32_t id : ids) groups.back()->AddMember(Event(id));
    return groups.back().get();
  }
  // Runs come back in the order the scripts were started, so comparing whole vectors checks the
  // order as well as the content.
  std::vector<Started> Runs() const {
    std::vector<Started> runs;
    for (const auto& r : model.host.Runs)
      runs.push_back({r.Info.Name, r.Event.EventNumber, r.Event.RelatedType, r.Event.RelatedID});
    return runs;
  }
  // The frames queued on line 1 for the device byte.
  std::vector<TFrame> FramesTo(uint8_t device) const {
    // The first byte of a frame is the address of the device it goes to. The length is tested
    // first because an empty frame has no byte 0 to read.
    std::vector<TFrame> frames;
    for (const auto& s : line.SentFrames)
      if (s.Frame.Length() > 0 && s.Frame[0] == device) frames.push_back(s.Frame);
    return frames;
  }
  // The address parts are line, central panel, device and element. With panel 0 the device sits
  // directly on the line, and element 0 stands for the device itself, not one of its loops.
  std::unique_ptr<TRSDevice> Device(uint8_t address, int32_t id) {
    auto device = std::make_unique<TRSDevice>();
    device->SetID(id);
    device->SetSession(&lines);
    device->SetAddressTree(Address(1, 0, address, 0));
    return device;
  }

  const TDateTime Now0 = platform::EncodeDate(2026, 5, 14) + platform::EncodeTime(10, 20, 30, 0);
  testing::RecordingLines lines;
  // This reference is bound from lines, so lines has to stay declared above it.
  testing::RecordingLine& line = lines.Line(1);
  std::vector<std::unique_ptr<TEvent>> events;
  std::vector<std::unique_ptr<TGpEvent>> groups;
};

// What one HandleEvent call reached: the callback, the target device's
// line, the scripts.
TEST_F(EventRoad, DeviceEventWindowAndKind) {
  // One event code, 77, goes in with different ages and kinds. The callback is told in each case,
  // while translation and scripts have separate age rules: translation needs an event younger than
  // two minutes or one without a time, and scripts need one not older than two minutes or the
  // force flag.
  auto device = Device(5, 50);
  auto target = std::make_unique<TRSCoreKesObj>(4);
  target->SetSession(&lines);
  target->SetAddress(Address(1, 0, 9, 0));
  testing::FakePartition partition;
  partition.Number = 3;
  partition.TranslateTable()->Add(target.get(), Group({77}));
  device->Partitions.AddObject(&partition);
  device->AddSubscription(Subscription(77, 0, 0, 1, "on device"));
  int notified = 0;
  // The parameters are checked inside the callback, so a wrong one fails under the trace of its
  // case. The counter matters too: without it, a callback that is never called would pass
  // unnoticed.
  device->OnEventNotify = [&](TAbstractRSObj* sender, int32_t, TDateTime, uint64_t, uint8_t,
                              int32_t code, uint8_t, TEvent* event, TEvent*, TAbstractRSObj* source,
                              const std::string& frame) {
    ++notified;
    EXPECT_EQ(sender, device.get());
    EXPECT_EQ(source, device.get());
    EXPECT_EQ(code, 77);
    EXPECT_EQ(event, nullptr);  // no element type, no rename
    EXPECT_EQ(frame, "raw");
  };

  const struct {
    const char* Case;
    uint8_t Kind;
    // A time of 0 and an old time behave differently. The event without a time is still translated
    // but starts no script, while the one three minutes old does neither unless forced, and force
    // brings back the scripts alone.
    double MinutesOld;  // -1: time 0
    bool Force;
    bool Translated, Fired;
  } kCases[] = {
      {"kind 12 is only reported", 12, 1, false, false, false},
      {"one minute old", 4, 1, false, true, true},
      {"three minutes old", 4, 3, false, false, false},
      {"three minutes old, forced", 4, 3, true, false, true},
      {"no time", 4, -1, false, true, false},
      {"exactly at the window: neither fresh nor old", 4, 2, false, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Case);
    line.SentFrames.clear();
    model.host.Runs.clear();
    notified = 0;
    // A negative age selects time 0. Otherwise the age is taken from the frozen clock, so 2 gives
    // a time exactly on the edge of the window, where scripts still run and translation has
    // already stopped.
    const TDateTime time = c.MinutesOld < 0 ? 0 : Now0 - c.MinutesOld * kMinute;
    device->OnDeviceEvent(device.get(), 50, time, device->RSAddress, c.Kind, 77, 0, device.get(),
                          "raw", c.Force);
    EXPECT_EQ(notified, 1);
    const std::vector<TFrame> frames = FramesTo(9);
    // One translation queues two frames for the target, so 2 means a single match and not two.
    // ASSERT stops the test here, before frames[0] is read from an empty vector.
    ASSERT_EQ(frames.size(), c.Translated ? 2u : 0u);
    if (c.Translated) {
      // Code, the sender's element and device, the partition's number.
      EXPECT_EQ(frames[0][5], 77);
      EXPECT_EQ(frames[0][7], 5);
      EXPECT_EQ(frames[0][8], 3);
    }
    EXPECT_EQ(Runs().size(), c.Fired ? 1u : 0u);
  }
}

// Follows code 40 through partition tables to two targets, at device addresses 8 and 9. The
// address a frame carries shows which table entry matched, and byte 8 shows which partition it
// went through.
TEST_F(EventRoad, TranslationThroughPartitions) {
  auto device = Device(5, 50);
  TRSShl& loop = *[&] {
    device->AddZone(3, 1, Address(1, 0, 5, 1));
    return device->GetLoop(0);
  }();
  auto targetA = std::make_unique<TRSCoreKesObj>(4);
  auto targetB = std::make_unique<TRSCoreKesObj>(4);
  targetA->SetSession(&lines);
  targetB->SetSession(&lines);
  targetA->SetAddress(Address(1, 0, 8, 0));
  targetB->SetAddress(Address(1, 0, 9, 0));
  testing::FakePartition first, second;
  first.SetID(1);
  second.SetID(2);
  first.Number = 1;
  second.Number = 2;
  TGpEvent* other = Group({12});
  TGpEvent* both = Group({40});
  // The first table knows just code 12, so event 40 finds nothing there and the search has to go
  // on to the second partition.
  first.TranslateTable()->Add(targetA.get(), other);
  second.TranslateTable()->Add(targetB.get(), both);
  second.TranslateTable()->Add(targetA.get(), both);  // not reached: one match a table

  const TDateTime fresh = Now0 - kMinute;
  // A loop in both partitions: only the second translates 40.
  loop.Partitions.AddObject(&first);
  loop.Partitions.AddObject(&second);
  loop.OnDeviceEvent(&loop, 1, fresh, loop.RSAddress, 4, 40, 1, &loop, "", false);
  EXPECT_EQ(FramesTo(8).size(), 0u);
  ASSERT_EQ(FramesTo(9).size(), 2u);
  EXPECT_EQ(FramesTo(9)[0][6], 1);  // the loop's element byte
  EXPECT_EQ(FramesTo(9)[0][8], 2);  // through the second partition

  // A device in two partitions that both translate: the first alone.
  first.TranslateTable()->Add(targetA.get(), both);
  line.SentFrames.clear();
  device->Partitions.AddObject(&first);
  device->Partitions.AddObject(&second);
  device->OnDeviceEvent(device.get(), 50, fresh, device->RSAddress, 4, 40, 0, device.get(), "",
                        false);
  EXPECT_EQ(FramesTo(8).size(), 2u);
  EXPECT_EQ(FramesTo(9).size(), 0u);

  // A sender behind a central panel translates nothing; with IgnorePanel
  // it does.
  auto remote = Device(6, 60);
  remote->SetAddressTree(Address(1, 4, 6, 0));
  line.SentFrames.clear();
  // The tables used are those of the device's partitions, as remote belongs to none. What blocks
  // the call is the panel number 4 in the sender's address, and the last argument lifts that
  // block.
  device->TranslateEvent(remote.get(), 40, fresh, device.get(), false);
  EXPECT_TRUE(line.SentFrames.empty());
  device->TranslateEvent(remote.get(), 40, fresh, device.get(), true);
  EXPECT_EQ(FramesTo(8).size(), 2u);

  // A partition and a camera use their own tables, once; the camera
  // without a partition number.
  for (TOwnerRsObj* object : std::initializer_list<TOwnerRsObj*>{&second, nullptr}) {
    TVideoCam camera;
    TOwnerRsObj& source = object ? *object : camera;
    if (!object) {
      camera.TranslateTable()->Add(targetB.get(), both);
      camera.TranslateTable()->Add(targetB.get(), both);
    }
    line.SentFrames.clear();
    // The sender is null here: a partition or a camera translates on its own behalf, with no
    // device address behind the event.
    source.TranslateEvent(nullptr, 40, fresh, &source, false);
    ASSERT_EQ(FramesTo(9).size(), 2u);
    EXPECT_EQ(FramesTo(9)[0][8], object ? 2 : 0);
  }
  // Locals declared later are destroyed first, so the device and its loop outlive both partitions.
  // Emptying the lists here leaves them no pointer to a partition that is gone.
  loop.Partitions.Clear();
  device->Partitions.Clear();
}

// The qualifier kinds used are 6 for a key, 7 for an access level and 20 for an employee. The loop
// stores just two numbers, KeyID and MasterID. The key is looked up by the first, the level comes
// from the key, and a subscription runs when its kind and ID match what was found.
TEST_F(EventRoad, ScriptsOfALoopTheirQualifiersAndPartitions) {
  auto device = Device(5, 50);
  device->AddZone(3, 1, Address(1, 0, 5, 1));
  TRSShl& loop = *device->GetLoop(0);
  script::TCoreCollection keys, employees;
  testing::FakeMark key;
  key.SetID(12);
  TKesPersonal person;
  person.SetID(30);
  TAccessLevelView level;
  level.SetID(7);
  key.SetOwner(&person);
  key.SetLevel(&level);
  // Grow returns the index of the slot it adds, which SetItem then fills.
  keys.SetItem(keys.Grow(1), &key);
  employees.SetItem(employees.Grow(1), &person);
  // The collections are registered with the device alone, yet the loop's KeyID 12 and MasterID 30
  // resolve, so the lookup has to reach the device's collections from the loop.
  device->SetOwnerCollection(6, &keys);
  device->SetOwnerCollection(20, &employees);
  testing::FakePartition partition;
  partition.SetID(2);
  loop.Partitions.AddObject(&partition);
  loop.AddSubscription(Subscription(90, 0, 0, 1, "plain"));
  loop.AddSubscription(Subscription(90, 6, 12, 2, "key"));
  loop.AddSubscription(Subscription(90, 7, 7, 3, "level"));
  loop.AddSubscription(Subscription(90, 20, 30, 4, "owner"));
  partition.AddSubscription(Subscription(90, 0, 0, 5, "partition"));

  const struct {
    const char* Case;
    int32_t KeyID, MasterID;
    // The partition's run has kind 0 but still carries the employee: {"partition", 90, 0, 30}.
    // With MasterID 0 the same subscription gives ID 0. The loop's own scripts come before the
    // partition's.
    std::vector<Started> Runs;
  } kCases[] = {
      {"no key, no employee", 0, 0, {{"plain", 90, 0, 0}, {"partition", 90, 0, 0}}},
      {"the key of the last command",
       12,
       30,
       {{"plain", 90, 0, 0},
        {"key", 90, 6, 12},
        {"level", 90, 7, 7},
        {"owner", 90, 20, 30},
        {"partition", 90, 0, 30}}},
      {"the employee alone",
       0,
       30,
       {{"plain", 90, 0, 0}, {"owner", 90, 20, 30}, {"partition", 90, 0, 30}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Case);
    model.host.Runs.clear();
    loop.KeyID = c.KeyID;
    loop.MasterID = c.MasterID;
    // The loop's handler is the device's: the device is told.
    int deviceTold = 0, loopTold = 0;
    device->OnEventNotify = [&](auto&&...) { ++deviceTold; };
    loop.OnEventNotify = [&](auto&&...) { ++loopTold; };
    loop.OnDeviceEvent(&loop, loop.ID(), Now0, loop.RSAddress, 4, 90, 1, &loop, "", false);
    EXPECT_EQ(Runs(), c.Runs);
    EXPECT_EQ(deviceTold, 1);
    EXPECT_EQ(loopTold, 0);
  }
  loop.Partitions.Clear();
  // Both collections are locals declared after the device, so they are destroyed before it and
  // have to be taken back first.
  device->DropOwnerCollection(6);
  device->DropOwnerCollection(20);
}

// A console record carries its event as bytes: the code at offset 1 and the time at offset 258.
// Type 2 within the window is handled as a live event. Beyond the window it is reported as type 4
// and starts nothing. The window is OldTimeCounter, in minutes.
TEST_F(EventRoad, ConsoleRecords) {
  auto device = Device(5, 50);
  device->AddSubscription(Subscription(61, 0, 0, 1, "61"));
  device->AddSubscription(Subscription(62, 0, 0, 2, "62"));
  auto target = std::make_unique<TRSCoreKesObj>(4);
  target->SetSession(&lines);
  target->SetAddress(Address(1, 0, 9, 0));
  testing::FakePartition partition;
  partition.TranslateTable()->Add(target.get(), Group({61}));
  device->Partitions.AddObject(&partition);

  const struct {
    const char* Case;
    uint8_t Kind;
    // A value of -1 means that the code is read from the data. With 62 given, the scripts and the
    // record take 62, but the frames are still expected although the table knows only 61:
    // translation goes by the code in the data.
    int32_t Code;
    double MinutesOld;
    int OldTimeCounter;
    uint8_t ToldKind;
    bool Translated;
    std::vector<std::string> Fired;
    uint8_t RecordCode;
  } kCases[] = {
      {"type 2, fresh: the record's code", 2, -1, 1, 3, 2, true, {"61"}, 61},
      {"type 2, a code of its own", 2, 62, 1, 3, 2, true, {"62"}, 62},
      {"type 2 beyond the window", 2, -1, 4, 3, 4, false, {}, 61},
      {"type 4 is reported only", 4, -1, 1, 3, 4, false, {}, 61},
      {"a window of 120 minutes", 2, -1, 100, 120, 2, true, {"61"}, 61},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Case);
    model.host.Runs.clear();
    line.SentFrames.clear();
    owner.OldTimeCounter = c.OldTimeCounter;
    TConsoleEventData data{};
    data[0] = 5;
    data[1] = 61;
    const TDateTime time = Now0 - c.MinutesOld * kMinute;
    // The time is copied as the raw bytes of a TDateTime, since the data is a plain byte array in
    // which offset 258 need not be aligned for a double.
    std::memcpy(data.data() + 258, &time, sizeof time);
    lines::TConsoleEvent record;
    record.EventCode = 0;
    uint8_t told = 0;
    device->OnEventRecordNotify = [&](TAbstractRSObj*, uint8_t kind, uint64_t,
                                      const TConsoleEventData&, TEvent*, TEvent*, TAbstractRSObj*,
                                      int32_t) { told = kind; };
    device->OnDeviceEventRecord(device.get(), c.Kind, device->RSAddress, data, device.get(),
                                &record, c.Code);
    EXPECT_EQ(told, c.ToldKind);
    EXPECT_EQ(FramesTo(9).size(), c.Translated ? 2u : 0u);
    std::vector<std::string> fired;
    for (const Started& r : Runs()) fired.push_back(r.Name);
    EXPECT_EQ(fired, c.Fired);
    // The record starts with code 0, so this shows that the handler fills it in, also in the cases
    // where nothing is translated or started.
    EXPECT_EQ(record.EventCode, c.RecordCode);
  }
  device->Partitions.Clear();
}

// OldTimeCounter has to fit 16 bits without a sign. At 65535, a record 65000 minutes old, about 45
// days, is still inside the window and starts its script; 65536 and -1 raise a range error.
TEST_F(EventRoad, OldTimeCounterLimits) {
  auto device = Device(5, 50);
  device->AddSubscription(Subscription(61, 0, 0, 1, "61"));
  TConsoleEventData data{};
  data[1] = 61;
  const TDateTime time = Now0 - 65000 * kMinute;
  std::memcpy(data.data() + 258, &time, sizeof time);
  owner.OldTimeCounter = 65535;
  device->HandleEventRecord(device.get(), 2, 0, data, device.get(), nullptr, -1);
  EXPECT_EQ(Runs().size(), 1u);
  for (int32_t minutes : {65536, -1}) {
    owner.OldTimeCounter = minutes;
    EXPECT_THROW(device->HandleEventRecord(device.get(), 2, 0, data, device.get(), nullptr, -1),
                 platform::ERangeError);
  }
  // A record time that is no number is old, never a crash.
  owner.OldTimeCounter = 3;
  // Every ordered comparison with NaN is false, so how the window test is phrased decides the
  // outcome. A test asking "is it older than the window" would let this record through as fresh.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::memcpy(data.data() + 258, &nan, sizeof nan);
  // The run from the 65535 case is still in the log and would make the check below fail.
  model.host.Runs.clear();
  device->HandleEventRecord(device.get(), 2, 0, data, device.get(), nullptr, -1);
  EXPECT_TRUE(Runs().empty());
}

// Two partitions take part. The one called, keyed, holds the last key and person, while the one
// passed as the source holds the subscriptions. The qualified scripts run only when both are
// combined.
TEST_F(EventRoad, PartitionEvents) {
  testing::FakePartition partition;
  partition.SetID(2);
  testing::FakeMark key;
  key.SetID(12);
  TKesPersonal person;
  person.SetID(30);
  key.SetOwner(&person);
  partition.AddSubscription(Subscription(243, 0, 0, 1, "plain"));
  partition.AddSubscription(Subscription(243, 6, 12, 2, "key"));
  partition.AddSubscription(Subscription(243, 20, 30, 3, "person"));
  partition.AddSubscription(Subscription(245, 20, 30, 4, "other code"));
  int told = 0;
  partition.OnPartitionEventNotify = [&](auto&&...) { ++told; };

  const struct {
    const char* Case;
    int32_t Code;
    bool WithKey, WithPerson, Force;
    double MinutesOld;
    std::vector<std::string> Fired;
  } kCases[] = {
      {"arming by a key", 243, true, true, false, 1, {"plain", "key", "person"}},
      {"by an employee", 243, false, true, false, 1, {"plain", "person"}},
      {"old", 243, true, true, false, 5, {}},
      {"old, forced", 243, false, false, true, 5, {"plain"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Case);
    // A new partition for each case starts without a last key or person, so nothing carries over
    // from the case before.
    testing::FakePartition keyed;
    keyed.SetID(2);
    keyed.SetLastKey(c.WithKey ? &key : nullptr);
    keyed.SetLastPerson(c.WithPerson ? &person : nullptr);
    told = 0;
    model.host.Runs.clear();
    // This counts into the same variable as the source partition's callback, so an expected count
    // of 1 also shows that the two are not both told.
    keyed.OnPartitionEventNotify = [&](auto&&...) { ++told; };
    // Age and force act on the scripts alone. The notification is expected once in each case, also
    // for the event five minutes old.
    keyed.OnStateEvent(&keyed, 2, Now0 - c.MinutesOld * kMinute, 1, c.Code, 0, &partition, nullptr,
                       c.Force);
    EXPECT_EQ(told, 1);
    std::vector<std::string> fired;
    for (const Started& r : Runs()) fired.push_back(r.Name);
    EXPECT_EQ(fired, c.Fired);
  }
}

// The access fixture: device 5 on line 1 with a reader, a key with its
// owner and level, a door and two access zones.
class AccessRoad : public EventRoad {
 protected:
  // Grants every request and notes who asked, so a test can count the checks. The list is mutable
  // because the overridden method is const.
  class Level : public TAccessLevelView {
   public:
    bool FindRightForReader(const TCoreKesObj* reader, const TMark* key) const override {
      Rights.emplace_back(reader, key);
      return true;
    }
    mutable std::vector<std::pair<const TCoreKesObj*, const TMark*>> Rights;
  };
  // Counts the resets of the pass confirmation, which has no other visible effect in these tests.
  class Key : public testing::FakeMark {
   public:
    void ResetPassConfirmation() override { ++Resets; }
    int Resets = 0;
  };
  // Notes the keys passed to the two hooks. The address of the key is compared, so the very same
  // key object has to arrive.
  class Device4 : public TRSDevice {
   public:
    void OnAccessGranted(TMark* key, TCoreKesObj*) override { Granted.push_back(key); }
    void OnPassDone(TMark* key, TCoreKesObj*) override { Passed.push_back(key); }
    std::vector<TMark*> Granted, Passed;
  };

  // The access data describes a live event of kind 4: the key at the door, entering zone there.
  // Tests change single fields of access before calling Pass, so the order of these lines matters
  // little, but the key needs its owner and level for the employee to be moved and the right to be
  // checked.
  AccessRoad() {
    device.SetID(50);
    device.SetSession(&lines);
    device.SetAddressTree(Address(1, 0, 5, 0));
    reader.SetAddress(Address(1, 0, 5, 1));
    key.SetID(12);
    key.Code = {1, 2, 3, 4, 5, 6, 7, 8};
    key.CodeText = "0102";
    person.SetID(30);
    level.SetID(7);
    key.SetOwner(&person);
    key.SetLevel(&level);
    door.Number = 4;
    here.Number = 21;
    there.Number = 22;
    here.SetID(121);
    there.SetID(122);
    access.MessageKind = 4;
    access.Key = &key;
    access.Door = &door;
    access.Direction = TAccessDataContrl::kEntry;
    access.Zone = &there;
    personals.SetItem(personals.Grow(1), &person);
    // Employees are found by ID through the main window, which the pass by command relies on:
    // there the reader knows just the number 30.
    owner.Personals = &personals;
  }
  // The collection belongs to this class and dies before the owner in the base class, so the
  // owner's pointer is cleared first.
  ~AccessRoad() override { owner.Personals = nullptr; }

  // A time of 0 selects Now0, so an event without a time cannot be sent through this helper. The
  // last argument of the handler, which skips the reader update, stays false; the test that needs
  // it calls the handler itself.
  void Pass(int32_t code, bool numberForm = false, TDateTime time = 0) {
    device.OnAccessEvent(code, 1, time ? time : Now0, &reader, &device, nullptr, access, nullptr,
                         &device, numberForm, false);
  }

  Device4 device;
  TReaderView reader;
  Key key;
  TKesPersonal person;
  Level level;
  TAccessObject door{12};
  TAccessZoneView here, there;
  TAccessDataContrl access;
  script::TCoreCollection personals;
};

// Controllers of type 4 below version 200 and of type 16 below 105 send only the opening, 28. With
// the option on, the handler follows it with a pass, 32, for the same key and broadcasts the key
// with its zone. So type 4, version 150 runs "28" and "32", while version 200 runs "28" alone.
TEST_F(AccessRoad, AnOldControllerReportsThePassWithTheOpening) {
  device.AddSubscription(Subscription(28, 0, 0, 1, "28"));
  device.AddSubscription(Subscription(32, 0, 0, 2, "32"));
  const struct {
    const char* Case;
    int32_t Type, Version;
    uint8_t Option;
    std::vector<std::string> Fired;
  } kCases[] = {
      {"type 4 below 200", 4, 150, 1, {"28", "32"}},   {"type 4 from 200", 4, 200, 1, {"28"}},
      {"type 16 below 105", 16, 104, 1, {"28", "32"}}, {"type 16 from 105", 16, 105, 1, {"28"}},
      {"the option off", 4, 150, 0, {"28"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Case);
    owner.SysParams.OldAccessDevices = c.Option;
    device.DevType = c.Type;
    device.Version = c.Version;
    model.host.Runs.clear();
    lines.Broadcasts.clear();
    device.Granted.clear();
    device.Passed.clear();
    reader.GrantPending = true;
    Pass(28);
    std::vector<std::string> fired;
    for (const Started& r : Runs())
      if (r.Kind == 0) fired.push_back(r.Name);
    EXPECT_EQ(fired, c.Fired);
    EXPECT_FALSE(reader.GrantPending);
    EXPECT_EQ(device.Granted, std::vector<TMark*>{&key});
    // Whether a pass is expected is read from the case itself: two script names mean 28 was
    // followed by 32, and the pass hook and the broadcast must agree with that.
    const bool old = c.Fired.size() == 2;
    EXPECT_EQ(device.Passed.size(), old ? 1u : 0u);
    ASSERT_EQ(lines.Broadcasts.size(), old ? 1u : 0u);
    if (old) {
      // The escapes are octal, so \10 is the byte 8. The explicit length of 8 sets the size of the
      // string without relying on a terminator.
      EXPECT_EQ(lines.Broadcasts[0].Key, std::string("\1\2\3\4\5\6\7\10", 8));
      EXPECT_EQ(lines.Broadcasts[0].Zone, 22);
    }
  }
  // Without a zone the broadcast names none.
  access.Zone = nullptr;
  owner.SysParams.OldAccessDevices = 1;
  device.DevType = 4;
  device.Version = 150;
  lines.Broadcasts.clear();
  Pass(28);
  ASSERT_EQ(lines.Broadcasts.size(), 1u);
  EXPECT_EQ(lines.Broadcasts[0].Zone, 65535);
}

// Code 1547 starts its script without telling the main window. In the number form, code 28 is told
// as 28 while the scripts run for 270. No script is subscribed to 28 itself, so the lists hold the
// 270 runs alone.
TEST_F(AccessRoad, TheMainWindowAndTheKeyNumberFollowUps) {
  owner.SysParams.OldAccessDevices = 0;
  std::vector<int32_t> told;
  device.OnAccessNotify = [&](int32_t code, auto&&...) { told.push_back(code); };
  device.AddSubscription(Subscription(1547, 0, 0, 1, "1547"));
  // Three subscriptions compete for 270. With a key that has an owner, just the owner's runs, and
  // both the plain one and the key's stay silent.
  device.AddSubscription(Subscription(270, 0, 0, 2, "270 plain"));
  device.AddSubscription(Subscription(270, 20, 30, 3, "270 owner"));
  device.AddSubscription(Subscription(270, 6, 12, 4, "270 key"));

  Pass(1547);
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(Runs(), (std::vector<Started>{{"1547", 1547, 0, 0}}));

  const struct {
    const char* Case;
    TMark* Key;
    std::vector<std::string> Fired;
  } kCases[] = {
      {"without a key", nullptr, {"270 plain"}},
      {"a key with its owner: the owner's alone", &key, {"270 owner"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Case);
    access.Key = c.Key;
    model.host.Runs.clear();
    told.clear();
    Pass(28, true);
    EXPECT_EQ(told, std::vector<int32_t>{28});
    std::vector<std::string> fired;
    for (const Started& r : Runs()) fired.push_back(r.Name);
    EXPECT_EQ(fired, c.Fired);
  }

  // An old event is told and fires nothing.
  model.host.Runs.clear();
  told.clear();
  Pass(28, true, Now0 - 4 * kMinute);
  EXPECT_EQ(told, std::vector<int32_t>{28});
  EXPECT_TRUE(Runs().empty());
}

// The employee starts in here and passes into there. The zone left reports 1136 because it became
// empty, and the zone entered reports 1133 because it became occupied. Subscriptions are placed on
// all three objects for all three codes, so a code sent to the wrong object would show up as an
// extra run.
TEST_F(AccessRoad, APassMovesTheEmployeeAndAnnouncesTheZones) {
  owner.AccessDllLoaded = true;
  person.SetAccessZone(&here);
  here.BecameEmpty = true;
  there.BecameOccupied = true;
  there.TimeStamp = 5;
  access.Direction = TAccessDataContrl::kExit;
  for (TOwnerRsObj* object : std::initializer_list<TOwnerRsObj*>{&device, &here, &there}) {
    // The names of the key scripts leave out the code, so runs called "there key" are told apart
    // by their event number, 1133 or 32.
    const std::string name = object == &device ? "device" : object == &here ? "here" : "there";
    for (int32_t code : {32, 1133, 1136}) {
      object->AddSubscription(
          Subscription(code, 0, 0, code * 10 + 1, (name + " " + std::to_string(code)).c_str()));
      object->AddSubscription(Subscription(code, 6, 12, code * 10 + 2, (name + " key").c_str()));
    }
  }
  Key waiting;
  reader.SetLastKey(&key);
  reader.SetPendingPassKey(&waiting);
  Pass(32);

  // The order is part of the check: the plain scripts of 32 come first, then the zone events with
  // their key scripts, and the key scripts of 32 last. Zone here gets no run for 32, since the
  // pass belongs to the zone entered.
  EXPECT_EQ(Runs(), (std::vector<Started>{
                        {"device 32", 32, 0, 0},
                        {"there 32", 32, 0, 0},
                        {"here 1136", 1136, 0, 0},
                        {"here key", 1136, 6, 12},
                        {"there 1133", 1133, 0, 0},
                        {"there key", 1133, 6, 12},
                        {"device key", 32, 6, 12},
                        {"there key", 32, 6, 12},
                    }));
  // The plug-in is told the code, the door and the direction.
  ASSERT_EQ(owner.PluginEvents.size(), 1u);
  // The plug-in gets the key's text form and not its bytes, and the door's number as text. The
  // exit direction arrives as 2.
  EXPECT_EQ(owner.PluginEvents[0].KeyCode, "0102");
  EXPECT_EQ(owner.PluginEvents[0].Door, "4");
  EXPECT_EQ(owner.PluginEvents[0].Direction, 2);
  // The zones and the employee.
  EXPECT_EQ(person.AccessZone(), &there);
  // The zone left is stamped with the time of the pass, while the stamp of the zone entered, set
  // to 5 above, goes back to 0.
  EXPECT_EQ(here.TimeStamp, Now0);
  EXPECT_EQ(there.TimeStamp, 0);
  EXPECT_EQ(there.LastReader(), &reader);
  EXPECT_EQ(there.LastPassTime, Now0);
  EXPECT_EQ(there.LastKeyID, 12);
  EXPECT_EQ(level.Rights.size(), 1u);
  // The reader and the keys.
  EXPECT_EQ(reader.LastKey(), nullptr);
  EXPECT_EQ(reader.PendingPassKey(), nullptr);
  EXPECT_EQ(device.Passed, std::vector<TMark*>{&key});
  EXPECT_EQ(key.Resets, 1);
  // Two keys are involved: the one in the event and the one the reader was waiting for. Both have
  // their confirmation reset, and the reader lets go of its pointers to them.
  EXPECT_EQ(waiting.Resets, 1);
  EXPECT_EQ(reader.LastAccessEvent, 32);

  // A direction beyond a byte is a range error for the plug-in's call.
  access.Direction = 256;
  EXPECT_THROW(Pass(32), platform::ERangeError);
}

// Without a key the employee comes from the command: the reader keeps MasterID 30 and the flag
// CommandPass. A pass moves the person, and so does an opening when the reader's previous event
// was an opening too. The command is then used up: the flag is cleared and MasterID becomes 0.
TEST_F(AccessRoad, ADoorOpenedByCommandTakesItsEmployeeIn) {
  access.Key = nullptr;
  const struct {
    const char* Case;
    int32_t Code, LastEvent;
    bool Moved;
  } kCases[] = {
      {"a pass", 32, 0, true},
      {"an opening after an opening", 28, 28, true},
      {"a first opening", 28, 0, false},
      {"another event", 30, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Case);
    person.SetAccessZone(nullptr);
    there.TimeStamp = 0;
    reader.CommandPass = true;
    reader.MasterID = 30;
    reader.CompID = 3;
    // This is what separates the two openings: with 28 remembered the second 28 counts as the
    // pass, with 0 it is just the first opening.
    reader.LastAccessEvent = c.LastEvent;
    owner.SysParams.OldAccessDevices = 0;
    Pass(c.Code);
    EXPECT_EQ(person.AccessZone(), c.Moved ? &there : nullptr);
    EXPECT_EQ(there.TimeStamp, c.Moved ? Now0 : 0);
    EXPECT_EQ(reader.CommandPass, !c.Moved);
    EXPECT_EQ(reader.MasterID, c.Moved ? 0 : 30);
    // The event is remembered whether or not anyone moved, so a first opening prepares the next
    // one.
    EXPECT_EQ(reader.LastAccessEvent, c.Code);
  }
}

// The key pointers are let go only for a pass of kind 4 without the skip flag. Kind 12 and the
// skip flag each keep both keys and leave the device's hooks uncalled.
TEST_F(AccessRoad, ReaderBookkeepingOfDeviceReportsOnly) {
  owner.SysParams.OldAccessDevices = 0;
  Key waiting;
  const struct {
    const char* Case;
    int32_t Code;
    uint8_t Kind;
    bool Skip;
    bool Cleared;  // last key and waiting key let go, the device told
  } kCases[] = {
      {"a pass reported by the device", 32, 4, false, true},
      {"a pass with the reader update skipped", 32, 4, true, false},
      {"a pass from a console record of type 4", 32, 12, false, false},
      {"an opening skipped: the grant still ends", 28, 4, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Case);
    access.MessageKind = c.Kind;
    reader.SetLastKey(&key);
    reader.SetPendingPassKey(&waiting);
    reader.GrantPending = true;
    device.Passed.clear();
    device.Granted.clear();
    device.OnAccessEvent(c.Code, 1, Now0, &reader, &device, nullptr, access, nullptr, &device,
                         false, c.Skip);
    EXPECT_EQ(reader.LastKey(), c.Cleared ? nullptr : &key);
    EXPECT_EQ(reader.PendingPassKey(), c.Cleared ? nullptr : &waiting);
    EXPECT_EQ(device.Passed.size(), c.Cleared ? 1u : 0u);
    EXPECT_TRUE(device.Granted.empty());
    // The grant ends with any opening, even a skipped one, whereas a pass leaves it pending. The
    // hook for granted access still stays silent in the skipped case.
    EXPECT_EQ(reader.GrantPending, c.Code != 28);
  }
  // The waiting key is a local and dies before the fixture's reader, so the reader's pointer to it
  // is dropped here.
  reader.SetPendingPassKey(nullptr);
}

// The fifth number of a video event is its code. The camera's event also runs the scripts of its
// partition, after its own, and each object tells its own callback once.
TEST_F(EventRoad, CamerasAndVideoSystemsReportThroughTheirHandler) {
  TVideoCam camera;
  TVideoSyst system;
  testing::FakePartition partition;
  camera.Partitions.AddObject(&partition);
  camera.AddSubscription(Subscription(1204, 0, 0, 1, "camera"));
  partition.AddSubscription(Subscription(1204, 0, 0, 2, "partition"));
  system.AddSubscription(Subscription(1201, 0, 0, 3, "system"));
  int cameraTold = 0, systemTold = 0;
  camera.OnEventNotify = [&](auto&&...) { ++cameraTold; };
  system.OnEventNotify = [&](auto&&...) { ++systemTold; };
  camera.ProcessVideoEvent({0, 0, 0, 0, 1204, 24});
  system.ProcessVideoEvent({0, 0, 0, 0, 1201, 0});
  EXPECT_EQ(cameraTold, 1);
  EXPECT_EQ(systemTold, 1);
  std::vector<std::string> fired;
  for (const Started& r : Runs()) fired.push_back(r.Name);
  EXPECT_EQ(fired, (std::vector<std::string>{"camera", "partition", "system"}));
  camera.Partitions.Clear();
}

// Renames through the element types: the main window hears the renamed
// code, the scripts the received one; a loop whose own renames found no
// target is renamed by its partitions.
class RenamedRoad : public EventRoad {
 protected:
  RenamedRoad() {
    // The element types are requested through this callback as kind 0. BindTypeElement depends on
    // it, so the fixture sets it before a test binds anything.
    core->OnRequestObject = [this](int32_t kind, TAbstractRSObj*& out) {
      if (kind == 0) out = &types;
    };
  }
  // The callback captures this and hands out types, which is destroyed with the fixture, so it is
  // removed before that.
  ~RenamedRoad() override { core->OnRequestObject = nullptr; }
  // Adds an element type with the events it allows. Group() also puts these events into the
  // catalogue, so this has to run before a rename reads owner.Events.
  void Describe(int32_t id, int32_t kind, int32_t code, std::initializer_list<int32_t> events) {
    script::TTypeElement* element = types.FindOrAdd(id);
    element->SetElementType(kind);
    element->SetDeviceInfo({code, 0, 0, 0, 0});
    element->SetEventGroup(Group(events));
  }
  script::TTypeElementCollection types;
};

// The loop renames 50 to 51 and its partition 60 to 61 and 51 to 61. Code 50 must arrive as 51: if
// the partition were asked after the loop's own rename, the main window would hear 61. Code 60 has
// no rename in the loop, so the partition's applies.
TEST_F(RenamedRoad, TheMainWindowHearsTheRenamedCode) {
  Describe(1, otLoop, TRSShl::kDefaultElementType, {50, 51, 60});
  Describe(2, otPartition, 0, {51, 60, 61});
  auto device = Device(5, 50);
  device->AddZone(3, 1, Address(1, 0, 5, 1));
  TRSShl& loop = *device->GetLoop(0);
  loop.BindTypeElement();
  testing::FakePartition partition;
  partition.SetID(2);
  partition.BindTypeElement();
  loop.Partitions.AddObject(&partition);
  loop.RenameList()->AddRename(owner.Events[50], owner.Events[51]);
  partition.RenameList()->AddRename(owner.Events[60], owner.Events[61]);
  // Would rename the loop's 51 again, were the partitions asked.
  partition.RenameList()->AddRename(owner.Events[51], owner.Events[61]);
  loop.AddSubscription(Subscription(50, 0, 0, 1, "50"));
  loop.AddSubscription(Subscription(60, 0, 0, 2, "60"));
  int32_t told = 0;
  TEvent* toldTarget = nullptr;
  // The callback is set on the device because a loop reports through its device's handler. It
  // notes the code and the target event, which have to agree.
  device->OnEventNotify = [&](TAbstractRSObj*, int32_t, TDateTime, uint64_t, uint8_t, int32_t code,
                              uint8_t, TEvent*, TEvent* target, TAbstractRSObj*,
                              const std::string&) {
    told = code;
    toldTarget = target;
  };
  const struct {
    int32_t Received, Told, Target;
    const char* Fired;
  } kCases[] = {
      {50, 51, 51, "50"},  // the loop's own rename; its partitions are not asked
      {60, 61, 61, "60"},  // no rename of the loop's: the partition's
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Received);
    model.host.Runs.clear();
    loop.OnDeviceEvent(&loop, 1, Now0, loop.RSAddress, 4, c.Received, 1, &loop, "", false);
    EXPECT_EQ(told, c.Told);
    ASSERT_NE(toldTarget, nullptr);
    EXPECT_EQ(toldTarget->ID(), c.Target);
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0].Name, c.Fired);
  }
  loop.Partitions.Clear();
}

// This controller is old enough for its opening to be followed by a pass, and its rename list
// turns 32 back into 28. If the follow-up were decided by the renamed code, that 28 would bring
// another pass, and so on without end.
TEST_F(RenamedRoad, AReplayedPassRenamedToAnOpeningIsNotReplayedAgain) {
  Describe(1, otDevice, 4, {28, 32});
  TRSDevice device;
  device.SetSession(&lines);
  device.SetAddressTree(Address(1, 0, 5, 0));
  device.DevType = 4;
  device.Version = 150;
  device.BindTypeElement();
  device.RenameList()->AddRename(owner.Events[32], owner.Events[28]);
  device.AddSubscription(Subscription(28, 0, 0, 1, "28"));
  testing::FakeMark key;
  key.SetID(12);
  key.Code = {1, 2};
  TAccessDataContrl access;
  access.MessageKind = 4;
  access.Key = &key;
  std::vector<int32_t> told;
  device.OnAccessNotify = [&](int32_t code, auto&&...) { told.push_back(code); };
  device.OnAccessEvent(28, 1, Now0, nullptr, &device, nullptr, access, nullptr, &device, false,
                       false);
  // The first 28 is the opening itself, the second is the added pass after its rename. The script
  // for 28 runs both times, so for access events the scripts follow the renamed code.
  EXPECT_EQ(told, (std::vector<int32_t>{28, 28}));
  std::vector<std::string> fired;
  for (const Started& r : Runs())
    if (r.Kind == 0) fired.push_back(r.Name);
  EXPECT_EQ(fired, (std::vector<std::string>{"28", "28"}));
  // One broadcast means one added pass; a further round would have sent another.
  EXPECT_EQ(lines.Broadcasts.size(), 1u);
}

}  // namespace
}  // namespace kes::model
