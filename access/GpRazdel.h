// Groups of partitions (kind 17): partitions armed, disarmed and controlled
// together, with one combined state derived from theirs. The group
// observes its partitions, identified by reference. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "access/LogObj.h"
#include "model/base/Collections.h"
#include "model/base/OwnerViews.h"

namespace kes::access {

class TRSrazdel;

class TRSGprazdel : public TCoreKesLogObj {
 public:
  // The guard command of a group, and its data bytes.
  static constexpr uint8_t kGuardCommand = 19;
  static constexpr uint8_t kArmData = 2;
  static constexpr uint8_t kDisarmData = 0;

  using TOnDestroy = std::function<void(TRSGprazdel* Group)>;

  TRSGprazdel();
  ~TRSGprazdel() override;

  void ObservedDestroyed(script::TAbstractRSObj* Object) override;
  // The inherited members, then "Разделы".
  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;
  using TCoreKesLogObj::Arm;
  using TCoreKesLogObj::Disarm;
  // The group's own event first, then every partition; true when one
  // accepted.
  bool Arm(int32_t MasterID, model::TMark* Key, model::TKesPersonal* Person,
           script::TAbstractRSObj* Source, int32_t CompID) override;
  bool Disarm(int32_t MasterID, model::TMark* Key, model::TKesPersonal* Person,
              script::TAbstractRSObj* Source, int32_t CompID) override;
  // The combined state from the partitions, without events.
  void RefreshState() override;

  // Nil is ignored; the partition records the group.
  void AddPartition(TRSrazdel* partition);
  void RemovePartition(TRSrazdel* partition);
  int IndexOfPartition(const TRSrazdel* partition) const;
  TRSrazdel* GetPartition(int i) const;
  // The partitions as the live view shows them.
  int32_t PartitionCount() const override { return static_cast<int32_t>(Partitions.size()); }
  model::TCoreKesObj* PartitionAt(int32_t index) const override;
  // True when a partition accepted the command.
  bool SendGuardCommand(uint8_t command, uint8_t data, int32_t MasterID, int32_t CompID);
  // The combined state after `Partition` changed; with MemberCheck only
  // for a member, and without the broadcast.
  void UpdateGroupState(bool RaiseEvents, TRSrazdel* Partition, int32_t EventCode, TDateTime Time,
                        bool MemberCheck);

  // Observed.
  std::vector<TRSrazdel*> Partitions;
  std::unique_ptr<model::TRSRzdOwnerObjectCollection> PartitionsView;
  TOnDestroy OnDestroy;

 protected:
  // Every partition gets the code.
  bool ControlMembers(int32_t Code, int32_t MasterID, model::TMark* Key,
                      model::TKesPersonal* Person, script::TAbstractRSObj* Source,
                      int32_t CompID) override;
  bool References(const script::TAbstractRSObj* object) const override;

 private:
  void Recompute(bool RaiseEvents, TRSrazdel* Partition, int32_t EventCode, TDateTime Time,
                 bool MemberCheck, bool CheckMember);
};

}  // namespace kes::access
