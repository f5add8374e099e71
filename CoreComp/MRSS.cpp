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

TMRSS::TMRSS() {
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
  auto window = std::make_unique<TMessageWindow>();
  TMessageWindow* w = window.get();
  *w = TMessageWindow([this, w](TMessage& m) { HandlePortWindowMessage(w->Handle(), m); });
  auto rs = std::make_unique<TRebuildRSS>(w->Handle());
  rs->SetComPort(comPort);
  rs->SetWork(false);
  InstallHandlers(*rs);
  TRebuildRSS* raw = rs.get();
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

void TMRSS::HandlePortWindowMessage(HWND sender, const TMessage& message) {
  if (rebuilding_) return;
  for (const auto& s : sessions_)
    if (s->NotificationWindow() == sender) {
      TMessage copy;
      copy.Msg = message.Msg;
      copy.WParam = message.WParam;
      copy.LParam = message.LParam;
      s->DispatchSessionMessage(copy);
      return;
    }
}

void TMRSS::InstallHandlers(TRebuildRSS& rs) {
  auto port = [](const TRebuildRSS& r) { return static_cast<uint8_t>(r.ComPort()); };
  rs.OnPortNewDevice = [this, port](TRebuildRSS& r, uint8_t a) {
    if (!OnMNewDevice) return;
    int32_t type = -1, version = 0;
    if (SessionByComPort(r.ComPort())) {
      type = r.GetDeviceType(a);
      version = static_cast<int32_t>(r.GetVersion(a));
    }
    OnMNewDevice(&r, port(r), a, type, version, kDirectSender, nullptr, 0);
  };
  rs.OnPortLostDevice = [this, port](TRebuildRSS& r, uint8_t a) {
    if (OnMLostDevice) OnMLostDevice(&r, port(r), a, kDirectSender, nullptr, 0);
  };
  rs.OnPortFalseDevice = [this, port](TRebuildRSS& r, uint8_t a) {
    if (OnMFalseDevice) OnMFalseDevice(&r, port(r), a);
  };
  rs.OnPortStatistic = [this, port](TRebuildRSS& r, const TMasIndexOfZone& z, int32_t n) {
    if (OnMStatisticEvent) OnMStatisticEvent(&r, port(r), z, n);
  };
  rs.OnPortNewEvent = [this](TRebuildRSS& r, const TFrame& f) { RelayEventFrame(r, f); };
  rs.OnPortNewADC = [this, port](TRebuildRSS& r, const TFrame& f, uint8_t ev, uint8_t shl,
                                 int32_t t, const void* d, int32_t l) {
    if (OnMNewADC) OnMNewADC(&r, port(r), f, ev, shl, t, d, l);
  };
  rs.OnPortNewTypeEventADC = [this, port](TRebuildRSS& r, uint8_t d, uint8_t shl, int32_t t,
                                          int32_t te) {
    if (OnMNewTypeEventADC) OnMNewTypeEventADC(&r, port(r), d, shl, t, te);
  };
  rs.OnPortAsynchAnswer = [this, port](TRebuildRSS& r, uint32_t ph, int32_t fast, int32_t guid,
                                       int64_t fa, const TMessage& m) {
    if (OnMAsynchAnswer) OnMAsynchAnswer(&r, port(r), ph, fast, guid, fa, m);
  };
  rs.OnPortBadLoop = [this](TRebuildRSS& r, uint8_t a, uint8_t loop, const TStructDataPKU& pku) {
    if (OnMRSDeviceBadLoopProc) OnMRSDeviceBadLoopProc(&r, a, loop, pku);
  };
  rs.OnPortConsoleEvent = [this, port](TRebuildRSS& r, const TConsoleEvent* e) {
    if (!e || !OnMNewEvent) return;
    const TConsoleEvent copy = *e;
    OnMNewEvent(&r, port(r), copy.Time, TFrame{}, kConsoleSender, &copy);
  };
  rs.OnPortConsoleFound = [this, port](TRebuildRSS& r, uint8_t a, const TTpPKU* c, TDateTime t) {
    if (!c || !OnMNewDevice) return;
    const TTpPKU copy = *c;
    OnMNewDevice(&r, port(r), a, -1, 0, kConsoleSender, &copy, t);
  };
  rs.OnPortConsoleLost = [this, port](TRebuildRSS& r, uint8_t a, const TTpPKU* c, TDateTime t) {
    if (!c || !OnMLostDevice) return;
    const TTpPKU copy = *c;
    OnMLostDevice(&r, port(r), a, kConsoleSender, &copy, t);
  };
  rs.OnPortConsoleDevice = [this](TRebuildRSS& r, const TTpPKU* c, int32_t hook) {
    if (!c || !OnMNewInitializationDeviceConnectToPKU) return;
    const TTpPKU copy = *c;
    OnMNewInitializationDeviceConnectToPKU(&r, copy, hook);
  };
  rs.OnProgressSearchDevice = [this](int64_t a, int32_t t, int32_t v, int32_t st, int32_t p) {
    TRebuildRSS* target = SessionByComPort(static_cast<int>((a >> 24) & 0xFF));
    if (target && OnMProgressSearchDevice) OnMProgressSearchDevice(target, a, t, v, st, p);
  };
  rs.OnReadCodeCards = [this](int32_t a, const std::vector<uint8_t>& codes, int64_t id) {
    if (OnReadCodeCards) OnReadCodeCards(a, codes, id);
  };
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
    // Through the consoles of a console line comes with the console layer.
    if (s->LineMode() == 1) s->SendBroadcast(relay);
  }
}

TFrame TMRSS::KeyZoneFrame(const std::string& keyBytes, int zone, TDateTime time, uint8_t code) {
  return KeyZoneRecord(keyBytes, zone, time, code);
}

void TMRSS::BroadcastKeyZone(const std::string& keyBytes, int zone, TDateTime time, uint8_t code) {
  const TFrame f = KeyZoneFrame(keyBytes, zone, time, code);
  for (const auto& s : sessions_) {
    if (!IsActive(*s) || s->LineMode() != 1) continue;
    const TFrame relay = s->BuildRelayFrame(f);
    if (!relay.Empty()) s->SendBroadcast(relay);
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
        const TTpPKU& k = s->Consoles().Consoles[c];
        if (k.Byte(3) != 0 && k.Byte(4) == 1) s->SetDeviceClock(static_cast<uint8_t>(c));
      }
    }
  }
}

}  // namespace kes::lines
