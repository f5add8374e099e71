// The poll schedule, the poll of one device and the life of an address
// (unknown, known, lost, false), the search for unknown addresses and the
// type queries.
#include "CoreComp/LineLog.h"
#include "CoreComp/LogFile.h"
#include "CoreComp/Protocol.h"
#include "CoreComp/SessionNotify.h"
#include "CoreComp/rssess.h"

namespace kes::lines {

using namespace proto;

namespace {

// Type queries of the session thread, each with the session's retries.
constexpr int kTypeQueryTries = 5;
// The class a device's zone subscriptions are reported with when it is lost
// or found answering falsely.
constexpr int32_t kClassLost = -2, kClassFalse = -3;

}  // namespace
using platform::LPARAM;
using platform::Now;
using platform::TDateTime;

// Gives the poll weight for a device type. DetectDevice passes detected as true and
// QueryDeviceType as false, so one type can get two weights: type 14 gets 8 from the first and 4
// from the second. The -1 for an unlisted type tells SetTypeFromAnswer to keep the weight the
// address already has.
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
  // The weights are read under the schedule lock, so two builders (the port
  // in the main thread, the session thread) cannot install an older picture
  // over a newer one.
  std::lock_guard<std::mutex> lock(scheduleLock_);
  schedule_.Build(table_.Weights(), searchPriority_);
}

int TRSSession::ScheduleLength() const {
  std::lock_guard<std::mutex> lock(scheduleLock_);
  return schedule_.Length();
}

uint8_t TRSSession::ScheduleSlot(int i) const {
  std::lock_guard<std::mutex> lock(scheduleLock_);
  return schedule_.Slot(i);
}

// The slot need not hold an address: PollDevice and NextEmulatorAddress both take a value outside
// 1 to kMaxAddress as nothing to poll.
int TRSSession::NextSlot() {
  std::lock_guard<std::mutex> lock(scheduleLock_);
  return schedule_.Next();
}

template <uint32_t Code>
void TRSSession::NotifyAddress(int address) {
  const uint8_t a = static_cast<uint8_t>(address);
  NotifyRecord<kMsgSessionNotify, Code>(a);
  CheckWork();
}

// Address 0 takes the next slot of the schedule, any other value names the device to poll. With an
// empty schedule even a named device is not polled, though the call still counts in Polls.
void TRSSession::PollDevice(int address) {
  ++counters_.Polls;
  if (ScheduleLength() == 0) return;
  if (address == 0) address = NextSlot();
  if (address < 1 || address > kMaxAddress) return;  // the search entry: a pause
  table_.Update(address, [](TAddressRecord& r) {
    // A count that has just become 1 starts a new series. Misses left from an older one would
    // spoil the ratio: 50 of them over 1 poll would read as 5000 %.
    if (++r.Link.Polls == 1) {
      r.Link.Unanswered = 0;
      r.Link.LastRatio = 0;
    }
  });
  if (!work_) return;
  // A failed exchange becomes an empty frame here, so a silent line, a bad check byte and an
  // unfitting answer all end in UnansweredPoll.
  TFrame answer = TransmitFrame(PrepareFrameCipher(StatusPoll(static_cast<uint8_t>(address))), true)
                      .value_or(TFrame{});
  if (answer.Length() >= kMinAnswer) {
    // Stamped before the completion below, which may hold a further exchange with the same device.
    table_.Update(address, [](TAddressRecord& r) { r.LastAnswer = Now(); });
    if (answerCompletion_) answer = CompleteShortEvent(answer);
    AnsweredPoll(address, answer);
  } else {
    UnansweredPoll(address);
  }
}

// Counts the miss, then judges the silence by the clock. The failure counters alone never make a
// device lost here; the time since its last answer decides.
void TRSSession::UnansweredPoll(int a) {
  ++counters_.Unanswered;
  if (!lastPollAnswered_) ++counters_.RepeatedUnanswered;
  lastPollAnswered_ = false;
  bool counted = false;
  table_.Update(a, [&counted](TAddressRecord& r) {
    if (r.Absent) return;
    ++r.Link.Unanswered;
    ++r.Failures[0];
    ++r.Failures[1];
    counted = true;
  });
  if (counted) LinkQualityCheck(a);
  const TDateTime lastAnswer = table_.LastAnswer(a);
  // Times are in days, hence 86400. With DeviceTimeout 5 and SecLostDevice 30, a silence of 12 s
  // passes the first test and stops at the second; from 30 s on it goes through. An address with
  // no recorded answer (0) goes no further.
  const double e = (Now() - lastAnswer) * 86400.0;
  if (lastAnswer == 0 || e <= settings_.DeviceTimeout) return;
  if (settings_.SecLostDevice != 0 && e < settings_.SecLostDevice) return;
  if (settings_.LogCommand) LogWaitTime(ComPort(), Now() - lastAnswer);
  // A device marked by a background search that stays silent is unknown
  // again, not lost.
  bool unknownAgain = false;
  table_.Update(a, [&unknownAgain](TAddressRecord& r) {
    if (r.Version != kVersionSearchMark) return;
    r.Weight = kWeightUnknown;
    r.Version = kVersionReset;
    unknownAgain = true;
  });
  if (unknownAgain) BuildPollSchedule();
  bool lost = false;
  // The Absent test lets the change happen once per loss, so further silent polls do not announce
  // the device again.
  table_.Update(a, [&lost](TAddressRecord& r) {
    if (r.Absent) return;
    r.Weight = kWeightLost;
    r.Absent = true;
    lost = true;
  });
  if (lost) AnnounceLost(a);
}

// The caller must have written kWeightLost to the table first, because the schedule is rebuilt
// from the weights found there. ProcessEmulatorAnswer ends its own lost rule here too.
void TRSSession::AnnounceLost(int a) {
  BuildPollSchedule();
  ClearLink(a);
  NotifyAddress<kNotifyLost>(a);
  ReportDeviceSubscriptions(a, kClassLost);
}

// Reports a bad link when the share of misses has risen since the last check, exceeds the
// threshold in percent, rests on more than 100 polls and was not reported in the last 30 s. With a
// threshold of 15, going from 20 misses in 104 polls to 21 in 105 (20 %) reports; a next miss at
// poll 120 gives 22 in 120 (18.3 %), a fall, and does not.
void TRSSession::LinkQualityCheck(int a) {
  const TDateTime now = Now();
  const int threshold = linkThreshold_;
  bool report = false;
  table_.Update(a, [&](TAddressRecord& r) {
    TLinkRecord& link = r.Link;
    const double ratio = link.Polls ? double(link.Unanswered) / link.Polls : 0;
    const bool due = link.LastReport == 0 || (now - link.LastReport) * 86400.0 > 30;
    report = ratio > link.LastRatio && ratio * 100 > threshold && link.Polls > 100 && due;
    link.LastRatio = ratio;
    if (report) link.LastReport = now;
  });
  if (!report) return;
  TBadLinkRecord r;
  r.AddrDev = static_cast<uint8_t>(a);
  r.TypeLoop = 1;
  NotifyRecord<kMsgSessionNotify, kNotifyBadLink>(r);
  CheckWork();
}

// Takes a device out of normal polling after an answer that is no status answer. Absent also makes
// ExchangeSessionKeys pass it over, and False keeps AnsweredPoll from marking it again at the next
// such answer.
void TRSSession::MarkFalse(int a) {
  table_.Update(a, [](TAddressRecord& r) {
    r.Key = 0;
    r.Weight = kWeightLost;
    r.False = true;
    r.Absent = true;
  });
  BuildPollSchedule();
  NotifyAddress<kNotifyFalse>(a);
  ReportDeviceSubscriptions(a, kClassFalse);
}

// Moves the address between its states according to the answer: an absent device with a status
// answer is found again, any device without one becomes false, and a present device's event is
// passed on. The answer must hold at least kMinAnswer bytes, which both callers check.
void TRSSession::AnsweredPoll(int a, TFrame answer) {
  table_.Answered(a, Now());
  const bool status = IsStatusAnswer(answer[kAnswerAt]);
  const TAddressRecord before = table_.Get(a);
  if (before.Absent) {
    if (!status) {
      // A device that answers falsely is reported once and stays false until
      // it gives a valid status answer: no found/false pair and no type query
      // on every poll.
      if (!before.False) MarkFalse(a);
      return;
    }
    // Absent has to be cleared before the type query: TransmitOnce gives an absent device a read
    // constant of only 1 ms unless a full wait is asked for. The fresh link record keeps misses
    // from the silent time out of the new ratio.
    table_.Update(a, [](TAddressRecord& r) {
      r.Absent = false;
      r.False = false;
      r.Link = TLinkRecord{};
    });
    QueryDeviceType(a);
    ClearLink(a);
    if (status && IsEventAnswer(answer[kAnswerAt])) RelayDeviceEvent(answer);
    const bool reported = NotifyFound(a, answer, true);
    // The search mark is still there when the query above stored no version, so the type is asked
    // for once more.
    if (table_.Version(a) == kVersionSearchMark) {
      QueryDeviceType(a);
      return;
    }
    // NotifyFound has already handed the event to ReportEvent; going on to the code below would
    // report it twice.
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
  if (IsEventAnswer(answer[kAnswerAt])) {
    CheckCardCode(answer);
    RelayDeviceEvent(answer);
    ReportEvent(answer, true);
    CheckWork();
    FollowUpADC(answer, false);
  }
}

// The event is counted even when nobody is told of it. With honourListenOnly false, as in the
// address search, listen-only mode does not hold the notification back, and the event is not
// logged here.
void TRSSession::ReportEvent(const TFrame& answer, bool honourListenOnly) {
  if (honourListenOnly && settings_.LogCommand && answer.Length() > kCommandAt &&
      answer[kAnswerAt] == kEvent14)
    LogPollEvent(ComPort(), answer);
  ++counters_.Events;
  if (window_ == 0 || (honourListenOnly && listenOnly_)) return;
  TFrame event = answer;
  NotifyRecord<kMsgSessionNotify, kNotifyEvent>(event);
}

// Returns true when the answer carried an event, which has then gone through ReportEvent, so the
// caller must not report it again.
bool TRSSession::NotifyFound(int a, const TFrame& answer, bool honourListenOnly) {
  if (!IsEventAnswer(answer[kAnswerAt])) {
    NotifyAddress<kNotifyFound>(a);
    return false;
  }
  // The event of this answer has been confirmed to the device, which has
  // dropped it: it is reported before anything can end the poll, even when
  // the found notification switches Work off.
  OffTheLine([&] {
    uint8_t b = static_cast<uint8_t>(a);
    NotifyRecord<kMsgSessionNotify, kNotifyFound>(b);
    ReportEvent(answer, honourListenOnly);
  });
  CheckWork();
  return true;
}

// Tries one unknown address per call. With the cursor at 5 and 7 the first unknown address, 7 is
// polled and the cursor moves to 8. When no unknown address is left up to the top, the call only
// sets the cursor back to 1.
void TRSSession::SearchNextAddress() {
  int a = searchCursor_ < 1 ? 1 : searchCursor_;
  while (a <= kMaxAddress && table_.Weight(a) != kWeightUnknown) ++a;
  if (a > kMaxAddress) {
    searchCursor_ = 1;
    return;
  }
  // Stored before the Work test, so a search that stops here resumes at this same address.
  searchCursor_ = a;
  if (!work_) return;
  const TFrame answer = TransmitFrame(PrepareFrameCipher(StatusPoll(static_cast<uint8_t>(a))), true)
                            .value_or(TFrame{});
  const bool answered = answer.Length() >= kMinAnswer;
  searchCursor_ = a >= kMaxAddress ? 1 : a + 1;
  if (answered) {
    // Only the flags change here; the weight follows in SetTypeFromAnswer, once the device has
    // told its type.
    table_.Update(a, [](TAddressRecord& r) {
      r.Absent = false;
      r.False = false;
    });
    QueryDeviceType(a);
    ClearLink(a);
    if (IsEventAnswer(answer[kAnswerAt])) RelayDeviceEvent(answer);
    NotifyFound(a, answer, false);
  }
}

void TRSSession::SetTypeFromAnswer(int a, const TFrame& answer, bool detected) {
  const uint16_t type = answer[kTypeAt];
  // The longer answer carries the version in two bytes: low 5 and high 2 give 5 + 256 x 2 = 517. A
  // short one has the low byte alone.
  const uint32_t version = answer.Length() > kShortTypeAnswer
                               ? answer[kVersionAt] + 256u * answer[kVersionHighAt]
                               : answer[kVersionAt];
  const int w = TypeWeight(type, detected);
  table_.Update(a, [&](TAddressRecord& r) {
    r.Type = type;
    r.Version = version;
    if (w >= 0) r.Weight = static_cast<uint8_t>(w);
  });
}

// Asks the type through ExchangeCommand and reads the reply from lastCommandAnswer_. The pause
// object lives until the return, so it spans both the exchange and the rebuild of the schedule.
bool TRSSession::DetectDevice(int a) {
  if (a < 1 || a > kMaxAddress) return false;
  const TWorkPause pause(*this);
  bool found = false;
  if (table_.Type(a) <= kTypeLimit && ExchangeCommand(TypeQuery(static_cast<uint8_t>(a)), true)) {
    const TFrame answer = lastCommandAnswer_;
    if (answer.Length() >= kMinAnswer && answer[kAnswerAt] == kTypeAnswer) {
      SetTypeFromAnswer(a, answer, true);
      found = true;
    }
    if (answer[kAnswerAt] == kTypeAnswer) BuildPollSchedule();
  }
  return found;
}

// Each try has its own retries inside ExchangeWithRetries: with retries_ at 3, a silent device can
// cost 5 x 3 = 15 attempts. An answer of another kind uses up a try, while a successful exchange
// with too short an answer ends the query at once.
bool TRSSession::QueryDeviceType(int a) {
  if (a < 1 || a > kMaxAddress || table_.Type(a) >= kTypeLimit) return false;
  for (int attempt = 0; attempt < kTypeQueryTries; ++attempt) {
    const TExchangeOutcome out = ExchangeWithRetries(TypeQuery(static_cast<uint8_t>(a)), true);
    if (!out.ok) continue;
    if (out.answer.Length() < kMinAnswer) {
      BuildPollSchedule();
      return false;
    }
    if (out.answer[kAnswerAt] != kTypeAnswer) continue;
    SetTypeFromAnswer(a, out.answer, false);
    BuildPollSchedule();
    return true;
  }
  return false;
}

// Refuses a frame that is too short or addressed above kMaxAddress before it counts as a command.
// The command byte must still be plain here, since it selects the separate retry count of key and
// clock frames.
TRSSession::TExchangeOutcome TRSSession::ExchangeWithRetries(const TFrame& frame,
                                                             bool answerWanted) {
  if (frame.Length() < kMinRequest || frame[kAddressAt] > kMaxAddress) return {};
  ++counters_.Commands;
  const uint8_t command = frame[kCommandAt];
  TRetryRules rules;
  rules.attempts = (command == kKeySet || command == kClock) ? retriesKeyClock_ : retries_;
  rules.answerWanted = answerWanted;
  rules.whileWorking = true;
  rules.longerReadAfterSilence = true;
  rules.logUnsentAnswer = true;
  rules.broadcast = TBroadcastEnd::AfterFirstAttempt;
  rules.failurePenalty = 1;
  return RetryExchange(frame, rules);
}

}  // namespace kes::lines
