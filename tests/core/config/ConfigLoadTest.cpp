// The configuration load in process: a created window whose tables are
// filled through the test builder, its manager's real port sessions (their
// lines mapped to paths nobody serves, so nothing answers), the core events
// and records it sends, and the monitor lines it writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CoreComp/AdcZones.h"
#include "CoreComp/MRSS.h"
#include "core/config/ConfigLoad.h"
#include "core/window/KesCore.h"
#include "model/base/PortRsObj.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "tests/CoreComp/LineFixture.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/ShellCoreFixture.h"
#include "tests/core/TransferBuilder.h"
#include "xmlrpc/RpcLog.h"

using namespace kes::core;
using namespace kes::core::testing;
using kes::model::TRSDevice;
using namespace std::chrono_literals;
using namespace kes::platform::literals;

namespace {

// Packs an address as the model keys it: port from bit 24, panel from bit 16, device from bit 8,
// element lowest. Addr(3, 7, 9) gives 0x03070900. The port is widened before the shift, because a
// port of 128 or more shifted by 24 does not fit an int.
std::uint64_t Addr(int port, int panel, int device, int element = 0) {
  return (std::uint64_t(port) << 24) | (std::uint64_t(panel) << 16) | (std::uint64_t(device) << 8) |
         std::uint64_t(element);
}

class ConfigLoad : public ::testing::Test {
 protected:
  // The port paths are stored before the window is built, so its manager finds them when it sets
  // up its lines. The monitor page is cleared last, which keeps the lines of creation out of what
  // Lines() returns.
  void SetUp() override {
    // Every line of the manager goes to a path nobody serves.
    std::string ports = "\r\n[HKEY_LOCAL_MACHINE\\Software\\kescore\\Ports]\r\n";
    for (int n = 1; n <= 8; ++n)
      ports += "\"COM" + std::to_string(n) + "\"=\"" + (folder_.Dir() / "none").string() + "\"\r\n";
    folder_.SetCoreValues(ports);
    form_ = std::make_unique<TfrmKesCore>();
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
    form_->Create();
    form_->SenderEvent()->SetClients(&clients_);
    form_->OnFireCoreEvent = [this](std::int32_t code) { fired_.push_back(code); };
    form_->MonitorPage().Clear();
  }
  // Switches off the sessions first and then destroys the window here, not in the fixture's
  // destructor. Members are destroyed in reverse order, so clients_ and fired_ would otherwise go
  // before the window that still refers to them.
  void TearDown() override {
    if (form_ && form_->mRSS())
      for (int i = 0; i < form_->mRSS()->Ports().Count(); ++i)
        form_->mRSS()->Ports().GetItem(i)->SetActive(false);
    form_.reset();
  }

  TfrmKesCore& Form() { return *form_; }
  TModelArrays& M() { return form_->Model(); }
  kes::lines::TComPortProperty* Options(int n) { return form_->mRSS()->FindPortByNumber(n); }
  // Usable only for a port the manager has; for others, such as 40 or 200, Options gives null and
  // this would dereference it.
  kes::lines::TRebuildRSS* Session(int n) { return Options(n)->Session(); }
  // Gives null both when the address is unknown and when the object found there is not a
  // TRSDevice, so callers check the pointer before using it.
  TRSDevice* Device(std::uint64_t address) {
    const int i = M().IndexOfDeviceByAddress(address);
    return i < 0 ? nullptr : dynamic_cast<TRSDevice*>((*M().Devices)[i]);
  }
  // The load as the timer runs it, then the messages it posted.
  void Load() {
    form_->LoadConfiguration();
    kes::platform::ProcessMessages(0);
  }
  // The monitor lines since the last call.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    const auto& all = form_->MonitorPage().Lines();
    for (std::size_t i = seen_; i < all.size(); ++i) out.push_back(all[i]);
    seen_ = all.size();
    return out;
  }
  bool HasLine(const std::vector<std::string>& lines, std::string_view text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Counts over everything sent since the test began, so the number grows from load to load. The
  // size is tested first, because RecordTypeOf reads at a fixed offset and needs a full record.
  int EndOfLoadRecords() const {
    int n = 0;
    for (const auto& item : clients_.Items)
      if (item.Data.size() == kEventRecordSize && RecordTypeOf(item.Data) == kRecEndOfLoad) ++n;
    return n;
  }
  // The type is a 32-bit number at offset 32 of the record. It is copied out with memcpy since the
  // bytes of a string need not be aligned for an integer.
  static std::int32_t RecordTypeOf(const std::string& r) {
    std::int32_t v = 0;
    std::memcpy(&v, r.data() + 32, sizeof v);
    return v;
  }

  TCoreFolder folder_;
  std::unique_ptr<TfrmKesCore> form_;
  TRecordingClients clients_;
  std::vector<std::int32_t> fired_;
  std::size_t seen_ = 0;
};

// A builder over the created window's tables and received flags.
class ConfigLoadTables : public ConfigLoad {
 protected:
  // The base goes first because the builder takes references from the window it creates. Passing
  // Transfer lets Add mark tables as received, which decides the steps a load runs.
  void SetUp() override {
    ConfigLoad::SetUp();
    b_ = std::make_unique<TTransferBuilder>(Form().ConfigTables(), &Form().Transfer());
  }
  TTransferBuilder& T() { return *b_; }
  std::unique_ptr<TTransferBuilder> b_;
};

TEST(IpStrToInt, TheFirstNumberIsTheLowestByteAndMalformedTextIsZero) {
  const struct {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"1.2.3.4", 0x04030201u},
      {"192.168.0.10", 0x0A00A8C0u},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"1.2.3", 0},
      {"256.1.1.1", 0},
      {"", 0},
      {"1.2.3.4.", 0},
      {"1..3.4", 0},
      {" 1.2.3.4", 0},
      {"+1.2.3.4", 0},
      {"1.2.3.4x", 0},
      {"0001.2.3.4", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(IpStrToInt(c.text), c.value) << c.text;
}

// The ports are added as 5, 3, 40, 6, 200 and must come out as 3, 5, 40. Port 40 stays in the
// model although the manager has no line for it, while 6 and 200 are dropped.
TEST_F(ConfigLoadTables, PortsAreSetUpInNumberOrderWithTheirSettingsInRange) {
  T().Add(tb::Port{.ID = 50, .Number = 5, .Adaptor = 7, .PrAdaptor = 2, .PortType = 4});
  T().Add(tb::Port{.ID = 30, .Number = 3, .Adaptor = 1, .PrAdaptor = 9, .ProtokolType = 1});
  T().Add(tb::Port{.ID = 40, .Number = 40, .ProtokolType = 32});  // no line
  T().Add(tb::Port{.ID = 60, .Number = 6, .ProtokolType = 5});    // not a kind the core serves
  T().Add(tb::Port{.ID = 70, .Number = 200});                     // no such manager port
  Load();

  std::vector<int> numbers, ids;
  for (auto* item : *M().Ports) {
    auto* p = dynamic_cast<kes::model::TPortRsObj*>(item);
    ASSERT_NE(p, nullptr);
    numbers.push_back(p->PortNumber());
    ids.push_back(p->ID());
  }
  EXPECT_EQ(numbers, (std::vector<int>{3, 5, 40}));
  EXPECT_EQ(ids, (std::vector<int>{30, 50, 40}));
  EXPECT_NE(M().PortsView(), nullptr);

  // Adaptor and PrAdaptor apply only inside their ranges.
  EXPECT_EQ(Options(3)->InterfacePI(), kes::lines::TInterfacePI::pii7520);
  EXPECT_EQ(Options(3)->PriorityPort(), kes::lines::TLoopPriority::lpCritPriority);
  EXPECT_EQ(Options(5)->InterfacePI(), kes::lines::TInterfacePI::piSTANDARTPI);
  EXPECT_EQ(Options(5)->PriorityPort(), kes::lines::TLoopPriority::lpHighPriority);
  EXPECT_EQ(Options(3)->ProtokolType, 1);
  EXPECT_EQ(Options(5)->PortType, 4);
  EXPECT_EQ(Options(40), nullptr);
  EXPECT_EQ(Options(200), nullptr);
  EXPECT_TRUE(HasLine(Lines(), "Данный СОМ порт не существует{MyRSDevices}"_w));
  // Without a device table no port is switched on.
  EXPECT_FALSE(Options(3)->Active());
  EXPECT_FALSE(Options(5)->Active());
}

// A device on the line itself has panel 0, a console (type 0) puts its number in the panel place
// with device 0, and a device behind it combines both: console 7 is Addr(3, 7, 0) and device 9
// behind it Addr(3, 7, 9).
TEST_F(ConfigLoadTables, DevicesTakeTheAddressesOfTheirKindAndTheLinesTheirRecords) {
  const int line = T().Add(tb::Port{.ID = 1, .Number = 3});
  const int none = T().Add(tb::Port{.ID = 2, .Number = 40, .ProtokolType = 32});
  T().Add(tb::Device{.ID = 10,
                     .ComPortID = line,
                     .GLineNo = 3,
                     .DeviceType = 16,
                     .Name = "direct",
                     .GIndex = 7,
                     .DeviceVersion = 110,
                     .IdContactName = "c10",
                     .IDDevice = 77});
  T().Add(tb::Device{.ID = 11, .ComPortID = line, .GLineNo = 4, .DeviceType = 16, .Priority = 255});
  const int console =
      T().Add(tb::Device{.ID = 12, .ComPortID = line, .GLineNo = 7, .DeviceType = 0});
  T().Add(tb::Device{.ID = 13,
                     .ComPortID = line,
                     .PKUID = console,
                     .GLineNo = 9,
                     .DeviceType = 4,
                     .IdContactName = "c13",
                     .IDDevice = 5});
  T().Add(tb::Device{.ID = 14, .ComPortID = none, .GLineNo = 2, .DeviceType = 33});
  Load();

  const struct {
    std::int32_t id;
    std::uint64_t address;
    std::int32_t position;
  } devices[] = {
      {10, Addr(3, 0, 3), 0}, {11, Addr(3, 0, 4), 1},  {12, Addr(3, 7, 0), 2},
      {13, Addr(3, 7, 9), 3}, {14, Addr(40, 0, 2), 4},
  };
  for (const auto& d : devices) {
    TRSDevice* device = Device(d.address);
    ASSERT_NE(device, nullptr) << d.id;
    EXPECT_EQ(device->ID(), d.id);
    // The key holds the record's position in the upper 32 bits and the table number 9 in the lower
    // ones, so the console at position 2 has 0x200000009.
    EXPECT_EQ(device->ConfigKey, (std::int64_t(d.position) << 32) | 9);
  }
  EXPECT_EQ(M().Devices->size(), 5u);
  TRSDevice* direct = Device(Addr(3, 0, 3));
  EXPECT_EQ(direct->Name, "direct");
  EXPECT_EQ(direct->Index(), 7);
  EXPECT_EQ(direct->IDDevice, 77);
  // Behind a console the device carries no contact name and no number.
  EXPECT_EQ(Device(Addr(3, 7, 9))->IDDevice, 0);

  // The line: weights 255 and 129, the types, the console's record.
  kes::lines::TRebuildRSS* s = Session(3);
  // Device 3 leaves its Priority out and gets the full weight; device 4 has Priority 255, which
  // takes it out of the schedule and gives 129.
  EXPECT_EQ(s->Weight(3), 255);
  EXPECT_EQ(s->Weight(4), 129);
  EXPECT_EQ(s->GetDeviceType(3), 16);
  EXPECT_EQ(s->GetDeviceType(7), 0);
  const kes::lines::TTpPKU k = s->GetConsoleDevice(7);
  EXPECT_EQ(k.Address, 7);
  EXPECT_EQ(k.InService, 1);
  // The console's record keeps eight bytes for each address, starting at offset 2, so the entry
  // for address 9 has its address in byte 74 and its type in byte 75.
  EXPECT_EQ(k.Byte(8 * 9 + 2), 9);  // entry 9: address, then type
  EXPECT_EQ(k.Byte(8 * 9 + 3), 4);
  EXPECT_EQ(Options(3)->LoopInterface(), kes::lines::TLoopInterface::loopPKU);
  const auto& loaded = Form().LoadedPorts().at(3);
  EXPECT_TRUE(loaded.ConsoleMode);
  // Four of the five devices are on port 3, the fifth being on port 40. The one behind the console
  // is counted here, but its number 9 is not marked below, since it is an address on the console
  // and not on the line.
  EXPECT_EQ(loaded.Devices, 4);
  EXPECT_TRUE(loaded.Addresses[3] && loaded.Addresses[4] && loaded.Addresses[7]);
  EXPECT_FALSE(loaded.Addresses[9]);
  EXPECT_TRUE(Options(3)->Active());
  EXPECT_FALSE(Options(1)->Active());

  // Code 10: the console takes the device behind it.
  TRSDevice* pku = Device(Addr(3, 7, 0));
  EXPECT_EQ(pku->IndexOfSubDevice(Device(Addr(3, 7, 9))), 0);
  EXPECT_EQ(pku->SubDeviceCount(), 1);
}

TEST_F(ConfigLoadTables, AConsoleOutOfTheScheduleIsMarked128) {
  const int line = T().Add(tb::Port{.ID = 1, .Number = 2});
  T().Add(tb::Device{.ID = 1, .ComPortID = line, .GLineNo = 5, .DeviceType = 0, .Priority = 255});
  Load();
  const kes::lines::TTpPKU k = Session(2)->GetConsoleDevice(5);
  EXPECT_EQ(k.Address, 5);
  EXPECT_EQ(k.InService, 128);
  EXPECT_EQ(Session(2)->Weight(5), 129);
  // A console with nothing behind it does not make a console line; in the test above it was the
  // device linked through PKUID that did.
  EXPECT_EQ(Options(2)->LoopInterface(), kes::lines::TLoopInterface::loopStandart);
}

// A polled device on a direct line waits in the absent set, so that its
// first answer brings it in as after a loss; one out of the schedule, and
// every address of a console line, stay out of it.
TEST_F(ConfigLoadTables, PolledDevicesOfDirectLinesAwaitTheirFirstAnswerAbsent) {
  const int direct = T().Add(tb::Port{.ID = 1, .Number = 2});
  const int consoles = T().Add(tb::Port{.ID = 2, .Number = 3});
  T().Add(tb::Device{.ID = 1, .ComPortID = direct, .GLineNo = 5, .DeviceType = 16});
  T().Add(
      tb::Device{.ID = 2, .ComPortID = direct, .GLineNo = 6, .DeviceType = 16, .Priority = 255});
  T().Add(tb::Device{.ID = 3, .ComPortID = direct, .GLineNo = 7, .DeviceType = 0});
  T().Add(tb::Device{.ID = 4, .ComPortID = consoles, .GLineNo = 3, .DeviceType = 16});
  const int console =
      T().Add(tb::Device{.ID = 5, .ComPortID = consoles, .GLineNo = 8, .DeviceType = 0});
  T().Add(
      tb::Device{.ID = 6, .ComPortID = consoles, .PKUID = console, .GLineNo = 9, .DeviceType = 4});
  Load();
  // On port 2, address 7 is a console without devices, so the line is still direct and the console
  // waits like any polled device. Address 6 is out of the schedule and 8 has no device. On port 3
  // the device behind console 8 changes the whole line, so even address 3, which is wired
  // directly, does not wait.
  const struct {
    int port, address;
    bool absent;
  } cases[] = {{2, 5, true},  {2, 6, false}, {2, 7, true}, {2, 8, false},
               {3, 3, false}, {3, 8, false}, {3, 9, false}};
  for (const auto& c : cases)
    EXPECT_EQ(Session(c.port)->IsAbsent(c.address), c.absent) << c.port << "." << c.address;
  // Waiting in the absent set does not lower the weight of the device.
  EXPECT_EQ(Session(2)->Weight(5), 255);
}

TEST_F(ConfigLoadTables, BadReferencesAreReportedAndSkipOnlyTheirRecord) {
  const int line = T().Add(tb::Port{.ID = 1, .Number = 4});
  T().Add(tb::Device{.ID = 1, .ComPortID = line, .GLineNo = 3, .DeviceType = 16});
  // Line numbers 128, 0 and -3 lie outside the accepted range, two records name no existing port,
  // and one names a console that is not there. One good device is added before them to show that
  // the rest of the load goes on.
  const struct {
    tb::Device record;
    std::string_view report;
  } cases[] = {
      {{.ID = 2, .ComPortID = 9, .GLineNo = 5}, "Данный СОМ порт не существует{MyRSDevices}"_w},
      {{.ID = 3, .ComPortID = -1, .GLineNo = 5}, "Данный СОМ порт не существует{MyRSDevices}"_w},
      {{.ID = 4, .ComPortID = line, .GLineNo = 128, .DeviceType = 16},
       "Недопустимый индекс прибора"_w},
      {{.ID = 5, .ComPortID = line, .GLineNo = 0, .DeviceType = 16},
       "Недопустимый индекс прибора"_w},
      {{.ID = 6, .ComPortID = line, .GLineNo = -3, .DeviceType = 16},
       "Недопустимый индекс прибора"_w},
      {{.ID = 7, .ComPortID = line, .PKUID = 40, .GLineNo = 5, .DeviceType = 4},
       "Не верная ссылка на пульт"_w},
  };
  for (const auto& c : cases) T().Add(c.record);
  Load();
  // Kept in a variable because a second call to Lines() would return nothing for the later cases.
  const std::vector<std::string> lines = Lines();
  for (const auto& c : cases) {
    EXPECT_TRUE(HasLine(lines, c.report)) << c.record.ID;
    EXPECT_LT(M().IndexOfDevice(c.record.ID), 0) << c.record.ID;
  }
  EXPECT_EQ(M().Devices->size(), 1u);
  // Record 7 aimed at address 5 of this line. Since it was refused, the session must not have
  // heard of that address either.
  EXPECT_EQ(Session(4)->Weight(5), kes::lines::kWeightUnknown);
  EXPECT_TRUE(Options(4)->Active());
}

TEST_F(ConfigLoadTables, TheLoadTellsItsStagesInOrderAndAnnouncesTheCoreOnce) {
  const int line = T().Add(tb::Port{.ID = 1, .Number = 3});
  T().Add(tb::Device{.ID = 1, .ComPortID = line, .GLineNo = 3, .DeviceType = 16});
  Load();
  EXPECT_EQ(fired_, (std::vector<std::int32_t>{4001, 4000, 4002}));
  EXPECT_EQ(EndOfLoadRecords(), 1);
  EXPECT_TRUE(Form().Transfer().ConfigurationLoaded());
  EXPECT_TRUE(Form().FirstLoadDone());
  EXPECT_TRUE(Form().DeviceConfigurationOn());
  EXPECT_TRUE(Form().ReadConfChecked());
  const std::vector<std::string_view> expected = {
      "Начало передачи данных:"_w,       "Загрузка портов:"_w,    "Загрузка устройств начата:"_w,
      "Загрузка устройств завершена:"_w, "Загрузка завершена:"_w, "Окончание передачи данных:"_w};
  // Looks for the texts as an ordered subsequence: next moves on only when the awaited stage
  // appears, so other lines may stand between them, but a stage out of order leaves next short of
  // the end.
  std::size_t next = 0;
  for (const auto& l : Lines())
    if (next < expected.size() && l.find(expected[next]) != std::string::npos) {
      // The date follows the colon at once.
      const std::size_t at = l.find(expected[next]) + expected[next].size();
      ASSERT_LT(at, l.size());
      EXPECT_TRUE(l[at] >= '0' && l[at] <= '9') << l;
      ++next;
    }
  EXPECT_EQ(next, expected.size());

  // Only the list of codes is reset. The records in clients_ keep adding up, hence 2 ends of load
  // below, and the search for code 4000 covers both loads and must still find it once.
  fired_.clear();
  Load();
  EXPECT_EQ(fired_, (std::vector<std::int32_t>{4001, 4002}));
  EXPECT_EQ(EndOfLoadRecords(), 2);
  int coreStarted = 0;
  for (const auto& item : clients_.Items)
    if (item.Data.size() == kEventRecordSize && RecordTypeOf(item.Data) == kRecNewEvent) {
      std::int32_t code = 0;
      // The event code follows the type, at offset 36 of the record.
      std::memcpy(&code, item.Data.data() + 36, sizeof code);
      coreStarted += code == 4000;
    }
  EXPECT_EQ(coreStarted, 1);
}

TEST_F(ConfigLoadTables, AReloadOfOnlyTheLoopsSwitchesNoPort) {
  const int line = T().Add(tb::Port{.ID = 1, .Number = 3});
  T().Add(tb::Device{.ID = 1, .ComPortID = line, .GLineNo = 3, .DeviceType = 16});
  Load();
  TRSDevice* device = Device(Addr(3, 0, 3));
  ASSERT_NE(device, nullptr);
  // The port is switched off by hand so that a port or device step running by mistake would show,
  // by switching it on again. The unchanged device pointer shows that the devices were not
  // rebuilt.
  Options(3)->SetActive(false);

  // The builder's marks for ports and devices outlast a load, so they are cleared before table 2
  // is marked alone.
  Form().Transfer().ClearReceived();
  Form().Transfer().MarkReceived(2);
  Load();
  EXPECT_FALSE(Options(3)->Active());
  EXPECT_EQ(Device(Addr(3, 0, 3)), device);
  EXPECT_EQ(M().Devices->size(), 1u);
}

TEST_F(ConfigLoadTables, EveryDeviceRebuildIsMarkedInTheExchangeLogWhenItIsOn) {
  const int line = T().Add(tb::Port{.ID = 1, .Number = 3});
  T().Add(tb::Device{.ID = 1, .ComPortID = line, .GLineNo = 3, .DeviceType = 16});
  const auto log = folder_.Dir() / "translate.txt";
  Load();
  EXPECT_FALSE(std::filesystem::exists(log)) << "written with the log off";

  // The switch is static and so shared by the whole process, which is why it is turned off again
  // before the check. Of the three loads in between, the first still has the builder's mark for
  // devices and the last has a new one; the middle one does not rebuild them, so two marks are
  // expected.
  kes::rpc::TLogFile::SetEnabled(true);
  Load();
  Form().Transfer().ClearReceived();
  Form().Transfer().MarkReceived(2);  // no device rebuilt
  Load();
  Form().Transfer().MarkReceived(9);
  Load();
  kes::rpc::TLogFile::SetEnabled(false);
  const std::string mark = std::string("перезагрузка  "_w) + "\r\n";
  EXPECT_EQ(ReadFile(log), mark + mark);
}

TEST_F(ConfigLoadTables, AnalogueZonesFollowCursysIni) {
  const int line = T().Add(tb::Port{.ID = 1, .Number = 3});
  T().Add(tb::Device{.ID = 1, .ComPortID = line, .GLineNo = 5, .DeviceType = 16, .GIndex = 8});
  // The loops as the loop step links them, put in by a step after it (the
  // phone numbers'), owned here as their device would own them.
  T().MarkReceived(41);
  // The model holds only plain pointers to these loops. They are therefore taken out of Shleifs
  // before this vector frees them, both between the loads and at the end, where the vector dies
  // before TearDown destroys the window.
  std::vector<std::unique_ptr<kes::model::TRSShl>> loops;
  // Runs in each load while table 41 is marked, and makes three new loops each time. The third has
  // ADCStatistics off and must give no zone.
  Form().OnLoadPhoneNumbers = [&] {
    for (auto [element, type, flagged] : {std::tuple{17, 6, true}, {18, 7, true}, {19, 6, false}}) {
      auto loop = std::make_unique<kes::model::TRSShl>();
      loop->RSAddress = Addr(3, 2, 5, element);
      loop->ElementType = type;
      loop->SetIndex(100 + element);
      loop->ADCStatistics = flagged;
      loop->SetParentDevice(Device(Addr(3, 0, 5)));
      M().Shleifs->push_back(loop.get());
      loops.push_back(std::move(loop));
    }
  };

  // Without cursys.ini statistics are off.
  Load();
  EXPECT_EQ(Session(3)->Zones().GetCount(), 0);

  // Here par1000=0 turns the statistics on, par1001 is the interval of 250 and par1002 the
  // threshold of 9.
  std::ofstream(folder_.Dir() / "cursys.ini") << "[ARMPars]\npar1000=0\npar1001=250\npar1002=9\n";
  M().Shleifs->clear();
  loops.clear();
  Load();
  kes::lines::TRebuildRSS* s = Session(3);
  EXPECT_EQ(s->Zones().GetCount(), 2);
  // The name of a zone is made of the panel, device and element of the loop's address, so Addr(3,
  // 2, 5, 17) gives .2.5.17. with a dot at both ends.
  kes::lines::TADCZone* z = s->Zones().FindZone(".2.5.17.");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->Gisterezis, 9);
  EXPECT_EQ(z->TypeZone, 6);
  // 117 is the index set on the loop, 100 + 17, while the 8 below is the GIndex of its parent
  // device.
  EXPECT_EQ(z->BDIndexZone, 117);
  EXPECT_EQ(z->DeviceDBIndex, 8);
  EXPECT_EQ(z->ObjectID, -1);
  ASSERT_NE(s->Zones().FindZone(".2.5.18."), nullptr);
  // The configured threshold goes to the loop of type 6; the one of type 7 gets 1 whatever par1002
  // says.
  EXPECT_EQ(s->Zones().FindZone(".2.5.18.")->Gisterezis, 1);
  EXPECT_EQ(s->Zones().FindZone(".2.5.19."), nullptr);
  EXPECT_EQ(s->AdcInterval(), 250);
  EXPECT_TRUE(s->StatisticsReady());
  M().Shleifs->clear();
}

TEST(LoadSettings, MissingFilesAndValuesGiveTheirDefaults) {
  TCoreFolder folder;
  const std::string dir = folder.Dir().string() + "/";
  TLoadSettings s = ReadLoadSettings(dir);
  EXPECT_TRUE(s.StatisticsOff);
  EXPECT_EQ(s.StatisticsMs, 300);
  EXPECT_EQ(s.Threshold, 5);
  EXPECT_FALSE(s.Block);
  EXPECT_FALSE(s.SecBlock);
  EXPECT_TRUE(s.Only27);

  std::ofstream(dir + "cursys.ini") << "[ARMPars]\npar1000=0\n";
  std::ofstream(dir + "statconf.ini") << "[CORE]\nBlock=1\nOnly27=0\n";
  s = ReadLoadSettings(dir);
  EXPECT_FALSE(s.StatisticsOff);
  // The interval has two defaults: 300 when cursys.ini is missing, but 1 when the file exists
  // without par1001. The threshold is 5 in both cases.
  EXPECT_EQ(s.StatisticsMs, 1);
  EXPECT_EQ(s.Threshold, 5);
  EXPECT_TRUE(s.Block);
  EXPECT_FALSE(s.SecBlock);
  EXPECT_FALSE(s.Only27);
}

TEST_F(ConfigLoadTables, TheDeviceCacheFolderIsTheCoresAloneAndAFailureEndsNoLoad) {
  Load();
  const std::string path = (folder_.Dir() / "DevConf").string();
  EXPECT_EQ(Form().DevConfPath(), path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the access rights: everything for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file in its place: the cache is off, and the load still ends.
  std::filesystem::remove(path);
  std::ofstream(path) << "x";
  // Discards the lines of the first load, and the flag is reset next, so both checks below can be
  // met only by the second load.
  Lines();
  Form().Transfer().SetConfigurationLoaded(false);
  Load();
  EXPECT_EQ(Form().DevConfPath(), "");
  EXPECT_TRUE(HasLine(Lines(), "device configurations are not cached"));
  EXPECT_TRUE(Form().Transfer().ConfigurationLoaded());
}

// The GSM transmitter helper: a script of the test that records its
// arguments and folder and then waits to be ended.
class ZebHelper : public ConfigLoadTables {
 protected:
  std::string Helper() const { return (folder_.Dir() / "ZEB3GSM_Util.exe").string(); }
  // The script writes to args.tmp and renames it, so once args.txt exists it is complete. exec
  // makes sleep take over the shell's process, so the pid the core knows is the one that has to
  // end. chmod sets the mode exactly, whatever the umask is.
  void WriteHelper(mode_t mode) {
    std::ofstream(Helper()) << "#!/bin/sh\necho \"$@\" > args.tmp\npwd >> args.tmp\n"
                               "mv args.tmp args.txt\nexec sleep 600\n";
    ::chmod(Helper().c_str(), mode);
  }
};

TEST_F(ZebHelper, TheHelperGetsItsArgumentsAndIsEndedByTheNextPortLoad) {
  WriteHelper(0700);
  T().Add(tb::Port{.ID = 1, .Number = 4, .ProtokolType = 16});
  Form().LoadPorts();
  ASSERT_EQ(M().AuxiliaryProcesses().size(), 1u);
  const pid_t pid = M().AuxiliaryProcesses()[0];
  const auto args = folder_.Dir() / "args.txt";
  // The helper runs on its own, so the test waits up to 20 seconds for its file instead of reading
  // at once.
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(args); }, 20s));
  // The expected folder is made canonical, because the path of the temporary folder may lead
  // through a symbolic link.
  EXPECT_EQ(ReadFile(args),
            "COM4 127.0.0.1 8080 1\n" + std::filesystem::canonical(folder_.Dir()).string() + "\n");
  EXPECT_TRUE(HasLine(Lines(), ":запускается зеб.порт...4"_w));

  Form().LoadPorts();  // ends the old helper before it starts the new one
  // Signal 0 delivers nothing and only asks whether the process exists. One that has ended but was
  // not yet waited for would still be found, so ESRCH shows that the core also collected its exit
  // status.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  ASSERT_EQ(M().AuxiliaryProcesses().size(), 1u);
  const pid_t second = M().AuxiliaryProcesses()[0];
  // Clearing the ports ends the helper too, without another load.
  M().ClearPorts();
  EXPECT_EQ(::kill(second, 0), -1);
}

TEST_F(ZebHelper, AHelperOthersMayChangeIsNotStartedAndAMissingOneIsNoFault) {
  T().Add(tb::Port{.ID = 1, .Number = 4, .ProtokolType = 16});
  Form().LoadPorts();
  EXPECT_TRUE(M().AuxiliaryProcesses().empty());
  // A missing helper leaves no line at all, unlike the one refused below for its mode.
  EXPECT_FALSE(HasLine(Lines(), "helper"));

  // 0770 lets the group write to the file, and that alone is enough for the core not to start it.
  WriteHelper(0770);
  Form().LoadPorts();
  EXPECT_TRUE(M().AuxiliaryProcesses().empty());
  EXPECT_TRUE(HasLine(Lines(), "is writable by its group or by others"));
  EXPECT_NE(Options(4), nullptr);  // the port itself is set up
}

}  // namespace
