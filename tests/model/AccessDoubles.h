// Stand-ins for the access folder's classes: a key that matches codes byte
// for byte, a partition that records its commands, an object that a lookup
// by address may answer, and the creators of the find-or-create list.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "model/base/AccessObjects.h"
#include "model/devices/Components.h"

namespace kes::model::testing {

// A key whose access decision the test scripts per (reader, request); it
// logs the decisions asked. Its waits follow the two-stage pass rules:
// Begin starts one for a right with confirming levels or Flags bit 0, or
// for a key with an additional code; a door pass replaces a running wait,
// a partition wait is refused while one runs.
class FakeMark : public TMark {
 public:
  // The defaults are the answer to a request nobody scripted: no rights, no flags and empty lists.
  struct TDecision {
    int32_t Result = kNoRights;
    int32_t Flags = 0;
    TArrAuthoritiesObj Partitions;
    TArrAutAccessPoint Doors;
  };
  struct TCall {
    const TReaderView* Reader;
    int32_t Request;
  };
  // The pass wait, 20 seconds.
  static constexpr int32_t kWait = 20;

  bool MatchesCode(const std::vector<uint8_t>& code) const override { return code == Code; }
  void SetOwner(TKesPersonal* owner) { SetOwnerReference(owner); }
  void SetLevel(TCoreKesObj* level) { SetLevelReference(level); }
  int32_t KeyConfig() const override { return Config; }

  // The answer at the reader for the request (any reader: nil).
  void Script(const TReaderView* reader, int32_t request, TDecision decision) {
    // A second call for the same reader and request replaces the first decision.
    decisions_[{reader, request}] = std::move(decision);
  }
  int32_t CheckAccess(TReaderView* reader, int32_t request, int32_t& rightsFlags,
                      TArrAuthoritiesObj& partitions, TArrAutAccessPoint& doors) override {
    // The call is logged before the lookup, so requests without a scripted answer are recorded
    // too.
    Calls.push_back({reader, request});
    auto it = decisions_.find({reader, request});
    // An entry for this very reader wins over the one for any reader. With request 3 scripted for
    // nullptr and for reader A, A gets its own decision and reader B gets the one under nullptr.
    if (it == decisions_.end()) it = decisions_.find({nullptr, request});
    // This needs a name because d refers to it until the end of the method.
    const TDecision none;
    const TDecision& d = it == decisions_.end() ? none : it->second;
    rightsFlags = d.Flags;
    partitions = d.Partitions;
    doors = d.Doors;
    return d.Result;
  }
  bool BeginPassConfirmation(const TAccessPointRight& right, TReaderView* reader, uint8_t& awaiting,
                             uint8_t) override {
    awaiting = 0;
    if (!reader) return false;
    // Going through the reset, rather than overwriting PendingPass, also ends the waits of the
    // linked keys. The old wait is gone even if Begin then finds nothing to confirm and returns
    // false.
    if (PendingPass.Stage) ResetPassConfirmation();
    return Begin(TPendingPass::kDoorPass, right.ConfirmID, right.ConfirmID2, right.Flags,
                 right.Door, right.Direction, reader, awaiting);
  }
  bool BeginPassConfirmationStage2(const TAuthoritiesObj& right, TReaderView* reader,
                                   uint8_t& awaiting, uint8_t, int32_t mode) override {
    awaiting = 0;
    // A refusal leaves the running wait as it was, with awaiting at 0.
    if (!reader || PendingPass.WaitTicks != 0) return false;
    return Begin(TPendingPass::kPartitionRight, right.ConfirmID, right.ConfirmID2, right.Flags,
                 right.Object, mode, reader, awaiting);
  }
  // Linked keys may point back at each other, so resetting_ stops the recursion. If A and B are
  // linked both ways, resetting A calls B, which calls A again and returns at the guard; Resets is
  // then 2 for A and 1 for B. PendingPass is cleared last because it holds the links being
  // followed.
  void ResetPassConfirmation() override {
    ++Resets;
    if (resetting_) return;
    resetting_ = true;
    for (TMark* linked : {PendingPass.LinkedKey1, PendingPass.LinkedKey2})
      if (linked) linked->ResetPassConfirmation();
    PendingPass = {};
    resetting_ = false;
  }
  // Sets the remaining wait to the given seconds here and in the linked keys, with updating_
  // ending a circle of links. A key that isn't waiting returns false and stays that way, so this
  // can't start a wait.
  bool UpdatePassWait(int32_t seconds) override {
    if (updating_ || PendingPass.WaitTicks == 0) return false;
    updating_ = true;
    PendingPass.WaitTicks = seconds;
    for (TMark* linked : {PendingPass.LinkedKey1, PendingPass.LinkedKey2})
      if (linked) linked->UpdatePassWait(seconds);
    updating_ = false;
    return true;
  }
  // Counts down; at 0 the wait ends (the notices of an expiry are the
  // access folder's, not looked at here).
  void PassWaitTick() override {
    // Counts each call, also when no wait is running, so a test can see that the key was ticked at
    // all.
    ++Ticks;
    if (PendingPass.WaitTicks <= 0) return;
    if (--PendingPass.WaitTicks == 0) PendingPass = {};
  }
  // The visited set lives for one query, so each key is examined at most once even when the links
  // form a circle.
  bool IsConfirmedBy(const TMark* other) const override {
    std::set<const TMark*> visited;
    return ConfirmedBy(*this, other, visited);
  }
  // Only a wait for a partition right yields the packet; a door pass or no wait gives an empty
  // string.
  std::string BuildPassPacket(TReaderView*) const override {
    return PendingPass.Stage == TPendingPass::kPartitionRight ? PassPacket : std::string();
  }

  int32_t Config = 0;
  std::vector<TCall> Calls;
  std::string PassPacket;
  int Resets = 0;
  int Ticks = 0;

 private:
  // Starts a wait if there is something to confirm. Otherwise it returns false and leaves
  // PendingPass untouched, with awaiting at the 0 its callers set. The links to other keys are not
  // set here.
  bool Begin(uint8_t stage, int32_t confirm, int32_t confirm2, int32_t flags, TCoreKesObj* target,
             int32_t direction, TReaderView* reader, uint8_t& awaiting) {
    const bool code = !AdditionalCode.empty();
    if (confirm < 1 && confirm2 < 1 && !code && !(flags & 1)) return false;
    // A key without a level stores 0, which ConfirmedBy takes as needing no confirmation.
    PendingPass.OwnLevelID = Level() ? Level()->ID() : 0;
    PendingPass.ConfirmID = confirm;
    PendingPass.ConfirmID2 = confirm2;
    PendingPass.Stage = stage;
    // Two confirming levels take precedence over the flag. Levels 5 and 6 give 3 whatever the
    // flags; level 5 alone gives 4 with bit 0 set and 1 without it; an additional code alone also
    // gives 1.
    PendingPass.Awaiting = confirm >= 1 && confirm2 >= 1 ? 3 : (flags & 1) ? 4 : 1;
    PendingPass.CodeOutstanding = code ? 1 : 0;
    PendingPass.Target = target;
    PendingPass.WaitTicks = kWait;
    PendingPass.Reader = reader;
    PendingPass.Direction = direction;
    awaiting = PendingPass.Awaiting;
    return true;
  }
  // Asks whether k confirms the wait of w, or of a key linked to it. A key already visited answers
  // false, which ends a circle of links without hiding a match elsewhere.
  static bool ConfirmedBy(const TMark& w, const TMark* k, std::set<const TMark*>& visited) {
    if (!k || !visited.insert(&w).second) return false;
    const TPendingPass& p = w.PendingPass;
    if (p.OwnLevelID < 1) return true;
    // The direct case: w waits for level 5 and k has level 5.
    if (k->Level() && (k->Level()->ID() == p.ConfirmID || k->Level()->ID() == p.ConfirmID2))
      return true;
    // The reverse case: w was started with level 3 and k is itself waiting for level 3, so the two
    // keys confirm each other.
    if (k->PendingPass.ConfirmID == p.OwnLevelID || k->PendingPass.ConfirmID2 == p.OwnLevelID)
      return true;
    for (const TMark* linked : {p.LinkedKey1, p.LinkedKey2})
      if (linked && ConfirmedBy(*linked, k, visited)) return true;
    return false;
  }

  // A nullptr reader in the key stands for any reader.
  std::map<std::tuple<const TReaderView*, int32_t>, TDecision> decisions_;
  bool resetting_ = false;
  bool updating_ = false;
};

// An access level whose additional-code demand the test sets per object.
class FakeLevel : public TAccessLevelView {
 public:
  explicit FakeLevel(int32_t id) { SetID(id); }
  // Objects are compared by address, so another object with the same ID doesn't demand a code.
  bool RequiresAdditionalCode(const TCoreKesObj* object) const override {
    return std::find(CodeFor.begin(), CodeFor.end(), object) != CodeFor.end();
  }
  std::vector<const TCoreKesObj*> CodeFor;
};

// A reader that holds the rights granted at it, ordered by partition
// number, with the cursors of the access folder's reader.
class RightsReader : public TReaderView {
 public:
  void SetPartitionRights(const TArrAuthoritiesObj& rights) override {
    Partitions = rights;
    // The stable sort keeps rights with equal numbers in the order they were granted. A right
    // without an object counts as number -1 and so comes before those with numbers from 0 up.
    std::stable_sort(Partitions.begin(), Partitions.end(),
                     [](const TAuthoritiesObj& a, const TAuthoritiesObj& b) {
                       return Number(a.Object) < Number(b.Object);
                     });
    PartitionCursor = 0;
  }
  void SetAccessPointRights(const TArrAutAccessPoint& rights) override {
    // Doors keep the order given; only partitions are sorted.
    Doors = rights;
    DoorCursor = 0;
  }
  void ClearPartitionRights() override {
    Partitions.clear();
    PartitionCursor = 0;
  }
  // Moves the cursor to the first right with this number. When there is none, the cursor stays
  // where it was.
  bool SelectPartitionRight(int32_t number) override {
    for (std::size_t i = 0; i < Partitions.size(); ++i)
      if (Number(Partitions[i].Object) == number) return (PartitionCursor = i), true;
    return false;
  }
  bool SelectAccessPointRight(int32_t number) override {
    for (std::size_t i = 0; i < Doors.size(); ++i)
      if (Number(Doors[i].Door) == number) return (DoorCursor = i), true;
    return false;
  }
  bool StepPartitionRightView(int32_t step, TAuthoritiesObj& right) override {
    if (Partitions.empty()) return false;
    // The empty list has to be ruled out first, since Step divides by the size. A step other than
    // 1 or 2 leaves the cursor alone, so the current right is read again.
    Step(step, PartitionCursor, Partitions.size());
    right = Partitions[PartitionCursor];
    return true;
  }
  bool StepAccessPointRightView(int32_t step, TAccessPointRight& right) override {
    if (Doors.empty()) return false;
    Step(step, DoorCursor, Doors.size());
    right = Doors[DoorCursor];
    return true;
  }
  int32_t RightZoneNumber(const TAccessPointRight& right) const override {
    return right.Door ? right.Door->GetZoneNumber(right.Direction) : 0xFFFF;
  }
  bool NextZoneOfPartitionView(int32_t number, int32_t step, TCoreKesObj*& partition,
                               TCoreKesObj*& item) override {
    partition = item = nullptr;
    if (!SelectPartitionRight(number)) return false;
    partition = Partitions[PartitionCursor].Object;
    // The step is only logged and the answer is the ZoneItem the test set; the partition cursor
    // does move to the number asked for.
    ZoneSteps.push_back(step);
    item = ZoneItem;
    return true;
  }
  bool GetFirstAccessPointLink(TAccessObject*& door, TAccessZoneView*& zone,
                               int32_t& direction) const override {
    door = LinkDoor;
    zone = LinkZone;
    direction = LinkDirection;
    // Only the door decides the result; zone and direction are filled in either way.
    return door != nullptr;
  }

  TArrAuthoritiesObj Partitions;
  TArrAutAccessPoint Doors;
  std::size_t PartitionCursor = 0, DoorCursor = 0;
  TAccessObject* LinkDoor = nullptr;
  TAccessZoneView* LinkZone = nullptr;
  int32_t LinkDirection = 0;
  TCoreKesObj* ZoneItem = nullptr;
  std::vector<int32_t> ZoneSteps;

 private:
  static int32_t Number(const TCoreKesObj* object) { return object ? object->Number : -1; }
  static void Step(int32_t step, std::size_t& cursor, std::size_t n) {
    if (step == 1) cursor = (cursor + 1) % n;
    // Adding n before subtracting keeps the unsigned value from wrapping below zero: with three
    // rights, going back from 0 gives (0 + 3 - 1) % 3 = 2, and step 1 from 2 gives 0.
    if (step == 2) cursor = (cursor + n - 1) % n;
  }
};

// A door whose command the readers the test names take; it logs the
// commands.
class FakeDoor : public TAccessObject {
 public:
  struct TCommand {
    int32_t Direction, Command;
    uint8_t Flag, Value;
    int32_t EmployeeID;
    TMark* Key;
  };
  explicit FakeDoor(int32_t number) : TAccessObject(otAccessPoint) { SetGIndex(number); }
  TReaderView* SendDoorCommand(int32_t direction, int32_t command, uint8_t flag, uint8_t value,
                               int32_t, int32_t employeeID, TMark* key) override {
    Commands.push_back({direction, command, flag, value, employeeID, key});
    // The command is logged even when Taker is nullptr, that is, when no reader takes it.
    return Taker;
  }
  // Direction 2 selects Zone2 and every other value Zone1.
  int32_t GetZoneNumber(int32_t direction) const override { return direction == 2 ? Zone2 : Zone1; }
  TReaderView* Taker = nullptr;
  int32_t Zone1 = 0xFFFF, Zone2 = 0xFFFF;
  std::vector<TCommand> Commands;
};

class FakePartition : public TPartitionView {
 public:
  explicit FakePartition(int32_t type = 2) : TPartitionView(type) {}
  // The command, key and reader are recorded before Accept is consulted, so a refused command can
  // be checked as well.
  bool Arm(int32_t employeeID, TMark* key, TCoreKesObj* reader) override {
    Commands.push_back("arm " + std::to_string(employeeID));
    CommandKey = key;
    CommandReader = reader;
    return Accept;
  }
  bool Disarm(int32_t employeeID, TMark* key, TCoreKesObj* reader) override {
    Commands.push_back("disarm " + std::to_string(employeeID));
    CommandKey = key;
    CommandReader = reader;
    return Accept;
  }
  bool Control(int32_t code, int32_t, TMark*, TKesPersonal*, TCoreKesObj*) override {
    Commands.push_back("control " + std::to_string(code));
    // Codes outside 5 to 8 are refused even when Accept is true, though they are still logged.
    return Accept && code >= 5 && code <= 8;
  }
  // What Arm and Disarm answer.
  bool Accept = true;
  TMark* CommandKey = nullptr;
  TCoreKesObj* CommandReader = nullptr;
  void SetLastKey(TMark* key) override { Key = key; }
  void SetLastPerson(TKesPersonal* employee) override { Person = employee; }
  void AddStateNotify(TCoreKesObj* target, int32_t value) override {
    Notified.push_back({target, value});
  }
  std::vector<std::pair<TCoreKesObj*, int32_t>> Notified;
  TMark* LastKey() const override { return Key; }
  TKesPersonal* LastPerson() const override { return Person; }
  std::vector<std::string> Commands;
  TMark* Key = nullptr;
  TKesPersonal* Person = nullptr;
};

// A partition whose zone states the test sets.
class ZonesPartition : public FakePartition {
 public:
  explicit ZonesPartition(int32_t id) { SetID(id); }
  int ZoneCount() const override { return static_cast<int>(States.size()); }
  // An index outside States gives -1.
  int32_t ZoneState(int i) const override {
    return i >= 0 && i < ZoneCount() ? States[static_cast<std::size_t>(i)] : -1;
  }
  std::vector<int32_t> States;
};

// A port or RS-addressed object, as far as the lookups care.
class AddressedObject : public TCoreKesObj {
 public:
  explicit AddressedObject(int32_t type = 4) : TCoreKesObj(type) {}
  // This lets an address lookup compare the object; a plain TCoreKesObj met in the same search
  // makes it raise EInvalidCast.
  bool FindableByAddress() const override { return true; }
};

// Installs creators of keys (FakeMark), employees and plain objects for the
// access zone and door kinds while it lives; counts what they made.
class AccessCreators {
 public:
  // The creators capture this, so they must not stay installed longer than the object lives; the
  // destructor takes them out.
  AccessCreators() {
    SetAccessCreator(6, [this] {
      ++Made;
      return std::make_unique<FakeMark>();
    });
    SetAccessCreator(20, [this] {
      ++Made;
      return std::make_unique<TKesPersonal>();
    });
    for (int32_t kind : {11, 12})
      SetAccessCreator(kind, [this, kind] {
        ++Made;
        return std::make_unique<TCoreKesObj>(kind);
      });
  }
  ~AccessCreators() {
    // Removes whatever creator is installed for these kinds, without restoring an earlier one, so
    // two such objects should not overlap.
    for (int32_t kind : kCreatedAccessKinds) SetAccessCreator(kind, nullptr);
  }
  int Made = 0;
};

}  // namespace kes::model::testing
