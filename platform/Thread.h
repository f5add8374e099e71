// A TThread-like wrapper over std::thread for the core's worker threads (line
// sessions, XML-RPC connections, event delivery, scripts).
//
// A derived class overrides Execute; the thread is created suspended and runs
// Execute once Resume is called (a virtual Execute cannot start before the
// derived constructor has finished). Execute should look at Terminated()
// often and return when it is set.
//
// Ending: the destructor sets Terminated and waits for Execute to return. A
// derived class whose Execute uses the derived object's own members must end
// the thread in its own destructor (Terminate(); WaitFor();), before those
// members go away.
//
// Waiting from the main thread: a thread that may be blocked in SendMessage to
// the waiter's windows can only finish if the waiter keeps serving those
// sends, so the main thread waits with WaitForServingSends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace kes::platform {

// Best effort: a request the system refuses (real-time scheduling or a raised
// priority without the right) is dropped quietly and the thread runs on at the
// priority it has.
enum class TThreadPriority {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical,  // asks for round-robin real-time scheduling
};

class TThread {
 public:
  TThread() = default;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts Execute on the first call; later calls do nothing. Any thread.
  void Resume();
  // True until Resume has been called.
  bool Suspended() const { return !started_; }

  // Asks Execute to end. Any thread, any time.
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

  // True once Execute has returned (or thrown).
  bool Finished() const { return finished_; }

  // Waits for Execute to return; at once when the thread never started. Not
  // from the thread itself.
  void WaitFor();
  // The same with a limit in milliseconds; false when it passed first.
  bool WaitFor(int timeoutMs);
  // Waits for Execute to return while serving the messages other threads send
  // to the calling thread's windows; timeoutMs < 0 waits without limit. False
  // when the limit passed first.
  bool WaitForServingSends(int timeoutMs = -1);

  // Any thread; before Resume the priority is applied when the thread starts.
  void SetPriority(TThreadPriority priority);
  TThreadPriority Priority() const { return priority_; }
  // The errno with which the system refused the last real-time request
  // (tpTimeCritical); 0 when it was granted or none was made yet.
  int RealTimeRefusal() const { return realTimeRefusal_; }

  // The exception that ended Execute, if one did.
  std::exception_ptr FatalException() const;

 protected:
  virtual void Execute() = 0;

 private:
  void Run();
  void Join();
  void ApplyPriority();

  std::thread thread_;
  mutable std::mutex m_;
  std::mutex joinLock_;  // apart from m_: Run takes m_ while a joiner waits
  std::condition_variable cv_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<TThreadPriority> priority_{TThreadPriority::tpNormal};
  std::atomic<int> realTimeRefusal_{0};
  std::atomic<pid_t> tid_{0};
  std::exception_ptr fatal_;
};

// Takes the right to real-time scheduling (CAP_SYS_NICE) out of the calling
// thread's effective capabilities, or gives it back (it stays permitted);
// threads started meanwhile start in the same state. So a test or a
// benchmark run as root can run a line as a process without that right
// would. False where the capabilities cannot be changed.
bool SetRealTimeRightInEffect(bool on);

}  // namespace kes::platform
