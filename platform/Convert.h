// Text <-> number conversions with the system's own error texts, and the
// regional settings of the workstation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kes::platform {

// The regional settings the design's conversions consult. The defaults are
// those of a Russian-locale workstation. XML-RPC text never uses them: it
// always writes '.' (every peer and the format require it).
struct TFormatSettings {
  char DecimalSeparator = ',';
  char DateSeparator = '.';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "dd.mm.yyyy";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string ShortTimeFormat = "h:mm";
  // Russian writes no AM/PM designators.
  std::string TimeAMString;
  std::string TimePMString;
  // A two-digit year lies within this many years before the current one.
  int TwoDigitYearCenturyWindow = 50;
  // The locale's primary language (0x19 Russian).
  int PrimaryLanguage = 0x19;
  // Far-east locales may write a day name after the date.
  bool FarEast = false;
  // Up to seven named eras with their year offsets (none for Russian).
  struct TEra {
    std::string Name;
    int YearOffset = 0;
  };
  std::vector<TEra> Eras;
};

// The process-wide settings (read-mostly; set them at start only).
TFormatSettings& FormatSettings();

// Integers: optional blanks before, an optional sign, then decimal digits or
// a hex number written "$1F" or "0x1F". Anything else, or a value outside the
// type, raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t def);
int64_t StrToInt64Def(std::string_view text, int64_t def);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);

// Floating point: blanks around, an optional sign, digits with the given
// decimal separator, an optional exponent. Otherwise EConvertError
// "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text, char decimalSeparator = FormatSettings().DecimalSeparator);
bool TryStrToFloat(std::string_view text, double& value,
                   char decimalSeparator = FormatSettings().DecimalSeparator);

// Booleans: "True"/"False" in any case, or a number (0 is false). Otherwise
// EConvertError "'<text>' is not a valid boolean value".
bool StrToBool(std::string_view text);
bool TryStrToBool(std::string_view text, bool& value);
// "True" / "False".
std::string BoolToStr(bool value);

std::string IntToStr(int64_t value);
// Upper-case hex, at least `digits` wide.
std::string IntToHex(uint64_t value, int digits);

// The shortest general form with at most 15 significant digits: fixed point
// for 1E-5 <= |v| < 1E15, otherwise "1,5E-7" / "1E20" (no '+', no leading
// exponent zeros). NaN and infinities as "NAN", "INF", "-INF".
std::string FloatToStr(double value, char decimalSeparator = FormatSettings().DecimalSeparator);

}  // namespace kes::platform
