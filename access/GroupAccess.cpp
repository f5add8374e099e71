// Access levels: the rights for partitions, groups and doors with their
// time windows, and the per-controller rights derived from them.
#include "access/GroupAccess.h"

#include <algorithm>
#include <functional>

#include "access/AccessPoint.h"
#include "access/GpRazdel.h"
#include "access/Mark.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "access/TimeWindow.h"
#include "model/base/TypeNames.h"
#include "model/devices/RSDevice.h"

namespace kes::access {

namespace {

// The level whose every partition and group right carries all rights, and
// the one that has no rights on any panel.
constexpr int32_t kAllRightsLevel = 2;
constexpr int32_t kNoPanelLevel = 1;
// The low eight bits set. BuildDeviceRights passes the value on as Config, where bits 1 and 2 let
// a loop be armed and disarmed.
constexpr int32_t kAllRights = 255;
// AddPartitionRight's kinds for a door: keep an existing right, replace it.
constexpr int32_t kKeepDoorRight = 11;
// ComputeDeviceRights' kinds.
constexpr int32_t kPartitionKind = 2;
constexpr int32_t kDoorKind = 12;
// Door directions of a right: none given, entry, exit, both.
constexpr int32_t kNoDirection = 0;
// Entry and exit are separate bits and kBoth is their OR (1 | 2 = 3). The mask test in
// FindAccessPointRight and JoinDirection depend on these values.
constexpr int32_t kEntry = 1;
constexpr int32_t kExit = 2;
constexpr int32_t kBoth = 3;
// Entry and exit modes of a per-device record.
constexpr int32_t kModePlain = 1;
constexpr int32_t kModeAdditionalCode = 2;
constexpr int32_t kModeOneLevel = 3;
constexpr int32_t kModeTwoLevels = 4;

// The void pointer is cast without any adjustment, so comparing through it holds only for types
// whose TAbstractRSObj part starts at the object's own address.
const script::TAbstractRSObj* AsObject(const void* p) {
  return static_cast<const script::TAbstractRSObj*>(p);
}

TTimeWindow* WindowOf(model::TCoreKesObj* window) {
  // Unchecked cast: whatever is stored as a right's window has to be a TTimeWindow. Nil stays nil.
  return static_cast<TTimeWindow*>(window);
}

// The device of a partition's first zone, nil without zones or device.
model::TRSDevice* FirstZoneDevice(const TRSrazdel& partition) {
  // The first zone speaks for the whole partition; later zones are not looked at here.
  if (partition.Zones.empty() || !partition.Zones.front()) return nullptr;
  return dynamic_cast<model::TRSDevice*>(partition.Zones.front()->GetParentDevice());
}

// The entry or exit mode a door right gives, with its confirming levels.
void SetMode(int32_t& mode, int32_t& confirm, int32_t& confirm2, bool additionalCode,
             const TAccessRightSource& source) {
  // Later tests override earlier ones. With an additional code, ConfirmID 5 and ConfirmID2 0, the
  // mode goes from 2 to 3 and confirm becomes 5; a ConfirmID2 above 0 would make it 4. Levels of 0
  // or less leave confirm and confirm2 as they were.
  mode = additionalCode ? kModeAdditionalCode : kModePlain;
  if (source.ConfirmID > 0) {
    mode = kModeOneLevel;
    confirm = source.ConfirmID;
  }
  if (source.ConfirmID2 > 0) {
    mode = kModeTwoLevels;
    confirm2 = source.ConfirmID2;
  }
}

// The window and option words a right takes from its source record.
template <class Right>
void TakeOptions(Right& right, const TAccessRightSource& source, TTimeWindow* window) {
  // Serves logical and door rights alike. The object, the value or direction, the ID and the pass
  // counter are left to the caller.
  right.TimeWindow = window;
  right.Antipassback = source.Antipassback;
  right.PardonTime = source.PardonTime;
  right.ConfirmID = source.ConfirmID;
  right.ConfirmID2 = source.ConfirmID2;
  right.Flags = source.Flags;
}

// A direction code joins the record's: OR keeps it within entry, exit and
// both (3 + 3 would name no direction at all).
void JoinDirection(int32_t& code, int32_t d) {
  // A negative d adds nothing, and a negative code means none is recorded yet: -1 joined by 1
  // gives 1, and then by 2 gives 3.
  if (d < 0) return;
  code = code < 0 ? d : (code | d);
}

}  // namespace

TGroupAccess::TGroupAccess(TOnDeviceRights onDeviceRights)
    : model::TAccessLevelView(), OnDeviceRights(std::move(onDeviceRights)) {}

TGroupAccess::~TGroupAccess() {
  // The handler still sees the rights. The clears after it take this level off the observers of
  // all it named, which would otherwise keep a dead pointer.
  if (OnDestroy) OnDestroy(this);
  ClearRights();
  ClearDeviceRights();
}

// Release relies on this search to decide whether an object is still needed. A new list or pointer
// that names observed objects has to be searched here too, or Release would stop the observation
// too early.
bool TGroupAccess::Holds(const script::TAbstractRSObj* object) const {
  if (!object) return false;
  for (const TAuthoritiesObj& r : PartitionRights)
    if (AsObject(r.Object) == object || AsObject(r.TimeWindow) == object) return true;
  for (const TAuthoritiesObj& r : GroupRights)
    if (AsObject(r.Object) == object || AsObject(r.TimeWindow) == object) return true;
  for (const TAccessPointRight& r : accessPointRights_)
    if (AsObject(r.Door) == object || AsObject(r.TimeWindow) == object) return true;
  for (const TDeviceRights& r : DeviceRights)
    if (AsObject(r.Controller) == object || AsObject(r.DoorTimeWindow) == object ||
        AsObject(r.PartitionTimeWindow) == object)
      return true;
  return false;
}

void TGroupAccess::Follow(script::TAbstractRSObj* object) {
  // Called for every right that names the object, while Release unregisters once, after the last
  // of them is gone; the two do not count registrations.
  if (object) object->AddObserver(this);
}

void TGroupAccess::Release(script::TAbstractRSObj* object) {
  // The caller first takes its record out of the list or overwrites it; as long as the record is
  // there, Holds finds the object and the level stays registered.
  if (object && !Holds(object)) object->RemoveObserver(this);
}

void TGroupAccess::ObservedDestroyed(script::TAbstractRSObj* Object) {
  model::TCoreKesObj::ObservedDestroyed(Object);
  // A right whose object or time window dies goes: without its window a
  // right would let a pass at any time. What else those rights named is let
  // go once nothing of the level names it, or it would keep this level
  // among its observers after the level died.
  std::vector<script::TAbstractRSObj*> named;
  // A predicate with a side effect: for each right it condemns, it notes both object and window.
  // The list may thus hold nil, which Release ignores, and the dying object, which the last loop
  // skips.
  const auto drops = [&](const script::TAbstractRSObj* object, script::TAbstractRSObj* window) {
    if (object != Object && AsObject(window) != Object) return false;
    named.push_back(const_cast<script::TAbstractRSObj*>(object));
    named.push_back(window);
    return true;
  };
  const auto logical = [&](const TAuthoritiesObj& r) { return drops(r.Object, r.TimeWindow); };
  std::erase_if(PartitionRights, logical);
  std::erase_if(GroupRights, logical);
  std::erase_if(accessPointRights_,
                [&](const TAccessPointRight& r) { return drops(r.Door, r.TimeWindow); });
  // The door index stores positions in the vector, which the erasure may have shifted.
  DoorRightsChanged();
  for (TDeviceRights& r : DeviceRights) {
    // Device records stay and lose only the dead pointer. The line address still finds such a
    // record, and ForEachDeviceRights passes over it once its controller is nil.
    if (AsObject(r.Controller) == Object) r.Controller = nullptr;
    if (AsObject(r.DoorTimeWindow) == Object) r.DoorTimeWindow = nullptr;
    if (AsObject(r.PartitionTimeWindow) == Object) r.PartitionTimeWindow = nullptr;
  }
  // A window may be named by thousands of rights: each object is asked
  // about once.
  std::sort(named.begin(), named.end(), std::less<script::TAbstractRSObj*>());
  // unique removes only neighbouring duplicates, hence the sort before it.
  named.erase(std::unique(named.begin(), named.end()), named.end());
  for (script::TAbstractRSObj* object : named)
    if (object != Object) Release(object);
}

void TGroupAccess::SetFromRpc(const rpc::TRpcStruct& s) {
  // A client's level struct carries these; the level keeps nothing of them.
  (void)s.GetItemByName("Mode").GetAsInteger();
  if (s.ItemExists("AccessID")) (void)s.GetItemByName("AccessID").GetAsInteger();
}

void TGroupAccess::AddPartitionRight(model::TCoreKesObj* object, const TAccessRightSource& source,
                                     TTimeWindow* window, int32_t kind) {
  // The object's type picks the list: partition, door or group; another type is ignored without
  // notice. kind matters for doors only. Without a window no right is made, since it would have no
  // time limit.
  if (!object || !window) return;
  // Level 2 gets 255 whatever the source says. Door rights don't use this value; they take
  // source.Config as their direction.
  const int32_t value = ID() == kAllRightsLevel ? kAllRights : source.Config;
  const auto logicalRight = [&](TArrAuthoritiesObj& list) -> TAuthoritiesObj& {
    // A right is replaced when object and value both match. With value 1 present, adding 1
    // replaces it and adding 2 appends a second right; adding -1 replaces the partition's or
    // group's first right, whatever its value.
    auto it = std::find_if(list.begin(), list.end(), [&](const TAuthoritiesObj& r) {
      return r.Object == object && (r.Value == value || value == -1);
    });
    TAuthoritiesObj right;
    right.Object = object;
    right.Value = value;
    TakeOptions(right, source, window);
    // The new names are followed before the old window is released, so a window shared by the old
    // and new right stays observed throughout.
    Follow(object);
    Follow(window);
    if (it == list.end()) {
      list.push_back(right);
      return list.back();
    }
    // Copied because the slot is overwritten before the release; Holds would still find the old
    // window in it.
    const TAuthoritiesObj old = *it;
    *it = right;
    Release(old.TimeWindow);
    return *it;
  };

  if (auto* partition = dynamic_cast<TRSrazdel*>(object)) {
    logicalRight(PartitionRights);
    // The right itself is already stored. Only the per-device record needs all zones on one
    // device, and a reader there linked to this partition.
    if (partition->Zones.empty() || !partition->AllZonesOnOneDevice()) return;
    // Adds a bit for each zone to a copy of the source: address element n sets bit n - 1, so
    // elements 1 and 3 add 1 | 4 = 5. The & 31 keeps the shift in range, and element 33 shares bit
    // 0 with element 1.
    TAccessRightSource masked = source;
    for (const model::TRSCoreKesObj* zone : partition->Zones)
      if (zone)
        masked.ZoneMask |= static_cast<int32_t>(
            1u << ((static_cast<uint32_t>(model::AddressElement(zone->RSAddress)) - 1) & 31));
    model::TRSDevice* device = FirstZoneDevice(*partition);
    if (device && device->IndexOfReaderWithLink(partition->ID()) >= 0)
      ComputeDeviceRights(partition, kPartitionKind, -1, window, masked);
    return;
  }
  if (auto* door = dynamic_cast<TAccessPoint*>(object)) {
    // Config serves as a mask here, not as an exact direction. An entry right (1) finds an
    // existing right for both ways, as 3 & 1 is not 0, while a right with direction 0 finds none
    // and is appended.
    const int found = FindAccessPointRight(door, source.Config);
    if (found >= 0 && kind == kKeepDoorRight) return;
    TAccessPointRight right;
    right.ID = source.ID;
    right.Door = door;
    right.Direction = source.Config;
    TakeOptions(right, source, window);
    Follow(door);
    Follow(window);
    // Marking the index ahead of the change is enough: it is rebuilt at its next use, and neither
    // the slot update nor Release reads it.
    DoorRightsChanged();
    if (found >= 0) {
      TAccessPointRight& slot = accessPointRights_[static_cast<size_t>(found)];
      // The replacement carries on the old right's pass count instead of starting afresh.
      right.PassCounter = slot.PassCounter;
      const TAccessPointRight old = slot;
      slot = right;
      Release(old.TimeWindow);
    } else {
      accessPointRights_.push_back(right);
    }
    // The new right covers what these named.
    auto removeAll = [&](int32_t direction) {
      // RemoveAccessPointRight takes out one match per call, so it is repeated until none is left.
      while (std::any_of(
          accessPointRights_.begin(), accessPointRights_.end(),
          [&](const TAccessPointRight& r) { return r.Door == door && r.Direction == direction; }))
        RemoveAccessPointRight(door, direction);
    };
    // An entry or exit right replaces one without direction, but entry and exit may stand side by
    // side. With 0 and 1 present, adding 3 overwrites the 1 in place and then removes the 0,
    // leaving the 3 alone.
    if (right.Direction == kEntry || right.Direction == kExit) removeAll(kNoDirection);
    if (right.Direction == kBoth)
      for (int32_t d : {kNoDirection, kEntry, kExit}) removeAll(d);
    return;
  }
  if (dynamic_cast<TRSGprazdel*>(object)) logicalRight(GroupRights);
}

void TGroupAccess::RemoveRightsFor(model::TCoreKesObj* object) {
  if (!object) return;
  // Windows are collected during the erasure and released after it, when Holds no longer finds the
  // removed rights. All directions and values of the object go; the per-device records are not
  // rebuilt.
  std::vector<script::TAbstractRSObj*> released;
  // The rights left keep their order: the first right that matches a door
  // is the one granted, so moving the last into a gap could change a pass.
  auto drop = [&](auto& list, auto named) {
    std::erase_if(list, [&](const auto& right) {
      if (!named(right)) return false;
      released.push_back(right.TimeWindow);
      return true;
    });
  };
  drop(PartitionRights, [&](const TAuthoritiesObj& r) { return r.Object == object; });
  drop(GroupRights, [&](const TAuthoritiesObj& r) { return r.Object == object; });
  drop(accessPointRights_, [&](const TAccessPointRight& r) { return AsObject(r.Door) == object; });
  DoorRightsChanged();
  Release(object);
  for (script::TAbstractRSObj* window : released) Release(window);
}

void TGroupAccess::RemoveAllRights() {
  // Like ClearRights, this leaves the per-device records in place; they go with ClearDeviceRights.
  ClearAccessPointRights();
  ClearGroupRights();
  ClearPartitionRights();
}

void TGroupAccess::ClearRights() {
  ClearPartitionRights();
  ClearAccessPointRights();
  ClearGroupRights();
}

void TGroupAccess::ClearPartitionRights() {
  TArrAuthoritiesObj old;
  // Emptied by the swap before anything is released, or Holds would find each name and nothing
  // would be let go. A window that a group or door right also names stays observed until that
  // right goes.
  old.swap(PartitionRights);
  for (const TAuthoritiesObj& r : old) {
    Release(r.Object);
    Release(r.TimeWindow);
  }
}

void TGroupAccess::ClearAccessPointRights() {
  TArrAccessPoint old;
  old.swap(accessPointRights_);
  // Done before the releases, so that no position in the index outlives the emptied vector.
  DoorRightsChanged();
  for (const TAccessPointRight& r : old) {
    Release(r.Door);
    Release(r.TimeWindow);
  }
}

void TGroupAccess::ClearGroupRights() {
  TArrAuthoritiesObj old;
  old.swap(GroupRights);
  for (const TAuthoritiesObj& r : old) {
    Release(r.Object);
    Release(r.TimeWindow);
  }
}

namespace {

template <class Record>
Record CopyAt(const std::vector<Record>& list, int i) {
  // An index out of range gives a default record, so callers test its pointers. The copy is not
  // updated when an object it names dies.
  return i >= 0 && i < static_cast<int>(list.size()) ? list[static_cast<size_t>(i)] : Record{};
}

}  // namespace

TAuthoritiesObj TGroupAccess::GetPartitionRight(int i) const {
  return CopyAt(PartitionRights, i);
}

TAccessPointRight TGroupAccess::GetAccessPointRight(int i) const {
  return CopyAt(accessPointRights_, i);
}

TAuthoritiesObj TGroupAccess::GetGroupRight(int i) const {
  return CopyAt(GroupRights, i);
}

void TGroupAccess::CopyPartitionRights(TArrAuthoritiesObj& list) const {
  // Appends to the caller's list without clearing it, and leaves out rights without a window.
  for (const TAuthoritiesObj& r : PartitionRights)
    if (r.TimeWindow) list.push_back(r);
}

void TGroupAccess::CopyGroupRights(TArrAuthoritiesObj& list) const {
  for (const TAuthoritiesObj& r : GroupRights)
    if (r.TimeWindow) list.push_back(r);
}

void TGroupAccess::CopyAccessPointRights(TArrAccessPoint& list) const {
  // Unlike the partition and group copies, this one also takes door rights without a window.
  list.insert(list.end(), accessPointRights_.begin(), accessPointRights_.end());
}

void TGroupAccess::AppendAccessPointRight(const TAccessPointRight& right) {
  // Appends as given: no search for an equal right and no removal of covered ones, as
  // AddPartitionRight does. Position matters, because the first right for a door is the one
  // granted.
  Follow(right.Door);
  Follow(right.TimeWindow);
  accessPointRights_.push_back(right);
  DoorRightsChanged();
}

const TGroupAccess::TDoorIndex& TGroupAccess::DoorIndex() const {
  // Built on first use after a change and then reused. Doors and Positions run in parallel, sorted
  // by door: rights for A, B, A, with A sorting first, give Doors A, A, B and Positions 0, 2, 1.
  // Though const, this writes the cache, so two threads may not enter it together.
  if (doorIndex_.Valid) return doorIndex_;
  TDoorIndex& index = doorIndex_;
  std::vector<std::pair<const model::TAccessObject*, uint32_t>> byDoor;
  byDoor.reserve(accessPointRights_.size());
  index.Flags = 0;
  for (size_t i = 0; i < accessPointRights_.size(); ++i) {
    const TAccessPointRight& r = accessPointRights_[i];
    // Collected from every right, including those without a door, which get no position.
    index.Flags |= r.Flags;
    // A right without a door names none of a reader's doors.
    if (r.Door) byDoor.emplace_back(r.Door, static_cast<uint32_t>(i));
  }
  // Pointers are ordered with std::less: the built-in < does not order
  // unrelated objects.
  std::sort(byDoor.begin(), byDoor.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return std::less<const model::TAccessObject*>()(a.first, b.first);
    // Rights of one door stay in list order, which keeps the first one first for the decision.
    return a.second < b.second;
  });
  index.Doors.resize(byDoor.size());
  index.Positions.resize(byDoor.size());
  for (size_t i = 0; i < byDoor.size(); ++i) {
    index.Doors[i] = byDoor[i].first;
    index.Positions[i] = byDoor[i].second;
  }
  index.Valid = true;
  return index;
}

std::span<const uint32_t> TGroupAccess::AccessPointRightsOf(
    const model::TAccessObject* door) const {
  // Binary search with the same std::less the index was sorted by. In the example at DoorIndex,
  // door A gives 0 and 2; an unknown or nil door gives an empty span. The span points into the
  // index, so it must not be kept past a change of the door rights.
  const TDoorIndex& index = DoorIndex();
  const auto [first, last] = std::equal_range(index.Doors.begin(), index.Doors.end(), door,
                                              std::less<const model::TAccessObject*>());
  return std::span<const uint32_t>(index.Positions)
      .subspan(static_cast<size_t>(first - index.Doors.begin()), static_cast<size_t>(last - first));
}

int32_t TGroupAccess::AccessPointRightFlags() const {
  // The OR of all door rights' flags: a set bit says that some right has it, not which, while a
  // clear bit rules it out for every door.
  return DoorIndex().Flags;
}

int TGroupAccess::FindAccessPointRight(const TAccessPoint* door, int32_t directionMask) const {
  if (!door) return -1;
  // Returns the first match in list order. A mask of -1 accepts any direction, and a mask of 0
  // accepts none.
  for (size_t i = 0; i < accessPointRights_.size(); ++i) {
    const TAccessPointRight& r = accessPointRights_[i];
    if (AsObject(r.Door) == AsObject(door) &&
        (directionMask == -1 || (r.Direction & directionMask) != 0))
      return static_cast<int>(i);
  }
  return -1;
}

void TGroupAccess::RemoveAccessPointRight(const TAccessPoint* door, int32_t direction) {
  auto it = std::find_if(accessPointRights_.begin(), accessPointRights_.end(),
                         [&](const TAccessPointRight& r) {
                           // The direction must be equal here, not just overlap: removing entry
                           // (1) leaves a right for both ways (3) alone.
                           return AsObject(r.Door) == AsObject(door) && r.Direction == direction;
                         });
  if (it == accessPointRights_.end()) return;
  // Copied before the erase, since its door and window are released only once the entry is gone.
  const TAccessPointRight old = *it;
  // The order stays: the first right for a door is the one the decision
  // grants.
  accessPointRights_.erase(it);
  DoorRightsChanged();
  Release(old.Door);
  Release(old.TimeWindow);
}

bool TGroupAccess::RequiresAdditionalCode(const model::TCoreKesObj* object) const {
  if (!object) return false;
  if (const auto* door = dynamic_cast<const TAccessPoint*>(object)) {
    // The first right for the door decides, whatever its direction. A partition is likewise judged
    // by its first right, and any other object gives false.
    const int i = FindAccessPointRight(door, -1);
    return i >= 0 && (accessPointRights_[static_cast<size_t>(i)].Flags & kRightNeedsAdditionalCode);
  }
  if (dynamic_cast<const TRSrazdel*>(object)) {
    for (const TAuthoritiesObj& r : PartitionRights)
      if (r.Object == object) return (r.Flags & kRightNeedsAdditionalCode) != 0;
  }
  return false;
}

bool TGroupAccess::FindRightForReader(const model::TCoreKesObj* reader,
                                      const model::TMark* key) const {
  // Answered from the key's own bound objects; this level's rights play no part. A key that is no
  // TMark or has no bound objects gives false.
  const auto* mark = dynamic_cast<const TMark*>(key);
  if (!reader || !mark || !mark->BoundObjects) return false;
  return mark->IsBoundTo(reader);
}

bool TGroupAccess::UsesTimeWindow(int32_t id) const {
  // Windows are compared by ID, not by address, and a nil window never matches. Per-device records
  // are not searched.
  auto uses = [id](const model::TCoreKesObj* window) { return window && window->ID() == id; };
  for (const TAuthoritiesObj& r : PartitionRights)
    if (uses(r.TimeWindow)) return true;
  for (const TAccessPointRight& r : accessPointRights_)
    if (uses(r.TimeWindow)) return true;
  for (const TAuthoritiesObj& r : GroupRights)
    if (uses(r.TimeWindow)) return true;
  return false;
}

bool TGroupAccess::HasRightsOnPanel(uint64_t address) const {
  if (ID() == kNoPanelLevel) return false;
  // A partition counts only if all its zones lie on the panel, and a group counts as soon as one
  // of its partitions does. Door rights are not considered.
  for (const TAuthoritiesObj& r : PartitionRights)
    if (const auto* partition = dynamic_cast<const TRSrazdel*>(r.Object))
      if (partition->AllZonesOnPanel(address)) return true;
  for (const TAuthoritiesObj& r : GroupRights)
    if (const auto* group = dynamic_cast<const TRSGprazdel*>(r.Object))
      for (const TRSrazdel* partition : group->Partitions)
        if (partition && partition->AllZonesOnPanel(address)) return true;
  return false;
}

void TGroupAccess::BuildDeviceRights() {
  ClearDeviceRights();
  // Walks a copy: ComputeDeviceRights calls OnDeviceRights, and a handler that changed the rights
  // would otherwise invalidate the loop. The partition rights below are copied likewise.
  const TArrAccessPoint doors = accessPointRights_;
  for (const TAccessPointRight& r : doors) {
    TAccessRightSource source;
    source.ID = r.ID;
    source.Config = r.Direction;
    // A right without direction leaves antipassback and pardon time at the source's defaults.
    if (r.Direction != kNoDirection) {
      source.Antipassback = r.Antipassback;
      source.PardonTime = r.PardonTime;
    }
    source.ConfirmID = r.ConfirmID;
    source.ConfirmID2 = r.ConfirmID2;
    source.Flags = r.Flags;
    ComputeDeviceRights(r.Door, kDoorKind, -1, WindowOf(r.TimeWindow), source);
  }
  const TArrAuthoritiesObj partitions = PartitionRights;
  for (const TAuthoritiesObj& r : partitions) {
    const auto* partition = dynamic_cast<const TRSrazdel*>(r.Object);
    if (!partition) continue;
    model::TRSDevice* device = FirstZoneDevice(*partition);
    // A partition gets a device record only if a reader of its first zone's device is linked to
    // it.
    if (!device || device->IndexOfReaderWithLink(partition->ID()) < 0) continue;
    TAccessRightSource source;
    source.Config = r.Value;
    ComputeDeviceRights(r.Object, kPartitionKind, -1, WindowOf(r.TimeWindow), source);
  }
}

TDeviceRights& TGroupAccess::DeviceRightsOf(model::TRSDevice& device) {
  // There is one record per device address, shared by the doors and partitions on that device. The
  // reference returned points into the vector, so it is lost when another record is added.
  const int found = FindDeviceRights(device.DeviceAddress);
  if (found >= 0) return DeviceRights[static_cast<size_t>(found)];
  TDeviceRights record;
  record.LineAddress = device.DeviceAddress;
  record.Controller = &device;
  Follow(&device);
  DeviceRights.push_back(std::move(record));
  return DeviceRights.back();
}

void TGroupAccess::ComputeDeviceRights(model::TCoreKesObj* object, int32_t kind, int32_t zoneFilter,
                                       TTimeWindow* window, const TAccessRightSource& source) {
  if (!object) return;
  if (kind == kPartitionKind) {
    auto* partition = dynamic_cast<TRSrazdel*>(object);
    model::TRSDevice* device = partition ? FirstZoneDevice(*partition) : nullptr;
    if (!device) return;
    // Called before the record is looked up, so a handler that adds or clears records cannot leave
    // the reference below dangling.
    if (OnDeviceRights) OnDeviceRights(device);
    TDeviceRights& record = DeviceRightsOf(*device);
    // The first partition on a device supplies the source; later ones only add their zones, so
    // masks 5 and 2 become 7. Their own rights are kept per loop below, while the window is that
    // of the last partition.
    if (!record.PartitionPresent)
      record.PartitionSource = source;
    else
      record.PartitionSource.ZoneMask |= source.ZoneMask;
    const model::TCoreKesObj* oldWindow = record.PartitionTimeWindow;
    // The new window is in the record and followed before the old one is released; if both are the
    // same, Holds still finds it and the observation stays.
    record.PartitionTimeWindow = window;
    Follow(window);
    Release(const_cast<model::TCoreKesObj*>(oldWindow));
    record.PartitionPresent = true;
    for (const model::TRSCoreKesObj* zone : partition->Zones) {
      const uint8_t element = zone ? model::AddressElement(zone->RSAddress) : 0;
      // A nil zone or one with element 0 has no loop number to give rights for.
      if (element == 0) continue;
      TShleifControlInfoList& loops = *record.LoopRights;
      // The list grows by one and the new last item is filled in.
      loops.SetCount(loops.Count() + 1);
      TShleifControlInfo* item = loops.GetItem(loops.Count() - 1);
      item->SetNumber(element);
      // Bit 1 of Config arms and bit 2 disarms: 1 allows arming alone, while 3 or 255 allows both.
      item->SetArm((source.Config & 1) != 0);
      item->SetDisarm((source.Config & 2) != 0);
    }
    return;
  }
  if (kind != kDoorKind) return;
  auto* door = dynamic_cast<TAccessPoint*>(object);
  // Without a binding there are no readers, so the door gives no record.
  if (!door || !door->Binding) return;
  const TControlKeys& binding = *door->Binding;
  TReaders* entry = binding.GetEntryReader(0);
  TReaders* exit = binding.GetExitReader(0);
  // A reader dropped here takes no part in the direction below and gets no record. A zoneFilter of
  // -1 accepts any zone.
  if (entry &&
      (!door->EntryReaderMatchesOutput() || (zoneFilter != -1 && door->ZoneRef1 != zoneFilter)))
    entry = nullptr;
  if (exit &&
      (!door->ExitReaderMatchesOutput() || (zoneFilter != -1 && door->ZoneRef2 != zoneFilter)))
    exit = nullptr;
  const auto pos = [](const TReaders* reader) {
    // Turns a reader's address into a direction code: element 1 gives 1 (entry), any other gives 2
    // (exit). It is called only for a reader that is not nil.
    return model::AddressElement(reader->RSAddress) == 1 ? 1 : 2;
  };
  const int32_t mode = door->Mode;
  const auto bothWays = [&] { return entry ? (exit ? kBoth : kEntry) : (exit ? kExit : -1); };
  // Stays -1 if the right does not fit the door's mode or readers. An entry right on a kModeBoth
  // door gives 1; an exit right on a mode 0 door takes the entry reader's position, so element 2
  // gives 2.
  int32_t d = -1;
  switch (source.Config) {
    case kNoDirection:
      // A right without direction takes it from the door's mode.
      if ((mode == 0 || mode == 1) && entry) d = pos(entry);
      if (mode == TAccessPoint::kModeExit && exit) d = pos(exit);
      if (mode == TAccessPoint::kModeBoth) d = bothWays();
      break;
    case kEntry:
      if ((mode == 0 || mode == 1) && entry) d = pos(entry);
      if (mode == TAccessPoint::kModeBoth && entry) d = kEntry;
      break;
    case kExit:
      if (mode == 0 && entry) d = pos(entry);
      if (mode == TAccessPoint::kModeExit && exit) d = pos(exit);
      if (mode == TAccessPoint::kModeBoth && exit) d = kExit;
      break;
    case kBoth:
      d = bothWays();
      break;
    default:
      break;
  }
  const bool additional = (source.Flags & kRightNeedsAdditionalCode) != 0;
  const auto apply = [&](TReaders* reader, bool exitSide) {
    model::TRSDevice* device = reader->Controller();
    // A reader without a controller has no device to hold a record.
    if (!device) return;
    if (OnDeviceRights) OnDeviceRights(device);
    TDeviceRights& record = DeviceRightsOf(*device);
    // Several doors may share a record: the source, window and flags are those of the last door
    // applied, while the directions add up in JoinDirection.
    record.DoorSource = source;
    const model::TCoreKesObj* oldWindow = record.DoorTimeWindow;
    record.DoorTimeWindow = window;
    Follow(window);
    Release(const_cast<model::TCoreKesObj*>(oldWindow));
    record.DoorPresent = true;
    bool& code = exitSide ? record.ExitNeedsAdditionalCode : record.EntryNeedsAdditionalCode;
    code = additional;
    record.DoorFlags = source.Flags;
    // With d at 3 one call fills both the entry and the exit mode, so two readers on one
    // controller need no second call. With d at -1 neither mode is set and Direction stays, though
    // the record is still marked as present.
    const bool entryMode = d == kEntry || d == kBoth;
    const bool exitMode = d == kExit || d == kBoth || (exitSide && d == kNoDirection);
    if (entryMode)
      SetMode(record.EntryMode, record.EntryConfirmID, record.EntryConfirmID2, code, source);
    if (exitMode)
      SetMode(record.ExitMode, record.ExitConfirmID, record.ExitConfirmID2, code, source);
    JoinDirection(record.Direction, d);
  };
  if (entry) apply(entry, false);
  // The exit reader's controller gets a record of its own only when it is
  // another one than the entry reader's.
  const auto position = [](uint64_t a) { return a & ~uint64_t{0xFF}; };
  if (exit && (!entry || position(exit->RSAddress) != position(entry->RSAddress)))
    apply(exit, true);
}

void TGroupAccess::ClearDeviceRights() {
  std::vector<TDeviceRights> old;
  // Swapped out first, as in the other clears, so that Holds no longer finds the controllers and
  // windows being released.
  old.swap(DeviceRights);
  for (TDeviceRights& r : old) {
    r.LoopRights->SetCount(0);
    Release(r.Controller);
    Release(r.DoorTimeWindow);
    Release(r.PartitionTimeWindow);
  }
}

TDeviceRights TGroupAccess::GetDeviceRights(int i) const {
  return CopyAt(DeviceRights, i);
}

int TGroupAccess::FindDeviceRights(uint64_t lineAddress) const {
  // Searches by line address rather than by controller, so a record whose controller has died is
  // found too.
  for (size_t i = 0; i < DeviceRights.size(); ++i)
    if (DeviceRights[i].LineAddress == lineAddress) return static_cast<int>(i);
  return -1;
}

void TGroupAccess::ForEachDeviceRights(const TForEachDevice& callback, void* data) const {
  if (!callback) return;
  // Works on a copy, so the callback may rebuild or clear the records. The pointers in the copy
  // are not reset when a device dies, so the callback must not destroy a controller still to come.
  const std::vector<TDeviceRights> records = DeviceRights;
  for (const TDeviceRights& r : records)
    if (r.Controller) callback(data, r.Controller);
}

}  // namespace kes::access
