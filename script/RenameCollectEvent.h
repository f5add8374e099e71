// The per-object list of event renames. It is made without the construction
// chain of the other collections (no GUID, no registry slot, no rename list
// of its own), since every core object owns one. It owns its renames.
#pragma once

#include "script/CoreCollection.h"

namespace kes::script {

class TRenameCollectEvent : public TCoreCollection {
 public:
  TRenameCollectEvent() : TCoreCollection(BareTag{}) {}
  ~TRenameCollectEvent() override { FreeItems(); }

  void Clear() override {
    FreeItems();
    TCoreCollection::Clear();
  }
};

}  // namespace kes::script
