/*
 * Keeps a list of states, each stored with its time, the kind and id it was reported with, and the
 * status entry found by number in the table for the list's kind. AddState fills the list and
 * settles repeats and conflicts between states of one class; Assign replays another list through
 * it, so copies obey the same rules. The main state is chosen by priority, whereas SortByClass
 * orders by class. Deleting does not keep the order, so code that relies on class order has to
 * sort after changes.
 */
#include "model/base/LongStatus.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "model/params/StateNames.h"
#include "platform/Checked.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"

namespace kes::model {

using platform::SameText;
using platform::literals::operator""_w;

TLongStatusObject::TLongStatusObject(script::TAbstractRSObj* owner, int32_t kind)
    : script::TAbstractCoreObject(0), owner_(owner), kind_(kind) {}

const TXML_CLASS_OBJ* TLongStatusObject::TableOf(int32_t kind) {
  switch (kind) {
    case 2:
      return XMLStatusRZD.get();
    case 3:
      return XMLStatusZone.get();
    case 4:
      return XMLStatusDevice.get();
    case 5:
      return XMLStatusVideo.get();
    case 8:
      return XMLStatusReaders.get();
    case 9:
      return XMLStatusOutKey.get();
    case 12:
      return XMLStatusAPoints.get();
    case 17:
      return XMLStatusGPRZD.get();
    default:
      return nullptr;
  }
}

// Kinds 2 and 17 have a status table too but answer false, so their lists may hold several states
// of the same class.
bool TLongStatusObject::OnePerClass() const {
  switch (kind_) {
    case 3:
    case 4:
    case 5:
    case 8:
    case 9:
    case 12:
      return true;
    default:
      return false;
  }
}

// A state already present is not stored again and keeps its old time. The exception in the result
// is the repeated partition state in a list of kind 2: it adds a mark and returns false.
bool TLongStatusObject::AddState(int32_t kind, int32_t id, TDateTime time, int32_t state) {
  if (IndexOfState(state) >= 0) {
    if (kind_ != 2 || state != kRepeatedPartitionState) return true;
    // The mark is stored under the owner's type and id with time 0; without an owner, under the
    // list's kind and id 0.
    AddState(owner_ ? owner_->ObjectType() : kind_, owner_ ? owner_->ID() : 0, 0,
             kRepeatedPartitionMark);
    return false;
  }
  const TXML_CLASS_OBJ* table = TableOf(kind_);
  if (!table) return false;
  TStatusRzd status = table->GetStatus(state);
  // An empty name means the table does not know the number; the list is left as it was.
  if (status.name.empty()) return false;
  if (OnePerClass() && status.pultpriority >= 0) {
    // This must come before the class search: Delete moves the last record, so an index found
    // earlier could point to another one.
    RemoveUnclassed();
    const int32_t same = IndexOfClass(status.pultpriority);
    if (same >= 0) {
      // The newer state takes over the slot, so the count and the positions of the others stay the
      // same.
      records_[static_cast<std::size_t>(same)] = {time, kind, id, std::move(status)};
      return true;
    }
  }
  records_.push_back({time, kind, id, std::move(status)});
  return true;
}

int32_t TLongStatusObject::IndexOfState(int32_t state) const {
  for (std::size_t i = 0; i < records_.size(); ++i)
    if (records_[i].status.number == state) return static_cast<int32_t>(i);
  return -1;
}

int32_t TLongStatusObject::IndexOfClass(int32_t cls) const {
  for (std::size_t i = 0; i < records_.size(); ++i)
    if (records_[i].status.pultpriority == cls) return static_cast<int32_t>(i);
  return -1;
}

void TLongStatusObject::RemoveUnclassed() {
  // The search starts again after each deletion, because the record moved into the gap may itself
  // have no class.
  for (int32_t i = IndexOfUnclassed(); i >= 0; i = IndexOfUnclassed()) Delete(i);
}

void TLongStatusObject::Delete(int32_t position) {
  if (position < 0 || position >= Count()) return;
  const auto p = static_cast<std::size_t>(position);
  // The last record fills the gap: deleting position 1 of A B C D leaves A D C. The check avoids
  // moving a record onto itself.
  if (p + 1 != records_.size()) records_[p] = std::move(records_.back());
  records_.pop_back();
}

TLongStatusObj TLongStatusObject::GetRecord(int32_t position) const {
  if (position < 0 || position >= Count()) return {};
  return records_[static_cast<std::size_t>(position)];
}

int32_t TLongStatusObject::GetMainState() const {
  int32_t best = -1, state = -1;
  for (const auto& r : records_) {
    // Strictly greater, so the first of equals wins: priorities 3, 7, 7 give the second record.
    // Negative priorities are never chosen, and -1 is returned if nothing qualifies.
    if (r.status.priority > best) {
      best = r.status.priority;
      state = r.status.number;
    }
  }
  return state;
}

void TLongStatusObject::SortByClass() {
  // Ascending class, the first of equal classes first; records without a
  // class (-1, or one of kNoSortClass and above) after them in the order
  // they had. A partition's combined state is the first record's, so the
  // order of equals must not depend on where a swap put them.
  const auto rank = [](const TLongStatusObj& r) {
    const int32_t cls = r.status.pultpriority;
    // The 64-bit maximum lies above every 32-bit class, which puts these records last.
    return cls == -1 || cls >= kNoSortClass ? std::numeric_limits<int64_t>::max()
                                            : static_cast<int64_t>(cls);
  };
  std::stable_sort(
      records_.begin(), records_.end(),
      [&](const TLongStatusObj& a, const TLongStatusObj& b) { return rank(a) < rank(b); });
}

// Compares numbers position by position, so the same states in another order differ. Times and ids
// are ignored, and two empty lists do not count as the same.
bool TLongStatusObject::SameStates(const TLongStatusObject* other) const {
  if (!other || records_.empty() || records_.size() != other->records_.size()) return false;
  for (std::size_t i = 0; i < records_.size(); ++i)
    if (records_[i].status.number != other->records_[i].status.number) return false;
  return true;
}

bool TLongStatusObject::Assign(const TLongStatusObject* other) {
  if (!other) return false;
  // A copy: `other` may be this very list.
  const std::vector<TLongStatusObj> source = other->records_;
  Clear();
  bool result = false;
  // Each status is looked up again in this list's own table, so numbers unknown there are dropped.
  // The result is that of the last state added, and false for an empty source.
  for (const auto& r : source) result = AddState(r.kind, r.id, r.time, r.status.number);
  return result;
}

void TLongStatusObject::ExportStates(TExportBlock& block) const {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    // Set only when there is at least one record; an empty list leaves the block untouched, as do
    // slots without a record.
    block[0] = 1;
    if (i >= kExportItems) continue;
    // Items start after the flag byte, so their fields are not aligned and are copied bytewise:
    // time at 0, kind at 8, state number at 12, id at 16.
    uint8_t* item = block.data() + 1 + i * kExportItemBytes;
    const TLongStatusObj& r = records_[i];
    std::memcpy(item, &r.time, 8);
    std::memcpy(item + 8, &r.kind, 4);
    std::memcpy(item + 12, &r.status.number, 4);
    std::memcpy(item + 16, &r.id, 4);
  }
}

// Kinds 12 and 17 answer false here even though TableOf has tables for them.
bool TLongStatusObject::IsKnownState(int32_t state, int32_t kind) {
  switch (kind) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
    case 9:
      break;
    default:
      return false;
  }
  const TXML_CLASS_OBJ* table = TableOf(kind);
  return table && !table->GetStatus(state).name.empty();
}

void TLongStatusObject::ExecuteScriptCommand(script::TASMCodeRunner*, std::string_view Name,
                                             script::TCoreProcArgList& Args,
                                             script::TCoreProcRetValueList& Results,
                                             const script::TEvRunningScript&) {
  if (SameText(Name, "КОЛИЧЕСТВО"_w)) return Results.Add().SetNumber(Count());
  // The members below answer only to a number that fits 32 bits.
  if (Args.Count() < 1 || Args[0].Tag != script::dtNumber) return;
  // Evaluated only once a name has matched, so an unknown command never reaches the range check.
  const auto argument = [&] { return platform::RangeChecked<int32_t>(Args[0].Number); };
  if (SameText(Name, "ЭЛЕМЕНТ"_w)) {
    // The name is looked up by the record's own kind, which may differ from the list's.
    const TLongStatusObj record = GetRecord(argument());
    return Results.Add().SetString(
        TConvertToSTRClass::GetStateNameByType(record.kind, record.status.number));
  }
  if (SameText(Name, "ЗНАЧЕНИЕСОСТОЯНИЯ"_w))
    return Results.Add().SetNumber(GetRecord(argument()).status.number);
  // Here the argument is a state number, not a position; the answer is its position, or -1.
  if (SameText(Name, "ПОЛУЧИТЬПОСОСТОЯНИЮ"_w))
    return Results.Add().SetNumber(IndexOfState(argument()));
  if (SameText(Name, "ТипЭлемента"_w)) return Results.Add().SetNumber(GetRecord(argument()).kind);
}

}  // namespace kes::model
