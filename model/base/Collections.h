// The lists of core objects that the model hands to scripts, to the main
// window and to its own classes. A collection never copies its objects;
// whether it frees them is a property of its class:
//
//   never:                 TObjectCollection, TRSObjectCollection,
//                          TRSScriptCollection, TKesObjectCollection,
//                          TKesPersonalClassObjCollect
//   on Clear, on destroy and the object given to DeleteObject:
//                          TAddingObjCollection, TKesPersonalOwnerObjCollect
//   on Clear only:         TKesMarkObjectCollection
//   never, observing:      TCollectOwnerRSObject, TMarkObjectCollection,
//                          TKesPersonalObjectCollection register as observers
//                          of what they hold and let go of an object that dies
//
// A collection made over an existing slot array shares it (see
// TCoreCollection). Typed operations hand out their items as TCoreKesObj
// (employee lists as TKesPersonal, key lists as TMark) and raise EInvalidCast
// on an item of another class. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/base/AccessObjects.h"
#include "model/base/CoreKesObj.h"
#include "script/CoreCollection.h"

namespace kes::model {

using script::TCoreItems;

// The arguments of the lookup members of collections and views: the first
// argument as a 32-bit number (ERangeError beyond) or as text, false when
// it is missing or of another kind; a dotted "port.panel.device.element"
// as the low 32 bits of an RS address, false for fewer than four numbers.
bool ScriptNumberArgument(const script::TCoreProcArgList& Args, int32_t& value);
bool ScriptTextArgument(const script::TCoreProcArgList& Args, std::string& value);
bool DottedElementAddress(std::string_view text, uint32_t& address);

class TObjectCollection : public TCoreCollection {
 public:
  // Told, with the collection, when the collection is destroyed.
  using TOnDestroy = std::function<void(TObjectCollection* Collection)>;

  // Over `items` (shared) or, without, empty. Cursor -1, callbacks unset.
  explicit TObjectCollection(TCoreItems items = nullptr);
  // The array is let go (count 0, cursor -1), then OnDestroy.
  ~TObjectCollection() override;

  // The cursor walk of TCoreCollection with typed items.
  TCoreKesObj* First();
  TCoreKesObj* Last();
  TCoreKesObj* Next();
  TCoreKesObj* Prior();
  TCoreKesObj* Current() const;
  // The item in slot i; nil outside the array or for an empty slot.
  TCoreKesObj* Item(int position) const;
  const TCoreItems& GetItems() const { return Items(); }

  // The members of TCoreCollection first; what they leave unanswered goes to
  // ScriptFunction.
  void ExecuteScriptCommand(script::TASMCodeRunner* Caller, std::string_view Name,
                            script::TCoreProcArgList& Args, script::TCoreProcRetValueList& Results,
                            const script::TEvRunningScript& Event) override;
  // "КОЛИЧЕСТВОЭЛЕМЕНТОВ", the cursor members (each answers the cursor
  // position), "ТЕКУЩИЙ", "КОЛИЧЕСТВО" (slots, empty ones included) and
  // "ЭЛЕМЕНТ" i. True when the name is one of the class's members, whether
  // or not it answered (a missing or wrong-kind argument answers nothing).
  virtual bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                              script::TCoreProcRetValueList& Results);

  TOnDestroy OnDestroy;

 protected:
  // The first argument as a 32-bit number (ERangeError beyond) or as text;
  // false when it is missing or of another kind.
  static bool NumberArgument(const script::TCoreProcArgList& Args, int32_t& value);
  static bool TextArgument(const script::TCoreProcArgList& Args, std::string& value);
  // Appends the object, or an empty cell for nil.
  static void AnswerObject(script::TCoreProcRetValueList& Results, TCoreKesObj* object);
  // Removes the slot of an object that is freed or dying (the last slot
  // moves into it). The slot is emptied first, while the array may still be
  // shared, so another holder sees nil there rather than a freed object.
  void RemoveDeadSlot(int position);
};

class TRSObjectCollection : public TObjectCollection {
 public:
  using TObjectCollection::TObjectCollection;

  // The first port or RS-addressed object (TCoreKesObj::FindableByAddress)
  // with that 64-bit address; any other item met before raises EInvalidCast.
  TCoreKesObj* FindByAddress(uint32_t low, uint32_t high) const;
  TCoreKesObj* FindByAddress(uint64_t address) const;
  TCoreKesObj* FindByIndex(int32_t index) const;
  // Compared after both are upper-cased.
  TCoreKesObj* FindByName(std::string_view name) const;

  // Then "ПОЛУЧИТЬПОАДРЕСУ", "ПОЛУЧИТЬПОИД", "ПОЛУЧИТЬПОИНДЕКСУ": a number
  // looks up by ID (by index for the last), a dotted text of at least four
  // numbers ("port.panel.device.element") by address; fewer numbers
  // answer nothing.
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      script::TCoreProcRetValueList& Results) override;
};

// The scenario objects.
class TRSScriptCollection : public TRSObjectCollection {
 public:
  using TRSObjectCollection::TRSObjectCollection;
};

// Owns its objects.
class TAddingObjCollection : public TRSObjectCollection {
 public:
  using TRSObjectCollection::TRSObjectCollection;
  ~TAddingObjCollection() override;

  // The item with that ID (not for -1); else a new slot at the end holding a
  // new object of the kind (keys, access zones, doors, employees, through
  // their installed creator) with that ID. Other kinds, or no creator: the
  // slot stays empty and the answer is nil.
  TCoreKesObj* FindOrCreate(int32_t kind, int32_t id);
  // The object leaves its slot (the last slot moves into it) and is freed;
  // nil or an object that is not listed here changes nothing.
  void DeleteObject(TCoreKesObj* object);
  // Frees every object, then empties the list.
  void Clear() override;
};

// Employees found by personnel number (exact text) and by user number.
class TKesPersonalOwnerObjCollect : public TAddingObjCollection {
 public:
  using TAddingObjCollection::TAddingObjCollection;

  TKesPersonal* FindByPersonnelNumber(std::string_view number) const;
  // Below 1: nil.
  TKesPersonal* FindByNumber(int32_t number) const;
  // Then "ПОЛУЧИТЬПОТАБНОМЕРУ" (text).
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      script::TCoreProcRetValueList& Results) override;
};

// The base of the employee lists.
class TKesObjectCollection : public TObjectCollection {
 public:
  using TObjectCollection::TObjectCollection;
};

class TKesPersonalClassObjCollect : public TKesObjectCollection {
 public:
  using TKesObjectCollection::TKesObjectCollection;

  TKesPersonal* FindByPersonnelNumber(std::string_view number) const;
  // Then "ПОЛУЧИТЬПОТАБНОМЕРУ" (text).
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      script::TCoreProcRetValueList& Results) override;
};

// The employees inside an access zone; observes them.
class TKesPersonalObjectCollection : public TKesPersonalClassObjCollect {
 public:
  using TOnChange = std::function<void(TKesPersonal* Employee)>;

  using TKesPersonalClassObjCollect::TKesPersonalClassObjCollect;
  ~TKesPersonalObjectCollection() override;

  // Nil: nil. An employee listed by ID is answered as listed; else the
  // employee takes the first empty slot (the array grows by one when none)
  // and is observed. OnAdd is told the given employee in both cases.
  TKesPersonal* AddPerson(TKesPersonal* employee);
  // The employee listed with that ID: OnRemove, no longer observed, the
  // later slots move down by one.
  void RemovePerson(TKesPersonal* employee);
  // OnRemove and no longer observed, for every employee; then empty.
  void Clear() override;
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  TOnChange OnAdd;
  TOnChange OnRemove;

 protected:
  void SlotChanged(int position, TAbstractRSObj* before, TAbstractRSObj* after) override;
  void ItemsReplaced() override;

 private:
  // The slot of the first employee listed with that ID, or -1.
  int SlotOfID(int32_t id);
  // False only when the list is known to have no empty slot.
  bool MayHaveFreeSlot() const;
  bool IndexFresh() const;
  // True when the index below answers for the array as it is now (rebuilt
  // when it is stale and has been for a few searches); false: search the slots.
  bool IndexCurrent();

  // An access zone may hold every employee of the installation, and each one
  // joining would search the whole list twice (for its ID and for an empty
  // slot). Beside the slots the list keeps the first slot of each ID and the
  // number of filled slots, brought up to date by every slot change made
  // through it. The index is rebuilt from the slots when a change cannot be
  // followed exactly (the first slot of an ID emptied, the array replaced,
  // an observed object's ID changed) and is not used while the array is
  // shared, since another holder's changes are not seen here.
  std::unordered_map<int32_t, int> firstSlotOfID_;
  size_t filledSlots_ = 0;
  bool indexValid_ = false;
  const script::TCoreItemArray* indexedArray_ = nullptr;
  uint64_t indexedIdChanges_ = 0;
  int staleSearches_ = 0;
};

// The model's keys: lookups by device code, code bytes and code text.
class TKesMarkObjectCollection : public TObjectCollection {
 public:
  using TObjectCollection::TObjectCollection;

  // The first key that matches the code (TMark::MatchesCode), has an ID and
  // is not hidden from the device lookup.
  TMark* FindByCode(const std::vector<uint8_t>& code) const;
  // The slot of the first key whose code equals the bytes (TMark::SameCode).
  int IndexOfCode(const std::vector<uint8_t>& code) const;
  // The first key whose second code text equals the text exactly.
  TMark* FindByCodeText(std::string_view text) const;
  // Frees every key; the slots stay, empty.
  void Clear() override;
  // Then "ПОЛУЧИТЬПОКОДУ" (text).
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      script::TCoreProcRetValueList& Results) override;
};

// The keys of one employee; observes them.
class TMarkObjectCollection : public TObjectCollection {
 public:
  using TObjectCollection::TObjectCollection;
  ~TMarkObjectCollection() override;

  // Nil: nil. A key listed by ID is answered as listed; else the key takes
  // the first empty slot (the array grows by one when none) and is observed.
  TMark* AddMark(TMark* key);
  // The key listed with that ID is no longer observed; its slot is emptied.
  void RemoveMark(TMark* key);
  TMark* FindByCodeText(std::string_view text) const;
  // No key observed any more; then empty.
  void Clear() override;
  void ObservedDestroyed(TAbstractRSObj* Object) override;
  // Then "ПОЛУЧИТЬПОКОДУ" (text).
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      script::TCoreProcRetValueList& Results) override;
};

// The objects an object belongs to (the partitions of a loop ...); observes
// them.
class TCollectOwnerRSObject : public TObjectCollection {
 public:
  using TOnChange = std::function<void(TCoreKesObj* Object)>;

  using TObjectCollection::TObjectCollection;
  ~TCollectOwnerRSObject() override;

  // Nil: -1. An object listed by ID: its slot, no callback. Else the first
  // empty slot, the array growing by `step` slots when none (a step below 1
  // counts as 1); the object is observed and OnAdd told. Answers the slot.
  int AddObject(TCoreKesObj* object, int step = 1);
  // The object listed with that ID: OnRemove, no longer observed, its slot
  // emptied (the list is not compacted).
  void RemoveObject(TCoreKesObj* object);
  // OnRemove and no longer observed, for every object; then empty.
  void Clear() override;
  // Every slot holding an object with the dying one's GUID is removed (the
  // last slot moves into it); no callback.
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  TOnChange OnAdd;
  TOnChange OnRemove;
};

}  // namespace kes::model
