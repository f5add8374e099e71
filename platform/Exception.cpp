/*
 * Builds exception and message texts: an operating-system error with errno's wording, and
 * printf-style strings measured first, then written.
 */
#include "platform/Exception.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kes::platform {

EOSError::EOSError(std::string_view what, int error)
    : Exception(std::string(what) + ": " + std::strerror(error)), error_(error) {}

std::string Format(const char* fmt, ...) {
  // The measuring call uses up its argument list, so it gets a copy and ap stays fresh for the
  // writing call.
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(ap);
  return out;
}

}  // namespace kes::platform
