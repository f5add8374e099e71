// The event-translation table of an object: which events are passed on to
// another partition, group of partitions or device. Every TOwnerRsObj owns
// one; the configuration load fills it, the event road looks events up in it.
// Main thread only.
#pragma once

#include <cstdint>

#include "model/base/OwnerRsObj.h"
#include "script/CoreCollection.h"

namespace kes::script {
class TOwnerEvent;
}

namespace kes::model {

using script::TOwnerEvent;

// One entry: its target and the event description or event group it
// passes on, both observed (a dying one is cleared, the entry stays).
class TTranslateEventCont : public TOwnerRsObj {
 public:
  TTranslateEventCont(TAbstractRSObj* target, TOwnerEvent* event);
  ~TTranslateEventCont() override;

  void ObservedDestroyed(TAbstractRSObj* Object) override;

  TAbstractRSObj* Target() const { return target_; }
  TOwnerEvent* Event() const { return event_; }

 private:
  TAbstractRSObj* target_ = nullptr;
  TOwnerEvent* event_ = nullptr;
};

// Owns its entries.
class TCollectTranslateEvent : public script::TCoreCollection {
 public:
  TCollectTranslateEvent() = default;
  ~TCollectTranslateEvent() override;

  void Clear() override;
  TTranslateEventCont* Add(TAbstractRSObj* target, TOwnerEvent* event);
  TTranslateEventCont* EntryAt(int position) const;

  // From `start` on, the first entry whose event is an event group with a
  // member of that code: the entry, with `index` its position and `member`
  // the member event. Entries naming a single event are not matched. Nil,
  // -1 and nil when nothing matches (or start lies outside the table); the
  // caller goes on from index + 1.
  TTranslateEventCont* Find(int32_t code, int start, int& index, TEvent*& member) const;
};

}  // namespace kes::model
