// Reading a word as a number, a boolean or a date and time, reporting
// failure by the result so the filter parser can try one reading after the
// other. Every reader takes the regional settings it follows (the core's,
// never the machine's locale); the current year, for dates written without
// one or with two digits, comes from the injectable clock.
#pragma once

#include <string_view>

#include "platform/Convert.h"
#include "platform/DateTime.h"

namespace kes::core {

// Blanks, a sign, digits with at most one of the settings' decimal
// separator, an exponent; nothing else.
bool TryTextToNumber(std::string_view text, double& value,
                     const platform::TFormatSettings& fs = platform::FormatSettings());
// "TRUE" or "FALSE" in any case, blanks and control characters around.
bool TryTextToBoolean(std::string_view text, bool& value,
                      const platform::TFormatSettings& fs = platform::FormatSettings());
// A date, a date followed by a time, or a time alone.
bool TryTextToDateTime(std::string_view text, platform::TDateTime& value,
                       const platform::TFormatSettings& fs = platform::FormatSettings());
// A date alone / a time alone, the whole text used.
bool TryTextToDate(std::string_view text, platform::TDateTime& value,
                   const platform::TFormatSettings& fs = platform::FormatSettings());
bool TryTextToTime(std::string_view text, platform::TDateTime& value,
                   const platform::TFormatSettings& fs = platform::FormatSettings());

// The same readers raising EConvertError "'<text>' is not a valid date",
// "... valid time", "... valid date and time": the fields' conversions.
platform::TDateTime TextToDate(std::string_view text,
                               const platform::TFormatSettings& fs = platform::FormatSettings());
platform::TDateTime TextToTime(std::string_view text,
                               const platform::TFormatSettings& fs = platform::FormatSettings());
platform::TDateTime TextToDateTime(
    std::string_view text, const platform::TFormatSettings& fs = platform::FormatSettings());

}  // namespace kes::core
