// Cameras and video systems: the camera states video events give, the
// camera lookups of a video system, the script members, and the
// "CameraControl" calls against the video server stand-in of
// tools/videoserver on an ephemeral port (a held call holds no command).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/rs/OutsidePeer.h"
#include "model/rs/VideoObjects.h"
#include "platform/Exception.h"
#include "platform/Socket.h"
#include "script/CoreCollection.h"
#include "tests/model/RSObjectsSupport.h"
#include "tests/model/ToolProcess.h"

namespace kes::model {
namespace {

// Camera states, one of each class in the full-state list; 1216 is left
// undescribed.
const std::string kVideoDocument = std::string(testing::kRSDocument) + R"(
<status_camerases>
  <state number="250" name="нет связи" priority="2" pultpriority="1"/>
  <state number="3" name="покой" priority="3" pultpriority="1"/>
  <state number="5" name="запись" priority="3" pultpriority="1"/>
  <state number="24" name="взята" priority="5" pultpriority="2"/>
  <state number="109" name="снята" priority="4" pultpriority="2"/>
  <state number="188" name="повторить" priority="8" pultpriority="4"/>
  <state number="1207" name="детектор" priority="7" pultpriority="3"/>
</status_camerases>
)";

class VideoFixture : public ::testing::Test, protected testing::RSObjectsHome {
 protected:
  VideoFixture() : RSObjectsHome(kVideoDocument.c_str()) {}
  // The peer is global. Dropping it here lets the next test start without one, which the checks
  // for a null peer rely on.
  ~VideoFixture() override { SetVideoPeer(nullptr); }

  std::unique_ptr<TVideoCam> Camera(int32_t id, int32_t mode = 0) {
    auto camera = std::make_unique<TVideoCam>();
    camera->SetID(id);
    camera->CameraMode = mode;
    // The handler writes into the fixture, so a camera made here must not report after the fixture
    // is gone.
    camera->OnVideoEvent = [this](TRSCoreKesObj* object, int32_t, TDateTime, uint64_t, uint8_t kind,
                                  int32_t event, uint8_t element, TRSCoreKesObj*,
                                  const std::string&, int32_t) {
      reported.push_back({object, kind, event, element});
    };
    return camera;
  }
  struct Reported {
    TRSCoreKesObj* Object;
    uint8_t Kind;
    int32_t Event;
    uint8_t Element;
  };
  std::vector<Reported> reported;
};

// Calls a script member without a running script and checks how many results it gave. A member
// that answers nothing is called with an expected count of 0.
script::TASMDataItem Member(TCoreKesObj& object, std::string_view name,
                            script::TCoreProcArgList& args, int expected = 1) {
  script::TCoreProcRetValueList results;
  object.ExecuteScriptCommand(nullptr, name, args, results, {});
  EXPECT_EQ(results.Count(), expected) << name;
  // A failed EXPECT does not stop the test, so the first result is read only if there is one;
  // otherwise an empty item is returned.
  return results.Count() ? results[0] : script::TASMDataItem{};
}
script::TASMDataItem Member(TCoreKesObj& object, std::string_view name, int expected = 1) {
  script::TCoreProcArgList args;
  return Member(object, name, args, expected);
}

// The table covers three kinds of event. Some map to a fixed state, such as 1204 to 24 and 1205 to
// 109; 1203 gives 24 in mode 1 but 3 in modes 0 and 2. Events 1206, 1207, 1215 and 1216 become the
// state themselves. The remaining ones, such as 1208 or -1, take the state proposed in the record.
TEST_F(VideoFixture, VideoEventsGiveCameraStates) {
  struct Case {
    int32_t event, mode, proposed, expected;
  };
  const Case cases[] = {
      {1203, 1, 5, 24},    {1203, 0, 5, 3},    {1203, 2, 5, 3},    {1202, 0, 5, 3},
      {1204, 0, 5, 24},    {1205, 0, 5, 109},  {1206, 0, 5, 1206}, {1207, 0, 5, 1207},
      {1215, 0, 5, 1215},  {1216, 0, 5, 1216}, {1201, 0, 5, 5},    {1208, 0, 24, 24},
      {1214, 0, 109, 109}, {1199, 0, 24, 24},  {1217, 0, 3, 3},    {-1, 0, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.event) + " mode " + std::to_string(c.mode));
    // The cases share one fixture, so the reports of the previous case are dropped before the
    // count is checked.
    reported.clear();
    auto camera = Camera(9, c.mode);
    TVideoCamEvent record;
    record.CameraID = 9;
    record.HozOrganID = 44;
    record.CameraEvent = c.event;
    record.NewState = static_cast<int16_t>(c.proposed);
    camera->ProcessVideoEvent(record);
    EXPECT_EQ(camera->CameraState, c.expected);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].Object, camera.get());
    EXPECT_EQ(reported[0].Kind, 4);
    EXPECT_EQ(reported[0].Event, c.event);
    EXPECT_EQ(reported[0].Element, 0);
    // A described state is applied; an undescribed one leaves the state.
    const bool described = c.expected != 1206 && c.expected != 1215 && c.expected != 1216;
    // CameraState takes the number in any case, while State needs a description in the document.
    // Event 1206 therefore leaves CameraState at 1206 and State at kStateNone.
    EXPECT_EQ(camera->State, described ? c.expected : TRSCoreKesObj::kStateNone);
    // The record named employee 44, yet the camera keeps no employee once the event is handled.
    EXPECT_EQ(camera->GetMasterID(), 0);
    EXPECT_EQ(camera->GetCompID(), 0);
  }
}

TEST_F(VideoFixture, EventTwelveHundredAddsTheDescribedCompanionStates) {
  auto camera = Camera(9);
  TVideoCamEvent record;
  record.CameraEvent = 1200;
  record.NewState = 188;
  camera->ProcessVideoEvent(record);
  const TLongStatusObject& states = camera->States();
  EXPECT_GE(states.IndexOfState(109), 0);
  EXPECT_GE(states.IndexOfState(1207), 0);
  EXPECT_LT(states.IndexOfState(1216), 0);  // not in the camera table
  EXPECT_GE(states.IndexOfState(188), 0);
  EXPECT_LT(states.IndexOfState(24), 0);
  EXPECT_EQ(camera->CameraState, 188);
  // Of the states held, 109, 1207 and 188 have priorities 4, 7 and 8 in the document, so 188 is
  // the one shown.
  EXPECT_EQ(camera->State, 188);  // the weightiest

  // With 24 as the new state the companion 109 is left out, while 1207 is still added.
  auto armed = Camera(10);
  record.NewState = 24;
  armed->ProcessVideoEvent(record);
  EXPECT_GE(armed->States().IndexOfState(24), 0);
  EXPECT_LT(armed->States().IndexOfState(109), 0);
  EXPECT_GE(armed->States().IndexOfState(1207), 0);
}

TEST_F(VideoFixture, AVideoSystemEventIsReportedAndKeepsItsState) {
  TVideoSyst system;
  system.SetID(3);
  int calls = 0;
  system.OnVideoEvent = [&](TRSCoreKesObj* object, int32_t id, TDateTime, uint64_t, uint8_t kind,
                            int32_t event, uint8_t, TRSCoreKesObj*, const std::string&, int32_t) {
    ++calls;
    EXPECT_EQ(object, &system);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(event, 1204);
  };
  TVideoCamEvent record;
  record.VideoSystemId = 3;
  record.CameraEvent = 1204;
  record.NewState = 24;
  system.MasterID = 12;
  testing::RecordingPartition partition;
  partition.SetID(8);
  system.Partitions.AddObject(&partition);
  system.ProcessVideoEvent(record);
  EXPECT_EQ(calls, 1);
  // The record proposed 24, but a video system only passes the event on and does not take the
  // state.
  EXPECT_EQ(system.State, TRSCoreKesObj::kStateNone);
  // The 12 set before the event is cleared afterwards, although the partition was still given it
  // during the update.
  EXPECT_EQ(system.GetMasterID(), 0);
  // Its partitions look at it again, under the event's employee.
  EXPECT_EQ(partition.Updates, std::vector<std::string>{"check 1 state 250"});
  EXPECT_EQ(partition.UpdatedBy, &system);
  EXPECT_EQ(partition.MasterID, 12);
  // The partition is declared after the system and so is destroyed first; the list is emptied
  // while its pointer is still good.
  system.Partitions.Clear();
}

// IDs are stored in an order unlike that of the collection, so a lookup that confused the position
// of an ID with the position of a camera would fail. Each add returns the index of the new entry,
// and IDs that match no camera are stored too.
TEST_F(VideoFixture, GetCameraLooksUpTheStoredIDs) {
  auto first = Camera(21), second = Camera(22);
  script::TCoreCollection cameras;
  cameras.Grow(2);
  cameras.SetItem(0, first.get());
  cameras.SetItem(1, second.get());
  TVideoSyst system;
  system.SetID(3);
  EXPECT_EQ(system.AddCameraID(22), 0);
  EXPECT_EQ(system.AddCameraID(-21), 1);
  EXPECT_EQ(system.AddCameraID(21), 2);
  EXPECT_EQ(system.AddCameraID(99), 3);
  EXPECT_EQ(system.GetCamera(0), nullptr);  // no collection yet
  system.Cameras = &cameras;
  // Index 0 holds ID 22, which is found at position 1 of the collection.
  EXPECT_EQ(system.GetCamera(0), second.get());
  EXPECT_EQ(system.GetCamera(1), nullptr);  // a negative ID
  EXPECT_EQ(system.GetCamera(2), first.get());
  EXPECT_EQ(system.GetCamera(3), nullptr);  // unknown
  // Four IDs are stored, so 4 is just past the end; it and -1 give null rather than an error.
  EXPECT_EQ(system.GetCamera(4), nullptr);
  EXPECT_EQ(system.GetCamera(-1), nullptr);
  EXPECT_EQ(system.ID(), 3);
}

TEST_F(VideoFixture, CameraMembers) {
  auto camera = Camera(21);
  TVideoSyst system;
  system.SetID(3);
  script::TCoreCollection systems;
  systems.Grow(1);
  systems.SetItem(0, &system);
  EXPECT_EQ(Member(*camera, "идентификатор"_w).Text, "21");
  EXPECT_EQ(Member(*camera, "РАЗДЕЛ"_w).Tag, script::dtEmpty);
  EXPECT_EQ(Member(*camera, "ВИДЕОСИСТЕМА"_w).Tag, script::dtEmpty);
  camera->VideoSystems = &systems;
  // The collection alone is not enough: the camera must also carry the ID of its system, set on
  // the next line.
  EXPECT_EQ(Member(*camera, "ВИДЕОСИСТЕМА"_w).Tag, script::dtEmpty);
  camera->VideoSystemID = 3;
  EXPECT_EQ(Member(*camera, "ВИДЕОСИСТЕМА"_w).Object, &system);
  testing::RecordingPartition partition;
  camera->Partitions.AddObject(&partition);
  EXPECT_EQ(Member(*camera, "РАЗДЕЛ"_w).Object, &partition);
  // The turn without a number does nothing; beyond 32 bits it is refused.
  Member(*camera, "ПОВЕРНУТЬ"_w, 0);
  // A text is not converted: "7" counts as no number, and the member gives no result.
  script::TCoreProcArgList text;
  text.Add().SetString("7");
  Member(*camera, "ПОВЕРНУТЬ"_w, text, 0);
  script::TCoreProcArgList big;
  big.Add().SetNumber(int64_t{1} << 33);
  // The value is 8589934592. The exception leaves the call before the helper gets to compare the
  // result count.
  EXPECT_THROW(Member(*camera, "ПОВЕРНУТЬ"_w, big), platform::ERangeError);
  EXPECT_EQ(VideoPeer(), nullptr);  // nothing was sent
  // The camera outlives the partition declared after it, so the borrowed pointer is removed first.
  camera->Partitions.Clear();
}

TEST_F(VideoFixture, PartitionLinks) {
  auto camera = Camera(21);
  testing::RecordingPartition a, b;
  a.SetID(1);
  b.SetID(2);
  auto doomed = std::make_unique<testing::RecordingPartition>();
  doomed->SetID(3);
  camera->AddPartition(&a);
  camera->AddPartition(&b);
  // The same partition may be linked twice: the list is now 1, 2, 1, 3.
  camera->AddPartition(&a);
  camera->AddPartition(doomed.get());
  EXPECT_EQ(camera->IndexOfPartition(2), 1);
  EXPECT_EQ(camera->IndexOfPartition(7), -1);
  camera->RemovePartition(1);  // both links; the last ones move into the holes
  ASSERT_EQ(camera->PartitionLinks().size(), 2u);
  EXPECT_EQ(camera->IndexOfPartition(1), -1);
  // Removal does not keep the order of the links, so from here on presence is checked rather than
  // an exact index.
  EXPECT_GE(camera->IndexOfPartition(2), 0);
  // Destroying a partition also takes its link out of the camera, leaving just partition 2.
  doomed.reset();
  ASSERT_EQ(camera->PartitionLinks().size(), 1u);
  EXPECT_EQ(camera->PartitionLinks()[0], &b);
  camera->ClearPartitions();
  EXPECT_TRUE(camera->PartitionLinks().empty());
}

// The calls as the stand-in prints them.
std::string Call(int32_t camera, int32_t command, std::optional<int32_t> ptz = std::nullopt) {
  std::string text = "[[\"PowerLog\", false], [\"CameraID\", " + std::to_string(camera) + "], ";
  // The number stands between camera and employee and is left out when there is none. For camera
  // 23, command 1220 and number 7 the middle reads ["CameraID", 23], ["PTZNum", 7], ["HozOrganID",
  // 0].
  if (ptz) text += "[\"PTZNum\", " + std::to_string(*ptz) + "], ";
  return text + "[\"HozOrganID\", 0], [\"CommandID\", " + std::to_string(command) + "]]";
}

// Adds cameras and a video system whose lists differ on purpose, so that commands to the system
// must skip an ID that leads to no camera. The peer is left unset: each test installs its own or
// checks what happens without one.
class VideoPeerFixture : public VideoFixture {
 protected:
  // A video system of cameras 21, 22 and 23, of which the main window knows
  // 21 and 23.
  VideoPeerFixture() {
    first = Camera(21);
    third = Camera(23);
    // These are plain pointers; the cameras belong to the fixture. The system's own collection
    // stays unset, so its commands find cameras through this list.
    owner.VideoCams = {{21, first.get()}, {23, third.get()}};
    system.SetID(3);
    for (int32_t id : {21, 22, 23}) system.AddCameraID(id);
  }
  std::unique_ptr<TVideoCam> first, third;
  TVideoSyst system;
};

TEST_F(VideoPeerFixture, CommandsReachTheVideoServerInOrder) {
  testing::ToolProcess server("tools/videoserver/videoserver.py", {});
  // The server picks a free port and prints it, so it has to be running before the peer can be
  // made.
  SetVideoPeer(std::make_unique<TOutsidePeer>("127.0.0.1", server.Port()));
  EXPECT_TRUE(Member(system, "ВЗЯТЬ"_w).Flag);
  EXPECT_EQ(server.Line(), Call(21, 1211));
  // Camera 22 is skipped without a gap: the call after 21 is the one for 23.
  EXPECT_EQ(server.Line(), Call(23, 1211));
  script::TCoreProcArgList seven;
  seven.Add().SetNumber(7);
  EXPECT_TRUE(Member(*third, "ПОВЕРНУТЬ"_w, seven).Flag);
  EXPECT_EQ(server.Line(), Call(23, 1220, 7));
  EXPECT_TRUE(Member(*first, "ПОКАЗАТЬ"_w).Flag);
  EXPECT_EQ(server.Line(), Call(21, 1230));
  // Disarming always logs.
  EXPECT_TRUE(system.DisarmCameras(5));
  const std::string disarm = server.Line();
  // The match is expected at 1 because position 0 is the outer bracket of the list. The 5 passed
  // to DisarmCameras arrives as the employee.
  EXPECT_EQ(disarm.find("[\"PowerLog\", true], [\"CameraID\", 21], [\"HozOrganID\", 5]"), 1u)
      << disarm;
  EXPECT_NE(server.Line().find("[\"CameraID\", 23]"), std::string::npos);
}

TEST_F(VideoPeerFixture, AHeldCallHoldsNoCommand) {
  testing::ToolProcess server("tools/videoserver/videoserver.py", {"--hold-first"});
  SetVideoPeer(std::make_unique<TOutsidePeer>("127.0.0.1", server.Port()));
  // The command answers while the server still holds its first call.
  EXPECT_TRUE(Member(system, "ВЗЯТЬ"_w).Flag);
  EXPECT_EQ(server.Line(), "held " + Call(21, 1211));
  // The test reaches this line only because arming did not wait for the server's answer; a
  // blocking call would never let the release be sent.
  server.WriteLine("go");
  // The second call was queued behind the held one and is printed once that one is released.
  EXPECT_EQ(server.Line(), Call(23, 1211));
}

TEST_F(VideoPeerFixture, TheDefaultPeerIsTheLocalMachineOnPort8082) {
  // No server is needed: the call is only queued.
  EXPECT_TRUE(first->SendCommand(kCameraShow, 0, false));
  // No peer was installed in this test, so sending the command created it.
  ASSERT_NE(VideoPeer(), nullptr);
  const std::string local = platform::LocalHostIPv4();
  // The loopback address is the fallback when the machine reports no IPv4 address.
  EXPECT_EQ(VideoPeer()->Host(), local.empty() ? std::string("127.0.0.1") : local);
  EXPECT_EQ(VideoPeer()->Port(), 8082);
}

TEST_F(VideoPeerFixture, WithoutKnownCamerasNothingIsSent) {
  // The system still stores its three IDs, but none of them leads to a camera now.
  owner.VideoCams.clear();
  EXPECT_FALSE(system.ArmCameras(0, false));
  EXPECT_FALSE(system.DisarmCameras(0));
  // A command with no camera to go to does not even create the default peer.
  EXPECT_EQ(VideoPeer(), nullptr);
}

}  // namespace
}  // namespace kes::model
