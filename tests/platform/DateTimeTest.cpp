/*
 * Verifies dates held as a floating-point day count whose fraction is the time of day. Known days
 * fix the scale, round trips check that encoding and decoding agree, and further tests cover
 * formatting, weekdays and refused arguments. The last test replaces the process-wide clock with
 * one it sets by hand and puts the real one back before it ends.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include "platform/Exception.h"

using namespace kes::platform;

namespace {

TEST(DateTime, EncodeKnownDays) {
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0);
  // Day 0 is 30 December 1899, so the 31st is 1 and 1 January 1900 is 2.
  EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526);
  EXPECT_DOUBLE_EQ(EncodeDate(1, 1, 1), -693593);
  EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
}

TEST(DateTime, RoundTripsEveryField) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
  } cases[] = {{2024, 2, 29, 23, 59, 59, 999}, {1899, 12, 30, 0, 0, 0, 0},
               {1850, 6, 1, 12, 30, 0, 500},   {9999, 12, 31, 1, 2, 3, 4},
               {2026, 12, 21, 16, 5, 7, 0}};
  for (const auto& c : cases) {
    TDateTime dt = EncodeDate(c.y, c.mo, c.d);
    // Before day 0 the fraction still counts forward in the day as a magnitude, so it is
    // subtracted: -10.25 means 06:00 on day -10, not 18:00 on day -11.
    dt += dt < 0 ? -EncodeTime(c.h, c.mi, c.s, c.ms) : EncodeTime(c.h, c.mi, c.s, c.ms);
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, ms}),
              std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}))
        << c.y << "-" << c.mo << "-" << c.d;
  }
}

TEST(DateTime, ImpossiblePartsRaiseTheExactText) {
  auto err = [](auto f) {
    try {
      f();
    } catch (const EConvertError& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  // The unary plus turns each lambda into a plain function pointer, giving the braced list the
  // single element type it needs.
  for (auto f : {+[] { EncodeDate(2023, 2, 29); }, +[] { EncodeDate(2024, 13, 1); },
                 +[] { EncodeDate(0, 1, 1); }, +[] { EncodeDate(2024, 4, 31); }})
    EXPECT_EQ(err(f), "Invalid argument to date encode");
  for (auto f : {+[] { EncodeTime(24, 0, 0, 0); }, +[] { EncodeTime(0, 60, 0, 0); },
                 +[] { EncodeTime(0, 0, 0, 1000); }})
    EXPECT_EQ(err(f), "Invalid argument to time encode");
}

TEST(DateTime, FormatPatterns) {
  TDateTime dt = EncodeDate(2024, 1, 5) + EncodeTime(9, 7, 3, 45);
  // "mm" means minutes after an hour and the month elsewhere, so one pattern can hold both. Quoted
  // text is copied as it stands, and zzz pads 45 to 045.
  struct Case {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"yyyymmdd", "20240105"},
      {"hh:nn:ss", "09:07:03"},
      {"dd.mm.yyyy hh:nn:ss.zzz", "05.01.2024 09:07:03.045"},
      {"hh:mm", "09:07"},
      {"d/m/yy", "5.1.24"},
      {"'at' h 'h'", "at 9 h"},
      {"yyyy-mm-dd\"T\"hh:nn:ss", "2024-01-05T09:07:03"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, dt), c.text) << c.pattern;
}

TEST(DateTime, DayOfWeekAndParts) {
  // Days are numbered from Sunday as 1 to Saturday as 7.
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 21)), 2);  // a Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // a Saturday
  TDateTime dt = EncodeDate(2020, 3, 4) + EncodeTime(6, 0, 0, 0);
  EXPECT_DOUBLE_EQ(DateOf(dt), EncodeDate(2020, 3, 4));
  EXPECT_DOUBLE_EQ(TimeOf(dt), 0.25);
}

class FakeClock : public TClock {
 public:
  TDateTime now = 0;
  uint64_t ticks = 0;
  TDateTime Now() override { return now; }
  uint64_t TickCount64() override { return ticks; }
};

TEST(DateTime, InjectedClockMovesTime) {
  FakeClock fake;
  fake.now = EncodeDate(2030, 1, 1);
  // The low 32 bits of this count are 5, which is what the narrower counter must return.
  fake.ticks = (1ull << 32) + 5;
  SetClock(&fake);
  EXPECT_DOUBLE_EQ(Now(), EncodeDate(2030, 1, 1));
  EXPECT_EQ(GetTickCount(), 5u);  // wraps like the 32-bit counter
  // The fake is a local object, so it must be uninstalled before the test returns. The checks
  // above are EXPECTs, which do not leave the test early.
  SetClock(nullptr);
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
  uint64_t a = GetTickCount64(), b = GetTickCount64();
  // Two quick readings may fall in the same tick, so equality is allowed.
  EXPECT_LE(a, b);
}

}  // namespace
