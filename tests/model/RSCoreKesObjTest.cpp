// RS-addressed objects: states and their notifications, the guarded apply
// against a moved clock, state requests, control packets and the script
// members, over a small parameter document and a recording line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/base/ScriptEvent.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/DescTables.h"
#include "model/params/ParamsDocument.h"
#include "model/params/StateNames.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/DocumentHome.h"
#include "tests/model/FakeOwner.h"
#include "tests/model/ModelDoubles.h"
#include "tests/model/RSObjectsSupport.h"
#include "tests/model/RecordingLines.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;
using testing::Address;

// Puts one TRSCoreKesObj through its calls and compares its state, its callbacks and whatever its
// neighbours recorded. SetState and ApplyState change the held states and reach callbacks, script
// subscriptions or partitions, while RequestState, QueryState and SendControlPacket go out through
// a session of recording lines. The state tables, the fake owner and the movable clock come from
// RSObjectsHome, which is built anew for each test, so a changed limit or moved clock can't leak
// into the next one. Objects local to a test body are gone before that home is torn down.
class RSObjectFixture : public ::testing::Test, protected testing::RSObjectsHome {};

TEST_F(RSObjectFixture, AFreshObject) {
  TRSCoreKesObj object(4);
  EXPECT_EQ(object.State, 250);
  EXPECT_EQ(object.ElementType, -1);
  EXPECT_FALSE(object.StateKnown);
  EXPECT_FALSE(object.StateReceived);
  EXPECT_EQ(object.Number, 0);
  EXPECT_EQ(object.Port, nullptr);
  object.SetAddress(Address(2, 0, 5, 7));
  EXPECT_EQ(object.GetPortAddressText(), " 2.0.5.7");
  EXPECT_EQ(object.GetElementNumber(), 7);
}

// State 10 has pultpriority 1 and state 11 has 2 in the device table, so 11 is kept beside 10
// instead of replacing it. Its priority of 9 against 5 then makes it the main state.
TEST_F(RSObjectFixture, TheSameStateTwiceNotifiesOnce) {
  TRSCoreKesObj object(4);
  object.SetID(12);
  object.SetAddress(Address(1, 0, 5, 0));
  std::vector<std::string> calls;
  object.OnStateChange = [&](TRSCoreKesObj* o, int32_t id, uint64_t address, int32_t state) {
    EXPECT_EQ(o, &object);
    EXPECT_EQ(id, 12);
    EXPECT_EQ(address, Address(1, 0, 5, 0));
    calls.push_back("state " + std::to_string(state));
  };
  object.OnFullStateChange = [&](TRSCoreKesObj*, int32_t, uint64_t, int32_t state) {
    calls.push_back("full " + std::to_string(state));
  };
  object.SetState(10);
  object.SetState(10);
  object.SetState(99);  // unknown to the devices' table: the list stays
  object.SetState(11);  // another class: both states kept, the heavier main
  // Each accepted change calls OnStateChange first and OnFullStateChange second. The repeated 10
  // and the unknown 99 add nothing, which leaves four calls for four SetState calls.
  EXPECT_EQ(calls, (std::vector<std::string>{"state 10", "full 10", "state 11", "full 11"}));
  EXPECT_EQ(object.State, 11);
  ASSERT_EQ(object.States().Count(), 2);
  // The source's address stands in the time field.
  EXPECT_EQ(object.States().Records()[0].time, static_cast<double>(Address(1, 0, 5, 0)));
  EXPECT_EQ(object.States().Records()[0].id, 12);
}

// The key and the employee are found by ID: KeyID 5 in the device's collection 6 and MasterID 7 in
// its collection 20. The collections are set on the parent device only, so the loop has to get at
// them through it.
TEST_F(RSObjectFixture, Event440CarriesTheObjectItsDevicePartitionKeyAndEmployee) {
  TRSCoreKesObj device(4);
  TRSCoreKesObj loop(3);
  loop.SetParentDevice(&device);
  testing::FakeMark key;
  key.SetID(5);
  TKesPersonal employee;
  employee.SetID(7);
  script::TCoreCollection keys, employees;
  // The collection needs a slot before SetItem can fill index 0.
  keys.Grow(1);
  keys.SetItem(0, &key);
  employees.Grow(1);
  employees.SetItem(0, &employee);
  device.SetOwnerCollection(6, &keys);
  device.SetOwnerCollection(20, &employees);
  loop.KeyID = 5;
  loop.MasterID = 7;
  testing::RecordingPartition first, second;
  first.SetID(1);
  second.SetID(2);
  loop.Partitions.AddObject(&first);
  loop.Partitions.AddObject(&second);
  testing::TestOwner computer(0);
  loop.SetComputer(&computer);
  loop.AddSubscription(testing::Subscription(440, 0, 0, 1, "onstate"));
  computer.AddSubscription(testing::Subscription(440, 0, 0, 2, "oncomputer"));

  // One state change runs two scripts: the loop's own subscription first, then the computer's.
  // Both get the same context, and of the two partitions the loop belongs to, the first one added
  // is named.
  loop.SetState(24);
  ASSERT_EQ(model.host.Runs.size(), 2u);
  EXPECT_EQ(model.host.Runs[0].Info.Name, "onstate");
  EXPECT_EQ(model.host.Runs[1].Info.Name, "oncomputer");
  for (const auto& run : model.host.Runs) {
    EXPECT_EQ(run.Event.EventNumber, 440);
    auto data = std::dynamic_pointer_cast<TScriptEvent>(run.Event.Context);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->Get(TScriptEvent::sObject), &loop);
    EXPECT_EQ(data->Get(TScriptEvent::sDevice), &device);
    EXPECT_EQ(data->Get(TScriptEvent::sPartition), &first);
    EXPECT_EQ(data->Get(TScriptEvent::sKey), &key);
    EXPECT_EQ(data->Get(TScriptEvent::sEmployee), &employee);
  }
  // A device reports itself; without keys or with no ID nothing is named.
  model.host.Runs.clear();
  device.AddSubscription(testing::Subscription(440, 0, 0, 3, "ondevice"));
  // The device has the collections but neither a KeyID nor a partition, so those two entries stay
  // null while it names itself as the device. No computer is set on it, hence the single run.
  device.SetState(10);
  ASSERT_EQ(model.host.Runs.size(), 1u);
  auto data = std::dynamic_pointer_cast<TScriptEvent>(model.host.Runs[0].Event.Context);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Get(TScriptEvent::sDevice), &device);
  EXPECT_EQ(data->Get(TScriptEvent::sKey), nullptr);
  EXPECT_EQ(data->Get(TScriptEvent::sPartition), nullptr);
}

// The steps share one object and depend on their order: 251 keeps whatever StateReceived was
// before, so it is tried once after a real state and once after 250 has cleared it.
TEST_F(RSObjectFixture, StateReceivedAndStateKnown) {
  TRSCoreKesObj object(4);
  const struct {
    const char* Step;
    bool Apply;  // ApplyState rather than SetState
    int32_t State;
    bool Received, Known;
  } kSteps[] = {
      {"a real state is received", false, 10, true, false},
      {"251 leaves it received", false, 251, true, false},
      {"250 clears it", false, 250, false, false},
      {"251 leaves it cleared", false, 251, false, false},
      {"0 as a state counts as none", false, 0, false, false},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.Step);
    object.SetState(s.State);
    EXPECT_EQ(object.StateReceived, s.Received);
    EXPECT_EQ(object.StateKnown, s.Known);
  }
  const struct {
    int32_t State;
    bool KnownAfter;
  } kApplied[] = {{10, true}, {0, false}, {250, false}, {-1, true}};  // -1: unknown, ignored
  for (const auto& a : kApplied) {
    SCOPED_TRACE(a.State);
    // Set to true before each row, so that a false afterwards can only come from ApplyState.
    // States 0 and 250 clear it; 10 leaves it set, and so does -1, which is not in the table.
    object.StateKnown = true;
    object.ApplyState(a.State, false, platform::Now(), 0);
    EXPECT_EQ(object.StateKnown, a.KnownAfter);
  }
}

// OldTimeCounter is the greatest accepted age in minutes. With a limit of 3, a state 4 minutes old
// is dropped when checkAge is true and applied when it is false. A limit of 0 still lets through a
// state stamped with the current time.
TEST_F(RSObjectFixture, ApplyStateAgainstAMovedClock) {
  const struct {
    int32_t Limit;
    double AgeMinutes;
    bool CheckAge;
    bool Applied;
  } kCases[] = {
      {3, 4, true, false},    {3, 4, false, true},     {3, 2, true, true},
      {120, 119, true, true}, {120, 121, true, false}, {0, 0, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.Limit) + " minutes, age " + std::to_string(c.AgeMinutes));
    owner.OldTimeCounter = c.Limit;
    TRSCoreKesObj object(4);
    // TDateTime counts days, so minutes are divided by 24 * 60; an age of 4 minutes is 4 / 1440 of
    // a day before the test clock.
    object.ApplyState(10, c.CheckAge, clock.now - c.AgeMinutes / (24 * 60), 0);
    EXPECT_EQ(object.State, c.Applied ? 10 : 250);
  }
  owner.OldTimeCounter = 65536;
  TRSCoreKesObj object(4);
  // 65536 is one more than 16 bits can hold. The limit is rejected even though checkAge is false,
  // and the object keeps its initial 250, so the exception comes before any change.
  EXPECT_THROW(object.ApplyState(10, false, clock.now, 0), platform::ERangeError);
  EXPECT_EQ(object.State, 250);
}

// The partition hears of a state only when the loop's table knows it, so 99 leaves no entry. The
// last call passes a state a whole day old, which gets through because checkAge is false, and that
// flag is handed on to the partition unchanged.
TEST_F(RSObjectFixture, ApplyStateTellsThePartitions) {
  TRSCoreKesObj loop(3);
  testing::RecordingPartition partition;
  partition.MasterID = 4;
  loop.Partitions.AddObject(&partition);
  loop.ApplyState(24, true, clock.now, 0);
  loop.ApplyState(99, true, clock.now, 9);  // unknown: ignored
  loop.ApplyState(25, false, clock.now - 1, 9);
  EXPECT_EQ(partition.Updates, (std::vector<std::string>{"check 1 state 24", "check 0 state 25"}));
  // The recorder's UpdateState doesn't touch MasterID, so the 9 is put there by the apply path
  // itself from the last argument.
  EXPECT_EQ(partition.MasterID, 9);
  EXPECT_EQ(partition.UpdatedBy, &loop);
}

// Either side may die first. A partition that goes takes itself out of the loop's list; a loop
// that goes tells its partitions, once each, so the partition's own end afterwards must not reach
// back to the loop.
TEST_F(RSObjectFixture, APartitionLeavesTheObjectsItHeld) {
  auto loop = std::make_unique<TRSCoreKesObj>(3);
  {
    testing::RecordingPartition partition;
    loop->Partitions.AddObject(&partition);
    EXPECT_EQ(loop->Partitions.CountAssigned(), 1);
  }
  EXPECT_EQ(loop->Partitions.CountAssigned(), 0);
  testing::RecordingPartition partition;
  loop->Partitions.AddObject(&partition);
  loop.reset();  // told, and no longer listed: nothing dangles
  EXPECT_EQ(partition.Destroyed, 1);
}

// A loop whose own request is recorded.
class RequestingLoop : public TRSCoreKesObj {
 public:
  RequestingLoop() : TRSCoreKesObj(3) {}
  // Stands in for the real request: it notes the force flag and sends nothing, so the tests can
  // tell whether a request got this far and with which flag.
  bool RequestLoopState(bool force) override {
    Asked.push_back(force);
    return Answer;
  }
  std::vector<bool> Asked;
  bool Answer = true;
};

// A request needs somebody interested, either a gateway subscriber or a partition. Given that, the
// state turns to 251 even without a line, but the loop is asked, and true returned, only when its
// port has one.
TEST_F(RSObjectFixture, RequestState) {
  const struct {
    const char* Name;
    int Subscribers;
    bool InPartition;
    bool Line;
    bool Result;
    int32_t StateAfter;
  } kCases[] = {
      {"no partition, no subscriber", 0, false, true, false, 250},
      {"a subscriber", 1, false, true, true, 251},
      {"a partition", 0, true, true, true, 251},
      {"no line", 1, false, false, false, 251},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    owner.GatewaySubscribers = c.Subscribers;
    testing::RecordingLines lines;
    if (c.Line) lines.Line(1);
    RequestingLoop loop;
    loop.SetSession(&lines);
    loop.SetAddress(Address(1, 0, 5, 3));
    loop.SetState(24);
    testing::RecordingPartition partition;
    if (c.InPartition) loop.Partitions.AddObject(&partition);
    EXPECT_EQ(loop.RequestState(true), c.Result);
    EXPECT_EQ(loop.Asked.size(), c.Result ? 1u : 0u);
    // With neither a subscriber nor a partition the state isn't touched and the 24 set above must
    // still stand. In the other rows the row's own 251 is expected, including the one that fails
    // for want of a line.
    EXPECT_EQ(loop.State, c.Result || c.Subscribers || c.InPartition ? c.StateAfter : 24);
    if (c.Result) {
      EXPECT_EQ(loop.States().Count(), 1);  // cleared, then 251
      EXPECT_EQ(loop.Asked[0], true);
    }
  }
  // QueryState asks only while 251 or 188 is held and the state is unknown.
  owner.GatewaySubscribers = 1;
  testing::RecordingLines lines;
  lines.Line(1);
  RequestingLoop loop;
  loop.SetSession(&lines);
  loop.SetAddress(Address(1, 0, 5, 3));
  int refreshed = 0;
  loop.OnStateChange = [&](TRSCoreKesObj*, int32_t, uint64_t, int32_t) { ++refreshed; };
  loop.SetState(24);
  EXPECT_FALSE(loop.QueryState());
  // 188 alone isn't enough: StateKnown has to be false as well, so the same state is tried with
  // the flag set and then cleared.
  loop.SetState(188);
  loop.StateKnown = true;
  EXPECT_FALSE(loop.QueryState());
  loop.StateKnown = false;
  EXPECT_TRUE(loop.QueryState());
  // QueryState passes force as false, unlike the RequestState(true) above, and the two refused
  // calls left no entry.
  EXPECT_EQ(loop.Asked, std::vector<bool>{false});
  EXPECT_GE(refreshed, 3);
}

// The first packet byte is the command. For 0x31 the second byte is overwritten with the running
// counter, so the 9 the caller puts there never goes out; the remaining bytes follow as given. The
// two refused sends use up no counter value.
TEST_F(RSObjectFixture, ControlPacketCounter) {
  testing::RecordingLines lines;
  testing::RecordingLine& line = lines.Line(1);
  TRSCoreKesObj device(4);
  EXPECT_EQ(device.SendControlPacket(std::string("\x31\x09\x09\x07", 4), 1200), -1);  // no manager
  device.SetSession(&lines);
  device.SetAddress(Address(1, 0, 5, 0));
  EXPECT_EQ(device.SendControlPacket(std::string("\x31\x09", 2), 1200), -1);  // too short
  EXPECT_TRUE(line.SentFrames.empty());

  const std::string packet("\x31\x09\x09\x07", 4);
  // The first send puts two frames on the line: an opening one with counter 0 under the caller's
  // id 1200, then the packet itself with counter 1 under id 1174. The result is the counter the
  // next packet will carry, so 2 here and 3 after the next call.
  EXPECT_EQ(device.SendControlPacket(packet, 1200), 2);
  EXPECT_EQ(device.SendControlPacket(packet, 1200), 3);
  ASSERT_EQ(line.SentFrames.size(), 3u);
  EXPECT_EQ(line.SentFrames[0].Frame, (TFrame{5, 7, 0, 0x31, 0, 0, 7}));
  EXPECT_EQ(line.SentFrames[0].Id, 1200);
  // Device 5, then 7 as the length of the whole frame, a zero, and the four packet bytes with the
  // counter in the second of them.
  EXPECT_EQ(line.SentFrames[1].Frame, (TFrame{5, 7, 0, 0x31, 1, 9, 7}));
  EXPECT_EQ(line.SentFrames[1].Id, 1174);
  EXPECT_EQ(line.SentFrames[2].Frame, (TFrame{5, 7, 0, 0x31, 2, 9, 7}));
  EXPECT_EQ(line.SentFrames[2].Address, Address(1, 0, 5, 0));
  EXPECT_FALSE(line.SentFrames[2].Route);

  device.PacketCounter = 255;
  device.SendControlPacket(packet, 1200);
  EXPECT_EQ(device.PacketCounter, 1);  // 255 wraps to 1, never 0

  // Through a central panel: no length, the console route; other commands
  // keep their bytes.
  device.SetAddress(Address(1, 3, 5, 0));
  line.SentFrames.clear();
  device.SendControlPacket(std::string("\x20\x01\x02", 3), 1201);
  ASSERT_EQ(line.SentFrames.size(), 1u);
  // The device number is put straight in front of the three packet bytes, with no length and no
  // zero between. The 1 after 0x20 stays, since only 0x31 has its second byte replaced.
  EXPECT_EQ(line.SentFrames[0].Frame, (TFrame{5, 0x20, 1, 2}));
  ASSERT_TRUE(line.SentFrames[0].Route);
  EXPECT_EQ(line.SentFrames[0].Route->Panel, 3);
  EXPECT_EQ(line.SentFrames[0].Route->Kind, 9);
  line.Accept = false;
  // A line that refuses the frame gives the same -1 as a missing session or a packet that is too
  // short.
  EXPECT_EQ(device.SendControlPacket(std::string("\x20\x01\x02", 3), 1201), -1);
}

TEST_F(RSObjectFixture, ScriptMembers) {
  testing::RecordingLines lines;
  TRSCoreKesObj device(4);
  device.SetSession(&lines);
  device.SetAddress(Address(1, 2, 5, 0));
  device.SetState(10);
  // Each member must leave exactly one result. If there is none, an empty item is returned, so the
  // failed check is reported instead of an index past the end.
  auto call = [&](std::string_view name) {
    script::TCoreProcArgList args;
    script::TCoreProcRetValueList results;
    device.ExecuteScriptCommand(nullptr, name, args, results, {});
    EXPECT_EQ(results.Count(), 1) << name;
    return results.Count() ? results[0] : script::TASMDataItem{};
  };
  EXPECT_EQ(call("АДРЕС"_w).Text, "1.2.5.0");
  EXPECT_EQ(call("ЗНАЧЕНИЕСОСТОЯНИЯ"_w).Number, 10);
  // Member names are found regardless of case. The state name is given in capitals although the
  // parameter document spells it in small letters.
  EXPECT_EQ(call("состояние"_w).Text, "НОРМА"_w);
  EXPECT_EQ(call("РАЗДЕЛЫ"_w).Object, &device.Partitions);
  EXPECT_EQ(call("ПОРТ"_w).Tag, script::dtEmpty);
  EXPECT_EQ(TConvertToSTRClass::GetObjectStateName(&device), "НОРМА"_w);
  testing::RecordingPartition partition;
  partition.State = 109;
  // The name is looked up in the table of the object's own kind: 109 is listed for partitions
  // only, under razdels. A null object gives empty text.
  EXPECT_EQ(TConvertToSTRClass::GetObjectStateName(&partition), "СНЯТ"_w);
  EXPECT_EQ(TConvertToSTRClass::GetObjectStateName(nullptr), "");
}

}  // namespace
}  // namespace kes::model
