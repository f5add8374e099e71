// The stored form of key and password codes that the operator shell hands to
// the core: escape pairs (0xFE and a selector) for the bytes a short string
// of the shell cannot carry, and a flag for codes stored as differences of
// consecutive bytes. Used by the key objects and the base-table readers.
#pragma once

#include <string>
#include <string_view>

namespace kes::devconf {

// Bit of the code flags: the code is stored as byte differences.
inline constexpr int kCodeDifferenceForm = 0x40;

// 0xFE 1..5 become 0x00, 0xFE, blank, backslash, line feed. After 0xFE any
// other selector loses the 0xFE and stays an ordinary byte; a 0xFE at the
// end is dropped.
std::string ExpandEscapes(std::string_view stored);

// The code text: the stored bytes (escapes expanded unless `raw`) without the
// first byte, or, in the difference form, character k = t[k+1] - t[k]
// modulo 256. Fewer than two bytes give an empty text.
std::string CodeToText(std::string_view stored, int flags, bool raw);

}  // namespace kes::devconf
