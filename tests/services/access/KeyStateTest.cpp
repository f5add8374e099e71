// The key-state description of a key's devices (expectation and held
// record per model) and the devices that hold a key outside its level.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "access/Mark.h"
#include "access/Personal.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/KeyCodeQ715_4.h"
#include "devconf/KeyList.h"
#include "services/access/KeyState.h"
#include "tests/services/ImageSupport.h"

namespace kes::services {
namespace {

using access::TMark;
using access::TTimeWindow;
using testing::At;

// kCodeText is these eight bytes as hexadecimal text in reverse order: kCode[7], 0x5A, comes first
// and kCode[0], 0x01, last. Change one constant and the other must follow, since SetUp gives both
// to the same key.
constexpr uint8_t kCode[8] = {0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x5A};
constexpr const char* kCodeText = "5AF6E5D4C3B2A101";

// ImageHome supplies the controllers, levels and time windows, and is itself what `images` is
// constructed from. The key starts without an access level, so each test that describes it
// successfully must first build a level and hand it over with SetAccessLevel.
class KeyState : public ::testing::Test, protected testing::ImageHome {
 protected:
  void SetUp() override {
    employee.Name = "P";
    key.SetID(12);
    key.SetOwner(&employee);
    key.RawCode.assign(std::begin(kCode), std::end(kCode));
    key.CodeText2 = kCodeText;
    key.CodeType = TMark::kTouchType;
    key.Config = 1 << 7;
  }
  // The status lists lead back to devices through StatusDevice, so they are dropped here, before
  // the members and the base are torn down.
  void TearDown() override { key.DeviceStatusLists.reset(); }
  // A controller whose key list was read, holding the key as record 1.
  model::TRSDevice& Holding(int type, int version, uint64_t address) {
    model::TRSDevice& d = Controller(type, version, address);
    // This operation value is what makes the configuration count as read. A device from
    // Controller() alone is treated as unread, which the tests use as the contrast.
    d.Configuration()->SetOperation(devconf::kOperationDone);
    devconf::TKeysTouchMemory& list = *d.Configuration()->KeyList();
    // The record must exist before it is filled. Records and code bytes count from 1 but kCode
    // from 0, so byte 1 gets kCode[0] and byte 8 gets kCode[7].
    list.SetCount(1);
    for (int i = 1; i <= 8; ++i) list.GetKey(1)->SetCodeByte(i, kCode[i - 1]);
    return d;
  }
  // The members of InGroupInfo / InDeviceInfo of device item i, as UTF-8
  // "name=value" texts.
  static std::vector<std::string> Members(const rpc::TRpcStruct& answer, int i, const char* part) {
    const rpc::TRpcStruct& item =
        *answer.GetItemByName("DeviceList").GetAsArray()->GetItem(i).GetAsStruct();
    const rpc::TRpcStruct& s = *item.GetItemByName(part).GetAsStruct();
    std::vector<std::string> out;
    // Keeps the answer's member order, so a test may rely on Status being first. Texts are
    // converted from the ANSI code page because the literals they are compared with are UTF-8;
    // booleans have no text and are spelled out.
    for (int m = 0; m < s.GetCount(); ++m)
      out.push_back(s.GetName(m) + "=" +
                    (s.GetItem(m).IsBoolean() ? (s.GetItem(m).GetAsBoolean() ? "true" : "false")
                                              : platform::AnsiToUtf8(s.GetItem(m).GetAsString())));
    return out;
  }
  static int Count(const rpc::TRpcStruct& answer) {
    return answer.GetItemByName("DeviceList").GetAsArray()->GetCount();
  }

  // Declaration order matters: `state` is constructed from `images`, and `key` points to
  // `employee` as its owner, so the owner is destroyed after the key.
  TDeviceImages images{*this};
  TKeyState state{images};
  access::TKesPersonal employee;
  TMark key;
};

TEST_F(KeyState, DevicesOfTheLevelByModel) {
  constexpr uint64_t kQ715_2 = uint64_t{1} << 24 | 5 << 8, kUnread = uint64_t{1} << 24 | 6 << 8,
                     kLoops = uint64_t{1} << 24 | 7 << 8;
  model::TRSDevice& old2 = Holding(16, 104, kQ715_2);
  images.ApplyDeviceConfiguration(old2);
  access::TDeviceRights& rights = Level(70, old2, "Склад");
  rights.DoorPresent = true;
  rights.EntryMode = rights.ExitMode = 1;
  // A device never read, and a loop controller: both in the level.
  auto unread = Described({4, 200, 8191, 64, ""}, kUnread);
  unread->SetID(300);
  auto loops = Described({9, 130, 8191, 64, ""}, kLoops);
  loops->SetID(301);
  // Both devices join the level that Level() has just made, so one key expects three devices. Each
  // right names its device twice, by address and by pointer.
  for (model::TRSDevice* d : {unread.get(), loops.get()}) {
    access::TDeviceRights r;
    r.LineAddress = d->DeviceAddress;
    r.Controller = d;
    r.DoorPresent = true;
    levels.back()->DeviceRights.push_back(r);
  }
  key.SetAccessLevel(levels.back().get());

  const rpc::PRpcStruct answer = state.Describe(key);
  // Of the three rights, the type 9 device gives no item, so item 0 is the read controller and
  // item 1 the unread one.
  ASSERT_EQ(Count(*answer), 2);  // the loop controller is left out
  const std::vector<std::string> held = Members(*answer, 0, "InDeviceInfo");
  EXPECT_EQ(held[0], "Status=Хранится в приборе");
  for (const std::string& m : held) EXPECT_EQ(m.find("MustBeAccess"), std::string::npos) << m;
  EXPECT_NE(std::find(held.begin(), held.end(), "Enter=Простой"), held.end());
  EXPECT_NE(std::find(held.begin(), held.end(), "Antipassback=Нет"), held.end());
  // The whole list is compared: an unread device reports its status and no record details, since
  // there is no key list to take them from.
  EXPECT_EQ(Members(*answer, 1, "InDeviceInfo"),
            std::vector<std::string>{"Status=Не считана конфигурация"});
  const std::vector<std::string> expected = Members(*answer, 0, "InGroupInfo");
  EXPECT_NE(std::find(expected.begin(), expected.end(), "Status=Должен храниться в приборе"),
            expected.end());
  EXPECT_NE(std::find(expected.begin(), expected.end(), "Enter=Простой"), expected.end());
  for (const std::string& m : expected) EXPECT_EQ(m.find("MustBeAccess"), std::string::npos) << m;
}

TEST_F(KeyState, Q715_4WindowNamesByVersion) {
  struct Case {
    int version;
    bool inGroup;  // TimeName in InGroupInfo
  } cases[] = {{107, false}, {108, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Each version gets an address of its own: 107 gives 5 + 7 = 12 and 108 gives 13.
    model::TRSDevice& d = Holding(4, c.version, uint64_t{1} << 24 | (5 + c.version % 100) << 8);
    TTimeWindow& day = Window(30, {{At(8, 0), At(17, 0), 1}}, "День");
    images.CompareTimeWindows(d);
    // The returned 1 is the window's number in the controller, the same number the key record
    // stores below through SetTimeWin(1).
    ASSERT_EQ(images.AddTimeWinToConfiguration(d, 30), 1);
    images.CompareTimeWindows(d);
    // The controller's type decides the class of its key records. Type 4 must give this one, and
    // the assertion stops the test before a null pointer is used.
    auto* record =
        dynamic_cast<devconf::TKeyCodeTM_Q715_4*>(d.Configuration()->KeyList()->GetKey(1));
    ASSERT_NE(record, nullptr);
    record->SetAccess(true);
    record->SetTimeWin(1);
    access::TDeviceRights& r = Level(71, d);
    r.DoorPresent = true;
    r.DoorTimeWindow = &day;
    key.SetAccessLevel(levels.back().get());
    const rpc::PRpcStruct answer = state.Describe(key);
    ASSERT_EQ(Count(*answer), 1);
    const std::vector<std::string> group = Members(*answer, 0, "InGroupInfo");
    const std::vector<std::string> held = Members(*answer, 0, "InDeviceInfo");
    // Only the expectation depends on the version: the window's name appears there at 108 but not
    // at 107. The held record names its window in both.
    EXPECT_EQ(std::find(group.begin(), group.end(), "TimeName=День") != group.end(), c.inGroup);
    EXPECT_NE(std::find(held.begin(), held.end(), "TimeName=День"), held.end());
    // The next round builds its own window 30 and level 71. Levels go first because their rights
    // point to the windows.
    levels.clear();
    windows.clear();
  }
}

// SetUp gives the key no level, so there is no list of expected devices; Describe throws instead
// of answering with an empty list.
TEST_F(KeyState, AKeyWithoutLevelIsRefused) {
  EXPECT_THROW(state.Describe(key), platform::Exception);
}

TEST_F(KeyState, DevicesHoldingTheKeyOutsideItsLevelJoinItsLists) {
  model::TRSDevice& holding = Holding(16, 105, uint64_t{1} << 24 | 5 << 8);
  model::TRSDevice& deleted = Holding(16, 105, uint64_t{1} << 24 | 6 << 8);
  // The code still matches, so the deleted mark alone must keep this device out.
  deleted.Configuration()->KeyList()->GetKey(1)->SetDeleted(true);
  model::TRSDevice& unread = Controller(16, 105, uint64_t{1} << 24 | 7 << 8);
  // Of the four entries only the first may add a list: the second holds a deleted record, the
  // third was never read, and a null entry is passed over.
  TKeyState::AddDevicesHoldingKey(key, {&holding, &deleted, &unread, nullptr});
  ASSERT_NE(key.DeviceStatusLists, nullptr);
  ASSERT_EQ(key.DeviceStatusLists->Count(), 1);
  devconf::TValuesList& list = key.DeviceStatusLists->GetList(0);
  EXPECT_EQ(list.ValueByName(TMark::kStatusDeviceStatus).AsInteger(), 4);
  EXPECT_EQ(key.StatusDevice(0), &holding);
  // Repeating the call for a device already listed must not add it twice.
  TKeyState::AddDevicesHoldingKey(key, {&holding});
  EXPECT_EQ(key.DeviceStatusLists->Count(), 1);
}

TEST(KeyStateTexts, ValueTables) {
  EXPECT_EQ(platform::AnsiToUtf8(KeyKindText(3)), "МАСТЕР");
  EXPECT_EQ(KeyKindText(1), "");
  EXPECT_EQ(platform::AnsiToUtf8(EnterExitText(4)), "По правилу 3х лиц");
  EXPECT_EQ(platform::AnsiToUtf8(AntipassbackText(2)), "Временной");
  // A value outside either table gives one shared text rather than an empty one, unlike
  // KeyKindText(1) above.
  EXPECT_EQ(EnterExitText(9), AntipassbackText(9));  // the language's "unknown" text
  EXPECT_EQ(platform::AnsiToUtf8(ArmDisarmText(true, true)), "Взятие, Снятие");
  EXPECT_EQ(platform::AnsiToUtf8(ArmDisarmText(false, true)), "Снятие");
  EXPECT_EQ(ArmDisarmText(false, false), "");
}

}  // namespace
}  // namespace kes::services
