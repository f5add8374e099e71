// Groups of partitions (kind 17): partitions armed, disarmed and controlled
// together, with one combined state derived from theirs. The group
// observes its partitions. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "access/LogObj.h"
#include "model/base/Collections.h"

namespace kes::access {

class TRSrazdel;

class TRSGprazdel : public TCoreKesLogObj {
 public:
  using TOnDestroy = std::function<void(TRSGprazdel* Group)>;

  TRSGprazdel();
  ~TRSGprazdel() override;

  void ObservedDestroyed(script::TAbstractRSObj* Object) override;
  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;
  using TCoreKesLogObj::Arm;
  using TCoreKesLogObj::Disarm;
  bool Arm(int32_t MasterID, model::TMark* Key, model::TKesPersonal* Person,
           script::TAbstractRSObj* Source, int32_t CompID) override;
  bool Disarm(int32_t MasterID, model::TMark* Key, model::TKesPersonal* Person,
              script::TAbstractRSObj* Source, int32_t CompID) override;

  void AddPartition(TRSrazdel* partition);
  void RemovePartition(TRSrazdel* partition);
  int IndexOfPartition(const TRSrazdel* partition) const;
  TRSrazdel* GetPartition(int i) const;
  bool SendGuardCommand(uint8_t command, uint8_t data, int32_t MasterID, int32_t CompID);
  void UpdateGroupState(bool RaiseEvents, TRSrazdel* Partition, int32_t EventCode, TDateTime Time,
                        bool MemberCheck);

  // Observed.
  std::vector<TRSrazdel*> Partitions;
  std::unique_ptr<model::TObjectCollection> PartitionsView;
  TOnDestroy OnDestroy;
};

}  // namespace kes::access
