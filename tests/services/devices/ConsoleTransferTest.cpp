// The configuration read of a console whose type the line has not reported
// yet: its line is switched to direct polling for the version query and
// back to the mode it had when the read ends, or at once when the query
// fails. The console's version answer comes from a recording line; the
// line's mode is the window's own manager port.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "CoreComp/MRSS.h"
#include "devconf/DeviceConf.h"
#include "devconf/EEPROM.h"
#include "model/devices/RSDevice.h"
#include "services/devices/DeviceMethods.h"
#include "tests/model/RecordingLines.h"
#include "tests/model/TransferSupport.h"
#include "tests/services/ServicesFixture.h"
#include "tests/services/ServicesHelpers.h"

namespace kes::services {
namespace {

constexpr std::uint64_t kConsoleAt = (1ull << 24) | (3ull << 8);  // 1.0.3

class ConsoleTransfer : public testing::ServicesCore {
 protected:
  void SetUp() override {
    testing::ServicesCore::SetUp();
    form_->MonitorPage().SetEcho(false);
    line_ = &lines_.Line(1);
    line_->Mode = 2;
    line_->Accept = line_->Working = true;
    console_ = new model::TRSDevice();
    console_->SetDeviceType(0);
    console_->SetAddressTree(kConsoleAt);
    console_->SetOwnAddressByte(3);
    console_->SetID(15);
    console_->SetSession(&lines_);
    form_->Model().Devices->push_back(console_);
    // The port serves its devices through their console.
    Port().SetLoopInterface(static_cast<int>(lines::TLoopInterface::loopPKU));
  }
  lines::TComPortProperty& Port() { return *form_->mRSS()->FindPortByNumber(1); }
  // ReadConfiguration of the console: the fault code, 0 for none.
  int Read() {
    auto request = std::make_shared<rpc::TRpcStruct>();
    request->AddItemInteger("DeviceID", 15);
    request->AddItemString("MethodName", "ReadConfiguration");
    testing::TInProcessCall read("ReadConfiguration", request);
    ReadConfigurationExecute(services_, read.Call);
    return read.Result.GetErrorCode();
  }
  // The line mode of the port, the console's transfer mode and the
  // window's device in transfer.
  std::vector<int> State() {
    return {Port().Session()->LineMode(), console_->TransferMode, form_->TransferModeDevice()};
  }

  model::testing::RecordingLines lines_;
  model::testing::RecordingLine* line_ = nullptr;
  model::TRSDevice* console_ = nullptr;
};

TEST_F(ConsoleTransfer, AFailedVersionQueryLeavesTheLineAsItWas) {
  struct {
    bool AnswerOk;
    std::vector<std::uint8_t> Answer;
    int Fault;
  } cases[] = {
      {false, {}, 135},              // no answer
      {true, {3, 6, 5, 0, 7}, 136},  // an error byte
      {true, {3, 6, 0}, 136},        // too short for a version
  };
  for (const auto& c : cases) {
    line_->AnswerOk = c.AnswerOk;
    line_->Answer = lines::TFrame(c.Answer.data(), c.Answer.size());
    EXPECT_EQ(Read(), c.Fault);
    EXPECT_EQ(State(), (std::vector<int>{2, -1, -1})) << c.Fault;
    EXPECT_EQ(Port().LoopInterface(), lines::TLoopInterface::loopPKU);
  }
  // Each query went out once, with the console's own address.
  ASSERT_EQ(line_->Exchanged.size(), 3u);
  EXPECT_EQ(line_->Exchanged[0].ToString(), std::string("\3\6\0\15\0\0", 6));
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
}

TEST_F(ConsoleTransfer, TheLinePollsDirectlyUntilTheReadEnds) {
  line_->AnswerOk = true;
  line_->Answer = lines::TFrame{3, 7, 0, 0, 0x17, 0};
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(console_->Version, 0x17);
  EXPECT_EQ(State(), (std::vector<int>{1, 2, 15}));
  EXPECT_EQ(Port().LoopInterface(), lines::TLoopInterface::loopStandart);

  // The read's last command reports: the line goes back to its consoles.
  ASSERT_EQ(services_.Pending().PendingCount(), 1);
  int index = 0;
  while (index < services_.Pending().Count() && services_.Pending().GetItem(index).Id == 0) ++index;
  ASSERT_LT(index, services_.Pending().Count());
  model::TRequestRecord last;
  last.Operation = 1;
  last.Tag = static_cast<std::uint64_t>(services_.Pending().GetItem(index).Id);
  services_.Pending().SetCommandCount(index, 1);
  services_.Pending().SetCompletedCount(index, 1);
  services_.OnDeviceOperationStep(&last, "", "", console_);
  EXPECT_EQ(State(), (std::vector<int>{2, -1, -1}));
  EXPECT_EQ(Port().LoopInterface(), lines::TLoopInterface::loopPKU);
}

TEST_F(ConsoleTransfer, OnlyTheDeviceInTransferGivesTheLineBackToItsConsoles) {
  line_->AnswerOk = true;
  line_->Answer = lines::TFrame{3, 7, 0, 0, 0x17, 0};
  ASSERT_EQ(Read(), 0);
  ASSERT_EQ(State(), (std::vector<int>{1, 2, 15}));
  // A second transfer while the line polls directly keeps the console's mode.
  EnterDirectPolling(*form_, *console_);
  EXPECT_EQ(State(), (std::vector<int>{1, 2, 15}));

  int index = 0;
  while (index < services_.Pending().Count() && services_.Pending().GetItem(index).Id == 0) ++index;
  ASSERT_LT(index, services_.Pending().Count());
  const std::int64_t readId = services_.Pending().GetItem(index).Id;
  const auto finish = [&](model::TRSDevice* device, std::int64_t id) {
    const int at = services_.Pending().IndexOf(id);
    ASSERT_GE(at, 0);
    model::TRequestRecord last;
    last.Operation = 1;
    last.Tag = static_cast<std::uint64_t>(id);
    services_.Pending().SetCommandCount(at, 1);
    services_.Pending().SetCompletedCount(at, 1);
    services_.OnDeviceOperationStep(&last, "", "", device);
  };
  // Another device's operation ending meanwhile leaves the line as it is.
  auto* other = new model::TRSDevice();
  other->SetDeviceType(4);
  other->SetAddressTree((1ull << 24) | (3ull << 16) | (5ull << 8));
  other->SetID(16);
  form_->Model().Devices->push_back(other);
  auto request = std::make_shared<rpc::TRpcStruct>();
  request->AddItemInteger("DeviceID", 16);
  testing::TInProcessCall otherRead("ReadConfiguration", request);
  finish(other, services_.PushRequest(otherRead.Call));
  EXPECT_EQ(State(), (std::vector<int>{1, 2, 15}));
  finish(console_, readId);
  EXPECT_EQ(State(), (std::vector<int>{2, -1, -1}));
  EXPECT_EQ(Port().LoopInterface(), lines::TLoopInterface::loopPKU);
}

TEST_F(ConsoleTransfer, AWriteGivesTheLineBackOnlyOnceTheConsoleResetLeft) {
  // The reset follows the last cell on the line in direct polling; the
  // line switched back before it left would drop it, and the console would
  // never start on its new configuration.
  enum class TReset { Answered, NotAnswered, BeforeTheLastCell };
  struct {
    const char* Name;
    std::vector<int> Changed;
    TReset Reset;
    bool LastCellAnswered = true;
  } cases[] = {
      {"answered", {0, 2}, TReset::Answered},
      {"never answered", {0, 2}, TReset::NotAnswered},
      {"answered before a repeated last cell", {0, 2}, TReset::BeforeTheLastCell},
      {"nothing to write", {}, TReset::Answered},
      // A cell the console never answered still ends its step.
      {"the last cell never answered", {0, 2}, TReset::Answered, false},
  };
  const std::vector<int> direct{1, 2, 15}, back{2, -1, -1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EnterDirectPolling(*form_, *console_);
    line_->Mode = 1;  // the console's line follows its port
    line_->SentFrames.clear();
    ASSERT_EQ(State(), direct);
    auto image = std::make_unique<devconf::TDeviceConf2>();
    image->CreateImage(3);
    for (int a : c.Changed) image->EEPROM()->SetByte(a, 7);
    console_->SetConfiguration(std::move(image));

    auto request = std::make_shared<rpc::TRpcStruct>();
    request->AddItemInteger("ID", 15);
    request->AddItemString("MethodName", "WriteConfiguration");
    testing::TInProcessCall write("WriteConfiguration", request);
    WriteConfigurationExecute(services_, write.Call);
    ASSERT_EQ(write.Result.GetErrorCode(), 0) << write.Result.GetErrorMsg();

    // Free records of the table carry packet 0.
    std::vector<model::TRSActionRecord> sent;
    std::copy_if(console_->Actions().begin(), console_->Actions().end(), std::back_inserter(sent),
                 [](const model::TRSActionRecord& a) { return a.PacketID != 0; });
    std::sort(sent.begin(), sent.end(),
              [](const auto& a, const auto& b) { return a.PacketID < b.PacketID; });
    ASSERT_EQ(sent.size(), c.Changed.size() + 1);
    ASSERT_FALSE(line_->SentFrames.empty());
    EXPECT_EQ(line_->SentFrames.back().Frame.ToString(), std::string("\3\6\0\x17\0\0", 6));
    const auto answer = [&](const model::TRSActionRecord& a, const std::string& text) {
      console_->ProcessAnswer(a.PacketID, a.CommandID, nullptr, text);
    };
    const std::string cellWritten = model::testing::Bytes({3, 6, 6, 0, 7, 0});
    const std::string resetDone = c.Reset == TReset::NotAnswered
                                      ? std::string()
                                      : model::testing::Bytes({3, 6, 24, 0, 0, 0});
    const model::TRSActionRecord reset = sent.back();
    sent.pop_back();
    if (c.Reset == TReset::BeforeTheLastCell) {
      for (std::size_t i = 0; i + 1 < sent.size(); ++i) answer(sent[i], cellWritten);
      answer(reset, resetDone);
      EXPECT_EQ(State(), direct);
      answer(sent.back(), cellWritten);
    } else {
      for (const model::TRSActionRecord& a : sent)
        answer(a, &a != &sent.back() || c.LastCellAnswered ? cellWritten : std::string());
      // The write has ended, its reset not yet.
      EXPECT_EQ(State(), direct);
      EXPECT_TRUE(console_->ResetQueued());
      answer(reset, resetDone);
    }
    EXPECT_EQ(State(), back);
    EXPECT_EQ(Port().LoopInterface(), lines::TLoopInterface::loopPKU);
    EXPECT_FALSE(console_->ResetQueued());
    EXPECT_EQ(services_.Pending().PendingCount(), 0);
  }
}

TEST_F(ConsoleTransfer, ADeviceTheLineRegisteredIsFoundByItsAddress) {
  // Objects registered from a line carry ID -1.
  console_->SetID(-1);
  form_->SetTransferModeDevice(-1, kConsoleAt);
  console_->SetTransferMode(2);
  Port().SetLoopInterface(static_cast<int>(lines::TLoopInterface::loopStandart));
  RestoreTransferMode(*form_);
  EXPECT_EQ(State(), (std::vector<int>{2, -1, -1}));
  EXPECT_EQ(form_->TransferModeAddress(), 0u);
}

}  // namespace
}  // namespace kes::services
