/*
 * Keeps named variants in lists that separate the count in use from the slots allocated. SetCount
 * clears the slots it drops and keeps them, so raising the count again within the capacity exposes
 * blank items without allocating. Setting a value looks its name up first and appends through
 * SetCount, and the outer list adds whole inner lists the same way. Look-ups are linear scans over
 * the used slots.
 */
#include "devconf/ValuesList.h"

#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/kesent.h"
#include "platform/Exception.h"

namespace kes::devconf {

void TValue::Reset() {
  name_.clear();
  value_ = platform::TVariant(int32_t{0});
}

void TValue::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TValue*>(source)) {
    name_ = other->name_;
    value_ = other->value_;
    return;
  }
  TPersistent::Assign(source);
}

int32_t ValuesGrowth(int32_t count) {
  int32_t tens = count / 10;
  int32_t rest = count % 10;
  // Halves go to the even ten: 15 has tens 1, which is odd and becomes 2, while 25 stays at 2, so
  // both return 30.
  if (rest > 5 || (rest == 5 && tens % 2 == 1)) ++tens;
  return (tens + 1) * 10;
}

void TValuesList::SetCount(int32_t n) {
  if (n < 0) RangeCheckError();
  if (n > Capacity()) {
    // The growth is added to the current capacity: with 10 slots, a count of 11 grows by 20 to 30.
    std::size_t grown = items_.size() + static_cast<std::size_t>(ValuesGrowth(n));
    while (items_.size() < grown) items_.push_back(std::make_unique<TValue>());
  }
  for (int32_t i = n; i < count_; ++i) items_[i]->Reset();
  count_ = n;
}

void TValuesList::Pack() {
  items_.resize(static_cast<std::size_t>(count_));
}

void TValuesList::Clear() {
  items_.clear();
  count_ = 0;
}

TValue& TValuesList::Item(int32_t n) {
  if (n < 0 || n >= count_) RangeCheckError();
  return *items_[n];
}

const TValue& TValuesList::Item(int32_t n) const {
  if (n < 0 || n >= count_) RangeCheckError();
  return *items_[n];
}

int32_t TValuesList::IndexOfName(std::string_view name) const {
  // An empty name matches the first item still nameless, so SetValue with an empty name fills that
  // item before it appends one.
  for (int32_t i = 0; i < count_; ++i)
    if (items_[i]->Name() == name) return i;
  return -1;
}

TValue& TValuesList::ValueByName(std::string_view name) {
  int32_t i = IndexOfName(name);
  if (i < 0) throw platform::Exception(FormatChecked(LangText("UCN_74"), {name}));
  return *items_[i];
}

int32_t TValuesList::SetValue(std::string_view name, platform::TVariant value) {
  int32_t i = IndexOfName(name);
  if (i < 0) {
    i = count_;
    SetCount(count_ + 1);
    items_[i]->SetName(std::string(name));
  }
  items_[i]->SetValue(std::move(value));
  return i;
}

void TValuesList::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TValuesList*>(source);
  // Must come before SetCount(0), which would clear the source as well when a list is assigned to
  // itself.
  if (other == this) return;
  SetCount(0);
  if (other == nullptr) return;
  SetCount(other->count_);
  for (int32_t i = 0; i < count_; ++i) items_[i]->Assign(other->items_[i].get());
}

void TValuesLists::SetCount(int32_t n) {
  if (n < 0) RangeCheckError();
  if (n > Capacity()) {
    std::size_t grown = lists_.size() + static_cast<std::size_t>(ValuesGrowth(n));
    while (lists_.size() < grown) lists_.push_back(std::make_unique<TValuesList>());
  }
  // Clear leaves a dropped list at count 0, so when AddValues reuses the slot its value lands at
  // position 0.
  for (int32_t i = n; i < count_; ++i) lists_[i]->Clear();
  count_ = n;
}

void TValuesLists::Clear() {
  lists_.clear();
  count_ = 0;
}

int32_t TValuesLists::AddValues(std::string_view name, platform::TVariant value) {
  int32_t i = count_;
  SetCount(count_ + 1);
  lists_[i]->SetValue(name, std::move(value));
  return i;
}

TValuesList& TValuesLists::GetList(int32_t n) {
  if (n < 0 || n >= count_) RangeCheckError();
  return *lists_[n];
}

int32_t TValuesLists::FindByValue(std::string_view name, const platform::TVariant& value) const {
  // AddValues appends without looking for duplicates; walking backwards makes the last added match
  // win.
  for (int32_t i = count_ - 1; i >= 0; --i) {
    const TValuesList& list = *lists_[i];
    for (int32_t k = 0; k < list.Count(); ++k)
      if (list.Item(k).Name() == name && list.Item(k).Value() == value) return i;
  }
  return -1;
}

}  // namespace kes::devconf
