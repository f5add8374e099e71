// Base64 in the MIME form the design's peers use.
#pragma once

#include <string>
#include <string_view>

namespace kes::platform {

// Lines of 76 characters (57 input bytes each) separated by CR LF, with no
// line break after the last line. `lineBreaks` false gives one unbroken line.
std::string EncodeBase64(std::string_view bytes, bool lineBreaks = true);
// Skips every character outside the alphabet (line breaks, blanks, garbage);
// stops at the first '='.
std::string DecodeBase64(std::string_view text);

}  // namespace kes::platform
