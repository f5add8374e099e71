// One thread that waits on many sockets at once (epoll) and runs their
// handlers: the I/O side of a server that must not spend a thread, a stack
// and a wake-up per connection.
//
// Threads: Watch, Change and Unwatch are for the loop thread itself (its
// handlers and posted tasks) or for the owner before Start. Post and Stop may
// be called from any other thread. Handlers and tasks run in the loop
// thread, one at a time; an exception that leaves one is reported on stderr
// and the loop goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kes::platform {

class TIoReactor {
 public:
  using Clock = std::chrono::steady_clock;
  // What woke a descriptor: the epoll bits (EPOLLIN, EPOLLOUT, EPOLLERR,
  // EPOLLHUP, EPOLLRDHUP).
  using THandler = std::function<void(std::uint32_t events)>;

  TIoReactor();
  ~TIoReactor();
  TIoReactor(const TIoReactor&) = delete;
  TIoReactor& operator=(const TIoReactor&) = delete;

  // Starts the loop thread; `turn` runs after every wake with the time of
  // it and returns when it next wants to run (Clock::time_point::max(): only
  // when something happens), which is how deadlines live in the loop.
  void Start(std::function<Clock::time_point(Clock::time_point now)> turn);
  // Ends the loop after the handler or task that runs now and joins the
  // thread. Tasks posted and not yet run are dropped.
  void Stop();

  // Loop thread: watches fd for `events` (EPOLLET may be among them).
  void Watch(int fd, std::uint32_t events, THandler handler);
  void Change(int fd, std::uint32_t events);
  // Loop thread: what names fd's watch to the kernel, for Mute.
  std::uint64_t WatchKey(int fd) const;
  // Any thread: the loop hears nothing more of fd (while another thread
  // reads it) until the loop thread Changes its events again. Errors and
  // hang-ups may still be reported. `key`: WatchKey of the watch.
  void Mute(int fd, std::uint64_t key);
  // Forgets fd (the caller closes it); its handler is not called again, even
  // for events already collected in this turn.
  void Unwatch(int fd);

  // Any thread: runs `task` in the loop thread soon. The loop is woken only
  // when it sleeps, so a stream of posts costs no system call while the loop
  // is busy anyway.
  void Post(std::function<void()> task);
  bool InLoopThread() const { return std::this_thread::get_id() == loop_.get_id(); }

 private:
  void Loop(std::function<Clock::time_point(Clock::time_point)> turn);
  void RunTasks();

  int epoll_ = -1;
  int wake_ = -1;  // eventfd
  std::thread loop_;
  std::atomic<bool> stop_{false};

  struct TWatch {
    THandler handler;
    std::uint64_t generation = 0;
  };
  std::unordered_map<int, TWatch> watches_;  // loop thread
  std::uint64_t generation_ = 0;             // tells a reused descriptor from its predecessor

  std::mutex m_;  // the posted tasks and the sleeping flag
  std::vector<std::function<void()>> tasks_;
  bool sleeping_ = false;  // the loop is in (or about to enter) epoll_wait
  bool woken_ = false;     // a wake has been written since it went to sleep
};

}  // namespace kes::platform
