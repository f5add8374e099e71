// The base of the logical security objects, partitions (kind 2) and groups
// of partitions (kind 17): a number, the combined state, the context of the
// last guard command, the devices that show the object's state and the
// devices and readers waiting for its next settled state. The model sees it
// through its partition view; what a kind does not have answers nil or
// false. Number is the object's own (of the named-object base), State the
// view's. Main thread only.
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

  using TOnChange =
      std::function<void(TCoreKesLogObj* Sender, int32_t ID, int32_t State, int64_t Number)>;

  explicit TCoreKesLogObj(int32_t kind);
  ~TCoreKesLogObj() override;

  void ObservedDestroyed(script::TAbstractRSObj* Object) override;
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      const script::TEvRunningScript& Event,
                      script::TCoreProcRetValueList& Results) override;

  // The guard commands with their whole context.
  virtual void SendStateToDevices(model::TCoreKesObj* Zone);
  virtual bool Arm(int32_t MasterID, model::TMark* Key, model::TKesPersonal* Person,
                   script::TAbstractRSObj* Source, int32_t CompID);
  virtual bool Disarm(int32_t MasterID, model::TMark* Key, model::TKesPersonal* Person,
                      script::TAbstractRSObj* Source, int32_t CompID);
  virtual bool Control(int32_t Code, int32_t MasterID, model::TMark* Key,
                       model::TKesPersonal* Person, script::TAbstractRSObj* Source, int32_t CompID);
  virtual bool AutomationCommand(uint8_t Code, int32_t MasterID, int32_t CompID);

  // The view's commands, passed on with the reader as the source.
  bool Arm(int32_t employeeID, model::TMark* key, model::TCoreKesObj* reader) override;
  bool Disarm(int32_t employeeID, model::TMark* key, model::TCoreKesObj* reader) override;
  bool Control(int32_t code, int32_t employeeID, model::TMark* key, model::TKesPersonal* employee,
               model::TCoreKesObj* reader) override;
  void SetLastKey(model::TMark* key) override;
  void SetLastPerson(model::TKesPersonal* employee) override;
  void AddDevice(model::TCoreKesObj* device) override;
  void RemoveDevice(model::TCoreKesObj* device) override;

  // Index and Number.
  void SetGIndex(int32_t n);
  // Stores State and publishes it to the OPC bridge.
  void SetState(int32_t code);
  int IndexOfDevice(const model::TCoreKesObj* device) const;
  void AddStateNotify(model::TCoreKesObj* object, uint32_t value);
  void NotifyRelays(uint8_t flag);
  virtual void RefreshState();
  void ClearCommandContext();
  void SendStateToReader(TReaders* reader);
  // At most 255 bytes of tag-length-value items.
  std::string BuildStateData(const TReaders* reader) const;

  script::TAbstractRSObj* Source() const { return source_; }
  model::TMark* LastKey() const { return lastKey_; }
  model::TKesPersonal* LastPerson() const { return lastPerson_; }

  TOnChange OnChange;
  // Devices and readers waiting for the next settled state; observed.
  std::vector<model::TCoreKesObj*> NotifyQueue;
  // Devices that show the state; observed.
  std::vector<model::TRSDevice*> Devices;

 protected:
  script::TAbstractRSObj* source_ = nullptr;
  model::TMark* lastKey_ = nullptr;
  model::TKesPersonal* lastPerson_ = nullptr;
};

}  // namespace kes::access
