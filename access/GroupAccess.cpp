// The access level's construction and the refusals of the operations
// still to be built.
#include "access/GroupAccess.h"

#include "access/Placeholder.h"
#include "model/base/TypeNames.h"

namespace kes::access {

TGroupAccess::TGroupAccess(TOnDeviceRights onDeviceRights)
    : model::TAccessLevelView(), OnDeviceRights(std::move(onDeviceRights)) {}

TGroupAccess::~TGroupAccess() {
  if (OnDestroy) OnDestroy(this);
}

void TGroupAccess::ObservedDestroyed(script::TAbstractRSObj* Object) {
  model::TCoreKesObj::ObservedDestroyed(Object);
}

void TGroupAccess::SetFromRpc(const rpc::TRpcStruct&) {
  AccessPlaceholder();
}

void TGroupAccess::AddPartitionRight(model::TCoreKesObj*, const TAccessRightSource&, TTimeWindow*,
                                     int32_t) {
  AccessPlaceholder();
}

void TGroupAccess::RemoveRightsFor(model::TCoreKesObj*) {
  AccessPlaceholder();
}
void TGroupAccess::RemoveAllRights() {
  AccessPlaceholder();
}
void TGroupAccess::ClearRights() {
  AccessPlaceholder();
}
void TGroupAccess::ClearPartitionRights() {
  AccessPlaceholder();
}
void TGroupAccess::ClearAccessPointRights() {
  AccessPlaceholder();
}
void TGroupAccess::ClearGroupRights() {
  AccessPlaceholder();
}

TAuthoritiesObj TGroupAccess::GetPartitionRight(int) const {
  AccessPlaceholder();
  return {};
}

TAccessPointRight TGroupAccess::GetAccessPointRight(int) const {
  AccessPlaceholder();
  return {};
}

TAuthoritiesObj TGroupAccess::GetGroupRight(int) const {
  AccessPlaceholder();
  return {};
}

void TGroupAccess::CopyPartitionRights(TArrAuthoritiesObj&) const {
  AccessPlaceholder();
}
void TGroupAccess::CopyGroupRights(TArrAuthoritiesObj&) const {
  AccessPlaceholder();
}
void TGroupAccess::CopyAccessPointRights(TArrAccessPoint&) const {
  AccessPlaceholder();
}

int TGroupAccess::FindAccessPointRight(const TAccessPoint*, int32_t) const {
  AccessPlaceholder();
  return -1;
}

void TGroupAccess::RemoveAccessPointRight(const TAccessPoint*, int32_t) {
  AccessPlaceholder();
}

bool TGroupAccess::RequiresAdditionalCode(const model::TCoreKesObj*) const {
  AccessPlaceholder();
  return false;
}

bool TGroupAccess::FindRightForReader(const model::TCoreKesObj*, const model::TMark*) const {
  AccessPlaceholder();
  return false;
}

bool TGroupAccess::UsesTimeWindow(int32_t) const {
  AccessPlaceholder();
  return false;
}

bool TGroupAccess::HasRightsOnPanel(uint64_t) const {
  AccessPlaceholder();
  return false;
}

void TGroupAccess::BuildDeviceRights() {
  AccessPlaceholder();
}

void TGroupAccess::ComputeDeviceRights(model::TCoreKesObj*, int32_t, int32_t, TTimeWindow*,
                                       const TAccessRightSource&) {
  AccessPlaceholder();
}

void TGroupAccess::ClearDeviceRights() {
  AccessPlaceholder();
}

TDeviceRights TGroupAccess::GetDeviceRights(int) const {
  AccessPlaceholder();
  return {};
}

int TGroupAccess::FindDeviceRights(uint64_t) const {
  AccessPlaceholder();
  return -1;
}

void TGroupAccess::ForEachDeviceRights(const TForEachDevice&, void*) const {
  AccessPlaceholder();
}

}  // namespace kes::access
