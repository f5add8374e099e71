// What the gateway's builders do to the model through the main window:
// device objects for configured and asked-for devices, the port check list,
// control records, notices, and the partitions, doors and rights of a
// reader. The devices' lines are a recording double: each case reads the
// frames a device was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "access/Access.h"
#include "access/AccessPoint.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "core/window/KesCore.h"
#include "core/window/ModelArrays.h"
#include "core/window/SettingsTree.h"
#include "model/base/PortRsObj.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "services/gateway/GatewayOperations.h"
#include "tests/model/RecordingLines.h"
#include "tests/services/ServicesFixture.h"

namespace kes::services {
namespace {

using platform::literals::operator""_w;

// Packs one part into each byte: At(1, 0, 3, 2) is 0x01000302. Nothing is masked, so a part above
// 255 would spill into the part on its left.
constexpr uint64_t At(uint64_t port, uint64_t panel, uint64_t device, uint64_t element = 0) {
  return port << 24 | panel << 16 | device << 8 | element;
}

constexpr char kNoticeCommand = 43;

// A partition whose commands are counted and answer as the test says.
class TCountedPartition : public access::TRSrazdel {
 public:
  // The answer is fixed for the partition's lifetime, so the result of a run of commands tells
  // which partition answered last.
  explicit TCountedPartition(bool answer) : answer_(answer) {}
  // The base method is not called: the command is only counted, and no arming logic runs behind
  // the test.
  bool Arm(int32_t, model::TMark*, model::TKesPersonal*, script::TAbstractRSObj*,
           int32_t) override {
    ++Arms;
    return answer_;
  }
  bool Disarm(int32_t, model::TMark*, model::TKesPersonal*, script::TAbstractRSObj*,
              int32_t) override {
    ++Disarms;
    return answer_;
  }
  int Arms = 0, Disarms = 0;

 private:
  bool answer_;
};

// Sets up one device on port 1, a reader on it, a second reader without a device, and two counted
// partitions. The model's arrays hold plain pointers to all of them, but the readers belong to the
// fixture, which is why TearDown has to untie them before the base class takes the model down.
class GatewayOperations : public testing::ServicesCore {
 protected:
  void SetUp() override {
    ServicesCore::SetUp();
    access::InstallAccessCreators();
    core::TModelArrays& m = form_->Model();
    device_ = new model::TRSDevice();
    device_->SetDeviceType(4);
    device_->SetAddressTree(At(1, 0, 3));
    // The device's session is the recording double, so whatever the device sends on port 1 ends up
    // in Line(1).SentFrames.
    device_->SetSession(&lines_);
    lines_.Line(1);
    m.Devices->push_back(device_);
    reader_ = std::make_unique<access::TReaders>(device_, 300);
    reader_->RSAddress = At(1, 0, 3, 2);
    // This reader has an address but a null device: a search by address finds it, yet it has
    // nowhere to send a frame.
    lonely_ = std::make_unique<access::TReaders>(nullptr, 301);
    lonely_->RSAddress = At(1, 0, 4, 1);
    m.Readers->push_back(reader_.get());
    m.Readers->push_back(lonely_.get());
    // Partition 3 agrees to every command and partition 4 refuses every one, so a case can tell
    // their answers apart.
    for (auto [number, answer] : {std::pair{3, true}, std::pair{4, false}}) {
      auto* p = new TCountedPartition(answer);
      p->SetGIndex(number);
      m.Razdels->push_back(p);
    }
    // Comes after the pushes, so that the views are built from arrays that already hold the
    // device, the readers and the partitions.
    m.RebuildViews();
  }
  void TearDown() override {
    // The readers are the test's: they leave the array before they go.
    core::TModelArrays& m = form_->Model();
    // The slots are set to null rather than erased. The unique_ptr members free the readers only
    // after TearDown, when the array no longer points at them.
    for (auto*& item : *m.Readers) item = nullptr;
    for (auto* item : *m.AccessPoints)
      if (auto* door = dynamic_cast<access::TAccessPoint*>(item)) door->FreeControlKeys();
    // The partitions still exist here; after the base TearDown the reader could be left with links
    // to objects that are gone.
    for (auto* item : *m.Razdels)
      if (auto* p = dynamic_cast<access::TRSrazdel*>(item)) reader_->RemoveLink(p);
    ServicesCore::TearDown();
  }
  // Throws when the number is missing, so a wrong fixture fails the test instead of handing back a
  // null reference.
  TCountedPartition& Partition(int number) {
    for (auto* item : *form_->Model().Razdels)
      if (auto* p = dynamic_cast<TCountedPartition*>(item); p && p->Index() == number) return *p;
    throw std::runtime_error("no partition");
  }
  // The notice frames (protocol command 43) the device was given: kind,
  // element, data.
  std::vector<std::vector<uint8_t>> Notices() {
    std::vector<std::vector<uint8_t>> notices;
    for (const auto& sent : lines_.Line(1).SentFrames) {
      const std::string bytes = sent.Frame.ToString();
      // The command is the byte at index 3 and the data starts at index 4. A frame of four bytes
      // or fewer is passed over, which also keeps bytes[3] within the string.
      if (bytes.size() <= 4 || bytes[3] != kNoticeCommand) continue;
      notices.emplace_back(bytes.begin() + 4, bytes.end());
    }
    return notices;
  }

  model::testing::RecordingLines lines_;
  model::TRSDevice* device_ = nullptr;
  std::unique_ptr<access::TReaders> reader_, lonely_;
};

// The result follows the last command that really ran. In the first case partition 3 answers true
// and the missing partition 99 leaves that standing; in the second, partition 4 answers false
// after partition 3 and the whole call gives false. When no command runs, the result is false.
TEST_F(GatewayOperations, ControlRecordsRunExactWordsAndAnswerTheLastCommand) {
  struct TCase {
    const char* what;
    PStructContrlObj records;
    bool result;
    int arms3, disarms3, arms4;
  };
  const TCase cases[] = {
      {"an existing partition, then a missing one",
       {{2, 3, "ARM"}, {2, 99, "DISARM"}},
       true,
       1,
       0,
       0},
      {"the last command decides", {{2, 3, "ARM"}, {2, 4, "ARM"}}, false, 1, 0, 1},
      {"words are case-sensitive", {{2, 3, "arm"}, {2, 4, "Disarm"}}, false, 0, 0, 0},
      {"disarm", {{2, 3, "DISARM"}}, true, 0, 1, 0},
      {"a door word on a partition", {{2, 3, "OPEN"}}, false, 0, 0, 0},
      {"unknown types and missing targets",
       {{5, 3, "ARM"}, {17, 3, "ARM"}, {3, 7, "ARM"}},
       false,
       0,
       0,
       0},
      {"nothing to run", {}, false, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    // The same partitions serve all the cases, so the counts start again from zero and each row
    // can state its own totals.
    Partition(3).Arms = Partition(3).Disarms = Partition(4).Arms = 0;
    EXPECT_EQ(ExecuteControlObjects(*form_, c.records), c.result) << c.what;
    EXPECT_EQ(Partition(3).Arms, c.arms3) << c.what;
    EXPECT_EQ(Partition(3).Disarms, c.disarms3) << c.what;
    EXPECT_EQ(Partition(4).Arms, c.arms4) << c.what;
  }
}

// The index travels low byte first: 258 is 0x0102 and goes out as 2, 1, while -1 gives 255, 255.
// The element byte 2 is the last part of the reader's address. The lower-case word is not refused:
// it is sent with kind 2 instead of 4.
TEST_F(GatewayOperations, NoticesReachTheReadersDeviceWithTheirKindAndIndexBytes) {
  struct TCase {
    const char* notice;
    const char* text;
    int32_t index, beep;
    int64_t reader;
    bool result;
    std::vector<uint8_t> sent;  // kind, element, data; empty: nothing sent
  };
  const int64_t here = At(1, 0, 3, 2);
  const TCase cases[] = {
      {"WRONGOBJECT", "", 258, -1, here, true, {4, 2, 2, 1}},
      {"WRONGPASSWORD", "", -1, -1, here, true, {3, 2, 255, 255}},
      {"UNKNOWNPASSWORD", "", 0, -1, here, true, {3, 2, 0, 0}},
      {"wrongobject", "", 1, -1, here, true, {2, 2, 1, 0}},
      {"SENDBEEPS", "", 7, -1, here, false, {}},
      {"SENDTEXT", "", 7, -1, here, false, {}},
      {"WRONGOBJECT", "", 1, -1, At(1, 0, 4, 1), false, {}},  // a reader without a device
      {"WRONGOBJECT", "", 1, -1, At(1, 0, 9, 1), false, {}},  // no reader there
  };
  for (const TCase& c : cases) {
    lines_.Line(1).SentFrames.clear();
    EXPECT_EQ(SendReaderNotice(*form_, c.notice, c.text, c.index, c.beep, c.reader), c.result)
        << c.notice;
    const auto notices = Notices();
    // A refused notice is checked against every recorded frame, not only those with the notice
    // command, so a stray frame of another kind fails too.
    if (c.sent.empty()) {
      EXPECT_TRUE(lines_.Line(1).SentFrames.empty()) << c.notice;
    } else {
      ASSERT_EQ(notices.size(), 1u) << c.notice;
      EXPECT_EQ(notices[0], c.sent) << c.notice;
    }
  }
  // A text or a beep goes as the device's text or byte notice, to a device
  // that answers.
  lines_.Line(1).SentFrames.clear();
  EXPECT_FALSE(SendReaderNotice(*form_, "SENDBEEPS", "", -1, 3, here)) << "no connection";
  // Until State is set to 0 the beep above is refused, although the wrong-object and password
  // notices went out in that same condition.
  device_->State = 0;
  EXPECT_TRUE(SendReaderNotice(*form_, "SENDBEEPS", "", -1, 3, here));
  EXPECT_TRUE(SendReaderNotice(*form_, "SENDTEXT", "ab", -1, -1, here));
  // Three calls and two frames: the refused beep left nothing on the line.
  EXPECT_EQ(lines_.Line(1).SentFrames.size(), 2u);
}

TEST_F(GatewayOperations, AReadersPartitionsAndRightsAreMadeLinkedAndTold) {
  core::TModelArrays& m = form_->Model();
  const int64_t here = At(1, 0, 3, 2);
  const std::size_t partitions = m.Razdels->size();

  // The two refusals differ: here the reader exists but there are no records, while below there is
  // a record but no reader at that address.
  EXPECT_FALSE(SetReaderStatuses(*form_, {}, here)) << "no records";
  EXPECT_FALSE(SetReaderStatuses(*form_, {{3, 2}}, At(1, 0, 9, 1))) << "no reader";
  lines_.Line(1).SentFrames.clear();
  // Skipping a record is not a failure: the call gives true although nothing is made, linked or
  // sent.
  EXPECT_TRUE(SetReaderStatuses(*form_, {{3, 17}}, here)) << "a group is skipped";
  EXPECT_EQ(m.Razdels->size(), partitions);
  EXPECT_EQ(reader_->GetPartitionLinkCount(), 0);
  EXPECT_TRUE(lines_.Line(1).SentFrames.empty());

  TStructGetRightsObj shown;
  shown.Index = 9;
  shown.ObjectType = 2;
  shown.State = 24;
  // A non-zero value on purpose: the link's Value is expected to be 0 below, which shows that this
  // field was not copied into it.
  shown.Rights = 5;  // a status request links without rights
  EXPECT_TRUE(SetReaderStatuses(*form_, {shown}, here));
  ASSERT_EQ(m.Razdels->size(), partitions + 1) << "partition 9 is made";
  // The new partition is expected at the end of the array, after the fixture's own two.
  auto* nine = dynamic_cast<access::TRSrazdel*>(m.Razdels->back());
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine->Index(), 9);
  EXPECT_EQ(nine->State, 24);
  ASSERT_EQ(reader_->GetPartitionLinkCount(), 1);
  EXPECT_EQ(reader_->GetPartitionLink(0).Value, 0);
  EXPECT_FALSE(lines_.Line(1).SentFrames.empty()) << "the partition's state goes to the device";

  // Rights: the employee is made, the door too, and a reader without a
  // device sends nothing.
  EXPECT_FALSE(SetReaderRights(*form_, {}, 77, here));
  TStructGetRightsObj door;
  door.Index = 5;
  door.ObjectType = 12;
  door.Rights = 2;
  // The entry names the access mode and the reader's address. Mode 2 puts that reader on the
  // door's exit side, as the count of exit readers shows.
  door.Doors.push_back({2, At(1, 0, 4, 1), 0, 0, 0, 0});
  lines_.Line(1).SentFrames.clear();
  EXPECT_TRUE(SetReaderRights(*form_, {door, {3, 17}}, 77, At(1, 0, 4, 1)));
  ASSERT_NE(m.PersonalsView(), nullptr);
  EXPECT_NE(m.PersonalsView()->FindByID(77), nullptr) << "employee 77 is made";
  const int at = m.IndexOfAccessPointByIndex(5);
  // The index must be tested before the cast below, since a negative one would turn into a huge
  // std::size_t.
  ASSERT_GE(at, 0) << "door 5 is made";
  auto* made = dynamic_cast<access::TAccessPoint*>((*m.AccessPoints)[std::size_t(at)]);
  ASSERT_NE(made, nullptr);
  ASSERT_NE(made->GetControlKeys(), nullptr);
  EXPECT_EQ(made->GetControlKeys()->GetExitReaderCount(), 1) << "access mode 2: the exit side";
  // The link runs both ways: the door lists the reader, and the reader counts the door.
  EXPECT_EQ(lonely_->GetAccessPointLinkCount(), 1);
  EXPECT_TRUE(lines_.Line(1).SentFrames.empty());
  // TearDown removes only the partition links of reader_, so the door link of this reader has to
  // be dropped here, while the door still exists.
  lonely_->ClearLinks();
}

TEST_F(GatewayOperations, GatewayDevicesAreMadeOnlyWhereALineCanServeThem) {
  core::TModelArrays& m = form_->Model();
  EXPECT_EQ(FindOrCreateGatewayDevice(*form_, At(2, 0, 9)), nullptr) << "port 2 has no object";
  EXPECT_FALSE(form_->FillingPorts());
  // Port 1 has no port object yet either, so an existing device is found without one; only making
  // a new device needs it.
  EXPECT_EQ(FindOrCreateGatewayDevice(*form_, At(1, 0, 3)), device_) << "an existing device";

  auto* port = new model::TPortRsObj(1);
  port->SetSession(&lines_);
  m.Ports->push_back(port);
  m.RebuildViews();
  // The same port now has an object, so a device is made for the free address 9. It carries the
  // full address but no identifier of its own, hence the -1.
  model::TRSDevice* made = FindOrCreateGatewayDevice(*form_, At(1, 0, 9));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->RSAddress, At(1, 0, 9));
  EXPECT_EQ(made->ID(), -1);
  EXPECT_FALSE(form_->FillingPorts());

  // A direct line's session with types at 3 and 5.
  lines::TComPortProperty* options = form_->mRSS()->FindPortByNumber(2);
  ASSERT_NE(options, nullptr);
  options->Session()->SetDeviceType(3, 4);
  options->Session()->SetDeviceType(5, 16);
  // Port 2 gave no device above for want of a port object; this call, working from the line's
  // options, does make devices there, one for each typed address.
  CreateGatewayDevices(*form_, options);
  for (auto [address, type] : {std::pair{At(2, 0, 3), 4}, std::pair{At(2, 0, 5), 16}}) {
    const int i = m.IndexOfDeviceByAddress(address);
    ASSERT_GE(i, 0) << address;
    auto* d = dynamic_cast<model::TRSDevice*>((*m.Devices)[std::size_t(i)]);
    EXPECT_TRUE(d->RpcStatus) << address;
    EXPECT_EQ(d->DevType, type) << address;
  }
  EXPECT_TRUE(form_->DeviceRebuild());

  // A check list of six for eight ports grows by "Порт 7" and "Порт 8".
  core::TSettingsTree& tree = form_->SettingsTree();
  form_->mRSS()->SetCountCollectPorts(8);
  // Positions count from 0 and ports from 1, so the six items stand for ports 1 to 6 and the two
  // added items, at positions 6 and 7, for ports 7 and 8.
  tree.ResizePortChecks(6, [](int position) { return position + 1; });
  SyncPortStates(*form_);
  ASSERT_EQ(tree.PortChecks().size(), 8u);
  EXPECT_EQ(tree.PortChecks()[6].Text, std::string("Порт "_w) + "7");
  EXPECT_EQ(tree.PortChecks()[7].Text, std::string("Порт "_w) + "8");
  EXPECT_TRUE(form_->TransferInProgress());
}

}  // namespace
}  // namespace kes::services
