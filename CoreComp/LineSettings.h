// The settings of a line and its exchange counters: the values the port
// options and the registry write from the main thread while the session
// thread reads them on every exchange. Each value is one atomic (TShared), so
// a reader sees a whole old or a whole new value and never a torn one; no two
// values need to change together.
#pragma once

#include <atomic>
#include <cstdint>

namespace kes::lines {

// A value that one thread writes and others read: relaxed atomic loads and
// stores behind the syntax of a plain value (copyable, so a settings record
// can still be reset by assignment).
template <class T>
class TShared {
 public:
  constexpr TShared(T v = T{}) noexcept : v_(v) {}
  TShared(const TShared& o) noexcept : v_(o.Load()) {}
  TShared& operator=(const TShared& o) noexcept {
    Store(o.Load());
    return *this;
  }
  TShared& operator=(T v) noexcept {
    Store(v);
    return *this;
  }
  operator T() const noexcept { return Load(); }
  T Load() const noexcept { return v_.load(std::memory_order_relaxed); }
  void Store(T v) noexcept { v_.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<T> v_;
};

// The registry key of the lines' settings and its per-port subkeys ("PORT<n>").
inline constexpr const char* kLinesKey = "\\Software\\TARVEL\\KESTRA\\RS";

// Line settings; every value is an integer in the registry. The flags marked
// "presence" are on when the value exists at all, whatever it holds.
struct TLineSettings {
  TShared<int32_t> IntervalTimeout = 0;    // read interval for polls and confirmations (ms)
  TShared<int32_t> TimeoutMultiplier = 0;  // read time per byte for polls and confirmations (ms)
  TShared<int32_t> TimeoutConstant = 30;   // read time for polls and confirmations (ms)
  TShared<int32_t> TotalWriteConstant = 1000;
  TShared<int32_t> CmdIntervalTimeout = 0;  // the same for other commands
  TShared<int32_t> CmdTimeoutMultiplier = 0;
  TShared<int32_t> CmdTimeoutConstant = 600;
  TShared<int32_t> CmdTotalWriteConstant = 1000;
  TShared<int32_t> StartTimeout = 4;         // pause after an exchange (ms), at least 4
  TShared<int32_t> TailInUS = 400;           // after the last byte before turning the line (us)
  TShared<int32_t> StopBits = 0;             // 0 one, 1 one and a half, 2 two
  TShared<int32_t> PauseFromSession = 0;     // before a frame that expects an answer (ms)
  TShared<bool> AllPause = false;            // presence: that pause before every frame
  TShared<int32_t> PauseTotalCommand = 0;    // after a broadcast (ms)
  TShared<int32_t> ConfirmationTimeOut = 2;  // before a confirmation (ms), at least 2
  TShared<bool> SmartPI = false;             // presence: the interface turns the line itself
  TShared<bool> IsOneWriteFile = false;      // frame and check byte in one write
  TShared<int32_t> DeviceTimeout = 15;       // s without an answer before a device may be lost
  TShared<int32_t> SecLostDevice = 15;       // s without an answer before it is lost
  TShared<bool> NoTime = false;              // presence: clock frames are refused
  TShared<int32_t> CmdChecked = 1;           // console-mode switch
  TShared<bool> LogCommand = false;          // exchange logging
};

// Exchange counters, read and reset by the statistics of the port.
struct TExchangeCounters {
  std::atomic<uint32_t> Commands{0};  // synchronous exchanges and commands
  std::atomic<uint32_t> Transmissions{0};
  std::atomic<uint32_t> FailedAttempts{0};
  std::atomic<uint32_t> FailedCommands{0};
  std::atomic<uint32_t> LineErrors{0};
  std::atomic<uint32_t> Polls{0};
  std::atomic<uint32_t> Unanswered{0};
  std::atomic<uint32_t> RepeatedUnanswered{0};
  std::atomic<uint32_t> Events{0};
};

}  // namespace kes::lines
