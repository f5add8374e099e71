/*
 * Builds a text from a format and typed arguments, or falls back to the bare format with the
 * arguments appended. FormatChecked hands pointers to its arguments to TryFormat, which walks the
 * format once, parses each conversion and has Convert check the argument's kind before making the
 * digits or text; Pad then applies the width. The first conversion that fails ends the attempt,
 * and the partial output is discarded.
 */
#include "devconf/CheckedFormat.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/Convert.h"

namespace kes::devconf {

TFormatArg::TFormatArg(const TFormatArg& other)
    : kind_(other.kind_),
      int_(other.int_),
      wide_(other.wide_),
      real_(other.real_),
      text_(other.text_),
      char_(other.char_) {
  // A char argument's view points into its own object, so the copied view is moved to this
  // object's char_; otherwise it would dangle once the source is gone.
  if (other.text_.data() == &other.char_) text_ = std::string_view(&char_, 1);
}

std::string TFormatArg::Shown() const {
  switch (kind_) {
    case Kind::Integer:
      return std::to_string(int_);
    case Kind::Real:
      return platform::FloatToStr(real_);
    case Kind::Text:
      return std::string(text_);
  }
  return {};
}

namespace {

// Widths and precisions above this are refused as malformed: a format from a
// file must not make us build a text of gigabytes. Characters.
constexpr int kMaxWidth = 1024;

std::string Pad(std::string s, int width, bool left) {
  if (width > static_cast<int>(s.size())) {
    std::string fill(static_cast<std::size_t>(width) - s.size(), ' ');
    s = left ? s + fill : fill + s;
  }
  return s;
}

// Digits with at least `precision` of them (zeros in front), sign first.
std::string MinDigits(std::string digits, bool negative, int precision) {
  if (precision > static_cast<int>(digits.size()))
    digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

std::string Real(char type, double v, int precision) {
  char buf[kMaxWidth + 400];
  char conversion[8] = {'%', '.', '*', type == 'n' ? 'f' : type, 0};
  if (precision < 0) precision = type == 'g' ? 15 : 2;
  if (!std::isfinite(v)) return platform::FloatToStr(v);
  // The buffer suffices: the largest double in fixed form takes 309 digits, and with sign, point
  // and 1024 decimals that is 1335 characters of 1424.
  std::snprintf(buf, sizeof buf, conversion, precision, v);
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = platform::FormatSettings().DecimalSeparator;
  return s;
}

// One conversion; nullopt when it cannot be made.
std::optional<std::string> Convert(char type, const TFormatArg& a, int precision) {
  using Kind = TFormatArg::Kind;
  switch (type) {
    case 'd':
      if (a.ArgKind() != Kind::Integer) return std::nullopt;
      {
        // Negating in unsigned arithmetic keeps the lowest int64 value valid, whose magnitude,
        // 2^63, does not fit a signed one.
        uint64_t mag = a.Integer() < 0 ? 0 - static_cast<uint64_t>(a.Integer())
                                       : static_cast<uint64_t>(a.Integer());
        return MinDigits(std::to_string(mag), a.Integer() < 0, precision);
      }
    case 'u':
    case 'x': {
      if (a.ArgKind() != Kind::Integer) return std::nullopt;
      uint64_t u = static_cast<uint64_t>(a.Integer());
      // A 32-bit -1 was widened with its sign; the mask brings it back to 4294967295, or FFFFFFFF
      // in hex.
      if (!a.Wide()) u &= 0xFFFFFFFFu;
      return MinDigits(type == 'u' ? std::to_string(u) : platform::IntToHex(u, 1), false,
                       precision);
    }
    case 's': {
      if (a.ArgKind() != Kind::Text) return std::nullopt;
      std::string_view t = a.Text();
      if (precision >= 0 && static_cast<std::size_t>(precision) < t.size())
        t = t.substr(0, static_cast<std::size_t>(precision));
      return std::string(t);
    }
    case 'f':
    case 'e':
    case 'g':
    case 'n':
      if (a.ArgKind() != Kind::Real) return std::nullopt;
      return Real(type, a.Real(), precision);
  }
  return std::nullopt;
}

// False means either no digits, with i unmoved, or a value above kMaxWidth, with i moved on; the
// width step tells the two apart by i. Checking after each digit also keeps out from overflowing.
bool ReadNumber(std::string_view f, std::size_t& i, int& out) {
  std::size_t start = i;
  out = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    out = out * 10 + (f[i++] - '0');
    if (out > kMaxWidth) return false;
  }
  return i > start;
}

std::optional<std::string> TryFormat(std::string_view f,
                                     const std::vector<const TFormatArg*>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < f.size();) {
    char c = f[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i < f.size() && f[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index ":"] ["-"] [width] ["." precision] type
    int number = 0;
    // Digits may be an index or a width, known only by the colon: in "%5d" the 5 is read, no colon
    // follows, and i goes back so that it is read again as width.
    std::size_t save = i;
    if (ReadNumber(f, i, number) && i < f.size() && f[i] == ':') {
      // An index also moves the running position: after "%1:s" a plain "%s" takes argument 2,
      // counted from 0.
      next = static_cast<std::size_t>(number);
      ++i;
    } else {
      i = save;
    }
    bool left = false;
    if (i < f.size() && f[i] == '-') left = true, ++i;
    int width = 0, precision = -1;
    save = i;
    if (!ReadNumber(f, i, width) && i != save) return std::nullopt;
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (!ReadNumber(f, i, precision)) return std::nullopt;
    }
    if (i >= f.size() || next >= args.size()) return std::nullopt;
    char type = static_cast<char>(f[i++] | 0x20);  // the type letter in any case
    std::optional<std::string> s = Convert(type, *args[next++], precision);
    if (!s) return std::nullopt;
    out += Pad(std::move(*s), width, left);
  }
  return out;
}

}  // namespace

std::string FormatChecked(std::string_view format, std::initializer_list<TFormatArg> args) {
  std::vector<const TFormatArg*> list;
  for (const TFormatArg& a : args) list.push_back(&a);
  if (std::optional<std::string> s = TryFormat(format, list)) return *s;
  // For example, "%s" with the integer 5 gives "%s 5".
  std::string out(format);
  for (const TFormatArg& a : args) out += " " + a.Shown();
  return out;
}

}  // namespace kes::devconf
