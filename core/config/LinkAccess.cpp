// The access-control steps of the configuration load: access zones, doors,
// time windows, reader links, access levels and their rights, departments,
// employees and keys, built from the configuration tables as stored. The
// tables are only read: what a step rewrites of a record goes into its own
// copy.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "access/Access.h"
#include "access/AccessPoint.h"
#include "access/AccessZone.h"
#include "access/GpRazdel.h"
#include "access/GroupAccess.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "access/TimeWindow.h"
#include "core/window/IClientServices.h"
#include "core/config/ConfigRecords.h"
#include "core/window/KesCore.h"
#include "core/config/LinkSteps.h"
#include "devconf/KeyCodeText.h"
#include "model/devices/RSDevice.h"
#include "model/params/Conversions.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::core {

TfrmKesCore::TTableSet TfrmKesCore::WithDependentSteps(const TTableSet& received) {
  TTableSet steps = received;
  // Relinking the time windows or the levels frees the objects the rights
  // point at; relinking the levels also leaves departments and keys
  // without theirs. Those steps run again from their tables as stored.
  if (received[22] || received[25]) steps.set(26);
  if (received[25]) {
    steps.set(29);
    steps.set(30);
  }
  return steps;
}

void TfrmKesCore::CollectRightsDevice(model::TRSDevice* device) {
  if (!collectingRights_ || device == nullptr) return;
  for (const model::TRSDevice* known : rightsDevices_)
    if (known->ID() == device->ID()) return;
  rightsDevices_.push_back(device);
}

void TfrmKesCore::BeginCollectRightsDevices() {
  rightsDevices_.clear();
  collectingRights_ = true;
}

std::vector<model::TRSDevice*> TfrmKesCore::EndCollectRightsDevices() {
  collectingRights_ = false;
  return std::exchange(rightsDevices_, {});
}

void TfrmKesCore::ClearTimeWindows() {
  model_->ClearTimeWindows();
}

int TfrmKesCore::IndexOfTimeWindow(std::int32_t id) const {
  const auto& windows = *model_->TimeWindows;
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (windows[i] != nullptr && windows[i]->ID() == id) return static_cast<int>(i);
  return -1;
}

namespace {

using access::TAccessPoint;
using access::TAccessZone;
using access::TControlKeys;
using access::TDivision;
using access::TGroupAccess;
using access::TKesPersonal;
using access::TMark;
using access::TReaders;
using access::TTimeWindow;
using link::At;
using link::ConfigKey;
using link::FirstWithID;
using link::TFirstByID;
using link::WithNumber;
using model::TCoreKesObj;

// The ID of the record at `position` of the view's table; none outside it.
template <class View>
std::optional<std::int32_t> IdAt(const TConfigTables& tables, std::int64_t position) {
  if (auto record = RecordAt<View>(tables, position)) return record->ID();
  return std::nullopt;
}

// Each of the arrays' objects of type T.
template <class T, class F>
void ForEach(const script::TCoreItems& items, F f) {
  if (!items) return;
  // A copy: what f does may change the array.
  const script::TCoreItemArray copy = *items;
  for (auto* item : copy)
    if (auto* object = dynamic_cast<T*>(item)) f(*object);
}

// A key's right record as the level keeps it.
access::TAccessRightSource RightSource(const TAccessRightRecord& r) {
  access::TAccessRightSource s;
  s.ID = r.ID();
  s.GroupID = r.GroupID();
  s.Mode = r.Mode();
  s.AccessID = r.AccessID();
  s.OneObject = r.HasObject();
  s.Config = r.Config();
  s.TimeZone = r.TimeZone();
  s.Antipassback = r.Antipassback();
  s.PardonTime = r.PardonTime();
  s.ConfirmID = r.ConfirmID();
  s.ConfirmID2 = r.ConfirmID2();
  s.Flags = r.Flags();
  s.ZoneMask = r.Get<"Reserved52">();
  s.Reserved1 = r.ZoneRight();
  s.Reserved2 = r.RightObjectID();
  return s;
}

// The right kinds of the levels: keep an existing door right, replace it.
constexpr std::int32_t kKeepRight = 11;
constexpr std::int32_t kReplaceRight = 12;
// Reader-link values: every object of the kind, a door linked to all, and
// the rights value ModeAcess 3 stands for.
constexpr std::int32_t kAllObjectsLink = 65535;
constexpr std::int32_t kFullLink = 255;
constexpr std::int32_t kModeAcessFull = 3;
// Object kinds of reader links and rights.
constexpr std::int32_t kPartitions = 2;
constexpr std::int32_t kZones = 11;
constexpr std::int32_t kDoors = 12;
constexpr std::int32_t kGroups = 17;
// The key type whose stored form is its code (its code bytes are kept).
constexpr std::int32_t kStoredFormType = 1;
// The stale mark of a key the current table does not (yet) hold.
constexpr std::int32_t kStale = 1;

}  // namespace

void TfrmKesCore::InstallAccessCreators() {
  access::InstallAccessCreators();
}

void TfrmKesCore::ClearGrantedAccess() {
  // Granted lists and pending passes hold rights of levels and windows a
  // relink frees or changes: a pass decided on them would be judged by
  // rights that no longer exist.
  ForEach<TReaders>(model_->Readers, [](TReaders& reader) {
    reader.ClearPartitionRights();
    reader.SetAccessPointRights(model::TArrAutAccessPoint{});
  });
  ForEach<TMark>(model_->Marks, [](TMark& key) { key.ClearPendingPass(); });
  if (auto* view = model_->MarksView())
    ForEach<TMark>(view->Items(), [](TMark& key) { key.ClearPendingPass(); });
}

// --- Access zones (19) ----------------------------------------------------------------

void TfrmKesCore::LoadAccessZones() {
  TModelArrays& m = *model_;
  if (m.AccessZonesView() == nullptr)
    m.SetAccessZonesView(std::make_unique<model::TAddingObjCollection>());
  model::TAddingObjCollection& zones = *m.AccessZonesView();
  m.AccessZones = zones.Items();
  ForEach<TCoreKesObj>(m.AccessZones, [](TCoreKesObj& zone) { zone.ClearSubscriptions(); });

  const TConfigTables& tables = ConfigTables();
  for (std::size_t i = 0; i < RecordCount<TAccessZoneRecord>(tables); ++i) {
    const auto r = RecordOf<TAccessZoneRecord>(tables, i);
    TCoreKesObj* zone = zones.FindByIndex(r.GIndex());
    if (zone == nullptr) zone = zones.FindOrCreate(model::otAccessZone, r.ID());
    auto* accessZone = dynamic_cast<model::TAccessZoneView*>(zone);
    if (accessZone == nullptr) continue;  // no creator installed for zones
    accessZone->SetID(r.ID());
    accessZone->SetKey(ConfigKey(19, i));
    accessZone->SetGIndex(r.GIndex());
    accessZone->SetName(r.Name());
    InstallOwnerEventSlot(accessZone);
  }
  m.AccessZones = zones.Items();
  PostOperation(kOpGiveAddedObjectsKeys);
}

// --- Doors (20) -------------------------------------------------------------------------

void TfrmKesCore::LoadAccessPoints() {
  TModelArrays& m = *model_;
  const TConfigTables& tables = ConfigTables();
  ForEach<TCoreKesObj>(m.AccessPoints, [](TCoreKesObj& door) { door.ClearSubscriptions(); });

  const std::size_t outputs = RecordCount<TOutputRecord>(tables);
  const std::size_t zoneRecords = RecordCount<TAccessZoneRecord>(tables);
  // The output of a table 4 position; nil when none has the record's ID.
  const auto outputAt = [&](std::int32_t position) {
    return At<model::TRSOutKey>(m.OutKeys, m.IndexOfOutKey(*IdAt<TOutputRecord>(tables, position)));
  };
  // The zone of a table 19 position, by the record's ID.
  const auto zoneAt = [&](std::int32_t position) -> TAccessZone* {
    const auto id = IdAt<TAccessZoneRecord>(tables, position);
    if (!id || m.AccessZonesView() == nullptr) return nullptr;
    return dynamic_cast<TAccessZone*>(m.AccessZonesView()->FindByID(*id));
  };
  // A zone reference other than none that names no record of table 19.
  const auto badZone = [&](std::int32_t position) {
    return ReportBadReference(
        position == -1 || IsPosition(position, zoneRecords),
        WithNumber("Не верная ссылка на зону доступа в {MyAcessPoint} %d"_w, position));
  };

  for (std::size_t i = 0; i < RecordCount<TAccessPointRecord>(tables); ++i) {
    const auto r = RecordOf<TAccessPointRecord>(tables, i);
    auto* door = At<TAccessPoint>(m.AccessPoints, m.IndexOfAccessPoint(r.ID()));
    if (door == nullptr) {
      door = new TAccessPoint();
      m.AccessPoints->push_back(door);
    }
    const std::int32_t mode = r.Mode();
    door->SetID(r.ID());
    door->SetKey(ConfigKey(20, i));
    door->SetGIndex(r.GIndex());
    door->SetMode(mode);
    door->SetName(r.Name());
    door->NotifyChanged();
    door->SetZoneRef1(mode == 1 || mode == 3 ? r.IndexZone1() : -1);
    door->SetZoneRef2(mode == 2 || mode == 3 ? r.IndexZone2() : -1);
    InstallAccessPointSlot(door);
    TControlKeys& binding = *door->GetControlKeys();
    binding.Clear();
    door->SetComputer(m.WorkPlaces == nullptr ? nullptr
                                              : dynamic_cast<script::TAbstractCoreObject*>(
                                                    m.WorkPlaces->FindByID(r.ComputerID())));

    if (mode == 0 || mode == 1) {
      if (ReportBadReference(
              IsPosition(r.InKeyID(), outputs),
              WithNumber("Не верная ссылка на реле {MyAcessPoint} %d"_w, r.InKeyID())))
        continue;
      if (auto* relay = outputAt(r.InKeyID())) binding.SetInKey(relay);
      if (r.IndexZone1() != -1 && !badZone(r.IndexZone1()))
        if (TAccessZone* zone = zoneAt(r.IndexZone1())) binding.SetZone1(zone);
    } else if (mode == TAccessPoint::kModeExit) {
      if (ReportBadReference(
              IsPosition(r.OutKeyID(), outputs),
              WithNumber("Не верная ссылка на реле {MyAcessPoint}%d"_w, r.OutKeyID())))
        continue;
      if (auto* relay = outputAt(r.OutKeyID())) binding.SetOutKey(relay);
      // Zone 2 is the zone array's slot; a position outside table 19 would
      // name another zone than the shell meant.
      if (r.IndexZone2() != -1 && !badZone(r.IndexZone2()))
        if (auto* zone = At<TAccessZone>(m.AccessZones, r.IndexZone2())) binding.SetZone2(zone);
    } else if (mode == TAccessPoint::kModeBoth) {
      if (ReportBadReference(
              IsPosition(r.InKeyID(), outputs),
              WithNumber("Не верная ссылка на реле {MyAcessPoint}%d"_w, r.InKeyID())))
        continue;
      if (auto* relay = outputAt(r.InKeyID())) {
        binding.SetInKey(relay);
        binding.InDuration = r.InDuration();
        binding.InCommand = r.InCommand();
      }
      if (r.IndexZone1() != -1 && !badZone(r.IndexZone1()))
        if (TAccessZone* zone = zoneAt(r.IndexZone1())) binding.SetZone1(zone);
      if (ReportBadReference(IsPosition(r.OutKeyID(), outputs),
                             WithNumber("Не верная ссылка на реле %d"_w, r.OutKeyID())))
        continue;
      if (auto* relay = outputAt(r.OutKeyID())) {
        binding.SetOutKey(relay);
        binding.OutDuration = r.OutDuration();
        binding.OutCommand = r.OutCommand();
      }
      if (r.IndexZone2() != -1 && !badZone(r.IndexZone2()))
        if (TAccessZone* zone = zoneAt(r.IndexZone2())) binding.SetZone2(zone);
    }
  }
  m.RebuildAccessPointsView();
}

// --- Time windows (22, 24) --------------------------------------------------------------

void TfrmKesCore::LoadTimeWindows() {
  TModelArrays& m = *model_;
  const TConfigTables& tables = ConfigTables();
  ClearGrantedAccess();
  ClearTimeWindows();
  const std::size_t intervals = RecordCount<TTimeIntervalRecord>(tables);
  for (std::size_t i = 0; i < RecordCount<TTimeWindowRecord>(tables); ++i) {
    const auto r = RecordOf<TTimeWindowRecord>(tables, i);
    auto* window = At<TTimeWindow>(m.TimeWindows, IndexOfTimeWindow(r.ID()));
    if (window == nullptr) {
      window = new TTimeWindow();
      m.TimeWindows->push_back(window);
    }
    window->SetID(r.ID());
    window->SetKey(ConfigKey(22, i));
    window->SetName(r.Name());
    window->LoadCalendar(std::string(r.Calendar()), {});

    if (r.FirstInterval() < 0) continue;
    for (std::int64_t j = r.FirstInterval(); j <= r.LastInterval(); ++j) {
      // Every position from here on is outside the table too: one report
      // stands for the rest of the run, which may reach 2^31.
      if (ReportBadReference(IsPosition(j, intervals),
                             "Не верная ссылка на временной интервал{MyTime}"_w))
        break;
      const auto interval = RecordOf<TTimeIntervalRecord>(tables, static_cast<std::size_t>(j));
      access::TTimeCont* cont = window->GetInterval(interval.ID());
      cont->SetStart(interval.Start());
      cont->SetFinish(interval.Finish());
      cont->SetDays(interval.Days());
      cont->SetDaysMode(interval.Days());
      cont->SetID(interval.ID());
    }
  }
  if (OnLoadSchedules) OnLoadSchedules();
}

// --- Reader links (28) ------------------------------------------------------------------

void TfrmKesCore::LoadRdrAccessPoints() {
  TModelArrays& m = *model_;
  const TConfigTables& tables = ConfigTables();
  ForEach<TReaders>(m.Readers, [](TReaders& reader) { reader.ClearLinks(); });

  // Partitions and groups: every one with 65535, or the one named, whose
  // value 3 stands for 255.
  const auto linkLogical = [&](TReaders& reader, const TReaderLinkRecord& r,
                               const script::TCoreItems& items, int index,
                               std::string_view missing) {
    if (r.AllObjects() != 0) {
      ForEach<TCoreKesObj>(items, [&](TCoreKesObj& o) { reader.SetLink(&o, kAllObjectsLink); });
      return;
    }
    if (r.AccessPointID() < 0) return;
    auto* object = At<TCoreKesObj>(items, index);
    if (ReportBadReference(object != nullptr, missing)) return;
    reader.SetLink(object, r.ModeAcess() == kModeAcessFull ? kFullLink : r.ModeAcess());
  };

  for (std::size_t i = 0; i < RecordCount<TReaderLinkRecord>(tables); ++i) {
    const auto r = RecordOf<TReaderLinkRecord>(tables, i);
    auto* reader = At<TReaders>(m.Readers, m.IndexOfReader(r.ReaderID()));
    if (ReportBadReference(
            reader != nullptr,
            "Не верная ссылка на считыватель в массиве доступности{MyRdrAccessPoint}"_w))
      continue;
    switch (r.Mode()) {
      case kPartitions:
        linkLogical(*reader, r, m.Razdels, m.IndexOfRazdel(r.AccessPointID()),
                    "Ссылка на раздел не верна не корректен!!{MyRdrAccessPoint}"_w);
        break;
      case kGroups:
        linkLogical(*reader, r, m.GpRazdels, m.IndexOfGpRazdel(r.AccessPointID()),
                    "Ссылка на гр. раздела не верна!!{MyRdrAccessPoint}"_w);
        break;
      case kDoors: {
        if (r.AllObjects() != 0) {
          ForEach<TAccessPoint>(m.AccessPoints,
                                [&](TAccessPoint& door) { reader->SetLink(&door, kFullLink); });
          break;
        }
        if (r.AccessPointID() < 0) break;
        auto* door = At<TAccessPoint>(m.AccessPoints, m.IndexOfAccessPoint(r.AccessPointID()));
        if (ReportBadReference(door != nullptr,
                               "Ссылка на т.доступа не верна!!{MyRdrAccessPoint}"_w))
          break;
        reader->SetLink(door, r.ModeAcess());
        if (door->Binding) door->Binding->AddReader(r.ModeAcess(), reader);
        break;
      }
      default:
        break;
    }
  }
}

// --- Access levels (25) -----------------------------------------------------------------

void TfrmKesCore::LoadGroups() {
  TModelArrays& m = *model_;
  const TConfigTables& tables = ConfigTables();
  ClearGrantedAccess();
  m.ClearGroupAccesses();
  for (std::size_t i = 0; i < RecordCount<TAccessLevelRecord>(tables); ++i) {
    const auto r = RecordOf<TAccessLevelRecord>(tables, i);
    auto* level = At<TGroupAccess>(m.GroupAccesses, m.IndexOfGroupAccess(r.ID()));
    if (level == nullptr) {
      level = new TGroupAccess([this](model::TRSDevice* device) { CollectRightsDevice(device); });
      m.GroupAccesses->push_back(level);
    }
    level->SetID(r.ID());
    level->SetIndex(static_cast<std::int32_t>(i) + 1);
    level->SetKey(ConfigKey(25, i));
    level->SetName(r.Name());
    level->RemoveAllRights();
  }
  m.RebuildGroupAccessesView();
}

// --- Rights of the levels (26) ----------------------------------------------------------

void TfrmKesCore::LoadGroupAccesses() {
  TModelArrays& m = *model_;
  const TConfigTables& tables = ConfigTables();
  ClearGrantedAccess();
  // The rights are built again whole: a right the table no longer holds
  // must not survive a relink of this table alone.
  ForEach<TGroupAccess>(m.GroupAccesses, [](TGroupAccess& level) {
    level.ClearDeviceRights();
    level.RemoveAllRights();
  });
  const std::size_t windowRecords = RecordCount<TTimeWindowRecord>(tables);
  const std::string badLevel(std::string_view("Индекс группы доступа не корректен{MyGrAccess}"_w));

  // A confirming level's position in the level array becomes its ID.
  const auto confirmation = [&](std::int32_t position) -> std::int32_t {
    if (position == -1) return -1;
    auto* level = At<TGroupAccess>(m.GroupAccesses, position);
    if (ReportBadReference(level != nullptr, badLevel)) return -1;
    return level->ID();
  };

  for (std::size_t i = 0; i < RecordCount<TAccessRightRecord>(tables); ++i) {
    const auto r = RecordOf<TAccessRightRecord>(tables, i);
    if (r.GroupID() < 0) continue;
    const auto levelID = IdAt<TAccessLevelRecord>(tables, r.GroupID());
    auto* level =
        levelID ? At<TGroupAccess>(m.GroupAccesses, m.IndexOfGroupAccess(*levelID)) : nullptr;
    if (ReportBadReference(level != nullptr, badLevel)) continue;

    TTimeWindow* window = nullptr;
    if (r.TimeZone() >= 0) {
      if (ReportBadReference(IsPosition(r.TimeZone(), windowRecords),
                             "Ссылка на временное окно не верна{MyTime}"_w))
        continue;
      window = At<TTimeWindow>(m.TimeWindows,
                               IndexOfTimeWindow(*IdAt<TTimeWindowRecord>(tables, r.TimeZone())));
    }

    // The level keeps this copy; the table stays as the shell sent it, so
    // that linking it again reads positions, not IDs.
    access::TAccessRightSource source = RightSource(r);
    source.ConfirmID = confirmation(r.ConfirmID());
    source.ConfirmID2 = confirmation(r.ConfirmID2());
    if (r.AccessID() < 0) continue;

    const bool one = r.HasObject() != 0;
    switch (r.Mode()) {
      case kPartitions:
      case kGroups: {
        const bool partitions = r.Mode() == kPartitions;
        const script::TCoreItems& items = partitions ? m.Razdels : m.GpRazdels;
        if (!one) {
          ForEach<TCoreKesObj>(items, [&](TCoreKesObj& o) {
            level->AddPartitionRight(&o, source, window, kReplaceRight);
          });
          break;
        }
        const int at =
            partitions ? m.IndexOfRazdel(r.RightObjectID()) : m.IndexOfGpRazdel(r.RightObjectID());
        auto* object = At<TCoreKesObj>(items, at);
        if (ReportBadReference(object != nullptr,
                               partitions ? "Индекс раздела не корректен{MyGrAccess}"_w
                                          : "Индекс на гр. доступа не корректен{MyGrAccess}"_w))
          break;
        level->AddPartitionRight(object, source, window, kReplaceRight);
        break;
      }
      case kZones: {
        source.Reserved1 = 1;  // ZoneRight
        if (one) {
          TCoreKesObj* zone =
              m.AccessZonesView() == nullptr
                  ? nullptr
                  : dynamic_cast<TCoreKesObj*>(m.AccessZonesView()->FindByID(r.RightObjectID()));
          if (zone == nullptr) break;
          // The doors' references as positions in the zone array; one
          // outside it names no zone.
          ForEach<TAccessPoint>(m.AccessPoints, [&](TAccessPoint& door) {
            const bool first = At<TCoreKesObj>(m.AccessZones, door.ZoneRef1) == zone;
            const bool second = At<TCoreKesObj>(m.AccessZones, door.ZoneRef2) == zone;
            if (!first && !second) return;
            source.Config = first ? 1 : 2;
            level->AddPartitionRight(&door, source, window, kKeepRight);
          });
          break;
        }
        ForEach<TCoreKesObj>(m.AccessZones, [&](TCoreKesObj& zone) {
          ForEach<TAccessPoint>(m.AccessPoints, [&](TAccessPoint& door) {
            const bool first = door.ZoneRef1 == zone.Number;
            const bool second = door.ZoneRef2 == zone.Number;
            if (!first && !second) return;
            source.Config = first && second ? 3 : first ? 1 : 2;
            level->AddPartitionRight(&door, source, window, kKeepRight);
          });
        });
        break;
      }
      case kDoors: {
        source.Reserved1 = 1;  // ZoneRight
        if (one) {
          auto* door = At<TAccessPoint>(m.AccessPoints, m.IndexOfAccessPoint(r.RightObjectID()));
          if (ReportBadReference(door != nullptr, "Индекс не корректен{MyGrAccess}"_w)) break;
          level->AddPartitionRight(door, source, window, kReplaceRight);
          break;
        }
        ForEach<TAccessPoint>(m.AccessPoints, [&](TAccessPoint& door) {
          source.Config = door.Mode;
          level->AddPartitionRight(&door, source, window, kReplaceRight);
        });
        break;
      }
      default:
        break;
    }
  }
  ForEach<TGroupAccess>(m.GroupAccesses, [](TGroupAccess& level) { level.BuildDeviceRights(); });
}

// --- Departments (29) -------------------------------------------------------------------

void TfrmKesCore::LoadDivisions() {
  TModelArrays& m = *model_;
  const TConfigTables& tables = ConfigTables();
  if (m.DivisionsView() == nullptr) m.RebuildDivisionsView();
  for (std::size_t i = 0; i < RecordCount<TDepartmentRecord>(tables); ++i) {
    const auto r = RecordOf<TDepartmentRecord>(tables, i);
    auto* department = FirstWithID<TDivision>(m.Divisions, r.ID());
    if (department == nullptr) {
      department = new TDivision();
      m.Divisions->push_back(department);
    }
    department->SetID(r.ID());
    department->SetIndex(r.Number());
    department->SetName(r.Name());
    department->SetKey(ConfigKey(29, i));
    model::TRSObjectCollection* levels = m.GroupAccessesView();
    department->SetWorkSchedule(
        levels == nullptr ? nullptr : dynamic_cast<TGroupAccess*>(levels->FindByID(r.GroupID())));
  }
  m.RebuildDivisionsView();
}

// --- Employees (27) ---------------------------------------------------------------------

void TfrmKesCore::LoadPersons() {
  TModelArrays& m = *model_;
  const TConfigTables& tables = ConfigTables();
  if (m.PersonalsView() == nullptr)
    m.SetPersonalsView(std::make_unique<model::TKesPersonalOwnerObjCollect>());
  model::TKesPersonalOwnerObjCollect& employees = *m.PersonalsView();
  TFirstByID<TKesPersonal> byID(employees.Items());
  TCoreKesObj* zoneZero =
      m.AccessZonesView() == nullptr ? nullptr : m.AccessZonesView()->FindByIndex(0);
  model::TRSObjectCollection* departments = m.DivisionsView();

  for (std::size_t i = 0; i < RecordCount<TEmployeeRecord>(tables); ++i) {
    const auto r = RecordOf<TEmployeeRecord>(tables, i);
    TKesPersonal* employee = byID.Find(r.ID());
    if (employee == nullptr) {
      std::unique_ptr<TCoreKesObj> made = model::CreateAccessObject(model::otEmployee);
      employee = dynamic_cast<TKesPersonal*>(made.get());
      if (employee == nullptr) continue;  // no creator installed for employees
      made.release();
      employee->SetID(r.ID());
      // A new slot at the end, as the collection's own find-or-create adds
      // one; the array is the collection's after its first growth.
      employees.SetItem(employees.Grow(1), employee);
      byID.Add(employee);
      if (zoneZero != nullptr) employee->SetAccessZone(zoneZero);
    }
    const std::int32_t index =
        r.PersonIndex() == 0 ? static_cast<std::int32_t>(i) + 1 : r.PersonIndex();
    employee->SetID(r.ID());
    employee->SetKey(ConfigKey(27, i));
    employee->IndexForContactId = r.IndexForContactId();
    // The subscriber devices report the employee by that number.
    employee->UserNumber = r.IndexForContactId();
    employee->SetName(r.Name());
    employee->SetFirstName(r.FirstName());
    employee->SetMidName(r.MidName());
    employee->SetBirthDate(r.BirthDate());
    employee->SetIndex(index);
    employee->Number = index;
    employee->SetTabNumber(r.TabNumber());
    employee->SetDivision(departments == nullptr
                              ? nullptr
                              : dynamic_cast<TDivision*>(departments->FindByID(r.Section())));
  }
  m.Personals = employees.Items();
  PostOperation(kOpZeziDedaReport);
}

// --- Keys (30) --------------------------------------------------------------------------

namespace {

// The keys of one load by what the look-ups ask of them: a key the table
// has claimed by ID, a stale key by its code, a claimed key by its code and
// type. Each answers what a scan of the key array from position 0 would.
class TKeyIndex {
 public:
  // Before the keys go stale: they are found again by the IDs they had.
  explicit TKeyIndex(const script::TCoreItems& keys) {
    for (auto* item : *keys) {
      auto* key = dynamic_cast<TMark*>(item);
      if (key == nullptr) continue;
      if (key->ID() != 0 && key->ID() != -1) formerID_.try_emplace(key->ID(), key);
      if (!key->RawCode.empty()) stale_[Text(key->RawCode)].Keys.push_back(key);
    }
  }

  // The key this load gave the ID, else the stale key that had it.
  // ID -1 (the keys a line registered) names none.
  TMark* ByID(std::int32_t id) const {
    if (id == -1) return nullptr;
    if (const auto it = byID_.find(id); it != byID_.end()) return it->second;
    const auto it = formerID_.find(id);
    return it != formerID_.end() && it->second->Status == kStale ? it->second : nullptr;
  }
  // The first stale key with that code in its comparison form.
  TMark* StaleByCode(const access::TMarkCode& code) {
    if (code.empty()) return nullptr;
    const auto it = stale_.find(Text(code));
    if (it == stale_.end()) return nullptr;
    TCursor& c = it->second;
    // A key once claimed stays claimed for the rest of the load.
    while (c.Next < c.Keys.size() &&
           (c.Keys[c.Next]->Status != kStale || c.Keys[c.Next]->RawCode != code))
      ++c.Next;
    return c.Next < c.Keys.size() ? c.Keys[c.Next] : nullptr;
  }
  // Another key claimed by this load that holds the code with the type.
  bool Duplicate(const access::TMarkCode& code, std::int32_t type, const TMark* self) const {
    if (code.empty()) return false;
    const auto it = claimed_.find(TypedText(code, type));
    if (it == claimed_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const TMark* key) {
      return key != self && key->CodeType == type && key->RawCode == code;
    });
  }
  void Claim(TMark* key) {
    byID_.try_emplace(key->ID(), key);
    if (!key->RawCode.empty()) {
      auto& list = claimed_[TypedText(key->RawCode, key->CodeType)];
      if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
    }
  }

 private:
  struct TCursor {
    std::vector<TMark*> Keys;
    std::size_t Next = 0;
  };
  static std::string Text(const access::TMarkCode& code) {
    return std::string(code.begin(), code.end());
  }
  static std::string TypedText(const access::TMarkCode& code, std::int32_t type) {
    std::string text(reinterpret_cast<const char*>(&type), sizeof type);
    text.append(code.begin(), code.end());
    return text;
  }

  std::unordered_map<std::int32_t, TMark*> byID_;
  std::unordered_map<std::int32_t, TMark*> formerID_;
  std::unordered_map<std::string, TCursor> stale_;
  std::unordered_map<std::string, std::vector<TMark*>> claimed_;
};

// The stored form of a code field: its length byte and the code bytes.
std::string StoredForm(std::string_view field) {
  if (field.empty()) return {};
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::uint8_t>(field[0]), TKeyRecord::kMaxCodeBytes);
  return std::string(field.substr(0, std::min(field.size(), n + 1)));
}

std::size_t StoredLength(std::string_view field) {
  return field.empty() ? 0
                       : std::min<std::size_t>(static_cast<std::uint8_t>(field[0]),
                                               TKeyRecord::kMaxCodeBytes);
}

access::TMarkCode Bytes(std::string_view text) {
  return access::TMarkCode(text.begin(), text.end());
}

}  // namespace

void TfrmKesCore::LoadPasswords() {
  TModelArrays& m = *model_;
  const TConfigTables& tables = ConfigTables();
  // Keys a client added since the last load are in the collection only:
  // they go stale with the others.
  if (m.MarksView() != nullptr) m.Marks = m.MarksView()->Items();
  TKeyIndex index(m.Marks);
  ForEach<TMark>(m.Marks, [](TMark& key) {
    key.SetID(0);
    key.ClearSubscriptions();
    key.Status = kStale;
  });
  if (m.MarksView() == nullptr) m.SetMarksView(std::make_unique<model::TKesMarkObjectCollection>());
  model::TKesMarkObjectCollection& keys = *m.MarksView();
  m.Marks = keys.Items();

  TFirstByID<TGroupAccess> levels(m.GroupAccesses);
  TFirstByID<TKesPersonal> employees(m.Personals);
  const std::string badCode(std::string_view("Не верный код ключа{MyCorePrls}"_w));

  for (std::size_t i = 0; i < RecordCount<TKeyRecord>(tables); ++i) {
    const auto r = RecordOf<TKeyRecord>(tables, i);
    const std::int32_t gType = r.GType();
    const std::string stored = StoredForm(r.Codep());
    const std::size_t length = StoredLength(r.Codep());
    const std::string code = gType == kStoredFormType
                                 ? stored.substr(0, length)
                                 : devconf::CodeToText(stored, r.Config(), true).substr(0, length);
    // The code as the keys of its type compare it; none when it cannot be
    // one (a PIN with a character that is not a digit).
    const std::int32_t keyType = model::TConvertClass::ConvertKeyType(gType);
    access::TMarkCode comparison = Bytes(code);
    bool codeValid = true;
    try {
      TMark::PinCharsToDigits(keyType, comparison);
    } catch (const platform::Exception&) {
      comparison.clear();
      codeValid = false;
    }

    TMark* key = index.ByID(r.ID());
    if (key == nullptr) key = index.StaleByCode(comparison);
    if (ReportBadReference(!index.Duplicate(comparison, keyType, key),
                           "Дублирование паролей в таблице паролей{MyCorePrls}"_w))
      continue;
    if (key == nullptr) {
      key = new TMark();
      keys.SetItem(keys.Grow(1), key);
    }

    key->SetOnChange([this](TMark* k, std::int32_t c, std::int32_t v) {
      if (OnMarkChange) OnMarkChange(k, c, v);
    });
    key->SetKeyType(gType);
    key->SetConfig(r.Config());
    key->SetID(r.ID());
    key->SetIndex(static_cast<std::int32_t>(i) + 1);
    // The key's writes into devices and its device list go to the client
    // services (a hook, when set, takes their place).
    if (OnMarkWriteObject) {
      key->SetWriteObjectHandler([this](model::TRSDevice* d, std::int32_t o, std::int32_t c,
                                        std::int32_t v1, std::int32_t v2) {
        return OnMarkWriteObject ? OnMarkWriteObject(d, o, c, v1, v2) : -1;
      });
    } else if (services_ != nullptr) {
      key->SetWriteObjectHandler([services = services_](model::TRSDevice* d, std::int32_t o,
                                                        std::int32_t c, std::int32_t v1,
                                                        std::int32_t) {
        return services->StoreKeyItemInDevice(d, o, c, v1);
      });
    }
    if (OnMarkBuildDeviceList) {
      key->OnBuildDeviceList = [this](TMark* k) {
        if (OnMarkBuildDeviceList) OnMarkBuildDeviceList(k);
      };
    } else if (services_ != nullptr) {
      key->OnBuildDeviceList = [services = services_](TMark* k) {
        services->AddDevicesHoldingKey(k);
      };
    }
    if (key->BoundObjects) key->BoundObjects->Clear();
    key->Status = 0;
    if (key->SyncItems) key->SyncItems->Clear();

    const std::string additional = devconf::CodeToText(StoredForm(r.CodepAdd()), r.Config(), false)
                                       .substr(0, StoredLength(r.CodepAdd()));
    if (gType != kStoredFormType) {
      // No code byte goes into the report: it names the table only.
      if (!ReportBadReference(codeValid, badCode)) {
        try {
          key->SetCode(Bytes(code));
        } catch (const platform::Exception&) {
          ReportBadReference(false, badCode);
        }
      }
      key->SetCodeBytes(Bytes(additional));
    }
    key->SetValidFrom(r.Start());
    key->SetValidTo(r.Finish());
    index.Claim(key);

    // A key whose level or owner cannot be found keeps its ID and code but
    // nothing that would let it pass as someone's.
    const auto unbound = [key] {
      key->ClearAccessLevel();
      key->SetOwner(nullptr);
      key->ConfigKey = -1;
    };
    TGroupAccess* level = nullptr;
    if (r.GroupId() >= 0) {
      const auto id = IdAt<TAccessLevelRecord>(tables, r.GroupId());
      level = id ? levels.Find(*id) : nullptr;
      if (ReportBadReference(level != nullptr, "Ссылка на несуществующий раздел{MyCorePrls}"_w)) {
        unbound();
        continue;
      }
    }
    if (level != nullptr)
      key->SetAccessLevel(level);
    else
      key->ClearAccessLevel();
    TKesPersonal* owner = nullptr;
    if (r.Owner() >= 0) {
      const auto id = IdAt<TEmployeeRecord>(tables, r.Owner());
      owner = id ? employees.Find(*id) : nullptr;
      if (ReportBadReference(owner != nullptr,
                             "Ссылка на не существующего сотрудника{MyPList}"_w)) {
        unbound();
        continue;
      }
    }
    key->SetOwner(owner);
    key->SetKey(ConfigKey(30, i));
  }

  m.Marks = keys.Items();
  keys.SetItems(m.Marks);
  TModelArrays* arrays = model_.get();
  keys.OnDestroy = [arrays](model::TObjectCollection* sender) {
    arrays->KeysViewDestroyed(sender);
  };
  PostOperation(kOpSetOwnerCollections);
}
}  // namespace kes::core
