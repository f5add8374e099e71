// The group's partitions, its guard commands and its combined state.
#include "access/GpRazdel.h"

#include <algorithm>

#include "access/Razdel.h"
#include "model/base/ObjectLists.h"
#include "model/base/TypeNames.h"
#include "platform/Text.h"

namespace kes::access {

using platform::SameText;

TRSGprazdel::TRSGprazdel() : TCoreKesLogObj(model::otPartitionGroup) {
  // No combined state has been derived yet; Recompute replaces -1 with the main state of the
  // partitions' records.
  SetState(-1);
  PartitionsView = std::make_unique<model::TRSRzdOwnerObjectCollection>(this, model::otPartition);
}

TRSGprazdel::~TRSGprazdel() {
  // The handler runs while Partitions is still filled, so it can walk the members of the dying
  // group.
  if (OnDestroy) OnDestroy(this);
  // The list is emptied before the releases, so References finds none of these partitions while
  // Release runs on them.
  const std::vector<TRSrazdel*> partitions = std::move(Partitions);
  Partitions.clear();
  for (TRSrazdel* partition : partitions) Release(partition);
  PartitionsView.reset();
}

bool TRSGprazdel::References(const script::TAbstractRSObj* object) const {
  return TCoreKesLogObj::References(object) ||
         std::find(Partitions.begin(), Partitions.end(), object) != Partitions.end();
}

void TRSGprazdel::ObservedDestroyed(script::TAbstractRSObj* Object) {
  TCoreKesLogObj::ObservedDestroyed(Object);
  // Repeats until no entry matches, so no dead pointer stays even if the public list came to hold
  // a partition twice.
  while (model::RemoveMovingLast(Partitions, Object)) {
  }
}

bool TRSGprazdel::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                                 const script::TEvRunningScript& Event,
                                 script::TCoreProcRetValueList& Results,
                                 script::TCoreProcArgList& Args) {
  if (TCoreKesLogObj::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  if (SameText(Name, "Разделы"_w)) {
    // The result cell is added before the view is checked: without a view the script still gets
    // one result, left unset.
    script::TASMDataItem& cell = Results.Add();
    if (PartitionsView) cell.SetObject(PartitionsView.get());
    return true;
  }
  return false;
}

bool TRSGprazdel::Arm(int32_t MasterID_, model::TMark* Key, model::TKesPersonal* Person,
                      script::TAbstractRSObj* Source_, int32_t CompID_) {
  // The base call comes before the partitions get the command, and its result is dropped: the
  // answer is whether a partition accepted. Key and Person go to the base call alone; the
  // partitions are given lastKey_ and lastPerson_.
  TCoreKesLogObj::Arm(MasterID_, Key, Person, Source_, CompID_);
  return SendGuardCommand(kGuardCommand, kArmData, MasterID_, CompID_);
}

bool TRSGprazdel::Disarm(int32_t MasterID_, model::TMark* Key, model::TKesPersonal* Person,
                         script::TAbstractRSObj* Source_, int32_t CompID_) {
  TCoreKesLogObj::Disarm(MasterID_, Key, Person, Source_, CompID_);
  return SendGuardCommand(kGuardCommand, kDisarmData, MasterID_, CompID_);
}

void TRSGprazdel::AddPartition(TRSrazdel* partition) {
  if (!partition) return;
  // Adding a member again leaves one entry in the list, but the link and the observation are still
  // renewed below.
  if (IndexOfPartition(partition) < 0) Partitions.push_back(partition);
  partition->AddGroup(this);
  Observe(partition);
}

void TRSGprazdel::RemovePartition(TRSrazdel* partition) {
  const int position = IndexOfPartition(partition);
  if (position < 0) return;
  // The last partition fills the gap, so positions change: removing A from A, B, C leaves C, B.
  // The entry goes before Release, because References would still find it otherwise.
  Partitions[static_cast<std::size_t>(position)] = Partitions.back();
  Partitions.pop_back();
  Release(partition);
}

int TRSGprazdel::IndexOfPartition(const TRSrazdel* partition) const {
  // Nil gives -1 like a stranger, which makes a member-checked update without a partition do
  // nothing.
  if (!partition) return -1;
  const auto found = std::find(Partitions.begin(), Partitions.end(), partition);
  return found == Partitions.end() ? -1 : static_cast<int>(found - Partitions.begin());
}

TRSrazdel* TRSGprazdel::GetPartition(int i) const {
  return i >= 0 && i < static_cast<int>(Partitions.size()) ? Partitions[static_cast<std::size_t>(i)]
                                                           : nullptr;
}

model::TCoreKesObj* TRSGprazdel::PartitionAt(int32_t index) const {
  return GetPartition(index);
}

bool TRSGprazdel::SendGuardCommand(uint8_t command, uint8_t data, int32_t MasterID_,
                                   int32_t CompID_) {
  // A remembered key whose owner is not MasterID_ must not accompany this command to the
  // partitions. Without a key or an owner the context stays as it is.
  if (lastKey_ && lastKey_->Owner() && lastKey_->Owner()->ID() != MasterID_) ClearCommandContext();
  if (command != kGuardCommand) return false;
  bool accepted = false;
  // By position: a partition's command may reach this group meanwhile.
  for (std::size_t i = 0; i < Partitions.size(); ++i) {
    TRSrazdel* partition = Partitions[i];
    if (!partition) continue;
    // Any data byte other than kDisarmData arms.
    const bool taken = data == kDisarmData
                           ? partition->Disarm(MasterID_, lastKey_, lastPerson_, nullptr, CompID_)
                           : partition->Arm(MasterID_, lastKey_, lastPerson_, nullptr, CompID_);
    // Accumulates without short-circuiting: a partition after the first that accepted still gets
    // the command.
    accepted |= taken;
  }
  // When every partition refuses, the group keeps its former MasterID.
  if (accepted) MasterID = MasterID_;
  return accepted;
}

bool TRSGprazdel::ControlMembers(int32_t Code, int32_t MasterID_, model::TMark* Key,
                                 model::TKesPersonal* Person, script::TAbstractRSObj* Source_,
                                 int32_t CompID_) {
  bool accepted = false;
  // Walks by position and rereads the size, as SendGuardCommand does, but passes on the caller's
  // key and person instead of the remembered ones.
  for (std::size_t i = 0; i < Partitions.size(); ++i)
    if (TRSrazdel* partition = Partitions[i])
      accepted |= partition->Control(Code, MasterID_, Key, Person, Source_, CompID_);
  return accepted;
}

void TRSGprazdel::UpdateGroupState(bool RaiseEvents, TRSrazdel* Partition, int32_t EventCode,
                                   TDateTime Time, bool MemberCheck) {
  Recompute(RaiseEvents, Partition, EventCode, Time, MemberCheck, true);
}

void TRSGprazdel::RefreshState() {
  // MemberCheck without CheckMember: the nil partition is not turned away, the broadcast to
  // devices is suppressed, and OnChange is called even if nothing changed.
  Recompute(false, nullptr, 0, 0, true, false);
}

void TRSGprazdel::Recompute(bool RaiseEvents, TRSrazdel* Partition, int32_t EventCode,
                            TDateTime Time, bool MemberCheck, bool CheckMember) {
  if (MemberCheck && CheckMember && IndexOfPartition(Partition) < 0) return;
  // Copied before the clear, since the comparison below needs the former records.
  const std::vector<model::TLongStatusObj> old = FullStates->Records();
  FullStates->Clear();
  for (const TRSrazdel* partition : Partitions) {
    if (!partition) continue;
    // The partition's number stands where the list keeps an address.
    const auto number = static_cast<TDateTime>(static_cast<int64_t>(partition->Number));
    for (const model::TLongStatusObj& record : partition->FullStates->Records())
      FullStates->AddState(partition->ObjectType(), partition->ID(), number, record.status.number);
  }
  FullStates->SortByClass();
  SetState(FullStates->GetMainState());

  // Compares the record codes, not the main state, so a change in one partition is reported even
  // when State comes out the same.
  if (!SameStateCodes(FullStates->Records(), old)) {
    if (!FullStates->Records().empty() && RaiseEvents &&
        ArmTransitionHolds(EventCode, Partitions)) {
      // The handler sees the new State, and a Time of 0 is replaced by the current time. The
      // command context is cleared after it has run, and also when no handler is set.
      if (OnStateEvent)
        OnStateEvent(this, ID(), Time != 0 ? Time : platform::Now(), Number, EventCode, State, this,
                     nullptr, false);
      ClearCommandContext();
    }
    if (OnChange) OnChange(this, ID(), State, Number);
    if (!MemberCheck) SendStateToDevices(this);
  }
  if (MemberCheck && OnChange) OnChange(this, ID(), State, Number);
}

}  // namespace kes::access
