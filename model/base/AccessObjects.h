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
struct TAccessDataContrl;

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
};

// A key (kind 6).
class TMark : public TCoreKesObj {
 public:
  // The status that hides a key from the lookup by device code.
  static constexpr int32_t kHiddenFromDeviceLookup = 1;

  TMark() : TCoreKesObj(otKey) {}
  ~TMark() override;

  // Whether the code read from a device is this key's: PIN keys compare the
  // device form or the digits unpacked from BCD, other keys byte for byte.
  virtual bool MatchesCode(const std::vector<uint8_t>& code) const = 0;
  // The same non-zero length and the same bytes.
  static bool SameCode(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

  TKesPersonal* Owner() const { return owner_; }
  TCoreKesObj* Level() const { return level_; }
  // Ends the key's pending pass (and those linked to it); nothing here.
  virtual void ResetPassConfirmation() {}
  // The devices a write or delete of the key is still pending on; nil for
  // a key that keeps no such list.
  virtual TCollectItems* PendingWrites() const { return nullptr; }
  // The key code as the devices' key-zone broadcast carries it: the code
  // bytes here.
  virtual std::string GetCodeString() const;

  void ObservedDestroyed(TAbstractRSObj* Object) override;

  std::vector<uint8_t> Code;  // 8 bytes in device form
  std::string CodeText;
  // Touch-memory keys: the hex digits of the code bytes from the last byte
  // to the first; PIN keys: the code characters.
  std::string CodeText2;
  int32_t Status = 0;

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
