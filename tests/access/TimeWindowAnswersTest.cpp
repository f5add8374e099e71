// A window's answers over random windows and moments, against the rules
// written out here as they read: the day type from the decoded date, each
// interval's bounds from its Start and Finish as they are at the question.
// The window may keep what it decoded; its answers, and the direction it
// hands back, must be these, also when the moment or an interval's bounds
// change between questions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/access/AccessClock.h"
#include "tests/access/AccessHome.h"

namespace kes::access {
namespace {

int64_t ReferenceMs(TDateTime time) {
  int h, m, s, ms;
  platform::DecodeTime(time, h, m, s, ms);
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

bool ReferenceInterval(const TTimeCont& interval, int dayType, TTimeTarget& target,
                       TDateTime time) {
  const int64_t s = ReferenceMs(time);
  if (ReferenceMs(interval.Start) >= s) return false;
  const int64_t finish = std::llround((interval.Finish + std::floor(interval.Finish)) * 86400000.0);
  if (s >= finish) return false;
  if (!target.Object) return false;
  if (target.Object->ObjectType() == model::otAccessPoint) {
    const int32_t mode = interval.DaysMode;
    if (mode >= 0 && mode <= 2 && target.Direction != mode && target.Direction != 3) return false;
    target.Direction = static_cast<uint8_t>(mode);
  }
  return dayType >= 1 && dayType <= 16 && ((interval.Days >> (dayType - 1)) & 1);
}

bool ReferenceWindow(TTimeWindow& window, TTimeTarget& target, TDateTime time) {
  int y, m, d;
  platform::DecodeDate(time, y, m, d);
  // Asked first so that the window resolves its weekdays for the year; the
  // day's type is then read from the calendar by the date decoded here.
  const int asked = window.DayTypeAt(time);
  const int dayType = m >= 1 && m <= 12 && d >= 1 && d <= 32 ? window.DayTypes[m - 1][d - 1] : 0;
  EXPECT_EQ(asked, dayType);
  for (const auto& interval : window.Intervals)
    if (ReferenceInterval(*interval, dayType, target, time)) return true;
  return false;
}

class TimeWindowAnswersTest : public ::testing::Test, protected testing::AccessHome {
 protected:
  std::mt19937 random{1227};
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
  bool Chance(int percent) { return Pick(100) < percent; }
  // A time of day: on the hour, on the minute, or anywhere to the
  // millisecond.
  double TimeOfDay() {
    switch (Pick(3)) {
      case 0:
        return Pick(25) / 24.0;
      case 1:
        return Pick(24 * 60) / 1440.0;
      default:
        return std::uniform_real_distribution<double>(0, 1)(random);
    }
  }
};

TEST_F(TimeWindowAnswersTest, RandomWindowsAnswerAsTheRulesRead) {
  clock.now = testing::At(2027, 6, 15, 12);
  TAccessPoint door;
  TRSrazdel partition;
  model::TCoreKesObj* objects[] = {nullptr, &door, &partition};
  int allowed = 0, refused = 0;
  for (int n = 0; n < 2000; ++n) {
    SCOPED_TRACE("window " + std::to_string(n));
    TTimeWindow window;
    if (Chance(50)) {
      std::string calendar(TTimeWindow::kCalendarBytes, '\xFF');
      for (char& byte : calendar)
        if (Chance(30)) byte = static_cast<char>(Pick(256));
      window.LoadCalendar(calendar, {testing::At(2027, 1 + Pick(12), 1 + Pick(28))});
    }
    for (int i = 0; i < 1 + Pick(4); ++i) {
      TTimeCont* interval = window.GetInterval(i + 1);
      interval->SetStart(TimeOfDay());
      interval->SetFinish(Chance(20) ? 1 + TimeOfDay() : TimeOfDay());
      interval->SetDays(Chance(40) ? 0xFFFF : Pick(0x10000));
      interval->SetDaysMode(static_cast<int32_t>(static_cast<uint32_t>(Pick(4)) << 30));
    }
    // Several questions about one moment, as one decision asks them, then
    // about others; bounds written straight into an interval in between.
    TDateTime moment = testing::At(2026 + Pick(3), 1 + Pick(12), 1 + Pick(28)) + TimeOfDay();
    for (int q = 0; q < 12; ++q) {
      if (Chance(25))
        moment = testing::At(2026 + Pick(3), 1 + Pick(12), 1 + Pick(28)) + TimeOfDay();
      if (Chance(15)) {
        TTimeCont& interval =
            *window.Intervals[static_cast<size_t>(Pick(window.GetIntervalCount()))];
        (Chance(50) ? interval.Start : interval.Finish) =
            Chance(50) ? TimeOfDay() : 1 + TimeOfDay();
      }
      const uint8_t directions[] = {0, 1, 2, 3, 255};
      TTimeTarget target{objects[Pick(3)], directions[Pick(5)]};
      TTimeTarget want = target;
      const bool expected = ReferenceWindow(window, want, moment);
      ASSERT_EQ(window.AllowsPass(target, moment), expected) << "question " << q;
      ASSERT_EQ(target.Direction, want.Direction) << "question " << q;
      // An interval asked on its own reads the moment itself.
      TTimeCont& first = *window.Intervals.front();
      TTimeTarget alone{objects[1 + Pick(2)], directions[Pick(5)]};
      TTimeTarget aloneWant = alone;
      const int dayType = window.DayTypeAt(moment);
      ASSERT_EQ(first.AllowsPass(dayType, alone, moment),
                ReferenceInterval(first, dayType, aloneWant, moment));
      ASSERT_EQ(alone.Direction, aloneWant.Direction);
      (expected ? allowed : refused)++;
    }
  }
  EXPECT_GT(allowed, 2000);
  EXPECT_GT(refused, 2000);
}

}  // namespace
}  // namespace kes::access
