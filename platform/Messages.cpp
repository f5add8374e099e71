#include "platform/Messages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace kes::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Queue;

// The sleep of a queue's owner (the only thread that ever waits on a queue)
// and its wake-up, on a futex of its own rather than a condition variable: a
// condition variable's waiter takes the lock back on waking marked as
// contended, so every wake-up cost one more system call at the next unlock.
class TSleeper {
 public:
  ~TSleeper() {
    if (event_ >= 0) ::close(event_);
  }
  // Under the queue lock, by the owner: it is going to sleep; the token to
  // sleep on. Whatever is queued after this wakes it. `polling`: it sleeps in
  // SleepPolling, so a wake is a write to its event descriptor.
  std::uint32_t Prepare(bool polling = false) {
    if (polling && event_ < 0) event_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    polling_.store(polling && event_ >= 0, std::memory_order_relaxed);
    sleeping_.store(true, std::memory_order_relaxed);
    return word_.load(std::memory_order_relaxed);
  }
  // Without the lock: sleeps until woken, `until`, or one of `fds` can be read
  // (or has failed); marks those in their revents.
  void SleepPolling(std::vector<pollfd>& fds, Clock::time_point until) {
    if (!polling_.load(std::memory_order_relaxed)) {  // no event descriptor to be had
      for (auto& f : fds) f.revents = POLLIN;
      sleeping_.store(false, std::memory_order_relaxed);
      return;
    }
    fds.push_back(pollfd{event_, POLLIN, 0});
    timespec left{};
    timespec* limit = nullptr;
    if (until != Clock::time_point::max()) {
      const auto ns = std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count());
      left.tv_sec = ns / 1000000000;
      left.tv_nsec = ns % 1000000000;
      limit = &left;
    }
    if (::ppoll(fds.data(), fds.size(), limit, nullptr) < 0)
      for (auto& f : fds) f.revents = 0;
    if (fds.back().revents != 0) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(event_, &count, sizeof count);
    }
    fds.pop_back();
    sleeping_.store(false, std::memory_order_relaxed);
  }
  // Without the lock: sleeps until woken or `until`, unless woken already.
  void Sleep(std::uint32_t token, Clock::time_point until) {
    timespec at{};
    timespec* limit = nullptr;
    if (until != Clock::time_point::max()) {
      // steady_clock is CLOCK_MONOTONIC, which FUTEX_WAIT_BITSET measures.
      const auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
      at.tv_sec = ns / 1000000000;
      at.tv_nsec = ns % 1000000000;
      limit = &at;
    }
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_BITSET_PRIVATE, token,
              limit, nullptr, FUTEX_BITSET_MATCH_ANY);
    sleeping_.store(false, std::memory_order_relaxed);
  }
  // Under the queue lock, after queueing: true when the owner sleeps (or is
  // about to) and Wake must follow once the lock is let go.
  bool NeedsWake() {
    if (!sleeping_.exchange(false, std::memory_order_relaxed)) return false;
    word_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  void Wake() {
    if (polling_.load(std::memory_order_relaxed)) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(event_, &one, sizeof one);
      return;
    }
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX,
              nullptr, nullptr, 0);
  }

 private:
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  std::atomic<std::uint32_t> word_{0};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> polling_{false};  // the owner sleeps in SleepPolling
  int event_ = -1;                    // made by the owner on its first polling sleep
};

// A descriptor the owner waits for while its loop has nothing to do.
struct IdleWatch {
  int fd = -1;
  Clock::time_point until{};
  std::function<void(bool readable)> ready;
};

struct Window {
  HWND handle = 0;
  std::shared_ptr<Queue> queue;
  TWndMethod method;
  std::atomic<bool> alive{true};
};

// A send waiting for its owner thread. `done` and the result are guarded by
// the sender's queue lock, since the sender sleeps on its own queue.
struct SentCall {
  std::shared_ptr<Window> wnd;
  TMessage msg;
  std::shared_ptr<Queue> sender;
  bool done = false;
};

struct Posted {
  std::shared_ptr<Window> wnd;
  TMessage msg;
};

struct Timer {
  std::shared_ptr<Window> wnd;
  std::uintptr_t id = 0;
  Clock::duration period{};
  Clock::time_point due{};
};

// The message queue of one thread.
struct Queue {
  std::mutex m;
  TSleeper sleeper;  // the owner's sleep; woken under m's protection (see NeedsWake)
  std::deque<std::shared_ptr<SentCall>> sends;
  std::deque<Posted> posts;
  std::vector<Timer> timers;
  std::atomic<bool> dead{false};   // the owner thread has ended; set under m
  std::vector<IdleWatch> watches;  // owner only
  bool quit = false;               // owner thread only
  int quitCode = 0;
  std::thread::id owner;
};

// The handle table. Never freed: threads may still look windows up while the
// process ends.
struct Registry {
  std::mutex m;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  HWND next = 1;
  std::mutex handlerLock;
  std::function<void(std::exception_ptr)> exceptionHandler;
};

Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}

void KillQueue(const std::shared_ptr<Queue>& q);

struct QueueHolder {
  std::shared_ptr<Queue> q;
  ~QueueHolder() {
    if (q) KillQueue(q);
  }
};

thread_local QueueHolder tlsQueue;

const std::shared_ptr<Queue>& Current() {
  if (!tlsQueue.q) {
    tlsQueue.q = std::make_shared<Queue>();
    tlsQueue.q->owner = std::this_thread::get_id();
  }
  return tlsQueue.q;
}

std::shared_ptr<Window> Find(HWND h) {
  Registry& r = Reg();
  std::lock_guard lk(r.m);
  auto it = r.windows.find(h);
  if (it == r.windows.end()) return nullptr;
  return it->second;
}

void DropRecord(TMessage& msg) {
  if (msg.discard_) std::exchange(msg.discard_, nullptr)(msg.LParam);
}

void ReportException(std::exception_ptr e) {
  std::function<void(std::exception_ptr)> handler;
  {
    std::lock_guard lk(Reg().handlerLock);
    handler = Reg().exceptionHandler;
  }
  if (handler) {
    try {
      handler(e);
    } catch (...) {
    }
    return;
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "kescore: exception in a message handler: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "kescore: exception in a message handler\n");
  }
}

// Runs the method of a live window; frees a record it left in the message.
void Dispatch(const std::shared_ptr<Window>& wnd, TMessage& msg) {
  if (wnd->alive) {
    try {
      wnd->method(msg);
    } catch (...) {
      msg.Result = 0;
      ReportException(std::current_exception());
    }
  }
  DropRecord(msg);
}

// The waiting side is woken after the lock is let go, so that it does not
// wake only to wait for the lock (two more system calls a message).
void Complete(const std::shared_ptr<SentCall>& call, LRESULT result) {
  bool wake;
  {
    std::lock_guard lk(call->sender->m);
    call->msg.Result = result;
    call->done = true;
    wake = call->sender->sleeper.NeedsWake();
  }
  if (wake) call->sender->sleeper.Wake();
}

// Under the queue lock, by the owner: sleeps until something is queued or
// `until` passes; the lock is held again on return.
void SleepLocked(Queue& q, std::unique_lock<std::mutex>& lk, Clock::time_point until) {
  const std::uint32_t token = q.sleeper.Prepare();
  lk.unlock();
  q.sleeper.Sleep(token, until);
  lk.lock();
}

void Serve(const std::shared_ptr<SentCall>& call) {
  if (!call->wnd->alive) return Complete(call, 0);
  Dispatch(call->wnd, call->msg);
  Complete(call, call->msg.Result);
}

// Answers 0 to sends and frees the records of posts that will never be
// delivered (taken out of their queue under its lock).
void Release(std::vector<std::shared_ptr<SentCall>>& sends, std::vector<Posted>& posts) {
  for (auto& c : sends) Complete(c, 0);
  for (auto& p : posts) DropRecord(p.msg);
}

void KillQueue(const std::shared_ptr<Queue>& q) {
  std::vector<std::shared_ptr<SentCall>> sends;
  std::vector<Posted> posts;
  {
    std::lock_guard lk(q->m);
    q->dead = true;
    sends.assign(q->sends.begin(), q->sends.end());
    q->sends.clear();
    for (auto& p : q->posts) posts.push_back(std::move(p));
    q->posts.clear();
    q->timers.clear();
  }
  {
    Registry& r = Reg();
    std::lock_guard lk(r.m);
    for (auto it = r.windows.begin(); it != r.windows.end();) {
      if (it->second->queue == q) {
        it->second->alive = false;
        it = r.windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  Release(sends, posts);
}

bool ServeOneSend(Queue& q) {
  std::shared_ptr<SentCall> call;
  {
    std::lock_guard lk(q.m);
    if (q.sends.empty()) return false;
    call = std::move(q.sends.front());
    q.sends.pop_front();
  }
  Serve(call);
  return true;
}

// Serves the sends queued when it is called, not those that come meanwhile:
// threads that send without pause would otherwise hold the thread here, and
// its posted messages and timers would never run.
void ServeSends(Queue& q) {
  std::size_t n;
  {
    std::lock_guard lk(q.m);
    n = q.sends.size();
  }
  for (; n > 0 && ServeOneSend(q); --n) {
  }
}

bool DispatchOnePost(Queue& q) {
  Posted p;
  {
    std::lock_guard lk(q.m);
    if (q.posts.empty()) return false;
    p = std::move(q.posts.front());
    q.posts.pop_front();
  }
  Dispatch(p.wnd, p.msg);
  return true;
}

void DispatchDueTimers(Queue& q) {
  std::vector<std::pair<std::shared_ptr<Window>, std::uintptr_t>> due;
  {
    std::lock_guard lk(q.m);
    const auto now = Clock::now();
    for (auto& t : q.timers) {
      if (t.due <= now) {
        t.due = now + t.period;
        due.emplace_back(t.wnd, t.id);
      }
    }
  }
  for (auto& [wnd, id] : due) {
    {
      // A tick whose timer an earlier tick's method killed is not delivered.
      std::lock_guard lk(q.m);
      auto stillThere = std::any_of(q.timers.begin(), q.timers.end(),
                                    [&](const Timer& t) { return t.wnd == wnd && t.id == id; });
      if (!stillThere) continue;
    }
    TMessage msg;
    msg.Msg = WM_TIMER;
    msg.WParam = id;
    Dispatch(wnd, msg);
    ServeSends(q);
  }
}

// One turn of a loop: the sends and then the posts that were queued when it
// began (so neither a flood of sends nor one of posts can starve the rest),
// then the due timer ticks; sends that came meanwhile are served between
// posts and ticks, and the next turn serves the rest.
void Round(Queue& q) {
  ServeSends(q);
  std::size_t n;
  {
    std::lock_guard lk(q.m);
    n = q.posts.size();
  }
  for (std::size_t i = 0; i < n && !q.quit; ++i) {
    if (!DispatchOnePost(q)) break;
    ServeSends(q);
  }
  if (!q.quit) DispatchDueTimers(q);
}

// Runs the watches whose descriptor can be read or whose time is up; each
// is dropped before its function runs.
void RunWatches(Queue& q, const std::vector<pollfd>& fds) {
  const auto now = Clock::now();
  std::vector<std::pair<std::function<void(bool)>, bool>> due;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    auto it = std::find_if(q.watches.begin(), q.watches.end(),
                           [&](const IdleWatch& w) { return w.fd == fds[i].fd; });
    if (it == q.watches.end()) continue;
    const bool readable = fds[i].revents != 0;
    if (!readable && it->until > now) continue;
    due.emplace_back(std::move(it->ready), readable);
    q.watches.erase(it);
  }
  for (auto& [ready, readable] : due) {
    try {
      ready(readable);
    } catch (...) {
      ReportException(std::current_exception());
    }
  }
}

// Sleeps until something is queued, the next timer is due or `limit` passes;
// with watches, also until one of their descriptors can be read or their
// time is up, and then runs them.
void WaitForWork(Queue& q, Clock::time_point limit) {
  std::unique_lock lk(q.m);
  if (!q.sends.empty() || !q.posts.empty()) return;
  auto until = limit;
  for (auto& t : q.timers) until = std::min(until, t.due);
  if (q.watches.empty()) {
    const std::uint32_t token = q.sleeper.Prepare();
    lk.unlock();  // the caller takes the lock anew when it looks at the queue
    q.sleeper.Sleep(token, until);
    return;
  }
  std::vector<pollfd> fds;
  for (const auto& w : q.watches) {
    fds.push_back(pollfd{w.fd, POLLIN, 0});
    until = std::min(until, w.until);
  }
  q.sleeper.Prepare(true);
  lk.unlock();
  q.sleeper.SleepPolling(fds, until);
  RunWatches(q, fds);
}

bool PostImpl(HWND wnd, TMessage msg) {
  auto w = Find(wnd);
  if (w) {
    Queue& q = *w->queue;
    bool queued = false, wake = false;
    {
      std::lock_guard lk(q.m);
      if (!q.dead && w->alive) {
        q.posts.push_back(Posted{w, std::move(msg)});
        queued = true;
        wake = q.sleeper.NeedsWake();
      }
    }
    if (wake) q.sleeper.Wake();  // outside the lock, as in Complete
    if (queued) return true;
  }
  DropRecord(msg);
  return false;
}

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
  auto w = std::make_shared<Window>();
  w->queue = Current();
  w->method = std::move(method);
  Registry& r = Reg();
  std::lock_guard lk(r.m);
  w->handle = r.next++;
  r.windows.emplace(w->handle, w);
  return w->handle;
}

bool DestroyWindow(HWND wnd) {
  std::shared_ptr<Window> w;
  {
    Registry& r = Reg();
    std::lock_guard lk(r.m);
    auto it = r.windows.find(wnd);
    if (it == r.windows.end()) return false;
    w = std::move(it->second);
    r.windows.erase(it);
  }
  w->alive = false;
  std::vector<std::shared_ptr<SentCall>> sends;
  std::vector<Posted> posts;
  {
    Queue& q = *w->queue;
    std::lock_guard lk(q.m);
    for (auto it = q.sends.begin(); it != q.sends.end();) {
      if ((*it)->wnd == w) {
        sends.push_back(std::move(*it));
        it = q.sends.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = q.posts.begin(); it != q.posts.end();) {
      if (it->wnd == w) {
        posts.push_back(std::move(*it));
        it = q.posts.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(q.timers, [&](const Timer& t) { return t.wnd == w; });
  }
  Release(sends, posts);
  return true;
}

bool IsWindow(HWND wnd) {
  auto w = Find(wnd);
  return w && w->alive && !w->queue->dead;
}

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = Find(wnd);
  if (!w) return 0;
  const auto& self = Current();
  if (w->queue == self) {
    TMessage m;
    m.Msg = msg;
    m.WParam = wParam;
    m.LParam = lParam;
    Dispatch(w, m);
    return m.Result;
  }
  auto call = std::make_shared<SentCall>();
  call->wnd = w;
  call->msg.Msg = msg;
  call->msg.WParam = wParam;
  call->msg.LParam = lParam;
  call->sender = self;
  {
    Queue& q = *w->queue;
    bool wake;
    {
      std::lock_guard lk(q.m);
      if (q.dead || !w->alive) return 0;
      q.sends.push_back(call);
      wake = q.sleeper.NeedsWake();
    }
    if (wake) q.sleeper.Wake();  // outside the lock, as in Complete
  }
  std::unique_lock lk(self->m);
  while (!call->done) {
    if (!self->sends.empty()) {
      auto other = std::move(self->sends.front());
      self->sends.pop_front();
      lk.unlock();
      Serve(other);
      lk.lock();
      continue;
    }
    SleepLocked(*self, lk, Clock::time_point::max());
  }
  return call->msg.Result;
}

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage m;
  m.Msg = msg;
  m.WParam = wParam;
  m.LParam = lParam;
  return PostImpl(wnd, m);
}

bool detail::PostOwned(HWND wnd, UINT msg, WPARAM wParam, LPARAM record, void (*discard)(LPARAM)) {
  TMessage m;
  m.Msg = msg;
  m.WParam = wParam;
  m.LParam = record;
  m.discard_ = discard;
  return PostImpl(wnd, m);
}

std::uintptr_t SetTimer(HWND wnd, std::uintptr_t id, unsigned periodMs) {
  if (id == 0) return 0;
  auto w = Find(wnd);
  if (!w) return 0;
  const auto period = std::chrono::milliseconds(std::max(periodMs, 1u));
  Queue& q = *w->queue;
  std::lock_guard lk(q.m);
  if (q.dead || !w->alive) return 0;
  auto it = std::find_if(q.timers.begin(), q.timers.end(),
                         [&](const Timer& t) { return t.wnd == w && t.id == id; });
  if (it == q.timers.end()) it = q.timers.insert(q.timers.end(), Timer{w, id, {}, {}});
  it->period = period;
  it->due = Clock::now() + period;
  if (q.sleeper.NeedsWake()) q.sleeper.Wake();  // its wait may end sooner now
  return id;
}

bool KillTimer(HWND wnd, std::uintptr_t id) {
  auto w = Find(wnd);
  if (!w) return false;
  Queue& q = *w->queue;
  std::lock_guard lk(q.m);
  return std::erase_if(q.timers, [&](const Timer& t) { return t.wnd == w && t.id == id; }) > 0;
}

int RunMessageLoop() {
  Queue& q = *Current();
  for (;;) {
    Round(q);
    if (q.quit) {
      q.quit = false;
      return q.quitCode;
    }
    WaitForWork(q, Clock::time_point::max());
  }
}

void WatchWhileIdle(int fd, std::chrono::steady_clock::time_point until,
                    std::function<void(bool readable)> ready) {
  Queue& q = *Current();
  auto it = std::find_if(q.watches.begin(), q.watches.end(),
                         [&](const IdleWatch& w) { return w.fd == fd; });
  if (it == q.watches.end()) it = q.watches.insert(q.watches.end(), IdleWatch{});
  *it = IdleWatch{fd, until, std::move(ready)};
}

void UnwatchWhileIdle(int fd) {
  std::erase_if(Current()->watches, [&](const IdleWatch& w) { return w.fd == fd; });
}

void PostQuitMessage(int exitCode) {
  Queue& q = *Current();
  q.quit = true;
  q.quitCode = exitCode;
}

bool QuitRequested() {
  return Current()->quit;
}

void ProcessMessages() {
  Round(*Current());
}

void ProcessMessages(unsigned maxMs) {
  Queue& q = *Current();
  const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
  for (;;) {
    Round(q);
    if (q.quit || Clock::now() >= deadline) return;
    WaitForWork(q, deadline);
  }
}

bool WaitServingSends(const std::function<bool()>& done, int timeoutMs) {
  // How often `done` is looked at when nothing wakes the wait: soon at first,
  // since what is waited for (a thread told to end) is mostly done within a
  // fraction of a millisecond, then every 2 ms.
  constexpr auto kFirstStep = std::chrono::microseconds(50);
  constexpr auto kPollStep = std::chrono::microseconds(2000);
  auto step = kFirstStep;
  Queue& q = *Current();
  const auto deadline = timeoutMs < 0 ? Clock::time_point::max()
                                      : Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ServeSends(q);
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::unique_lock lk(q.m);
    if (q.sends.empty()) SleepLocked(q, lk, std::min(deadline, now + step));
    step = std::min(step * 2, kPollStep);
  }
}

void SetMessageExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  std::lock_guard lk(Reg().handlerLock);
  Reg().exceptionHandler = std::move(handler);
}

}  // namespace kes::platform
