// The pass-time record's construction and followed references, and the
// list's look-ups and ownership.
#include "access/InfoAccessDenied.h"

#include "access/AccessZone.h"
#include "access/Observed.h"
#include "access/Readers.h"

namespace kes::access {

// Time starts as the moment of construction, so a new record counts as an entry made now until
// SetTime says otherwise.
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

// The record outlives what it names, with a null in its place. Without its zone it is passed over
// by FindByZone, and IndexOf no longer matches it by the old pair.
void TInfoAccessDenied::ObservedDestroyed(script::TAbstractRSObj* Object) {
  if (Object == zone_) zone_ = nullptr;
  if (Object == reader_) reader_ = nullptr;
  script::TAbstractCoreObject::ObservedDestroyed(Object);
}

TCollectInfoAccessDenied::~TCollectInfoAccessDenied() {
  Clear();
}

// Both pointers must match, so a record whose reader has died answers to a null reader from then
// on.
int TCollectInfoAccessDenied::IndexOf(const TReaders* reader, const TAccessZone* zone) const {
  for (int i = 0; i < Count(); ++i) {
    auto* record = dynamic_cast<TInfoAccessDenied*>(GetItem(i));
    if (record && record->Reader() == reader && record->AccessZone() == zone) return i;
  }
  return -1;
}

// Compares GUIDs rather than pointers, so another object with the same GUID matches too; the
// reader plays no part.
TInfoAccessDenied* TCollectInfoAccessDenied::FindByZone(const TAccessZone* zone) const {
  if (!zone) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    auto* record = dynamic_cast<TInfoAccessDenied*>(GetItem(i));
    if (record && record->AccessZone() && record->AccessZone()->GUID() == zone->GUID())
      return record;
  }
  return nullptr;
}

// The list keeps ownership of the returned record. One that already existed comes back with its
// old Time, so a caller noting a new entry must set it.
TInfoAccessDenied* TCollectInfoAccessDenied::FindOrAdd(TReaders* reader, TAccessZone* zone) {
  const int found = IndexOf(reader, zone);
  if (found >= 0) return dynamic_cast<TInfoAccessDenied*>(GetItem(found));
  auto* record = new TInfoAccessDenied(reader, zone);
  AppendItem(record);
  Recount();
  return record;
}

void TCollectInfoAccessDenied::Remove(const TReaders* reader, const TAccessZone* zone) {
  const int found = IndexOf(reader, zone);
  if (found >= 0) {
    script::TAbstractRSObj* record = GetItem(found);
    // The slot goes first, so the dying record finds nothing to leave.
    RemoveSlot(found);
    delete record;
  }
  Recount();
}

void TCollectInfoAccessDenied::Clear() {
  FreeItems();
  model::TObjectCollection::Clear();
}

}  // namespace kes::access
