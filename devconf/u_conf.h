// The configuration unit's small routines: packed version ranges and two
// texts. Device versions are the version times 100 (1.20 is 120); a packed
// range holds the lowest version in its low 16 bits and the highest in its
// high 16 bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kes::devconf {

// The design's range lists are arrays of at most this many entries; longer
// lists are read that far. Entries.
inline constexpr std::size_t kMaxVersionRanges = 255;

uint32_t MakeVersionRange(uint16_t minVersion, uint16_t maxVersion);
// min <= version <= max for any range of the list.
bool VersionInRanges(int version, std::span<const uint32_t> ranges);
// VersionInRanges, or the version equals one of `versions`.
bool VersionInRangesOrList(int version, std::span<const uint32_t> ranges,
                           std::span<const int> versions);

// true: "Да"; false: the language text UCN_0.
std::string BoolToYesText(bool value);
// The item at `index` (from 0) when there is one, else the language text UCN_1.
std::string EnumItemText(const std::vector<std::string>& names, int index);

}  // namespace kes::devconf
