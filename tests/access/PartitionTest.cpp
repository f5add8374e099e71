// Partitions and groups of partitions on the recording lines: the guard
// commands reach their loops as zone commands, the combined state follows
// the loops' lists with the partition's events, change reports, broadcast
// and relays, and groups follow their partitions.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Readers.h"
#include "model/base/PortRsObj.h"
#include "model/base/ScriptEvent.h"
#include "model/rs/OutsidePeer.h"
#include "model/rs/VideoObjects.h"
#include "platform/Exception.h"
#include "script/CoreCollection.h"
#include "script/TypeElement.h"
#include "tests/access/PartitionSupport.h"
#include "tests/model/ToolProcess.h"

namespace kes::access {
namespace {

using model::testing::RecordingLine;
using testing::Address;
using testing::Codes;
using testing::SeenEvent;

// Port 1, panel 0, device 5 and element 0 pack to 0x01000500. The element byte is zero, so a test
// can OR an element number in: kDevice | 7 is element 7 of the same device.
constexpr uint64_t kDevice = Address(1, 0, 5, 0);

// Runs partitions against real device objects whose line merely records frames. A test empties a
// line, builds a device on it and hangs its loops into a partition. It then either gives the
// partition a command and reads the frames back, or reports a loop state and reads the combined
// list, the events and the change calls. PartitionHome loads the state tables and device types in
// its constructor, so they are there before a test body creates its first device.
class PartitionTest : public ::testing::Test, protected testing::PartitionHome {
 protected:
  // The device's loops of those element numbers become the partition's
  // zones.
  static void AddLoops(TRSrazdel& partition, model::TRSDevice& device,
                       std::initializer_list<uint8_t> elements) {
    // GetLoop takes an index, not an element number, so the number is looked up first. The order
    // of the elements matters: zone commands go out in zone order, and the expected frame lists
    // compare that order.
    for (uint8_t e : elements) partition.AddZone(device.GetLoop(device.IndexOfLoopNumber(e)));
  }
  static model::TRSShl* Loop(model::TRSDevice& device, uint8_t element) {
    return device.GetLoop(device.IndexOfLoopNumber(element));
  }
  // The loop takes the state and tells its partitions, as a live event.
  static void Report(model::TRSShl* loop, int32_t state) {
    // ApplyState passes the change on to the partitions and their groups before it returns, so
    // callers can check results at once. Tests that want to prepare a loop quietly call SetState
    // instead and refresh the partition themselves.
    loop->ApplyState(state, true, platform::Now(), 0);
  }
  // The (element, data) pairs of the zone commands (19) sent on the line.
  static std::vector<std::pair<int, int>> ZoneCommands(const RecordingLine& line) {
    // In the direct form the data follows address, length, salt and command, so the element is
    // byte 4 and the code byte 5: the frame 5, 6, salt, 19, 3, 2 gives the pair (3, 2). FramesOf
    // guarantees just four bytes, so this counts on command 19 carrying at least two bytes of
    // data.
    std::vector<std::pair<int, int>> commands;
    for (const auto& f : FramesOf(line, 19)) commands.emplace_back(f[4], f[5]);
    return commands;
  }
  // Order and repeats are kept, so comparing with an expected list also proves that no event was
  // raised twice.
  static std::vector<int32_t> EventCodes(const std::vector<SeenEvent>& events) {
    std::vector<int32_t> codes;
    for (const auto& e : events) codes.push_back(e.Code);
    return codes;
  }
  // One step: the loop, its new state; what the object shows and raises.
  struct Step {
    uint8_t Element;
    int32_t State;
    // The codes of the combined list in their exact order, which is not the order in which the
    // zones were added or reported.
    std::vector<int32_t> List;
    std::vector<int32_t> Events;
    int Changes;  // OnChange calls of the step
  };
  // The caller must already have hooked `events` and `changes` to the callbacks of `shown`; they
  // are references so that the values reset here are the ones the callbacks write to. Steps build
  // on each other, each starting from the loop states the previous one left.
  static void RunSteps(model::TRSDevice& device, const model::TCoreKesObj& shown,
                       const std::vector<Step>& steps, std::vector<SeenEvent>& events,
                       int& changes) {
    for (const Step& s : steps) {
      SCOPED_TRACE(std::to_string(s.Element) + " " + std::to_string(s.State));
      // Both are reset before the report because the callbacks run inside it; resetting them later
      // would wipe what the step is checked for.
      events.clear();
      changes = 0;
      Report(Loop(device, s.Element), s.State);
      EXPECT_EQ(Codes(shown), s.List);
      EXPECT_EQ(EventCodes(events), s.Events);
      EXPECT_EQ(changes, s.Changes);
    }
  }
  // Member names are ANSI byte strings made by the _w suffix, and the lookup ignores case, which
  // the tables check by spelling some names in different cases. `results` is left as the member
  // filled it, so an empty list means the member returns nothing.
  static void Call(model::TCoreKesObj& object, std::string_view name,
                   script::TCoreProcArgList& args, script::TCoreProcRetValueList& results) {
    script::TEvRunningScript event;
    object.ExecuteScriptCommand(nullptr, name, args, results, event);
  }
};

using Pairs = std::vector<std::pair<int, int>>;

// --- The logical object base ----------------------------------------------

TEST_F(PartitionTest, TheGuardMembersArmAndDisarmByScript) {
  struct Case {
    const char* Label;
    std::string_view Name;
    std::function<void(script::TCoreProcArgList&)> Arguments;
    // Result is compared only when Answers is set, since the plain arm and disarm members push no
    // return value at all.
    bool Answers, Result;
    Pairs Sent;
    std::vector<int32_t> Events;
  };
  const auto none = [](script::TCoreProcArgList&) {};
  // Code 2 arms and 0 disarms, each with its partition event; another code that fits a byte goes
  // to the loops unchanged and raises none. The 260 case guards against truncation: cut to a byte
  // it would become 4 and go out as a valid code, so the expected outcome is false with no frame.
  const Case kCases[] = {
      {"arm", "ВЗЯТЬ"_w, none, false, false, {{3, 2}, {4, 2}}, {243}},
      {"disarm", "СНЯТЬ"_w, none, false, false, {{3, 0}, {4, 0}}, {244}},
      {"control 2 arms",
       "Управление"_w,
       [](auto& a) { a.Add().SetNumber(2); },
       true,
       true,
       {{3, 2}, {4, 2}},
       {243}},
      {"control 0 disarms",
       "управление"_w,
       [](auto& a) { a.Add().SetNumber(0); },
       true,
       true,
       {{3, 0}, {4, 0}},
       {244}},
      {"a text reads 0",
       "Управление"_w,
       [](auto& a) { a.Add().SetString("2"); },
       true,
       true,
       {{3, 0}, {4, 0}},
       {244}},
      {"an empty cell reads 0",
       "Управление"_w,
       [](auto& a) { a.Add(); },
       true,
       true,
       {{3, 0}, {4, 0}},
       {244}},
      {"no argument", "Управление"_w, none, true, false, {}, {}},
      {"other codes go to the loops",
       "Управление"_w,
       [](auto& a) { a.Add().SetNumber(4); },
       true,
       true,
       {{3, 4}, {4, 4}},
       {}},
      {"a code beyond a byte reaches no loop",
       "Управление"_w,
       [](auto& a) { a.Add().SetNumber(260); },
       true,
       false,
       {},
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    // The line object is shared by all cases, so it has to be emptied here or the frames of the
    // previous case would be counted again.
    RecordingLine& line = Line();
    auto device = Device(4, kDevice);
    TRSrazdel partition;
    partition.SetID(2);
    AddLoops(partition, *device, {3, 4});
    std::vector<SeenEvent> events;
    testing::RecordEvents(partition, events);
    script::TCoreProcArgList args;
    c.Arguments(args);
    script::TCoreProcRetValueList results;
    Call(partition, c.Name, args, results);
    ASSERT_EQ(results.Count(), c.Answers ? 1 : 0);
    if (c.Answers) {
      EXPECT_EQ(results[0].Tag, script::dtBoolean);
      EXPECT_EQ(results[0].Flag, c.Result);
    }
    EXPECT_EQ(ZoneCommands(line), c.Sent);
    EXPECT_EQ(EventCodes(events), c.Events);
  }
  TRSrazdel partition;
  script::TCoreProcArgList args;
  // 2 to the power 40 does not fit the 32-bit code, so the conversion throws before any zone is
  // looked at; a partition without zones is enough to show it. The 260 above does fit, and is
  // therefore refused with a result instead of an exception.
  args.Add().SetNumber(int64_t{1} << 40);
  script::TCoreProcRetValueList results;
  EXPECT_THROW(Call(partition, "Управление"_w, args, results), platform::ERangeError);
}

TEST_F(PartitionTest, TheStateMembersNameAndGiveTheState) {
  struct Case {
    int32_t State;
    std::string_view Name;
  };
  // The state is written straight into the group, so no partitions are needed. A code without a
  // name, here -1 and 77, gives an empty text, while the value member still returns the number
  // itself.
  for (const Case c : {Case{-1, ""}, Case{24, "ВЗЯТ"_w}, Case{109, "СНЯТ"_w}, Case{77, ""}}) {
    SCOPED_TRACE(c.State);
    TRSGprazdel group;
    group.State = c.State;
    script::TCoreProcArgList args;
    script::TCoreProcRetValueList name, value;
    Call(group, "СОСТОЯНИЕ"_w, args, name);
    Call(group, "значениесостояния"_w, args, value);
    ASSERT_EQ(name.Count(), 1);
    ASSERT_EQ(value.Count(), 1);
    EXPECT_EQ(name[0].Text, c.Name);
    EXPECT_EQ(value[0].Number, c.State);
  }
}

TEST_F(PartitionTest, AutomationGoesToTheLoopsByDeviceType) {
  // Loops of element types 12 (automation) and 11 (extinguishing) take
  // the extinguishing controller's codes; any loop the alarm reset.
  struct Case {
    int32_t Type;
    int32_t ElementType;
    std::string_view Member;
    Pairs Sent;  // (element, zone control code)
  };
  // The same member can lead to different codes: the alarm reset sends 4 to the loop on device
  // type 4, but 7 to an extinguishing loop on type 25. An empty Sent means the loop does not take
  // the command; the script is not told, as the member returns nothing either way.
  const Case kCases[] = {
      {4, 255, "СбросТревоги"_w, {{1, 4}}},  {4, 11, "ПУСКАСПТ"_w, {}},
      {25, 12, "ВклАвтоматики"_w, {{1, 6}}}, {25, 12, "ВыклАвтоматики"_w, {{1, 5}}},
      {25, 11, "ПУСКАСПТ"_w, {{1, 8}}},      {25, 11, "СбросТревоги"_w, {{1, 7}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.Type) + " " + platform::AnsiToUtf8(std::string(c.Member)));
    RecordingLine& line = Line();
    auto device = Device(c.Type, kDevice);
    TRSrazdel partition;
    partition.SetID(2);
    AddLoops(partition, *device, {1});
    // The loops come from the device type that Device() sets, so the element type can be changed
    // only once the device is built.
    Loop(*device, 1)->SetElementType(c.ElementType);
    script::TCoreProcArgList args;
    script::TCoreProcRetValueList results;
    Call(partition, c.Member, args, results);
    EXPECT_EQ(results.Count(), 0);
    EXPECT_EQ(ZoneCommands(line), c.Sent);
  }
}

TEST_F(PartitionTest, TheBroadcastWaitsForTheGuardCommandToSettle) {
  RecordingLine& line = Line();
  auto device = Device(4, kDevice);
  TRSrazdel partition;
  partition.SetID(2);
  partition.SetGIndex(300);
  AddLoops(partition, *device, {1, 2});
  auto keypad = Device(9, Address(1, 0, 9, 0));
  TReaders reader;
  reader.SetParentDevice(device.get());
  reader.SetAddress(kDevice | 1);
  partition.AddStateNotify(keypad.get(), 4);
  partition.AddStateNotify(&reader, 1);
  // For a keypad the second argument of AddStateNotify ends up in the device itself as its notice
  // address.
  EXPECT_EQ(keypad->NoticeAddress, 4u);

  // The loop's arm command is in progress: nothing is served.
  Report(Loop(*device, 1), 243);
  EXPECT_TRUE(FramesOf(line, 43).empty());
  // Entries stay queued while the list holds the arm command's 243. Dropping them here would lose
  // the answer the keypad and the reader are waiting for.
  ASSERT_EQ(partition.NotifyQueue.size(), 2u);

  // Settled: the keypad's state notices and the reader's state packet,
  // once.
  Report(Loop(*device, 1), 24);
  const auto notices = FramesOf(line, 43);
  // Two frames for the keypad and one for the reader, in the order in which they were queued.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0][0], 9);  // the keypad's full state (16), then its reader state (17)
  EXPECT_EQ(notices[0][4], 16);
  EXPECT_EQ(notices[1][4], 17);
  EXPECT_EQ(notices[2][0], 5);   // the reader's device
  EXPECT_EQ(notices[2][4], 23);  // the state packet of the reader at element 1
  EXPECT_EQ(notices[2][5], 1);
  EXPECT_EQ(notices[2][6], 0);
  EXPECT_EQ(notices[2][7], 2);  // the number item starts the state data
  EXPECT_TRUE(partition.NotifyQueue.empty());
  Report(Loop(*device, 2), 24);
  // The line has not been emptied since, so 3 is the running total: the second loop's report sent
  // nothing more, because serving the queue had emptied it.
  EXPECT_EQ(FramesOf(line, 43).size(), 3u);
}

TEST_F(PartitionTest, TheStateDataOfAReader) {
  auto controller = Device(4, kDevice);
  auto shortReaders = Device(16, Address(1, 0, 6, 0));
  TRSrazdel partition;
  partition.SetID(2);
  partition.SetGIndex(300);
  AddLoops(partition, *controller, {1, 2});
  Loop(*controller, 1)->SetState(24);
  Loop(*controller, 2)->SetState(37);
  partition.RefreshState();
  // Loop 2 holds the 37, yet 37 leads the list, so the codes do not follow zone order. The last
  // item of the state data depends on this, as it repeats the first code.
  ASSERT_EQ(Codes(partition), (std::vector<int32_t>{37, 24}));

  TReaders onController, onShort;
  onController.SetParentDevice(controller.get());
  onShort.SetParentDevice(shortReaders.get());
  struct Case {
    const char* Label;
    const TReaders* Reader;
    std::string Data;
  };
  // Each item is a tag, a length and its data. 02 02 2C 01 is the partition number 300, or 0x012C,
  // low byte first; 0C 02 25 18 lists the codes 37 and 24; 0F 01 25 is the first code alone. A
  // reader on device type 16 gets no 0C item, and without a reader the full form is built.
  const Case kCases[] = {
      {"type 4", &onController, "\x02\x02\x2C\x01\x0C\x02\x25\x18\x0F\x01\x25"},
      {"type 16", &onShort, "\x02\x02\x2C\x01\x0F\x01\x25"},
      {"no reader", nullptr, "\x02\x02\x2C\x01\x0C\x02\x25\x18\x0F\x01\x25"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(partition.BuildStateData(c.Reader), c.Data);
  }
  partition.FullStates->Clear();
  EXPECT_EQ(partition.BuildStateData(&onShort), std::string("\x02\x02\x2C\x01", 4));
  // With no codes the 0C item remains with length 0 while the 0F item disappears, as there is no
  // first code to give. The explicit length is needed because the expected text ends in a zero
  // byte, at which a plain literal would be cut off.
  EXPECT_EQ(partition.BuildStateData(&onController), std::string("\x02\x02\x2C\x01\x0C\x00", 6));
}

TEST_F(PartitionTest, TheStateDataKeepsToOneLengthByte) {
  // A partition table of 300 states, every one in the list.
  std::string table = "<status_razdels>";
  // Every state has the same priority, so the list keeps the order in which the codes are added
  // and the byte at a given position can be predicted.
  for (int code = 1; code <= 300; ++code)
    table += "<state number=\"" + std::to_string(code) + "\" name=\"s\" priority=\"1\"/>";
  WriteDocument(table + "</status_razdels>");
  // The fixture has already loaded the shared tables, so the new document must be read in before
  // the partition is filled.
  model::TCreateObjectXmlClass::CreateObjects();
  auto controller = Device(4, kDevice);
  TRSrazdel partition;
  for (int code = 1; code <= 300; ++code) partition.FullStates->AddState(2, 2, 0, code);
  ASSERT_EQ(partition.FullStates->Count(), 300);
  TReaders reader;
  reader.SetParentDevice(controller.get());
  const std::string data = partition.BuildStateData(&reader);
  // The limit works out at 255 bytes: 4 for the number item, 2 for the head of the code list, 246
  // codes at positions 6 to 251, and 3 for the first-code item. The code list is what gets
  // shortened, so that the item after it still fits.
  ASSERT_EQ(data.size(), TCoreKesLogObj::kMaxStateData);
  EXPECT_EQ(static_cast<uint8_t>(data[5]), 246);  // the codes sent
  EXPECT_EQ(static_cast<uint8_t>(data[6 + 245]), 246);
  EXPECT_EQ(data.substr(252), "\x0F\x01\x01");
}

TEST_F(PartitionTest, OnlyTheFirstLinkedDeviceTranslates) {
  // Three devices on ports of their own; the first has no line link.
  script::TCoreCollection ports[3];
  // Devices and ports refer to each other by plain pointer, so ownership is kept in these vectors
  // until the end of the test. Locals die in reverse order: the partition first, then the devices,
  // then the ports.
  std::vector<std::unique_ptr<model::TPortRsObj>> portObjects;
  std::vector<std::unique_ptr<model::TRSDevice>> devices;
  TRSrazdel partition;
  partition.SetID(2);
  for (int i = 0; i < 3; ++i) {
    const auto com = static_cast<uint8_t>(i + 1);
    Line(com);
    auto port = std::make_unique<model::TPortRsObj>(com);
    port->SetSession(&lines);
    port->Ports = &ports[i];
    ports[i].Grow(1);
    ports[i].SetItem(0, port.get());
    auto device = Device(4, Address(com, 0, 5, 0));
    device->SetPort(port.get());
    port->AddDevice(device.get());
    // Without a session the device stays in the partition's list but cannot reach a line. It must
    // be passed over and must not use up the one translation.
    if (i == 0) device->SetSession(nullptr);
    partition.AddDevice(device.get());
    portObjects.push_back(std::move(port));
    devices.push_back(std::move(device));
  }
  partition.AddDevice(devices[1].get());  // the same line address again
  ASSERT_EQ(partition.Devices.size(), 3u);
  partition.SendStateToDevices(&partition);
  // Port 1 is skipped and port 2 sends. Port 3 has a working link too but stays silent, which
  // shows that sending stops after the first device that can.
  EXPECT_TRUE(FramesOf(lines.Line(1), 43).empty());
  ASSERT_EQ(FramesOf(lines.Line(2), 43).size(), 1u);
  EXPECT_EQ(FramesOf(lines.Line(2), 43)[0][4], 16);
  EXPECT_TRUE(FramesOf(lines.Line(3), 43).empty());
  for (auto& device : devices) partition.RemoveDevice(device.get());
  EXPECT_TRUE(partition.Devices.empty());
}

// --- Partitions -----------------------------------------------------------

TEST_F(PartitionTest, GuardCommandEdgeCases) {
  struct Case {
    const char* Label;
    int32_t LoopState;
    uint8_t StateByte;
    bool Arm;
    bool Result;
    Pairs Sent;
    std::vector<int32_t> Events;
  };
  // State 250 stands for loops no command reaches, so the arm fails without frame or event. The
  // state byte holds loops back from a disarm but not from an arm, which the last two rows show
  // with the same byte value.
  const Case kCases[] = {
      {"loops unknown", 250, 0, true, false, {}, {}},
      {"arm", 109, 0, true, true, {{1, 2}, {2, 2}}, {243}},
      {"disarm", 24, 0, false, true, {{1, 0}, {2, 0}}, {244}},
      {"disarm skips loops with a state byte", 24, 1, false, false, {}, {}},
      {"the state byte does not keep an arm", 109, 1, true, true, {{1, 2}, {2, 2}}, {243}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    RecordingLine& line = Line();
    auto device = Device(4, kDevice, c.LoopState);
    TRSrazdel partition;
    partition.SetID(2);
    AddLoops(partition, *device, {1, 2});
    for (uint8_t e : {1, 2}) Loop(*device, e)->SetStateField(c.StateByte);
    model::TRSOutKey* output = device->GetOutput(0);
    output->SetCommand(1);
    output->AddLinkedObject(&partition);
    // -5 is an ID no partition here has. An evaluation of the output replaces it with 2, the ID of
    // the linked partition, so the check below can tell whether the relays looked again. It is set
    // after linking so that the setup cannot affect the outcome.
    output->Evaluation.CurrentPartition = -5;
    std::vector<SeenEvent> events;
    testing::RecordEvents(partition, events);
    line.SentFrames.clear();

    const bool result = c.Arm ? partition.Arm(7, nullptr, nullptr, nullptr, 3)
                              : partition.Disarm(7, nullptr, nullptr, nullptr, 3);
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(ZoneCommands(line), c.Sent);
    EXPECT_EQ(EventCodes(events), c.Events);
    // The relays look again in every case.
    EXPECT_EQ(output->Evaluation.CurrentPartition, 2);
    // A partition remembers who commanded it only if the command was accepted; after a refusal the
    // value is still 0. A group behaves differently and records the person in either case.
    EXPECT_EQ(partition.MasterID, c.Result ? 7 : 0);
    if (c.Result) {
      // The loop shows the command state as soon as the frame is sent, without waiting for the
      // device to confirm it.
      EXPECT_EQ(Loop(*device, 1)->State, c.Arm ? 243 : 244);
    }
    // The partition dies before the device at the end of the scope, so the output's link to it is
    // removed while both still exist.
    output->RemoveLinkedObject(&partition);
  }
}

TEST_F(PartitionTest, AZoneWithoutADeviceGetsNothing) {
  RecordingLine& line = Line();
  auto device = Device(4, kDevice);
  model::TRSShl loose;
  // The address lies on the existing device, but no parent device is set. Commands go through the
  // parent, so a matching address alone must not get a frame sent.
  loose.SetAddress(kDevice | 7);
  loose.SetState(109);
  TRSrazdel partition;
  partition.SetID(2);
  partition.AddZone(&loose);
  EXPECT_FALSE(partition.Arm(0, nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(partition.Control(4, 0, nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(partition.AutomationCommand(3, 0, 0));
  EXPECT_TRUE(line.SentFrames.empty());
  // The state moves to 243 only with a command that was really sent; otherwise the loop would show
  // an arming that nobody carries out.
  EXPECT_EQ(loose.State, 109);
}

TEST_F(PartitionTest, CamerasAreArmedThroughTheVideoServer) {
  model::testing::ToolProcess server("tools/videoserver/videoserver.py", {});
  // A camera has no line, so its commands go to the peer set here, which is shared by the whole
  // process. It must be taken out again at the end, before the server object is destroyed.
  model::SetVideoPeer(std::make_unique<model::TOutsidePeer>("127.0.0.1", server.Port()));
  model::TVideoCam camera;
  camera.SetID(21);
  camera.VideoSystemID = 3;
  camera.SetState(109);
  TRSrazdel partition;
  partition.SetID(2);
  partition.AddZone(&camera);
  EXPECT_TRUE(partition.Arm(0, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(camera.State, 243);
  // VideoSystemID travels as HozOrganID. Arming sends command 1211 with PowerLog false, disarming
  // 1212 with PowerLog true.
  EXPECT_EQ(server.Line(),
            "[[\"PowerLog\", false], [\"CameraID\", 21], [\"HozOrganID\", 3], "
            "[\"CommandID\", 1211]]");
  EXPECT_TRUE(partition.Disarm(0, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(camera.State, 244);
  EXPECT_EQ(server.Line(),
            "[[\"PowerLog\", true], [\"CameraID\", 21], [\"HozOrganID\", 3], "
            "[\"CommandID\", 1212]]");
  partition.ClearZones();
  model::SetVideoPeer(nullptr);
}

TEST_F(PartitionTest, ADisarmByAKeyNeedsItsRightWhereTheOptionAsks) {
  struct Case {
    int32_t Options, KeyConfig;
    bool Result;
  };
  // Option 1 makes the disarm ask for the key's right, and Config 4 grants it. Without the option
  // the same key with Config 0 is accepted.
  for (const Case c : {Case{1, 0, false}, Case{1, 4, true}, Case{0, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.Options) + " " + std::to_string(c.KeyConfig));
    RecordingLine& line = Line();
    auto device = Device(4, kDevice, 24);
    TRSrazdel partition;
    partition.SetID(2);
    partition.SetOptions(c.Options);
    AddLoops(partition, *device, {1});
    TMark key;
    key.SetID(40);
    key.Config = c.KeyConfig;
    std::vector<SeenEvent> events;
    testing::RecordEvents(partition, events);
    EXPECT_EQ(partition.Disarm(0, &key, nullptr, nullptr, 0), c.Result);
    // A refusal has to leave no trace: no frame, no event and no remembered key.
    EXPECT_EQ(line.SentFrames.empty(), !c.Result);
    EXPECT_EQ(events.size(), c.Result ? 1u : 0u);
    EXPECT_EQ(partition.LastKey(), c.Result ? &key : nullptr);
  }
}

TEST_F(PartitionTest, ZonesAreMatchedByAddressAndKind) {
  auto device = Device(4, kDevice);
  auto twin = Device(4, kDevice);  // the same addresses
  TRSrazdel partition;
  partition.SetID(2);
  AddLoops(partition, *device, {1, 2});
  partition.AddZone(nullptr);
  partition.AddZone(Loop(*twin, 1));
  // The null zone is ignored, and the twin's loop takes over the entry with the same address and
  // kind. The count therefore stays at 2, and the twin sits at index 0 where the old loop was.
  ASSERT_EQ(partition.GetZoneCount(), 2);
  EXPECT_EQ(partition.GetZone(0), Loop(*twin, 1));
  // The replaced loop must also drop its reference back to the partition, or its later reports
  // would still reach a partition that no longer lists it.
  EXPECT_EQ(Loop(*device, 1)->Partitions.CountAssigned(), 0);
  EXPECT_EQ(Loop(*twin, 1)->Partitions.CountAssigned(), 1);
  EXPECT_TRUE(partition.AllZonesOnOneDevice());
  // Only port and panel are compared: device 9 and element 9 do not occur in the partition, yet
  // the answer is true.
  EXPECT_TRUE(partition.AllZonesOnPanel(Address(1, 0, 9, 9)));
  EXPECT_FALSE(partition.AllZonesOnPanel(Address(1, 1, 5, 0)));

  // The state of the replaced loop is no longer the partition's concern.
  partition.UpdateState(true, Loop(*device, 2), 24, 0, 0);
  Loop(*twin, 1)->SetState(37);
  Loop(*device, 1)->SetState(24);
  partition.UpdateState(true, Loop(*twin, 2), 0, 0, 0);
  // 37 is the twin's state and 109 that of loop 2. Neither 24 shows up: one belongs to the
  // replaced loop, the other was just the event code passed to UpdateState, and the list is built
  // from the states the zones hold.
  EXPECT_EQ(Codes(partition), (std::vector<int32_t>{37, 109}));

  partition.RemoveZone(Loop(*device, 1));  // the twin's entry: same address and kind
  EXPECT_EQ(partition.GetZoneCount(), 1);
  EXPECT_EQ(Loop(*twin, 1)->Partitions.CountAssigned(), 0);
  partition.ClearZones();
  EXPECT_EQ(Loop(*device, 2)->Partitions.CountAssigned(), 0);
  // With no zones left the answer is false, not true by default, so callers need not check for an
  // empty partition first.
  EXPECT_FALSE(partition.AllZonesOnOneDevice());
}

TEST_F(PartitionTest, TheCombinedStateOfItsZones) {
  struct Case {
    const char* Label;
    std::vector<Step> Steps;
  };
  // A change is counted when the list differs, not when a loop does: in the fourth case loop 2
  // going to 24 leaves 24, 109 as it was and expects 0. Expected armed and disarmed events are
  // 1000 plus the state, so 24 gives 1024. The 265 needs a second alarm, and returns only after a
  // new alarm event has come in while a single one was left.
  const Case kCases[] = {
      {"37 from two zones adds 255 once",
       {{1, 37, {37, 109}, {}, 1}, {2, 37, {255, 37, 109}, {265}, 1}, {3, 37, {255, 37}, {}, 1}}},
      {"the second of two alarms raises 265, the third nothing, again only after one",
       {{1, 141, {141, 109}, {}, 1},
        {2, 144, {144, 141, 109}, {265}, 1},
        {3, 145, {145, 144, 141}, {}, 1},
        {3, 109, {144, 141, 109}, {}, 1},
        {2, 109, {141, 109}, {}, 1},
        // A disarm's event does not count: the pair is still the last seen.
        {2, 146, {146, 141, 109}, {}, 1},
        {2, 109, {141, 109}, {}, 1},
        {1, 145, {145, 109}, {}, 1},
        {2, 146, {146, 145, 109}, {265}, 1}}},
      {"no armed event while a loop shows the arm command",
       {{1, 243, {109, 243}, {}, 1},
        {2, 24, {24, 109, 243}, {}, 1},
        {3, 24, {24, 243}, {}, 1},
        {1, 24, {24}, {}, 1}}},
      {"the armed and disarmed events name the first record's event",
       {{1, 24, {24, 109}, {1024}, 1},
        {2, 24, {24, 109}, {}, 0},
        {3, 24, {24}, {}, 1},
        {1, 109, {24, 109}, {}, 1},
        {2, 109, {24, 109}, {}, 0},
        {3, 109, {109}, {1109}, 1}}},
      {"a state partitions do not know empties the list",
       {{1, 3, {109}, {}, 0}, {2, 3, {109}, {}, 0}, {3, 3, {}, {}, 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    auto device = Device(4, kDevice);
    TRSrazdel partition;
    partition.SetID(2);
    AddLoops(partition, *device, {1, 2, 3});
    int changes = 0;
    partition.OnChange = [&](TCoreKesLogObj* sender, int32_t, int32_t state, int64_t) {
      EXPECT_EQ(sender, &partition);
      // State must already hold the new value when the callback runs, so that a handler reading
      // the partition sees the same state it is told.
      EXPECT_EQ(state, partition.State);
      ++changes;
    };
    // This takes the list from empty to 109 before events are recorded, so the first step is
    // measured against a filled list. The change calls it causes do not count, as RunSteps resets
    // the counter.
    partition.RefreshState();
    std::vector<SeenEvent> events;
    testing::RecordEvents(partition, events);
    RunSteps(*device, partition, c.Steps, events, changes);
  }
}

TEST_F(PartitionTest, AnEmptyListReportsTheChangeOnly) {
  RecordingLine& line = Line();
  auto device = Device(4, kDevice, 24);
  auto keypad = Device(9, Address(1, 0, 9, 0));
  TRSrazdel partition;
  partition.SetID(2);
  AddLoops(partition, *device, {1});
  partition.RefreshState();
  partition.AddStateNotify(keypad.get(), 0);
  partition.AddSubscription(model::testing::Subscription(440, 0, 0, 1, "state"));
  int changes = 0;
  partition.OnChange = [&](TCoreKesLogObj*, int32_t, int32_t, int64_t) { ++changes; };
  std::vector<SeenEvent> events;
  testing::RecordEvents(partition, events);
  // Linking and refreshing may already have run scripts or sent frames, so both records are
  // emptied just before the report under test.
  model.host.Runs.clear();
  line.SentFrames.clear();

  Report(Loop(*device, 1), 3);
  EXPECT_TRUE(Codes(partition).empty());
  // No record is left to take the state from, so it falls back to -1. Change handlers and the
  // state subscription are still told, but there is no partition event and no broadcast.
  EXPECT_EQ(partition.State, -1);
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(model.host.Runs.size(), 1u);
  EXPECT_EQ(model.host.Runs[0].Event.EventNumber, 440);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(FramesOf(line, 43).empty());
  // The keypad's entry is kept for the next list that has something to show.
  EXPECT_EQ(partition.NotifyQueue.size(), 1u);
}

TEST_F(PartitionTest, TheRelaysLookAgainUnlessNoEventOrARequest) {
  struct Case {
    int32_t EventCode;
    bool Evaluated;
  };
  // The loop stays at 109 throughout, so it is the event code passed in that decides. Codes 0 and
  // 251 leave the outputs alone; 3 leads to an evaluation although it is not a state partitions
  // know.
  for (const Case c : {Case{24, true}, Case{3, true}, Case{0, false}, Case{251, false}}) {
    SCOPED_TRACE(c.EventCode);
    auto device = Device(4, kDevice);
    TRSrazdel partition;
    partition.SetID(2);
    AddLoops(partition, *device, {1});
    model::TRSOutKey* output = device->GetOutput(0);
    output->SetCommand(1);
    output->AddLinkedObject(&partition);
    output->Evaluation.CurrentPartition = -5;
    partition.UpdateState(true, Loop(*device, 1), c.EventCode, 0, 0);
    EXPECT_EQ(output->Evaluation.CurrentPartition, c.Evaluated ? 2 : -5);
    output->RemoveLinkedObject(&partition);
  }
}

TEST_F(PartitionTest, TheStateEventNamesTheStateTheKeyAndTheEmployee) {
  auto device = Device(4, kDevice);
  TRSrazdel partition;
  partition.SetID(2);
  AddLoops(partition, *device, {1});
  TMark key;
  key.SetID(40);
  TKesPersonal employee;
  employee.SetID(5);
  script::TCoreCollection keys, employees;
  keys.Grow(1);
  keys.SetItem(0, &key);
  employees.Grow(1);
  employees.SetItem(0, &employee);
  // The collections let the partition turn IDs into objects: KeyID 40 becomes the key, and the
  // person number 5 given to ApplyState becomes the employee.
  partition.SetOwnerCollection(model::otKey, &keys);
  partition.SetOwnerCollection(model::otEmployee, &employees);
  // A state that raises no partition event, which would clear the
  // command context first.
  script::TEvent fire;
  owner.Events[37] = &fire;
  partition.RefreshState();
  partition.AddSubscription(model::testing::Subscription(440, 0, 0, 1, "state"));
  partition.OnChange = [](TCoreKesLogObj*, int32_t, int32_t, int64_t) {};
  partition.KeyID = 40;
  Loop(*device, 1)->ApplyState(37, true, platform::Now(), 5);
  ASSERT_EQ(model.host.Runs.size(), 1u);
  auto* data = dynamic_cast<model::TScriptEvent*>(model.host.Runs[0].Event.Context.get());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Event(), &fire);
  EXPECT_EQ(data->Get(model::TScriptEvent::sObject), &partition);
  EXPECT_EQ(data->Get(model::TScriptEvent::sKey), &key);
  EXPECT_EQ(data->Get(model::TScriptEvent::sEmployee), &employee);
  // The collections are declared after the partition and so are destroyed before it; they have to
  // be dropped first or the partition would keep pointers to dead objects.
  partition.DropOwnerCollection(model::otKey);
  partition.DropOwnerCollection(model::otEmployee);
}

TEST_F(PartitionTest, ARefreshReportsAChangeTwice) {
  auto device = Device(4, kDevice, 24);
  TRSrazdel partition;
  partition.SetID(2);
  AddLoops(partition, *device, {1});
  int changes = 0;
  partition.OnChange = [&](TCoreKesLogObj*, int32_t, int32_t, int64_t) { ++changes; };
  partition.RefreshState();
  // One call comes from the list changing from empty to 24, the other from the refresh itself,
  // which reports whether or not anything changed.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(partition.State, 24);
  changes = 0;
  partition.RefreshState();
  EXPECT_EQ(changes, 1);  // unchanged: only the refresh's own report
}

// --- Groups ----------------------------------------------------------------

class GroupTest : public PartitionTest {
 protected:
  // Partition 0 gets loops 1 and 2 with number 7, partition 1 gets loops 3 and 4 with number 8.
  // IDs and numbers differ on purpose, so that a mix-up of the two shows. The partitions are
  // refreshed before the group because the group merges their lists and is not updated by their
  // refresh.
  GroupTest() {
    device = Device(4, kDevice);
    for (int i = 0; i < 2; ++i) {
      partitions[i].SetID(10 + i);
      partitions[i].SetGIndex(7 + i);
      AddLoops(partitions[i], *device,
               {static_cast<uint8_t>(1 + 2 * i), static_cast<uint8_t>(2 + 2 * i)});
      group.AddPartition(&partitions[i]);
    }
    group.SetID(20);
    group.SetGIndex(12);
    group.AddPartition(&partitions[0]);  // once only
    for (auto& p : partitions) p.RefreshState();
    group.RefreshState();
  }
  // Members are destroyed in reverse order, so the group goes first, then the partitions, and the
  // device with the loops they refer to goes last.
  std::unique_ptr<model::TRSDevice> device;
  TRSrazdel partitions[2];
  TRSGprazdel group;
};

TEST_F(GroupTest, TheGroupCommandsGoToItsPartitions) {
  ASSERT_EQ(group.Partitions.size(), 2u);
  EXPECT_EQ(partitions[0].GetGroup(0), &group);
  EXPECT_EQ(group.GetPartition(2), nullptr);
  struct Case {
    const char* Label;
    int32_t LoopState;
    bool Arm;
    bool Result;
    std::vector<int32_t> GroupEvents;
    size_t Sent;
  };
  // Four frames are two partitions with two loops each, yet the group raises its event just once.
  // If no partition accepts, the event is still raised although the result is false.
  const Case kCases[] = {
      {"arm", 109, true, true, {243}, 4},
      {"disarm", 24, false, true, {244}, 4},
      {"no partition accepts: the group's own event", 250, true, false, {243}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    RecordingLine& line = Line();
    for (model::TRSShl* loop : device->Loops()) loop->SetState(c.LoopState);
    std::vector<SeenEvent> events;
    testing::RecordEvents(group, events);
    EXPECT_EQ(c.Arm ? group.Arm(5, nullptr, nullptr, nullptr, 1)
                    : group.Disarm(5, nullptr, nullptr, nullptr, 1),
              c.Result);
    EXPECT_EQ(EventCodes(events), c.GroupEvents);
    EXPECT_EQ(ZoneCommands(line).size(), c.Sent);
    EXPECT_EQ(group.MasterID, 5);
  }
  TRSGprazdel empty;
  std::vector<SeenEvent> events;
  testing::RecordEvents(empty, events);
  EXPECT_FALSE(empty.Arm(0, nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(empty.Disarm(0, nullptr, nullptr, nullptr, 0));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].Code, 244);
  EXPECT_FALSE(empty.Control(5, 0, nullptr, nullptr, nullptr, 0));
}

TEST_F(GroupTest, APartitionRefusesTheGroupsDisarmByAKeyWithoutTheRight) {
  RecordingLine& line = Line();
  for (model::TRSShl* loop : device->Loops()) loop->SetState(24);
  partitions[0].SetOptions(TRSrazdel::kDisarmNeedsRight);
  TKesPersonal owner;
  owner.SetID(5);
  TMark key;
  key.SetID(40);
  key.SetOwner(&owner);
  // One partition accepting is enough for the group to return true. The caller cannot tell from
  // the result that partition 0 refused.
  EXPECT_TRUE(group.Disarm(5, &key, nullptr, nullptr, 0));
  // Only the second partition's loops were sent the disarm.
  EXPECT_EQ(ZoneCommands(line), (Pairs{{3, 0}, {4, 0}}));
  EXPECT_EQ(partitions[1].LastKey(), &key);
  EXPECT_EQ(partitions[1].LastPerson(), &owner);
  EXPECT_EQ(partitions[0].LastKey(), nullptr);

  // A key of another person than the command's is forgotten first.
  line.SentFrames.clear();
  // The key belongs to person 5 but the command names 6, so the key is dropped before the
  // partitions are asked. Without a key the option on partition 0 has nothing to check, and it
  // disarms as well.
  EXPECT_TRUE(group.Disarm(6, &key, nullptr, nullptr, 0));
  EXPECT_EQ(group.LastKey(), nullptr);
  EXPECT_EQ(group.LastPerson(), nullptr);
  EXPECT_EQ(ZoneCommands(line).size(), 4u);  // no key: both partitions
}

TEST_F(GroupTest, TheGroupStateFollowsItsPartitions) {
  int changes = 0;
  group.OnChange = [&](TCoreKesLogObj*, int32_t, int32_t, int64_t) { ++changes; };
  std::vector<SeenEvent> events;
  testing::RecordEvents(group, events);
  ASSERT_EQ(Codes(group), (std::vector<int32_t>{109}));
  // Both partitions show 109, which merges into one record. Its time field carries a partition
  // number here, and the first partition's 7 wins over the second's 8.
  ASSERT_EQ(group.FullStates->Records()[0].time, 7);  // the first partition's number
  EXPECT_EQ(group.FullStates->Records()[0].kind, 2);

  // Every step: the loop, its state; the group's list, events, changes.
  const std::vector<Step> kSteps = {
      {1, 37, {37, 109}, {}, 1},       {3, 37, {37, 109}, {}, 0},  // the merge is unchanged
      {1, 243, {37, 109, 243}, {}, 1}, {2, 24, {37, 24, 109, 243}, {}, 1},
      {3, 24, {24, 109, 243}, {}, 1},  {4, 24, {24, 243}, {}, 1},
      {1, 24, {24}, {2024}, 1},
  };
  // Loops 1 and 3 both at 37 add neither 255 nor 265, since they lie in different partitions and
  // the group merely merges lists. The armed event 2024, which is 2000 plus 24, comes only at the
  // last step: until then 109 or 243 is still in the merged list.
  RunSteps(*device, group, kSteps, events, changes);
}

TEST_F(GroupTest, TheGroupRefreshReportsWithoutBroadcast) {
  RecordingLine& keypadLine = Line(2);
  auto keypad = Device(9, Address(2, 0, 3, 0));
  group.AddStateNotify(keypad.get(), 0);
  int changes = 0;
  group.OnChange = [&](TCoreKesLogObj*, int32_t, int32_t, int64_t) { ++changes; };
  Loop(*device, 1)->SetState(24);
  partitions[0].RefreshState();  // a partition's refresh leaves its groups alone
  EXPECT_EQ(Codes(group), (std::vector<int32_t>{109}));
  group.RefreshState();
  EXPECT_EQ(Codes(group), (std::vector<int32_t>{24, 109}));
  // As with a partition, a refresh that changes the list reports twice and one that does not
  // reports once, which makes the total 3 after the second refresh.
  EXPECT_EQ(changes, 2);
  group.RefreshState();
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(FramesOf(keypadLine, 43).empty());
  // The entry survives both refreshes, so the keypad is still served when a live report arrives.
  EXPECT_EQ(group.NotifyQueue.size(), 1u);
}

TEST_F(GroupTest, TheGroupBroadcastNamesTheGroup) {
  RecordingLine& keypadLine = Line(2);
  auto keypad = Device(7, Address(2, 0, 3, 0));
  group.AddStateNotify(keypad.get(), 0);
  Report(Loop(*device, 1), 36);
  const auto notices = FramesOf(keypadLine, 43);
  ASSERT_EQ(notices.size(), 1u);
  // The keypad's alarm notice: kind 9 of group 12, raised by the group.
  EXPECT_EQ(notices[0][4], 9);
  // The notice carries the group's number 12, not its ID 20.
  EXPECT_EQ(notices[0][5], 12);
  EXPECT_EQ(notices[0][7], 12);
  EXPECT_EQ(notices[0][8], 0);
  EXPECT_TRUE(group.NotifyQueue.empty());
}

TEST_F(GroupTest, ScriptViewsOfPartitionsAndGroups) {
  TRSrazdel alone;
  struct Case {
    model::TCoreKesObj* Object;
    std::string_view Member;
    script::TObjectWithScriptSupport* View;
    int32_t Count;
  };
  // The last row is a partition in no group: the member still returns one value, but a null object
  // instead of an empty view.
  const Case kCases[] = {
      {&group, "Разделы"_w, group.PartitionsView.get(), 2},
      {&partitions[0], "ЗОНЫ"_w, partitions[0].ZonesView.get(), 2},
      {&partitions[0], "ГруппыРазделов"_w, partitions[0].GroupsView.get(), 1},
      {&alone, "ГруппыРазделов"_w, nullptr, 0},
  };
  for (const Case& c : kCases) {
    script::TCoreProcArgList args;
    script::TCoreProcRetValueList results;
    Call(*c.Object, c.Member, args, results);
    ASSERT_EQ(results.Count(), 1);
    EXPECT_EQ(results[0].Object, c.View);
    // For the null object the cast gives null too, so the count is compared only where a view
    // exists.
    if (auto* view = dynamic_cast<model::TRSOwnerObjectCollection*>(results[0].Object)) {
      EXPECT_EQ(view->GetCount(), c.Count);
    }
  }
}

}  // namespace
}  // namespace kes::access
