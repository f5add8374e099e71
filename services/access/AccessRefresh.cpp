/*
 * Applies a client's changed access tables to the live model and brings controllers into line with
 * them. RefreshTablesDataExecute stores the request and posts an operation;
 * ExecuteRefreshTablesData later walks its TableList and hands the action and DataList to the
 * routine found by name. Some routines first convert members in place, then call the one that
 * changes the model. Key work goes through Synchronize, which notes in the shared TRefreshRun
 * whether a command was queued, and that decides whether the request stays pending. Tables are
 * applied in the order sent and links are resolved by ID at once, so referenced objects must come
 * first.
 */
#include "services/access/AccessRefresh.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/AccessPoint.h"
#include "access/AccessZone.h"
#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Readers.h"
#include "access/TimeWindow.h"
#include "core/window/CoreMessages.h"
#include "core/window/KesCore.h"
#include "core/config/LinkSteps.h"
#include "devconf/kesent.h"
#include "model/devices/RSDevice.h"
#include "platform/Convert.h"
#include "platform/DebugTrace.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "services/access/AccessDataLoader.h"
#include "services/ClientServices.h"
#include "services/devices/DeviceImage.h"
#include "services/devices/DeviceList.h"
#include "services/devices/DeviceMethods.h"
#include "services/access/KeyMethods.h"
#include "xmlrpc/RpcStack.h"

namespace kes::services {

using platform::literals::operator""_w;
using rpc::TRpcArray;
using rpc::TRpcCustomItem;
using rpc::TRpcStruct;

namespace {

// Object kinds of rights and reader links.
constexpr std::int32_t kPartitions = 2;
// Valid in rights but not in reader links; a right on a zone is turned into rights on the doors
// that touch it.
constexpr std::int32_t kZones = 11;
// Also the kind a reader link gets when its Mode member is missing.
constexpr std::int32_t kDoors = 12;
constexpr std::int32_t kGroups = 17;
// Right kinds of a level: one that replaces the level's right for the
// object, one that keeps it.
constexpr std::int32_t kReplaceRight = 12;
constexpr std::int32_t kKeepRight = 11;
// The link value ModeAccess 3 stands for.
constexpr std::int32_t kFullLink = 255;
// Translated to kFullLink for partitions and partition groups only; a link to a door keeps the
// plain 3.
constexpr std::int32_t kModeAccessFull = 3;
// Bit 7 of a key's configuration: the key is to be held by the controllers.
constexpr std::int32_t kStoredBit = 1 << 7;
// Device types whose time windows (and, for the second, access groups)
// follow the database.
constexpr std::int32_t kType4 = 4, kType16 = 16;
// Action of a table without one: no routine that uses the action acts on it.
constexpr std::int32_t kNoAction = 3;

constexpr const char* kMethod = "RefreshTablesData";

// --- Members -----------------------------------------------------------------------------

// The ID of an item: an XML-RPC integer, else none (the item is skipped).
std::optional<std::int32_t> ItemID(const TRpcStruct& s) {
  // An ID sent as text counts as none, although IntOr would read the same text, so such an item is
  // passed over without an error.
  const int at = s.IndexOfName("ID");
  if (at < 0 || !s.GetItem(at).IsInteger()) return std::nullopt;
  return s.GetItem(at).GetAsInteger();
}

// An optional integer member: an XML-RPC integer or a text holding a
// decimal number (another text raises); missing or of another kind, `def`.
std::int32_t IntOr(const TRpcStruct& s, std::string_view name, std::int32_t def) {
  // A text that is no number raises through the calling routine up to ExecuteRefreshTablesData and
  // so ends the whole run, while a member of an unsuitable kind quietly gives the default.
  const int at = s.IndexOfName(name);
  if (at < 0) return def;
  const TRpcCustomItem& v = s.GetItem(at);
  if (v.IsInteger()) return v.GetAsInteger();
  if (v.IsString()) return platform::StrToInt(v.GetAsString());
  return def;
}

// An integer member is accepted as its decimal text, so 7 gives "7"; any other kind gives the
// default.
std::string TextOr(const TRpcStruct& s, std::string_view name, const std::string& def = {}) {
  const int at = s.IndexOfName(name);
  if (at < 0) return def;
  const TRpcCustomItem& v = s.GetItem(at);
  if (v.IsString()) return v.GetAsString();
  if (v.IsInteger()) return std::to_string(v.GetAsInteger());
  return def;
}

// A date-time member (or a text in the fixed form); missing, `def`.
double DateOr(const TRpcStruct& s, std::string_view name, double def) {
  const int at = s.IndexOfName(name);
  if (at < 0) return def;
  const TRpcCustomItem& v = s.GetItem(at);
  if (v.IsDate()) return v.GetAsDateTime();
  if (v.IsString()) return ReadDateTimeText(v.GetAsString());
  return def;
}

// Each struct item of the list; other elements are skipped.
template <class F>
void ForEachStruct(TRpcArray& items, F f) {
  // The index handed to f is the position in the whole list, so skipped elements leave gaps in the
  // numbers f sees.
  for (int i = 0; i < items.GetCount(); ++i) {
    TRpcCustomItem& item = items.GetItem(i);
    if (item.IsStruct() && item.GetAsStruct()) f(*item.GetAsStruct(), i);
  }
}

// Each element of a converting routine's list, which must be a struct.
template <class F>
void ForEachRequiredStruct(TRpcArray& items, F f) {
  // The converting routines finish this pass over the whole list before the model is touched. A
  // bad element therefore stops its table with nothing of it applied, while tables applied earlier
  // in the request stay as they are.
  for (int i = 0; i < items.GetCount(); ++i) {
    TRpcCustomItem& item = items.GetItem(i);
    if (!item.IsStruct() || !item.GetAsStruct())
      throw platform::EConvertError("An element of DataList is not a struct");
    f(*item.GetAsStruct(), i);
  }
}

void Replace(TRpcStruct& s, std::string_view name, std::unique_ptr<TRpcCustomItem> item) {
  s.SetItemByName(name, std::move(item));
}

// The member becomes a date-time member of the same name; a missing member
// or a text not in the fixed form raises.
void ConvertMemberToDateTime(TRpcStruct& s, std::string_view name) {
  // A member that is already a date-time is left alone, so converting it twice does no harm.
  const int at = s.IndexOfName(name);
  if (at < 0) throw rpc::ERPCTagValueError(name, "Tag was not found");
  const TRpcCustomItem& v = s.GetItem(at);
  if (v.IsDate()) return;
  if (!v.IsString())
    throw platform::EConvertError(
        platform::Format("Member [%s] is not a date and time", std::string(name).c_str()));
  // The new value is built completely before Replace, because v refers to the item inside the
  // struct and must not be used once that item is replaced.
  auto item = std::make_unique<TRpcCustomItem>();
  item->SetAsDateTime(ReadDateTimeText(v.GetAsString()));
  Replace(s, name, std::move(item));
}

// Unlike IntOr this has no default: a missing member or one of another kind raises. It serves
// members that are packed into one value, where a silent default would change the meaning.
std::int32_t RequiredInt(const TRpcStruct& s, std::string_view name) {
  const int at = s.IndexOfName(name);
  if (at < 0) throw rpc::ERPCTagValueError(name, "Tag was not found");
  const TRpcCustomItem& v = s.GetItem(at);
  if (v.IsInteger()) return v.GetAsInteger();
  if (v.IsString()) return platform::StrToInt(v.GetAsString());
  throw platform::EConvertError(
      platform::Format("Member [%s] is not an integer", std::string(name).c_str()));
}

// --- The model --------------------------------------------------------------------------------

core::TfrmKesCore& Form(TRefreshRun& run) {
  return run.Services.Form();
}

// Calls f for the objects that are really of type T and skips null entries and other types. The
// walk runs over a copy of the pointers, so f may add to or remove from the list itself, but it
// must not free an object the walk has yet to reach.
template <class T, class F>
void ForEach(const script::TCoreItems& items, F f) {
  if (!items) return;
  const script::TCoreItemArray copy = *items;
  for (auto* item : copy)
    if (auto* object = dynamic_cast<T*>(item)) f(*object);
}

void CompareAccessLevels(core::TfrmKesCore& form, model::TRSDevice& device) {
  TFormAccessData data(form);
  TDeviceImages(data).CompareAccessLevels(device);
}

void CompareTimeWindows(core::TfrmKesCore& form, model::TRSDevice& device) {
  TFormAccessData data(form);
  TDeviceImages(data).CompareTimeWindows(device);
}

// Every device of the level's per-device rights.
std::vector<model::TRSDevice*> LevelDevices(const access::TGroupAccess& level) {
  // The callback takes no captures, so the vector travels through the untyped data pointer.
  // Collecting the devices first means the callers start their comparisons only after the walk
  // over the level's rights has ended.
  std::vector<model::TRSDevice*> devices;
  level.ForEachDeviceRights(
      [](void* data, model::TRSDevice* device) {
        if (device) static_cast<std::vector<model::TRSDevice*>*>(data)->push_back(device);
      },
      &devices);
  return devices;
}

// The key brought into line with the controllers for the run's request.
void Synchronize(TRefreshRun& run, access::TMark& key) {
  // The order matters: the devices get the callbacks of these client services, then the key
  // compares itself with the devices, and last the key is synchronized under the run's RequestId.
  // Queued is only ever set here and never reset, so one key with a queued command is enough to
  // keep the request pending.
  for (model::TRSDevice* device : DevicesOf(Form(run)))
    InstallDeviceCallbacks(run.Services, *device);
  key.CompareWithDevices();
  if (SynchronizeKeyForRequest(run.Services, key, run.RequestId)) run.Queued = true;
}

// --- Keys ---------------------------------------------------------------------------------------

void WireKey(TClientServices& s, access::TMark& key) {
  // The handlers keep a bare pointer to the services, which must therefore outlive the key. A
  // change the key reports comes back through OnMarkChange, where an ID is turned into the level
  // or owner object.
  TClientServices* services = &s;
  key.SetOnChange([services](access::TMark* k, std::int32_t code, std::int32_t id) {
    OnMarkChange(*services, k, code, id);
  });
  key.SetWriteObjectHandler(
      [services](model::TRSDevice* d, std::int32_t o, std::int32_t c, std::int32_t v1,
                 std::int32_t) { return services->StoreKeyItemInDevice(d, o, c, v1); });
  key.OnBuildDeviceList = [services](access::TMark* k) { services->AddDevicesHoldingKey(k); };
}

void RefreshPMark(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  // Actions are 0 add, 1 edit and 2 delete; anything higher leaves keys and view untouched.
  if (action > 2) return;
  core::TfrmKesCore& form = Form(run);
  core::TModelArrays& m = form.Model();
  // The keys a client added since the last load are in the collection only.
  if (m.MarksView() != nullptr && m.MarksView()->Items()) m.Marks = m.MarksView()->Items();
  ForEachStruct(items, [&](const TRpcStruct& item, int) {
    const std::optional<std::int32_t> id = ItemID(item);
    if (!id) return;
    const int at = m.IndexOfMark(*id);
    if ((action == 0) != (at < 0)) return;  // add: an unknown ID; edit, delete: a known one
    if (action == 2) {
      auto* key = dynamic_cast<access::TMark*>((*m.Marks)[static_cast<std::size_t>(at)]);
      if (key == nullptr) return;
      // Clearing the bit before Synchronize makes the key one the controllers need not hold: a
      // Config of 0x81 becomes 0x01, the other bits staying. This has to happen while the key
      // still exists, as it is freed a few lines below.
      key->SetConfig(key->Config & ~kStoredBit);
      Synchronize(run, *key);
      // The last key moves into the slot.
      script::TCoreItemArray& keys = *m.Marks;
      // Removal does not keep the order: deleting B from A, B, C, D gives A, D, C. Positions found
      // earlier are stale after that, which is why the position is looked up anew for each item.
      keys[static_cast<std::size_t>(at)] = keys.back();
      keys.pop_back();
      if (m.MarksView() != nullptr) m.MarksView()->SetItems(m.Marks);
      delete key;
      return;
    }
    access::TMark* key = nullptr;
    if (action == 0) {
      key = new access::TMark();
      m.Marks->push_back(key);
      // The handlers must be in place before SetFromRpc, so that changes the key reports while it
      // reads the item already reach OnMarkChange.
      WireKey(run.Services, *key);
    } else {
      key = dynamic_cast<access::TMark*>((*m.Marks)[static_cast<std::size_t>(at)]);
      if (key == nullptr) return;
    }
    key->SetFromRpc(item);
    // ExecuteRefreshTablesData sets Refreshing for its run; a run without it changes the model but
    // sends an added or edited key nowhere.
    if (run.Refreshing) Synchronize(run, *key);
  });
  if (m.MarksView() == nullptr) m.SetMarksView(std::make_unique<model::TKesMarkObjectCollection>());
  m.MarksView()->SetItems(m.Marks);
  // Posted once for the whole table after the view has its items, not once per key.
  form.PostOperation(core::kOpSetOwnerCollections);
}

void RefreshPasswords(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  // The conversion does not look at the action, so a delete must carry Start and Finish too: an
  // item with nothing but an ID raises here.
  ForEachRequiredStruct(items, [](TRpcStruct& item, int) {
    ConvertMemberToDateTime(item, "Start");
    ConvertMemberToDateTime(item, "Finish");
  });
  RefreshPMark(run, action, items);
}

// --- Employees ------------------------------------------------------------------------------

void RefreshPList(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  core::TfrmKesCore& form = Form(run);
  core::TModelArrays& m = form.Model();
  if (m.PersonalsView() == nullptr)
    m.SetPersonalsView(std::make_unique<model::TKesPersonalOwnerObjCollect>());
  model::TKesPersonalOwnerObjCollect& employees = *m.PersonalsView();
  ForEachStruct(items, [&](const TRpcStruct& item, int) {
    const std::optional<std::int32_t> id = ItemID(item);
    if (!id) return;
    platform::DebugTrace("PersonID=" + std::to_string(*id));
    // The position is taken before a missing employee is created, so -1 marks a new one in the
    // lines below. Apart from delete the action is not consulted: adding a known ID edits it, and
    // editing an unknown ID creates it.
    const int at = employees.IndexOfID(*id);
    auto* employee = dynamic_cast<access::TKesPersonal*>(employees.GetItem(at));
    if (employee == nullptr) {
      employee =
          dynamic_cast<access::TKesPersonal*>(employees.FindOrCreate(model::otEmployee, *id));
      if (employee == nullptr) return;  // no creator installed for employees
      // Only a newly created employee is put into the first zone of the collection; a known one
      // keeps the zone it has.
      model::TAddingObjCollection* zones = m.AccessZonesView();
      if (auto* zone = zones ? zones->FindByIndex(0) : nullptr)
        if (auto* accessZone = dynamic_cast<model::TAccessZoneView*>(zone))
          employee->SetAccessZone(accessZone);
    }
    if (action == 2) {
      employees.DeleteObject(employee);
      return;
    }
    // The key of a known employee is derived from table 27 and its position, and its index is the
    // position counted from 1. An employee at position 4 gets index 5; a new one gets key -1 and
    // index 0.
    employee->SetKey(at < 0 ? -1 : core::link::ConfigKey(27, static_cast<std::size_t>(at)));
    employee->SetName(TextOr(item, "Name"));
    employee->SetFirstName(TextOr(item, "FirstName"));
    employee->SetMidName(TextOr(item, "MidName"));
    employee->SetIndex(at < 0 ? 0 : at + 1);
    // The number passes through an integer, so leading zeros are lost ("0042" becomes "42"), a
    // missing member gives "0", and a text that is not a number raises.
    employee->SetTabNumber(std::to_string(IntOr(item, "TabNumber", 0)));
    if (model::TRSObjectCollection* departments = m.DivisionsView())
      employee->SetDivision(
          dynamic_cast<access::TDivision*>(departments->FindByID(IntOr(item, "Section", -1))));
  });
  // Creating and deleting went through the collection, so the model's array is taken from it
  // again. OnMarkChange looks up key owners in this array, which is why new employees must be sent
  // before the keys that name them.
  m.Personals = employees.Items();
}

void RefreshPersons(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  RefreshPList(run, action, items);
}

// --- Access levels and their rights ------------------------------------------------------------

void RefreshGroups(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  core::TfrmKesCore& form = Form(run);
  core::TModelArrays& m = form.Model();
  // Only the ID and name of a level are handled here; its rights arrive through RefreshGrAccess. A
  // level not yet known is created for an edit as well as for an add, and the view is rebuilt at
  // once so it includes the new level.
  ForEachStruct(items, [&](const TRpcStruct& item, int) {
    const std::optional<std::int32_t> id = ItemID(item);
    if (!id) return;
    if (action == 0 || action == 1) {
      auto* level = core::link::FirstWithID<access::TGroupAccess>(m.GroupAccesses, *id);
      if (level == nullptr) {
        level = new access::TGroupAccess(
            [&form](model::TRSDevice* device) { form.CollectRightsDevice(device); });
        level->SetID(*id);
        m.GroupAccesses->push_back(level);
        m.RebuildGroupAccessesView();
      }
      level->SetName(TextOr(item, "Name"));
    }
    // The -1 says that no time window is meant, so the keys are chosen by their level.
    if (action <= 2) ResyncKeysOfLevel(run.Services, *id, -1);
  });
}

// Replaces the rights of one level per call, whatever the action. The first item whose GroupID is
// known fixes the level, and items of other levels are skipped: with GroupIDs 9 (unknown), 4, 4, 5
// the level 4 gets two items and the 9 and the 5 do nothing. A client therefore sends one table
// for each level.
void RefreshGrAccess(TRefreshRun& run, std::uint8_t, TRpcArray& items) {
  core::TfrmKesCore& form = Form(run);
  core::TModelArrays& m = form.Model();
  access::TGroupAccess* level = nullptr;
  std::int32_t levelID = -1;
  ForEachStruct(items, [&](const TRpcStruct& item, int) {
    const std::int32_t groupID = IntOr(item, "GroupID", -1);
    if (level == nullptr) {
      level = core::link::FirstWithID<access::TGroupAccess>(m.GroupAccesses, groupID);
      if (level == nullptr) return;
      levelID = groupID;
      // The old rights go as soon as the level is found, before this item is checked further. The
      // list must hold the full set of rights, and a level whose items all fail the checks below
      // ends with none.
      level->ClearRights();
    } else if (groupID != levelID) {
      return;
    }
    const std::int32_t mode = IntOr(item, "Mode", -1);
    const std::int32_t accessID = IntOr(item, "AccessID", -1);
    const std::int32_t timeZone = IntOr(item, "TimeZone", -1);
    // -1 stands for a missing member, so a client that really sends -1 in one of these three has
    // the item skipped as well.
    if (mode == -1 || accessID == -1 || timeZone == -1) return;
    auto* window = core::link::FirstWithID<access::TTimeWindow>(m.TimeWindows, timeZone);
    if (window == nullptr) return;
    access::TAccessRightSource source;
    source.ID = IntOr(item, "ID", -1);
    source.GroupID = groupID;
    source.Mode = mode;
    source.AccessID = accessID;
    source.Config = IntOr(item, "Config", -1);
    source.TimeZone = timeZone;
    source.Antipassback = IntOr(item, "Antipassback", -1);
    source.PardonTime = DateOr(item, "PardonTime", 0);
    source.ConfirmID = IntOr(item, "ConfirmID", -1);
    source.ConfirmID2 = IntOr(item, "ConfirmID2", -1);
    source.Flags = IntOr(item, "Flags", 0);
    // AccessID 0 means every object of the kind. Since kReplaceRight replaces, the order of items
    // counts: 0 with window 3 followed by 7 with window 5 leaves object 7 on window 5 and the rest
    // on window 3, while the reverse order puts object 7 on window 3 too.
    const auto each = [&](const script::TCoreItems& objects) {
      if (accessID == 0) {
        ForEach<model::TCoreKesObj>(objects, [&](model::TCoreKesObj& o) {
          level->AddPartitionRight(&o, source, window, kReplaceRight);
        });
      } else if (auto* o = core::link::FirstWithID<model::TCoreKesObj>(objects, accessID)) {
        level->AddPartitionRight(o, source, window, kReplaceRight);
      }
    };
    switch (mode) {
      case kPartitions:
        each(m.Razdels);
        break;
      case kDoors:
        each(m.AccessPoints);
        break;
      case kGroups:
        each(m.GpRazdels);
        break;
      case kZones: {
        // The doors whose zone 1 or 2 is the zone (every zone when 0).
        const auto zoneAt = [&](std::int32_t position) -> script::TAbstractRSObj* {
          if (position < 0 || !m.AccessZones ||
              static_cast<std::size_t>(position) >= m.AccessZones->size())
            return nullptr;
          return (*m.AccessZones)[static_cast<std::size_t>(position)];
        };
        const auto doorsOf = [&](const script::TAbstractRSObj* zone) {
          ForEach<access::TAccessPoint>(m.AccessPoints, [&](access::TAccessPoint& door) {
            const bool first = zoneAt(door.ZoneRef1) == zone;
            if (!first && zoneAt(door.ZoneRef2) != zone) return;
            // The Config the client sent is overwritten for each door: 1 when the door's first
            // zone is the one sought, 2 when only its second is. A door with the same zone on both
            // sides counts as 1. With AccessID 0 a door between two zones is visited twice, once
            // for each side.
            source.Config = first ? 1 : 2;
            level->AddPartitionRight(&door, source, window, kKeepRight);
          });
        };
        if (accessID == 0) {
          ForEach<script::TAbstractRSObj>(m.AccessZones,
                                          [&](script::TAbstractRSObj& zone) { doorsOf(&zone); });
        } else if (auto* zone =
                       core::link::FirstWithID<script::TAbstractRSObj>(m.AccessZones, accessID)) {
          doorsOf(zone);
        }
        break;
      }
      default:
        break;
    }
  });
  if (level == nullptr) return;
  // The per-device rights must be built before LevelDevices reads them to find the controllers to
  // compare.
  level->BuildDeviceRights();
  for (model::TRSDevice* device : LevelDevices(*level)) CompareAccessLevels(form, *device);
}

void RefreshGroupAccesses(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  // PardonTime is required on this path, while RefreshGrAccess called directly takes a missing one
  // as 0.
  ForEachRequiredStruct(items,
                        [](TRpcStruct& item, int) { ConvertMemberToDateTime(item, "PardonTime"); });
  RefreshGrAccess(run, action, items);
}

// --- Time windows and their intervals ----------------------------------------------------------

void RefreshGTime(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  core::TfrmKesCore& form = Form(run);
  core::TModelArrays& m = form.Model();
  ForEachStruct(items, [&](const TRpcStruct& item, int) {
    const std::optional<std::int32_t> id = ItemID(item);
    if (!id) return;
    if (action == 0 || action == 1) {
      auto* window = core::link::FirstWithID<access::TTimeWindow>(m.TimeWindows, *id);
      if (window == nullptr) {
        window = new access::TTimeWindow();
        window->SetID(*id);
        m.TimeWindows->push_back(window);
      }
      window->SetName(TextOr(item, "Name"));
      window->SetFromRpc(item);
    }
    // The -1 says that no level is meant: the keys are found through the levels that use this
    // window. The intervals themselves are replaced separately by RefreshTimeCont.
    if (action <= 2) ResyncKeysOfLevel(run.Services, -1, *id);
  });
}

void RefreshTimeWindows(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  RefreshGTime(run, action, items);
}

// Replaces the intervals of one window per call, whatever the action. The first item with a known
// TimeID fixes the window and clears it, so the list must hold its full set; items of other
// windows are skipped, though their TimeIDs are still remembered for the comparison at the end.
void RefreshTimeCont(TRefreshRun& run, std::uint8_t, TRpcArray& items) {
  core::TfrmKesCore& form = Form(run);
  core::TModelArrays& m = form.Model();
  access::TTimeWindow* window = nullptr;
  std::int32_t windowID = -1;
  std::vector<std::int32_t> named;
  ForEachStruct(items, [&](const TRpcStruct& item, int) {
    const std::int32_t timeID = IntOr(item, "TimeID", -1);
    if (item.ItemExists("TimeID")) named.push_back(timeID);
    if (window == nullptr) {
      window = core::link::FirstWithID<access::TTimeWindow>(m.TimeWindows, timeID);
      if (window == nullptr) return;
      windowID = timeID;
      window->ClearIntervals();
    } else if (timeID != windowID) {
      return;
    }
    const std::int32_t id = IntOr(item, "ID", -1);
    access::TTimeCont* interval = window->GetInterval(id);
    interval->SetStart(DateOr(item, "Start", 0));
    interval->SetFinish(DateOr(item, "Finish", 0));
    // SetDays gets the low 16 bits and SetDaysMode the whole value, which on the
    // RefreshTimeIntervals path carries the enter and exit flags in bits 30 and 31. A missing
    // member gives -1, that is all bits set, so SetDays receives 65535.
    const std::int32_t days = IntOr(item, "Days", -1);
    interval->SetDays(days & 0xFFFF);
    interval->SetDaysMode(days);
    interval->SetID(id);
  });
  // The controllers that hold one of the windows compare them again.
  for (std::int32_t id : named) {
    for (model::TRSDevice* device : DevicesOf(form)) {
      // Only the two device types whose windows follow the database are compared, and of those
      // only devices with a configuration whose window list already has a row for this ID. The
      // second type then compares its access levels too, after its windows.
      if (device->DevType != kType4 && device->DevType != kType16) continue;
      if (device->Configuration() == nullptr) continue;
      access::TIdenticalItemsList* list = TimeWindowList(*device);
      if (list == nullptr || list->FindRow(id) < 0) continue;
      CompareTimeWindows(form, *device);
      if (device->DevType == kType16) CompareAccessLevels(form, *device);
    }
  }
}

void RefreshTimeIntervals(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  // Packs the two activity members into the top bits of Days, where RefreshTimeCont expects them.
  // Days 5 with EnterActivity 2 and ExitActivity 0 gives 5 + 2^30 = 1073741829; with only
  // ExitActivity positive it gives -2147483643, the sign being bit 31. Zero and negative
  // activities count as off. The work is done unsigned because bit 31 is the sign bit of the
  // result type.
  ForEachRequiredStruct(items, [](TRpcStruct& item, int) {
    ConvertMemberToDateTime(item, "Start");
    ConvertMemberToDateTime(item, "Finish");
    const std::int32_t days = RequiredInt(item, "Days");
    const std::int32_t enter = RequiredInt(item, "EnterActivity") > 0 ? 1 : 0;
    const std::int32_t exit = RequiredInt(item, "ExitActivity") > 0 ? 1 : 0;
    const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(days) |
                                                 static_cast<std::uint32_t>(enter) << 30 |
                                                 static_cast<std::uint32_t>(exit) << 31);
    // The members are removed once packed, so this conversion can run only once on a list: a
    // second pass would raise on the missing EnterActivity.
    item.DeleteByName("EnterActivity");
    item.DeleteByName("ExitActivity");
    auto member = std::make_unique<TRpcCustomItem>();
    member->SetAsInteger(value);
    Replace(item, "Days", std::move(member));
  });
  RefreshTimeCont(run, action, items);
}

// --- Doors and access zones ----------------------------------------------------------------------

void RefreshAcessPoint(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  core::TfrmKesCore& form = Form(run);
  core::TModelArrays& m = form.Model();
  bool stop = false;
  ForEachStruct(items, [&](const TRpcStruct& item, int) {
    if (stop) return;
    const std::optional<std::int32_t> id = ItemID(item);
    if (!id) return;
    if (action == 2) {
      stop = true;
      return;
    }
    if (action != 0 && action != 1) return;
    auto* door = core::link::FirstWithID<access::TAccessPoint>(m.AccessPoints, *id);
    if (door == nullptr) {
      door = new access::TAccessPoint();
      m.AccessPoints->push_back(door);
    }
    door->SetID(*id);
    door->SetGIndex(IntOr(item, "GIndex", 0));
    const std::int32_t mode = IntOr(item, "Mode", 0);
    door->SetMode(mode);
    door->SetName(TextOr(item, "Name"));
    form.InstallAccessPointSlot(door);
    access::TControlKeys& binding = *door->GetControlKeys();
    // The binding is emptied before it is filled, so a relay or zone the item no longer names is
    // not carried over from the door's earlier state.
    binding.Clear();
    const auto zone = [&](std::int32_t zoneID) {
      return core::link::FirstWithID<access::TAccessZone>(m.AccessZones, zoneID);
    };
    // Modes 0 and 1 fill the first side (InKey, zone 1), mode 2 the second (OutKey, zone 2) and
    // mode 3 both; another mode leaves both empty. Duration and command are taken only when the
    // relay is found, so relays and zones must be in the model before the doors.
    if (mode == 0 || mode == 1 || mode == 3) {
      if (auto* relay =
              core::link::FirstWithID<model::TRSOutKey>(m.OutKeys, IntOr(item, "InKeyID", 0))) {
        binding.SetInKey(relay);
        binding.InDuration = IntOr(item, "InDuration", 0);
        binding.InCommand = IntOr(item, "InCommand", 0);
      }
      if (auto* z = zone(IntOr(item, "IndexZone1", -1))) binding.SetZone1(z);
    }
    if (mode == 2 || mode == 3) {
      if (auto* relay =
              core::link::FirstWithID<model::TRSOutKey>(m.OutKeys, IntOr(item, "OutKeyID", 0))) {
        binding.SetOutKey(relay);
        binding.OutDuration = IntOr(item, "OutDuration", 0);
        binding.OutCommand = IntOr(item, "OutCommand", 0);
      }
      if (auto* z = zone(IntOr(item, "IndexZone2", -1))) binding.SetZone2(z);
    }
  });
  if (action == 2) return;
  // Rights on doors are held per device, so after the doors change the view is rebuilt and then
  // all levels build their device rights again.
  m.RebuildAccessPointsView();
  ForEach<access::TGroupAccess>(m.GroupAccesses,
                                [](access::TGroupAccess& level) { level.BuildDeviceRights(); });
}

void RefreshAccessPoints(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  // The door's GIndex is its position in the list counted from 0, so the order of DataList matters
  // here. RefreshAcessPoint called directly reads GIndex from the item, or 0.
  ForEachRequiredStruct(items, [](TRpcStruct& item, int i) { item.AddItemInteger("GIndex", i); });
  RefreshAcessPoint(run, action, items);
}

void RefreshAccessZone(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  core::TfrmKesCore& form = Form(run);
  core::TModelArrays& m = form.Model();
  if (m.AccessZonesView() == nullptr)
    m.SetAccessZonesView(std::make_unique<model::TAddingObjCollection>());
  model::TAddingObjCollection& zones = *m.AccessZonesView();
  ForEachStruct(items, [&](const TRpcStruct& item, int) {
    const std::optional<std::int32_t> id = ItemID(item);
    if (!id) return;
    // Taken before FindOrCreate, as for employees: a new zone gives -1 and so gets key -1 and
    // GIndex 0, while a known zone at position 2 gets GIndex 3 and a key derived from table 19.
    const int at = zones.IndexOfID(*id);
    auto* zone =
        dynamic_cast<model::TAccessZoneView*>(zones.FindOrCreate(model::otAccessZone, *id));
    if (zone == nullptr) return;  // no creator installed for zones
    if (action == 2) {
      zones.DeleteObject(zone);
      m.AccessZones = zones.Items();
      return;
    }
    zone->SetID(*id);
    zone->SetKey(at < 0 ? -1 : core::link::ConfigKey(19, static_cast<std::size_t>(at)));
    zone->SetGIndex(at + 1);
    zone->SetName(TextOr(item, "Name"));
    form.InstallOwnerEventSlot(zone);
    m.AccessZones = zones.Items();
    form.PostOperation(core::kOpGiveAddedObjectsKeys);
  });
}

void RefreshAccessZones(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  RefreshAccessZone(run, action, items);
}

// --- Reader links, relays and readers ------------------------------------------------------------

void RefreshRdrAccessPoints(TRefreshRun& run, std::uint8_t action, TRpcArray& items) {
  // Links are only ever added here; edit and delete do nothing. Readers, doors and partitions are
  // found by ID, so their tables must have been applied before this one.
  if (action != 0) return;
  core::TfrmKesCore& form = Form(run);
  core::TModelArrays& m = form.Model();
  ForEachStruct(items, [&](const TRpcStruct& item, int) {
    auto* reader = core::link::FirstWithID<access::TReaders>(m.Readers, IntOr(item, "ReaderID", 0));
    // ReportBadReference is given the outcome of the check and returns true when the reference is
    // bad. Only this link is then dropped and the loop goes on with the next item.
    if (form.ReportBadReference(
            reader != nullptr,
            "Не верная ссылка на считыватель в массиве доступности{RdrAccessPoint}"_w))
      return;
    const std::int32_t access = IntOr(item, "ModeAccess", 0);
    const std::int32_t objectID = IntOr(item, "AccessPointID", 0);
    // With ModeAccess 3 a partition or group link gets 255, other values pass unchanged. The door
    // case below uses the untranslated value, both for the reader's link and for the door's list
    // of readers.
    const std::int32_t full = access == kModeAccessFull ? kFullLink : access;
    switch (IntOr(item, "Mode", kDoors)) {
      case kPartitions: {
        // A negative ID is passed over without a report, unlike an unknown one.
        if (objectID < 0) break;
        auto* p = core::link::FirstWithID<model::TCoreKesObj>(m.Razdels, objectID);
        if (form.ReportBadReference(p != nullptr,
                                    "Ссылка на раздел не верна не корректен!!{RdrAccessPoint}"_w))
          break;
        reader->SetLink(p, full);
        break;
      }
      case kDoors: {
        auto* door = core::link::FirstWithID<access::TAccessPoint>(m.AccessPoints, objectID);
        if (form.ReportBadReference(door != nullptr,
                                    "Ссылка на т.доступа не верна!!{RdrAccessPoint}"_w))
          break;
        reader->SetLink(door, access);
        if (door->Binding) door->Binding->AddReader(access, reader);
        break;
      }
      case kGroups: {
        auto* g = core::link::FirstWithID<model::TCoreKesObj>(m.GpRazdels, objectID);
        if (form.ReportBadReference(g != nullptr,
                                    "Ссылка на гр. раздела не верна!!{RdrAccessPoint}"_w))
          break;
        reader->SetLink(g, full);
        break;
      }
      default:
        break;
    }
  });
}

// The component at the item's DeviceAddress takes the item's ID.
template <class Find>
void RefreshComponents(TRefreshRun& run, TRpcArray& items, const script::TCoreItems& list,
                       Find indexOf) {
  // Nothing is created here: an item whose address matches no component is skipped. The ID set is
  // the one InKeyID, OutKeyID and ReaderID refer to later, so relays and readers belong before
  // doors and reader links in TableList. indexOf must search the same list that is passed in,
  // because its result is used as a position there.
  ForEachStruct(items, [&](const TRpcStruct& item, int) {
    const std::optional<std::int32_t> id = ItemID(item);
    if (!id) return;
    const int at = item.IndexOfName("DeviceAddress");
    if (at < 0) throw rpc::ERPCTagValueError("DeviceAddress", "Tag was not found");
    if (!item.GetItem(at).IsStruct() || !item.GetItem(at).GetAsStruct())
      throw platform::EConvertError("Member [DeviceAddress] is not a struct");
    const int position = indexOf(AddressFromRpcStruct(*item.GetItem(at).GetAsStruct()));
    if (position >= 0) (*list)[static_cast<std::size_t>(position)]->SetID(*id);
  });
  (void)run;
}

void RefreshRelays(TRefreshRun& run, std::uint8_t, TRpcArray& items) {
  core::TModelArrays& m = Form(run).Model();
  RefreshComponents(run, items, m.OutKeys,
                    [&m](std::uint64_t address) { return m.IndexOfOutKeyByAddress(address); });
}

void RefreshReaders(TRefreshRun& run, std::uint8_t, TRpcArray& items) {
  core::TModelArrays& m = Form(run).Model();
  RefreshComponents(run, items, m.Readers,
                    [&m](std::uint64_t address) { return m.IndexOfReaderByAddress(address); });
}

// Changes only the letters a to z and leaves other bytes as they are, so the result does not
// depend on the locale.
std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace

// A name here is "Refresh" plus the TableName a client sends, so the spelling is part of the
// protocol: "AcessPoint" reaches RefreshAcessPoint. The array size must follow the number of rows.
// The table is static because FindRefreshRoutine returns pointers into it.
const std::array<TRefreshEntry, 18>& RefreshRoutines() {
  static const std::array<TRefreshEntry, 18> table = {{
      {"RefreshPasswords", RefreshPasswords},
      {"RefreshPMark", RefreshPMark},
      {"RefreshPersons", RefreshPersons},
      {"RefreshPList", RefreshPList},
      {"RefreshGroups", RefreshGroups},
      {"RefreshGroupAccesses", RefreshGroupAccesses},
      {"RefreshGrAccess", RefreshGrAccess},
      {"RefreshTimeWindows", RefreshTimeWindows},
      {"RefreshGTime", RefreshGTime},
      {"RefreshTimeIntervals", RefreshTimeIntervals},
      {"RefreshTimeCont", RefreshTimeCont},
      {"RefreshAccessPoints", RefreshAccessPoints},
      {"RefreshAcessPoint", RefreshAcessPoint},
      {"RefreshAccessZones", RefreshAccessZones},
      {"RefreshAccessZone", RefreshAccessZone},
      {"RefreshRdrAccessPoints", RefreshRdrAccessPoints},
      {"RefreshRelays", RefreshRelays},
      {"RefreshReaders", RefreshReaders},
  }};
  return table;
}

// Case is ignored on both sides, so a TableName of "persons" finds RefreshPersons; an unknown name
// gives null.
const TRefreshEntry* FindRefreshRoutine(std::string_view name) {
  const std::string upper = UpperAscii(name);
  for (const TRefreshEntry& entry : RefreshRoutines())
    if (UpperAscii(entry.Name) == upper) return &entry;
  return nullptr;
}

void OnMarkChange(TClientServices& s, access::TMark* key, std::int32_t code, std::int32_t id) {
  if (key == nullptr) return;
  core::TModelArrays& m = s.Form().Model();
  // The two codes treat an unknown ID differently: for 7 the key keeps its present level, for 20
  // the owner becomes null.
  if (code == 7) {
    if (auto* level = core::link::FirstWithID<access::TGroupAccess>(m.GroupAccesses, id))
      key->SetAccessLevel(level);
  } else if (code == 20) {
    key->SetOwner(core::link::FirstWithID<access::TKesPersonal>(m.Personals, id));
  }
}

// Brings the keys touched by a changed level or window into line, if AutoRebuildKey is on. One of
// the two IDs is given and the other is -1; the level wins when both are given, and with two times
// -1 nothing happens.
void ResyncKeysOfLevel(TClientServices& s, std::int32_t levelID, std::int32_t windowID) {
  core::TfrmKesCore& form = s.Form();
  if (!form.Params().AutoRebuildKey) return;
  // This is a run of its own, not the caller's, so commands queued here do not set Queued for the
  // request being served.
  TRefreshRun run{s};
  std::vector<const access::TGroupAccess*> rebuilt;
  for (access::TMark* key : KeysOf(form)) {
    access::TGroupAccess* level = key->AccessLevel();
    if (level == nullptr) continue;
    if (levelID != -1) {
      if (level->ID() != levelID) continue;
    } else if (windowID != -1) {
      if (!level->UsesTimeWindow(windowID)) continue;
      // Many keys can share a level, so its controllers are compared only at the first such key:
      // ten keys on one level cause one round of comparisons and ten synchronizations.
      if (std::find(rebuilt.begin(), rebuilt.end(), level) == rebuilt.end()) {
        rebuilt.push_back(level);
        for (model::TRSDevice* device : LevelDevices(*level)) CompareAccessLevels(form, *device);
      }
    } else {
      continue;
    }
    // A key that fails is reported with its ID and the loop goes on, so it does not hold up the
    // remaining keys.
    try {
      Synchronize(run, *key);
    } catch (const std::exception& e) {
      s.SendCommentAnswer(nullptr, e.what(), key->ID(), kMethod, 1, 0);
    }
  }
}

void ExecuteRefreshTablesData(TClientServices& s, std::int64_t requestId) {
  if (requestId == 0) {
    devconf::WriteLogLine(platform::ProgramFile("core_rpc.txt"),
                          platform::Format("RefreshTables RPCOperationID=%d  not found", 0), false);
    return;
  }
  // The request may have left the pending list between the post and this call; then there is
  // nobody to answer and no table is applied.
  if (s.Pending().IndexOf(requestId) < 0) return;
  const rpc::PRpcStruct request = PendingStruct(s, requestId);
  const int at = request ? request->IndexOfName("TableList") : -1;
  // Nothing will answer a request without tables.
  if (at < 0) {
    s.Pending().Remove(requestId);
    return;
  }
  // The counters are set to 0 before the first routine runs, since the routines may queue commands
  // for this request.
  if (const int index = s.Pending().IndexOf(requestId); index >= 0) {
    s.Pending().SetCommandCount(index, 0);
    s.Pending().SetCompletedCount(index, 0);
  }
  TRefreshRun run{s, requestId, true};
  bool failed = false;
  // One try covers all tables: the first error ends the loop, the tables after it are not applied,
  // and changes already made stay in the model.
  try {
    TRpcCustomItem& tables = request->GetItem(at);
    if (tables.IsArray() && tables.GetAsArray()) {
      TRpcArray& list = *tables.GetAsArray();
      for (int i = 0; i < list.GetCount(); ++i) {
        TRpcCustomItem& element = list.GetItem(i);
        if (!element.IsStruct() || !element.GetAsStruct()) continue;
        TRpcStruct& table = *element.GetAsStruct();
        const std::string name = TextOr(table, "TableName");
        if (name.empty()) continue;
        // The routines take the action as a byte; a value past it would wrap
        // round to another action (256 an add, 258 a delete), so it is none.
        std::int32_t action = IntOr(table, "Action", kNoAction);
        if (action < 0 || action > 0xFF) action = kNoAction;
        const int data = table.IndexOfName("DataList");
        if (data < 0 || !table.GetItem(data).IsArray() || !table.GetItem(data).GetAsArray())
          continue;
        // A table with an unknown name is skipped without an error, as is one without a name or a
        // DataList array.
        const TRefreshEntry* entry = FindRefreshRoutine("Refresh" + name);
        if (entry == nullptr) continue;
        entry->Routine(run, static_cast<std::uint8_t>(action), *table.GetItem(data).GetAsArray());
      }
    }
  } catch (const std::exception& e) {
    // A failed run drops the request below even if earlier tables had queued commands for it.
    failed = true;
    s.Form().AddToLog(std::string(kMethod) + ": " + e.what());
  }
  run.Refreshing = false;
  // Nothing will answer a request that queued no key command.
  if (failed || !run.Queued) s.Pending().Remove(requestId);
}

void RefreshTablesDataExecute(TClientServices& s, TRpcCall& call) {
  // The request is stored first because the operation carries only its ID; the tables are applied
  // when the form handles the posted operation, not inside this call.
  const std::int64_t id = s.PushRequest(call);
  s.Form().PostOperation(core::kOpRefreshTablesData,
                         std::make_unique<TOperationRecord>(TOperationRecord{0, id}));
}

void InstallRefreshOperations(TClientServices& s, core::TfrmKesCore& form) {
  // Both handlers hold a bare pointer to the services, so these must outlive the form's use of
  // them. A message without an operation record is ignored.
  TClientServices* services = &s;
  form.SetOperationHandler(core::kOpRefreshTablesData, [services](platform::TMessage& msg) {
    if (const auto* r = msg.Record<TOperationRecord>())
      ExecuteRefreshTablesData(*services, r->RequestId);
  });
  form.OnMarkChange = [services](access::TMark* key, std::int32_t code, std::int32_t id) {
    OnMarkChange(*services, key, code, id);
  };
}

}  // namespace kes::services
