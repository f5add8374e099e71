// The records of access rights: the configuration's right record, the
// rights of an access level for partitions, groups and doors (which are
// also the links of a reader and the rights granted to a key there), the
// loop rights and the per-controller rights of a level. Every object a
// record names is observed by whoever holds the record (its level, its
// reader); a dying one is cleared from it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/base/AccessObjects.h"
#include "model/base/CoreKesObj.h"
#include "platform/DateTime.h"

namespace kes::model {
class TRSDevice;
}

namespace kes::access {

using platform::TDateTime;

class TAccessPoint;
class TTimeWindow;

// A record of the access-right table as the configuration gives it.
struct TAccessRightSource {
  int32_t ID = 0;
  int32_t GroupID = 0;
  int32_t Mode = 0;
  int32_t AccessID = 0;
  int32_t OneObject = 0;
  int32_t Config = 0;
  int32_t TimeZone = 0;
  int32_t Antipassback = 0;
  TDateTime PardonTime = 0;
  int32_t ConfirmID = 0;
  int32_t ConfirmID2 = 0;
  int32_t Flags = 0;
  int32_t ZoneMask = 0;
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
};

using model::TAccessPointRight;
using model::TArrAutAccessPoint;
using model::TArrAuthoritiesObj;
using model::TAuthoritiesObj;
// An access level's door rights and a reader's door links.
using TArrAccessPoint = std::vector<TAccessPointRight>;

// Flags bit 0 of a partition or door right: the key's additional code is
// asked for too.
inline constexpr int32_t kRightNeedsAdditionalCode = 1;

// The rights of one loop of a controller.
class TShleifControlInfo {
 public:
  void SetNumber(int32_t number) { Number = number; }
  void SetArm(bool on) { Arm = on; }
  void SetDisarm(bool on) { Disarm = on; }

  int32_t Number = 0;
  bool Arm = false;
  bool Disarm = false;
};

class TShleifControlInfoList {
 public:
  ~TShleifControlInfoList() { SetCount(0); }

  // Grows with empty items, shrinks from the last down.
  void SetCount(int32_t n);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Nil outside the list.
  TShleifControlInfo* GetItem(int32_t i) const;
  TShleifControlInfo* FindByNumber(int32_t number) const;
  bool AnyRight() const;
  // Bit (number - 1) for every loop 1..8 with both flags.
  uint8_t GetLoopMask() const;

 private:
  std::vector<std::unique_ptr<TShleifControlInfo>> items_;
};

// What an access level gives the keys on one controller.
struct TDeviceRights {
  uint64_t LineAddress = 0;
  model::TRSDevice* Controller = nullptr;
  TAccessRightSource DoorSource;
  TAccessRightSource PartitionSource;
  TTimeWindow* DoorTimeWindow = nullptr;
  TTimeWindow* PartitionTimeWindow = nullptr;
  bool DoorPresent = false;
  bool PartitionPresent = false;
  int32_t Direction = -1;  // -1 none yet, 1 entry, 2 exit, 3 both
  int32_t EntryMode = 0;   // 1 plain, 2 additional code, 3 one level confirms, 4 two levels
  int32_t ExitMode = 0;
  int32_t EntryConfirmID = 0;
  int32_t ExitConfirmID = 0;
  int32_t EntryConfirmID2 = 0;
  int32_t ExitConfirmID2 = 0;
  bool EntryNeedsAdditionalCode = false;
  bool ExitNeedsAdditionalCode = false;
  std::shared_ptr<TShleifControlInfoList> LoopRights = std::make_shared<TShleifControlInfoList>();
  int32_t DoorFlags = 0;
};

}  // namespace kes::access
