// The pass-time record's construction and followed references, the list's
// ownership, and the refusals of the operations still to be built.
#include "access/InfoAccessDenied.h"

#include "access/AccessZone.h"
#include "access/Observed.h"
#include "access/Placeholder.h"
#include "access/Readers.h"

namespace kes::access {

TInfoAccessDenied::TInfoAccessDenied(TReaders* reader, TAccessZone* zone)
    : script::TAbstractCoreObject(0) {
  ObserveReference(*this, reader_, reader);
  ObserveReference(*this, zone_, zone);
  Time = platform::Now();
}

TInfoAccessDenied::~TInfoAccessDenied() {
  ObserveReference<TReaders>(*this, reader_, nullptr);
  ObserveReference<TAccessZone>(*this, zone_, nullptr);
}

void TInfoAccessDenied::ObservedDestroyed(script::TAbstractRSObj* Object) {
  if (Object == zone_) zone_ = nullptr;
  if (Object == reader_) reader_ = nullptr;
  script::TAbstractCoreObject::ObservedDestroyed(Object);
}

TCollectInfoAccessDenied::~TCollectInfoAccessDenied() {
  Clear();
}

int TCollectInfoAccessDenied::IndexOf(const TReaders*, const TAccessZone*) const {
  AccessPlaceholder();
  return -1;
}

TInfoAccessDenied* TCollectInfoAccessDenied::FindByZone(const TAccessZone*) const {
  AccessPlaceholder();
  return nullptr;
}

TInfoAccessDenied* TCollectInfoAccessDenied::FindOrAdd(TReaders*, TAccessZone*) {
  AccessPlaceholder();
  return nullptr;
}

void TCollectInfoAccessDenied::Remove(const TReaders*, const TAccessZone*) {
  AccessPlaceholder();
}

void TCollectInfoAccessDenied::Clear() {
  FreeItems();
  model::TObjectCollection::Clear();
}

}  // namespace kes::access
