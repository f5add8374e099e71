// The base of every core object and collection: a slot in the process-wide
// object registry (type codes below 101), the bound element-type description
// and the object's own list of event renames. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "script/AbstractRSObj.h"

namespace kes::script {

class TEvent;
class TTypeElement;
class TTypeElementCollection;
class TRenameCollectEvent;

class TAbstractCoreObject : public TAbstractRSObj {
 public:
  // Type codes from this one up take no registry slot.
  static constexpr uint32_t kFirstUnregisteredType = 101;

  explicit TAbstractCoreObject(int32_t type);
  ~TAbstractCoreObject() override;

  // Drops the bound element type when that element dies. Overrides in
  // descendants call this one.
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  // Binds the object to its element-type description: the base binds types
  // 14 and 72 to the first element that describes type 14.
  virtual void BindTypeElement();
  void UnbindTypeElement();

  // New events from this code up are not device events: a rename to one is
  // answered in `rename`, but the object keeps the group's event and number.
  static constexpr int32_t kFirstUnreplacingEvent = 10000;
  // The event that replaces group event `number` for this object. Nothing
  // changes unless the bound element's group has a member with that ID;
  // then `event` is that member, and when the object's first rename of it
  // is found (renames without both links are passed over), `rename` is its
  // new event, which below kFirstUnreplacingEvent becomes `event` and gives
  // `number` its ID.
  void GetRenamedEvent(int32_t& number, TEvent*& event, TEvent*& rename) const;

  // The registry slot, -1 when the object has none.
  int32_t RegistryPosition() const { return registryPosition_; }
  TTypeElement* BoundElement() const { return boundElement_; }
  TRenameCollectEvent* RenameList() const { return renameList_.get(); }
  // The collection the base BindTypeElement searches (not owned).
  TTypeElementCollection* ElementTypes() const { return elementTypes_; }
  void SetElementTypes(TTypeElementCollection* types) { elementTypes_ = types; }

 protected:
  // The registry itself takes no slot in itself.
  struct NoSlotTag {};
  TAbstractCoreObject(int32_t type, NoSlotTag);
  // Binds the element (nil: none) after leaving the current one, and observes
  // it; for descendants that choose their element themselves.
  void BindElement(TTypeElement* element);
  // Lists made without the construction chain: no GUID, no slot, no rename list.
  explicit TAbstractCoreObject(BareTag tag);
  void GuidReplaced(const std::string& oldGuid) override;

 private:
  void TakeRegistrySlot();

  int32_t registryPosition_ = -1;
  TTypeElement* boundElement_ = nullptr;
  std::unique_ptr<TRenameCollectEvent> renameList_;
  TTypeElementCollection* elementTypes_ = nullptr;
};

}  // namespace kes::script
