// The logical object's guard commands, state broadcast, followed references
// and script members.
#include "access/LogObj.h"

#include <algorithm>

#include "access/Readers.h"
#include "model/base/ObjectLists.h"
#include "model/base/ScriptEvent.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/StateNames.h"
#include "platform/Checked.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"
#include "script/CoreCollection.h"

namespace kes::access {

using platform::SameText;

namespace {

// The partition and loop kinds whose records show a guard command.
constexpr int32_t kPartitionKind = 2, kLoopKind = 3;

// A null object counts as having no subscription, which lets ReportChange ask about the computer
// without a test of its own.
bool SubscribedTo(const script::TAbstractRSObj* object, int32_t event) {
  if (!object) return false;
  for (const script::TEvRunningScript& s : object->Subscriptions())
    if (s.EventNumber == event) return true;
  return false;
}

// IDs of 0 and below mean "none" and give null without a search, as after ClearCommandContext,
// which sets MasterID to 0.
script::TAbstractRSObj* FindInCollection(script::TCoreCollection* collection, int32_t id) {
  return collection && id > 0 ? collection->FindByID(id) : nullptr;
}

}  // namespace

// State holds -1 until the first SetState.
TCoreKesLogObj::TCoreKesLogObj(int32_t kind) : model::TPartitionView(kind) {
  State = -1;
}

TCoreKesLogObj::~TCoreKesLogObj() {
  // Every entry is released once its reference is gone, so a device both
  // listed and queued stops being observed with the last of them.
  const std::vector<model::TRSDevice*> devices = std::move(Devices);
  const std::vector<model::TCoreKesObj*> queued = std::move(NotifyQueue);
  // A moved-from vector has no guaranteed content, and References reads both lists during the
  // releases below. An entry left behind would look still in use and keep its observation.
  Devices.clear();
  NotifyQueue.clear();
  for (model::TRSDevice* device : devices) Release(device);
  for (model::TCoreKesObj* entry : queued) Release(entry);
  Follow(lastKey_, static_cast<model::TMark*>(nullptr));
  Follow(lastPerson_, static_cast<model::TKesPersonal*>(nullptr));
  Follow(source_, static_cast<script::TAbstractRSObj*>(nullptr));
}

// Release relies on this answer, so a reference must be dropped from its field or list before
// Release is called; otherwise the object finds itself still named and the observation stays.
bool TCoreKesLogObj::References(const script::TAbstractRSObj* object) const {
  if (!object) return false;
  if (object == lastKey_ || object == lastPerson_ || object == source_) return true;
  if (std::find(Devices.begin(), Devices.end(), object) != Devices.end()) return true;
  if (std::find(NotifyQueue.begin(), NotifyQueue.end(), object) != NotifyQueue.end()) return true;
  // What the object base follows itself.
  return object == Computer() || object == Keys() || object == Employees();
}

void TCoreKesLogObj::Observe(script::TAbstractRSObj* object) {
  if (object) object->AddObserver(this);
}

void TCoreKesLogObj::Release(script::TAbstractRSObj* object) {
  if (object && !References(object)) object->RemoveObserver(this);
}

void TCoreKesLogObj::ObservedDestroyed(script::TAbstractRSObj* Object) {
  // The dying object is only compared: its own parts may be gone already.
  if (Object == lastKey_) lastKey_ = nullptr;
  if (Object == lastPerson_) lastPerson_ = nullptr;
  if (Object == source_) source_ = nullptr;
  // Repeated until nothing more is removed, so no copy of the dying pointer stays listed. The
  // queue below may hold the same object several times, and erase takes out all of them.
  while (model::RemoveMovingLast(Devices, Object)) {
  }
  std::erase(NotifyQueue, Object);
  model::TPartitionView::ObservedDestroyed(Object);
}

// The base answers first, so a name it handles never reaches the comparisons here. The result only
// tells whether the name was known: a command that achieved nothing still returns true, and its
// outcome, if it has one, goes into Results.
bool TCoreKesLogObj::ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                                    const script::TEvRunningScript& Event,
                                    script::TCoreProcRetValueList& Results) {
  if (model::TPartitionView::ScriptFunction(Name, Args, Event, Results)) return true;
  if (SameText(Name, "ВЗЯТЬ"_w)) {
    // A script command carries no key, person or source, so it also wipes those remembered from
    // the command before.
    Arm(0, nullptr, nullptr, nullptr, 0);
    return true;
  }
  if (SameText(Name, "СНЯТЬ"_w)) {
    Disarm(0, nullptr, nullptr, nullptr, 0);
    return true;
  }
  if (SameText(Name, "Управление"_w)) {
    // Without an argument no command is given and the script receives false.
    bool result = false;
    // The number field whatever the cell holds: a text or an empty cell
    // reads 0, which disarms.
    if (!Args.Empty())
      result =
          Control(platform::RangeChecked<int32_t>(Args[0].Number), 0, nullptr, nullptr, nullptr, 0);
    Results.Add().SetBoolean(result);
    return true;
  }
  // Maps each script name to the code AutomationCommand takes. Its answer is dropped, so the
  // script gets no result value from these members.
  static constexpr struct {
    std::string_view Name;
    uint8_t Code;
  } kAutomation[] = {
      {"ВклАвтоматики"_w, 0}, {"ВыклАвтоматики"_w, 1}, {"ПУСКАСПТ"_w, 2}, {"СбросТревоги"_w, 3}};
  for (const auto& member : kAutomation)
    if (SameText(Name, member.Name)) {
      AutomationCommand(member.Code, 0, 0);
      return true;
    }
  if (SameText(Name, "СОСТОЯНИЕ"_w)) {
    // A state code without a name yields an empty text instead of an error.
    const int position = model::TConvertToSTRClass::IndexOfPartitionState(State);
    Results.Add().SetString(
        position >= 0 ? model::PartitionStateNames[static_cast<std::size_t>(position)].name
                      : std::string());
    return true;
  }
  if (SameText(Name, "ЗНАЧЕНИЕСОСТОЯНИЯ"_w)) {
    Results.Add().SetNumber(State);
    return true;
  }
  return false;
}

// With a key, the person is the key's owner and the Person argument is ignored; it counts only
// when Key is null. Everything is stored before the event is raised, so its handlers already see
// the new command.
void TCoreKesLogObj::RememberCommand(int32_t MasterID_, model::TMark* Key,
                                     model::TKesPersonal* Person, script::TAbstractRSObj* Source_,
                                     int32_t CompID_) {
  SetLastKey(Key);
  SetLastPerson(Key ? Key->Owner() : Person);
  MasterID = MasterID_;
  CompID = CompID_;
  SetSource(Source_);
}

// Passes source_ along, so RememberCommand must have run first or the event would name the source
// of the previous command.
void TCoreKesLogObj::RaiseCommandEvent(int32_t event) {
  HandlePartitionEvent(this, ID(), platform::Now(), Number, event, 0, this, source_, false);
}

// Here arming only remembers who asked and announces the command: State stays as it was, no device
// is addressed, and the result is false.
bool TCoreKesLogObj::Arm(int32_t MasterID_, model::TMark* Key, model::TKesPersonal* Person,
                         script::TAbstractRSObj* Source_, int32_t CompID_) {
  RememberCommand(MasterID_, Key, Person, Source_, CompID_);
  RaiseCommandEvent(kArmCommandEvent);
  return false;
}

bool TCoreKesLogObj::Disarm(int32_t MasterID_, model::TMark* Key, model::TKesPersonal* Person,
                            script::TAbstractRSObj* Source_, int32_t CompID_) {
  RememberCommand(MasterID_, Key, Person, Source_, CompID_);
  RaiseCommandEvent(kDisarmCommandEvent);
  return false;
}

// Codes 0 and 1 disarm, 2 and 3 arm, and the rest go to ControlMembers. Code 2 from a script thus
// runs Arm with empty context, and the script gets Arm's result.
bool TCoreKesLogObj::Control(int32_t Code, int32_t MasterID_, model::TMark* Key,
                             model::TKesPersonal* Person, script::TAbstractRSObj* Source_,
                             int32_t CompID_) {
  switch (Code) {
    case 0:
    case 1:
      return Disarm(MasterID_, Key, Person, Source_, CompID_);
    case 2:
    case 3:
      return Arm(MasterID_, Key, Person, Source_, CompID_);
    default:
      return ControlMembers(Code, MasterID_, Key, Person, Source_, CompID_);
  }
}

bool TCoreKesLogObj::ControlMembers(int32_t, int32_t, model::TMark*, model::TKesPersonal*,
                                    script::TAbstractRSObj*, int32_t) {
  return false;
}

bool TCoreKesLogObj::AutomationCommand(uint8_t, int32_t, int32_t) {
  return false;
}

// The employee's ID is kept as MasterID only. The last person comes from the key's owner, so
// without a key it becomes null even when employeeID is set.
bool TCoreKesLogObj::Arm(int32_t employeeID, model::TMark* key, model::TCoreKesObj* reader) {
  return Arm(employeeID, key, nullptr, reader, 0);
}

bool TCoreKesLogObj::Disarm(int32_t employeeID, model::TMark* key, model::TCoreKesObj* reader) {
  return Disarm(employeeID, key, nullptr, reader, 0);
}

// The employee is handed on but becomes the last person only when key is null.
bool TCoreKesLogObj::Control(int32_t code, int32_t employeeID, model::TMark* key,
                             model::TKesPersonal* employee, model::TCoreKesObj* reader) {
  return Control(code, employeeID, key, employee, reader, 0);
}

void TCoreKesLogObj::SetLastKey(model::TMark* key) {
  Follow(lastKey_, key);
}

void TCoreKesLogObj::SetLastPerson(model::TKesPersonal* employee) {
  Follow(lastPerson_, employee);
}

// Duplicates are judged by address: a second device object with a DeviceAddress already listed is
// ignored and not observed. Objects that are not devices are ignored too.
void TCoreKesLogObj::AddDevice(model::TCoreKesObj* object) {
  auto* device = dynamic_cast<model::TRSDevice*>(object);
  if (!device || IndexOfDevice(device) >= 0) return;
  Devices.push_back(device);
  Observe(device);
}

void TCoreKesLogObj::RemoveDevice(model::TCoreKesObj* object) {
  const int position = IndexOfDevice(object);
  if (position < 0) return;
  // The match is by address, so the listed object may differ from the argument; the listed one is
  // being observed and is the one to release.
  model::TRSDevice* listed = Devices[static_cast<std::size_t>(position)];
  // The last device fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
  // SendStateToDevices takes the first usable device, so its choice can change.
  Devices[static_cast<std::size_t>(position)] = Devices.back();
  Devices.pop_back();
  Release(listed);
}

int TCoreKesLogObj::IndexOfDevice(const model::TCoreKesObj* object) const {
  const auto* device = dynamic_cast<const model::TRSDevice*>(object);
  if (!device) return -1;
  for (std::size_t i = 0; i < Devices.size(); ++i)
    if (Devices[i] && Devices[i]->DeviceAddress == device->DeviceAddress)
      return static_cast<int>(i);
  return -1;
}

// Index and Number are kept equal; Number is what events and the state data for readers carry.
void TCoreKesLogObj::SetGIndex(int32_t n) {
  SetIndex(n);
  Number = n;
}

// Stores and publishes the code but does not raise the change event; that takes a separate call to
// ReportChange.
void TCoreKesLogObj::SetState(int32_t code) {
  State = code;
  model::SendOpcUpdateItem(GUID(), code, 1);
}

// The same object may be queued more than once. Its NoticeAddress is a single field, so the latest
// value replaces the earlier one for every queued entry.
void TCoreKesLogObj::AddStateNotify(model::TCoreKesObj* object, int32_t value) {
  if (!object) return;
  NotifyQueue.push_back(object);
  object->NoticeAddress = static_cast<uint32_t>(value);
  Observe(object);
}

void TCoreKesLogObj::NotifyRelays(uint8_t flag) {
  // A program's evaluation may change the observers: the outputs are
  // taken from the list first, and one that has stopped observing meanwhile
  // (or died) is passed over. The zones' lists observe the partition too,
  // so most observers are no outputs.
  std::vector<script::TAbstractRSObj*> outputs;
  for (script::TAbstractRSObj* observer : Observers())
    if (observer && observer->ObjectType() == model::otOutput) outputs.push_back(observer);
  // The observer list is asked again by pointer before the cast, because casting an output that
  // died during an earlier evaluation would touch freed memory.
  for (script::TAbstractRSObj* observer : outputs)
    if (IndexOfObserver(observer) >= 0)
      if (auto* output = dynamic_cast<model::TRSOutKey*>(observer))
        output->EvaluateProgram(ID(), flag != 0);
}

void TCoreKesLogObj::ClearCommandContext() {
  // The key and person references end their observation too: a freed
  // partition must not stay in a key's observers.
  SetLastKey(nullptr);
  SetLastPerson(nullptr);
  MasterID = 0;
  CompID = 0;
}

// One partition or loop record in the pending state or a command state is enough; records of other
// kinds are not considered.
bool TCoreKesLogObj::CommandInProgress() const {
  for (const model::TLongStatusObj& record : FullStates->Records()) {
    if (record.kind != kPartitionKind && record.kind != kLoopKind) continue;
    const int32_t code = record.status.number;
    if (code == kCommandPendingState || IsCommandState(code)) return true;
  }
  return false;
}

void TCoreKesLogObj::SendStateToDevices(model::TCoreKesObj* Zone) {
  // While a command is still running the queue is left untouched, so its entries wait for a later
  // call that finds the state settled.
  if (!IsCommandState(State) && !CommandInProgress() && !NotifyQueue.empty()) {
    // Iterates over a copy, since serving an entry may change the queue and invalidate iterators
    // into it.
    const std::vector<model::TCoreKesObj*> queued = NotifyQueue;
    for (model::TCoreKesObj* entry : queued) {
      // An entry that died while an earlier one was served has left the
      // queue.
      if (std::find(NotifyQueue.begin(), NotifyQueue.end(), entry) == NotifyQueue.end()) continue;
      // A device gets the notice directly, a reader through its parent device. An entry of another
      // type is dropped with the rest of the queue.
      if (auto* device = dynamic_cast<model::TRSDevice*>(entry))
        device->SendPartitionNotice(this, Zone);
      else if (auto* reader = dynamic_cast<TReaders*>(entry))
        SendStateToReader(reader);
    }
    // Emptied before the releases, because Release keeps observing whatever is still queued. An
    // entry that is also in Devices stays observed.
    const std::vector<model::TCoreKesObj*> served = std::move(NotifyQueue);
    NotifyQueue.clear();
    for (model::TCoreKesObj* entry : served) Release(entry);
  }
  // Runs even when the queue was held back. Only the first device with a PortManager is asked to
  // translate the state; the others are skipped.
  for (model::TRSDevice* device : Devices)
    if (device && device->PortManager) {
      device->TranslatePartitionState(this, true, true);
      break;
    }
}

// A reader whose parent is not a device gets nothing. The message is one zero byte followed by the
// state data, hence the extra byte reserved.
void TCoreKesLogObj::SendStateToReader(TReaders* reader) {
  if (!reader) return;
  auto* device = dynamic_cast<model::TRSDevice*>(reader->GetParentDevice());
  if (!device) return;
  const std::string data = BuildStateData(reader);
  model::TRSDevice::TCommandBytes bytes;
  bytes.reserve(data.size() + 1);
  bytes.push_back(0);
  bytes.insert(bytes.end(), data.begin(), data.end());
  device->SendNoticeMessage(kReaderStateNotice, reader, &bytes);
}

// Builds a run of items, each a tag byte, a length byte and that many data bytes. Only the low
// byte of a state code is sent.
std::string TCoreKesLogObj::BuildStateData(const TReaders* reader) const {
  const auto* device =
      reader ? dynamic_cast<const model::TRSDevice*>(reader->GetParentDevice()) : nullptr;
  // A missing reader or device counts as type 0.
  const int32_t deviceType = device ? device->DevType : 0;
  const auto& records = FullStates->Records();
  std::string data;
  data.push_back(static_cast<char>(kNumberTag));
  data.push_back(2);
  // Low byte first: Number 300 goes out as 44, 1. Higher bits are cut off, so numbers above 65535
  // do not survive.
  data.push_back(static_cast<char>(Number & 0xFF));
  data.push_back(static_cast<char>((Number >> 8) & 0xFF));
  // The first-state item needs three bytes at the end.
  const std::size_t firstItem = records.empty() ? 0 : 3;
  if (deviceType != kShortStateDeviceType) {
    // Leaves space for this item's tag and length and for the first-state item. With records
    // present that is kMaxStateData less 4, 2 and 3, and states beyond it are left out. The
    // arithmetic is unsigned, so kMaxStateData must not fall below 9 or the room would wrap to a
    // huge number.
    const std::size_t room = kMaxStateData - data.size() - 2 - firstItem;
    const std::size_t n = std::min(records.size(), room);
    data.push_back(static_cast<char>(kStatesTag));
    data.push_back(static_cast<char>(n));
    for (std::size_t i = 0; i < n; ++i)
      data.push_back(static_cast<char>(records[i].status.number & 0xFF));
  }
  // Sent to every device type; for kShortStateDeviceType it is the only state in the message.
  // Without records the item is absent.
  if (!records.empty()) {
    data.push_back(static_cast<char>(kFirstStateTag));
    data.push_back(1);
    data.push_back(static_cast<char>(records.front().status.number & 0xFF));
  }
  return data;
}

// Compares the codes position by position, so the same codes in another order differ. Two empty
// lists also count as different.
bool TCoreKesLogObj::SameStateCodes(const std::vector<model::TLongStatusObj>& a,
                                    const std::vector<model::TLongStatusObj>& b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].status.number != b[i].status.number) return false;
  return true;
}

void TCoreKesLogObj::ReportChange() {
  // Without a handler the whole report ends here, script events included.
  if (!OnChange) return;
  OnChange(this, ID(), State, Number);
  script::TEvRunningScript record;
  record.EventNumber = model::TRSCoreKesObj::kStateChangeEvent;
  // Only the scripts the event starts see its event object: without a
  // subscription it is not built.
  std::unique_ptr<model::TScriptEvent> data;
  if (SubscribedTo(this, record.EventNumber) || SubscribedTo(Computer(), record.EventNumber)) {
    data = std::make_unique<model::TScriptEvent>();
    data->SetTime(platform::Now());
    model::IOwnerMainClass* owner = model::CoreOwner();
    // The event is looked up by the State code; without an owner it stays null and the scripts
    // still run.
    data->SetEvent(owner ? owner->FindEventByID(State) : nullptr);
    data->Set(model::TScriptEvent::sObject, this);
    data->Set(model::TScriptEvent::sKey, FindInCollection(Keys(), KeyID));
    data->Set(model::TScriptEvent::sEmployee, FindInCollection(Employees(), MasterID));
  }
  // Both calls share one event object, null when nobody subscribed. It is owned here and freed on
  // return, after the object's own scripts and then the computer's have been started.
  FireEvent(record, data.get(), true);
  FireEventOnComputer(record, data.get(), true);
}

}  // namespace kes::access
