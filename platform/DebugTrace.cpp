#include "platform/DebugTrace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Text.h"

namespace kes::platform {

bool DebugTraceEnabled() {
  static const bool enabled = std::getenv("KESCORE_DEBUG") != nullptr;
  return enabled;
}

void DebugTrace(std::string_view line) {
  if (!DebugTraceEnabled()) return;
  // One write per line, so lines of several threads do not interleave.
  const std::string text = AnsiToUtf8(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace kes::platform
