// The base of the logical security objects, partitions (kind 2) and groups
// of partitions (kind 17): a number, the combined state, the context of the
// last guard command, the devices that show the object's state and the
// devices and readers waiting for its next settled state. The model sees it
// through its partition view; what a kind does not have answers nil or
// false. Number is the object's own (of the named-object base), State the
// view's. Main thread only.
//
// Every object the logical object refers to (devices, queued devices and
// readers, the source, the last key and person, a partition's zones and
// groups, a group's partitions) is observed once, however many of those
// references name it; the observation ends with the last reference.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/base/AccessObjects.h"

namespace kes::model {
class TRSDevice;
}

namespace kes::access {

using platform::TDateTime;

class TReaders;

class TCoreKesLogObj : public model::TPartitionView {
 public:
  // Events of a guard command given.
  static constexpr int32_t kArmCommandEvent = 243;
  static constexpr int32_t kDisarmCommandEvent = 244;
  // Armed and disarmed, the codes of the arm-transition rule.
  static constexpr int32_t kArmedState = 24;
  static constexpr int32_t kDisarmedState = 109;
  // A state a guard command leaves in a loop or partition while it runs;
  // the queued devices and readers wait for it to settle.
  static constexpr int32_t kCommandPendingState = 23;
  // The notice kind of a reader's state packet.
  static constexpr uint8_t kReaderStateNotice = 23;
  // Readers of this device type take only the number and the first state.
  static constexpr int32_t kShortStateDeviceType = 16;
  // The state data fits the one length byte of its notice.
  static constexpr std::size_t kMaxStateData = 255;
  // Tags of the state data items.
  static constexpr uint8_t kNumberTag = 2;
  static constexpr uint8_t kStatesTag = 12;
  static constexpr uint8_t kFirstStateTag = 15;

  using TOnChange =
      std::function<void(TCoreKesLogObj* Sender, int32_t ID, int32_t State, int64_t Number)>;

  explicit TCoreKesLogObj(int32_t kind);
  ~TCoreKesLogObj() override;

  void ObservedDestroyed(script::TAbstractRSObj* Object) override;
  // "ВЗЯТЬ", "СНЯТЬ", "Управление", "ВклАвтоматики", "ВыклАвтоматики",
  // "ПУСКАСПТ", "СбросТревоги", "СОСТОЯНИЕ", "ЗНАЧЕНИЕСОСТОЯНИЯ" after the
  // inherited members.
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      const script::TEvRunningScript& Event,
                      script::TCoreProcRetValueList& Results) override;

  // The state to the queued devices and readers once no guard command is
  // in progress, and to the first listed device with a line link.
  virtual void SendStateToDevices(model::TCoreKesObj* Zone);
  // The guard commands with their whole context. Here: the context kept,
  // event 243 or 244 raised, false answered.
  virtual bool Arm(int32_t MasterID, model::TMark* Key, model::TKesPersonal* Person,
                   script::TAbstractRSObj* Source, int32_t CompID);
  virtual bool Disarm(int32_t MasterID, model::TMark* Key, model::TKesPersonal* Person,
                      script::TAbstractRSObj* Source, int32_t CompID);
  // 0 and 1 disarm, 2 and 3 arm; other codes go to the members
  // (ControlMembers). True when anything accepted it.
  virtual bool Control(int32_t Code, int32_t MasterID, model::TMark* Key,
                       model::TKesPersonal* Person, script::TAbstractRSObj* Source, int32_t CompID);
  // 0 automation on, 1 off, 2 start of extinguishing, 3 alarm reset; false
  // here.
  virtual bool AutomationCommand(uint8_t Code, int32_t MasterID, int32_t CompID);

  // The view's commands, passed on with the reader as the source.
  bool Arm(int32_t employeeID, model::TMark* key, model::TCoreKesObj* reader) override;
  bool Disarm(int32_t employeeID, model::TMark* key, model::TCoreKesObj* reader) override;
  bool Control(int32_t code, int32_t employeeID, model::TMark* key, model::TKesPersonal* employee,
               model::TCoreKesObj* reader) override;
  void SetLastKey(model::TMark* key) override;
  void SetLastPerson(model::TKesPersonal* employee) override;
  // Devices are told apart by their line address; other objects and nil
  // are ignored.
  void AddDevice(model::TCoreKesObj* device) override;
  void RemoveDevice(model::TCoreKesObj* device) override;

  // Index and Number.
  void SetGIndex(int32_t n);
  // Stores State and publishes it to the OPC bridge.
  void SetState(int32_t code);
  int IndexOfDevice(const model::TCoreKesObj* device) const;
  // Queues a device or reader for the next settled state; `value` goes
  // into its notice address. The model's readers and devices reach it
  // through the partition view, so it must override the view's.
  void AddStateNotify(model::TCoreKesObj* object, int32_t value) override;
  // Every relay output among the observers evaluates its program again.
  void NotifyRelays(uint8_t flag);
  // Once after linking: the combined state computed afresh; nothing here.
  virtual void RefreshState() {}
  // The last key, person, MasterID and CompID forgotten.
  void ClearCommandContext();
  void SendStateToReader(TReaders* reader);
  // At most kMaxStateData bytes of tag-length-value items: the number,
  // the state codes that fit (not for readers of kShortStateDeviceType)
  // and the first state.
  std::string BuildStateData(const TReaders* reader) const;

  script::TAbstractRSObj* Source() const { return source_; }
  model::TMark* LastKey() const override { return lastKey_; }
  model::TKesPersonal* LastPerson() const override { return lastPerson_; }

  TOnChange OnChange;
  // Devices and readers waiting for the next settled state; observed.
  std::vector<model::TCoreKesObj*> NotifyQueue;
  // Devices that show the state; observed.
  std::vector<model::TRSDevice*> Devices;

 protected:
  // Codes other than 0..3 of Control; false here.
  virtual bool ControlMembers(int32_t Code, int32_t MasterID, model::TMark* Key,
                              model::TKesPersonal* Person, script::TAbstractRSObj* Source,
                              int32_t CompID);
  // Whether any reference of the object names `object`; the kinds add
  // their members.
  virtual bool References(const script::TAbstractRSObj* object) const;
  void Observe(script::TAbstractRSObj* object);
  // Ends the observation unless another reference still names the object.
  void Release(script::TAbstractRSObj* object);
  // Points one of the followed references at the object (nil allowed).
  template <class T>
  void Follow(T*& field, T* object) {
    if (field == object) return;
    T* old = field;
    field = object;
    Release(old);
    Observe(object);
  }
  void SetSource(script::TAbstractRSObj* source) { Follow(source_, source); }
  // Whether the full-state list holds a guard command in progress: a
  // record of a partition or loop in 23, 243 or 244.
  bool CommandInProgress() const;
  // OnChange, then the script event 440 of the combined state.
  void ReportChange();
  // The same non-zero count and the same codes in the same order.
  static bool SameStateCodes(const std::vector<model::TLongStatusObj>& a,
                             const std::vector<model::TLongStatusObj>& b);
  // The arm-transition rule over the members' lists: EventCode is armed
  // (24) or disarmed (109), the first record has that code and names an
  // event, and no member still shows the command (243 or 244); EventCode
  // then becomes that event.
  template <class T>
  bool ArmTransitionHolds(int32_t& EventCode, const std::vector<T*>& members) const {
    if (EventCode != kArmedState && EventCode != kDisarmedState) return false;
    const auto& records = FullStates->Records();
    if (records.empty() || records.front().status.number != EventCode) return false;
    if (records.front().status.event < 1) return false;
    const int32_t pending = EventCode == kArmedState ? kArmCommandEvent : kDisarmCommandEvent;
    for (const T* member : members)
      if (member && member->FullStates->IndexOfState(pending) >= 0) return false;
    EventCode = records.front().status.event;
    return true;
  }

  script::TAbstractRSObj* source_ = nullptr;
  model::TMark* lastKey_ = nullptr;
  model::TKesPersonal* lastPerson_ = nullptr;

 private:
  // Raises the guard command's event through the object's partition event
  // handler.
  void RaiseCommandEvent(int32_t event);
  void RememberCommand(int32_t MasterID, model::TMark* Key, model::TKesPersonal* Person,
                       script::TAbstractRSObj* Source, int32_t CompID);
};

// Whether the state code is one of a guard command given (243, 244).
inline bool IsCommandState(int32_t state) {
  return state == TCoreKesLogObj::kArmCommandEvent || state == TCoreKesLogObj::kDisarmCommandEvent;
}

}  // namespace kes::access
