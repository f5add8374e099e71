// The copy protocol and the owning list shape every plan class shares.
#pragma once

#include <memory>
#include <typeinfo>
#include <vector>

#include "platform/Exception.h"

namespace kes::model {

class TPlanPersistent {
 public:
  virtual ~TPlanPersistent() = default;
  // Copies every field (a list: every item) of a source of the same class;
  // a source of any other class changes nothing.
  virtual void Assign(const TPlanPersistent& source) = 0;
};

// Owns its items; shrinking frees the last ones.
template <class T>
class TPlanList : public TPlanPersistent {
 public:
  TPlanList() = default;
  TPlanList(const TPlanList&) = delete;
  TPlanList& operator=(const TPlanList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // New items are made with their defaults, then prepared by the list.
  void SetCount(int count) {
    if (count < 0) throw platform::ERangeError("Range check error");
    if (count < Count()) {
      items_.resize(static_cast<std::size_t>(count));
      return;
    }
    items_.reserve(static_cast<std::size_t>(count));
    while (Count() < count) {
      items_.push_back(std::make_unique<T>());
      Prepare(*items_.back(), Count() - 1);
    }
  }
  // An index outside the list raises.
  T& Item(int index) const {
    if (index < 0 || index >= Count()) IndexError();
    return *items_[static_cast<std::size_t>(index)];
  }
  // SetCount to the source's count, then each item assigned from its peer.
  void Assign(const TPlanPersistent& source) override {
    if (typeid(source) != typeid(*this)) return;
    const auto& from = static_cast<const TPlanList&>(source);
    SetCount(from.Count());
    for (int i = 0; i < Count(); ++i) Item(i).Assign(from.Item(i));
    Assigned();
  }

 protected:
  virtual void Prepare(T& /*item*/, int /*index*/) {}
  virtual void Assigned() {}
  [[noreturn]] virtual void IndexError() const { throw platform::ERangeError("Range check error"); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace kes::model
