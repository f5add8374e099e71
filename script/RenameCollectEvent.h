// Per-object event renames: a TRenameEvent replaces one event of a group by
// another for a single object, and every core object keeps its list of them
// in a TRenameCollectEvent. Both links of a rename are observed; a rename
// whose links are both nil is free and is reused by the next AddRename.
// Main thread only.
#pragma once

#include "script/CoreCollection.h"

namespace kes::script {

class TEvent;

class TRenameEvent : public TAbstractCoreObject {
 public:
  // A core object of type 0, so it takes a registry slot.
  explicit TRenameEvent(TEvent* source = nullptr, TEvent* newEvent = nullptr);
  // Leaves the observer lists of both events.
  ~TRenameEvent() override;

  // A dying event clears the link that names it.
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  TEvent* Source() const { return source_; }
  void SetSource(TEvent* event);
  TEvent* NewEvent() const { return newEvent_; }
  void SetNewEvent(TEvent* event);
  bool IsFree() const { return !source_ && !newEvent_; }

 private:
  TEvent* source_ = nullptr;
  TEvent* newEvent_ = nullptr;
};

// It is made without the construction chain of the other collections (no
// GUID, no registry slot, no rename list of its own), since every core object
// owns one. It owns its renames.
class TRenameCollectEvent : public TCoreCollection {
 public:
  TRenameCollectEvent() : TCoreCollection(BareTag{}) {}
  ~TRenameCollectEvent() override { FreeItems(); }

  void Clear() override {
    FreeItems();
    TCoreCollection::Clear();
  }

  // The rename from source to newEvent: the one already there with the same
  // pair of IDs, else the first free rename given both links, else a new
  // one appended. Nil when either event is nil (such a rename replaces
  // nothing).
  TRenameEvent* AddRename(TEvent* source, TEvent* newEvent);
  // The rename whose links are both set and carry the IDs of the two events;
  // nil when either event is nil or none matches.
  TRenameEvent* FindRename(const TEvent* source, const TEvent* newEvent) const;
  // Position of the first free rename, -1 when none.
  int FirstFreeRename() const;
  TRenameEvent* RenameAt(int position) const;
};

}  // namespace kes::script
