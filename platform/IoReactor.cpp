/*
 * Runs descriptor handlers, posted tasks and a timed turn function on one thread that sleeps in
 * epoll_wait. Each pass of Loop matches the ready events against watches_, runs the queued tasks,
 * then calls turn, whose answer bounds the next sleep. Other threads hand work over through tasks_
 * under m_ and end the sleep by writing to an eventfd. watches_ has no lock, so it belongs to the
 * loop thread once Start has run.
 */
#include "platform/IoReactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "platform/Socket.h"

namespace kes::platform {

namespace {

// Events taken from the kernel per wait; more wait for the next turn.
constexpr int kEventsPerWait = 256;
// The wake descriptor's place in the event data: no socket has this number.
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};

std::uint64_t KeyOf(int fd, std::uint64_t generation) {
  // Generation in the high half, descriptor in the low: fd 7 with generation 3 gives
  // 0x0000000300000007.
  return (generation << 32) | static_cast<std::uint32_t>(fd);
}

void Report(const char* what) {
  try {
    // Rethrows the exception being handled, so Report may be called only from inside a catch
    // block.
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kescore: i/o loop: %s: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "kescore: i/o loop: %s failed\n", what);
  }
}

}  // namespace

TIoReactor::TIoReactor() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw ESocketError("epoll_create1", errno);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    const int e = errno;
    ::close(epoll_);
    throw ESocketError("eventfd", e);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
}

TIoReactor::~TIoReactor() {
  Stop();
  ::close(wake_);
  ::close(epoll_);
}

void TIoReactor::Start(std::function<Clock::time_point(Clock::time_point)> turn) {
  stop_ = false;
  loop_ = std::thread([this, turn = std::move(turn)] { Loop(turn); });
}

void TIoReactor::Stop() {
  if (!loop_.joinable()) return;
  // Set before the write, so that the loop finds it when the wake ends its sleep.
  stop_ = true;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  loop_.join();
  std::lock_guard lock(m_);
  tasks_.clear();
}

void TIoReactor::Watch(int fd, std::uint32_t events, THandler handler) {
  TWatch& w = watches_[fd];
  w.handler = std::move(handler);
  // Cut to 32 bits because Loop compares it with the upper half of the key.
  w.generation = ++generation_ & 0xFFFFFFFFu;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = KeyOf(fd, w.generation);
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) < 0) {
    const int e = errno;
    watches_.erase(fd);
    throw ESocketError("epoll_ctl", e);
  }
}

void TIoReactor::Change(int fd, std::uint32_t events) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = KeyOf(fd, it->second.generation);
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

std::uint64_t TIoReactor::WatchKey(int fd) const {
  auto it = watches_.find(fd);
  return it == watches_.end() ? kWakeKey : KeyOf(fd, it->second.generation);
}

// Takes the key from the caller because looking it up here would read watches_ outside the loop
// thread.
void TIoReactor::Mute(int fd, std::uint64_t key) {
  epoll_event ev{};
  // Edge-triggered, so that an error or hang-up, which the kernel reports
  // whatever is asked, wakes the loop once rather than on every wait.
  ev.events = EPOLLET;
  ev.data.u64 = key;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

void TIoReactor::Unwatch(int fd) {
  if (watches_.erase(fd) == 0) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void TIoReactor::Post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(m_);
    tasks_.push_back(std::move(task));
    // The loop checks tasks_ and sets sleeping_ under this same lock, so it either sees the task
    // or is seen sleeping here. A write that comes before epoll_wait still counts, as the eventfd
    // stays readable. woken_ limits a burst of posts to one write per sleep.
    if (sleeping_ && !woken_) wake = woken_ = true;
  }
  if (wake) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }
}

void TIoReactor::RunTasks() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(m_);
    // Tasks run without the lock, so they may call Post; what they add waits for the next pass,
    // which then does not sleep.
    batch.swap(tasks_);
  }
  for (auto& task : batch) {
    if (stop_) return;
    try {
      task();
    } catch (...) {
      Report("task");
    }
  }
}

void TIoReactor::Loop(std::function<Clock::time_point(Clock::time_point)> turn) {
  epoll_event events[kEventsPerWait];
  Clock::time_point next = Clock::time_point::max();
  while (!stop_) {
    int timeoutMs = -1;
    {
      std::lock_guard lock(m_);
      if (!tasks_.empty()) {
        timeoutMs = 0;
      } else {
        sleeping_ = true;
        woken_ = false;
      }
    }
    if (timeoutMs < 0 && next != Clock::time_point::max()) {
      // Rounded up: with 0.4 ms left, a timeout of 0 would spin until the deadline. The one-hour
      // cap keeps the value within int and merely makes turn run early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      timeoutMs = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60 * 60 * 1000));
    }
    // On failure n is -1: the event loop is skipped, but tasks and turn still run.
    const int n = ::epoll_wait(epoll_, events, kEventsPerWait, timeoutMs);
    {
      std::lock_guard lock(m_);
      sleeping_ = false;
    }
    if (stop_) break;
    for (int i = 0; i < n && !stop_; ++i) {
      const std::uint64_t key = events[i].data.u64;
      if (key == kWakeKey) {
        std::uint64_t count;
        // Resets the counter; otherwise the level-triggered eventfd would end every later wait at
        // once.
        [[maybe_unused]] ssize_t r = ::read(wake_, &count, sizeof count);
        continue;
      }
      const int fd = static_cast<int>(key & 0xFFFFFFFFu);
      auto it = watches_.find(fd);
      // An earlier handler in this batch may have dropped fd 7 and watched a new socket under the
      // same number; the old event's generation 3 then no longer matches 4.
      if (it == watches_.end() || it->second.generation != (key >> 32)) continue;
      // A copy: the handler may unwatch its own descriptor.
      THandler handler = it->second.handler;
      try {
        handler(events[i].events);
      } catch (...) {
        Report("handler");
      }
    }
    RunTasks();
    if (stop_) break;
    try {
      next = turn ? turn(Clock::now()) : Clock::time_point::max();
    } catch (...) {
      Report("turn");
      // A turn that threw gave no new time; the old one may have passed and would make the loop
      // spin.
      next = Clock::now() + std::chrono::milliseconds(100);
    }
  }
}

}  // namespace kes::platform
