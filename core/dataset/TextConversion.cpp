/*
 * Parses dates and times by moving one cursor forward through the text: ScanDate and ScanTime take
 * numbers, separators and words from a shared Scanner and leave the cursor where the next part
 * begins. The date and time readers set their output only on success. The raising readers call the
 * Try readers and turn false into EConvertError. Part order, separators, eras and the century
 * window come from the settings passed in.
 */
#include "core/dataset/TextConversion.h"

#include <string>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::core {

using namespace kes::platform;

namespace {

// The primary language whose era years count differently (two-digit years
// join the current century of the era).
constexpr int kLangKorean = 0x12;

// A running reader over the text; positions are 0-based here.
struct Scanner {
  std::string_view s;
  std::size_t pos = 0;
  const TFormatSettings& fs;

  bool AtEnd() const { return pos >= s.size(); }
  void Blanks() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  // At most four digits: digits are read while the value is below 1000.
  bool Number(int& value, int& digits) {
    Blanks();
    std::size_t start = pos;
    int n = 0;
    // The limit is tested before a digit is added, so "12345" yields 1234 and leaves "5" unread.
    // Leading zeros keep the value low: "0002024" is read whole as 2024 with 7 digits.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && n < 1000) {
      n = n * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return false;
    value = n;
    digits = static_cast<int>(pos - start);
    return true;
  }
  bool Number(int& value) {
    int d;
    return Number(value, d);
  }
  // On a mismatch the blanks stay skipped and only the character itself is left unread.
  bool Char(char c) {
    Blanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool Word(std::string_view w) {
    Blanks();
    // An empty word never matches; otherwise an unset AM or PM string would be found at every
    // position. No word boundary is required after a match.
    if (w.empty() || s.size() - pos < w.size()) return false;
    if (!SameText(s.substr(pos, w.size()), w)) return false;
    pos += w.size();
    return true;
  }
};

enum class DateOrder { MDY, DMY, YMD };

// The first letter among d, m, e and y decides, in either case: "dd.MM.yyyy" gives DMY and
// "yyyy-MM-dd" gives YMD.
DateOrder OrderOf(std::string_view format) {
  for (char c : format) {
    switch (c) {
      case 'd':
      case 'D':
        return DateOrder::DMY;
      case 'm':
      case 'M':
        return DateOrder::MDY;
      case 'e':
      case 'E':
      case 'y':
      case 'Y':
        return DateOrder::YMD;
      default:
        break;
    }
  }
  return DateOrder::MDY;
}

int CurrentYear() {
  int y, m, d;
  DecodeDate(Clock().Now(), y, m, d);
  return y;
}

bool ScanDate(Scanner& sc, TDateTime& out) {
  const TFormatSettings& fs = sc.fs;
  DateOrder order = OrderOf(fs.ShortDateFormat);
  int eraOffset = 0;
  if (!fs.ShortDateFormat.empty() && fs.ShortDateFormat[0] == 'g') {
    // An era name before the date.
    std::size_t d = sc.pos;
    while (d < sc.s.size() && !(sc.s[d] >= '0' && sc.s[d] <= '9')) ++d;
    std::string name = Trim(sc.s.substr(sc.pos, d - sc.pos));
    // A name that matches no era leaves the offset at 0, and the year is then read as if no era
    // were given.
    for (const auto& era : fs.Eras)
      if (!era.Name.empty() && SameText(era.Name, name)) {
        eraOffset = era.YearOffset;
        break;
      }
    sc.pos = d;
  } else if (fs.ShortDateFormat.find('e') != std::string::npos && !fs.Eras.empty()) {
    // An era year in the format without a leading era name uses the first era of the settings.
    eraOffset = fs.Eras[0].YearOffset;
  }

  int n1, n2, n3, l1, l2, l3;
  if (!sc.Number(n1, l1) || !sc.Char(fs.DateSeparator) || !sc.Number(n2, l2)) return false;
  int y, m, d;
  // A second separator commits the text to a third number; without it the date has no year.
  if (sc.Char(fs.DateSeparator)) {
    if (!sc.Number(n3, l3)) return false;
    int yearDigits;
    switch (order) {
      case DateOrder::MDY:
        y = n3, yearDigits = l3, m = n1, d = n2;
        break;
      case DateOrder::DMY:
        y = n3, yearDigits = l3, m = n2, d = n1;
        break;
      default:
        y = n1, yearDigits = l1, m = n2, d = n3;
        break;
    }
    if (eraOffset > 0) {
      // Example with offset 2333 in the year 2024: "57" joins century 4300 of the era, (2024 +
      // 2333) / 100 * 100, giving 4357, and subtracting 2333 gives 2024.
      if (fs.PrimaryLanguage == kLangKorean) {
        if (y <= 99) y += (CurrentYear() + std::abs(eraOffset)) / 100 * 100;
        if (eraOffset > 0) eraOffset = -eraOffset;
      } else {
        // Era years start at 1, so one is taken off the offset: year 1 of an era with offset 1989
        // is 1989, not 1990.
        --eraOffset;
      }
      y += eraOffset;
    } else if (yearDigits <= 2) {
      // In 2024 with a window of 50 the base is 1974: "80" becomes 1980, while "30" becomes 1930,
      // falls below the base and moves to 2030. With a window of 0 both stay in the current
      // century.
      int centuryBase = CurrentYear() - fs.TwoDigitYearCenturyWindow;
      y += centuryBase / 100 * 100;
      if (fs.TwoDigitYearCenturyWindow > 0 && y < centuryBase) y += 100;
    }
  } else {
    // Without a year, the two numbers are month then day unless the format puts the day first.
    y = CurrentYear();
    if (order == DateOrder::DMY)
      d = n1, m = n2;
    else
      m = n1, d = n2;
  }
  // A separator left after the date is accepted, as in "1.2.2024.".
  sc.Char(fs.DateSeparator);
  sc.Blanks();
  if (fs.FarEast && fs.ShortDateFormat.find("ddd") != std::string::npos) {
    // A day name after the date.
    if (!fs.ShortTimeFormat.empty() && fs.ShortTimeFormat[0] >= '0' &&
        fs.ShortTimeFormat[0] <= '9') {
      while (sc.pos < sc.s.size() && !(sc.s[sc.pos] >= '0' && sc.s[sc.pos] <= '9')) ++sc.pos;
    } else {
      // Skips word by word to an AM or PM marker and puts the cursor back before it, because
      // ScanTime has to read the marker itself. With no marker the skipping runs to the end of the
      // text.
      while (!sc.AtEnd()) {
        std::size_t save = sc.pos;
        if (sc.Word(fs.TimeAMString) || sc.Word(fs.TimePMString)) {
          sc.pos = save;
          break;
        }
        sc.pos = save;
        while (sc.pos < sc.s.size() && sc.s[sc.pos] != ' ') ++sc.pos;
        sc.Blanks();
      }
    }
  }
  return TryEncodeDate(y, m, d, out);
}

bool ScanTime(Scanner& sc, TDateTime& out) {
  const TFormatSettings& fs = sc.fs;
  // -1 means no marker has been seen. One may stand before or after the time, and the later place
  // is tried only when the first had none.
  int baseHour = -1;
  if (sc.Word(fs.TimeAMString) || sc.Word("AM"))
    baseHour = 0;
  else if (sc.Word(fs.TimePMString) || sc.Word("PM"))
    baseHour = 12;
  if (baseHour >= 0) sc.Blanks();
  int hour, min = 0, sec = 0, ms = 0;
  if (!sc.Number(hour)) return false;
  // Minutes and seconds may be left out, but a separator must be followed by a number: "12"
  // passes, "12:" fails.
  if (sc.Char(fs.TimeSeparator) && !sc.Number(min)) return false;
  if (sc.Char(fs.TimeSeparator) && !sc.Number(sec)) return false;
  if (sc.Char(fs.DecimalSeparator) && !sc.Number(ms)) return false;
  if (baseHour < 0) {
    if (sc.Word(fs.TimeAMString) || sc.Word("AM"))
      baseHour = 0;
    else if (sc.Word(fs.TimePMString) || sc.Word("PM"))
      baseHour = 12;
  }
  if (baseHour >= 0) {
    // With a marker the hour must be 1 to 12, and 12 becomes 0 before the base is added: 12 AM is
    // 0, 12 PM is 12, 3 PM is 15.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  sc.Blanks();
  return TryEncodeTime(hour, min, sec, ms, out);
}

}  // namespace

bool TryTextToNumber(std::string_view text, double& value, const TFormatSettings& fs) {
  return TryStrToFloat(text, value, fs.DecimalSeparator);
}

bool TryTextToBoolean(std::string_view text, bool& value, const TFormatSettings&) {
  std::string t = UpperCase(Trim(text));
  // The comma expression stores the value and then returns true for success, which is also the
  // result for "FALSE".
  if (t == "TRUE") return value = true, true;
  if (t == "FALSE") return value = false, true;
  return false;
}

bool TryTextToDate(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{text, 0, fs};
  TDateTime d;
  if (!ScanDate(sc, d) || !sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryTextToTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{text, 0, fs};
  TDateTime t;
  if (!ScanTime(sc, t) || !sc.AtEnd()) return false;
  value = t;
  return true;
}

bool TryTextToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{text, 0, fs};
  TDateTime date, time = 0;
  if (ScanDate(sc, date)) {
    if (sc.AtEnd()) {
      value = date;
      return true;
    }
    if (ScanTime(sc, time)) {
      // The time part of a TDateTime counts away from zero, so it is subtracted from a negative
      // date: -2 with 0.25 gives -2.25.
      value = date >= 0 ? date + time : date - time;
      return true;
    }
  }
  // Starts again from the beginning of the text, since the failed date reading has already moved
  // the scanner.
  return TryTextToTime(text, value, fs);
}

TDateTime TextToDate(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryTextToDate(text, v, fs))
    throw EConvertError("'" + std::string(text) + "' is not a valid date");
  return v;
}

TDateTime TextToTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryTextToTime(text, v, fs))
    throw EConvertError("'" + std::string(text) + "' is not a valid time");
  return v;
}

TDateTime TextToDateTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryTextToDateTime(text, v, fs))
    throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  return v;
}

}  // namespace kes::core
