// The logical object's construction, its followed references and the
// refusals of the operations still to be built.
#include "access/LogObj.h"

#include <algorithm>

#include "access/Placeholder.h"
#include "model/base/ObjectLists.h"
#include "model/devices/RSDevice.h"

namespace kes::access {

TCoreKesLogObj::TCoreKesLogObj(int32_t kind) : model::TPartitionView(kind) {
  State = -1;
}

TCoreKesLogObj::~TCoreKesLogObj() {
  for (model::TRSDevice* device : Devices)
    if (device) device->RemoveObserver(this);
  for (model::TCoreKesObj* queued : NotifyQueue)
    if (queued) queued->RemoveObserver(this);
  Devices.clear();
  NotifyQueue.clear();
  if (lastKey_) lastKey_->RemoveObserver(this);
  if (lastPerson_) lastPerson_->RemoveObserver(this);
  if (source_) source_->RemoveObserver(this);
  lastKey_ = nullptr;
  lastPerson_ = nullptr;
  source_ = nullptr;
}

void TCoreKesLogObj::ObservedDestroyed(script::TAbstractRSObj* Object) {
  if (Object == lastKey_) lastKey_ = nullptr;
  if (Object == lastPerson_) lastPerson_ = nullptr;
  if (Object == source_) source_ = nullptr;
  while (model::RemoveMovingLast(Devices, Object)) {
  }
  std::erase(NotifyQueue, Object);
  model::TPartitionView::ObservedDestroyed(Object);
}

bool TCoreKesLogObj::ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                                    const script::TEvRunningScript& Event,
                                    script::TCoreProcRetValueList& Results) {
  if (model::TPartitionView::ScriptFunction(Name, Args, Event, Results)) return true;
  AccessPlaceholder();
  return false;
}

void TCoreKesLogObj::SendStateToDevices(model::TCoreKesObj*) {
  AccessPlaceholder();
}

bool TCoreKesLogObj::Arm(int32_t, model::TMark*, model::TKesPersonal*, script::TAbstractRSObj*,
                         int32_t) {
  AccessPlaceholder();
  return false;
}

bool TCoreKesLogObj::Disarm(int32_t, model::TMark*, model::TKesPersonal*, script::TAbstractRSObj*,
                            int32_t) {
  AccessPlaceholder();
  return false;
}

bool TCoreKesLogObj::Control(int32_t, int32_t, model::TMark*, model::TKesPersonal*,
                             script::TAbstractRSObj*, int32_t) {
  AccessPlaceholder();
  return false;
}

bool TCoreKesLogObj::AutomationCommand(uint8_t, int32_t, int32_t) {
  AccessPlaceholder();
  return false;
}

bool TCoreKesLogObj::Arm(int32_t employeeID, model::TMark* key, model::TCoreKesObj* reader) {
  return Arm(employeeID, key, nullptr, reader, 0);
}

bool TCoreKesLogObj::Disarm(int32_t employeeID, model::TMark* key, model::TCoreKesObj* reader) {
  return Disarm(employeeID, key, nullptr, reader, 0);
}

bool TCoreKesLogObj::Control(int32_t code, int32_t employeeID, model::TMark* key,
                             model::TKesPersonal* employee, model::TCoreKesObj* reader) {
  return Control(code, employeeID, key, employee, reader, 0);
}

void TCoreKesLogObj::SetLastKey(model::TMark*) {
  AccessPlaceholder();
}
void TCoreKesLogObj::SetLastPerson(model::TKesPersonal*) {
  AccessPlaceholder();
}
void TCoreKesLogObj::AddDevice(model::TCoreKesObj*) {
  AccessPlaceholder();
}
void TCoreKesLogObj::RemoveDevice(model::TCoreKesObj*) {
  AccessPlaceholder();
}

void TCoreKesLogObj::SetGIndex(int32_t n) {
  SetIndex(n);
  Number = n;
}

void TCoreKesLogObj::SetState(int32_t code) {
  State = code;
  AccessPlaceholder();
}

int TCoreKesLogObj::IndexOfDevice(const model::TCoreKesObj*) const {
  AccessPlaceholder();
  return -1;
}

void TCoreKesLogObj::AddStateNotify(model::TCoreKesObj*, uint32_t) {
  AccessPlaceholder();
}
void TCoreKesLogObj::NotifyRelays(uint8_t) {
  AccessPlaceholder();
}
void TCoreKesLogObj::RefreshState() {
  AccessPlaceholder();
}

void TCoreKesLogObj::ClearCommandContext() {
  AccessPlaceholder();
}

void TCoreKesLogObj::SendStateToReader(TReaders*) {
  AccessPlaceholder();
}

std::string TCoreKesLogObj::BuildStateData(const TReaders*) const {
  AccessPlaceholder();
  return {};
}

}  // namespace kes::access
