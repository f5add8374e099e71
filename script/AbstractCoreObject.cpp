#include "script/AbstractCoreObject.h"

#include "script/CollectMainObject.h"
#include "script/RenameCollectEvent.h"
#include "script/TypeElement.h"

namespace kes::script {

TAbstractCoreObject::TAbstractCoreObject(int32_t type) {
  SetObjectType(type);
  TakeRegistrySlot();
  FRenameList = std::make_unique<TRenameCollectEvent>();
}

TAbstractCoreObject::TAbstractCoreObject(int32_t type, NoSlotTag) {
  SetObjectType(type);
  FRenameList = std::make_unique<TRenameCollectEvent>();
}

TAbstractCoreObject::TAbstractCoreObject(BareTag tag) : TAbstractRSObj(tag) {}

TAbstractCoreObject::~TAbstractCoreObject() {
  UnbindTypeElement();
  // Only the slot's own object clears it: the registry may have been made
  // again since, or the slot handed to someone else.
  TCollectMainObject* registry = MainObjectRegistry();
  if (registry && FRegistryPosition >= 0) {
    TAbstractRSObj* held = registry->GetItem(FRegistryPosition);
    if (held && held->GUID() == GUID()) registry->SetItem(FRegistryPosition, nullptr);
  }
  FRegistryPosition = -1;
  FRenameList.reset();
}

void TAbstractCoreObject::TakeRegistrySlot() {
  TCollectMainObject* registry = MainObjectRegistry();
  FRegistryPosition = -1;
  if (!registry || static_cast<uint32_t>(ObjectType()) >= kFirstUnregisteredType) return;
  FRegistryPosition = registry->TakeSlot(this);
}

void TAbstractCoreObject::GuidReplaced(const std::string& oldGuid) {
  TCollectMainObject* registry = MainObjectRegistry();
  if (registry && FRegistryPosition >= 0 && registry->GetItem(FRegistryPosition) == this)
    registry->GuidChanged(FRegistryPosition, oldGuid);
}

void TAbstractCoreObject::ObservedDestroyed(TAbstractRSObj* Object) {
  if (Object && Object == FBoundElement) FBoundElement = nullptr;
}

void TAbstractCoreObject::BindTypeElement() {
  UnbindTypeElement();
  if (!FElementTypes || FElementTypes->Count() == 0) return;
  for (int i = 0; i < FElementTypes->Count(); ++i) {
    auto* element = dynamic_cast<TTypeElement*>(FElementTypes->GetItem(i));
    if (!element || element->ElementType() != 14) continue;
    if (ObjectType() == 14 || ObjectType() == 72) {
      FBoundElement = element;
      element->AddObserver(this);
    }
    return;
  }
}

void TAbstractCoreObject::UnbindTypeElement() {
  if (FBoundElement) FBoundElement->RemoveObserver(this);
  FBoundElement = nullptr;
}

}  // namespace kes::script
