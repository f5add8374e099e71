// The partition's zones and groups, its guard and automation commands and
// its combined state.
#include "access/Razdel.h"

#include <algorithm>

#include "access/GpRazdel.h"
#include "access/Mark.h"
#include "model/base/ObjectLists.h"
#include "model/base/TypeNames.h"
#include "model/devices/RSDevice.h"
#include "model/rs/VideoObjects.h"
#include "platform/Text.h"

namespace kes::access {

using platform::SameText;

namespace {

// Extinguishing controllers; those below the version take the device's
// own automation routine.
constexpr int32_t kExtinguishingType = 14;
constexpr int32_t kZoneCommandVersion = 200;
constexpr int32_t kExtinguishingType2 = 25;
// The automation codes 0..3 as zone control codes of an extinguishing
// controller; other devices take only the alarm reset.
constexpr uint8_t kExtinguishingZoneCodes[] = {
    model::TRSShl::kAutomationOn, model::TRSShl::kAutomationOff, model::TRSShl::kStartExtinguishing,
    model::TRSShl::kResetAlarm};
// The reset code is also the last index of the table above, so code 3 is the one automation code
// that can reach loops of both kinds of device.
constexpr uint8_t kAlarmResetCode = 3;
// The codes whose automation command makes the partition's MasterID the
// command's.
bool TakesMaster(uint8_t code) {
  // Code 2, which starts extinguishing, is left out: after it the partition keeps the MasterID it
  // had.
  return code == 0 || code == 1 || code == 3;
}

// The alarm states the two-alarm rule counts.
bool IsPairAlarmState(int32_t code) {
  return code == 37 || code == 141 || code == 144 || code == 145 || code == 146;
}

// Zones are matched by address and kind, not by pointer, so two objects that describe one zone
// count as the same. Null matches nothing, not even another null.
bool SameZone(const model::TCoreKesObj* a, const model::TCoreKesObj* b) {
  return a && b && a->RSAddress == b->RSAddress && a->ObjectType() == b->ObjectType();
}

// The right is read from the access-side mark, so a null key, or a key that is not a TMark of this
// namespace, has no disarm right.
bool HasDisarmRight(const model::TMark* key) {
  const auto* mark = dynamic_cast<const TMark*>(key);
  return mark && (mark->Config & TRSrazdel::kKeyDisarmRight) != 0;
}

}  // namespace

// The state is -1 until UpdateState first derives one from the zones. The views take the partition
// itself as their owner, so they show its current lists and not a snapshot.
TRSrazdel::TRSrazdel() : TCoreKesLogObj(model::otPartition) {
  SetState(-1);
  ZonesView = std::make_unique<model::TRSRzdOwnerObjectCollection>(this, model::otLoop);
  GroupsView = std::make_unique<model::TRSRzdOwnerObjectCollection>(this, model::otPartitionGroup);
}

TRSrazdel::~TRSrazdel() {
  // The handler runs first, while the zones, groups and views can still be read through the
  // partition.
  if (OnDestroy) OnDestroy(this);
  // The list is emptied before the loop, so References no longer counts a zone as held while that
  // zone is being let go. The groups below follow the same order.
  const std::vector<model::TRSCoreKesObj*> zones = std::move(Zones);
  Zones.clear();
  for (model::TRSCoreKesObj* zone : zones) {
    LeaveZone(zone);
    Release(zone);
  }
  const std::vector<TRSGprazdel*> groups = std::move(Groups);
  Groups.clear();
  for (TRSGprazdel* group : groups) Release(group);
  Options = 0;
  ZonesView.reset();
  GroupsView.reset();
}

// Tells whether the partition still names the object in some role: an inherited one, a zone or a
// group. A new field that keeps an observed object needs its own test here.
bool TRSrazdel::References(const script::TAbstractRSObj* object) const {
  if (TCoreKesLogObj::References(object)) return true;
  return std::find(Zones.begin(), Zones.end(), object) != Zones.end() ||
         std::find(Groups.begin(), Groups.end(), object) != Groups.end();
}

void TRSrazdel::ObservedDestroyed(script::TAbstractRSObj* Object) {
  TCoreKesLogObj::ObservedDestroyed(Object);
  // The dying zone's own lists may be gone: it is only compared.
  while (model::RemoveMovingLast(Zones, Object)) {
  }
  while (model::RemoveMovingLast(Groups, Object)) {
  }
}

bool TRSrazdel::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                               const script::TEvRunningScript& Event,
                               script::TCoreProcRetValueList& Results,
                               script::TCoreProcArgList& Args) {
  // Inherited names go first: a name answered there does not reach the two below.
  if (TCoreKesLogObj::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  if (SameText(Name, "ЗОНЫ"_w)) {
    script::TASMDataItem& cell = Results.Add();
    if (ZonesView) cell.SetObject(ZonesView.get());
    return true;
  }
  if (SameText(Name, "ГруппыРазделов"_w)) {
    script::TASMDataItem& cell = Results.Add();
    // Without groups the result cell is still added but gets no object, whereas the zones' view is
    // handed out even when the partition has no zones.
    if (GroupsView && !Groups.empty()) cell.SetObject(GroupsView.get());
    return true;
  }
  return false;
}

// Takes back what AddZone did on the zone's side: the zone's list is told of the partition as if
// it were being destroyed, and so drops it. Zones and the partition's own observation of the zone
// are not touched; the callers take the entry out and call Release after this.
void TRSrazdel::LeaveZone(model::TRSCoreKesObj* zone) {
  if (!zone) return;
  zone->Partitions.ObservedDestroyed(this);
  // The zone's list no longer holds the partition, so it must not stay
  // among the partition's observers either: it would be told of the
  // partition's end after the zone (and its list) are gone.
  RemoveObserver(&zone->Partitions);
}

void TRSrazdel::AddZone(model::TRSCoreKesObj* zone) {
  if (!zone) return;
  const int listed = IndexOfZone(zone);
  if (listed >= 0) {
    model::TRSCoreKesObj* old = Zones[static_cast<std::size_t>(listed)];
    // The new object takes the old one's slot, so the positions of the other zones do not move.
    // When the very same object is added again, nothing is let go and the links below are simply
    // made once more.
    Zones[static_cast<std::size_t>(listed)] = zone;
    if (old != zone) {
      LeaveZone(old);
      Release(old);
    }
  } else {
    Zones.push_back(zone);
  }
  // Both branches end here with a link in each direction: the zone lists the partition, and the
  // partition observes the zone. LeaveZone and Release undo them in that order.
  zone->Partitions.AddObject(this, 1);
  Observe(zone);
}

// Gives the first match or -1. A null argument also gives -1, because SameZone matches nothing to
// null, and this is what makes RemoveZone(nullptr) do nothing.
int TRSrazdel::IndexOfZone(const model::TCoreKesObj* zone) const {
  for (std::size_t i = 0; i < Zones.size(); ++i)
    if (SameZone(Zones[i], zone)) return static_cast<int>(i);
  return -1;
}

void TRSrazdel::RemoveZone(model::TRSCoreKesObj* zone) {
  // The search starts afresh after each removal, because the last entry has moved into the gap.
  // The entry found may be another object than the argument, so it is the entry whose links are
  // undone.
  for (int i = IndexOfZone(zone); i >= 0; i = IndexOfZone(zone)) {
    model::TRSCoreKesObj* entry = Zones[static_cast<std::size_t>(i)];
    // Order is not kept: removing B from A, B, C, D leaves A, D, C. Positions taken from
    // IndexOfZone before this are no longer valid.
    Zones[static_cast<std::size_t>(i)] = Zones.back();
    Zones.pop_back();
    LeaveZone(entry);
    Release(entry);
  }
}

// Lets the zones go as the destructor does, but keeps the groups and views. The combined state is
// not derived again here; that takes a later UpdateState.
void TRSrazdel::ClearZones() {
  const std::vector<model::TRSCoreKesObj*> zones = std::move(Zones);
  Zones.clear();
  for (model::TRSCoreKesObj* zone : zones) {
    LeaveZone(zone);
    Release(zone);
  }
}

int TRSrazdel::AddGroup(TRSGprazdel* group) {
  if (!group) return -1;
  // Groups are compared by pointer, unlike zones, so two group objects with the same number are
  // two entries.
  const auto listed = std::find(Groups.begin(), Groups.end(), group);
  if (listed != Groups.end()) return static_cast<int>(listed - Groups.begin());
  Groups.push_back(group);
  Observe(group);
  return static_cast<int>(Groups.size()) - 1;
}

void TRSrazdel::RemoveGroup(TRSGprazdel* group) {
  if (!group) return;
  // The group must be out of the list before Release, or References would still count it as held.
  while (model::RemoveMovingLast(Groups, group)) {
  }
  Release(group);
}

void TRSrazdel::ClearGroups() {
  const std::vector<TRSGprazdel*> groups = std::move(Groups);
  Groups.clear();
  for (TRSGprazdel* group : groups) Release(group);
}

// A negative or too large position gives null, so callers can probe without checking the count.
model::TRSCoreKesObj* TRSrazdel::GetZone(int i) const {
  return i >= 0 && i < GetZoneCount() ? Zones[static_cast<std::size_t>(i)] : nullptr;
}

TRSGprazdel* TRSrazdel::GetGroup(int i) const {
  return i >= 0 && i < static_cast<int>(Groups.size()) ? Groups[static_cast<std::size_t>(i)]
                                                       : nullptr;
}

model::TCoreKesObj* TRSrazdel::GroupAt(int32_t index) const {
  return GetGroup(index);
}

bool TRSrazdel::AllZonesOnPanel(uint64_t address) const {
  // A partition without zones answers false: "all on this panel" is not taken as true of an empty
  // list. A null entry also makes the answer false.
  if (Zones.empty()) return false;
  for (const model::TRSCoreKesObj* zone : Zones)
    if (!zone || model::AddressPort(zone->RSAddress) != model::AddressPort(address) ||
        model::AddressPanel(zone->RSAddress) != model::AddressPanel(address))
      return false;
  return true;
}

bool TRSrazdel::AllZonesOnOneDevice() const {
  if (Zones.empty()) return false;
  // The mask drops the lowest address byte, the element within a device, and compares bits 8 to
  // 31. For example, 0x01020305 and 0x01020307 both give 0x01020300 and count as one device, while
  // 0x01020405 gives 0x01020400 and does not.
  constexpr uint64_t kDeviceBytes = 0xFFFFFF00;
  const model::TRSCoreKesObj* first = Zones.front();
  for (const model::TRSCoreKesObj* zone : Zones)
    if (!zone || !first || (zone->RSAddress & kDeviceBytes) != (first->RSAddress & kDeviceBytes))
      return false;
  return true;
}

bool TRSrazdel::SendGuardCommand(uint8_t command, uint8_t data, int32_t MasterID_, int32_t CompID_,
                                 model::TMark* Key) {
  // Cleared before anything is sent and set again only when a zone accepts, so after a refused
  // command the partition does not name the previous command's master.
  MasterID = 0;
  // The last key is forgotten when its owner is not the one giving this command. A key without an
  // owner stays.
  if (lastKey_ && lastKey_->Owner() && lastKey_->Owner()->ID() != MasterID_) SetLastKey(nullptr);
  if (command != kGuardCommand) return false;
  bool accepted = false;
  // By position: a loop's answer may recompute this partition meanwhile.
  for (std::size_t i = 0; i < Zones.size(); ++i) {
    model::TRSCoreKesObj* zone = Zones[i];
    if (!zone) continue;
    auto* camera = dynamic_cast<model::TVideoCam*>(zone);
    // A camera is commanded without a parent device; a zone of another kind without one has no way
    // to be reached.
    if (!camera && !zone->GetParentDevice()) continue;
    if (zone->FullStates->IndexOfState(kUnknownState) >= 0) continue;
    auto* loop = dynamic_cast<model::TRSShl*>(zone);
    // Applies to disarming alone: a loop whose StateField is not 0 is passed over, while arming is
    // still sent to it.
    if (data == kDisarmData && loop && loop->StateField != 0) continue;
    bool taken = false;
    // A zone that is neither a loop nor a camera leaves taken false, so it gets no command and
    // cannot make the partition's command succeed.
    if (loop) {
      taken = data != kDisarmData ? loop->Arm(MasterID_, false, CompID_, Key)
                                  : loop->Disarm(MasterID_, CompID_, Key);
    } else if (camera) {
      // The camera's commands carry its video system as the client.
      taken = data != kDisarmData
                  ? camera->SendCommand(model::kCameraArm, camera->VideoSystemID, false)
                  : camera->SendCommand(model::kCameraDisarm, camera->VideoSystemID, true);
    }
    // A zone that refused keeps its state. One acceptance is enough for the whole call to answer
    // true, so true does not mean that every zone was reached.
    if (!taken) continue;
    zone->SetState(data != kDisarmData ? kArmCommandEvent : kDisarmCommandEvent);
    accepted = true;
  }
  // The relays are told even when no zone accepted.
  NotifyRelays(1);
  if (accepted) MasterID = MasterID_;
  return accepted;
}

bool TRSrazdel::Arm(int32_t MasterID_, model::TMark* Key, model::TKesPersonal* Person,
                    script::TAbstractRSObj* Source_, int32_t CompID_) {
  const bool result = SendGuardCommand(kGuardCommand, kArmData, MasterID_, CompID_, Key);
  // The inherited part runs only after at least one zone accepted, so a command refused everywhere
  // is not recorded there as an arming.
  if (result) TCoreKesLogObj::Arm(MasterID_, Key, Person, Source_, CompID_);
  return result;
}

bool TRSrazdel::Disarm(int32_t MasterID_, model::TMark* Key, model::TKesPersonal* Person,
                       script::TAbstractRSObj* Source_, int32_t CompID_) {
  // Checked before SendGuardCommand, so a refusal here leaves MasterID and the last key as they
  // were. With Options 1, a key whose Config is 4 passes and one whose Config is 3 is refused,
  // since 3 & 4 is 0. Without a key the right is not asked for.
  if (Key && (Options & kDisarmNeedsRight) != 0 && !HasDisarmRight(Key)) return false;
  const bool result = SendGuardCommand(kGuardCommand, kDisarmData, MasterID_, CompID_, Key);
  if (result) TCoreKesLogObj::Disarm(MasterID_, Key, Person, Source_, CompID_);
  return result;
}

bool TRSrazdel::ControlMembers(int32_t Code, int32_t MasterID_, model::TMark* Key,
                               model::TKesPersonal*, script::TAbstractRSObj*, int32_t CompID_) {
  // A zone control code is one byte: a larger code would reach the loops
  // as another command.
  if (Code < 0 || Code > 0xFF) return false;
  bool accepted = false;
  // The |= still calls ControlZone after an earlier loop has accepted; a short-circuiting || would
  // stop the command at the first one. Zones that are not loops are skipped.
  for (std::size_t i = 0; i < Zones.size(); ++i)
    if (auto* loop = dynamic_cast<model::TRSShl*>(Zones[i]))
      accepted |= loop->ControlZone(static_cast<uint8_t>(Code), MasterID_, 0, Key, CompID_);
  return accepted;
}

bool TRSrazdel::AutomationCommand(uint8_t Code, int32_t MasterID_, int32_t CompID_) {
  bool result = false;
  for (std::size_t i = 0; i < Zones.size(); ++i) {
    model::TRSCoreKesObj* zone = Zones[i];
    auto* device = zone ? dynamic_cast<model::TRSDevice*>(zone->GetParentDevice()) : nullptr;
    // A zone whose parent is not a TRSDevice, or which has no parent, takes no automation command.
    if (!device) continue;
    // A type 14 controller of version 199 goes through the device's own routine; from 200 on it
    // gets a zone control code like type 25.
    if (device->DevType == kExtinguishingType && device->Version < kZoneCommandVersion) {
      model::TRSCoreKesObj* addressed = nullptr;
      result = device->SendAutomationCommand(Code, addressed);
      if (TakesMaster(Code)) MasterID = MasterID_;
      // The routine reports through this argument which object it addressed, if any; that object
      // then carries the command's master and client.
      if (addressed) {
        addressed->MasterID = MasterID_;
        addressed->CompID = CompID_;
      }
      continue;
    }
    uint8_t zoneCode = 0;
    if (device->DevType == kExtinguishingType || device->DevType == kExtinguishingType2) {
      // Codes 0 to 3 index the table, so code 1 becomes kAutomationOff; a code of 4 or more has no
      // entry and is dropped for this zone.
      if (Code >= std::size(kExtinguishingZoneCodes)) continue;
      zoneCode = kExtinguishingZoneCodes[Code];
    } else {
      if (Code != kAlarmResetCode) continue;
      zoneCode = model::TRSShl::kFaultAlarmCommand;
    }
    if (auto* loop = dynamic_cast<model::TRSShl*>(zone))
      loop->ControlZone(zoneCode, MasterID_, 0, nullptr, CompID_);
  }
  return result;
}

bool TRSrazdel::PairAlarmHolds(int32_t& EventCode) {
  // Other event codes leave PairAlarmRaised alone. The flag is therefore cleared when one of the
  // pair-alarm events arrives with fewer than two records, not at the moment an alarm goes away.
  if (!IsPairAlarmState(EventCode)) return false;
  // Records are counted, not zones, so one zone with two such records makes a pair. Example: the
  // first alarm gives 1 and clears the flag; the second gives 2, so the event becomes 265 and the
  // flag is set; a further event at 2 raises nothing; a third alarm gives 3 and changes nothing.
  int count = 0;
  for (const model::TRSCoreKesObj* zone : Zones) {
    if (!zone) continue;
    for (const model::TLongStatusObj& record : zone->FullStates->Records())
      if (IsPairAlarmState(record.status.number)) ++count;
  }
  if (count < 2) {
    PairAlarmRaised = false;
    return false;
  }
  if (count > 2) return false;
  const bool holds = !PairAlarmRaised;
  if (holds) EventCode = kPairAlarmEvent;
  PairAlarmRaised = true;
  return holds;
}

void TRSrazdel::UpdateState(bool RaiseEvents, model::TCoreKesObj* Zone, int32_t EventCode,
                            TDateTime Time, int32_t Refresh) {
  // Outside refresh mode, a change of a zone the partition does not hold is ignored.
  if (!Refresh && (!Zone || IndexOfZone(Zone) < 0)) return;
  // The two-alarm rule may replace EventCode below, while the groups must judge the event as it
  // came from the zone.
  const int32_t received = EventCode;
  // A copy, because the list is cleared and rebuilt next and the old records are needed for the
  // comparison.
  const std::vector<model::TLongStatusObj> old = FullStates->Records();
  FullStates->Clear();
  for (const model::TRSCoreKesObj* zone : Zones) {
    if (!zone) continue;
    // The zone's address stands where the list keeps a time.
    const auto address = static_cast<TDateTime>(zone->RSAddress);
    for (const model::TLongStatusObj& record : zone->FullStates->Records())
      FullStates->AddState(zone->ObjectType(), zone->ID(), address, record.status.number);
  }
  // Sorted before the main state is taken and before the comparison below, which treats the front
  // record of the list as the leading one.
  FullStates->SortByClass();
  SetState(FullStates->GetMainState());
  // Kept before the event handler and ClearCommandContext run, so that the groups still get the
  // master, client and key of the command behind this change.
  const int32_t keptComp = CompID, keptMaster = MasterID, keptKey = KeyID;

  if (!SameStateCodes(FullStates->Records(), old)) {
    const auto& records = FullStates->Records();
    // With no records left there is no event and nothing for the devices, but the change is still
    // reported and passed to the groups. Otherwise an event needs a rule that holds and also a
    // repeated-state code, a previously empty list or a new leading record.
    if (!records.empty()) {
      // The two-alarm rule is asked only when the arm transition fails:
      // it moves PairAlarmRaised.
      if (RaiseEvents && (ArmTransitionHolds(EventCode, Zones) || PairAlarmHolds(EventCode)) &&
          (EventCode == model::TLongStatusObject::kRepeatedPartitionState || old.empty() ||
           records.front().status.number != old.front().status.number)) {
        // A Time of 0 stands for "now". If the two-alarm rule held, EventCode is 265 by this
        // point.
        if (OnStateEvent)
          OnStateEvent(this, ID(), Time != 0 ? Time : platform::Now(), Number, EventCode, State,
                       this, source_, false);
        ClearCommandContext();
      }
      // Refresh without a zone has no single change to pass on, so the devices are not told.
      if (Zone) SendStateToDevices(Zone);
    }
    ReportChange();
    for (std::size_t i = 0; i < Groups.size(); ++i) {
      TRSGprazdel* group = Groups[i];
      if (!group) continue;
      // Without a current master the group keeps the command context it already has.
      if (keptMaster != 0) {
        group->CompID = keptComp;
        group->MasterID = keptMaster;
        group->KeyID = keptKey;
      }
      // In refresh mode the groups get the command context but are not recomputed from here.
      if (!Refresh) group->UpdateGroupState(RaiseEvents, this, received, Time, false);
    }
  }
  // Stands outside the comparison, so the relays hear of an event even when the state codes did
  // not change. Codes 0 and 251 leave them alone.
  if (EventCode != 0 && EventCode != kRequestedState) NotifyRelays(RaiseEvents ? 1 : 0);
  // After a refresh the change is reported even if the codes are the same as before.
  if (Refresh) ReportChange();
}

void TRSrazdel::RefreshState() {
  for (std::size_t i = 0; i < Zones.size(); ++i)
    if (model::TRSCoreKesObj* zone = Zones[i]) zone->QueryState();
  // These arguments make it a quiet rebuild: no events are raised, no zone means nothing is sent
  // to devices, and event code 0 keeps the relays out.
  UpdateState(false, nullptr, 0, 0, 1);
}

}  // namespace kes::access
