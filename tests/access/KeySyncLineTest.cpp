// Key synchronisation on a real line: a Q715-2 controller simulated on a
// pseudo-terminal, reached through the model's line adapter over the line
// manager. Its key memory is read through the device's answers, the keys are
// compared with it, the wrong and the missing record are written as raw
// packets, and the controller's key-write answers come back through the
// device's answer processing until every key is in sync.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CoreComp/MRSS.h"
#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyCodeQ715_2.h"
#include "model/base/ModelLog.h"
#include "model/base/RSLines.h"
#include "model/devices/CommandIds.h"
#include "model/devices/CorrespondenceList.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/DescTables.h"
#include "model/params/ParamsDocument.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"
#include "tests/devconf/TestSupport.h"
#include "tests/model/FakeOwner.h"
#include "tests/model/SimulatedLine.h"
#include "tests/model/TransferSupport.h"

namespace kes::access {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kCode[8] = {0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x5A};
constexpr const char* kCodeText = "5AF6E5D4C3B2A101";
constexpr uint8_t kOtherCode[8] = {0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
constexpr const char* kOtherCodeText = "7766554433221101";
constexpr int32_t kLevelID = 70;
// The row of the controller's access-group list that holds the level, and
// the one the controller's copy of the key names instead.
constexpr int32_t kGroupRow = 3, kWrongGroupRow = 4;
constexpr int32_t kStored = 1 << 7;
// Protocol commands and replies of the controller's key memory.
constexpr uint8_t kQuery = 63, kReport = 62, kKeyList = 40, kReadKey = 29, kKeyRead = 30,
                  kWriteKey = 0x25, kKeyWritten = 38;

class KeySyncLine : public model::testing::SimulatedLineTest {
 protected:
  void SetUp() override {
    model::testing::SimulatedLineTest::SetUp();
    // The key finds its controllers again through the object registry.
    script::CreateMainObjectRegistry();
    model::FreeModelTables();
    model::TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    model::TClassTypeDevicesFRomDefault::LoadDeviceTypes();
    devconftest::WriteFileBytes(dir + "/maraPrC.xml",
                                "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params/>");
    model::TCreateObjectXmlClass::CreateObjects();
    core = std::make_unique<model::TCoreMainFormObj>(&owner, &owner);
    model::SetCorrespondenceListCreator([] { return std::make_unique<TIdenticalItemsList>(); });
    model::SetModelTraceEnabled(true);
    model::SetModelTraceSink([this](std::string_view text) { traces.emplace_back(text); });
    // The controller: a Q715-2 at version 1.05.
    sim.AddDevice(simulatedAddress, 16, 105);

    employee.Name = platform::Utf8ToAnsi("Петров П.");
    level.SetID(kLevelID);
    level.Name = platform::Utf8ToAnsi("Склад");
    for (TMark* k : {&key, &other}) {
      k->SetOwner(&employee);
      k->SetAccessLevel(&level);
      k->CodeType = TMark::kTouchType;
      k->Config = kStored;
      k->Start = platform::EncodeDate(2026, 1, 10);
      k->Finish = platform::EncodeDate(2027, 6, 20);
    }
    key.SetID(12);
    key.RawCode.assign(std::begin(kCode), std::end(kCode));
    key.CodeText2 = kCodeText;
    other.SetID(13);
    other.RawCode.assign(std::begin(kOtherCode), std::end(kOtherCode));
    other.CodeText2 = kOtherCodeText;
    keys.SetItems(std::make_shared<script::TCoreItemArray>(script::TCoreItemArray{&key, &other}));
  }
  void TearDown() override {
    if (manager) manager->OnMAsynchAnswer = nullptr;
    level.DeviceRights.clear();
    device.reset();
    view.reset();
    manager.reset();
    model::SetModelTraceSink({});
    model::SetModelTraceEnabled(false);
    model::SetCorrespondenceListCreator({});
    core.reset();
    model::TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    model::FreeModelTables();
    script::FreeMainObjectRegistry();
    model::testing::SimulatedLineTest::TearDown();
  }

  // Line 1 open with the controller found, the device object on it, its
  // raw-packet answers handed to its answer processing as the main window
  // does, and its configuration as a cache file gives it back.
  void OpenController() {
    manager = std::make_unique<lines::TMRSS>();
    ASSERT_TRUE(OpenLineAndFindDevice(*manager));
    view = std::make_unique<model::TMRSSLines>(*manager);
    device = std::make_unique<model::TRSDevice>();
    device->SetSession(view.get());
    device->SetAddressTree(uint64_t{1} << 24 | uint64_t{simulatedAddress} << 8);
    device->SetDeviceType(16);
    device->SetVersion(105);
    device->SetID(21);
    device->SetOwnerCollection(model::otKey, &keys);
    // Every raw answer with a request reaches the raw-answer handler; a key
    // write's also reaches the step handler, once.
    device->OnRawAnswer = [this](model::TRequestRecord* request, int32_t, const std::string&,
                                 model::TRSDevice* d) {
      if (request && d == device.get()) answered.push_back(request->KeyID);
    };
    device->OnConfigAnswer = [this](model::TRequestRecord* request, int32_t, const std::string&,
                                    model::TRSDevice* d) {
      if (request && d == device.get()) completed.push_back(request->KeyID);
    };
    manager->OnMAsynchAnswer = [this](lines::TRebuildRSS*, uint8_t, uint32_t, int32_t, int32_t,
                                      int64_t, const platform::TMessage& m) {
      if (m.Msg != model::cmd::kRawPacket) return;
      const auto* frame = reinterpret_cast<const model::TFrame*>(m.LParam);
      device->ProcessAnswer(static_cast<int32_t>(m.WParam), static_cast<int32_t>(m.Msg), nullptr,
                            frame ? frame->ToString() : std::string());
    };

    model::testing::WriteDescription(dir + "/Tunex3.dll", {{16, 105, 8191, 64, ""}});
    auto configuration = std::make_unique<devconf::TDeviceConf2>();
    ASSERT_TRUE(configuration->LoadDeviceDescription(dir + "/Tunex3.dll", 16, 105, 0, false));
    configuration->SetAddress(simulatedAddress);
    configuration->SetDeviceType(16);
    configuration->SetDeviceVersion(105);
    configuration->SetOperation(devconf::kOperationReadAll);
    device->SetConfiguration(std::move(configuration));
    device->ReadConfigurationComplete();
    auto* groups = dynamic_cast<TIdenticalItemsList*>(device->CorrespondenceList1());
    ASSERT_NE(groups, nullptr);
    groups->SetRowCount(5);
    groups->AddToRow(kGroupRow, kLevelID);

    TDeviceRights rights;
    rights.LineAddress = device->DeviceAddress;
    rights.Controller = device.get();
    rights.DoorPresent = true;
    level.DeviceRights.push_back(rights);
  }
  devconf::TKeysTouchMemory& List() { return *device->Configuration()->KeyList(); }
  int32_t Status(TMark& k) {
    return k.DeviceStatusLists->GetList(0).ValueByName(TMark::kStatusDeviceStatus).AsInteger();
  }
  // The record of `k` as the controller keeps it, in the access group `row`.
  std::string Record(TMark& k, int32_t row, uint32_t number) {
    devconf::TKeysTouchMemory& list = List();
    std::unique_ptr<devconf::TKeyCodeTM> record = list.CreateKey(number, devconf::kstEdit);
    auto& q2 = dynamic_cast<devconf::TKeyCodeTM_Q715_2&>(*record);
    for (int i = 1; i <= 8; ++i) q2.SetCodeByte(i, k.RawCode[static_cast<size_t>(i) - 1]);
    q2.SetAccessGroup(static_cast<uint8_t>(row));
    q2.SetDateStart(k.Start);
    q2.SetDateFinish(k.Finish);
    q2.SetWithoutAddCode(true);
    return q2.GetRSPackage();
  }
  // The key writes the controller was sent, as plain frames.
  std::vector<std::vector<uint8_t>> KeyWrites() const {
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& r : sim.Requests())
      if (r.address == simulatedAddress && r.plain.Length() > 3 && r.plain[3] == kWriteKey)
        frames.emplace_back(r.plain.Data(), r.plain.Data() + r.plain.Length());
    return frames;
  }
  bool Pending(TMark& k) { return k.SyncItems->IndexOfObject(device.get()) >= 0; }
  TMark::TOnSyncComment Comments() {
    return [this](model::TRSDevice*, const std::string& text, int32_t, const std::string&, int32_t,
                  int32_t, int32_t) { comments.push_back(platform::AnsiToUtf8(text)); };
  }

  model::testing::FakeOwner owner;
  std::unique_ptr<model::TCoreMainFormObj> core;
  std::unique_ptr<lines::TMRSS> manager;
  std::unique_ptr<model::TMRSSLines> view;
  std::unique_ptr<model::TRSDevice> device;
  TKesPersonal employee;
  TGroupAccess level;
  TMark key, other;
  script::TCoreCollection keys;
  std::vector<int32_t> answered, completed;
  std::vector<std::string> traces, comments;
};

TEST_F(KeySyncLine, KeysAreReadComparedWrittenAndSettle) {
  OpenController();
  // The controller holds one key: this one, in the wrong access group.
  const std::string held = Record(key, kWrongGroupRow, 1);
  // The read answer: a non-zero first byte, then the record from its code on.
  std::vector<uint8_t> keyAnswer(held.begin() + 6, held.end());
  keyAnswer[0] = 1;
  sim.SetAnswer(simulatedAddress, kQuery, kReport, {kKeyList, 1, 0});
  sim.SetAnswer(simulatedAddress, kReadKey, kKeyRead, keyAnswer);

  std::vector<std::string> reading;
  device->OnKeyProgress = [&](model::TRSDevice*, int32_t percent, uint64_t tag) {
    reading.push_back("progress " + std::to_string(percent) + " tag " + std::to_string(tag));
  };
  device->OnKeyListComplete = [&](model::TRSDevice*, int32_t value, uint64_t tag) {
    reading.push_back("end " + std::to_string(value) + " tag " + std::to_string(tag));
  };
  ASSERT_TRUE(device->ReadKeyList(7));
  ASSERT_TRUE(
      PumpUntil([&] { return !reading.empty() && reading.back().starts_with("end"); }, 20s));
  EXPECT_EQ(reading, (std::vector<std::string>{"progress 100 tag 7", "end 1 tag 7"}));
  EXPECT_EQ(List().GetCount(), 1u);
  EXPECT_EQ(List().GetKey(1)->GetCodeHexStr(), kCodeText);
  EXPECT_EQ(device->Configuration()->Operation(), 2);
  EXPECT_EQ(sim.CountRequests(simulatedAddress, kReadKey), 1);
  auto& read = dynamic_cast<devconf::TKeyCodeTM_Q715_2&>(*List().GetKey(1));
  EXPECT_EQ(read.AccessGroup(), kWrongGroupRow);
  EXPECT_EQ(device->Configuration()->MaxKeyCount(), 4096u);

  // Compared: this key's group differs, the other key is missing.
  key.CompareWithDevices();
  other.CompareWithDevices();
  EXPECT_EQ(Status(key), 1 << 7);
  EXPECT_EQ(Status(other), 1 << 3);

  // This key's record is rewritten in place 1; the controller confirms it.
  sim.SetAnswer(simulatedAddress, kWriteKey, kKeyWritten, {1, 1, 0});
  ASSERT_TRUE(key.SynchronizeKey(Comments(), {}, {}, 41, 3));
  EXPECT_TRUE(Pending(key));
  ASSERT_TRUE(PumpUntil([&] { return !Pending(key); }, 20s));
  std::vector<std::vector<uint8_t>> writes = KeyWrites();
  ASSERT_EQ(writes.size(), 1u);
  std::string sent = Record(key, kGroupRow, 1);
  sent[2] = static_cast<char>(writes[0][2]);  // the line's salt byte
  EXPECT_EQ(writes[0], std::vector<uint8_t>(sent.begin(), sent.end()));
  EXPECT_EQ(dynamic_cast<devconf::TKeyCodeTM_Q715_2&>(*List().GetKey(1)).AccessGroup(), kGroupRow);

  // The other key is new to the controller, which gives it place 2.
  sim.SetAnswer(simulatedAddress, kWriteKey, kKeyWritten, {1, 2, 0});
  ASSERT_TRUE(other.SynchronizeKey(Comments(), {}, {}, 42, 3));
  ASSERT_TRUE(PumpUntil([&] { return !Pending(other); }, 20s));
  writes = KeyWrites();
  ASSERT_EQ(writes.size(), 2u);
  // A new record leaves its number to the controller.
  EXPECT_EQ(writes[1][5], 0xFF);
  EXPECT_EQ(writes[1][6], 0xFF);
  ASSERT_EQ(List().GetCount(), 2u);
  EXPECT_EQ(List().GetKey(2)->GetCodeHexStr(), kOtherCodeText);

  // Both keys are now in sync; each write's answer was handled once.
  key.CompareWithDevices();
  other.CompareWithDevices();
  EXPECT_EQ(Status(key), 1);
  EXPECT_EQ(Status(other), 1);
  EXPECT_TRUE(key.IsInSyncOnAllDevices());
  EXPECT_TRUE(other.IsInSyncOnAllDevices());
  EXPECT_EQ(answered, (std::vector<int32_t>{0, 0, 12, 13}));
  EXPECT_EQ(completed, (std::vector<int32_t>{0, 12, 13}));
  EXPECT_TRUE(comments.empty());
  EXPECT_EQ(reading.size(), 2u);
  EXPECT_TRUE(device->Actions().empty());
  // No key code in a trace or the log.
  for (const std::string& t : traces) {
    EXPECT_EQ(t.find(kCodeText), std::string::npos) << t;
    EXPECT_EQ(t.find(kOtherCodeText), std::string::npos) << t;
  }
  for (const std::string& t : owner.Log) EXPECT_EQ(t.find(kCodeText), std::string::npos) << t;
}

}  // namespace
}  // namespace kes::access
