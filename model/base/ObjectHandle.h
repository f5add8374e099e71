// A reference to a model object that may die while it is held: the object's
// GUID and kind, looked up again in the object registry whenever the object
// is wanted. Holders that neither own nor observe an object (a pending device
// action waiting for its answer, a key's list of devices with a pending
// write) keep one of these instead of a pointer, so an object freed by a
// configuration reload is found missing, never dereferenced.
//
// Only objects with a registry slot (type codes below 101 at construction)
// can be found again; the handle of any other object resolves to nil.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "script/AbstractRSObj.h"

namespace kes::model {

struct TObjectHandle {
  std::string Guid;
  int32_t Kind = 0;

  // The handle of the object; an empty handle for nil.
  static TObjectHandle Of(const script::TAbstractRSObj* object);
  bool Empty() const { return Guid.empty(); }
  // The live object with that GUID and kind; nil when it is gone, when it
  // has changed its kind, or while there is no registry.
  script::TAbstractRSObj* Resolve() const;

  friend bool operator==(const TObjectHandle&, const TObjectHandle&) = default;
};

}  // namespace kes::model
