// Line mode 2: queued commands sent through their console, the answers the
// consoles report later routed back to the commands that await them, and the
// decoding of the consoles' answers about themselves and their devices.
#include <algorithm>
#include <cstring>

#include "CoreComp/LineLog.h"
#include "CoreComp/LogFile.h"
#include "CoreComp/rssess.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::lines {

using namespace proto;
using platform::Format;
using platform::GetTickCount64;
using platform::Now;

namespace {

bool ValidConsole(int c) {
  return c >= 1 && c <= TConsoleTables::kConsoles;
}

// Device lists of a body-8 answer to request 6: two bitmaps of 16 bytes from
// body byte 3, the whole body at least 35 bytes.
constexpr std::size_t kListsAt = 3, kListBytes = 16, kListsBody = 35;
// Body lengths of the type answer (request 7): a one-byte or a two-byte
// version (low byte first).
constexpr std::size_t kTypeAnswerShort = 6, kTypeAnswerLong = 7;
constexpr uint8_t kInFirstList = 1, kInSecondList = 2, kTypeKnown = 16;
// The abort block's result.
constexpr uint8_t kAbortedResult = 6;
constexpr uint8_t kDeferredLast = 255;

std::string BodyList(const TConsoleAnswer& a) {
  std::vector<uint8_t> body;
  for (std::size_t i = 0; i < a.BodyLength(); ++i) body.push_back(a.Body(i));
  return LogByteList(std::span<const uint8_t>(body), TLogFrameForm::ConsoleBody, " -");
}

}  // namespace

uint8_t TRSSession::SendConsoleCommand(const TConsoleCommand& cmd, uint8_t* number,
                                       TConsoleAnswer& answer, bool ignoreState) {
  answer = TConsoleAnswer{};
  answer.Result = kConsoleNotSent;
  const int c = cmd.Console;
  if (!ValidConsole(c) || cmd.Length == 0) return answer.Result;
  uint8_t state;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    state = consoles_->Consoles[c].State;
  }
  if (!ignoreState && state == TTpPKU::kStateLost) return answer.Result;
  if (state == TTpPKU::kStateNotReady) {
    answer.Result = kConsoleBusy;
    answer.Bytes[kAddressAt] = static_cast<uint8_t>(c);
    return answer.Result;
  }
  const uint8_t n = TakeConsoleRequestNumber(c);
  uint8_t request[kConsoleRequestBuffer] = {};
  request[kAddressAt] = static_cast<uint8_t>(c);
  request[kConsoleNumberAt] = n;
  request[kConsoleKindAt] = kConsoleRequest;
  const std::size_t length = std::min<std::size_t>(cmd.Length, kConsoleMaxBody - 2);
  request[kConsoleBodyLengthAt] = static_cast<uint8_t>(length + 2);
  request[kConsoleBodyKindAt] = cmd.Code;
  request[kConsoleRequestNumberAt] = n;
  std::memcpy(request + kConsoleRelayedAddressAt, cmd.Data, length);
  if (number) *number = n;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    ++consoles_->Counters[c].Words[TConsoleCounters::kRequestsSent];
  }
  if (!work_) return answer.Result;
  if (settings_.LogCommand) {
    std::vector<uint8_t> body(request + kConsoleBodyKindAt,
                              request + kConsoleBodyKindAt + length + 2);
    ConsoleLog(Format(std::string("%s:  ЗАПРОС!!! Адрес:%d  Номер:%d Тип:%d"_w).c_str(),
                      LogDateTime(Now()).c_str(), c, n, cmd.Code) +
               LogByteList(std::span<const uint8_t>(body), TLogFrameForm::ConsoleBody, " -"));
  }
  ConsoleTransceive(std::span<uint8_t>(request, sizeof request), kConsoleRequest, answer);
  if (settings_.LogCommand)
    ConsoleLog(Format(std::string("%s: ОТВЕТ!!!! Ошибка:%d Адрес:%d Тип:%d"_w).c_str(),
                      LogDateTime(Now()).c_str(), answer.Result, answer.Address(), answer.Body(0)) +
               (answer.Result == kConsoleOk ? BodyList(answer) : std::string()));
  std::lock_guard<std::recursive_mutex> lock(lock_);
  TTpPKU& rec = consoles_->Consoles[c];
  TConsoleCounters& k = consoles_->Counters[c];
  if (answer.Result != kConsoleOk) {
    if (answer.Result >= kConsoleWrongAddress) ++k.Words[TConsoleCounters::kRequestsLinkFailed];
    CountConsoleResult(k, answer.Result);
  } else {
    rec.State = (answer.At(kConsoleKindAt) & kConsoleNotReady) ? TTpPKU::kStateNotReady
                                                               : TTpPKU::kStateReady;
    if (answer.Kind == kConsoleTaken) {
      ++k.Words[TConsoleCounters::kDeferredAnswers];
      rec.DeferredAnswers =
          rec.DeferredAnswers == kDeferredLast ? 1 : static_cast<uint8_t>(rec.DeferredAnswers + 1);
    }
  }
  return answer.Result;
}

// --- The queue in mode 2 -----------------------------------------------------------------

void TRSSession::RunConsoleQueue() {
  // A record handed to its console whose answer never came is failed after
  // its wait, so every record is answered once.
  const uint64_t now = GetTickCount64();
  for (std::size_t i = 0; i < queue_.size();) {
    if (queue_[i].Sent && now - queue_[i].SentAt > kConsoleSentWaitMs) {
      AnswerConsoleRecord(i, kConsoleCancelled);
      AfterNotice();
    } else {
      ++i;
    }
  }
  int visited = 0;
  for (std::size_t i = 0; i < queue_.size();) {
    if (!work_ || visited == 2 || abortIndex_ > 0) return;
    TLoopMessage& r = queue_[i];
    if (!r.Data) {
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (r.Sent) {
      ++i;
      continue;
    }
    if (r.Progress && r.Progress->Kind == kSearchCancelKind) {
      abortIndex_ = queue_.size();
      r.Progress->Kind = 0;
      return;
    }
    if (ValidConsole(r.ConsoleAddress)) {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      if (consoles_->Consoles[r.ConsoleAddress].BusyMark != 0) {
        ++i;
        continue;
      }
    }
    ++visited;
    bool endRun = false;
    const bool stays = RunConsoleRecord(i, endRun);
    if (endRun) return;
    if (stays) ++i;
  }
}

bool TRSSession::RunConsoleRecord(std::size_t i, bool& endRun) {
  TLoopMessage& r = queue_[i];
  const uint8_t c = r.ConsoleAddress;
  if (!ValidConsole(c)) {
    r.GUID = 0;
    AnswerConsoleRecord(i, kAbortedResult);
    Notify(kMsgStatistics, kStatisticsEnded, 0);
    AfterNotice();
    return false;
  }
  uint8_t state;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    state = consoles_->Consoles[c].State;
  }
  if (state == TTpPKU::kStateLost) {
    // Not answered yet or lost: failed, not reported as done.
    AnswerConsoleRecord(i, kConsoleCancelled);
    AfterNotice();
    endRun = true;
    return false;
  }
  // A console that is not ready answers 160 without the line being used;
  // the record's tries count it, so it is answered once, not kept for ever.
  TConsoleCommand cmd;
  cmd.Console = c;
  cmd.Code = r.ConsoleType;
  const TFrame& data = *r.Data;
  cmd.Length = static_cast<uint8_t>(data.Length());
  std::memcpy(cmd.Data, data.Data(), data.Length());
  uint8_t number = 0;
  TConsoleAnswer a;
  SendConsoleCommand(cmd, &number, a, r.ConsoleOption != 0);
  TLoopMessage& rec = queue_[i];
  if (a.Result == kConsoleOk) {
    if (a.Kind == kConsoleHeaderOnly) {
      // Answered at once.
      const TFrame block{a.At(0), a.At(1), a.At(2), kConsoleOk, 0, kConsoleBlockEnd};
      AnswerRecord(i, block);
      AfterNotice();
      endRun = true;
      return false;
    }
    if (a.Kind == kConsoleTaken) {
      if (rec.ConsoleType == kConsoleBodyRequest && data[0] == kConsoleKeyRequest &&
          ValidConsole(a.Address())) {
        // The frames that follow go plain until the console's answer brings
        // the new key.
        std::lock_guard<std::recursive_mutex> lock(lock_);
        consoles_->Consoles[a.Address()].SessionKey = 0;
      }
      rec.GUID = a.Address() | (number << 8);
      rec.Sent = 1;
      rec.SentAt = GetTickCount64();
    }
    return true;
  }
  if (a.Result == kConsoleBusy && ValidConsole(a.Address())) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    consoles_->Consoles[a.Address()].BusyMark = TTpPKU::kBusy;
  }
  if (rec.Retries > ++rec.Failures) return true;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    CountConsoleResult(consoles_->Counters[c], a.Result);
  }
  AnswerConsoleRecord(i, a.Result);
  Notify(kMsgStatistics, kStatisticsEnded, 0);
  AfterNotice();
  endRun = true;
  return false;
}

int TRSSession::FindAwaitingCommand(int32_t key) const {
  for (std::size_t i = 0; i < queue_.size(); ++i)
    if (queue_[i].Sent == 1 && (queue_[i].GUID & 0xFFFF) == key) return static_cast<int>(i);
  return -1;
}

void TRSSession::RouteConsoleAnswer(const TConsoleAnswer& m) {
  // The answer a synchronous request waits for is its own.
  if (MatchPendingAnswer(m)) return;
  if (settings_.LogCommand)
    ConsoleLog(Format(std::string("%s: ОТВЕТ НА КОМАНДУ!!!! Адрес:%d Тип:%d Номер:%d"_w).c_str(),
                      LogDateTime(Now()).c_str(), m.Address(), m.Body(0), m.Body(1)) +
               BodyList(m));
  const int32_t key = m.Address() | (m.Body(1) << 8);
  DecodeConsoleAnswer(m, key);
  const int i = FindAwaitingCommand(key);
  if (i < 0) return;
  // The answer as received: header, length byte and body (as much as a
  // frame holds).
  const std::size_t n =
      std::min<std::size_t>(kConsoleBodyKindAt + m.BodyLength(), TFrame::kMaxLength);
  AnswerRecord(static_cast<std::size_t>(i), TFrame(m.Bytes, n));
  AfterNotice();
}

bool TRSSession::DecodeConsoleAnswer(const TConsoleAnswer& m, int32_t key) {
  const int c = m.Address();
  if (!ValidConsole(c)) return false;
  const std::size_t L = m.BodyLength();
  if (m.Body(0) == kConsoleRelayAnswer) {
    if (m.Body(kConsoleRelayOutcomeAt) != kAbortedResult) return false;
    const int i = FindAwaitingCommand(key);
    if (i < 0) return false;
    const TLoopMessage& r = queue_[static_cast<std::size_t>(i)];
    if (r.ConsoleType == kConsoleBodyRequest && r.Data && (*r.Data)[0] == kConsoleAskDevice &&
        (*r.Data)[1] != 0) {
      const uint8_t device[1] = {(*r.Data)[1]};
      SendConsoleRequest(kConsoleAskDevice, static_cast<uint8_t>(c), device);
    }
    return false;
  }
  if (m.Body(0) != kConsoleRequestAnswer) return false;
  switch (m.Body(kConsoleRequestKindAt)) {
    case kConsoleKeyRequest: {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      consoles_->Consoles[c].SessionKey = m.Body(3);
      return true;
    }
    case kConsoleAskIdentity: {
      TConsoleDeviceInfo info;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        consoles_->Consoles[c].Type = m.Body(3);
        consoles_->Consoles[c].Version = m.Body(4);
        info.Console = consoles_->Consoles[c];
      }
      info.AddrHook = TConsoleDeviceInfo::kConsoleTypeAndVersion;
      NotifyRecord<kMsgSessionNotify, kNotifyConsoleDevice>(info);
      AfterNotice();
      return true;
    }
    case kConsoleAskLists: {
      if (L < kListsBody) return false;
      std::vector<uint8_t> ask;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        TTpPKU& rec = consoles_->Consoles[c];
        const auto bit = [&](int list, int d) {
          const uint8_t b = m.Body(kListsAt + list * kListBytes + d / 8);
          return ((b >> (d % 8)) & 1) != 0;
        };
        for (int list = 0; list < 2; ++list) {
          const uint8_t flag = list == 0 ? kInFirstList : kInSecondList;
          for (int d = 1; d <= TTpPKU::kDevices; ++d) {
            TConsoleDeviceEntry& e = *rec.Device(d);
            if (list == 0) e.QueryMark = 0;
            if (bit(list, d)) {
              e.Flags |= flag;
              e.QueryMark = 1;
            } else {
              e.Flags &= static_cast<uint8_t>(~flag);
            }
          }
        }
        for (int d = 1; d <= TTpPKU::kDevices; ++d) {
          TConsoleDeviceEntry& e = *rec.Device(d);
          if (!(e.Flags & (kInFirstList | kInSecondList)))
            e.Flags &= static_cast<uint8_t>(~(kInFirstList | kInSecondList | kTypeKnown));
          else if (!(e.Flags & kTypeKnown))
            ask.push_back(static_cast<uint8_t>(d));
        }
      }
      for (uint8_t d : ask) {
        const uint8_t device[1] = {d};
        SendConsoleRequest(kConsoleAskDevice, static_cast<uint8_t>(c), device);
      }
      return true;
    }
    case kConsoleAskDevice: {
      if (L != kTypeAnswerShort && L != kTypeAnswerLong) return false;
      const uint8_t d = m.Body(3), type = m.Body(4);
      const uint32_t version =
          L == kTypeAnswerShort ? m.Body(5) : static_cast<uint32_t>(m.Body(5) | (m.Body(6) << 8));
      if (d < 1 || d > TTpPKU::kDevices) return true;
      TConsoleDeviceInfo info;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        TTpPKU& rec = consoles_->Consoles[c];
        TConsoleDeviceEntry& e = *rec.Device(d);
        if (e.Address == d && e.Type == type && e.Version == version) return true;
        e.Address = d;
        e.Type = type;
        e.Version = version;
        e.Flags |= kTypeKnown;
        info.Console = rec;
      }
      info.AddrHook = d;
      info.Lost = 0;
      info.DeviceType = type;
      info.DeviceVersion = version;
      NotifyRecord<kMsgSessionNotify, kNotifyConsoleDevice>(info);
      AfterNotice();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace kes::lines
