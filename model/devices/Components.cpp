/*
 * Builds the loops, readers and outputs of a device and keeps the links between them and other
 * objects valid. CreateComponent picks the class by kind and finishes its construction. Readers
 * and access zones hold plain pointers to doors, keys and readers, so they register as observers
 * when they take one and clear the pointer when ObservedDestroyed names it. A temporary key a
 * reader lets go passes through FollowKey to TKeyReleaseScope, which frees it at once or when the
 * outermost scope ends. Outputs queue state requests and file a pending action for each
 * transaction.
 */
#include "model/devices/Components.h"

#include <algorithm>

#include "model/base/ObjectLists.h"
#include "model/base/PortRsObj.h"
#include "model/devices/RSDevice.h"
#include "model/params/StateNames.h"
#include "platform/Text.h"

namespace kes::model {

using platform::SameText;

void TRSComponentDevice::AssignFrom(const TRSComponentDevice& other) {
  SetParentDevice(other.GetParentDevice());
  SetPort(other.Port);
  PortManager = other.PortManager;
  // Through the setter, so the line mode and the element number follow the
  // address as for any component.
  SetAddress(other.RSAddress);
  SetIndex(other.Index());
  ConfigKey = other.ConfigKey;
  Name = other.Name;
  SetID(other.ID());
}

bool TRSComponentDevice::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                                        const script::TEvRunningScript& Event,
                                        script::TCoreProcRetValueList& Results,
                                        script::TCoreProcArgList& Args) {
  // The inherited members are tried first, so a name known there hides the same name below.
  if (TRSCoreKesObj::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  if (SameText(Name, "ПРИБОР"_w)) {
    script::TASMDataItem& cell = Results.Add();
    // The cell is added before the parent is looked up, so the script gets one result even without
    // a device.
    if (TRSCoreKesObj* device = GetParentDevice()) cell.SetObject(device);
    return true;
  }
  return ComponentScriptCall(Name, Args, Results);
}

bool TRSComponentDevice::ComponentScriptCall(std::string_view Name, script::TCoreProcArgList&,
                                             script::TCoreProcRetValueList& Results) {
  if (SameText(Name, "ТИП"_w)) {
    Results.Add().SetString(TConvertToSTRClass::GetElementTypeName(this, ElementType));
    return true;
  }
  return false;
}

TRSShl::TRSShl() : TRSComponentDevice(otLoop) {
  OnDeviceEvent = BoundEventHandler();
  OnDeviceEventRecord = BoundRecordHandler();
  SetElementType(kDefaultElementType);
}

TRSShl::~TRSShl() {
  // Runs while the parent link still stands, so the handler can still reach the device.
  if (OnDestroy) OnDestroy(this);
  SetParentDevice(nullptr);
}

bool TRSOutKey::RequestOutputState(IRSLine& line) {
  auto* device = dynamic_cast<TRSDevice*>(GetParentDevice());
  if (!device) return false;
  // Two lists are consulted: OutputQuery decides whether a second frame is sent, LoopQuery only
  // the form of the first.
  const bool outputsAnswerGroup =
      device->OutputQuery.IndexOf(TCollCompatibleQuery::kGroupStateQuery) >= 0;
  if (ElementType == 0 && !outputsAnswerGroup) {
    StateKnown = true;
    return true;
  }
  // The second byte of each frame is its length in bytes. For element 5 the group form is address,
  // 8, 0, 0x57, 6, 4, 1, 5 and the output's own form is address, 6, 0, 0x39, 5, 7.
  const uint8_t address = AddressDevice(RSAddress), element = GetElementNumber();
  const TFrame first = device->LoopQuery.IndexOf(TCollCompatibleQuery::kGroupStateQuery) >= 0
                           ? TFrame{address, 8, 0, kGroupStateCommand, 6, 4, 1, element}
                           : TFrame{address, 6, 0, kOutputStateCommand, element, 7};
  const int32_t transaction = QueueStateRequest(line, *device, first);
  if (outputsAnswerGroup)
    QueueStateRequest(line, *device,
                      TFrame{address, 8, 0, kGroupStateCommand, 0x0C, 1, 1, element});
  return transaction != -1;
}

// Mode 1 sends the frame as it is; mode 2 converts it to console form and routes it through the
// panel of the address. In any other mode nothing is queued and the result stays -1.
int32_t TRSOutKey::QueueStateRequest(IRSLine& line, TRSDevice& device, const TFrame& frame) {
  int32_t id = 0, transaction = -1;
  if (line.WorkMode() == 1) {
    id = kDirectRequestId;
    transaction = line.PutCommandToBuffer(id, frame, nullptr, RSAddress);
  } else if (line.WorkMode() == 2) {
    id = kConsoleRequestId;
    const TRoute route{AddressPanel(RSAddress), kConsoleRouteKind};
    transaction = line.PutCommandToBuffer(id, line.ConvertToConsoleFrame(frame), &route, RSAddress);
  }
  // The action carries the transaction number and command id of the queued request, and names this
  // output by handle.
  if (transaction > 0) {
    TRSActionRecord action;
    action.PacketID = transaction;
    action.CommandID = id;
    action.CallerValue = TObjectHandle::Of(this);
    action.Request = Request();
    TClassRSAction::Put(action, &device.Actions());
  }
  return transaction;
}

TReaderView::~TReaderView() {
  for (TAccessObject* door : doors_) door->RemoveObserver(this);
  doors_.clear();
  // If both references name one key, the first call only clears lastKey_; the second finds no
  // reference left, stops observing and releases the key if owned.
  FollowKey(lastKey_, nullptr);
  FollowKey(pendingPassKey_, nullptr);
}

void TReaderView::FollowKey(TMark*& field, TMark* key) {
  if (field == key) return;
  TMark* old = field;
  // Set before the test below, which must see only the references that remain: field is itself
  // lastKey_ or pendingPassKey_.
  field = key;
  if (key) key->AddObserver(this);
  // Observed once however many references name it.
  if (!old || old == lastKey_ || old == pendingPassKey_) return;
  old->RemoveObserver(this);
  const auto owned =
      std::find_if(ownedKeys_.begin(), ownedKeys_.end(),
                   [old](const std::unique_ptr<TMark>& k) { return k.get() == old; });
  // A key the reader does not own is merely no longer observed.
  if (owned == ownedKeys_.end()) return;
  // Taken out of ownedKeys_ before the release, so the list never holds a key that is being freed.
  std::unique_ptr<TMark> released = std::move(*owned);
  ownedKeys_.erase(owned);
  TKeyReleaseScope::Release(std::move(released));
}

void TReaderView::AdoptTemporaryKey(std::unique_ptr<TMark> key) {
  if (!key) return;
  // Taken before the move empties the pointer; it stays good when the vector grows, since only the
  // owning pointers move.
  TMark* raw = key.get();
  raw->Temporary = true;
  ownedKeys_.push_back(std::move(key));
  SetLastKey(raw);
}

bool TReaderView::OwnsKey(const TMark* key) const {
  return key && std::any_of(ownedKeys_.begin(), ownedKeys_.end(),
                            [key](const std::unique_ptr<TMark>& k) { return k.get() == key; });
}

namespace {
// Main thread only, as the model.
int keyReleaseDepth = 0;
std::vector<std::unique_ptr<TMark>>& KeysToRelease() {
  static std::vector<std::unique_ptr<TMark>> keys;
  return keys;
}
}  // namespace

TKeyReleaseScope::TKeyReleaseScope() {
  ++keyReleaseDepth;
}

TKeyReleaseScope::~TKeyReleaseScope() {
  // With two nested scopes the inner end brings the depth from 2 to 1 and frees nothing; the outer
  // one reaches 0 and frees the list.
  if (--keyReleaseDepth > 0) return;
  // A key freed here may release nothing further, but take them one by
  // one all the same.
  std::vector<std::unique_ptr<TMark>>& keys = KeysToRelease();
  while (!keys.empty()) {
    // The key leaves the list before it is freed at the end of the pass. The depth is 0 by now, so
    // a Release made meanwhile frees directly and does not touch the list.
    std::unique_ptr<TMark> key = std::move(keys.back());
    keys.pop_back();
  }
}

// Without an open scope the key is gone on return, so code that goes on using a temporary key
// after replacing it must hold a scope.
void TKeyReleaseScope::Release(std::unique_ptr<TMark> key) {
  if (keyReleaseDepth > 0)
    KeysToRelease().push_back(std::move(key));
  else
    key.reset();
}

const TArrAuthoritiesObj& TReaderView::GrantedPartitionRights() const {
  // Static because a reference is returned; all readers without rights of their own share it.
  static const TArrAuthoritiesObj none;
  return none;
}

const TArrAutAccessPoint& TReaderView::GrantedDoorRights() const {
  static const TArrAutAccessPoint none;
  return none;
}

void TReaderView::SetLastKey(TMark* key) {
  FollowKey(lastKey_, key);
}

void TReaderView::SetPendingPassKey(TMark* key) {
  FollowKey(pendingPassKey_, key);
}

void TReaderView::AddDoor(TAccessObject* door) {
  // Null and repeated doors are ignored, so one removal undoes one registration.
  if (!door || std::find(doors_.begin(), doors_.end(), door) != doors_.end()) return;
  doors_.push_back(door);
  door->AddObserver(this);
}

void TReaderView::RemoveDoor(TAccessObject* door) {
  if (RemoveMovingLast(doors_, door)) door->RemoveObserver(this);
}

void TReaderView::ObservedDestroyed(TAbstractRSObj* Object) {
  TRSComponentDevice::ObservedDestroyed(Object);
  RemoveMovingLast(doors_, Object);
  // Cleared directly, as FollowKey would call RemoveObserver on an object already being destroyed.
  if (Object && Object == static_cast<TAbstractRSObj*>(lastKey_)) lastKey_ = nullptr;
  if (Object && Object == static_cast<TAbstractRSObj*>(pendingPassKey_)) pendingPassKey_ = nullptr;
}

TAccessZoneView::~TAccessZoneView() {
  SetLastReader(nullptr);
}

void TAccessZoneView::SetLastReader(TCoreKesObj* reader) {
  // Setting the same reader again must not register a second time.
  if (reader == lastReader_) return;
  if (lastReader_) lastReader_->RemoveObserver(this);
  lastReader_ = reader;
  if (lastReader_) lastReader_->AddObserver(this);
}

void TAccessZoneView::ObservedDestroyed(TAbstractRSObj* Object) {
  if (Object && Object == lastReader_) lastReader_ = nullptr;
  TAccessObject::ObservedDestroyed(Object);
}

void TReaderView::ApplyStateToDoors(int32_t state) {
  if (state != kStateNone && state != kStateRequested) return;
  // A door may drop itself from the list while taking the state.
  const std::vector<TAccessObject*> doors = doors_;
  // Each door of the copy is looked up in the live list first. If door A's call removes door B, B
  // is still in the copy but is skipped, so a door already destroyed is not called.
  for (TAccessObject* door : doors)
    if (std::find(doors_.begin(), doors_.end(), door) != doors_.end()) door->SetDoorState(state);
}

namespace {

TReaderCreator& ReaderCreator() {
  // Built on first use, so a creator can be installed even during static initialisation.
  static TReaderCreator creator;
  return creator;
}

}  // namespace

void SetReaderCreator(TReaderCreator creator) {
  ReaderCreator() = std::move(creator);
}

std::unique_ptr<TRSComponentDevice> CreateComponent(int32_t kind, TRSDevice* owner) {
  std::unique_ptr<TRSComponentDevice> component;
  switch (kind) {
    case otLoop:
      component = std::make_unique<TRSShl>();
      break;
    case otReader:
      if (ReaderCreator()) component = ReaderCreator()(owner);
      // Also reached when an installed creator returns null.
      if (!component) component = std::make_unique<TRSComponentDevice>(otReader);
      break;
    case otOutput:
      component = std::make_unique<TRSOutKey>();
      break;
    default:
      return nullptr;
  }
  // Called here for every kind, so a reader creator that called it too would run it twice.
  component->AfterConstruction();
  return component;
}

}  // namespace kes::model
