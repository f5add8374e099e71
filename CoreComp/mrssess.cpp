// The port session: transaction numbers, the port's upkeep of found and lost devices, and the
// line-wide operations of the manager (search, reset, keys, clock).
#include "CoreComp/mrssess.h"

#include <atomic>

#include "CoreComp/LineLog.h"
#include "CoreComp/Protocol.h"
#include "platform/DebugTrace.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::lines {

using platform::DCB;
using platform::DecodeDateTime;
using platform::Format;
using platform::HWND;
using platform::Now;
using platform::TDateTime;
using platform::TMessage;

namespace {

// The last number handed out, shared by all port sessions of the process, so numbers from
// different lines do not collide until the count wraps.
std::atomic<int32_t> g_transaction{0};
constexpr int32_t kTransactionLimit = 0x7FFFFFFF;  // never handed out; 1 follows 0x7FFFFFFE

// The weight a background search gives every address it marks: polled
// twice a cycle until it answers or is lost.
constexpr uint8_t kSearchWeight = 2;

}  // namespace

// Takes the next number without a lock. When another thread moves the counter first, the exchange
// fails and reloads cur, and the loop works out a new number from it, so two callers never leave
// with the same step.
int32_t NextTransactionNumber() {
  int32_t cur = g_transaction.load();
  int32_t next;
  do {
    // The limit is tested before adding, so the signed value cannot overflow: 0x7FFFFFFD gives
    // 0x7FFFFFFE, and 0x7FFFFFFE gives 1. A negative counter also restarts at 1, which keeps 0 and
    // negative numbers from being returned.
    next = cur >= kTransactionLimit - 1 || cur < 0 ? 1 : cur + 1;
  } while (!g_transaction.compare_exchange_weak(cur, next));
  return next;
}

// The value counts as already used: after 41 the next number is 42.
void SetTransactionCounter(int32_t value) {
  g_transaction.store(value);
}

// Each handler captures this and tests listener_ when it is called, not when it is set, so the
// session works without a listener and one may be attached later.
TRebuildRSS::TRebuildRSS(HWND window) : TRSSession(window) {
  template_ = LineParameters();
  // The notifications pass through the port's upkeep to the listener.
  OnNewDevice = [this](uint8_t a) { RelayNewDevice(a); };
  OnLostDevice = [this](uint8_t a) { RelayLostDevice(a); };
  OnFalseDevice = [this](uint8_t a) { RelayFalseDevice(a); };
  OnStatisticAnswer = [this](const TMasIndexOfZone& z, int32_t n) {
    if (listener_) listener_->OnStatisticAnswer(*this, z, n);
  };
  OnNewEvent = [this](const TFrame& f) {
    if (listener_) listener_->OnNewEvent(*this, f);
  };
  OnNewADC = [this](const TFrame& f, uint8_t ev, uint8_t shl, int32_t type, const void* data,
                    int32_t l) {
    if (listener_) listener_->OnNewADC(*this, f, ev, shl, type, data, l);
  };
  OnNewTypeEventADC = [this](uint8_t d, uint8_t shl, int32_t t, int32_t te) {
    if (listener_) listener_->OnNewTypeEventADC(*this, d, shl, t, te);
  };
  OnAsynchAnswer = [this](uint32_t ph, int32_t fast, int32_t guid, int64_t fa, const TMessage& m) {
    if (listener_) listener_->OnAsynchAnswer(*this, ph, fast, guid, fa, m);
  };
  OnRSDeviceBadLoopProc = [this](uint8_t a, uint8_t loop, const TStructDataPKU& pku) {
    if (listener_) listener_->OnRSDeviceBadLoopProc(*this, a, loop, pku);
  };
  OnProgressSearchDevice = [this](int64_t a, int32_t t, int32_t v, int32_t st, int32_t p) {
    if (listener_) listener_->OnProgressSearchDevice(*this, a, t, v, st, p);
  };
  OnReadCodeCards = [this](int32_t a, const std::vector<uint8_t>& codes, int64_t id) {
    if (listener_) listener_->OnReadCodeCards(*this, a, codes, id);
  };
  OnPKUNewEvent = [this](const TConsoleEvent* r) {
    if (listener_) listener_->OnPKUNewEvent(*this, r);
  };
  // A console found takes the relay because it also needs a key and the clock; a lost one goes
  // straight to the listener.
  OnPKUNewDevice = [this](uint8_t a, const TTpPKU* c, TDateTime t) { RelayConsoleFound(a, c, t); };
  OnPKULostDevice = [this](uint8_t a, const TTpPKU* c, TDateTime t) {
    if (listener_) listener_->OnPKULostDevice(*this, a, c, t);
  };
  OnPKUDeviceInit = [this](const TTpPKU* c, int32_t hook) {
    if (listener_) listener_->OnPKUDeviceInit(*this, c, hook);
  };
}

// The old key is cleared before the new key and the clock are queued, and the listener hears of
// the device last. Outside line mode 1 only the listener is told.
void TRebuildRSS::RelayNewDevice(uint8_t a) {
  if (LineMode() == 1) {
    // A device found again starts without a key; with the cipher on it gets
    // a new one.
    SetSessionKey(a, 0);
    // The range test matters because StartSessionCipher takes address 0 as all addresses.
    if (Cipher() && a >= 1 && a <= kMaxAddress) StartSessionCipher(a);
    SetDeviceClock(a);
  }
  if (listener_) listener_->OnNewDevice(*this, a);
}

void TRebuildRSS::RelayLostDevice(uint8_t a) {
  if (a >= 1 && a <= kMaxAddress) SetSessionKey(a, 0);
  if (listener_) listener_->OnLostDevice(*this, a);
}

// Besides dropping the key, this sets the weight itself, and the poll schedule must be rebuilt
// afterwards to take the change in.
void TRebuildRSS::RelayFalseDevice(uint8_t a) {
  if (a >= 1 && a <= kMaxAddress) {
    SetSessionKey(a, 0);
    SetWeight(a, kWeightLost);
    BuildPollSchedule();
  }
  if (listener_) listener_->OnFalseDevice(*this, a);
}

// Here the listener is told first, even when there is no record. The record is read again after
// that call, so it must outlive the listener's handler. The clock is set for each record, the key
// only when a is 0.
void TRebuildRSS::RelayConsoleFound(uint8_t a, const TTpPKU* c, TDateTime t) {
  if (listener_) listener_->OnPKUNewDevice(*this, a, c, t);
  if (!c) return;
  if (Cipher() && a == 0) StartSessionCipher(c->Address);
  SetDeviceClock(c->Address);
}

// A background search only marks the addresses and leaves the probing to the poll cycle, so it
// returns at once. The other kind polls the selected addresses one after another and returns when
// the last has been tried.
void TRebuildRSS::SearchDevices(bool background, uint8_t address) {
  if (background) {
    Addresses().UpdateAll([&](int a, TAddressRecord& r) {
      if (!Selected(a, address)) return;
      r.Absent = true;
      r.Weight = kSearchWeight;
      r.Key = 0;
      // Makes a device that stays silent unknown again instead of lost.
      r.Version = kVersionSearchMark;
    });
    // One rebuild after all marks are set; without it the new weights would not reach the
    // schedule.
    BuildPollSchedule();
    return;
  }
  for (int a = 1; a <= kMaxAddress; ++a) {
    if (!Selected(a, address)) continue;
    // Key and state are cleared before the poll, so an address that stays silent is left marked
    // lost, and only one that answers goes on to DetectDevice.
    SetSessionKey(a, 0);
    MarkAddressLost(a);
    if (ExchangeCommand(proto::StatusPoll(static_cast<uint8_t>(a)), true)) DetectDevice(a);
  }
}

TRebuildRSS::~TRebuildRSS() {
  // Ends the session while this class's members still exist; the handlers use listener_, which is
  // gone by the time the base destructor runs.
  DestroySession();
}

// The caller's transaction number is ignored and a fresh one drawn for each command, so numbering
// stays in one place. Ownership of progress passes on to the base.
int32_t TRebuildRSS::PutCommandToBuffer(uint32_t postHandle, int32_t msg, const TFrame& frame,
                                        uint8_t fast, const uint8_t* consoleWord,
                                        int64_t fullAddress, int32_t, int32_t decodeKind,
                                        uint8_t retries,
                                        std::unique_ptr<TSearchProgress> progress) {
  return TRSSession::PutCommandToBuffer(postHandle, msg, frame, fast, consoleWord, fullAddress,
                                        NextTransactionNumber(), decodeKind, retries,
                                        std::move(progress));
}

// The block is also kept as the template, so a later SetBaudRate changes the speed and keeps the
// other line parameters.
void TRebuildRSS::SetDCB(const DCB& block) {
  template_ = block;
  SetLineParameters(block);
}

void TRebuildRSS::SetBaudRate(int32_t baud) {
  // The requested speed counts in line mode 2 only: asking for 19200 in mode 1 still sets 9600.
  template_.BaudRate = LineMode() == 2 ? static_cast<uint32_t>(baud) : 9600;
  SetLineParameters(template_);
  platform::DebugTrace(Format("Set %d:%u", ComPort(), template_.BaudRate));
}

void TRebuildRSS::SetPriority(TLoopPriority p) {
  if (p != priority_) priority_ = p;
}

// StartSessionCipher and SetDeviceClock ask this before queuing, so no command is put for an
// address that is unknown, never polled, lost or absent.
bool TRebuildRSS::TakesCommands(int a) const {
  const uint8_t w = Weight(a);
  return w != kWeightUnknown && w != kWeightNeverPolled && w != kWeightLost && !IsAbsent(a);
}

// Weight and absence change within one Update. The key is left alone and the schedule is not
// rebuilt; both are up to the caller.
void TRebuildRSS::MarkAddressLost(int address) {
  if (address < 1 || address > kMaxAddress) return;
  Addresses().Update(address, [](TAddressRecord& r) {
    r.Weight = kWeightLost;
    r.Absent = true;
  });
}

// In line mode 1 the selected addresses become unknown and lose their keys, and the schedule
// follows. In mode 2 the console tables are reset as a whole, whatever the address.
void TRebuildRSS::ResetAddresses(uint8_t address) {
  if (LineMode() == 1) {
    Addresses().UpdateAll([&](int a, TAddressRecord& r) {
      if (!Selected(a, address)) return;
      r.Weight = kWeightUnknown;
      r.Version = kVersionReset;
      r.Key = 0;
    });
    BuildPollSchedule();
  } else if (LineMode() == 2) {
    ResetConsoleTables();
  }
}

void TRebuildRSS::ClearAddressCounters() {
  TExchangeCounters& c = Counters();
  c.Commands = 0;
  c.Transmissions = 0;
  c.FailedAttempts = 0;
  c.FailedCommands = 0;
  c.LineErrors = 0;
  c.Polls = 0;
  c.Unanswered = 0;
  c.RepeatedUnanswered = 0;
  // The console tables are reached under the session lock, as in AddConsoleDevice.
  std::lock_guard<std::recursive_mutex> lock(Lock());
  for (auto& k : Consoles().Counters) k.Clear();
}

// The address is also the index into the console tables, so 0 and numbers above kConsoles are
// refused. A console already there is overwritten and its counters start from zero.
bool TRebuildRSS::AddConsoleDevice(const TTpPKU& record) {
  const int a = record.Address;
  if (a < 1 || a > TConsoleTables::kConsoles) return false;
  {
    // The lock covers the table change only and is released before the identity is asked for.
    std::lock_guard<std::recursive_mutex> lock(Lock());
    Consoles().Consoles[a] = record;
    Consoles().Counters[a].Clear();
  }
  // Its identity, clock, key and device lists (what a console not answered
  // yet cannot take is asked again when the poll pass finds it).
  AskConsoleIdentity(static_cast<uint8_t>(a));
  return true;
}

void TRebuildRSS::StartSessionCipher(uint8_t address) {
  if (!Cipher()) return;
  if (LineMode() == 2) {
    // A key request to each answering console (0: all); a console found
    // renews its own key, not every console's.
    for (int c = 1; c <= TConsoleTables::kConsoles; ++c) {
      // Works on a local record; an address outside 1..kMaxAddress marks a slot to skip, as does a
      // lost console.
      const TTpPKU k = GetConsoleDevice(c);
      if (k.Address < 1 || k.Address > kMaxAddress || k.State == TTpPKU::kStateLost ||
          !Selected(k.Address, address))
        continue;
      SendConsoleRequest(proto::kConsoleKeyRequest, k.Address);
    }
    return;
  }
  if (LineMode() != 1) return;
  for (int a = 1; a <= kMaxAddress; ++a) {
    if (!Selected(a, address) || !TakesCommands(a)) continue;
    // The device emulator takes key 0: its answers stay plain.
    const uint8_t key = EmulatorMode() ? 0 : RandomByte(1, 250);
    // Each address gets its own random key, drawn from 1 up because 0 stands for plain exchange.
    // The key is only queued here, not stored with SetSessionKey.
    AddCommand(proto::KeySet(static_cast<uint8_t>(a), key));
  }
}

// On a console line the console is asked to take the clock. On a direct line the clock frame is
// queued for the address itself, and in other modes nothing happens.
void TRebuildRSS::SetDeviceClock(uint8_t address) {
  if (LineMode() == 2) {
    SendConsoleRequest(proto::kConsoleClockRequest, address);
    return;
  }
  if (LineMode() != 1) return;
  // A broadcast belongs to no single address, so the type and weight tests are passed over for it.
  if (address != proto::kBroadcast &&
      (GetDeviceType(address) == proto::kTypeNoClock || !TakesCommands(address)))
    return;
  AddCommand(proto::ClockFrame(address, Now(), proto::kClockLength, proto::kPlainSalt));
}

// Other line modes give an empty name.
std::string TRebuildRSS::GetLoopInterfaceName() const {
  switch (LineMode()) {
    case 1:
      return std::string("Обмен с приборами"_w);
    case 2:
      return std::string("ПКУ обмен с приборами"_w);
    default:
      return {};
  }
}

std::string TRebuildRSS::GetPriorityName() const {
  // The switch has no default, which lets a compiler warn when a priority is added without a name;
  // a value outside the enumeration falls through to the empty text.
  switch (priority_) {
    case TLoopPriority::lpCritPriority:
      return std::string("самый высокий"_w);
    case TLoopPriority::lpHighestPriority:
      return std::string("очень высокий"_w);
    case TLoopPriority::lpHighPriority:
      return std::string("высокий"_w);
    case TLoopPriority::lpNormalPriority:
      return std::string("нормальный"_w);
    case TLoopPriority::lpLowPriority:
      return std::string("низкий"_w);
    case TLoopPriority::lpLowestPriority:
      return std::string("очень низкий"_w);
    case TLoopPriority::lpLoopStoppedPriority:
      return std::string("почти остановленный"_w);
  }
  return {};
}

std::string TRebuildRSS::GetInterfaceName() const {
  return std::string(Settings().SmartPI ? "Q715"_w : "ПИ"_w);
}

}  // namespace kes::lines
