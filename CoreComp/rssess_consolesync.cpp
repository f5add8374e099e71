// Line mode 2: the synchronous console request of a caller that holds the
// session thread off, and the request left pending when its console takes
// it for a later answer.
//
// The pending request is watched by a timer of a window in the caller's
// thread (the main thread): every tick holds the session thread off and
// polls the consoles, so the awaited answer comes in as a message. It may
// also come while the session thread polls; either way its callback runs in
// the window's thread, once, and the request is over. Unlike a request that
// would wait for ever, a pending request ends after its deadline.
#include <algorithm>
#include <cstring>

#include "CoreComp/LineLog.h"
#include "CoreComp/rssess.h"
#include "platform/Exception.h"

namespace kes::lines {

using namespace proto;
using platform::Format;
using platform::GetTickCount64;
using platform::IsWindow;
using platform::KillTimer;
using platform::SetTimer;
using platform::TMessageWindow;
using platform::WaitServingSends;
using platform::WM_TIMER;
using platform::WM_USER;

namespace {

constexpr uintptr_t kPendingTimerId = 1;
// The window's message that hands an ended request its last answer.
constexpr UINT kMsgPendingEnded = WM_USER + 22;
constexpr uint8_t kExchangePoll = 1, kExchangeRequest = 7;
// Between two poll passes of the ready wait, the sends of other threads to
// this thread's windows are served for this long (ms).
constexpr int kReadyWaitGapMs = 5;

struct TPendingEnd {
  TConsoleRequestTag Descriptor;
  const TConsoleRequestCallback* Callback = nullptr;
  const TConsoleAnswer* Answer = nullptr;
  bool Delivered = false;
};

}  // namespace

bool TRSSession::ExchangeCommand(const TFrame& frame, bool answerWanted,
                                 const TConsoleRequestCallback& callback,
                                 const TConsoleRequestTag* descriptor, bool noConfirmation) {
  if (lineMode_ != 2) return ExchangeCommand(frame, answerWanted, noConfirmation);
  lastCommandAnswer_.Clear();
  const TWorkPause pause(*this);
  return ConsoleRequestSync(std::span<const uint8_t>(frame.Data(), frame.Length()), descriptor,
                            callback);
}

bool TRSSession::RequestPending() const {
  std::lock_guard<std::mutex> lock(pendingLock_);
  return pending_.Pending;
}

bool TRSSession::ConsoleRequestSync(std::span<const uint8_t> data,
                                    const TConsoleRequestTag* descriptor,
                                    const TConsoleRequestCallback& callback) {
  if (!callback || !descriptor || descriptor->Console > kMaxAddress || RequestPending())
    return false;
  const TConsoleRequestTag tag = *descriptor;
  const uint8_t c = tag.Console;
  if (tag.Kind == kExchangePoll) {
    if (pendingWindow_) KillTimer(pendingWindow_->Handle(), kPendingTimerId);
    TConsoleAnswer answer;
    PollConsole(c, answer);
    callback(tag, answer);
    return true;
  }
  if (tag.Kind != kExchangeRequest) return false;
  // A console that is ready for requests first: the last answer of a pass
  // answered and without the not-ready bit.
  const uint64_t start = GetTickCount64();
  TConsoleAnswer answer;
  for (;;) {
    PollConsole(0, answer);
    if (answer.Result < 100 && !(answer.At(kConsoleKindAt) & kConsoleNotReady)) break;
    if (GetTickCount64() - start >= kConsoleReadyWaitMs) {
      answer.Result = kConsoleNeverReady;
      callback(tag, answer);
      return false;
    }
    WaitServingSends([] { return false; }, kReadyWaitGapMs);
  }
  const std::size_t length = std::min<std::size_t>(data.size(), kConsoleMaxBody - 2);
  const uint8_t number = c == 0 ? 0 : TakeConsoleRequestNumber(c);
  uint8_t request[kConsoleRequestBuffer] = {};
  request[kAddressAt] = c;
  request[kConsoleNumberAt] = number;
  request[kConsoleKindAt] = kConsoleRequest;
  request[kConsoleBodyLengthAt] = static_cast<uint8_t>(length + 2);
  request[kConsoleBodyKindAt] = static_cast<uint8_t>(tag.Code);
  request[kConsoleRequestNumberAt] = number;
  if (length > 0) std::memcpy(request + kConsoleRelayedAddressAt, data.data(), length);
  ConsoleTransceive(std::span<uint8_t>(request, sizeof request), kConsoleRequest, answer);
  callback(tag, answer);
  if (c == 0 || (answer.Result < 100 && answer.Kind != kConsoleTaken)) return true;
  if (answer.Result == kConsoleOk && answer.Kind == kConsoleTaken) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    ++consoles_->Counters[c].Words[TConsoleCounters::kDeferredAnswers];
  }
  if (window_ == 0 || !IsWindow(window_)) return true;
  if (!pendingWindow_)
    pendingWindow_ = std::make_unique<TMessageWindow>([this](TMessage& m) { PendingMessage(m); });
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    pending_.Pending = true;
    pending_.Console = c;
    pending_.Number = number;
    pending_.Descriptor = tag;
    pending_.Callback = callback;
    pending_.Deadline = GetTickCount64() + kConsolePendingDeadlineMs;
  }
  SetTimer(pendingWindow_->Handle(), kPendingTimerId, kConsolePendingTickMs);
  return true;
}

bool TRSSession::MatchPendingAnswer(const TConsoleAnswer& m) {
  TPendingRequest ended;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    if (!pending_.Pending || pending_.Console != m.Address() || pending_.Number != m.Body(1))
      return false;
    ended = std::move(pending_);
    pending_ = TPendingRequest{};
  }
  TConsoleAnswer answer = m;
  answer.Result = kConsoleOk;
  EndPendingRequest(std::move(ended), answer);
  return true;
}

void TRSSession::CancelPendingRequest(uint8_t console) {
  TPendingRequest ended;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    // A request to another console goes on waiting for its own answer.
    if (!pending_.Pending || (console != 0 && pending_.Console != console)) return;
    ended = std::move(pending_);
    pending_ = TPendingRequest{};
  }
  TConsoleAnswer answer;
  answer.Result = kConsoleCancelled;
  answer.Bytes[kAddressAt] = ended.Console;
  EndPendingRequest(std::move(ended), answer);
}

void TRSSession::EndPendingRequest(TPendingRequest ended, const TConsoleAnswer& answer) {
  // The window exists while a request is pending (it was made for it).
  const HWND w = pendingWindow_ ? pendingWindow_->Handle() : 0;
  if (w != 0) KillTimer(w, kPendingTimerId);
  TPendingEnd end;
  end.Descriptor = ended.Descriptor;
  end.Callback = &ended.Callback;
  end.Answer = &answer;
  NotifyWindow(w, kMsgPendingEnded, 0, reinterpret_cast<LPARAM>(&end));
  if (!end.Delivered)
    LineLog(
        Format("COM%d: the window of a synchronous console request is gone; its answer (%d) "
               "was not delivered",
               ComPort(), answer.Result));
  AfterNotice();
}

void TRSSession::PendingMessage(TMessage& m) {
  if (m.Msg == kMsgPendingEnded) {
    auto* end = reinterpret_cast<TPendingEnd*>(m.LParam);
    end->Delivered = true;
    if (*end->Callback) (*end->Callback)(end->Descriptor, *end->Answer);
    return;
  }
  if (m.Msg == WM_TIMER && m.WParam == kPendingTimerId) PendingTick();
}

void TRSSession::PendingTick() {
  bool expired = false;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    if (!pending_.Pending) {
      KillTimer(pendingWindow_->Handle(), kPendingTimerId);
      return;
    }
    expired = GetTickCount64() >= pending_.Deadline;
  }
  if (expired) {
    TPendingRequest ended;
    {
      std::lock_guard<std::mutex> lock(pendingLock_);
      if (!pending_.Pending) return;
      ended = std::move(pending_);
      pending_ = TPendingRequest{};
    }
    LineLog(Format("COM%d: console %d gave no answer to request %d within %d s", ComPort(),
                   ended.Console, ended.Number,
                   static_cast<int>(kConsolePendingDeadlineMs / 1000)));
    TConsoleAnswer answer;
    answer.Result = kConsoleCancelled;
    answer.Bytes[kAddressAt] = ended.Console;
    EndPendingRequest(std::move(ended), answer);
    return;
  }
  // The answer comes as a message to a poll: the consoles are polled until
  // they have nothing more to report, for a short while at most.
  const TWorkPause pause(*this);
  const uint64_t start = GetTickCount64();
  TConsoleAnswer answer;
  do {
    PollConsole(0, answer);
    if (answer.Result == kConsoleCancelled || !RequestPending()) break;  // nobody polled, or done
  } while (answer.At(kConsoleKindAt) != kConsoleIdle &&
           GetTickCount64() - start < kConsolePendingPollMs);
}

}  // namespace kes::lines
