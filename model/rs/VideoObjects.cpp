#include "model/rs/VideoObjects.h"

#include "model/base/OwnerViews.h"
#include "model/params/CoreMainFormObj.h"
#include "model/rs/OutsidePeer.h"
#include "platform/Checked.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"
#include "script/CoreCollection.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::model {

using platform::SameText;
using platform::literals::operator""_w;

namespace {

std::unique_ptr<TOutsidePeer>& VideoPeerSlot() {
  static std::unique_ptr<TOutsidePeer> peer;
  return peer;
}

// Camera states the video events map to.
constexpr int32_t kDisarmedState = 109;
constexpr int32_t kArmedState = 24;
constexpr int32_t kIdleState = 3;

}  // namespace

void SetVideoPeer(std::unique_ptr<TOutsidePeer> peer) {
  VideoPeerSlot() = std::move(peer);
}

TOutsidePeer* VideoPeer() {
  return VideoPeerSlot().get();
}

bool SendCameraControl(int32_t cameraID, int32_t commandID, int32_t hozOrganID, bool powerLog,
                       std::optional<int32_t> ptzNum) {
  std::unique_ptr<TOutsidePeer>& peer = VideoPeerSlot();
  if (!peer) {
    std::string host;
    if (rpc::TRpcClient::GetLocalIP(host) != 0 || host.empty()) host = kVideoServerFallbackHost;
    peer = std::make_unique<TOutsidePeer>(host, kVideoServerPort);
  }
  auto members = std::make_shared<rpc::TRpcStruct>();
  members->AddItemBoolean("PowerLog", powerLog);
  members->AddItemInteger("CameraID", cameraID);
  if (ptzNum) members->AddItemInteger("PTZNum", *ptzNum);
  members->AddItemInteger("HozOrganID", hozOrganID);
  members->AddItemInteger("CommandID", commandID);
  rpc::TRpcFunction call;
  call.SetObjectMethod("CameraControl");
  call.AddItemStruct(members);
  return peer->Post(call);
}

TVideoObject::TVideoObject(int32_t type) : TRSCoreKesObj(type) {
  OnVideoEvent = [handler = BoundEventHandler()](TRSCoreKesObj* Object, int32_t ID, TDateTime Time,
                                                 uint64_t Address, uint8_t Kind, int32_t Event,
                                                 uint8_t Element, TRSCoreKesObj* Same,
                                                 const std::string& Text, int32_t Reserved) {
    handler(Object, ID, Time, Address, Kind, Event, Element, Same, Text, Reserved != 0);
  };
}

void TVideoObject::ReportVideoEvent(int32_t event, int32_t state) {
  const TDateTime now = platform::Now();
  if (OnVideoEvent)
    OnVideoEvent(this, ID(), now, RSAddress, kVideoEventKind, event, 0, this, std::string(), 0);
  EventReported = 1;
  // A video system has no states of its own to apply, yet its partitions
  // are to look at it again: ApplyState would drop the call for a state
  // its kind does not describe.
  if (ObjectType() == TVideoSyst::kVideoSystemType &&
      !TLongStatusObject::IsKnownState(state, ObjectType()))
    UpdatePartitions(true, state, now, MasterID);
  else
    ApplyState(state, true, now, MasterID);
  MasterID = 0;
  CompID = 0;
}

// Video systems.

TVideoSyst::TVideoSyst()
    : TVideoObject(kVideoSystemType),
      cameraView_(std::make_unique<TRSDevOwnerObjectCollection>(this, kVideoSystemType)) {}

TVideoSyst::~TVideoSyst() {
  cameraIDs_.clear();
}

int TVideoSyst::AddCameraID(int32_t id) {
  cameraIDs_.push_back(id);
  return static_cast<int>(cameraIDs_.size()) - 1;
}

TVideoCam* TVideoSyst::GetCamera(int index) const {
  if (!Cameras || index < 0 || index >= static_cast<int>(cameraIDs_.size())) return nullptr;
  const int32_t id = cameraIDs_[static_cast<std::size_t>(index)];
  if (id < 0) return nullptr;
  return dynamic_cast<TVideoCam*>(Cameras->FindByID(id));
}

bool TVideoSyst::CommandCameras(int32_t commandID, int32_t hozOrganID, bool powerLog) {
  IOwnerMainClass* owner = CoreOwner();
  bool result = false;
  if (!owner) return result;
  for (int32_t id : cameraIDs_)
    if (TVideoCam* camera = owner->FindVideoCam(id))
      result = camera->SendCommand(commandID, hozOrganID, powerLog);
  return result;
}

bool TVideoSyst::ArmCameras(int32_t hozOrganID, bool powerLog) {
  return CommandCameras(kCameraArm, hozOrganID, powerLog);
}

bool TVideoSyst::DisarmCameras(int32_t hozOrganID) {
  return CommandCameras(kCameraDisarm, hozOrganID, true);
}

void TVideoSyst::ProcessVideoEvent(const TVideoCamEvent& record) {
  // The video system's states do not change: only its partitions look
  // at its state again.
  ReportVideoEvent(record.CameraEvent, State);
}

bool TVideoSyst::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                                const script::TEvRunningScript& Event,
                                script::TCoreProcRetValueList& Results,
                                script::TCoreProcArgList& Args) {
  if (TVideoObject::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  if (SameText(Name, "СНЯТЬ"_w)) {
    Results.Add().SetBoolean(DisarmCameras(0));
    return true;
  }
  if (SameText(Name, "ВЗЯТЬ"_w)) {
    Results.Add().SetBoolean(ArmCameras(0, false));
    return true;
  }
  if (SameText(Name, "КАМЕРЫ"_w)) {
    Results.Add().SetObject(cameraView_.get());
    return true;
  }
  if (SameText(Name, "КОМПЬЮТЕР"_w)) {
    script::TAbstractRSObj* computer = OnFindComputer ? OnFindComputer(ComputerID) : nullptr;
    if (computer != nullptr)
      Results.Add().SetObject(computer);
    else
      Results.Add().SetEmpty();
    return true;
  }
  return false;
}

// Cameras.

TVideoCam::TVideoCam() : TVideoObject(kCameraType) {}

TVideoCam::~TVideoCam() {
  ClearPartitions();
}

bool TVideoCam::SendCommand(int32_t commandID, int32_t hozOrganID, bool powerLog) {
  return SendCameraControl(ID(), commandID, hozOrganID, powerLog);
}

bool TVideoCam::Turn(int32_t ptzNum, int32_t hozOrganID, bool powerLog) {
  return SendCameraControl(ID(), kCameraTurn, hozOrganID, powerLog, ptzNum);
}

int32_t TVideoCam::VideoEventState(int32_t event, int32_t proposed) const {
  switch (event) {
    case 1202:
      return kIdleState;
    case 1203:
      return CameraMode == 1 ? kArmedState : kIdleState;
    case 1204:
      return kArmedState;
    case 1205:
      return kDisarmedState;
    case 1206:
    case 1207:
    case 1215:
    case 1216:
      return event;
    default:
      return proposed;  // 1200, 1201, 1208..1214 and codes outside the range
  }
}

void TVideoCam::ProcessVideoEvent(const TVideoCamEvent& record) {
  MasterID = record.HozOrganID;
  const int32_t state = VideoEventState(record.CameraEvent, record.NewState);
  if (record.CameraEvent == 1200) {
    const TDateTime where = static_cast<TDateTime>(RSAddress);
    if (record.NewState == 188 || record.NewState == kDisarmedState)
      FullStates->AddState(ObjectType(), ID(), where, kDisarmedState);
    if (record.NewState == kArmedState)
      FullStates->AddState(ObjectType(), ID(), where, kArmedState);
    FullStates->AddState(ObjectType(), ID(), where, 1207);
    FullStates->AddState(ObjectType(), ID(), where, 1216);
  }
  CameraState = static_cast<int16_t>(state);
  ReportVideoEvent(record.CameraEvent, state);
}

void TVideoCam::AddPartition(TCoreKesObj* partition) {
  if (!partition) return;
  partitionLinks_.push_back(partition);
  partition->AddObserver(this);
}

int TVideoCam::IndexOfPartition(int32_t id) const {
  for (std::size_t i = 0; i < partitionLinks_.size(); ++i)
    if (partitionLinks_[i] && partitionLinks_[i]->ID() == id) return static_cast<int>(i);
  return -1;
}

void TVideoCam::RemovePartition(int32_t id) {
  for (std::size_t i = 0; i < partitionLinks_.size();) {
    TCoreKesObj* link = partitionLinks_[i];
    if (link && link->ID() == id) {
      link->RemoveObserver(this);
      partitionLinks_[i] = partitionLinks_.back();
      partitionLinks_.pop_back();
    } else {
      ++i;
    }
  }
}

void TVideoCam::ClearPartitions() {
  for (TCoreKesObj* link : partitionLinks_)
    if (link) link->RemoveObserver(this);
  partitionLinks_.clear();
}

void TVideoCam::ObservedDestroyed(TAbstractRSObj* Object) {
  TVideoObject::ObservedDestroyed(Object);
  for (std::size_t i = 0; i < partitionLinks_.size();) {
    if (partitionLinks_[i] == Object) {
      partitionLinks_[i] = partitionLinks_.back();
      partitionLinks_.pop_back();
    } else {
      ++i;
    }
  }
}

bool TVideoCam::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                               const script::TEvRunningScript& Event,
                               script::TCoreProcRetValueList& Results,
                               script::TCoreProcArgList& Args) {
  if (TVideoObject::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  if (SameText(Name, "РАЗДЕЛ"_w)) {
    auto& cell = Results.Add();
    for (int i = 0; i < Partitions.Count(); ++i)
      if (TAbstractRSObj* partition = Partitions.GetItem(i)) {
        cell.SetObject(partition);
        break;
      }
    return true;
  }
  if (SameText(Name, "ВИДЕОСИСТЕМА"_w)) {
    auto& cell = Results.Add();
    TAbstractRSObj* system =
        VideoSystems && VideoSystemID > 0 ? VideoSystems->FindByID(VideoSystemID) : nullptr;
    if (system) cell.SetObject(system);
    return true;
  }
  if (SameText(Name, "ИДЕНТИФИКАТОР"_w)) {
    Results.Add().SetString(std::to_string(ID()));
    return true;
  }
  struct TCommandName {
    std::string_view name;
    int32_t id;
  };
  static const TCommandName kCommands[] = {
      {"НАЧАТЬЗАПИСЬ"_w, kCameraStartRecording},
      {"ЗАКОНЧИТЬЗАПИСЬ"_w, kCameraStopRecording},
      {"СНЯТЬ"_w, kCameraDisarm},
      {"ВЗЯТЬ"_w, kCameraArm},
      {"ВЫКЛЮЧИТЬДЕТЕКТОР"_w, kCameraDetectorOff},
      {"ВКЛЮЧИТЬДЕТЕКТОР"_w, kCameraDetectorOn},
      {"СКРЫТЬ"_w, kCameraHide},
      {"ПОКАЗАТЬ"_w, kCameraShow},
  };
  for (const TCommandName& command : kCommands)
    if (SameText(Name, command.name)) {
      Results.Add().SetBoolean(SendCommand(command.id, 0, false));
      return true;
    }
  if (SameText(Name, "ПОВЕРНУТЬ"_w)) {
    if (Args.Count() >= 1 && Args[0].Tag == script::dtNumber)
      Results.Add().SetBoolean(Turn(platform::RangeChecked<int32_t>(Args[0].Number), 0, false));
    return true;
  }
  return false;
}

}  // namespace kes::model
