/*
 * Compares the database's time windows and access levels with the configuration held for a device,
 * and writes single windows and levels into that configuration. The results live in the device's
 * two correspondence lists: a row's number is the window or group number in the device, its
 * entries are the database IDs stored there, and row 0 stands for the built-in window or level.
 * Windows are compared before levels, because matching a level looks its windows up by row. The
 * write methods use the same lists to find numbers and free rows, check first and change the image
 * afterwards, then add the ID to its row.
 */
#include "services/devices/DeviceImage.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "access/TimeWindow.h"
#include "devconf/DeviceConf.h"
#include "devconf/TimeWins.h"
#include "model/base/CoreKesObj.h"
#include "model/devices/RSDevice.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::services {

using platform::literals::operator""_w;

namespace {

// Device types with their own windows (4, 16) and groups (16); type 34 is
// compared too, though it keeps no lists.
constexpr int32_t kType4 = 4, kType16 = 16, kType34 = 34;
// Versions (times 100) that change the layout or the rules.
constexpr int32_t kDayByteFrom = 107, kDayByteTo = 119, kDayWordFrom4 = 200;
// From version 105 on a group carries flags for access and for loop control, with arm and disarm
// rights for two loops. Versions 105 and 106 add a value per loop, read and set through
// GetEnterExit and SetEnterExit.
constexpr int32_t kGroupFlagsFrom = 105, kEnterExitLoopsTo = 106;
// Bit 14 of a database day set is the eighth day of the old Q715-4.
constexpr int32_t kDay8Bit = 14;
// Antipassback mode whose unblocking time counts.
constexpr int32_t kTimedAntipassback = 2;
// Zonal antipassback in the rights' flags.
constexpr int32_t kZonalFlag = 1 << 2;
constexpr const char* kSetGroupMethod = "SetGroupOfID";
constexpr int32_t kProblem = 1, kInformation = 2;
// The calendar is handled as a full grid of 12 by 31 cells, so a date that does not exist, such as
// 30 February, is compared and copied like the rest.
constexpr int kMonths = 12, kDays = 31;

std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// Row numbers may come straight from the device's image, so one outside the list is answered with
// false instead of being looked up.
bool RowHolds(const access::TIdenticalItemsList& list, int32_t row, int32_t id) {
  return row >= 0 && row < list.RowCount && list.IndexInRow(row, id) >= 0;
}

// Adding an ID twice leaves one entry, which lets a caller repeat the call after a write method
// has already made it.
void AppendOnce(access::TIdenticalItemsList& list, int32_t row, int32_t id) {
  if (row < 0 || row >= list.RowCount) return;
  if (list.IndexInRow(row, id) < 0) list.AddToRow(row, id);
}

// How days are compared depends on type and version. Type 4 in versions 107 to 119 packs them into
// a byte: the low seven bits stay and bit 14 moves to bit 7, so database days 0x4003 must read as
// 0x83. Type 4 from 200 on compares the whole word, and type 16 compares the word and the mode. In
// the remaining cases the days are not compared and count as equal.
bool DaysEqual(const devconf::TDeviceConf& configuration, const devconf::TTimeInterval& interval,
               const access::TTimeCont& database) {
  const int32_t type = configuration.DeviceType();
  const int32_t version = configuration.DeviceVersion();
  const int32_t days = database.Days;
  if (type == kType4) {
    if (version >= kDayByteFrom && version <= kDayByteTo) {
      const int32_t expected = (days & 0x7F) | (((days >> kDay8Bit) & 1) ? 0x80 : 0);
      return interval.GetDaysByte() == expected;
    }
    if (version >= kDayWordFrom4) return interval.GetDaysWord() == days;
    return true;
  }
  if (type == kType16)
    return interval.GetDaysWord() == days && interval.GetDaysMode() == database.DaysMode;
  return true;
}

std::string AddressBytesText(const model::TRSDevice& device) {
  return platform::Format("%d\\%d\\%d", model::AddressPort(device.DeviceAddress),
                          model::AddressPanel(device.DeviceAddress),
                          model::AddressDevice(device.DeviceAddress));
}

}  // namespace

// Windows use the second list and groups the first. The result is nil when the device has no list
// there or one of another class, so callers test it.
access::TIdenticalItemsList* TimeWindowList(const model::TRSDevice& device) {
  return dynamic_cast<access::TIdenticalItemsList*>(device.CorrespondenceList2());
}

access::TIdenticalItemsList* GroupList(const model::TRSDevice& device) {
  return dynamic_cast<access::TIdenticalItemsList*>(device.CorrespondenceList1());
}

// Returns the position of the first window with that ID, skipping nil slots, or -1. Positions
// serve TimeWindowAt and are unrelated to the window numbers inside a device.
int TDeviceImages::IndexOfTimeWindow(int32_t id) const {
  for (int i = 0; i < data_.TimeWindowCount(); ++i)
    if (const access::TTimeWindow* w = data_.TimeWindowAt(i); w && w->ID() == id) return i;
  return -1;
}

int TDeviceImages::IndexOfGroupAccess(int32_t id) const {
  for (int i = 0; i < data_.LevelCount(); ++i)
    if (const access::TGroupAccess* l = data_.LevelAt(i); l && l->ID() == id) return i;
  return -1;
}

access::TTimeWindow* TDeviceImages::FindTimeWindow(int32_t id) const {
  const int i = IndexOfTimeWindow(id);
  return i < 0 ? nullptr : data_.TimeWindowAt(i);
}

access::TGroupAccess* TDeviceImages::FindLevel(int32_t id) const {
  const int i = IndexOfGroupAccess(id);
  return i < 0 ? nullptr : data_.LevelAt(i);
}

// Collects what a level grants on one device and turns its confirming levels into group numbers. A
// level with no record for the device's address comes back early, without Found being set. A
// positive ownGroup means that the level is being written to that group; the comparison passes
// none.
TLevelRights TDeviceImages::GetLevelRightsForDevice(const model::TRSDevice& device,
                                                    const access::TGroupAccess& level,
                                                    int ownGroup) const {
  TLevelRights r;
  const int at = level.FindDeviceRights(device.DeviceAddress);
  if (at < 0) return r;
  const access::TDeviceRights record = level.GetDeviceRights(at);
  r.Found = true;
  r.Device = record.Controller;
  r.EntryMode = record.EntryMode;
  r.ExitMode = record.ExitMode;
  r.EntryConfirmID[0] = record.EntryConfirmID;
  r.EntryConfirmID[1] = record.EntryConfirmID2;
  r.ExitConfirmID[0] = record.ExitConfirmID;
  r.ExitConfirmID[1] = record.ExitConfirmID2;
  r.AccessWindow = record.DoorTimeWindow;
  r.ControlWindow = record.PartitionTimeWindow;
  // A right without a window gets the ID -1, so later lookups by ID need no pointer test.
  r.AccessWindowID = r.AccessWindow ? r.AccessWindow->ID() : -1;
  r.ControlWindowID = r.ControlWindow ? r.ControlWindow->ID() : -1;
  r.MustBeAccess = record.DoorPresent;
  r.MustBeControl = record.PartitionPresent;
  // The repeated-pass rule is the low byte of the right's word.
  r.Antipassback = record.DoorSource.Antipassback & 0xFF;
  r.UnblockTime = record.DoorSource.PardonTime;
  r.Zonal = (record.DoorFlags & kZonalFlag) != 0;
  r.LoopRights = record.LoopRights;
  const access::TIdenticalItemsList* groups = GroupList(device);
  if (!groups && ownGroup <= 0) return r;
  // A level may confirm its own passes (two guests together): while it is
  // written, its slot is the group being written, which the correspondence
  // list holds only once the write is done.
  const auto slot = [&](int32_t id) {
    if (ownGroup > 0 && id == level.ID()) return ownGroup;
    // A confirming level that has no row gives slot 0 instead of -1; SetGroupInConfiguration reads
    // 0 as not stored in the device.
    return groups ? std::max(groups->FindRow(id), 0) : 0;
  };
  // The mode decides how many confirming IDs count. With two persons and IDs 7 and 9, where 7 is
  // in row 3, the first slot becomes 3 and the second is left alone, even though an ID is present;
  // three persons resolve both.
  const auto fill = [&slot](int32_t mode, const int32_t(&ids)[2], int32_t(&slots)[2]) {
    if (mode == kModeTwoPersons || mode == kModeThreePersons) slots[0] = slot(ids[0]);
    if (mode == kModeThreePersons) slots[1] = slot(ids[1]);
  };
  fill(r.EntryMode, r.EntryConfirmID, r.EntrySlot);
  fill(r.ExitMode, r.ExitConfirmID, r.ExitSlot);
  return r;
}

// The device may have room for more intervals than the database window uses, and the spare ones
// must then be empty: with four in the device and two in the database, intervals 3 and 4 are
// tested for that. Too few in the device is a mismatch at once. Device intervals count from 1,
// database intervals from 0.
bool TDeviceImages::WindowEquals(const devconf::TDeviceConf& configuration,
                                 const devconf::TTimeWin& window,
                                 const access::TTimeWindow& database) {
  const int m = window.IntervalCount();
  const int c = database.GetIntervalCount();
  if (m < c) return false;
  for (int j = 1; j <= m; ++j) {
    const devconf::TTimeInterval& interval = window.GetInterval(j);
    if (j > c) {
      if (!interval.IsEmpty()) return false;
      continue;
    }
    const access::TTimeCont* t = database.GetIntervalByIndex(j - 1);
    if (!t || !interval.SameTimes(t->Start, t->Finish) || !DaysEqual(configuration, interval, *t))
      return false;
  }
  // Only type 16 has its calendar compared here, as part of the window; a single differing cell
  // makes the windows unequal.
  if (configuration.DeviceType() == kType16 && window.Holidays()) {
    for (int month = 1; month <= kMonths; ++month)
      for (int day = 1; day <= kDays; ++day)
        if (window.Holidays()->GetDayType(month, day) != database.RawCalendar[month - 1][day - 1])
          return false;
  }
  return true;
}

void TDeviceImages::CompareTimeWindows(model::TRSDevice& device) {
  const devconf::TDeviceConf* configuration = device.Configuration();
  if (!configuration) {
    data_.ReportBadReference(std::string("Конфигурация не считана "_w) + AddressBytesText(device));
    return;
  }
  const devconf::TTimeWins* windows = configuration->TimeWins();
  access::TIdenticalItemsList* list = TimeWindowList(device);
  if (!windows || !list) return;
  const int n = windows->Count();
  // One row more than the device has windows, because row 0 is kept for the window that is always
  // open and the device's own numbers start at 1.
  list->SetRowCount(n + 1);
  list->SetRow(0, {kAlwaysWindowID});
  for (int r = 1; r <= n; ++r) {
    const devconf::TTimeWin& window = windows->GetTimeWin(r);
    std::vector<int32_t> ids;
    for (int i = 0; i < data_.TimeWindowCount(); ++i) {
      const access::TTimeWindow* t = data_.TimeWindowAt(i);
      // The always-window is skipped because it already has row 0; a second row would give it two
      // numbers.
      if (!t || t->ID() == kAlwaysWindowID) continue;
      if (WindowEquals(*configuration, window, *t)) ids.push_back(t->ID());
    }
    // Several database windows with the same content all land in this row. The row is set even
    // when nothing matched, so that it does not keep IDs from an earlier comparison.
    list->SetRow(r, ids);
  }
}

// Tells whether group number self of the device holds exactly what the level grants. The flags,
// modes and loops are tested first, then the confirming groups, the antipassback rule and the
// windows. The rows of the window list must already be filled, and so must those of the confirming
// levels.
bool TDeviceImages::GroupMatches(const model::TRSDevice& device,
                                 const devconf::TDeviceConf& configuration,
                                 const devconf::TAccessGroup& g, int self, int32_t levelID,
                                 const TLevelRights& r) const {
  const int32_t version = configuration.DeviceVersion();
  const bool hasMode = r.HasMode();
  bool control = false, access = false, entryOk = false, exitOk = false;
  // These versions have no flags and no loop rights in a group, so a level with a loop list cannot
  // match; the pass modes are compared directly.
  if (version < kGroupFlagsFrom) {
    control = !r.HasLoopList();
    access = true;
    entryOk = g.GetEnter() == r.EntryMode;
    exitOk = g.GetExit() == r.ExitMode;
  } else {
    if (!r.LoopRights) {
      control = !g.GetMustBeControl();
    } else {
      const bool any = r.LoopRights->AnyRight();
      // The flag must agree with the presence of a right: a level that may arm loop 1 needs it
      // set, and a loop list without a single right needs it clear. Only when both are set are the
      // two loops compared.
      control = any == g.GetMustBeControl();
      if (control && (any || g.GetMustBeControl())) {
        for (int loop = 1; loop <= 2 && control; ++loop) {
          if (const access::TShleifControlInfo* item = r.LoopRights->FindByNumber(loop)) {
            control = g.GetShleifArm(loop) == item->Arm && g.GetShleifDisarm(loop) == item->Disarm;
            if (control && version <= kEnterExitLoopsTo) control = g.GetEnterExit(loop) == 1;
          } else {
            // A loop that the level does not list must have both rights off in the group, or the
            // device would grant more than the database does.
            control = !g.GetShleifArm(loop) && !g.GetShleifDisarm(loop);
          }
        }
      }
    }
    // The modes start as matching because they count only when the group has its access flag.
    // Without the flag the mode bytes are ignored, and the level must have no pass mode.
    entryOk = exitOk = true;
    if (g.GetMustBeAccess()) {
      access = hasMode && g.GetZonalAntipassback() == r.Zonal;
      if (access) {
        entryOk = g.GetEnter() == r.EntryMode;
        exitOk = g.GetExit() == r.ExitMode;
      }
    } else {
      access = !hasMode;
    }
  }
  if (!(access && entryOk && exitOk && control)) return false;

  const access::TIdenticalItemsList* groups = GroupList(device);
  // A level that confirms its own passes names the group itself, whose
  // row is filled only when this comparison matched.
  const auto confirmed = [&](int32_t number, int32_t id) {
    return (number == self && id == levelID) || (groups && RowHolds(*groups, number, id));
  };
  // The confirming numbers are compared only in the modes that use them: two persons check the
  // first, three persons both. Device numbers are asked for by index 1 and 2, while the level's
  // IDs sit at 0 and 1.
  const auto confirmations = [&](int32_t mode, bool enter) {
    const auto number = [&](int index) {
      return enter ? g.GetConfirmGroupEnter(index) : g.GetConfirmGroupExit(index);
    };
    const int32_t(&ids)[2] = enter ? r.EntryConfirmID : r.ExitConfirmID;
    if ((mode == kModeTwoPersons || mode == kModeThreePersons) && !confirmed(number(1), ids[0]))
      return false;
    if (mode == kModeThreePersons && !confirmed(number(2), ids[1])) return false;
    return true;
  };
  if (!confirmations(r.EntryMode, true) || !confirmations(r.ExitMode, false)) return false;
  if (g.GetAntipassback() != r.Antipassback) return false;
  // The unblocking time matters in this mode alone and is compared to the minute: 00:05:30 in the
  // database matches 0 hours and 5 minutes in the group.
  if (r.Antipassback == kTimedAntipassback) {
    int h = 0, m = 0, s = 0, ms = 0;
    platform::DecodeTime(r.UnblockTime, h, m, s, ms);
    if (g.GetUnblockHour() != h || g.GetUnblockMinute() != m) return false;
  }

  // A level that gives neither passes nor loops here belongs to no group, even if an empty group
  // would agree with it in the tests above.
  if (!hasMode && !r.HasLoopList()) return false;
  const access::TIdenticalItemsList* windows = TimeWindowList(device);
  // The group stores a window number and the level a window ID, so they are joined through the row
  // of that number. The test is made only when the list exists and has such a row.
  if (hasMode && windows && g.GetTimeWin() < windows->RowCount &&
      !RowHolds(*windows, g.GetTimeWin(), r.AccessWindowID))
    return false;
  if (device.Version >= kGroupFlagsFrom && r.AnyLoopRight() && windows &&
      g.GetTimeWinControl() < windows->RowCount &&
      !RowHolds(*windows, g.GetTimeWinControl(), r.ControlWindowID))
    return false;
  return true;
}

// Rebuilds the group list from the configuration, once for levels that stand alone and once for
// those with confirmers. If a plain level is found in group 3 in the first pass, a two-person
// group naming 3 as its confirmer can be recognised in the second.
void TDeviceImages::CompareAccessLevels(model::TRSDevice& device) {
  const devconf::TDeviceConf* configuration = device.Configuration();
  if (!configuration) {
    data_.ReportBadReference(std::string("Конфигурация не считана "_w) + AddressBytesText(device));
    return;
  }
  const devconf::TGroups* groups = configuration->Groups();
  access::TIdenticalItemsList* list = GroupList(device);
  if (!groups || !list) return;
  const int m = groups->Count();
  // Old rows must go first: GroupMatches reads this same list for confirming levels, and a
  // leftover ID could make a group match wrongly.
  list->ClearRows();
  list->SetRowCount(m + 1);
  list->SetRow(0, {kMaximumLevelID});
  // Levels that need confirming levels come second, so that the rows of
  // their confirming levels are already filled.
  for (int pass = 1; pass <= 2; ++pass) {
    for (int g = 1; g <= m; ++g) {
      const devconf::TAccessGroup& group = groups->GetGroup(g);
      std::vector<int32_t> ids;
      for (int i = 0; i < data_.LevelCount(); ++i) {
        const access::TGroupAccess* level = data_.LevelAt(i);
        if (!level || level->ID() == kMaximumLevelID) continue;
        // The try block covers a single level, so one with a bad reference is reported and the
        // others are still compared.
        try {
          const TLevelRights rights = GetLevelRightsForDevice(device, *level);
          if (rights.NeedsConfirmation() != (pass == 2)) continue;
          if (GroupMatches(device, *configuration, group, g, level->ID(), rights))
            ids.push_back(level->ID());
        } catch (const std::exception& e) {
          data_.ReportBadReference(
              std::string("Ошибка при сравнении уровней доступа. Уровень доступа "_w) +
              Quoted(level->Name) +
              platform::Format(std::string(", номер уровня доступа в приборе  %d: %s"_w).c_str(), g,
                               e.what()));
        }
      }
      // An empty result is not stored, because in the second pass it would wipe a row that the
      // first pass had filled.
      if (!ids.empty()) list->SetRow(g, ids);
    }
  }
}

// The order matters: CompareAccessLevels looks windows up in the rows that CompareTimeWindows
// fills. Type 4 has its windows compared but not its levels.
void TDeviceImages::ApplyDeviceConfiguration(model::TRSDevice& device) {
  const int32_t type = device.DevType;
  if (type == kType4 || type == kType16 || type == kType34) CompareTimeWindows(device);
  if (type == kType16 || type == kType34) CompareAccessLevels(device);
}

// Writes a database window into window number n of the image, counted from 1. The result is false
// when the database has no such window; a missing configuration, a number out of range or a window
// that does not fit raises.
bool TDeviceImages::SetTimeWinInConfiguration(model::TRSDevice& device, int n, int32_t windowID) {
  const int32_t type = device.DevType;
  const int32_t version = device.Version;
  data_.TimeSyncLog(std::string("TimeWriting START ") +
                    platform::Format("timeindex=%d  TypeDev=%d ver=%d", n, type, version));
  devconf::TDeviceConf* configuration = device.Configuration();
  if (!configuration) throw platform::Exception(std::string("Конфигурация прибора не считана"_w));
  devconf::TTimeWins* windows = configuration->TimeWins();
  if (!windows || windows->Count() == 0)
    throw platform::Exception(std::string("В конфигурации прибора нет окон времени"_w));
  if (n < 1 || n > windows->Count()) throw platform::ERangeError("Range check error");
  devconf::TTimeWin& window = windows->GetTimeWin(n);
  data_.TimeSyncLog("TimeWriting START TimeWinID=" + std::to_string(windowID));
  const int at = IndexOfTimeWindow(windowID);
  if (at < 0) return false;
  data_.TimeSyncLog("TimeWriting START TimeIndex=" + std::to_string(at));
  const access::TTimeWindow& database = *data_.TimeWindowAt(at);

  // Everything that could fail is checked before the window is cleared, so
  // a refused window never reaches WriteConfiguration half written.
  const int count = database.GetIntervalCount();
  if (count > window.IntervalCount()) throw platform::ERangeError("Range check error");
  const bool dayByte = type == kType4 && version >= kDayByteFrom && version <= kDayByteTo;
  // The value read is dropped. The read is made so that, should it raise, it does so before Clear.
  if (!dayByte && count > 0) window.GetInterval(1).GetDaysWord();
  for (int j = 0; j < count; ++j)
    if (!database.GetIntervalByIndex(j))
      throw platform::Exception(std::string("Неверный интервал окна времени"_w));

  // Clearing first leaves the intervals past count empty, which WindowEquals requires of them when
  // the device is compared again.
  window.Clear();
  for (int j = 0; j < count; ++j) {
    const access::TTimeCont& t = *database.GetIntervalByIndex(j);
    devconf::TTimeInterval& interval = window.GetInterval(j + 1);
    if (type == kType16) interval.SetDaysMode(static_cast<uint8_t>(t.DaysMode & 0x03));
    interval.SetBeginTime(t.Start);
    interval.SetEndTime(t.Finish);
    if (dayByte) {
      // The counterpart of DaysEqual: days 0x4003 store 0x03 in the byte and then switch day 8 on
      // from bit 14.
      interval.SetDaysByte(static_cast<uint8_t>(t.Days & 0x7F));
      interval.SetDay(8, ((t.Days >> kDay8Bit) & 1) != 0);
    } else {
      interval.SetDaysWord(static_cast<uint16_t>(t.Days & 0xFFFF));
    }
  }
  // For type 4 the calendar belongs to the whole configuration, so writing one window replaces the
  // dates for all of them; otherwise it is the window's own. Cells are cut to their low four bits:
  // 0x13 is stored as 3.
  devconf::THolidays* holidays = type == kType4 ? configuration->Holidays() : window.Holidays();
  if (holidays) {
    for (int month = 1; month <= kMonths; ++month)
      for (int day = 1; day <= kDays; ++day)
        holidays->SetDayType(month, day,
                             static_cast<uint8_t>(database.RawCalendar[month - 1][day - 1] & 0x0F));
  }
  // Recorded after the image is written, so that a level written next finds the window's number
  // here.
  if (access::TIdenticalItemsList* list = TimeWindowList(device)) AppendOnce(*list, n, windowID);
  data_.TimeSyncLog("TimeWriting FINISH");
  return true;
}

// Returns the number the window was given, or -1 when there is no list, no empty row or no such
// window. Exceptions from the write pass through to the caller.
int TDeviceImages::AddTimeWinToConfiguration(model::TRSDevice& device, int32_t windowID) {
  access::TIdenticalItemsList* list = TimeWindowList(device);
  if (!list) return -1;
  const int n = list->FirstEmptyRow();
  if (n < 0) return -1;
  return SetTimeWinInConfiguration(device, n, windowID) ? n : -1;
}

// Called when a level needs a window that has no row in the device. The lack is reported in either
// case; only with writeWindows is the window then added and its new number returned. A return of
// -1 tells the caller to give the level up. The comment sink may be empty.
int TDeviceImages::MissingWindow(model::TRSDevice& device, int32_t windowID, bool writeWindows,
                                 const TCommentSink& comment, int64_t request) {
  const access::TTimeWindow* window = FindTimeWindow(windowID);
  const std::string name = window ? window->Name : std::string("Не найдено"_w);
  if (comment)
    comment(&device, std::string("В приборе не хранится окно времени "_w) + Quoted(name), 0,
            kSetGroupMethod, kProblem, request);
  if (!writeWindows) return -1;
  const int n = AddTimeWinToConfiguration(device, windowID);
  if (n < 0) {
    if (comment)
      comment(
          &device,
          std::string("Ошибка записи окна времени "_w) + Quoted(name) + std::string(" в прибор"_w),
          0, kSetGroupMethod, kProblem, request);
    return -1;
  }
  if (comment)
    comment(
        &device,
        std::string("Окно времени "_w) + Quoted(name) + std::string(" успешно записано в прибор"_w),
        0, kSetGroupMethod, kInformation, request);
  return n;
}

// Writes a level into group g in two stages: first the confirming groups, windows and ranges are
// settled, then the fields are set. False means that the level is unknown or was refused; a value
// too large for its field raises.
bool TDeviceImages::SetGroupInConfiguration(model::TRSDevice& device, int g, bool writeWindows,
                                            const TCommentSink& comment, int32_t levelID,
                                            int64_t request) {
  devconf::TDeviceConf* configuration = device.Configuration();
  if (!configuration) throw platform::Exception(std::string("Конфигурация прибора не считана"_w));
  devconf::TGroups* groups = configuration->Groups();
  if (!groups || groups->Count() == 0)
    throw platform::Exception(std::string("В конфигурации прибора нет уровней доступа"_w));
  devconf::TAccessGroup& group = groups->GetGroup(g);
  const access::TGroupAccess* level = FindLevel(levelID);
  if (!level) return false;
  const TLevelRights r = GetLevelRightsForDevice(device, *level, g);

  bool ok = true;
  // A failed check does not return at once, so one request can report several missing confirming
  // levels; ok is tested after the last of them.
  const auto check = [&](bool failed, const char* text) {
    if (!failed) return;
    ok = false;
    if (comment) comment(&device, text, 0, kSetGroupMethod, kProblem, request);
  };
  const std::string enter2(
      "В приборе не хранится уровень доступа подтверждения входа по 2м лицам"_w);
  const std::string exit2(
      "В приборе не хранится уровень доступа подтверждения выхода по 2м лицам"_w);
  const std::string enter3(
      "В приборе не хранится уровень доступа подтверждения входа по 3м лицам"_w);
  const std::string exit3(
      "В приборе не хранится уровень доступа подтверждения выхода по 3м лицам"_w);
  check(r.EntryMode == kModeTwoPersons && r.EntrySlot[0] == 0, enter2.c_str());
  check(r.ExitMode == kModeTwoPersons && r.ExitSlot[0] == 0, exit2.c_str());
  check(r.EntryMode == kModeThreePersons && r.EntrySlot[1] == 0, enter3.c_str());
  check(r.ExitMode == kModeThreePersons && r.ExitSlot[1] == 0, exit3.c_str());
  if (device.DevType == kType16 && device.Version < kGroupFlagsFrom && r.HasLoopList() && comment) {
    ok = false;
    comment(&device,
            std::string("Уровень доступа "_w) + Quoted(level->Name) +
                platform::Format(
                    std::string(" не может храниться в приборе [%d] %s (id=%d), в данной версии "
                                "прибора не поддерживается управление ШС"_w)
                        .c_str(),
                    model::AddressDevice(device.DeviceAddress), device.Name.c_str(), device.ID()),
            0, kSetGroupMethod, kInformation, request);
  }
  if (!ok) return false;

  const access::TIdenticalItemsList* windows = TimeWindowList(device);
  // Row 0 is a valid answer here: the always-window has number 0 and needs no place in the device.
  // Only a negative row leads to MissingWindow.
  const auto windowNumber = [&](int32_t id) {
    const int row = windows ? windows->FindRow(id) : -1;
    return row >= 0 ? row : MissingWindow(device, id, writeWindows, comment, request);
  };
  int t = 0;
  if (r.HasMode()) {
    t = windowNumber(r.AccessWindowID);
    if (t < 0) return false;
  }
  const bool flags = configuration->DeviceVersion() >= kGroupFlagsFrom;
  const bool mustBeAccess = r.HasMode();
  // Below version 105 this stays false, so no control window is looked up or added for a device
  // that has no field to use it.
  const bool mustBeControl = flags && r.LoopRights && r.LoopRights->AnyRight();
  int tc = 0;
  if (mustBeControl) {
    tc = windowNumber(r.ControlWindowID);
    if (tc < 0) return false;
  }
  // The checks must precede the casts: window number 256 cut to a byte would be 0, which names the
  // always-window and would open the level at any time.
  const int byteMax = std::numeric_limits<uint8_t>::max();
  if (t > byteMax || tc > byteMax || r.Antipassback < 0 || r.Antipassback > byteMax ||
      r.EntryMode < 0 || r.EntryMode > byteMax || r.ExitMode < 0 || r.ExitMode > byteMax)
    throw platform::ERangeError("Range check error");

  // Every check passed and every window is in the image: the group is
  // written as one step.
  group.Clear();
  group.SetEnter(static_cast<uint8_t>(r.EntryMode));
  group.SetExit(static_cast<uint8_t>(r.ExitMode));
  if (flags) {
    group.SetMustBeAccess(mustBeAccess);
    if (r.LoopRights) group.SetMustBeControl(r.LoopRights->AnyRight());
    // The loop below uses LoopRights without a test. That relies on Clear leaving the flag off,
    // since it is set above only when loop rights exist.
    if (group.GetMustBeControl()) {
      for (int loop = 1; loop <= 2; ++loop) {
        if (const access::TShleifControlInfo* item = r.LoopRights->FindByNumber(loop)) {
          group.SetShleifArm(loop, item->Arm);
          group.SetShleifDisarm(loop, item->Disarm);
          if (device.Version >= kGroupFlagsFrom && device.Version <= kEnterExitLoopsTo &&
              !group.GetMustBeAccess())
            group.SetEnterExit(loop, 1);
        } else {
          // Loops that the level does not list are switched off explicitly, which is the state
          // GroupMatches expects of them.
          group.SetShleifArm(loop, false);
          group.SetShleifDisarm(loop, false);
        }
      }
    }
  }
  group.SetConfirmGroupEnter(1, static_cast<uint8_t>(r.EntrySlot[0]));
  group.SetConfirmGroupExit(1, static_cast<uint8_t>(r.ExitSlot[0]));
  group.SetConfirmGroupEnter(2, static_cast<uint8_t>(r.EntrySlot[1]));
  group.SetConfirmGroupExit(2, static_cast<uint8_t>(r.ExitSlot[1]));
  group.SetTimeWin(static_cast<uint8_t>(t));
  group.SetTimeWinControl(static_cast<uint8_t>(tc));
  group.SetAntipassback(static_cast<uint8_t>(r.Antipassback));
  // Stored whatever the antipassback mode is; GroupMatches looks at it only in the timed mode.
  group.SetAntipassbackUnblockTime(r.UnblockTime);
  if (flags) group.SetZonalAntipassback(r.Zonal);
  // From here on the level counts as stored in group g, so levels that name it as confirmer can
  // resolve their slot.
  if (access::TIdenticalItemsList* list = GroupList(device)) AppendOnce(*list, g, levelID);
  return true;
}

// Stores a level after the levels that confirm it and returns its group number, or -1. Standard
// exceptions are turned into comments to the request, so callers need to look only at the result.
// The group list must exist, and its rows should come from a comparison, since they decide what is
// already stored and where there is room.
int TDeviceImages::AddGroupWithConfirmToConfiguration(model::TRSDevice& device, int32_t levelID,
                                                      const TCommentSink& comment,
                                                      int64_t request) {
  try {
    const access::TGroupAccess* level = FindLevel(levelID);
    if (!level)
      throw platform::Exception(platform::Format(
          std::string("Неверная ссылка на таблицу уровней доступа ID=%d"_w).c_str(), levelID));
    access::TIdenticalItemsList* list = GroupList(device);
    if (!list) throw platform::Exception(std::string("Уровни доступа прибора не сравнены"_w));
    const TLevelRights r = GetLevelRightsForDevice(device, *level);
    // Asked anew before each write, because a write fills the row it was given: with 4 and 5 free,
    // one new confirmer takes 4 and the level itself 5.
    const auto freeRow = [list] {
      const int row = list->FirstEmptyRow();
      if (row < 0)
        throw platform::Exception(
            std::string("Нет свободного места для уровня доступа в приборе"_w));
      return row;
    };
    const struct {
      int32_t id;
      std::string_view error;
    } confirming[] = {
        {r.EntryConfirmID[0], "Ошибка записи уровня доступа подтверждения на вход по 2м лицам"_w},
        {r.ExitConfirmID[0], "Ошибка записи уровня доступа подтверждения на выход по 2м лицам"_w},
        {r.EntryConfirmID[1], "Ошибка записи уровня доступа подтверждения на вход по 3м лицам"_w},
        {r.ExitConfirmID[1], "Ошибка записи уровня доступа подтверждения на выход по 3м лицам"_w},
    };
    // Confirmers that already have a row are passed over. This also covers one level confirming
    // both entry and exit: it is written for entry and then found in the list for exit.
    for (const auto& c : confirming) {
      // The level itself as its own confirmer is written below.
      if (c.id <= 0 || c.id == levelID || list->FindRow(c.id) >= 0) continue;
      const int row = freeRow();
      // Missing windows of the confirmer are added along the way. Its own confirmers are not: if
      // it needs another level that has no row, the write is refused and the whole addition ends.
      if (!SetGroupInConfiguration(device, row, true, comment, c.id, request))
        throw platform::Exception(c.error);
      AppendOnce(*list, row, c.id);
    }
    // The level comes last because SetGroupInConfiguration refuses confirming levels whose slot is
    // still 0. If it confirms its own passes, it gets the number of this row.
    const int row = freeRow();
    return SetGroupInConfiguration(device, row, true, comment, levelID, request) ? row : -1;
  } catch (const std::exception& e) {
    if (comment) comment(&device, e.what(), 0, kSetGroupMethod, kProblem, request);
    return -1;
  }
}

}  // namespace kes::services
