// The last steps of the configuration load and two early ones: video
// systems and cameras, scenarios, the event replies that start scenarios on
// objects' events, and the per-object event renames.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "access/RSScripts.h"
#include "core/config/ConfigRecords.h"
#include "core/config/LinkSteps.h"
#include "core/window/KesCore.h"
#include "model/base/Collections.h"
#include "model/params/EncryptedFile.h"
#include "model/rs/VideoObjects.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "script/RenameCollectEvent.h"
#include "script/TypeElement.h"

namespace kes::core {

namespace {

using link::At;
using link::ConfigKey;
using link::FirstWithID;
using model::TCoreKesObj;

// The scenario table.
constexpr std::int32_t kScriptTable = TConfigTables::kScriptTable;
// Bit 0 of a scenario's Config: disabled.
constexpr std::int32_t kScriptDisabled = 1;
// The state kind of cameras.
constexpr std::int32_t kCameraStateKind = model::TVideoCam::kCameraType;

// The ID of the record at `position` of the view's table; none outside it.
template <class View>
std::optional<std::int32_t> IdAt(const TConfigTables& tables, std::int64_t position) {
  // An empty result means a bad position, which LoadEventReplies reports; an ID of -1 is a real
  // result that it passes over quietly.
  if (auto record = RecordAt<View>(tables, position)) return record->ID();
  return std::nullopt;
}

}  // namespace

// --- Video systems (38) and cameras (37) ------------------------------------------------

void TfrmKesCore::LoadVideoSysts() {
  // The array is rebuilt with one slot per record, so positions in the array and in the table
  // agree. A rejected record leaves its slot null, which is why later walks test each item.
  TModelArrays& m = *model_;
  const TConfigTables& tables = ConfigTables();
  const std::size_t n = RecordCount<TVideoSystemRecord>(tables);
  // The slots are overwritten: the device set-up freed the previous
  // objects when the transfer carried the devices. Any still here are
  // freed rather than left unowned.
  if (!m.VideoSystems->empty()) m.ClearVideoSystems();
  m.VideoSystems->assign(n, nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = RecordOf<TVideoSystemRecord>(tables, i);
    // Zero is accepted as an ID; only negative ones are rejected.
    if (ReportBadReference(r.ID() >= 0, "Неверная ссылка на видеосистему (MyVideoSyst)"_w))
      continue;
    auto* system = new model::TVideoSyst();
    (*m.VideoSystems)[i] = system;
    system->SetID(r.ID());
    system->ComputerID = r.ComputerID();
    // Looked up when asked: the computer list may come after the load.
    system->OnFindComputer = [this](std::int32_t id) -> script::TAbstractRSObj* {
      // The callback captures this window object, so it must not be called after the window is
      // gone. An unknown ID gives null.
      return FindWorkplace(id);
    };
    system->VinspType = r.VinspType();
    system->SetIndex(r.GIndex());
    system->SetName(r.Name());
    system->SetKey(ConfigKey(38, i));
    InstallOwnerEventSlot(system);
  }
  // The views must cover the new array before any camera is given the video system view below.
  m.RebuildViews();
  // The cameras look their video systems up in the new collection.
  for (auto* item : *m.VideoCams)
    if (auto* camera = dynamic_cast<model::TVideoCam*>(item))
      camera->VideoSystems = m.VideoSystemsView();
}

// Rebuilds the cameras with one slot per record and ties them to their video systems in both
// directions. A camera joins a system's list only if that system already exists, so the video
// systems have to be loaded first.
void TfrmKesCore::LoadVideoCams() {
  TModelArrays& m = *model_;
  const TConfigTables& tables = ConfigTables();
  const std::size_t n = RecordCount<TCameraRecord>(tables);
  if (!m.VideoCams->empty()) m.ClearVideoCams();
  m.VideoCams->assign(n, nullptr);
  // The views are refreshed over the new, still empty slots, because the loop below already hands
  // them to cameras and systems.
  m.RebuildViews();
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = RecordOf<TCameraRecord>(tables, i);
    if (ReportBadReference(r.ID() >= 0, "Неверная ссылка на видеокамеру (MyVideo)"_w)) continue;
    auto* camera = new model::TVideoCam();
    (*m.VideoCams)[i] = camera;
    camera->SetID(r.ID());
    // A camera sits on no line: its address is its ID, sign-extended.
    camera->SetAddress(static_cast<std::uint64_t>(static_cast<std::int64_t>(r.ID())));
    camera->SetName(r.Name());
    camera->SetIndex(r.CameraIndex());
    camera->SetKey(ConfigKey(37, i));
    camera->Value202 = r.Value202();
    camera->Value222 = r.Value222();
    camera->CameraMode = r.CameraMode();
    camera->VideoSystemID = r.VideoSystemID();
    camera->CameraState = r.CameraState();
    camera->VideoSystems = m.VideoSystemsView();
    // A CameraState of -1 enters the state list as 0, while the camera's own CameraState field
    // keeps the -1; other values are the same in both.
    camera->States().AddState(kCameraStateKind, r.ID(), platform::Now(),
                              r.CameraState() == -1 ? 0 : r.CameraState());
    InstallOwnerEventSlot(camera);
    // An unknown video system is not reported: the camera stays in the array and keeps the
    // VideoSystemID, but is in no system's list.
    if (auto* system =
            At<model::TVideoSyst>(m.VideoSystems, m.IndexOfVideoSystem(r.VideoSystemID()))) {
      system->AddCameraID(r.ID());
      system->Cameras = m.VideoCamsView();
    }
  }
  // Refreshed again now that the slots are filled; the loop below then gives this view to all
  // systems, including those that got no camera.
  m.RebuildViews();
  // Every video system's look-ups go to the collection over the new array.
  for (auto* item : *m.VideoSystems)
    if (auto* system = dynamic_cast<model::TVideoSyst*>(item)) system->Cameras = m.VideoCamsView();
}

// --- Scenarios (31) ---------------------------------------------------------------------

void TfrmKesCore::LoadScripts() {
  // Merges by ID: a known scenario is updated in place, a new one is appended, and one that is no
  // longer in the table stays in the array.
  TModelArrays& m = *model_;
  if (m.ScriptsView() == nullptr)
    m.SetScriptsView(std::make_unique<model::TRSScriptCollection>(m.Scripts));
  for (const TCoreScripts& r : ConfigTables().Scripts()) {
    // The search covers scenarios appended earlier in this same loop, so a second record with the
    // same ID updates the first one's object and adds none.
    auto* scenario = FirstWithID<access::TRSScripts>(m.Scripts, r.ID);
    if (scenario == nullptr) {
      scenario = new access::TRSScripts();
      m.Scripts->push_back(scenario);
    }
    scenario->SetID(r.ID);
    scenario->SetName(r.Name);
    scenario->Flags = r.Config;
    // The record holds the text in its XML form, and the scenario gets it converted;
    // LoadEventReplies converts the same content for its subscriptions.
    scenario->SetScriptText(model::TConvertTextAndXML::XMLToText(r.Content));
    InstallOwnerEventSlot(scenario);
  }
  // Set after the loop, when the appended scenarios are in the array.
  m.ScriptsView()->SetItems(m.Scripts);
  // The index is the array position plus one, so the first scenario gets 1. An empty slot still
  // uses up its number.
  for (std::size_t i = 0; i < m.Scripts->size(); ++i)
    if (auto* scenario = (*m.Scripts)[i]) scenario->SetIndex(static_cast<std::int32_t>(i) + 1);
}

// --- Event replies (32) -----------------------------------------------------------------

void TfrmKesCore::LoadEventReplies() {
  // Each record turns into one subscription, put on one object chosen by Source. Subscriptions are
  // only added here, so those of an earlier load must have been cleared before, as LoadRazdels and
  // LoadGpRazdels do for theirs.
  TModelArrays& m = *model_;
  const TConfigTables& tables = ConfigTables();
  const auto& scripts = tables.Scripts();

  for (std::size_t i = 0; i < RecordCount<TEventReplyRecord>(tables); ++i) {
    const auto r = RecordOf<TEventReplyRecord>(tables, i);
    // Despite its name, ScriptID is a position in the scenario table; the scenario's real ID is
    // read from the record found there.
    if (ReportBadReference(IsPosition(r.ScriptID(), scripts.size()),
                           "Не верная ссылка на сценарий, в MyEvReply"_w))
      continue;
    const TCoreScripts& s = scripts[static_cast<std::size_t>(r.ScriptID())];
    // A disabled scenario gets no subscription at all: a Config of 5 has bit 0 set and is skipped,
    // 4 is not.
    if ((s.Config & kScriptDisabled) != 0) continue;
    // A unit of -1 names no object, which is not an error.
    if (r.UnitID() == -1) continue;

    script::TEvRunningScript subscription;
    subscription.EventNumber = r.EventType();
    // The ID and, below, the table position are both stored, since they are different numbers: the
    // scenario at position 0 may have the ID 12.
    subscription.ScriptID = s.ID;
    subscription.Kind = kScriptTable;
    subscription.ScriptPosition = r.ScriptID();
    subscription.RelatedType = r.DataType();
    subscription.RelatedID = r.Data();
    subscription.Script.Name = s.Name;
    subscription.Script.Text = model::TConvertTextAndXML::XMLToText(s.Content);
    subscription.Key = r.ID();

    // The object of a position in its table: none for a record with ID -1;
    // a position outside the table, or an ID no object has, is reported.
    const auto byPosition = [&](std::optional<std::int32_t> id, auto lookup,
                                const script::TCoreItems& items, std::string_view text) {
      if (id && *id == -1) return;
      // The search by ID runs only when the position was valid; otherwise the object stays null
      // and the next line reports it.
      script::TAbstractRSObj* object =
          id ? At<script::TAbstractRSObj>(items, lookup(*id)) : nullptr;
      if (ReportBadReference(object != nullptr, text)) return;
      object->AddSubscription(subscription);
    };
    // The object of an ID.
    const auto byID = [&](script::TAbstractRSObj* object, std::string_view text) {
      if (ReportBadReference(object != nullptr, text)) return;
      object->AddSubscription(subscription);
    };
    // For most sources this is a position in the object's table. For cameras (5), workplaces (14)
    // and video systems (25) it is the object's ID itself.
    const std::int32_t unit = r.UnitID();
    switch (r.Source()) {
      case 2:
        byPosition(
            IdAt<TPartitionRecord>(tables, unit),
            [&](std::int32_t id) { return m.IndexOfRazdel(id); }, m.Razdels,
            "Не верная ссылка на раздел в массиве{MyEvReply}"_w);
        break;
      case 3:
        byPosition(
            IdAt<TLoopRecord>(tables, unit), [&](std::int32_t id) { return m.IndexOfShleif(id); },
            m.Shleifs, "Не верная ссылка на ШС в массиве{MyEvReply}"_w);
        break;
      case 4:
        byPosition(
            IdAt<TDeviceRecord>(tables, unit), [&](std::int32_t id) { return m.IndexOfDevice(id); },
            m.Devices, "Не верная ссылка на ус-во в массиве{MyEvReply}"_w);
        break;
      case 5:
        byID(m.FindVideoCam(unit), "Не верная ссылка на Видеокамеру в массиве{MyEvReply}"_w);
        break;
      case 8:
        byPosition(
            IdAt<TReaderRecord>(tables, unit), [&](std::int32_t id) { return m.IndexOfReader(id); },
            m.Readers, "Не верная ссылка на считыватель{MyEvReply}"_w);
        break;
      case 9:
        byPosition(
            IdAt<TOutputRecord>(tables, unit), [&](std::int32_t id) { return m.IndexOfOutKey(id); },
            m.OutKeys, "Не верная ссылка на реле в массиве{MyEvReply}"_w);
        break;
      case 11:
        byPosition(
            IdAt<TAccessZoneRecord>(tables, unit),
            [&](std::int32_t id) { return m.IndexOfAccessZone(id); }, m.AccessZones,
            "Не верная ссылка на зону доступа{MyEvReply}"_w);
        break;
      case 14:
        // A workplace this core does not know is not an error of the table.
        if (m.WorkPlaces != nullptr)
          if (script::TAbstractRSObj* place = m.WorkPlaces->FindByID(unit))
            place->AddSubscription(subscription);
        break;
      case 17:
        byPosition(
            IdAt<TGroupRecord>(tables, unit),
            [&](std::int32_t id) { return m.IndexOfGpRazdel(id); }, m.GpRazdels,
            "Не верная ссылка на группу разделов{MyEvReply}"_w);
        break;
      case 25:
        byID(At<script::TAbstractRSObj>(m.VideoSystems, m.IndexOfVideoSystem(unit)),
             "Не верная ссылка на видеосистему в массиве{MyEvReply}"_w);
        break;
      default:
        // An unlisted source is ignored without a report.
        break;
    }
  }
}

// --- Event renames (36) -----------------------------------------------------------------

void TfrmKesCore::LoadEventRenames() {
  // Each record is matched to an object, to an event in that object's event group and to a
  // replacement description. The message sent below is handled before SendMessage returns, so the
  // workplaces' types are bound by the time the records are walked.
  TModelArrays& m = *model_;
  const TConfigTables& tables = ConfigTables();
  // The workplaces bind their element types first, so that their renames
  // find an event group.
  if (Handle() != 0) platform::SendMessage(Handle(), WM_CORE_OPERATION, kOpBindWorkPlaceTypes);

  // The ID is looked up among the live objects for each kind, unlike LoadEventReplies, where many
  // units are table positions. An unlisted kind or an unknown ID gives null.
  const auto objectOf = [&](std::int32_t kind, std::int32_t id) -> script::TAbstractRSObj* {
    const auto in = [&](const script::TCoreItems& items, int position) {
      return At<script::TAbstractRSObj>(items, position);
    };
    switch (kind) {
      case 2:
        return in(m.Razdels, m.IndexOfRazdel(id));
      case 3:
        return in(m.Shleifs, m.IndexOfShleif(id));
      case 4:
        return in(m.Devices, m.IndexOfDevice(id));
      case 5:
        return m.FindVideoCam(id);
      case 6:
        return in(m.Marks, m.IndexOfMark(id));
      case 7:
        return in(m.GroupAccesses, m.IndexOfGroupAccess(id));
      case 8:
        return in(m.Readers, m.IndexOfReader(id));
      case 9:
        return in(m.OutKeys, m.IndexOfOutKey(id));
      case 11:
        return in(m.AccessZones, m.IndexOfAccessZone(id));
      case 12:
        return in(m.AccessPoints, m.IndexOfAccessPoint(id));
      case 14:
        return m.WorkPlaces == nullptr ? nullptr : m.WorkPlaces->FindByID(id);
      case 16:
        return in(m.Ports, m.IndexOfPort(id));
      case 17:
        return in(m.GpRazdels, m.IndexOfGpRazdel(id));
      case 20:
        return in(m.Personals, m.IndexOfPersonal(id));
      case 25:
        return in(m.VideoSystems, m.IndexOfVideoSystem(id));
      default:
        return nullptr;
    }
  };

  // May be null when no descriptions are loaded; then no record finds a description and no rename
  // is added.
  script::TEventCollection* descriptions = EventDescriptions();
  for (std::size_t i = 0; i < RecordCount<TEventRenameRecord>(tables); ++i) {
    const auto r = RecordOf<TEventRenameRecord>(tables, i);
    auto* object = dynamic_cast<script::TAbstractCoreObject*>(objectOf(r.ItemType(), r.ItemId()));
    // The tests run from left to right, each guarding the next: the object, its bound element
    // type, that type's event group, and the object's rename list. An object lacking one of them
    // is skipped without a report.
    if (object == nullptr || object->BoundElement() == nullptr ||
        object->BoundElement()->EventGroup() == nullptr || object->RenameList() == nullptr)
      continue;
    // The event to rename is searched for in the object's own group, the replacement among all
    // descriptions. With ItemEvent 5 and EventId 130, the group's event 5 is paired with
    // description 130 for this object alone.
    script::TEvent* member = object->BoundElement()->EventGroup()->FindMember(r.ItemEvent());
    script::TEvent* description =
        descriptions == nullptr ? nullptr : descriptions->FindEvent(r.EventId());
    // Both ends must exist; a half-resolved pair is dropped without a report.
    if (member != nullptr && description != nullptr)
      object->RenameList()->AddRename(member, description);
  }
}

}  // namespace kes::core
