// The access decision over many random installations, against a plain walk
// of the rules written out here as they read: every door right against
// every door link with a working copy of the rights, the partition and
// group rights copied into one list and walked twice. The decision itself
// may take any shorter road; its answers (result bits, rights flags, both
// granted lists record by record, in order) must be this walk's.
//
// The installations are small and dense so that the cases meet: several
// rights for one door and direction, doors sharing an ID, windows that hand
// back another direction or refuse at the interval bounds, calendars with
// special days, day masks that miss today, owners in and out of the pass
// zones with old and recent pass-time records, rights without a window or an
// object put straight into the lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/access/AccessClock.h"
#include "tests/access/AccessHome.h"

namespace kes::access {
namespace {

int32_t ReferenceDecision(TMark& key, TReaders* reader, int32_t request, TDateTime now,
                          TArrAutAccessPoint& doors, TArrAuthoritiesObj& partitions,
                          int32_t& rightsFlags) {
  int32_t result = 0;
  rightsFlags = 0;
  if (!reader) return 2;
  const TDateTime today = platform::DateOf(now);
  if (today < key.Start || today > key.Finish) return 0x10;
  TGroupAccess* level = key.AccessLevel();
  if (!level) return 2;
  if (key.Config & 0x8000) return 1;
  doors.clear();
  const bool partitionLinks = !reader->PartitionLinks.empty() || !reader->GroupLinks.empty();
  if (!partitionLinks && reader->DoorLinks.empty()) return 2;
  const auto finish = [&](int32_t bits) {
    return bits == 0 && doors.empty() && partitions.empty() ? 2 : bits;
  };
  const auto oneWay = [](int32_t d) { return d == 1 || d == 2; };

  bool doorsAsked = (request == 0 || request == 4) && !reader->DoorLinks.empty();
  if (doorsAsked && reader->State == 25 && ((static_cast<uint32_t>(key.Config) >> 17) & 7) == 0) {
    if (!level->AccessPointRights().empty()) return 1;
    doorsAsked = false;
  }
  if (doorsAsked) {
    auto* owner = dynamic_cast<TKesPersonal*>(key.Owner());
    auto* ownerZone = owner ? dynamic_cast<TAccessZone*>(owner->AccessZone()) : nullptr;
    TArrAccessPoint working = level->AccessPointRights();
    for (TAccessPointRight& r : working) {
      rightsFlags |= r.Flags;
      for (const TAccessPointRight& k : reader->DoorLinks) {
        if (!k.Door || k.Door != r.Door) continue;
        if (oneWay(r.Direction) && r.Direction != k.Direction) continue;
        if (r.TimeWindow) {
          TTimeTarget target{r.Door, static_cast<uint8_t>(r.Direction)};
          const bool allowed = static_cast<TTimeWindow*>(r.TimeWindow)->AllowsPass(target, now);
          r.Direction = target.Direction;
          if (!allowed) {
            result |= 8;
            continue;
          }
        }
        if (oneWay(r.Direction) && r.Direction != k.Direction) continue;
        std::string text;
        TAccessZone* passZone =
            reader->GetPassZone(static_cast<const TAccessPoint*>(k.Door), k.Direction, text);
        if (passZone && ownerZone) {
          const bool same = ownerZone->GUID() == passZone->GUID();
          const bool broken = (text == "In" && !same) || (text == "Out" && same);
          bool skip = false;
          switch (r.Antipassback & 0xFF) {
            case 1:
              if (broken) {
                result |= 4;
                skip = true;
              }
              break;
            case 2:
              if (broken && owner->DeniedPasses) {
                const TInfoAccessDenied* record = owner->DeniedPasses->FindByZone(passZone);
                if (!record) record = owner->DeniedPasses->FindByZone(ownerZone);
                if (record) {
                  result |= 4;
                  if (now - record->Time < r.PardonTime) skip = true;
                }
              }
              break;
            case 3:
              if (broken) result |= 4;
              break;
            default:
              break;
          }
          if (skip) continue;
        }
        bool held = false;
        for (const TAccessPointRight& g : doors)
          held = held || (g.Door && g.Door->ID() == k.Door->ID() && g.Direction == k.Direction);
        if (held) continue;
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
  if (result == 0) result = 2;
  TArrAuthoritiesObj working;
  if (!reader->GroupLinks.empty())
    for (const TAuthoritiesObj& r : level->GroupRights)
      if (r.TimeWindow) working.push_back(r);
  if (!reader->PartitionLinks.empty())
    for (const TAuthoritiesObj& r : level->PartitionRights)
      if (r.TimeWindow) working.push_back(r);
  if (working.empty()) return finish(result);
  for (const int32_t kind : {model::otPartitionGroup, model::otPartition}) {
    const TArrAuthoritiesObj& links =
        kind == model::otPartition ? reader->PartitionLinks : reader->GroupLinks;
    for (const TAuthoritiesObj& p : working) {
      if (!p.Object || p.Object->ObjectType() != kind) continue;
      for (const TAuthoritiesObj& k : links) {
        if (k.Object != p.Object) continue;
        if ((p.Value & request) == 0 && (p.Value & 3) == 0 && request != 0) continue;
        TTimeTarget target{p.Object, 0};
        if (static_cast<TTimeWindow*>(p.TimeWindow)->AllowsPass(target, now)) {
          bool held = false;
          for (const TAuthoritiesObj& g : partitions)
            held = held || (g.Object && g.Object->ID() == p.Object->ID() && g.Value == p.Value);
          if (!held) partitions.push_back(p);
          result = 0;
        } else if (result != 0) {
          result = 8;
        }
      }
    }
  }
  return finish(result);
}

// One random installation: doors with their zones, partitions, groups,
// windows, a level, a reader, a key and its owner.
struct Installation {
  std::vector<std::unique_ptr<TAccessZone>> zones;
  std::vector<std::unique_ptr<TAccessPoint>> doors;
  std::vector<std::unique_ptr<TRSrazdel>> partitions;
  std::vector<std::unique_ptr<TRSGprazdel>> groups;
  std::vector<std::unique_ptr<TTimeWindow>> windows;
  std::unique_ptr<TGroupAccess> level;
  std::unique_ptr<TReaders> reader;
  std::unique_ptr<TKesPersonal> owner;
  std::unique_ptr<TMark> key;
  // Doors the reader links without following them: they stay.
  std::vector<const TAccessPoint*> unfollowed;

  ~Installation() {
    // The observers go before what they observe.
    if (key) {
      key->SetOwner(nullptr);
      key->SetAccessLevel(nullptr);
    }
    key.reset();
    if (owner) owner->SetAccessZone(nullptr);
    owner.reset();
    reader.reset();
    level.reset();
    for (auto& door : doors) door->FreeControlKeys();
  }
};

class DecisionEquivalenceTest : public ::testing::Test, protected testing::AccessHome {
 protected:
  std::mt19937 random{20261227};

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
  bool Chance(int percent) { return Pick(100) < percent; }
  template <class T>
  T* OneOf(const std::vector<std::unique_ptr<T>>& list) {
    return list.empty() ? nullptr
                        : list[static_cast<size_t>(Pick(static_cast<int>(list.size())))].get();
  }

  std::unique_ptr<TTimeWindow> Window(TDateTime today) {
    auto window = std::make_unique<TTimeWindow>();
    if (Chance(40)) {
      // A calendar that names days, mostly leaving the weekday.
      std::string calendar(TTimeWindow::kCalendarBytes, '\xFF');
      for (char& byte : calendar)
        if (Chance(20)) byte = static_cast<char>(Pick(256));
      std::vector<TDateTime> special;
      if (Chance(50)) special.push_back(today);
      if (Chance(30)) special.push_back(today + 1 + Pick(30));
      window->LoadCalendar(calendar, special);
    }
    const int intervals = Pick(4);
    for (int i = 0; i < intervals; ++i) {
      TTimeCont* interval = window->GetInterval(i + 1);
      interval->SetID(i + 1);
      const int from = Pick(25);
      interval->SetStart(from / 24.0);
      // Finishes of a day or more pass every time after the start; some end
      // before they begin (across midnight), which never passes.
      interval->SetFinish(Chance(25) ? 1.0 + Pick(24) / 24.0 : Pick(25) / 24.0);
      interval->SetDays(Chance(50) ? 0xFFFF : Pick(0x10000));
      interval->SetDaysMode(static_cast<int32_t>(static_cast<uint32_t>(Pick(4)) << 30));
    }
    return window;
  }

  std::unique_ptr<Installation> Build(TDateTime now) {
    const TDateTime today = platform::DateOf(now);
    auto in = std::make_unique<Installation>();
    for (int i = 0; i < 3; ++i) in->zones.push_back(testing::Zone(i + 1));
    const int doorCount = 1 + Pick(4);
    for (int i = 0; i < doorCount; ++i) {
      auto door = std::make_unique<TAccessPoint>();
      // Two doors may share an ID: granted records are told apart by it.
      door->SetID(Chance(15) ? 100 : 100 + i);
      door->SetMode(Pick(4));
      if (Chance(85)) {
        door->GetControlKeys()->SetZone1(Chance(90) ? OneOf(in->zones) : nullptr);
        door->GetControlKeys()->SetZone2(Chance(90) ? OneOf(in->zones) : nullptr);
      }
      in->doors.push_back(std::move(door));
    }
    for (int i = 0; i < 1 + Pick(3); ++i) {
      in->partitions.push_back(std::make_unique<TRSrazdel>());
      in->partitions.back()->SetID(Chance(15) ? 7 : 7 + i);
    }
    for (int i = 0; i < Pick(3); ++i) {
      in->groups.push_back(std::make_unique<TRSGprazdel>());
      in->groups.back()->SetID(Chance(15) ? 7 : 20 + i);
    }
    for (int i = 0; i < 1 + Pick(4); ++i) in->windows.push_back(Window(today));

    in->level = std::make_unique<TGroupAccess>();
    in->level->SetID(Chance(10) ? 2 : 3);
    const int doorRights = Pick(9);
    for (int i = 0; i < doorRights; ++i) {
      TAccessRightSource s;
      s.ID = i + 1;
      s.Config = Chance(5) ? 5 : Pick(4);
      s.Antipassback = Chance(40) ? Pick(4) : Pick(0x400);
      s.PardonTime = Pick(5) / 24.0;
      s.ConfirmID = Pick(3);
      s.ConfirmID2 = Pick(3);
      s.Flags = Pick(8);
      TAccessPoint* door = OneOf(in->doors);
      TTimeWindow* window = OneOf(in->windows);
      if (Chance(70)) {
        in->level->AddPartitionRight(door, s, window, Chance(50) ? 11 : 12);
      } else {
        // Straight into the list: several rights for one door and
        // direction, a right without a window or without a door.
        in->level->AppendAccessPointRight({s.ID, Chance(10) ? nullptr : door, s.Config,
                                           Chance(15) ? nullptr : window, s.Antipassback,
                                           s.PardonTime, s.ConfirmID, s.ConfirmID2, s.Flags});
      }
    }
    const int logicalRights = Pick(7);
    for (int i = 0; i < logicalRights; ++i) {
      const bool group = !in->groups.empty() && Chance(40);
      model::TCoreKesObj* object =
          group ? static_cast<model::TCoreKesObj*>(OneOf(in->groups)) : OneOf(in->partitions);
      TAccessRightSource s;
      s.Config = Chance(30) ? Pick(4) : Pick(256);
      s.ConfirmID = Pick(3);
      s.Flags = Pick(4);
      TTimeWindow* window = OneOf(in->windows);
      if (Chance(75)) {
        in->level->AddPartitionRight(object, s, window, 12);
      } else {
        // Rights a copy of the lists leaves out (no window) and twins. The
        // level does not follow what these name: their window is the first,
        // which stays.
        TAuthoritiesObj r{Chance(10) ? nullptr : object,
                          s.Config,
                          Chance(30) ? nullptr : in->windows.front().get(),
                          0,
                          0,
                          s.ConfirmID,
                          0,
                          s.Flags};
        (group ? in->level->GroupRights : in->level->PartitionRights).push_back(r);
      }
    }

    in->reader = std::make_unique<TReaders>();
    in->reader->State = Chance(25) ? 25 : 30;
    const int doorLinks = Pick(4);
    for (int i = 0; i < doorLinks; ++i) {
      TAccessPoint* door = OneOf(in->doors);
      const int32_t direction = Pick(3);
      if (Chance(80))
        in->reader->SetLink(door, direction);
      else {
        // A second link to a door, which SetLink would merge.
        in->reader->DoorLinks.push_back({Pick(9), door, direction});
        in->unfollowed.push_back(door);
      }
    }
    for (auto& partition : in->partitions)
      if (Chance(40)) in->reader->SetLink(partition.get(), Pick(4));
    for (auto& group : in->groups)
      if (Chance(40)) in->reader->SetLink(group.get(), Pick(4));

    in->owner = std::make_unique<TKesPersonal>();
    in->key = std::make_unique<TMark>();
    int32_t config = Pick(8) << 17;
    if (Chance(5)) config |= 0x8000;
    in->key->SetConfig(config);
    in->key->SetValidFrom(today - (Chance(90) ? 1 + Pick(30) : -1));
    in->key->SetValidTo(today + (Chance(90) ? Pick(30) : -1));
    if (Chance(95)) in->key->SetAccessLevel(in->level.get());
    if (Chance(85)) in->key->SetOwner(in->owner.get());
    if (Chance(75)) in->owner->SetAccessZone(OneOf(in->zones));
    if (Chance(50)) {
      in->owner->DeniedPasses = std::make_unique<TCollectInfoAccessDenied>();
      for (int i = 0; i < Pick(3); ++i)
        in->owner->DeniedPasses->FindOrAdd(nullptr, OneOf(in->zones))
            ->SetTime(now - Pick(6) / 24.0);
    }
    return in;
  }

  // One change of the level's rights after it was asked: a right added,
  // replaced or appended, the rights for a door removed, a door or a
  // window gone.
  void Change(Installation& in) {
    TGroupAccess& level = *in.level;
    TAccessPoint* door = OneOf(in.doors);
    switch (Pick(7)) {
      case 0: {
        TAccessRightSource s;
        s.ID = 50 + Pick(10);
        s.Config = Pick(4);
        s.Flags = Pick(16);
        s.ConfirmID = Pick(3);
        level.AddPartitionRight(door, s, OneOf(in.windows), Chance(50) ? 11 : 12);
        break;
      }
      case 1:
        level.AppendAccessPointRight({60, door, Pick(4), OneOf(in.windows), Pick(4), 0, 1, 0, 8});
        break;
      case 2:
        level.RemoveRightsFor(door);
        break;
      case 3:
        level.RemoveAccessPointRight(door, Pick(4));
        break;
      case 4:
        if (in.doors.size() > 1 &&
            std::find(in.unfollowed.begin(), in.unfollowed.end(), door) == in.unfollowed.end())
          std::erase_if(in.doors, [door](const auto& d) { return d.get() == door; });
        break;
      case 5:
        if (in.windows.size() > 1)
          in.windows.erase(in.windows.begin() + 1 + Pick(static_cast<int>(in.windows.size()) - 1));
        break;
      default:
        if (Chance(20)) level.ClearAccessPointRights();
        break;
    }
  }
};

void ExpectSameDoors(const TArrAutAccessPoint& got, const TArrAutAccessPoint& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].ID, want[i].ID);
    EXPECT_EQ(got[i].Door, want[i].Door);
    EXPECT_EQ(got[i].Direction, want[i].Direction);
    EXPECT_EQ(got[i].TimeWindow, want[i].TimeWindow);
    EXPECT_EQ(got[i].Antipassback, want[i].Antipassback);
    EXPECT_EQ(got[i].PardonTime, want[i].PardonTime);
    EXPECT_EQ(got[i].ConfirmID, want[i].ConfirmID);
    EXPECT_EQ(got[i].ConfirmID2, want[i].ConfirmID2);
    EXPECT_EQ(got[i].Flags, want[i].Flags);
  }
}

void ExpectSamePartitions(const TArrAuthoritiesObj& got, const TArrAuthoritiesObj& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Object, want[i].Object);
    EXPECT_EQ(got[i].Value, want[i].Value);
    EXPECT_EQ(got[i].TimeWindow, want[i].TimeWindow);
    EXPECT_EQ(got[i].ConfirmID, want[i].ConfirmID);
    EXPECT_EQ(got[i].Flags, want[i].Flags);
  }
}

TEST_F(DecisionEquivalenceTest, RandomInstallationsAnswerAsThePlainWalk) {
  constexpr int kInstallations = 3000;
  const int32_t requests[] = {0, 4, -1, 1, 2, 8, 64, 255};
  int granted = 0, refused = 0;
  for (int n = 0; n < kInstallations; ++n) {
    SCOPED_TRACE("installation " + std::to_string(n));
    // Dates over two years, a leap year among them; times on the hour meet
    // the intervals' strict bounds.
    const int year = 2027 + Pick(2);
    const int month = 1 + Pick(12), day = 1 + Pick(platform::DaysInMonth(year, month));
    clock.now = testing::At(year, month, day, Pick(24), Chance(40) ? 0 : Pick(60));
    auto in = Build(clock.now);
    // Asked, changed and asked again: what the level keeps for its
    // questions follows every change of its rights.
    for (int round = 0; round < 3; ++round)
      for (const int32_t request : requests) {
        SCOPED_TRACE("request " + std::to_string(request));
        TArrAutAccessPoint doors, wantDoors;
        TArrAuthoritiesObj partitions, wantPartitions;
        int32_t flags = -1, wantFlags = -1;
        const int32_t want = ReferenceDecision(*in->key, in->reader.get(), request, clock.now,
                                               wantDoors, wantPartitions, wantFlags);
        const int32_t got =
            in->key->CheckAccess(in->reader.get(), request, doors, partitions, flags);
        ASSERT_EQ(got, want);
        ASSERT_EQ(flags, wantFlags);
        ExpectSameDoors(doors, wantDoors);
        ExpectSamePartitions(partitions, wantPartitions);
        if (HasFailure()) return;
        (doors.empty() && partitions.empty() ? refused : granted)++;
        if (request == requests[std::size(requests) - 1]) Change(*in);
      }
  }
  // The installations reach both answers often enough to mean something.
  EXPECT_GT(granted, kInstallations);
  EXPECT_GT(refused, kInstallations);
}

}  // namespace
}  // namespace kes::access
