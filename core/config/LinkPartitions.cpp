// The linking steps of partitions (tables 5 and 6) and groups of partitions
// (tables 7 and 8): objects found again by ID keep their identity and get
// their records' fields and members afresh.
#include <algorithm>

#include "access/GpRazdel.h"
#include "access/Razdel.h"
#include "core/config/ConfigRecords.h"
#include "core/window/KesCore.h"
#include "core/config/LinkSteps.h"
#include "model/base/OwnerRsObj.h"
#include "model/base/TranslateEvent.h"
#include "model/base/TypeNames.h"
#include "model/devices/Components.h"
#include "model/rs/VideoObjects.h"

namespace kes::core {

namespace {

using link::ConfigKey;

// Kinds of a partition's element link.
constexpr std::int32_t kLinkLoopKind = 3, kLinkOldLoopKind = 0, kLinkOutputKind = 9,
                       kLinkCameraKind = 5;
// Kinds above this are loops of the shell's newer element kinds.
constexpr std::int32_t kLinkLoopKindsAbove = 100;

// The positions of a run first..last that lie inside a table of `length`
// records; empty when last is below first or nothing of the run is inside.
struct TRun {
  std::int64_t First = 0, Last = -1;
  // Part of the run lies outside the table.
  bool Outside = false;
};

TRun RunInside(std::int32_t first, std::int32_t last, std::size_t length) {
  TRun run;
  if (last < first) return run;
  run.First = std::max<std::int64_t>(first, 0);
  run.Last = std::min<std::int64_t>(last, static_cast<std::int64_t>(length) - 1);
  run.Outside = first < 0 || static_cast<std::int64_t>(last) >= static_cast<std::int64_t>(length);
  return run;
}

void ClearSubscriptionsOf(const script::TCoreItems& items) {
  if (!items) return;
  for (auto* item : *items)
    if (item != nullptr) item->ClearSubscriptions();
}

}  // namespace

void TfrmKesCore::LoadRazdels() {
  TModelArrays& m = Model();
  const TConfigTables& tables = ConfigTables();
  ClearSubscriptionsOf(m.Razdels);
  const std::size_t links = tables.Length(6);
  for (std::size_t i = 0; i < RecordCount<TPartitionRecord>(tables); ++i) {
    const auto r = RecordOf<TPartitionRecord>(tables, i);
    if (ReportBadReference(r.ID() >= 1, "Неверный ID у раздела(MyObjects)"_w)) continue;
    auto* partition = link::At<access::TRSrazdel>(m.Razdels, m.IndexOfRazdel(r.ID()));
    if (partition == nullptr) {
      partition = new access::TRSrazdel();
      m.Razdels->push_back(partition);
      partition->SetState(-1);
    }
    link::ClearTranslations(*partition);
    partition->SetID(r.ID());
    partition->ClearZones();
    partition->ClearGroups();
    partition->SetKey(ConfigKey(5, i));
    partition->SetName(r.Name());
    partition->SetGIndex(r.GIndex());
    partition->SetOptions(r.Config());
    InstallLogicalSlots(partition);
    partition->SetComputer(FindWorkplace(r.ComputerID()));

    // Only the positions inside table 6 are walked; the rest of the run is
    // one report for the record, not one per position.
    const TRun run = RunInside(r.FirstLink(), r.LastLink(), links);
    ReportBadReference(!run.Outside, "Не верная ссылка на ШС в массиве разделов(MyObjShls)"_w);
    const bool linked = run.First <= run.Last;
    for (std::int64_t j = run.First; j <= run.Last; ++j) {
      const auto link = RecordOf<TPartitionLinkRecord>(tables, static_cast<std::size_t>(j));
      const std::int32_t kind = link.ItemType();
      if (kind == kLinkLoopKind || kind == kLinkOldLoopKind || kind > kLinkLoopKindsAbove) {
        const auto loopRecord = RecordAt<TLoopRecord>(tables, link.ShleifID());
        if (ReportBadReference(
                loopRecord.has_value(),
                "Не верная ссылка на ШС в массиве соответствий ШС и разделов(MyObjShls)"_w))
          continue;
        auto* loop = link::At<model::TRSShl>(m.Shleifs, m.IndexOfShleif(loopRecord->ID()));
        if (ReportBadReference(loop != nullptr, "ШС не определен, для раздела"_w)) continue;
        if (ReportBadReference(link.ObjectID() == static_cast<std::int64_t>(i),
                               "Не верная ссылка на раздел!{MyObjShls}"_w))
          continue;
        partition->AddZone(loop);
        partition->AddZone(loop->GetParentDevice());
      } else if (kind == kLinkOutputKind) {
        const auto outputRecord = RecordAt<TOutputRecord>(tables, link.ShleifID());
        if (ReportBadReference(
                outputRecord.has_value(),
                "Не верная ссылка на ШС в массиве соответствий ШС и разделов(MyObjShls)"_w))
          continue;
        auto* output = link::At<model::TRSOutKey>(m.OutKeys, m.IndexOfOutKey(outputRecord->ID()));
        if (ReportBadReference(output != nullptr, "Выход не определен, для раздела"_w)) continue;
        if (ReportBadReference(link.ObjectID() == static_cast<std::int64_t>(i),
                               "Не верная ссылка на раздел!{MyObjShls}"_w))
          continue;
        partition->AddZone(output);
        partition->AddZone(output->GetParentDevice());
      } else if (kind == kLinkCameraKind) {
        model::TVideoCam* camera = m.FindVideoCam(link.ShleifID());
        if (ReportBadReference(camera != nullptr,
                               "Неверная ссылка на видеокамеру в массиве MyObjShls"_w))
          continue;
        partition->AddZone(camera);
      }
    }
    if (linked) {
      partition->RefreshState();
    } else {
      partition->SetState(0);
    }
  }
  m.RebuildViews();
  PostOperation(102);
}

void TfrmKesCore::LoadGpRazdels() {
  TModelArrays& m = Model();
  const TConfigTables& tables = ConfigTables();
  ClearSubscriptionsOf(m.GpRazdels);
  const std::size_t links = tables.Length(8);
  for (std::size_t i = 0; i < RecordCount<TGroupRecord>(tables); ++i) {
    const auto r = RecordOf<TGroupRecord>(tables, i);
    if (ReportBadReference(r.ID() >= 1, "Неверный ID у гр. раздела(MyGpObjects)"_w)) continue;
    // A core serves only its own workplace's groups.
    if (coreWorkplaceID_ && r.ComputerID() != *coreWorkplaceID_) continue;
    auto* group = link::At<access::TRSGprazdel>(m.GpRazdels, m.IndexOfGpRazdel(r.ID()));
    if (group == nullptr) {
      group = new access::TRSGprazdel();
      m.GpRazdels->push_back(group);
    }
    group->SetID(r.ID());
    link::ClearTranslations(*group);
    group->SetKey(ConfigKey(7, i));
    group->SetName(r.Name());
    group->SetGIndex(r.GIndex());
    InstallLogicalSlots(group);
    group->SetComputer(FindWorkplace(r.ComputerID()));
    group->RefreshState();
    // The members come from the links alone: a partition taken out of the
    // group must stop getting the group's commands.
    // Both sides let go: the partition would otherwise still pass its
    // states to the group.
    while (group->PartitionCount() > 0) {
      access::TRSrazdel* member = group->GetPartition(0);
      group->RemovePartition(member);
      if (member != nullptr) member->RemoveGroup(group);
    }

    const TRun run = RunInside(r.FirstLink(), r.LastLink(), links);
    ReportBadReference(!run.Outside,
                       "Не верная ссылка на раздел в массиве разделов(MyGpObjCont)"_w);
    bool linked = false;
    for (std::int64_t j = run.First; j <= run.Last; ++j) {
      const auto link = RecordOf<TGroupLinkRecord>(tables, static_cast<std::size_t>(j));
      const auto partitionRecord = RecordAt<TPartitionRecord>(tables, link.ObjID());
      if (ReportBadReference(
              partitionRecord.has_value(),
              "Не верная ссылка на раздел в массиве соответствий разделов и гр. разделов(MyGpObjCont)"_w))
        continue;
      linked = true;
      auto* partition =
          link::At<access::TRSrazdel>(m.Razdels, m.IndexOfRazdel(partitionRecord->ID()));
      if (ReportBadReference(partition != nullptr, "Раздел не определен, для гр.раздела"_w))
        continue;
      if (group->IndexOfPartition(partition) < 0) group->AddPartition(partition);
    }
    if (linked) {
      group->RefreshState();
    } else {
      group->SetState(0);
    }
  }
  m.RebuildViews();
}

}  // namespace kes::core
