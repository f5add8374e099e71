// The poll schedule, the poll of one device and the life of an address
// (unknown, known, lost, false), the search for unknown addresses and the
// type queries.
#include "CoreComp/LineLog.h"
#include "CoreComp/LogFile.h"
#include "CoreComp/SessionNotify.h"
#include "CoreComp/rssess.h"

namespace kes::lines {

using platform::LPARAM;
using platform::Now;
using platform::TDateTime;

namespace {

bool IsStatusAnswer(uint8_t b) {
  return b == 2 || b == 4 || b == 12 || b == 14;
}

const TFrame kTypeQuery(uint8_t a) {
  return TFrame{a, 6, 0, 0x0D, 0, 0};
}

}  // namespace

int TypeWeight(int t, bool detected) {
  switch (t) {
    case 0:
    case 3:
    case 8:
    case 10:
      return 1;
    case 1:
    case 2:
    case 9:
    case 11:
      return 4;
    case 4:
    case 5:
    case 7:
      return 8;
    case 6:
      return 0;
    case 12:
      return 2;
    case 13:
      return detected ? 2 : 1;
    case 14:
    case 16:
      return detected ? 8 : 4;
    case 15:
      return detected ? 1 : 4;
    default:
      return detected ? -1 : 4;
  }
}

void TRSSession::BuildPollSchedule() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  scheduleLength_ = 0;
  int total = searchPriority_;
  int work[kMaxAddress + 2] = {};
  for (int a = 1; a <= kMaxAddress; ++a) {
    if (weight_[a] <= 16)
      total += weight_[a];
    else if (weight_[a] == kWeightLost)
      total += 1;
    work[a] = weight_[a] == kWeightLost ? 1 : weight_[a];
  }
  // The search entry takes its slots by the priority of the previous build.
  work[128] = weight_[128];
  weight_[128] = searchPriority_;
  cycleTotal_ = static_cast<uint32_t>(total);
  for (int i = 1; i <= total && i <= kMaxSlots; ++i) schedule_[i] = 0;
  bool placed[kMaxAddress + 2] = {};
  for (int round = 0; round < 128; ++round) {
    int best = 0;
    for (int e = 1; e <= 128; ++e)
      if (!placed[e] && work[e] <= 16 && (best == 0 || work[e] > work[best])) best = e;
    if (best == 0) break;
    placed[best] = true;
    const int w = work[best];
    if (w < 1) continue;
    const int step = total / w + 1;
    int p = 1;
    while (p <= total) {
      if (schedule_[p] == 0) {
        schedule_[p] = static_cast<uint8_t>(best);
        p += step;
      } else {
        ++p;
      }
    }
  }
  scheduleLength_ = total;
}

int TRSSession::NextSlot() {
  const int length = scheduleLength_ < kMaxSlots ? scheduleLength_ : kMaxSlots;
  // At most one lap: a schedule whose slots are all empty gives 0.
  for (int tries = 0; tries < length; ++tries) {
    if (++cursor_ > length) cursor_ = 1;
    if (schedule_[cursor_] != 0) return schedule_[cursor_];
  }
  return 0;
}

void TRSSession::NotifyAddress(uint32_t code, int address) {
  uint8_t a = static_cast<uint8_t>(address);
  Notify(kMsgSessionNotify, code, reinterpret_cast<LPARAM>(&a));
  CheckWork();
}

void TRSSession::PollDevice(int address) {
  ++counters_.Polls;
  if (scheduleLength_ == 0) return;
  if (address == 0) address = NextSlot();
  if (address < 1 || address > kMaxAddress) return;  // the search entry: a pause
  TLinkRecord& link = link_[address];
  if (++link.Polls == 1) {
    link.Unanswered = 0;
    link.LastRatio = 0;
  }
  if (!work_) return;
  TransmitFrame(PrepareFrameCipher({static_cast<uint8_t>(address), 6, 0, 1, 0, 1}), true);
  if (lastAnswer_.Length() >= 6) {
    lastAnswerTime_[address] = Now();
    if (answerCompletion_) lastAnswer_ = CompleteShortEvent(lastAnswer_);
    AnsweredPoll(address);
  } else {
    UnansweredPoll(address);
  }
}

void TRSSession::UnansweredPoll(int a) {
  ++counters_.Unanswered;
  if (!lastPollAnswered_) ++counters_.RepeatedUnanswered;
  lastPollAnswered_ = false;
  if (!absent_[a]) {
    ++link_[a].Unanswered;
    ++failures_[0][a];
    ++failures_[1][a];
    LinkQualityCheck(a);
  }
  const double e = (Now() - lastAnswerTime_[a]) * 86400.0;
  if (lastAnswerTime_[a] == 0 || e <= settings_.DeviceTimeout) return;
  if (settings_.SecLostDevice != 0 && e < settings_.SecLostDevice) return;
  if (settings_.LogCommand) LogWaitTime(comPort_, Now() - lastAnswerTime_[a]);
  if (version_[a] == 255) {
    weight_[a] = kWeightUnknown;
    version_[a] = 128;
    BuildPollSchedule();
  }
  if (absent_[a]) return;
  weight_[a] = kWeightLost;
  absent_[a] = true;
  BuildPollSchedule();
  ClearLink(a);
  NotifyAddress(kNotifyLost, a);
}

void TRSSession::LinkQualityCheck(int a) {
  TLinkRecord& link = link_[a];
  const double ratio = link.Polls ? double(link.Unanswered) / link.Polls : 0;
  const TDateTime now = Now();
  const bool due = link.LastReport == 0 || (now - link.LastReport) * 86400.0 > 30;
  const bool report =
      ratio > link.LastRatio && ratio * 100 > linkThreshold_ && link.Polls > 100 && due;
  link.LastRatio = ratio;
  if (!report) return;
  link.LastReport = now;
  TBadLinkRecord r;
  r.AddrDev = static_cast<uint8_t>(a);
  r.TypeLoop = 1;
  Notify(kMsgSessionNotify, kNotifyBadLink, reinterpret_cast<LPARAM>(&r));
  CheckWork();
}

void TRSSession::MarkFalse(int a) {
  key_[a] = 0;
  weight_[a] = kWeightLost;
  false_[a] = true;
  absent_[a] = true;
  BuildPollSchedule();
  NotifyAddress(kNotifyFalse, a);
}

void TRSSession::AnsweredPoll(int a) {
  failures_[0][a] = failures_[1][a] = 0;
  lastAnswerTime_[a] = Now();
  const bool status = IsStatusAnswer(lastAnswer_[2]);
  if (absent_[a]) {
    if (!status) {
      // A device that answers falsely is reported once and stays false until
      // it gives a valid status answer: no found/false pair and no type query
      // on every poll.
      if (!false_[a]) MarkFalse(a);
      return;
    }
    absent_[a] = false;
    false_[a] = false;
    ClearLink(a);
    const TFrame answer = lastAnswer_;
    QueryDeviceType(a);
    ClearLink(a);
    const bool reported = NotifyFound(a, answer, true);
    if (version_[a] == 255) {
      QueryDeviceType(a);
      return;
    }
    lastAnswer_ = answer;
    if (reported) {
      lastPollAnswered_ = true;
      return;
    }
  }
  if (!status) {
    MarkFalse(a);
    return;
  }
  lastPollAnswered_ = true;
  if (IsEventAnswer(lastAnswer_[2])) {
    ReportEvent(lastAnswer_, true);
    CheckWork();
  }
}

void TRSSession::ReportEvent(const TFrame& answer, bool honourListenOnly) {
  if (honourListenOnly && settings_.LogCommand && answer.Length() > 3 && answer[2] == 14)
    LogPollEvent(comPort_, answer);
  ++counters_.Events;
  if (window_ == 0 || (honourListenOnly && listenOnly_)) return;
  TFrame event = answer;
  Notify(kMsgSessionNotify, kNotifyEvent, reinterpret_cast<LPARAM>(&event));
}

bool TRSSession::NotifyFound(int a, const TFrame& answer, bool honourListenOnly) {
  if (!IsEventAnswer(answer[2])) {
    NotifyAddress(kNotifyFound, a);
    return false;
  }
  // The event of this answer has been confirmed to the device, which has
  // dropped it: it is reported before anything can end the poll, even when
  // the found notification switches Work off.
  OffTheLine([&] {
    uint8_t b = static_cast<uint8_t>(a);
    Notify(kMsgSessionNotify, kNotifyFound, reinterpret_cast<LPARAM>(&b));
    ReportEvent(answer, honourListenOnly);
  });
  CheckWork();
  return true;
}

void TRSSession::SearchNextAddress() {
  int a = searchCursor_ < 1 ? 1 : searchCursor_;
  while (a <= kMaxAddress && weight_[a] != kWeightUnknown) ++a;
  if (a > kMaxAddress) {
    searchCursor_ = 1;
    return;
  }
  searchCursor_ = a;
  if (!work_) return;
  TransmitFrame(PrepareFrameCipher({static_cast<uint8_t>(a), 6, 0, 1, 0, 1}), true);
  const bool answered = lastAnswer_.Length() >= 6;
  const TFrame answer = lastAnswer_;
  searchCursor_ = a >= kMaxAddress ? 1 : a + 1;
  if (answered) {
    absent_[a] = false;
    false_[a] = false;
    QueryDeviceType(a);
    ClearLink(a);
    NotifyFound(a, answer, false);
  }
}

void TRSSession::SetTypeFromAnswer(int a, const TFrame& answer, bool detected) {
  type_[a] = answer[3];
  version_[a] = answer.Length() > 6 ? answer[4] + 256u * answer[5] : answer[4];
  const int w = TypeWeight(type_[a], detected);
  if (w >= 0) weight_[a] = static_cast<uint8_t>(w);
}

bool TRSSession::DetectDevice(int a) {
  if (a < 1 || a > kMaxAddress) return false;
  const bool wasWorking = work_;
  SetWork(false);
  bool found = false;
  if (type_[a] <= 256 && ExchangeCommand(kTypeQuery(static_cast<uint8_t>(a)), true)) {
    const TFrame& answer = lastCommandAnswer_;
    if (answer.Length() > 5 && answer[2] == 0) {
      SetTypeFromAnswer(a, answer, true);
      found = true;
    }
    if (answer[2] == 0) BuildPollSchedule();
  }
  SetWork(wasWorking);
  return found;
}

bool TRSSession::QueryDeviceType(int a) {
  if (a < 1 || a > kMaxAddress || type_[a] >= 256) return false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!ExchangeWithRetries(kTypeQuery(static_cast<uint8_t>(a)), true)) continue;
    if (lastAnswer_.Length() <= 5) {
      BuildPollSchedule();
      return false;
    }
    if (lastAnswer_[2] != 0) continue;
    SetTypeFromAnswer(a, lastAnswer_, false);
    BuildPollSchedule();
    return true;
  }
  return false;
}

bool TRSSession::ExchangeWithRetries(const TFrame& frame, bool answerWanted) {
  if (frame.Length() < 5 || frame[0] > kMaxAddress) return false;
  ++counters_.Commands;
  const uint8_t a = frame[0];
  const uint8_t command = frame[3];
  const int attempts = (command == 17 || command == 41) ? retriesKeyClock_ : retries_;
  const uint8_t expectedKey = command == 17 ? frame[4] : 0;
  bool ok = false;
  uint32_t readTime = 0;
  for (int attempt = 0; attempt < attempts && work_ && !ok; ++attempt) {
    if (settings_.LogCommand) LogExchangeRequest(comPort_, frame);
    const bool sent = TransmitFrame(PrepareFrameCipher(frame), answerWanted, false, readTime);
    if (a == 0) return sent;
    ++counters_.Transmissions;
    if (settings_.LogCommand) LogExchangeAnswer(comPort_, lastAnswer_);
    ok = AttemptSucceeded(sent, answerWanted, a, command, expectedKey);
    if (!ok) ++counters_.FailedAttempts;
    // After an attempt without an answer the next one waits 80 ms longer.
    if (lastAnswer_.Length() < 5)
      readTime = static_cast<uint32_t>(settings_.CmdTimeoutConstant) + 80;
  }
  if (ok) {
    failures_[0][a] = failures_[1][a] = 0;
    lastAnswerTime_[a] = Now();
  } else {
    ++failures_[0][a];
    ++failures_[1][a];
  }
  return ok;
}

}  // namespace kes::lines
