/*
 * Runs Execute on a std::thread of its own and lets other threads wait for its end or change its
 * scheduling meanwhile. Resume launches Run, which records the kernel thread id, applies the
 * stored priority and calls Execute, then sets finished_ and wakes the waiters. The waits watch
 * finished_ and then go through Join. joinLock_ guards the std::thread object, while m_ guards
 * fatal_ and the signalling of the end.
 */
#include "platform/Thread.h"

#include <cerrno>
#include <chrono>

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Messages.h"

namespace kes::platform {

TThread::~TThread() {
  Terminate();
  Join();
}

void TThread::Resume() {
  // Held across the test and the creation, so two callers cannot both start a thread and Join
  // never sees thread_ half assigned.
  std::lock_guard lk(joinLock_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  // Must come before ApplyPriority, which does nothing while the id is 0.
  tid_ = gettid();
  ApplyPriority();
  try {
    Execute();
  } catch (...) {
    // An exception leaving a std::thread's function would end the whole process, so it is kept for
    // FatalException.
    std::lock_guard lk(m_);
    fatal_ = std::current_exception();
  }
  std::lock_guard lk(m_);
  // Set under m_, so a waiter cannot miss the wake-up between testing finished_ and going to
  // sleep.
  finished_ = true;
  cv_.notify_all();
}

void TThread::Join() {
  std::lock_guard lk(joinLock_);
  // A later caller finds the thread no longer joinable and returns at once.
  if (thread_.joinable()) thread_.join();
}

void TThread::WaitFor() {
  WaitFor(-1);
}

bool TThread::WaitFor(int timeoutMs) {
  if (!started_) return true;
  {
    std::unique_lock lk(m_);
    if (timeoutMs < 0) {
      cv_.wait(lk, [this] { return finished_.load(); });
    } else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                             [this] { return finished_.load(); })) {
      return false;
    }
  }
  Join();
  return true;
}

bool TThread::WaitForServingSends(int timeoutMs) {
  if (!started_) return true;
  if (!WaitServingSends([this] { return finished_.load(); }, timeoutMs)) return false;
  Join();
  return true;
}

void TThread::SetPriority(TThreadPriority priority) {
  priority_ = priority;
  // With no id yet, the stored value is enough: Run applies it.
  if (tid_ != 0 && !finished_) ApplyPriority();
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lk(m_);
  return fatal_;
}

void TThread::ApplyPriority() {
  const pid_t tid = tid_;
  if (tid == 0) return;
  // Scheduling is set per thread through its kernel id, which also works from
  // another thread.
  sched_param param{};
  const TThreadPriority p = priority_;
  if (p == TThreadPriority::tpTimeCritical) {
    // A modest real-time priority: above every ordinary thread, below the
    // kernel's own real-time work.
    param.sched_priority = sched_get_priority_min(SCHED_RR) + 9;
    if (sched_setscheduler(tid, SCHED_RR, &param) == 0) {
      realTimeRefusal_ = 0;
      return;
    }
    // Falls through to ordinary scheduling, where this priority gets nice -15.
    realTimeRefusal_ = errno;
  }
  // The ordinary policies accept only 0 here.
  param.sched_priority = 0;
  sched_setscheduler(tid, p == TThreadPriority::tpIdle ? SCHED_IDLE : SCHED_OTHER, &param);
  int nice = 0;
  switch (p) {
    case TThreadPriority::tpIdle:
      nice = 19;
      break;
    case TThreadPriority::tpLowest:
      nice = 10;
      break;
    case TThreadPriority::tpLower:
      nice = 5;
      break;
    case TThreadPriority::tpNormal:
      nice = 0;
      break;
    case TThreadPriority::tpHigher:
      nice = -5;
      break;
    case TThreadPriority::tpHighest:
      nice = -10;
      break;
    case TThreadPriority::tpTimeCritical:
      nice = -15;
      break;
  }
  // On Linux, PRIO_PROCESS with a thread id changes that thread alone.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

bool SetRealTimeRightInEffect(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Pid 0 in the header means the calling thread. Reading first lets capset write the other bits
  // back unchanged.
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const uint32_t bit = 1u << (CAP_SYS_NICE % 32);
  uint32_t& effective = data[CAP_SYS_NICE / 32].effective;
  effective = on ? (effective | bit) : (effective & ~bit);
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace kes::platform
