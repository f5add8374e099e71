// TRSSessionThread: the worker of one line session. While the session's Work
// is on it is the line's user: it keeps the line open, polls the devices by
// the schedule and, between polls, runs the queued commands. While Work is
// off it waits without touching the line.
//
// The thread holds the session's line lock around its use of the line and
// releases it for every notification it sends to the main thread, so a
// handler there may switch Work off (which returns at once) and even use the
// line itself; the thread stops its work as soon as it sees Work off.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Thread.h"

namespace kes::lines {

using platform::TThread;

class TRSSessionThread;

// What the thread asks of its session, and all it may: TRSSession implements
// it (privately) and hands itself to its thread.
class ILineTurns {
 public:
  // One turn on the line: the pass of polls and queued commands. Throws
  // ELoopThreadException when it finds Work off.
  virtual void Turn(TRSSessionThread& thread) = 0;
  // After a turn that ended by an exception: the line is given up.
  virtual void LeaveLine() = 0;
  virtual bool LineWork() const = 0;
  virtual int LinePort() const = 0;
  // The flag that says the thread may be held now.
  virtual void MarkIdle() = 0;
  // The thread has ended: Work is off for good.
  virtual void ThreadEnded() = 0;

 protected:
  ~ILineTurns() = default;
};

// Ends the current turn when the thread finds Work off; never leaves the
// thread.
class ELoopThreadException : public std::exception {
 public:
  const char* what() const noexcept override { return "Thread is Stopped"; }
};

class TRSSessionThread : public TThread {
 public:
  explicit TRSSessionThread(ILineTurns* turns) : turns_(turns) {}
  ~TRSSessionThread() override;

  // Set by every switching on of Work: the next pass polls the schedule 11
  // times.
  std::atomic<bool> FirstCycle{false};
  // The opposite of Work, set once the Work setter has finished.
  std::atomic<bool> IdleMode{true};
  // Set at the top of every turn, cleared when the loop has ended.
  std::atomic<bool> Running{false};
  // Turns ended by an unexpected exception (counted, logged at a limited rate).
  std::atomic<uint32_t> Faults{0};
  // The thread's id once it runs.
  std::thread::id ThreadId() const { return id_.load(); }
  // Any thread, after switching Work on or setting Terminated: the thread's
  // wait while Work is off ends at once.
  void WakeUp();
  // The thread waits at most this long (ms) while Work is off before it
  // looks again; WakeUp ends the wait sooner.
  static constexpr int kWorkOffLookMs = 100;

 protected:
  void Execute() override;

 private:
  // Waits until WakeUp, Work on, Terminated or the time-out.
  void WaitForWork(int ms);

  ILineTurns* const turns_;
  std::atomic<std::thread::id> id_{};
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool woken_ = false;
};

}  // namespace kes::lines
