/*
 * Lists wrappers of model objects by the object's ID: each lookup goes through IndexOfObjectID,
 * whose -1 for no match is handed straight to GetItem, which has to answer nil for it.
 */
#include "model/devices/CollectItems.h"

namespace kes::model {

void TItemCollectObject::SetObject(const script::TAbstractRSObj* object) {
  objectId_ = object ? object->ID() : 0;
  handle_ = TObjectHandle::Of(object);
}

TCollectItems::~TCollectItems() {
  ClearItems();
}

int TCollectItems::IndexOfObject(const script::TAbstractRSObj* object) const {
  return object ? IndexOfObjectID(object->ID()) : -1;
}

int TCollectItems::IndexOfObjectID(int32_t id) const {
  for (int i = 0; i < Count(); ++i) {
    const auto* wrapper = dynamic_cast<const TItemCollectObject*>(GetItem(i));
    if (wrapper && wrapper->ObjectID() == id) return i;
  }
  return -1;
}

TItemCollectObject* TCollectItems::FindOrAdd(const script::TAbstractRSObj* object) {
  if (!object) return nullptr;
  auto* wrapper = static_cast<TItemCollectObject*>(GetItem(IndexOfObject(object)));
  if (!wrapper) {
    wrapper = new TItemCollectObject();
    AppendItem(wrapper);
  }
  // A found wrapper is renewed too: after a reload another object may carry the same ID, and the
  // old handle would resolve to nil.
  wrapper->SetObject(object);
  return wrapper;
}

void TCollectItems::Remove(const script::TAbstractRSObj* object) {
  if (object) RemoveID(object->ID());
}

void TCollectItems::RemoveID(int32_t id) {
  script::TAbstractRSObj* wrapper = GetItem(IndexOfObjectID(id));
  if (!wrapper) return;
  // The wrapper leaves the list before the delete, so the list does not hold a freed pointer.
  TCoreCollection::Remove(wrapper);
  delete wrapper;
}

void TCollectItems::ClearItems() {
  FreeItems();
  TCoreCollection::Clear();
}

void TCollectItems::Clear() {
  ClearItems();
}

}  // namespace kes::model
