// The controllers' own time windows and access groups against the
// configuration's: the two correspondence lists of a device (which database
// windows and levels equal each device window and group), the rights of a
// level on one device, and the routines that put a database window or level
// into a device's configuration image. Editing here changes only the image
// in memory and the lists; WriteConfiguration writes the image into the
// device. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "access/Rights.h"
#include "platform/DateTime.h"

namespace kes::devconf {
class TDeviceConf;
class TTimeWin;
class TAccessGroup;
}  // namespace kes::devconf

namespace kes::model {
class TRSDevice;
}

namespace kes::access {
class TGroupAccess;
class TIdenticalItemsList;
class TTimeWindow;
}  // namespace kes::access

namespace kes::services {

// What the image routines read of the main window: its time windows and
// access levels in array order (nil slots allowed), the monitor and the log
// of time-window writes.
class IAccessData {
 public:
  virtual ~IAccessData() = default;
  virtual int TimeWindowCount() const = 0;
  virtual access::TTimeWindow* TimeWindowAt(int i) const = 0;
  virtual int LevelCount() const = 0;
  virtual access::TGroupAccess* LevelAt(int i) const = 0;
  // A monitor line of a bad reference.
  virtual void ReportBadReference(const std::string& text) = 0;
  // One line of "conf_time_sync.txt".
  virtual void TimeSyncLog(const std::string& text) = 0;
};

// The ID that stands for device window 0 / device group 0.
inline constexpr int32_t kAlwaysWindowID = 1;
inline constexpr int32_t kMaximumLevelID = 2;

// Entry and exit modes that need confirming levels.
inline constexpr int32_t kModeTwoPersons = 3;
inline constexpr int32_t kModeThreePersons = 4;

// A level's rights on one device; every value keeps its default when the
// level has no record for the device.
struct TLevelRights {
  bool Found = false;
  model::TRSDevice* Device = nullptr;  // the record's device
  int32_t EntryMode = 0;
  int32_t ExitMode = 0;
  // [0] confirms a two-person pass, [1] a three-person one.
  int32_t EntryConfirmID[2] = {0, 0};
  int32_t ExitConfirmID[2] = {0, 0};
  // The device groups holding the confirming levels (0 when none).
  int32_t EntrySlot[2] = {0, 0};
  int32_t ExitSlot[2] = {0, 0};
  access::TTimeWindow* AccessWindow = nullptr;
  access::TTimeWindow* ControlWindow = nullptr;
  int32_t AccessWindowID = -1;
  int32_t ControlWindowID = -1;
  bool MustBeAccess = false;
  bool MustBeControl = false;
  int32_t Antipassback = 0;
  platform::TDateTime UnblockTime = 0;
  bool Zonal = false;
  // Nil when there is no record.
  std::shared_ptr<access::TShleifControlInfoList> LoopRights;

  bool HasMode() const { return EntryMode != 0 || ExitMode != 0; }
  bool HasLoopList() const { return LoopRights && LoopRights->Count() > 0; }
  bool AnyLoopRight() const { return LoopRights && LoopRights->AnyRight(); }
  bool NeedsConfirmation() const {
    return EntryMode == kModeTwoPersons || EntryMode == kModeThreePersons ||
           ExitMode == kModeTwoPersons || ExitMode == kModeThreePersons;
  }
};

// A comment for the client: device, text, ID, method name, message type
// (1 a problem, 2 information), request id.
using TCommentSink =
    std::function<void(model::TRSDevice* device, const std::string& text, int32_t id,
                       const std::string& method, int32_t type, int64_t request)>;

// The device's time-window and access-group correspondence lists; nil
// when it has none.
access::TIdenticalItemsList* TimeWindowList(const model::TRSDevice& device);
access::TIdenticalItemsList* GroupList(const model::TRSDevice& device);

class TDeviceImages {
 public:
  explicit TDeviceImages(IAccessData& data) : data_(data) {}

  int IndexOfTimeWindow(int32_t id) const;
  int IndexOfGroupAccess(int32_t id) const;
  access::TTimeWindow* FindTimeWindow(int32_t id) const;
  access::TGroupAccess* FindLevel(int32_t id) const;

  // `ownGroup` above 0: the group the level is being written into, the
  // slot of the level where it confirms its own passes.
  TLevelRights GetLevelRightsForDevice(const model::TRSDevice& device,
                                       const access::TGroupAccess& level, int ownGroup = 0) const;

  // Whether device window `window` of the configuration equals the
  // database window.
  static bool WindowEquals(const devconf::TDeviceConf& configuration,
                           const devconf::TTimeWin& window, const access::TTimeWindow& database);
  // Whether the level `levelID` (its rights R for the device) matches device
  // group G, number `number`; raises what reading the group raises.
  bool GroupMatches(const model::TRSDevice& device, const devconf::TDeviceConf& configuration,
                    const devconf::TAccessGroup& group, int number, int32_t levelID,
                    const TLevelRights& rights) const;

  void CompareTimeWindows(model::TRSDevice& device);
  void CompareAccessLevels(model::TRSDevice& device);
  // Both comparisons as the device's type asks (time windows for types 4,
  // 16 and 34, access levels for 16 and 34).
  void ApplyDeviceConfiguration(model::TRSDevice& device);

  // Database window `windowID` into device window n (from 1); false for an
  // unknown window. A window with more intervals than the device window
  // raises before anything changes.
  bool SetTimeWinInConfiguration(model::TRSDevice& device, int n, int32_t windowID);
  // Into the first empty row of the time-window list; the number, -1.
  int AddTimeWinToConfiguration(model::TRSDevice& device, int32_t windowID);
  // Level `levelID` into device group g (from 1); the group is written
  // only when every check and every window it needs succeeded.
  bool SetGroupInConfiguration(model::TRSDevice& device, int g, bool writeWindows,
                               const TCommentSink& comment, int32_t levelID, int64_t request);
  // The level and its confirming levels into the first empty group rows;
  // the level's group number, -1 (the error goes to the comment).
  int AddGroupWithConfirmToConfiguration(model::TRSDevice& device, int32_t levelID,
                                         const TCommentSink& comment, int64_t request);

 private:
  // The missing-window step: the device number of the window, -1.
  int MissingWindow(model::TRSDevice& device, int32_t windowID, bool writeWindows,
                    const TCommentSink& comment, int64_t request);

  IAccessData& data_;
};

}  // namespace kes::services
