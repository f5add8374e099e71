// Waits to a point of the high-resolution counter (QueryPerformanceCounter)
// that block in the kernel instead of reading the clock in a loop.
#pragma once

#include <cstdint>

namespace kes::platform {

// Sleeps until the counter reaches `counter` (at once when it has). The
// sleep may end late by the kernel's wake-up latency: tens of microseconds
// for a real-time thread, up to milliseconds for another on a loaded
// machine.
void SleepUntilCounter(std::int64_t counter);

// Sleeps until `spinNs` nanoseconds before `counter`, then reads the clock
// until it is reached: the end is kept to the microsecond while the thread
// spins only that last stretch.
void WaitUntilCounter(std::int64_t counter, std::int64_t spinNs);

}  // namespace kes::platform
