#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/Exception.h"
#include "platform/Thread.h"

using namespace kes::platform;

namespace {

using namespace std::chrono_literals;

// Failure guard of every wait below: generous, never a timing assertion.
constexpr auto kGuard = 10s;

// Pumps the calling thread's messages until `done` or the guard passes.
bool PumpUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + kGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    ProcessMessages(20);
  }
  return true;
}

TEST(Messages, ConcurrentSendsRunOneAtATimeInTheOwnerWithTheirOwnResults) {
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 100;
  const auto owner = std::this_thread::get_id();
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false}, foreignThread{false};
  TMessageWindow wnd([&](TMessage& m) {
    if (std::this_thread::get_id() != owner) foreignThread = true;
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    m.Result = static_cast<LRESULT>(m.WParam * 3 + 1);
    inside.fetch_sub(1);
  });
  std::atomic<int> finished{0}, wrong{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        const WPARAM arg = static_cast<WPARAM>(t * 1000 + i);
        if (SendMessage(wnd.Handle(), WM_USER + 5, arg) != static_cast<LRESULT>(arg * 3 + 1))
          ++wrong;
      }
      ++finished;
    });
  }
  EXPECT_TRUE(PumpUntil([&] { return finished == kThreads; }));
  for (auto& s : senders) s.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(foreignThread);
}

TEST(Messages, SendFromTheOwnerIsADirectCall) {
  int calls = 0;
  TMessageWindow wnd([&](TMessage& m) {
    ++calls;
    m.Result = static_cast<LRESULT>(m.LParam) + 1;
  });
  EXPECT_EQ(SendMessage(wnd.Handle(), WM_USER, 0, 41), 42);
  EXPECT_EQ(calls, 1);
}

TEST(Messages, PostsArriveInOrderAndTheLoopEndsWithTheQuitCode) {
  std::vector<WPARAM> seen;
  TMessageWindow wnd([&](TMessage& m) {
    seen.push_back(m.WParam);
    if (m.WParam == 3) PostQuitMessage(7);
  });
  std::thread poster([&] {
    for (WPARAM i = 1; i <= 3; ++i) EXPECT_TRUE(PostMessage(wnd.Handle(), WM_USER, i));
  });
  poster.join();
  EXPECT_EQ(RunMessageLoop(), 7);
  EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2, 3}));
  EXPECT_FALSE(QuitRequested());
}

TEST(Messages, TimerKeepsTickingInsideANestedProcessMessages) {
  constexpr std::uintptr_t kTimer = 7;
  int ticks = 0, ticksInNested = 0;
  bool nested = false;
  HWND handle = 0;
  TMessageWindow wnd([&](TMessage& m) {
    if (m.Msg == WM_TIMER && m.WParam == kTimer) {
      ++ticks;
      if (nested) ++ticksInNested;
    } else if (m.Msg == WM_USER) {
      // A handler waiting for an answer with the loop running meanwhile.
      nested = true;
      const auto limit = std::chrono::steady_clock::now() + kGuard;
      while (ticksInNested < 3 && std::chrono::steady_clock::now() < limit) ProcessMessages(50);
      nested = false;
      KillTimer(handle, kTimer);
    }
  });
  handle = wnd.Handle();
  ASSERT_EQ(SetTimer(handle, kTimer, 10), kTimer);
  ASSERT_TRUE(PostMessage(handle, WM_USER));
  ProcessMessages();
  EXPECT_GE(ticksInNested, 3);
  const int after = ticks;
  ProcessMessages(60);
  EXPECT_EQ(ticks, after) << "a killed timer still ticks";
}

// A window whose owner thread is blocked (not pumping) until released, so a
// send to it waits; each case ends the window in its own way.
struct BlockedOwner {
  std::promise<HWND> made;
  std::promise<void> release;
  std::thread owner;
  HWND handle = 0;
  std::atomic<int> handled{0};

  BlockedOwner() {
    auto releasedFuture = release.get_future();
    owner = std::thread([this, f = std::move(releasedFuture)]() mutable {
      made.set_value(AllocateHWnd([this](TMessage&) { ++handled; }));
      f.wait();
    });
    handle = made.get_future().get();
  }
  ~BlockedOwner() {
    if (owner.joinable()) {
      release.set_value();
      owner.join();
    }
  }
  void End() {
    release.set_value();
    owner.join();
  }
};

enum class Ending {
  DestroyedBefore,
  DestroyedWhilePending,
  OwnerEndsWhilePending,
  OwnerEndedBefore
};

class DeadWindowSend : public ::testing::TestWithParam<Ending> {};

TEST_P(DeadWindowSend, ReturnsZeroAtOnce) {
  BlockedOwner w;
  const Ending ending = GetParam();
  if (ending == Ending::DestroyedBefore) {
    EXPECT_TRUE(DestroyWindow(w.handle));
  }
  if (ending == Ending::OwnerEndedBefore) w.End();
  auto sent = std::async(std::launch::async, [&] { return SendMessage(w.handle, WM_USER, 1); });
  if (ending == Ending::DestroyedWhilePending || ending == Ending::OwnerEndsWhilePending) {
    // The send is queued behind a blocked owner: it does not come back alone.
    EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout);
    if (ending == Ending::DestroyedWhilePending) {
      EXPECT_TRUE(DestroyWindow(w.handle));
    }
    if (ending == Ending::OwnerEndsWhilePending) w.End();
  }
  ASSERT_EQ(sent.wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(sent.get(), 0);
  EXPECT_FALSE(IsWindow(w.handle));
  EXPECT_FALSE(PostMessage(w.handle, WM_USER));
  EXPECT_EQ(SetTimer(w.handle, 1, 10), 0u);
  EXPECT_EQ(w.handled, 0);
}

std::string EndingName(const ::testing::TestParamInfo<Ending>& info) {
  const char* names[] = {"DestroyedBefore", "DestroyedWhilePending", "OwnerEndsWhilePending",
                         "OwnerEndedBefore"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Endings, DeadWindowSend,
                         ::testing::Values(Ending::DestroyedBefore, Ending::DestroyedWhilePending,
                                           Ending::OwnerEndsWhilePending, Ending::OwnerEndedBefore),
                         EndingName);

// A thread that owns a window and sends one message to the main window.
class WindowedSender : public TThread {
 public:
  explicit WindowedSender(HWND main) : main_(main) {}
  ~WindowedSender() override { WaitForServingSends(); }
  std::promise<HWND> made;
  LRESULT result = -1;

 protected:
  void Execute() override {
    TMessageWindow wnd([](TMessage& m) { m.Result = 200 + static_cast<LRESULT>(m.WParam); });
    made.set_value(wnd.Handle());
    result = SendMessage(main_, WM_USER, 9);
  }

 private:
  HWND main_;
};

TEST(Messages, ThreadsSendingToEachOtherDoNotDeadlock) {
  // The worker waits in its send to the main window; the main window's handler
  // sends to the worker's window before it answers; meanwhile the main thread
  // waits for the worker's end.
  HWND workerWnd = 0;
  TMessageWindow mainWnd([&](TMessage& m) {
    m.Result = SendMessage(workerWnd, WM_USER, static_cast<WPARAM>(m.WParam) + 1) + 1;
  });
  WindowedSender worker(mainWnd.Handle());
  auto made = worker.made.get_future();
  worker.Resume();
  workerWnd = made.get();
  EXPECT_TRUE(worker.WaitForServingSends(10000));
  EXPECT_EQ(worker.result, 211);
}

// Counts live records so a leak or a double free shows.
struct Record {
  static inline std::atomic<int> live{0};
  int value;
  explicit Record(int v) : value(v) { ++live; }
  ~Record() { --live; }
};

TEST(Messages, PostedRecordsAreFreedExactlyOnce) {
  ASSERT_EQ(Record::live, 0);
  std::unique_ptr<Record> kept;
  int seen = 0;
  {
    TMessageWindow wnd([&](TMessage& m) {
      seen += m.Record<Record>() ? m.Record<Record>()->value : 0;
      if (m.WParam == 1) kept = m.TakeRecord<Record>();
      if (m.WParam == 3) throw Exception("handler failed");
    });
    SetMessageExceptionHandler([](std::exception_ptr) {});
    // 1 taken by the handler, 2 left to the layer, 3 left behind an exception.
    for (int i = 1; i <= 3; ++i)
      EXPECT_TRUE(PostRecord(wnd.Handle(), WM_USER, static_cast<WPARAM>(i),
                             std::make_unique<Record>(i * 10)));
    ProcessMessages();
    EXPECT_EQ(seen, 60);
    EXPECT_EQ(Record::live, 1);
    // Never delivered: the window goes away first.
    EXPECT_TRUE(PostRecord(wnd.Handle(), WM_USER, 4, std::make_unique<Record>(40)));
    EXPECT_EQ(Record::live, 2);
  }
  SetMessageExceptionHandler(nullptr);
  EXPECT_EQ(Record::live, 1);
  // Refused: the window is gone.
  EXPECT_FALSE(PostRecord(HWND{999999999}, WM_USER, 5, std::make_unique<Record>(50)));
  EXPECT_EQ(Record::live, 1);
  kept.reset();
  EXPECT_EQ(Record::live, 0);

  // A record posted to a thread that ends before it runs its loop.
  std::thread t([] {
    HWND h = AllocateHWnd([](TMessage&) {});
    PostRecord(h, WM_USER, 0, std::make_unique<Record>(1));
    EXPECT_EQ(Record::live, 1);
  });
  t.join();
  EXPECT_EQ(Record::live, 0);
}

TEST(Messages, AnExceptionInAHandlerAnswersZeroAndTheLoopGoesOn) {
  std::atomic<int> reported{0};
  SetMessageExceptionHandler([&](std::exception_ptr) { ++reported; });
  TMessageWindow wnd([](TMessage& m) {
    if (m.WParam == 1) throw Exception("bad");
    m.Result = 5;
  });
  auto sent = std::async(std::launch::async, [&] {
    return std::pair{SendMessage(wnd.Handle(), WM_USER, 1), SendMessage(wnd.Handle(), WM_USER, 2)};
  });
  EXPECT_TRUE(PumpUntil([&] { return sent.wait_for(0s) == std::future_status::ready; }));
  auto [first, second] = sent.get();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 5);
  EXPECT_EQ(reported, 1);
  SetMessageExceptionHandler(nullptr);
}

TEST(Messages, WaitServingSendsServesSendsButNotPosts) {
  int posts = 0;
  TMessageWindow wnd([&](TMessage& m) {
    if (m.Msg == WM_USER + 1) ++posts;
    m.Result = 1;
  });
  ASSERT_TRUE(PostMessage(wnd.Handle(), WM_USER + 1));
  auto sent = std::async(std::launch::async, [&] { return SendMessage(wnd.Handle(), WM_USER); });
  EXPECT_TRUE(
      WaitServingSends([&] { return sent.wait_for(0s) == std::future_status::ready; }, 10000));
  EXPECT_EQ(sent.get(), 1);
  EXPECT_EQ(posts, 0);
  EXPECT_FALSE(WaitServingSends([] { return false; }, 20));
  ProcessMessages();
  EXPECT_EQ(posts, 1);
}

}  // namespace

// Threads that send without pause must not hold the owner's loop in its sends:
// its timers and posted messages still run, and a posted quit still ends it.
TEST(Messages, TimersAndPostsRunWhileThreadsSendWithoutPause) {
  constexpr int kSenders = 64;
  constexpr UINT kWork = WM_USER + 1, kQuit = WM_USER + 2;
  std::atomic<bool> stop{false}, guardFired{false};
  std::atomic<long> served{0};
  std::atomic<int> running{kSenders};
  int ticks = 0;
  HWND h = 0;
  TMessageWindow w([&](TMessage& m) {
    if (m.Msg == kWork) ++served;
    // The timer's first tick posts the quit, so both have to get through.
    if (m.Msg == WM_TIMER && ++ticks == 1) PostMessage(h, kQuit);
    if (m.Msg == kQuit) PostQuitMessage(7);
  });
  h = w.Handle();
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i)
    senders.emplace_back([&] {
      while (!stop) SendMessage(h, kWork);
      --running;
    });
  while (running > 0 && served == 0) ProcessMessages();  // the senders are at it
  SetTimer(h, 1, 10);
  std::thread guard([&] {
    const auto limit = std::chrono::steady_clock::now() + kGuard;
    while (!stop && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
    if (!stop) {
      guardFired = true;
      stop = true;  // once the senders rest, the loop gets to the quit
      PostMessage(h, kQuit);
    }
  });
  const int code = RunMessageLoop();
  stop = true;
  EXPECT_TRUE(WaitServingSends([&] { return running == 0; }, 10000));
  for (auto& t : senders) t.join();
  guard.join();
  EXPECT_FALSE(guardFired) << "the loop did not end while the senders ran";
  EXPECT_EQ(code, 7);
  EXPECT_GE(ticks, 1);
}

// A descriptor watched while the loop is idle: its function runs in the loop
// thread once the descriptor can be read, or with false once its time is up;
// posts, sends and timers reach the thread meanwhile, and a dropped watch
// never runs.
TEST(Messages, WatchesWhileIdleRunOnceWhenReadableOrAtTheirTime) {
  int readable[2], quiet[2], dropped[2];
  for (int* p : {readable, quiet, dropped}) ASSERT_EQ(::pipe(p), 0);
  const auto owner = std::this_thread::get_id();
  std::vector<std::pair<std::string, bool>> ran;
  int posts = 0, sends = 0, ticks = 0;
  TMessageWindow wnd([&](TMessage& m) {
    if (m.Msg == WM_TIMER) {
      ++ticks;
      KillTimer(wnd.Handle(), 1);
    } else if (m.Msg == WM_USER) {
      ++posts;
    } else {
      ++sends;
    }
  });
  auto record = [&](const char* name) {
    return [&, name](bool r) {
      EXPECT_EQ(std::this_thread::get_id(), owner);
      ran.emplace_back(name, r);
    };
  };
  const auto now = std::chrono::steady_clock::now();
  WatchWhileIdle(readable[0], now + kGuard, record("readable"));
  WatchWhileIdle(quiet[0], now + 200ms, record("quiet"));
  WatchWhileIdle(dropped[0], now + kGuard, record("dropped"));
  UnwatchWhileIdle(dropped[0]);
  SetTimer(wnd.Handle(), 1, 50);
  std::thread other([&] {
    EXPECT_TRUE(PostMessage(wnd.Handle(), WM_USER));
    EXPECT_EQ(SendMessage(wnd.Handle(), WM_USER + 1), 0);
    ASSERT_EQ(::write(dropped[1], "x", 1), 1);
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(::write(readable[1], "x", 1), 1);
  });
  EXPECT_TRUE(PumpUntil([&] { return ran.size() >= 2 && ticks == 1; }));
  other.join();
  ProcessMessages(100);               // nothing more runs
  std::sort(ran.begin(), ran.end());  // in either order on a loaded machine
  EXPECT_EQ(ran, (std::vector<std::pair<std::string, bool>>{{"quiet", false}, {"readable", true}}));
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(sends, 1);
  for (int* p : {readable, quiet, dropped}) {
    ::close(p[0]);
    ::close(p[1]);
  }
}
