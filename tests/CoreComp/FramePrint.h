// Frame helpers of the tests: hex dumps in GoogleTest's messages, and a frame
// with its check byte appended.
#pragma once

#include <ostream>

#include "CoreComp/Crc8.h"
#include "CoreComp/Frame.h"

inline void PrintTo(const TFrame& f, std::ostream* os) {
  *os << "[" << f.Hex() << "]";
}

inline TFrame Sealed(TFrame f) {
  f.Append(Crc8Direct(f.Data(), f.Length()));
  return f;
}
