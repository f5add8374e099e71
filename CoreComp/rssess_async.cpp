// The session's notifications as the main thread receives them, the loop
// messages of the intake, and the asynchronous command processor that works
// off the session thread's queue between polls.
#include <cstring>
#include <type_traits>

#include "CoreComp/LineLog.h"
#include "CoreComp/LogFile.h"
#include "CoreComp/Protocol.h"
#include "CoreComp/rssess.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::lines {

using namespace proto;
using platform::Format;
using platform::LPARAM;
using platform::Now;
using platform::TMessage;
using platform::UINT;
using platform::WPARAM;

namespace {

// Table operations of the zone subscriptions (Msg 1035).
constexpr int32_t kTableRemoveDevice = 666;
constexpr int32_t kTableRemoveOne = 667;
constexpr int32_t kTableRemoveAll = 668;
constexpr int32_t kTableAdd = 669;
// The block of a table message: total length (4 bytes, little-endian), device
// key (2), sub key (1), payload; a removal holds the keys alone.
constexpr std::size_t kTableAddHeader = 7;
constexpr std::size_t kTableDeviceKeyAt = 4, kTableSubKeyAt = 6;
constexpr std::size_t kRemovalSubKeyAt = 2;

// A zone's event request [device, 6, 0, 25, zone, 0].
constexpr uint8_t kZoneEventRequest = 25;
// Search descriptor kinds.
constexpr int32_t kSearchFirstStep = 1;
constexpr int32_t kSearchSecondStep = 2;
constexpr int32_t kSearchCancel = kSearchCancelKind;

bool IsTableMessage(const TLoopMessage& r) {
  return r.Msg == kMsgSessionNotify && r.WParam >= kTableRemoveDevice && r.WParam <= kTableAdd;
}

uint32_t ReadLe32(const std::vector<uint8_t>& b) {
  if (b.size() < 4) return 0;
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint16_t ReadLe16(const std::vector<uint8_t>& b, std::size_t at) {
  return at + 1 < b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}

// A copy of a record for the intake: everything but what only the session
// thread and the console layer set.
TLoopMessage CopyForIntake(const TLoopMessage& r) {
  TLoopMessage c;
  c.InUse = r.InUse;
  c.PostHandle = r.PostHandle;
  c.Fast = r.Fast;
  c.FullAddress = r.FullAddress;
  c.GUID = r.GUID;
  c.ConsoleAddress = r.ConsoleAddress;
  c.ConsoleType = r.ConsoleType;
  c.Flags = r.Flags;
  c.Msg = r.Msg;
  c.WParam = r.WParam;
  c.DecodeKind = r.DecodeKind;
  c.Retries = r.Retries;
  c.Command = r.Command;
  if (r.Progress) c.Progress = std::make_unique<TSearchProgress>(*r.Progress);
  if (IsTableMessage(r)) {
    std::size_t n = 0;
    switch (r.WParam) {
      case kTableRemoveDevice:
        n = 2;
        break;
      case kTableRemoveOne:
        n = 3;
        break;
      case kTableRemoveAll:
        n = 0;
        break;
      case kTableAdd:
        n = ReadLe32(r.Block);
        break;
    }
    c.Block.assign(r.Block.begin(), r.Block.begin() + std::min(n, r.Block.size()));
  } else {
    c.Data = r.Data ? *r.Data : TFrame{};
  }
  return c;
}

}  // namespace

// --- Loop messages --------------------------------------------------------------

bool TRSSession::PostLoopMessage(const TLoopMessage& record) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (intake_.size() >= kMaxIntake) {
    LineLog(
        Format("COM%d: %zu records wait for the line; record refused", ComPort(), intake_.size()));
    return false;
  }
  PushIntake(CopyForIntake(record));
  return true;
}

void TRSSession::PushIntake(TLoopMessage&& record) {
  // Grown a block of slots at a time: a burst of puts reallocates seldom.
  if (intake_.size() == intake_.capacity()) intake_.reserve(intake_.size() + kIntakeGrowth);
  intake_.push_back(std::move(record));
}

std::size_t TRSSession::IntakeSlots() const {
  std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(lock_));
  return intake_.capacity();
}

bool TRSSession::PostDataMessage(uint16_t deviceKey, uint8_t subKey, uint32_t length,
                                 const uint8_t* payload) {
  TLoopMessage r;
  r.InUse = 1;
  r.Msg = kMsgSessionNotify;
  r.WParam = kTableAdd;
  const uint32_t total = length + kTableAddHeader;
  r.Block = {static_cast<uint8_t>(total),
             static_cast<uint8_t>(total >> 8),
             static_cast<uint8_t>(total >> 16),
             static_cast<uint8_t>(total >> 24),
             static_cast<uint8_t>(deviceKey),
             static_cast<uint8_t>(deviceKey >> 8),
             subKey};
  if (payload)
    r.Block.insert(r.Block.end(), payload, payload + length);
  else
    r.Block.resize(total, 0);
  return PostLoopMessage(r);
}

void TRSSession::ProcessLoopMessages() {
  QueueIntake();
  if (OwnsQueue()) RunDeferredRouting();
  ExecuteAsyncCommand();
}

void TRSSession::QueueIntake() {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    queue_.reserve(queue_.size() + intake_.size());
    for (TLoopMessage& r : intake_) {
      if (!r.InUse) continue;
      if (r.Msg == kMsgSessionNotify) {
        const std::vector<uint8_t>& b = r.Block;
        switch (r.WParam) {
          case kTableRemoveDevice:
            subscriptions_.RemoveDeviceSubscriptions(ReadLe16(b, 0));
            break;
          case kTableRemoveOne:
            subscriptions_.RemoveSubscription(
                ReadLe16(b, 0), b.size() > kRemovalSubKeyAt ? b[kRemovalSubKeyAt] : 0);
            break;
          case kTableRemoveAll:
            subscriptions_.ClearSubscriptions();
            break;
          case kTableAdd:
            if (b.size() >= kTableAddHeader)
              subscriptions_.AddSubscription(
                  ReadLe16(b, kTableDeviceKeyAt), b[kTableSubKeyAt],
                  std::vector<uint8_t>(b.begin() + kTableAddHeader, b.end()));
            break;
          default:
            break;  // not a table operation: dropped
        }
        continue;
      }
      queue_.push_back(std::move(r));
    }
    // Emptied to no slots: what a burst took goes back.
    std::vector<TLoopMessage>().swap(intake_);
  }
}

void TRSSession::AnswerLeftRecords() {
  // The session thread has ended: its queue is ours now. Every record still
  // waiting gets the empty answer of a command whose tries are used up.
  QueueIntake();
  RunDeferredRouting();
  abortIndex_ = 0;
  while (!queue_.empty()) {
    if (!queue_.front().Data) {
      queue_.erase(queue_.begin());
      continue;
    }
    AnswerRecord(0, TFrame{});
  }
}

// --- The asynchronous command processor -------------------------------------------

void TRSSession::AnswerRecord(std::size_t index, const TFrame& answer) {
  // Out of the queue first: a record is answered once, even when Work goes
  // off during the notification.
  TLoopMessage r = std::move(queue_[index]);
  queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index));
  r.Progress.reset();
  const TFrame sent = r.Data ? *r.Data : TFrame{};
  r.Data = answer;
  RecordAnswered(r, sent);
  // The session's own requests (bit 0 of Flags) end without a notice.
  if (r.Flags & kRecordSilent) return;
  NotifyRecord<kMsgAsyncAnswer>(r);
}

void TRSSession::AbortRecord(TLoopMessage& r) {
  if (r.Progress && r.Progress->Kind >= 1 && r.Progress->Kind <= 20) {
    TSearchProgressRecord p;
    p.AddressDev = r.Progress->Address;
    p.Position = r.Progress->Position;
    p.CommandId = r.WParam;
    NotifyRecord<kMsgSearchProgress>(p);
  }
  r.Progress.reset();
  if (lineMode_ == 2) {
    // Through a console: the console block with the abort's result.
    const TFrame sent = r.Data ? *r.Data : TFrame{};
    r.Data = TFrame{r.ConsoleAddress, 0, r.ConsoleType, kConsoleAborted, 0, kConsoleBlockEnd};
    r.GUID = 0;
    RecordAnswered(r, sent);
    Notify(kMsgStatistics, kStatisticsEnded, 0);
    // The session's own requests end without a notice.
    if (!(r.Flags & kRecordSilent)) NotifyRecord<kMsgAsyncAnswer>(r);
    r.Data.reset();
    return;
  }
  r.Data = TFrame{};
  TStatisticsBlock block;
  NotifyRecord<kMsgStatistics, kStatisticsEnded>(block);
  NotifyRecord<kMsgAsyncAnswer>(r);
  r.Data.reset();
}

void TRSSession::ExecuteAsyncCommand() {
  try {
    if (!work_) return;
    if (abortIndex_ > 0 && queue_.size() >= abortIndex_) {
      // Every record up to the cancel is answered as aborted; records put
      // after it stay for the next run.
      std::vector<TLoopMessage> aborted(std::make_move_iterator(queue_.begin()),
                                        std::make_move_iterator(queue_.begin() + abortIndex_));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(abortIndex_));
      abortIndex_ = 0;
      // Out of the queue, so answered now, all of them.
      OffTheLine([&] {
        for (TLoopMessage& r : aborted) AbortRecord(r);
      });
      return;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      for (TTpPKU& c : consoles_->Consoles) c.BusyMark = 0;
    }
    if (lineMode_ == 2) {
      RunConsoleQueue();
      return;
    }
    if (lineMode_ != 1) return;
    int visited = 0;
    std::size_t i = 0;
    bool endRun = false;
    while (i < queue_.size() && !endRun) {
      if (!work_ || visited == 2 || abortIndex_ > 0) return;
      if (!queue_[i].Data) {
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      ++visited;
      const std::size_t before = queue_.size();
      if (queue_[i].Progress && queue_[i].Progress->Kind != 0) {
        if (queue_[i].Progress->Kind == kSearchCancel) {
          abortIndex_ = queue_.size();
          queue_[i].Progress->Kind = 0;
          return;
        }
        RunSearchRecord(i, endRun);
      } else {
        RunQueuedRecord(i, endRun);
      }
      // A record that stays (a search step re-armed, a command with retries
      // left) is passed; an answered one has left the queue.
      if (queue_.size() == before) ++i;
    }
  } catch (const ELoopThreadException&) {
    throw;  // the thread gives up the line: Work is off
  } catch (const std::exception& e) {
    LineLog(Format("COM%d: command processor: %s", ComPort(), e.what()));
  }
}

void TRSSession::RunQueuedRecord(std::size_t i, bool& endRun) {
  TLoopMessage& r = queue_[i];
  if (r.ConsoleAddress != 0) {
    // A command for a device behind a console on a direct line.
    TLoopMessage aborted = std::move(r);
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
    OffTheLine([&] { AbortRecord(aborted); });
    return;
  }
  const TFrame frame = *r.Data;
  // A zone's event request sets up the zone's subscription first.
  if (frame.Length() >= kMinAnswer && frame[kCommandAt] == kZoneEventRequest) {
    bool subscribed;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      subscribed =
          subscriptions_.FindSubscription(
              subscriptions_.FindSubscriptionDevice(frame[kAddressAt], true), frame[kDataAt]) >= 0;
    }
    if (subscribed) SetUpSubscriptions(frame[kAddressAt], frame[kDataAt]);
  }
  const TExchangeOutcome out = ExchangeWithRetries(frame, true);
  if (out.ok) {
    TFrame answer = out.answer;
    if (answerCompletion_) answer = CompleteShortEvent(answer);
    OffTheLine([&] {
      AnswerRecord(i, answer);
      // An event in the answer has been confirmed to the device: it is
      // reported like any other.
      if (IsEventAnswer(answer[kAnswerAt])) ReportEvent(answer, true);
    });
    return;
  }
  const bool usedUp = ++queue_[i].Failures >= queue_[i].Retries;
  // A command whose tries are used up is answered now, before anything can
  // end the run; one with tries left is tried again at a later run.
  if (usedUp) AnswerRecord(i, TFrame{});
  Notify(kMsgStatistics, kStatisticsEnded, 0);
  if (!work_) {
    endRun = true;
    return;
  }
  // Polling goes on while commands fail.
  PollDevice(0);
}

void TRSSession::RunSearchRecord(std::size_t i, bool& endRun) {
  TLoopMessage& r = queue_[i];
  TSearchProgressRecord p;
  p.AddressDev = r.Progress->Address;
  p.Position = r.Progress->Position;
  p.CommandId = r.WParam;
  const TFrame frame = *r.Data;
  if (settings_.LogCommand)
    TLogFile::WriteLine(kAsyncCommandLog, LogDate(Now()) + ":" + LogTime(Now()) + ":" +
                                              LogByteList(frame, TLogFrameForm::Request));
  const TFrame answer = ExchangeWithRetries(frame, true).answer;
  TLoopMessage& rec = queue_[i];
  if (answer.Empty()) {
    // Nobody answered the step: the search of this address ends here, with
    // its progress and its answer sent together (once each).
    OffTheLine([&] {
      NotifyRecord<kMsgSearchProgress>(p);
      AnswerRecord(i, TFrame{});
    });
    return;
  }
  if (rec.Progress->Kind == kSearchFirstStep) {
    rec.Progress->Kind = kSearchSecondStep;
    rec.Data = SearchTypeQuery(answer[kAddressAt]);
    rec.ConsoleAddress = 0;
    rec.ConsoleType = 0;
    rec.ConsoleOption = 0;
    rec.Sent = 0;
    endRun = true;
    // The device may have answered the step with an event, which it has had
    // confirmed.
    if (IsEventAnswer(answer[kAnswerAt])) {
      TFrame event = answer;
      if (answerCompletion_) event = CompleteShortEvent(event);
      OffTheLine([&] { ReportEvent(event, true); });
    }
    return;
  }
  if (rec.Progress->Kind == kSearchSecondStep) {
    p.State = 1;
    p.DevType = answer[kTypeAt];
    p.Version = answer[kVersionAt];
  }
  OffTheLine([&] {
    if (p.State == 1) NotifyRecord<kMsgSearchProgress>(p);
    AnswerRecord(i, answer);
  });
}

void TRSSession::PrepareConsoleMessage(std::span<uint8_t> request, int exchangeKind) {
  lines::PrepareConsoleMessage(request, exchangeKind, ComPort(), settings_.LogCommand);
}

// --- The dispatcher (main thread) ---------------------------------------------------

void TRSSession::DispatchSessionMessage(const TMessage& m) {
  try {
    switch (m.Msg) {
      case kMsgSessionNotify:
        Dispatch1035(m.WParam, m.LParam);
        break;
      case kMsgAsyncAnswer: {
        const auto* r = NoticeRecord<kMsgAsyncAnswer>(m.LParam);
        if (!r) break;
        int32_t remaining;
        {
          std::lock_guard<std::recursive_mutex> lock(lock_);
          remaining = --outstanding_;
        }
        if (settings_.LogCommand)
          TLogFile::WriteLine(kCommandBufferLog,
                              Format(std::string("Ответ на %d команду Осталось:%d"_w).c_str(),
                                     r->WParam, remaining));
        TMessage answer;
        answer.Msg = static_cast<UINT>(r->Msg);
        answer.WParam = static_cast<WPARAM>(r->WParam);
        answer.LParam = r->Data ? reinterpret_cast<LPARAM>(&*r->Data) : 0;
        answer.Result = r->Result;
        if (OnAsynchAnswer) OnAsynchAnswer(r->PostHandle, r->Fast, r->GUID, r->FullAddress, answer);
        break;
      }
      case kMsgSearchProgress: {
        const auto* p = NoticeRecord<kMsgSearchProgress>(m.LParam);
        if (p && OnProgressSearchDevice)
          OnProgressSearchDevice(p->AddressDev, p->DevType, p->Version, p->State, p->Position);
        break;
      }
      case kMsgStatistics:
        DispatchStatistics(m.WParam, m.LParam);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    LineLog(Format("COM%d: a notification handler failed: %s", ComPort(), e.what()));
  } catch (...) {
    LineLog(Format("COM%d: a notification handler failed", ComPort()));
  }
}

void TRSSession::Dispatch1035(WPARAM code, LPARAM record) {
  if (record == 0) return;
  switch (code) {
    case kNotifyLost:
    case kNotifyFound:
    case kNotifyFalse: {
      static_assert(std::is_same_v<TNoticeRecord<kMsgSessionNotify, kNotifyLost>,
                                   TNoticeRecord<kMsgSessionNotify, kNotifyFalse>>);
      const uint8_t a = *NoticeRecord<kMsgSessionNotify, kNotifyLost>(record);
      // The zones of the device (lost: -250, found: asked again) belong to
      // the zone cache of the ADC statistics.
      auto& ev = code == kNotifyLost    ? OnLostDevice
                 : code == kNotifyFound ? OnNewDevice
                                        : OnFalseDevice;
      if (code != kNotifyFalse) MarkZones(0, a, code == kNotifyLost);
      if (ev) ev(a);
      break;
    }
    case kNotifyEvent: {
      const TFrame& f = *NoticeRecord<kMsgSessionNotify, kNotifyEvent>(record);
      if (f.Length() >= 6 && OnNewEvent) OnNewEvent(f);
      ZoneEventRequest(f);
      break;
    }
    case kNotifyAdc: {
      const auto& r = *NoticeRecord<kMsgSessionNotify, kNotifyAdc>(record);
      if (OnNewADC) OnNewADC(r.Answer, r.NumEvent, r.NumShl, r.TypeEvent, r.Data, r.lData);
      break;
    }
    case kNotifyAdcType: {
      const auto& r = *NoticeRecord<kMsgSessionNotify, kNotifyAdcType>(record);
      if (OnNewTypeEventADC)
        OnNewTypeEventADC(r.AddrDevice, r.AddrShl, r.TypeDevice, r.TypeEventShl);
      break;
    }
    case kNotifyBadLink: {
      const auto& r = *NoticeRecord<kMsgSessionNotify, kNotifyBadLink>(record);
      if (OnRSDeviceBadLoopProc) OnRSDeviceBadLoopProc(r.AddrDev, r.TypeLoop, r.ConsoleData);
      break;
    }
    case kNotifyConsoleEvent: {
      const auto* r = NoticeRecord<kMsgSessionNotify, kNotifyConsoleEvent>(record);
      // The zone's value, the zone marks and a waiting reader's code come
      // before the event is handed on.
      ConsoleEventZones(*r);
      ConsoleEventCardCodes(*r);
      if (OnPKUNewEvent) OnPKUNewEvent(r);
      break;
    }
    case kNotifyConsoleFound:
    case kNotifyConsoleLost: {
      const auto& r = *NoticeRecord<kMsgSessionNotify, kNotifyConsoleFound>(record);
      auto& ev = code == kNotifyConsoleFound ? OnPKUNewDevice : OnPKULostDevice;
      if (ev) ev(r.DeviceAddress, &r.Console, r.Time);
      break;
    }
    case kNotifyConsoleDevice: {
      const auto& r = *NoticeRecord<kMsgSessionNotify, kNotifyConsoleDevice>(record);
      if (OnPKUDeviceInit) OnPKUDeviceInit(&r.Console, r.AddrHook);
      break;
    }
    case kNotifyCardCodes:
      // The block stays the sender's.
      DispatchCardCodes(*NoticeRecord<kMsgSessionNotify, kNotifyCardCodes>(record));
      break;
    default:
      break;
  }
}

}  // namespace kes::lines
