// Loops: zone commands gated by the loop's type, the arming delay counted
// down by the timer, the answer to a queued arm, the loop's own state
// request, the device command and the script members, on recording lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/base/AccessData.h"
#include "model/base/Collections.h"
#include "model/params/DescTables.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/DeviceCommandsSupport.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;
using testing::Bytes;
using testing::ToBytes;

// Loop type 20 forbids everything; type 21 allows arming, disarming and
// the alarm reset only.
constexpr const char* kLoopsDocument = R"(
<status_devices>
  <state number="250" name="a" priority="2" pultpriority="1"/>
  <state number="251" name="b" priority="2" pultpriority="1"/>
</status_devices>
<status_shleifs>
  <state number="250" name="a" priority="2" pultpriority="1"/>
  <state number="23" name="s23" priority="2" pultpriority="1"/>
  <state number="224" name="s224" priority="2" pultpriority="1"/>
  <state number="0" name="s0" priority="2" pultpriority="1"/>
  <state number="3" name="s3" priority="2" pultpriority="1"/>
  <state number="24" name="s24" priority="2" pultpriority="1"/>
  <state number="35" name="s35" priority="2" pultpriority="1"/>
  <state number="36" name="s36" priority="2" pultpriority="1"/>
  <state number="118" name="s118" priority="2" pultpriority="1"/>
  <state number="187" name="s187" priority="2" pultpriority="1"/>
  <state number="188" name="s188" priority="2" pultpriority="1"/>
  <state number="243" name="s243" priority="2" pultpriority="1"/>
  <state number="244" name="s244" priority="2" pultpriority="1"/>
  <state number="256" name="s256" priority="2" pultpriority="1"/>
  <state number="251" name="b" priority="2" pultpriority="1"/>
</status_shleifs>
<type_shleifs>
  <type value="20" name="none"/>
  <type value="21" name="some" arm="yes" disarm="yes" fault="yes"/>
</type_shleifs>
)";

// 1.0.5.0: port 1, a direct line, device 5.
constexpr uint64_t kDeviceAddress = uint64_t{1} << 24 | 5 << 8;

// Each test drives loop number 3 of a device of type 4 and checks two recordings: the frames its
// line took and the states that OnStateChange reported. These members are destroyed before the
// DeviceCommandsHome base, so the device goes while the base's own members still exist.
class LoopsTest : public ::testing::Test, protected testing::DeviceCommandsHome {
 protected:
  LoopsTest() : DeviceCommandsHome(kLoopsDocument) {}
  // The loop is looked up here and not in the constructor because ASSERT_NE needs a function that
  // returns void. When it fails in SetUp, googletest skips the test body, so tests may use the
  // loop without checking it again.
  void SetUp() override {
    line = &Line(1);
    // The address holds 1 in its top byte and 5 in the byte above the lowest, 0x01000500. That 5
    // is the first byte of every frame the tests below expect.
    device = Device(4, kDeviceAddress);
    loop = device->GetLoop(device->IndexOfLoopNumber(3));
    ASSERT_NE(loop, nullptr);
    // Only the state code is recorded, one entry per call and in call order, so tests can compare
    // whole sequences. SetState and ApplyState may add entries too, which is why tests clear the
    // vector after preparing the loop.
    loop->OnStateChange = [this](TRSCoreKesObj*, int32_t, uint64_t, int32_t state) {
      reported.push_back(state);
    };
  }
  // The frames the line took, as bytes.
  std::vector<std::vector<uint8_t>> Sent() const {
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& sent : line->SentFrames) frames.push_back(ToBytes(sent.Frame));
    return frames;
  }
  // Member names are written as UTF-8 literals and converted to the ANSI code page before
  // dispatch. The result says whether the loop took the call, which can be true even when the call
  // changed nothing.
  bool Call(const char* member, script::TCoreProcArgList& args,
            script::TCoreProcRetValueList& results) {
    return loop->ComponentScriptCall(platform::Utf8ToAnsi(member), args, results);
  }
  // For members called without arguments. The results are thrown away, so a test that reads a
  // value must use the overload above.
  bool Call(const char* member) {
    script::TCoreProcArgList args;
    script::TCoreProcRetValueList results;
    return Call(member, args, results);
  }

  testing::RecordingLine* line = nullptr;
  std::unique_ptr<TRSDevice> device;
  // Points to a loop obtained from the device and is not freed here, so it must not be used once
  // the device is gone.
  TRSShl* loop = nullptr;
  std::vector<int32_t> reported;
};

// Checks which commands get through for each element type and what the line then receives. All
// cases run on the same loop, so each must undo what the one before it left behind.
TEST_F(LoopsTest, ZoneCommandsAreGatedByTheLoopType) {
  struct Case {
    int32_t elementType;
    uint8_t command;
    bool sent;
  };
  const Case cases[] = {// Described types: their flags; 9 and above go as given.
                        {20, 2, false},
                        {20, 0, false},
                        {20, 7, false},
                        {21, 2, true},
                        {21, 1, true},
                        {21, 7, true},
                        {21, 8, false},
                        {21, 4, false},
                        {21, 9, true},
                        // Undescribed types (also -1): the element type alone; 9 and above never.
                        {11, 7, true},
                        {12, 7, false},
                        {19, 8, true},
                        {11, 4, false},
                        {5, 4, true},
                        {12, 5, true},
                        {18, 6, true},
                        {11, 6, false},
                        {-1, 2, true},
                        {-1, 4, true},
                        {255, 9, false}};
  for (const Case& c : cases) {
    // The unary plus promotes the uint8_t command to int. Without it the trace would print a
    // character instead of a number.
    SCOPED_TRACE(::testing::Message() << "type " << c.elementType << " command " << +c.command);
    line->SentFrames.clear();
    loop->SetElementType(c.elementType);
    // Puts the loop in the same state before every case. The recording is cleared after this call
    // and not before it, so a report caused by the preparation cannot be taken for one caused by
    // the command.
    loop->ApplyState(0, false, 0, 0);
    reported.clear();
    const int32_t before = loop->State;
    EXPECT_EQ(loop->ControlZone(c.command, 0, 0, nullptr, 0), c.sent);
    if (c.sent) {
      // Disarming sends 0, arming 2, whichever of the pair was asked.
      const uint8_t byte = c.command <= 1 ? 0 : c.command <= 3 ? 2 : c.command;
      // The second byte of a sent frame is its total length, here 6, and 3 is the loop number.
      // Case {21, 1} ends in 0, because command 1 is folded into 0, while {21, 9} ends in 9
      // unchanged.
      EXPECT_EQ(Sent(), (std::vector<std::vector<uint8_t>>{{5, 6, 0, 19, 3, byte}}));
    } else {
      EXPECT_TRUE(line->SentFrames.empty());
      // A refused arm or disarm shows clients that nothing changed.
      if (c.command <= 3) {
        // Exactly one report is expected, carrying the state the loop already had. Cases {20, 2}
        // and {20, 0} come here. Refused commands above 3, such as {21, 8}, are checked just for
        // sending nothing.
        EXPECT_EQ(reported, std::vector<int32_t>{before});
      }
    }
  }
}

// With element type 11, command 7 goes out from a type 14 device of version 150 as 23 with
// argument 1, not as 19 with argument 7. The choice therefore depends on the device as well as on
// the loop.
TEST_F(LoopsTest, OlderExtinguishingControllersTakeTheAutomationCommands) {
  // This second device has the same address as the fixture's, so its frames land on the same
  // recording line and Sent() sees them.
  auto controller = Device(14, kDeviceAddress);
  controller->SetVersion(150);
  TRSShl* first = controller->GetLoop(0);
  ASSERT_NE(first, nullptr);
  first->SetElementType(11);
  EXPECT_TRUE(first->ControlZone(7, 0, 0, nullptr, 0));
  EXPECT_EQ(Sent(), (std::vector<std::vector<uint8_t>>{{5, 6, 0, 23, 0, 1}}));
}

// The time follows the command byte lowest byte first and is cut to three bytes: 0x0A0B0C0D
// travels as 0D 0C 0B and the top byte 0A is dropped. The length byte grows from 6 to 9
// accordingly.
TEST_F(LoopsTest, ZoneCommandsCarryTheTimeAndTheEmployee) {
  loop->SetElementType(11);
  testing::FakePartition partition;
  loop->Partitions.AddObject(&partition);
  EXPECT_TRUE(loop->ControlZone(7, 42, 0x0A0B0C0D, nullptr, 9));
  EXPECT_EQ(Sent(), (std::vector<std::vector<uint8_t>>{{5, 9, 0, 19, 3, 7, 0x0D, 0x0C, 0x0B}}));
  EXPECT_EQ(loop->MasterID, 42);
  // A command that was sent also passes its employee and computer numbers on to the partitions the
  // loop belongs to, so partition events can name who gave it.
  EXPECT_EQ(partition.MasterID, 42);
  EXPECT_EQ(partition.CompID, 9);
  // The partition is a local and dies before the fixture's loop, so it has to leave the loop's
  // list first.
  loop->Partitions.RemoveObject(&partition);
}

TEST_F(LoopsTest, AKeyCodeTravelsWithTheArm) {
  testing::FakeMark key;
  key.SetID(77);
  key.Code = {1, 2, 3, 4, 5, 6, 7, 8};
  // The eight code bytes are appended after the arm argument 2, which makes the frame 6 + 8 = 14
  // bytes long, the value in its second byte.
  EXPECT_TRUE(loop->Arm(12, true, 3, &key));
  EXPECT_EQ(Sent(),
            (std::vector<std::vector<uint8_t>>{{5, 14, 0, 19, 3, 2, 1, 2, 3, 4, 5, 6, 7, 8}}));
  EXPECT_EQ(loop->MasterID, 12);
  EXPECT_EQ(loop->CompID, 3);
  EXPECT_EQ(loop->KeyID, 77);
  // Refused by the line: nothing is kept of the command.
  line->Accept = false;
  EXPECT_FALSE(loop->Disarm(13, 4, &key));
  // The check covers more than the refused command's own numbers: 12 and 77, kept from the
  // successful arm before it, must be gone as well.
  EXPECT_EQ(loop->MasterID, 0);
  EXPECT_EQ(loop->KeyID, 0);
}

// With a delay of 3, the arm changes the state at once but holds the frame back. Ticks take the
// countdown from 3 to 2 to 1, the third brings it to 0 and sends, and a fourth must not send
// again.
TEST_F(LoopsTest, ArmingWaitsForItsDelay) {
  script::TCoreProcArgList args;
  script::TCoreProcRetValueList results;
  args.Add().SetNumber(3);
  ASSERT_TRUE(Call("УСТАНОВИТЬЗАДЕРЖКУ", args, results));
  EXPECT_EQ(loop->ArmingDelay, 3);
  ASSERT_TRUE(Call("ВЗЯТЬ"));
  EXPECT_EQ(loop->State, TRSShl::kStateArming);
  EXPECT_EQ(loop->ArmingCountdown, 3);
  loop->TimerTick();
  loop->TimerTick();
  EXPECT_TRUE(line->SentFrames.empty());
  script::TCoreProcRetValueList left;
  script::TCoreProcArgList none;
  // Read after two of the three ticks, so the script sees the remaining 1 and not the configured
  // delay of 3.
  ASSERT_TRUE(Call("ОСТАЛОСЬДОВЗЯТИЯ", none, left));
  EXPECT_EQ(left[0].Number, 1);
  loop->TimerTick();
  EXPECT_EQ(Sent(), (std::vector<std::vector<uint8_t>>{{5, 6, 0, 19, 3, 2}}));
  EXPECT_EQ(loop->ArmingCountdown, 0);
  loop->TimerTick();
  EXPECT_EQ(line->SentFrames.size(), 1u);
}

// The setter succeeds in both calls, so its return value does not tell whether the countdown
// moved. Before an arm is queued the countdown stays 0; once the queued arm has started it, the
// same call replaces the running value with 5.
TEST_F(LoopsTest, TheCountdownIsSetOnlyWhileItRuns) {
  script::TCoreProcArgList five;
  five.Add().SetNumber(5);
  script::TCoreProcRetValueList results;
  ASSERT_TRUE(Call("УСТАНОВИТЬДОВЗЯТИЯ", five, results));
  EXPECT_EQ(loop->ArmingCountdown, 0);
  loop->ArmingDelay = 2;
  ASSERT_TRUE(loop->Arm(0, false, 0, nullptr));
  ASSERT_TRUE(Call("УСТАНОВИТЬДОВЗЯТИЯ", five, results));
  EXPECT_EQ(loop->ArmingCountdown, 5);
}

// Two kinds of bad argument are told apart. A value that is not a number is ignored and the call
// still succeeds, while a number outside the range raises ERangeError. Neither may touch the delay
// or the countdown.
TEST_F(LoopsTest, TickCountsOutsideRangeOrOfAnotherKind) {
  struct Case {
    const char* what;
    script::TScriptValue argument;
    bool raises;
  };
  script::TScriptValue text, negative, big;
  text.SetString("5");
  negative.SetNumber(-1);
  // 2^32 is one more than the largest 32-bit unsigned value. Cut to 32 bits it would become 0, a
  // believable count, so it has to be rejected before narrowing.
  big.SetNumber(int64_t{1} << 32);
  const Case cases[] = {{"a text", text, false}, {"-1", negative, true}, {"2^32", big, true}};
  loop->ArmingDelay = 2;
  // The countdown must be running at 2 here. At zero the countdown setter ignores every number,
  // and the checks below would prove nothing about its range test.
  ASSERT_TRUE(loop->Arm(0, false, 0, nullptr));
  for (const Case& c : cases)
    for (const char* member : {"УСТАНОВИТЬЗАДЕРЖКУ", "УСТАНОВИТЬДОВЗЯТИЯ"}) {
      SCOPED_TRACE(::testing::Message() << c.what << " " << member);
      script::TCoreProcArgList args;
      // The cast makes this an assignment of the TScriptValue part, so the case's value is copied
      // into the argument slot the list has just created.
      static_cast<script::TScriptValue&>(args.Add()) = c.argument;
      script::TCoreProcRetValueList results;
      if (c.raises)
        EXPECT_THROW(Call(member, args, results), platform::ERangeError);
      else
        EXPECT_TRUE(Call(member, args, results));
      EXPECT_TRUE(results.Empty());
      EXPECT_EQ(loop->ArmingDelay, 2);
      EXPECT_EQ(loop->ArmingCountdown, 2);
    }
  // Without its argument: nothing either.
  EXPECT_TRUE(Call("УСТАНОВИТЬЗАДЕРЖКУ"));
  EXPECT_EQ(loop->ArmingDelay, 2);
}

// Arguments 2 and 3 lead to 243, 0 and 1 to 244, and other arguments or another command leave the
// state alone. A loop in 35, 36 or 187 keeps its state even when the answer is a valid one.
TEST_F(LoopsTest, TheArmAnswerSetsTheStateUnlessItIsHeld) {
  struct Case {
    int32_t before;
    uint8_t command, argument;
    int32_t after;
  };
  const Case cases[] = {{0, 19, 2, 243}, {0, 19, 3, 243}, {0, 19, 0, 244},
                        {0, 19, 1, 244}, {0, 19, 7, 0},   {0, 21, 2, 0},
                        {35, 19, 2, 35}, {36, 19, 0, 36}, {187, 19, 2, 187}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.before << " " << +c.command << " " << +c.argument);
    loop->SetState(c.before);
    loop->ApplyArmAnswer(c.command, c.argument);
    EXPECT_EQ(loop->State, c.after);
  }
}

// The synchronous form returns -1 even when the answer is good, so the outcome has to be read from
// the loop's state. A state is taken only from a successful exchange whose answer has command 26,
// this loop's number and a state byte.
TEST_F(LoopsTest, SynchronousStateRequest) {
  struct Case {
    const char* what;
    std::vector<uint8_t> answer;
    bool ok;
    int32_t state;
  };
  const Case cases[] = {{"its state", {5, 6, 26, 3, 24, 0}, true, 24},
                        {"another element", {5, 6, 26, 4, 24, 0}, true, 0},
                        {"another command", {5, 6, 27, 3, 24, 0}, true, 0},
                        {"short", {5, 6, 26, 3}, true, 0},
                        {"no answer", {5, 6, 26, 3, 24, 0}, false, 0},
                        {"a state not taken", {5, 6, 26, 3, 99, 0}, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The loop starts each case in 0, so an expected 0 means that the answer was not applied.
    loop->SetState(0);
    line->Exchanged.clear();
    // Built from an iterator range because the answers contain zero bytes, at which a C string
    // would end.
    line->Answer = TFrame::FromString(std::string(c.answer.begin(), c.answer.end()));
    line->AnswerOk = c.ok;
    EXPECT_EQ(loop->RequestState(true, true), -1);
    ASSERT_EQ(line->Exchanged.size(), 1u);
    EXPECT_EQ(ToBytes(line->Exchanged[0]), (std::vector<uint8_t>{5, 6, 0, 0x19, 3, 0}));
    EXPECT_EQ(loop->State, c.state);
  }
}

TEST_F(LoopsTest, AsynchronousStateRequestAndItsConditions) {
  // Unforced, a loop in no partition waits for a subscriber of the gateway;
  // a device without connection is not asked.
  EXPECT_EQ(loop->RequestState(false, false), -1);
  owner.GatewaySubscribers = 1;
  EXPECT_EQ(loop->RequestState(false, false), -1);
  EXPECT_TRUE(line->SentFrames.empty());
  // This assignment is the one change between the call that returned -1 and the next, which sends.
  // It shows that a subscriber alone is not enough while the device counts as unconnected.
  device->State = 0;
  EXPECT_NE(loop->RequestState(false, false), -1);
  ASSERT_EQ(line->SentFrames.size(), 1u);
  EXPECT_EQ(line->SentFrames[0].Id, 1125);
  EXPECT_EQ(ToBytes(line->SentFrames[0].Frame), (std::vector<uint8_t>{5, 6, 0, 25, 3, 0}));
  // A known state is only reported again, unless forced.
  loop->StateKnown = true;
  reported.clear();
  EXPECT_EQ(loop->RequestState(false, false), -1);
  EXPECT_EQ(reported.size(), 1u);
  // Forcing skips the known-state shortcut: the loop still has StateKnown set, yet a second frame
  // goes out.
  EXPECT_NE(loop->RequestState(false, true), -1);
  EXPECT_EQ(line->SentFrames.size(), 2u);
}

// The first byte selects the kind and the second is sent as the frame's last byte. Success returns
// 0. Another kind, or a command too short to hold both bytes, returns 3 and leaves the count of
// sent frames at 1.
TEST_F(LoopsTest, DeviceCommandOfKindOne) {
  EXPECT_EQ(loop->ExecuteDeviceCommand(TRSShl::TCommandBytes{1, 7}), 0);
  ASSERT_EQ(line->SentFrames.size(), 1u);
  EXPECT_EQ(line->SentFrames[0].Id, 1127);
  EXPECT_EQ(ToBytes(line->SentFrames[0].Frame), (std::vector<uint8_t>{5, 6, 0, 19, 3, 7}));
  EXPECT_EQ(loop->ExecuteDeviceCommand(TRSShl::TCommandBytes{2, 7}), 3);
  EXPECT_EQ(loop->ExecuteDeviceCommand(TRSShl::TCommandBytes{1}), 3);
  EXPECT_EQ(line->SentFrames.size(), 1u);
}

// Each operation must test for a missing device before using it, and reports refusal in its own
// way: false for commands, -1 for a state request and 3 for a device command.
TEST_F(LoopsTest, ALoopWithoutDeviceDoesNothing) {
  TRSShl alone;
  EXPECT_FALSE(alone.Arm(1, true, 0, nullptr));
  EXPECT_FALSE(alone.Disarm(1, 0, nullptr));
  EXPECT_FALSE(alone.ControlZone(4, 1, 0, nullptr, 0));
  EXPECT_EQ(alone.RequestState(true, true), -1);
  EXPECT_EQ(alone.ExecuteDeviceCommand(TRSShl::TCommandBytes{1, 2}), 3);
}

TFrame FrameOf(std::initializer_list<uint8_t> bytes) {
  return TFrame::FromString(Bytes(bytes));
}

// Feeds raw frames to the loop and checks the reports, the holding of an alarm and the raw
// callbacks. Command 4 carries one state and then the element, as in {5, 0, 4, 24, 3}; command 8
// carries the element first and then a list of states ended by 0xFF.
TEST_F(LoopsTest, ZoneStateMessages) {
  std::vector<int32_t> zoneMessages;
  std::vector<std::string> zoneTexts, rawTexts;
  loop->OnZoneMessage = [&](TRSShl*, int32_t, TDateTime, uint64_t, uint8_t, int32_t state, uint8_t,
                            TRSShl*, const std::string& text, int32_t) {
    zoneMessages.push_back(state);
    zoneTexts.push_back(text);
  };
  loop->OnRawZoneMessage = [&](TRSShl*, int32_t, uint64_t, uint8_t, const std::string& text) {
    rawTexts.push_back(text);
  };
  const TDateTime now = platform::Now();
  struct Case {
    const char* what;
    int32_t elementType;
    std::vector<TFrame> frames;
    std::vector<int32_t> shown;  // every state OnStateChange reported
    int32_t countdown;
    bool known;
    std::size_t raw;  // OnRawZoneMessage calls
  };
  // In the list case, 24 and 0 are reported as they come and 188 is added at the end; a list that
  // contains 187 gets no such addition. Both kinds of list make the state known, which a single
  // state does not.
  const Case cases[] = {
      {"an alarm held", 5, {FrameOf({5, 0, 4, 3, 3})}, {118}, 20, false, 0},
      {"an alarm dropped",
       5,
       {FrameOf({5, 0, 4, 3, 3}), FrameOf({5, 0, 4, 24, 3})},
       {118, 24},
       0,
       false,
       0},
      {"not held on another type", 1, {FrameOf({5, 0, 4, 3, 3})}, {3}, 0, false, 0},
      {"a state list", 1, {FrameOf({5, 0, 8, 3, 24, 0, 0xFF})}, {24, 0, 188}, 0, true, 1},
      {"a state list with 187", 1, {FrameOf({5, 0, 8, 3, 187, 0xFF})}, {187}, 0, true, 1},
      {"another element", 1, {FrameOf({5, 0, 4, 24, 4})}, {}, 0, false, 0},
      {"another device", 1, {FrameOf({6, 0, 4, 24, 3})}, {}, 0, false, 0},
      {"too short", 1, {FrameOf({5, 0, 4, 24})}, {}, 0, false, 0},
      {"a list of another element", 1, {FrameOf({5, 0, 8, 4, 24, 0xFF})}, {}, 0, false, 0},
      {"another command", 1, {FrameOf({5, 0, 99, 3, 24, 0xFF})}, {}, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loop->SetElementType(c.elementType);
    loop->StateKnown = false;
    // A held alarm leaves its countdown at 20, so without this reset the next case would start
    // with an alarm pending.
    loop->DelayedEventCountdown = 0;
    loop->SetState(250);
    reported.clear();
    rawTexts.clear();
    for (const TFrame& frame : c.frames) loop->ProcessZoneState(frame, nullptr, 0, false, now);
    EXPECT_EQ(reported, c.shown);
    EXPECT_EQ(loop->DelayedEventCountdown, c.countdown);
    EXPECT_EQ(loop->StateKnown, c.known);
    EXPECT_EQ(rawTexts.size(), c.raw);
  }
  // The held alarm is replayed at the end of its countdown; its copy keeps 3.
  loop->SetElementType(5);
  // The loop shows 118 while the alarm is held, but the stored frame must still carry the original
  // 3, since that is what gets replayed.
  loop->ProcessZoneState(FrameOf({5, 0, 4, 3, 3}), nullptr, 1, false, now);
  EXPECT_EQ(ToBytes(loop->Held.Frame), (std::vector<uint8_t>{5, 0, 4, 3, 3}));
  for (int i = 0; i < 20; ++i) loop->TimerTick();
  EXPECT_EQ(loop->DelayedEventCountdown, 0);
  EXPECT_EQ(loop->Held.Frame.Length(), 0u);

  // A state neither built in nor described: both raw callbacks, not applied.
  zoneMessages.clear();
  zoneTexts.clear();
  rawTexts.clear();
  loop->SetElementType(1);
  const int32_t before = loop->State;
  // 99 is absent from the loop state table of the test document. The zone callback receives the
  // whole ten-byte frame as its text, the raw callback just the byte 3.
  loop->ProcessZoneState(FrameOf({5, 0, 4, 99, 3, 10, 11, 12, 13, 14}), nullptr, 1, false, now);
  EXPECT_EQ(loop->State, before);
  EXPECT_EQ(zoneMessages, std::vector<int32_t>{99});
  EXPECT_EQ(zoneTexts, std::vector<std::string>{Bytes({5, 0, 4, 99, 3, 10, 11, 12, 13, 14})});
  EXPECT_EQ(rawTexts, std::vector<std::string>{Bytes({3})});
}

// The eight bytes after the element are matched against the key codes in the device's collection.
// The match gives key 12, and its owner gives employee 30, so both numbers reach the loop although
// the frame holds neither.
TEST_F(LoopsTest, AKeyInAZoneStateMessage) {
  testing::FakeMark key;
  key.SetID(12);
  key.Code = {1, 2, 3, 4, 5, 6, 7, 8};
  TKesPersonal person;
  person.SetID(30);
  key.SetOwner(&person);
  TKesMarkObjectCollection keys;
  keys.SetItem(keys.Grow(1), &key);
  device->SetOwnerCollection(6, &keys);
  testing::FakePartition partition;
  loop->Partitions.AddObject(&partition);
  // State 23 keeps the message's context on the loop.
  loop->ProcessZoneState(FrameOf({5, 0, 4, 23, 3, 1, 2, 3, 4, 5, 6, 7, 8}), nullptr, 1, false,
                         platform::Now());
  EXPECT_EQ(loop->KeyID, 12);
  EXPECT_EQ(loop->MasterID, 30);
  EXPECT_EQ(partition.MasterID, 30);
  EXPECT_EQ(partition.KeyID, 12);
  // Any other state clears it after applying.
  loop->ProcessZoneState(FrameOf({5, 0, 4, 24, 3, 1, 2, 3, 4, 5, 6, 7, 8}), nullptr, 1, false,
                         platform::Now());
  EXPECT_EQ(loop->State, 24);
  EXPECT_EQ(loop->KeyID, 0);
  EXPECT_EQ(loop->MasterID, 0);
  // The partition and the key are locals that die before the fixture's loop and device, so they
  // are detached while all of them still exist.
  loop->Partitions.RemoveObject(&partition);
  device->SetOwnerCollection(6, nullptr);
  keys.SetItem(0, nullptr);
}

// The same state 24 arrives twice, once as a frame in mode 1 and once as a record in mode 2. From
// 224, the record makes the loop report 188 before anything else, while the frame reports 24
// directly.
TEST_F(LoopsTest, AFullStateOf224PutsAskAgainFirstOnlyInARelayedRecord) {
  struct Case {
    int32_t mode;
    std::vector<int32_t> shown;
  };
  const Case cases[] = {{1, {24}}, {2, {188, 24}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    loop->States().Clear();
    loop->SetState(224);
    reported.clear();
    if (c.mode == 1) {
      loop->ProcessZoneState(FrameOf({5, 0, 4, 24, 3}), nullptr, 1, false, platform::Now());
    } else {
      // In a record the state is EventCode and the element is Data[0]. The frame passed with it is
      // empty, so everything the loop learns must come from the record.
      lines::TConsoleEvent record;
      record.Kind = 2;
      record.EventCode = 24;
      record.DataCount = 1;
      record.Data[0] = 3;
      record.Time = platform::Now();
      EXPECT_TRUE(loop->ProcessZoneState(TFrame{}, &record, 2, false, 0));
    }
    ASSERT_FALSE(reported.empty());
    // Just the first report is compared, because the order is what differs between the modes. That
    // 24 was really applied is checked through the state list.
    EXPECT_EQ(reported.front(), c.shown.front());
    EXPECT_GE(loop->States().IndexOfState(24), 0);
  }
  // Mode 2 without a record does nothing.
  EXPECT_FALSE(loop->ProcessZoneState(TFrame{}, nullptr, 2, false, 0));
}

}  // namespace
}  // namespace kes::model
