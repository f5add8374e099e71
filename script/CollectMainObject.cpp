// The process-wide object registry: slots, the GUID index beside the array,
// and its making and freeing at program start and end.
#include "script/CollectMainObject.h"

namespace kes::script {

namespace {
// Keeps one registry of objects with a GUID index beside its slots. An object goes in through
// TakeSlot, whose SetItem call fires SlotChanged, and that hook keeps the index in step with the
// array. Lookups answer from the index until a duplicate GUID or a shared array makes it inexact;
// from then on they scan.
TCollectMainObject* gRegistry = nullptr;
}  // namespace

TCollectMainObject* MainObjectRegistry() {
  return gRegistry;
}

void CreateMainObjectRegistry() {
  if (!gRegistry) gRegistry = new TCollectMainObject();
}

void FreeMainObjectRegistry() {
  TCollectMainObject* registry = gRegistry;
  // Cleared before the delete, so code that asks for the registry during its destruction gets nil.
  gRegistry = nullptr;
  delete registry;
}

TCollectMainObject::TCollectMainObject() : TCoreCollection(0, NoSlotTag{}) {}

int TCollectMainObject::TakeSlot(TAbstractRSObj* object) {
  const int count = static_cast<int>(Items()->size());
  int position = -1;
  if (count > hint_ && hint_ >= 0 && count > 0 && GetItem(hint_) == nullptr) {
    position = hint_;
    hint_ = hint_ + 1;
  } else {
    position = FirstFreeIndex();
    // With slots 0 to 1199999 taken, Grow answers 1200000 and the hint stays there; the next call
    // finds that slot taken, scans to 1200001 and sets the hint to 1200002.
    if (position < 0) position = Grow(kGrowth);
  }
  SetItem(position, object);
  return position;
}

int TCollectMainObject::ScanGUID(std::string_view guid) const {
  // Unqualified, this call would dispatch to the override below, which calls back here without
  // end.
  return TCoreCollection::IndexOfGUID(guid);
}

int TCollectMainObject::IndexOfGUID(std::string_view guid) const {
  auto it = guidIndex_.find(guid);
  if (it != guidIndex_.end()) {
    TAbstractRSObj* item = GetItem(it->second);
    if (item && item->GUID() == guid && !indexInexact_) return it->second;
  }
  return indexInexact_ ? ScanGUID(guid) : -1;
}

TAbstractRSObj* TCollectMainObject::FindByGUID(std::string_view guid) const {
  return GetItem(IndexOfGUID(guid));
}

void TCollectMainObject::IndexAdd(const std::string& guid, int position) {
  if (guid.empty()) return;
  auto [it, added] = guidIndex_.try_emplace(guid, position);
  if (!added && it->second != position) {
    // Two listed objects with one GUID: keep the first, scan from now on.
    indexInexact_ = true;
    if (position < it->second) it->second = position;
  }
}

void TCollectMainObject::IndexRemove(const std::string& guid, int position) {
  auto it = guidIndex_.find(guid);
  // Removing a duplicate from slot 9 leaves an entry that names slot 4.
  if (it != guidIndex_.end() && it->second == position) guidIndex_.erase(it);
}

void TCollectMainObject::SlotChanged(int position, TAbstractRSObj* before, TAbstractRSObj* after) {
  // Removal goes first: if both objects carry one GUID, adding first would change nothing and the
  // removal would then drop the entry.
  if (before) IndexRemove(before->GUID(), position);
  if (after) IndexAdd(after->GUID(), position);
}

void TCollectMainObject::GuidChanged(int position, const std::string& oldGuid) {
  IndexRemove(oldGuid, position);
  if (TAbstractRSObj* item = GetItem(position)) IndexAdd(item->GUID(), position);
}

void TCollectMainObject::ItemsReplaced() {
  guidIndex_.clear();
  const TCoreItemArray& items = *Items();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]) IndexAdd(items[i]->GUID(), static_cast<int>(i));
  // An array shared with another collection can change behind the index.
  if (Items().use_count() > 1) indexInexact_ = true;
}

}  // namespace kes::script
