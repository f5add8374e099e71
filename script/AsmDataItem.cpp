// The wait record of a pending cell and the checked cell lists of call
// arguments and results.
#include "script/AsmDataItem.h"

#include "platform/Exception.h"

namespace kes::script {

using platform::ERangeError;
using platform::Format;

// Copies and publishes the answer of a pending cell between threads, and keeps the checked lists
// that own their cells by shared pointer. In each writer of a finished answer the fields go in
// under the lock and the done flag is stored after them, so a reader that loads done first and
// then takes the answer sees it whole.
TWaitStruct& TWaitStruct::operator=(const TWaitStruct& other) {
  if (this == &other) return *this;
  // Done first: a copy that says done then carries the answer it saw.
  const int32_t done = other.Done();
  // Take releases the other record's lock before this one's is taken. The two are never held
  // together, so two threads that copy records into each other cannot deadlock.
  TWaitAnswer answer = other.Take();
  TimeOut = other.TimeOut;
  {
    std::lock_guard<std::mutex> guard(lock_);
    answer_ = std::move(answer);
  }
  done_.store(done, std::memory_order_release);
  return *this;
}

void TWaitStruct::Answer(const TWaitAnswer& answer, int32_t done) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    answer_ = answer;
  }
  done_.store(done, std::memory_order_release);
}

void TWaitStruct::SetAnswerType(uint8_t type) {
  std::lock_guard<std::mutex> guard(lock_);
  answer_.AnswerType = type;
}

TWaitAnswer TWaitStruct::Take() const {
  std::lock_guard<std::mutex> guard(lock_);
  return answer_;
}

void TWaitStruct::Reset() {
  TimeOut = 0;
  // Done drops before the answer is cleared, so a reader that takes the cleared fields then reads
  // done as zero.
  done_.store(0, std::memory_order_release);
  std::lock_guard<std::mutex> guard(lock_);
  answer_ = TWaitAnswer();
}

const TASMDataItemPtr& TASMDataList::Item(int position) const {
  if (position < 0 || position >= Count())
    throw ERangeError(Format("List index out of bounds (%d)", position));
  return items_[position];
}

TASMDataItem& TASMDataList::Add() {
  items_.push_back(std::make_shared<TASMDataItem>());
  return *items_.back();
}

TASMDataItem& TASMDataList::Add(const TASMDataItem& value) {
  items_.push_back(std::make_shared<TASMDataItem>(value));
  return *items_.back();
}

void TASMDataList::AddShared(TASMDataItemPtr item) {
  // A null pointer becomes a new empty cell, here and in Insert, because operator[] dereferences
  // entries without a test.
  if (!item) item = std::make_shared<TASMDataItem>();
  items_.push_back(std::move(item));
}

void TASMDataList::Insert(int position, TASMDataItemPtr item) {
  // Count() itself is allowed and appends: with three cells, position 3 puts the new one last and
  // 4 raises.
  if (position < 0 || position > Count())
    throw ERangeError(Format("List index out of bounds (%d)", position));
  if (!item) item = std::make_shared<TASMDataItem>();
  items_.insert(items_.begin() + position, std::move(item));
}

void TASMDataList::Delete(int position) {
  // Called for its range check alone, before erase could meet a bad iterator.
  Item(position);
  items_.erase(items_.begin() + position);
}

}  // namespace kes::script
