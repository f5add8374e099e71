/*
 * Packs version bounds into one number, tests versions against such ranges, and supplies display
 * texts for flags and list items.
 */
#include "devconf/u_conf.h"

#include <algorithm>

#include "devconf/DMLang.h"
#include "platform/Text.h"

namespace kes::devconf {

uint32_t MakeVersionRange(uint16_t minVersion, uint16_t maxVersion) {
  // Versions 120 to 205 pack as 205 * 65536 + 120 = 13435000.
  return static_cast<uint32_t>(minVersion) | (static_cast<uint32_t>(maxVersion) << 16);
}

bool VersionInRanges(int version, std::span<const uint32_t> ranges) {
  // An empty list matches nothing, and neither does a range whose low half exceeds its high half.
  for (uint32_t r : ranges.first(std::min(ranges.size(), kMaxVersionRanges)))
    if (static_cast<int>(r & 0xFFFF) <= version && version <= static_cast<int>(r >> 16))
      return true;
  return false;
}

bool VersionInRangesOrList(int version, std::span<const uint32_t> ranges,
                           std::span<const int> versions) {
  return VersionInRanges(version, ranges) ||
         std::find(versions.begin(), versions.end(), version) != versions.end();
}

std::string BoolToYesText(bool value) {
  return value ? std::string("Да"_w) : LangText("UCN_0");
}

std::string EnumItemText(const std::vector<std::string>& names, int index) {
  // The sign is tested first, since the cast would turn -1 into a huge position.
  if (index >= 0 && static_cast<std::size_t>(index) < names.size())
    return names[static_cast<std::size_t>(index)];
  return LangText("UCN_1");
}

}  // namespace kes::devconf
