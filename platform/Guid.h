// GUIDs in the design's text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
#pragma once

#include <string>
#include <string_view>

namespace kes::platform {

// A new random GUID in braces, upper case.
std::string CreateGuidString();
// Whether the text is a GUID in that form (either case of the hex digits).
bool IsGuidString(std::string_view text);

}  // namespace kes::platform
