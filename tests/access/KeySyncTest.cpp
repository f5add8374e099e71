// Key synchronisation against controllers built from a real description
// file and configuration read: the comparison's "DeviceStatus" bits for
// every controller model, and the writes, rewrites and deletes queued on
// the recording line with their request records, comments and traces.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/TimeWindow.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/KeyCodeQ715_4.h"
#include "devconf/KeyCodeTrivon.h"
#include "model/base/ModelLog.h"
#include "model/devices/CorrespondenceList.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "tests/model/TransferSupport.h"

namespace kes::access {
namespace {

using model::testing::kTransferAddress;
using model::testing::TDescribedModel;

// Byte 1 comes first here, while the text below is spelled from byte 8 down to byte 1, so changing
// either constant means changing the other. The eight bytes are all different, so a reversed or
// shifted copy cannot match by accident.
constexpr uint8_t kCode[8] = {0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x5A};
// The code's text as the key keeps it (bytes from the last to the first).
constexpr const char* kCodeText = "5AF6E5D4C3B2A101";
// Shares its first byte with kCode and differs from the second byte on, so a check that tells the
// two codes apart has to look at byte 2 or later.
constexpr uint8_t kAddCode[8] = {0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
// These IDs differ from the row numbers on purpose of the checks: a record sent to a controller
// must carry the row (1, 2 or 3), and an ID leaking through would show at once.
constexpr int32_t kLevelID = 70, kDoorWindowID = 30, kPartitionWindowID = 31;
// Rows of the controllers' correspondence lists: windows 1 (door) and
// 2 (partition), access group 3.
constexpr int32_t kDoorRow = 1, kPartitionRow = 2, kGroupRow = 3;
// Bits of TMark::Config. Value 128 asks for the key to be stored, 32768 blocks it and 65536 says
// it has an additional code. A Config of 0 therefore means the key belongs on no controller.
constexpr int32_t kStored = 1 << 7, kBlockedBit = 1 << 15, kAdditional = 1 << 16;

// Image lengths that hold every table the models' configurations read.
int LastAddress(int type) {
  // The image passed to ReadImage has to reach this address, so a new model type whose tables lie
  // higher needs its own value here.
  return type == 34 ? 63 : 8191;
}

// Holds one key, its owner, level and windows, and grows controllers on request. The usual order
// in a test is Controller(), optionally Held(), then key.CompareWithDevices(), then Synchronize(),
// since synchronising works from the status lists that the comparison leaves in the key.
class KeySync : public ::testing::Test, protected model::testing::TransferHome {
 protected:
  void SetUp() override {
    // Controller() casts both correspondence lists to TIdenticalItemsList and skips filling them
    // when the cast fails, so this creator has to be installed before the first controller is
    // built.
    model::SetCorrespondenceListCreator([] { return std::make_unique<TIdenticalItemsList>(); });
    model::SetModelTraceEnabled(true);
    // The sink captures the fixture and is installed globally, so TearDown has to replace it
    // before the fixture dies.
    model::SetModelTraceSink([this](std::string_view text) { traces.emplace_back(text); });
    // Names are kept in the ANSI code page, while the literals in this source are UTF-8. Texts
    // built from them are converted back before they are compared.
    employee.Name = platform::Utf8ToAnsi("Петров П.");
    level.SetID(kLevelID);
    level.Name = platform::Utf8ToAnsi("Склад");
    doorWindow.SetID(kDoorWindowID);
    doorWindow.Name = platform::Utf8ToAnsi("Днём");
    partitionWindow.SetID(kPartitionWindowID);
    partitionWindow.Name = platform::Utf8ToAnsi("Ночью");
    key.SetID(12);
    key.SetOwner(&employee);
    key.SetAccessLevel(&level);
    key.RawCode.assign(std::begin(kCode), std::end(kCode));
    key.CodeText2 = kCodeText;
    key.CodeType = TMark::kTouchType;
    // Stored, not blocked and without an additional code: the base state that the matching records
    // of Held() are built for.
    key.Config = kStored;
    key.Start = platform::EncodeDate(2026, 1, 10);
    key.Finish = platform::EncodeDate(2027, 6, 20);
    // The collection gets the address of the fixture's own key, so the comparison and the status
    // lists work on the very object the tests inspect.
    keys.SetItems(std::make_shared<script::TCoreItemArray>(script::TCoreItemArray{&key}));
  }
  // The level's records and the key's status lists go before the controllers, because the records
  // hold plain pointers to them. The global hooks are reset last, so that nothing set here reaches
  // the next test.
  void TearDown() override {
    level.DeviceRights.clear();
    key.DeviceStatusLists.reset();
    devices.clear();
    model::SetModelTraceSink({});
    model::SetModelTraceEnabled(false);
    model::SetCorrespondenceListCreator({});
  }

  // A controller whose configuration and key list were read, with the
  // correspondence rows above, and the level's record for it.
  model::TRSDevice& Controller(int type, int version, bool door = true, bool partition = true,
                               uint64_t address = kTransferAddress) {
    // The model, version and image length come from the caller, and the address defaults to the
    // transfer address, which the messages print as 1.0.5. A second controller in one test needs
    // another address.
    auto device = Described({type, version, LastAddress(type), 64, ""}, address);
    // IDs stay distinct: the pending writes are kept by device ID.
    device->SetID(nextID++);
    ReadImage(*device, true);
    device->SetOwnerCollection(model::otKey, &keys);
    devconf::TDeviceConf& conf = *device->Configuration();
    // Marks the configuration as completely read. Without it the comparison stops at status 2
    // whatever the key list holds, which one case of ComparisonBits uses by switching the flag off
    // again.
    conf.SetTransferComplete(true);
    conf.SetOperation(devconf::kOperationDone);
    // A model without this list yields null and is left as it is. The row count is set before rows
    // are added, and at 4 it covers rows 1 and 2 with one to spare.
    if (auto* windows = dynamic_cast<TIdenticalItemsList*>(device->CorrespondenceList2())) {
      windows->SetRowCount(4);
      windows->AddToRow(kDoorRow, kDoorWindowID);
      windows->AddToRow(kPartitionRow, kPartitionWindowID);
    }
    if (auto* groups = dynamic_cast<TIdenticalItemsList*>(device->CorrespondenceList1())) {
      groups->SetRowCount(5);
      groups->AddToRow(kGroupRow, kLevelID);
    }
    TDeviceRights rights;
    rights.LineAddress = device->DeviceAddress;
    rights.Controller = device.get();
    rights.DoorPresent = door;
    rights.PartitionPresent = partition;
    rights.DoorTimeWindow = &doorWindow;
    rights.PartitionTimeWindow = &partitionWindow;
    // Item index and loop number are different things: items 0 and 1 describe loops 1 and 3. Loop
    // 2 is left out so that a right given to it on the controller shows up as a difference.
    rights.LoopRights->SetCount(2);
    rights.LoopRights->GetItem(0)->Number = 1;
    rights.LoopRights->GetItem(1)->Number = 3;
    for (int i = 0; i < 2; ++i) {
      rights.LoopRights->GetItem(i)->Arm = true;
      rights.LoopRights->GetItem(i)->Disarm = true;
    }
    // Each call appends one record, and the position in this vector is the list number that
    // Status() takes: the first controller is list 0, the second list 1.
    level.DeviceRights.push_back(rights);
    // Moving the owning pointer leaves the controller where it is, so the pointer stored in the
    // rights and the returned reference stay good until devices is cleared, even when the vector
    // grows.
    devices.push_back(std::move(device));
    return *devices.back();
  }
  static devconf::TKeysTouchMemory& List(model::TRSDevice& device) {
    return *device.Configuration()->KeyList();
  }
  // Record 1 of the controller, holding the key's code and matching it.
  devconf::TKeyCodeTM& Held(model::TRSDevice& device) {
    devconf::TKeysTouchMemory& list = List(device);
    // One record is enough, and it is number 1, as records and code bytes are both counted from 1.
    // Hence kCode[i - 1] for byte i.
    list.SetCount(1);
    devconf::TKeyCodeTM& record = *list.GetKey(1);
    for (int i = 1; i <= 8; ++i) record.SetCodeByte(i, kCode[i - 1]);
    // Starts the record as merely browsed, so that a later change to the modifying state can be
    // put down to the synchronisation.
    record.SetState(devconf::kstBrowse);
    // The casts are tried in turn and the first that succeeds fills the record, so the 2.00 format
    // is asked for ahead of the older Q715_4 one. A record of none of these formats keeps just its
    // code.
    if (auto* k = dynamic_cast<devconf::TKeyCodeTM_Q715_4_200*>(&record)) {
      k->SetControl(true);
      for (int loop : {1, 3}) {
        k->SetShleifArm(loop, true);
        k->SetShleifDisarm(loop, true);
      }
      // In the 2.00 format the control right and the access right have a window each: partition
      // row 2 here and door row 1 below. The older format takes a single window, the door's.
      k->SetKeyTimeWinControl(kPartitionRow);
      k->SetAccess(true);
      k->SetTimeWinAccess(kDoorRow);
      k->SetDateStart(key.Start);
      k->SetDateFinish(key.Finish);
    } else if (auto* k4 = dynamic_cast<devconf::TKeyCodeTM_Q715_4*>(&record)) {
      k4->SetControl(true);
      k4->SetShleif(1, true);
      k4->SetShleif(3, true);
      k4->SetAccess(true);
      k4->SetTimeWin(kDoorRow);
    } else if (auto* k2 = dynamic_cast<devconf::TKeyCodeTM_Q715_2*>(&record)) {
      // Type 0 is what the comparison expects for a touch key; type 1 in the same record gives
      // status 512.
      k2->SetKeyType(0);
      k2->SetAccessGroup(kGroupRow);
      k2->SetDateStart(key.Start);
      k2->SetDateFinish(key.Finish);
      // Has to agree with the key's Config: without the additional code bit the record must say
      // that none is needed, or the comparison reports 8192.
      k2->SetWithoutAddCode(true);
    } else if (auto* t = dynamic_cast<devconf::TKeyCodeTM_Trivon10*>(&record)) {
      for (int loop : {1, 3}) {
        t->SetShleifArm(loop, true);
        t->SetShleifDisarm(loop, true);
      }
    }
    return record;
  }
  // Needs CompareWithDevices() first, as the lists do not exist before it. The list number follows
  // the order of the Controller() calls.
  int32_t Status(int32_t list = 0) {
    return key.DeviceStatusLists->GetList(list).ValueByName(TMark::kStatusDeviceStatus).AsInteger();
  }
  // The comments the synchronisation sent, as UTF-8.
  TMark::TOnSyncComment Comments() {
    // Stores the text for the test and checks the arguments that are the same for every comment.
    // The fixed ID 12 also means that a comment about any other key, such as key 13 of the error
    // test, would fail here.
    return [this](model::TRSDevice*, const std::string& text, int32_t keyID,
                  const std::string& operation, int32_t kind, int32_t, int32_t) {
      comments.push_back(platform::AnsiToUtf8(text));
      EXPECT_EQ(keyID, 12);
      EXPECT_EQ(operation, "SynchronizeOneKey");
      EXPECT_EQ(kind, 1);
    };
  }
  // The two empty arguments are callbacks. The numbers 41 and 3 are arbitrary marks that must come
  // back unchanged: as Tag and CallerFlag in a request, and as the last two arguments of the write
  // object handler.
  bool Synchronize() { return key.SynchronizeKey(Comments(), {}, {}, 41, 3); }
  // Neither the code's text nor its bytes appear in a trace or the log.
  void ExpectNoCode() {
    // Traces are searched for both forms of the code, because a dumped package would hold the raw
    // bytes and not the text. Messages and comments are left out: they do name the code, while the
    // log shows *** in its place.
    const std::string raw(std::begin(kCode), std::end(kCode));
    for (const std::string& t : traces) {
      EXPECT_EQ(t.find(kCodeText), std::string::npos) << t;
      EXPECT_EQ(t.find(raw), std::string::npos);
    }
    for (const std::string& t : owner.Log) EXPECT_EQ(t.find(kCodeText), std::string::npos) << t;
  }

  TKesPersonal employee;
  TTimeWindow doorWindow, partitionWindow;
  TGroupAccess level;
  TMark key;
  script::TCoreCollection keys;
  // Declared after the key, level and windows, so controllers are destroyed ahead of them should a
  // test end before TearDown has cleared the vector.
  std::vector<std::unique_ptr<model::TRSDevice>> devices;
  std::vector<std::string> traces, comments;
  // Rises through the whole test and is not reset when devices is cleared, so a loop that rebuilds
  // its controller does not reuse an ID.
  int32_t nextID = 100;
};

// Each case builds one controller, changes at most one thing in a record that matches, and expects
// the single bit for it. The statuses are absolute values, so a second, unwanted difference fails
// the case as well.
TEST_F(KeySync, ComparisonBits) {
  using TFill = std::function<void(devconf::TKeyCodeTM&)>;
  struct Case {
    const char* name;
    int type, version;
    int config;
    bool door, partition;
    bool held;
    // Called just for cases with held set, since otherwise there is no record to change; the
    // others pass a filler.
    TFill change;  // applied to the matching record
    int expected;
    // False drops the completed transfer after the record is filled, which shows that an unread
    // configuration outranks a matching record.
    bool readable = true;
  };
  // The adapters let a case name setters of one record format. Casting to a reference throws
  // std::bad_cast when model and adapter do not fit, so a mismatched case fails instead of passing
  // unchanged. The function is captured by value because it must outlive this call.
  const auto q4 = [](std::function<void(devconf::TKeyCodeTM_Q715_4&)> f) -> TFill {
    return [f](devconf::TKeyCodeTM& r) { f(dynamic_cast<devconf::TKeyCodeTM_Q715_4&>(r)); };
  };
  const auto q4v2 = [](std::function<void(devconf::TKeyCodeTM_Q715_4_200&)> f) -> TFill {
    return [f](devconf::TKeyCodeTM& r) { f(dynamic_cast<devconf::TKeyCodeTM_Q715_4_200&>(r)); };
  };
  const auto q2 = [](std::function<void(devconf::TKeyCodeTM_Q715_2&)> f) -> TFill {
    return [f](devconf::TKeyCodeTM& r) { f(dynamic_cast<devconf::TKeyCodeTM_Q715_2&>(r)); };
  };
  const auto t10 = [](std::function<void(devconf::TKeyCodeTM_Trivon10&)> f) -> TFill {
    return [f](devconf::TKeyCodeTM& r) { f(dynamic_cast<devconf::TKeyCodeTM_Trivon10&>(r)); };
  };
  const TFill same = [](devconf::TKeyCodeTM&) {};
  // Read from the cases: 1 is in sync, 2 not read, 4 held but not wanted, 8 missing, 64 the access
  // window, 128 the access group, 256 a date, 512 the key type, 1024 blocking, 2048 control or
  // loops, 4096 the access right, 8192 the additional code. A blocked key that is absent counts as
  // in sync. With partition rights alone, type 16 requires the key from version 105 on; at 104 the
  // same record gives 4.
  const Case cases[] = {
      {"a blocked key held nowhere", 16, 105, kStored | kBlockedBit, true, true, false, same, 1},
      {"not to be stored but held", 16, 105, 0, true, true, true, same, 4},
      {"a configuration never read", 16, 105, kStored, true, true, true, same, 2, false},
      {"missing", 16, 105, kStored, true, true, false, same, 8},
      {"held as deleted", 16, 105, kStored, true, true, true,
       [](devconf::TKeyCodeTM& r) { r.SetDeleted(true); }, 8},
      {"blocking differs", 16, 105, kStored, true, true, true,
       [](devconf::TKeyCodeTM& r) { r.SetBlocked(true); }, 1024},
      {"16 in sync", 16, 105, kStored, true, true, true, same, 1},
      {"16 access group", 16, 105, kStored, true, true, true,
       q2([](auto& k) { k.SetAccessGroup(4); }), 128},
      {"16 finish date", 16, 105, kStored, true, true, true,
       q2([](auto& k) { k.SetDateFinish(platform::EncodeDate(2027, 6, 21)); }), 256},
      {"16 key type", 16, 105, kStored, true, true, true, q2([](auto& k) { k.SetKeyType(1); }),
       512},
      {"16 additional code expected", 16, 105, kStored, true, true, true,
       q2([](auto& k) { k.SetWithoutAddCode(false); }), 8192},
      {"16 below 1.05: partition only is not required", 16, 104, kStored, false, true, true, same,
       4},
      {"16 from 1.05: partition only is required", 16, 105, kStored, false, true, true, same, 1},
      {"4 v1.50 in sync", 4, 150, kStored, true, true, true, same, 1},
      {"4 v1.50 loop right", 4, 150, kStored, true, true, true,
       q4([](auto& k) { k.SetShleif(2, true); }), 2048},
      {"4 v1.50 control right", 4, 150, kStored, true, true, true,
       q4([](auto& k) { k.SetControl(false); }), 2048},
      {"4 v1.50 access right", 4, 150, kStored, true, true, true,
       q4([](auto& k) { k.SetAccess(false); }), 4096},
      {"4 v1.10 window byte not a row", 4, 110, kStored, true, true, true,
       q4([](auto& k) { k.SetTimeWin(9); }), 64},
      {"4 v1.10 window row of another window", 4, 110, kStored, true, true, true,
       q4([](auto& k) { k.SetTimeWin(kPartitionRow); }), 64},
      {"4 v2.00 in sync", 4, 200, kStored, true, true, true, same, 1},
      {"4 v2.00 loop 3 disarm", 4, 200, kStored, true, true, true,
       q4v2([](auto& k) { k.SetShleifDisarm(3, false); }), 2048},
      {"4 v2.00 control window", 4, 200, kStored, true, true, true,
       q4v2([](auto& k) { k.SetKeyTimeWinControl(kDoorRow); }), 2048},
      {"4 v2.00 start date", 4, 200, kStored, true, true, true,
       q4v2([](auto& k) { k.SetDateStart(platform::EncodeDate(2026, 1, 11)); }), 256},
      {"4 v2.00 access window", 4, 200, kStored, true, true, true,
       q4v2([](auto& k) { k.SetTimeWinAccess(kPartitionRow); }), 64},
      {"4 v2.00 access right", 4, 200, kStored, true, true, true,
       q4v2([](auto& k) { k.SetAccess(false); }), 4096},
      {"34 in sync", 34, 101, kStored, false, true, true, same, 1},
      {"34 loop 3 disarm", 34, 101, kStored, false, true, true,
       t10([](auto& k) { k.SetShleifDisarm(3, false); }), 2048},
      {"34 password bit for a key", 34, 101, kStored, false, true, true,
       t10([](auto& k) { k.SetPasswordBit(true); }), 512},
      {"a foreign type compares nothing more", 9, 115, kStored, true, true, true,
       [](devconf::TKeyCodeTM& r) { r.SetStatus(0x1F); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key.Config = c.config;
    model::TRSDevice& device = Controller(c.type, c.version, c.door, c.partition);
    if (c.held) c.change(Held(device));
    // Must follow Controller(), which sets the flag to true.
    if (!c.readable) device.Configuration()->SetTransferComplete(false);
    key.CompareWithDevices();
    // A count of one in every round also shows that a comparison replaces the lists of the one
    // before. ASSERT stops here, because Status() would otherwise read a list that is not there.
    ASSERT_EQ(key.DeviceStatusLists->Count(), 1);
    EXPECT_EQ(Status(), c.expected);
    EXPECT_EQ(key.IsInSyncOnAllDevices(), c.expected == 1);
    // Without this the next case would find two records in the level, the first naming a
    // controller that the following line destroys.
    level.DeviceRights.clear();
    devices.clear();
  }
}

TEST_F(KeySync, AdditionalCodeComparedWithTheSecondList) {
  key.Config = kStored | kAdditional;
  key.AdditionalCode.assign(std::begin(kAddCode), std::end(kAddCode));
  model::TRSDevice& device = Controller(16, 105);
  devconf::TKeyCodeTM& record = Held(device);
  // Held() marks the record as needing no additional code; with the bit set in Config that alone
  // would give 8192 and hide what the second list does.
  dynamic_cast<devconf::TKeyCodeTM_Q715_2&>(record).SetWithoutAddCode(false);
  // The additional code lives in a list of its own, and its record 1 belongs to record 1 of the
  // main list.
  devconf::TKeysTouchMemory& second = *device.Configuration()->SecondKeyList();
  second.SetCount(1);
  auto& code = dynamic_cast<devconf::TKeyCodeTM_Q715_2&>(*second.GetKey(1));
  for (int i = 1; i <= 8; ++i) code.SetCodeByte(i, kAddCode[i - 1]);
  // Type 2 marks a record that holds an additional code, the same value the synchronisation writes
  // for one.
  code.SetKeyType(2);
  key.CompareWithDevices();
  EXPECT_EQ(Status(), 1);

  // One byte is enough: byte 4 turns from 0x30 to 0x99 while the main record still matches.
  code.SetCodeByte(4, 0x99);
  key.CompareWithDevices();
  EXPECT_EQ(Status(), 8192);

  // Puts 0x30 back, so the controller is right again and the difference now lies in the key, whose
  // Config promises an additional code that it does not have.
  code.SetCodeByte(4, kAddCode[3]);
  key.AdditionalCode.clear();
  key.CompareWithDevices();
  EXPECT_EQ(Status(), 8192);
}

TEST_F(KeySync, ErrorsOfTheSynchronisation) {
  // Without comparison, level or owner: the texts; an empty code does nothing.
  try {
    // CompareWithDevices() has not run, so there are no status lists to work from, and that is an
    // exception and not a false result.
    Synchronize();
    // FAIL() by default records the failure and returns from the test instead of throwing, so the
    // handler below cannot swallow it.
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(platform::AnsiToUtf8(e.what()),
              std::string("Не создан список устройств для ключа (небыло сравнения информации) ") +
                  kCodeText + ", Владелец: Петров П. ");
  }
  // This key has no level and was not compared either. The text about the level comes out, so that
  // check stands ahead of the one for the comparison.
  TMark without;
  without.SetID(13);
  without.SetOwner(&employee);
  without.RawCode = key.RawCode;
  without.CodeText2 = kCodeText;
  try {
    without.SynchronizeKey(Comments(), {}, {}, 41, 3);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(platform::AnsiToUtf8(e.what()), std::string("Не задан уровень доступа для ключа ") +
                                                  kCodeText + ", Владелец: Петров П.");
  }
  // Still not compared, yet no exception: an empty code ends the call first. Removing the owner
  // next brings the exception back with the code still empty, so the owner is checked before the
  // code.
  key.RawCode.clear();
  EXPECT_FALSE(Synchronize());
  key.SetOwner(nullptr);
  try {
    Synchronize();
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(platform::AnsiToUtf8(e.what()), "Неопределен владелец у ключа (KeyID = 12)");
  }
}

TEST_F(KeySync, AMissingKeyIsWrittenOnceUntilTheAnswer) {
  model::TRSDevice& device = Controller(16, 105);
  // The second controller is switched to unread below. It proves that the lists keep the order of
  // the records and that a controller with status 2 gets no write.
  Controller(16, 105, true, true, kTransferAddress + (1 << 8));
  devices.back()->Configuration()->SetTransferComplete(false);
  key.CompareWithDevices();
  EXPECT_EQ(Status(0), 8);
  EXPECT_EQ(Status(1), 2);
  EXPECT_FALSE(key.IsInSyncOnAllDevices());

  ASSERT_TRUE(Synchronize());
  // Two controllers but one command, as just the one with status 8 is written to.
  EXPECT_EQ(key.RSCommandCount, 1);
  // SyncItems lists the controllers with a write under way; an index below 0 means none is pending
  // for that controller.
  EXPECT_GE(key.SyncItems->IndexOfObject(&device), 0);
  std::vector<model::TRequestPtr> requests = Requests(device);
  ASSERT_EQ(requests.size(), 1u);
  const model::TRequestRecord& request = *requests[0];
  EXPECT_EQ(request.Operation, 7);
  EXPECT_EQ(request.KeyID, 12);
  EXPECT_EQ(request.Tag, 41u);
  EXPECT_EQ(request.CallerFlag, 3);
  EXPECT_EQ(request.FinalFlag, 0);
  // The package is decoded by a fresh record of the same type and version, since the layout
  // depends on both.
  devconf::TKeyCodeTM_Q715_2 sent(16, 105);
  sent.SetRSPackage(request.KeyPackage);
  EXPECT_EQ(sent.GetCodeHexStr(), kCodeText);
  // The group sent is row 3 of the correspondence list, not level ID 70.
  EXPECT_EQ(sent.AccessGroup(), kGroupRow);
  EXPECT_TRUE(sent.GetWithoutAddCode());
  EXPECT_FALSE(sent.GetDeleted());
  ASSERT_EQ(Packets().size(), 1u);

  // A second write while the first is outstanding: only the comment.
  messages.clear();
  // The pending entry blocks the repeat although the status still says missing: no new packet, and
  // the counter stays at 1.
  EXPECT_FALSE(Synchronize());
  EXPECT_EQ(Packets().size(), 1u);
  EXPECT_EQ(key.RSCommandCount, 1);
  ASSERT_EQ(messages.size(), 1u);
  // The doubled space and the one at the end belong to the text. It arrives as a message, and the
  // comment callback stays silent.
  EXPECT_EQ(messages[0].Text, "Не завершена операция записи ключа ID=12 в прибор  1.0.5 ");
  EXPECT_EQ(messages[0].Operation, "SynchronizeOneKey");
  EXPECT_TRUE(comments.empty());

  // The controller's answer (reply 38, result 1) ends the pending write.
  model::TRSActionRecord action;
  action.PacketID = 1;
  action.CommandID = 1148;
  // Ties the answer to the write it belongs to; the request is what names the key and the pending
  // entry to end.
  action.CallerValue = requests[0];
  device.ProcessRawAnswer(action, nullptr, model::testing::Bytes({5, 8, 38, 1, 1, 0, 0, 0}));
  EXPECT_LT(key.SyncItems->IndexOfObject(&device), 0);
  ExpectNoCode();
}

TEST_F(KeySync, AKeyHeldAgainstItsLevelIsDeleted) {
  key.Config = 0;
  model::TRSDevice& device = Controller(16, 105);
  Held(device);
  key.CompareWithDevices();
  ASSERT_EQ(Status(), 4);
  // Counts calls that carry the tag passed in, so one with another tag would leave it at 0.
  int completed = 0;
  ASSERT_TRUE(key.SynchronizeKey(
      Comments(), [&](model::TRSDevice*, int32_t, uint64_t tag) { completed += tag == 41; }, {}, 41,
      0));
  std::vector<model::TRequestPtr> requests = Requests(device);
  ASSERT_EQ(requests.size(), 1u);
  // A deletion is an ordinary key write, with the same operation as a new key, aimed at the number
  // of the record held and carrying the deleted mark in its package.
  EXPECT_EQ(requests[0]->Operation, 7);
  EXPECT_EQ(requests[0]->Item, 1);
  devconf::TKeyCodeTM_Q715_2 sent(16, 105);
  sent.SetRSPackage(requests[0]->KeyPackage);
  EXPECT_TRUE(sent.GetDeleted());
  // The local copy is marked when the write is queued, before the controller has answered.
  EXPECT_EQ(List(device).GetKey(1)->State(), devconf::kstModifying);
  ASSERT_TRUE(requests[0]->OnAnswer);
  // Plays the controller's answer by hand with result 1. The final count of one covers the whole
  // test, so queueing must not have reported completion as well.
  requests[0]->OnAnswer(requests[0].get(), 1, std::string(), &device);
  EXPECT_EQ(completed, 1);
}

TEST_F(KeySync, AnAdditionalCodeGoesToTheUpperHalf) {
  key.Config = kStored | kAdditional;
  key.AdditionalCode.assign(std::begin(kAddCode), std::end(kAddCode));
  model::TRSDevice& device = Controller(16, 105);
  key.CompareWithDevices();
  ASSERT_TRUE(Synchronize());
  std::vector<model::TRequestPtr> requests = Requests(device);
  // The key goes first and the additional code second, under a different operation.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]->Operation, 7);
  EXPECT_EQ(requests[1]->Operation, 11);
  // The key list is used in two halves: a key in record n has its additional code in record n +
  // half. With room for 1000 keys, for example, record 7 would pair with 507.
  const uint32_t half = device.Configuration()->MaxKeyCount() / 2;
  EXPECT_EQ(static_cast<uint32_t>(requests[1]->Item), requests[0]->Item + half);
  devconf::TKeyCodeTM_Q715_2 code(16, 105);
  code.SetRSPackage(requests[1]->KeyPackage);
  EXPECT_EQ(code.GetKeyType(), 2);
  // Byte 2 tells the codes apart: it is 0x10 here and 0xA1 in the main code, whereas byte 1 is
  // 0x01 in both.
  EXPECT_EQ(code.GetCodeByte(2), 0x10);
  EXPECT_EQ(key.RSCommandCount, 2);
}

TEST_F(KeySync, AMissingLevelRowIsAskedFor) {
  model::TRSDevice& device = Controller(16, 105);
  // The controller no longer knows the level, so its row cannot be looked up and has to be
  // obtained through the handler.
  dynamic_cast<TIdenticalItemsList*>(device.CorrespondenceList1())->ClearRows();
  struct Asked {
    model::TRSDevice* device;
    int32_t id, code;
  };
  std::vector<Asked> asked;
  int32_t answer = 4;
  // The handler's result is the row the object was given, or -1 for a refusal. It reads answer by
  // reference, so the later phases change the reply without installing a new handler.
  key.SetWriteObjectHandler([&](model::TRSDevice* d, int32_t id, int32_t code, int32_t, int32_t) {
    asked.push_back({d, id, code});
    return answer;
  });
  key.CompareWithDevices();
  ASSERT_TRUE(Synchronize());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].device, &device);
  EXPECT_EQ(asked[0].id, kLevelID);
  EXPECT_EQ(asked[0].code, 7);
  devconf::TKeyCodeTM_Q715_2 sent(16, 105);
  sent.SetRSPackage(Requests(device).at(0)->KeyPackage);
  // The row from the handler goes straight into the record: 4, not the usual 3.
  EXPECT_EQ(sent.AccessGroup(), 4);

  // The controller cannot take the level: the text, and no pending write.
  device.Actions().clear();
  // The write of the first phase was never answered. Left pending, it would stop the next attempt
  // before the level is asked for at all.
  key.SyncItems->ClearItems();
  answer = -1;
  comments.clear();
  messages.clear();
  owner.Log.clear();
  key.CompareWithDevices();
  EXPECT_FALSE(Synchronize());
  const std::string text = std::string("Ошибка синхронизации ключа ") + kCodeText +
                           " (ID=12) в приборе 1.0.5. Не возможно записать уровень доступа "
                           "\"Склад\" в прибор";
  // The callback gets just the final refusal, prefixed with the controller. The earlier notice
  // that the level is not stored goes to the messages alone.
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0], "Прибор 1.0.5: " + text);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].Text,
            std::string("Ошибка синхронизации ключа ") + kCodeText +
                " (ID=12) в приборе 1.0.5. Не хранится уровень доступа \"Склад\"");
  EXPECT_EQ(messages[1].Text, text);
  EXPECT_LT(key.SyncItems->IndexOfObject(&device), 0);
  EXPECT_TRUE(Requests(device).empty());
  // Of the two messages the first one is logged, and with *** where the messages show the code.
  ASSERT_EQ(owner.Log.size(), 1u);
  EXPECT_EQ(platform::AnsiToUtf8(owner.Log[0]),
            "Ошибка синхронизации ключа *** (ID=12) в приборе 1.0.5. Не хранится уровень доступа "
            "\"Склад\"");
  ExpectNoCode();

  // Once the failure is over, the next write goes out.
  answer = 2;
  // No new comparison is needed: the status from the failed attempt still stands, and that attempt
  // left nothing pending.
  EXPECT_TRUE(Synchronize());
}

// The first part walks through one missing window at a time and follows the handler's row into the
// record; the second refuses the window and checks that nothing is left behind.
TEST_F(KeySync, AMissingWindowRowIsAskedFor) {
  // Which window rows the controller lacks, what OnWriteObject answers, and
  // the window bytes of the record sent.
  struct Case {
    const char* name;
    int version;
    bool doorRow, partitionRow;
    int32_t asked;  // the window ID asked for
    int32_t answer;
    // For 1.10 the partition row is not checked, because that record format is read through its
    // single window, the door's.
    int32_t door, partition;  // the record's window rows; -1 unread
  };
  const Case cases[] = {
      {"2.00 door window", 200, false, true, kDoorWindowID, 3, 3, kPartitionRow},
      {"2.00 partition window", 200, true, false, kPartitionWindowID, 3, kDoorRow, 3},
      {"1.10 door window", 110, false, true, kDoorWindowID, 3, 3, -1},
  };
  struct Asked {
    model::TRSDevice* device;
    int32_t id, code, value1, value2;
  };
  std::vector<Asked> asked;
  int32_t answer = 0;
  key.SetWriteObjectHandler(
      [&](model::TRSDevice* d, int32_t id, int32_t code, int32_t value1, int32_t value2) {
        asked.push_back({d, id, code, value1, value2});
        return answer;
      });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    answer = c.answer;
    model::TRSDevice& device = Controller(4, c.version);
    auto& windows = dynamic_cast<TIdenticalItemsList&>(*device.CorrespondenceList2());
    // Starts from empty rows and restores those the case wants, so exactly one window is unknown
    // to the controller.
    windows.ClearRows();
    if (c.doorRow) windows.AddToRow(kDoorRow, kDoorWindowID);
    if (c.partitionRow) windows.AddToRow(kPartitionRow, kPartitionWindowID);
    key.CompareWithDevices();
    ASSERT_TRUE(Synchronize());
    // One question per write: a window that still has its row is not asked for.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].device, &device);
    EXPECT_EQ(asked[0].id, c.asked);
    // Windows are asked for with code 22, levels with 7, which is how the handler can tell which
    // kind of ID it was given.
    EXPECT_EQ(asked[0].code, 22);
    EXPECT_EQ(asked[0].value1, 41);
    EXPECT_EQ(asked[0].value2, 3);
    const std::vector<model::TRequestPtr> requests = Requests(device);
    ASSERT_FALSE(requests.empty());
    // The key's own record is the last request; others may precede it.
    const std::string& package = requests.back()->KeyPackage;
    if (c.version >= 200) {
      devconf::TKeyCodeTM_Q715_4_200 sent(4, static_cast<uint16_t>(c.version));
      sent.SetRSPackage(package);
      EXPECT_EQ(sent.GetTimeWinAccess(), c.door);
      EXPECT_EQ(sent.GetKeyTimeWinControl(), c.partition);
    } else {
      devconf::TKeyCodeTM_Q715_4 sent(4, static_cast<uint16_t>(c.version));
      sent.SetRSPackage(package);
      EXPECT_EQ(sent.TimeWin(), c.door);
    }
    const std::string notStored = std::string("Ошибка синхронизации ключа ") + kCodeText +
                                  " (ID=12) в приборе 1.0.5. Не хранится окно времени \"" +
                                  (c.asked == kDoorWindowID ? "Днём" : "Ночью") + "\"";
    ASSERT_FALSE(messages.empty());
    // The notice is sent even though the write then succeeds, since it comes before the handler is
    // asked.
    EXPECT_EQ(messages[0].Text, notStored);
    messages.clear();
    owner.Log.clear();
    // Nothing answers these writes, so the pending entries are dropped by hand. The comments are
    // not cleared, and the count of one after the loop therefore also shows that successful cases
    // send none.
    key.SyncItems->ClearItems();
    level.DeviceRights.clear();
    devices.clear();
  }

  // The controller cannot take the window: the text, nothing sent, and no
  // pending write left behind.
  asked.clear();
  answer = -1;
  model::TRSDevice& device = Controller(4, 200);
  dynamic_cast<TIdenticalItemsList&>(*device.CorrespondenceList2()).ClearRows();
  key.CompareWithDevices();
  EXPECT_FALSE(Synchronize());
  // Both windows are missing here, but the refusal of the door window ends the attempt before the
  // partition window is asked for.
  ASSERT_EQ(asked.size(), 1u);
  const std::string text = std::string("Ошибка синхронизации ключа ") + kCodeText +
                           " (ID=12) в приборе 1.0.5. Не возможно записать окно времени "
                           "\"Днём\" в прибор";
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0], "Прибор 1.0.5: " + text);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].Text, text);
  EXPECT_TRUE(Requests(device).empty());
  EXPECT_LT(key.SyncItems->IndexOfObject(&device), 0);
  ASSERT_EQ(owner.Log.size(), 1u);
  EXPECT_EQ(platform::AnsiToUtf8(owner.Log[0]),
            "Ошибка синхронизации ключа *** (ID=12) в приборе 1.0.5. Не хранится окно времени "
            "\"Днём\"");
  ExpectNoCode();
}

TEST_F(KeySync, FirstRecordsOfOldAndTrivonControllers) {
  // An empty Q715-4 v1.50 list first gets key 1's empty record.
  model::TRSDevice& old = Controller(4, 150);
  key.CompareWithDevices();
  ASSERT_TRUE(Synchronize());
  std::vector<model::TRequestPtr> requests = Requests(old);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]->Item, 1);
  // The filler is compared with a package made by the list itself, so the test does not repeat the
  // byte layout of an empty record.
  EXPECT_EQ(requests[0]->KeyPackage, List(old).CreateKey(1, devconf::kstEdit)->GetRSPackage());
  // The key's record: its code, the loop mask of loops 1 and 3, door and
  // partition rights.
  auto expected = List(old).CreateKey(0, devconf::kstInsert);
  auto& k = dynamic_cast<devconf::TKeyCodeTM_Q715_4&>(*expected);
  for (int i = 1; i <= 8; ++i) k.SetCodeByte(i, kCode[i - 1]);
  // Loop n takes bit n - 1, so loops 1 and 3 give 1 + 4 = 0x05, with loop 2's bit clear.
  k.SetStatus(0x05);
  k.SetAccess(true);
  k.SetControl(true);
  EXPECT_EQ(requests[1]->KeyPackage, k.GetRSPackage());
  // The empty record counts as a command of its own.
  EXPECT_EQ(key.RSCommandCount, 2);
  level.DeviceRights.clear();
  devices.clear();

  // A Trivon-10 holding fewer keys than the new one's number is told to
  // make room first.
  model::TRSDevice& trivon = Controller(34, 101, false, true);
  // Starts the line's record afresh, so that the two packets counted below belong to this
  // synchronisation.
  ForgetRequests(trivon);
  key.CompareWithDevices();
  ASSERT_TRUE(Synchronize());
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 2u);
  // Taken from the configuration and not written as a constant, since it is the first byte of the
  // packet expected next.
  const uint8_t context = trivon.Configuration()->ContextByte();
  EXPECT_EQ(packets[0], (std::vector<uint8_t>{context, 7, 0, 0x3D, 0x28, 1, 0}));
  ExpectNoCode();
}

// A PIN missing from the controller is reported as 8 like any key, but synchronising it returns
// false, queues nothing and leaves no pending entry.
TEST_F(KeySync, APinIsComparedButNotWritten) {
  key.CodeType = TMark::kPinType;
  model::TRSDevice& device = Controller(16, 105);
  key.CompareWithDevices();
  EXPECT_EQ(Status(), 8);
  EXPECT_FALSE(Synchronize());
  EXPECT_TRUE(Requests(device).empty());
  EXPECT_LT(key.SyncItems->IndexOfObject(&device), 0);
}

}  // namespace
}  // namespace kes::access
