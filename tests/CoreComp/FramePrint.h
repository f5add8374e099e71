// Frame helpers of the tests: hex dumps in GoogleTest's messages, and a frame
// with its check byte appended.
#pragma once

#include <ostream>

#include "CoreComp/Crc8.h"
#include "CoreComp/Frame.h"

// Beside TFrame, so that GoogleTest finds it by argument-dependent lookup.
namespace kes::lines {
inline void PrintTo(const TFrame& f, std::ostream* os) {
  *os << "[" << f.Hex() << "]";
}
}  // namespace kes::lines

inline kes::lines::TFrame Sealed(kes::lines::TFrame f) {
  f.Append(kes::lines::Crc8Direct(f.Data(), f.Length()));
  return f;
}
