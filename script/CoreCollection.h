// Collections of core objects: an item array with nil slots, a shared cursor
// and lookups by ID, GUID and index. A collection is itself a core object
// (type 0, so it takes a registry slot) and answers script calls.
//
// Ownership: TCoreCollection holds references and never frees its items;
// TCreatedCoreCollection frees every item when it is destroyed. An item
// destroyed while it is still listed leaves a dangling reference: the owner
// of a collection removes its items before freeing them. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/AbstractCoreObject.h"

namespace kes::script {

// An item array; collections may share one (SetItems). A slot stored by one
// holder is seen by every holder; a holder that grows or shrinks a shared
// array copies it first, so from then on it has an array of its own.
using TCoreItemArray = std::vector<TAbstractRSObj*>;
using TCoreItems = std::shared_ptr<TCoreItemArray>;

// A configuration table: one byte string per fixed-size record, in order.
using TRecordTable = std::vector<std::string>;

class TCoreCollection : public TAbstractCoreObject {
 public:
  // The first script argument when it is a number; ERangeError beyond 32
  // bits. False for none or one of another kind.
  static bool NumberArgument(const TCoreProcArgList& Args, int32_t& value);

  TCoreCollection();
  ~TCoreCollection() override;

  // "КОЛИЧЕСТВОЭЛЕМЕНТОВ", "ПОЛУЧИТЬПОИД", "ПОЛУЧИТЬПОИНДЕКСУ" after the
  // members of every object. A lookup argument that is a number outside the
  // 32-bit signed range raises ERangeError.
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results, const TEvRunningScript& Event) override;

  // Position of the item with that ID, made when absent; the base makes
  // nothing and answers -1.
  virtual int AddByID(int32_t id);
  // Told the position after a slot just found free.
  virtual void SetFreeIndexHint(int position);
  // Empties the array without freeing items: count 0, cursor -1 (a shared
  // array is left to its other holders).
  virtual void Clear();
  // Fills the collection from a configuration table; the base only recounts.
  virtual void LoadFromArray(const TRecordTable& table);

  // The cursor, shared by every user of the collection. On an empty
  // collection all five answer nil and leave the cursor alone.
  TAbstractRSObj* First();
  TAbstractRSObj* Last();
  // Past the last position: the cursor stays on the last item, answer nil.
  TAbstractRSObj* Next();
  // Not below position 0.
  TAbstractRSObj* Prev();
  TAbstractRSObj* Current() const;
  int Cursor() const { return cursor_; }

  // Lookups: the first non-nil item that matches; nil / -1 when none.
  TAbstractRSObj* FindByID(int32_t id) const;
  int IndexOfID(int32_t id) const;
  virtual TAbstractRSObj* FindByGUID(std::string_view guid) const;  // exact, case matters
  virtual int IndexOfGUID(std::string_view guid) const;
  TAbstractRSObj* FindByIndex(int32_t index) const;

  // Nil / nothing for a position outside the array.
  TAbstractRSObj* GetItem(int position) const;
  void SetItem(int position, TAbstractRSObj* object);

  // Length of the item array, nil slots included.
  int Count() const { return count_; }
  int Recount();
  int CountAssigned() const;
  // Appends n nil slots (n >= 1) and answers the first new position; -1 otherwise.
  int Grow(int n);
  // First nil position, -1 when none; a find is told to SetFreeIndexHint.
  int FirstFreeIndex();
  // Moves the last item into the removed one's slot (order is not kept);
  // the object is not freed.
  void Remove(TAbstractRSObj* object);
  // Shares the array (nil keeps the current one); cursor -1, recounted.
  void SetItems(TCoreItems items);
  const TCoreItems& Items() const { return items_; }

 protected:
  // For lists made without the construction chain.
  explicit TCoreCollection(BareTag tag);
  TCoreCollection(int32_t type, NoSlotTag tag);

  // Appends the object in a new slot and answers its position.
  int AppendItem(TAbstractRSObj* object);
  // The array shrinks by the slot at `position` (nothing outside the
  // array): RemoveSlot moves the last slot into it, DeleteSlot moves every
  // later slot down by one. Neither frees the item nor moves the cursor.
  void RemoveSlot(int position);
  void DeleteSlot(int position);
  // Every change of a slot's content made through this class.
  virtual void SlotChanged(int position, TAbstractRSObj* before, TAbstractRSObj* after);
  // The whole array was emptied or replaced.
  virtual void ItemsReplaced() {}
  // Frees every non-nil item (for the collections that own theirs); each slot
  // is cleared before its item is freed, so an item that removes itself while
  // dying finds nothing to remove.
  void FreeItems();

 private:
  // Before a resize: a shared array is copied, the other holders keep theirs.
  void DetachForResize();

  int count_ = 0;
  int cursor_ = -1;
  TCoreItems items_;
};

// A collection that owns its items: destroying it frees every non-nil item.
class TCreatedCoreCollection : public TCoreCollection {
 public:
  ~TCreatedCoreCollection() override;
};

}  // namespace kes::script
