// The exception base of the core. Messages are Windows-1251 text, as the
// design's messages are shown to operators and sent to peers (fault strings).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kes::platform {

class Exception : public std::runtime_error {
 public:
  explicit Exception(std::string_view message) : std::runtime_error(std::string(message)) {}
  // The message, Windows-1251.
  std::string Message() const { return what(); }
};

// A text that is not a number, date or boolean of the expected form.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A value outside the range its receiver accepts ("Range check error").
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

// The silent exception: an operation given up on purpose. It is no fault, so
// the crash report does not record it; the program ends with exit code 0.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// An operating-system call failed; the message names the call and errno's text.
class EOSError : public Exception {
 public:
  EOSError(std::string_view what, int error);
  int ErrorCode() const { return error_; }

 private:
  int error_;
};

// printf-style formatting into a std::string (the design's Format calls).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kes::platform
