// Message windows: the way every thread of the core reaches the objects of
// another thread, above all the main thread, where the whole model lives.
//
// A window is a handle (HWND, never reused, 0 = none) with a message method,
// owned by the thread that allocated it. Each thread that owns windows, or
// waits in SendMessage, has one message queue, made on first use.
//
//  - SendMessage runs the method in the owner thread and returns its Result.
//    From the owner thread itself it is a direct call. A thread waiting in
//    SendMessage keeps serving the messages other threads *send* to its own
//    windows (posted messages and timers wait), so two threads that send to
//    each other at the same time do not deadlock. A thread blocked in any
//    other wait (a plain TThread::WaitFor, a lock, a sleep) serves nothing:
//    sends to its windows wait until it pumps again, which is why the main
//    thread waits for other threads with TThread::WaitForServingSends.
//  - PostMessage queues the message and returns at once; the owner handles it
//    in its loop, in the order of posting.
//  - Timers (SetTimer/KillTimer, an id per window) deliver WM_TIMER with the id
//    in WParam to the owner thread, whenever it runs a loop: RunMessageLoop,
//    ProcessMessages, nested ones included. A late tick is not repeated.
//  - A destroyed window, or one whose owner thread has ended, never blocks a
//    sender: pending and later sends return 0 at once, posts fail, its timers
//    stop, and IsWindow answers false.
//  - Every message method runs in the owner thread, one message at a time,
//    unless the method itself pumps (ProcessMessages, or waits in SendMessage);
//    then other messages run nested inside it.
//  - An exception that leaves a message method is caught by the layer and
//    handed to the handler set with SetMessageExceptionHandler (the default
//    writes one line on stderr); a send then returns 0. The loop goes on.
//
// Records handed with a message: the record of a *sent* message stays the
// sender's (it lives until SendMessage returns). A record *posted* with
// PostRecord belongs to the message: the method may take it (TakeRecord);
// otherwise the layer frees it after the method returns, and also when the
// message is never delivered (window destroyed, owner ended, post refused).
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace kes::platform {

using HWND = std::uintptr_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Message numbers kept from the system the design comes from; the core's own
// messages are counted from WM_USER.
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;

// One message as the method sees it. The method sets Result (0 by default).
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;

  // The record posted with PostRecord, still owned by the message; nullptr when
  // the message carries none or the method has taken it.
  template <class T>
  T* Record() const {
    return discard_ ? reinterpret_cast<T*>(LParam) : nullptr;
  }
  // Takes the posted record out of the message; the caller owns it from now on.
  template <class T>
  std::unique_ptr<T> TakeRecord() {
    if (!discard_) return nullptr;
    discard_ = nullptr;
    return std::unique_ptr<T>(reinterpret_cast<T*>(LParam));
  }

  // Used by the layer: frees a record the method left in the message.
  void (*discard_)(LPARAM) = nullptr;
};

using TWndMethod = std::function<void(TMessage&)>;

// Makes a window owned by the calling thread. The method must stay callable
// until the window is destroyed.
HWND AllocateHWnd(TWndMethod method);

// Destroys the window: no message reaches its method after this returns.
// Pending sends return 0, pending posts are dropped (their records freed), its
// timers stop. Meant for the owner thread; from another thread it never waits,
// so a method of the window already running in the owner may still be
// finishing. False for a handle that is no window (any more).
bool DestroyWindow(HWND wnd);

// True while the window exists and its owner thread runs.
bool IsWindow(HWND wnd);

// Any thread. Runs the method in the owner thread and returns its Result;
// 0 at once when the window is dead or dies meanwhile. `lParam` may point to
// a record of the caller's; it must live until the call returns.
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

// Any thread. Queues the message; false when the window is dead.
bool PostMessage(HWND wnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

namespace detail {
bool PostOwned(HWND wnd, UINT msg, WPARAM wParam, LPARAM record, void (*discard)(LPARAM));
}

// Any thread. Posts a message whose LParam is the record; the record belongs to
// the message from now on (see above), even when the post is refused.
template <class T>
bool PostRecord(HWND wnd, UINT msg, WPARAM wParam, std::unique_ptr<T> record) {
  LPARAM l = reinterpret_cast<LPARAM>(record.release());
  return detail::PostOwned(wnd, msg, wParam, l, [](LPARAM p) { delete reinterpret_cast<T*>(p); });
}

// Any thread. Starts or restarts timer `id` (not 0) of the window with a period
// in milliseconds (at least 1); the first tick comes one period from now.
// Returns the id, or 0 when the window is dead.
std::uintptr_t SetTimer(HWND wnd, std::uintptr_t id, unsigned periodMs);
// Any thread. Stops the timer; a tick already being handled finishes. False
// when there was no such timer.
bool KillTimer(HWND wnd, std::uintptr_t id);

// The calling thread's loop: handles sends, posts and timer ticks of the
// thread's windows until PostQuitMessage is called in this thread; returns the
// exit code given there.
int RunMessageLoop();

// The calling thread's loop, whenever it has nothing to do (nothing sent,
// posted or due), also waits for `fd` to become readable (or fail), until
// `until`. Then `ready` runs once in that loop, true when the descriptor can
// be read, false when the time is up; the watch is gone before it runs. A
// thread that sleeps anyway learns of the descriptor without another
// thread's wake-up. A second watch of the same descriptor replaces the
// first. Sends, posts and timers go first: a watch never holds them up.
void WatchWhileIdle(int fd, std::chrono::steady_clock::time_point until,
                    std::function<void(bool readable)> ready);
// Drops the calling thread's watch of `fd` without running it.
void UnwatchWhileIdle(int fd);

// Asks the calling thread's RunMessageLoop to end after the current message.
// A nested ProcessMessages returns early too; the request stays until the
// outer loop has seen it.
void PostQuitMessage(int exitCode = 0);
// True when the calling thread has been asked to quit and its loop has not yet
// ended.
bool QuitRequested();

// Handles what is queued for the calling thread's windows now (sends, posts
// present at the call, due timer ticks) and returns. Used from inside message
// methods (nested loops: pauses, waits for answers).
void ProcessMessages();
// Handles messages as they come for at most `maxMs` milliseconds; returns
// early when the thread is asked to quit.
void ProcessMessages(unsigned maxMs);

// Waits until `done` answers true or `timeoutMs` has passed (negative: no
// limit), meanwhile serving the messages other threads send to the calling
// thread's windows (not posts or timers). `done` is tested at least every few
// milliseconds and whenever a send has been handled. Returns done().
bool WaitServingSends(const std::function<bool()>& done, int timeoutMs);

// Replaces the handler of exceptions that leave a message method (any thread
// calls it, in the thread of the method). An empty function restores the
// default, one line on stderr.
void SetMessageExceptionHandler(std::function<void(std::exception_ptr)> handler);

// A window owned by the object that holds it: destroyed with it.
class TMessageWindow {
 public:
  TMessageWindow() = default;
  explicit TMessageWindow(TWndMethod method) : handle_(AllocateHWnd(std::move(method))) {}
  ~TMessageWindow() { Reset(); }
  TMessageWindow(TMessageWindow&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  TMessageWindow& operator=(TMessageWindow&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
  }
  TMessageWindow(const TMessageWindow&) = delete;
  TMessageWindow& operator=(const TMessageWindow&) = delete;

  HWND Handle() const { return handle_; }
  void Reset() {
    if (handle_) DestroyWindow(std::exchange(handle_, 0));
  }

 private:
  HWND handle_ = 0;
};

}  // namespace kes::platform
