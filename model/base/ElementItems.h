// Small building blocks of the model: named 64-bit values (a device's
// address list), the two sequence counters of frames sent to devices, the
// parameter list of a pending device action, and the release of the model's
// process-wide tables at program end. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Variant.h"

namespace kes::model {

using platform::TVariant;

class TElementItem {
 public:
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name) { name_ = name; }
  int64_t Value() const { return value_; }
  void SetValue(int64_t value);

 private:
  std::string name_;
  int64_t value_ = 0;
};

// Owns its items, in insertion order.
class TCollectElementItem {
 public:
  TElementItem* Add();
  void Clear();
  // Nil outside 0..Count()-1.
  TElementItem* GetItem(int position) const;
  int Count() const { return static_cast<int>(items_.size()); }
  // Exact, byte for byte (case matters); -1 when absent.
  int IndexOfName(std::string_view name) const;
  // The position of the item with that name, appended first when absent.
  int FindOrAdd(std::string_view name);

  // Counts every change of a value or of a list's items, process-wide: an
  // index over the devices' address lists is current while it stays put.
  static uint64_t Changes() { return changes_.load(std::memory_order_relaxed); }
  static void Changed() { changes_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::vector<std::unique_ptr<TElementItem>> items_;
  static inline std::atomic<uint64_t> changes_{0};
};

// A device's RS addresses.
class TCollectAddress : public TCollectElementItem {};

// 1, 2, ..., 255, 1 ... and 1 ... 65535, 1 ...: never 0, which devices
// take for "no number".
uint8_t NextSequence8();
uint16_t NextSequence16();
// The 8-bit number last drawn (0 before the first).
uint8_t CurrentSequence8();
// Both counters back to their start (tests).
void ResetSequences();

// The parameter of a pending device action: a copy of the value and its
// variant kind code (0 empty, 1 null, 3 integer, 5 real, 7 date,
// 11 boolean, 20 Int64, 0x100 text).
struct TActionParam {
  TVariant Value;
  uint16_t Kind = 0;
};

class TParamsAction {
 public:
  // An empty value is not added; a null one is.
  void AddParam(const TVariant& value);
  // Outside the list: the integer 0 with kind 0.
  TActionParam GetParam(int position) const;
  bool ParamIsOfType(int position, const TVariant& value) const;
  int Count() const { return static_cast<int>(params_.size()); }
  void Clear() { params_.clear(); }

 private:
  std::vector<TVariant> params_;
};

// At program end: releases the model's process-wide tables (the cached
// parameter document, the command-name cache ...), so nothing of them is
// left for the leak checker or a later start in the same process.
void FreeModelTables();

}  // namespace kes::model
