#include "platform/PreciseWait.h"

#include <cerrno>
#include <time.h>

#include "platform/DateTime.h"

namespace kes::platform {

namespace {

std::int64_t CounterToNs(std::int64_t counter) {
  const std::int64_t f = QueryPerformanceFrequency();
  if (f == 1000000000) return counter;
  return static_cast<std::int64_t>(static_cast<long double>(counter) * 1e9L / f);
}

}  // namespace

void SleepUntilCounter(std::int64_t counter) {
  if (QueryPerformanceCounter() >= counter) return;
  // The counter is CLOCK_MONOTONIC, so the sleep is to an absolute point of
  // the same clock: a signal that interrupts it does not stretch it.
  const std::int64_t ns = CounterToNs(counter);
  timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

void WaitUntilCounter(std::int64_t counter, std::int64_t spinNs) {
  const std::int64_t f = QueryPerformanceFrequency();
  const std::int64_t spin = f == 1000000000 ? spinNs : spinNs * f / 1000000000;
  SleepUntilCounter(counter - spin);
  while (QueryPerformanceCounter() < counter) {
  }
}

}  // namespace kes::platform
