// The partition's construction, its followed references and the refusals
// of the operations still to be built.
#include "access/Razdel.h"

#include "access/GpRazdel.h"
#include "access/Placeholder.h"
#include "model/base/ObjectLists.h"
#include "model/base/TypeNames.h"

namespace kes::access {

TRSrazdel::TRSrazdel() : TCoreKesLogObj(model::otPartition) {}

TRSrazdel::~TRSrazdel() {
  if (OnDestroy) OnDestroy(this);
  for (model::TRSCoreKesObj* zone : Zones)
    if (zone) zone->RemoveObserver(this);
  for (TRSGprazdel* group : Groups)
    if (group) group->RemoveObserver(this);
  Zones.clear();
  Groups.clear();
  Options = 0;
}

void TRSrazdel::ObservedDestroyed(script::TAbstractRSObj* Object) {
  TCoreKesLogObj::ObservedDestroyed(Object);
  while (model::RemoveMovingLast(Zones, Object)) {
  }
  while (model::RemoveMovingLast(Groups, Object)) {
  }
}

bool TRSrazdel::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                               const script::TEvRunningScript& Event,
                               script::TCoreProcRetValueList& Results,
                               script::TCoreProcArgList& Args) {
  if (TCoreKesLogObj::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  AccessPlaceholder();
  return false;
}

bool TRSrazdel::Arm(int32_t, model::TMark*, model::TKesPersonal*, script::TAbstractRSObj*,
                    int32_t) {
  AccessPlaceholder();
  return false;
}

bool TRSrazdel::Disarm(int32_t, model::TMark*, model::TKesPersonal*, script::TAbstractRSObj*,
                       int32_t) {
  AccessPlaceholder();
  return false;
}

bool TRSrazdel::AutomationCommand(uint8_t, int32_t, int32_t) {
  AccessPlaceholder();
  return false;
}

void TRSrazdel::UpdateState(bool, model::TCoreKesObj*, int32_t, TDateTime, int32_t) {
  AccessPlaceholder();
}

void TRSrazdel::AddZone(model::TRSCoreKesObj*) {
  AccessPlaceholder();
}
void TRSrazdel::RemoveZone(model::TRSCoreKesObj*) {
  AccessPlaceholder();
}
void TRSrazdel::ClearZones() {
  AccessPlaceholder();
}

int TRSrazdel::AddGroup(TRSGprazdel*) {
  AccessPlaceholder();
  return -1;
}

void TRSrazdel::RemoveGroup(TRSGprazdel*) {
  AccessPlaceholder();
}
void TRSrazdel::ClearGroups() {
  AccessPlaceholder();
}

model::TRSCoreKesObj* TRSrazdel::GetZone(int i) const {
  return i >= 0 && i < GetZoneCount() ? Zones[i] : nullptr;
}

TRSGprazdel* TRSrazdel::GetGroup(int i) const {
  return i >= 0 && i < static_cast<int>(Groups.size()) ? Groups[i] : nullptr;
}

bool TRSrazdel::AllZonesOnPanel(uint64_t) const {
  AccessPlaceholder();
  return false;
}

bool TRSrazdel::AllZonesOnOneDevice() const {
  AccessPlaceholder();
  return false;
}

bool TRSrazdel::SendGuardCommand(uint8_t, uint8_t, int32_t, int32_t, model::TMark*) {
  AccessPlaceholder();
  return false;
}

}  // namespace kes::access
