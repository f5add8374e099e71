// Readers (kind 8): a key reader or keypad of a controller, a component of
// its device. It links the physical reader to the partitions, groups and
// doors it serves, holds the rights granted to the key last presented there
// with a cursor the device steps through, and sends the access commands and
// state requests to its controller. It observes every object its links,
// granted rights, keys and controller name. Main thread only.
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

  TReaders(model::TRSDevice* controller = nullptr, int32_t id = 0);
  ~TReaders() override;

  // A bare reader of the same class.
  virtual std::unique_ptr<TReaders> CreateNew() const;
  void ObservedDestroyed(script::TAbstractRSObj* Object) override;

  // Links to partitions, groups and doors (a door's value is its direction).
  int SetLink(model::TCoreKesObj* object, int32_t value);
  int FindPartitionLink(const model::TCoreKesObj* object) const;
  int FindGroupLink(const model::TCoreKesObj* object) const;
  int FindAccessPointLink(const TAccessPoint* door) const;
  void RemoveLink(model::TCoreKesObj* object);
  // 2 partitions, 12 doors, 17 groups.
  void ClearLinksOfKind(int32_t kind);
  void ClearLinks();
  TAuthoritiesObj GetPartitionLink(int i) const;
  TAccessPointRight GetAccessPointLink(int i) const;
  TAuthoritiesObj GetGroupLink(int i) const;
  int GetPartitionLinkCount() const { return static_cast<int>(PartitionLinks.size()); }
  int GetAccessPointLinkCount() const { return static_cast<int>(DoorLinks.size()); }
  int GetGroupLinkCount() const { return static_cast<int>(GroupLinks.size()); }
  bool GetFirstAccessPointLink(TAccessPoint*& door, TAccessZone*& zone, int32_t& direction) const;
  TAccessZone* GetPassZone(const TAccessPoint* door, int32_t direction, std::string& text) const;
  // 0xFFFF when the right or its zone is missing.
  int32_t GetRightZoneNumber(const TAccessPointRight* right) const;

  // Rights granted to the last key.
  void SetPartitionRights(TArrAuthoritiesObj& list);
  void SetAccessPointRights(const TArrAutAccessPoint& list);
  bool SelectPartitionRight(int32_t number);
  bool SelectAccessPointRight(int32_t doorNumber);
  // Step 1 next, 2 previous (both wrapping), other values stay; nil without
  // granted rights.
  const TAuthoritiesObj* StepPartitionRight(int32_t step);
  const TAccessPointRight* StepAccessPointRight(int32_t step);
  bool NextZoneOfPartition(int32_t number, int32_t step, model::TCoreKesObj*& object,
                           model::TCoreKesObj*& member);

  // Commands to the controller.
  bool SendDoorCommand(int32_t command, model::TMark* key, uint8_t flag);
  bool SendAccessCommand(int32_t command, int32_t employeeID, uint8_t flag, model::TMark* key,
                         int32_t CompID);
  using model::TReaderView::QueryState;
  int32_t QueryState(int32_t& requestID, bool forced);
  int32_t SendStateRequest(int32_t& requestID, bool forced);
  void ConfirmAccessCommand(int32_t command);
  void SetReaderState(int32_t code);
  void SetStateFromFlags(int32_t flags);
  static int32_t CommandFromFlags(int32_t flags);
  void GeneratePassEvent(model::TKesPersonal* employee, TAccessPoint* door, TDateTime time,
                         model::TMark* key, const TAccessPointRight* doorRight);

  TOnDestroy OnDestroy;
  int32_t RightsCursor = 0;
  TArrAuthoritiesObj PartitionLinks;
  TArrAuthoritiesObj GroupLinks;
  TArrAccessPoint DoorLinks;
  TArrAuthoritiesObj GrantedPartitionRights;
  TArrAutAccessPoint GrantedDoorRights;
  bool KeyFromEmployee = false;
  model::TRSDevice* Controller() const { return controller_; }

 private:
  model::TRSDevice* controller_ = nullptr;
};

}  // namespace kes::access
