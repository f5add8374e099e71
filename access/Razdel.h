// Partitions (kind 2): a named, numbered set of zones (loops, cameras,
// outputs, readers, devices) armed and disarmed as a whole, with a combined
// state derived from its zones' state lists. A zone is identified by its RS
// address and kind; the partition observes its zones and groups. Main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "access/LogObj.h"
#include "model/base/Collections.h"
#include "model/rs/RSCoreKesObj.h"

namespace kes::access {

class TRSGprazdel;

class TRSrazdel : public TCoreKesLogObj {
 public:
  // Options bit 0: disarming with a key needs the key's disarm right.
  static constexpr int32_t kDisarmNeedsRight = 1;

  using TOnDestroy = std::function<void(TRSrazdel* Partition)>;

  TRSrazdel();
  ~TRSrazdel() override;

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
  bool AutomationCommand(uint8_t Code, int32_t MasterID, int32_t CompID) override;
  void UpdateState(bool RaiseEvents, model::TCoreKesObj* Zone, int32_t EventCode, TDateTime Time,
                   int32_t Refresh) override;

  void SetOptions(int32_t flags) { Options = flags; }
  void AddZone(model::TRSCoreKesObj* zone);
  void RemoveZone(model::TRSCoreKesObj* zone);
  void ClearZones();
  int AddGroup(TRSGprazdel* group);
  void RemoveGroup(TRSGprazdel* group);
  void ClearGroups();
  model::TRSCoreKesObj* GetZone(int i) const override;
  TRSGprazdel* GetGroup(int i) const;
  int GetZoneCount() const { return static_cast<int>(Zones.size()); }
  // The zones as the programs of outputs read them.
  int ZoneCount() const override { return GetZoneCount(); }
  int32_t ZoneState(int i) const override {
    // Read for every zone by every output on each change: no call inside.
    const model::TRSCoreKesObj* zone =
        static_cast<std::size_t>(i) < Zones.size() ? Zones[static_cast<std::size_t>(i)] : nullptr;
    return zone ? zone->State : -1;
  }
  bool AllZonesOnPanel(uint64_t address) const;
  bool AllZonesOnOneDevice() const;
  bool SendGuardCommand(uint8_t command, uint8_t data, int32_t MasterID, int32_t CompID,
                        model::TMark* Key);

  // Observed.
  std::vector<model::TRSCoreKesObj*> Zones;
  // Observed.
  std::vector<TRSGprazdel*> Groups;
  int32_t Options = 0;
  TOnDestroy OnDestroy;
  // The script views of the zones and the groups.
  std::unique_ptr<model::TObjectCollection> ZonesView;
  std::unique_ptr<model::TObjectCollection> GroupsView;
  bool PairAlarmRaised = false;
};

}  // namespace kes::access
