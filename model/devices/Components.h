// The parts of a device that have an RS address of their own (loops,
// readers, outputs), as far as the device builds and holds them: the
// component base with its script members, the loop and output with their
// construction values and configuration setters, and the reader that the
// access folder supplies (a plain component of kind 8 stands in without
// it). The loops' and outputs' own operations come with their units.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CoreComp/ConsoleRecords.h"
#include "model/base/AccessObjects.h"
#include "model/base/TypeNames.h"
#include "model/rs/RSCoreKesObj.h"

namespace kes::model {

class TRSDevice;

class TRSComponentDevice : public TRSCoreKesObj {
 public:
  explicit TRSComponentDevice(int32_t type) : TRSCoreKesObj(type) {}

  // Parent device, port, manager link, RS address, index, key, name and ID:
  // what a zone carries over when its component changes class.
  void AssignFrom(const TRSComponentDevice& other);

  // The inherited members, then "ПРИБОР" (the parent device, empty without
  // one), then ComponentScriptCall.
  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;
  // The component's own members: "ТИП", the name of its element type.
  virtual bool ComponentScriptCall(std::string_view Name, script::TCoreProcArgList& Args,
                                   script::TCoreProcRetValueList& Results);
};

// A loop (zone input) of a device.
class TRSShl : public TRSComponentDevice {
 public:
  // Element type of a loop until the configuration gives it one.
  static constexpr int32_t kDefaultElementType = 255;
  // Timer ticks a held message waits unless the zone record says otherwise.
  static constexpr int32_t kDefaultEventDelay = 20;

  using TOnZoneMessage = std::function<void(
      TRSShl* Loop, int32_t ID, TDateTime Time, uint64_t Address, uint8_t Command, int32_t State,
      uint8_t Element, TRSShl* Same, const std::string& Text, int32_t Reserved)>;
  using TOnRawZoneMessage = std::function<void(TRSShl* Loop, int32_t ID, uint64_t Address,
                                               uint8_t Command, const std::string& Text)>;
  using TOnLoopDestroy = std::function<void(TRSShl* Loop)>;

  // A message held back for EventDelay ticks: its time, the frame and a
  // copy of the device's event record (the caller's record may be gone by
  // the time the countdown ends).
  struct THeldMessage {
    TDateTime Time = 0;
    TFrame Frame;
    lines::TConsoleEvent Record{};
    bool HasRecord = false;
  };
  using TCommandBytes = std::vector<uint8_t>;

  // Built-in zone commands (the command byte of protocol command 19).
  static constexpr uint8_t kDisarmCommand = 0;
  static constexpr uint8_t kArmCommand = 2;
  static constexpr uint8_t kFaultAlarmCommand = 4;
  static constexpr uint8_t kAutomationOff = 5;
  static constexpr uint8_t kAutomationOn = 6;
  static constexpr uint8_t kResetAlarm = 7;
  static constexpr uint8_t kStartExtinguishing = 8;
  // States the loop shows while an arm waits for its delay, and after an
  // arm or disarm command went out.
  static constexpr int32_t kStateArming = 243;
  static constexpr int32_t kStateDisarming = 244;
  // A held alarm shows this in place of the alarm itself.
  static constexpr int32_t kStateHeldAlarm = 118;
  // The element type whose alarm is held back.
  static constexpr int32_t kHeldAlarmElementType = 5;

  TRSShl();
  // OnDestroy first, then the parent link is dropped.
  ~TRSShl() override;

  void SetStateField(uint8_t value) { StateField = value; }
  void SetADCStatistics(bool on) { ADCStatistics = on; }
  void SetArmingDelay(int32_t ticks) { ArmingDelay = ticks; }
  // Stores into the countdown of a held message, not into EventDelay.
  void SetEventDelay(int32_t ticks) { DelayedEventCountdown = ticks; }
  void CancelArming() {
    ArmingCountdown = 0;
    PendingArmEmployee = 0;
  }

  // Whether the loop's type lets the zone command through: a described
  // type by its flags, an undescribed one by its element type alone.
  bool CommandAllowed(uint8_t command) const;
  // A zone state the loop takes: a built-in one or one the loop-state
  // descriptions name.
  static bool IsTakenState(int32_t state);
  // Arming waits ArmingDelay ticks unless immediate; false without a
  // parent device, when the type forbids it or the line refused it.
  bool Arm(int32_t employeeID, bool immediate, int32_t computerID, TMark* key);
  bool Disarm(int32_t employeeID, int32_t computerID, TMark* key);
  bool ControlZone(uint8_t command, int32_t employeeID, int64_t time, TMark* key,
                   int32_t computerID);
  // Once a second from the main timer: the arming delay and the held
  // message count down.
  void TimerTick();

  // A zone-state message of the loop's device: mode 1 a frame from the
  // line (length-prefixed: address, 0, command, data), mode 2 a console
  // record relayed through the central panel, mode 0 chosen by the panel
  // byte of the loop's address. True after the raw-message step and after
  // any relayed record.
  bool ProcessZoneState(const TFrame& frame, const lines::TConsoleEvent* record, int32_t mode,
                        bool delayed, TDateTime time);

  using TRSComponentDevice::RequestState;
  // The loop's own state request, exchanged at once or asked through its
  // device; the transaction number, -1.
  int32_t RequestState(bool synchronous, bool force);
  // The device has just queued a command 19 for this loop (argument 2 or
  // 3 arms, 0 or 1 disarms).
  void ApplyArmAnswer(uint8_t command, uint8_t argument);
  void SetStateAndNotify(int32_t state);
  // A record of kind 1 (byte 0) with its command byte (byte 1) goes out
  // as a zone command for this loop; 0, else 3 and nothing sent.
  int32_t ExecuteDeviceCommand(const TCommandBytes& record);
  using TRSComponentDevice::ExecuteDeviceCommand;

  // The inherited "ТИП", then the zone commands and the arming delay.
  bool ComponentScriptCall(std::string_view Name, script::TCoreProcArgList& Args,
                           script::TCoreProcRetValueList& Results) override;

  uint8_t StateField = 0;
  bool ADCStatistics = false;
  TOnZoneMessage OnZoneMessage;
  TOnRawZoneMessage OnRawZoneMessage;
  TOnLoopDestroy OnDestroy;
  // The loop's events go here: its own HandleEvent until the device it
  // joins hands it a copy of the device's.
  TEventHandler OnDeviceEvent;
  // Its console-record events: its own HandleEventRecord.
  TEventRecordHandler OnDeviceEventRecord;
  int32_t ArmingDelay = 0;
  int32_t DelayedEventCountdown = 0;
  THeldMessage Held;
  int32_t EventDelay = kDefaultEventDelay;
  int32_t ArmingCountdown = 0;
  int32_t PendingArmEmployee = 0;
  // The loop's control time from its configuration record.
  int32_t TimeOutControl = 0;

 protected:
  bool RequestLoopState(bool force) override { return RequestState(false, force) != -1; }

 private:
  // Clears the command context; false (refused arms and disarms reported)
  // without a parent device or when not allowed.
  bool BeginArmOrDisarm(bool allowed);
  // On success the context is the command's.
  bool SendArmOrDisarm(uint8_t command, int32_t employeeID, int32_t computerID, TMark* key);
  bool ProcessFrame(const TFrame& frame, const lines::TConsoleEvent* record, bool delayed,
                    TDateTime time);
  bool ProcessRecord(const lines::TConsoleEvent& given, bool delayed);
  // The raw-message step: positions 5 to length - 5 of the frame.
  bool ReportRaw(const TFrame& frame);
  // A held alarm of element type 5: held on 3, dropped on 24 and 109.
  // Whether the message now goes on as the held-alarm state.
  bool HoldAlarm(int32_t state, bool delayed, const TFrame& frame,
                 const lines::TConsoleEvent* record, TDateTime time);
  // The key of the code in the parent device's keys; nil.
  TMark* FindKey(const std::vector<uint8_t>& code) const;
  // The key's ID and its owner's as the loop's, the owner's also into the
  // partitions (with the key's where `withKey`).
  void TakeKey(TMark* key, bool withKey);
  // A state 188 first where the device's rules ask for it.
  void ApplyAskAgainRules(int32_t state, bool anyDevice);
  // States 149, 152 and 188 ask for the state again.
  void AskAgainAfter(int32_t state);
  // The zone command with the key's code, to the loop's address.
  bool SendZoneCommand(const TCommandBytes& record, TMark* key);
  // Every partition of the loop recomputes its state.
  void UpdatePartitions(bool checkAge, int32_t state);
  void ClearHeld() { Held = THeldMessage{}; }
  // OnStateChange with the current state (after a refused arm or disarm
  // clients see that nothing changed).
  void NotifyState();
};

// An output (relay) of a device. It obeys explicit relay commands, or
// follows one of the built-in control programs over the zone states of the
// partitions linked to it.
class TRSOutKey : public TRSComponentDevice {
 public:
  // The entry of an evaluation that chose none.
  static constexpr int32_t kNoEntry = 100;
  // The state queries of an output: its own, and the group query.
  static constexpr uint8_t kOutputStateCommand = 0x39;
  static constexpr uint8_t kGroupStateCommand = 0x57;
  // The relay command of a program.
  static constexpr uint8_t kProgramCommand = 0x15;
  // The control time that selects the second pair of command columns.
  static constexpr uint16_t kSecondColumns = 0xFFFF;

  struct TEvaluation {
    uint32_t PreviousMask = 0;
    int32_t PreviousPartition = 0, PreviousEntry = 0;
    uint32_t CurrentMask = 0;
    int32_t CurrentPartition = 0, CurrentEntry = kNoEntry;
  };
  using TOnProgramApplied =
      std::function<void(TRSOutKey* Output, bool EventFlag, int32_t Entry, int32_t Program)>;

  TRSOutKey() : TRSComponentDevice(otOutput) {}
  // Stops observing the linked partitions.
  ~TRSOutKey() override;

  void SetCommand(uint8_t program) { Program = program; }
  void SetTimeOutControl(uint16_t value) { TimeOutControl = value; }
  void SetTimeOutConfig(uint16_t value) { TimeOutConfig = value; }

  // The partitions whose zones drive the program, one per ID, observed.
  // A partition with the ID of a listed one takes its place.
  void AddLinkedObject(TPartitionView* partition);
  // Every entry with the partition's ID.
  void RemoveLinkedObject(TPartitionView* partition);
  void ClearLinkedObjects();
  int LinkedObjectCount() const { return static_cast<int>(LinkedObjects.size()); }
  // Nil out of range.
  TPartitionView* GetLinkedObject(int index) const;
  int IndexOfLinkedObject(int32_t id) const;
  // A dying partition leaves the list.
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  // The relay to match the zones as they are now (after loading, and when
  // the device is found): evaluated afresh for the first partition,
  // without the event flag.
  void RecalcState();
  // A linked partition changed: its zones and those of the other linked
  // partitions choose the program's entry, which is applied when it
  // changed (or the partition that decided it did).
  void EvaluateProgram(int32_t partitionID, bool eventFlag);
  // The entry's relay command, unless it is the one sent last. It is
  // remembered once the line took it, or when the line's mode sends
  // nothing.
  void ApplyProgram(int32_t entry, bool eventFlag);
  // An explicit relay command (21) through the device; command 12 of a
  // voice alarm unit goes to every line of the installation. True once a
  // line took it (the last packet's result).
  bool ControlRelay(uint8_t command, uint8_t value, uint16_t firstTime, uint16_t secondTime);
  // The status request (1129) through the device; false and -1 without a
  // device or when nothing was queued.
  bool RequestStatus(int32_t& transaction);

  uint8_t Program = 0;
  uint16_t TimeOutControl = 0;
  uint16_t TimeOutConfig = 0;
  bool CoreControlled = false;
  TEvaluation Evaluation;
  TOnProgramApplied OnProgramApplied;
  std::vector<TPartitionView*> LinkedObjects;  // observed, not owned
  uint32_t PartitionClasses = 0;
  int32_t CurrentPartition = -1;
  int32_t LastCommand = -1;

 protected:
  // Known without asking when the model reports no state of this output
  // kind; else the state query (0x39, or 0x57 where the device answers the
  // group query), and a second 0x57 frame where the outputs answer it, each
  // with its pending action in the device's table.
  bool RequestOutputState(IRSLine& line) override;

 private:
  // One request frame queued in the form of the line's mode; the
  // transaction number, -1.
  int32_t QueueStateRequest(IRSLine& line, TRSDevice& device, const TFrame& frame);
};

class TAccessObject;
class TAccessZoneView;
class TMark;

// A reader of a device: the access folder derives the real reader from it.
// Its doors and keys are observed; a dying door leaves the list, a dying
// key is forgotten.
class TReaderView : public TRSComponentDevice {
 public:
  TReaderView() : TRSComponentDevice(otReader) {}
  ~TReaderView() override;

  void AddDoor(TAccessObject* door);
  void RemoveDoor(TAccessObject* door);
  const std::vector<TAccessObject*>& Doors() const { return doors_; }
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  // The key last presented (nil: none).
  virtual void SetLastKey(TMark* key);
  virtual TMark* LastKey() const { return lastKey_; }
  // The key whose pass waits at the reader for its confirmation.
  virtual void SetPendingPassKey(TMark* key);
  virtual TMark* PendingPassKey() const { return pendingPassKey_; }
  // A temporary key (made for a code no key matches) becomes the last key
  // and belongs to the reader from now on: it is freed once neither the
  // last nor the pending key names it, or with the reader, and while a
  // TKeyReleaseScope lives only when the outermost one ends, so the event
  // processing that dropped it may go on using it. Nil does nothing.
  void AdoptTemporaryKey(std::unique_ptr<TMark> key);
  // Whether the reader owns the key.
  bool OwnsKey(const TMark* key) const;

  // Whether one of the reader's partition links names the partition with
  // that ID; the access folder's reader holds the links, none here.
  virtual bool HasPartitionLink(int32_t /*partitionID*/) const { return false; }

  // The rights granted to the key last presented, and their cursors; the
  // access folder's reader holds them. Nothing is granted here.
  virtual void SetPartitionRights(const TArrAuthoritiesObj& /*rights*/) {}
  virtual void SetAccessPointRights(const TArrAutAccessPoint& /*rights*/) {}
  // Forgets the granted partition rights.
  virtual void ClearPartitionRights() {}
  // Puts the cursor on the right with that partition or door number; false
  // when absent.
  virtual bool SelectPartitionRight(int32_t /*number*/) { return false; }
  virtual bool SelectAccessPointRight(int32_t /*number*/) { return false; }
  // The cursor moved by the step (1 next, 2 previous, both wrapping; other
  // values stay): the right under it; false when the reader holds none.
  virtual bool StepPartitionRightView(int32_t /*step*/, TAuthoritiesObj& /*right*/) {
    return false;
  }
  virtual bool StepAccessPointRightView(int32_t /*step*/, TAccessPointRight& /*right*/) {
    return false;
  }
  // The number of the access zone the door right leads into; 0xFFFF when
  // the right or the zone is missing.
  virtual int32_t RightZoneNumber(const TAccessPointRight& /*right*/) const { return 0xFFFF; }
  // The granted partition with that number and an item of its zone list,
  // stepped by the mode; false when the number is not granted.
  virtual bool NextZoneOfPartitionView(int32_t /*number*/, int32_t /*step*/,
                                       TCoreKesObj*& /*partition*/, TCoreKesObj*& /*item*/) {
    return false;
  }

  // Set when the core granted a pass here, until the device reports the
  // opening.
  bool GrantPending = false;
  // A door opened by command for the employee with the reader's MasterID.
  bool CommandPass = false;
  // The granted rights themselves, in their order; empty here.
  virtual const TArrAuthoritiesObj& GrantedPartitionRights() const;
  virtual const TArrAutAccessPoint& GrantedDoorRights() const;
  // The partitions, groups and doors the reader serves (its links, copies;
  // a zero-filled record past the end); none here.
  virtual int GetPartitionLinkCount() const { return 0; }
  virtual TAuthoritiesObj GetPartitionLink(int /*i*/) const { return {}; }
  virtual int GetGroupLinkCount() const { return 0; }
  virtual TAuthoritiesObj GetGroupLink(int /*i*/) const { return {}; }
  virtual int GetAccessPointLinkCount() const { return 0; }
  virtual TAccessPointRight GetAccessPointLink(int /*i*/) const { return {}; }

  // The sub-kind of the last initiative at the reader.
  uint8_t LastRequestKind = 0;
  // The two bytes of the last request the device echoes, and the extra data
  // it adds to its notices.
  std::array<uint8_t, 2> RequestBytes{};
  std::vector<uint8_t> ExtraData;
  // The object a keypad's user chose at the reader (nil: none), not owned.
  TCoreKesObj* SelectedObject = nullptr;
  // The code last presented at the reader.
  std::vector<uint8_t> LastKeyCode;

  // The device confirmed an access command at the reader (its answer "$"),
  // or told the reader's status flags (its answer "H"); the access folder's
  // reader sets its own and its doors' states from them, nothing here.
  virtual void ConfirmAccessCommand(int32_t /*command*/) {}
  virtual void SetStateFromFlags(int32_t /*flags*/) {}
  // The access command the status flags stand for, read by the same bits as
  // the reader's state from them: value 4 gives 7, value 2 gives 5, else 1.
  static int32_t CommandFromFlags(int32_t flags) {
    return (flags & 0x04) ? 7 : (flags & 0x02) ? 5 : 1;
  }
  // The door, the access zone entered and the direction (0 or 1 entry, 2
  // exit) of the reader's first door link; false, all nil, without one (as
  // here: the links are the access folder's).
  virtual bool GetFirstAccessPointLink(TAccessObject*& door, TAccessZoneView*& zone,
                                       int32_t& direction) const {
    door = nullptr;
    zone = nullptr;
    direction = 0;
    return false;
  }

 protected:
  // The reader's connection state (250 or 251) goes on to its doors.
  void ApplyStateToDoors(int32_t state) override;

 private:
  // Points one of the key references at the key (nil allowed); an owned
  // key neither names any more is released.
  void FollowKey(TMark*& field, TMark* key);

  std::vector<TAccessObject*> doors_;
  TMark* lastKey_ = nullptr;
  TMark* pendingPassKey_ = nullptr;
  std::vector<std::unique_ptr<TMark>> ownedKeys_;
};

// While one lives (main thread), temporary keys the readers release are
// kept until the outermost one ends: event processing opens one, so a key
// it dropped from a reader stays valid to its end.
class TKeyReleaseScope {
 public:
  TKeyReleaseScope();
  ~TKeyReleaseScope();
  TKeyReleaseScope(const TKeyReleaseScope&) = delete;
  TKeyReleaseScope& operator=(const TKeyReleaseScope&) = delete;
  // Frees the key now, or at the end of the outermost scope.
  static void Release(std::unique_ptr<TMark> key);
};

// Doors (kind 12) and access zones (kind 11), the base of the access
// folder's real classes: Number is the configuration's GIndex.
class TAccessObject : public TRSCoreKesObj {
 public:
  explicit TAccessObject(int32_t type) : TRSCoreKesObj(type) {}
  // A door takes the state of its reader's connection (250 or 251).
  virtual void SetDoorState(int32_t state) { SetState(state); }
  // A door command to the door's entry readers (direction 0 or 1) or its
  // exit readers (2); a key given replaces the command by its own door
  // command. Each reader that takes it records the key, the employee
  // (-1 none), the value and the flag. The last reader that took it; nil
  // when none, and always here.
  virtual TReaderView* SendDoorCommand(int32_t /*direction*/, int32_t /*command*/, uint8_t /*flag*/,
                                       uint8_t /*value*/, int32_t /*extra*/, int32_t /*employeeID*/,
                                       TMark* /*key*/) {
    return nullptr;
  }
  // The number of access zone 1 (direction 0 or 1) or 2 (direction 2);
  // 0xFFFF when none, and always here.
  virtual int32_t GetZoneNumber(int32_t /*direction*/) const { return 0xFFFF; }
  // The index and Number.
  void SetGIndex(int32_t value);
  // The RS objects' members, but "СОСТОЯНИЕ" is left to ScriptProperty.
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      const script::TEvRunningScript& Event,
                      script::TCoreProcRetValueList& Results) override;
  // The inherited members, then "СОСТОЯНИЕ" (the door-state name of the
  // current state, empty when the table lacks it), then ScriptClassMember,
  // also after "СОСТОЯНИЕ", so a class may add its own cell for the name.
  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;
  // The class's own members; none here.
  virtual bool ScriptClassMember(std::string_view /*Name*/, script::TCoreProcArgList& /*Args*/,
                                 script::TCoreProcRetValueList& /*Results*/) {
    return false;
  }
};

// An access zone as the access handling sees it; Number is the zone's
// number.
class TAccessZoneView : public TAccessObject {
 public:
  TAccessZoneView() : TAccessObject(otAccessZone) {}
  ~TAccessZoneView() override;

  // The reader of the last pass into the zone, followed.
  virtual void SetLastReader(TCoreKesObj* reader);
  TCoreKesObj* LastReader() const { return lastReader_; }
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  TDateTime LastPassTime = 0;
  int32_t LastKeyID = 0;
  // When the last employee left the zone; cleared when one enters.
  TDateTime TimeStamp = 0;
  // Whether the latest move made the zone occupied or empty: a pass
  // announces the entry (1133) or the exit (1136) to the zone's scripts.
  bool BecameOccupied = false;
  bool BecameEmpty = false;

 private:
  TCoreKesObj* lastReader_ = nullptr;
};

// Makes the reader of a device (kind 8); the caller owns it.
using TReaderCreator = std::function<std::unique_ptr<TRSComponentDevice>(TRSDevice* owner)>;
// Installed by the access folder; an empty one removes it.
void SetReaderCreator(TReaderCreator creator);
// The component of a zone of that kind for the device: a loop (3), a reader
// (8: the installed creator's, else a plain component of kind 8) or an
// output (9); nil for any other kind.
std::unique_ptr<TRSComponentDevice> CreateComponent(int32_t kind, TRSDevice* owner);

}  // namespace kes::model
