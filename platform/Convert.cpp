#include "platform/Convert.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::platform {

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

namespace {

bool ParseInt64(std::string_view s, int64_t& out) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  // Accumulate as a negative number so INT64_MIN fits.
  int64_t acc = 0;
  const int64_t lim = std::numeric_limits<int64_t>::min();
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (acc < (lim + d) / base) return false;
    acc = acc * base - d;
  }
  if (!neg) {
    if (acc == lim) return false;
    acc = -acc;
  }
  out = acc;
  return true;
}

[[noreturn]] void BadInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace

bool TryStrToInt64(std::string_view text, int64_t& value) { return ParseInt64(text, value); }

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v;
  if (!ParseInt64(text, v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t v;
  if (!TryStrToInt(text, v)) BadInteger(text);
  return v;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) BadInteger(text);
  return v;
}

int32_t StrToIntDef(std::string_view text, int32_t def) {
  int32_t v;
  return TryStrToInt(text, v) ? v : def;
}

int64_t StrToInt64Def(std::string_view text, int64_t def) {
  int64_t v;
  return TryStrToInt64(text, v) ? v : def;
}

bool TryStrToFloat(std::string_view text, double& value, char decimalSeparator) {
  std::string s = Trim(text);
  if (s.empty()) return false;
  // Validate the shape ourselves: strtod would also take hex, "inf" and the
  // C locale's separator, none of which the design's texts use.
  std::string c;
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') c += s[i++];
  bool digits = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') c += s[i++], digits = true;
  if (i < s.size() && s[i] == decimalSeparator) {
    c += '.';
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') c += s[i++], digits = true;
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    c += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) c += s[i++];
    bool expDigits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') c += s[i++], expDigits = true;
    if (!expDigits) return false;
  }
  if (i != s.size()) return false;
  errno = 0;
  double v = std::strtod(c.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(v)) return false;
  value = v;
  return true;
}

double StrToFloat(std::string_view text, char decimalSeparator) {
  double v;
  if (!TryStrToFloat(text, v, decimalSeparator))
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return v;
}

bool TryStrToBool(std::string_view text, bool& value) {
  if (SameText(text, "True")) return value = true, true;
  if (SameText(text, "False")) return value = false, true;
  double d;
  if (TryStrToFloat(text, d, '.') || TryStrToFloat(text, d, FormatSettings().DecimalSeparator)) {
    value = d != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view text) {
  bool v;
  if (!TryStrToBool(text, v))
    throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
  return v;
}

std::string BoolToStr(bool value) { return value ? "True" : "False"; }

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string IntToHex(uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

std::string FloatToStr(double value, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  // 15 significant digits, then trailing zeros dropped.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", value);
  std::string s(buf);
  std::size_t e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  std::string mant = s.substr(0, e);
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  if (exp < -5 || exp >= 15) {
    out += digits[0];
    if (digits.size() > 1) {
      out += decimalSeparator;
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exp);
  } else if (exp < 0) {
    out += '0';
    out += decimalSeparator;
    out += std::string(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else {
    std::size_t intLen = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= intLen) {
      out += digits + std::string(intLen - digits.size(), '0');
    } else {
      out += digits.substr(0, intLen);
      out += decimalSeparator;
      out += digits.substr(intLen);
    }
  }
  return out;
}

}  // namespace kes::platform
