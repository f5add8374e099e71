// Per-object event renames: a rename's two observed links, and the lookups and slots of the list.
#include "script/RenameCollectEvent.h"

#include "script/TypeElement.h"

namespace kes::script {

// Holds both ends of a rename as observed links, so an event that dies empties its link instead of
// leaving a dangling pointer. The constructor uses the same setters as later changes, so each link
// is registered in one way. AddRename looks for the same pair first, then refills a free slot, and
// appends a new rename only when neither exists.
TRenameEvent::TRenameEvent(TEvent* source, TEvent* newEvent) : TAbstractCoreObject(0) {
  SetSource(source);
  SetNewEvent(newEvent);
}

TRenameEvent::~TRenameEvent() {
  if (source_) source_->RemoveObserver(this);
  if (newEvent_) newEvent_->RemoveObserver(this);
  source_ = nullptr;
  newEvent_ = nullptr;
}

void TRenameEvent::SetSource(TEvent* event) {
  RelinkObserved<TEvent>(this, source_, event, newEvent_);
}

void TRenameEvent::SetNewEvent(TEvent* event) {
  RelinkObserved<TEvent>(this, newEvent_, event, source_);
}

void TRenameEvent::ObservedDestroyed(TAbstractRSObj* Object) {
  TAbstractCoreObject::ObservedDestroyed(Object);
  // The tests are independent because both links may name the same event; one notice then clears
  // both.
  if (Object == source_) source_ = nullptr;
  if (Object == newEvent_) newEvent_ = nullptr;
}

TRenameEvent* TRenameCollectEvent::RenameAt(int position) const {
  return dynamic_cast<TRenameEvent*>(GetItem(position));
}

TRenameEvent* TRenameCollectEvent::FindRename(const TEvent* source, const TEvent* newEvent) const {
  if (!source || !newEvent) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    TRenameEvent* rename = RenameAt(i);
    // A rename that lost just one event is skipped here, yet is not free for FirstFreeRename
    // either, so it lies idle until its other link is cleared too.
    if (rename && rename->Source() && rename->NewEvent() &&
        rename->Source()->ID() == source->ID() && rename->NewEvent()->ID() == newEvent->ID())
      return rename;
  }
  return nullptr;
}

int TRenameCollectEvent::FirstFreeRename() const {
  for (int i = 0; i < Count(); ++i) {
    TRenameEvent* rename = RenameAt(i);
    if (rename && rename->IsFree()) return i;
  }
  return -1;
}

TRenameEvent* TRenameCollectEvent::AddRename(TEvent* source, TEvent* newEvent) {
  if (!source || !newEvent) return nullptr;
  if (TRenameEvent* existing = FindRename(source, newEvent)) return existing;
  // With no free slot this asks for position -1 and counts on null coming back.
  if (TRenameEvent* free = RenameAt(FirstFreeRename())) {
    free->SetSource(source);
    free->SetNewEvent(newEvent);
    return free;
  }
  auto* rename = new TRenameEvent(source, newEvent);
  AppendItem(rename);
  return rename;
}

}  // namespace kes::script
