// Collections of core objects: the item array, the shared cursor, lookups by
// ID, GUID and index, and the script members of a collection.
#include "script/CoreCollection.h"

#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::script {

using platform::ERangeError;
using platform::SameText;

// Holds pointers to core objects in an array with nil slots, and serves cursor walks, linear
// lookups and script calls from it. The array sits behind a shared pointer: a stored slot shows
// through to other holders, while a change of length works on a private array. Slot changes report
// to SlotChanged and wholesale ones to ItemsReplaced, so a derived class can keep an index in
// step. Count answers from a cached number, which the methods that alter the length refresh.
TCoreCollection::TCoreCollection()
    : TAbstractCoreObject(0), items_(std::make_shared<TCoreItemArray>()) {}

TCoreCollection::TCoreCollection(BareTag tag)
    : TAbstractCoreObject(tag), items_(std::make_shared<TCoreItemArray>()) {}

TCoreCollection::TCoreCollection(int32_t type, NoSlotTag tag)
    : TAbstractCoreObject(type, tag), items_(std::make_shared<TCoreItemArray>()) {}

TCoreCollection::~TCoreCollection() = default;

bool TCoreCollection::NumberArgument(const TCoreProcArgList& Args, int32_t& value) {
  if (Args.Empty() || Args[0].Tag != dtNumber) return false;
  const int64_t number = Args[0].Number;
  // 2147483647 passes and 2147483648 raises; the cast below would otherwise change the number
  // silently.
  if (number < INT32_MIN || number > INT32_MAX) throw ERangeError("Range check error");
  value = static_cast<int32_t>(number);
  return true;
}

void TCoreCollection::ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name,
                                           TCoreProcArgList& Args, TCoreProcRetValueList& Results,
                                           const TEvRunningScript& Event) {
  TAbstractCoreObject::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
  int32_t key = 0;
  if (SameText(Name, "КОЛИЧЕСТВОЭЛЕМЕНТОВ"_w)) {
    Results.Add().SetNumber(CountAssigned());
  } else if (SameText(Name, "ПОЛУЧИТЬПОИД"_w)) {
    if (!NumberArgument(Args, key)) return;
    TAbstractRSObj* found = FindByID(key);
    // Added even when nothing was found, so a failed lookup still yields a cell, while a missing
    // or non-numeric argument adds none.
    TASMDataItem& cell = Results.Add();
    if (found) cell.SetObject(found);
  } else if (SameText(Name, "ПОЛУЧИТЬПОИНДЕКСУ"_w)) {
    if (!NumberArgument(Args, key)) return;
    TAbstractRSObj* found = FindByIndex(key);
    TASMDataItem& cell = Results.Add();
    if (found) cell.SetObject(found);
  }
}

int TCoreCollection::AddByID(int32_t) {
  return -1;
}

void TCoreCollection::SetFreeIndexHint(int) {}

void TCoreCollection::Clear() {
  // A shared array is left to its other holders: this one starts a new one.
  if (items_.use_count() > 1)
    items_ = std::make_shared<TCoreItemArray>();
  else
    items_->clear();
  count_ = 0;
  cursor_ = -1;
  ItemsReplaced();
}

void TCoreCollection::LoadFromArray(const TRecordTable&) {
  Recount();
}

TAbstractRSObj* TCoreCollection::First() {
  if (items_->empty()) return nullptr;
  cursor_ = 0;
  return (*items_)[0];
}

TAbstractRSObj* TCoreCollection::Last() {
  if (items_->empty()) return nullptr;
  cursor_ = static_cast<int>(items_->size()) - 1;
  return (*items_)[cursor_];
}

// From cursor -1 the first step lands on slot 0. With three slots and the cursor at 2, it steps to
// 3, goes back to 2 and answers nil. A nil slot in the middle also answers nil, so nil alone does
// not mark the end.
TAbstractRSObj* TCoreCollection::Next() {
  if (items_->empty()) return nullptr;
  const int last = static_cast<int>(items_->size()) - 1;
  ++cursor_;
  if (cursor_ > last) {
    cursor_ = last;
    return nullptr;
  }
  return (*items_)[cursor_];
}

TAbstractRSObj* TCoreCollection::Prev() {
  if (items_->empty()) return nullptr;
  const int last = static_cast<int>(items_->size()) - 1;
  // At slot 0 the cursor stays put and the same slot is answered again, so a backward loop cannot
  // wait for nil.
  cursor_ = cursor_ - 1 < 0 ? 0 : cursor_ - 1;
  // A shared array may have shrunk under the cursor.
  if (cursor_ > last) cursor_ = last;
  return (*items_)[cursor_];
}

TAbstractRSObj* TCoreCollection::Current() const {
  return GetItem(cursor_);
}

TAbstractRSObj* TCoreCollection::FindByID(int32_t id) const {
  int position = IndexOfID(id);
  return position < 0 ? nullptr : (*items_)[position];
}

int TCoreCollection::IndexOfID(int32_t id) const {
  for (size_t i = 0; i < items_->size(); ++i) {
    TAbstractRSObj* item = (*items_)[i];
    if (item && item->ID() == id) return static_cast<int>(i);
  }
  return -1;
}

TAbstractRSObj* TCoreCollection::FindByGUID(std::string_view guid) const {
  // Qualified, so an override of IndexOfGUID is bypassed; a derived class with its own index must
  // override both methods.
  int position = TCoreCollection::IndexOfGUID(guid);
  return position < 0 ? nullptr : (*items_)[position];
}

int TCoreCollection::IndexOfGUID(std::string_view guid) const {
  for (size_t i = 0; i < items_->size(); ++i) {
    TAbstractRSObj* item = (*items_)[i];
    if (item && item->GUID() == guid) return static_cast<int>(i);
  }
  return -1;
}

TAbstractRSObj* TCoreCollection::FindByIndex(int32_t index) const {
  for (TAbstractRSObj* item : *items_)
    if (item && item->Index() == index) return item;
  return nullptr;
}

TAbstractRSObj* TCoreCollection::GetItem(int position) const {
  if (position < 0 || position >= static_cast<int>(items_->size())) return nullptr;
  return (*items_)[position];
}

void TCoreCollection::SetItem(int position, TAbstractRSObj* object) {
  if (position < 0 || position >= static_cast<int>(items_->size())) return;
  TAbstractRSObj* before = (*items_)[position];
  (*items_)[position] = object;
  // Runs after the store, so GetItem inside the hook answers the new object. Other collections
  // sharing the array are not told.
  if (before != object) SlotChanged(position, before, object);
}

void TCoreCollection::SlotChanged(int, TAbstractRSObj*, TAbstractRSObj*) {}

int TCoreCollection::Recount() {
  count_ = static_cast<int>(items_->size());
  return count_;
}

int TCoreCollection::CountAssigned() const {
  int n = 0;
  for (TAbstractRSObj* item : *items_)
    if (item) ++n;
  return n;
}

int TCoreCollection::Grow(int n) {
  if (n < 1) return -1;
  const int old = static_cast<int>(items_->size());
  DetachForResize();
  items_->resize(items_->size() + n, nullptr);
  Recount();
  // AppendItem comes through here too, so appending during a walk sends the following Next back to
  // slot 0.
  cursor_ = -1;
  return old;
}

int TCoreCollection::FirstFreeIndex() {
  for (size_t i = 0; i < items_->size(); ++i) {
    if (!(*items_)[i]) {
      SetFreeIndexHint(static_cast<int>(i) + 1);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void TCoreCollection::Remove(TAbstractRSObj* object) {
  if (!object) return;
  if (!items_->empty()) cursor_ = 0;
  // Matches by GUID, not by pointer, so the object must still be alive. The cursor has already
  // moved to 0, even if no slot matches.
  const int position = IndexOfGUID(object->GUID());
  if (position < 0) return;
  RemoveSlot(position);
}

void TCoreCollection::DetachForResize() {
  if (items_.use_count() > 1) items_ = std::make_shared<TCoreItemArray>(*items_);
}

void TCoreCollection::RemoveSlot(int position) {
  const int last = static_cast<int>(items_->size()) - 1;
  if (position < 0 || position > last) return;
  DetachForResize();
  TAbstractRSObj* removed = (*items_)[position];
  TAbstractRSObj* moved = (*items_)[last];
  (*items_)[position] = moved;
  items_->pop_back();
  // Removing slot 1 from A B C D leaves A D C and reports D leaving slot 3, then B giving way to D
  // in slot 1. In the reverse order the registry would see D's GUID in two slots and mark its
  // index inexact.
  if (position != last) SlotChanged(last, moved, nullptr);
  SlotChanged(position, removed, position != last ? moved : nullptr);
  Recount();
}

void TCoreCollection::DeleteSlot(int position) {
  const int last = static_cast<int>(items_->size()) - 1;
  if (position < 0 || position > last) return;
  DetachForResize();
  // Bound after the detach, which may have put another array behind items_.
  TCoreItemArray& items = *items_;
  SlotChanged(position, items[position], nullptr);
  for (int i = position; i < last; ++i) {
    items[i] = items[i + 1];
    // Each moved item is reported out of its old slot before it enters the new one, so an index
    // never sees it twice. Deleting slot 1 of A B C reports B out of 1, C out of 2, then C into 1.
    SlotChanged(i + 1, items[i], nullptr);
    SlotChanged(i, nullptr, items[i]);
  }
  items.pop_back();
  Recount();
}

void TCoreCollection::SetItems(TCoreItems items) {
  // Nil keeps the array, but the cursor is still reset and the hook still runs.
  if (items) items_ = std::move(items);
  cursor_ = -1;
  Recount();
  ItemsReplaced();
}

int TCoreCollection::AppendItem(TAbstractRSObj* object) {
  const int position = Grow(1);
  SetItem(position, object);
  return position;
}

void TCoreCollection::FreeItems() {
  for (size_t i = 0; i < items_->size(); ++i) {
    TAbstractRSObj* item = (*items_)[i];
    if (!item) continue;
    // Cleared while the item is alive, since a SlotChanged override may read its GUID.
    SetItem(static_cast<int>(i), nullptr);
    delete item;
  }
}

TCreatedCoreCollection::~TCreatedCoreCollection() {
  // Virtual calls made during destruction stop at this class, so a SlotChanged override in a class
  // derived from it does not run here.
  FreeItems();
}

}  // namespace kes::script
