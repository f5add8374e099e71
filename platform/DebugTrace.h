// The debugger output of the core: short trace lines for a developer
// following traffic or a protocol by hand. A line goes to stderr (as UTF-8)
// while the environment variable KESCORE_DEBUG is set, and nowhere
// otherwise; it is never a log file. Any thread.
#pragma once

#include <string_view>

namespace kes::platform {

// One line of Windows-1251 text; the line break is added.
void DebugTrace(std::string_view line);
// Whether DebugTrace writes anything (KESCORE_DEBUG set, read once).
bool DebugTraceEnabled();

}  // namespace kes::platform
