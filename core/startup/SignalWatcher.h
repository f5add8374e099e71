// Termination signals (SIGTERM, SIGINT) turned into the main window's
// end-of-session query, so the core closes by its own orderly road in the
// main thread. Nothing runs in a signal handler: the signals stay blocked in
// every thread and one watcher thread takes them.
#pragma once

#include "platform/Messages.h"
#include "platform/Thread.h"

namespace kes::core {

using platform::HWND;
using platform::TThread;

// Main thread, before any other thread exists (threads inherit the mask).
void BlockTerminationSignals();

class TSignalWatcher : public TThread {
 public:
  // Each signal taken posts WM_QUERYENDSESSION to `target`.
  explicit TSignalWatcher(HWND target) : target_(target) {}
  ~TSignalWatcher() override;

 protected:
  void Execute() override;

 private:
  HWND target_;
};

}  // namespace kes::core
