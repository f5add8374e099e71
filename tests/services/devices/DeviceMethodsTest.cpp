// The device, time-window, access-group and key methods over real TCP from
// Python's xmlrpc.client, with a call-back server that keeps every raw body,
// against a main window made in the test whose model holds the devices,
// windows, levels and keys each test puts there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "access/Access.h"
#include "access/GroupAccess.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/TimeWindow.h"
#include "core/window/CoreMessages.h"
#include "devconf/DevParams.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyList.h"
#include "model/devices/RSDevice.h"
#include "platform/DateTime.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "services/devices/DeviceImage.h"
#include "services/devices/DeviceList.h"
#include "services/devices/DeviceMethods.h"
#include "services/access/KeyMethods.h"
#include "tests/model/RecordingLines.h"
#include "tests/model/TransferSupport.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"
#include "tests/services/ServicesHelpers.h"

namespace kes::services {
namespace {

using testing::TPythonPeer;
using platform::literals::operator""_w;

// Packs an address as the requests' ComPort, PKUAddress and DeviceAddress name it: At(1, 0, 5) is
// 0x01000500. The low byte stays zero, so a test can OR in a reader number.
uint64_t At(int port, int panel, int device) {
  return uint64_t(port) << 24 | uint64_t(panel) << 16 | uint64_t(device) << 8;
}

class DeviceMethods : public testing::ServicesCore {
 protected:
  void SetUp() override {
    testing::ServicesCore::SetUp();
    access::InstallAccessCreators();
  }
  // A device of the model, owned by the window's device array; with
  // `image` a blank configuration read from it.
  model::TRSDevice& Device(int32_t id, int type, int version, uint64_t address,
                           bool image = false) {
    return testing::AddModelDevice(*form_, services_, id, type, version, address, image);
  }
  // Makes a window whose interval 1 runs from 8:00:00 to 23:59:59 with the five low day bits set.
  // The pointer goes into the model's list and isn't deleted here; the returned reference lets a
  // test change the window after a comparison has been made.
  access::TTimeWindow& Window(int32_t id, const char* name) {
    auto* w = new access::TTimeWindow();
    w->SetID(id);
    w->Name = platform::Utf8ToAnsi(name);
    access::TTimeCont* t = w->GetInterval(1);
    t->Start = platform::EncodeTime(8, 0, 0, 0);
    t->Finish = platform::EncodeTime(23, 59, 59, 0);
    t->Days = 0x1F;
    form_->Model().TimeWindows->push_back(w);
    return *w;
  }
  // Puts one device's rights into a new level at the end of the model's list. The result refers to
  // the copy stored in the level, not to the local `rights`. Adding more rights to the same level
  // may invalidate it, so set its members first.
  access::TDeviceRights& Level(int32_t id, model::TRSDevice& device) {
    auto* level = new access::TGroupAccess();
    level->SetID(id);
    level->Name = "level" + std::to_string(id);
    access::TDeviceRights rights;
    rights.LineAddress = device.DeviceAddress;
    rights.Controller = &device;
    level->DeviceRights.push_back(rights);
    form_->Model().GroupAccesses->push_back(level);
    return level->DeviceRights.back();
  }
  // Python lines: `cb` the call-back server, `q` the call-back members.
  std::string Peer() const {
    // Every request that carries `q` is answered by a call to "Answer", so the scripts tell the
    // call-backs apart by the MethodName member inside the struct.
    return Proxy() +
           "cb = Callbacks()\n"
           "q = {'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '/',"
           " 'MethodNameForAnswer': 'Answer'}\n";
  }
  // Drops the empty lines at the end of the script's output, so the size checks count printed
  // lines only.
  static std::vector<std::string> Run(TPythonPeer& peer) {
    std::vector<std::string> lines = peer.Rest();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
};

TEST_F(DeviceMethods, DeviceListAndImmediateFaults) {
  Device(1, 0, 105, At(1, 3, 0));
  Device(2, 4, 200, At(1, 3, 1));
  Device(3, 4, 110, At(1, 3, 2));
  Device(4, 9, 0, At(1, 0, 7));
  Device(5, 9, 0, At(2, 0, 1));
  TPythonPeer peer(Peer() + R"PY(
l = p.GetDeviceList()
print([(c['ComPort'], [(d['DeviceAddress'], [s['DeviceAddress'] for s in d.get('DeviceList', [])])
       for d in c['DeviceList']]) for c in l['ComPortList']])
print(fault(p.ReadConfiguration, {'DeviceID': 15}))
print(fault(p.GetDeviceConfiguration, {'ComPort': 1, 'PKUAddress': 3, 'DeviceAddress': 1}) ==
      '1 Конфигурация прибора не считана')
print(p.ExecuteMethod({'MethodName': 'FormClose'}) == ('False', 'Метод не найден'))
print(fault(p.DeleteKeys, {'ComPort': 1, 'DeviceAddress': 9}) ==
      '1 Прибор с адресом 1.0.9.0 не найден err=1')
print(len(p.GetDeviceConfigurationStatus()['DeviceList']))
)PY");
  // The script prints a comparison's result where the expected text is Cyrillic, so a wrong fault
  // text shows here as "False" and not as the text itself.
  const std::vector<std::string> lines = Run(peer);
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  // Devices 4 and 5 have version 0, so the direct device 7 and the whole of port 2 are missing
  // here. The status list has no such filter: the last line still counts five.
  EXPECT_EQ(lines[0], "[(1, [(3, [1, 2])])]");
  EXPECT_EQ(lines[1], "123 Device is unknown for HwServer");
  EXPECT_EQ(lines[2], "True");
  EXPECT_EQ(lines[3], "True");
  EXPECT_EQ(lines[4], "True");
  EXPECT_EQ(lines[5], "5");
  // Requests refused at once must leave nothing waiting for a device's answer.
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
}

TEST_F(DeviceMethods, WindowsAndGroupsOfAController) {
  // Window 1 is never written into the controller, so no row may name it; window 30 is written
  // into row 2 and must be found there.
  Window(1, "Всегда");
  access::TTimeWindow& day = Window(30, "День");
  model::TRSDevice& q2 = Device(10, 16, 105, At(1, 0, 5), true);
  // This device has a configuration too, but its type has no compared windows, so asking for them
  // must give a fault and no call-back.
  Device(11, 9, 130, At(1, 0, 6), true);
  access::TDeviceRights& r = Level(61, q2);
  r.DoorPresent = true;
  r.EntryMode = 3;
  // The test makes no level 77 and puts none into the controller. Writing level 61 as a group
  // would need the index of its confirming level, so the write is refused with a comment.
  r.EntryConfirmID = 77;
  r.DoorTimeWindow = &day;
  TPythonPeer peer(Peer() + R"PY(
d = {'ComPort': 1, 'DeviceAddress': 5}
print(p.SetTimeWinOfID(dict(d, TimeList=[{'TimeIndex': 2, 'TimeID': 30}])))
print(fault(p.SetTimeWinOfID, dict(d, TimeList=[{'TimeIndex': 40, 'TimeID': 30}])) ==
      '1 Ошибка выполнения метода SetTimeWinOfID: Range check error')
print(p.GetComparedTimeList(dict(d, **q)))
print(fault(p.GetComparedTimeList, dict(q, ComPort=1, DeviceAddress=6)) ==
      '1 Окна времени не сравнены')
print(p.SetGroupOfID(dict(d, GroupList=[{'GroupIndex': 1, 'GroupID': 61}], **q)))
print(p.GetComparedGroupList(dict(d, **q)))
calls = cb.calls(3)
rows = calls[0][1][0]['TimeList']
print(calls[0][0], calls[0][1][0]['MethodName'], [r['TimeIndex'] for r in rows if any(t['TimeID'] == 1 for t in r['TimeList'])],
      [t['TimeID'] for t in rows[1]['TimeList']], rows[1]['TimeList'][0]['TimeName'] == 'День')
c = calls[1][1][0]
print(c['MethodName'], c['Comment'] == 'В приборе не хранится уровень доступа подтверждения входа по 2м лицам',
      cb.bodies[1][1].count(b'<name>MessageType</name>'))
print(calls[2][1][0]['MethodName'], [g['GroupID'] for g in calls[2][1][0]['DBGroupList']])
)PY");
  const std::vector<std::string> lines = Run(peer);
  ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "()");  // an empty answer
  EXPECT_EQ(lines[1], "True");
  EXPECT_EQ(lines[2], "True");
  EXPECT_EQ(lines[3], "True");
  // Index 40 was refused as out of range, so row 2 is the row changed. It stands at rows[1]
  // because the list starts with row 1, and it names window 30.
  EXPECT_EQ(lines[6], "Answer SetComparedTimeList [] [30] True");
  // The refusal comes by call-back, with the reason in Comment and a single MessageType member in
  // the raw body.
  EXPECT_EQ(lines[7], "SetGroupOfID True 1");
  // Level 61 is listed among the database's groups although writing it to the controller was
  // refused.
  EXPECT_EQ(lines[8], "SetComparedGroupList [61]");
  // The group was left as it was.
  EXPECT_EQ(q2.Configuration()->Groups()->GetGroup(1).GetEnter(), 0);
}

TEST_F(DeviceMethods, AfterTheDevicesAreLinkedTheirWindowsAreComparedAgain) {
  // Window 30 written into row 2 of the controller matches it; a new load
  // changes the window, and the operation that follows every device load
  // compares the held configurations again. A device without one is
  // passed over.
  access::TTimeWindow& day = Window(30, "День");
  // One controller has a blank configuration and the other has none, so the same operation meets
  // both cases.
  model::TRSDevice& q2 = Device(10, 16, 105, At(1, 0, 5), true);
  model::TRSDevice& unread = Device(11, 16, 105, At(1, 0, 6));
  TFormAccessData data(*form_);
  ASSERT_TRUE(TDeviceImages(data).SetTimeWinInConfiguration(q2, 2, 30));
  // Makes the first comparison, whose list the test then holds. Rows is indexed by the row number
  // itself: row 2 is Rows[2].
  ApplyDeviceConfiguration(services_, q2);
  access::TIdenticalItemsList* list = TimeWindowList(q2);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Rows[2], std::vector<int32_t>{30});

  // The model's window now ends at 20:00:00 while the controller's row still ends at 23:59:59, so
  // a new comparison must find them different.
  day.GetInterval(1)->Finish = platform::EncodeTime(20, 0, 0, 0);
  // Posting only queues the operation; it runs when ProcessMessages dispatches it on this thread.
  // `list` is read again afterwards through the same pointer, so the comparison has to refill the
  // list in place.
  ASSERT_TRUE(form_->PostOperation(core::kOpLinkDevices));
  platform::ProcessMessages(0);
  EXPECT_TRUE(list->Rows[2].empty()) << "the comparison was not made again";
  // Passing the device over must not create a configuration for it either, and the monitor must
  // not complain that it has none.
  EXPECT_EQ(unread.Configuration(), nullptr);
  for (const std::string& line : form_->MonitorPage().Lines())
    EXPECT_EQ(line.find(std::string("Конфигурация не считана"_w)), std::string::npos)
        << "a device without a configuration was compared";
}

// Key 12 has a level with rights on three devices: a controller that holds the key, one whose
// configuration isn't read, and a loop device. The answer must describe the first two and leave
// out the third.
TEST_F(DeviceMethods, KeysAndKeyState) {
  model::TRSDevice& q2 = Device(20, 16, 104, At(1, 0, 5), true);
  model::TRSDevice& unread = Device(21, 4, 200, At(1, 0, 6));
  model::TRSDevice& loops = Device(22, 9, 130, At(1, 0, 7), true);
  // The members of `r` are set before the loop below adds more rights to the level, since that may
  // move the stored entries.
  access::TDeviceRights& r = Level(70, q2);
  r.DoorPresent = true;
  r.EntryMode = r.ExitMode = 1;
  // Level returns the rights and not the level, so the level is fetched as the last one in the
  // model's list.
  auto* level = dynamic_cast<access::TGroupAccess*>(form_->Model().GroupAccesses->back());
  for (model::TRSDevice* d : {&unread, &loops}) {
    access::TDeviceRights more;
    more.LineAddress = d->DeviceAddress;
    more.Controller = d;
    more.DoorPresent = true;
    level->DeviceRights.push_back(more);
  }
  devconf::TKeysTouchMemory& list = *q2.Configuration()->KeyList();
  list.SetCount(1);
  constexpr uint8_t kCode[8] = {0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x5A};
  // Keys and code bytes are both counted from 1, hence kCode[i - 1].
  for (int i = 1; i <= 8; ++i) list.GetKey(1)->SetCodeByte(i, kCode[i - 1]);
  auto* key = new access::TMark();
  key->SetID(12);
  key->RawCode.assign(std::begin(kCode), std::end(kCode));
  // The text is the code's bytes from last to first: 01 A1 ... F6 5A becomes 5AF6...A101.
  key->CodeText2 = "5AF6E5D4C3B2A101";
  key->CodeType = access::TMark::kTouchType;
  key->Config = 1 << 7;
  key->SetAccessLevel(level);
  form_->Model().Marks->push_back(key);
  TPythonPeer peer(Peer() + R"PY(
print(fault(p.SynchronizeOneKey, dict(q, ID=999)))
print(fault(p.GetKeyFullInformation, dict(q, ID='x')))
print(p.GetKeyFullInformation(dict(q, ID=12)))
calls = cb.calls(2)
c = calls[0][1][0]
print(c['Comment'] == 'Не найден ключ ID=999 (Подготовка к синхронизации)',
      cb.bodies[0][1].count(b'<name>MessageType</name>'))
k = calls[1][1][0]
print(k['MethodName'], [d['ID'] for d in k['DeviceList']])
q2 = k['DeviceList'][0]['InDeviceInfo']
print('MustBeAccess' in q2, q2['Enter'] == 'Простой', q2['Status'] == 'Хранится в приборе')
print(k['DeviceList'][1]['InDeviceInfo'] == {'Status': 'Не считана конфигурация'})
)PY");
  const std::vector<std::string> lines = Run(peer);
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
  // An unknown key is reported twice, by this fault and by a call-back with a comment. An ID that
  // is not a number counts as a missing parameter and makes no call-back, so calls[1] belongs to
  // the third request.
  EXPECT_EQ(lines[0], "257 Key is was not found");
  EXPECT_EQ(lines[1], "119 Obligatory parameter required");
  EXPECT_EQ(lines[2], "{'Result': True}");
  // The call-back for the unknown key carries MessageType twice in its body. A parsed struct would
  // keep just one of them, so the raw bytes are counted.
  EXPECT_EQ(lines[3], "True 2");
  EXPECT_EQ(lines[4], "SetKeyFullInformation [20, 21]");
  // The controller holds the key with the rights its level asks for, so MustBeAccess is left out
  // and the status says that the key is stored.
  EXPECT_EQ(lines[5], "False True True");
  // Without a configuration nothing can be compared, so the status must be the sole member.
  EXPECT_EQ(lines[6], "True");
}

TEST_F(DeviceMethods, ConfigurationReadStepsTheCacheAndARestart) {
  // A Q715-4 1.04 of 64 cells read in blocks of 16 on a recording line; its
  // description plain.
  devconf::SetDescriptionTextReader({});
  // The line gives the type, the version, the last cell and the block size: cells 0 to 63 in
  // blocks of 16 make four read commands.
  model::testing::WriteDescription((Dir() / "Tunex3.dll").string(), {{4, 104, 63, 16, ""}});
  std::filesystem::create_directories(Dir() / "DevConf");
  model::testing::RecordingLines lines;
  model::testing::RecordingLine& line = lines.Line(1);
  line.Mode = 1;
  line.Accept = line.Working = true;
  model::TRSDevice& d = Device(15, 4, 104, At(1, 0, 5));
  d.SetSession(&lines);
  // This peer only receives. The request is made inside the test, so the script prints its port
  // first and then waits for six call-backs.
  TPythonPeer peer(R"PY(
cb = Callbacks()
print(cb.port)
for m, (s,) in cb.calls(6):
    print(m, s['MethodName'], s.get('Progress'), s.get('CommandIndex'), s.get('CommandCount'),
          'C' if s.get('ShowConfigurationProgress') else '', 'K' if s.get('ShowKeysProgress') else '',
          'E' if s.get('EverythingIsComplete') else '')
)PY");
  // Line waits for the printed port, so the call-back server exists before a request names it.
  const int port = std::stoi(peer.Line());
  auto request = std::make_shared<rpc::TRpcStruct>();
  request->AddItemInteger("DeviceID", 15);
  request->AddItemString("IPSERVER", "127.0.0.1");
  request->AddItemInteger("PORTSERVER", port);
  request->AddItemString("ENDPOINT", "/");
  request->AddItemString("MethodNameForAnswer", "Answer");
  request->AddItemString("MethodName", "ReadConfiguration");
  // The method runs without a connection, which lets the test look at its immediate result
  // directly. Everything after that reaches the client by call-back.
  testing::TInProcessCall read("ReadConfiguration", request);
  ReadConfigurationExecute(services_, read.Call);
  ASSERT_EQ(read.Result.GetErrorCode(), 0) << read.Result.GetErrorMsg();
  EXPECT_EQ(read.Result.GetCount(), 0);

  // The device answers every request in turn: its version, each cell, the
  // size of its (empty) key list.
  const auto answerAll = [&](const std::function<std::string(const model::TRequestRecord&)>& text) {
    // A copy, because ProcessAnswer may remove actions and queue new ones while the loop runs.
    // Requests queued that way wait for the next answerAll, which is why the test calls it once
    // per stage.
    std::vector<model::TRSActionRecord> actions(d.Actions().begin(), d.Actions().end());
    // In the order the line sent them.
    std::sort(actions.begin(), actions.end(),
              [](const auto& a, const auto& b) { return a.PacketID < b.PacketID; });
    for (const model::TRSActionRecord& a : actions) {
      // An action may hold something other than a request, or an empty pointer; both are passed
      // over.
      const auto* r = std::get_if<model::TRequestPtr>(&a.CallerValue);
      if (r && *r) d.ProcessAnswer(a.PacketID, a.CommandID, nullptr, text(**r));
    }
  };
  answerAll([](const model::TRequestRecord&) {
    return model::testing::Bytes({5, 10, 62, 41, 104, 0, 0, 0, 0, 0});
  });
  answerAll([](const model::TRequestRecord& r) {
    // The header repeats the requested count. Cell 3 is given the value 4 and the others 0, so one
    // byte can be followed through the read, the cache file and the reload. The '\0' added at the
    // end is a real character of the reply.
    std::string block = model::testing::Bytes({5, 0, 68, static_cast<uint8_t>(r.Count)});
    for (int32_t a = r.Item; a < r.Item + r.Count; ++a) block.push_back(a == 3 ? '\4' : '\0');
    return block + '\0';
  });
  answerAll([](const model::TRequestRecord&) {
    return model::testing::Bytes({5, 6, 62, 40, 0, 0});
  });
  std::vector<std::string> lines2 = Run(peer);
  ASSERT_EQ(lines2.size(), 6u) << ::testing::PrintToString(lines2);
  // The version query counts among the commands.
  EXPECT_EQ(lines2[0], "Answer ReadConfiguration 40 2 5 C  ");
  // Progress is the command's index over the count: four blocks and the version query make five
  // commands, so the first report is 2 of 5, or 40, and the last block is 5 of 5, or 100.
  EXPECT_EQ(lines2[3], "Answer ReadConfiguration 100 5 5 C  ");
  // EverythingIsComplete comes twice, once for the configuration and once for the key list; the K
  // flag tells them apart. Neither message counts commands, hence None.
  EXPECT_EQ(lines2[4], "Answer ReadConfiguration 100 None None   E");
  EXPECT_EQ(lines2[5], "Answer ReadConfiguration 100 None None  K E");
  // The request stays pending through both stages and ends with the key list's final message.
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
  EXPECT_EQ(d.Configuration()->EEPROM()->GetByte(3), 4);
  // The names of both files hold the device's ID and its address.
  EXPECT_TRUE(std::filesystem::exists(Dir() / "DevConf" / "Device_15_addr_1.0.5.0.cnu"));
  EXPECT_TRUE(std::filesystem::exists(Dir() / "DevConf" / "DeviceKeyList_15_addr_1.0.5.0.ki"));

  // After a restart the device has no configuration until the cache is read.
  d.SetConfiguration(nullptr);
  // The configuration was dropped from memory but its files were kept, so the value found in cell
  // 3 after loading can come only from the cache.
  EXPECT_FALSE(ConfigurationRead(d));
  LoadDeviceConfigurations(services_);
  ASSERT_TRUE(ConfigurationRead(d));
  EXPECT_EQ(d.Configuration()->EEPROM()->GetByte(3), 4);
  const rpc::PRpcStruct status = DeviceConfigurationStatus(DevicesOf(*form_));
  // `entry` refers into the struct held by `status`, which has to stay alive while the entry is
  // read.
  const rpc::TRpcStruct& entry =
      *status->GetItemByName("DeviceList").GetAsArray()->GetItem(0).GetAsStruct();
  EXPECT_TRUE(entry.GetItemByName("DeviceConfigurationStatus").GetAsBoolean());
  EXPECT_TRUE(entry.GetItemByName("DeviceKeyListStatus").GetAsBoolean());

  // Written back unchanged, the configuration has no cell to send: the
  // write ends at once with its final answer instead of leaving the client
  // waiting.
  TPythonPeer writer(R"PY(
cb = Callbacks()
print(cb.port)
for m, (s,) in cb.calls(1):
    print(m, s['MethodName'], s.get('Progress'), 'E' if s.get('EverythingIsComplete') else '')
)PY");
  // The second peer listens on a port of its own, so the old PORTSERVER is replaced in the reused
  // request. writer.Line() waits until that port is known.
  request->SetItemByName("PORTSERVER", [&] {
    auto item = std::make_unique<rpc::TRpcCustomItem>();
    item->SetAsInteger(std::stoi(writer.Line()));
    return item;
  }());
  auto name = std::make_unique<rpc::TRpcCustomItem>();
  name->SetAsString("WriteConfiguration");
  request->SetItemByName("MethodName", std::move(name));
  request->AddItemInteger("ID", 15);
  testing::TInProcessCall write("WriteConfiguration", request);
  WriteConfigurationExecute(services_, write.Call);
  ASSERT_EQ(write.Result.GetErrorCode(), 0) << write.Result.GetErrorMsg();
  // Exactly one call-back is expected, so progress messages before the final one would fail the
  // test as well.
  EXPECT_EQ(Run(writer), std::vector<std::string>{"Answer WriteConfiguration 100 E"});
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
}

// The script and the test take turns: the test reads each printed line before it goes on, since
// the fourth call-back exists only after the test has shown a card.
TEST_F(DeviceMethods, KeyListsCardCodesAndTheLogsWithoutCodes) {
  constexpr uint8_t kCode[8] = {0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x5A};
  const std::string kCodeText = "5AF6E5D4C3B2A101";
  std::filesystem::create_directories(Dir() / "DevConf");
  // A controller holding a key the configuration does not know.
  model::TRSDevice& q2 = Device(30, 16, 105, At(1, 0, 5), true);
  devconf::TKeysTouchMemory& list = *q2.Configuration()->KeyList();
  list.SetCount(1);
  for (int i = 1; i <= 8; ++i) list.GetKey(1)->SetCodeByte(i, kCode[i - 1]);
  // This key's code differs from the one in the controller, so the controller's key has no owner
  // in the model.
  auto* known = new access::TMark();
  known->SetID(5);
  known->CodeText2 = "7766554433221101";
  form_->Model().Marks->push_back(known);
  TPythonPeer peer(Peer() + R"PY(
print(cb.port)
print(p.SynchronizeKeys(dict(q, RecaclData=False)))
# The key without owner is refused with a comment of its own; nothing was sent.
(s,) = cb.calls(2)[1][1]
print(s['MethodName'], s['Comment'] == 'Операция синхронизации завершена', s['ID'])
print(p.GetDeviceListWithNotWantedKeys(dict(q)))
(s,) = cb.calls(3)[2][1]
print(s['MethodName'], [(d['ID'], [(k['Index'], k['KeyCode']) for k in d['KeyList']]) for d in s['DeviceList']],
      s['ComPortList'])
m, (s,) = cb.calls(4)[3]
print(m, s['MethodName'], s['ID'], cb.bodies[3][1].count(b'<name>Result</name>'),
      b'<string>5AF6E5D4C3B2A101</string>' in cb.bodies[3][1])
)PY");
  const int port = std::stoi(peer.Line());
  EXPECT_EQ(peer.Line(), "True");
  // The script prints the second call-back, the one that ends the whole operation. Its ID is 0
  // because it belongs to no single key.
  EXPECT_EQ(peer.Line(), "SynchronizeOneKey True 0");
  EXPECT_EQ(peer.Line(), "{'Result': True}");
  // The call-back bears another method name than the request. It lists slot 1 of device 30 with
  // its code written last byte first, and port 1 as the one concerned.
  EXPECT_EQ(peer.Line(), "GetDeviceListWithDuplicates [(30, [(1, '" + kCodeText + "')])] [1]");

  // A card shown at reader 1 of the controller for a pending read.
  auto request = std::make_shared<rpc::TRpcStruct>();
  request->AddItemString("IPSERVER", "127.0.0.1");
  request->AddItemInteger("PORTSERVER", port);
  request->AddItemString("ENDPOINT", "/");
  request->AddItemString("MethodNameForAnswer", "Card");
  testing::TInProcessCall read("ReadKeyCodeFromReader", request);
  // The pending request keeps the call-back address. Its id is what ties a card shown later to the
  // client that asked for it.
  const int64_t id = services_.PushRequest(read.Call);
  // The address 0x01000501 is the controller with reader 1 in its low byte.
  ReadCodeCards(services_, static_cast<int32_t>(At(1, 0, 5) | 1),
                std::vector<uint8_t>(std::begin(kCode), std::end(kCode)) /* shown as read */, id);
  const std::string last = peer.Line();
  // The body must not contain 5AF6E5D4C3B2A101, the last byte first spelling used for stored keys:
  // a code from a reader keeps the order in which it was read.
  EXPECT_EQ(last, "Card ReadKeyCodeFromReader 30 2 False") << "the code is the bytes in order";
  // A negative index means that the request has left the pending list, so a second card would not
  // be sent for it.
  EXPECT_LT(services_.Pending().IndexOf(id), 0);

  // The files that name codes show none whole and are the core user's only.
  for (const std::filesystem::path file :
       {Dir() / "get_key_from_reader.txt", Dir() / "DevConf" / "KeysNotWanted.txt",
        Dir() / "DevConf" / "FullkeyListFromBD.txt"}) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The controller's code is searched for in both byte orders, together with the code of the key
    // the model knows.
    for (const std::string& code :
         {kCodeText, std::string("01A1B2C3D4E5F65A"), std::string("7766554433221101")})
      EXPECT_EQ(text.find(code), std::string::npos) << code;
    // Read and write for the owner and nothing else, that is mode 0600.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

TEST_F(DeviceMethods, DeletingOnlyUnknownKeysAnswersAtOnce) {
  // Nothing of the list can be sent (an index past the device's keys, a device
  // the model does not hold): the final answer must not wait for answers no
  // device will give.
  model::TRSDevice& q2 = Device(31, 16, 105, At(1, 0, 6), true);
  // With one key in the list, 1 is the sole valid index: 9 lies past the end and 0 before the
  // start. Device 99 is refused even with index 1, because the model doesn't hold it.
  q2.Configuration()->KeyList()->SetCount(1);
  TPythonPeer peer(Peer() + R"PY(
print(p.DeleteNotWantedKeys(dict(q, DeviceList=[{'ID': 31, 'KeyList': [{'Index': 9}, {'Index': 0}]},
                                                {'ID': 99, 'KeyList': [{'Index': 1}]}])))
m, (s,) = cb.calls(1)[0]
print(m, s.get('EverythingIsComplete'), s.get('Progress'))
)PY");
  EXPECT_EQ(peer.Line(), "{'Result': True}");
  // The call-back must already say that everything is complete, with progress 100, although no
  // command went out.
  EXPECT_EQ(peer.Line(), "Answer True 100");
  EXPECT_EQ(services_.Pending().PendingCount(), 0) << "the request is done with";
  // The one real key was not named in the request, so it must not be marked as deleted.
  EXPECT_FALSE(q2.Configuration()->KeyList()->GetKey(1)->GetDeleted());
}

}  // namespace
}  // namespace kes::services
