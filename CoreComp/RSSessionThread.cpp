// The session thread: its turn, the polling pass and the hold of the line.
#include "CoreComp/RSSessionThread.h"

#include <chrono>
#include <thread>

#include "CoreComp/LineLog.h"
#include "CoreComp/rssess.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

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
  WaitFor();
}

void TRSSessionThread::Execute() {
  id_ = std::this_thread::get_id();
  if (!session_) return;
  uint64_t lastLog = 0;
  uint32_t unlogged = 0;
  while (!Terminated()) {
    try {
      Turn();
    } catch (const ELoopThreadException&) {
      session_->ReleaseLine();
      while (!Terminated() && !session_->Work()) {
        session_->idle_ = true;
        Pause(5);
      }
    } catch (...) {
      session_->ReleaseLine();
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
        LineLog(Format("COM%d: line turn failed (%u since the last report): %s",
                       session_->ComPort(), unlogged, what.c_str()));
        lastLog = now;
        unlogged = 0;
      }
      Pause(10);
      session_->idle_ = true;
    }
  }
  session_->work_ = false;
  Running = false;
}

void TRSSessionThread::Turn() {
  TRSSession& s = *session_;
  Running = true;
  s.CheckWork();
  if (IdleMode) {
    s.ClosePort();
    Pause(10);
    return;
  }
  s.AcquireLine();
  while (s.IsPortClosed() && !Terminated()) {
    Pause(15);
    if (!s.OpenPort()) ++s.counters_.LineErrors;
    s.idle_ = true;
    s.ReleaseLine();
    Pause(80);
    s.AcquireLine();
  }
  if (!s.Work()) {
    s.idle_ = true;
    Pause(5);
  }
  if (s.LineMode() == 1) PassDirect();
  s.CheckWork();
  s.ProcessLoopMessages();
  s.ReleaseLine();
}

void TRSSessionThread::PassDirect() {
  TRSSession& s = *session_;
  if (s.Work()) {
    s.idle_ = false;
    s.inPollCycle_ = false;
    const int rounds = FirstCycle ? 11 : 1;
    for (int r = 0; r < rounds; ++r) {
      const int n = s.ScheduleLength();
      for (int i = 0; i < n; ++i) {
        s.inPollCycle_ = true;
        s.idle_ = false;
        s.PollDevice(0);
        s.CheckWork();
        s.ProcessLoopMessages();
      }
    }
    s.inPollCycle_ = false;
    FirstCycle = false;
    if (s.Work() && s.search_) s.SearchNextAddress();
  }
  s.CheckWork();
  std::this_thread::yield();
  s.CheckWork();
  // The pass pause, off the line: a caller that switches Work off now does
  // not wait for it.
  s.ReleaseLine();
  Pause(20);
  s.AcquireLine();
}

}  // namespace kes::lines
