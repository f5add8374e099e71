// The line session object: construction, settings, the address tables, the
// line's opening and closing, the synchronous exchange and command entry.
#include "CoreComp/rssess.h"
#include "CoreComp/Protocol.h"

#include <chrono>
#include <thread>

#include "CoreComp/EmulatorLink.h"
#include "CoreComp/LineLog.h"
#include "CoreComp/LogFile.h"
#include "CoreComp/U_Q715_Ethernet.h"
#include "CoreComp/XRKestra.h"
#include "platform/Exception.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace kes::lines {

using namespace proto;

using platform::COMMTIMEOUTS;
using platform::DCB;
using platform::Exception;
using platform::Format;
using platform::HWND;
using platform::IsWindow;
using platform::LPARAM;
using platform::LRESULT;
using platform::Now;
using platform::QueryPerformanceFrequency;
using platform::SendMessage;
using platform::TDateTime;
using platform::TNamedMutex;
using platform::TRegDataType;
using platform::TRegistry;
using platform::TThreadPriority;
using platform::UINT;
using platform::WaitServingSends;
using platform::WPARAM;

namespace {

// How long a caller waits for the line to be free before it gives up on a
// synchronous exchange (the session thread holds it for one exchange only).
constexpr auto kLineWait = std::chrono::seconds(10);
// A device silent at one attempt gets this much more read time (ms) at the
// next, in case it was only slow.
constexpr uint32_t kSilenceExtraReadMs = 80;

// Command ids of all sessions of the process.
std::atomic<int32_t> g_commandId{0};
// The last number counted before the sequence starts again at 0.
constexpr int32_t kCommandIdWrap = 20000000;

// Zero asks for the next number; a given number is used as it is and also moves the counter. After
// a given 500 the next call with 0 returns 501, and after 20000000 it returns 0. The results of
// counting up to the wrap are not negative, so they stay apart from the -1 that PutCommandToBuffer
// returns for a refusal.
int32_t NextCommandId(int32_t given) {
  if (given != 0) {
    g_commandId.store(given);
    return given;
  }
  int32_t cur = g_commandId.load();
  int32_t next;
  // A failed exchange reloads cur, so next is worked out again from the number another thread has
  // just stored. Two threads counting at the same moment therefore get different ids.
  do {
    next = cur == kCommandIdWrap ? 0 : cur + 1;
  } while (!g_commandId.compare_exchange_weak(cur, next));
  return next;
}

struct TypeName {
  int code;
  std::string_view name;
};

// The codes have gaps (17, 18, 21, 23, 27 and 32), so an entry is found by its code and not by its
// position. Code 17, for example, ends in the "unknown type" text of DeviceTypeName.
constexpr TypeName kTypeNames[] = {
    {0, "Q715"_w},           {1, "Trivon-20"_w},       {2, "Trivon-20П"_w},
    {3, "Q715-СП1"_w},       {4, "Q715-4"_w},          {5, "ГЛМ"_w},
    {6, "Trivon-ВК4-04"_w},  {7, "Q715-К"_w},          {8, "Q715-ИТ"_w},
    {9, "Q715-КДЛ"_w},       {10, "Q715-БИ"_w},        {11, "Trivon-20 сер. 02"_w},
    {12, "Q715-ECO"_w},      {13, "Q715-КС"_w},        {14, "Q715-АСПТ"_w},
    {15, "Q715-КПБ"_w},      {16, "Q715-2"_w},         {19, "ЭРК-Кестра"_w},
    {20, "Горвен"_w},        {22, "Q715-ПТ"_w},        {24, "ЭРК-4С"_w},
    {25, "Кумбра-3Н"_w},     {26, "Trivon-20М"_w},     {28, "Q715-БИ исп. 01"_w},
    {29, "Q715-Ethernet"_w}, {30, "Горвен исп. 01"_w}, {31, "Q715-ADEM"_w},
    {33, "ЯЛК-12 RS"_w},     {34, "Trivon-10"_w},
};

// True for the address of a single device; 0, the broadcast, is outside the range.
bool ValidAddress(int a) {
  return a >= 1 && a <= TRSSession::kMaxAddress;
}

}  // namespace

// Parity 0 is no parity and StopBits 0 is one stop bit in the Windows control block. The flow
// control flags are left at their initial values.
DCB LineBlockTemplate() {
  DCB d{};
  d.DCBlength = 28;
  d.BaudRate = 9600;
  d.fBinary = true;
  d.ByteSize = 8;
  d.Parity = 0;
  d.StopBits = 0;
  d.XonLim = 2048;
  d.XoffLim = 512;
  d.XonChar = 0x11;
  d.XoffChar = 0x13;
  return d;
}

std::string DeviceTypeName(int code) {
  for (const auto& t : kTypeNames)
    if (t.code == code) return std::string(t.name);
  return Format(std::string("Неизвестный тип (%d)"_w).c_str(), code);
}

TRSSession::TRSSession() {
  Construct(0);
}

TRSSession::TRSSession(HWND window) {
  Construct(window);
}

// The order matters: the port number is set before CreateTransport, which looks up the registry
// key of that port. The thread comes last, since it is handed this object and works on the console
// tables and the transport made before it.
void TRSSession::Construct(HWND window) {
  std::random_device seed;
  rng_.seed(seed());
  comPort_ = 1;
  CreateTransport();
  lastTransmission_ = 0;
  retries_ = 5;
  retriesKeyClock_ = 15;
  // 9600 baud, 8N1, binary, no flow control.
  SetLineParameters(LineBlockTemplate());
  lineMode_ = 1;
  // The first session of the machine would open the RS-485 kernel driver;
  // there is none here, so every exchange goes through the transport.
  driverMutex_ = std::make_unique<TNamedMutex>("MutexKESTRA485");
  counterFrequency_ = QueryPerformanceFrequency();
  settings_.DeviceTimeout = 15;
  ResetSession();
  rs485Mutex_ = std::make_unique<TNamedMutex>("KESTRA_RS485_MUTEX");
  kestraMutex_ = std::make_unique<TNamedMutex>("KESTRA");
  emulatorMode_ = TNamedMutex::Exists("MIMORA");
  if (emulatorMode_)
    LineLog(
        "the named mutex MIMORA exists: the line exchanges its frames with the device emulator");
  work_ = false;
  window_ = window;
  idle_ = false;
  searchCursor_ = 1;
  consoles_ = std::make_unique<TConsoleTables>();
  consoles_->Clear();
  statisticsReady_ = false;
  thread_ = std::make_unique<TRSSessionThread>(static_cast<ILineTurns*>(this));
  if (window) thread_->SetPriority(TThreadPriority::tpTimeCritical);
}

TRSSession::~TRSSession() {
  // A virtual call from this destructor runs this class's version, because the derived part is
  // already gone. After an earlier explicit DestroySession the null check on thread_ skips the
  // part that ends the thread.
  DestroySession();
}

// Work goes off first, then the thread is told to end and woken so that it sees the request. The
// queue belongs to the thread, so the records left in it are answered only once the thread has
// ended and the port is closed.
void TRSSession::DestroySession() {
  SetWork(false);
  if (thread_) {
    thread_->Terminate();
    thread_->WakeUp();
    // The wait serves sends from other threads, because the session thread may itself be inside a
    // SendMessage to a window of this thread; a plain join would then block both.
    if (!thread_->WaitForServingSends(kThreadEndWaitMs)) {
      LineLog(Format("COM%d: the line thread has not ended after %d ms; still waiting", ComPort(),
                     kThreadEndWaitMs));
      // The second wait has no limit: destroying the session under a running thread would leave it
      // working on freed members.
      thread_->WaitForServingSends(-1);
    }
    thread_.reset();
  }
  ClosePort();
  mimora2_.reset();
  AnswerLeftRecords();
  // A synchronous request still waiting gets its last answer too.
  CancelPendingRequest(0);
  pendingWindow_.reset();
}

bool TRSSession::OnSessionThread() const {
  return thread_ && thread_->ThreadId() == std::this_thread::get_id();
}

void TRSSession::CheckWork() {
  if (!work_) throw ELoopThreadException();
}

// Takes the line for the session thread, or throws ELoopThreadException to end its turn. The 20 ms
// tries let a blocked thread notice Work going off or its own termination. A second call while the
// line is held returns at once, so holds do not nest and one ReleaseLine ends them.
void TRSSession::AcquireLine() {
  if (lineHeld_) return;
  for (;;) {
    if (!work_ || (thread_ && thread_->Terminated())) throw ELoopThreadException();
    if (line_.try_lock_for(std::chrono::milliseconds(20))) {
      // Work may have gone off between the check above and the lock. SetWork clears work_ before
      // it tests the line, so without this second look the thread could start an exchange after
      // SetWork(false) had found the line free and returned.
      if (!work_) {
        line_.unlock();
        throw ELoopThreadException();
      }
      lineHeld_ = true;
      return;
    }
  }
}

void TRSSession::ReleaseLine() {
  if (!lineHeld_) return;
  lineHeld_ = false;
  line_.unlock();
}

// --- Settings --------------------------------------------------------------

void TRSSession::ReadLineSettings() {
  // Starting from the defaults means that a value deleted from the registry since the last read
  // returns to its default.
  settings_ = TLineSettings{};
  try {
    TRegistry reg;
    if (!reg.OpenKey(kLinesKey, true)) return;
    // The result says whether the value exists, not whether it was usable. A value of the wrong
    // type also gives true, so the write-back of defaults below does not overwrite it.
    auto readInt = [&reg](const char* name, TShared<int32_t>& value) {
      if (!reg.ValueExists(name)) return false;
      if (reg.GetDataType(name) != TRegDataType::rdInteger) {
        LineLog(
            Format("%s\\%s: not an integer, the default %d stays", kLinesKey, name, value.Load()));
        return true;
      }
      value = reg.ReadInteger(name);
      return true;
    };
    TLineSettings& s = settings_;
    readInt("IntervalTimeout", s.IntervalTimeout);
    readInt("TimeoutMultiplier", s.TimeoutMultiplier);
    readInt("TimeoutConstant", s.TimeoutConstant);
    readInt("TotalWriteConstant", s.TotalWriteConstant);
    readInt("CmdIntervalTimeout", s.CmdIntervalTimeout);
    readInt("CmdTimeoutMultiplier", s.CmdTimeoutMultiplier);
    readInt("CmdTimeoutConstant", s.CmdTimeoutConstant);
    readInt("CmdTotalWriteConstant", s.CmdTotalWriteConstant);
    // A stored value below 4 is raised in memory only: a stored 2 is used as 4 and the registry
    // keeps 2. When the value is missing, 4 is written to the registry, while this session goes on
    // with the default from TLineSettings.
    if (readInt("StartTimeout", s.StartTimeout)) {
      if (s.StartTimeout <= 4) s.StartTimeout = 4;
    } else {
      reg.WriteInteger("StartTimeout", 4);
    }
    if (!readInt("TailInUS", s.TailInUS)) reg.WriteInteger("TailInUS", 400);
    readInt("StopBits", s.StopBits);
    readInt("PauseFromSession", s.PauseFromSession);
    // AllPause, like SmartPI and NoTime below, is switched on by the mere presence of the value; a
    // stored 0 switches it on too.
    s.AllPause = reg.ValueExists("AllPause");
    readInt("PauseTotalCommand", s.PauseTotalCommand);
    readInt("ConfirmationTimeOut", s.ConfirmationTimeOut);
    if (s.ConfirmationTimeOut < 2) s.ConfirmationTimeOut = 2;
    s.SmartPI = reg.ValueExists("SmartPI");
    // readInt fills integers, so the two switches stored as numbers pass through a local one. A
    // missing value or one of the wrong type leaves 0, which is off.
    TShared<int32_t> oneWrite = 0;
    readInt("IsOneWriteFile", oneWrite);
    s.IsOneWriteFile = oneWrite != 0;
    readInt("DeviceTimeout", s.DeviceTimeout);
    readInt("SecLostDevice", s.SecLostDevice);
    s.NoTime = reg.ValueExists("NoTime");
    readInt("CmdChecked", s.CmdChecked);
    TShared<int32_t> log = 0;
    readInt("LogCommand", log);
    s.LogCommand = log != 0;
  } catch (const Exception& e) {
    // An unreadable store or a write-back that failed: what was read stays,
    // the rest keeps its default.
    LineLog(std::string("line settings: ") + e.what());
  }
}

void TRSSession::ResetSession() {
  {
    // The session lock covers the closing alone. The address table and the schedule have locks of
    // their own, taken one after the other here and not nested.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (transport_) transport_->Close();
  }
  table_.UpdateAll([](int, TAddressRecord& r) {
    r.Weight = kWeightUnknown;
    r.Type = kTypeUnknown;
    r.Version = 0;
    r.Key = 0;
  });
  if (!settingsFromOutside_) ReadLineSettings();
  std::lock_guard<std::mutex> lock(scheduleLock_);
  schedule_.ResetCycleTotal();
}

// The search slot is no address: its weight is the schedule's.
uint16_t TRSSession::GetDeviceType(int a) const {
  return table_.Type(a);
}
void TRSSession::SetDeviceType(int a, uint16_t code) {
  table_.SetType(a, code);
}
uint32_t TRSSession::GetVersion(int a) const {
  return table_.Version(a);
}
void TRSSession::SetVersion(int a, uint32_t v) {
  table_.SetVersion(a, v);
}
uint8_t TRSSession::Weight(int a) const {
  if (a == TPollSchedule::kSearchSlot) {
    std::lock_guard<std::mutex> lock(scheduleLock_);
    return schedule_.SearchWeight();
  }
  return table_.Weight(a);
}
// Nothing here rebuilds the schedule; BuildPollSchedule derives the slots from the weights.
void TRSSession::SetWeight(int a, uint8_t w) {
  if (a == TPollSchedule::kSearchSlot) {
    std::lock_guard<std::mutex> lock(scheduleLock_);
    schedule_.SetSearchWeight(w);
    return;
  }
  table_.SetWeight(a, w);
}
uint8_t TRSSession::SessionKey(int a) const {
  return table_.Key(a);
}
void TRSSession::SetSessionKey(int a, uint8_t key) {
  table_.SetKey(a, key);
}
bool TRSSession::IsAbsent(int b) const {
  return table_.Absent(b);
}
void TRSSession::SetAbsent(int b, bool absent) {
  table_.SetAbsent(b, absent);
}
TDateTime TRSSession::LastAnswerTime(int a) const {
  return table_.LastAnswer(a);
}
uint32_t TRSSession::FailureCount(int a, int which) const {
  return table_.Failures(a, which);
}
// An open port is not reconfigured; the block reaches a serial line at the next OpenPort, which
// ExchangeCommand calls before its exchange. The rate is kept a second time so that timing code
// can read it without the session lock.
void TRSSession::SetLineParameters(const DCB& block) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  dcb_ = block;
  baudRate_ = block.BaudRate;
}
// These are repeats after the first attempt: ExchangeCommand makes one attempt more, so 5 allows 6
// and 15 allows 16.
void TRSSession::SetRetryCounts(uint16_t ordinary, uint16_t keyAndClock) {
  retries_ = ordinary;
  retriesKeyClock_ = keyAndClock;
}

// Both ends are included. The caller keeps lo <= hi and both within 0..255, since the result is
// cut to one byte.
uint8_t TRSSession::RandomByte(int lo, int hi) {
  // Salts come from the line's user, keys from the main thread.
  std::lock_guard<std::mutex> lock(rngLock_);
  return static_cast<uint8_t>(std::uniform_int_distribution<int>(lo, hi)(rng_));
}

// --- The line ----------------------------------------------------------------

void TRSSession::CreateTransport() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // transport_ is null from here until the choice below; the session lock keeps OpenPort and
  // IsPortClosed, which use it unchecked, out of that gap.
  transport_.reset();
  std::string lineKind, portKind;
  try {
    TRegistry reg;
    if (reg.OpenKey(kLinesKey, true) && reg.GetDataType("WORKTYPE") == TRegDataType::rdString)
      lineKind = reg.ReadString("WORKTYPE");
    // The line-wide setting wins: the port's own key, ending in \PORT3 for COM3, is looked at only
    // when the line-wide value does not already choose the XML-RPC transport.
    if (lineKind != "ObmenXMLRPC" &&
        reg.OpenKey(std::string(kLinesKey) + "\\PORT" + std::to_string(ComPort()), true) &&
        reg.GetDataType("WORKTYPE") == TRegDataType::rdString)
      portKind = reg.ReadString("WORKTYPE");
  } catch (const Exception& e) {
    LineLog(std::string("line transport: ") + e.what());
  }
  // Missing, unreadable or unknown settings end in the COM port transport. Kind 1 belongs to the
  // Ethernet converter and makes OpenPort skip the serial settings.
  if (lineKind == "ObmenXMLRPC") {
    transport_ = std::make_unique<TXRKestra>(this);
    transportKind_ = 0;
  } else if (portKind == "ObmenEthernet") {
    transport_ = std::make_unique<TEthernetKestra>(this);
    transportKind_ = 1;
  } else {
    transport_ = std::make_unique<TComKestra>(this);
    transportKind_ = 0;
  }
}

// Takes ownership and does not open the new transport, which must not be null. A later SetComPort
// replaces it with the one the registry names.
void TRSSession::SetTransport(std::unique_ptr<TCommKestraAbstract> transport, uint8_t kind) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  transport_ = std::move(transport);
  transportKind_ = kind;
}

// Closes first even when the port is open, so each call applies the current control block and
// timeouts. Failure is read from the transport's state after Open.
bool TRSSession::OpenPort() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  transport_->Close();
  // Windows opens ports above COM9 only through the device prefix, so port 12 becomes \\.\COM12
  // and port 3 stays COM3.
  std::string name = (ComPort() > 9 ? "\\\\.\\COM" : "COM") + std::to_string(ComPort());
  transport_->Open(name);
  if (transport_->IsClosed()) return false;
  if (transportKind_ != 1) {
    DCB current;
    transport_->GetCommState(current);
    transport_->SetCommState(dcb_);
    transport_->GetCommState(current);
    transport_->SetupComm(300, 0);
    COMMTIMEOUTS t;
    transport_->GetCommTimeouts(t);
    // Windows limits a whole read to the multiplier times the requested bytes plus the constant:
    // with 2 and 50, a read of 20 bytes ends within 90 ms. The write multiplier of 0 makes the
    // write limit independent of the length.
    t.ReadIntervalTimeout = static_cast<uint32_t>(settings_.CmdIntervalTimeout);
    t.ReadTotalTimeoutMultiplier = static_cast<uint32_t>(settings_.CmdTimeoutMultiplier);
    t.ReadTotalTimeoutConstant = static_cast<uint32_t>(settings_.CmdTimeoutConstant);
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = static_cast<uint32_t>(settings_.TotalWriteConstant);
    transport_->SetCommTimeouts(t);
  }
  return true;
}

void TRSSession::ClosePort() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (transport_) transport_->Close();
}

bool TRSSession::IsPortClosed() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return transport_->IsClosed();
}

void TRSSession::SetComPort(int port) {
  if (port == ComPort()) return;
  if (port < 1 || port > kMaxAddress) {
    // Falling back to port 1 could put two sessions on one line.
    LineLog(Format("COM%d: port number %d refused, the line stays on COM%d", ComPort(), port,
                   ComPort()));
    return;
  }
  {
    // The pause covers the closing, the new number and the new transport, in that order, because
    // CreateTransport reads ComPort() to find the port's key. The block ends before OnPortChanged,
    // so the handler runs with Work back in its former state.
    const TWorkPause pause(*this);
    ClosePort();
    comPort_ = port;
    CreateTransport();
  }
  if (OnPortChanged) OnPortChanged(port);
}

void TRSSession::SetWork(bool on) {
  // A repeated call does nothing, which lets TWorkPause nest: an inner pause finds Work off and
  // leaves it off, and the outermost one restores it. A second "off" also returns without waiting
  // for the line.
  if (on == work_) return;
  if (on) {
    work_ = true;
    if (thread_) {
      // Set before the thread is resumed and woken, so that its first turn already sees the mark.
      thread_->FirstCycle = true;
      thread_->SetPriority(TThreadPriority::tpTimeCritical);
      thread_->Resume();
      thread_->IdleMode = false;
      thread_->WakeUp();
    }
    return;
  }
  // Cleared before the wait, so that AcquireLine and CheckWork end the thread's turn. The session
  // thread itself must not wait here, as it could be waiting for a line it holds.
  work_ = false;
  if (thread_ && !thread_->Suspended() && !OnSessionThread()) {
    // The thread gives the line up between exchanges and for every
    // notification; meanwhile the sends of other threads to this thread's
    // windows are served, so nobody waits for a thread that waits for us.
    const bool free = WaitServingSends(
        [this] {
          // The line is only tested, not kept. It stays free of the session thread afterwards
          // because AcquireLine refuses while Work is off.
          if (!line_.try_lock()) return false;
          line_.unlock();
          return true;
        },
        kWorkOffWaitMs);
    if (!free)
      LineLog(Format("COM%d: the line thread kept the line for %d ms after Work off", ComPort(),
                     kWorkOffWaitMs));
  }
  if (thread_) thread_->IdleMode = true;
}

LRESULT TRSSession::Notify(UINT msg, WPARAM wParam, LPARAM lParam) {
  return NotifyWindow(window_, msg, wParam, lParam);
}

LRESULT TRSSession::NotifyWindow(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (window == 0 || !IsWindow(window)) return 0;
  idle_ = true;
  if (!OnSessionThread()) return SendMessage(window, msg, wParam, lParam);
  // The handler may switch Work off or use the line itself: the line is
  // free while it runs, and taken back (if Work is still on) afterwards.
  const bool held = lineHeld_;
  ReleaseLine();
  LRESULT r = SendMessage(window, msg, wParam, lParam);
  // Throws when the handler has switched Work off, so the code after a notification may not run in
  // the session thread. Inside OffTheLine the line is not held, so a series of notifications is
  // not cut short here.
  if (held) AcquireLine();
  return r;
}

// --- Synchronous exchange ------------------------------------------------------

bool TRSSession::ExchangeCommand(const TFrame& frame, bool answerWanted, bool noConfirmation) {
  // Cleared before the checks, so a refused or failed exchange does not leave the answer of an
  // earlier one.
  lastCommandAnswer_.Clear();
  // On a console line the exchange is a synchronous console request, which
  // needs the callback and descriptor of the other overload; a line in
  // another mode has no direct exchange.
  if (lineMode_ != 1) return false;
  if (frame.Length() < kMinRequest || frame[kAddressAt] > kMaxAddress) return false;
  const TWorkPause pause(*this);
  std::unique_lock<TLineLock> line(line_, std::defer_lock);
  if (!line.try_lock_for(kLineWait)) {
    LineLog(Format("COM%d: the line stayed busy; synchronous exchange not made", ComPort()));
    return false;
  }
  // The port is opened anew for the exchange; with the emulator the transport stays unopened.
  if (!emulatorMode_ && !OpenPort()) return false;
  ++counters_.Commands;
  const uint8_t command = frame[kCommandAt];
  const bool keyOrClock = command == kKeySet || command == kClock;
  const int retries = keyOrClock ? retriesKeyClock_ : retries_;
  TRetryRules rules;
  rules.attempts = retries + 1;
  rules.answerWanted = answerWanted;
  rules.noConfirmation = noConfirmation;
  rules.fullWait = true;
  rules.broadcast = TBroadcastEnd::WhenWritten;
  // A command that fails after all attempts raises the device's failure counts by the number of
  // repeats, so by 5 with the ordinary count of 5.
  rules.failurePenalty = static_cast<uint32_t>(retries);
  rules.countFailedCommand = true;
  const TExchangeOutcome out = RetryExchange(frame, rules);
  // Released before the event is sent below, so that its handler can use the line. Work stays
  // paused until the function returns.
  line.unlock();
  // A broadcast gets no answer, so a written one succeeds here before the answer is checked, even
  // when the caller wanted one.
  if (frame[kAddressAt] == kBroadcast && out.ok) return true;
  bool ok = out.ok;
  // The answer is kept even if the exchange failed: a key set echoed with the wrong key gives
  // false, yet LastCommandAnswer() shows what the device sent. An answer below the minimum length
  // turns a success into a failure.
  if (answerWanted) {
    if (out.answer.Length() >= kMinAnswer) {
      lastCommandAnswer_ = out.answer;
      // An event is reported when it was confirmed: one left unconfirmed
      // stays at the device, which gives it again.
      if (IsEventAnswer(out.answer[kAnswerAt]) && !noConfirmation && !listenOnly_) {
        ++counters_.Events;
        TFrame event = out.answer;
        NotifyRecord<kMsgSessionNotify, kNotifyEvent>(event);
      }
    } else {
      ok = false;
    }
  }
  return ok;
}

// Repeats the frame until an attempt succeeds or the attempts run out. The address table hears of
// the final result alone: two silent attempts followed by a good one count as answered.
TRSSession::TExchangeOutcome TRSSession::RetryExchange(const TFrame& frame,
                                                       const TRetryRules& rules) {
  TExchangeOutcome out;
  const uint8_t address = frame[kAddressAt];
  const uint8_t command = frame[kCommandAt];
  const uint8_t expectedKey = frame[kKeyAt];  // looked at for a key set only
  // 0 gives no read time of its own. The extra time does not add up: with a constant of 100 ms it
  // becomes 180 after the first silence and stays 180 for later attempts.
  uint32_t readTime = 0;
  for (int attempt = 0; attempt < rules.attempts && !out.ok; ++attempt) {
    if (rules.whileWorking && !work_) break;
    if (settings_.LogCommand) LogExchangeRequest(ComPort(), frame);
    // The caller's frame is prepared again for each attempt and is itself left unchanged. No value
    // means the exchange failed; an empty frame means it was sent and no answer was expected.
    const std::optional<TFrame> sent =
        TransmitFrame(PrepareFrameCipher(frame), rules.answerWanted, rules.noConfirmation, readTime,
                      rules.fullWait);
    out.answer = sent.value_or(TFrame{});
    if (address == kBroadcast && rules.broadcast == TBroadcastEnd::AfterFirstAttempt) {
      out.ok = sent.has_value();
      return out;
    }
    ++counters_.Transmissions;
    // A written broadcast leaves before the result is entered in the address table, since address
    // 0 is no device. One that could not be written is tried again.
    if (address == kBroadcast && sent) {
      out.ok = true;
      return out;
    }
    if (settings_.LogCommand && (sent || rules.logUnsentAnswer))
      LogExchangeAnswer(ComPort(), out.answer);
    out.ok = AttemptSucceeded(sent, rules.answerWanted, address, command, expectedKey);
    if (!out.ok) ++counters_.FailedAttempts;
    // After an attempt without an answer the next one waits 80 ms longer.
    if (rules.longerReadAfterSilence && out.answer.Empty())
      readTime = static_cast<uint32_t>(settings_.CmdTimeoutConstant) + kSilenceExtraReadMs;
  }
  if (out.ok) {
    table_.Answered(address, Now());
  } else {
    if (rules.countFailedCommand) ++counters_.FailedCommands;
    table_.Failed(address, rules.failurePenalty);
  }
  return out;
}

bool TRSSession::AttemptSucceeded(const std::optional<TFrame>& sent, bool answerWanted,
                                  uint8_t address, uint8_t command, uint8_t expectedKey) {
  if (!sent) return false;
  // Written is all that can be known of a frame that gets no answer; it is
  // not repeated.
  if (!answerWanted) return true;
  const TFrame& answer = *sent;
  if (answer.Empty()) return false;
  // Any other answer to a key set ends the repeats as a success, but no key is stored for the
  // device then.
  if (command != kKeySet || answer[kAnswerAt] != kKeySetAnswer) return true;
  // A key is agreed only when the device echoes it.
  if (answer[kKeyEchoAt] != expectedKey) return false;
  SetSessionKey(address, expectedKey);
  return true;
}

// --- Command entry ---------------------------------------------------------------

bool TRSSession::ClockFrameAllowed(int a) const {
  // Broadcasts pass before the NoTime switch is looked at, so the switch stops clock frames to
  // single devices only.
  if (!ValidAddress(a)) return true;
  if (settings_.NoTime) return false;
  // One copy of the record, so that type and version belong together even while another thread
  // updates the table.
  const TAddressRecord r = table_.Get(a);
  if (r.Type == kTypeNoClock) return false;
  // Older firmware of type 2 takes no clock frame.
  return !(r.Type == kTypeOldClock && r.Version < kClockFromVersion);
}

// Queues for one attempt, with a counted id and no window to answer. On a direct line the console
// word is ignored and an absent device is refused; on a console line the word must name a console
// in service. The session lock is recursive, so PutCommandToBuffer can take it again.
bool TRSSession::AddCommand(const TFrame& frame, const uint8_t* consoleWord) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (lineMode_ == 1) {
    if (frame.Empty() || table_.Absent(frame[kAddressAt]) || frame.Length() < kMinCommand)
      return false;
    if (frame[kCommandAt] == kClock && !ClockFrameAllowed(frame[kAddressAt])) return false;
    return PutCommandToBuffer(0, 0, frame, 0, nullptr, -1, 0, 0, 1, nullptr) != -1;
  }
  if (lineMode_ == 2) {
    const uint8_t console = consoleWord ? consoleWord[kConsoleWordAddressAt] : 0;
    if (console == 0 || console > kMaxAddress || frame.Empty()) return false;
    if (!consoles_->Consoles[console].InService) return false;
    return PutCommandToBuffer(0, 0, frame, 0, consoleWord, -1, 0, 0, 1, nullptr) != -1;
  }
  return false;
}

int32_t TRSSession::PutCommandToBuffer(uint32_t postHandle, int32_t msg, const TFrame& frame,
                                       uint8_t fast, const uint8_t* consoleWord,
                                       int64_t fullAddress, int32_t commandId, int32_t decodeKind,
                                       uint8_t retries, std::unique_ptr<TSearchProgress> progress) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (consoleWord && consoleWord[kConsoleWordAddressAt] == 0) return -1;
  // Checked before an id is drawn, so a refused command uses up no number. Its progress descriptor
  // is freed with the parameter.
  if (intake_.size() >= kMaxIntake) {
    LineLog(Format("COM%d: %zu commands wait for the line; command refused", ComPort(),
                   intake_.size()));
    return -1;
  }
  const int32_t id = NextCommandId(commandId);
  TLoopMessage r;
  r.InUse = 1;
  r.PostHandle = postHandle;
  r.Msg = msg;
  r.Fast = fast;
  r.FullAddress = fullAddress;
  r.DecodeKind = decodeKind;
  r.Retries = retries;
  r.Progress = std::move(progress);
  r.WParam = id;
  r.Data = frame;
  if (!consoleWord) {
    if (frame.Length() > kMinCommand) r.Command = frame[kCommandAt];
  } else {
    // The low byte of the GUID ties the record to its console; CompleteWithoutConsole later clears
    // out the records where it is 0.
    r.GUID = consoleWord[kConsoleWordAddressAt];
    r.ConsoleAddress = consoleWord[kConsoleWordAddressAt];
    r.ConsoleType = consoleWord[kConsoleWordKindAt];
    // Only a relayed frame carries a device command; for other request kinds the command field
    // keeps its initial value.
    if (r.ConsoleType == kConsoleRelayKind && frame.Length() > kConsoleDataAt)
      r.Command = frame[kConsoleCommandAt];
  }
  PushIntake(std::move(r));
  ++outstanding_;
  if (settings_.LogCommand)
    TLogFile::WriteLine(kCommandBufferLog,
                        Format(std::string("Команда %d  помещена в буфер Всего:%d"_w).c_str(), id,
                               outstanding_.load()));
  return id;
}

// The lock is held just for the swap, so threads that queue commands do not wait while the batch
// is worked off. The records still count as outstanding.
std::vector<TLoopMessage> TRSSession::TakeIntake() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::vector<TLoopMessage> out;
  out.swap(intake_);
  return out;
}

}  // namespace kes::lines
