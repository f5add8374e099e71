// Access levels (kind 7): what the keys of a level may do. Rights for
// partitions, groups of partitions and doors, each with a time window, and
// the per-controller rights derived from them that the key writing uses.
// The level observes every partition, group, door, time window and
// controller its records name. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "access/Rights.h"
#include "model/base/AccessObjects.h"

namespace kes::access {

class TReaders;
class TMark;

class TGroupAccess : public model::TAccessLevelView {
 public:
  using TOnDestroy = std::function<void(TGroupAccess* Level)>;
  // Told each controller whose per-device rights are about to change.
  using TOnDeviceRights = std::function<void(model::TRSDevice* Device)>;
  using TForEachDevice = std::function<void(void* Data, model::TRSDevice* Device)>;

  explicit TGroupAccess(TOnDeviceRights onDeviceRights = {});
  ~TGroupAccess() override;

  void ObservedDestroyed(script::TAbstractRSObj* Object) override;
  void SetFromRpc(const rpc::TRpcStruct& s) override;

  // Kind 11 keeps an existing door right, 12 replaces it. Nothing without
  // an object or a time window.
  void AddPartitionRight(model::TCoreKesObj* object, const TAccessRightSource& source,
                         TTimeWindow* window, int32_t kind);
  void RemoveRightsFor(model::TCoreKesObj* object);
  void RemoveAllRights();
  void ClearRights();
  void ClearPartitionRights();
  void ClearAccessPointRights();
  void ClearGroupRights();

  // Copies; a zero-filled record past the end.
  TAuthoritiesObj GetPartitionRight(int i) const;
  TAccessPointRight GetAccessPointRight(int i) const;
  TAuthoritiesObj GetGroupRight(int i) const;
  int GetPartitionRightCount() const { return static_cast<int>(PartitionRights.size()); }
  int GetAccessPointRightCount() const { return static_cast<int>(accessPointRights_.size()); }
  int GetGroupRightCount() const { return static_cast<int>(GroupRights.size()); }
  // The rights with a time window (partitions, groups); every door right.
  void CopyPartitionRights(TArrAuthoritiesObj& list) const;
  void CopyGroupRights(TArrAuthoritiesObj& list) const;
  void CopyAccessPointRights(TArrAccessPoint& list) const;

  // The door rights in their order; the first right for a door is the one
  // the decision grants.
  const TArrAccessPoint& AccessPointRights() const { return accessPointRights_; }
  // Appends the right as it is, also beside one for the same door and
  // direction, which AddPartitionRight would replace; its door and window
  // are observed.
  void AppendAccessPointRight(const TAccessPointRight& right);
  // The positions of the door rights that name the door, ascending; and the
  // OR of every door right's Flags. Both come from an index made again on
  // the first question after the door rights changed.
  std::span<const uint32_t> AccessPointRightsOf(const model::TAccessObject* door) const;
  int32_t AccessPointRightFlags() const;

  // Mask -1 matches any direction; -1 when none.
  int FindAccessPointRight(const TAccessPoint* door, int32_t directionMask) const;
  void RemoveAccessPointRight(const TAccessPoint* door, int32_t direction);
  bool RequiresAdditionalCode(const model::TCoreKesObj* object) const;
  bool FindRightForReader(const model::TCoreKesObj* reader, const model::TMark* key) const override;
  bool UsesTimeWindow(int32_t id) const;
  bool HasRightsOnPanel(uint64_t address) const;

  void BuildDeviceRights();
  void ComputeDeviceRights(model::TCoreKesObj* object, int32_t kind, int32_t zoneFilter,
                           TTimeWindow* window, const TAccessRightSource& source);
  void ClearDeviceRights();
  int GetDeviceRightsCount() const { return static_cast<int>(DeviceRights.size()); }
  TDeviceRights GetDeviceRights(int i) const;
  int FindDeviceRights(uint64_t lineAddress) const;
  void ForEachDeviceRights(const TForEachDevice& callback, void* data) const;

  TOnDestroy OnDestroy;
  TOnDeviceRights OnDeviceRights;
  TArrAuthoritiesObj PartitionRights;
  TArrAuthoritiesObj GroupRights;
  std::vector<TDeviceRights> DeviceRights;

 private:
  // Whether a right or per-device record still names the object; only
  // then does letting go of one reference keep the observation.
  bool Holds(const script::TAbstractRSObj* object) const;
  void Follow(script::TAbstractRSObj* object);
  void Release(script::TAbstractRSObj* object);
  // The controller's record, made (observed) when missing.
  TDeviceRights& DeviceRightsOf(model::TRSDevice& device);

  // The decision asks the door rights of a level of thousands for the few
  // doors of one reader, thousands of times a second: it reads them by
  // door through this index rather than walking the list. Every change of
  // the door rights goes through the level and drops the index.
  struct TDoorIndex {
    bool Valid = false;
    // Sorted by door, then position, with the positions beside them.
    std::vector<const model::TAccessObject*> Doors;
    std::vector<uint32_t> Positions;
    int32_t Flags = 0;
  };
  void DoorRightsChanged() { doorIndex_.Valid = false; }
  const TDoorIndex& DoorIndex() const;

  TArrAccessPoint accessPointRights_;
  mutable TDoorIndex doorIndex_;
};

}  // namespace kes::access
