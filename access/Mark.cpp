// The key's construction, bookkeeping fields and the refusals of the
// operations still to be built.
#include "access/Mark.h"

#include "access/GroupAccess.h"
#include "access/Placeholder.h"

namespace kes::access {

TMark::TMark()
    : BoundObjects(std::make_unique<model::TCollectOwnerRSObject>()),
      SyncItems(std::make_unique<model::TCollectItems>()) {}

TMark::~TMark() {
  if (OnDestroy) OnDestroy(this);
  SetOwnerReference(nullptr);
  SetLevelReference(nullptr);
}

void TMark::ObservedDestroyed(script::TAbstractRSObj* Object) {
  model::TMark::ObservedDestroyed(Object);
}

bool TMark::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                           const script::TEvRunningScript& Event,
                           script::TCoreProcRetValueList& Results, script::TCoreProcArgList& Args) {
  if (model::TMark::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  AccessPlaceholder();
  return false;
}

void TMark::SetAccessLevel(TGroupAccess*) {
  AccessPlaceholder();
}

TGroupAccess* TMark::AccessLevel() const {
  return dynamic_cast<TGroupAccess*>(Level());
}

void TMark::SetOwner(model::TKesPersonal*) {
  AccessPlaceholder();
}

void TMark::SetKeyType(int32_t) {
  AccessPlaceholder();
}

void TMark::SetCode(const TMarkCode&) {
  AccessPlaceholder();
}

void TMark::SetCodeBytes(const TMarkCode&) {
  AccessPlaceholder();
}

void TMark::PinCharsToDigits(int32_t, TMarkCode&) {
  AccessPlaceholder();
}

std::string TMark::GetKeyTypeName() const {
  AccessPlaceholder();
  return {};
}

int32_t TMark::GetDoorCommand() const {
  AccessPlaceholder();
  return 0;
}

bool TMark::GetConfigBit16() const {
  AccessPlaceholder();
  return false;
}

bool TMark::IsBoundTo(const model::TCoreKesObj*) const {
  AccessPlaceholder();
  return false;
}

std::string TMark::GetCodeString() const {
  AccessPlaceholder();
  return {};
}

std::string TMark::GetRawCodeString() const {
  AccessPlaceholder();
  return {};
}

void TMark::CopyCodeTo(TMarkCode&) const {
  AccessPlaceholder();
}

bool TMark::MatchesCode(const std::vector<uint8_t>&) const {
  AccessPlaceholder();
  return false;
}

TMarkCode TMark::PinToKeyCode(const TMarkCode&) {
  AccessPlaceholder();
  return {};
}

TMarkCode TMark::MakeDeviceCode(int32_t, const std::string&) {
  AccessPlaceholder();
  return {};
}

TMarkCode TMark::UnpackPinBCD(const TMarkCode&) {
  AccessPlaceholder();
  return {};
}

devconf::TValuesList* TMark::GetDeviceStatus(const model::TRSDevice*) {
  AccessPlaceholder();
  return nullptr;
}

int32_t TMark::FindOrAddDeviceStatus(uint64_t) {
  AccessPlaceholder();
  return -1;
}

int32_t TMark::AddDeviceStatus(uint64_t) {
  AccessPlaceholder();
  return -1;
}

bool TMark::IsInSyncOnAllDevices() const {
  AccessPlaceholder();
  return false;
}

int32_t TMark::CheckAccess(TReaders*, int32_t, TArrAutAccessPoint&, TArrAuthoritiesObj&,
                           int32_t& rightsFlags) {
  AccessPlaceholder();
  rightsFlags = 0;
  return kAccessNoRights;
}

bool TMark::BeginPassConfirmation(const TAccessPointRight&, TReaders*, int32_t, uint8_t& awaiting) {
  AccessPlaceholder();
  awaiting = 0;
  return false;
}

bool TMark::BeginPassConfirmationStage2(const TAuthoritiesObj&, TReaders*, int32_t, int32_t,
                                        uint8_t& awaiting) {
  AccessPlaceholder();
  awaiting = 0;
  return false;
}

void TMark::ResetPassConfirmation() {
  AccessPlaceholder();
}

bool TMark::IsConfirmedBy(const TMark*) const {
  AccessPlaceholder();
  return false;
}

bool TMark::UpdatePassWait(int32_t) {
  AccessPlaceholder();
  return false;
}

void TMark::PassWaitTick() {
  AccessPlaceholder();
}

std::string TMark::BuildPassPacket(uint8_t, uint8_t, TReaders*) const {
  AccessPlaceholder();
  return {};
}

void TMark::CompareWithDevices() {
  AccessPlaceholder();
}

bool TMark::SynchronizeKey(TOnSyncComment, TOnWriteComplete, TOnWriteComplete, int32_t, int32_t) {
  AccessPlaceholder();
  return false;
}

model::TRequestRecord* TMark::WriteToDevice(model::TRSDevice*, int32_t, int32_t, int32_t) {
  AccessPlaceholder();
  return nullptr;
}

int32_t TMark::EnsureTimeWindowInDevice(model::TRSDevice*, TTimeWindow*) {
  AccessPlaceholder();
  return -1;
}

model::TRequestRecord* TMark::RewriteInDevice(int32_t, TOnWriteComplete, int32_t, int32_t) {
  AccessPlaceholder();
  return nullptr;
}

int FindGrantedAccessPointRight(int32_t, int32_t, const TArrAutAccessPoint&) {
  AccessPlaceholder();
  return -1;
}

int FindGrantedPartitionRight(int32_t, int32_t, const TArrAuthoritiesObj&) {
  AccessPlaceholder();
  return -1;
}

void TShleifControlInfoList::SetCount(int32_t n) {
  // Freeing what the list holds is its destructor's part; growing waits.
  if (n == 0) {
    items_.clear();
    return;
  }
  AccessPlaceholder();
}

TShleifControlInfo* TShleifControlInfoList::GetItem(int32_t) const {
  AccessPlaceholder();
  return nullptr;
}

TShleifControlInfo* TShleifControlInfoList::FindByNumber(int32_t) const {
  AccessPlaceholder();
  return nullptr;
}

bool TShleifControlInfoList::AnyRight() const {
  AccessPlaceholder();
  return false;
}

uint8_t TShleifControlInfoList::GetLoopMask() const {
  AccessPlaceholder();
  return 0;
}

}  // namespace kes::access
