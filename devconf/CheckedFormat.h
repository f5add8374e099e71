// The formatter for texts that come from outside the program (language
// texts used as formats). Every conversion of the format is checked against
// the kind of its argument before anything is formatted: a text from a file
// can never make the formatter read an argument as something it is not, as
// the platform's printf-style Format would.
//
// Conversions: "%" [index ":"] ["-"] [width] ["." precision] type, with the
// types d (decimal), u (unsigned), x (upper-case hex) for integer arguments,
// s for texts, f, e, g and n for reals; "%%" is a percent sign. A conversion
// of another form, one whose argument is missing or of another kind, gives
// the format as it stands followed by every argument, each after a blank.
// Arguments the format does not use are ignored.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kes::devconf {

class TFormatArg {
 public:
  enum class Kind { Integer, Real, Text };

  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) TFormatArg(T v)
      : kind_(Kind::Integer), int_(static_cast<int64_t>(v)), wide_(sizeof(T) > 4) {}
  TFormatArg(double v) : kind_(Kind::Real), real_(v) {}
  TFormatArg(char c) : kind_(Kind::Text), text_(&char_, 1), char_(c) {}
  TFormatArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
  TFormatArg(const std::string& v) : kind_(Kind::Text), text_(v) {}
  TFormatArg(const char* v) : kind_(Kind::Text), text_(v ? v : "") {}
  TFormatArg(bool) = delete;
  TFormatArg(const TFormatArg& other);
  TFormatArg& operator=(const TFormatArg&) = delete;

  Kind ArgKind() const { return kind_; }
  int64_t Integer() const { return int_; }
  // Whether the integer came from a 64-bit type (%u and %x of a negative
  // value use 64 bits then, 32 otherwise).
  bool Wide() const { return wide_; }
  double Real() const { return real_; }
  std::string_view Text() const { return text_; }
  // The argument as the fallback shows it.
  std::string Shown() const;

 private:
  Kind kind_;
  int64_t int_ = 0;
  bool wide_ = false;
  double real_ = 0;
  std::string_view text_;
  char char_ = 0;
};

std::string FormatChecked(std::string_view format, std::initializer_list<TFormatArg> args);

}  // namespace kes::devconf
