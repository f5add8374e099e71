// Checked conversions where the design's range checks and typed lookups raise
// instead of reading a wrong value: a narrowing that does not fit, and an
// item of a foreign class where a typed lookup expects its own.
#pragma once

#include <concepts>
#include <utility>

#include "platform/Exception.h"

namespace kes::platform {

// An object of another class than the one a typed lookup or cast expects.
class EInvalidCast : public Exception {
 public:
  EInvalidCast() : Exception("Invalid class typecast") {}
};

// The value as T, or ERangeError("Range check error") when T cannot hold it.
// Byte truncations that the design asks for stay plain casts; this is for the
// places where a value out of range is an error.
template <std::integral T, std::integral V>
T RangeChecked(V value) {
  if (!std::in_range<T>(value)) throw ERangeError("Range check error");
  return static_cast<T>(value);
}

// The object as T*, nil for nil, EInvalidCast for an object of a foreign class.
template <class T, class U>
T* CheckedCast(U* object) {
  if (!object) return nullptr;
  T* typed = dynamic_cast<T*>(object);
  if (!typed) throw EInvalidCast();
  return typed;
}

}  // namespace kes::platform
