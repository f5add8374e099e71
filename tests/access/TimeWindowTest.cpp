// Time windows: the calendar's day types, the intervals' bounds and
// directions, a client's calendar through its XML-RPC struct, and the
// weekdays of a year other than the one the calendar was loaded in.
#include <gtest/gtest.h>

#include <string>

#include "access/TimeWindow.h"
#include "platform/Exception.h"
#include "script/CollectMainObject.h"
#include "tests/access/AccessClock.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::access {
namespace {

using testing::At;
using testing::ManualClock;

class TimeWindowTest : public ::testing::Test {
 protected:
  TimeWindowTest() {
    script::CreateMainObjectRegistry();
    clock.Set(2027, 6, 15, 10);
  }
  ~TimeWindowTest() override { script::FreeMainObjectRegistry(); }

  // Every day of the calendar bytes the default code, then the given bytes.
  static std::string Calendar(std::initializer_list<std::pair<int, uint8_t>> bytes) {
    std::string calendar(240, static_cast<char>(0xFF));
    for (auto [k, value] : bytes) calendar[k] = static_cast<char>(value);
    return calendar;
  }

  ManualClock clock;
};

struct DayCase {
  const char* what;
  std::string calendar;
  std::vector<TDateTime> special;
  int month, day;
  uint8_t dayType, raw;
};

TEST_F(TimeWindowTest, CalendarBytesGiveEachDayItsType) {
  const std::string full(240, static_cast<char>(0xFF));
  const DayCase cases[] = {
      // 2027-01-01 is a Friday.
      {"low nibble of the first byte", Calendar({{0, 0x5F}}), {}, 1, 1, 5, 15},
      {"high nibble of the first byte", Calendar({{0, 0x5F}}), {}, 1, 2, 6, 5},
      {"special date of another year", full, {At(2019, 12, 31)}, 12, 31, 14, 15},
      {"February 29 outside a leap year", full, {}, 2, 29, 16, 15},
      {"day 32 never exists", full, {}, 3, 32, 16, 15},
      {"April 31", full, {}, 4, 31, 16, 15},
      {"January 31 from byte 15's low nibble", Calendar({{15, 0x30}}), {}, 1, 31, 1, 0},
      {"January 32 from byte 15's high nibble", Calendar({{15, 0x30}}), {}, 1, 32, 4, 3},
      {"February 1 from byte 16's low nibble", Calendar({{16, 0x07}}), {}, 2, 1, 8, 7},
      {"December 32 from byte 191's high nibble", Calendar({{191, 0x2F}}), {}, 12, 32, 3, 2},
      {"a calendar of one byte leaves the rest at the default",
       std::string(1, '\x21'),
       {},
       6,
       14,
       1,
       0},
      {"a special date past a short calendar",
       std::string(1, '\x21'),
       {At(2010, 6, 14)},
       6,
       14,
       14,
       0},
      {"bytes past December are ignored", Calendar({{192, 0x00}, {200, 0x00}}), {}, 1, 1, 5, 15},
  };
  for (const DayCase& c : cases) {
    TTimeWindow window;
    window.LoadCalendar(c.calendar, c.special);
    EXPECT_EQ(window.DayTypes[c.month - 1][c.day - 1], c.dayType) << c.what;
    // A day the calendar does not reach keeps its code as it was (0).
    EXPECT_EQ(window.RawCalendar[c.month - 1][c.day - 1], c.raw) << c.what;
  }
}

TEST_F(TimeWindowTest, ClearingTheCalendarForgetsTheSpecialDays) {
  TTimeWindow window;
  window.LoadCalendar(std::string(240, '\xFF'), {At(2000, 12, 31)});
  ASSERT_EQ(window.DayTypes[11][30], 14);
  window.ClearCalendar();
  EXPECT_TRUE(window.SpecialDates.empty());
  EXPECT_EQ(window.DayTypes[11][30], 5);  // 2027-12-31 is a Friday
}

// The request a client sends to refresh a window: its struct with the
// members Name and Calendar.
std::string RefreshRequest(const std::string& calendarItems) {
  return "<?xml version=\"1.0\"?><methodCall><methodName>RefreshGTime</methodName><params>"
         "<param><value><struct>"
         "<member><name>Name</name><value><string>W</string></value></member>"
         "<member><name>Calendar</name><value><array><data>" +
         calendarItems +
         "</data></array></value></member></struct></value></param></params></methodCall>";
}

std::string Items(int count, const std::string& first = "") {
  std::string items = first;
  for (int i = first.empty() ? 0 : 1; i < count; ++i) items += "<value><int>255</int></value>";
  return items;
}

TEST_F(TimeWindowTest, AClientCalendarIsStoredAsGivenThroughTheStruct) {
  TTimeWindow window;
  window.LoadCalendar(std::string(240, '\xFF'), {});
  // January 1 and 2 in the first item: 0x5F; the last item holds December
  // 31 in its low nibble.
  rpc::TRpcFunction call;
  call.ParseRequestXML(RefreshRequest(Items(192, "<value><int>95</int></value>")));
  window.SetFromRpc(*call.GetItem(0).GetAsStruct());
  EXPECT_EQ(window.DayTypes[0][0], 15);  // 15 stays 15, not a weekday
  EXPECT_EQ(window.RawCalendar[0][0], 15);
  EXPECT_EQ(window.DayTypes[0][1], 5);  // no code-plus-one either
  EXPECT_EQ(window.DayTypes[11][30], 15);
  // Day 32 is not among a client's days: it keeps its type.
  EXPECT_EQ(window.DayTypes[0][31], 16);
}

TEST_F(TimeWindowTest, AClientCalendarTooShortChangesNothingAndAStringCountsAsZero) {
  TTimeWindow window;
  const auto before = window.DayTypes;
  rpc::TRpcFunction shortCall;
  shortCall.ParseRequestXML(RefreshRequest(Items(191)));
  EXPECT_THROW(window.SetFromRpc(*shortCall.GetItem(0).GetAsStruct()), platform::ERangeError);
  EXPECT_EQ(window.DayTypes, before);

  rpc::TRpcFunction stringCall;
  stringCall.ParseRequestXML(RefreshRequest(Items(192, "<value><string>95</string></value>")));
  window.SetFromRpc(*stringCall.GetItem(0).GetAsStruct());
  EXPECT_EQ(window.DayTypes[0][0], 0);
  EXPECT_EQ(window.DayTypes[0][1], 0);
  // Day type 0 matches no interval.
  TTimeCont* every = window.GetInterval(1);
  every->SetStart(0);
  every->SetFinish(1.0);
  every->SetDays(0xFFFF);
  model::TCoreKesObj partition(2);
  TTimeTarget target{&partition, 0};
  EXPECT_FALSE(window.AllowsPass(target, At(2027, 1, 1, 12)));
  EXPECT_TRUE(window.AllowsPass(target, At(2027, 1, 3, 12)));
}

struct PassCase {
  const char* what;
  TDateTime start, finish;
  int32_t days, daysMode;
  int32_t objectKind;  // -1: no object
  uint8_t direction;
  TDateTime time;
  bool allows;
  uint8_t directionAfter;
};

TEST_F(TimeWindowTest, AnIntervalAllowsStrictlyInsideItsBoundsOnItsDays) {
  const TDateTime eight = platform::EncodeTime(8, 0, 0, 0);
  const TDateTime five = platform::EncodeTime(17, 0, 0, 0);
  // 2027-06-16 is a Wednesday: day type 3, bit 2.
  const auto wed = [](int h, int m, int s) { return At(2027, 6, 16, h, m, s); };
  const PassCase cases[] = {
      {"exactly the start", eight, five, 0x4, 0, 2, 0, wed(8, 0, 0), false, 0},
      {"exactly the finish", eight, five, 0x4, 0, 2, 0, wed(17, 0, 0), false, 0},
      {"inside", eight, five, 0x4, 0, 2, 0, wed(12, 0, 0), true, 0},
      {"a second after the start", eight, five, 0x4, 0, 2, 0, wed(8, 0, 1), true, 0},
      {"day bit clear", eight, five, 0x1, 0, 2, 0, wed(12, 0, 0), false, 0},
      {"finish 24:00 lets the rest of the day pass", eight, 1.0, 0x4, 0, 2, 0, wed(23, 59, 59),
       true, 0},
      {"no object", eight, five, 0x4, 0, -1, 0, wed(12, 0, 0), false, 0},
      {"door, DaysMode 1, direction 2", eight, five, 0x4, 1, 12, 2, wed(12, 0, 0), false, 2},
      {"door, DaysMode 1, direction 3", eight, five, 0x4, 1, 12, 3, wed(12, 0, 0), true, 1},
      {"door, DaysMode 3 takes any direction", eight, five, 0x4, 3, 12, 1, wed(12, 0, 0), true, 3},
      {"door, direction handed back although the day refuses", eight, five, 0x1, 2, 12, 3,
       wed(12, 0, 0), false, 2},
      {"a partition keeps its direction", eight, five, 0x4, 1, 2, 2, wed(12, 0, 0), true, 2},
      // A start after the finish is no night window: nothing lies strictly
      // between 22:00 and 06:00 of the same day.
      {"22:00-06:00 at 23:00", platform::EncodeTime(22, 0, 0, 0), platform::EncodeTime(6, 0, 0, 0),
       0x4, 0, 2, 0, wed(23, 0, 0), false, 0},
      {"22:00-06:00 at 03:00", platform::EncodeTime(22, 0, 0, 0), platform::EncodeTime(6, 0, 0, 0),
       0x4, 0, 2, 0, wed(3, 0, 0), false, 0},
  };
  for (const PassCase& c : cases) {
    TTimeWindow window;
    TTimeCont* interval = window.GetInterval(7);
    interval->SetStart(c.start);
    interval->SetFinish(c.finish);
    interval->SetDays(c.days);
    interval->SetDaysMode(c.daysMode << 30);
    model::TCoreKesObj object(c.objectKind < 0 ? 0 : c.objectKind);
    TTimeTarget target{c.objectKind < 0 ? nullptr : &object, c.direction};
    EXPECT_EQ(window.AllowsPass(target, c.time), c.allows) << c.what;
    EXPECT_EQ(target.Direction, c.directionAfter) << c.what;
  }
}

TEST_F(TimeWindowTest, ADirectionHandedBackByARefusingIntervalReachesTheNext) {
  TTimeWindow window;
  window.LoadCalendar(std::string(240, '\xFF'), {});
  // The first interval refuses the day but turns "both" into "exit"; the
  // second, for entries, then refuses a pass it would have let through.
  TTimeCont* first = window.GetInterval(1);
  first->SetFinish(1.0);
  first->SetDays(0);
  first->SetDaysMode(2 << 30);
  TTimeCont* second = window.GetInterval(2);
  second->SetFinish(1.0);
  second->SetDays(0xFFFF);
  second->SetDaysMode(1 << 30);
  model::TCoreKesObj door(12);
  TTimeTarget target{&door, 3};
  EXPECT_FALSE(window.AllowsPass(target, At(2027, 6, 16, 12)));
  EXPECT_EQ(target.Direction, 2);

  window.ClearIntervals();
  EXPECT_EQ(window.GetIntervalCount(), 0);
  EXPECT_EQ(window.GetIntervalByIndex(0), nullptr);
  second = window.GetInterval(2);
  second->SetFinish(1.0);
  second->SetDays(0xFFFF);
  second->SetDaysMode(1 << 30);
  target.Direction = 3;
  EXPECT_TRUE(window.AllowsPass(target, At(2027, 6, 16, 12)));
  EXPECT_EQ(target.Direction, 1);
}

TEST_F(TimeWindowTest, WeekdaysFollowTheYearAskedAbout) {
  clock.Set(2026, 12, 20, 9);
  TTimeWindow window;
  // January 5 carries code 2 (day type 3) and December 24 is a special date.
  window.LoadCalendar(Calendar({{2, 0xF2}}), {At(2020, 12, 24)});
  TTimeCont* monday = window.GetInterval(1);
  monday->SetFinish(1.0);
  monday->SetDays(0x1);
  model::TCoreKesObj partition(2);
  TTimeTarget target{&partition, 0};
  EXPECT_TRUE(window.AllowsPass(target, At(2027, 1, 4, 10)));   // a Monday in 2027
  EXPECT_FALSE(window.AllowsPass(target, At(2027, 1, 3, 10)));  // a Sunday in 2027
  EXPECT_EQ(window.DayTypes[0][4], 3);                          // the given code stays
  EXPECT_EQ(window.RawCalendar[0][4], 2);
  EXPECT_EQ(window.DayTypes[11][23], 14);
  EXPECT_EQ(window.DayTypes[1][28], 16);  // no February 29 in 2027
  // Back in 2026: Monday 28 December.
  EXPECT_TRUE(window.AllowsPass(target, At(2026, 12, 28, 10)));
  // 2028 is a leap year: February 29 is a Tuesday.
  EXPECT_EQ(window.DayTypeAt(At(2028, 2, 29)), 2);
}

TEST_F(TimeWindowTest, AScheduleStartIsTheHourAndMinuteOfStart) {
  TTimeWindow window;
  TTimeCont* interval = window.GetInterval(3);
  interval->SetID(3);
  interval->SetStart(platform::EncodeTime(9, 0, 0, 0));
  interval->SetFinish(platform::EncodeTime(10, 0, 0, 0));
  interval->SetDays(0x4);  // Wednesdays
  EXPECT_TRUE(window.StartsAt(At(2027, 6, 16, 9, 0, 59)));
  EXPECT_FALSE(window.StartsAt(At(2027, 6, 16, 9, 1, 0)));
  EXPECT_FALSE(window.StartsAt(At(2027, 6, 17, 9, 0, 0)));
  EXPECT_EQ(window.FindInterval(3), 0);
  EXPECT_EQ(window.FindInterval(4), -1);
  EXPECT_EQ(window.GetInterval(3), interval);
}

}  // namespace
}  // namespace kes::access
