// Named values: TValue (a name and a variant), TValuesList (a growing list of
// them with look-up by name) and TValuesLists (a list of such lists with
// look-up by a name and value). Keys of access control and the gateway
// handlers keep their named fields in them.
//
// Main thread only; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devconf/Persistent.h"
#include "platform/Variant.h"

namespace kes::devconf {

class TValue : public TPersistent {
 public:
  TValue() = default;
  TValue(std::string name, platform::TVariant value)
      : name_(std::move(name)), value_(std::move(value)) {}
  std::string ClassName() const override { return "TValue"; }

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const platform::TVariant& Value() const { return value_; }
  void SetValue(platform::TVariant value) { value_ = std::move(value); }
  // Variant conversions; a value that does not convert raises EVariantError.
  bool AsBoolean() const { return value_.AsBoolean(); }
  int64_t AsInt64() const { return value_.AsInt64(); }
  int32_t AsInteger() const { return value_.AsInteger(); }
  // Back to a nameless integer 0, as after creation.
  void Reset();
  // Another TValue: its name and value; anything else is refused.
  void Assign(const TPersistent* source) override;

 private:
  std::string name_;
  platform::TVariant value_{int32_t{0}};
};

// The number of items a list of `capacity` items grows by when its count is
// set to `count` above it: (Round(count / 10) + 1) * 10, halves rounded to
// even. From empty, 15 and 25 give 30, 35 gives 50.
int32_t ValuesGrowth(int32_t count);

class TValuesList : public TPersistent {
 public:
  std::string ClassName() const override { return "TValuesList"; }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
  // Above the capacity the list grows by ValuesGrowth(n) cleared items;
  // lowering it clears the items above n and keeps them. A negative count
  // is "Range check error".
  void SetCount(int32_t n);
  // Frees the items beyond the count.
  void Pack();
  // Empties the list and frees its items.
  void Clear();
  // Item n from 0 below Count; otherwise "Range check error".
  TValue& Item(int32_t n);
  const TValue& Item(int32_t n) const;

  // First position of the exact name (case counts), -1 when none.
  int32_t IndexOfName(std::string_view name) const;
  // The named item; a missing name raises the language text UCN_74 with it.
  TValue& ValueByName(std::string_view name);
  // Sets the item of that name, appending one when none; its position.
  int32_t SetValue(std::string_view name, platform::TVariant value);
  // Another list: exactly its Count items (names and values); anything
  // else (nullptr too) clears this list.
  void Assign(const TPersistent* source) override;

 private:
  int32_t count_ = 0;
  std::vector<std::unique_ptr<TValue>> items_;
};

// A plain list of value lists, growing by the same rule.
class TValuesLists {
 public:
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(lists_.size()); }
  void SetCount(int32_t n);
  void Clear();
  // A new list holding one named value, appended; its position.
  int32_t AddValues(std::string_view name, platform::TVariant value);
  // List n from 0 below Count; otherwise "Range check error".
  TValuesList& GetList(int32_t n);
  // The position of the last list holding an item of that name whose value
  // equals `value`; -1 when none.
  int32_t FindByValue(std::string_view name, const platform::TVariant& value) const;

 private:
  int32_t count_ = 0;
  std::vector<std::unique_ptr<TValuesList>> lists_;
};

}  // namespace kes::devconf
