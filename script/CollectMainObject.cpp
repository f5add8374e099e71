#include "script/CollectMainObject.h"

namespace kes::script {

namespace {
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
  gRegistry = nullptr;
  delete registry;
}

TCollectMainObject::TCollectMainObject() : TCoreCollection(0, NoSlotTag{}) {}

int TCollectMainObject::TakeSlot(TAbstractRSObj* object) {
  const int count = static_cast<int>(Items()->size());
  int position = -1;
  if (count > FHint && FHint >= 0 && count > 0 && GetItem(FHint) == nullptr) {
    position = FHint;
    FHint = FHint + 1;
  } else {
    position = FirstFreeIndex();
    if (position < 0) position = Grow(kGrowth);
  }
  SetItem(position, object);
  return position;
}

int TCollectMainObject::ScanGUID(std::string_view guid) const {
  return TCoreCollection::IndexOfGUID(guid);
}

int TCollectMainObject::IndexOfGUID(std::string_view guid) const {
  auto it = FGuidIndex.find(guid);
  if (it != FGuidIndex.end()) {
    TAbstractRSObj* item = GetItem(it->second);
    if (item && item->GUID() == guid && !FIndexInexact) return it->second;
  }
  return FIndexInexact ? ScanGUID(guid) : -1;
}

TAbstractRSObj* TCollectMainObject::FindByGUID(std::string_view guid) const {
  return GetItem(IndexOfGUID(guid));
}

void TCollectMainObject::IndexAdd(const std::string& guid, int position) {
  if (guid.empty()) return;
  auto [it, added] = FGuidIndex.try_emplace(guid, position);
  if (!added && it->second != position) {
    // Two listed objects with one GUID: keep the first, scan from now on.
    FIndexInexact = true;
    if (position < it->second) it->second = position;
  }
}

void TCollectMainObject::IndexRemove(const std::string& guid, int position) {
  auto it = FGuidIndex.find(guid);
  if (it != FGuidIndex.end() && it->second == position) FGuidIndex.erase(it);
}

void TCollectMainObject::SlotChanged(int position, TAbstractRSObj* before, TAbstractRSObj* after) {
  if (before) IndexRemove(before->GUID(), position);
  if (after) IndexAdd(after->GUID(), position);
}

void TCollectMainObject::GuidChanged(int position, const std::string& oldGuid) {
  IndexRemove(oldGuid, position);
  if (TAbstractRSObj* item = GetItem(position)) IndexAdd(item->GUID(), position);
}

void TCollectMainObject::ItemsReplaced() {
  FGuidIndex.clear();
  const TCoreItemArray& items = *Items();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]) IndexAdd(items[i]->GUID(), static_cast<int>(i));
  // An array shared with another collection can change behind the index.
  if (Items().use_count() > 1) FIndexInexact = true;
}

}  // namespace kes::script
