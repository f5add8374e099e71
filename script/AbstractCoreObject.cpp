// The core object base: taking and clearing the registry slot, binding to the
// element-type description, and the object's own list of event renames.
#include "script/AbstractCoreObject.h"

#include "script/CollectMainObject.h"
#include "script/RenameCollectEvent.h"
#include "script/TypeElement.h"

namespace kes::script {

// Ties a core object to a registry slot, an element description and a rename list. The type code
// must be set before a slot is asked for, because the code decides whether one is given. Binding
// also registers the object as the element's observer, so either may die first: the destructor
// unregisters, and ObservedDestroyed forgets a dead element. GetRenamedEvent needs both links,
// looking the event up in the bound element's group and then in the rename list.
TAbstractCoreObject::TAbstractCoreObject(int32_t type) {
  SetObjectType(type);
  TakeRegistrySlot();
  renameList_ = std::make_unique<TRenameCollectEvent>();
}

TAbstractCoreObject::TAbstractCoreObject(int32_t type, NoSlotTag) {
  SetObjectType(type);
  renameList_ = std::make_unique<TRenameCollectEvent>();
}

TAbstractCoreObject::TAbstractCoreObject(BareTag tag) : TAbstractRSObj(tag) {}

TAbstractCoreObject::~TAbstractCoreObject() {
  UnbindTypeElement();
  // Only the slot's own object clears it: the registry may have been made
  // again since, or the slot handed to someone else.
  TCollectMainObject* registry = MainObjectRegistry();
  if (registry && registryPosition_ >= 0) {
    TAbstractRSObj* held = registry->GetItem(registryPosition_);
    if (held && held->GUID() == GUID()) registry->SetItem(registryPosition_, nullptr);
  }
  registryPosition_ = -1;
  renameList_.reset();
}

void TAbstractCoreObject::TakeRegistrySlot() {
  TCollectMainObject* registry = MainObjectRegistry();
  registryPosition_ = -1;
  // The cast also turns negative codes away: -1 becomes 4294967295, far above 101. The position is
  // already -1 by then, so an early return leaves the object without a slot.
  if (!registry || static_cast<uint32_t>(ObjectType()) >= kFirstUnregisteredType) return;
  registryPosition_ = registry->TakeSlot(this);
}

void TAbstractCoreObject::GuidReplaced(const std::string& oldGuid) {
  TCollectMainObject* registry = MainObjectRegistry();
  // The slot is matched by pointer because NewGUID has already stored the new GUID when it calls
  // this.
  if (registry && registryPosition_ >= 0 && registry->GetItem(registryPosition_) == this)
    registry->GuidChanged(registryPosition_, oldGuid);
}

void TAbstractCoreObject::ObservedDestroyed(TAbstractRSObj* Object) {
  // No RemoveObserver here: the dying element is walking its observer list and drops this entry
  // itself.
  if (Object && Object == boundElement_) boundElement_ = nullptr;
}

void TAbstractCoreObject::BindTypeElement() {
  UnbindTypeElement();
  if (!elementTypes_ || elementTypes_->Count() == 0) return;
  for (int i = 0; i < elementTypes_->Count(); ++i) {
    auto* element = dynamic_cast<TTypeElement*>(elementTypes_->GetItem(i));
    if (!element || element->ElementType() != 14) continue;
    if (ObjectType() == 14 || ObjectType() == 72) {
      boundElement_ = element;
      element->AddObserver(this);
    }
    // The first element describing type 14 ends the search, even when this object's own type
    // leaves it unbound.
    return;
  }
}

void TAbstractCoreObject::BindElement(TTypeElement* element) {
  // Leaving first also makes binding the same element again harmless, as it ends with one
  // registration.
  UnbindTypeElement();
  boundElement_ = element;
  if (element) element->AddObserver(this);
}

void TAbstractCoreObject::UnbindTypeElement() {
  if (boundElement_) boundElement_->RemoveObserver(this);
  boundElement_ = nullptr;
}

void TAbstractCoreObject::GetRenamedEvent(int32_t& number, TEvent*& event, TEvent*& rename) const {
  if (!boundElement_ || !boundElement_->EventGroup()) return;
  TEvent* member = boundElement_->EventGroup()->FindMember(number);
  if (!member) return;
  event = member;
  if (!renameList_) return;
  for (int i = 0; i < renameList_->Count(); ++i) {
    TRenameEvent* candidate = renameList_->RenameAt(i);
    // A rename whose new event died replaces nothing.
    if (!candidate || !candidate->Source() || !candidate->NewEvent()) continue;
    if (candidate->Source()->ID() != member->ID()) continue;
    rename = candidate->NewEvent();
    if (rename->ID() < kFirstUnreplacingEvent) {
      event = rename;
      number = rename->ID();
    }
    return;
  }
}

}  // namespace kes::script
