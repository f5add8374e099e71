// SetInfBoardText and CreateZEBEvent over real TCP from Python's
// xmlrpc.client: a running-text display whose service is the stand-in of
// tools/runningtext in its own process, and subscriber devices found by
// phone or by subscriber number.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "model/base/ElementItems.h"
#include "model/base/TypeNames.h"
#include "model/devices/AbonentDevice.h"
#include "model/devices/RunningString.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "tests/core/EventRoadFixture.h"
#include "tests/model/ToolProcess.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;

namespace {

// A packed address with the port from bit 24 up and the device number from bit 8 up, here
// 0x03001100. The display test sees both parts again as the 3 and the 17 in the calls its service
// receives.
constexpr std::uint64_t kPort3Device17 = (3ull << 24) | (17ull << 8);

class BoardAndReport : public ServicesCore {
 protected:
  // The base SetUp has to run first, since form_ is used right after it.
  void SetUp() override {
    ServicesCore::SetUp();
    form_->MonitorPage().SetEcho(false);
  }
  // The devices were given raw pointers to the numbers in phones_, so the numbers are freed only
  // after the base has taken its objects down.
  void TearDown() override {
    ServicesCore::TearDown();
    phones_.clear();
  }
  // Puts a device into the model's list and gives up its ownership there; the returned pointer is
  // for the test's further settings. RebuildViews follows the insertion so that the model's views
  // take in the new device.
  template <class T>
  T* Add(std::unique_ptr<T> device, std::int32_t id) {
    device->SetID(id);
    T* raw = device.get();
    form_->Model().Devices->push_back(device.release());
    form_->Model().RebuildViews();
    return raw;
  }
  // Makes a subscriber device that can be found by its number or its phone. The handler stores its
  // events as "id event time", such as "21 77 01.02.2026 10:20:30", so events_ shows which device
  // was chosen, in what order and with which time.
  model::TRsAbonentDevice* Subscriber(std::int32_t id, const std::string& number,
                                      const std::string& phone) {
    auto* device = Add(std::make_unique<model::TRsAbonentDevice>(), id);
    device->ContactIdName = number;
    phones_.push_back(std::make_unique<model::TPhoneNumber>());
    phones_.back()->Number = phone;
    device->AddPhone(phones_.back().get());
    device->OnDeviceEvent = [this, id](script::TAbstractRSObj*, std::int32_t,
                                       platform::TDateTime time, std::uint64_t, std::uint8_t,
                                       std::int32_t event, std::uint8_t, script::TAbstractRSObj*,
                                       const std::string&, bool) {
      events_.push_back(std::to_string(id) + " " + std::to_string(event) + " " +
                        platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", time));
    };
    return device;
  }
  // Runs the script to its end with p as the proxy and returns what it printed. Its output is set
  // to UTF-8 so that Russian fault texts can be compared with plain literals of this file whatever
  // the locale is.
  std::vector<std::string> Python(const std::string& script) {
    TPythonPeer py(Proxy() + "sys.stdout.reconfigure(encoding='utf-8')\n" + script);
    return py.Rest();
  }
  // Compares whole lines, not parts of them, and in ANSI bytes, so Russian texts must be passed
  // with the _w suffix.
  bool MonitorHas(std::string_view ansi) const {
    for (const auto& l : form_->MonitorPage().Lines())
      if (l == ansi) return true;
    return false;
  }

  std::vector<std::unique_ptr<model::TPhoneNumber>> phones_;
  std::vector<std::string> events_;
};

TEST_F(BoardAndReport, ATextGoesToTheDisplayOnlyAndEveryFailureIsFault1) {
  model::testing::ToolProcess service("tools/runningtext/runningtext.py", {});
  Add(std::make_unique<model::TRSRunningString>("127.0.0.1", service.Port()), 5)
      ->SetAddressTree(kPort3Device17);
  // Device 8 exists but is no display: its call answers an empty result, neither a fault nor True,
  // and nothing reaches the service.
  Add(std::make_unique<model::TRSDevice>(), 8);
  const auto out = Python(R"PY(
print(p.SetInfBoardText({'DeviceID': 5, 'Attributes': 'red', 'Text': 'Привет'}))
print(p.SetInfBoardText({'DeviceID': 8, 'Attributes': 'red', 'Text': 'x'}))
for args in (({'DeviceID': 99, 'Attributes': '', 'Text': ''},), (), ({'DeviceID': 5, 'Text': 'x'},),
             (3,)):
    try:
        p.SetInfBoardText(*args)
    except xmlrpc.client.Fault as f:
        print(f.faultCode, f.faultString)
)PY");
  EXPECT_EQ(out, (std::vector<std::string>{
                     "{'Result': True}",
                     "()",
                     "1 Устройство не найдено",
                     "1 Неверное количество параметров",
                     "1 Error in Tag [Attributes]: Tag was not found",
                     "1 Неверный тип параметра",
                 }));
  // One accepted text makes three calls in this order: open port 3, set the text on device 17,
  // close the port. The attribute red arrives in capitals.
  EXPECT_EQ(service.Line(), R"(["OpenComPort", 3])");
  EXPECT_EQ(service.Line(), R"(["SetText", 3, 17, "RED", "Привет"])");
  EXPECT_EQ(service.Line(), R"(["CloseComPort", 3])");
}

TEST_F(BoardAndReport, ADisplayWhoseServiceIsGoneAnswersFault1) {
  // A service that went: started, its port taken, then stopped.
  int port = 0;
  {
    // The inner block ends the service process while port keeps its number, so the display is left
    // with an address where its service no longer runs.
    model::testing::ToolProcess service("tools/runningtext/runningtext.py", {});
    port = service.Port();
  }
  Add(std::make_unique<model::TRSRunningString>("127.0.0.1", port), 5)
      ->SetAddressTree(kPort3Device17);
  const auto out = Python(R"PY(
try:
    print(p.SetInfBoardText({'DeviceID': 5, 'Attributes': 'a', 'Text': 'b'}))
except xmlrpc.client.Fault as f:
    print(f.faultCode)
)PY");
  EXPECT_EQ(out, std::vector<std::string>{"1"});
}

TEST_F(BoardAndReport, AReportReachesTheSubscriberByPhoneElseByNumber) {
  Subscriber(21, "1234", "+70001112233");
  Subscriber(22, "5678", "+79998887766");
  // A device that is no subscriber device, with a subscriber number.
  Add(std::make_unique<model::TRSDevice>(), 23)->ContactIdName = "4321";
  // In the first case phone and number point to different devices and the phone wins, giving 21.
  // In the second the phone is unknown and the number leads to 22. An impossible date, a missing
  // parameter and a parameter that is no struct answer False and not a fault.
  const auto out = Python(R"PY(
cases = [
    ({'Phone': '+70001112233', 'AbonentNumber': '5678', 'EventKestra': 77,
      'Date': '01.02.2026', 'Time': '10:20:30'},),
    ({'Phone': '+7000', 'AbonentNumber': '5678', 'EventKestra': 78,
      'datetime': xmlrpc.client.DateTime('20260305T06:07:08'), 'SectorNumber': 2,
      'UserNumber': 5},),
    ({'AbonentNumber': '5678', 'EventKestra': 79, 'Time': '23:59:58', 'Date': '31.12.2025'},),
    ({'Phone': '+7000', 'AbonentNumber': '0000', 'EventKestra': 80},),
    ({'AbonentNumber': '4321', 'EventKestra': 81},),
    ({'AbonentNumber': '1234', 'Date': '32.13.2026', 'EventKestra': 82},),
    ({'AbonentNumber': '1234', 'EventKestra': 'x'},),
    (),
    (7,),
]
for c in cases:
    print(p.CreateZEBEvent(*c))
)PY");
  EXPECT_EQ(out, (std::vector<std::string>{
                     "{'Result': True}", "{'Result': True}", "{'Result': True}",
                     "{'Result': False}", "{'Result': False}", "{'Result': False}",
                     "{'Result': True}", "{'Result': False}", "{'Result': False}"}));
  // Each first report after idleness is followed by 602; a member of the
  // wrong type reads as its default (event 0).
  ASSERT_GE(events_.size(), 6u) << ::testing::PrintToString(events_);
  EXPECT_EQ(events_[0], "21 77 01.02.2026 10:20:30");
  EXPECT_EQ(events_[1], "21 602 01.02.2026 10:20:30");
  // The member datetime replaces the pair Date and Time: 20260305T06:07:08 comes out as 05.03.2026
  // 06:07:08.
  EXPECT_EQ(events_[2], "22 78 05.03.2026 06:07:08");
  EXPECT_EQ(events_[3], "22 602 05.03.2026 06:07:08");
  EXPECT_EQ(events_[4], "22 79 31.12.2025 23:59:58");
  // This report carried no time, so only the device and the event are compared.
  EXPECT_EQ(events_[5].substr(0, 5), "21 0 ");
  EXPECT_EQ(events_.size(), 6u) << ::testing::PrintToString(events_);
  EXPECT_TRUE(MonitorHas("Не найдено устройство аб.номер"_w));
  EXPECT_TRUE(MonitorHas("SectorNumber:2"));
  EXPECT_TRUE(MonitorHas("Номер сотрудника UserNumber:5"_w));
  EXPECT_TRUE(MonitorHas("Время и Дата:05.03.2026 06:07:08"_w));
  EXPECT_TRUE(MonitorHas("Нет раздела!"_w));
}

// With a parameter document whose event 40 is both a device event and a
// loop event: a device event reported without a zone takes the device
// address the receiver sends as its zone.
class ReportZones : public BoardAndReport {
 protected:
  // Writes the changed parameter document into the test folder, after freeing the model tables so
  // that those of an earlier test are not kept. The exact text in loops must occur in the
  // document; otherwise find gives npos and replace throws std::out_of_range.
  void BeforeCreate() override {
    model::FreeModelTables();
    std::string document = core::testing::Document();
    const std::string loops = "<event_shleifs><event number=\"3\"/></event_shleifs>";
    document.replace(document.find(loops), loops.size(),
                     "<event_shleifs><event number=\"3\"/><event number=\"40\"/></event_shleifs>");
    std::ofstream(Dir() / "maraPrC.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params>" << document << "</params>";
  }
  // Frees the tables again once the base is down, so that event 40 does not stay a loop event for
  // later tests.
  void TearDown() override {
    BoardAndReport::TearDown();
    model::FreeModelTables();
  }
};

TEST_F(ReportZones, ADeviceEventWithoutAZoneTakesDevAddrAsItsZone) {
  model::TRsAbonentDevice* device = Subscriber(21, "1234", "+70001112233");
  device->SetAddressTree(core::testing::Address(1, 0, 5));
  ASSERT_TRUE(device->AddZone(model::otLoop, 1, core::testing::Address(1, 0, 5, 1)));
  // The loop is element 1 but gets Number 7, so the test shows that the sent address is matched
  // with Number and not with the element. The ASSERT before it keeps GetLoop(0) from being used
  // without a loop.
  device->GetLoop(0)->Number = 7;
  std::vector<std::string> heard;
  device->OnEventNotify = [&](script::TAbstractRSObj* sender, std::int32_t, platform::TDateTime,
                              std::uint64_t, std::uint8_t, std::int32_t code, std::uint8_t,
                              script::TEvent*, script::TEvent*, script::TAbstractRSObj*,
                              const std::string&) {
    heard.push_back(std::to_string(code) + (sender == device ? " device" : " zone"));
  };
  // DevAddr 7 finds the loop, a report with neither member stays with the device, and ZoneNumber 7
  // finds the loop even though DevAddr 9 names none.
  const auto out = Python(R"PY(
print(p.CreateZEBEvent({'AbonentNumber': '1234', 'EventKestra': 40, 'DevAddr': 7}))
print(p.CreateZEBEvent({'AbonentNumber': '1234', 'EventKestra': 40}))
print(p.CreateZEBEvent({'AbonentNumber': '1234', 'EventKestra': 40, 'ZoneNumber': 7, 'DevAddr': 9}))
)PY");
  EXPECT_EQ(out, (std::vector<std::string>(3, "{'Result': True}")));
  EXPECT_EQ(heard, (std::vector<std::string>{"40 zone", "40 device", "40 zone"}));
}

}  // namespace
