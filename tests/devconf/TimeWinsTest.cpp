// The views over a configuration image: time windows and their intervals,
// holiday calendars and access groups, read and written through the image.
#include "devconf/TimeWins.h"

#include <gtest/gtest.h>

#include "platform/DateTime.h"
#include "platform/Exception.h"

using namespace kes::devconf;
using kes::platform::EncodeTime;
using kes::platform::ERangeError;

namespace {

// The highest layout used here is type 4 version 200, whose 15 windows end at 1280 + 15 * 256 =
// 5120.
constexpr int kImageSize = 8192;

// Addresses whose changed bit is set, in order.
std::vector<int32_t> ChangedAddresses(const TEEPROM& image) {
  std::vector<int32_t> out;
  for (int32_t a = 0; a < image.Size(); ++a)
    if (image.IsChanged(a)) out.push_back(a);
  return out;
}

TEST(TimeWins, LayoutsByTypeAndVersion) {
  TEEPROM image(kImageSize);
  // Zero windows marks a type and version without time windows, which is an empty view and not an
  // error. Type 4 has windows at version 107 but none at 106 or 150.
  struct Case {
    uint8_t type;
    uint16_t version;
    int32_t base;
    int windows, windowSize, intervals;
    bool ownCalendar;
  } cases[] = {
      {4, 107, 448, 8, 40, 8, false},    {4, 120, 448, 8, 40, 8, false},
      {4, 200, 1280, 15, 256, 10, true}, {4, 300, 1280, 15, 256, 10, true},
      {16, 110, 256, 16, 256, 10, true}, {4, 150, 448, 0, 0, 0, false},
      {4, 106, 448, 0, 0, 0, false},     {9, 130, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " v" + std::to_string(c.version));
    const TTimeWins wins(c.type, c.version, c.base, &image);
    ASSERT_EQ(wins.Count(), c.windows);
    EXPECT_EQ(wins.Size(), c.windows * c.windowSize);
    if (c.windows == 0) continue;
    const TTimeWin& last = wins.GetTimeWin(c.windows);
    EXPECT_EQ(last.Number(), c.windows);
    EXPECT_EQ(last.Base(), c.base + (c.windows - 1) * c.windowSize);
    EXPECT_EQ(last.IntervalCount(), c.intervals);
    EXPECT_EQ(last.Holidays() != nullptr, c.ownCalendar);
    if (c.ownCalendar) {
      // Ten intervals of 6 bytes take the first 60 bytes of the window, and its calendar starts at
      // offset 64.
      EXPECT_EQ(last.Holidays()->Base(), last.Base() + 64);
    }
    // A 40-byte window is exactly 8 records of 5 bytes, and the 256-byte windows use records of 6.
    // For type 16 the last interval of the last window is at 4096 + 9 * 6 = 4150.
    const int intervalSize = c.windowSize == 40 ? 5 : 6;
    EXPECT_EQ(last.GetInterval(c.intervals).Base(), last.Base() + (c.intervals - 1) * intervalSize);
  }
  // The 16th window of the Q715-2 starts at 256 + 15 * 256.
  EXPECT_EQ(TTimeWins(16, 111, 256, &image).GetTimeWin(16).Base(), 4096);
}

TEST(TimeWins, BadNumbers) {
  TEEPROM image(kImageSize);
  const TTimeWins wins(16, 111, 256, &image);
  // Window numbers start at 1. Zero raises a different exception than a number past the end, so a
  // handler for ERangeError alone does not cover both.
  EXPECT_THROW(wins.GetTimeWin(0), EAssertionFailed);
  EXPECT_THROW(wins.GetTimeWin(17), ERangeError);
  EXPECT_THROW(wins.GetTimeWin(1).GetInterval(0), ERangeError);
  EXPECT_THROW(wins.GetTimeWin(1).GetInterval(11), ERangeError);
  const TGroups groups(16, 111, 4352, &image);
  EXPECT_THROW(groups.GetGroup(0), ERangeError);
  EXPECT_THROW(groups.GetGroup(33), ERangeError);
  // A type without access groups gives an empty view here too, and the constructor does not raise.
  EXPECT_EQ(TGroups(4, 200, 4352, &image).Count(), 0);
  // A day past the record would write the next interval.
  const TTimeWins fiveViews(4, 110, 448, &image);
  // The 5-byte record has one day byte, at offset 4, so it holds days 1 to 8. Offset 5 is already
  // the begin hour of the next interval.
  TTimeInterval& five = fiveViews.GetTimeWin(1).GetInterval(1);
  EXPECT_THROW(five.SetDay(9, true), ERangeError);
  EXPECT_THROW(five.SetDaysWord(1), ERangeError);
  // The range checks come before the write, so a refused call leaves no address marked as changed.
  EXPECT_TRUE(ChangedAddresses(image).empty());
}

TEST(TimeWins, AbsentImageIsAnAssertion) {
  // The views can be built and walked without an image. Only reading or writing an interval's
  // field raises.
  const TTimeWins wins(16, 111, 256, nullptr);
  TTimeInterval& interval = wins.GetTimeWin(1).GetInterval(1);
  EXPECT_THROW(interval.GetBeginHour(), EAssertionFailed);
  EXPECT_THROW(interval.SetEndMinute(1), EAssertionFailed);
  EXPECT_THROW(interval.SetDay(1, true), EAssertionFailed);
  // The calendar differs from the intervals: without an image it answers 0 and does not raise.
  EXPECT_EQ(wins.GetTimeWin(1).Holidays()->GetDayType(1, 1), 0);
}

TEST(TimeWins, IsEmptyByTypeAndVersion) {
  TEEPROM image(kImageSize);
  // Version 1.20 never reports an empty interval, even all zero.
  const TTimeWins v120(4, 120, 448, &image);
  ASSERT_EQ(v120.Count(), 8);
  for (int w = 1; w <= 8; ++w) {
    ASSERT_EQ(v120.GetTimeWin(w).IntervalCount(), 8);
    for (int i = 1; i <= 8; ++i) EXPECT_FALSE(v120.GetTimeWin(w).GetInterval(i).IsEmpty());
  }
  const TTimeWins v119Views(4, 119, 448, &image);
  TTimeInterval& v119 = v119Views.GetTimeWin(1).GetInterval(1);
  EXPECT_TRUE(v119.IsEmpty());
  v119.SetDay(3, true);
  EXPECT_FALSE(v119.IsEmpty());

  const TTimeWins v200Views(4, 200, 1280, &image);
  TTimeInterval& v200 = v200Views.GetTimeWin(1).GetInterval(1);
  EXPECT_TRUE(v200.IsEmpty());
  // The day word is at offset 4 with its low byte first, so this sets day 9 alone. IsEmpty has to
  // look at both bytes to notice it.
  image.SetByte(1280 + 5, 1);  // high byte of the day word
  EXPECT_FALSE(v200.IsEmpty());

  const TTimeWins q2Views(16, 111, 256, &image);
  TTimeInterval& q2 = q2Views.GetTimeWin(1).GetInterval(1);
  EXPECT_TRUE(q2.IsEmpty());
  // A day mode alone, with no times and no days, is enough to make a type 16 interval count as
  // used.
  q2.SetDaysMode(2);
  EXPECT_FALSE(q2.IsEmpty());
  // Type 9 has no time windows to ask for an interval, so this one is built directly. Its bytes
  // were never written, yet it does not report empty.
  EXPECT_FALSE(TTimeInterval(&image, 0, 6, 8, 9, 130, 1).IsEmpty());
}

TEST(TimeWins, TimesAndTheEndOfTheDay) {
  TEEPROM image(kImageSize);
  const TTimeWins iViews(16, 111, 256, &image);
  TTimeInterval& i = iViews.GetTimeWin(2).GetInterval(3);
  // The second window starts 256 bytes after the first, and the third interval is two 6-byte
  // records further on, at 524.
  const int32_t base = 256 + 256 + 2 * 6;
  ASSERT_EQ(i.Base(), base);
  // The mode is set before the begin time to show that writing the hour keeps bits 6 and 7, giving
  // 0xC7 and not 7.
  i.SetDaysMode(3);
  i.SetBeginTime(EncodeTime(7, 45, 30, 0));
  i.SetEndTime(EncodeTime(23, 59, 59, 999));
  // Type 16 keeps the day mode in bits 6 and 7 of the begin-hour byte.
  EXPECT_EQ(image.GetByte(base), 0xC0 | 7);
  EXPECT_EQ(i.GetBeginHour(), 7);
  EXPECT_EQ(i.GetDaysMode(), 3);
  EXPECT_EQ(image.GetByte(base + 1), 45);
  // An end time of 23:59:59 is stored as 24:00. Seconds have no place in the record, so 7:45:30
  // above is stored as 7:45.
  EXPECT_EQ(image.GetByte(base + 2), 24);
  EXPECT_EQ(image.GetByte(base + 3), 0);
  EXPECT_TRUE(i.SameTimes(EncodeTime(7, 45, 0, 0), EncodeTime(23, 59, 59, 0)));
  // Only the end of the day matches the stored 24:00. The time 23:59:00 stands for the minute
  // 23:59 and differs.
  EXPECT_FALSE(i.SameTimes(EncodeTime(7, 45, 0, 0), EncodeTime(23, 59, 0, 0)));
  EXPECT_FALSE(i.SameTimes(EncodeTime(7, 46, 0, 0), EncodeTime(23, 59, 59, 0)));

  // Type 4 writes the whole begin-hour byte.
  const TTimeWins t4Views(4, 200, 1280, &image);
  TTimeInterval& t4 = t4Views.GetTimeWin(1).GetInterval(1);
  // The two upper bits are set first so that the result tells the types apart: keeping them would
  // give 0xC8.
  image.SetByte(1280, 0xC0);
  t4.SetBeginTime(EncodeTime(8, 0, 0, 0));
  EXPECT_EQ(image.GetByte(1280), 8);
}

TEST(TimeWins, DaysByteAndWord) {
  TEEPROM image(kImageSize);
  const TTimeWins iViews(16, 111, 256, &image);
  TTimeInterval& i = iViews.GetTimeWin(1).GetInterval(1);
  i.SetDay(1, true);
  i.SetDay(8, true);
  i.SetDay(9, true);
  i.SetDay(16, true);
  // Day n is bit n - 1 of the word. Days 1 and 8 give 0x0081, days 9 and 16 give 0x8100.
  EXPECT_EQ(i.GetDaysWord(), 0x8181);
  EXPECT_EQ(i.GetDaysByte(), 0x81);
  EXPECT_TRUE(i.GetDay(16));
  EXPECT_FALSE(i.GetDay(15));
  i.SetDay(16, false);
  EXPECT_EQ(image.GetWord(256 + 4), 0x0181);
  EXPECT_THROW(i.SetDay(17, true), ERangeError);
}

TEST(TimeWins, ClearKeepsTheHighDayByteOfType4) {
  TEEPROM image(kImageSize);
  // Every byte starts as 0xFF, so whatever Clear leaves alone stays visible.
  for (int32_t a = 1280; a < 1280 + 256; ++a) image.SetByte(a, 0xFF);
  const TTimeWins winViews(4, 200, 1280, &image);
  TTimeWin& win = winViews.GetTimeWin(1);
  win.Clear();
  for (int n = 1; n <= 10; ++n) {
    const int32_t base = win.GetInterval(n).Base();
    for (int offset = 0; offset < 5; ++offset) EXPECT_EQ(image.GetByte(base + offset), 0);
    EXPECT_EQ(image.GetByte(base + 5), 0xFF) << "interval " << n;
  }
  // Clearing a window stops at its intervals and does not touch the calendar that follows them.
  for (int32_t a = 1280 + 64; a < 1280 + 64 + kHolidaysSize; ++a) EXPECT_EQ(image.GetByte(a), 255);

  // Type 16 clears all 16 days, and the 5-byte layout its day mode bits too.
  for (int32_t a = 256; a < 512; ++a) image.SetByte(a, 0xFF);
  const TTimeWins q2(16, 111, 256, &image);
  q2.GetTimeWin(1).Clear();
  EXPECT_EQ(image.GetByte(256 + 4), 0);
  EXPECT_EQ(image.GetByte(256 + 5), 0);
  // The value 0xDF has bits 6 and 7 set, so a result of 0 shows that the whole begin-hour byte is
  // cleared.
  image.SetByte(448, 0xDF);
  const TTimeWins v110(4, 110, 448, &image);
  v110.GetTimeWin(1).Clear();
  EXPECT_EQ(image.GetByte(448), 0);
}

TEST(Holidays, NibblesOfTheCalendar) {
  TEEPROM image(512);
  THolidays cal(&image, 256);
  // A cleared calendar holds 15 in every day, not 0. Each month has 31 places, February too.
  cal.Clear();
  for (int m = 1; m <= 12; ++m)
    for (int d = 1; d <= 31; ++d) ASSERT_EQ(cal.GetDayType(m, d), 15);
  // Clear has marked its own writes as changed. They are dropped here so that the list below shows
  // only the effect of SetDayType.
  image.ClearChanged();
  cal.SetDayType(2, 3, 5);
  // A month takes 16 bytes with two days in each. Month 2 starts at offset 16, and day 3 is the
  // low half of the next byte, so 5 goes in and the 15 of day 4 stays in the high half.
  EXPECT_EQ(image.GetByte(256 + 17), 0xF5);
  EXPECT_EQ(cal.GetDayType(2, 4), 15);
  EXPECT_EQ(ChangedAddresses(image), std::vector<int32_t>{256 + 17});
  cal.SetDayType(2, 4, 0);
  EXPECT_EQ(image.GetByte(256 + 17), 0x05);
  EXPECT_EQ(cal.GetDayType(12, 31), 15);
  // Months run from 1 to 12, days from 1 to 31 and day types from 0 to 15, the most that half a
  // byte can hold.
  EXPECT_THROW(cal.SetDayType(1, 32, 1), ERangeError);
  EXPECT_THROW(cal.SetDayType(13, 1, 1), ERangeError);
  EXPECT_THROW(cal.SetDayType(1, 1, 16), ERangeError);
  EXPECT_THROW(cal.GetDayType(0, 1), ERangeError);
}

TEST(Holidays, AssignCopiesEveryDay) {
  TEEPROM image(1024);
  THolidays from(&image, 0), to(&image, 512);
  from.Clear();
  to.Clear();
  // Each month gets another day and another value, so a copy that mixed up months or days would
  // differ.
  for (int m = 1; m <= 12; ++m) from.SetDayType(m, m + 10, static_cast<uint8_t>(m));
  to.Assign(&from);
  for (int a = 0; a < kHolidaysSize; ++a) EXPECT_EQ(image.GetByte(512 + a), image.GetByte(a));
  // Another kind of source leaves the calendar alone.
  TEEPROM other(4);
  to.Assign(&other);
  EXPECT_EQ(to.GetDayType(3, 13), 3);
}

TEST(AccessGroups, FieldsOfTheRecord) {
  TEEPROM image(kImageSize);
  const TGroups groups(16, 111, 4352, &image);
  ASSERT_EQ(groups.Count(), 32);
  // A group record takes 16 bytes, so group 32 is at 4848.
  EXPECT_EQ(groups.GetGroup(32).Base(), 4352 + 31 * 16);
  TAccessGroup& g = groups.GetGroup(2);
  const int32_t b = 4352 + 16;

  // Starting from 0xE5 shows that the setter replaces only the low bits: 5 becomes 3 and the upper
  // half stays 0xE.
  image.SetByte(b, 0xE5);
  g.SetAntipassback(3);
  EXPECT_EQ(image.GetByte(b), 0xE3);
  EXPECT_EQ(g.GetAntipassback(), 3);
  EXPECT_TRUE(g.GetMustBeAccess());
  EXPECT_TRUE(g.GetMustBeControl());
  EXPECT_TRUE(g.GetZonalAntipassback());

  g.SetEnterExit(1, 11);
  g.SetEnterExit(2, 12);
  g.SetTimeWin(3);
  g.SetConfirmGroupEnter(1, 4);
  // Number 1 selects the first of the two bytes, and the other numbers used here, 7 and 0, select
  // the second without an error. The arm and disarm flags below are stricter and raise for 0 and
  // 3.
  g.SetConfirmGroupEnter(7, 5);
  g.SetConfirmGroupExit(1, 6);
  g.SetConfirmGroupExit(0, 7);
  g.SetAntipassbackUnblockTime(EncodeTime(13, 25, 40, 0));
  g.SetShleifDisarm(1, true);
  g.SetShleifDisarm(2, true);
  g.SetShleifArm(1, true);
  g.SetShleifArm(2, true);
  g.SetTimeWinControl(9);
  // The bytes follow the order of the setters above. The four arm and disarm flags share byte 10
  // as bits 0, 1, 4 and 5, which makes 0x33, and the 40 seconds of the unblock time are lost.
  const int expected[] = {0xE3, 11, 12, 3, 4, 5, 6, 7, 13, 25, 0x33, 9};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(image.GetByte(b + i), expected[i]) << "byte " << i;
  EXPECT_EQ(g.GetAntipassbackUnblockTime(), EncodeTime(13, 25, 0, 0));
  EXPECT_EQ(g.GetEnter(), 11);
  EXPECT_EQ(g.GetExit(), 12);

  EXPECT_THROW(g.GetShleifArm(3), EBitsError);
  EXPECT_THROW(g.GetShleifDisarm(3), EBitsError);
  EXPECT_THROW(g.SetShleifArm(0, true), EBitsError);
}

TEST(AccessGroups, ClearKeepsWhatTheSystemDoesNotSet) {
  TEEPROM image(kImageSize);
  const TGroups gViews(16, 111, 4352, &image);
  TAccessGroup& g = gViews.GetGroup(1);
  for (int i = 0; i < 16; ++i) image.SetByte(4352 + i, 0xFF);
  g.Clear();
  // From 0xFF this leaves bits 3, 4 and 7 set, so only the other five are cleared.
  EXPECT_EQ(image.GetByte(4352), 0x98);
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(image.GetByte(4352 + i), 0) << "byte " << i;
  // The cleared bits are 0, 1, 4 and 5, the same four that the arm and disarm flags use.
  EXPECT_EQ(image.GetByte(4352 + 10), 0xCC);
  EXPECT_EQ(image.GetByte(4352 + 11), 0);
  // The last four bytes of the record belong to no field set by Clear and keep their content.
  for (int i = 12; i < 16; ++i) EXPECT_EQ(image.GetByte(4352 + i), 0xFF) << "byte " << i;
}

}  // namespace
