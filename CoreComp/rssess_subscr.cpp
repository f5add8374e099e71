// The zone ADC subscriptions of a line: the round robin over the table, the
// set-up of a subscription (the device's type, the zone's class and read
// command), the reads and their reports (1035/15, 1035/16), the reports of a
// lost or false device's subscriptions, the read after a zone's event, and
// the answers of the console requests these queue.
#include <cstdlib>
#include <mutex>

#include "CoreComp/LineLog.h"
#include "CoreComp/Protocol.h"
#include "CoreComp/rssess.h"
#include "platform/DateTime.h"

namespace kes::lines {

using namespace proto;
using platform::Now;

namespace {

// Commands and answers of the subscriptions: [device, 6, 0, command, data, data].
constexpr uint8_t kAdcRead = 27;         // [zone, 0]: the value, answered by kAdcValueAnswer
constexpr uint8_t kAdcValueAnswer = 28;  // [state, value]
constexpr uint8_t kZoneRead = 57;        // [zone, 1]: the zone type; [zone, 4]: the value
constexpr uint8_t kZoneAnswer = 58;      // [1, zone type] or [what, value]
constexpr uint8_t kZoneTypeAsk = 1, kZoneValueAsk = 4;
constexpr uint8_t kZoneEventAsk = 25;  // [zone, 0]: the zone's event, answered by kZoneEventAnswer
constexpr uint8_t kZoneEventAnswer = 26;  // [zone, event code]
constexpr std::size_t kReadingAt = 4;     // the value of a reading answer
constexpr uint8_t kNoZoneType = 255;      // a zone type query without an answer
// The decoding kinds of the console requests queued here.
constexpr int32_t kDecodeValue = 670, kDecodeDeviceType = 671, kDecodeZoneType = 672,
                  kDecodeZoneEvent = 673, kDecodeLast = 690;
// The message the subscription requests are queued with.
constexpr int32_t kSubscriptionMsg = 1037;
// Of a console's answer block: where the zone of a zone event answer stands.
constexpr std::size_t kBlockEventZoneAt = 9;
// A class-1 zone whose value changed within the threshold is reported again
// only this long after its last report (days: 20 minutes).
constexpr double kQuietReportDays = 20.0 / (24 * 60);
// The follow-up through a console: console polls while the read is not
// queued yet, then rounds of the command processor and a console poll that
// bring its answer.
constexpr int kFollowUpIssuePolls = 30;
constexpr int kFollowUpRounds = 15;

TFrame SubFrame(uint8_t device, uint8_t command, uint8_t a, uint8_t b) {
  return TFrame{device, 6, kPlainSalt, command, a, b};
}

// [address, length, salt, command, data...] -> [address, command, data...].
TFrame ConsoleForm(const TFrame& frame) {
  TFrame f = frame;
  TRSSession::ConvertToConsoleFrame(f);
  return f;
}

// Finds (device key, zone) and hands both records to f; false when absent.
template <class F>
bool WithSubscription(TDeviceA& table, bool direct, uint16_t key, uint8_t zone, F&& f) {
  const int32_t d = table.FindSubscriptionDevice(key, direct);
  const int32_t s = table.FindSubscription(d, zone);
  if (s < 0) return false;
  f(table[d], table[d].Subscriptions[static_cast<std::size_t>(s)]);
  return true;
}

// The session thread's set-up depth for the time of one set-up.
class TDepth {
 public:
  explicit TDepth(int& depth) : depth_(depth) { ++depth_; }
  ~TDepth() { --depth_; }
  TDepth(const TDepth&) = delete;
  TDepth& operator=(const TDepth&) = delete;

 private:
  int& depth_;
};

}  // namespace

// --- The round robin --------------------------------------------------------------

bool TRSSession::IssueIntervalElapsed(uint64_t tick) const {
  const int interval = issueInterval_;
  if (interval <= 0) return false;
  const uint64_t now = platform::GetTickCount64();
  return now < tick || now - tick >= static_cast<uint64_t>(interval);
}

void TRSSession::IssueNextSubscription(uint64_t& tick) {
  uint16_t key = 0;
  uint8_t zone = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const auto next = subscriptions_.NextForIssue();
    if (!next) return;
    key = subscriptions_[next->first].DeviceKey;
    zone = subscriptions_[next->first].Subscriptions[static_cast<std::size_t>(next->second)].Zone;
  }
  IssueSubscription(key, zone);
  tick = platform::GetTickCount64();
}

// --- Issue, set-up, read ------------------------------------------------------------

bool TRSSession::IssueSubscription(uint16_t key, uint8_t zone) {
  if (key <= 0xFF && IsAbsent(key)) return false;
  const bool direct = lineMode_ == 1;
  bool setUp = false;
  auto look = [&] {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return WithSubscription(subscriptions_, direct, key, zone,
                            [&](TStructDeviceA& d, TSubscriptionRecord& s) {
                              setUp = s.TypeEvent == 0 || d.DeviceType == -1;
                            });
  };
  if (!look()) return false;
  // A set-up's own follow-up reads with what the set-up has stored so far.
  if (setUp && setUpDepth_ == 0) {
    if (SetUpSubscriptions(key, zone) == -1) {
      PostSubscriptionRemoval(key, zone);
      return false;
    }
  }
  TSubscriptionRecord copy;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!WithSubscription(subscriptions_, direct, key, zone,
                          [&](TStructDeviceA&, TSubscriptionRecord& s) {
                            copy.Zone = s.Zone;
                            copy.Command = s.Command;
                            copy.TypeEvent = s.TypeEvent;
                            copy.LastValue = s.LastValue;
                            copy.Data = s.Data;
                            copy.LastReport = s.LastReport;
                          }))
      return false;
  }
  const uint8_t device = static_cast<uint8_t>(key);
  if (copy.Command == kAdcRead)
    return ReadSubscription(key, copy, SubFrame(device, kAdcRead, zone, 0));
  if (copy.Command == kZoneRead)
    return ReadSubscription(key, copy, SubFrame(device, kZoneRead, zone, kZoneValueAsk));
  return false;
}

void TRSSession::PostSubscriptionRemoval(uint16_t key, uint8_t zone) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const int32_t d = subscriptions_.FindSubscriptionDevice(key, lineMode_ == 1);
  if (d < 0) return;
  TLoopMessage r;
  r.InUse = 1;
  r.Msg = kMsgSessionNotify;
  // The device goes when this is its only subscription.
  const bool whole = subscriptions_[d].Subscriptions.size() <= 1;
  const uint16_t stored = subscriptions_[d].DeviceKey;
  r.WParam = whole ? 666 : 667;
  r.Block = {static_cast<uint8_t>(stored), static_cast<uint8_t>(stored >> 8)};
  if (!whole) r.Block.push_back(zone);
  PostLoopMessage(r);
}

bool TRSSession::QueueConsoleQuery(uint16_t key, const TFrame& frame, int32_t decodeKind,
                                   int32_t msg) {
  const uint8_t word[2] = {static_cast<uint8_t>(key >> 8), kConsoleRelayKind};
  return PutCommandToBuffer(0, msg, ConsoleForm(frame), 0, word, -1, 0, decodeKind, 1, nullptr) !=
         -1;
}

int TRSSession::SetUpSubscriptions(uint16_t key, uint8_t zone) {
  const TDepth depth(setUpDepth_);
  const bool direct = lineMode_ == 1;
  const uint8_t device = static_cast<uint8_t>(key);
  int32_t type = -1;
  bool typePending = false, zonePending = false;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!WithSubscription(subscriptions_, direct, key, zone,
                          [&](TStructDeviceA& d, TSubscriptionRecord& s) {
                            type = d.DeviceType;
                            typePending = d.TypeQueryPending != 0;
                            zonePending = s.ZoneTypePending != 0;
                          }))
      return 0;  // gone meanwhile: nothing to set up, nothing to remove
  }
  auto store = [&](auto&& f) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    WithSubscription(subscriptions_, direct, key, zone, f);
  };
  if (type == -1) {
    if (!direct) {
      // Through the console: its answer stores the type, a later issue goes on.
      if (!typePending && QueueConsoleQuery(key, SubFrame(device, kTypeQuery, 0, 0),
                                            kDecodeDeviceType, kSubscriptionMsg))
        store([](TStructDeviceA& d, TSubscriptionRecord&) { d.TypeQueryPending = 1; });
      return 0;
    }
    const TExchangeOutcome out = ExchangeWithRetries(TypeQuery(device), true);
    if (out.ok && out.answer.Length() >= kMinAnswer && out.answer[kAnswerAt] == kTypeAnswer)
      type = out.answer[kTypeAt];
    store([&](TStructDeviceA& d, TSubscriptionRecord&) { d.DeviceType = type; });
  }
  int zoneType = 0;
  if (ClassifiesZones(type)) {
    if (!direct) {
      if (!zonePending && QueueConsoleQuery(key, SubFrame(device, kZoneRead, zone, kZoneTypeAsk),
                                            kDecodeZoneType, kSubscriptionMsg))
        store([](TStructDeviceA&, TSubscriptionRecord& s) { s.ZoneTypePending = 1; });
      return 0;
    }
    const TExchangeOutcome out =
        ExchangeWithRetries(SubFrame(device, kZoneRead, zone, kZoneTypeAsk), true);
    const TFrame& a = out.answer;
    zoneType = out.ok && a[kAnswerAt] == kZoneAnswer && a[kEventAt] == kZoneTypeAsk &&
                       a[kReadingAt] >= 1 && a[kReadingAt] <= 254
                   ? a[kReadingAt]
                   : kNoZoneType;
  }
  const TZoneClass c = ClassifyZone(type, zoneType, false);
  if (c.Fails) return -1;
  StoreZoneClass(key, zone, type, c);
  // The zone's present event, as any other event of the device.
  TRetryRules once;
  once.attempts = 1;
  const TExchangeOutcome out = RetryExchange(SubFrame(device, kZoneEventAsk, zone, 0), once);
  if (!out.ok || out.answer.Length() < kMinAnswer) return 0;
  RelayDeviceEvent(out.answer);
  ReportEvent(out.answer, true);
  AfterNotice();
  FollowUpADC(out.answer, true);
  return 0;
}

void TRSSession::StoreZoneClass(uint16_t key, uint8_t zone, int32_t type, const TZoneClass& c) {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    WithSubscription(subscriptions_, lineMode_ == 1, key, zone,
                     [&](TStructDeviceA&, TSubscriptionRecord& s) {
                       s.Command = c.Command;
                       s.TypeEvent = c.Class;
                       s.LastValue = -1;
                     });
  }
  TAdcTypeRecord r;
  r.AddrDevice = static_cast<uint8_t>(key);
  r.AddrShl = zone;
  r.TypeDevice = type;
  r.TypeEventShl = c.Class;
  NotifyRecord<kMsgSessionNotify, kNotifyAdcType>(r);
  AfterNotice();
}

bool TRSSession::ReadSubscription(uint16_t key, TSubscriptionRecord& s, const TFrame& frame) {
  if (lineMode_ == 2) {
    const int console = key >> 8;
    if (console < 1 || console > TConsoleTables::kConsoles) return false;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      const TTpPKU& c = consoles_->Consoles[console];
      // One read per console at a time, and only to a console that takes it.
      if (c.State != TTpPKU::kStateReady || c.AdcReadPending) return false;
      if (!QueueConsoleQuery(key, frame, kDecodeValue, kSubscriptionMsg)) return false;
      consoles_->Consoles[console].AdcReadPending = 1;
    }
    return true;
  }
  if (lineMode_ != 1) return false;
  TRetryRules once;
  once.attempts = 1;
  const TExchangeOutcome out = RetryExchange(frame, once);
  if (!out.ok) return false;
  const bool report = EvaluateReading(s, out.answer);
  StoreReading(key, s);
  if (report) ReportReading(s, out.answer);
  return report;
}

bool TRSSession::EvaluateReading(TSubscriptionRecord& s, const TFrame& a) {
  if (a.Length() <= 4 || a[kAddressAt] == 0) return false;
  const uint8_t kind = a[kAnswerAt];
  if (!(kind == kAdcValueAnswer ||
        (kind == kZoneAnswer && (a[kEventAt] != 0 || a[kReadingAt] != 2))))
    return false;
  const int32_t value = a[kReadingAt];
  const bool tracked = (s.TypeEvent == 1 || s.TypeEvent == 2) && s.LastValue != -1;
  const int32_t change = tracked ? s.LastValue - value : 2;
  if (change > 1 || change < -1) s.LastValue = value;
  const platform::TDateTime now = Now();
  if (std::abs(change) <= adcThreshold_ && s.TypeEvent == 1 &&
      now - s.LastReport < kQuietReportDays)
    return false;
  s.LastReport = now;
  return true;
}

void TRSSession::StoreReading(uint16_t key, const TSubscriptionRecord& copy) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  WithSubscription(subscriptions_, lineMode_ == 1, key, copy.Zone,
                   [&](TStructDeviceA&, TSubscriptionRecord& s) {
                     s.LastValue = copy.LastValue;
                     s.LastReport = copy.LastReport;
                   });
}

void TRSSession::ReportReading(const TSubscriptionRecord& s, const TFrame& answer) {
  TAdcValueRecord r;
  r.Answer = answer;
  r.NumEvent = s.Command;
  r.NumShl = s.Zone;
  r.TypeEvent = s.TypeEvent;
  r.Data = s.Data.empty() ? nullptr : s.Data.data();
  r.lData = static_cast<int32_t>(s.Data.size());
  NotifyRecord<kMsgSessionNotify, kNotifyAdc>(r);
  AfterNotice();
}

void TRSSession::ReportDeviceSubscriptions(int address, int32_t eventClass) {
  std::vector<TSubscriptionRecord> subs;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const int32_t d =
        subscriptions_.FindSubscriptionDevice(static_cast<uint16_t>(address), lineMode_ == 1);
    if (d < 0) return;
    TStructDeviceA& dev = subscriptions_[d];
    subs = dev.Subscriptions;
    // Set up afresh once the device is back.
    for (TSubscriptionRecord& s : dev.Subscriptions) s.TypeEvent = 0;
    dev.DeviceType = -1;
  }
  for (TSubscriptionRecord& s : subs) {
    s.TypeEvent = eventClass;
    TAdcValueRecord r;
    r.NumEvent = s.Command;
    r.NumShl = s.Zone;
    r.TypeEvent = eventClass;
    r.Data = s.Data.empty() ? nullptr : s.Data.data();
    r.lData = static_cast<int32_t>(s.Data.size());
    NotifyRecord<kMsgSessionNotify, kNotifyAdc>(r);
    AfterNotice();
  }
}

// --- The follow-up after an event -----------------------------------------------------

void TRSSession::FollowUpADC(const TFrame& event, bool fromConsole, int console) {
  if (!adcFollow_ || event.Length() < kMinAnswer) return;
  if (lineMode_ == 2) {
    // Its console rounds exchange on the line: they run after the pass, not
    // inside the console exchange that brought the event.
    followUps_.push_back({event, fromConsole, console});
    return;
  }
  FollowUpNow(event, fromConsole, console);
}

void TRSSession::RunDeferredFollowUps() {
  std::vector<TDeferredFollowUp> due;
  due.swap(followUps_);
  for (const TDeferredFollowUp& f : due) FollowUpNow(f.event, f.fromConsole, f.console);
}

void TRSSession::FollowUpNow(const TFrame& event, bool fromConsole, int console) {
  const uint8_t kind = event[kAnswerAt];
  uint8_t code = 0, zone = 0;
  if (kind == kEvent) {
    code = event[kEventAt];
    zone = event[kElementAt];
  } else if (kind == kZoneEventAnswer) {
    zone = event[kEventAt];
    code = event[kElementAt];
  } else {
    return;
  }
  const int32_t cls = FollowUpClass(code, kind, fromConsole);
  const uint8_t device = event[kAddressAt] & kAddressBits;
  const uint16_t key = static_cast<uint16_t>(console * 256 + device);
  const bool direct = lineMode_ == 1;
  int32_t kept = 0;
  bool known;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    known = WithSubscription(subscriptions_, direct, key, zone,
                             [&](TStructDeviceA&, TSubscriptionRecord& s) {
                               kept = s.TypeEvent;
                               s.LastValue = -1;
                               s.TypeEvent = cls;
                             });
  }
  if (!known) {
    if (cls == kClassNoRead1 || cls == kClassNoRead2) return;
    TSubscriptionRecord once;
    once.Zone = zone;
    once.Command = kAdcRead;
    once.TypeEvent = cls;
    ReadSubscription(key, once, SubFrame(device, kAdcRead, zone, 0));
  } else {
    // The class goes back however the read ends (Work off included).
    struct TRestore {
      TRSSession& session;
      uint16_t key;
      uint8_t zone;
      int32_t kept;
      ~TRestore() {
        std::lock_guard<std::recursive_mutex> lock(session.lock_);
        WithSubscription(session.subscriptions_, session.lineMode_ == 1, key, zone,
                         [&](TStructDeviceA&, TSubscriptionRecord& s) { s.TypeEvent = kept; });
      }
    } restore{*this, key, zone, kept};
    if (direct) {
      IssueSubscription(key, zone);
      return;
    }
    TConsoleAnswer answer;
    for (int i = 0; i < kFollowUpIssuePolls && !IssueSubscription(key, zone); ++i) {
      CheckWork();
      PollConsole(0, answer);
    }
    // The class stays the event's until the answer has come.
    for (int i = 0; i < kFollowUpRounds; ++i) {
      CheckWork();
      ProcessLoopMessages();
      CheckWork();
      PollConsole(0, answer);
    }
    return;
  }
  if (direct) return;
  TConsoleAnswer answer;
  for (int i = 0; i < kFollowUpRounds; ++i) {
    CheckWork();
    ProcessLoopMessages();
    CheckWork();
    PollConsole(0, answer);
  }
}

// --- The answers of the console requests ------------------------------------------

void TRSSession::DecodeAnswer(const TLoopMessage& record, const TFrame& sent) {
  const int32_t kind = record.DecodeKind;
  if (kind < kDecodeValue || kind > kDecodeLast) return;
  const int console = record.ConsoleAddress;
  if (console < 1 || console > TConsoleTables::kConsoles) return;
  const TFrame block = record.Data ? *record.Data : TFrame{};
  // The device's answer inside the block: a body of more than three bytes
  // from a named device, at least five bytes long.
  TFrame s = ConsoleAnswerToFrame(std::span<const uint8_t>(block.Data(), block.Length()));
  if (block[kConsoleBodyAt] == 0 || s.Length() < 5) s.Clear();
  // The request as sent, in console form: [device, command, zone, ...].
  const uint8_t sentDevice = sent[0], sentZone = sent[2];
  const uint16_t sentKey = static_cast<uint16_t>(console * 256 + sentDevice);
  const uint16_t key = static_cast<uint16_t>(console * 256 + (s.Empty() ? sentDevice : s[0]));
  switch (kind) {
    case kDecodeValue: {
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        consoles_->Consoles[console].AdcReadPending = 0;
      }
      if (s.Empty()) return;
      TSubscriptionRecord copy;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (!WithSubscription(subscriptions_, false, key, sentZone,
                              [&](TStructDeviceA&, TSubscriptionRecord& r) { copy = r; }))
          return;
      }
      const bool report = EvaluateReading(copy, s);
      StoreReading(key, copy);
      if (report) ReportReading(copy, s);
      return;
    }
    case kDecodeDeviceType: {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      const int32_t d = subscriptions_.FindSubscriptionDevice(sentKey);
      if (d < 0) return;
      subscriptions_[d].TypeQueryPending = 0;
      if (!s.Empty() && s[kAnswerAt] == kTypeAnswer) subscriptions_[d].DeviceType = s[kTypeAt];
      return;
    }
    case kDecodeZoneType: {
      int32_t type = -1;
      TZoneClass c;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (!WithSubscription(subscriptions_, false, sentKey, sentZone,
                              [&](TStructDeviceA& d, TSubscriptionRecord& r) {
                                r.ZoneTypePending = 0;
                                type = d.DeviceType;
                              }))
          return;
        const uint8_t zoneType = s[kReadingAt];
        if (s.Empty() || s[kAnswerAt] != kZoneAnswer || s[kEventAt] != kZoneTypeAsk ||
            zoneType < 1 || zoneType > 254)
          return;
        c = ClassifyZone(type, zoneType, true);
        if (c.Keep) return;
      }
      StoreZoneClass(sentKey, sentZone, type, c);
      if (work_)
        QueueConsoleQuery(sentKey, SubFrame(sentDevice, kZoneEventAsk, sentZone, 0),
                          kDecodeZoneEvent, kSubscriptionMsg);
      return;
    }
    case kDecodeZoneEvent: {
      if (s.Empty()) return;
      RelayDeviceEvent(s);
      ReportEvent(s, true);
      AfterNotice();
      if (!work_ || !adcFollow_) return;
      const uint8_t zone = block[kBlockEventZoneAt];
      bool known;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        known = subscriptions_.FindSubscriptionByAddress(static_cast<uint32_t>(console) << 16 |
                                                         s[0] << 8 | zone) != nullptr;
      }
      if (known) IssueSubscription(key, zone);
      FollowUpADC(s, true, console);
      return;
    }
    default:
      return;
  }
}

void TRSSession::RecordAnswered(const TLoopMessage& record, const TFrame& sent) {
  if (record.ConsoleAddress == 0) return;
  DecodeAnswer(record, sent);
  ConsoleStatisticsAnswer(record);
}

}  // namespace kes::lines
