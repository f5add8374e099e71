// The work-hour limit of access zones and the ZeziDeda report, on a model
// made in the test.
#include <gtest/gtest.h>

#include "access/Access.h"
#include "access/AccessPoint.h"
#include "access/AccessZone.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Readers.h"
#include "core/window/WorkHours.h"
#include "model/base/RSLines.h"
#include "model/devices/RSDevice.h"
#include "platform/DateTime.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;

namespace {

// Drives core::CheckWorkHours and the ZeziDeda call over a small access model. The fixture puts
// one employee with key 77 into the zone numbered 5, and a test adds the doors that lead to the
// zone numbered 0. A pass made by the check comes back through the controller's OnAccessEvent into
// passes_, a broadcast through TRecordingLines into Broadcasts. The report tests send their calls
// from a Python process and then read the model and the received flag.
constexpr double kHour = 1.0 / 24;
// TDateTime counts days, so a second is 1/86400. Near 46000 days a double still resolves less than
// a microsecond, so one second short of the limit stays distinct from the limit itself.
constexpr double kSecond = 1.0 / 86400;
const platform::TDateTime kNow = 46000.5;

class TRecordingLines : public model::IRSLines {
 public:
  // There is no port to find: the check has to work through BroadcastKeyZone alone.
  model::IRSLine* FindPortByNumber(int32_t) override { return nullptr; }
  void BroadcastKeyZone(const std::string& key, int zone, platform::TDateTime time,
                        uint8_t code) override {
    Broadcasts.push_back({key, zone, time, code});
  }
  struct TCall {
    std::string key;
    int zone;
    platform::TDateTime time;
    uint8_t code;
  };
  std::vector<TCall> Broadcasts;
};

class WorkHours : public ServicesCore {
 protected:
  void SetUp() override {
    // The base comes first because it makes form_, whose model the rest of this method fills.
    ServicesCore::SetUp();
    // Goes before the FindOrCreate calls, whose results are cast to the access classes.
    access::InstallAccessCreators();
    core::TModelArrays& m = form_->Model();
    m.SetAccessZonesView(std::make_unique<model::TAddingObjCollection>());
    m.SetPersonalsView(std::make_unique<model::TKesPersonalOwnerObjCollect>());
    m.SetMarksView(std::make_unique<model::TKesMarkObjectCollection>());
    m.SetAccessPointsView(std::make_unique<model::TRSObjectCollection>());
    // Number and ID differ, 5 against 105, so an expected 5 can be told to be the number.
    stay_ = Zone(5, 105);
    outside_ = Zone(0, 100);
    keyObject_ = std::make_unique<access::TMark>();
    key_ = keyObject_.get();
    key_->SetID(77);
    key_->SetCode({1, 2, 3, 4, 5, 6, 7, 8});
    // Grow(1) gives the index of the new slot. The view gets a bare pointer; keyObject_ stays the
    // owner.
    m.MarksView()->SetItem(m.MarksView()->Grow(1), key_);
    employee_ =
        dynamic_cast<access::TKesPersonal*>(m.PersonalsView()->FindOrCreate(model::otEmployee, 9));
    ASSERT_NE(employee_, nullptr);
    employee_->SetAccessZone(stay_);
    controller_ = std::make_unique<model::TRSDevice>();
    // The handler notes the pass and moves nobody, so the employee is still in stay_ when the next
    // check runs.
    controller_->OnAccessEvent =
        [this](int32_t code, uint8_t, platform::TDateTime time, script::TAbstractRSObj* reader,
               script::TAbstractRSObj*, model::TDataInitiative*, const model::TAccessDataContrl& a,
               script::TAbstractRSObj**, script::TAbstractRSObj*, bool, bool) {
          passes_.push_back({code, time, reader, a.Direction, a.Zone});
        };
    reader_ = std::make_unique<access::TReaders>(controller_.get(), 300);
  }
  void TearDown() override {
    // Unlinks the employee while the zone still exists; both go with the window below.
    employee_->SetAccessZone(nullptr);
    // The test's objects leave the views before they go.
    core::TModelArrays& m = form_->Model();
    // The slots are emptied, not removed. Without this the views would keep pointers to a key and
    // doors that the fixture frees itself.
    for (int i = 0; i < m.MarksView()->Count(); ++i) m.MarksView()->SetItem(i, nullptr);
    for (int i = 0; i < m.AccessPointsView()->Count(); ++i)
      m.AccessPointsView()->SetItem(i, nullptr);
    doors_.clear();
    // Comes last because it destroys the window, and with it the views used above.
    ServicesCore::TearDown();
  }
  access::TAccessZone* Zone(int number, int id) {
    auto* z = dynamic_cast<access::TAccessZone*>(
        form_->Model().AccessZonesView()->FindOrCreate(model::otAccessZone, id));
    // The object is found by its ID; the number is a separate value, by which the report looks
    // zones up.
    z->SetGIndex(number);
    return z;
  }
  // A door whose zone 1 (entry side) or zone 2 (exit side) is the zone
  // numbered 0, with the test's reader on that side.
  access::TAccessPoint* Door(int id, bool entrySide) {
    // Held by pointer, so the address given to the view stays valid when doors_ grows.
    doors_.push_back(std::make_unique<access::TAccessPoint>());
    access::TAccessPoint* door = doors_.back().get();
    door->SetID(id);
    model::TRSObjectCollection* view = form_->Model().AccessPointsView();
    view->SetItem(view->Grow(1), door);
    access::TControlKeys* binding = door->GetControlKeys();
    // The reader's side decides the direction of the pass: reader 1 gives direction 1, reader 2
    // gives direction 2.
    if (entrySide) {
      binding->SetZone1(outside_);
      binding->AddReader(1, reader_.get());
    } else {
      binding->SetZone1(stay_);
      binding->SetZone2(outside_);
      binding->AddReader(2, reader_.get());
    }
    return door;
  }
  // Writes the entry straight into the employee, with no reader event. `key` is the ID of a key,
  // and 0 means none.
  void Enter(platform::TDateTime at, int32_t key = 77) {
    employee_->PassTime = at;
    employee_->PassCode = key;
  }
  struct TPass {
    int32_t code;
    platform::TDateTime time;
    script::TAbstractRSObj* reader;
    int32_t direction;
    model::TCoreKesObj* zone;
  };

  access::TAccessZone* stay_ = nullptr;
  access::TAccessZone* outside_ = nullptr;
  std::unique_ptr<access::TMark> keyObject_;
  std::vector<std::unique_ptr<access::TAccessPoint>> doors_;
  access::TMark* key_ = nullptr;
  access::TKesPersonal* employee_ = nullptr;
  std::unique_ptr<model::TRSDevice> controller_;
  std::unique_ptr<access::TReaders> reader_;
  std::vector<TPass> passes_;
  TRecordingLines lines_;
};

}  // namespace

TEST_F(WorkHours, AnEmployeeAtTheLimitPassesTheDoorToZoneZeroAndItsZoneIsBroadcast) {
  Door(40, false);
  // The limit is in hours and is reached at equality: 2 with an entry 7200 s ago is handled, 7199
  // s ago is not. An entry 2 hours ahead is handled too, so the distance counts and not its sign.
  // A limit of 0 or below turns the check off.
  const struct {
    const char* name;
    int limit;
    platform::TDateTime entered;
    int32_t key;
    bool handled;
  } cases[] = {
      {"exactly the limit", 2, kNow - 2 * kHour, 77, true},
      {"a second less", 2, kNow - 2 * kHour + kSecond, 77, false},
      {"ahead of the clock by the limit", 2, kNow + 2 * kHour, 77, true},
      {"no entry time", 2, 0, 77, false},
      {"no entry key", 2, kNow - 5 * kHour, 0, false},
      {"a key the view lacks", 2, kNow - 5 * kHour, 78, false},
      {"limit off", 0, kNow - 50 * kHour, 77, false},
      {"limit negative", -1, kNow - 50 * kHour, 77, false},
  };
  for (const auto& c : cases) {
    // Both records are emptied so that the sizes below belong to this case.
    passes_.clear();
    lines_.Broadcasts.clear();
    // Needed in every round, since a handled case leaves time and key at 0.
    Enter(c.entered, c.key);
    core::CheckWorkHours(form_->Model(), &lines_, c.limit, kNow);
    // Fatal, because the checks further down index the first element.
    ASSERT_EQ(passes_.size(), c.handled ? 1u : 0u) << c.name;
    EXPECT_EQ(lines_.Broadcasts.size(), passes_.size()) << c.name;
    if (!c.handled) {
      EXPECT_EQ(employee_->PassTime, c.entered) << c.name;
      continue;
    }
    // With the entry cleared, a later check does not pass the employee again: the case without an
    // entry time shows that 0 is left alone.
    EXPECT_EQ(employee_->PassTime, 0) << c.name;
    EXPECT_EQ(employee_->PassCode, 0) << c.name;
    EXPECT_EQ(passes_[0].code, 32);
    EXPECT_EQ(passes_[0].time, kNow);
    EXPECT_EQ(passes_[0].reader, reader_.get());
    EXPECT_EQ(passes_[0].direction, 2) << "the exit side of the only door";
    EXPECT_EQ(passes_[0].zone, outside_);
    EXPECT_EQ(lines_.Broadcasts[0].zone, 5) << "the zone stayed in";
    // The two records carry different times: the pass has the moment of the check, the broadcast
    // the moment of entry.
    EXPECT_EQ(lines_.Broadcasts[0].time, c.entered) << "the time of entry";
    EXPECT_EQ(lines_.Broadcasts[0].key, key_->GetCodeString());
    EXPECT_EQ(lines_.Broadcasts[0].code, 0);
  }
}

TEST_F(WorkHours, WithoutAQualifyingDoorNothingChangesAndTheEntrySideGoesFirst) {
  Enter(kNow - 3 * kHour);
  // Three hours against a limit of 1 is well over, so the missing door is what stops the check.
  core::CheckWorkHours(form_->Model(), &lines_, 1, kNow);
  EXPECT_TRUE(passes_.empty());
  EXPECT_TRUE(lines_.Broadcasts.empty());
  EXPECT_EQ(employee_->PassCode, 77);
  Door(41, true);
  Door(42, false);
  // The entry left by the first check is used again. Both doors qualify now, yet one pass is made,
  // at door 41, which stands first in the view.
  core::CheckWorkHours(form_->Model(), &lines_, 1, kNow);
  ASSERT_EQ(passes_.size(), 1u);
  EXPECT_EQ(passes_[0].direction, 1) << "the first door's entry reader";
}

TEST_F(WorkHours, TheZeziDedaReportPlacesEmployeesAndSetsTheFlag) {
  // The script stops at readline after the first call, which lets the test look at the flag before
  // the second report is sent.
  TPythonPeer py(Proxy() + R"PY(
D = xmlrpc.client.DateTime
def f(name, data):
    return {'FieldName': name, 'Data': data}
print(repr(p.ZeziDeda({'Other': 1})))
sys.stdin.readline()
print(repr(p.ZeziDeda({'PersonList': [
    [f('ID', 9), f('ZONEINDEX', 7), f('timestamp', D('18991231T00:00:00')), f('DAYSTARTTIME', D('18991230T12:00:00'))],
    [f('ID', 500), f('ZONEINDEX', 5)],
    [f('id', 501), f('ZONEINDEX', 5)],
    [f('ID', 502)],
    'not an array',
]})))
try:
    p.ZeziDeda({'PersonList': 'no'})
except xmlrpc.client.Fault as e:
    print(e.faultCode)
)PY");
  // Python shows a reply without a value as an empty tuple.
  EXPECT_EQ(py.Line(), "()");
  EXPECT_FALSE(services_.ZeziDedaReceived()) << "a report without PersonList";
  py.Send("go");
  EXPECT_EQ(py.Line(), "()");
  // The fault for a PersonList that is a string and not an array.
  EXPECT_EQ(py.Line(), "1001");
  EXPECT_TRUE(services_.ZeziDedaReceived());
  core::TModelArrays& m = form_->Model();
  auto* seven = dynamic_cast<access::TAccessZone*>(m.AccessZonesView()->FindByIndex(7));
  ASSERT_NE(seven, nullptr) << "a new zone for number 7";
  EXPECT_EQ(employee_->AccessZone(), seven);
  // Day and time of day are added: 31.12.1899 is day 1 and 12:00 is 0.5, which makes 1.5.
  EXPECT_DOUBLE_EQ(employee_->PassTime, 1.5);
  auto* created = dynamic_cast<access::TKesPersonal*>(m.PersonalsView()->FindByID(500));
  ASSERT_NE(created, nullptr) << "an unknown ID makes an employee";
  // ZONEINDEX 5 is matched with the zone's number, not with its ID 105.
  EXPECT_EQ(created->AccessZone(), stay_);
  EXPECT_EQ(created->PassTime, 0) << "no time given";
  EXPECT_EQ(m.PersonalsView()->FindByID(501), nullptr) << "\"id\" is not \"ID\"";
  EXPECT_EQ(m.PersonalsView()->FindByID(502), nullptr) << "no zone";
  // TearDown unlinks employee_ alone, so the employee made by the report is unlinked here.
  created->SetAccessZone(nullptr);
}

namespace {

// A core whose configuration brought no employees or access zones: a report
// that places nobody is taken (and counts as received); one that would place
// an employee is refused.
using ZeziDedaWithoutEmployees = ServicesCore;

TEST_F(ZeziDedaWithoutEmployees, AReportPlacingNobodyIsTakenOnePlacingSomeoneIsAFault) {
  // This fixture installs no views, unlike WorkHours; the fault below depends on that.
  ASSERT_EQ(form_->Model().PersonalsView(), nullptr);
  TPythonPeer py(Proxy() + R"PY(
def f(name, data):
    return {'FieldName': name, 'Data': data}
print(repr(p.ZeziDeda({'PersonList': []})))
sys.stdin.readline()
print(repr(p.ZeziDeda({'PersonList': [[f('ID', 9)], [f('ZONEINDEX', 7)], 'not an array']})))
try:
    p.ZeziDeda({'PersonList': [[f('ID', 9), f('ZONEINDEX', 7)]]})
except xmlrpc.client.Fault as e:
    print(e.faultCode)
)PY");
  EXPECT_EQ(py.Line(), "()");
  EXPECT_TRUE(services_.ZeziDedaReceived()) << "an empty PersonList";
  // The flag is lowered so that the last check shows the second round raising it again.
  services_.SetZeziDedaReceived(false);
  py.Send("go");
  EXPECT_EQ(py.Line(), "()");
  // One element with both ID and ZONEINDEX is enough for the fault; the call before had them in
  // separate elements.
  EXPECT_EQ(py.Line(), "1001");
  EXPECT_TRUE(services_.ZeziDedaReceived()) << "elements that place nobody";
}

}  // namespace
