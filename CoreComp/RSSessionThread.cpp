// The session thread: its turn, the polling pass and the hold of the line.
#include "CoreComp/RSSessionThread.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "CoreComp/LineLog.h"
#include "CoreComp/rssess.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/ThreadName.h"

namespace kes::lines {

using platform::Format;
using platform::GetTickCount64;

namespace {

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// An unexpected exception in a turn is logged at most this often (ms); the
// count of those in between goes with the next line.
constexpr uint64_t kFaultLogIntervalMs = 10000;

}  // namespace

TRSSessionThread::~TRSSessionThread() {
  Terminate();
  WakeUp();
  WaitFor();
}

void TRSSessionThread::WakeUp() {
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    woken_ = true;
  }
  wake_.notify_all();
}

void TRSSessionThread::WaitForWork(int ms) {
  // Work and Terminated are set before WakeUp takes the lock, so a change
  // made while this looks at them is never missed.
  std::unique_lock<std::mutex> lock(wakeLock_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms),
                 [this] { return woken_ || Terminated() || turns_->LineWork(); });
  woken_ = false;
}

void TRSSessionThread::Execute() {
  id_ = std::this_thread::get_id();
  if (!turns_) return;
  platform::SetThreadName(Format("line COM%d", turns_->LinePort()));
  // Without real-time scheduling a loaded machine delays the line's turns
  // and its answers; whoever runs the core should learn why, once.
  if (const int refused = RealTimeRefusal())
    LineLog(
        Format("line COM%d: real-time scheduling refused (%s); the line runs on the normal "
               "scheduler",
               turns_->LinePort(), std::strerror(refused)));
  uint64_t lastLog = 0;
  uint32_t unlogged = 0;
  while (!Terminated()) {
    try {
      turns_->Turn(*this);
    } catch (const ELoopThreadException&) {
      turns_->LeaveLine();
      // Blocked until Work comes back on (or the thread is to end), not
      // woken every few ms to look.
      while (!Terminated() && !turns_->LineWork()) {
        turns_->MarkIdle();
        WaitForWork(kWorkOffLookMs);
      }
    } catch (...) {
      turns_->LeaveLine();
      ++Faults;
      ++unlogged;
      const uint64_t now = GetTickCount64();
      if (lastLog == 0 || now - lastLog >= kFaultLogIntervalMs) {
        std::string what = "unknown exception";
        try {
          throw;
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        LineLog(Format("COM%d: line turn failed (%u since the last report): %s", turns_->LinePort(),
                       unlogged, what.c_str()));
        lastLog = now;
        unlogged = 0;
      }
      Pause(10);
      turns_->MarkIdle();
    }
  }
  turns_->ThreadEnded();
  Running = false;
}

// --- The session's side of the thread ----------------------------------------------

void TRSSession::Turn(TRSSessionThread& thread) {
  thread.Running = true;
  CheckWork();
  if (thread.IdleMode) {
    if (!emulatorMode_) ClosePort();
    Pause(10);
    return;
  }
  AcquireLine();
  while (!emulatorMode_ && IsPortClosed() && !thread.Terminated()) {
    Pause(15);
    if (!OpenPort()) ++counters_.LineErrors;
    idle_ = true;
    ReleaseLine();
    Pause(80);
    AcquireLine();
  }
  if (!Work()) {
    idle_ = true;
    Pause(5);
  }
  if (LineMode() == 1)
    PassDirect(thread);
  else if (LineMode() == 2)
    PassConsole();
  CheckWork();
  ProcessLoopMessages();
  if (issueTick_ == 0) issueTick_ = GetTickCount64();
  if (Work() && IssueIntervalElapsed(issueTick_)) IssueNextSubscription(issueTick_);
  RunDeferredFollowUps();
  ReleaseLine();
}

void TRSSession::PassDirect(TRSSessionThread& thread) {
  if (Work()) {
    if (statisticsReady_) PollNextZoneADC();
    idle_ = false;
    inPollCycle_ = false;
    const int rounds = emulatorMode_ ? 0 : thread.FirstCycle ? 11 : 1;
    if (emulatorMode_) {
      const int n = ScheduleLength();
      for (int i = 0; i < n; ++i) {
        CheckWork();
        ProcessLoopMessages();
        const int a = NextEmulatorAddress();
        TFrame answer;
        if (a >= 1 && a <= kMaxAddress)
          ExchangeViaMimora2(PrepareFrameCipher(proto::StatusPoll(static_cast<uint8_t>(a))), true,
                             answer);
        ProcessEmulatorAnswer(answer);
      }
    }
    for (int r = 0; r < rounds; ++r) {
      const int n = ScheduleLength();
      for (int i = 0; i < n; ++i) {
        inPollCycle_ = true;
        idle_ = false;
        PollDevice(0);
        CheckWork();
        ProcessLoopMessages();
      }
    }
    inPollCycle_ = false;
    thread.FirstCycle = false;
    if (Work() && search_) SearchNextAddress();
  }
  CheckWork();
  std::this_thread::yield();
  CheckWork();
  // The pass pause, off the line: a caller that switches Work off now does
  // not wait for it.
  ReleaseLine();
  if (Work() || !AnyDeviceResponsive()) Pause(20);
  AcquireLine();
}

void TRSSession::LeaveLine() {
  ReleaseLine();
}

void TRSSession::MarkIdle() {
  idle_ = true;
}

void TRSSession::ThreadEnded() {
  work_ = false;
}

}  // namespace kes::lines
