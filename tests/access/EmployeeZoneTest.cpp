// Employees moving between access zones: the zones' flags, the employees'
// pass-time records and last-pass data, the short name, the zone's counts
// and last-pass members, and freeing employees, zones, levels and readers
// in either order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "access/Access.h"
#include "access/AccessZone.h"
#include "access/GroupAccess.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Readers.h"
#include "model/base/AccessData.h"
#include "model/base/RSLines.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"

namespace kes::access {
namespace {

using platform::literals::operator""_w;

// Follows employees, their keys and the access zones as they are linked, moved and freed, and
// checks that both ends of each link agree. Moving an employee updates the counts and flags of the
// zones and the employee's own pass record. The script members then read the same links from
// outside, for instance from a zone's last key to its owner and the owner's department. Two
// helpers serve the zone tests: one builds a zone with its last-pass data, the other turns a
// member's answer into plain numbers.
class EmployeeZones : public ::testing::Test {
 protected:
  // The registry is made before each test body and freed after it, so it outlives the objects a
  // test declares locally.
  EmployeeZones() { script::CreateMainObjectRegistry(); }
  ~EmployeeZones() override { script::FreeMainObjectRegistry(); }

  static std::unique_ptr<TAccessZone> Zone(int32_t number, TDateTime lastPass, int32_t lastKey) {
    auto zone = std::make_unique<TAccessZone>();
    zone->Number = number;
    zone->LastPassTime = lastPass;
    zone->LastKeyID = lastKey;
    return zone;
  }
  // The cells a member answers; -1 for a cell that is not a number.
  static std::vector<int64_t> Numbers(TAccessZone& zone, std::string_view member,
                                      const std::vector<int64_t>& args = {}) {
    script::TCoreProcArgList list;
    for (int64_t a : args) list.Add().SetNumber(a);
    script::TCoreProcRetValueList results;
    // EXPECT is used since a fatal ASSERT cannot stand in a function that returns a value. A
    // member that is not handled fails here, whatever cells are compared later.
    EXPECT_TRUE(zone.ScriptClassMember(member, list, results)) << member;
    std::vector<int64_t> numbers;
    for (const auto& cell : results)
      numbers.push_back(cell->Tag == script::dtNumber ? cell->Number : -1);
    return numbers;
  }
};

TEST_F(EmployeeZones, MovesSetTheFlagsAndThePassTimeRecords) {
  auto a = Zone(1, 100.5, 7);
  auto b = Zone(2, 200.25, 8);
  TKesPersonal first, second;
  first.SetID(1);  // the zone lists employees by ID
  second.SetID(2);

  // The rows build on each other: each starts from the zones as the row before left them. The
  // flags tell what the latest move did to a zone, not whether it is occupied now. So
  // BecameOccupied of a is true after the first entry and false after the second, though a then
  // holds two employees. Moving within b clears its flag too, with the count still 1.
  struct Move {
    const char* what;
    TKesPersonal* employee;
    TAccessZone* zone;
    bool aOccupied, aEmpty, bOccupied, bEmpty;
    int aCount, bCount;
  } const moves[] = {
      {"first into a", &first, a.get(), true, false, false, false, 1, 0},
      {"second into a", &second, a.get(), false, false, false, false, 2, 0},
      {"first from a to b", &first, b.get(), false, false, true, false, 1, 1},
      {"first again within b", &first, b.get(), false, false, false, false, 1, 1},
      {"second, the last of a, to b", &second, b.get(), false, true, false, false, 0, 2},
      // Leaving with nil touches only the zone left: a keeps its flag.
      {"second out of every zone", &second, nullptr, false, true, false, false, 0, 1},
  };
  for (const Move& m : moves) {
    m.employee->SetAccessZone(m.zone);
    EXPECT_EQ(a->BecameOccupied, m.aOccupied) << m.what;
    EXPECT_EQ(a->BecameEmpty, m.aEmpty) << m.what;
    EXPECT_EQ(b->BecameOccupied, m.bOccupied) << m.what;
    EXPECT_EQ(b->BecameEmpty, m.bEmpty) << m.what;
    EXPECT_EQ(a->GetEmployeeCount(), m.aCount) << m.what;
    EXPECT_EQ(b->GetEmployeeCount(), m.bCount) << m.what;
    EXPECT_EQ(m.employee->AccessZone(), m.zone) << m.what;
    // One record, for the zone the employee is in.
    EXPECT_EQ(m.employee->DeniedPasses->Count(), m.zone ? 1 : 0) << m.what;
    if (m.zone) {
      // The record takes its time from the zone entered: 100.5 for a, 200.25 for b.
      EXPECT_EQ(m.employee->DeniedPasses->FindByZone(m.zone)->Time, m.zone->LastPassTime) << m.what;
    }
  }
  // The last-pass data came from the first zone entered, while PassTime was 0.
  EXPECT_EQ(first.PassCode, 7);
  EXPECT_EQ(first.PassTime, 100.5);

  // Re-entering gets the zone's current last-pass time.
  a->LastPassTime = 300;
  // The employee was in no zone and had no record, so the new one takes 300, not the 100.5 of the
  // first stay.
  second.SetAccessZone(a.get());
  EXPECT_EQ(second.DeniedPasses->FindByZone(a.get())->Time, 300);
  // A zone numbered 0 clears both.
  auto zero = Zone(0, 5, 9);
  // The zone's own values 5 and 9 are not copied: number 0 resets code and time to 0, and the
  // record for a goes too.
  second.SetAccessZone(zero.get());
  EXPECT_EQ(second.PassCode, 0);
  EXPECT_EQ(second.PassTime, 0);
  EXPECT_EQ(second.DeniedPasses->FindByZone(a.get()), nullptr);

  int32_t others = 0;
  // Only the first employee is in b now. The return value counts everyone there, while the second
  // argument receives those other than the employee named: 0 when it is the first, 1 when nobody
  // is named.
  EXPECT_EQ(b->CountEmployees(&first, others), 1);
  EXPECT_EQ(others, 0);
  EXPECT_EQ(b->CountEmployees(nullptr, others), 1);
  EXPECT_EQ(others, 1);
}

TEST_F(EmployeeZones, ShortName) {
  struct Case {
    const char *first, *mid, *want;
  } const cases[] = {
      {"", "", "Петров"}, {"Иван", "", "Петров И."}, {"Иван", "Сергеевич", "Петров И. С."}};
  for (const Case& c : cases) {
    TKesPersonal employee;
    // The names and the wanted text go through the same conversion, so both sides are compared in
    // one encoding. In UTF-8 a Cyrillic letter takes two bytes, and an initial cut from one byte
    // would be broken.
    employee.Name = platform::Utf8ToAnsi("Петров");
    employee.SetFirstName(platform::Utf8ToAnsi(c.first));
    employee.SetMidName(platform::Utf8ToAnsi(c.mid));
    EXPECT_EQ(employee.GetShortName(), platform::Utf8ToAnsi(c.want)) << c.want;
  }
}

// The cells of a script member of any object: texts, and "object" for an
// object cell, "" for an empty one.
std::vector<std::string> Cells(model::TCoreKesObj& object, std::string_view member) {
  script::TCoreProcArgList args;
  script::TCoreProcRetValueList results;
  // Going through the common base class lets one helper serve employees and departments. A member
  // that adds no cell gives an empty list, which differs from the single empty text of an empty
  // cell.
  object.ExecuteScriptCommand(nullptr, member, args, results, {});
  std::vector<std::string> cells;
  for (const auto& cell : results)
    cells.push_back(cell->Tag == script::dtObject ? "object" : cell->Text);
  return cells;
}

TEST_F(EmployeeZones, EmployeeAndDepartmentMembers) {
  TKesPersonal employee;
  employee.Name = "Ivanov";
  employee.SetFirstName("Petr");
  employee.SetTabNumber("T-1");
  TDivision department;
  TGroupAccess schedule;
  using V = std::vector<std::string>;
  // The full-name member answers the short form, surname and initial, not the whole first name.
  EXPECT_EQ(Cells(employee, "ФИО"_w), V{"Ivanov P."});
  // Written in lower case on purpose: member names match in either case.
  EXPECT_EQ(Cells(employee, "фамилия"_w), V{"Ivanov"});
  EXPECT_EQ(Cells(employee, "ТАБНОМЕР"_w), V{"T-1"});
  EXPECT_EQ(Cells(employee, "ПАРОЛИ"_w), V{"object"});
  // A link that is not set still answers one cell, an empty one.
  EXPECT_EQ(Cells(employee, "ПОДРАЗДЕЛЕНИЕ"_w), V{""});
  EXPECT_EQ(Cells(employee, "ЗОНАДОСТУПА"_w), V{""});
  EXPECT_EQ(Cells(department, "ГрафикРаботы"_w), V{""});
  // Setting the department also lists the employee there, and setting null takes the entry out
  // again. The counts of 1 and 0 below check that other side.
  employee.SetDivision(&department);
  department.SetWorkSchedule(&schedule);
  EXPECT_EQ(Cells(employee, "ПОДРАЗДЕЛЕНИЕ"_w), V{"object"});
  EXPECT_EQ(Cells(department, "ГрафикРаботы"_w), V{"object"});
  EXPECT_EQ(Cells(department, "СОТРУДНИКИ"_w), V{"object"});
  EXPECT_EQ(department.Employees->CountAssigned(), 1);
  employee.SetDivision(nullptr);
  EXPECT_EQ(department.Employees->CountAssigned(), 0);
}

// Records what the lines are asked to broadcast.
class BroadcastLines : public model::IRSLines {
 public:
  model::IRSLine* FindPortByNumber(int32_t) override { return nullptr; }
  void BroadcastKeyZone(const std::string& keyBytes, int zone, platform::TDateTime,
                        uint8_t code) override {
    // The time is left out of the record, so the comparison covers the key, zone and code alone.
    sent.push_back({keyBytes, zone, code});
  }
  struct Sent {
    std::string key;
    int zone;
    uint8_t code;
    // Comparing whole records lets a single check cover the number of broadcasts, their order and
    // their contents.
    bool operator==(const Sent&) const = default;
  };
  std::vector<Sent> sent;
};

TEST_F(EmployeeZones, OtherKeysAreBroadcastWithTheZone) {
  BroadcastLines lines;
  TKesPersonal employee;
  // The employee broadcasts through its session, so the recorder has to be set before the call.
  employee.SetSession(&lines);
  TMark shown, other;
  shown.SetID(1);
  other.SetID(2);
  shown.SetCode({0x11});
  other.SetCode({0x22, 0x33});
  shown.SetOwner(&employee);
  other.SetOwner(&employee);
  auto zone = Zone(0x1234, 0, 0);
  model::TAccessDataContrl access;
  access.Key = &shown;
  access.Zone = zone.get();
  employee.BroadcastOtherKeys(access, 1.0);
  // The key just shown is left out; the employee's other key goes out once, its code as raw bytes,
  // with the zone number.
  EXPECT_EQ(lines.sent, (std::vector<BroadcastLines::Sent>{{"\x22\x33", 0x1234, 0}}));

  // Too large a zone number is refused before anything is sent.
  lines.sent.clear();
  // 65536 is one more than sixteen bits can hold.
  zone->Number = 65536;
  EXPECT_THROW(employee.BroadcastOtherKeys(access, 1.0), platform::ERangeError);
  EXPECT_TRUE(lines.sent.empty());
  // No zone named: nothing.
  access.Zone = nullptr;
  employee.BroadcastOtherKeys(access, 1.0);
  EXPECT_TRUE(lines.sent.empty());
}

TEST_F(EmployeeZones, TheModelMakesKeysZonesAndEmployees) {
  InstallAccessCreators();
  // The created object is a temporary that lives to the end of the statement, so the cast pointer
  // is compared right here and not kept.
  EXPECT_NE(dynamic_cast<TMark*>(model::CreateAccessObject(model::otKey).get()), nullptr);
  EXPECT_NE(dynamic_cast<TAccessZone*>(model::CreateAccessObject(model::otAccessZone).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<TKesPersonal*>(model::CreateAccessObject(model::otEmployee).get()),
            nullptr);
}

TEST_F(EmployeeZones, CountsAndTheLastPassMembers) {
  // The last key ID, 51, is the ID given to the shown key below. The last-pass members find the
  // key by it, then go on to its level, its owner and the owner's department.
  auto zone = Zone(3, 1, 51);
  model::TCollectOwnerRSObject keys;
  TGroupAccess level;
  level.SetID(4);
  TDivision department;
  department.SetID(6);
  TKesPersonal employee;
  employee.SetID(12);
  employee.SetDivision(&department);
  auto shown = std::make_unique<TMark>();
  shown->SetID(51);
  shown->SetAccessLevel(&level);
  shown->SetOwner(&employee);
  keys.AddObject(shown.get());
  TMark levelZero;  // a key of level 0 counts for no level
  auto noLevel = std::make_unique<TGroupAccess>();
  levelZero.SetAccessLevel(noLevel.get());
  // The same employee holds this key, so a count for level 0 has a candidate in the zone and must
  // still answer 0.
  levelZero.SetOwner(&employee);
  employee.SetAccessZone(zone.get());

  // The zone looks its last key up in this collection, so it has to be set before the last-pass
  // members are asked.
  zone->SetKeys(&keys);
  // The last row gives no argument: the member is handled but adds no cell.
  struct Case {
    std::string_view member;
    std::vector<int64_t> args, want;
  } const cases[] = {
      {"КОЛИЧЕСТВОСОТРУДНИКОВВЗОНЕДОСТУПА"_w, {}, {1}},
      {"УРОВЕНЬДОСТУПАПОСЛЕДНЕГО"_w, {}, {4}},
      {"ПАРОЛЬПОСЛЕДНЕГО"_w, {}, {51}},
      {"СОТРУДНИКПОСЛЕДНЕГО"_w, {}, {12}},
      {"ПОДРАЗДЕЛЕНИЕПОСЛЕДНЕГОСОТРУДНИКА"_w, {}, {6}},
      {"КОЛИЧЕСТВОСОТРУДНИКОВПОУРОВНЮ"_w, {4}, {1}},
      {"КОЛИЧЕСТВОСОТРУДНИКОВПОУРОВНЮ"_w, {0}, {0}},
      {"КОЛИЧЕСТВОСОТРУДНИКОВПОПОДРАЗДЕЛЕНИЮ"_w, {6}, {1}},
      {"КОЛИЧЕСТВОСОТРУДНИКОВПОПОДРАЗДЕЛЕНИЮ"_w, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Numbers(*zone, c.member, c.args), c.want) << c.member;

  // Once the key left Keys the four last-pass members answer 0.
  keys.RemoveObject(shown.get());
  for (std::string_view member : {"УРОВЕНЬДОСТУПАПОСЛЕДНЕГО"_w, "ПАРОЛЬПОСЛЕДНЕГО"_w,
                                  "СОТРУДНИКПОСЛЕДНЕГО"_w, "ПОДРАЗДЕЛЕНИЕПОСЛЕДНЕГОСОТРУДНИКА"_w})
    EXPECT_EQ(Numbers(*zone, member), std::vector<int64_t>{0}) << member;
  shown.reset();
  // Destroying the shown key took it off its owner's list, leaving the key of level 0.
  EXPECT_EQ(employee.Keys->CountAssigned(), 1);
}

// The counting members take a 32-bit ID: a number beyond is the script's
// range error and adds no cell; a text adds none either.
TEST_F(EmployeeZones, CountingArgumentsBeyondThirtyTwoBits) {
  auto zone = Zone(3, 0, 0);
  // The last two rows are the ends of the 32-bit range, 2147483647 and -2147483648, which are
  // accepted and count nobody. The first two lie outside. Cut to 32 bits, 2^32 would turn into ID
  // 0 and give a plausible answer instead of an error.
  struct Case {
    int64_t argument;
    bool raises;
  } const cases[] = {{int64_t{1} << 32, true},
                     {-(int64_t{1} << 31) - 1, true},
                     {(int64_t{1} << 31) - 1, false},
                     {-(int64_t{1} << 31), false}};
  for (std::string_view member :
       {"КОЛИЧЕСТВОСОТРУДНИКОВПОУРОВНЮ"_w, "КОЛИЧЕСТВОСОТРУДНИКОВПОПОДРАЗДЕЛЕНИЮ"_w}) {
    for (const Case& c : cases) {
      script::TCoreProcArgList args;
      args.Add().SetNumber(c.argument);
      script::TCoreProcRetValueList results;
      if (c.raises) {
        // The result list is kept outside the call so that it can be checked for cells after the
        // exception.
        EXPECT_THROW(zone->ScriptClassMember(member, args, results), platform::ERangeError)
            << c.argument;
        EXPECT_EQ(results.Count(), 0) << c.argument;
      } else {
        EXPECT_EQ(Numbers(*zone, member, {c.argument}), std::vector<int64_t>{0}) << c.argument;
      }
    }
    script::TCoreProcArgList text;
    // The digits are not converted: a text argument is handled but gives no count, even when it
    // reads as a number.
    text.Add().SetString("4");
    script::TCoreProcRetValueList results;
    EXPECT_TRUE(zone->ScriptClassMember(member, text, results));
    EXPECT_EQ(results.Count(), 0);
  }
}

TEST_F(EmployeeZones, FreedInEitherOrder) {
  for (const bool employeeFirst : {true, false}) {
    // Everything is built anew for each order, since each pass destroys the objects it tests.
    auto zone = Zone(1, 0, 0);
    auto other = Zone(2, 0, 0);
    auto level = std::make_unique<TGroupAccess>();
    auto reader = std::make_unique<TReaders>();
    auto employee = std::make_unique<TKesPersonal>();
    auto key = std::make_unique<TMark>();
    auto neighbour = std::make_unique<TKesPersonal>();
    neighbour->SetID(2);
    employee->SetID(1);
    key->SetOwner(employee.get());
    key->SetAccessLevel(level.get());
    zone->SetLastReader(reader.get());
    employee->SetAccessZone(zone.get());
    neighbour->SetAccessZone(zone.get());
    if (employeeFirst) {
      // The employee goes while a key and a zone still refer to it. The key loses its owner, and
      // the zone's count drops from 2 to 1, leaving the neighbour.
      employee.reset();
      EXPECT_EQ(key->Owner(), nullptr);
      EXPECT_EQ(zone->GetEmployeeCount(), 1);
      level.reset();
      EXPECT_EQ(key->Level(), nullptr);
      reader.reset();
      EXPECT_EQ(zone->LastReader(), nullptr);
      // The neighbour is still inside when the zone goes. Its zone must become null, because
      // entering the other zone next would otherwise start by leaving a destroyed one.
      zone.reset();
      EXPECT_EQ(neighbour->AccessZone(), nullptr);
      neighbour->SetAccessZone(other.get());
      EXPECT_EQ(other->GetEmployeeCount(), 1);
    } else {
      // In the opposite order the zone goes first, with two employees inside and a last reader
      // set.
      zone.reset();
      EXPECT_EQ(employee->AccessZone(), nullptr);
      key.reset();
      EXPECT_EQ(employee->Keys->CountAssigned(), 0);
      // These objects have no expectations of their own; they must simply be freed after the
      // things they were linked to.
      reader.reset();
      employee.reset();
      level.reset();
    }
  }
}

}  // namespace
}  // namespace kes::access
