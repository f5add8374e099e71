// The options of a port: its settings surface. Writing a property changes the
// bound session at once; the options are loaded from the port's registry key
// "\Software\TARVEL\KESTRA\RS\PORT<n>" when the object is bound to a session
// (and whenever its Number is written), and what was changed since is written
// back when the object is freed.
//
// There is one option object per port, held by TCollectComPorts; whoever
// shows a port's options (the manager's COM1..COM6) refers to that object, so
// two objects never write back over each other.
//
// A registry value of the wrong kind or out of range keeps the default, with a
// log line; the load goes on with the next value.
//
// Main thread only. Session fields are written without the session lock; the
// session thread takes them at its next exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CoreComp/mrssess.h"

namespace kes::lines {

enum class TInterfacePI : uint8_t { piSTANDARTPI, pii7520, piQ715END_TO_END };
enum class TLoopInterface : uint8_t { loopStandart, loopPKU };

// The timing values of a port.
class TTimeConstantPortProperty {
 public:
  enum TValue {
    CmdIntervalTimeout,
    CmdTimeoutConstant,
    CmdTimeoutMultiplier,
    IntervalTimeout,
    TimeoutConstant,
    TimeoutMultiplier,
    TotalWriteConstant,
    CmdTotalWriteConstant,
    PauseTotalCommand,
    TailInUs,
    StartTimeout,
    ConfirmationConstant,
    PauseFromSession,
    kValues
  };
  // The property's name, which is also its registry value name except for
  // ConfirmationConstant ("ConfirmationTimeOut").
  static const char* Name(TValue v);
  static const char* RegistryName(TValue v);
  static int32_t Default(TValue v);

  // With a session: the defaults are applied to it (the pause before a frame
  // and the confirmation pause excepted).
  explicit TTimeConstantPortProperty(TRebuildRSS* session);

  int32_t Get(TValue v) const { return values_[v]; }
  // Nothing without a session. The read time-outs, the tail and the pause
  // after an exchange raise OnChange; the confirmation pause is at least 2.
  void Set(TValue v, int32_t value);
  void SetSession(TRebuildRSS* session) { session_ = session; }

  std::function<void(TRebuildRSS*)> OnChange;

 private:
  TRebuildRSS* session_;
  int32_t values_[kValues];
};

class TComPortProperty {
 public:
  static constexpr int kClockPeriodMinutes = 120;

  // With a session the options are loaded from its port's key.
  explicit TComPortProperty(TRebuildRSS* session = nullptr);
  // Writes back what changed since the load (when bound to a session).
  ~TComPortProperty();
  TComPortProperty(const TComPortProperty&) = delete;
  TComPortProperty& operator=(const TComPortProperty&) = delete;

  // Binds (loading the options, taking the session's port-number callback) or
  // forgets the session.
  void SetSession(TRebuildRSS* session);
  TRebuildRSS* Session() const { return session_; }

  int32_t PropIndex() const { return propIndex_; }
  void SetPropIndex(int32_t v) { propIndex_ = v; }
  int32_t Number() const { return number_; }
  // 1..127 moves the session to that port and loads its options (after the
  // changes of the old port have been written back); another value is refused
  // with a log line.
  void SetNumber(int32_t v);
  bool Active() const { return active_; }
  void SetActive(bool on);
  TLoopPriority PriorityPort() const { return priority_; }
  void SetPriorityPort(TLoopPriority p);
  TInterfacePI InterfacePI() const { return interfacePI_; }
  void SetInterfacePI(int v);
  TLoopInterface LoopInterface() const { return loopInterface_; }
  void SetLoopInterface(int v);
  TTimeConstantPortProperty& TimePortProperty() { return *time_; }
  int32_t ProtokolType = 0;  // stored only
  int32_t PortType = 0;
  std::string AdaptorAddress;
  std::string IPAddress;
  bool CodeSession() const { return false; }
  // Whatever the value, the session cipher goes off (the keys are started by
  // the manager when devices are found).
  void SetCodeSession(bool);

  // After a change of Active, PriorityPort, InterfacePI or LoopInterface.
  std::function<void(TComPortProperty&)> OnChange;

  // Minutes between two clock settings of the port, and the time since the
  // last one (the manager's per-second pass counts it).
  int32_t ClockPeriod = kClockPeriodMinutes;
  int64_t ClockElapsedMs = 0;
  uint64_t ClockSetTick = 0;  // tick count of the last setting; 0 = not yet counted

  // Reads the port's key and applies every value through the setters.
  void LoadFromRegistry();
  // Writes the values that differ from what the last load found.
  void WriteBack();

 private:
  struct TStored;  // the values as the last load found them
  void Bind(TRebuildRSS* session);
  void PortChanged(int port);
  std::string Key() const;
  void ReadStoredValues(TStored& stored);
  void Changed() {
    if (OnChange) OnChange(*this);
  }

  TRebuildRSS* session_ = nullptr;
  int32_t propIndex_ = -1;
  int32_t number_ = 0;
  bool active_ = false;
  TLoopPriority priority_ = TLoopPriority::lpCritPriority;
  TInterfacePI interfacePI_ = TInterfacePI::piSTANDARTPI;
  TLoopInterface loopInterface_ = TLoopInterface::loopStandart;
  std::unique_ptr<TTimeConstantPortProperty> time_;
  std::unique_ptr<TStored> loaded_;
};

// The option objects of all ports, in port order; owns them.
class TCollectComPorts {
 public:
  ~TCollectComPorts() { Clear(); }
  // A new option object for the session (loading its options).
  TComPortProperty* Add(TRebuildRSS* session);
  int Count() const { return static_cast<int>(items_.size()); }
  TComPortProperty* GetItem(int index) const;
  TComPortProperty* FindByNumber(int comPort) const;
  // Frees every object (each writes back).
  void Clear();

 private:
  std::vector<std::unique_ptr<TComPortProperty>> items_;
};

}  // namespace kes::lines
