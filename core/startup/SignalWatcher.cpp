/*
 * Blocks SIGTERM and SIGINT in the calling thread, then takes them one at a time in a watcher
 * thread that posts a message for each. Both halves build the same set, because sigtimedwait needs
 * its signals blocked.
 */
#include "core/startup/SignalWatcher.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <pthread.h>

namespace kes::core {

using platform::PostMessage;
using platform::WM_QUERYENDSESSION;

namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TSignalWatcher::~TSignalWatcher() {
  Terminate();
  WaitFor();
}

void TSignalWatcher::Execute() {
  // How long one wait lasts before Terminated is looked at again.
  constexpr long kStepNs = 100 * 1000 * 1000;
  const sigset_t set = TerminationSignals();
  const timespec step{0, kStepNs};
  while (!Terminated()) {
    // A timeout or an interrupted wait gives -1, and the loop just goes round again.
    int sig = sigtimedwait(&set, nullptr, &step);
    if (sig > 0) PostMessage(target_, WM_QUERYENDSESSION);
  }
}

}  // namespace kes::core
