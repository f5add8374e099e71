/*
 * Checks the life of a TThread: created suspended, started by Resume, asked to stop by Terminate
 * and awaited with WaitFor. Worker counts its turns until it is told to stop, and the tests watch
 * that counter to see whether the thread is really running. Failure and priority changes are
 * tested on the same class.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Exception.h"

using namespace kes::platform;

namespace {

using namespace std::chrono_literals;

class Worker : public TThread {
 public:
  // The thread uses this object's members and its Execute, so it must have ended before they are
  // destroyed, also when a test leaves early.
  ~Worker() override {
    Terminate();
    WaitFor();
  }
  std::atomic<int> turns{0};
  // Not atomic, so it has to be set before Resume starts the thread.
  bool fail = false;

 protected:
  void Execute() override {
    if (fail) throw Exception("worker failed");
    while (!Terminated()) {
      ++turns;
      std::this_thread::sleep_for(1ms);
    }
  }
};

TEST(Thread, IsCreatedSuspendedAndRunsOnlyAfterResume) {
  Worker w;
  EXPECT_TRUE(w.Suspended());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(w.turns, 0);
  EXPECT_TRUE(w.WaitFor(0)) << "a thread never started has nothing to wait for";
  w.Resume();
  // A second Resume on a running thread must do no harm.
  w.Resume();
  EXPECT_FALSE(w.Suspended());
  while (w.turns == 0) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(w.WaitFor(20)) << "still running";
  EXPECT_FALSE(w.Finished());
  // Only asks: Execute sees the request at its next check of Terminated, and WaitFor then sees the
  // end.
  w.Terminate();
  EXPECT_TRUE(w.WaitFor(10000));
  EXPECT_TRUE(w.Finished());
  EXPECT_EQ(w.FatalException(), nullptr);
}

TEST(Thread, AnExceptionEndsExecuteAndIsKept) {
  Worker w;
  w.fail = true;
  w.Resume();
  EXPECT_TRUE(w.WaitFor(10000));
  ASSERT_NE(w.FatalException(), nullptr);
  // Rethrowing shows that the original type was kept. The wait before it succeeded, so a failure
  // is learned from FatalException and not from WaitFor.
  EXPECT_THROW(std::rethrow_exception(w.FatalException()), Exception);
}

TEST(Thread, EveryPriorityIsAcceptedBeforeAndAfterTheStart) {
  // Real-time and raised priorities need rights the test may not have: the
  // request is dropped quietly and the thread runs on.
  const TThreadPriority all[] = {TThreadPriority::tpIdle,        TThreadPriority::tpLowest,
                                 TThreadPriority::tpLower,       TThreadPriority::tpNormal,
                                 TThreadPriority::tpHigher,      TThreadPriority::tpHighest,
                                 TThreadPriority::tpTimeCritical};
  Worker w;
  w.SetPriority(TThreadPriority::tpTimeCritical);
  w.Resume();
  for (auto p : all) {
    w.SetPriority(p);
    // The requested priority is reported back even where the system refused it.
    EXPECT_EQ(w.Priority(), p);
  }
  // A further turn proves that the thread outlived all the changes.
  const int before = w.turns;
  while (w.turns == before) std::this_thread::sleep_for(1ms);
}

}  // namespace
