// Plain lists of model objects (dynamic arrays of references): removal
// moves the last entry into the freed position. Main thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "script/AbstractRSObj.h"

namespace kes::model {

// Removes the entry that is the object, matched by address alone (a dying
// object's virtual operations already answer as the base); false when the
// object is not listed.
template <class T>
bool RemoveMovingLast(std::vector<T*>& list, const script::TAbstractRSObj* object) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (static_cast<const script::TAbstractRSObj*>(list[i]) == object) {
      list[i] = list.back();
      list.pop_back();
      return true;
    }
  }
  return false;
}

}  // namespace kes::model
