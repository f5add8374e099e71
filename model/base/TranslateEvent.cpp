// Event-translation entries and their table.
#include "model/base/TranslateEvent.h"

#include "model/base/TypeNames.h"
#include "script/TypeElement.h"

namespace kes::model {

using script::TGpEvent;

TTranslateEventCont::TTranslateEventCont(TAbstractRSObj* target, TOwnerEvent* event)
    : TOwnerRsObj(otAuxiliary), target_(target), event_(event) {
  if (target_) target_->AddObserver(this);
  // One object given as both target and event is registered once here. The cast brings both
  // pointers to one type for the comparison.
  if (event_ && static_cast<TAbstractRSObj*>(event_) != target_) event_->AddObserver(this);
}

TTranslateEventCont::~TTranslateEventCont() {
  if (target_) target_->RemoveObserver(this);
  if (event_) event_->RemoveObserver(this);
}

void TTranslateEventCont::ObservedDestroyed(TAbstractRSObj* Object) {
  // Two separate tests, since one object may fill both roles; the base then gets the same notice.
  if (Object && Object == target_) target_ = nullptr;
  if (Object && Object == static_cast<TAbstractRSObj*>(event_)) event_ = nullptr;
  TOwnerRsObj::ObservedDestroyed(Object);
}

TCollectTranslateEvent::~TCollectTranslateEvent() {
  FreeItems();
}

void TCollectTranslateEvent::Clear() {
  FreeItems();
  TCoreCollection::Clear();
}

TTranslateEventCont* TCollectTranslateEvent::Add(TAbstractRSObj* target, TOwnerEvent* event) {
  auto* entry = new TTranslateEventCont(target, event);
  AppendItem(entry);
  return entry;
}

TTranslateEventCont* TCollectTranslateEvent::EntryAt(int position) const {
  return dynamic_cast<TTranslateEventCont*>(GetItem(position));
}

TTranslateEventCont* TCollectTranslateEvent::Find(int32_t code, int start, int& index,
                                                  TEvent*& member) const {
  index = -1;
  member = nullptr;
  // A negative start scans from 0; one at or past Count() skips the loop and leaves the nil and -1
  // set above.
  if (start < 0) start = 0;
  for (int i = start; i < Count(); ++i) {
    TTranslateEventCont* entry = EntryAt(i);
    // An entry whose event has died holds nil here and is passed over like one with a single
    // event. With groups holding code 5 at positions 1 and 3, start 0 gives 1, start 2 gives 3 and
    // start 4 gives nothing.
    auto* group = entry ? dynamic_cast<TGpEvent*>(entry->Event()) : nullptr;
    TEvent* found = group ? group->FindMember(code) : nullptr;
    if (!found) continue;
    index = i;
    member = found;
    return entry;
  }
  return nullptr;
}

}  // namespace kes::model
