// Readers (kind 8): a key reader or keypad of a controller, a component of
// its device. It links the physical reader to the partitions, groups and
// doors it serves and sends the access commands and state requests to its
// controller; the rights granted to the key last presented there, with the
// cursor the device steps, are the reader view's. It observes every object
// its links, granted rights, keys and controller name. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "access/Rights.h"
#include "model/devices/Components.h"

namespace kes::access {

class TAccessPoint;
class TAccessZone;

class TReaders : public model::TReaderView {
 public:
  using TOnDestroy = std::function<void(TReaders* Reader)>;

  // Reader states.
  static constexpr int32_t kStateBlocked = 25;
  static constexpr int32_t kStateNormal = 30;
  static constexpr int32_t kStateOpen = 219;
  // Door commands: grant, restore, block, open.
  static constexpr int32_t kCommandGrant = 0;
  static constexpr int32_t kCommandRestore = 2;
  static constexpr int32_t kCommandBlock = 5;
  static constexpr int32_t kCommandOpen = 7;
  // Commands from this one on go as protocol command 35.
  static constexpr int32_t kFirstProtocolCommand = 11;
  // Protocol command 35 carries this many data bytes, the key code in the
  // first eight.
  static constexpr size_t kProtocolDataBytes = 9;
  // The key code of the frames built here is this long, cut or padded.
  static constexpr size_t kFrameCodeBytes = 8;
  // The number of an access zone a reader cannot name.
  static constexpr int32_t kNoZoneNumber = 0xFFFF;
  // Steps through the granted rights: forward and backward, both wrapping.
  static constexpr int32_t kStepNext = 1;
  static constexpr int32_t kStepPrevious = 2;
  // The state of a zone, or a partition of a group, that
  // NextZoneOfPartition looks for.
  static constexpr int32_t kZoneSought = 17;

  TReaders(model::TRSDevice* controller = nullptr, int32_t id = 0);
  ~TReaders() override;

  // A bare reader of the same class.
  virtual std::unique_ptr<TReaders> CreateNew() const;
  void ObservedDestroyed(script::TAbstractRSObj* Object) override;

  // Links to partitions (kind 2), groups (17) and doors (12; the value is
  // the direction: 0 or 1 entry, 2 exit). The entry for the same object is
  // updated; its position, -1 for nil or another kind.
  int SetLink(model::TCoreKesObj* object, int32_t value);
  int FindPartitionLink(const model::TCoreKesObj* object) const;
  int FindGroupLink(const model::TCoreKesObj* object) const;
  int FindAccessPointLink(const model::TAccessObject* door) const;
  // Every link to the object; the last entry moves into each hole.
  void RemoveLink(model::TCoreKesObj* object);
  // 2 partitions, 12 doors, 17 groups.
  void ClearLinksOfKind(int32_t kind);
  void ClearLinks();
  // Copies; a zero-filled record past the end.
  TAuthoritiesObj GetPartitionLink(int i) const override;
  TAccessPointRight GetAccessPointLink(int i) const override;
  TAuthoritiesObj GetGroupLink(int i) const override;
  int GetPartitionLinkCount() const override { return static_cast<int>(PartitionLinks.size()); }
  bool HasPartitionLink(int32_t partitionID) const override {
    for (const TAuthoritiesObj& link : PartitionLinks)
      if (link.Object && link.Object->ID() == partitionID) return true;
    return false;
  }
  int GetAccessPointLinkCount() const override { return static_cast<int>(DoorLinks.size()); }
  int GetGroupLinkCount() const override { return static_cast<int>(GroupLinks.size()); }
  // The zone entered: zone 1 of the door's binding for direction 0 or 1,
  // zone 2 for direction 2.
  bool GetFirstAccessPointLink(model::TAccessObject*& door, model::TAccessZoneView*& zone,
                               int32_t& direction) const override;
  // The zone a pass through a linked door in direction 1 or 2 is judged
  // against, with "In" or "Out"; nil and "" otherwise.
  TAccessZone* GetPassZone(const TAccessPoint* door, int32_t direction, std::string& text) const;
  // The number of the access zone a granted door right leads into: zone 2
  // of the door's binding for direction 2, else zone 1; kNoZoneNumber
  // without the right, its door's binding or the zone.
  int32_t GetRightZoneNumber(const TAccessPointRight* right) const;
  int32_t RightZoneNumber(const TAccessPointRight& right) const override {
    return GetRightZoneNumber(&right);
  }

  // The rights granted to the last key, observed (a dying object leaves
  // them, a dying window is cleared from them). The partition and group
  // rights are ordered by their object's Number, ties in their order, the
  // records without an object last; the door rights keep theirs. Each kind
  // has its cursor, put on the first record.
  void SetPartitionRights(const TArrAuthoritiesObj& list) override;
  // The same, and the ordered list written back into the caller's.
  void SetPartitionRights(TArrAuthoritiesObj& list);
  void SetAccessPointRights(const TArrAutAccessPoint& list) override;
  void ClearPartitionRights() override;
  const TArrAuthoritiesObj& GrantedPartitionRights() const override { return grantedPartitions_; }
  const TArrAutAccessPoint& GrantedDoorRights() const override { return grantedDoors_; }
  // The first right whose object's (door's) Number, as 16 bits, is the
  // number becomes current; false, the cursor left, when none.
  bool SelectPartitionRight(int32_t number) override;
  bool SelectAccessPointRight(int32_t doorNumber) override;
  // kStepNext, kStepPrevious or any other value (stay); the current
  // record, nil without granted rights of that kind.
  const TAuthoritiesObj* StepPartitionRight(int32_t step);
  const TAccessPointRight* StepAccessPointRight(int32_t step);
  bool StepPartitionRightView(int32_t step, TAuthoritiesObj& right) override;
  bool StepAccessPointRightView(int32_t step, TAccessPointRight& right) override;
  // Among the granted rights of the partitions and groups numbered
  // `number`: the next member in state kZoneSought (a partition's zone, a
  // group's partition), searched forwards from the first (step 0) or after
  // the object's member cursor (1), backwards from before it (2), wrapping;
  // it becomes the cursor. False, both nil, when none.
  bool NextZoneOfPartition(int32_t number, int32_t step, model::TCoreKesObj*& object,
                           model::TCoreKesObj*& member);
  bool NextZoneOfPartitionView(int32_t number, int32_t step, model::TCoreKesObj*& partition,
                               model::TCoreKesObj*& item) override {
    return NextZoneOfPartition(number, step, partition, item);
  }

  // Commands to the controller. A door command: nothing in state 250; 5
  // and 7 become 2 while blocked or open; the access-check plug-in, when
  // loaded, may refuse it (notice 3, the waiting key's pass reset).
  bool SendDoorCommand(int32_t command, model::TMark* key, uint8_t flag);
  bool SendAccessCommand(int32_t command, int32_t employeeID, uint8_t flag, model::TMark* key,
                         int32_t compID);
  using model::TReaderView::QueryState;
  int32_t QueryState(int32_t& requestID, bool forced);
  int32_t SendStateRequest(int32_t& requestID, bool forced);
  void ConfirmAccessCommand(int32_t command) override;
  void SetReaderState(int32_t code);
  void SetStateFromFlags(int32_t flags) override;
  void GeneratePassEvent(model::TKesPersonal* employee, TAccessPoint* door, TDateTime time,
                         model::TMark* key, const TAccessPointRight* doorRight);

  TOnDestroy OnDestroy;
  TArrAuthoritiesObj PartitionLinks;
  TArrAuthoritiesObj GroupLinks;
  TArrAccessPoint DoorLinks;
  // A state request went out and its answer has not come.
  bool StateRequestPending = false;
  // LastKey came from the employee an access command named, or with a
  // door command.
  bool KeyFromEmployee = false;
  int32_t PartitionCursor = 0;
  int32_t DoorCursor = 0;
  model::TRSDevice* Controller() const { return controller_; }

 protected:
  // The reader's event that an old controller does not report itself,
  // processed by the controller as if it had (form 1, the time now).
  virtual void ProcessLocalEvent(const model::TFrame& frame);

 private:
  // The state to every linked door.
  void ApplyToLinkedDoors(int32_t state);
  // The console command of a reader: 1228 behind a panel, else 1128 with
  // its length byte; the pending action's index, -1.
  int32_t SendReaderPacket(const std::vector<uint8_t>& body);

  // Whether a link, a granted right or the controller still names the
  // object: only then does letting go of one reference keep the
  // observation.
  bool Holds(const script::TAbstractRSObj* object) const;
  void Release(script::TAbstractRSObj* object);
  void ReleaseGranted();

  model::TRSDevice* controller_ = nullptr;
  TArrAuthoritiesObj grantedPartitions_;
  TArrAutAccessPoint grantedDoors_;
};

}  // namespace kes::access
