// Cameras and video systems: RS-addressed objects that no line carries. An
// outside video server owns them; the core sends it camera commands as
// "CameraControl" calls and turns the video events it receives into camera
// states. Main thread only; the calls are queued on the video peer's client,
// so a slow or vanished video server never holds the model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/rs/RSCoreKesObj.h"

namespace kes::model {

class TOutsidePeer;

// The video server's port on the local machine.
inline constexpr int kVideoServerPort = 8082;
// The host when the local machine's address cannot be read.
inline constexpr const char* kVideoServerFallbackHost = "127.0.0.1";

// The peer "CameraControl" calls go to; nil: one is made on the next call
// for the local machine's first address and kVideoServerPort. Tests install
// a peer of their own.
void SetVideoPeer(std::unique_ptr<TOutsidePeer> peer);
TOutsidePeer* VideoPeer();

// Queues one "CameraControl" call: PowerLog, CameraID, PTZNum (only when
// given), HozOrganID, CommandID, in that order. True once queued; the
// answer is never looked at.
bool SendCameraControl(int32_t cameraID, int32_t commandID, int32_t hozOrganID, bool powerLog,
                       std::optional<int32_t> ptzNum = std::nullopt);

// A video server event as the main window reads it from a "VideoCamEvent"
// call.
struct TVideoCamEvent {
  int32_t VideoSystemId = 0;  // "VideoSystemId"
  int32_t CameraNumber = 0;   // "CameraNumber"
  int32_t CameraID = 0;       // "CameraID"
  int32_t HozOrganID = 0;     // "HozOrganID": the employee of the event
  int32_t CameraEvent = 0;    // "CameraEvent": the event code
  int16_t NewState = 0;       // "NewState": the state the server proposes
};

// Camera command ids.
enum : int32_t {
  kCameraArm = 1211,
  kCameraDisarm = 1212,
  kCameraStartRecording = 1213,
  kCameraStopRecording = 1214,
  kCameraDetectorOn = 1218,
  kCameraDetectorOff = 1219,
  kCameraTurn = 1220,
  kCameraShow = 1230,
  kCameraHide = 1231,
};

// Kind of the video events reported through OnVideoEvent.
inline constexpr uint8_t kVideoEventKind = 4;

class TVideoObject : public TRSCoreKesObj {
 public:
  using TOnVideoEvent =
      std::function<void(TRSCoreKesObj* Object, int32_t ID, TDateTime Time, uint64_t Address,
                         uint8_t Kind, int32_t Event, uint8_t Element, TRSCoreKesObj* Same,
                         const std::string& Text, int32_t Reserved)>;
  // OnVideoEvent starts bound to the object's own HandleEvent (the
  // reserved value as its Force); the main window may bind its own.
  explicit TVideoObject(int32_t type);

  TOnVideoEvent OnVideoEvent;

 protected:
  // OnVideoEvent (kind 4, the code, time now), then the state applied with
  // the age check and the employee, who is forgotten afterwards.
  void ReportVideoEvent(int32_t event, int32_t state);
};

class TVideoCam;
class TRSDevOwnerObjectCollection;

class TVideoSyst : public TVideoObject {
 public:
  static constexpr int32_t kVideoSystemType = 25;

  TVideoSyst();
  ~TVideoSyst() override;

  int AddCameraID(int32_t id);
  const std::vector<int32_t>& CameraIDs() const { return cameraIDs_; }
  // Nil for an index out of range, a negative ID or without a camera
  // collection.
  TVideoCam* GetCamera(int index) const;
  // Each stored camera the main window knows gets the command; the result
  // is the last camera's (false when none got it). Disarming always logs.
  bool ArmCameras(int32_t hozOrganID, bool powerLog);
  bool DisarmCameras(int32_t hozOrganID);
  void ProcessVideoEvent(const TVideoCamEvent& record);

  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;

  int32_t ComputerID = 0;
  // The workplace computer of an ID (the main window's computer list),
  // asked when a script wants "КОМПЬЮТЕР"; nil, or unset: none.
  std::function<script::TAbstractRSObj*(int32_t id)> OnFindComputer;
  // The video server's type, as the configuration gives it.
  int32_t VinspType = 0;
  // The main window's camera collection; not owned.
  script::TCoreCollection* Cameras = nullptr;

 private:
  bool CommandCameras(int32_t commandID, int32_t hozOrganID, bool powerLog);
  std::vector<int32_t> cameraIDs_;
  std::unique_ptr<TRSDevOwnerObjectCollection> cameraView_;
};

class TVideoCam : public TVideoObject {
 public:
  static constexpr int32_t kCameraType = 5;

  TVideoCam();
  ~TVideoCam() override;

  // The camera's command with its ID; true once queued.
  bool SendCommand(int32_t commandID, int32_t hozOrganID, bool powerLog);
  bool Turn(int32_t ptzNum, int32_t hozOrganID, bool powerLog);
  void ProcessVideoEvent(const TVideoCamEvent& record);
  // The state an event code gives, from the proposed one.
  int32_t VideoEventState(int32_t event, int32_t proposed) const;

  // Partition links.
  void AddPartition(TCoreKesObj* partition);
  int IndexOfPartition(int32_t id) const;
  void RemovePartition(int32_t id);
  void ClearPartitions();
  const std::vector<TCoreKesObj*>& PartitionLinks() const { return partitionLinks_; }
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;

  int32_t VideoSystemID = 0;
  int32_t CameraMode = 0;
  // Values of the camera's configuration record (offsets 202 and 222),
  // kept as they are.
  int32_t Value202 = 0;
  int32_t Value222 = 0;
  int16_t CameraState = 0;
  // The main window's video-system collection; not owned.
  script::TCoreCollection* VideoSystems = nullptr;

 private:
  std::vector<TCoreKesObj*> partitionLinks_;  // observed, not owned
};

}  // namespace kes::model
