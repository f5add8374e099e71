// The access decision for a key at a reader: the key's validity, the
// level's door rights at the reader's doors (time windows, the
// repeated-pass rules), then its partition and group rights at the
// reader's partitions and groups.
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "access/AccessPoint.h"
#include "access/AccessZone.h"
#include "access/GroupAccess.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Readers.h"
#include "access/TimeWindow.h"
#include "model/base/TypeNames.h"

namespace kes::access {

namespace {

// Config bit 15: the key is blocked.
constexpr int32_t kBlockedBit = 0x8000;
// The reader's state while access is blocked there.
constexpr int32_t kReaderBlocked = 25;
// Requests that ask for the doors first.
constexpr int32_t kDoorsRequest = 0;
constexpr int32_t kDoorsRequestToo = 4;
// The repeated-pass rules (the low byte of Antipassback).
constexpr int32_t kRuleStrict = 1;
constexpr int32_t kRulePardoned = 2;
constexpr int32_t kRuleReported = 3;
// Partition and group rights with either of these bits match any request.
constexpr int32_t kArmDisarmBits = 3;

bool OneWay(int32_t direction) {
  return direction == 1 || direction == 2;
}

bool SameZone(const TAccessZone* a, const TAccessZone* b) {
  return a && b && a->GUID() == b->GUID();
}

// The positions of a level's door rights that name any of a reader's
// doors, ascending: the level's list for each door, merged as it is read.
// A reader has a few doors; their cursors stay on the stack up to
// kInlineDoors.
class TNamedRights {
 public:
  TNamedRights(const TGroupAccess& level, const TArrAccessPoint& links) {
    if (links.size() > kInlineDoors) {
      more_.resize(links.size());
      cursors_ = more_.data();
    }
    for (const TAccessPointRight& k : links) {
      if (!k.Door) continue;
      TCursor* const end = cursors_ + count_;
      if (std::find_if(cursors_, end, [&](const TCursor& c) { return c.Door == k.Door; }) != end)
        continue;
      cursors_[count_++] = {k.Door, level.AccessPointRightsOf(k.Door)};
    }
  }
  TNamedRights(const TNamedRights&) = delete;
  TNamedRights& operator=(const TNamedRights&) = delete;

  // The next position; false after the last.
  bool Next(uint32_t& position) {
    TCursor* lowest = nullptr;
    for (TCursor* c = cursors_; c != cursors_ + count_; ++c)
      if (!c->Rest.empty() && (!lowest || c->Rest.front() < lowest->Rest.front())) lowest = c;
    if (!lowest) return false;
    position = lowest->Rest.front();
    lowest->Rest = lowest->Rest.subspan(1);
    return true;
  }

 private:
  static constexpr size_t kInlineDoors = 8;
  struct TCursor {
    const model::TAccessObject* Door = nullptr;
    std::span<const uint32_t> Rest;
  };
  std::array<TCursor, kInlineDoors> inline_{};
  std::vector<TCursor> more_;
  TCursor* cursors_ = inline_.data();
  size_t count_ = 0;
};

}  // namespace

int FindGrantedAccessPointRight(int32_t doorID, int32_t direction, const TArrAutAccessPoint& list) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].Door && list[i].Door->ID() == doorID && list[i].Direction == direction)
      return static_cast<int>(i);
  return -1;
}

int FindGrantedPartitionRight(int32_t objectID, int32_t value, const TArrAuthoritiesObj& list) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].Object && list[i].Object->ID() == objectID && list[i].Value == value)
      return static_cast<int>(i);
  return -1;
}

int32_t TMark::CheckAccess(model::TReaderView* view, int32_t request, int32_t& rightsFlags,
                           model::TArrAuthoritiesObj& partitions,
                           model::TArrAutAccessPoint& doors) {
  int32_t result = 0;
  rightsFlags = 0;
  // One "now" for every test of the decision.
  const TDateTime now = platform::Now();
  auto* reader = dynamic_cast<TReaders*>(view);
  if (!reader) return kAccessNoRights;
  const TDateTime today = platform::DateOf(now);
  if (today < Start || today > Finish) return kAccessOutsideValidity;
  TGroupAccess* level = AccessLevel();
  if (!level) return kAccessNoRights;
  if (Config & kBlockedBit) return kAccessBlocked;
  doors.clear();
  const bool partitionLinks = !reader->PartitionLinks.empty() || !reader->GroupLinks.empty();
  if (!partitionLinks && reader->DoorLinks.empty()) return kAccessNoRights;

  // A grant needs a right: a reader whose doors no right names, without
  // partition links, refuses rather than answering 0 with nothing granted.
  const auto finish = [&](int32_t bits) {
    return bits == 0 && doors.empty() && partitions.empty() ? kAccessNoRights : bits;
  };

  bool doorsAsked =
      (request == kDoorsRequest || request == kDoorsRequestToo) && !reader->DoorLinks.empty();
  // Bits 17..19: the key's door privilege.
  if (doorsAsked && reader->State == kReaderBlocked &&
      ((static_cast<uint32_t>(Config) >> 17) & 7) == 0) {
    if (level->GetAccessPointRightCount() > 0) return kAccessBlocked;
    doorsAsked = false;
  }
  if (doorsAsked) {
    auto* owner = dynamic_cast<TKesPersonal*>(Owner());
    TAccessZone* ownerZone = owner ? owner->AccessZone() : nullptr;
    // Every right's flags count, matched or not.
    rightsFlags = level->AccessPointRightFlags();
    // A right names one door; most of a level's rights name none of the
    // reader's. Only those that name one of its doors are walked, in the
    // level's order: the first of several rights for a door and direction
    // is the one granted.
    TNamedRights named(*level, reader->DoorLinks);
    const TArrAccessPoint& rights = level->AccessPointRights();
    for (uint32_t position; named.Next(position);) {
      const TAccessPointRight& r = rights[position];
      // The working copy of the right's direction: one a window hands back
      // with a pass it allows stays for the right's later links; a refusing
      // window's direction is dropped with the link it refused.
      int32_t direction = r.Direction;
      for (const TAccessPointRight& k : reader->DoorLinks) {
        if (!k.Door || k.Door != r.Door) continue;
        if (OneWay(direction) && direction != k.Direction) continue;
        if (r.TimeWindow) {
          TTimeTarget target{r.Door, static_cast<uint8_t>(direction)};
          if (!static_cast<TTimeWindow*>(r.TimeWindow)->AllowsPass(target, now)) {
            result |= kAccessOutsideTimeWindow;
            continue;
          }
          direction = target.Direction;
        }
        if (OneWay(direction) && direction != k.Direction) continue;

        std::string text;
        TAccessZone* passZone =
            reader->GetPassZone(static_cast<const TAccessPoint*>(k.Door), k.Direction, text);
        if (passZone && ownerZone) {
          const bool in = text == "In" && !SameZone(ownerZone, passZone);
          const bool out = text == "Out" && SameZone(ownerZone, passZone);
          const int32_t rule = r.Antipassback & 0xFF;
          bool skip = false;
          if (rule == kRuleStrict && (in || out)) {
            result |= kAccessRepeatedPass;
            skip = true;
          }
          if (rule == kRulePardoned && (in || out) && owner->DeniedPasses) {
            const TInfoAccessDenied* record = owner->DeniedPasses->FindByZone(passZone);
            if (!record) record = owner->DeniedPasses->FindByZone(ownerZone);
            if (record) {
              result |= kAccessRepeatedPass;
              if (now - record->Time < r.PardonTime) skip = true;
            }
          }
          if (rule == kRuleReported && (in || out)) result |= kAccessRepeatedPass;
          if (skip) continue;
        }
        if (FindGrantedAccessPointRight(k.Door->ID(), k.Direction, doors) >= 0) continue;
        TAccessPointRight granted = k;
        granted.ConfirmID = r.ConfirmID;
        granted.ConfirmID2 = r.ConfirmID2;
        granted.Flags = r.Flags;
        doors.push_back(granted);
      }
    }
    if (!doors.empty()) return result;
  }

  if (!partitionLinks) return finish(result);
  if (result == 0) result = kAccessNoRights;
  // The rights with a window, the group rights first when the reader links
  // groups, then the partition rights when it links partitions: read where
  // they are rather than copied into one list. The groups of that list are
  // matched first, then its partitions.
  const TArrAuthoritiesObj none;
  const TArrAuthoritiesObj& groupRights = reader->GroupLinks.empty() ? none : level->GroupRights;
  const TArrAuthoritiesObj& partitionRights =
      reader->PartitionLinks.empty() ? none : level->PartitionRights;
  for (const int32_t kind : {model::otPartitionGroup, model::otPartition}) {
    const TArrAuthoritiesObj& links =
        kind == model::otPartition ? reader->PartitionLinks : reader->GroupLinks;
    for (const TArrAuthoritiesObj* list : {&groupRights, &partitionRights})
      for (const TAuthoritiesObj& p : *list) {
        if (!p.TimeWindow || !p.Object || p.Object->ObjectType() != kind) continue;
        for (const TAuthoritiesObj& k : links) {
          if (k.Object != p.Object) continue;
          if ((p.Value & request) == 0 && (p.Value & kArmDisarmBits) == 0 && request != 0) continue;
          TTimeTarget target{p.Object, 0};
          if (static_cast<TTimeWindow*>(p.TimeWindow)->AllowsPass(target, now)) {
            if (FindGrantedPartitionRight(p.Object->ID(), p.Value, partitions) < 0)
              partitions.push_back(p);
            result = 0;
          } else if (result != 0) {
            result = kAccessOutsideTimeWindow;
          }
        }
      }
  }
  return finish(result);
}

int32_t TMark::CheckAccess(TReaders* reader, int32_t request, TArrAutAccessPoint& doors,
                           TArrAuthoritiesObj& partitions, int32_t& rightsFlags) {
  return CheckAccess(static_cast<model::TReaderView*>(reader), request, rightsFlags, partitions,
                     doors);
}

}  // namespace kes::access
