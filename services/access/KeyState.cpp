/*
 * Describes one key controller by controller, setting what its access level and settings ask for
 * beside what the controller's read key list holds. Describe refreshes the key's status lists,
 * turns each usable entry into a context and passes it to DescribeDevice, which chooses a filler
 * by device type and version. Each filler writes the same member names into two structs, the
 * wanted side and the held side, so that a client can compare them. Numbers held in a device
 * become window and level names through its identical-items lists and images_.
 * AddDevicesHoldingKey appends status entries for further controllers that hold the key.
 */
#include "services/access/KeyState.h"

#include <exception>
#include <memory>

#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "access/Mark.h"
#include "access/TimeWindow.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/KeyCodeQ715_4.h"
#include "devconf/KeyCodeTrivon.h"
#include "devconf/KeyList.h"
#include "devconf/ValuesList.h"
#include "devconf/u_conf.h"
#include "model/base/CoreKesObj.h"
#include "model/devices/RSDevice.h"
#include "model/params/StateNames.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::services {

using platform::literals::operator""_w;
using rpc::TRpcStruct;

namespace {

// Describe lets only these three types through, and DescribeDevice's last branch takes whatever is
// neither 4 nor 16. A further type needs a change in both places, or it would be skipped by the
// first or filled as type 34 by the second.
constexpr int32_t kType4 = 4, kType16 = 16, kType34 = 34;
// Versions (times 100) with other rules.
constexpr int32_t kQ715_4Blocks = 200, kQ715_4WindowInGroup = 108, kQ715_4KeyWindow = 107,
                  kQ715_2New = 105;
// Configuration word of a key: stored in the controllers, blocked, kind.
constexpr int32_t kStoredBit = 1 << 7, kBlockedBit = 1 << 15;
// The kind takes bits 17 to 20. For example, a Config of 393344 is 3 * 131072 + 128: the shift and
// mask give kind 3, and bit 7 says the key is stored.
constexpr int kKindShift = 17;
constexpr int32_t kKindMask = 0x0F;
// DeviceStatus bits: the copy is in order, the level is not written, the
// additional-code settings differ; a key held that should not be.
constexpr int32_t kDsOK = 1 << 0, kDsLevelMissing = 1 << 7, kDsAdditionalCode = 1 << 13;
// Written as a whole status value, not tested as a bit here. It has bits 0, 7 and 13 clear, so
// DescribeDevice reports such an entry with Status false and no comment.
constexpr int32_t kDsHeldNotWanted = 4;
constexpr uint8_t kOperationKeysDone = 2;
constexpr int32_t kTimedAntipassback = 2;
constexpr int kQ715_4Loops = 4, kQ715_2Loops = 2, kTrivonLoops = 10;

std::string Date(platform::TDateTime t) {
  return platform::FormatDateTime("dd.mm.yyyy", t);
}

// In this format "nn" is the minutes, because "mm" is the month, as in Date. Five minutes past
// midnight gives "0:05".
std::string UnblockTime(platform::TDateTime t) {
  return platform::FormatDateTime("h:nn", t);
}

std::string W(std::string_view text) {
  return std::string(text);
}

// The key's per-device list for the address: the last one that names it.
int StatusListOf(const access::TMark& key, uint64_t address) {
  // A key without status lists gives -1, which DeviceStatusOf accepts, so the two calls can be
  // chained without a check between them.
  if (!key.DeviceStatusLists) return -1;
  int found = -1;
  for (int32_t i = 0; i < key.DeviceStatusLists->Count(); ++i) {
    const devconf::TValuesList& list = key.DeviceStatusLists->GetList(i);
    const int32_t at = list.IndexOfName(access::TMark::kStatusAddress);
    // The loop goes on after a match, so a later entry for the same address replaces an earlier
    // one. Entries without an address value are passed over.
    if (at >= 0 && static_cast<uint64_t>(list.Item(at).AsInt64()) == address) found = i;
  }
  return found;
}

// The device record's blocking and validity, the last members of the
// models that keep dates.
void AddBlockedAndDates(const devconf::TKeyCodeTM& key, TRpcStruct& held) {
  held.AddItemString("PasswordBlocked", YesNo(key.GetBlocked()));
  held.AddItemString("PasswordDateStart", Date(key.GetDateStart()));
  held.AddItemString("PasswordDateFinish", Date(key.GetDateFinish()));
}

// Whether the device should hold the key, as text.
std::string ExpectedStatus(bool should) {
  return should ? W("Должен храниться в приборе"_w) : W("Не должен храниться в приборе"_w);
}

// A missing list or a missing value reads as 0. That has no OK bit and no reason bit, so the
// device is shown as not in order, without a comment. The test for a negative index must come
// first, since DeviceStatusLists may be null then.
int32_t DeviceStatusOf(const access::TMark& key, int list) {
  if (list < 0) return 0;
  const devconf::TValuesList& values = key.DeviceStatusLists->GetList(list);
  const int32_t at = values.IndexOfName(access::TMark::kStatusDeviceStatus);
  return at >= 0 ? values.Item(at).AsInteger() : 0;
}

}  // namespace

// The place in the table is the kind, so the two empty names must stay: they keep the following
// three at 3, 4 and 5. The mask on Config lets values up to 15 through, and those past the table
// are left to EnumItemText.
std::string KeyKindText(int32_t kind) {
  static const std::vector<std::string> names = {
      W("Основной"_w), "", "", W("МАСТЕР"_w), W("Открывающий"_w), W("Закрывающий"_w)};
  return devconf::EnumItemText(names, kind);
}

// The order is the mode number. FillQ715_2 relies on it when it passes 1 for a key in group 0 to
// get the simple mode.
std::string EnterExitText(int32_t mode) {
  static const std::vector<std::string> names = {W("Нет"_w), W("Простой"_w), W("Подтверждающий"_w),
                                                 W("По правилу 2х лиц"_w),
                                                 W("По правилу 3х лиц"_w)};
  return devconf::EnumItemText(names, mode);
}

// The third name, at place 2, is the timed mode and has to agree with kTimedAntipassback, which
// decides whether an unblock time is shown.
std::string AntipassbackText(int32_t mode) {
  static const std::vector<std::string> names = {W("Нет"_w), W("Строгий"_w), W("Временной"_w),
                                                 W("Мягкий"_w)};
  return devconf::EnumItemText(names, mode);
}

std::string YesNo(bool value) {
  return devconf::BoolToYesText(value);
}

// Both rights give the two words joined by a comma. Neither gives an empty text, so a loop without
// rights reads as blank, not as "no".
std::string ArmDisarmText(bool arm, bool disarm) {
  std::string text;
  if (arm) text = W("Взятие"_w);
  if (disarm) {
    if (!text.empty()) text += ", ";
    text += W("Снятие"_w);
  }
  return text;
}

// Stricter than the test in DescribeDevice, which needs just a key list that exists: here the
// transfer must also be complete and the last operation must be the key reading. The null test on
// the configuration has to stay first, as the later terms use it.
bool KeyListRead(const model::TRSDevice& device) {
  const devconf::TDeviceConf* configuration = device.Configuration();
  return configuration && configuration->TransferComplete() && configuration->KeyList() &&
         configuration->Operation() == kOperationKeysDone;
}

// Everything a filler needs about one key on one device. Key and Device are references, so a
// context must not outlive them; Describe makes a new one for each entry. Describe fills it by
// position, so reordering the fields means reordering that list too: the neighbouring bools would
// swap without a compile error.
struct TKeyState::TContext {
  access::TMark& Key;
  model::TRSDevice& Device;
  TLevelRights Rights;
  bool InGroup = false;
  bool Stored = false;
  bool Blocked = false;
  bool Level2 = false;
  std::string KindText;
};

std::string TKeyState::WindowName(const access::TTimeWindow* window) const {
  return window ? window->Name : W("Не найдено"_w);
}

// The device knows a window by its row number n in the identical-items list, and a row may gather
// several window IDs. The first ID gives the name: a row holding 12 and 40 shows window 12. A
// missing list, a number out of range and an empty row all give the "not found" text.
std::string TKeyState::DeviceWindowName(const model::TRSDevice& device, int n) const {
  const access::TIdenticalItemsList* list = TimeWindowList(device);
  if (!list || n < 0 || n >= list->RowCount || list->GetRowLength(n) == 0) return W("Не найдено"_w);
  return WindowName(images_.FindTimeWindow(list->GetItem(n, 0)));
}

std::string TKeyState::LevelNameByID(int32_t id) const {
  // ID 0 means that no level is set and is told apart from an ID that no level answers to.
  if (id == 0) return W("Нет"_w);
  const access::TGroupAccess* level = images_.FindLevel(id);
  return level ? level->Name : W("Не найден"_w);
}

// A row can stand for several levels that the device cannot tell apart. If the expected level is
// among them, its name is shown, so that both sides read alike; otherwise the first one is. With a
// row of 7 and 9, preferred 9 shows level 9, while preferred 4 shows level 7. Number 0 means none
// and is answered before any row is read.
std::string TKeyState::DeviceGroupLevelName(const model::TRSDevice& device, int n,
                                            int32_t preferred) const {
  if (n == 0) return W("Нет"_w);
  const access::TIdenticalItemsList* list = GroupList(device);
  if (!list || n < 0 || n >= list->RowCount || list->GetRowLength(n) == 0) return W("Не найден"_w);
  const int32_t id = list->IndexInRow(n, preferred) >= 0 ? preferred : list->GetItem(n, 0);
  const access::TGroupAccess* level = images_.FindLevel(id);
  return level ? level->Name : W("Не найден"_w);
}

// Fills type 4 below version 2.00, where the key record itself carries access, control and one
// flag per loop.
void TKeyState::FillQ715_4(TContext& c, const devconf::TKeyCodeTM* found, TRpcStruct& group,
                           TRpcStruct& held) {
  const TLevelRights& r = c.Rights;
  if (c.Device.Version >= kQ715_4WindowInGroup && r.AccessWindow)
    group.AddItemString("TimeName", r.MustBeAccess ? WindowName(r.AccessWindow) : "");
  // The key belongs in the device when the level grants access or control there and the key is
  // also marked as stored. The other fillers start from the same rule.
  group.AddItemString("Status", ExpectedStatus((r.MustBeAccess || r.MustBeControl) && c.Stored));
  group.AddItemString("MustBeAccess", YesNo(r.MustBeAccess));
  group.AddItemString("MustBeControl", YesNo(r.MustBeControl));
  if (r.HasLoopList())
    for (int n = 1; n <= kQ715_4Loops; ++n) {
      const access::TShleifControlInfo* item = r.LoopRights->FindByNumber(n);
      // The record has a single flag for a loop, so the wanted side says yes only when both arming
      // and disarming are granted. A level that allows arming alone shows "no" here.
      group.AddItemString("Shleif" + std::to_string(n), YesNo(item && item->Arm && item->Disarm));
    }
  // The cast gives null for a null key as well as for a record of another class. In both cases the
  // held side keeps just the Status that DescribeDevice has already written.
  const auto* key = dynamic_cast<const devconf::TKeyCodeTM_Q715_4*>(found);
  if (!key) return;
  held.AddItemString("MustBeAccess", YesNo(key->GetAccess()));
  held.AddItemString("PasswordBlocked", YesNo(key->GetBlocked()));
  if (c.Device.Version >= kQ715_4KeyWindow)
    held.AddItemString(
        "TimeName", key->GetAccess() ? DeviceWindowName(c.Device, key->TimeWin()) : std::string());
  held.AddItemString("MustBeControl", YesNo(key->GetControl()));
  for (int n = 1; n <= kQ715_4Loops; ++n)
    held.AddItemString("Shleif" + std::to_string(n), YesNo(key->GetShleif(n)));
}

// From version 2.00 a type 4 record keeps arming and disarming apart for each loop and has
// separate windows for access and control. The details of a right are written only when that right
// is granted, on both sides.
void TKeyState::FillQ715_4_200(TContext& c, const devconf::TKeyCodeTM* found, TRpcStruct& group,
                               TRpcStruct& held) {
  const TLevelRights& r = c.Rights;
  group.AddItemString("Status", ExpectedStatus((r.MustBeAccess || r.MustBeControl) && c.Stored));
  group.AddItemString("MustBeAccess", YesNo(r.MustBeAccess));
  group.AddItemString("MustBeControl", YesNo(r.MustBeControl));
  if (r.MustBeControl) {
    for (int n = 1; n <= kQ715_4Loops; ++n) {
      // Without a loop list all four members are still written, with empty texts, so a client
      // finds the same names on both sides.
      const access::TShleifControlInfo* item =
          r.LoopRights ? r.LoopRights->FindByNumber(n) : nullptr;
      group.AddItemString("Shleif" + std::to_string(n),
                          item ? ArmDisarmText(item->Arm, item->Disarm) : std::string());
    }
    if (r.ControlWindow) group.AddItemString("TimeNameControl", WindowName(r.ControlWindow));
  }
  if (r.MustBeAccess && r.AccessWindow) group.AddItemString("TimeName", WindowName(r.AccessWindow));
  const auto* key = dynamic_cast<const devconf::TKeyCodeTM_Q715_4_200*>(found);
  if (!key) return;
  held.AddItemString("MustBeControl", YesNo(key->GetControl()));
  if (key->GetControl()) {
    for (int n = 1; n <= kQ715_4Loops; ++n)
      held.AddItemString("Shleif" + std::to_string(n),
                         ArmDisarmText(key->GetShleifArm(n), key->GetShleifDisarm(n)));
    held.AddItemString("TimeNameControl", DeviceWindowName(c.Device, key->GetKeyTimeWinControl()));
  }
  held.AddItemString("MustBeAccess", YesNo(key->GetAccess()));
  if (key->GetAccess())
    held.AddItemString("TimeName", DeviceWindowName(c.Device, key->GetTimeWinAccess()));
  held.AddItemString("PasswordType", KeyKindText(key->GetKeyType()));
  AddBlockedAndDates(*key, held);
}

// Unlike the other models, this key record carries a group number in place of the rights. The held
// side therefore looks the rights up in the device's own group table, and the wanted side is built
// from the level.
void TKeyState::FillQ715_2(TContext& c, const devconf::TKeyCodeTM* found, TRpcStruct& group,
                           TRpcStruct& held) {
  const TLevelRights& r = c.Rights;
  model::TRSDevice& device = c.Device;
  const bool fresh = device.Version >= kQ715_2New;
  if (c.InGroup && (r.MustBeAccess || r.MustBeControl)) {
    // With the maximum level, control is shown as "no" even if the rights include it, and the
    // block with the control window and loops is skipped.
    const bool control = r.MustBeControl && !c.Level2;
    if (fresh) {
      group.AddItemString("MustBeAccess", YesNo(r.MustBeAccess));
      group.AddItemString("MustBeControl", YesNo(control));
    }
    // Before version 1.05 control does not count. On version 1.04 a level that gives control alone
    // yields "should not be stored", while on 1.05 the same level yields "should be stored" if the
    // key is marked as stored.
    group.AddItemString("Status",
                        ExpectedStatus((r.MustBeAccess || (r.MustBeControl && fresh)) && c.Stored));
    if (r.MustBeAccess) {
      group.AddItemString("Enter", EnterExitText(r.EntryMode));
      group.AddItemString("Exit", EnterExitText(r.ExitMode));
      group.AddItemString("TimeName", WindowName(r.AccessWindow));
      group.AddItemString("Antipassback", AntipassbackText(r.Antipassback));
      if (r.Antipassback == kTimedAntipassback)
        group.AddItemString("AntipassbackUnblockTime", UnblockTime(r.UnblockTime));
      // The two-person mode needs one confirming level, written with suffix 1. The three-person
      // mode needs two, with suffixes 1 and 2. Other modes write none.
      const auto confirm = [&](const char* name, int32_t mode, const int32_t(&ids)[2]) {
        if (mode == kModeTwoPersons || mode == kModeThreePersons)
          group.AddItemString(std::string(name) + "1", LevelNameByID(ids[0]));
        if (mode == kModeThreePersons)
          group.AddItemString(std::string(name) + "2", LevelNameByID(ids[1]));
      };
      confirm("ConfirmGroupEnter", r.EntryMode, r.EntryConfirmID);
      confirm("ConfirmGroupExit", r.ExitMode, r.ExitConfirmID);
      if (fresh) group.AddItemString("ZonalAntipassback", YesNo(r.Zonal));
    }
    if (r.MustBeControl && fresh && !c.Level2) {
      group.AddItemString("TimeNameControl", WindowName(r.ControlWindow));
      if (r.LoopRights)
        for (int i = 0; i < r.LoopRights->Count(); ++i)
          if (const access::TShleifControlInfo* item = r.LoopRights->GetItem(i))
            group.AddItemString("Shleif" + std::to_string(item->Number),
                                ArmDisarmText(item->Arm, item->Disarm));
    }
  } else {
    // The level does not name this device or grants nothing on it, so the wanted side gets no
    // rights members at all.
    group.AddItemString("Status", ExpectedStatus(false));
  }

  const auto* key = dynamic_cast<const devconf::TKeyCodeTM_Q715_2*>(found);
  if (!key) return;
  held.AddItemString("PasswordType", KeyKindText(key->GetKeyType()));
  bool access = false, control = false;
  // Gathered first and written after the branches, because group 0 and a table group fill the same
  // members. What stays empty is left out for the windows and the unblock time, but Enter, Exit
  // and Antipassback are written even when empty.
  std::string timeName, timeNameControl, enter, exit, antipassback, unblock;
  const int g = key->AccessGroup();
  const access::TIdenticalItemsList* groups = GroupList(device);
  // The configuration cannot be null here: a non-null key was taken from that configuration's key
  // list.
  const devconf::TGroups* deviceGroups = device.Configuration()->Groups();
  // Group 0 is not looked up in the table. It is shown as access through the always window with
  // simple entry and exit, no antipassback and no control.
  if (g == 0) {
    access = true;
    timeName = WindowName(images_.FindTimeWindow(kAlwaysWindowID));
    enter = exit = EnterExitText(1);
    antipassback = AntipassbackText(0);
    if (fresh) held.AddItemString("ZonalAntipassback", YesNo(false));
  } else if (groups && deviceGroups && g < groups->RowCount) {
    // The branch condition keeps g below RowCount. For a group beyond it, or when either list is
    // missing, access and control stay false and the texts stay empty.
    const devconf::TAccessGroup& group16 = deviceGroups->GetGroup(g);
    // Below version 1.05 the group's two right flags are not read: a group then means access and
    // no control.
    access = fresh ? group16.GetMustBeAccess() : true;
    control = fresh ? group16.GetMustBeControl() : false;
    if (access) {
      timeName = DeviceWindowName(device, group16.GetTimeWin());
      enter = EnterExitText(group16.GetEnter());
      exit = EnterExitText(group16.GetExit());
      antipassback = AntipassbackText(group16.GetAntipassback());
      if (group16.GetAntipassback() == kTimedAntipassback)
        unblock = UnblockTime(group16.GetAntipassbackUnblockTime());
      const auto confirm = [&](const char* name, int32_t mode, bool entry, const int32_t(&ids)[2]) {
        for (int index = 1; index <= 2; ++index) {
          if (index == 1 && mode != kModeTwoPersons && mode != kModeThreePersons) continue;
          if (index == 2 && mode != kModeThreePersons) continue;
          const int number =
              entry ? group16.GetConfirmGroupEnter(index) : group16.GetConfirmGroupExit(index);
          // The expected level's ID goes along as the preferred one, so a row of identical levels
          // shows the name the wanted side shows. Index 1 pairs with ids[0] and index 2 with
          // ids[1].
          held.AddItemString(std::string(name) + std::to_string(index),
                             DeviceGroupLevelName(device, number, ids[index - 1]));
        }
      };
      confirm("ConfirmGroupEnter", group16.GetEnter(), true, r.EntryConfirmID);
      confirm("ConfirmGroupExit", group16.GetExit(), false, r.ExitConfirmID);
      if (fresh) held.AddItemString("ZonalAntipassback", YesNo(group16.GetZonalAntipassback()));
      // The record stores the opposite, "without additional code", hence the negation. This member
      // is a boolean, where its neighbours are yes/no texts.
      held.AddItemBoolean("AdditionalCode", !key->GetWithoutAddCode());
    }
    if (control) {
      timeNameControl = DeviceWindowName(device, group16.GetTimeWinControl());
      for (int loop = 1; loop <= kQ715_2Loops; ++loop)
        held.AddItemString(
            "Shleif" + std::to_string(loop),
            ArmDisarmText(group16.GetShleifArm(loop), group16.GetShleifDisarm(loop)));
    }
  }
  if (fresh) {
    held.AddItemString("MustBeAccess", YesNo(access));
    held.AddItemString("MustBeControl", YesNo(control));
  }
  if (!timeName.empty()) held.AddItemString("TimeName", timeName);
  if (!timeNameControl.empty()) held.AddItemString("TimeNameControl", timeNameControl);
  held.AddItemString("Enter", enter);
  held.AddItemString("Exit", exit);
  held.AddItemString("Antipassback", antipassback);
  if (!unblock.empty()) held.AddItemString("AntipassbackUnblockTime", unblock);
  AddBlockedAndDates(*key, held);
}

// Serves the devices left after types 4 and 16. The rights sit in the key record loop by loop,
// with no windows, dates or access flag to show.
void TKeyState::FillTrivon10(TContext& c, const devconf::TKeyCodeTM* found, TRpcStruct& group,
                             TRpcStruct& held) {
  const TLevelRights& r = c.Rights;
  group.AddItemString("Status", ExpectedStatus((r.MustBeAccess || r.MustBeControl) && c.Stored));
  if (r.HasLoopList())
    for (int n = 1; n <= kTrivonLoops; ++n) {
      const access::TShleifControlInfo* item = r.LoopRights->FindByNumber(n);
      group.AddItemString("Shleif" + std::to_string(n),
                          item ? ArmDisarmText(item->Arm, item->Disarm) : std::string());
    }
  const auto* key = dynamic_cast<const devconf::TKeyCodeTM_Trivon10*>(found);
  if (!key) return;
  // One bit holds the kind here, so just two of the names in KeyKindText can appear on the held
  // side.
  held.AddItemString("PasswordType", key->GetPasswordBit() ? W("МАСТЕР"_w) : W("Основной"_w));
  held.AddItemString("PasswordBlocked", YesNo(key->GetBlocked()));
  for (int n = 1; n <= kTrivonLoops; ++n)
    held.AddItemString("Shleif" + std::to_string(n),
                       ArmDisarmText(key->GetShleifArm(n), key->GetShleifDisarm(n)));
}

// Builds one device's entry. An exception while filling does not lose it: Status stays false, the
// message becomes the Comment, and the two structs go out with whatever they had received by then.
rpc::PRpcStruct TKeyState::DescribeDevice(TContext& c) {
  model::TRSDevice& device = c.Device;
  auto item = std::make_shared<TRpcStruct>();
  auto group = std::make_shared<TRpcStruct>();
  auto held = std::make_shared<TRpcStruct>();
  group->AddItemString("PasswordBlocked", YesNo(c.Blocked));
  bool status = false;
  std::string comment;
  try {
    const int32_t type = device.DevType;
    // These are the models whose held side shows a kind and both dates, so the wanted side offers
    // them too. Type 34 gets the kind alone, and type 4 below 2.00 gets neither.
    if ((type == kType4 && device.Version >= kQ715_4Blocks) || type == kType16) {
      group->AddItemString("PasswordType", c.KindText);
      group->AddItemString("PasswordDateStart", Date(c.Key.Start));
      group->AddItemString("PasswordDateFinish", Date(c.Key.Finish));
    } else if (type == kType34) {
      group->AddItemString("PasswordType", c.KindText);
    }
    // What the device holds, common to every model; the model's own
    // members only for a key that is there.
    const devconf::TDeviceConf* configuration = device.Configuration();
    // Each step depends on the one before, and a break at any of them leaves found null. The tests
    // below go in the same order, so the text names the first thing missing: configuration, key
    // list, then the key itself. A key marked as deleted is still found and described in full.
    const devconf::TKeysTouchMemory* list = configuration ? configuration->KeyList() : nullptr;
    const int at = list ? list->FindKeyByHexCode(c.Key.CodeText2) : -1;
    const devconf::TKeyCodeTM* found = at >= 0 ? list->GetKey(at) : nullptr;
    if (!configuration)
      held->AddItemString("Status", W("Не считана конфигурация"_w));
    else if (!list)
      held->AddItemString("Status", W("Не считан список кодов ключей"_w));
    else if (!found)
      held->AddItemString("Status", W("Не хранится в приборе"_w));
    else
      held->AddItemString("Status", found->GetDeleted() ? W("Хранится в приборе, удален"_w)
                                                        : W("Хранится в приборе"_w));
    // The version test must come before the plain type 4 test, which would otherwise take the 2.00
    // devices as well.
    if (type == kType4 && device.Version >= kQ715_4Blocks)
      FillQ715_4_200(c, found, *group, *held);
    else if (type == kType4)
      FillQ715_4(c, found, *group, *held);
    else if (type == kType16)
      FillQ715_2(c, found, *group, *held);
    else
      FillTrivon10(c, found, *group, *held);
    const int statusList = StatusListOf(c.Key, device.DeviceAddress);
    const int32_t bits = DeviceStatusOf(c.Key, statusList);
    status = (bits & kDsOK) != 0;
    if (!status) {
      // Where both bits are set, as in 8320 = 8192 + 128, the additional-code text wins. With the
      // OK bit set no reason is given, whatever the other bits say.
      if (bits & kDsAdditionalCode)
        comment = W("Различаются настройки дополнительного кода"_w);
      else if (bits & kDsLevelMissing)
        comment = W("Незаписан уровень доступа"_w);
    }
  } catch (const std::exception& e) {
    comment = e.what();
  }
  item->AddItemBoolean("Status", status);
  if (!comment.empty()) item->AddItemString("Comment", comment);
  item->AddItemInteger("ID", device.ID());
  item->AddItemInteger("ComPort", model::AddressPort(device.DeviceAddress));
  item->AddItemInteger("PKUAddress", model::AddressPanel(device.DeviceAddress));
  item->AddItemInteger("DeviceAddress", model::AddressDevice(device.DeviceAddress));
  item->AddItemString(
      "Name", platform::Format("[%s - %s]: %s", device.DeviceAddressText().c_str(),
                               model::TConvertToSTRClass::GetDeviceTypeName(device.DevType).c_str(),
                               device.Name.c_str()));
  item->AddItemInteger("DeviceVersion", device.Version);
  item->AddItemStruct("InGroupInfo", group);
  item->AddItemStruct("InDeviceInfo", held);
  return item;
}

// Throws when the key has no level or when the comparison leaves no status lists. Devices without
// an entry in those lists do not appear in the answer.
rpc::PRpcStruct TKeyState::Describe(access::TMark& key) {
  access::TGroupAccess* level = key.AccessLevel();
  if (!level) throw platform::Exception(W("Уровень доступа не задан"_w));
  // Must run before the lists are read, since the loop and DescribeDevice take addresses and
  // status bits from them.
  key.CompareWithDevices();
  if (!key.DeviceStatusLists) throw platform::Exception(W("Информация о приборах не собрана"_w));
  const bool blocked = (key.Config & kBlockedBit) != 0;
  const bool stored = (key.Config & kStoredBit) != 0;
  const std::string kind = KeyKindText((key.Config >> kKindShift) & kKindMask);
  auto devices = std::make_shared<rpc::TRpcArray>();
  for (int32_t i = 0; i < key.DeviceStatusLists->Count(); ++i) {
    const devconf::TValuesList& values = key.DeviceStatusLists->GetList(i);
    const int32_t at = values.IndexOfName(access::TMark::kStatusAddress);
    const uint64_t address = at >= 0 ? static_cast<uint64_t>(values.Item(at).AsInt64()) : 0;
    // The level is asked first, because its rights entry supplies both the controller and the
    // wanted rights. An address the level does not name falls back to the device kept for the same
    // index i, and its rights stay at their defaults.
    const int rightsAt = level->FindDeviceRights(address);
    model::TRSDevice* device = nullptr;
    bool inGroup = false;
    if (rightsAt >= 0) {
      device = level->GetDeviceRights(rightsAt).Controller;
      inGroup = true;
    } else {
      device = key.StatusDevice(i);
    }
    // An entry without a device object, or with a type that has no filler, is left out of the
    // answer without an error.
    if (!device ||
        (device->DevType != kType4 && device->DevType != kType16 && device->DevType != kType34))
      continue;
    TContext c{key,
               *device,
               inGroup ? images_.GetLevelRightsForDevice(*device, *level) : TLevelRights{},
               inGroup,
               stored,
               blocked,
               level->ID() == kMaximumLevelID,
               kind};
    devices->AddItemStruct(DescribeDevice(c));
  }
  auto answer = std::make_shared<TRpcStruct>();
  answer->AddItemArray("DeviceList", devices);
  return answer;
}

// Adds an entry for each given device that holds the key but has none yet. Devices already listed
// keep their status unchanged.
void TKeyState::AddDevicesHoldingKey(access::TMark& key,
                                     const std::vector<model::TRSDevice*>& devices) {
  for (model::TRSDevice* device : devices) {
    // KeyListRead comes last but is what permits the unchecked use of the configuration and key
    // list on the next line. A device whose keys have not been read is passed over, as nothing can
    // be said about it.
    if (!device || StatusListOf(key, device->DeviceAddress) >= 0 || !KeyListRead(*device)) continue;
    const devconf::TKeysTouchMemory& list = *device->Configuration()->KeyList();
    const int found = list.FindKeyByHexCode(key.CodeText2);
    const devconf::TKeyCodeTM* held = found >= 0 ? list.GetKey(found) : nullptr;
    // A key the device has marked as deleted counts as not held, so it makes no entry.
    if (!held || held->GetDeleted()) continue;
    const int32_t index = key.AddDeviceStatus(device->DeviceAddress);
    // Fetched after AddDeviceStatus, because the key may have come without any lists, which
    // StatusListOf allows.
    devconf::TValuesList& values = key.DeviceStatusLists->GetList(index);
    values.SetValue(access::TMark::kStatusDeviceStatus, platform::TVariant(kDsHeldNotWanted));
    values.SetValue(access::TMark::kStatusDevice, platform::TVariant(device->ID()));
    // Uses the same index as the new list, since Describe asks StatusDevice(i) for the device when
    // the level does not name the address.
    key.SetStatusDevice(index, device);
  }
}

}  // namespace kes::services
