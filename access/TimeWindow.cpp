#include "access/TimeWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/base/TypeNames.h"
#include "platform/Exception.h"

namespace kes::access {

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Times of day are compared in whole milliseconds: a date plus 08:00 does
// not give back exactly 8/24 as a double, and the bounds are strict.
int64_t MsOfDay(TDateTime time) {
  int h, m, s, ms;
  platform::DecodeTime(time, h, m, s, ms);
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

int YearOf(TDateTime time) {
  int y, m, d;
  platform::DecodeDate(time, y, m, d);
  return y;
}

bool DayBit(int32_t days, int32_t dayType) {
  return dayType >= 1 && dayType <= 16 && (days >> (dayType - 1)) & 1;
}

// A moment decoded: its date and its time of day.
struct TMoment {
  TDateTime Time = std::numeric_limits<double>::quiet_NaN();
  int Year = 0, Month = 0, Day = 0;
  int64_t MsOfDay = 0;
};

// One access decision asks many windows about the same moment, so the last
// one decoded is kept (per thread; the decoding is a pure function of the
// value).
const TMoment& Decoded(TDateTime time) {
  thread_local TMoment last;
  if (!(time == last.Time)) {
    platform::DecodeDate(time, last.Year, last.Month, last.Day);
    last.MsOfDay = MsOfDay(time);
    last.Time = time;
  }
  return last;
}

}  // namespace

void TTimeCont::Bounds(int64_t& start, int64_t& finish) const {
  if (!(Start == startOf_)) {
    startMs_ = MsOfDay(Start);
    startOf_ = Start;
  }
  if (!(Finish == finishOf_)) {
    // A Finish of one day or more adds its whole days again, so 1.0 lets
    // every time of day after Start pass.
    const double wholeDays = std::floor(Finish);
    finishMs_ = std::llround((Finish + wholeDays) * static_cast<double>(kMsPerDay));
    finishOf_ = Finish;
  }
  start = startMs_;
  finish = finishMs_;
}

bool TTimeCont::AllowsPass(int32_t dayType, TTimeTarget& target, TDateTime time) const {
  return AllowsPassAt(dayType, target, MsOfDay(time));
}

bool TTimeCont::AllowsPassAt(int32_t dayType, TTimeTarget& target, int64_t s) const {
  int64_t start, finish;
  Bounds(start, finish);
  if (start >= s) return false;
  if (s >= finish) return false;
  if (!target.Object) return false;
  if (target.Object->ObjectType() == model::otAccessPoint) {
    if (DaysMode >= 0 && DaysMode <= 2 && target.Direction != DaysMode && target.Direction != 3)
      return false;
    target.Direction = static_cast<uint8_t>(DaysMode);
  }
  return DayBit(Days, dayType);
}

bool TTimeCont::StartsAt(int32_t dayType, TDateTime time) const {
  int h1, m1, s1, ms1, h2, m2, s2, ms2;
  platform::DecodeTime(time, h1, m1, s1, ms1);
  platform::DecodeTime(Start, h2, m2, s2, ms2);
  return h1 == h2 && m1 == m2 && DayBit(Days, dayType);
}

TTimeWindow::TTimeWindow() : model::TCoreKesObj(0) {
  ResetCalendar();
}

TTimeWindow::~TTimeWindow() {
  ClearIntervals();
  SpecialDates.clear();
}

void TTimeWindow::ResetCalendar() {
  for (auto& month : fromDefault_) month.fill(true);
  ResolveDefaults(YearOf(platform::Now()));
}

void TTimeWindow::ClearCalendar() {
  // The special dates go first: resolving with the old ones would leave
  // their days at 14 in a calendar that has none.
  SpecialDates.clear();
  ResetCalendar();
}

void TTimeWindow::LoadCalendar(const std::string& bytes,
                               const std::vector<TDateTime>& specialDates) {
  ClearCalendar();
  SpecialDates.insert(SpecialDates.end(), specialDates.begin(), specialDates.end());
  const int year = YearOf(platform::Now());
  const int count = std::min<int>(static_cast<int>(bytes.size()), kCalendarBytes);
  for (int k = 0; k < count; ++k) {
    const uint8_t byte = static_cast<uint8_t>(bytes[k]);
    for (int half = 0; half < 2; ++half) {
      const int x = 2 * k + 1 + half;
      const uint8_t nibble = half == 0 ? (byte & 0x0F) : (byte >> 4);
      int month = x / 32 + 1;
      int day = x % 32;
      if (day == 0) {
        day = 32;
        --month;
      }
      if (month > 12) continue;
      DayTypes[month - 1][day - 1] = ResolveDayType(nibble, month, day, year);
      RawCalendar[month - 1][day - 1] = nibble;
      fromDefault_[month - 1][day - 1] = nibble == kDefaultCode;
    }
  }
  // Days past a short calendar were resolved before the special dates came.
  ResolveDefaults(year);
}

void TTimeWindow::RpcCalendar(const rpc::TRpcArray& items) {
  if (items.GetCount() < kRpcCalendarItems) throw platform::ERangeError("Range check error");
  for (int m = 1; m <= 12; ++m) {
    for (int d = 1; d <= 31; ++d) {
      const rpc::TRpcCustomItem& item = items.GetItem((m - 1) * 16 + (d - 1) / 2);
      const int32_t value = item.GetDataType() == rpc::rpcInteger ? item.GetAsInteger() : 0;
      const uint8_t nibble = d % 2 == 1 ? (value & 0x0F) : ((value >> 4) & 0x0F);
      DayTypes[m - 1][d - 1] = nibble;
      RawCalendar[m - 1][d - 1] = nibble;
      fromDefault_[m - 1][d - 1] = false;
    }
  }
}

uint8_t TTimeWindow::ResolveDayType(uint8_t code, int month, int day, int year) const {
  if (code != kDefaultCode) return static_cast<uint8_t>(code + 1);
  if (month < 1 || month > 12 || day < 1 || day > platform::DaysInMonth(year, month))
    return kNoSuchDay;
  if (IsSpecialDate(month, day)) return kSpecialDay;
  // DayOfWeek counts from Sunday = 1; the calendar's weekdays from Monday.
  const int weekday = platform::DayOfWeek(platform::EncodeDate(year, month, day));
  return static_cast<uint8_t>(weekday == 1 ? 7 : weekday - 1);
}

uint8_t TTimeWindow::ResolveDayType(uint8_t code, int month, int day) const {
  return ResolveDayType(code, month, day, YearOf(platform::Now()));
}

bool TTimeWindow::IsSpecialDate(int month, int day) const {
  for (TDateTime date : SpecialDates) {
    int y, m, d;
    platform::DecodeDate(date, y, m, d);
    if (m == month && d == day) return true;
  }
  return false;
}

void TTimeWindow::ResolveDefaults(int year) {
  for (int m = 1; m <= 12; ++m)
    for (int d = 1; d <= 32; ++d)
      if (fromDefault_[m - 1][d - 1])
        DayTypes[m - 1][d - 1] = ResolveDayType(kDefaultCode, m, d, year);
  resolvedYear_ = year;
}

uint8_t TTimeWindow::DayTypeAt(TDateTime time) {
  const TMoment& moment = Decoded(time);
  const int year = moment.Year, month = moment.Month, day = moment.Day;
  if (month < 1 || month > 12 || day < 1 || day > 32) return 0;
  if (year != resolvedYear_) ResolveDefaults(year);
  return DayTypes[month - 1][day - 1];
}

TTimeCont* TTimeWindow::GetInterval(int32_t id) {
  const int position = FindInterval(id);
  if (position >= 0) return Intervals[position].get();
  Intervals.push_back(std::make_unique<TTimeCont>());
  return Intervals.back().get();
}

int TTimeWindow::FindInterval(int32_t id) const {
  for (std::size_t i = 0; i < Intervals.size(); ++i)
    if (Intervals[i]->ID() == id) return static_cast<int>(i);
  return -1;
}

TTimeCont* TTimeWindow::GetIntervalByIndex(int i) const {
  if (i < 0 || i >= GetIntervalCount()) return nullptr;
  return Intervals[i].get();
}

void TTimeWindow::ClearIntervals() {
  Intervals.clear();
}

bool TTimeWindow::AllowsPass(TTimeTarget& target, TDateTime time) {
  const uint8_t dayType = DayTypeAt(time);
  const int64_t s = Decoded(time).MsOfDay;
  for (const auto& interval : Intervals)
    if (interval->AllowsPassAt(dayType, target, s)) return true;
  return false;
}

bool TTimeWindow::StartsAt(TDateTime time) {
  const uint8_t dayType = DayTypeAt(time);
  for (const auto& interval : Intervals)
    if (interval->StartsAt(dayType, time)) return true;
  return false;
}

const model::TRpcSetterTable& TTimeWindow::RpcSetters() const {
  // The member Calendar of a client's time-window struct; a value that is
  // not an array has no days to give and changes nothing.
  static const model::TRpcSetterTable table =
      model::TRpcSetterTable(&model::TCoreKesObj::RpcSetters())
          .Add("RpcCalendar", [](model::TCoreKesObj& object, const model::TRpcSetterValue& value) {
            const auto* items = std::get_if<rpc::PRpcArray>(&value);
            if (items && *items) static_cast<TTimeWindow&>(object).RpcCalendar(**items);
          });
  return table;
}

}  // namespace kes::access
