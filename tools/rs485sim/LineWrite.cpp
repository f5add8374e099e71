#include "tools/rs485sim/LineWrite.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace rs485sim {

bool WriteLineBytes(int fd, const uint8_t* bytes, std::size_t count, bool pace, uint32_t baud) {
  if (fd < 0) return false;
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t i = 0;
  while (i < count) {
    std::size_t chunk = count - i;
    if (pace) {
      auto due = [&](std::size_t k) {
        return t0 + std::chrono::microseconds(WireMicroseconds(k + 1, baud));
      };
      std::this_thread::sleep_until(due(i));
      // Every byte whose stop bit has passed goes now: a late wake-up does
      // not push all the later bytes back, as it would not on a real line.
      const auto now = std::chrono::steady_clock::now();
      std::size_t ready = i + 1;
      while (ready < count && due(ready) <= now) ++ready;
      chunk = ready - i;
    }
    const ssize_t w = ::write(fd, bytes + i, chunk);
    if (w > 0) {
      i += static_cast<std::size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace rs485sim
