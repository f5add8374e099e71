// The access-control objects as the model sees them: partitions and groups
// of partitions, keys and employees. The model reads their fields and calls
// their logic through these abstract classes; the access folder derives the
// real classes from them and installs the creators the model uses to make
// keys, access zones, doors and employees on demand. Main thread only.
//
// References between the objects are observed: a view that holds another
// object clears the reference when that object dies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/base/CoreKesObj.h"
#include "model/base/TypeNames.h"

namespace kes::model {

class TMark;
class TKesPersonal;
class TCollectItems;
class TReaderView;
class TAccessObject;
struct TAccessDataContrl;

// A right for a partition or a group of partitions: of an access level, a
// reader's link, or granted to a key at a reader.
struct TAuthoritiesObj {
  TCoreKesObj* Object = nullptr;  // the partition or group
  // Bit 0 arm, bit 1 disarm, bits 3..6 the automation controls.
  int32_t Value = 0;
  TCoreKesObj* TimeWindow = nullptr;
  int32_t Antipassback = 0;
  TDateTime PardonTime = 0;
  int32_t ConfirmID = 0;
  int32_t ConfirmID2 = 0;
  int32_t Flags = 0;
};
using TArrAuthoritiesObj = std::vector<TAuthoritiesObj>;

// A right for a door, with the direction it lets the key pass.
struct TAccessPointRight {
  int32_t ID = 0;
  TAccessObject* Door = nullptr;
  int32_t Direction = 0;  // 0 or 1 entry, 2 exit
  TCoreKesObj* TimeWindow = nullptr;
  int32_t Antipassback = 0;
  TDateTime PardonTime = 0;
  int32_t ConfirmID = 0;
  int32_t ConfirmID2 = 0;
  int32_t Flags = 0;
  int32_t PassCounter = 0;
};
using TArrAutAccessPoint = std::vector<TAccessPointRight>;

// A key's pass that waits for confirmation; all zero (Stage 0) when none.
// Any reference in it may become nil: the access folder's key observes them.
struct TPendingPass {
  // Stages.
  static constexpr uint8_t kNone = 0, kDoorPass = 1, kPartitionRight = 2;
  // Awaiting: the first and second confirming level, or the additional
  // code alone.
  static constexpr uint8_t kFirstLevel = 1, kSecondLevel = 2, kAdditionalCode = 4;
  // GrantSeen once the door opened for the key.
  static constexpr uint8_t kGranted = 2;

  uint8_t Stage = kNone;
  int32_t ConfirmID = 0;   // the first confirming level's ID, 0 none
  int32_t ConfirmID2 = 0;  // the second
  int32_t OwnLevelID = 0;  // the control value
  uint8_t Awaiting = 0;
  int32_t WaitTicks = 0;          // seconds left
  TCoreKesObj* Target = nullptr;  // door, partition or group
  int32_t Direction = 0;
  TReaderView* Reader = nullptr;
  TMark* LinkedKey1 = nullptr;  // the confirmers
  TMark* LinkedKey2 = nullptr;
  uint8_t CodeOutstanding = 0;  // the key's own presentation still to come
  uint8_t PacketSent = 0;
  uint8_t GrantSeen = 0;
};

// A partition (kind 2) or a group of partitions (kind 17).
class TPartitionView : public TCoreKesObj {
 public:
  // The state of a disarmed partition.
  static constexpr int32_t kDisarmed = 109;

  // Binds OnStateEvent to the partition's own HandlePartitionEvent.
  explicit TPartitionView(int32_t type);

  // Each answers whether the command was taken.
  virtual bool Arm(int32_t employeeID, TMark* key, TCoreKesObj* reader) = 0;
  virtual bool Disarm(int32_t employeeID, TMark* key, TCoreKesObj* reader) = 0;
  // Codes: 6 automation on, 5 automation off, 8 start of extinguishing,
  // 7 alarm reset.
  virtual bool Control(int32_t code, int32_t employeeID, TMark* key, TKesPersonal* employee,
                       TCoreKesObj* reader) = 0;
  // The key and the employee of the last command (nil: none).
  virtual void SetLastKey(TMark* key) = 0;
  virtual void SetLastPerson(TKesPersonal* employee) = 0;
  // Tells the target (a reader) the object's next state, with the value;
  // nothing here.
  virtual void AddStateNotify(TCoreKesObj* /*target*/, int32_t /*value*/) {}
  // What those were given; nil here, for classes that keep neither.
  virtual TMark* LastKey() const { return nullptr; }
  virtual TKesPersonal* LastPerson() const { return nullptr; }
  // A partition recomputes its state after one of its elements took
  // `state` (time 0: no time); groups of partitions ignore it.
  virtual void UpdateState(bool /*checkAge*/, TCoreKesObj* /*object*/, int32_t /*state*/,
                           TDateTime /*time*/, int32_t /*unused*/) {}
  // A device the partition or group is served by; the access folder keeps
  // its own list.
  virtual void AddDevice(TCoreKesObj* /*device*/) {}
  virtual void RemoveDevice(TCoreKesObj* /*device*/) {}
  // The partition's zones (its loops), which the live views show too; a
  // group of partitions has none.
  virtual int ZoneCount() const { return 0; }
  // Zone i; nil past the end.
  virtual TCoreKesObj* GetZone(int /*i*/) const { return nullptr; }
  // The state of zone i, which the programs of outputs read; -1 past the
  // end.
  virtual int32_t ZoneState(int /*i*/) const { return -1; }
  // The groups a partition belongs to and a group's partitions, as the
  // live views show them (nil past the end); none here.
  virtual int32_t GroupCount() const { return 0; }
  virtual TCoreKesObj* GroupAt(int32_t /*index*/) const { return nullptr; }
  virtual int32_t PartitionCount() const { return 0; }
  virtual TCoreKesObj* PartitionAt(int32_t /*index*/) const { return nullptr; }

  int32_t State = kDisarmed;
  // The member (a partition's zone, a group's partition) a reader's
  // stepping through the members last chose; -1 none.
  int32_t MemberCursor = -1;
  // The class of the last zone state an output's program evaluation
  // matched.
  uint8_t LastClass = 0;
  // The partition's events go here.
  TPartitionEventHandler OnStateEvent;
};

// An access level (kind 7) as the event handling sees it.
class TAccessLevelView : public TCoreKesObj {
 public:
  TAccessLevelView() : TCoreKesObj(otAccessLevel) {}
  // Whether the level's right for the reader is bound to the key; false
  // here.
  virtual bool FindRightForReader(const TCoreKesObj* /*reader*/, const TMark* /*key*/) const {
    return false;
  }
  // Whether the level's right for the door or partition asks for the key's
  // additional code as well; false without such a right.
  virtual bool RequiresAdditionalCode(const TCoreKesObj* /*object*/) const { return false; }
};

// A key (kind 6).
class TMark : public TCoreKesObj {
 public:
  // The status that hides a key from the lookup by device code.
  static constexpr int32_t kHiddenFromDeviceLookup = 1;
  // Bits of the access decision's answer: 0 is granted.
  static constexpr int32_t kBlocked = 0x01, kNoRights = 0x02, kRepeatedPass = 0x04,
                           kOutsideTimeWindow = 0x08, kOutsideValidity = 0x10;
  // Requests of the decision besides a rights bit: doors first (0), doors
  // and partitions (-1), partitions only (2), any bit (255).
  static constexpr int32_t kRequestDoors = 0, kRequestBoth = -1, kRequestPartitions = 2,
                           kRequestAny = 255;
  // The key's door command (bits 17..19 of its configuration word).
  static constexpr int32_t kRefusedAtReaders = 3, kOpens = 4, kBlocks = 5;

  TMark() : TCoreKesObj(otKey) {}
  ~TMark() override;

  // Whether the code read from a device is this key's: PIN keys compare the
  // device form or the digits unpacked from BCD, other keys byte for byte.
  virtual bool MatchesCode(const std::vector<uint8_t>& code) const = 0;
  // The same non-zero length and the same bytes.
  static bool SameCode(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
  // The 8-byte key code of a PIN: 0xF0, the digits in bytes 1..6 (0xFF
  // where the PIN is shorter), the Dallas/Maxim check byte of bytes 0..6.
  static std::vector<uint8_t> PinToKeyCode(const std::vector<uint8_t>& digits);

  TKesPersonal* Owner() const { return owner_; }
  TCoreKesObj* Level() const { return level_; }
  // The employee becomes the key's owner; the access folder's keys also
  // move between the owners' key lists.
  virtual void SetOwner(TKesPersonal* employee) { SetOwnerReference(employee); }
  // The devices a write or delete of the key is still pending on; nil for
  // a key that keeps no such list.
  virtual TCollectItems* PendingWrites() const { return nullptr; }
  // The configuration word the devices and doors read (flag 0x8000
  // blocked, bits 17..19 the door command, bit 24 the extra access event).
  virtual int32_t KeyConfig() const { return ConfigWord; }
  // Bits 17..19 of it.
  int32_t DoorCommandBits() const {
    return static_cast<int32_t>((static_cast<uint32_t>(KeyConfig()) & 0xF0000u) >> 17);
  }
  // Takes the code bytes as a device read them.
  virtual void SetCode(const std::vector<uint8_t>& bytes) { Code = bytes; }
  // The key code as the devices' key-zone broadcast carries it: the code
  // bytes here.
  virtual std::string GetCodeString() const;
  // The raw code bytes as the devices' access frames carry them: the code
  // bytes here.
  virtual std::string GetRawCodeString() const;

  // The access decision at the reader for the request: the result bits,
  // the OR of the granted rights' flags and both granted lists.
  virtual int32_t CheckAccess(TReaderView* reader, int32_t request, int32_t& rightsFlags,
                              TArrAuthoritiesObj& partitions, TArrAutAccessPoint& doors) = 0;
  // Starts the key's pending pass when the right asks for a confirmation;
  // `awaiting` tells which. `extra` is the presentation's extra byte.
  virtual bool BeginPassConfirmation(const TAccessPointRight& right, TReaderView* reader,
                                     uint8_t& awaiting, uint8_t extra) = 0;
  // The same for a partition right; mode: the rights flags, 1 arm, 2
  // disarm. False while a confirmation is already awaited.
  virtual bool BeginPassConfirmationStage2(const TAuthoritiesObj& right, TReaderView* reader,
                                           uint8_t& awaiting, uint8_t extra, int32_t mode) = 0;
  // Ends the key's pending pass (and those linked to it); nothing here.
  virtual void ResetPassConfirmation() {}
  // Replaces the wait of the key and its linked keys (0 ends it); whether
  // a wait was pending.
  virtual bool UpdatePassWait(int32_t seconds) = 0;
  // One timer step of the wait; at 0 it gives up.
  virtual void PassWaitTick() = 0;
  // Whether the two pending passes confirm each other; true when no
  // confirming level is needed.
  virtual bool IsConfirmedBy(const TMark* other) const = 0;
  // The data of the pending pass for the reader's device; empty when none.
  virtual std::string BuildPassPacket(TReaderView* reader) const = 0;
  // The confirmers of the pending pass (which: 1 or 2); the access folder
  // follows them.
  virtual void SetLinkedKey(int which, TMark* key);

  void ObservedDestroyed(TAbstractRSObj* Object) override;

  std::vector<uint8_t> Code;  // 8 bytes in device form
  std::string CodeText;
  // Touch-memory keys: the hex digits of the code bytes from the last byte
  // to the first; PIN keys: the code characters.
  std::string CodeText2;
  int32_t Status = 0;
  // Non-empty when the key has one.
  std::vector<uint8_t> AdditionalCode;
  // Made for a code that matches no key; such a key belongs to the reader
  // that holds it.
  bool Temporary = false;
  TPendingPass PendingPass;

 protected:
  // The owner (nil allowed) and the access level, followed: each is cleared
  // when its object dies.
  void SetOwnerReference(TKesPersonal* owner);
  void SetLevelReference(TCoreKesObj* level);

 private:
  TKesPersonal* owner_ = nullptr;
  TCoreKesObj* level_ = nullptr;
};

// An employee (kind 20). Number (of TCoreKesObj) is the number sent in event
// frames.
class TKesPersonal : public TCoreKesObj {
 public:
  TKesPersonal() : TCoreKesObj(otEmployee) {}
  ~TKesPersonal() override;

  // The access zone the employee is in (nil: none), followed: it is
  // cleared when the zone dies. The access folder also moves the employee
  // between the zones' lists.
  virtual void SetAccessZone(TCoreKesObj* zone);
  TCoreKesObj* AccessZone() const { return accessZone_; }
  // Tells the lines where the employee's other keys now are; nothing here.
  virtual void BroadcastOtherKeys(const TAccessDataContrl& /*access*/, TDateTime /*time*/) {}
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  // The name as the monitor shows it: the object's name here; the access
  // folder's employees add the initials.
  virtual std::string GetShortName() const { return Name; }

  std::string PersonnelNumber;
  // The number under which the subscriber devices report the employee.
  int32_t UserNumber = 0;

 private:
  TCoreKesObj* accessZone_ = nullptr;
};

// Makes an object of a kind the access folder defines; the caller owns it.
using TAccessCreator = std::function<std::unique_ptr<TCoreKesObj>()>;
// The kinds a find-or-create collection makes: keys, access zones, doors,
// employees.
inline constexpr int32_t kCreatedAccessKinds[] = {otKey, otAccessZone, otAccessPoint, otEmployee};
// Installs the creator of a kind (an empty one removes it); other kinds
// than kCreatedAccessKinds are ignored.
void SetAccessCreator(int32_t kind, TAccessCreator creator);
// A new object of that kind, nil when no creator is installed for it.
std::unique_ptr<TCoreKesObj> CreateAccessObject(int32_t kind);

}  // namespace kes::model
