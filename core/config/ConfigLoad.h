// What the configuration load reads besides the tables: the analogue
// statistics settings of "cursys.ini" and "statconf.ini", and the dotted
// IPv4 form the XML base stores in the address fields of tables 9 and 11.
// The load itself is TfrmKesCore::LoadConfiguration (core/config/ConfigLoad.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kes::core {

// The dotted IPv4 text a.b.c.d as a + b*256 + c*65536 + d*16777216: the first
// number in the lowest byte. Anything but four decimal numbers of 0..255
// joined by dots gives 0.
std::uint32_t IpStrToInt(std::string_view text);

struct TLoadSettings {
  // "cursys.ini", section "ARMPars".
  bool StatisticsOff = true;      // par1000: statistics collected only when false
  std::int32_t StatisticsMs = 1;  // par1001: least interval between two deliveries
  std::int32_t Threshold = 5;     // par1002: change threshold of element type 6
  // "statconf.ini", section "CORE": handed unchanged to the lines.
  bool Block = false;
  bool SecBlock = false;
  bool Only27 = true;
};

// The settings of the two files in `folder` (with its trailing separator).
// Without "cursys.ini": statistics off, 300 ms, threshold 5; a file that
// lacks a value gives that value's default; without "statconf.ini" its
// defaults.
TLoadSettings ReadLoadSettings(const std::string& folder);

// The element type whose loops change their analogue value by the
// configured threshold; every other type by 1.
inline constexpr std::int32_t kThresholdElementType = 6;

}  // namespace kes::core
