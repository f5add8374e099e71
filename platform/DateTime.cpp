#include "platform/DateTime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/Convert.h"
#include "platform/Exception.h"

namespace kes::platform {

namespace {

constexpr double kMsPerDay = 86400000.0;
// Days from 0001-01-01 to 1899-12-30.
constexpr int kDateDelta = 693594;

int DaysBeforeYear(int y) {
  int p = y - 1;
  return p * 365 + p / 4 - p / 100 + p / 400;
}

const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

class SystemClock : public TClock {
 public:
  TDateTime Now() override {
    auto tp = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
           EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  }
  uint64_t TickCount64() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
};

SystemClock g_systemClock;
std::atomic<TClock*> g_clock{nullptr};

// Whole milliseconds of the day and the day number, rounding to the nearest
// millisecond so 12:00:00 never decodes as 11:59:59.999.
void Split(TDateTime dt, int64_t& day, int64_t& msOfDay) {
  int64_t total = std::llround(std::fabs(dt - std::trunc(dt)) * kMsPerDay);
  day = static_cast<int64_t>(std::trunc(dt));
  if (total >= 86400000) {
    total -= 86400000;
    day += dt < 0 ? -1 : 1;
  }
  msOfDay = total;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) { return kMonthDays[IsLeapYear(year)][month - 1]; }

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  int d = DaysBeforeYear(year);
  for (int m = 1; m < month; ++m) d += DaysInMonth(year, m);
  d += day - 1;
  out = static_cast<double>(d - kDateDelta + 1);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime out;
  if (!TryEncodeDate(year, month, day, out)) throw EConvertError("Invalid argument to date encode");
  return out;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
      msec > 999)
    return false;
  out = ((hour * 3600000.0) + (min * 60000.0) + (sec * 1000.0) + msec) / kMsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime out;
  if (!TryEncodeTime(hour, min, sec, msec, out))
    throw EConvertError("Invalid argument to time encode");
  return out;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  int64_t dayNo, ms;
  Split(dt, dayNo, ms);
  int64_t d = dayNo + kDateDelta - 1;  // days since 0001-01-01
  if (d < 0) {
    year = month = day = 0;
    return;
  }
  int y = static_cast<int>(d / 366) + 1;
  while (DaysBeforeYear(y + 1) <= d) ++y;
  int rest = static_cast<int>(d - DaysBeforeYear(y));
  int m = 1;
  while (rest >= DaysInMonth(y, m)) rest -= DaysInMonth(y, m++);
  year = y;
  month = m;
  day = rest + 1;
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  int64_t dayNo, ms;
  Split(dt, dayNo, ms);
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, min, sec, msec);
}

int DayOfWeek(TDateTime dt) {
  int64_t dayNo, ms;
  Split(dt, dayNo, ms);
  // 1899-12-30 was a Saturday.
  int64_t r = (dayNo + 6) % 7;
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime DateOf(TDateTime dt) {
  int64_t dayNo, ms;
  Split(dt, dayNo, ms);
  return static_cast<double>(dayNo);
}

TDateTime TimeOf(TDateTime dt) {
  int64_t dayNo, ms;
  Split(dt, dayNo, ms);
  return ms / kMsPerDay;
}

std::string FormatDateTime(std::string_view pattern, TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  const TFormatSettings& fs = FormatSettings();
  std::string out;
  bool afterHour = false;
  auto two = [](int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return std::string(b);
  };
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    char lc = static_cast<char>(c | 0x20);
    std::size_t run = 1;
    while (i + run < pattern.size() && (pattern[i + run] | 0x20) == lc) ++run;
    if (c == '\'' || c == '"') {
      std::size_t end = pattern.find(c, i + 1);
      if (end == std::string_view::npos) end = pattern.size();
      out.append(pattern.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    switch (lc) {
      case 'y':
        if (run >= 3) {
          char b[8];
          std::snprintf(b, sizeof b, "%04d", y);
          out += b;
        } else {
          out += two(y % 100);
        }
        i += run;
        afterHour = false;
        continue;
      case 'm':
        run = run >= 2 ? 2 : 1;
        if (afterHour) out += run == 2 ? two(mi) : std::to_string(mi);
        else out += run == 2 ? two(mo) : std::to_string(mo);
        afterHour = false;
        i += run;
        continue;
      case 'd':
        run = run >= 2 ? 2 : 1;
        out += run == 2 ? two(d) : std::to_string(d);
        i += run;
        afterHour = false;
        continue;
      case 'h':
        run = run >= 2 ? 2 : 1;
        out += run == 2 ? two(h) : std::to_string(h);
        i += run;
        afterHour = true;
        continue;
      case 'n':
        run = run >= 2 ? 2 : 1;
        out += run == 2 ? two(mi) : std::to_string(mi);
        i += run;
        afterHour = false;
        continue;
      case 's':
        run = run >= 2 ? 2 : 1;
        out += run == 2 ? two(s) : std::to_string(s);
        i += run;
        afterHour = false;
        continue;
      case 'z':
        if (run >= 3) {
          char b[8];
          std::snprintf(b, sizeof b, "%03d", ms);
          out += b;
          run = 3;
        } else {
          out += std::to_string(ms);
          run = 1;
        }
        i += run;
        afterHour = false;
        continue;
      default:
        break;
    }
    if (c == '/') out += fs.DateSeparator;
    else if (c == ':') out += fs.TimeSeparator;
    else out += c;
    ++i;
  }
  return out;
}

TClock& Clock() {
  TClock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : g_systemClock;
}

void SetClock(TClock* clock) { g_clock.store(clock, std::memory_order_release); }

TDateTime Now() { return Clock().Now(); }

TDateTime Date() { return DateOf(Now()); }

uint64_t GetTickCount64() { return Clock().TickCount64(); }

uint32_t GetTickCount() { return static_cast<uint32_t>(Clock().TickCount64()); }

int64_t QueryPerformanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t QueryPerformanceFrequency() { return 1000000000; }

TDateTime UnixToDateTime(double unixSeconds) { return unixSeconds / 86400.0 + 25569.0; }

double DateTimeToUnix(TDateTime dt) { return (dt - 25569.0) * 86400.0; }

}  // namespace kes::platform
