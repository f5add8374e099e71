/*
 * Converts a tagged value between its types. type_ tells where the payload lies: int_ for
 * booleans, words and integers, real_ for doubles and dates, text_ for strings. The As... methods
 * give the requested C++ type or throw through CannotConvert, and AsType calls them and wraps the
 * result under the new tag. Empty converts to zero, false or empty text, whereas null makes each
 * As... method throw.
 */
#include "platform/Variant.h"

#include <cmath>
#include <limits>

#include "platform/Convert.h"
#include "platform/Text.h"

namespace kes::platform {

namespace {

// Reads at most maxDigits digits and leaves i just past them; false when there is none. The limit
// also keeps out from overflowing. Surplus digits stay for the caller to reject: in a year "20245"
// it takes 2024, and the 5 then fails the test for a blank.
bool ReadNumber(std::string_view s, std::size_t& i, int maxDigits, int& out) {
  std::size_t start = i;
  out = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && static_cast<int>(i - start) < maxDigits)
    out = out * 10 + (s[i++] - '0');
  return i > start;
}

// The short date, optionally followed by a blank and the time (hours and
// minutes, seconds optional), with the separators of the settings.
bool TryTextToDateTime(std::string_view text, TDateTime& out) {
  const TFormatSettings& fs = FormatSettings();
  std::string s = Trim(text);
  std::size_t i = 0;
  int d, m, y;
  // The bounds test must precede s[i++], which both checks the separator and steps over it.
  if (!ReadNumber(s, i, 2, d) || i >= s.size() || s[i++] != fs.DateSeparator) return false;
  if (!ReadNumber(s, i, 2, m) || i >= s.size() || s[i++] != fs.DateSeparator) return false;
  // The number of digits typed decides the century, not the value: "49" gives 2049 and "50" gives
  // 1950, but "0049" stays 49.
  std::size_t yearStart = i;
  if (!ReadNumber(s, i, 4, y)) return false;
  // Two-digit years: the century window of the design's settings.
  if (i - yearStart <= 2) y += y < 50 ? 2000 : 1900;
  TDateTime date;
  if (!TryEncodeDate(y, m, d, date)) return false;
  int h = 0, n = 0, sec = 0;
  // Text ending after the year means midnight. Trim has removed trailing blanks, so anything left
  // must be a time.
  if (i < s.size()) {
    if (s[i++] != ' ') return false;
    while (i < s.size() && s[i] == ' ') ++i;
    if (!ReadNumber(s, i, 2, h) || i >= s.size() || s[i++] != fs.TimeSeparator) return false;
    if (!ReadNumber(s, i, 2, n)) return false;
    if (i < s.size()) {
      // Seconds must end the text; anything after them refuses the whole value.
      if (s[i++] != fs.TimeSeparator || !ReadNumber(s, i, 2, sec) || i != s.size()) return false;
    }
  }
  // The time is a fraction of a day: 06:00 is 0.25, so day 2 becomes 2.25 and day -2 becomes
  // -2.25.
  TDateTime time;
  if (!TryEncodeTime(h, n, sec, 0, time)) return false;
  // Dates before 1899-12-30 keep the time as a positive fraction away from 0.
  out = date < 0 ? date - time : date + time;
  return true;
}

}  // namespace

std::string VarTypeAsText(uint16_t varType) {
  switch (varType) {
    case varEmpty:
      return "Empty";
    case varNull:
      return "Null";
    case varInteger:
      return "Integer";
    case varDouble:
      return "Double";
    case varDate:
      return "Date";
    case varBoolean:
      return "Boolean";
    case varWord:
      return "Word";
    case varInt64:
      return "Int64";
    case varString:
      return "String";
  }
  // A tag without a name here is shown in hexadecimal, so an error message can still identify it.
  return "$" + IntToHex(varType, 4);
}

TVariant TVariant::Null() {
  TVariant v;
  v.type_ = varNull;
  return v;
}

// Sets the tag directly, because SetInt would label the same number varInteger.
TVariant TVariant::Word(uint16_t w) {
  TVariant v;
  v.type_ = varWord;
  v.int_ = w;
  return v;
}

TVariant TVariant::DateTime(TDateTime dt) {
  TVariant v;
  v.type_ = varDate;
  v.real_ = dt;
  return v;
}

// Keeps the varInt64 tag even for a small number, unlike SetInt.
TVariant TVariant::Int64(int64_t i) {
  TVariant v;
  v.type_ = varInt64;
  v.int_ = i;
  return v;
}

// Picks the narrowest of two tags: 2147483647 is stored as varInteger, 2147483648 as varInt64.
void TVariant::SetInt(int64_t v) {
  int_ = v;
  type_ = v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()
              ? varInteger
              : varInt64;
}

void TVariant::CannotConvert(uint16_t to) const {
  throw EVariantError("Could not convert variant of type (" + VarTypeAsText(type_) +
                      ") into type (" + VarTypeAsText(to) + ")");
}

// Gives the value as a double for AsDouble, AsDateTime and operator==. True counts as -1, as in
// AsInt64. For empty, null and strings it returns false and leaves v unset, so callers deal with
// those first or check the result.
bool TVariant::Numeric(double& v) const {
  switch (type_) {
    case varBoolean:
      v = int_ ? -1.0 : 0.0;
      return true;
    case varInteger:
    case varWord:
    case varInt64:
      v = static_cast<double>(int_);
      return true;
    case varDouble:
    case varDate:
      v = real_;
      return true;
    default:
      return false;
  }
}

int64_t TVariant::AsInt64() const {
  switch (type_) {
    case varEmpty:
      return 0;
    case varBoolean:
      return int_ ? -1 : 0;
    case varInteger:
    case varWord:
    case varInt64:
      return int_;
    case varDouble:
    case varDate: {
      // Beyond ±2^63 (and NaN) there is no integer to give.
      double r = std::nearbyint(real_);
      // The test is negated because NaN fails both comparisons and so ends up refused. The upper
      // bound is excluded since 2^63 is one more than int64_t holds, while -2^63 fits.
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) CannotConvert(varInt64);
      return static_cast<int64_t>(r);
    }
    case varString: {
      int64_t v;
      if (!TryStrToInt64(text_, v)) CannotConvert(varInt64);
      return v;
    }
  }
  // Null arrives here, having no case above.
  CannotConvert(varInt64);
}

int32_t TVariant::AsInteger() const {
  // Strings, null and real numbers are handled here rather than by AsInt64, so that the error
  // names Integer as the target.
  if (type_ == varString) {
    int32_t v;
    if (!TryStrToInt(text_, v)) CannotConvert(varInteger);
    return v;
  }
  if (type_ == varNull) CannotConvert(varInteger);
  if (type_ == varDouble || type_ == varDate) {
    // Rounding comes before the range check, with halves going to the even number in the default
    // mode: 2.5 gives 2 and 3.5 gives 4, while 2147483647.5 becomes 2147483648 and is refused.
    double r = std::nearbyint(real_);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) CannotConvert(varInteger);
    return static_cast<int32_t>(r);
  }
  int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    CannotConvert(varInteger);
  return static_cast<int32_t>(v);
}

uint16_t TVariant::AsWord() const {
  if (type_ == varNull) CannotConvert(varWord);
  int64_t v;
  if (type_ == varString) {
    if (!TryStrToInt64(text_, v)) CannotConvert(varWord);
  } else if (type_ == varDouble || type_ == varDate) {
    double r = std::nearbyint(real_);
    // Checked after rounding: -0.4 becomes zero and passes, 65535.5 becomes 65536 and is refused.
    if (!(r >= 0 && r <= 65535)) CannotConvert(varWord);
    v = static_cast<int64_t>(r);
  } else {
    v = AsInt64();
  }
  // Strings and the integer kinds get their range check only here.
  if (v < 0 || v > 0xFFFF) CannotConvert(varWord);
  return static_cast<uint16_t>(v);
}

double TVariant::AsDouble() const {
  if (type_ == varEmpty) return 0;
  if (type_ == varString) {
    double v;
    if (!TryStrToFloat(text_, v)) CannotConvert(varDouble);
    return v;
  }
  double v;
  if (!Numeric(v)) CannotConvert(varDouble);
  return v;
}

TDateTime TVariant::AsDateTime() const {
  if (type_ == varEmpty) return 0;
  if (type_ == varString) {
    TDateTime v;
    if (!TryTextToDateTime(text_, v)) CannotConvert(varDate);
    return v;
  }
  double v;
  // A number is taken as a day count unchanged, so 1.5 is noon of day 1.
  if (!Numeric(v)) CannotConvert(varDate);
  return v;
}

bool TVariant::AsBoolean() const {
  switch (type_) {
    case varEmpty:
      return false;
    case varString: {
      bool v;
      if (!TryStrToBool(text_, v)) CannotConvert(varBoolean);
      return v;
    }
    case varNull:
      // Throws, so control does not run on into the next case.
      CannotConvert(varBoolean);
    case varDouble:
    case varDate:
      return real_ != 0;
    default:
      return int_ != 0;
  }
}

std::string TVariant::AsString() const {
  switch (type_) {
    case varEmpty:
      return std::string();
    case varNull:
      CannotConvert(varString);
    case varBoolean:
      return BoolToStr(int_ != 0);
    case varInteger:
    case varWord:
    case varInt64:
      return IntToStr(int_);
    case varDouble:
      return FloatToStr(real_);
    case varDate: {
      const TFormatSettings& fs = FormatSettings();
      // A whole day number is shown as a date alone; 2.25 gets its time as well.
      if (TimeOf(real_) == 0) return FormatDateTime(fs.ShortDateFormat, real_);
      return FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, real_);
    }
    case varString:
      return text_;
  }
  CannotConvert(varString);
}

TVariant TVariant::AsType(uint16_t varType) const {
  switch (varType) {
    // Asking for Empty or Null discards the value and cannot fail.
    case varEmpty:
      return TVariant();
    case varNull:
      return Null();
    case varBoolean:
      return TVariant(AsBoolean());
    case varInteger:
      return TVariant(AsInteger());
    case varWord:
      return Word(AsWord());
    case varInt64:
      return Int64(AsInt64());
    case varDouble:
      return TVariant(AsDouble());
    case varDate:
      return DateTime(AsDateTime());
    case varString:
      return TVariant(AsString());
  }
  CannotConvert(varType);
}

bool TVariant::operator==(const TVariant& other) const {
  // A string equals only a string with the same bytes: "5" and 5 differ, and no conversion is
  // tried.
  if (type_ == varString || other.type_ == varString)
    return type_ == other.type_ && text_ == other.text_;
  // Empty equals only Empty and Null only Null, so Empty is not equal to 0.
  if (type_ == varEmpty || type_ == varNull || other.type_ == varEmpty || other.type_ == varNull)
    return type_ == other.type_;
  bool bothInt =
      type_ != varDouble && type_ != varDate && other.type_ != varDouble && other.type_ != varDate;
  // Compared as integers because a double cannot tell 2^53 from 2^53 + 1. A true boolean equals -1
  // here, not 1.
  if (bothInt) return AsInt64() == other.AsInt64();
  double a, b;
  // Strings, empty and null have been dealt with above, so both calls fill in their number.
  Numeric(a);
  other.Numeric(b);
  return a == b;
}

std::string VarToStr(const TVariant& v) {
  // Null gives empty text here, where AsString alone would throw.
  return v.IsNull() ? std::string() : v.AsString();
}

}  // namespace kes::platform
