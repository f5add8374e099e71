// Subscriber devices reporting: the zone, device and partition reports of
// one report through their handlers, what falls through to OnDeviceEvent,
// and the silence countdown on the injected clock (602 when a device
// reports again, 601 and 250 when it falls silent).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model/base/Collections.h"
#include "model/devices/AbonentDevice.h"
#include "platform/Text.h"
#include "tests/model/RSObjectsSupport.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;
using testing::Address;

// Device events 5, 250, 251; loop events 3, 24, 109; partition events 241,
// 242. 601 and 602 are in no set.
const std::string kReportDocument = std::string(testing::kRSDocument) + R"(
<event_devices><event number="5"/><event number="250"/><event number="251"/></event_devices>
<event_shleifs><event number="3"/><event number="24"/><event number="109"/></event_shleifs>
<event_razdel><event number="241"/><event number="242"/></event_razdel>
)";

// Zones holds borrowed pointers in the order the device meets them, so the test can place an
// object that is no loop among the loops. An index outside the list, negative ones included, gives
// nullptr.
class ServedPartition : public testing::FakePartition {
 public:
  int ZoneCount() const override { return static_cast<int>(Zones.size()); }
  TCoreKesObj* GetZone(int i) const override {
    return i >= 0 && i < ZoneCount() ? Zones[static_cast<std::size_t>(i)] : nullptr;
  }
  std::vector<TCoreKesObj*> Zones;
};

class AbonentDeviceTest : public ::testing::Test, protected testing::RSObjectsHome {
 protected:
  AbonentDeviceTest() : RSObjectsHome(kReportDocument.c_str()) {
    // The device falls silent on the third tick after a report. The second test sets this to 0
    // before its first report.
    owner.SysParams.SecPingForContactId = 3;
    device.SetID(50);
    device.SetAddressTree(Address(1, 0, 5, 0));
    for (uint8_t n : {1, 2, 3}) {
      device.AddZone(otLoop, n, Address(1, 0, 5, n));
      // GetLoop takes an index from 0 while n starts at 1. The number 10 + n differs from both the
      // index and the address element, so a report for zone 12 reaches the loop at index 1 only
      // when the lookup goes by Number.
      device.GetLoop(n - 1)->Number = 10 + n;  // the configured zone numbers 11, 12, 13
    }
    partition.SetIndex(4);
    partition.Zones = {device.GetLoop(0), &device, device.GetLoop(1), device.GetLoop(2)};
    device.AddPartition(&partition);

    // The list owns its employees.
    auto* employee = new TKesPersonal();
    employee->SetID(9);
    employee->Name = "Иванов"_w;
    // Reports carry the user number 7 while MasterID shows the ID 9, so mixing up the two would
    // show in the expected lines.
    employee->UserNumber = 7;
    employees.Grow(1);
    employees.SetItem(0, employee);
    device.SetOwnerCollection(otEmployee, &employees);

    device.OnEventNotify = [this](TAbstractRSObj* sender, int32_t, TDateTime, uint64_t, uint8_t,
                                  int32_t code, uint8_t, script::TEvent*, script::TEvent*,
                                  TAbstractRSObj*, const std::string&) {
      auto* named = dynamic_cast<TCoreKesObj*>(sender);
      std::string line = "notify " + std::to_string(code) + " ";
      line += sender == &device ? std::string("device") : "zone " + std::to_string(named->Number);
      // MasterID has to be read while the handler runs, because it is back at 0 once the report is
      // over.
      if (named && named->MasterID) line += " master " + std::to_string(named->MasterID);
      heard.push_back(line);
    };
    device.OnDeviceEvent = [this](TAbstractRSObj*, int32_t, TDateTime, uint64_t, uint8_t,
                                  int32_t code, uint8_t, TAbstractRSObj*, const std::string&,
                                  bool force) {
      heard.push_back("OnDeviceEvent " + std::to_string(code) + (force ? " forced" : ""));
    };
    partition.OnPartitionEventNotify = [this](TAbstractRSObj*, int32_t, TDateTime, int32_t arg1,
                                              int32_t code, int32_t, script::TEvent*,
                                              script::TEvent*, TAbstractRSObj*) {
      heard.push_back("partition " + std::to_string(code) + " of " + std::to_string(arg1) +
                      (partition.MasterID ? " master " + std::to_string(partition.MasterID) : ""));
    };
  }
  // Members die in reverse order of declaration, so employees goes before device. Detaching it
  // here keeps the device from holding a pointer to a dead list.
  ~AbonentDeviceTest() override { device.SetOwnerCollection(otEmployee, nullptr); }

  struct Step {
    const char* Name;
    bool Tick;  // else a report of these
    int32_t Event, Zone, Partition, User;
    std::vector<std::string> Heard;
  };
  // The steps share one device, so each starts from the state left by those before it. The heard
  // lines are compared whole, so an extra, missing or reordered call fails the step that caused
  // it.
  void Run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.Name);
      heard.clear();
      if (s.Tick) {
        // TDateTime counts days, so this moves the clock on by one second.
        clock.now += 1.0 / 86400;
        device.CountDown();
      } else {
        device.GenerateEvent(s.Event, s.Zone, clock.now, s.Partition, true, s.User);
      }
      EXPECT_EQ(heard, s.Heard);
    }
  }

  TRsAbonentDevice device;
  ServedPartition partition;
  TKesPersonalOwnerObjCollect employees;
  std::vector<std::string> heard;
};

// With a period of 3, two ticks after a report pass quietly and the third gives 601 and 250; a
// fourth adds nothing because the device is already silent. 602 comes only with the first report
// after the start or after a silence, so the reports in between lack it. The last three ticks show
// that the count begins anew after a silence.
TEST_F(AbonentDeviceTest, ReportsAndTheSilenceCountdown) {
  Run({
      {"a tick before any report", true, 0, 0, 0, 0, {}},
      // The first report's own events, then 602.
      {"loop alarm at zone 12", false, 3, 12, 0, 0, {"notify 3 zone 12", "OnDeviceEvent 602"}},
      {"tick 1", true, 0, 0, 0, 0, {}},
      {"tick 2", true, 0, 0, 0, 0, {}},
      // The zone report gave the device 251: silent, then 250.
      {"tick 3", true, 0, 0, 0, 0, {"OnDeviceEvent 601", "notify 250 device"}},
      {"tick 4: idle", true, 0, 0, 0, 0, {}},
      {"a device event", false, 5, 0, 0, 0, {"notify 5 device", "OnDeviceEvent 602"}},
      {"a loop code at zone 0", false, 3, 0, 0, 0, {"OnDeviceEvent 3"}},
      {"a zone the device lacks", false, 3, 99, 0, 0, {"OnDeviceEvent 3"}},
      {"an employee's report", false, 3, 11, 0, 7, {"notify 3 zone 11 master 9"}},
      // The partition's loops (not the device listed among them) report 24
      // first.
      {"partition 4 armed",
       false,
       241,
       0,
       4,
       7,
       {"notify 24 zone 11 master 9", "notify 24 zone 12 master 9", "notify 24 zone 13 master 9",
        "partition 241 of 4 master 9"}},
      {"no sector (-1)", false, 241, 0, -1, 0, {"OnDeviceEvent 241"}},
      {"a partition the device does not serve", false, 242, 0, 9, 0, {}},
      {"tick", true, 0, 0, 0, 0, {}},
      {"tick", true, 0, 0, 0, 0, {}},
      {"tick", true, 0, 0, 0, 0, {"OnDeviceEvent 601", "notify 250 device"}},
  });
  EXPECT_EQ(device.GetLoop(0)->MasterID, 0);
  EXPECT_EQ(partition.MasterID, 0);
  // The monitor lines of the employee's report, word for word.
  const std::vector<std::string> expected = {
      std::string("Поиск сотрудника!"_w),
      "C" + std::string("отрудник:Иванов"_w),
      std::string("Формирование события по зоне!"_w),
  };
  // The three lines must stand next to one another in this order, but may be anywhere in the log.
  auto at = std::search(owner.Log.begin(), owner.Log.end(), expected.begin(), expected.end());
  EXPECT_NE(at, owner.Log.end());
  // The Latin and Cyrillic letters look alike, so this guards the expected text itself against
  // being retyped with the wrong one.
  EXPECT_EQ(expected[1][0], 'C');  // Latin
}

// With a period of 0, a report leaves Countdown at 0, so the ticks have nothing to count and Idle
// stays false. The second report therefore brings no 602, unlike the first, which meets a fresh
// device.
TEST_F(AbonentDeviceTest, WithoutASilencePeriodTheDeviceNeverFallsSilent) {
  owner.SysParams.SecPingForContactId = 0;
  Run({
      {"a device event", false, 5, 0, 0, 0, {"notify 5 device", "OnDeviceEvent 602"}},
      {"tick", true, 0, 0, 0, 0, {}},
      {"tick", true, 0, 0, 0, 0, {}},
      {"tick", true, 0, 0, 0, 0, {}},
      {"tick", true, 0, 0, 0, 0, {}},
      {"another report: not idle", false, 5, 0, 0, 0, {"notify 5 device"}},
  });
  EXPECT_EQ(device.Countdown, 0);
  EXPECT_FALSE(device.Idle);
}

}  // namespace
}  // namespace kes::model
