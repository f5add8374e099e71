// The script host: a fixed pool of 40 script threads, each with a hidden
// window owned by the main thread, a queue of waiting jobs and a dispatch
// timer. Scripts run in the script threads; every call a script makes into a
// core object, every object creation and every log line goes to the main
// thread through the thread's window (see ProxyScriptRSObj.h).
//
// Threads: TScriptObject, its queue and its windows belong to the main thread
// (construction, RunScript, TimerTick, destruction). A script thread changes
// only its own state, from busy to idle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Messages.h"
#include "platform/Thread.h"
#include "script/ProxyScriptRSObj.h"
#include "script/ScriptInterfaces.h"
#include "script/ScriptRun.h"

namespace kes::script {

using platform::HWND;
using platform::TMessage;
using platform::TMessageWindow;
using platform::TThread;

class TScriptObject;

// One job: the script and the event that started it.
struct TDataScriptInfo {
  RScriptInfo Info;
  TEvRunningScript Event;
};

// Runs one script in the calling script thread: the virtual machine's
// RunScript (script info, device object = the thread's base proxy, the event
// record, event number = its word 0).
using TScriptRunProc = std::function<void(const RScriptInfo& Info, TMainSciptObj* Device,
                                          const TEvRunningScript& Event, int32_t EventNumber)>;

// The waiting jobs, first queued first.
class TCollectScriptes {
 public:
  int Count() const { return static_cast<int>(jobs_.size()); }
  void Add(TDataScriptInfo job) { jobs_.push_back(std::move(job)); }
  const TDataScriptInfo& Get(int position) const { return jobs_.at(position); }
  void Delete(int position);
  void Clear() { jobs_.clear(); }

 private:
  std::deque<TDataScriptInfo> jobs_;
};

// A script thread is the run of the script it executes (IScriptRun): the
// machine pauses, stops and finds its context object through it.
class TScriptThread : public TThread, public IScriptRun {
 public:
  TScriptThread(int index, TScriptRunProc run);
  ~TScriptThread() override;

  // Main thread: hands the job over and wakes the thread, in one step; false
  // unless the thread is idle and waiting.
  bool StartJob(const TDataScriptInfo& job);
  bool Idle() const { return idle_.load(std::memory_order_acquire); }

  HWND Window() const { return window_.load(std::memory_order_acquire); }
  void SetWindow(HWND window) { window_.store(window, std::memory_order_release); }
  // From now on the thread's calls and messages are dropped.
  void Detach() { SetWindow(0); }
  // Ends a pause of the running script and the thread after it.
  void Stop();

  // The script thread the caller runs in, nil elsewhere.
  static TScriptThread* Current();
  // In the script thread: sleeps up to `ms`; false when a stop request ended it early.
  bool Pause(uint64_t ms) override;
  // The context proxy of the running job.
  TObjectWithScriptSupport* ContextObject() const override { return contextProxy_; }
  // The thread's own proxies go as they are (the main thread resolves them at
  // the call); any other object is asked for the object behind it.
  TObjectWithScriptSupport* ArgumentObject(TObjectWithScriptSupport* value) override;

  int ThreadIndex() const { return index_; }
  TCollectProxyObject& Proxies() { return proxies_; }
  // The proxy of the running job's context object, nil when it has none.
  TProxyScriptRSObj* ContextProxy() const { return contextProxy_; }

 protected:
  void Execute() override;

 private:
  // Hands the job's context back to the main thread to be released there.
  void ReleaseContext(TEvRunningScript& event);

  const int index_;
  TScriptRunProc run_;
  std::atomic<HWND> window_{0};
  std::atomic<bool> idle_{true};
  std::mutex lock_;
  std::condition_variable wake_;
  bool hasJob_ = false;
  TDataScriptInfo job_;
  TCollectProxyObject proxies_;
  TProxyScriptRSObj* contextProxy_ = nullptr;
  // Contexts the main thread could not take back (detached): dropped by the
  // destructor, which runs in the main thread, or never when the thread was
  // left running at shutdown.
  std::vector<std::shared_ptr<TAbstractRSObj>> parkedContexts_;
};

// Main thread: the proxy whose marshalled call the main thread is serving
// now, nil outside such a call. A callee that answers later (a remote
// workplace) keeps its collection to hand its late objects to the script as
// that thread's proxies too.
TProxyScriptRSObj* ServedScriptRequest();

// The hidden window of one script thread; it lives in the main thread and
// answers the thread's requests (message 1025).
class TThreadWinControl {
 public:
  TThreadWinControl(TScriptObject* host, IMainSciptObjFromForm* form);
  HWND Handle() const { return window_.Handle(); }
  void Destroy() { window_.Reset(); }

  void HandleScriptRequest(TMessage& message);

 private:
  [[maybe_unused]] TScriptObject* host_;
  IMainSciptObjFromForm* form_;
  TMessageWindow window_;
};

struct TScriptHostOptions {
  // Period of the dispatch timer; 0: no timer, the owner calls TimerTick.
  unsigned TimerMs = 1000;
  // How long shutdown waits for running scripts to stop, in milliseconds.
  int ShutdownWaitMs = 5000;
  // Jobs the queue holds at most; further jobs are refused and logged.
  int MaxQueuedJobs = 10000;
};

class TScriptObject : public IScriptHost {
 public:
  static constexpr int kThreads = 40;
  // Script log lines kept before the list is emptied.
  static constexpr int kMaxLogItems = 200000;

  // Main thread. `form` receives object creation and log lines; an empty
  // `run` runs the virtual machine.
  TScriptObject(IMainSciptObjFromForm* form, TScriptRunProc run,
                TScriptHostOptions options = TScriptHostOptions());
  // Detaches and stops every thread, waits a bounded time for them (a thread
  // still running after that is left to end on its own; it touches nothing
  // of the host), then frees the windows and the queue.
  ~TScriptObject() override;

  // Starts the job on a free thread, or queues it behind the waiting ones.
  void RunScript(const RScriptInfo& Info, const TEvRunningScript& Event) override;
  bool StartOnFreeThread(const TDataScriptInfo& job);
  // Starts queued jobs, first queued first, while threads are free.
  void TimerTick();

  bool TimerEnabled() const { return timerEnabled_; }
  const TCollectScriptes& Queue() const { return queue_; }
  TScriptThread& Thread(int i) { return *threads_.at(i); }
  TThreadWinControl& Window(int i) { return *windows_.at(i); }
  IMainSciptObjFromForm* Form() const { return form_; }

 private:
  void EnableTimer();
  void DisableTimer();
  void Enqueue(const TDataScriptInfo& job);

  IMainSciptObjFromForm* form_;
  TScriptHostOptions options_;
  TMessageWindow timerWindow_;
  bool timerEnabled_ = false;
  TCollectScriptes queue_;
  std::vector<std::unique_ptr<TThreadWinControl>> windows_;
  std::vector<std::unique_ptr<TScriptThread>> threads_;
};

}  // namespace kes::script
