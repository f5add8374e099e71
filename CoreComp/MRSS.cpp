// The multi-port manager: its ports and their windows, its events, the relays between lines
// and the per-second figures.
#include "CoreComp/MRSS.h"

#include <cmath>
#include <cstdlib>

#include "CoreComp/LineLog.h"
#include "CoreComp/Protocol.h"
#include "platform/Exception.h"

namespace kes::lines {

using namespace proto;

using platform::DecodeDateTime;
using platform::Format;
using platform::GetTickCount64;
using platform::HWND;
using platform::KillTimer;
using platform::Now;
using platform::SetTimer;
using platform::TDateTime;
using platform::TMessage;
using platform::TMessageWindow;
using platform::WM_TIMER;

namespace {

constexpr uintptr_t kStatisticsTimer = 1;
constexpr uint8_t kDirectSender = 1;
constexpr uint8_t kConsoleSender = 2;

// Percent rounded to the nearest integer, halves to even.
int32_t RoundHalfEven(double v) {
  return static_cast<int32_t>(std::nearbyint(v));
}

}  // namespace

class TMRSS::TPortEvents final : public IPortListener {
 public:
  explicit TPortEvents(TMRSS& manager) : m_(manager) {}

  void OnNewDevice(TRebuildRSS& r, uint8_t a) override {
    if (!m_.OnMNewDevice) return;
    int32_t type = -1, version = 0;
    if (m_.SessionByComPort(r.ComPort())) {
      type = r.GetDeviceType(a);
      version = static_cast<int32_t>(r.GetVersion(a));
    }
    m_.OnMNewDevice(&r, Port(r), a, type, version, kDirectSender, nullptr, 0);
  }
  void OnLostDevice(TRebuildRSS& r, uint8_t a) override {
    if (m_.OnMLostDevice) m_.OnMLostDevice(&r, Port(r), a, kDirectSender, nullptr, 0);
  }
  void OnFalseDevice(TRebuildRSS& r, uint8_t a) override {
    if (m_.OnMFalseDevice) m_.OnMFalseDevice(&r, Port(r), a);
  }
  void OnStatisticAnswer(TRebuildRSS& r, const TMasIndexOfZone& z, int32_t n) override {
    if (m_.OnMStatisticEvent) m_.OnMStatisticEvent(&r, Port(r), z, n);
  }
  void OnNewEvent(TRebuildRSS& r, const TFrame& f) override { m_.RelayEventFrame(r, f); }
  void OnNewADC(TRebuildRSS& r, const TFrame& f, uint8_t ev, uint8_t shl, int32_t t, const void* d,
                int32_t l) override {
    if (m_.OnMNewADC) m_.OnMNewADC(&r, Port(r), f, ev, shl, t, d, l);
  }
  void OnNewTypeEventADC(TRebuildRSS& r, uint8_t d, uint8_t shl, int32_t t, int32_t te) override {
    if (m_.OnMNewTypeEventADC) m_.OnMNewTypeEventADC(&r, Port(r), d, shl, t, te);
  }
  void OnAsynchAnswer(TRebuildRSS& r, uint32_t ph, int32_t fast, int32_t guid, int64_t fa,
                      const TMessage& m) override {
    if (m_.OnMAsynchAnswer) m_.OnMAsynchAnswer(&r, Port(r), ph, fast, guid, fa, m);
  }
  void OnRSDeviceBadLoopProc(TRebuildRSS& r, uint8_t a, uint8_t loop,
                             const TStructDataPKU& pku) override {
    if (m_.OnMRSDeviceBadLoopProc) m_.OnMRSDeviceBadLoopProc(&r, a, loop, pku);
  }
  void OnProgressSearchDevice(TRebuildRSS&, int64_t a, int32_t t, int32_t v, int32_t st,
                              int32_t p) override {
    // The session the progress belongs to is named by the full address.
    TRebuildRSS* target = m_.SessionByComPort(static_cast<int>((a >> 24) & 0xFF));
    if (target && m_.OnMProgressSearchDevice) m_.OnMProgressSearchDevice(target, a, t, v, st, p);
  }
  void OnReadCodeCards(TRebuildRSS&, int32_t a, const std::vector<uint8_t>& codes,
                       int64_t id) override {
    if (m_.OnReadCodeCards) m_.OnReadCodeCards(a, codes, id);
  }
  void OnPKUNewEvent(TRebuildRSS& r, const TConsoleEvent* e) override {
    if (!e) return;
    const TConsoleEvent copy = *e;
    if (m_.OnMNewEvent) m_.OnMNewEvent(&r, Port(r), copy.Time, TFrame{}, kConsoleSender, &copy);
    // As for a direct line, the passage goes on whether or not the event is
    // handled here.
    if (copy.EventCode == kPassageWithGrant || copy.EventCode == kPassage)
      m_.RelayConsolePassage(r, copy);
  }
  void OnPKUNewDevice(TRebuildRSS& r, uint8_t a, const TTpPKU* c, TDateTime t) override {
    if (!c || !m_.OnMNewDevice) return;
    const TTpPKU copy = *c;
    m_.OnMNewDevice(&r, Port(r), a, -1, 0, kConsoleSender, &copy, t);
  }
  void OnPKULostDevice(TRebuildRSS& r, uint8_t a, const TTpPKU* c, TDateTime t) override {
    if (!c || !m_.OnMLostDevice) return;
    const TTpPKU copy = *c;
    m_.OnMLostDevice(&r, Port(r), a, kConsoleSender, &copy, t);
  }
  void OnPKUDeviceInit(TRebuildRSS& r, const TTpPKU* c, int32_t hook) override {
    if (!c || !m_.OnMNewInitializationDeviceConnectToPKU) return;
    const TTpPKU copy = *c;
    m_.OnMNewInitializationDeviceConnectToPKU(&r, copy, hook);
  }

 private:
  static uint8_t Port(const TRebuildRSS& r) { return static_cast<uint8_t>(r.ComPort()); }
  TMRSS& m_;
};

TMRSS::TMRSS() : portEvents_(std::make_unique<TPortEvents>(*this)) {
  timer_ = TMessageWindow([this](TMessage& m) {
    if (m.Msg == WM_TIMER && m.WParam == kStatisticsTimer) PerSecondPass();
  });
  SetCountCollectPorts(kMinPorts);
  SetTimer(timer_.Handle(), kStatisticsTimer, kStatisticsIntervalMs);
}

TMRSS::~TMRSS() {
  KillTimer(timer_.Handle(), kStatisticsTimer);
  FreePorts();
}

void TMRSS::FreePorts() {
  // The lines stop first, while the windows are there: what a session thread
  // is sending meanwhile (an event its device has had confirmed) still
  // reaches the manager's events. Once off, a thread sends no more frames.
  for (const auto& s : sessions_) s->SetWork(false);
  // Then each session ends while its window is there and still dispatched:
  // the commands it still holds are answered (empty answers) through the
  // manager's events, so every caller's pending command completes.
  for (const auto& s : sessions_) s->DestroySession();
  rebuilding_ = true;
  // Options next (each writes back through its session), then the windows,
  // then the sessions.
  ports_.Clear();
  windows_.clear();
  sessions_.clear();
  rebuilding_ = false;
}

void TMRSS::SetCountCollectPorts(int n) {
  if (n < kMinPorts) n = kMinPorts;
  if (n > kMaxPorts) n = kMaxPorts;
  FreePorts();
  for (int i = 0; i < n; ++i) CreatePort(i + 1);
}

void TMRSS::CreatePort(int comPort) {
  // The window's handler knows its session, which needs the window's handle
  // to be made: the handler reads it from a cell filled right after.
  auto session = std::make_shared<TRebuildRSS*>(nullptr);
  auto window = std::make_unique<TMessageWindow>([this, session](TMessage& m) {
    if (rebuilding_ || !*session) return;
    (*session)->DispatchSessionMessage(m);
  });
  auto rs = std::make_unique<TRebuildRSS>(window->Handle());
  TRebuildRSS* raw = rs.get();
  *session = raw;
  rs->SetComPort(comPort);
  rs->SetWork(false);
  rs->SetListener(portEvents_.get());
  windows_.push_back(std::move(window));
  sessions_.push_back(std::move(rs));
  ports_.Add(raw);
}

TComPortProperty* TMRSS::AddPort(int comPort) {
  if (TComPortProperty* p = FindPortByNumber(comPort)) return p;
  if (comPort < 1 || comPort > kMaxPorts) {
    // Another number would put the port on COM1 beside the one already there.
    LineLog(Format("port COM%d refused: no such line", comPort));
    return nullptr;
  }
  if (CountCollectPorts() >= kMaxPorts) {
    LineLog(Format("port COM%d refused: %d ports are the most", comPort, kMaxPorts));
    return nullptr;
  }
  CreatePort(comPort);
  return ports_.GetItem(ports_.Count() - 1);
}

TComPortProperty* TMRSS::FindPortByNumber(int comPort) const {
  return ports_.FindByNumber(comPort);
}

TRebuildRSS* TMRSS::GetSession(int index) const {
  return index >= 0 && index < CountCollectPorts() ? sessions_[index].get() : nullptr;
}

TRebuildRSS* TMRSS::SessionByComPort(int comPort) const {
  for (const auto& s : sessions_)
    if (s->ComPort() == comPort) return s.get();
  return nullptr;
}

bool TMRSS::IsActive(const TRebuildRSS& rs) const {
  const TComPortProperty* p = FindPortByNumber(rs.ComPort());
  return p && p->Session() == &rs && p->Active();
}

void TMRSS::RelayEventFrame(TRebuildRSS& rs, const TFrame& f) {
  const std::size_t L = f.Length();
  if (L < kMinEventRecord) return;
  TDateTime dmtm = Now();
  const uint8_t kind = f[kAnswerAt], code = f[kEventAt];
  if (kind == kEvent || kind == kTimedEvent) {
    if (code == kPassageWithGrant || code == kPassage) {
      if ((kind == kTimedEvent && L >= kTimedPassage) ||
          (kind == kEvent && L >= kCompletedPassage)) {
        TDateTime t;
        if (FrameTime(f, t)) dmtm = t;
      }
      RelayPassage(rs, f);
    } else if (kind == kTimedEvent && L >= kTimedOther) {
      TDateTime t;
      if (FrameTime(f, t)) dmtm = t;
    }
    // Event 203 (the device asks for the time) has had its clock setting from
    // the session that read it; a second one is not queued here.
  }
  if (OnMNewEvent)
    OnMNewEvent(&rs, static_cast<uint8_t>(rs.ComPort()), dmtm, f, kDirectSender, nullptr);
}

void TMRSS::RelayPassage(TRebuildRSS& source, const TFrame& event) {
  const TFrame relay = source.BuildRelayFrame(event);
  if (relay.Empty()) return;
  for (const auto& s : sessions_) {
    if (s.get() == &source || !IsActive(*s) || s->NoTranslateWalk()) continue;
    QueueRelay(*s, relay);
  }
}

void TMRSS::RelayConsolePassage(TRebuildRSS& source, const TConsoleEvent& e) {
  const TFrame event = source.BuildConsoleEventFrame(e);
  // Whether a code-28 passage qualifies is the source device's matter: its
  // type and version are in the console's record of the port that got it.
  uint16_t type = 0;
  uint32_t version = 0;
  source.ConsoleEventSource(e, type, version);
  for (const auto& s : sessions_) {
    if (!IsActive(*s) || s->NoTranslateWalk()) continue;
    const TFrame relay = s->BuildRelayFrame(event, type, version);
    if (!relay.Empty()) QueueRelay(*s, relay);
  }
}

void TMRSS::QueueRelay(TRebuildRSS& target, const TFrame& relay) {
  if (target.LineMode() == 1)
    target.SendBroadcast(relay);
  else if (target.LineMode() == 2)
    target.RelayToOtherConsoles(relay, 0);
}

TFrame TMRSS::KeyZoneFrame(const std::string& keyBytes, int zone, TDateTime time, uint8_t code) {
  return KeyZoneRecord(keyBytes, zone, time, code);
}

void TMRSS::BroadcastKeyZone(const std::string& keyBytes, int zone, TDateTime time, uint8_t code) {
  const TFrame f = KeyZoneFrame(keyBytes, zone, time, code);
  for (const auto& s : sessions_) {
    if (!IsActive(*s)) continue;
    const TFrame relay = s->BuildRelayFrame(f);
    if (!relay.Empty()) QueueRelay(*s, relay);
  }
}

void TMRSS::PerSecondPass() {
  pollsLastSecond_ = 0;
  failedPollsLastSecond_ = 0;
  previousQuality_ = quality_;
  for (const auto& sp : sessions_) {
    TRebuildRSS& s = *sp;
    if (!s.Work()) continue;
    if (s.LineMode() == 1) {
      TExchangeCounters& c = s.Counters();
      const int32_t polls = static_cast<int32_t>(c.Polls.load());
      const int32_t failed = static_cast<int32_t>(c.Unanswered.load());
      s.PollsPerSecond = polls - s.PollsTotal;
      s.PollsTotal = polls;
      s.FailedPollsPerSecond = failed - s.FailedPollsTotal;
      s.FailedPollsTotal = failed;
      s.CommandAttemptsTotal = static_cast<int32_t>(c.Transmissions.load());
      s.FailedAttemptsTotal = static_cast<int32_t>(c.FailedAttempts.load());
      pollsLastSecond_ += s.PollsPerSecond;
      failedPollsLastSecond_ += s.FailedPollsPerSecond;
    } else if (s.LineMode() == 2) {
      // Per console: answered and failed polls since the last pass; only
      // words 2..5 are written, the session thread counts in the others.
      std::lock_guard<std::recursive_mutex> lock(s.Lock());
      for (int c = 1; c <= TConsoleTables::kConsoles; ++c) {
        uint32_t* w = s.Consoles().Counters[c].Words;
        const int32_t sent = static_cast<int32_t>(w[TConsoleCounters::kPollsSent]);
        const int32_t failed = static_cast<int32_t>(w[TConsoleCounters::kPollsUnanswered]);
        const int32_t sentBefore = static_cast<int32_t>(w[TConsoleCounters::kPrevSentPolls]);
        const int32_t failedBefore = static_cast<int32_t>(w[TConsoleCounters::kPrevFailedPolls]);
        const int32_t answered = (sent - failed) - (sentBefore - failedBefore);
        pollsLastSecond_ += answered;
        failedPollsLastSecond_ += failed - failedBefore;
        w[TConsoleCounters::kPrevFailedPolls] = static_cast<uint32_t>(failed);
        w[TConsoleCounters::kPrevSentPolls] = static_cast<uint32_t>(sent);
        w[TConsoleCounters::kAnsweredLastSecond] = static_cast<uint32_t>(answered);
        w[TConsoleCounters::kFailedLastSecond] = static_cast<uint32_t>(failed - failedBefore);
      }
    }
    if (OnMPortStatistic) OnMPortStatistic(&s);
  }
  if (pollsLastSecond_ > 0)
    quality_ =
        RoundHalfEven(double(pollsLastSecond_ - failedPollsLastSecond_) * 100.0 / pollsLastSecond_);
  const int32_t change = quality_ - previousQuality_;
  if (std::abs(change) > 10 || (change < 0 && quality_ < 20))
    if (OnMQualityChange) OnMQualityChange(*this);

  // Clock upkeep, on the clock's tick counter.
  const uint64_t now = GetTickCount64();
  for (int i = 0; i < ports_.Count(); ++i) {
    TComPortProperty* p = ports_.GetItem(i);
    TRebuildRSS* s = p->Session();
    if (!s) continue;
    if (p->ClockSetTick == 0) p->ClockSetTick = now;
    p->ClockElapsedMs = static_cast<int64_t>(now - p->ClockSetTick);
    if (p->ClockElapsedMs < int64_t(p->ClockPeriod) * 60 * 1000) continue;
    p->ClockSetTick = now;
    p->ClockElapsedMs = 0;
    if (p->LoopInterface() == TLoopInterface::loopStandart) {
      s->SetDeviceClock(0);
    } else {
      for (int c = 1; c <= TConsoleTables::kConsoles; ++c) {
        // A copy under the session lock: the session thread changes the records.
        const TTpPKU k = s->GetConsoleDevice(c);
        if (k.Byte(3) != 0 && k.Byte(4) == 1) s->SetDeviceClock(static_cast<uint8_t>(c));
      }
    }
  }
}

}  // namespace kes::lines
