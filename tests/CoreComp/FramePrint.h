// GoogleTest prints frames as hex dumps.
#pragma once

#include <ostream>

#include "CoreComp/Frame.h"

inline void PrintTo(const TFrame& f, std::ostream* os) { *os << "[" << f.Hex() << "]"; }
