// TDateTime: days since 1899-12-30 as a double, the fraction being the time of
// day; the clock behind "now" and the tick counters, injectable for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kes::platform {

using TDateTime = double;

// Date and time parts. Invalid parts raise EConvertError with
// "Invalid argument to date encode" / "Invalid argument to time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime dt);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// The date part only / the time part only.
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);

// Formats with the pattern letters the design uses: yyyy yy m mm d dd h hh
// n nn s ss z zzz (m/mm right after an hour means minutes), '/' and ':' as
// the settings' separators, text in '...' or "..." verbatim, other
// characters as they stand.
std::string FormatDateTime(std::string_view pattern, TDateTime dt);

// Clock source: local wall time and a monotonic millisecond counter. Tests
// install their own to move time instead of sleeping.
class TClock {
 public:
  virtual ~TClock() = default;
  virtual TDateTime Now() = 0;        // local time
  virtual uint64_t TickCount64() = 0;  // milliseconds, monotonic
};

// The clock in use (the system's unless a test installed another).
TClock& Clock();
// Installs a clock (nullptr restores the system's); the caller keeps ownership.
void SetClock(TClock* clock);

TDateTime Now();
TDateTime Date();
// Milliseconds since an arbitrary start, wrapping at 2^32 like the design's counter.
uint32_t GetTickCount();
uint64_t GetTickCount64();

// High-resolution counter (steady clock, in nanoseconds) and its frequency.
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();

// Conversions to and from Unix time (seconds since 1970, UTC taken as local).
TDateTime UnixToDateTime(double unixSeconds);
double DateTimeToUnix(TDateTime dt);

}  // namespace kes::platform
