// Script data cells: the values that compiled scripts hold in their variables
// and that cross between a script and a core object as call arguments and
// results.
//
// A cell is plain data except for its wait record: a cell of tag 7 (answer
// pending) is handed to a script before its answer exists, and a producer in
// the main thread answers it while the script thread polls it. The lists hold
// their cells by shared pointer so that a producer may keep a pending cell
// alive after the script has cleared its result list (and the other way round).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kes::script {

class TObjectWithScriptSupport;

// Cell tags.
enum TASMDataTag : uint8_t {
  dtEmpty = 0,
  dtNumber = 1,
  dtString = 2,
  dtBoolean = 3,
  dtObject = 4,
  dtReal = 5,
  dtPending = 7,
};

// The answer fields of a pending cell, copied out or in as one unit.
struct TWaitAnswer {
  int32_t NumberAnswer = 0;
  std::string TextAnswer;
  uint8_t BooleanAnswer = 0;
  double RealAnswer = 0;
  TObjectWithScriptSupport* ObjectAnswer = nullptr;  // not owned
  uint8_t AnswerType = 0;                            // the tag the cell takes when answered
};

// The wait record of a pending cell. The producer writes the answer fields
// and the answer type, then the done field; a poller that reads done non-zero
// (acquire) sees the whole answer (release). The answer fields sit behind a
// small lock as well, since a poller whose time-out ran out takes them as
// they are while a late producer may still be writing the text.
class TWaitStruct {
 public:
  TWaitStruct() = default;
  TWaitStruct(const TWaitStruct& other) { *this = other; }
  TWaitStruct& operator=(const TWaitStruct& other);

  int32_t TimeOut = 0;  // seconds the caller waits for the answer

  // Non-zero once the answer is written.
  int32_t Done() const { return done_.load(std::memory_order_acquire); }
  // The producer's answer: fields first, then done := `done` (non-zero).
  void Answer(const TWaitAnswer& answer, int32_t done = 1);
  // Sets the answer type (and only it) before the cell is handed out.
  void SetAnswerType(uint8_t type);
  // A consistent copy of the answer fields, written or not.
  TWaitAnswer Take() const;
  // Back to all zero (done included).
  void Reset();

 private:
  std::atomic<int32_t> done_{0};
  mutable std::mutex lock_;
  TWaitAnswer answer_;
};

// A value: the tag and its value field (the others are zero, the text
// empty, unless a setter left them). The virtual machine computes with it.
struct TScriptValue {
  // Typed setters: the tag and its value field (other fields stay).
  void SetEmpty() { Tag = dtEmpty; }
  void SetNumber(int64_t v) {
    Tag = dtNumber;
    Number = v;
  }
  void SetString(std::string v) {
    Tag = dtString;
    Text = std::move(v);
  }
  void SetBoolean(bool v) {
    Tag = dtBoolean;
    Flag = v;
  }
  void SetObject(TObjectWithScriptSupport* v) {
    Tag = dtObject;
    Object = v;
  }
  void SetReal(double v) {
    Tag = dtReal;
    Real = v;
  }

  uint8_t Tag = dtEmpty;
  int64_t Number = 0;
  std::string Text;
  bool Flag = false;
  TObjectWithScriptSupport* Object = nullptr;  // a reference only
  double Real = 0;                             // dates and times are reals
};

// One data cell: a value with its wait record.
class TASMDataItem : public TScriptValue {
 public:
  TASMDataItem() = default;
  TASMDataItem(const TASMDataItem& other) = default;
  TASMDataItem& operator=(const TASMDataItem& other) = default;

  // Copies every field of the source, the wait record included; nil changes nothing.
  void Assign(const TASMDataItem* source) {
    if (source && source != this) *this = *source;
  }

  bool Predefined = false;  // cells of the predefined variables
  TWaitStruct Wait;         // with tag 7
};

using TASMDataItemPtr = std::shared_ptr<TASMDataItem>;

// An owning list of cells, first cell at position 0. Every position is
// checked: a position outside the list raises ERangeError.
class TASMDataList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  TASMDataItem& operator[](int position) const { return *Item(position); }
  const TASMDataItemPtr& Item(int position) const;

  // Appends a new empty cell and answers it.
  TASMDataItem& Add();
  // Appends a copy of the cell.
  TASMDataItem& Add(const TASMDataItem& value);
  // Appends the cell itself (shared).
  void AddShared(TASMDataItemPtr item);
  // Inserts the cell itself at the position (0..Count).
  void Insert(int position, TASMDataItemPtr item);
  void Delete(int position);
  void Clear() { items_.clear(); }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<TASMDataItemPtr> items_;
};

// The arguments that a script call hands to an object, first argument first.
class TCoreProcArgList : public TASMDataList {};
// The results that an object appends for a script call.
class TCoreProcRetValueList : public TASMDataList {};

}  // namespace kes::script
