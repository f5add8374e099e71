// The collection family: typed cursor and lookups, the script members, the
// find-or-create list, and the lists that follow their objects' lifetime.
#include "model/base/Collections.h"

#include "platform/Checked.h"
#include "platform/Text.h"

namespace kes::model {

using platform::CheckedCast;
using platform::SameText;
using platform::UpperCase;
using script::dtNumber;
using script::dtString;
using script::TCoreProcArgList;
using script::TCoreProcRetValueList;

namespace {

// The first typed item whose field satisfies `match`; EInvalidCast for a
// foreign item met before.
template <class T, class Match>
int IndexOfTyped(const TCoreCollection& list, Match match) {
  const script::TCoreItemArray& items = *list.Items();
  for (size_t i = 0; i < items.size(); ++i) {
    // Removals can leave gaps in a list, so empty slots are passed over. The answer is the slot's
    // position, not a count of the objects before it.
    if (!items[i]) continue;
    if (match(*CheckedCast<T>(items[i]))) return static_cast<int>(i);
  }
  return -1;
}

template <class T, class Match>
T* FindTyped(const TCoreCollection& list, Match match) {
  const int position = IndexOfTyped<T>(list, match);
  return position < 0 ? nullptr : static_cast<T*>(CheckedCast<T>(list.GetItem(position)));
}

TKesPersonal* EmployeeByPersonnelNumber(const TCoreCollection& list, std::string_view number) {
  return FindTyped<TKesPersonal>(
      list, [&](const TKesPersonal& e) { return e.PersonnelNumber == number; });
}

TMark* KeyByCodeText(const TCoreCollection& list, std::string_view text) {
  return FindTyped<TMark>(list, [&](const TMark& k) { return k.CodeText2 == text; });
}

void AnswerCell(TCoreProcRetValueList& Results, TCoreKesObj* object) {
  // The cell is added even for a null object: the script then gets one answer that holds no
  // object, which differs from getting no answer at all.
  script::TASMDataItem& cell = Results.Add();
  if (object) cell.SetObject(object);
}

// Every listed object forgets the list as its observer.
void StopObserving(TCoreCollection& list) {
  // The slots keep their objects, so this has to run before the array is cleared; afterwards the
  // objects to unregister from could no longer be reached.
  for (TAbstractRSObj* item : *list.Items())
    if (item) item->RemoveObserver(&list);
}

// The first empty slot, the array growing by `step` slots when none is.
int FreeSlot(TCoreCollection& list, int step) {
  const int position = list.FirstFreeIndex();
  return position >= 0 ? position : list.Grow(step);
}

// The listed item with the object's ID, or -1.
int SlotOfSameID(const TCoreCollection& list, const TAbstractRSObj* object) {
  // Identity here means the same ID, so a different object with that ID also counts as listed.
  return object ? list.IndexOfID(object->ID()) : -1;
}

}  // namespace

// ---- TObjectCollection

TObjectCollection::TObjectCollection(TCoreItems items) {
  if (items) SetItems(std::move(items));
}

TObjectCollection::~TObjectCollection() {
  // The derived parts are already gone at this point, so lists that own or observe their objects
  // have to let go of them in their own destructors, which run earlier. OnDestroy is called after
  // the clear and must not use the list as its derived class.
  TCoreCollection::Clear();
  if (OnDestroy) OnDestroy(this);
}

// The cursor methods leave the movement to the base class and add the checked cast, so a listed
// object of a foreign class raises EInvalidCast instead of being used as a TCoreKesObj.
TCoreKesObj* TObjectCollection::First() {
  return CheckedCast<TCoreKesObj>(TCoreCollection::First());
}

TCoreKesObj* TObjectCollection::Last() {
  return CheckedCast<TCoreKesObj>(TCoreCollection::Last());
}

TCoreKesObj* TObjectCollection::Next() {
  return CheckedCast<TCoreKesObj>(TCoreCollection::Next());
}

TCoreKesObj* TObjectCollection::Prior() {
  return CheckedCast<TCoreKesObj>(TCoreCollection::Prev());
}

TCoreKesObj* TObjectCollection::Current() const {
  return CheckedCast<TCoreKesObj>(TCoreCollection::Current());
}

TCoreKesObj* TObjectCollection::Item(int position) const {
  return CheckedCast<TCoreKesObj>(GetItem(position));
}

void TObjectCollection::RemoveDeadSlot(int position) {
  // The slot is emptied before it is removed, so that RemoveSlot finds null there and not an
  // object that is dying or about to be deleted.
  SetItem(position, nullptr);
  RemoveSlot(position);
}

bool ScriptNumberArgument(const TCoreProcArgList& Args, int32_t& value) {
  // Only the first argument is looked at. When it is missing or of another type, `value` keeps
  // what the caller put there.
  if (Args.Empty() || Args[0].Tag != dtNumber) return false;
  value = platform::RangeChecked<int32_t>(Args[0].Number);
  return true;
}

bool ScriptTextArgument(const TCoreProcArgList& Args, std::string& value) {
  if (Args.Empty() || Args[0].Tag != dtString) return false;
  value = Args[0].Text;
  return true;
}

bool DottedElementAddress(std::string_view text, uint32_t& address) {
  // A dotted address needs port, panel, device and element.
  constexpr int kAddressParts = 4;
  TAbstractRSObj::TDottedAddress bytes;
  TAbstractRSObj::ParseDottedAddress(text, bytes);
  // bytes[0] holds the number of parts that were read and the parts follow from bytes[1]. With
  // fewer than four parts `address` is left unchanged; parts after the fourth are ignored.
  if (bytes[0] < kAddressParts) return false;
  address = static_cast<uint32_t>(bytes[1]) << 24 | static_cast<uint32_t>(bytes[2]) << 16 |
            static_cast<uint32_t>(bytes[3]) << 8 | bytes[4];
  return true;
}

bool TObjectCollection::NumberArgument(const TCoreProcArgList& Args, int32_t& value) {
  return ScriptNumberArgument(Args, value);
}

bool TObjectCollection::TextArgument(const TCoreProcArgList& Args, std::string& value) {
  return ScriptTextArgument(Args, value);
}

void TObjectCollection::AnswerObject(TCoreProcRetValueList& Results, TCoreKesObj* object) {
  AnswerCell(Results, object);
}

void TObjectCollection::ExecuteScriptCommand(script::TASMCodeRunner* Caller, std::string_view Name,
                                             TCoreProcArgList& Args, TCoreProcRetValueList& Results,
                                             const script::TEvRunningScript& Event) {
  // The number of results shows whether the base class answered. If it added a cell, the command
  // is finished; otherwise the name goes to ScriptFunction, whose own return value is not needed
  // here.
  const int before = Results.Count();
  TCoreCollection::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
  if (Results.Count() != before) return;
  ScriptFunction(Name, Args, Results);
}

// The return value tells whether the name was recognised, not whether a result was added: ЭЛЕМЕНТ
// without a number answers true and adds nothing. Derived lists call this first and try their own
// names only after false.
bool TObjectCollection::ScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                                       TCoreProcRetValueList& Results) {
  if (SameText(Name, "КОЛИЧЕСТВОЭЛЕМЕНТОВ"_w)) {
    Results.Add().SetNumber(CountAssigned());
  } else if (SameText(Name, "ПЕРВЫЙ"_w)) {
    // The commands that move the cursor answer its new position, not the object; a script then
    // fetches the object with ТЕКУЩИЙ.
    First();
    Results.Add().SetNumber(Cursor());
  } else if (SameText(Name, "ПОСЛЕДНИЙ"_w)) {
    Last();
    Results.Add().SetNumber(Cursor());
  } else if (SameText(Name, "СЛЕДУЮЩИЙ"_w)) {
    Next();
    Results.Add().SetNumber(Cursor());
  } else if (SameText(Name, "ПРЕДЫДУЩИЙ"_w)) {
    Prior();
    Results.Add().SetNumber(Cursor());
  } else if (SameText(Name, "ТЕКУЩИЙ"_w)) {
    AnswerObject(Results, Current());
  } else if (SameText(Name, "КОЛИЧЕСТВО"_w)) {
    // This counts the slots, empty ones included, so the positions that ЭЛЕМЕНТ takes run from 0
    // to one less than this number.
    Results.Add().SetNumber(Count());
  } else if (SameText(Name, "ЭЛЕМЕНТ"_w)) {
    int32_t position = 0;
    if (NumberArgument(Args, position)) AnswerObject(Results, Item(position));
  } else {
    return false;
  }
  return true;
}

// ---- TRSObjectCollection

TCoreKesObj* TRSObjectCollection::FindByAddress(uint32_t low, uint32_t high) const {
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 with low 0x01020304 searches for 0x0000000101020304.
  return FindByAddress(static_cast<uint64_t>(high) << 32 | low);
}

TCoreKesObj* TRSObjectCollection::FindByAddress(uint64_t address) const {
  return FindTyped<TCoreKesObj>(*this, [&](const TCoreKesObj& item) {
    // An object that may not be looked up by address is treated like one of a foreign class. The
    // exception comes only if such an object stands before the match, because the search stops at
    // the first hit.
    if (!item.FindableByAddress()) throw platform::EInvalidCast();
    return item.RSAddress == address;
  });
}

TCoreKesObj* TRSObjectCollection::FindByIndex(int32_t index) const {
  return FindTyped<TCoreKesObj>(*this,
                                [&](const TCoreKesObj& item) { return item.Index() == index; });
}

TCoreKesObj* TRSObjectCollection::FindByName(std::string_view name) const {
  // The wanted name is converted once, outside the search. The comparison ignores case, and of
  // several objects with the same name the first slot wins.
  const std::string wanted = UpperCase(name);
  return FindTyped<TCoreKesObj>(
      *this, [&](const TCoreKesObj& item) { return UpperCase(item.Name) == wanted; });
}

bool TRSObjectCollection::ScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                                         TCoreProcRetValueList& Results) {
  if (TObjectCollection::ScriptFunction(Name, Args, Results)) return true;
  const bool byIndex = SameText(Name, "ПОЛУЧИТЬПОИНДЕКСУ"_w);
  if (!byIndex && !SameText(Name, "ПОЛУЧИТЬПОИД"_w) && !SameText(Name, "ПОЛУЧИТЬПОАДРЕСУ"_w))
    return false;
  int32_t number = 0;
  std::string text;
  uint32_t address = 0;
  // The argument's type decides as well as the name. A number is taken as an index for
  // ПОЛУЧИТЬПОИНДЕКСУ and as an ID for the other two names; a text is read as a dotted address
  // under all three.
  if (NumberArgument(Args, number)) {
    AnswerObject(Results,
                 byIndex ? FindByIndex(number) : CheckedCast<TCoreKesObj>(FindByID(number)));
  } else if (TextArgument(Args, text) && DottedElementAddress(text, address)) {
    AnswerObject(Results, FindByAddress(address, 0));
  }
  // The name was recognised, so the answer is true even when a missing argument or an incomplete
  // address left the results empty.
  return true;
}

// ---- TAddingObjCollection

TAddingObjCollection::~TAddingObjCollection() {
  // The list owns the objects that FindOrCreate put into it, so they are freed here, before the
  // base destructor clears the slots.
  FreeItems();
}

TCoreKesObj* TAddingObjCollection::FindOrCreate(int32_t kind, int32_t id) {
  // ID -1 stands for "no ID yet" and is not searched for, so each such call makes a new object.
  // Any other ID returns the object already listed under it, whatever its kind; `kind` matters
  // only for creation.
  if (id != -1) {
    if (TAbstractRSObj* found = FindByID(id)) return CheckedCast<TCoreKesObj>(found);
  }
  const int position = Grow(1);
  std::unique_ptr<TCoreKesObj> created = CreateAccessObject(kind);
  if (!created) return nullptr;
  // The ID is set before the object enters its slot, so the list never holds it under a
  // provisional ID.
  created->SetID(id);
  // Ownership passes to the list here; the caller gets a plain pointer that it must not delete.
  TCoreKesObj* object = created.release();
  SetItem(position, object);
  Recount();
  return object;
}

void TAddingObjCollection::DeleteObject(TCoreKesObj* object) {
  if (!object) return;
  // The slot of the object itself: an ID may be listed twice (every key made
  // with ID -1 has it), and freeing an object that stays listed elsewhere
  // would leave that slot pointing at freed memory.
  const script::TCoreItemArray& items = *Items();
  for (size_t i = 0; i < items.size(); ++i) {
    // An object that is not in this list is left alone and not deleted.
    if (items[i] != object) continue;
    // The slot goes first, so the list never holds a pointer to freed memory. The loop must end
    // after this, because the removal changes the array being walked.
    RemoveDeadSlot(static_cast<int>(i));
    delete object;
    break;
  }
  Recount();
}

void TAddingObjCollection::Clear() {
  // The objects have to be freed while the slots still name them, so the base class clears the
  // array second.
  FreeItems();
  TRSObjectCollection::Clear();
}

// ---- Employee lists

TKesPersonal* TKesPersonalOwnerObjCollect::FindByPersonnelNumber(std::string_view number) const {
  return EmployeeByPersonnelNumber(*this, number);
}

TKesPersonal* TKesPersonalOwnerObjCollect::FindByNumber(int32_t number) const {
  // UserNumber is 0 for an employee who was given none; without this test a search for 0 would
  // return the first such employee.
  if (number < 1) return nullptr;
  return FindTyped<TKesPersonal>(*this,
                                 [&](const TKesPersonal& e) { return e.UserNumber == number; });
}

namespace {
bool AnswerPersonnelNumber(std::string_view Name, const TCoreProcArgList& Args,
                           TCoreProcRetValueList& Results, const TCoreCollection& list) {
  if (!SameText(Name, "ПОЛУЧИТЬПОТАБНОМЕРУ"_w)) return false;
  // A recognised name with a missing or non-text argument counts as handled but yields no result.
  if (Args.Empty() || Args[0].Tag != dtString) return true;
  AnswerCell(Results, EmployeeByPersonnelNumber(list, Args[0].Text));
  return true;
}
}  // namespace

bool TKesPersonalOwnerObjCollect::ScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                                                 TCoreProcRetValueList& Results) {
  if (TAddingObjCollection::ScriptFunction(Name, Args, Results)) return true;
  return AnswerPersonnelNumber(Name, Args, Results, *this);
}

TKesPersonal* TKesPersonalClassObjCollect::FindByPersonnelNumber(std::string_view number) const {
  return EmployeeByPersonnelNumber(*this, number);
}

bool TKesPersonalClassObjCollect::ScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                                                 TCoreProcRetValueList& Results) {
  if (TKesObjectCollection::ScriptFunction(Name, Args, Results)) return true;
  return AnswerPersonnelNumber(Name, Args, Results, *this);
}

// The employees of an access zone.

TKesPersonalObjectCollection::~TKesPersonalObjectCollection() {
  // The employees can outlive this list and would otherwise notify a destroyed observer. OnRemove
  // is not called on this path, unlike in Clear.
  StopObserving(*this);
}

// An employee is listed once per ID. If the ID is already there, the listed object is returned,
// which may be another one than the argument, so callers should go on with the answer.
TKesPersonal* TKesPersonalObjectCollection::AddPerson(TKesPersonal* employee) {
  if (!employee) return nullptr;
  TKesPersonal* answer = employee;
  const int listed = SlotOfID(employee->ID());
  if (listed >= 0) {
    answer = CheckedCast<TKesPersonal>(GetItem(listed));
  } else {
    // When the index proves that every slot is filled, the search for a free one is skipped and
    // the array grows at once. This keeps filling a large zone from walking all slots for each
    // employee.
    SetItem(MayHaveFreeSlot() ? FreeSlot(*this, 1) : Grow(1), employee);
    employee->AddObserver(this);
    Recount();
  }
  // The handler runs for an already listed ID too, and it receives the argument, not the listed
  // object.
  if (OnAdd) OnAdd(employee);
  return answer;
}

void TKesPersonalObjectCollection::RemovePerson(TKesPersonal* employee) {
  const int position = employee ? SlotOfID(employee->ID()) : -1;
  if (position < 0) return;
  // The slot was found by ID, so the handler and the observer list must use the object in the slot
  // rather than the argument.
  TKesPersonal* listed = CheckedCast<TKesPersonal>(GetItem(position));
  if (OnRemove) OnRemove(listed);
  listed->RemoveObserver(this);
  // The observation is dropped first, while the object is still at hand. This closes the gap, so
  // positions remembered from before a removal are no longer valid.
  DeleteSlot(position);
}

namespace {
// Searches of the slots made while the index is stale before it is rebuilt.
// A removal (the later slots move down) leaves it stale; removing employee
// after employee (a zone emptied, the model freed) would otherwise rebuild
// it for every one, far dearer than the one search each needs, while a run
// of additions (a load filling a zone) soon pays for the rebuild.
constexpr int kStaleSearchesBeforeRebuild = 4;
}  // namespace

bool TKesPersonalObjectCollection::IndexFresh() const {
  // Another holder of a shared array changes its slots unseen.
  return Items().use_count() == 1 && indexValid_ && indexedArray_ == Items().get() &&
         indexedIdChanges_ == TAbstractRSObj::ObservedIDChanges();
}

bool TKesPersonalObjectCollection::IndexCurrent() {
  if (IndexFresh()) return true;
  // For a shared array no index is built and the search is not counted; the caller walks the
  // slots.
  if (Items().use_count() != 1) return false;
  indexValid_ = false;
  // The first three stale searches answer false and the fourth rebuilds. A rebuild does not reset
  // the count, only emptying a slot or replacing the array does; after a mere ID change the next
  // search therefore rebuilds at once.
  if (++staleSearches_ < kStaleSearchesBeforeRebuild) return false;
  firstSlotOfID_.clear();
  filledSlots_ = 0;
  const script::TCoreItemArray& items = *Items();
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i]) continue;
    ++filledSlots_;
    // try_emplace keeps the first entry, so an ID listed twice leads to its lowest slot.
    firstSlotOfID_.try_emplace(items[i]->ID(), static_cast<int>(i));
  }
  indexValid_ = true;
  indexedArray_ = Items().get();
  indexedIdChanges_ = TAbstractRSObj::ObservedIDChanges();
  return true;
}

int TKesPersonalObjectCollection::SlotOfID(int32_t id) {
  // Without a current index the slots are searched one by one; the answer is the same, only
  // slower.
  if (!IndexCurrent()) return IndexOfID(id);
  const auto found = firstSlotOfID_.find(id);
  return found == firstSlotOfID_.end() ? -1 : found->second;
}

// True also means "not known": the caller then searches and grows the array if nothing is free.
// False is given only when a fresh index has counted every slot as filled.
bool TKesPersonalObjectCollection::MayHaveFreeSlot() const {
  return !IndexFresh() || filledSlots_ < Items()->size();
}

void TKesPersonalObjectCollection::SlotChanged(int position, TAbstractRSObj* before,
                                               TAbstractRSObj* after) {
  TKesPersonalClassObjCollect::SlotChanged(position, before, after);
  // The searches counted towards a rebuild are those since the last slot
  // was emptied: a run of removals keeps searching the slots.
  if (before) staleSearches_ = 0;
  // An invalid index needs no upkeep, since a rebuild counts and maps all slots from the
  // beginning.
  if (!indexValid_) return;
  if (before) {
    --filledSlots_;
    // The next slot of the same ID is not known without a search.
    const auto found = firstSlotOfID_.find(before->ID());
    // With ID 7 in slots 2 and 5, emptying slot 5 leaves the entry 7 -> 2 correct, but emptying
    // slot 2 would require finding slot 5. The index is given up instead, and the count of filled
    // slots no longer matters until the rebuild resets it.
    if (found != firstSlotOfID_.end() && found->second == position) {
      indexValid_ = false;
      return;
    }
  }
  if (after) {
    ++filledSlots_;
    const auto [entry, added] = firstSlotOfID_.try_emplace(after->ID(), position);
    // An object put into an earlier slot than the recorded one takes over the entry, which keeps
    // the lowest slot as the answer.
    if (!added && position < entry->second) entry->second = position;
  }
}

void TKesPersonalObjectCollection::ItemsReplaced() {
  TKesPersonalClassObjCollect::ItemsReplaced();
  // Nothing known about the old array holds for the new one, so the count of stale searches starts
  // again as well.
  indexValid_ = false;
  staleSearches_ = 0;
}

void TKesPersonalObjectCollection::Clear() {
  for (TAbstractRSObj* item : *Items()) {
    if (!item) continue;
    // The handler runs while the employee is still listed. It must not add or remove slots,
    // because the loop is walking the live array.
    if (OnRemove) OnRemove(CheckedCast<TKesPersonal>(item));
    item->RemoveObserver(this);
  }
  TKesPersonalClassObjCollect::Clear();
}

namespace {
// Empties every slot that holds the dying object. Matching the object itself
// rather than its ID: an ID changed after the object was listed must not
// leave the dead object listed.
void EmptySlotsOf(TCoreCollection& list, const TAbstractRSObj* dying) {
  // The loop goes on after a hit, as one object may fill several slots. Slots are emptied, not
  // removed, so the positions of the other objects stay as they are.
  for (int i = 0; i < list.Count(); ++i)
    if (list.GetItem(i) == dying) list.SetItem(i, nullptr);
}
}  // namespace

// A dying employee is dropped without OnRemove, and the emptied slot can be reused by AddPerson.
void TKesPersonalObjectCollection::ObservedDestroyed(TAbstractRSObj* Object) {
  EmptySlotsOf(*this, Object);
  TKesPersonalClassObjCollect::ObservedDestroyed(Object);
}

// ---- Key lists

TMark* TKesMarkObjectCollection::FindByCode(const std::vector<uint8_t>& code) const {
  return FindTyped<TMark>(*this, [&](const TMark& k) {
    // Each key compares the code in its own way, so PIN keys and other keys can share a list. Keys
    // with ID 0 or the hidden status are passed over, and a later key with the same code can still
    // be found.
    return k.MatchesCode(code) && k.ID() != 0 && k.Status != TMark::kHiddenFromDeviceLookup;
  });
}

int TKesMarkObjectCollection::IndexOfCode(const std::vector<uint8_t>& code) const {
  // This compares the stored bytes only. It applies neither the ID and status conditions of
  // FindByCode nor the PIN conversions of MatchesCode, so it also finds hidden keys.
  return IndexOfTyped<TMark>(*this, [&](const TMark& k) { return TMark::SameCode(k.Code, code); });
}

TMark* TKesMarkObjectCollection::FindByCodeText(std::string_view text) const {
  return KeyByCodeText(*this, text);
}

void TKesMarkObjectCollection::Clear() {
  // The keys belong to this list and are freed, whereas TMarkObjectCollection::Clear only stops
  // observing its keys.
  FreeItems();
  Recount();
}

namespace {
bool AnswerCodeText(std::string_view Name, const TCoreProcArgList& Args,
                    TCoreProcRetValueList& Results, const TCoreCollection& list) {
  if (!SameText(Name, "ПОЛУЧИТЬПОКОДУ"_w)) return false;
  if (Args.Empty() || Args[0].Tag != dtString) return true;
  AnswerCell(Results, KeyByCodeText(list, Args[0].Text));
  return true;
}
}  // namespace

bool TKesMarkObjectCollection::ScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                                              TCoreProcRetValueList& Results) {
  // The call goes straight to TObjectCollection, so the searches by index, ID and address that
  // TRSObjectCollection adds are not answered here.
  if (TObjectCollection::ScriptFunction(Name, Args, Results)) return true;
  return AnswerCodeText(Name, Args, Results, *this);
}

TMarkObjectCollection::~TMarkObjectCollection() {
  StopObserving(*this);
}

TMark* TMarkObjectCollection::AddMark(TMark* key) {
  if (!key) return nullptr;
  // If the ID is already listed, that key is returned and the argument is neither listed nor
  // observed.
  const int listed = SlotOfSameID(*this, key);
  if (listed >= 0) return CheckedCast<TMark>(GetItem(listed));
  SetItem(FreeSlot(*this, 1), key);
  key->AddObserver(this);
  Recount();
  return key;
}

void TMarkObjectCollection::RemoveMark(TMark* key) {
  const int position = SlotOfSameID(*this, key);
  if (position < 0) return;
  GetItem(position)->RemoveObserver(this);
  // The slot is only emptied, so other keys keep their positions and the next AddMark can fill the
  // gap. The observer had to be removed before this, while the slot still named the key.
  SetItem(position, nullptr);
  Recount();
}

TMark* TMarkObjectCollection::FindByCodeText(std::string_view text) const {
  return KeyByCodeText(*this, text);
}

void TMarkObjectCollection::Clear() {
  // The keys live on after the list lets them go, so the observation ends before the slots are
  // cleared.
  StopObserving(*this);
  TObjectCollection::Clear();
}

void TMarkObjectCollection::ObservedDestroyed(TAbstractRSObj* Object) {
  EmptySlotsOf(*this, Object);
  TObjectCollection::ObservedDestroyed(Object);
}

bool TMarkObjectCollection::ScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                                           TCoreProcRetValueList& Results) {
  if (TObjectCollection::ScriptFunction(Name, Args, Results)) return true;
  return AnswerCodeText(Name, Args, Results, *this);
}

// ---- The objects an object belongs to

TCollectOwnerRSObject::~TCollectOwnerRSObject() {
  StopObserving(*this);
}

// The answer is the object's slot, or -1 for null. For an ID already listed it is the existing
// slot, and OnAdd is not called again.
int TCollectOwnerRSObject::AddObject(TCoreKesObj* object, int step) {
  if (!object) return -1;
  const int listed = SlotOfSameID(*this, object);
  if (listed >= 0) return listed;
  // `step` only matters when no slot is free: with 10 the array grows by ten slots, one is used
  // now and the rest serve later additions. A step below 1 is taken as 1.
  const int position = FreeSlot(*this, step < 1 ? 1 : step);
  SetItem(position, object);
  object->AddObserver(this);
  if (OnAdd) OnAdd(object);
  Recount();
  return position;
}

void TCollectOwnerRSObject::RemoveObject(TCoreKesObj* object) {
  const int position = SlotOfSameID(*this, object);
  if (position < 0) return;
  TCoreKesObj* listed = CheckedCast<TCoreKesObj>(GetItem(position));
  // The handler is called while the object is still in its slot and observed, and it gets the
  // listed object, which was matched by ID.
  if (OnRemove) OnRemove(listed);
  listed->RemoveObserver(this);
  SetItem(position, nullptr);
  Recount();
}

void TCollectOwnerRSObject::Clear() {
  for (TAbstractRSObj* item : *Items()) {
    if (!item) continue;
    // As the loop walks the live array, the handler must not change this list's slots.
    if (OnRemove) OnRemove(CheckedCast<TCoreKesObj>(item));
    item->RemoveObserver(this);
  }
  TObjectCollection::Clear();
}

void TCollectOwnerRSObject::ObservedDestroyed(TAbstractRSObj* Object) {
  // The GUID is copied once, and the search starts over after each removal, because removing a
  // slot changes the positions behind it. The loop ends when no slot has this GUID. Here slots are
  // removed, not just emptied as in the employee and key lists.
  const std::string guid = Object->GUID();
  for (int position = IndexOfGUID(guid); position >= 0; position = IndexOfGUID(guid)) {
    TAbstractRSObj* removed = GetItem(position);
    // Another live object with the same GUID leaves too; it must not keep
    // telling this list of its death.
    if (removed != Object) removed->RemoveObserver(this);
    RemoveDeadSlot(position);
  }
  TObjectCollection::ObservedDestroyed(Object);
}

}  // namespace kes::model
