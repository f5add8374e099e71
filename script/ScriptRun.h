// The run a script belongs to, as the virtual machine sees it: the pause of
// ЗАДЕРЖКА and of waiting calls, the stop request checked before every
// instruction, the run's context object and how an object argument reaches
// its callee. The script host's threads implement it (ScriptHost.h); a run
// outside them (the compile-and-run tool, tests, benchmarks) has none, and
// the machine then sleeps for a pause, never stops, has no context object and
// asks an argument for the object behind it.
#pragma once

#include <atomic>
#include <cstdint>

namespace kes::script {

class TObjectWithScriptSupport;

class IScriptRun {
 public:
  IScriptRun() = default;
  IScriptRun(const IScriptRun&) = delete;
  IScriptRun& operator=(const IScriptRun&) = delete;
  virtual ~IScriptRun() = default;

  // The run of the calling thread, nil outside every run.
  static IScriptRun* Current();

  // In the run's thread: sleeps up to `ms` milliseconds; false when a stop
  // request ended the pause early.
  virtual bool Pause(uint64_t ms) = 0;
  // Any thread. Read before every instruction, so it is a plain read of a
  // flag rather than a call.
  bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  // What ПОЛУЧИТЬСОБЫТИЕ answers: the run's stand-in for the context object
  // of its event, nil when the event has none.
  virtual TObjectWithScriptSupport* ContextObject() const = 0;
  // What a call receives for the object value `value` (not nil) among its
  // arguments; nil when the object is gone.
  virtual TObjectWithScriptSupport* ArgumentObject(TObjectWithScriptSupport* value) = 0;

 protected:
  // Any thread; the implementer wakes a pause that is under way.
  void SetStopRequested() { stopRequested_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> stopRequested_{false};
};

// Makes `run` the calling thread's run while it lives.
class TScriptRunScope {
 public:
  explicit TScriptRunScope(IScriptRun* run);
  ~TScriptRunScope();
  TScriptRunScope(const TScriptRunScope&) = delete;
  TScriptRunScope& operator=(const TScriptRunScope&) = delete;

 private:
  IScriptRun* previous_;
};

}  // namespace kes::script
