// The device type codes that the configuration and the key lists tell apart
// (numbers of the installation's device-type table).
#pragma once

#include <cstdint>

namespace kes::devconf {

inline constexpr uint8_t kTypeQ715_4 = 4;
inline constexpr uint8_t kTypeIT = 8;  // Q715-ИТ
inline constexpr uint8_t kTypeKDL = 9;
inline constexpr uint8_t kTypeBI = 10;
inline constexpr uint8_t kTypeQ715_2 = 16;
inline constexpr uint8_t kType19 = 19;
inline constexpr uint8_t kTypePT = 22;
inline constexpr uint8_t kType24 = 24;
inline constexpr uint8_t kTypeTrivon20M = 26;
inline constexpr uint8_t kTypeTrivon10 = 34;
inline constexpr uint8_t kType37 = 37;

}  // namespace kes::devconf
