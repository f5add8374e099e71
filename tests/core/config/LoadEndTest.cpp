// The end of the configuration load: schedules from the schedule table over
// the window's time windows, the computer list asked of a stand-in receiver
// (tools/receiver/receiver.py) on an ephemeral ReceiverPort, and the phone
// numbers of subscriber devices from tables 41 and 42.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "access/Shedule.h"
#include "access/TimeWindow.h"
#include "core/window/KesCore.h"
#include "core/config/LoadEnd.h"
#include "model/devices/AbonentDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "platform/Text.h"
#include "script/uMainKestraWorkPlace.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/TransferBuilder.h"
#include "tests/model/ToolProcess.h"

using namespace kes::core;
using namespace kes::core::testing;
using namespace kes::platform::literals;
using kes::access::TShedule;
using kes::access::TTimeWindow;

namespace {

// Holds a window over a registry that each test can fill anew. SetUp builds one without extra
// values, and a test that needs a receiver port calls Make again.
class LoadEnd : public ::testing::Test {
 protected:
  void SetUp() override { Make(""); }
  void TearDown() override {
    if (form_) form_->FreeObjectModel();
    form_.reset();
  }
  // A window over a registry with these core values.
  void Make(const std::string& values) {
    // Tears down the old window before building the next. The builder goes before the form because
    // it works on the form's tables. The values have to be in place before LoadParams reads them,
    // and the monitor page is cleared last so that HasLine sees only what the test causes. After a
    // call, pointers and references taken earlier from Form() or End() are no longer valid.
    if (form_) form_->FreeObjectModel();
    b_.reset();
    form_.reset();
    folder_.SetCoreValues(values);
    form_ = std::make_unique<TfrmKesCore>();
    form_->MonitorPage().SetEcho(false);
    form_->Create();
    form_->LoadParams();
    form_->MonitorPage().Clear();
    b_ = std::make_unique<TTransferBuilder>(form_->ConfigTables(), &form_->Transfer());
  }
  TfrmKesCore& Form() { return *form_; }
  TLoadEnd& End() { return Form().LoadEnd(); }
  // Finds text anywhere within one line; a text spread over two lines is not found.
  bool HasLine(std::string_view text) {
    for (const auto& l : Form().MonitorPage().Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  // Declared first and so destroyed last, after the window and the builder.
  TCoreFolder folder_;
  std::unique_ptr<TfrmKesCore> form_;
  std::unique_ptr<TTransferBuilder> b_;
};

// --- Schedules ------------------------------------------------------------------

TShedule* ScheduleOf(TLoadEnd& end, std::int32_t id) {
  // ID 0 marks an emptied entry, so it is never looked up: a search for 0 could return one of
  // those.
  return id == 0 || !end.Schedules() ? nullptr
                                     : dynamic_cast<TShedule*>(end.Schedules()->FindByID(id));
}
// Counts entries in use. The collection grows in steps and keeps emptied entries, so its Count()
// says how much room there is, not how many schedules.
int NamedSchedules(TLoadEnd& end) {
  int n = 0;
  for (int i = 0; end.Schedules() && i < end.Schedules()->Count(); ++i)
    if (auto* s = end.Schedules()->GetItem(i); s != nullptr && s->ID() != 0) ++n;
  return n;
}

TEST_F(LoadEnd, SchedulesFollowTheTableAndKeepAWindowTheTableDoesNotName) {
  b_->Add(tb::TimeWindow{.ID = 50});
  b_->Add(tb::TimeWindow{.ID = 51});
  // A reference to the table itself, so assigning to it changes the rows that the next load reads.
  auto& schedules = Form().ConfigTables().Schedules();
  const std::string text(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><R><FullText><L Text=\"ВКЛ 1\"/><L "
      "Text=\"ВЫКЛ 2\"/></FullText></R>"_w);
  // The columns are schedule ID, scenario ID, time window ID and text. Window 99 does not exist,
  // which leaves the new schedule 7 without a window and, further down, lets schedule 6 keep the
  // one it had.
  schedules = {{5, 70, 50, text}, {6, 71, 51, ""}, {7, 72, 99, ""}};
  Form().LoadTimeWindows();  // the schedules follow the windows
  ASSERT_EQ(NamedSchedules(End()), 3);
  TShedule* five = ScheduleOf(End(), 5);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->ScriptID, 70);
  // Each line of the stored XML ends with a carriage return and line feed, the last one too.
  EXPECT_EQ(five->Text, std::string("ВКЛ 1\r\nВЫКЛ 2\r\n"_w));
  EXPECT_EQ(five->TimeWindow(), (*Form().Model().TimeWindows)[0]);
  EXPECT_TRUE(static_cast<bool>(five->OnEvent));
  EXPECT_EQ(ScheduleOf(End(), 6)->TimeWindow(), (*Form().Model().TimeWindows)[1]);
  EXPECT_EQ(ScheduleOf(End(), 7)->TimeWindow(), nullptr);  // 99 names no window

  // Schedule 6 moves to window 99, which is none: it keeps window 51.
  schedules = {{5, 70, 50, text}, {6, 71, 99, ""}};
  End().LoadSchedules();
  EXPECT_EQ(ScheduleOf(End(), 6)->TimeWindow(), (*Form().Model().TimeWindows)[1]);
  EXPECT_EQ(ScheduleOf(End(), 7), nullptr);  // no longer in the table
  EXPECT_EQ(NamedSchedules(End()), 2);

  // An empty table empties every schedule with an ID.
  schedules.clear();
  End().LoadSchedules();
  EXPECT_EQ(NamedSchedules(End()), 0);
  // The entries stay and wait for reuse, so the count is still one growth step.
  EXPECT_EQ(End().Schedules()->Count(), TLoadEnd::kScheduleGrowth);
}

TEST_F(LoadEnd, LoadsThatChangeTheScheduleIdsReuseEmptyEntries) {
  auto& schedules = Form().ConfigTables().Schedules();
  for (std::int32_t load = 0; load < 5; ++load) {
    schedules.clear();
    // Load 0 uses IDs 1 to 60, load 1 uses 1001 to 1060 and so on: no load shares an ID with
    // another, and none is 0, which would mean an empty entry. The 60 of the first load fit one
    // step, and 60 old plus 60 new need two. From load 2 on, the new IDs take the 60 entries
    // emptied before.
    for (std::int32_t i = 0; i < 60; ++i) schedules.push_back({load * 1000 + i + 1, 0, 0, ""});
    End().LoadSchedules();
    EXPECT_EQ(NamedSchedules(End()), 60) << load;
    // The new IDs come in while the old ones still stand (they leave after),
    // so two loads' worth of entries, and never more however many loads.
    EXPECT_EQ(End().Schedules()->Count(), (load == 0 ? 1 : 2) * TLoadEnd::kScheduleGrowth) << load;
  }
}

// --- Computers ------------------------------------------------------------------

std::string PortValue(int port) {
  char hex[16];
  // Registry text writes a dword as eight hexadecimal digits, so port 8080 becomes 00001f90.
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(port));
  return std::string("\"ReceiverPort\"=dword:") + hex + "\r\n";
}

TEST_F(LoadEnd, ComputersComeOnlyFromItemsWithIdAndNumberAndTheLocalOneIsTheCores) {
  std::string local;
  // The item of this host must carry the address that the code itself finds, so it is asked for at
  // run time.
  kes::script::TCollWorkPlace::GetLocalAddress(local);
  ASSERT_FALSE(local.empty());
  const std::string list = R"([{"ID": 1, "GIndex": 3, "Name": "Пост", "IP": ")" + local +
                           R"(", "Type": 1},
      {"ID": 2, "Name": "no number"}, {"GIndex": 4}, 5, "text",
      {"ID": 3, "GIndex": 7, "IP": "10.9.9.9"}])";
  kes::model::testing::ToolProcess receiver("tools/receiver/receiver.py", {"--computers", list});
  // The receiver is started first, because its port is known only then and goes into the registry
  // values.
  Make(PortValue(receiver.Port()));
  // Nothing below is handed this object, yet the request sets its computer, so it must exist
  // before the call.
  kes::model::TCoreMainFormObj core(nullptr, nullptr);

  End().RequestComputerList();
  EXPECT_EQ(receiver.Line(), "sGetCompsList");
  kes::script::TCollWorkPlace* computers = End().WorkPlaces();
  ASSERT_NE(computers, nullptr);
  EXPECT_EQ(computers->Name(), std::string("ЯДРО"_w));
  // Of the six items, those with IDs 1 and 3 have both ID and GIndex. One item lacks GIndex, one
  // lacks ID, and two are not objects; they are passed over without spoiling the rest.
  ASSERT_EQ(computers->CountAssigned(), 2);
  auto* one = dynamic_cast<kes::script::TKestraComputer*>(computers->FindByID(1));
  auto* three = dynamic_cast<kes::script::TKestraComputer*>(computers->FindByID(3));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(computers->FindByID(2), nullptr);
  // Number comes from GIndex, not from ID.
  EXPECT_EQ(one->Number(), 3);
  EXPECT_EQ(one->Name(), std::string("Пост"_w));
  EXPECT_EQ(one->NetAddress(), local);
  EXPECT_EQ(one->WorkPlaceMask(), 1);
  EXPECT_EQ(one->RpcClient(), Form().RpcClient());
  EXPECT_EQ(three->NetAddress(), "10.9.9.9");
  // The computer is chosen by its address, which equals the local one; computer 3 has another.
  EXPECT_EQ(core.Computer(), one);
  // The linked objects find their workplaces by ID.
  EXPECT_EQ(Form().FindWorkplace(3), three);
  // The method of the remote workplace protocol is served once.
  End().RequestComputerList();
  EXPECT_EQ(receiver.Line(), "sGetCompsList");
  int served = 0;
  for (int i = 0; i < Form().RpcServer()->Methods.Count(); ++i)
    if (Form().RpcServer()->Methods.Items(i).MethodName == kes::script::kRemoteMethod) ++served;
  // The second request must not register the method again, and it must reuse the computers with
  // known IDs: the collection pointer from the first request is still good and holds 2.
  EXPECT_EQ(served, 1);
  EXPECT_EQ(computers->CountAssigned(), 2);
  // Drops the link to a computer held on the form's side before this local object ends.
  core.SetComputer(nullptr);
}

TEST_F(LoadEnd, AFaultOrAListOfNoArrayChangesNoComputerAndNoMatchLeavesTheCoreWithout) {
  kes::model::TCoreMainFormObj core(nullptr, nullptr);
  {
    kes::model::testing::ToolProcess receiver(
        "tools/receiver/receiver.py",
        {"--computers", R"([{"ID": 8, "GIndex": 1, "IP": "10.0.0.8"}])"});
    Make(PortValue(receiver.Port()));
    End().RequestComputerList();
    EXPECT_EQ(receiver.Line(), "sGetCompsList");
    ASSERT_EQ(End().WorkPlaces()->CountAssigned(), 1);
    EXPECT_EQ(core.Computer(), nullptr);  // 10.0.0.8 is not this host
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--fault", "4"},
        std::vector<std::string>{"--computers", R"({"ID": 9, "GIndex": 1})"}}) {
    // The two replies are a fault and a single object in place of an array. That object has ID and
    // GIndex, so it is refused for its outer form alone.
    kes::model::testing::ToolProcess receiver("tools/receiver/receiver.py", args);
    // Only the parameters are read again. Make would build a new window and lose computer 8, whose
    // survival is checked here.
    folder_.SetCoreValues(PortValue(receiver.Port()));
    Form().LoadParams();
    End().RequestComputerList();
    EXPECT_EQ(receiver.Line(), "sGetCompsList");
    EXPECT_EQ(End().WorkPlaces()->CountAssigned(), 1) << args[0];
    EXPECT_NE(End().WorkPlaces()->FindByID(8), nullptr);
  }
}

TEST_F(LoadEnd, ASilentReceiverCostsTheLoadTheLimitAndTheLoadGoesOnWithoutComputers) {
  kes::model::testing::ToolProcess receiver("tools/receiver/receiver.py", {"--hold"});
  Make(PortValue(receiver.Port()));
  // Set after Make, since the limit belongs to the window's LoadEnd and a new window starts with
  // its own. It keeps the wait short.
  End().SetComputerListLimit(std::chrono::milliseconds(300));
  EXPECT_TRUE(Form().LoadConfiguration());
  EXPECT_EQ(receiver.Line(), "held 1");
  EXPECT_TRUE(HasLine("sGetCompsList: no answer from 127.0.0.1:"));
  // The collection exists even though no list came; it just has no assigned entries.
  EXPECT_EQ(End().WorkPlaces()->CountAssigned(), 0);
  // The load went on to its end.
  EXPECT_TRUE(HasLine("Окончание передачи данных"_w));
}

// --- Phone numbers ----------------------------------------------------------------

TEST_F(LoadEnd, PhonesAreRebuiltEachLoadAndLinkOnlyToSubscriberDevices) {
  // Two devices that differ in type: a phone link is followed to the first and passed over for the
  // second.
  auto* subscriber = new kes::model::TRsAbonentDevice();
  subscriber->SetID(50);
  auto* plain = new kes::model::TRSDevice();
  plain->SetID(51);
  Form().Model().Devices->push_back(subscriber);
  Form().Model().Devices->push_back(plain);

  // Four numbers, two of them with the same text. Both records are kept in the list of phones; the
  // equal text matters only when they are linked to a device.
  b_->Add(tb::PhoneNumber{.ID = 10, .Phone_Number = "+7 000 111"});
  b_->Add(tb::PhoneNumber{.ID = 11, .Phone_Number = "+7 000 222"});
  b_->Add(tb::PhoneNumber{.ID = 12, .Phone_Number = "+7 000 222"});  // the same text
  b_->Add(tb::PhoneNumber{.ID = 13, .Phone_Number = std::string(25, '9')});
  b_->Add(tb::PhoneLink{.ID = 1, .id_phone = 11, .id_rslines = 50});
  b_->Add(tb::PhoneLink{.ID = 2, .id_phone = 12, .id_rslines = 50});  // added once
  b_->Add(tb::PhoneLink{.ID = 3, .id_phone = 13, .id_rslines = 50});
  b_->Add(tb::PhoneLink{.ID = 4, .id_phone = 10, .id_rslines = 51});  // no subscriber
  b_->Add(tb::PhoneLink{.ID = 5, .id_phone = 99, .id_rslines = 50});  // no such phone
  b_->Add(tb::PhoneLink{.ID = 6, .id_phone = 10, .id_rslines = 77});  // no such device
  End().LoadPhoneNumbers();
  ASSERT_EQ(End().Phones()->size(), 4u);
  // The result is the position in the list, so ID 12, the third record, gives 2. An unknown ID
  // gives -1, because 0 is a valid position.
  EXPECT_EQ(End().FindPhoneIndexByID(12), 2);
  EXPECT_EQ(End().FindPhoneIndexByID(99), -1);
  ASSERT_NE(End().PhoneCollection(), nullptr);
  EXPECT_EQ(End().PhoneCollection()->Count(), 4);
  // Links 1 and 3 add a phone each. Link 2 has the same text as link 1 and is dropped; link 4
  // leads to a device of another type, 5 to no phone and 6 to no device. The number of 25 digits
  // is kept whole.
  ASSERT_EQ(subscriber->Phones().size(), 2u);
  EXPECT_EQ(subscriber->Phones()[0]->Number, "+7 000 222");
  EXPECT_EQ(subscriber->Phones()[1]->Number, std::string(25, '9'));

  // The next load frees them, and the device lets them go; an empty table
  // 41 leaves an empty collection while table 42 is still walked.
  b_->Clear(41);
  End().LoadPhoneNumbers();
  EXPECT_TRUE(End().Phones()->empty());
  ASSERT_NE(End().PhoneCollection(), nullptr);
  EXPECT_EQ(End().PhoneCollection()->Count(), 0);
  // The device held pointers to the freed phones, so its list must be emptied in the same load.
  // The six old links are still in table 42 but now find no phone.
  EXPECT_TRUE(subscriber->Phones().empty());

  // Through the load: a received table 41 runs the step.
  b_->Add(tb::PhoneNumber{.ID = 20, .Phone_Number = "+7 000 333"});
  // The older links stay in the table beside this one and still name phones that are gone.
  b_->Add(tb::PhoneLink{.ID = 7, .id_phone = 20, .id_rslines = 50});
  EXPECT_TRUE(Form().LoadConfiguration());
  // The list is rebuilt, not extended: the one phone received stands at position 0.
  ASSERT_EQ(End().Phones()->size(), 1u);
  EXPECT_EQ(End().FindPhoneIndexByID(20), 0);
}

}  // namespace
