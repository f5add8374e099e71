// Helpers shared by the linking steps of the configuration load
// (core/config/LinkElements.cpp, core/config/LinkPartitions.cpp, core/config/LinkAccess.cpp,
// core/config/LinkScenarios.cpp): typed slots of the model arrays (which the event
// road and the shell handlers read through too), the configuration key of a
// record, the texts of the reports and the first-match index by ID the long
// tables are looked up through.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/base/OwnerRsObj.h"
#include "model/base/TranslateEvent.h"
#include "script/CoreCollection.h"

namespace kes::core::link {

using script::TCoreItems;

// The configuration key of record `position` of table `table`: the table in
// the low 32 bits, the position in the high 32 bits.
inline std::int64_t ConfigKey(int table, std::size_t position) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(position) << 32 |
                                   static_cast<std::uint32_t>(table));
}

// The object in slot `position` when it is a T; nil outside the array.
template <class T>
T* At(const TCoreItems& items, std::int64_t position) {
  if (!items || position < 0 || position >= static_cast<std::int64_t>(items->size()))
    return nullptr;
  return dynamic_cast<T*>((*items)[static_cast<std::size_t>(position)]);
}

// Empties the object's event renames before a load gives it its own again.
inline void ClearTranslations(model::TOwnerRsObj& object) {
  if (object.TranslateTable() != nullptr) object.TranslateTable()->Clear();
}

// The first T of the array with that ID; nil when none.
template <class T>
T* FirstWithID(const TCoreItems& items, std::int32_t id) {
  if (!items) return nullptr;
  for (auto* item : *items)
    if (item != nullptr && item->ID() == id)
      if (auto* object = dynamic_cast<T*>(item)) return object;
  return nullptr;
}

// A report text with its "%d" replaced by the number.
inline std::string WithNumber(std::string_view text, std::int64_t number) {
  std::string line(text);
  const std::size_t at = line.find("%d");
  if (at != std::string::npos) line.replace(at, 2, std::to_string(number));
  return line;
}

// The first object of each ID, as a scan of the array from position 0
// would find it; objects added later are found after the earlier ones.
template <class T>
class TFirstByID {
 public:
  explicit TFirstByID(const TCoreItems& items) {
    if (!items) return;
    for (auto* item : *items)
      if (auto* object = dynamic_cast<T*>(item)) Add(object);
  }
  void Add(T* object) { map_.try_emplace(object->ID(), object); }
  T* Find(std::int32_t id) const {
    const auto it = map_.find(id);
    return it == map_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::int32_t, T*> map_;
};

}  // namespace kes::core::link
