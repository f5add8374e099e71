// Partitions (kind 2): a named, numbered set of zones (loops, cameras,
// outputs, readers, devices) armed and disarmed as a whole, with a combined
// state derived from its zones' state lists, which it passes on to the
// groups it belongs to. A zone is identified by its RS address and kind;
// the partition observes its zones and groups, and each zone lists the
// partitions that hold it. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "access/LogObj.h"
#include "model/base/Collections.h"
#include "model/base/OwnerViews.h"
#include "model/rs/RSCoreKesObj.h"

namespace kes::access {

class TRSGprazdel;

class TRSrazdel : public TCoreKesLogObj {
 public:
  // Options bit 0: disarming with a key needs the key's disarm right.
  static constexpr int32_t kDisarmNeedsRight = 1;
  // The key's configuration bit of that right.
  static constexpr int32_t kKeyDisarmRight = 4;
  // The guard command of a partition's zones, and its data bytes.
  static constexpr uint8_t kGuardCommand = 16;
  static constexpr uint8_t kArmData = 2;
  static constexpr uint8_t kDisarmData = 0;
  // A zone in this state is not reached.
  static constexpr int32_t kUnknownState = 250;
  // The event of the second of two alarms in the partition.
  static constexpr int32_t kPairAlarmEvent = 265;
  // An event code after which the relays keep their programs: the state
  // request.
  static constexpr int32_t kRequestedState = 251;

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
  // The combined state from the zones' lists after `Zone` changed
  // (Refresh: after loading, every zone), with the partition's events,
  // broadcast, change reports, its groups and relays.
  void UpdateState(bool RaiseEvents, model::TCoreKesObj* Zone, int32_t EventCode, TDateTime Time,
                   int32_t Refresh) override;
  // Each zone asked for its state, then the combined state in refresh
  // mode.
  void RefreshState() override;

  void SetOptions(int32_t flags) { Options = flags; }
  // Nil is ignored; a zone of the address and kind of a listed one takes
  // its place.
  void AddZone(model::TRSCoreKesObj* zone);
  // Every entry of the zone's address and kind.
  void RemoveZone(model::TRSCoreKesObj* zone);
  void ClearZones();
  // Appended unless listed; its position.
  int AddGroup(TRSGprazdel* group);
  void RemoveGroup(TRSGprazdel* group);
  void ClearGroups();
  model::TRSCoreKesObj* GetZone(int i) const override;
  TRSGprazdel* GetGroup(int i) const;
  int GetZoneCount() const { return static_cast<int>(Zones.size()); }
  int IndexOfZone(const model::TCoreKesObj* zone) const;
  // The groups as the live view shows them.
  int32_t GroupCount() const override { return static_cast<int32_t>(Groups.size()); }
  model::TCoreKesObj* GroupAt(int32_t index) const override;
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
  // True when a zone accepted the command.
  bool SendGuardCommand(uint8_t command, uint8_t data, int32_t MasterID, int32_t CompID,
                        model::TMark* Key);

  // Observed.
  std::vector<model::TRSCoreKesObj*> Zones;
  // Observed.
  std::vector<TRSGprazdel*> Groups;
  int32_t Options = 0;
  TOnDestroy OnDestroy;
  // The script views of the zones and the groups.
  std::unique_ptr<model::TRSRzdOwnerObjectCollection> ZonesView;
  std::unique_ptr<model::TRSRzdOwnerObjectCollection> GroupsView;
  bool PairAlarmRaised = false;

 protected:
  // Every loop gets the zone control code.
  bool ControlMembers(int32_t Code, int32_t MasterID, model::TMark* Key,
                      model::TKesPersonal* Person, script::TAbstractRSObj* Source,
                      int32_t CompID) override;
  bool References(const script::TAbstractRSObj* object) const override;

 private:
  // Tells the entry's partitions-of list and ends the observation; the
  // entry stays.
  void LeaveZone(model::TRSCoreKesObj* zone);
  // The two-alarm rule: 265 for the second of exactly two alarm records
  // of the zones; changes EventCode when it holds.
  bool PairAlarmHolds(int32_t& EventCode);
};

}  // namespace kes::access
