// Time windows: when a pass, an arming or a schedule start is allowed. A
// window gives every day of the year a day type from its calendar and holds
// intervals (TTimeCont), each a time-of-day range with a mask of the day
// types it applies on and, at doors, a direction. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/base/CoreKesObj.h"
#include "platform/DateTime.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::access {

using platform::TDateTime;

// What a window is asked about: the object (a door, a partition or a group
// of partitions; nil allowed) and, at doors, the direction (1 entry, 2 exit,
// 3 both), which an interval may replace with its own.
struct TTimeTarget {
  model::TCoreKesObj* Object = nullptr;
  uint8_t Direction = 0;
};

// One interval of a window (type code 0); the ID is that of its record.
class TTimeCont : public model::TCoreKesObj {
 public:
  TTimeCont() : model::TCoreKesObj(0) {}

  void SetStart(TDateTime value) { Start = value; }
  void SetFinish(TDateTime value) { Finish = value; }
  // Only the low 16 bits: bit t - 1 is day type t.
  void SetDays(int32_t value) { Days = value & 0xFFFF; }
  // The direction sits in the top two bits of the record's Days field.
  void SetDaysMode(int32_t value) {
    DaysMode = static_cast<int32_t>(static_cast<uint32_t>(value) >> 30);
  }

  // Both bounds strict; a Finish of one day or more lets the rest of the
  // day pass. At a door a DaysMode of 0..2 needs the target's direction to
  // be the same or 3, and the direction then becomes DaysMode, also when the
  // day type refuses, so the window's next interval sees it. No object:
  // false. Day type 0 matches no bit.
  bool AllowsPass(int32_t dayType, TTimeTarget& target, TDateTime time) const;
  // The hour and minute of Start, on a day type of Days.
  bool StartsAt(int32_t dayType, TDateTime time) const;

  TDateTime Finish = 0;
  TDateTime Start = 0;
  int32_t Days = 0;
  int32_t DaysMode = 0;

 private:
  friend class TTimeWindow;
  // The same with the time of day already in milliseconds: a window reads
  // it once for all its intervals.
  bool AllowsPassAt(int32_t dayType, TTimeTarget& target, int64_t msOfDay) const;
  // Start and Finish as the bounds in milliseconds, made again whenever
  // the field differs from the value they were made from (the fields are
  // written directly too). NaN: not made yet.
  void Bounds(int64_t& start, int64_t& finish) const;
  mutable TDateTime startOf_ = std::numeric_limits<double>::quiet_NaN();
  mutable TDateTime finishOf_ = std::numeric_limits<double>::quiet_NaN();
  mutable int64_t startMs_ = 0;
  mutable int64_t finishMs_ = 0;
};

class TTimeWindow : public model::TCoreKesObj {
 public:
  // The calendar code of a day that takes the weekday (or 14 on a special
  // date, 16 when the day does not exist in the year).
  static constexpr uint8_t kDefaultCode = 15;
  static constexpr uint8_t kSpecialDay = 14;
  static constexpr uint8_t kNoSuchDay = 16;
  // Items of a client's calendar: 12 months of 16 bytes, two days a byte.
  static constexpr int kRpcCalendarItems = 192;
  // Bytes of a configuration calendar that name days of months 1..12.
  static constexpr int kCalendarBytes = 192;

  using TDays = std::array<std::array<uint8_t, 32>, 12>;

  TTimeWindow();
  ~TTimeWindow() override;

  // Every day takes the default code, resolved for the clock's year.
  void ResetCalendar();
  // The same, without special dates.
  void ClearCalendar();
  // Byte k carries day number 2k + 1 in its low nibble and 2k + 2 in its
  // high one; day number x is month x div 32 + 1, day x mod 32 (0: day 32
  // of the month before). A shorter calendar is read as far as it goes;
  // bytes past month 12 are ignored.
  void LoadCalendar(const std::string& bytes, const std::vector<TDateTime>& specialDates);
  // A client's calendar: 192 integers, the odd day in the low nibble, the
  // even one in the high nibble, stored unchanged as day type and code.
  // Fewer items raise ERangeError before any day changes; an item that is
  // not an integer counts as 0.
  void RpcCalendar(const rpc::TRpcArray& items);

  // Code c other than 15 gives c + 1; 15 gives 16 for a day that does not
  // exist in `year`, 14 on a special date, else the ISO weekday 1..7.
  uint8_t ResolveDayType(uint8_t code, int month, int day, int year) const;
  // With the clock's year.
  uint8_t ResolveDayType(uint8_t code, int month, int day) const;
  bool IsSpecialDate(int month, int day) const;

  // The day type of the date of `time`. The days resolved from the default
  // code follow the year asked about: asked about another year than they
  // were resolved for, they are resolved again for it.
  uint8_t DayTypeAt(TDateTime time);

  // The interval with that ID, appended (ID left to the caller) when none.
  TTimeCont* GetInterval(int32_t id);
  int FindInterval(int32_t id) const;
  TTimeCont* GetIntervalByIndex(int i) const;
  int GetIntervalCount() const { return static_cast<int>(Intervals.size()); }
  void ClearIntervals();

  // The first interval that allows it; none (or no interval): false.
  bool AllowsPass(TTimeTarget& target, TDateTime time);
  bool StartsAt(TDateTime time);

  const model::TRpcSetterTable& RpcSetters() const override;

  TDays DayTypes{};
  TDays RawCalendar{};
  std::vector<TDateTime> SpecialDates;
  std::vector<std::unique_ptr<TTimeCont>> Intervals;

 private:
  void ResolveDefaults(int year);

  // Days whose type came from the default code, and the year they were
  // resolved for.
  std::array<std::array<bool, 32>, 12> fromDefault_{};
  int resolvedYear_ = 0;
};

}  // namespace kes::access
