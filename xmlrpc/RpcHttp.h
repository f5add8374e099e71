// Header lines of the HTTP exchange, read alike by the server and the client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Convert.h"
#include "platform/Text.h"

namespace kes::rpc {

using platform::SameText;
using platform::Trim;
using platform::TryStrToInt64;

// The trimmed value of a header whose name (with its colon) starts the line,
// in any case, as HTTP requires; false for other lines.
inline bool HeaderValue(const std::string& line, std::string_view name, std::string& value) {
  if (line.size() < name.size() || !SameText(std::string_view(line).substr(0, name.size()), name))
    return false;
  value = Trim(std::string_view(line).substr(name.size()));
  return true;
}

// A Content-Length value as a number; -1 when it cannot be read.
inline int64_t ContentLengthOf(const std::string& value) {
  int64_t n;
  return TryStrToInt64(value, n) ? n : -1;
}

}  // namespace kes::rpc
