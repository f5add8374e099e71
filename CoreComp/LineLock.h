// TLineLock: who uses the line now (the session thread, or the caller of a
// synchronous exchange). A plain lock with timed waits, built on a mutex and
// a condition variable, so that every hand-over is visible to the thread
// checker (the timed recursive mutex of g++ 12 is not) and a caller can give
// up after a while. Not recursive: no holder takes it twice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kes::lines {

class TLineLock {
 public:
  bool try_lock() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!free_.wait_for(lock, wait, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    free_.wait(lock, [this] { return !held_; });
    held_ = true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace kes::lines
