// The group's construction, its followed references and the refusals of
// the operations still to be built.
#include "access/GpRazdel.h"

#include "access/Placeholder.h"
#include "access/Razdel.h"
#include "model/base/ObjectLists.h"
#include "model/base/TypeNames.h"

namespace kes::access {

TRSGprazdel::TRSGprazdel() : TCoreKesLogObj(model::otPartitionGroup) {}

TRSGprazdel::~TRSGprazdel() {
  if (OnDestroy) OnDestroy(this);
  for (TRSrazdel* partition : Partitions)
    if (partition) partition->RemoveObserver(this);
  Partitions.clear();
}

void TRSGprazdel::ObservedDestroyed(script::TAbstractRSObj* Object) {
  TCoreKesLogObj::ObservedDestroyed(Object);
  while (model::RemoveMovingLast(Partitions, Object)) {
  }
}

bool TRSGprazdel::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                                 const script::TEvRunningScript& Event,
                                 script::TCoreProcRetValueList& Results,
                                 script::TCoreProcArgList& Args) {
  if (TCoreKesLogObj::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  AccessPlaceholder();
  return false;
}

bool TRSGprazdel::Arm(int32_t, model::TMark*, model::TKesPersonal*, script::TAbstractRSObj*,
                      int32_t) {
  AccessPlaceholder();
  return false;
}

bool TRSGprazdel::Disarm(int32_t, model::TMark*, model::TKesPersonal*, script::TAbstractRSObj*,
                         int32_t) {
  AccessPlaceholder();
  return false;
}

void TRSGprazdel::AddPartition(TRSrazdel*) {
  AccessPlaceholder();
}
void TRSGprazdel::RemovePartition(TRSrazdel*) {
  AccessPlaceholder();
}

int TRSGprazdel::IndexOfPartition(const TRSrazdel*) const {
  AccessPlaceholder();
  return -1;
}

TRSrazdel* TRSGprazdel::GetPartition(int i) const {
  return i >= 0 && i < static_cast<int>(Partitions.size()) ? Partitions[i] : nullptr;
}

bool TRSGprazdel::SendGuardCommand(uint8_t, uint8_t, int32_t, int32_t) {
  AccessPlaceholder();
  return false;
}

void TRSGprazdel::UpdateGroupState(bool, TRSrazdel*, int32_t, TDateTime, bool) {
  AccessPlaceholder();
}

}  // namespace kes::access
