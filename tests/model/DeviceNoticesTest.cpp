// Notices to devices over the recording lines: the state-code table, the
// partition notices of keypads and of other devices, the raw notice packet
// to one device or to every port, and the text and number notices.
#include <gtest/gtest.h>

#include "model/base/PortRsObj.h"
#include "platform/Text.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/DeviceCommandsSupport.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;
using testing::Address;
using testing::FakePartition;
using testing::ToBytes;
using Bytes = std::vector<uint8_t>;

// The device tables plus 300 partition states (1..300), so that a
// partition's full-state list can outgrow a frame.
std::string NoticeDocument() {
  std::string doc = testing::kDeviceCommandsDocument;
  doc += "<status_razdels>\n";
  // Each state gets its own number, so a partition can hold all 300 at once, more than the 255
  // bytes a frame can carry.
  for (int s = 1; s <= 300; ++s)
    doc += "  <state number=\"" + std::to_string(s) +
           "\" name=\"s\" priority=\"1\" pultpriority=\"-1\"/>\n";
  doc += "</status_razdels>\n";
  return doc;
}

// The leading :: is required: inside kes::model the plain name testing finds the project's own
// namespace, which has no Test. The home is a base class, so its lines, owner and device factory
// are at hand in every test.
class DeviceNoticesTest : public ::testing::Test, protected testing::DeviceCommandsHome {
 protected:
  DeviceNoticesTest() : DeviceCommandsHome(NoticeDocument().c_str()) {}

  // A new device has no connection, and then only forced notices go out. State 0 lifts that, so
  // tests built on this helper see unforced notices too.
  std::unique_ptr<TRSDevice> Online(int32_t type, uint64_t address) {
    auto device = Device(type, address);
    device->State = 0;
    return device;
  }
  // Keeps the bytes and leaves out the packet ids, which only the packet test looks at.
  static std::vector<Bytes> Frames(const testing::RecordingLine& line) {
    std::vector<Bytes> out;
    for (const auto& s : line.SentFrames) out.push_back(ToBytes(s.Frame));
    return out;
  }
  // A partition numbered 258 (low 2, high 1).
  static std::unique_ptr<FakePartition> Partition(int32_t state, int32_t number = 258) {
    auto p = std::make_unique<FakePartition>();
    p->Number = number;
    p->State = state;
    return p;
  }
};

// The code is the byte that stands for a state in the notices below: 24 travels as 16 and 109 as
// 0. Values such as -2 and 1000 fall back to 127, while -1 has a code of its own, 53.
TEST_F(DeviceNoticesTest, StateCodesFollowTheTableAndItsFirstEntry) {
  const struct {
    int32_t state;
    uint8_t code;
  } cases[] = {{0, 54},  {109, 0},  {24, 16},  {17, 32},  {3, 64},     {255, 82},
               {-1, 53}, {244, 15}, {50, 127}, {-2, 127}, {1000, 127}, {118, 66}};
  for (const auto& c : cases) EXPECT_EQ(TRSDevice::MapStateCode(c.state), c.code) << c.state;

  // Both type and version count: type 4 is old up to 199 and no longer at 200, and type 5 is not
  // old even at 100.
  const struct {
    int32_t type, version;
    bool old;
  } controllers[] = {{4, 199, true}, {4, 200, false}, {5, 100, false}};
  for (const auto& c : controllers) {
    TRSDevice d;
    d.SetDeviceType(c.type);
    d.SetVersion(c.version);
    EXPECT_EQ(d.IsOldAccessController(), c.old) << c.type << " " << c.version;
  }
}

// A type-7 keypad gets one frame whose kind depends on the state: 8 for 109, 7 for 24 and 9 for an
// alarm, followed by the partition number, low byte first. An alarm adds three source bytes:
// element and address for a loop (3, 9, 0), number for a partition (4, 3, 0), zeros when no source
// is given. Other states send nothing, even one with a code of its own such as 3.
TEST_F(DeviceNoticesTest, KeypadsHearArmedDisarmedAndAlarmWithTheSource) {
  auto& line = Line(1);
  auto keypad = Online(7, Address(1, 0, 5, 0));
  TRSShl loop;
  loop.RSAddress = Address(1, 0, 9, 3);
  // The two bytes of 0x0304 differ, so a swapped order in the source field would show.
  auto source = Partition(109, 0x0304);
  const struct {
    int32_t state;
    TCoreKesObj* source;
    std::vector<Bytes> frames;
  } cases[] = {
      {109, nullptr, {{5, 7, 0, 43, 8, 2, 1}}},
      {24, nullptr, {{5, 7, 0, 43, 7, 2, 1}}},
      {17, &loop, {{5, 10, 0, 43, 9, 2, 1, 3, 9, 0}}},
      {17, source.get(), {{5, 10, 0, 43, 9, 2, 1, 4, 3, 0}}},
      // Positions 48..52 (the loops' faults) past the alarm block are told
      // as alarms; 53 and 54 (not computed, no zones) are no alarm.
      {187, nullptr, {{5, 10, 0, 43, 9, 2, 1, 0, 0, 0}}},
      {45, nullptr, {{5, 10, 0, 43, 9, 2, 1, 0, 0, 0}}},
      {36, nullptr, {{5, 10, 0, 43, 9, 2, 1, 0, 0, 0}}},
      {149, nullptr, {{5, 10, 0, 43, 9, 2, 1, 0, 0, 0}}},
      {214, nullptr, {{5, 10, 0, 43, 9, 2, 1, 0, 0, 0}}},
      {-1, nullptr, {}},
      {0, nullptr, {}},
      {50, nullptr, {}},
      {3, nullptr, {}},
  };
  for (const auto& c : cases) {
    line.SentFrames.clear();
    auto p = Partition(c.state);
    keypad->SendPartitionNotice(p.get(), c.source);
    EXPECT_EQ(Frames(line), c.frames) << c.state;
  }
  line.SentFrames.clear();
  // A source alone is not enough: without a partition there is nothing to report.
  keypad->SendPartitionNotice(nullptr, &loop);
  EXPECT_TRUE(line.SentFrames.empty());
}

// A device that is no keypad gets two frames. Kind 16 carries the partition number, the state code
// and the list of full states; kind 17 carries the device's own number, the partition number and
// the code. For type 9 the list is sent at version 141 but not at 140, which shortens the frame
// from 10 bytes to 8.
TEST_F(DeviceNoticesTest, OtherDevicesHearTheFullStateAndTheReaderState) {
  auto& line = Line(1);
  auto p = Partition(24);
  // The last argument is what ends up in the frame: the list reads 7, 200, and the state numbers
  // 11 and 12 do not appear.
  p->FullStates->AddState(3, 11, 0, 7);
  p->FullStates->AddState(3, 12, 0, 200);
  const struct {
    int32_t type, version;
    Bytes full;
  } cases[] = {
      {4, 100, {5, 10, 0, 43, 16, 2, 1, 16, 7, 200}},
      {9, 141, {5, 10, 0, 43, 16, 2, 1, 16, 7, 200}},
      {9, 140, {5, 8, 0, 43, 16, 2, 1, 16}},
  };
  for (const auto& c : cases) {
    line.SentFrames.clear();
    auto device = Online(c.type, Address(1, 0, 5, 0));
    device->SetVersion(c.version);
    // This is the 6 that follows kind 17 in the second frame.
    device->Number = 6;
    device->SendPartitionNotice(p.get(), nullptr);
    const std::vector<Bytes> expected{c.full, {5, 9, 0, 43, 17, 6, 2, 1, 16}};
    EXPECT_EQ(Frames(line), expected) << c.type << " " << c.version;
  }
}

// Eight bytes come before the list: address, length, salt, command, kind, two number bytes and the
// code. That leaves 255 - 8 = 247 places, so byte 8 holds state 1, byte 254 holds state 247, and
// 248 to 300 are cut off.
TEST_F(DeviceNoticesTest, AFullStateListLongerThanAFrameIsCutToFit) {
  auto& line = Line(1);
  auto p = Partition(24);
  for (int s = 1; s <= 300; ++s) ASSERT_TRUE(p->FullStates->AddState(3, s, 0, s));
  // Guards the premise: if the list had merged or refused states, the frame might fit and the cut
  // would go untested.
  ASSERT_EQ(p->FullStates->Count(), 300);
  auto device = Online(4, Address(1, 0, 5, 0));

  device->SendPartitionNotice(p.get(), nullptr);
  ASSERT_EQ(line.SentFrames.size(), 2u);
  Bytes full = ToBytes(line.SentFrames[0].Frame);
  ASSERT_EQ(full.size(), 255u);
  EXPECT_EQ(full[1], 255);
  EXPECT_EQ(full[4], 16);
  EXPECT_EQ(full[8], 1);
  EXPECT_EQ(full[254], 247);

  line.SentFrames.clear();
  // This route sends the kind 16 frame alone, without the kind 17 one, and must cut the list at
  // the same place.
  device->TranslatePartitionState(p.get(), false, false);
  ASSERT_EQ(line.SentFrames.size(), 1u);
  full = ToBytes(line.SentFrames[0].Frame);
  ASSERT_EQ(full.size(), 255u);
  EXPECT_EQ((Bytes{full[0], full[1], full[3], full[4], full[5], full[6], full[7], full[8]}),
            (Bytes{5, 255, 43, 16, 2, 1, 16, 1}));
  EXPECT_EQ(full[254], 247);
}

// The result tells whether a packet was handed over: it is false without a connection unless
// forced, and false even when forced if there is no data, no session, no line for the address, or
// the line refuses the packet.
TEST_F(DeviceNoticesTest, NoticePacketsGoToTheDeviceOrThePanel) {
  TRSDevice::TNoticeCommand notice{13, {1, 2}};
  {
    auto& line = Line(1);
    auto device = Device(4, Address(1, 0, 5, 0));
    // No connection: only a forced notice goes out.
    EXPECT_FALSE(device->SendNoticeCommand(43, notice, false, false));
    EXPECT_TRUE(line.SentFrames.empty());
    EXPECT_TRUE(device->SendNoticeCommand(43, notice, true, false));
    ASSERT_EQ(line.SentFrames.size(), 1u);
    EXPECT_EQ(ToBytes(line.SentFrames[0].Frame), (Bytes{5, 7, 0, 43, 13, 1, 2}));
    EXPECT_EQ(line.SentFrames[0].Id, 1148);
    // Nothing to tell, or a refused packet.
    line.SentFrames.clear();
    EXPECT_FALSE(device->SendNoticeCommand(43, {13, {}}, true, false));
    EXPECT_TRUE(line.SentFrames.empty());
    line.Accept = false;
    EXPECT_FALSE(device->SendNoticeCommand(43, notice, true, false));
  }
  {
    // A type-0 device is not addressed by its own 5: the frame starts with 128, and the packet id
    // differs from the one above.
    auto& line = Line(2);
    auto panel = Online(0, Address(1, 0, 5, 0));
    EXPECT_TRUE(panel->SendNoticeCommand(43, notice, false, false));
    ASSERT_EQ(line.SentFrames.size(), 1u);
    EXPECT_EQ(line.SentFrames[0].Frame[0], 128);
    EXPECT_EQ(line.SentFrames[0].Id, 1248);
  }
  auto loose = Online(4, Address(1, 0, 5, 0));
  loose->SetSession(nullptr);
  EXPECT_FALSE(loose->SendNoticeCommand(43, notice, true, false));
  EXPECT_FALSE(loose->SendNoticeMessage(2, nullptr, nullptr));
  auto lineless = Online(4, Address(9, 0, 5, 0));
  EXPECT_FALSE(lineless->SendNoticeCommand(43, notice, true, false));
}

// A shared notice is one packet with address 0 instead of one per device. Ports 1 and 2 each carry
// it once, although port 1 has two linked devices; port 3 is listed and has a device as well, yet
// its line stays silent.
TEST_F(DeviceNoticesTest, ASharedNoticeGoesOncePerPolledPort) {
  TPortRsObj port1(1), port2(2), port3(3);
  script::TCoreCollection ports;
  testing::ListPorts(ports, lines, port1, port2, port3);
  auto& l1 = Line(1, 1);
  auto& l2 = Line(1, 2);
  auto& l3 = Line(1, 3);
  // Added to port 1 ahead of the others, this device without a session shows that the port's
  // packet still goes out when its first device cannot send.
  auto unlinked = Online(4, Address(1, 0, 6, 0));
  unlinked->SetSession(nullptr);
  auto a = Online(4, Address(1, 0, 5, 0));
  auto b = Online(4, Address(1, 0, 7, 0));
  auto c = Online(4, Address(2, 0, 8, 0));
  auto d = Online(4, Address(3, 0, 9, 0));
  for (TRSDevice* dev : {unlinked.get(), a.get(), b.get()}) port1.AddDevice(dev);
  port2.AddDevice(c.get());
  port3.AddDevice(d.get());
  // The sender finds the other ports through its own port object. Being in a port's device list
  // does not set that link, which is why c, added to port 2, fails below.
  a->SetPort(&port1);

  EXPECT_TRUE(a->SendNoticeCommand(43, {16, {2, 1, 16}}, false, true));
  const Bytes packet{0, 8, 0, 43, 16, 2, 1, 16};
  EXPECT_EQ(Frames(l1), std::vector<Bytes>{packet});
  EXPECT_EQ(Frames(l2), std::vector<Bytes>{packet});
  EXPECT_TRUE(l3.SentFrames.empty());

  // Without a port object a shared notice has nowhere to go.
  EXPECT_FALSE(c->SendNoticeCommand(43, {16, {2, 1, 16}}, false, true));
  // The collection is declared after the ports and so is destroyed before them; clearing the
  // pointers keeps the ports from holding on to a dead collection.
  for (TPortRsObj* port : {&port1, &port2, &port3}) port->Ports = nullptr;
}

// Here even a keypad gets the kind 16 frame with the plain code, 0 for state 109, and not the kind
// 7, 8 or 9 frame of SendPartitionNotice.
TEST_F(DeviceNoticesTest, PartitionStatesAreTranslatedUnlessSwitchedOff) {
  auto& line = Line(1);
  auto keypad = Online(7, Address(1, 0, 5, 0));
  auto p = Partition(109);
  keypad->TranslatePartitionState(p.get(), false, false);
  EXPECT_EQ(Frames(line), (std::vector<Bytes>{{5, 8, 0, 43, 16, 2, 1, 0}}));

  line.SentFrames.clear();
  owner.NotTranslateStatusObj = true;
  keypad->TranslatePartitionState(p.get(), false, false);
  EXPECT_TRUE(line.SentFrames.empty());
  // Switched back so that the silence checked next can only come from the gateway flag.
  owner.NotTranslateStatusObj = false;
  // A keypad whose state comes from the gateway is told by it.
  keypad->SetRpcStatusDevice(true);
  keypad->TranslatePartitionState(p.get(), false, false);
  keypad->TranslatePartitionState(nullptr, false, false);
  EXPECT_TRUE(line.SentFrames.empty());
}

// The call finds the partition by number among those attached to the device, then either answers
// itself or leaves a filled notice to the caller. Type 12 leaves it, with handled and complete
// both false. Type 10 sends kind 13 at version 100 and kind 16 at 200, and type 22 sends kind 16.
// With a key the request counts as handled and no frame is sent.
TEST_F(DeviceNoticesTest, PartitionRequestsAreAnsweredByTypeOfDevice) {
  auto p = Partition(24);
  // Bytes 1 and 2 are the partition number, low byte first: 2 + 1 * 256 = 258. The last three
  // bytes are repeated at the end of a kind 13 answer.
  const std::array<uint8_t, 6> request{1, 2, 1, 0xAA, 0xBB, 0};
  const Bytes kind13{2, 1, 16, 0xAA, 0xBB, 0};
  const struct {
    int32_t type, version;
    bool withKey, handled;
    std::vector<Bytes> frames;
  } cases[] = {
      {12, 100, false, false, {}},
      {10, 100, false, true, {{5, 11, 0, 43, 13, 2, 1, 16, 0xAA, 0xBB, 0}}},
      {10, 200, false, true, {{5, 8, 0, 43, 16, 2, 1, 16}}},
      {22, 100, false, true, {{5, 8, 0, 43, 16, 2, 1, 16}}},
      {12, 100, true, true, {}},
  };
  for (const auto& c : cases) {
    auto& line = Line(1);
    auto device = Online(c.type, Address(1, 0, 5, 0));
    device->SetVersion(c.version);
    device->AddPartition(p.get());
    // Both start as true, so a false afterwards must have been written by the call.
    bool handled = true, complete = true;
    TRSDevice::TNoticeCommand notice;
    EXPECT_EQ(device->CollectPartitionState(request, c.withKey, handled, complete, notice),
              p.get());
    EXPECT_EQ(handled, c.handled) << c.type;
    EXPECT_EQ(complete, c.handled) << c.type;
    EXPECT_EQ(Frames(line), c.frames) << c.type << " " << c.version;
    if (!c.handled) {
      EXPECT_EQ(notice.Kind, 13);
      EXPECT_EQ(notice.Data, kind13);
    }
    // Number 9 belongs to no attached partition: the result is null and handled is false, whatever
    // the device type.
    const std::array<uint8_t, 6> unknown{1, 9, 0, 0, 0, 0};
    EXPECT_EQ(device->CollectPartitionState(unknown, c.withKey, handled, complete, notice),
              nullptr);
    EXPECT_FALSE(handled);
    // The partition is shared by all rounds while the device lives for one, so it is detached
    // before the device goes.
    device->RemovePartition(p.get());
  }
}

TEST_F(DeviceNoticesTest, TextByteAndNumberNotices) {
  auto& line = Line(1);
  auto device = Online(4, Address(1, 0, 5, 0));
  // The text is held in windows-1251 and sent in code page 866. Both use one byte per letter, so
  // seven letters make a frame of 5 + 7 = 12 bytes, and the first letter must arrive as 0x92.
  const std::string text(std::string_view("Тревога"_w));
  const std::string oem = platform::AnsiToCp866(text);
  ASSERT_EQ(oem.size(), 7u);
  EXPECT_TRUE(device->SendTextNotice(text));
  Bytes expected{5, 12, 0, 43, 12};
  expected.insert(expected.end(), oem.begin(), oem.end());
  EXPECT_EQ(Frames(line), std::vector<Bytes>{expected});
  EXPECT_EQ(static_cast<uint8_t>(oem[0]), 0x92);

  // Text wins over the number: "A" with 7 goes out as kind 12. Only an empty text lets the value
  // through as kind 11, where 255 is still an ordinary byte and -1 means there is nothing to send.
  const struct {
    std::string text;
    int32_t value;
    bool sent;
    Bytes frame;
  } cases[] = {
      {"A", 7, true, {5, 6, 0, 43, 12, 'A'}},
      {"", 7, true, {5, 6, 0, 43, 11, 7}},
      {"", 255, true, {5, 6, 0, 43, 11, 255}},
      {"", -1, false, {}},
  };
  for (const auto& c : cases) {
    line.SentFrames.clear();
    EXPECT_EQ(device->SendTextOrByteNotice(c.text, c.value), c.sent) << c.value;
    EXPECT_EQ(Frames(line), c.sent ? std::vector<Bytes>{c.frame} : std::vector<Bytes>{});
  }

  // The number sent is the partition's index, not its Number: index 300 gives the bytes 44 and 1
  // (44 + 256), and the 5 appears nowhere. Kinds 8 and 7 follow the state as they do for keypads.
  const struct {
    int32_t state;
    Bytes frame;
  } numbers[] = {{109, {5, 7, 0, 43, 8, 44, 1}}, {24, {5, 7, 0, 43, 7, 44, 1}}};
  for (const auto& c : numbers) {
    line.SentFrames.clear();
    auto p = Partition(c.state, 5);
    p->SetIndex(300);
    EXPECT_TRUE(device->SendPartitionNumberNotice(p.get()));
    EXPECT_EQ(Frames(line), std::vector<Bytes>{c.frame});
  }
  EXPECT_FALSE(device->SendPartitionNumberNotice(nullptr));
}

TEST_F(DeviceNoticesTest, NoticeMessagesAndSynchronousExchanges) {
  auto& line = Line(1);
  auto device = Online(4, Address(1, 0, 5, 0));
  // A loop object serves as the reader here; what the frame shows of it is the element byte of its
  // address, 2. With no object that byte is 0, and with no data the frame ends there.
  TRSShl reader;
  reader.RSAddress = Address(1, 0, 5, 2);
  const Bytes data{9, 8};
  EXPECT_TRUE(device->SendNoticeMessage(2, &reader, &data));
  EXPECT_TRUE(device->SendNoticeMessage(5, nullptr, nullptr));
  EXPECT_EQ(Frames(line), (std::vector<Bytes>{{5, 8, 0, 43, 2, 2, 9, 8}, {5, 6, 0, 43, 5, 0}}));

  // testing::Bytes builds the string form that SendAndWait takes and returns, unlike the local
  // Bytes, which is a vector.
  line.Answer = TFrame::FromString(testing::Bytes({5, 6, 0, 1, 2}));
  EXPECT_EQ(device->SendAndWait(testing::Bytes({5, 5, 0, 1})), testing::Bytes({5, 6, 0, 1, 2}));
  ASSERT_EQ(line.Exchanged.size(), 1u);
  EXPECT_EQ(ToBytes(line.Exchanged[0]), (Bytes{5, 5, 0, 1}));
  // The prepared answer stays in place, so the empty result comes from the failed exchange and not
  // from a missing answer.
  line.AnswerOk = false;
  EXPECT_EQ(device->SendAndWait(testing::Bytes({5, 5, 0, 1})), "");
  device->SetSession(nullptr);
  EXPECT_EQ(device->SendAndWait(testing::Bytes({5, 5, 0, 1})), "");
}

}  // namespace
}  // namespace kes::model
