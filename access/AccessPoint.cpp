// The door's and its binding's construction, their followed references and
// the refusals of the operations still to be built.
#include "access/AccessPoint.h"

#include "access/AccessZone.h"
#include "access/Observed.h"
#include "access/Placeholder.h"
#include "access/Readers.h"
#include "model/base/ObjectLists.h"
#include "model/base/TypeNames.h"

namespace kes::access {

TControlKeys::TControlKeys() : model::TOwnerRsObj(0) {}

TControlKeys::~TControlKeys() {
  for (TReaders* reader : EntryReaders)
    if (reader) reader->RemoveObserver(this);
  for (TReaders* reader : ExitReaders)
    if (reader) reader->RemoveObserver(this);
  EntryReaders.clear();
  ExitReaders.clear();
  if (inKey_) inKey_->RemoveObserver(this);
  if (outKey_) outKey_->RemoveObserver(this);
  if (zone1_) zone1_->RemoveObserver(this);
  if (zone2_) zone2_->RemoveObserver(this);
  inKey_ = outKey_ = nullptr;
  zone1_ = zone2_ = nullptr;
}

void TControlKeys::ObservedDestroyed(script::TAbstractRSObj* Object) {
  model::TOwnerRsObj::ObservedDestroyed(Object);
  while (model::RemoveMovingLast(EntryReaders, Object)) {
  }
  while (model::RemoveMovingLast(ExitReaders, Object)) {
  }
  if (Object == inKey_) inKey_ = nullptr;
  if (Object == outKey_) outKey_ = nullptr;
  if (Object == zone1_) zone1_ = nullptr;
  if (Object == zone2_) zone2_ = nullptr;
}

void TControlKeys::AddReader(int32_t, TReaders*) {
  AccessPlaceholder();
}
void TControlKeys::RemoveReader(TReaders*) {
  AccessPlaceholder();
}

int TControlKeys::FindReader(const TReaders*, const std::vector<TReaders*>&) const {
  AccessPlaceholder();
  return -1;
}

TReaders* TControlKeys::GetEntryReader(int i) const {
  return i >= 0 && i < GetEntryReaderCount() ? EntryReaders[i] : nullptr;
}

TReaders* TControlKeys::GetExitReader(int i) const {
  return i >= 0 && i < GetExitReaderCount() ? ExitReaders[i] : nullptr;
}

void TControlKeys::SetInKey(model::TRSOutKey*) {
  AccessPlaceholder();
}
void TControlKeys::SetOutKey(model::TRSOutKey*) {
  AccessPlaceholder();
}
void TControlKeys::SetZone1(TAccessZone*) {
  AccessPlaceholder();
}
void TControlKeys::SetZone2(TAccessZone*) {
  AccessPlaceholder();
}
void TControlKeys::Clear() {
  AccessPlaceholder();
}

TAccessPoint::TAccessPoint() : model::TAccessObject(model::otAccessPoint) {
  OnStateChange = [this](model::TRSCoreKesObj*, int32_t, uint64_t, int32_t) { DoStateChanged(); };
}

TAccessPoint::~TAccessPoint() {
  Binding.reset();
}

void TAccessPoint::ObservedDestroyed(script::TAbstractRSObj* Object) {
  model::TAccessObject::ObservedDestroyed(Object);
}

bool TAccessPoint::ScriptClassMember(std::string_view, script::TCoreProcArgList&,
                                     script::TCoreProcRetValueList&) {
  AccessPlaceholder();
  return false;
}

TControlKeys* TAccessPoint::GetControlKeys() {
  if (!Binding) Binding = std::make_unique<TControlKeys>();
  return Binding.get();
}

void TAccessPoint::FreeControlKeys() {
  Binding.reset();
}

void TAccessPoint::NotifyChanged() {
  if (OnChanged) OnChanged(this);
}

void TAccessPoint::DoStateChanged() {
  NotifyChanged();
}

void TAccessPoint::SetDoorState(int32_t state) {
  model::TAccessObject::SetDoorState(state);
  AccessPlaceholder();
}

void TAccessPoint::TimerTick() {
  AccessPlaceholder();
}

int32_t TAccessPoint::GetZoneNumber(int32_t) const {
  AccessPlaceholder();
  return 0xFFFF;
}

TReaders* TAccessPoint::SendDoorCommand(int32_t, int32_t, model::TMark*, int32_t, int32_t, uint8_t,
                                        bool) {
  AccessPlaceholder();
  return nullptr;
}

bool TAccessPoint::EntryReaderMatchesOutput() const {
  AccessPlaceholder();
  return false;
}

bool TAccessPoint::ExitReaderMatchesOutput() const {
  AccessPlaceholder();
  return false;
}

}  // namespace kes::access
