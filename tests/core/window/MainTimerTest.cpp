// The main timer's ticks, called one by one (the window's own timer is
// stopped so that no tick comes between): the queued events, the load
// countdown, the delivery of queued device answers, the battery queries and
// the order of a tick's steps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/window/KesCore.h"
#include "core/window/MainTimer.h"
#include "model/base/RSLines.h"
#include "model/devices/CommandIds.h"
#include "model/devices/PanelAnswer.h"
#include "model/devices/RSAction.h"
#include "model/devices/RSDevice.h"
#include "platform/Messages.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/ShellCoreFixture.h"

using namespace kes::core;
using namespace kes::core::testing;
using kes::model::TClassRSAction;
using kes::model::TPanelAnswer;
using kes::model::TRSDevice;

namespace {

// Lines 1 (direct polling) and 2 (through a central panel) that queue every
// command and tell the test of it; transaction numbers count from 1.
class TRecordingLines : public kes::model::IRSLines {
 public:
  // Called before a command gets its number. The id is the one given to PutCommandToBuffer, or 0
  // from AddCommand, which has none.
  std::function<void(std::int32_t id)> OnCommand;

  kes::model::IRSLine* FindPortByNumber(std::int32_t port) override {
    if (port == 1) return &direct_;
    if (port == 2) return &panel_;
    return nullptr;
  }
  void BroadcastKeyZone(const std::string&, int, kes::platform::TDateTime, std::uint8_t) override {}

 private:
  class TLine : public kes::model::IRSLine {
   public:
    TLine(TRecordingLines& owner, std::int32_t mode, std::int32_t port)
        : owner_(owner), mode_(mode), port_(port) {}
    std::int32_t WorkMode() const override { return mode_; }
    bool Work() const override { return true; }
    std::int32_t ComNumber() const override { return port_; }
    bool AddCommand(const kes::lines::TFrame&, const kes::model::TRoute*) override {
      if (owner_.OnCommand) owner_.OnCommand(0);
      return true;
    }
    std::int32_t PutCommandToBuffer(std::int32_t id, const kes::lines::TFrame&,
                                    const kes::model::TRoute*, std::uint64_t) override {
      if (owner_.OnCommand) owner_.OnCommand(id);
      return ++owner_.lastNumber_;
    }
    // There is no synchronous exchange on these lines; answers come only from what a test queues.
    bool ExchangeCommand(const kes::lines::TFrame&, kes::lines::TFrame&) override { return false; }
    kes::lines::TFrame ConvertToConsoleFrame(const kes::lines::TFrame& f) const override {
      return kes::model::DirectToConsoleFrame(f);
    }
    bool HasConsoleRecord(std::uint8_t) const override { return true; }
    void NewEvent(const kes::lines::TFrame&) override {}

   private:
    TRecordingLines& owner_;
    std::int32_t mode_, port_;
  };
  std::int32_t lastNumber_ = 0;
  // Each line keeps a reference to its owner, so a copied TRecordingLines would hold lines that
  // still report to the first one.
  TLine direct_{*this, 1, 1}, panel_{*this, 2, 2};
};

// The event sender's clients, each record's type and event code told as it
// is broadcast.
class TTellingClients : public IEventClients {
 public:
  std::function<void(std::int32_t type, std::int32_t code)> OnRecord;
  void Broadcast(int /*kind*/, std::string_view data) override {
    // Data of another size is not an event record and is passed over; the check also keeps the
    // reads below within the data.
    if (data.size() != kEventRecordSize || !OnRecord) return;
    std::int32_t type = 0, code = 0;
    // The type is at byte 32 and the code at byte 36. They are copied out because the data need
    // not be aligned for an integer.
    std::memcpy(&type, data.data() + 32, 4);
    std::memcpy(&code, data.data() + 36, 4);
    OnRecord(type, code);
  }
};

// Puts the port in bits 24 and up, the panel at 16 and the device at 8, with the low byte zero:
// (2, 1, 6) gives 0x02010600. Each part is widened before its shift, so a large port cannot
// overflow an int.
std::uint64_t Address(int port, int panel, int device) {
  return (std::uint64_t(port) << 24) | (std::uint64_t(panel) << 16) | (std::uint64_t(device) << 8);
}

// Fills in the id and the text only; the caller adds the address, the window handle or the
// transaction number where the case needs them.
TAsyncAnswer TextAnswer(std::int32_t id, std::string text) {
  TAsyncAnswer a;
  a.CommandID = id;
  a.Text = std::move(text);
  return a;
}

class MainTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<TfrmKesCore>();
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
    form_->Create();
    // After Create, when the window has its handle; from here on ticks come only from the tests'
    // own calls.
    kes::platform::KillTimer(form_->Handle(), TfrmKesCore::kCoreTimer);
    form_->SenderEvent()->SetClients(&clients_);
    form_->OnFireCoreEvent = [this](std::int32_t code) { fired_.push_back(code); };
    // The battery wait is measured on now_, which moves only when a test moves it, so 30 s pass
    // without waiting.
    form_->SetBatteryClock([this] { return now_; });
  }
  // The window must go here and not with the members: clients_ is declared after form_ and would
  // be destroyed first, while the event sender still points to it.
  void TearDown() override { form_.reset(); }
  // Runs one tick and then what it posted, so a test sees the direct effects and the posted ones
  // together.
  void Tick() {
    form_->TimerCoreTimer();
    kes::platform::ProcessMessages(0);
  }
  std::vector<std::int32_t> EventCodes() const {
    std::vector<std::int32_t> out;
    for (const auto& item : clients_.Items) {
      if (item.Data.size() != kEventRecordSize) continue;
      std::int32_t type = 0, code = 0;
      std::memcpy(&type, item.Data.data() + 32, 4);
      std::memcpy(&code, item.Data.data() + 36, 4);
      // Other record types may be broadcast too; only new events count.
      if (type == kRecNewEvent) out.push_back(code);
    }
    return out;
  }

  // The pending requests of battery answers, their ids.
  std::vector<std::int64_t> BatteryRequests() const {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < form_->RpcStack()->Count(); ++i) {
      const auto item = form_->RpcStack()->GetItem(i);
      // The stack can hold requests of other kinds, so an entry counts only with a non-zero id,
      // tag -1 and the battery answer's method.
      if (item.Id != 0 && item.Tag == -1 && item.AnswerMethod == "AnswerCapacityBattery")
        ids.push_back(item.Id);
    }
    return ids;
  }

  // A device of the window's device array on a recording line.
  TRSDevice* AddDevice(std::uint64_t address, std::int32_t type = 4, std::int32_t version = 110) {
    // The device array holds bare pointers, and each test that fills it calls FreeDevices at its
    // end. Ids follow the array's size, so the first device is number 1.
    auto* d = new TRSDevice();
    d->SetID(static_cast<std::int32_t>(form_->Model().Devices->size()) + 1);
    d->SetDeviceType(type);
    d->SetVersion(version);
    d->SetAddressTree(address);
    // The device looks up its line by port through this object, so its commands end in the
    // recording lines.
    d->SetSession(&lines_);
    form_->Model().Devices->push_back(d);
    return d;
  }

  // First among the members, so the folder is there before the window is made and is removed after
  // everything else.
  TCoreFolder folder_;
  TRecordingLines lines_;
  std::unique_ptr<TfrmKesCore> form_;
  TRecordingClients clients_;
  std::vector<std::int32_t> fired_;
  std::chrono::steady_clock::time_point now_{};
};

TEST(Listevent, HoldsAtMostItsBoundAndDeletesOnlyWhatItHas) {
  TListevent list;
  for (std::size_t i = 0; i < TListevent::kMaxRecords; ++i) ASSERT_NE(list.Add(), nullptr);
  EXPECT_EQ(list.Add(), nullptr);
  EXPECT_EQ(list.Count(), TListevent::kMaxRecords);
  // One past the last index. Both this call and the valid one below return 0, so only the count
  // tells whether a record went.
  EXPECT_EQ(list.Delete(TListevent::kMaxRecords), 0);
  EXPECT_EQ(list.Count(), TListevent::kMaxRecords);
  EXPECT_EQ(list.Delete(0), 0);
  // The deletion freed one place in the full list, so an Add works again.
  EXPECT_NE(list.Add(), nullptr);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  const TListeventRecord* r = list.Add();
  EXPECT_EQ(r->EventCode, 0);
  EXPECT_EQ(r->EventTime, 0);
}

TEST_F(MainTimer, QueuedEventsWaitForALoadAndGoOldestFirst) {
  for (int code : {901, 902, 903}) form_->QueuedEvents().Add()->EventCode = code;
  Tick();
  EXPECT_EQ(form_->QueuedEvents().Count(), 3u);
  EXPECT_TRUE(EventCodes().empty());

  // This flag alone held the events back; the next tick empties the whole queue.
  form_->Transfer().SetConfigurationLoaded(true);
  Tick();
  EXPECT_EQ(form_->QueuedEvents().Count(), 0u);
  EXPECT_EQ(EventCodes(), (std::vector<std::int32_t>{901, 902, 903}));
  // Each also reaches the scenarios through the core object.
  EXPECT_EQ(fired_, (std::vector<std::int32_t>{901, 902, 903}));
}

// Each tick takes one off: 3, 2, 1, and the load comes as the count reaches 0. A count of 0 then
// means no load is due, so the fourth tick fires nothing.
TEST_F(MainTimer, ACountdownOfThreeLoadsOnTheThirdTick) {
  form_->Transfer().SetLoadCountdown(3);
  Tick();
  Tick();
  EXPECT_TRUE(fired_.empty());
  Tick();
  ASSERT_FALSE(fired_.empty());
  // Only the first code is checked, as a load may fire others after it.
  EXPECT_EQ(fired_.front(), 4001);
  EXPECT_EQ(form_->Transfer().LoadCountdown(), 0);
  fired_.clear();
  Tick();
  EXPECT_TRUE(fired_.empty());
}

TEST_F(MainTimer, OnlyARunningCapacityTestOfANewEnoughSupplyIsQueriedOnceAtATime) {
  // Only the first row meets all three conditions. Each other row breaks one: version 109 is just
  // below 110, type 34 is not 33, and the last has no test running.
  const struct {
    std::int32_t type, version;
    bool test;
    bool queried;
  } cases[] = {{33, 110, true, true},
               {33, 109, true, false},
               {34, 120, true, false},
               {33, 120, false, false}};
  std::int32_t id = 1;
  for (const auto& c : cases) {
    auto* d = new TRSDevice();
    d->SetID(id++);
    d->DevType = c.type;
    d->Version = c.version;
    d->CapacityTest = c.test;
    form_->Model().Devices->push_back(d);
  }
  // Many ticks without an answer must still leave a single request, not one per tick.
  for (int i = 0; i < 60; ++i) Tick();
  EXPECT_EQ(form_->PendingBatteryQueries(), 1u);
  std::vector<std::int64_t> asked = BatteryRequests();
  ASSERT_EQ(asked.size(), 1u);
  const std::int64_t first = asked[0];
  EXPECT_TRUE((*form_->Model().Devices)[0] != nullptr &&
              static_cast<TRSDevice*>((*form_->Model().Devices)[0])->OnCapacityAnswer);

  // Unanswered for 30 s: given up and asked again.
  now_ += TfrmKesCore::kBatteryAnswerWait;
  Tick();
  EXPECT_EQ(form_->PendingBatteryQueries(), 1u);
  asked = BatteryRequests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0], first);
  form_->Model().FreeDevices();
}

// What a device is handed from its 256-byte answer buffer and the record.
TEST(DeviceAnswerOf, TheFrameComesFromTheBufferAndOnlyWithoutOneTheInlineRecord) {
  // The first byte, 'x', would mean a length of 120, yet the expected frame has 255 bytes: the
  // frame is what follows that byte in the buffer, not cut to the length it states.
  const std::string full(300, 'x');  // a length byte and 299 bytes
  // Built in two parts because A, B and C are hex digits and "\x03ABC" would be read as one long
  // escape.
  std::string counted(1, '\x03');
  counted += "ABC";
  // Non-empty text always decides. Without it, ids 1224 to 1323 hand over the inline record, and
  // an id outside that range gives neither record nor frame.
  const struct {
    const char* what;
    std::int32_t id;
    std::optional<std::string> text;
    bool block;
    std::string frame;
  } cases[] = {
      {"a block command without data: its inline record", 1300, std::nullopt, true, ""},
      {"the first block command", 1224, std::nullopt, true, ""},
      {"the last block command", 1323, std::nullopt, true, ""},
      {"below the block commands", 1223, std::nullopt, false, ""},
      {"past them, without data: an empty buffer", 1400, std::nullopt, false, ""},
      {"empty data is no data", 1300, std::string(), true, ""},
      {"a text: the frame after its length byte", 1125, counted, false, "ABC"},
      {"data wins over the inline record", 1300, counted, false, "ABC"},
      {"the length byte alone: no frame", 1300, std::string(1, '\0'), false, ""},
      {"300 bytes: the buffer's 256, the frame its last 255", 1400, full, false,
       full.substr(1, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TAsyncAnswer a;
    a.CommandID = c.id;
    a.Text = c.text;
    // The same length in each case, so the inline record is chosen by the id and the missing text,
    // not by having data.
    a.Block.lData = 3;
    const TDeviceAnswer out = DeviceAnswerOf(a);
    // The result points into the answer itself and is no copy, so the answer has to live as long
    // as the result is used.
    EXPECT_EQ(out.Block, c.block ? &a.Block : nullptr);
    EXPECT_EQ(out.Frame, c.frame);
  }
}

TEST_F(MainTimer, QueuedAnswersReachTheirDeviceInEitherFormOrTheirWindowOnly) {
  // A state answer on the direct line comes as text, one through the panel
  // as the panel's record: either makes the device's state known.
  TRSDevice* direct = AddDevice(Address(1, 0, 5));
  TRSDevice* behind = AddDevice(Address(2, 1, 6));
  // The order of these two queries fixes the numbers used below: the lines share one counter, so
  // direct gets 1 and behind gets 2.
  ASSERT_GE(direct->QueryDeviceInfo(true), 0);
  ASSERT_GE(behind->QueryDeviceInfo(true), 0);
  const auto pending = [](TRSDevice* d, std::int32_t id) {
    return TClassRSAction::IndexOfID(id, &d->Actions()) >= 0;
  };
  // The first command on the lines is number 1.
  const std::int32_t directID = 1, behindID = 2;
  ASSERT_TRUE(pending(direct, directID));
  ASSERT_TRUE(pending(behind, behindID));

  std::vector<std::string> windowGot;
  kes::platform::TMessageWindow window([&](kes::platform::TMessage& m) {
    // A window receives the command id as the message, the answer's WParam unchanged and a pointer
    // to the text, or null, in LParam.
    const auto* text = reinterpret_cast<const std::string*>(m.LParam);
    windowGot.push_back(std::to_string(m.Msg) + " " + std::to_string(m.WParam) + " " +
                        (text ? *text : "none"));
  });
  const auto goneHandle =
      kes::platform::AllocateHWnd([](kes::platform::TMessage&) { ADD_FAILURE(); });
  // Destroyed at once to get a handle that names no window; an answer sent to it must vanish
  // without a call.
  kes::platform::DestroyWindow(goneHandle);

  auto& queue = form_->AsyncAnswers();
  // Address 5, length 6, reply 26, 0, state 24, check byte.
  TAsyncAnswer text =
      TextAnswer(kes::model::cmd::kDeviceQuery, std::string("\x06\x05\x06\x1a\x00\x18\x28", 7));
  // The text above was given its length of 7 because it holds a zero byte, at which a plain C
  // string would end.
  text.Address = Address(1, 0, 5);
  // Carries the transaction number by which the device finds the pending action that this answer
  // ends.
  text.WParam = static_cast<std::uint32_t>(directID);
  queue.push_back(text);
  TAsyncAnswer record;
  record.CommandID = kes::model::cmd::kPanelDeviceQuery;
  record.Address = Address(2, 1, 6);
  record.WParam = static_cast<std::uint32_t>(behindID);
  record.Block.tpData = TPanelAnswer::kDataAnswer;
  // The same reply as in the text, without the address and the check byte: length 6, reply 26, 0,
  // state 24.
  const std::uint8_t data[] = {6, 26, 0, 24, 0, 0};
  record.Block.lData = sizeof data;
  std::memcpy(record.Block.Data, data, sizeof data);
  queue.push_back(record);
  // The same answer for the window: the device stays as it is.
  TAsyncAnswer forWindow = TextAnswer(1126, "\x02hi");
  forWindow.PostHandle = static_cast<std::uint32_t>(window.Handle());
  forWindow.Address = Address(1, 0, 5);
  forWindow.WParam = 41;
  queue.push_back(forWindow);
  TAsyncAnswer forGone = forWindow;
  forGone.PostHandle = static_cast<std::uint32_t>(goneHandle);
  queue.push_back(forGone);
  // No device there: dropped.
  TAsyncAnswer nowhere = text;
  nowhere.Address = Address(3, 0, 9);
  queue.push_back(nowhere);

  // Cleared after the queries, so that only the answers delivered in the tick can set it again.
  direct->StateKnown = behind->StateKnown = false;
  Tick();
  EXPECT_TRUE(direct->StateKnown) << "the text answer did not reach the device as its frame";
  EXPECT_TRUE(behind->StateKnown) << "the inline record did not reach the device";
  EXPECT_EQ(windowGot, (std::vector<std::string>{"1126 41 \x02hi"}));
  // One tick empties the queue, the undeliverable answers included.
  EXPECT_TRUE(form_->AsyncAnswers().empty());
  // Each answer ended its pending action.
  EXPECT_FALSE(pending(direct, directID));
  EXPECT_FALSE(pending(behind, behindID));
  form_->Model().FreeDevices();
}

TEST_F(MainTimer, ATickRunsItsStepsInOrder) {
  std::vector<std::string> steps;
  // Takes the place of the recording clients so that the event is noted at the moment it is
  // broadcast, in order with the other steps.
  TTellingClients clients;
  clients.OnRecord = [&](std::int32_t type, std::int32_t code) {
    if (type == kRecNewEvent && code == 901) steps.push_back("1 queued event");
  };
  form_->SenderEvent()->SetClients(&clients);
  form_->QueuedEvents().Add()->EventCode = 901;
  form_->Transfer().SetConfigurationLoaded(true);
  form_->OnCheckWorkHours = [&] { steps.push_back("2 work hours"); };
  form_->OnFireCoreEvent = [&](std::int32_t code) {
    if (code == 4001) steps.push_back("3 load");
    if (code == 901) steps.push_back("posted: queued event to the scenarios");
  };
  // With a count of 1 the load falls in this very tick.
  form_->Transfer().SetLoadCountdown(1);
  // The rebuild has no hook of its own here; it shows in the posted entries and in the flag being
  // false afterwards.
  form_->SetDeviceRebuild(true);
  form_->SetOperationHandler(kOpLinkDevices,
                             [&](kes::platform::TMessage&) { steps.push_back("posted: 10"); });
  form_->SetOperationHandler(kOpRaiseDeviceDetectedEvents,
                             [&](kes::platform::TMessage&) { steps.push_back("posted: 221"); });
  // The answer is expected before the schedules, which run within the tick, so it must reach the
  // window during the tick and not through the queue.
  kes::platform::TMessageWindow window(
      [&](kes::platform::TMessage&) { steps.push_back("5 answer"); });
  TAsyncAnswer answer;
  answer.PostHandle = static_cast<std::uint32_t>(window.Handle());
  answer.CommandID = 1400;
  form_->AsyncAnswers().push_back(answer);
  form_->OnTickSchedules = [&] { steps.push_back("6 schedules"); };
  // Type 33, version 110 and a running test make this a supply that the tick queries.
  TRSDevice* supply = AddDevice(Address(1, 0, 7), 33, 110);
  supply->CapacityTest = true;
  lines_.OnCommand = [&](std::int32_t) { steps.push_back("7 battery"); };

  // Called directly instead of through Tick, so that the line hook can be taken off before the
  // posts run; commands sent by those would add further battery entries.
  form_->TimerCoreTimer();
  lines_.OnCommand = nullptr;
  // The load's own posts are not the tick's: only the steps' are watched.
  kes::platform::ProcessMessages(0);
  // The local clients end with this test, before TearDown destroys the window, so the sender is
  // pointed back at the fixture's own.
  form_->SenderEvent()->SetClients(&clients_);

  EXPECT_EQ(steps,
            (std::vector<std::string>{
                "1 queued event", "2 work hours", "3 load", "5 answer", "6 schedules", "7 battery",
                "posted: queued event to the scenarios", "posted: 10", "posted: 221"}));
  EXPECT_FALSE(form_->DeviceRebuild());
  form_->Model().FreeDevices();
}

}  // namespace
