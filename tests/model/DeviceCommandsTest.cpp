// Device command sending through a recording line: the routing of every
// internal id, the pending actions left, the protocol packets in the direct
// and the console form, raw packets, loop state queries, resets and the
// automation commands of an extinguishing controller.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/devices/CommandIds.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "tests/model/DeviceCommandsSupport.h"

namespace kes::model {
namespace {

using testing::Address;
using testing::Bytes;
using V = std::vector<uint8_t>;

// The expected packets show the two forms. The direct form is address byte, total length, 0,
// command, then arguments: arming loop 3 gives 5, 6, 0, 19, 3, 2, where 6 counts all the bytes.
// Behind a panel the length and the 0 are left out, giving 5, 19, 3, 2.
TEST_F(DeviceCommandsTest, ProtocolCommandsInBothForms) {
  // Eight bytes follow command 19 and nine follow command 35. The all-zero block must add nothing
  // to the packet, which the rows with zero extra data check.
  const V zeros(8, 0), eight{1, 2, 3, 4, 5, 6, 7, 8}, nine{9, 8, 7, 6, 5, 4, 3, 2, 1};
  // Both addresses name device 5 on port 1 and differ in the panel byte alone: 0 is wired
  // directly, 2 sits behind console 2.
  const uint64_t direct = Address(1, 0, 5, 0), console = Address(1, 2, 5, 0);
  struct Case {
    const char* Name;
    int32_t Type;
    uint64_t Device;
    uint8_t Command;
    V Record;
    uint8_t Element;
    // An empty brace leaves this without a value, and the call below then passes a null pointer
    // for the extra data.
    std::optional<V> Data;
    bool Broadcast;
    V Packet;  // empty: nothing sent, false
  };
  // Command 19 has three lengths here: 6 bytes with a one-byte record, 9 with a four-byte record,
  // and 9 + 8 = 17 with non-zero extra data on type 4, while type 1 drops that data. Broadcast
  // puts 0 in the address byte, except that commands 21 and 23 behind a panel keep 5. The two
  // oversized rows must be refused: 6 + 250 bytes no longer fit a one-byte length, and address,
  // command and 254 notice bytes make 256, one more than a frame takes.
  const Case cases[] = {
      {"arm loop 3", 4, direct, 19, {2}, 3, {}, false, {5, 6, 0, 19, 3, 2}},
      {"arm loop 3 behind panel 2", 4, console, 19, {2}, 3, {}, false, {5, 19, 3, 2}},
      {"disarm, zero extra data", 4, direct, 19, {0}, 3, zeros, false, {5, 6, 0, 19, 3, 0}},
      {"r1..r3 and zero extra data",
       4,
       direct,
       19,
       {2, 1, 0, 0},
       3,
       zeros,
       false,
       {5, 9, 0, 19, 3, 2, 1, 0, 0}},
      {"extra data on type 1", 1, direct, 19, {2}, 3, eight, false, {5, 6, 0, 19, 3, 2}},
      {"17 bytes on type 4",
       4,
       direct,
       19,
       {2, 1, 2, 3},
       3,
       eight,
       false,
       {5, 17, 0, 19, 3, 2, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"the same behind a panel",
       4,
       console,
       19,
       {2, 1, 2, 3},
       3,
       eight,
       false,
       {5, 19, 3, 2, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"19 broadcast behind a panel", 4, console, 19, {2}, 3, {}, true, {0, 19, 3, 2}},
      {"relay broadcast",
       4,
       direct,
       21,
       {1, 2, 3, 4, 5, 6, 7},
       1,
       {},
       true,
       {0, 11, 0, 21, 1, 2, 3, 4, 5, 6, 7}},
      {"relay broadcast behind a panel",
       4,
       console,
       21,
       {1, 2, 3, 4, 5, 6, 7},
       1,
       {},
       true,
       {5, 21, 1, 2, 3, 4, 5, 6, 7}},
      {"short relay record reads zeros",
       4,
       direct,
       21,
       {1, 2},
       1,
       {},
       false,
       {5, 11, 0, 21, 1, 2, 0, 0, 0, 0, 0}},
      {"reset broadcast", 4, direct, 23, {0, 4}, 0, {}, true, {0, 6, 0, 23, 0, 4}},
      {"reset behind a panel", 4, console, 23, {0, 4}, 0, {}, true, {5, 23, 0, 4}},
      {"access", 4, direct, 35, {1, 2}, 1, {}, false, {5, 6, 0, 35, 1, 2}},
      {"access, 15 bytes",
       4,
       direct,
       35,
       {1, 2},
       1,
       nine,
       false,
       {5, 15, 0, 35, 1, 2, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"access behind a panel",
       4,
       console,
       35,
       {1, 2},
       1,
       nine,
       false,
       {5, 35, 1, 2, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"notice",
       4,
       direct,
       43,
       {12, 0x20, 'a', 'b'},
       0,
       {},
       false,
       {5, 8, 0, 43, 12, 0x20, 'a', 'b'}},
      {"notice behind a panel",
       4,
       console,
       43,
       {12, 0x20, 'a'},
       0,
       {},
       false,
       {5, 43, 12, 0x20, 'a'}},
      {"notice to the console itself",
       0,
       console,
       43,
       {12, 0x20, 'a'},
       0,
       {},
       false,
       {128, 43, 12, 0x20, 'a'}},
      {"unknown command", 4, direct, 22, {1}, 0, {}, false, {}},
      {"19 whose length byte would wrap", 4, direct, 19, {2}, 3, V(250, 1), false, {}},
      {"notice too long for the console form", 4, console, 43, V(254, 1), 0, {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Mode 2 goes with a panel address and mode 1 with a direct one. The call also empties the
    // recorded frames, so the frame count below belongs to this case alone.
    testing::RecordingLine& line = Line(AddressPanel(c.Device) ? 2 : 1);
    auto device = Device(c.Type, c.Device);
    // The element is merged into the address argument rather than passed on its own; it comes out
    // as the byte after the command, such as the 3 in 19, 3, 2.
    const bool sent =
        device->SendProtocolCommand(c.Command, &c.Record, WithElement(c.Device, c.Element),
                                    c.Data ? &*c.Data : nullptr, c.Broadcast);
    EXPECT_EQ(sent, !c.Packet.empty());
    if (c.Packet.empty()) {
      EXPECT_TRUE(line.SentFrames.empty());
      continue;
    }
    // A failed ASSERT leaves the whole test function, so the remaining rows are not run; here it
    // protects the index below.
    ASSERT_EQ(line.SentFrames.size(), 1u);
    const auto& frame = line.SentFrames[0];
    EXPECT_EQ(testing::ToBytes(frame.Frame), c.Packet);
    // These commands go out unbuffered and leave no pending action, unlike those of SendCommand,
    // which are buffered and take a slot in the action table.
    EXPECT_FALSE(frame.Buffered);
    // A route accompanies a frame exactly when the address has a panel byte; its panel is then 2
    // and its kind 9 for all the console rows.
    ASSERT_EQ(frame.Route.has_value(), AddressPanel(c.Device) != 0);
    if (frame.Route) {
      EXPECT_EQ(frame.Route->Panel, 2);
      EXPECT_EQ(frame.Route->Kind, 9);
    }
    EXPECT_TRUE(device->Actions().empty());
  }
}

// Takes away one precondition at a time from a call that otherwise succeeds: the record, the line,
// the line's acceptance, and finally the session. Order matters, because the line for port 1 comes
// into being with the Line call in the middle.
TEST_F(DeviceCommandsTest, ProtocolCommandsRefusedWithoutRecordLineOrAcceptance) {
  const V record{2};
  auto device = Device(4, Address(1, 0, 5, 0));
  EXPECT_FALSE(device->SendProtocolCommand(19, nullptr, device->DeviceAddress, nullptr, false));
  // No line for port 1 yet.
  EXPECT_FALSE(device->SendProtocolCommand(19, &record, device->DeviceAddress, nullptr, false));
  testing::RecordingLine& line = Line(1);
  line.Accept = false;
  EXPECT_FALSE(device->SendProtocolCommand(19, &record, device->DeviceAddress, nullptr, false));
  line.Accept = true;
  EXPECT_TRUE(device->SendProtocolCommand(19, &record, device->DeviceAddress, nullptr, false));
  // Dropping the session cuts the device off from its lines, so even a line that accepts is no
  // longer reached.
  device->SetSession(nullptr);
  EXPECT_FALSE(device->SendProtocolCommand(19, &record, device->DeviceAddress, nullptr, false));
  // The recording line stores a frame before it refuses it, so the count is two: the refused send
  // and the accepted one. The other calls never got as far as the line.
  EXPECT_EQ(line.SentFrames.size(), 2u);
}

// Walks a table of internal id, line mode and address, and checks whether SendCommand queues the
// packet, which route it attaches and what it stores in the pending action. The same id can differ
// by mode: 1148 has no route in mode 1, route 0 with kind 9 in mode 2, and is refused in mode 3.
TEST_F(DeviceCommandsTest, RoutingOfEveryInternalId) {
  const uint64_t direct = Address(1, 0, 5, 0), panel = Address(1, 2, 5, 0);
  const std::optional<TRoute> none;
  auto route = [](uint8_t p, uint8_t kind) { return std::optional<TRoute>(TRoute{p, kind}); };
  struct Case {
    int32_t Id, Mode;
    uint64_t Device;
    bool Queued;
    std::optional<TRoute> Route;
    V Packet;  // what the line gets; the given packet when empty
  };
  // Route kind 7 appears with ids 1225, 1226 and 1250, and kind 9 with the other routed ids. Id
  // 1250 is the one whose payload is replaced: the six given bytes become the single byte 5. A
  // refused row expects -1, no frame and no pending action.
  const Case cases[] = {
      {1125, 1, direct, true, none, {}},
      {1125, 2, direct, true, route(0, 9), {}},
      {1126, 2, panel, true, route(2, 9), {}},
      {1127, 1, panel, true, none, {}},
      {1128, 2, panel, true, none, {}},
      {1148, 1, direct, true, none, {}},
      {1148, 2, direct, true, route(0, 9), {}},  // even without a panel byte
      {1148, 3, direct, false, none, {}},
      {1149, 2, panel, true, route(2, 9), {}},
      {1186, 1, direct, true, none, {}},
      {1225, 2, panel, true, route(2, 7), {}},
      {1226, 2, panel, true, route(2, 7), {}},
      {1225, 2, direct, false, none, {}},  // no central-panel object
      {1227, 2, panel, false, none, {}},
      {1228, 1, panel, true, route(2, 9), {}},
      {1228, 1, direct, false, none, {}},
      {1248, 2, panel, true, route(2, 9), {}},
      {1249, 0, panel, false, none, {}},
      {1250, 2, panel, true, route(2, 7), {5}},
      {1250, 2, direct, false, none, {}},
      {1251, 2, panel, true, route(2, 9), {}},
      {1252, 1, panel, true, none, {}},
      {1255, 2, panel, true, route(2, 9), {}},
      {1253, 1, direct, false, none, {}},
      {1254, 2, panel, false, none, {}},
      {1174, 1, direct, false, none, {}},
  };
  // This is in the direct form, yet console-routed ids are expected to carry it unchanged too:
  // SendCommand does not convert between forms, so its callers must pass the right one.
  const std::string packet = Bytes({5, 6, 0, 25, 1, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Id) + " mode " + std::to_string(c.Mode) + " at " +
                 TCoreKesObj::AddressText(c.Device));
    testing::RecordingLine& line = Line(c.Mode);
    // Ids 1225 and 1226 need a record for console 2 on the line. Setting it for all rows means a
    // refusal in the table has another cause.
    line.ConsoleRecords[2] = true;
    auto device = Device(4, c.Device);
    // The key, address and owner set here must be copied into the action's Request. They are given
    // distinct values, the address being one above the device's own, so that a mix-up of fields
    // would show.
    device->SetRequestKey(77, 0);
    device->SetRequestData(static_cast<uint32_t>(c.Device + 1), 0);
    device->SetRequestOwner(3);
    // The last two arguments are opaque to the sending; they come back as CallerValue 11 and
    // CallerTag 12, with which the answer can be matched to its caller.
    const int32_t index = device->SendCommand(c.Id, packet, int64_t{11}, int64_t{12});
    if (!c.Queued) {
      EXPECT_EQ(index, -1);
      EXPECT_TRUE(line.SentFrames.empty());
      EXPECT_TRUE(device->Actions().empty());
      continue;
    }
    ASSERT_EQ(line.SentFrames.size(), 1u);
    const auto& sent = line.SentFrames[0];
    EXPECT_TRUE(sent.Buffered);
    EXPECT_EQ(sent.Id, c.Id);
    EXPECT_EQ(sent.Address, c.Device);
    EXPECT_EQ(testing::ToBytes(sent.Frame), c.Packet.empty() ? testing::ToBytes(packet) : c.Packet);
    ASSERT_EQ(sent.Route.has_value(), c.Route.has_value());
    if (c.Route) {
      EXPECT_EQ(sent.Route->Panel, c.Route->Panel);
      EXPECT_EQ(sent.Route->Kind, c.Route->Kind);
    }
    // The result is the slot in the action table, not the packet number. The device is new in each
    // pass, so the first slot is 0.
    ASSERT_EQ(index, 0);
    const TRSActionRecord& action = device->Actions()[0];
    // The packet number comes from the line's transaction counter, which Line resets to 1 on each
    // pass.
    EXPECT_EQ(action.PacketID, 1);
    EXPECT_EQ(action.CommandID, c.Id);
    EXPECT_EQ(action.CallerValue, TCallerValue(int64_t{11}));
    EXPECT_EQ(action.CallerTag, TCallerValue(int64_t{12}));
    EXPECT_EQ(action.Request.Tag, 77u);
    EXPECT_EQ(action.Request.Address, c.Device + 1);
    EXPECT_EQ(action.Request.Kind, 3);
  }
}

// Each refusal returns -1 and must leave the action table untouched, otherwise a slot would wait
// for an answer to a packet that was not accepted.
TEST_F(DeviceCommandsTest, SendCommandRefusals) {
  auto device = Device(4, Address(1, 2, 5, 0));
  const std::string packet = Bytes({5, 25, 1, 0});
  // Without a line.
  EXPECT_EQ(device->SendCommand(1125, packet), -1);
  testing::RecordingLine& line = Line(2);
  // The line refuses.
  line.Accept = false;
  EXPECT_EQ(device->SendCommand(1125, packet), -1);
  // A console without a record takes no configuration command.
  line.Accept = true;
  EXPECT_EQ(device->SendCommand(1225, packet), -1);
  // A packet longer than a frame.
  EXPECT_EQ(device->SendCommand(1125, std::string(256, '\1')), -1);
  // One frame although nothing succeeded: the line records the packet it refused, while the
  // missing console record and the 256-byte packet stop the call before the line.
  EXPECT_EQ(line.SentFrames.size(), 1u);
  EXPECT_TRUE(device->Actions().empty());
  // 255 bytes is the longest packet taken, one less than the refused size above, and it gets slot
  // 0 because the earlier failures reserved nothing.
  EXPECT_EQ(device->SendCommand(1125, std::string(255, '\1')), 0);
}

// This id, 1129, is not sent over the line. It is queued with the owner behind the core object,
// and the queue's answer number serves as the action's packet number, so the answer is matched in
// the same way as one from a line.
TEST_F(DeviceCommandsTest, AnOutputStatusRequestGoesToTheCoresAnswerQueue) {
  Line(1);
  auto device = Device(4, Address(1, 0, 5, 0));
  const int32_t index = device->SendCommand(cmd::kOutputStatus, "", {}, int64_t{4});
  ASSERT_EQ(index, 0);
  EXPECT_TRUE(lines.Lines[1].SentFrames.empty());
  ASSERT_EQ(owner.Answers.size(), 1u);
  EXPECT_EQ(owner.Answers[0].CommandId, 1129);
  // The queued entry carries the device's address, which tells the answering side which device the
  // request concerns.
  EXPECT_EQ(owner.Answers[0].Value, device->DeviceAddress);
  EXPECT_GT(owner.Answers[0].Number, 0);
  EXPECT_EQ(device->Actions()[0].PacketID, owner.Answers[0].Number);
  EXPECT_EQ(device->Actions()[0].CommandID, 1129);
  // Without the core object nothing can answer it.
  core.reset();
  EXPECT_EQ(device->SendCommand(cmd::kOutputStatus, "", {}, {}), -1);
  EXPECT_EQ(owner.Answers.size(), 1u);
}

// SendControlPacket takes only the body and adds the framing itself: 0x40, 7, 1 becomes 5, 6, 0,
// 0x40, 7, 1 in the direct form (3 + 3 bytes) and 5, 0x40, 7, 1 behind a panel. The id follows the
// form: 1174 direct, 1248 for the console.
TEST_F(DeviceCommandsTest, ControlPacketsLeaveAPendingAction) {
  struct Case {
    uint64_t Device;
    int32_t Mode, Id;
    V Frame;
  };
  const Case cases[] = {
      {Address(1, 0, 5, 0), 1, 1174, {5, 6, 0, 0x40, 7, 1}},
      {Address(1, 2, 5, 0), 2, 1248, {5, 0x40, 7, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Id);
    testing::RecordingLine& line = Line(c.Mode);
    auto device = Device(4, c.Device);
    // The action holds a handle to this object and not the object itself, so it has to outlive the
    // resolving check further down.
    TCoreKesObj requester(70);
    const int32_t index = device->SendControlPacket(Bytes({0x40, 7, 1}),
                                                    TObjectHandle::Of(&requester), int64_t{1174});
    ASSERT_EQ(index, 0);
    ASSERT_EQ(line.SentFrames.size(), 1u);
    EXPECT_EQ(line.SentFrames[0].Id, c.Id);
    EXPECT_EQ(testing::ToBytes(line.SentFrames[0].Frame), c.Frame);
    EXPECT_EQ(device->Actions()[0].CommandID, c.Id);
    EXPECT_EQ(ResolveCallerObject(device->Actions()[0].CallerValue), &requester);
    line.Accept = false;
    EXPECT_EQ(device->SendControlPacket(Bytes({0x40, 7, 1}), {}, {}), -1);
    // The first successful send grew the table from empty to 100 slots, so its size is not the
    // number of pending actions.
    EXPECT_EQ(device->Actions().size(), 100u);
    // Slot 0 still belongs to the accepted packet and slot 1 is free again, so the refused packet
    // did not keep a slot.
    EXPECT_EQ(TClassRSAction::FirstFree(&device->Actions()), 1);
  }
}

// SendPacket takes a packet in the direct form and lets the line mode decide: mode 1 sends it as
// it is under id 1148, mode 2 strips the length and the 0 and uses 1248. The address has no panel
// byte in either case. Mode 3, a two-byte packet and a 256-byte packet are refused.
TEST_F(DeviceCommandsTest, RawPackets) {
  struct Case {
    int32_t Mode;
    std::string Packet;
    bool Result;
    int32_t Id;
    V Sent;
  };
  const Case cases[] = {
      {1, Bytes({5, 6, 0, 57, 1, 10}), true, 1148, {5, 6, 0, 57, 1, 10}},
      {2, Bytes({5, 6, 0, 57, 1, 10}), true, 1248, {5, 57, 1, 10}},
      {1, Bytes({5, 6}), false, 0, {}},
      {3, Bytes({5, 6, 0, 57, 1, 10}), false, 0, {}},
      {1, std::string(256, '\5'), false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Hex(c.Packet) + " mode " + std::to_string(c.Mode));
    testing::RecordingLine& line = Line(c.Mode);
    auto device = Device(4, Address(1, 0, 5, 0));
    auto request = std::make_shared<TRequestRecord>();
    EXPECT_EQ(device->SendPacket(c.Packet, request, TItemName{"item"}), c.Result);
    if (!c.Result) {
      EXPECT_TRUE(line.SentFrames.empty());
      EXPECT_TRUE(device->Actions().empty());
      // A count of 1 shows that a refused packet leaves no shared reference to the request behind.
      EXPECT_EQ(request.use_count(), 1);
      continue;
    }
    ASSERT_EQ(line.SentFrames.size(), 1u);
    EXPECT_EQ(line.SentFrames[0].Id, c.Id);
    EXPECT_EQ(testing::ToBytes(line.SentFrames[0].Frame), c.Sent);
    // On success the action keeps the request itself and the item name, so whoever handles the
    // answer can fill in the caller's record.
    EXPECT_EQ(device->Actions()[0].CallerValue, TCallerValue(request));
    EXPECT_EQ(device->Actions()[0].CallerTag, TCallerValue(TItemName{"item"}));
  }
}

// The number is taken from OnRequestNumber just for a send that has both a handler and a request
// record. Without the handler the old 3 stays; with it the record gets 40; a null request is still
// sent but draws no number.
TEST_F(DeviceCommandsTest, RequestPacketsAreNumberedForTheirTag) {
  testing::RecordingLine& line = Line(1);
  auto device = Device(4, Address(1, 0, 5, 0));
  auto request = std::make_shared<TRequestRecord>();
  request->RequestNumber = 3;
  // Without a handler the number stays.
  EXPECT_TRUE(device->SendRequestPacket(Bytes({5, 6, 0, 57, 1, 10}), request, 9));
  EXPECT_EQ(request->RequestNumber, 3);
  std::vector<uint64_t> tags;
  device->OnRequestNumber = [&](uint64_t tag) {
    tags.push_back(tag);
    return 40;
  };
  EXPECT_TRUE(device->SendRequestPacket(Bytes({5, 6, 0, 57, 1, 10}), request, 9));
  EXPECT_EQ(request->RequestNumber, 40);
  EXPECT_EQ(tags, std::vector<uint64_t>{9});
  EXPECT_TRUE(device->SendRequestPacket(Bytes({5, 6, 0, 57, 1, 10}), nullptr, 9));
  // Still one call to the handler: the send with a null request did not ask for a number.
  EXPECT_EQ(tags.size(), 1u);
  EXPECT_EQ(line.SentFrames.size(), 3u);
  // The tag 9 goes to the number handler and is not kept in the action, whose CallerTag is a plain
  // 0.
  EXPECT_EQ(device->Actions()[1].CallerTag, TCallerValue(int64_t{0}));
}

TEST(DevicePackets, ConsoleFormAndAnswerPackets) {
  // Conversion to the console form drops the second and third bytes. It needs at least five bytes,
  // so a four-byte packet and an empty one come back unchanged.
  const std::pair<V, V> removed[] = {
      {{5, 6, 0, 57, 1}, {5, 57, 1}},
      {{5, 6, 0, 57, 1, 10}, {5, 57, 1, 10}},
      {{5, 6, 0, 57}, {5, 6, 0, 57}},
      {{}, {}},
  };
  for (const auto& [in, out] : removed) {
    std::string packet(in.begin(), in.end());
    TRSDevice::RemovePacketBytes(packet);
    EXPECT_EQ(testing::ToBytes(packet), out) << testing::Hex(packet);
  }
  // The result has the input's length: first byte, length minus one, the bytes between without the
  // last two, then 255. For six bytes 1 to 6 that is 1, 5, 2, 3, 4, 255, with 5 and 6 dropped.
  // Five bytes or fewer are too short in the tested case and give an empty packet.
  const std::pair<V, V> answers[] = {
      {{1, 2, 3, 4, 5}, {}},
      {{1, 2, 3, 4, 5, 6}, {1, 5, 2, 3, 4, 255}},
      {{9, 8, 7, 6, 5, 4, 3, 2}, {9, 7, 8, 7, 6, 5, 4, 255}},
  };
  for (const auto& [in, out] : answers) {
    const TFrame frame(in.data(), in.size());
    EXPECT_EQ(testing::ToBytes(TRSDevice::AnswerToPacket(frame)), out) << frame.Hex();
  }
}

// Element 0 asks for all loops of the device, one packet per loop, which is four for type 4;
// another number asks for that loop alone, and 9, which the device lacks, sends nothing.
TEST_F(DeviceCommandsTest, LoopStateQueries) {
  struct Case {
    uint64_t Device;
    int32_t Mode;
    uint8_t Element;
    int32_t Id;
    std::vector<V> Frames;
  };
  const Case cases[] = {
      {Address(1, 0, 5, 0),
       1,
       0,
       1125,
       {{5, 6, 0, 25, 1, 0}, {5, 6, 0, 25, 2, 0}, {5, 6, 0, 25, 3, 0}, {5, 6, 0, 25, 4, 0}}},
      {Address(1, 0, 5, 0), 1, 3, 1125, {{5, 6, 0, 25, 3, 0}}},
      {Address(1, 2, 5, 0), 2, 2, 1255, {{5, 25, 2, 0}}},
      {Address(1, 0, 5, 0), 1, 9, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.Element});
    testing::RecordingLine& line = Line(c.Mode);
    auto device = Device(4, c.Device);
    const int32_t result = device->QueryLoopStates(c.Element, false);
    // The result is the slot of the last action: four queries on a new device fill slots 0 to 3
    // and return 3, one returns 0, and none returns -1.
    EXPECT_EQ(result, static_cast<int32_t>(c.Frames.size()) - 1);
    ASSERT_EQ(line.SentFrames.size(), c.Frames.size());
    for (std::size_t i = 0; i < c.Frames.size(); ++i) {
      EXPECT_EQ(testing::ToBytes(line.SentFrames[i].Frame), c.Frames[i]);
      EXPECT_EQ(line.SentFrames[i].Id, c.Id);
      // The loop number is byte 4 of the direct form and byte 2 of the console form. The action's
      // tag must refer to that very loop, so the answer is applied to the right one.
      const TRSShl* loop =
          device->GetLoop(device->IndexOfLoopNumber(c.Frames[i][c.Mode == 1 ? 4 : 2]));
      EXPECT_EQ(ResolveCallerObject(device->Actions()[i].CallerTag), loop);
    }
  }
}

TEST_F(DeviceCommandsTest, ResetAndAutomationCommands) {
  testing::RecordingLine& line = Line(1);
  auto device = Device(4, Address(1, 0, 5, 0));
  // The second argument, 7, is the last byte of the packet, while the element byte of a reset
  // stays 0 although a loop is passed in.
  EXPECT_TRUE(device->SendResetCommand(device->GetLoop(0), 7));
  EXPECT_EQ(testing::ToBytes(line.SentFrames.at(0).Frame), (V{5, 6, 0, 23, 0, 7}));
  // Not an extinguishing controller: nothing.
  TRSCoreKesObj* component = nullptr;
  EXPECT_FALSE(device->SendAutomationCommand(0, component));
  EXPECT_EQ(line.SentFrames.size(), 1u);

  // Type 14 accepts the automation commands that type 4 refused above. It shares port 1, so the
  // same recording line sees its packets, now with address byte 6.
  auto controller = Device(14, Address(1, 0, 6, 0));
  struct Case {
    int32_t Command;
    V Frame;   // empty: false
    int Loop;  // -1: unchanged
  };
  // Loop is an index and the packet carries a number one higher: commands 0 and 1 arm and disarm
  // number 6, index 5, and command 2 switches number 5, index 4. Command 3 resets and names no
  // loop; 4 is unknown.
  const Case cases[] = {
      {0, {6, 6, 0, 19, 6, 2}, 5},
      {1, {6, 6, 0, 19, 6, 0}, 5},
      {2, {6, 11, 0, 21, 5, 11, 0, 0, 0, 0, 0}, 4},
      {3, {6, 6, 0, 23, 0, 1}, -1},
      {4, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    line.SentFrames.clear();
    // A real object as the starting value tells "left alone" apart from "set to null", which a
    // null start could not.
    TRSCoreKesObj unchanged(4);
    component = &unchanged;
    EXPECT_EQ(controller->SendAutomationCommand(c.Command, component), !c.Frame.empty());
    if (c.Frame.empty()) {
      EXPECT_TRUE(line.SentFrames.empty());
    } else {
      ASSERT_EQ(line.SentFrames.size(), 1u);
      EXPECT_EQ(testing::ToBytes(line.SentFrames[0].Frame), c.Frame);
    }
    if (c.Loop < 0) {
      EXPECT_EQ(component, &unchanged);
    } else {
      EXPECT_EQ(component, controller->GetLoop(c.Loop));
      // Without this check the comparison above would also pass if the loop did not exist and both
      // sides were null.
      EXPECT_NE(component, nullptr);
    }
  }
}

// QueryVoltages sends a fixed series for type 33, five packets up to version 101 as tested and a
// sixth at 102. Type 4 returns false and sends nothing, even at version 102.
TEST_F(DeviceCommandsTest, VoltagesOfAPowerSupply) {
  struct Case {
    int32_t Type, Version;
    std::vector<V> Packets;
    std::vector<std::pair<int32_t, int32_t>> Requests;  // item, number
  };
  const std::vector<V> five = {{5, 6, 0, 57, 1, 10},
                               {5, 6, 0, 57, 2, 10},
                               {5, 6, 0, 57, 3, 10},
                               {5, 6, 0, 57, 4, 10},
                               {5, 6, 0, 57, 5, 10}};
  std::vector<V> six = five;
  six.push_back({5, 8, 0, 87, 7, 0, 2, 3});
  // Request numbers do not follow the packet order: the fourth packet has number 6 and the fifth
  // number 4. Number 5 belongs to the extra packet, which is filed under item 3 a second time.
  const std::vector<std::pair<int32_t, int32_t>> numbers = {{1, 1}, {2, 2}, {3, 3}, {4, 6}, {5, 4}};
  auto numbers6 = numbers;
  numbers6.push_back({3, 5});
  const Case cases[] = {
      {33, 101, five, numbers},
      {33, 102, six, numbers6},
      {4, 102, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + " v" + std::to_string(c.Version));
    testing::RecordingLine& line = Line(1);
    auto device = Device(c.Type, Address(1, 0, 5, 0));
    device->SetVersion(c.Version);
    EXPECT_EQ(device->QueryVoltages(88), !c.Packets.empty());
    ASSERT_EQ(line.SentFrames.size(), c.Packets.size());
    for (std::size_t i = 0; i < c.Packets.size(); ++i) {
      EXPECT_EQ(testing::ToBytes(line.SentFrames[i].Frame), c.Packets[i]) << i;
      EXPECT_EQ(line.SentFrames[i].Id, 1148);
      // Packet i and action slot i belong together because the device is new and its slots are
      // filled in sending order; all requests share the caller's tag, 88.
      const auto& request = std::get<TRequestPtr>(device->Actions()[i].CallerValue);
      EXPECT_EQ(request->Item, c.Requests[i].first) << i;
      EXPECT_EQ(request->RequestNumber, c.Requests[i].second) << i;
      EXPECT_EQ(request->Tag, 88u);
    }
  }
}

TEST_F(DeviceCommandsTest, CapacityCommandsAndLoopValues) {
  struct Case {
    const char* Name;
    V Packet;  // empty: nothing sent
    bool FlagAfter;
  };
  // Names match in any letter case but must be complete, so querycapacity2 and the empty name send
  // nothing. A start carries the low three bytes of 0xFF0A0B0C, lowest first: 0C, 0B, 0A; the top
  // byte FF is dropped.
  const Case cases[] = {
      {"STARTTESTCAPACITY", {5, 9, 0, 19, 0, 9, 0x0C, 0x0B, 0x0A}, true},
      {"StopTestCapacity", {5, 6, 0, 19, 0, 10}, false},
      {"starttestcapacity", {5, 9, 0, 19, 0, 9, 0x0C, 0x0B, 0x0A}, true},
      {"querytime", {5, 8, 0, 87, 13, 5, 0, 0}, true},
      {"QueryCapacity", {5, 8, 0, 87, 14, 5, 0, 0}, true},
      {"querycapacity2", {}, true},
      {"", {}, true},
  };
  testing::RecordingLine& line = Line(1);
  // One device serves all the rows, so CapacityTest carries over: a start sets it, a stop clears
  // it, and queries and unknown names leave it as the previous row did. Reordering the rows
  // changes the expected flags.
  auto device = Device(4, Address(1, 0, 5, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    line.SentFrames.clear();
    EXPECT_EQ(device->ExecuteCapacityCommand(c.Name, 0xFF0A0B0C, 5), !c.Packet.empty());
    EXPECT_EQ(device->CapacityTest, c.FlagAfter);
    if (c.Packet.empty()) {
      EXPECT_TRUE(line.SentFrames.empty());
      continue;
    }
    ASSERT_EQ(line.SentFrames.size(), 1u);
    EXPECT_EQ(testing::ToBytes(line.SentFrames[0].Frame), c.Packet);
  }
  // A stop that never went out leaves the test running.
  line.Accept = false;
  EXPECT_FALSE(device->ExecuteCapacityCommand("stoptestcapacity", 0, 5));
  EXPECT_TRUE(device->CapacityTest);

  struct Value {
    int32_t Type;
    V Packet;
  };
  // Types 9 and 12 are asked with command 57 and a final 4, type 4 with command 27 and a final 0;
  // the loop number 3 is in the same place in both.
  for (const Value& v : {Value{9, {5, 6, 0, 57, 3, 4}}, Value{12, {5, 6, 0, 57, 3, 4}},
                         Value{4, {5, 6, 0, 27, 3, 0}}}) {
    SCOPED_TRACE(v.Type);
    // This is the same port 1 line as before; the call makes it accept again after the refused
    // stop and empties its frames.
    testing::RecordingLine& fresh = Line(1);
    auto measured = Device(v.Type, Address(1, 0, 5, 0));
    EXPECT_TRUE(measured->RequestLoopValue(3, "opc.item", 6));
    ASSERT_EQ(fresh.SentFrames.size(), 1u);
    EXPECT_EQ(testing::ToBytes(fresh.SentFrames[0].Frame), v.Packet);
    EXPECT_EQ(measured->Actions()[0].CallerTag, TCallerValue(TItemName{"opc.item"}));
    EXPECT_EQ(std::get<TRequestPtr>(measured->Actions()[0].CallerValue)->Tag, 6u);
  }
}

// The message in text tells the outcomes apart. The reader is checked first, since elements 2 and
// -1 get the missing-reader text even while no line exists. After that a line that is not working
// is reported as closed, and a missing or refusing line as a key that cannot be read.
TEST_F(DeviceCommandsTest, ReadingAKeyFromTheDevice) {
  using platform::literals::operator""_w;
  auto device = Device(4, Address(1, 0, 5, 0));  // one reader, element 1
  auto behind = Device(4, Address(1, 2, 5, 0));
  std::string text;
  // No line yet.
  EXPECT_FALSE(device->ReadKeyFromDevice(1, text));
  EXPECT_EQ(text, "Ключ не может быть считан"_w);
  EXPECT_FALSE(device->ReadKeyFromDevice(2, text));
  EXPECT_EQ(text, "У прибора отсутствует считыватель"_w);
  EXPECT_FALSE(device->ReadKeyFromDevice(-1, text));
  EXPECT_EQ(text, "У прибора отсутствует считыватель"_w);
  testing::RecordingLine& line = Line(1);
  line.Working = false;
  EXPECT_FALSE(device->ReadKeyFromDevice(1, text));
  EXPECT_EQ(text, "Порт закрыт"_w);
  line.Working = true;
  line.Accept = false;
  EXPECT_FALSE(device->ReadKeyFromDevice(1, text));
  EXPECT_EQ(text, "Ключ не может быть считан"_w);
  EXPECT_TRUE(device->Actions().empty());
  line.Accept = true;

  // By name, in any case.
  const TRSDevice::TNamedOperation read = TRSDevice::FindOperation("READKEYFROMDEVICE");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(TRSDevice::FindOperation("ReadKey"), nullptr);
  // The refused attempt above was recorded as well, so it has to be cleared before counting.
  line.SentFrames.clear();
  EXPECT_TRUE((device.get()->*read)(1, text));
  EXPECT_EQ(text, "Запрос считывания ключа отправлен"_w);
  ASSERT_EQ(line.SentFrames.size(), 1u);
  EXPECT_EQ(line.SentFrames[0].Id, 1149);
  EXPECT_EQ(testing::ToBytes(line.SentFrames[0].Frame), (V{5, 6, 0, 1, 0, 1}));
  EXPECT_EQ(ResolveCallerObject(device->Actions()[0].CallerTag), device.get());
  EXPECT_EQ(device->Actions()[0].CallerValue, TCallerValue(int64_t{0}));

  // Switches the shared line to mode 2 and empties it; the read then uses id 1249 and the console
  // form without length and 0.
  Line(2);
  EXPECT_TRUE(behind->ReadKeyFromDevice(1, text));
  EXPECT_EQ(lines.Lines[1].SentFrames.at(0).Id, 1249);
  EXPECT_EQ(testing::ToBytes(lines.Lines[1].SentFrames[0].Frame), (V{5, 1, 0, 1}));
}

TEST(DevicePackets, LatinizedTexts) {
  // Some bytes are replaced by Latin letters and the rest pass through, so 81, A9 and E3 stay as
  // they are. The length given with the third string keeps its embedded zero byte, and conversion
  // must go on past it.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"\x82\xA8\xAF\xE2", "Bipt"},
      {std::string("a\x82\0b", 4), std::string("aB\0b", 4)},
      {"\x81\xA9\xE3", "\x81\xA9\xE3"},
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(TRSDevice::LatinizeText(in), out) << testing::Hex(in);
}

// Beyond the two accepted ids, each row spoils one condition of a sendable command: route, link,
// panel byte, line, console record, id or data. A failing row therefore points at the check
// concerned.
TEST_F(DeviceCommandsTest, PanelConfigurationCommandRefusals) {
  const TRoute route{2, 7};
  const std::string data = Bytes({2, 7, 1});
  struct Case {
    const char* Name;
    uint64_t Panel;
    bool Route, Link, Line, Record;
    int32_t Id;
    std::string Data;
    bool Sent;
  };
  const Case cases[] = {
      {"sent", Address(1, 2, 0, 0), true, true, true, true, 1225, data, true},
      {"1226 sent", Address(1, 2, 0, 0), true, true, true, true, 1226, data, true},
      {"no route", Address(1, 2, 0, 0), false, true, true, true, 1225, data, false},
      {"no link", Address(1, 2, 0, 0), true, false, true, true, 1225, data, false},
      {"panel byte 0", Address(1, 0, 0, 0), true, true, true, true, 1225, data, false},
      {"panel byte 128", Address(1, 128, 0, 0), true, true, true, true, 1225, data, false},
      {"no line", Address(1, 2, 0, 0), true, true, false, true, 1225, data, false},
      {"no console record", Address(1, 2, 0, 0), true, true, true, false, 1225, data, false},
      {"another id", Address(1, 2, 0, 0), true, true, true, true, 1227, data, false},
      {"no data", Address(1, 2, 0, 0), true, true, true, true, 1225, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Lines persist between passes, so they are removed first; otherwise the row without a line
    // would find the one left by the row before.
    lines.Lines.clear();
    if (c.Line) {
      testing::RecordingLine& line = Line(2);
      // Set after Line, which resets the counter to 1. The result is this transaction number and
      // not an action slot, and 30 cannot be confused with a slot index.
      line.NextTransaction = 30;
      // The record is entered under the row's own panel byte, so bytes 0 and 128 are refused for
      // their value and not for want of a record.
      if (c.Record) line.ConsoleRecords[AddressPanel(c.Panel)] = true;
    }
    TPKURSDevice panel(static_cast<int32_t>(c.Panel), c.Link ? &lines : nullptr);
    const int32_t result =
        panel.SendConfigCommand(c.Id, c.Route ? &route : nullptr, Address(1, 2, 5, 0), c.Data);
    EXPECT_EQ(result, c.Sent ? 30 : -1);
    const std::size_t sent = c.Line ? lines.Lines[1].SentFrames.size() : 0;
    EXPECT_EQ(sent, c.Sent ? 1u : 0u);
    if (c.Sent) {
      const auto& frame = lines.Lines[1].SentFrames[0];
      EXPECT_EQ(frame.Frame.ToString(), data);
      // The frame is filed under the device address given in the call, not under the panel's, and
      // the data goes out without any framing added.
      EXPECT_EQ(frame.Address, Address(1, 2, 5, 0));
      EXPECT_EQ(frame.Route->Kind, 7);
    }
  }
}

}  // namespace
}  // namespace kes::model
