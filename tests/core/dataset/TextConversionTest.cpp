// Reading words as numbers, booleans, dates and times, under the core's
// settings and synthetic ones, with the year pinned.
#include <gtest/gtest.h>

#include <string>

#include "core/dataset/TextConversion.h"
#include "tests/core/dataset/DatasetTestSupport.h"

namespace kes::core {
namespace {

using namespace kes::platform;

// Day-month-year with dots, a dot as decimal separator, slash dates.
TFormatSettings Settings(char dateSep, char decimal, std::string shortDate) {
  // Fills in the three members that decide how a date is split and ordered. The rest, such as the
  // AM and PM texts and the century window, stay at their defaults unless a test changes them.
  TFormatSettings fs;
  fs.DateSeparator = dateSep;
  fs.DecimalSeparator = decimal;
  fs.ShortDateFormat = std::move(shortDate);
  return fs;
}

// Stands for a refused text. At a billion days before 1899 it lies far from any date in the cases,
// so a failure can't pass as a near match.
constexpr double kFail = -1e9;

// Folds success and value into one number, which lets a table row expect either a date or a
// refusal.
double DateTimeOf(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  return TryTextToDateTime(text, v, fs) ? v : kFail;
}

TEST(TextConversion, DatesAndTimes) {
  // "25.12" takes its year from this clock, and two-digit years are placed relative to it. The
  // time of day is set as well, to show that it doesn't leak into a date read without a time.
  test::PinnedClock clock(EncodeDate(2009, 6, 15) + EncodeTime(8, 0, 0, 0));
  TFormatSettings ru;  // the core's defaults: dd.mm.yyyy, ',' decimal
  TFormatSettings dotDecimal = Settings('.', '.', "dd.mm.yyyy");
  TFormatSettings slash = Settings('/', '.', "mm/dd/yyyy");
  TFormatSettings ymd = Settings('-', '.', "yyyy-mm-dd");
  TFormatSettings window0 = ru;
  // With no window a two-digit year stays in the current century, so 70 becomes 2070. The default
  // window puts the same text in 1970, while 05 is 2005 either way.
  window0.TwoDigitYearCenturyWindow = 0;
  struct Case {
    const char* text;
    const TFormatSettings* fs;
    double expected;
  };
  // With AM or PM the hour must lie between 1 and 12, so "13:00 PM" and "0:10 AM" are refused.
  // "10.5" under slash dates can't be a date, so it reads as 10 hours and 5 milliseconds.
  // 25.12.1899 is day -5, and 06:00 takes it to -5.25, away from zero.
  const Case cases[] = {
      {"25.12.2003", &ru, EncodeDate(2003, 12, 25)},
      {"25.12", &ru, EncodeDate(2009, 12, 25)},
      {" 25 . 12 . 2003 ", &ru, EncodeDate(2003, 12, 25)},
      {"25.12.2003.", &ru, EncodeDate(2003, 12, 25)},
      {"31.02.2003", &ru, kFail},
      {"29.02.2004", &ru, EncodeDate(2004, 2, 29)},
      {"29.02.2100", &ru, kFail},
      {"29.02.2000", &ru, EncodeDate(2000, 2, 29)},
      {"1.5.05", &ru, EncodeDate(2005, 5, 1)},
      {"1.5.70", &ru, EncodeDate(1970, 5, 1)},
      {"1.5.05", &window0, EncodeDate(2005, 5, 1)},
      {"1.5.70", &window0, EncodeDate(2070, 5, 1)},
      {"1.5.0070", &ru, EncodeDate(70, 5, 1)},  // four digits: as written
      {"12/25/2003", &slash, EncodeDate(2003, 12, 25)},
      {"2003-12-25", &ymd, EncodeDate(2003, 12, 25)},
      {"25.12.2003 10:30", &ru, EncodeDate(2003, 12, 25) + EncodeTime(10, 30, 0, 0)},
      {"25.12.1899 06:00", &ru, EncodeDate(1899, 12, 25) - EncodeTime(6, 0, 0, 0)},
      {"12:30", &ru, EncodeTime(12, 30, 0, 0)},
      {"12:30 PM", &ru, EncodeTime(12, 30, 0, 0)},
      {"12:30 AM", &ru, EncodeTime(0, 30, 0, 0)},
      {"pm 1:15", &ru, EncodeTime(13, 15, 0, 0)},
      {"13:00 PM", &ru, kFail},
      {"0:10 AM", &ru, kFail},
      {"10:61", &ru, kFail},
      {"24:00", &ru, kFail},
      {"10:", &ru, kFail},
      {"23:59:59.999", &dotDecimal, EncodeTime(23, 59, 59, 999)},
      {"10.5", &slash, EncodeTime(10, 0, 0, 5)},
      {"10:30 x", &ru, kFail},
      {"", &ru, kFail},
      {"abc", &ru, kFail},
  };
  for (const Case& c : cases) {
    double got = DateTimeOf(c.text, *c.fs);
    // The tolerance is in days and comes to less than a tenth of a millisecond, so an error of one
    // millisecond still fails.
    EXPECT_NEAR(got, c.expected, 1e-9) << "\"" << c.text << "\"";
  }
}

TEST(TextConversion, ErasAndDesignatorsFromSyntheticSettings) {
  // The Korean case depends on this year: 2009 is year 4342 of the era, which completes the short
  // year 42 to 4342.
  test::PinnedClock clock(EncodeDate(2009, 6, 15));
  TFormatSettings en = Settings('/', '.', "m/d/yyyy");
  en.TimeAMString = "a.m.";
  en.TimePMString = "p.m.";
  TFormatSettings era = Settings('/', '.', "gg y/m/d");
  // The number is the year in which the era's year 1 falls, so Heisei 21 is 1989 + 21 - 1 = 2009
  // and Showa 64 is 1989.
  era.Eras = {{"Heisei", 1989}, {"Showa", 1926}};
  TFormatSettings eraE = Settings('/', '.', "e/m/d");
  eraE.Eras = {{"Heisei", 1989}};
  TFormatSettings korean = eraE;
  // The language switches the calculation: the era's number is subtracted from the year instead of
  // being added, giving 4342 - 2333 = 2009.
  korean.PrimaryLanguage = 0x12;
  korean.Eras = {{"Dangi", 2333}};
  struct Case {
    const char* text;
    const TFormatSettings* fs;
    double expected;
  };
  const Case cases[] = {
      {"3:05 p.m.", &en, EncodeTime(15, 5, 0, 0)},
      {"P.M. 3:05", &en, EncodeTime(15, 5, 0, 0)},
      {"12:00 a.m.", &en, EncodeTime(0, 0, 0, 0)},
      {"3:05 PM", &en, EncodeTime(15, 5, 0, 0)},  // the English designators always
      {"Heisei 21/6/15", &era, EncodeDate(2009, 6, 15)},
      {"Showa 64/1/7", &era, EncodeDate(1989, 1, 7)},
      {"21/6/15", &eraE, EncodeDate(2009, 6, 15)},
      // Korean: a year up to 99 joins the era's current century, counted back.
      {"42/6/15", &korean, EncodeDate(4342 - 2333, 6, 15)},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(DateTimeOf(c.text, *c.fs), c.expected, 1e-9) << "\"" << c.text << "\"";
}

TEST(TextConversion, NumbersAndBooleans) {
  TFormatSettings ru;
  TFormatSettings dot = Settings('.', '.', "dd.mm.yyyy");
  struct Case {
    const char* text;
    const TFormatSettings* fs;
    bool ok;
    double value;
  };
  // The whole text has to be a number. Blanks around it are accepted, but a blank inside, a second
  // separator, a missing mantissa or a hexadecimal prefix is refused.
  const Case numbers[] = {
      {"1e3", &ru, true, 1000},      {" 42 ", &ru, true, 42}, {"1 000", &ru, false, 0},
      {"1,5", &ru, true, 1.5},       {"1.5", &ru, false, 0},  {"1.5", &dot, true, 1.5},
      {"-2,5E-1", &ru, true, -0.25}, {"", &ru, false, 0},     {"1,5,", &ru, false, 0},
      {"+7", &ru, true, 7},          {"e3", &ru, false, 0},   {"0x10", &ru, false, 0},
  };
  for (const Case& c : numbers) {
    double v = 0;
    EXPECT_EQ(TryTextToNumber(c.text, v, *c.fs), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  struct BoolCase {
    const char* text;
    bool ok, value;
  };
  // Blanks, tabs and line ends around the word are ignored, and so is its case. Other common
  // spellings such as "yes" or "1" are refused.
  const BoolCase booleans[] = {{" true ", true, true}, {"\tFALSE\r\n", true, false},
                               {"True", true, true},   {"yes", false, false},
                               {"1", false, false},    {"", false, false}};
  for (const BoolCase& c : booleans) {
    // Starts from the opposite of the expected value, so a conversion that reports success without
    // writing its result is caught.
    bool v = !c.value;
    EXPECT_EQ(TryTextToBoolean(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace kes::core
