// Element items, the sequence counters and the action parameters.
#include "model/base/ElementItems.h"

namespace kes::model {

void TElementItem::SetValue(int64_t value) {
  value_ = value;
  TCollectElementItem::Changed();
}

// The pointer stays good while the list grows, since the vector moves only the owning pointers;
// Clear ends it.
TElementItem* TCollectElementItem::Add() {
  items_.push_back(std::make_unique<TElementItem>());
  Changed();
  return items_.back().get();
}

void TCollectElementItem::Clear() {
  items_.clear();
  Changed();
}

TElementItem* TCollectElementItem::GetItem(int position) const {
  if (position < 0 || position >= Count()) return nullptr;
  return items_[position].get();
}

// Of several items with the same name, the first added is found.
int TCollectElementItem::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[i]->Name() == name) return i;
  return -1;
}

int TCollectElementItem::FindOrAdd(std::string_view name) {
  const int found = IndexOfName(name);
  if (found >= 0) return found;
  Add()->SetName(name);
  return Count() - 1;
}

namespace {
uint8_t g_sequence8 = 0;
uint16_t g_sequence16 = 0;
}  // namespace

uint8_t NextSequence8() {
  // Tested before the increment: 254 still gives 255, while 255 goes back to 0 and gives 1.
  // Without it the increment would wrap to 0.
  if (g_sequence8 > 254) g_sequence8 = 0;
  return ++g_sequence8;
}

uint8_t CurrentSequence8() {
  return g_sequence8;
}

uint16_t NextSequence16() {
  // As above: 65535 is followed by 1.
  if (g_sequence16 > 65534) g_sequence16 = 0;
  return ++g_sequence16;
}

void ResetSequences() {
  g_sequence8 = 0;
  g_sequence16 = 0;
}

void TParamsAction::AddParam(const TVariant& value) {
  if (value.IsEmpty()) return;
  params_.push_back(value);
}

TActionParam TParamsAction::GetParam(int position) const {
  // Kind is 0 here although the value is an integer, so ParamIsOfType at such a position matches
  // only an empty value.
  if (position < 0 || position >= Count()) return {TVariant(int32_t{0}), 0};
  return {params_[position], params_[position].VarType()};
}

bool TParamsAction::ParamIsOfType(int position, const TVariant& value) const {
  return GetParam(position).Kind == value.VarType();
}

}  // namespace kes::model
