// Lists of wrapped model objects, found and removed by the object's ID
// without observing the object: a key keeps one of the devices to which a
// write of the key is still pending. The list owns its wrappers, never the
// objects. A wrapped object may be freed while it is listed (a configuration
// reload frees the devices): a wrapper therefore keeps the object's ID and a
// handle, its lookups compare the ID it kept, and the object is reached only
// through the handle, which finds a freed object missing. Main thread only.
#pragma once

#include <cstdint>

#include "model/base/ObjectHandle.h"
#include "script/CoreCollection.h"

namespace kes::model {

class TItemCollectObject : public script::TAbstractRSObj {
 public:
  // Takes the object's ID and handle (nil: ID 0 and an empty handle).
  void SetObject(const script::TAbstractRSObj* object);
  int32_t ObjectID() const { return objectId_; }
  const TObjectHandle& Handle() const { return handle_; }
  // The wrapped object while it lives; nil once it is freed.
  script::TAbstractRSObj* Object() const { return handle_.Resolve(); }
  void ObservedDestroyed(script::TAbstractRSObj*) override {}

 private:
  int32_t objectId_ = 0;
  TObjectHandle handle_;
};

class TCollectItems : public script::TCoreCollection {
 public:
  ~TCollectItems() override;

  // The slot of the first wrapper of an object with the object's ID; -1 for
  // nil or when none. Slots that hold no wrapper are passed over.
  int IndexOfObject(const script::TAbstractRSObj* object) const;
  int IndexOfObjectID(int32_t id) const;
  // The wrapper of an object with that ID, or a new one appended; either
  // way it then wraps the given object. Nil for nil.
  TItemCollectObject* FindOrAdd(const script::TAbstractRSObj* object);
  // The wrapper of that ID leaves the list (the last slot moves into its
  // place) and is freed; the object lives on. Nothing when none.
  void Remove(const script::TAbstractRSObj* object);
  void RemoveID(int32_t id);
  // Frees every wrapper, then empties the list.
  void ClearItems();
  // The same: the list never leaves its wrappers behind.
  void Clear() override;
};

}  // namespace kes::model
