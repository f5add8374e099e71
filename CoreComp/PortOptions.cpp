// The options of each port: read from and written back to the registry, applied to its session.
#include "CoreComp/PortOptions.h"

#include <climits>

#include "CoreComp/LineLog.h"
#include "platform/Exception.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace kes::lines {

using platform::DCB;
using platform::Exception;
using platform::Format;
using platform::TRegDataType;
using platform::TRegistry;

namespace {

using TV = TTimeConstantPortProperty;

// One row per timing value. `raisesChange` makes Set call OnChange after storing the value;
// `writtenBack` lets WriteBack put a changed value into the registry. `field` points to the
// session setting that Set writes.
struct TTimeInfo {
  const char* name;
  const char* registryName;
  int32_t def;
  TShared<int32_t> TLineSettings::*field;
  bool raisesChange;
  bool writtenBack;
};

// Indexed directly by TValue, so a new row must stand at the position of its enumerator. The two
// names differ only for ConfirmationConstant, which is stored as "ConfirmationTimeOut".
constexpr TTimeInfo kTime[TV::kValues] = {
    {"CmdIntervalTimeout", "CmdIntervalTimeout", 0, &TLineSettings::CmdIntervalTimeout, true, true},
    {"CmdTimeoutConstant", "CmdTimeoutConstant", 600, &TLineSettings::CmdTimeoutConstant, true,
     true},
    {"CmdTimeoutMultiplier", "CmdTimeoutMultiplier", 0, &TLineSettings::CmdTimeoutMultiplier, true,
     true},
    {"IntervalTimeout", "IntervalTimeout", 0, &TLineSettings::IntervalTimeout, true, true},
    {"TimeoutConstant", "TimeoutConstant", 30, &TLineSettings::TimeoutConstant, true, true},
    {"TimeoutMultiplier", "TimeoutMultiplier", 0, &TLineSettings::TimeoutMultiplier, true, true},
    {"TotalWriteConstant", "TotalWriteConstant", 1000, &TLineSettings::TotalWriteConstant, false,
     true},
    {"CmdTotalWriteConstant", "CmdTotalWriteConstant", 1000, &TLineSettings::CmdTotalWriteConstant,
     false, true},
    {"PauseTotalCommand", "PauseTotalCommand", 0, &TLineSettings::PauseTotalCommand, false, false},
    {"TailInUs", "TailInUs", 400, &TLineSettings::TailInUS, true, true},
    {"StartTimeout", "StartTimeout", 4, &TLineSettings::StartTimeout, true, true},
    {"ConfirmationConstant", "ConfirmationTimeOut", 2, &TLineSettings::ConfirmationTimeOut, false,
     true},
    {"PauseFromSession", "PauseFromSession", 0, &TLineSettings::PauseFromSession, false, false},
};

constexpr int32_t kMinStartTimeout = 4;       // ms; the devices need the pause
constexpr int32_t kMinConfirmationPause = 2;  // ms

// These texts are what WriteBack stores and LoadFromRegistry recognises; changing one here alone
// would make the stored choice load as STANDARTPI.
std::string PiText(TInterfacePI v) {
  switch (v) {
    case TInterfacePI::pii7520:
      return std::string("Q715-ПИ"_w);
    case TInterfacePI::piQ715END_TO_END:
      return "END_TO_END_Q715";
    default:
      return "STANDARTPI";
  }
}

std::string LoopText(TLoopInterface v) {
  return v == TLoopInterface::loopPKU ? "PKUINTERFACE1_0" : "STANDART";
}

// Upper case of the Latin letters only, as the stored texts are compared.
std::string LatinUpper(std::string s) {
  // Bytes outside a..z stay as they are, so the Cyrillic part of "Q715-ПИ" is compared unchanged
  // while "end_to_end_q715" still matches.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Reads the values of one port key, each with its default when it is absent,
// of the wrong kind or out of range (the last two with a log line).
class TPortKeyReader {
 public:
  TPortKeyReader(TRegistry& reg, std::string key) : reg_(reg), key_(std::move(key)) {}
  // Both bounds are inclusive, and negative values are refused unless the caller passes a lower
  // `lo`. The default itself is not checked against the range.
  int32_t Int(const char* name, int32_t def, int32_t lo = 0, int32_t hi = INT32_MAX) {
    if (!reg_.ValueExists(name)) return def;
    if (reg_.GetDataType(name) != TRegDataType::rdInteger) {
      LineLog(Format("%s\\%s: not an integer, the default %d is used", key_.c_str(), name, def));
      return def;
    }
    const int32_t v = reg_.ReadInteger(name);
    if (v < lo || v > hi) {
      LineLog(
          Format("%s\\%s: %d is out of range, the default %d is used", key_.c_str(), name, v, def));
      return def;
    }
    return v;
  }
  std::string Text(const char* name, const char* def) {
    if (!reg_.ValueExists(name)) return def;
    if (reg_.GetDataType(name) != TRegDataType::rdString) {
      LineLog(Format("%s\\%s: not a string, the default \"%s\" is used", key_.c_str(), name, def));
      return def;
    }
    return reg_.ReadString(name);
  }
  bool Exists(const char* name) { return reg_.ValueExists(name); }

 private:
  TRegistry& reg_;
  // Used for the log lines only; the values are read from whatever key `reg_` has open.
  std::string key_;
};

}  // namespace

// --- Timing values -------------------------------------------------------------

const char* TTimeConstantPortProperty::Name(TValue v) {
  return kTime[v].name;
}
const char* TTimeConstantPortProperty::RegistryName(TValue v) {
  return kTime[v].registryName;
}
int32_t TTimeConstantPortProperty::Default(TValue v) {
  return kTime[v].def;
}

// The defaults go into `values_` first, because Set does nothing without a session and Get must
// still have an answer. With a session they are then pushed into its settings, except three values
// whose session fields are left untouched until a load sets them.
TTimeConstantPortProperty::TTimeConstantPortProperty(TRebuildRSS* session) : session_(session) {
  for (int v = 0; v < kValues; ++v) values_[v] = kTime[v].def;
  if (!session_) return;
  for (int v = 0; v < kValues; ++v)
    if (v != ConfirmationConstant && v != PauseTotalCommand && v != PauseFromSession)
      Set(static_cast<TValue>(v), kTime[v].def);
  values_[PauseFromSession] = 0;
  session_->SetSettingsFromOutside(true);
}

// Without a session the value is dropped altogether: neither the settings nor `values_` change.
void TTimeConstantPortProperty::Set(TValue v, int32_t value) {
  if (!session_ || v < 0 || v >= kValues) return;
  TLineSettings& s = session_->Settings();
  if (v == ConfirmationConstant) {
    // A pause of 0 or 1 becomes 2. `values_` takes the raised figure, so Get reports what is in
    // effect rather than what was asked.
    s.ConfirmationTimeOut = value < kMinConfirmationPause ? kMinConfirmationPause : value;
    values_[v] = s.ConfirmationTimeOut;
    return;
  }
  s.*kTime[v].field = value;
  values_[v] = value;
  if (kTime[v].raisesChange && OnChange) OnChange(session_);
}

// --- Port options --------------------------------------------------------------

struct TComPortProperty::TStored {
  // The values as of the last load or write-back. WriteBack compares the present ones with them,
  // so a default that nobody changed is never written into the key.
  int32_t time[TV::kValues] = {};
  int32_t secLostDevice = 0;
  std::string pi;
  std::string loop;
};

// `time_` has to exist before Bind runs, because Bind loads the registry values through it. The
// index stays -1 until TCollectComPorts::Add numbers the object.
TComPortProperty::TComPortProperty(TRebuildRSS* session)
    : time_(std::make_unique<TTimeConstantPortProperty>(session)) {
  if (session) Bind(session);
  propIndex_ = -1;
}

// The session must still be alive here: WriteBack reads its settings, and its callback, which
// captures `this`, has to be removed before the object is gone.
TComPortProperty::~TComPortProperty() {
  if (!session_) return;
  WriteBack();
  session_->OnPortChanged = nullptr;
}

void TComPortProperty::SetSession(TRebuildRSS* session) {
  if (!session) {
    // The session must not call back an object that no longer serves it.
    if (session_) session_->OnPortChanged = nullptr;
    session_ = nullptr;
    time_->SetSession(nullptr);
    return;
  }
  Bind(session);
}

void TComPortProperty::Bind(TRebuildRSS* session) {
  session_ = session;
  time_->SetSession(session);
  session_->OnPortChanged = [this](int port) { PortChanged(port); };
  // Taken before the load, since Key() is made from this number.
  number_ = session_->ComPort();
  LoadFromRegistry();
}

// Port 3 gives kLinesKey followed by "\PORT3". The result follows `number_`, so the moment that
// changes, loads and write-backs go to another key.
std::string TComPortProperty::Key() const {
  return std::string(kLinesKey) + "\\PORT" + std::to_string(number_);
}

// SetNumber may get here twice for one change, through the session's callback and by its own call;
// the second finds the number already equal and does not load again.
void TComPortProperty::PortChanged(int port) {
  if (port == number_) return;
  // The changes made for the old port belong to its key.
  if (number_ != 0) WriteBack();
  // Changed only after the write-back, which would otherwise put the old port's values under the
  // new port's key.
  number_ = port;
  LoadFromRegistry();
}

void TComPortProperty::SetNumber(int32_t v) {
  if (!session_) return;
  if (v < 1 || v > TRSSession::kMaxAddress) {
    LineLog(Format("COM%d: port number %d refused", number_, v));
    return;
  }
  if (v == session_->ComPort()) {
    number_ = v;
    // Giving the port the number it already has reads its key again and applies the stored values
    // over the present ones.
    LoadFromRegistry();
    return;
  }
  session_->SetComPort(v);
  // The session's port-number callback may belong to another object.
  PortChanged(session_->ComPort());
}

void TComPortProperty::SetActive(bool on) {
  if (!session_) return;
  session_->SetWork(on);
  // Read back from the session, so the field shows the state it really took and not the one asked
  // for.
  active_ = session_->Work();
  Changed();
}

void TComPortProperty::SetPriorityPort(TLoopPriority p) {
  if (!session_) return;
  session_->SetPriority(p);
  priority_ = session_->Priority();
  Changed();
}

void TComPortProperty::SetInterfacePI(int v) {
  if (!session_ || v < 0 || v > 2) return;
  interfacePI_ = static_cast<TInterfacePI>(v);
  // The converters of the other two kinds turn the line direction themselves.
  session_->Settings().SmartPI = interfacePI_ != TInterfacePI::piSTANDARTPI;
  Changed();
}

// The argument is ignored: every call passes false to the session's SetCipher.
void TComPortProperty::SetCodeSession(bool) {
  if (session_) session_->SetCipher(false);
}

// Switches between a direct line (mode 1) and a console line (mode 2). A fresh communication block
// is built that keeps the present stop bits; a direct line gets 9600 baud, a console line the
// stored values. If the mode really changed, what was known of the devices is marked lost, and a
// working line is reopened.
void TComPortProperty::SetLoopInterface(int v) {
  if (!session_ || v < 0 || v > 1) return;
  const int oldMode = session_->LineMode();
  const DCB current = session_->Template();
  DCB block = LineBlockTemplate();
  block.StopBits = current.StopBits;
  if (v == static_cast<int>(TLoopInterface::loopStandart)) {
    block.BaudRate = 9600;
    session_->SetLineMode(1);
  } else {
    // The fallback when the key cannot be opened; otherwise the two reads below replace both the
    // rate and the stop bits.
    block.BaudRate = current.BaudRate;
    session_->SetLineMode(2);
    try {
      TRegistry reg;
      if (reg.OpenKey(Key(), true)) {
        TPortKeyReader r(reg, Key());
        // These are the DCB's codes, not counts: 0 means one stop bit, 1 one and a half, 2 two.
        block.StopBits = static_cast<uint8_t>(r.Int("StopBits", 0, 0, 2));
        block.BaudRate = static_cast<uint32_t>(r.Int("PortBaud", 9600, 1));
      }
    } catch (const Exception& e) {
      LineLog(Format("COM%d: port options: %s", number_, e.what()));
    }
  }
  session_->SetDCB(block);
  loopInterface_ = static_cast<TLoopInterface>(v);
  const int newMode = session_->LineMode();
  if (newMode != oldMode) {
    if (newMode == 1) {
      // The devices are found again by the session thread.
      for (int a = 1; a <= TRSSession::kMaxAddress + 1; ++a)
        if (session_->Weight(a) != TRSSession::kWeightUnknown) session_->MarkAddressLost(a);
      // After the marking, because the schedule is built from the weights; TPollSchedule::Build
      // gives a lost address one slot per cycle, so it is still polled.
      session_->BuildPollSchedule();
    } else {
      // The session thread changes the console records too, so the whole pass runs under its lock.
      std::lock_guard<std::recursive_mutex> lock(session_->Lock());
      TConsoleTables& t = session_->Consoles();
      for (int c = 1; c <= 126; ++c) {
        TTpPKU& p = t.Consoles[c];
        if (p.InService != 1) continue;
        p.State = TTpPKU::kStateLost;
        // The entries return to their defaults, so nothing found behind the console before the
        // change is kept.
        for (auto& d : p.Devices) d = TConsoleDeviceEntry{};
      }
    }
  }
  Changed();
  // An idle session skips this. That is the case for a port being made by TMRSS::CreatePort, which
  // turns Work off before its options are loaded.
  if (session_->Work()) {
    // The line is opened again with the new block, with the session thread
    // off it meanwhile.
    session_->SetWork(false);
    session_->OpenPort();
    session_->SetWork(true);
  }
}

void TComPortProperty::ReadStoredValues(TStored& s) {
  for (int v = 0; v < TV::kValues; ++v) s.time[v] = time_->Get(static_cast<TV::TValue>(v));
  // Taken from the session because the setting has no copy in this object.
  s.secLostDevice = session_->Settings().SecLostDevice;
  s.pi = PiText(interfacePI_);
  s.loop = LoopText(loopInterface_);
}

// Applies the port's key to the session, value by value, with defaults for what is absent. The
// order matters: the line kind comes before the baud rate, and the snapshot for WriteBack comes
// last.
void TComPortProperty::LoadFromRegistry() {
  if (!session_ || number_ < 1) return;
  const std::string key = Key();
  try {
    TRegistry reg;
    if (!reg.OpenKey(key, true)) return;
    TPortKeyReader r(reg, key);
    const std::string pi = LatinUpper(r.Text("PI", "STANDARTPI"));
    if (pi == "END_TO_END_Q715")
      SetInterfacePI(static_cast<int>(TInterfacePI::piQ715END_TO_END));
    else if (pi == LatinUpper(std::string("Q715-ПИ"_w)))
      SetInterfacePI(static_cast<int>(TInterfacePI::pii7520));
    else
      SetInterfacePI(static_cast<int>(TInterfacePI::piSTANDARTPI));
    // Compared exactly, unlike PI: any text other than "PKUINTERFACE1_0", even in lower case,
    // selects the direct line.
    const std::string loop = r.Text("LOOPINTERFACE", "STANDART");
    SetLoopInterface(static_cast<int>(loop == "PKUINTERFACE1_0" ? TLoopInterface::loopPKU
                                                                : TLoopInterface::loopStandart));
    for (TV::TValue v : {TV::CmdIntervalTimeout, TV::CmdTimeoutConstant, TV::CmdTimeoutMultiplier,
                         TV::IntervalTimeout, TV::TimeoutConstant, TV::TimeoutMultiplier,
                         TV::TailInUs, TV::StartTimeout})
      time_->Set(v, r.Int(TV::RegistryName(v), TV::Default(v)));
    // Only the presence of the value counts; a stored 0 switches the setting on as well.
    session_->Settings().NoTime = r.Exists("NoTime");
    time_->Set(TV::ConfirmationConstant, r.Int("ConfirmationTimeOut", 2));
    time_->Set(TV::PauseFromSession, r.Int("PauseFromSession", 0));
    // A stored 1 passes the reader's range check and is raised to 4 here. The snapshot is taken
    // later, so this correction alone is not written back.
    if (time_->Get(TV::StartTimeout) < kMinStartTimeout)
      time_->Set(TV::StartTimeout, kMinStartTimeout);
    time_->Set(TV::TotalWriteConstant, r.Int("TotalWriteConstant", 1000));
    time_->Set(TV::CmdTotalWriteConstant, r.Int("CmdTotalWriteConstant", 1000));
    time_->Set(TV::PauseTotalCommand, r.Int("PauseTotalCommand", 0));
    // Must follow SetLoopInterface, which installs a whole new block: with 19200 stored, a direct
    // line is first set to 9600 and gets 19200 only here.
    session_->SetBaudRate(r.Int("PortBaud", 9600, 1));
    session_->Settings().SecLostDevice = r.Int("SecLostDevice", 0);
    session_->SetOneWrite(r.Int("IsOneWriteFile", 0, 0, 255) != 0);
    session_->SetNoTranslateWalk(r.Int("NoTranslateWalk", 0, 0, 255) != 0);
    // The lower bound admits negative values, so anything but 0 means on, as does an absent value.
    // The two flags above fall back to off outside 0..255.
    session_->SetSearchLostDevices(r.Int("SearchLostDevices", 1, INT32_MIN) != 0);
  } catch (const Exception& e) {
    // An unreadable store: what was applied stays.
    LineLog(Format("COM%d: port options: %s", number_, e.what()));
  }
  // Reached after a failed read too, so WriteBack compares with what is really in effect, not with
  // values that were never applied.
  loaded_ = std::make_unique<TStored>();
  ReadStoredValues(*loaded_);
}

// Stores only the differences from the snapshot: TimeoutConstant loaded as 30 and set to 50 causes
// one write, and set back to 30 before this call causes none.
void TComPortProperty::WriteBack() {
  // Without a load there is nothing to compare with, and nothing was changed
  // through this object that the key does not hold.
  if (!session_ || number_ < 1 || !loaded_) return;
  TStored now;
  ReadStoredValues(now);
  const TStored& before = *loaded_;
  try {
    TRegistry reg;
    if (!reg.OpenKey(Key(), true)) return;
    for (int v = 0; v < TV::kValues; ++v) {
      // PauseTotalCommand and PauseFromSession are read from the key but never stored, so a change
      // to them lasts until the next load.
      if (!kTime[v].writtenBack) continue;
      if (now.time[v] != before.time[v]) reg.WriteInteger(kTime[v].registryName, now.time[v]);
    }
    if (now.secLostDevice != before.secLostDevice)
      reg.WriteInteger("SecLostDevice", now.secLostDevice);
    if (now.pi != before.pi) reg.WriteString("PI", now.pi);
    if (now.loop != before.loop) reg.WriteString("LOOPINTERFACE", now.loop);
  } catch (const Exception& e) {
    // The failure ends here because the destructor calls this method, and an exception leaving a
    // destructor would end the process.
    LineLog(Format("COM%d: port options not written back: %s", number_, e.what()));
  }
  *loaded_ = now;
}

// --- The ports collection ----------------------------------------------------------

TComPortProperty* TCollectComPorts::Add(TRebuildRSS* session) {
  // Making the object already loads the port's options into the session. Held by pointer, it keeps
  // its address when the vector grows, so pointers handed out earlier stay valid until Clear.
  items_.push_back(std::make_unique<TComPortProperty>(session));
  items_.back()->SetPropIndex(static_cast<int32_t>(items_.size()) - 1);
  return items_.back().get();
}

TComPortProperty* TCollectComPorts::GetItem(int index) const {
  return index >= 0 && index < Count() ? items_[index].get() : nullptr;
}

TComPortProperty* TCollectComPorts::FindByNumber(int comPort) const {
  // Asks the session for its number rather than the object's own copy; objects without a session
  // are passed over, and the first match wins.
  for (const auto& p : items_)
    if (p->Session() && p->Session()->ComPort() == comPort) return p.get();
  return nullptr;
}

void TCollectComPorts::Clear() {
  // Each destructor writes its options back through its session, so the sessions must outlive this
  // call; TMRSS::FreePorts keeps that order.
  items_.clear();
}

}  // namespace kes::lines
