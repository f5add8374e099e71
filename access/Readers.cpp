// Readers: links to partitions, groups and doors, the zones of a pass, the
// access commands and state requests to the controller, the reader states
// and the generated pass event.
#include "access/Readers.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "access/AccessPoint.h"
#include "access/AccessZone.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "model/base/ObjectLists.h"
#include "model/base/TypeNames.h"
#include "model/devices/CommandIds.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"

namespace kes::access {

namespace {

// The controller type whose newer versions confirm access commands and
// answer state queries; its older versions and the other access
// controller type.
constexpr int32_t kAccessControllerType = 4;
constexpr int32_t kConfirmingControllerType = 16;
constexpr int32_t kNewControllerVersion = 200;
// From this version an old controller reports the grant (28) itself.
constexpr int32_t kReportsGrantVersion = 107;
// Local reader events of an old controller.
constexpr uint8_t kEventGranted = 28;
constexpr uint8_t kEventNormal = 30;
constexpr uint8_t kEventBlocked = 25;
constexpr uint8_t kEventPass = 32;
// The byte after the address of a local event frame, and its message kind.
constexpr uint8_t kLocalEventLength = 6;
constexpr uint8_t kEventMessageKind = 4;
// Pads the five leading bytes of a generated event frame to 16 in all.
constexpr size_t kLocalEventZeros = 11;
// The work mode of a direct line, which a generated pass event names.
constexpr uint8_t kDirectMode = 1;
// The reader-state query of protocol command 71.
constexpr uint8_t kReaderStateQuery = 71;
// Notices: unknown key (the plug-in's refusal), command taken.
constexpr uint8_t kNoticeRefused = 3;
constexpr uint8_t kNoticeCommandTaken = 5;
// A plug-in answer whose low byte is 0 lets the command go.
constexpr int32_t kPluginAnswerMask = 0xFF;

// Type 16 confirms at any version, type 4 only from version 200, so a type 4 controller of version
// 199 does not. The pointer is not checked: callers test it first.
bool Confirms(const model::TRSDevice* controller) {
  return controller->DevType == kConfirmingControllerType ||
         (controller->DevType == kAccessControllerType &&
          controller->Version >= kNewControllerVersion);
}

// The field is a member pointer, so one search serves the partition, group and door records. Both
// sides are cast to the common base so that pointers of different static types compare as one
// object. Null is not found, even if a record's link is null.
template <class List, class Object>
int IndexOfObject(const List& list, const Object* object, auto field) {
  if (!object) return -1;
  for (size_t i = 0; i < list.size(); ++i)
    if (static_cast<const script::TAbstractRSObj*>(list[i].*field) ==
        static_cast<const script::TAbstractRSObj*>(object))
      return static_cast<int>(i);
  return -1;
}

// An index outside the list gives an empty record instead of failing. The result is a copy, so it
// stays valid when the list changes.
template <class Record>
Record CopyAt(const std::vector<Record>& list, int i) {
  return i >= 0 && i < static_cast<int>(list.size()) ? list[static_cast<size_t>(i)] : Record{};
}

// The key's device-form code, cut or padded with 0 to n bytes.
std::vector<uint8_t> CodeBytes(const model::TMark* key, size_t n) {
  // Starts as n zeros, so a null key gives an all-zero code of full length. With n = 8, a code of
  // 3 bytes is followed by 5 zeros and one of 10 bytes loses its last 2.
  std::vector<uint8_t> bytes(n, 0);
  if (key) std::copy_n(key->Code.begin(), std::min(n, key->Code.size()), bytes.begin());
  return bytes;
}

model::TFrame FrameOf(const std::vector<uint8_t>& bytes) {
  return model::TFrame::FromString(std::string(bytes.begin(), bytes.end()));
}

}  // namespace

TReaders::TReaders(model::TRSDevice* controller, int32_t id) {
  SetID(id);
  controller_ = controller;
  // Observed so that ObservedDestroyed can clear the pointer when the controller goes first. A
  // reader may also exist without a controller.
  if (controller_) controller_->AddObserver(this);
}

TReaders::~TReaders() {
  if (OnDestroy) OnDestroy(this);
  // A door that is both granted and linked stays observed through this call, because Holds still
  // finds its link, and is let go in ClearLinks.
  ReleaseGranted();
  ClearLinks();
  model::TRSDevice* controller = controller_;
  // Cleared and let go by hand: Release would keep the observation, since Holds answers true for
  // the controller as long as the pointer is set.
  controller_ = nullptr;
  if (controller) controller->RemoveObserver(this);
}

// A fresh reader, not a copy: the links, rights and state of this one are not carried over.
std::unique_ptr<TReaders> TReaders::CreateNew() const {
  return std::make_unique<TReaders>();
}

void TReaders::ObservedDestroyed(script::TAbstractRSObj* Object) {
  if (Object == controller_) controller_ = nullptr;
  // The dying object has let go of its observers: only forget it.
  auto named = [Object](const auto* p) {
    return static_cast<const script::TAbstractRSObj*>(p) == Object;
  };
  std::erase_if(PartitionLinks, [&](const TAuthoritiesObj& r) { return named(r.Object); });
  std::erase_if(GroupLinks, [&](const TAuthoritiesObj& r) { return named(r.Object); });
  std::erase_if(DoorLinks, [&](const TAccessPointRight& r) { return named(r.Door); });
  // The window of a grant that goes is let go once nothing else names it,
  // or it would keep this reader among its observers after the reader died.
  std::vector<script::TAbstractRSObj*> windows;
  // The windows are only collected here. Release asks Holds, which walks these same lists, and
  // they must not be read while erase_if is moving their records.
  std::erase_if(grantedPartitions_, [&](const TAuthoritiesObj& r) {
    if (!named(r.Object)) return false;
    windows.push_back(r.TimeWindow);
    return true;
  });
  std::erase_if(grantedDoors_, [&](const TAccessPointRight& r) {
    if (!named(r.Door)) return false;
    windows.push_back(r.TimeWindow);
    return true;
  });
  // When a time window dies, its grant stays in the list, now without a window.
  for (TAuthoritiesObj& r : grantedPartitions_)
    if (named(r.TimeWindow)) r.TimeWindow = nullptr;
  for (TAccessPointRight& r : grantedDoors_)
    if (named(r.TimeWindow)) r.TimeWindow = nullptr;
  model::TReaderView::ObservedDestroyed(Object);
  // Runs once the lists are settled, so Holds gives the final answer: a window shared with a
  // remaining grant stays observed. Null entries are ignored by Release.
  for (script::TAbstractRSObj* window : windows)
    if (window != Object) Release(window);
}

// Release relies on this list of places. A new field that stores an observed object must be tested
// here, or the observation would end while the reader still names the object, and its destruction
// would leave a dangling pointer.
bool TReaders::Holds(const script::TAbstractRSObj* object) const {
  if (!object) return false;
  if (object == controller_) return true;
  for (const model::TAccessObject* door : Doors())
    if (door == object) return true;
  for (const TAuthoritiesObj& r : grantedPartitions_)
    if (r.Object == object || r.TimeWindow == object) return true;
  for (const TAccessPointRight& r : grantedDoors_)
    if (r.Door == object || r.TimeWindow == object) return true;
  return IndexOfObject(PartitionLinks, object, &TAuthoritiesObj::Object) >= 0 ||
         IndexOfObject(GroupLinks, object, &TAuthoritiesObj::Object) >= 0 ||
         IndexOfObject(DoorLinks, object, &TAccessPointRight::Door) >= 0;
}

void TReaders::Release(script::TAbstractRSObj* object) {
  // Take the pointer out of its list before calling this. While one place still names the object,
  // Holds answers true and the reader goes on observing it.
  if (object && !Holds(object)) object->RemoveObserver(this);
}

// Links an object or, if it is already linked, replaces its value; for a door the value is the
// direction. Answers the position in the list of that kind, or -1 when the object is null or
// cannot be linked.
int TReaders::SetLink(model::TCoreKesObj* object, int32_t value) {
  if (!object) return -1;
  const int32_t kind = object->ObjectType();
  if (kind == model::otAccessPoint) {
    auto* door = dynamic_cast<TAccessPoint*>(object);
    if (!door) return -1;
    int at = FindAccessPointLink(door);
    if (at < 0) {
      // Only a new link starts the observation; setting the value of an existing one does not add
      // to it.
      door->AddObserver(this);
      DoorLinks.push_back({});
      at = static_cast<int>(DoorLinks.size()) - 1;
    }
    DoorLinks[static_cast<size_t>(at)].Door = door;
    DoorLinks[static_cast<size_t>(at)].Direction = value;
    // The inherited view keeps its own list of doors, which Holds and RemoveLink also take into
    // account, so both are filled here.
    AddDoor(door);
    return at;
  }
  TArrAuthoritiesObj* list = kind == model::otPartition        ? &PartitionLinks
                             : kind == model::otPartitionGroup ? &GroupLinks
                                                               : nullptr;
  // The kind alone does not decide: the object must also be a TPartitionView, because the rights
  // code reaches its members through that interface.
  if (!list || !dynamic_cast<model::TPartitionView*>(object)) return -1;
  int at = IndexOfObject(*list, object, &TAuthoritiesObj::Object);
  if (at < 0) {
    object->AddObserver(this);
    list->push_back({});
    at = static_cast<int>(list->size()) - 1;
  }
  (*list)[static_cast<size_t>(at)].Object = object;
  (*list)[static_cast<size_t>(at)].Value = value;
  return at;
}

int TReaders::FindPartitionLink(const model::TCoreKesObj* object) const {
  return IndexOfObject(PartitionLinks, object, &TAuthoritiesObj::Object);
}

int TReaders::FindGroupLink(const model::TCoreKesObj* object) const {
  return IndexOfObject(GroupLinks, object, &TAuthoritiesObj::Object);
}

int TReaders::FindAccessPointLink(const model::TAccessObject* door) const {
  return IndexOfObject(DoorLinks, door, &TAccessPointRight::Door);
}

void TReaders::RemoveLink(model::TCoreKesObj* object) {
  if (!object) return;
  bool removed = false;
  auto drop = [&](auto& list, auto field) {
    // The index stays where it is after a removal, because the last record has moved into the slot
    // and must be tested too.
    for (size_t i = 0; i < list.size();) {
      if (static_cast<const script::TAbstractRSObj*>(list[i].*field) == object) {
        // Order is not kept, and for doors that matters: removing A from A, B, C leaves C in
        // front, and the front link is the one GetFirstAccessPointLink and SendDoorCommand use.
        list[i] = list.back();
        list.pop_back();
        removed = true;
      } else {
        ++i;
      }
    }
  };
  drop(PartitionLinks, &TAuthoritiesObj::Object);
  drop(GroupLinks, &TAuthoritiesObj::Object);
  drop(DoorLinks, &TAccessPointRight::Door);
  // The view lets go of the door without asking what else names it.
  if (auto* door = dynamic_cast<model::TAccessObject*>(object)) {
    RemoveDoor(door);
    // A door that is still granted must stay observed, so the observation RemoveDoor may have
    // ended is made again.
    if (Holds(door)) door->AddObserver(this);
  }
  // An object that was not linked is left as it is; one still named by a right stays observed, as
  // Release asks Holds.
  if (removed) Release(object);
}

void TReaders::ClearLinksOfKind(int32_t kind) {
  // The objects are gathered first because RemoveLink shrinks and reorders the list that would
  // otherwise be walked.
  std::vector<model::TCoreKesObj*> objects;
  if (kind == model::otPartition)
    for (const TAuthoritiesObj& r : PartitionLinks) objects.push_back(r.Object);
  if (kind == model::otPartitionGroup)
    for (const TAuthoritiesObj& r : GroupLinks) objects.push_back(r.Object);
  if (kind == model::otAccessPoint)
    for (const TAccessPointRight& r : DoorLinks) objects.push_back(r.Door);
  for (model::TCoreKesObj* object : objects) RemoveLink(object);
}

void TReaders::ClearLinks() {
  ClearLinksOfKind(model::otPartition);
  ClearLinksOfKind(model::otAccessPoint);
  ClearLinksOfKind(model::otPartitionGroup);
}

TAuthoritiesObj TReaders::GetPartitionLink(int i) const {
  return CopyAt(PartitionLinks, i);
}

TAccessPointRight TReaders::GetAccessPointLink(int i) const {
  return CopyAt(DoorLinks, i);
}

TAuthoritiesObj TReaders::GetGroupLink(int i) const {
  return CopyAt(GroupLinks, i);
}

// True means only that a door link exists. The zone can still be null: when the door has no
// binding, the binding has no such zone, or the direction is other than 0, 1 or 2.
bool TReaders::GetFirstAccessPointLink(model::TAccessObject*& door, model::TAccessZoneView*& zone,
                                       int32_t& direction) const {
  door = nullptr;
  zone = nullptr;
  direction = 0;
  if (DoorLinks.empty()) return false;
  const TAccessPointRight& link = DoorLinks.front();
  door = link.Door;
  direction = link.Direction;
  // The cast relies on SetLink, which lets only TAccessPoint objects into DoorLinks.
  auto* point = static_cast<TAccessPoint*>(link.Door);
  if (point && point->Binding) {
    if (direction == 0 || direction == 1) zone = point->Binding->Zone1();
    if (direction == 2) zone = point->Binding->Zone2();
  }
  return true;
}

// Finds the zone for a pass through a linked door, with "In" or "Out" as its text. An unlinked or
// unbound door, a direction other than 1 or 2, or an unknown mode gives null and an empty text.
TAccessZone* TReaders::GetPassZone(const TAccessPoint* door, int32_t direction,
                                   std::string& text) const {
  text.clear();
  if ((direction != 1 && direction != 2) || !door || FindAccessPointLink(door) < 0 ||
      !door->Binding)
    return nullptr;
  const TControlKeys& binding = *door->Binding;
  // The door's mode decides, and only mode 3 looks at the direction. In mode 1 both directions
  // give Zone1 with "Out"; in mode 3 direction 1 gives Zone2 and direction 2 gives Zone1, both
  // with "In".
  switch (door->Mode) {
    case 1:
      text = "Out";
      return binding.Zone1();
    case 2:
      text = "Out";
      return binding.Zone2();
    case 3:
      text = "In";
      return direction == 1 ? binding.Zone2() : binding.Zone1();
    default:
      return nullptr;
  }
}

int32_t TReaders::GetRightZoneNumber(const TAccessPointRight* right) const {
  if (!right || !right->Door) return kNoZoneNumber;
  const auto* door = static_cast<const TAccessPoint*>(right->Door);
  if (!door->Binding) return kNoZoneNumber;
  // Each direction other than 2 counts as Zone1 here, unlike GetFirstAccessPointLink, which gives
  // no zone for a direction above 2.
  const TAccessZone* zone = right->Direction == 2 ? door->Binding->Zone2() : door->Binding->Zone1();
  return zone ? zone->Number : kNoZoneNumber;
}

namespace {

// Numbers are compared by their low 16 bits, so 65537 and 1 are the same number to the searches
// below.
uint16_t Number16(const model::TCoreKesObj* object) {
  return static_cast<uint16_t>(object->Number);
}

// Moves a cursor around a list of n records. With n = 3, next from 2 gives 0 and previous from 0
// gives 2; a stray cursor of 7 first becomes 0, so next gives 1. Another step value returns the
// current position. n must be above 0, or previous would give -1; the callers return early on an
// empty list.
int32_t Stepped(int32_t cursor, int32_t n, int32_t step) {
  if (cursor < 0 || cursor >= n) cursor = 0;
  if (step == TReaders::kStepNext) return cursor + 1 >= n ? 0 : cursor + 1;
  if (step == TReaders::kStepPrevious) return cursor <= 0 ? n - 1 : cursor - 1;
  return cursor;
}

void Observe(script::TAbstractRSObj& holder, script::TAbstractRSObj* object) {
  if (object) object->AddObserver(&holder);
}

}  // namespace

void TReaders::ReleaseGranted() {
  TArrAuthoritiesObj partitions;
  TArrAutAccessPoint doors;
  // Swapped out first, so that Holds no longer finds the grants and Release can end the
  // observation of what nothing else names.
  partitions.swap(grantedPartitions_);
  doors.swap(grantedDoors_);
  for (const TAuthoritiesObj& r : partitions) {
    Release(r.Object);
    Release(r.TimeWindow);
  }
  for (const TAccessPointRight& r : doors) {
    Release(r.Door);
    Release(r.TimeWindow);
  }
}

void TReaders::SetPartitionRights(const TArrAuthoritiesObj& list) {
  // Every record is kept: a group and a partition may share a number.
  TArrAuthoritiesObj ordered = list;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TAuthoritiesObj& a, const TAuthoritiesObj& b) {
                     // A record without an object sorts last: its key is one above the largest
                     // 32-bit number, which is why the comparison is made in 64 bits. The stable
                     // sort keeps the given order between equal numbers.
                     const int64_t na = a.Object ? a.Object->Number : int64_t{INT32_MAX} + 1;
                     const int64_t nb = b.Object ? b.Object->Number : int64_t{INT32_MAX} + 1;
                     return na < nb;
                   });
  for (const TAuthoritiesObj& r : ordered) {
    Observe(*this, r.Object);
    Observe(*this, r.TimeWindow);
  }
  TArrAuthoritiesObj old;
  old.swap(grantedPartitions_);
  // The new list is in place before the old records are released, so an object or window found in
  // both lists is still held and stays observed.
  grantedPartitions_ = std::move(ordered);
  for (const TAuthoritiesObj& r : old) {
    Release(r.Object);
    Release(r.TimeWindow);
  }
  // The old cursor was a position in the replaced list and means nothing in the new one.
  PartitionCursor = 0;
}

void TReaders::SetPartitionRights(TArrAuthoritiesObj& list) {
  // The cast selects the const overload; without it this method would call itself without end. The
  // caller's list then takes the sorted order, so that its positions match the reader's.
  SetPartitionRights(static_cast<const TArrAuthoritiesObj&>(list));
  list = grantedPartitions_;
}

void TReaders::SetAccessPointRights(const TArrAutAccessPoint& list) {
  // Observed before the lists are exchanged, as for partitions. The doors keep the order they were
  // given in; they are not sorted.
  for (const TAccessPointRight& r : list) {
    Observe(*this, r.Door);
    Observe(*this, r.TimeWindow);
  }
  // A copy first: the caller may hand the reader's own list.
  TArrAutAccessPoint copy = list;
  // After the swap the copy holds the old grants, and these are what the loop below releases.
  grantedDoors_.swap(copy);
  for (const TAccessPointRight& r : copy) {
    Release(r.Door);
    Release(r.TimeWindow);
  }
  DoorCursor = 0;
}

void TReaders::ClearPartitionRights() {
  // A temporary cannot bind to the non-const overload, so this goes straight to the one that
  // copies.
  SetPartitionRights(TArrAuthoritiesObj{});
}

bool TReaders::SelectPartitionRight(int32_t number) {
  for (size_t i = 0; i < grantedPartitions_.size(); ++i) {
    const model::TCoreKesObj* object = grantedPartitions_[i].Object;
    // The first match wins: if a group and a partition share the number, it is the one that came
    // first in the list handed over. Without a match the cursor stays where it was.
    if (object && Number16(object) == static_cast<uint16_t>(number)) {
      PartitionCursor = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

bool TReaders::SelectAccessPointRight(int32_t doorNumber) {
  for (size_t i = 0; i < grantedDoors_.size(); ++i) {
    const model::TAccessObject* door = grantedDoors_[i].Door;
    if (door && Number16(door) == static_cast<uint16_t>(doorNumber)) {
      DoorCursor = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

const TAuthoritiesObj* TReaders::StepPartitionRight(int32_t step) {
  if (grantedPartitions_.empty()) return nullptr;
  PartitionCursor = Stepped(PartitionCursor, static_cast<int32_t>(grantedPartitions_.size()), step);
  // The pointer leads into the reader's own list and is good only until the rights change; the
  // view method below copies the record instead.
  return &grantedPartitions_[static_cast<size_t>(PartitionCursor)];
}

const TAccessPointRight* TReaders::StepAccessPointRight(int32_t step) {
  if (grantedDoors_.empty()) return nullptr;
  DoorCursor = Stepped(DoorCursor, static_cast<int32_t>(grantedDoors_.size()), step);
  return &grantedDoors_[static_cast<size_t>(DoorCursor)];
}

bool TReaders::StepPartitionRightView(int32_t step, TAuthoritiesObj& right) {
  const TAuthoritiesObj* current = StepPartitionRight(step);
  // With no grants the caller's record is left untouched, so the answer must be tested before the
  // record is used.
  if (current) right = *current;
  return current != nullptr;
}

bool TReaders::StepAccessPointRightView(int32_t step, TAccessPointRight& right) {
  const TAccessPointRight* current = StepAccessPointRight(step);
  if (current) right = *current;
  return current != nullptr;
}

// Looks through the granted partitions and groups of this number for the next member whose state
// is kZoneSought. Members are partitions for a group and zones for a partition. Without a match
// both results stay null.
bool TReaders::NextZoneOfPartition(int32_t number, int32_t step, model::TCoreKesObj*& object,
                                   model::TCoreKesObj*& member) {
  object = nullptr;
  member = nullptr;
  // A copy, so the walk does not depend on the reader's list staying the same while the objects
  // are asked.
  const TArrAuthoritiesObj granted = grantedPartitions_;
  for (const TAuthoritiesObj& r : granted) {
    auto* logical = dynamic_cast<model::TPartitionView*>(r.Object);
    // The search goes on past an object with no sought member, since a group and a partition may
    // carry the same number.
    if (!logical || Number16(logical) != static_cast<uint16_t>(number)) continue;
    const bool group = logical->ObjectType() == model::otPartitionGroup;
    const int32_t n = group ? logical->PartitionCount() : logical->ZoneCount();
    if (n <= 0) continue;
    const auto sought = [&](int32_t i) {
      if (!group) return logical->ZoneState(i) == kZoneSought;
      const auto* partition = dynamic_cast<const model::TPartitionView*>(logical->PartitionAt(i));
      return partition && partition->State == kZoneSought;
    };
    // The cursor lives in the partition or group, not in the reader, so readers stepping through
    // the same object share one position.
    const int32_t cursor = logical->MemberCursor;
    int32_t start = 0;
    // Starts behind the current member and wraps to 0 after the last. The current member is then
    // tried last, so when it is the only one sought it is found again.
    if (step == kStepNext) start = cursor < 0 || cursor + 1 >= n ? 0 : cursor + 1;
    if (step == kStepPrevious) start = cursor <= 0 || cursor > n ? n - 1 : cursor - 1;
    const int32_t direction = step == kStepPrevious ? -1 : 1;
    for (int32_t k = 0; k < n; ++k) {
      // The remainder is taken twice because in C++ a negative number gives a negative one. With n
      // = 4, start 0 and direction -1, the step k = 1 gives -1, then 3 after adding n. Each member
      // is visited once.
      const int32_t i = ((start + direction * k) % n + n) % n;
      if (!sought(i)) continue;
      logical->MemberCursor = i;
      object = logical;
      member = group ? logical->PartitionAt(i) : logical->GetZone(i);
      return true;
    }
  }
  return false;
}

bool TReaders::SendDoorCommand(int32_t command, model::TMark* key, uint8_t flag) {
  if (State == kStateNone) return false;
  // A second block or open command acts as a switch back: while the reader is blocked or open,
  // either of them is sent as a restore.
  if ((State == kStateBlocked || State == kStateOpen) &&
      (command == kCommandBlock || command == kCommandOpen))
    command = kCommandRestore;
  model::IOwnerMainClass* owner = model::CoreOwner();
  if (owner && owner->IsAccessDllLoaded() && !DoorLinks.empty()) {
    // The plug-in is asked about the first linked door alone, and it is not asked at all when the
    // reader has no door link.
    const TAccessPointRight& link = DoorLinks.front();
    const std::string door = link.Door ? std::to_string(link.Door->Number) : std::string();
    const int32_t answer = owner->CheckAccess(key ? key->CodeText : std::string(), door,
                                              std::clamp(link.Direction, 0, 255));
    // Only the low byte counts: an answer of 0x100 lets the command go, 0x101 refuses it.
    if ((answer & kPluginAnswerMask) != 0) {
      if (controller_) controller_->SendNoticeMessage(kNoticeRefused, this, nullptr);
      // A key waiting for its pass must not go on waiting after a refusal, so its confirmation is
      // reset and the reader forgets it.
      if (model::TMark* waiting = PendingPassKey()) {
        waiting->ResetPassConfirmation();
        SetPendingPassKey(nullptr);
      }
      return false;
    }
  }
  // The employee ID of -1 means that no employee is named, so MasterID, CompID and the last key
  // are left as they are.
  return SendAccessCommand(command, -1, flag, key, 0);
}

bool TReaders::SendAccessCommand(int32_t command, int32_t employeeID, uint8_t flag,
                                 model::TMark* key, int32_t compID) {
  if (!controller_) return false;
  std::vector<uint8_t> code;
  // The code is copied from the key argument alone. A key found through the employee below is
  // remembered as the last key but its code is not sent.
  if (key) code = key->Code;
  // A presented key goes before an employee ID: with both given, the ID is not used.
  if (employeeID != -1 && !key) {
    MasterID = employeeID;
    CompID = compID;
    auto* employee = dynamic_cast<TKesPersonal*>(
        controller_->Employees() ? controller_->Employees()->FindByID(employeeID) : nullptr);
    if (employee && employee->Keys) {
      // The first item that is a mark is taken, and KeyFromEmployee records that it was looked up
      // and not presented.
      for (int i = 0; i < employee->Keys->Count(); ++i) {
        if (auto* first = dynamic_cast<model::TMark*>(employee->Keys->GetItem(i))) {
          SetLastKey(first);
          KeyFromEmployee = true;
          break;
        }
      }
    }
  }
  const uint8_t element = model::AddressElement(RSAddress);
  if (command >= kFirstProtocolCommand) {
    // These commands take another road, before the controller's state is asked. Their data block
    // has a fixed size: the code is cut to kFrameCodeBytes and the rest stays 0.
    const model::TRSDevice::TCommandBytes header{static_cast<uint8_t>(command), element};
    model::TRSDevice::TCommandBytes data(kProtocolDataBytes, 0);
    std::copy_n(code.begin(), std::min(code.size(), kFrameCodeBytes), data.begin());
    const bool sent = controller_->SendProtocolCommand(model::cmd::kAccessCommand, &header,
                                                       RSAddress, &data, false);
    controller_->SendNoticeMessage(kNoticeCommandTaken, this, nullptr);
    return sent;
  }
  if (controller_->State == kStateNone) return false;
  if (controller_->IsOldAccessController()) {
    uint8_t event = 0;
    if (command == 0) event = kEventGranted;
    if (command == 1 || command == 2 || command == 6 || command == 7) event = kEventNormal;
    if (command == 4 || command == 5) event = kEventBlocked;
    // From version 107 the controller reports the grant itself, so generating it as well would
    // give the event twice. At version 106 command 0 produces event 28 here, at 107 it does not;
    // events 25 and 30 are generated for both.
    if (event != kEventGranted || controller_->Version < kReportsGrantVersion) {
      std::vector<uint8_t> bytes{model::AddressDevice(controller_->DeviceAddress),
                                 kLocalEventLength, kEventMessageKind, event, element};
      bytes.insert(bytes.end(), kLocalEventZeros, 0);
      ProcessLocalEvent(FrameOf(bytes));
      // Event processing may end with the controller destroyed, in which case ObservedDestroyed
      // has cleared the pointer and the packet can no longer be sent.
      if (!controller_) return false;
    }
  }
  std::vector<uint8_t> body{model::cmd::kAccessCommand, static_cast<uint8_t>(command), element};
  // The flag travels only with a code: without one the body is three bytes, and the flag argument
  // has no effect.
  if (!code.empty()) {
    body.push_back(flag);
    body.insert(body.end(), code.begin(), code.end());
  }
  SendReaderPacket(body);
  return true;
}

void TReaders::ProcessLocalEvent(const model::TFrame& frame) {
  // Puts a frame made here through the controller's event processing, stamped with the current
  // time. The controller must be set.
  controller_->ProcessEvent(frame, nullptr, 1, false, platform::Now());
}

int32_t TReaders::SendReaderPacket(const std::vector<uint8_t>& body) {
  const uint8_t address = model::AddressDevice(controller_->DeviceAddress);
  std::string packet(1, static_cast<char>(address));
  // Behind a panel the packet is the device address and the body. Without a panel a length and a 0
  // come between: a body of 3 bytes gets length 6, the size of the whole packet. The controller is
  // not tested here, so callers must have done so.
  const bool panel = model::AddressPanel(RSAddress) != 0;
  if (!panel) {
    // The length byte counts the whole packet: address, length, 0, body.
    packet.push_back(static_cast<char>(body.size() + 3));
    packet.push_back(0);
  }
  packet.append(body.begin(), body.end());
  return controller_->SendCommand(
      panel ? model::cmd::kPanelReaderCommand : model::cmd::kReaderCommand, packet,
      model::TObjectHandle::Of(this));
}

int32_t TReaders::QueryState(int32_t& requestID, bool forced) {
  requestID = 0;
  // The handler gets the state known now, before any request goes out, so a caller is answered
  // even when nothing is sent.
  if (OnStateChange) OnStateChange(this, ID(), RSAddress, State);
  // A request is sent only while the state list asks for one and no earlier request is pending;
  // otherwise both the answer and requestID are 0.
  if ((FullStates->IndexOfState(kStateRequested) >= 0 ||
       FullStates->IndexOfState(kStateAskAgain) >= 0) &&
      !StateRequestPending) {
    SendStateRequest(requestID, forced);
    return requestID;
  }
  return 0;
}

int32_t TReaders::SendStateRequest(int32_t& requestID, bool forced) {
  requestID = -1;
  if (!controller_) return requestID;
  const uint8_t element = model::AddressElement(RSAddress);
  // An old controller is not queried: command 1 is sent to it and the normal state is then taken
  // as the result. No answer is expected, so requestID stays -1. A forced request skips this.
  if (!forced && controller_->IsOldAccessController()) {
    SendAccessCommand(1, -1, 0, nullptr, 0);
    ApplyState(kStateNormal, false, platform::Now(), 0);
    StateRequestPending = false;
    return requestID;
  }
  if (forced || Confirms(controller_)) {
    // The query names this reader's element, so one reader is asked and not the whole controller.
    requestID = SendReaderPacket({kReaderStateQuery, element, 0});
    return requestID;
  }
  // From here on QueryState sends nothing more until the flag is cleared.
  StateRequestPending = true;
  // Until the answer comes, the reader shows "requested" if the controller itself is in that
  // state, otherwise none.
  SetReaderState(controller_->States().IndexOfState(kStateRequested) >= 0 ? kStateRequested
                                                                          : kStateNone);
  requestID = controller_->SendCommand(model::cmd::kOutputStatus, std::string());
  return requestID;
}

void TReaders::ApplyToLinkedDoors(int32_t state) {
  // A door may unlink itself while taking the state.
  const TArrAccessPoint links = DoorLinks;
  // The walk uses a copy, but each door is looked up again in the live list before it is called,
  // so one that was unlinked or destroyed on the way is not touched.
  for (const TAccessPointRight& link : links)
    if (link.Door && FindAccessPointLink(link.Door) >= 0) link.Door->SetDoorState(state);
}

void TReaders::SetReaderState(int32_t code) {
  const bool real = code != -1 && code != 0 && code != kStateNone && code != kStateRequested;
  // A definite state is preceded by kStateRequested unless that record is already listed; the
  // codes -1, 0, none and requested itself go in directly.
  if (real && FullStates->IndexOfState(kStateRequested) < 0) SetState(kStateRequested);
  SetState(code);
  // State is read instead of the argument, so the doors follow what SetState made of the code.
  // Other states are not passed on to them.
  if (State == kStateBlocked || State == kStateNormal || State == kStateOpen || State == kStateNone)
    ApplyToLinkedDoors(State);
}

void TReaders::ConfirmAccessCommand(int32_t command) {
  // Only controllers that confirm commands get their state from here; for an old one
  // SendAccessCommand has already generated a local event.
  if (!controller_ || !Confirms(controller_)) return;
  int32_t state = -1;
  if (command == 1 || command == 2) state = kStateNormal;
  if (command == 4 || command == 5) state = kStateBlocked;
  if (command == 7) state = kStateOpen;
  // Commands 0, 3 and 6 are among those that stop here: their confirmation changes neither the
  // reader nor its doors.
  if (state < 0) return;
  ApplyToLinkedDoors(state);
  ApplyState(state, false, platform::Now(), 0);
}

void TReaders::SetStateFromFlags(int32_t flags) {
  // The higher bit wins: flags 6 mean open, 2 or 3 blocked, 0 or 1 normal.
  if (flags & 4)
    SetReaderState(kStateOpen);
  else if (flags & 2)
    SetReaderState(kStateBlocked);
  else
    SetReaderState(kStateNormal);
}

void TReaders::GeneratePassEvent(model::TKesPersonal* employee, TAccessPoint* door, TDateTime time,
                                 model::TMark* key, const TAccessPointRight* doorRight) {
  // Without a controller or a handler there is nobody to take the event, so nothing is built.
  if (!controller_ || !controller_->OnAccessEvent) return;
  // The handler takes the pass as the event processing hands it a
  // reported one: the code as the frame carries it, the door, direction,
  // zone and employee. The reader's own bookkeeping of a reported pass
  // (last key, waiting key) is left alone: nothing was presented here.
  model::TDataInitiative initiative;
  initiative.KeyCode = CodeBytes(key, kFrameCodeBytes);
  model::TAccessDataContrl access;
  access.MessageKind = kEventMessageKind;
  access.Key = key;
  access.Door = door;
  // Without a right the direction is 0, and the zone chosen below is then Zone1, as for direction
  // 1; only direction 2 takes Zone2.
  access.Direction = doorRight ? doorRight->Direction : 0;
  access.Employee = employee;
  access.KeyCode = initiative.KeyCode;
  if (door && door->Binding)
    access.Zone = access.Direction == 2 ? door->Binding->Zone2() : door->Binding->Zone1();
  // The initiative is a local object passed by pointer, so the handler may use it only during the
  // call.
  controller_->OnAccessEvent(kEventPass, kDirectMode, time, this, controller_, &initiative, access,
                             nullptr, this, false, true);
}

}  // namespace kes::access
