// Answers to raw packets: cells and blocks into the configuration image,
// the .cnu and .ki caches in a real DevConf folder, key reads, key write and
// delete results with their client messages, measurements to the hooks and
// the OPC bridge, short and missing answers, and the request records freed
// once the pending action lets go.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

#include "devconf/KeyList.h"
#include "model/devices/CollectItems.h"
#include "model/devices/RSDevice.h"
#include "model/rs/OutsidePeer.h"
#include "platform/Paths.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/ToolProcess.h"
#include "tests/model/TransferSupport.h"

namespace kes::model {
namespace {

using testing::Bytes;
using testing::WriteDescription;

// A key with its list of devices with a pending write, as the access
// folder's keys keep it.
class PendingKey : public testing::FakeMark {
 public:
  // The key keeps ownership; the pointer is valid only as long as the key is.
  TCollectItems* PendingWrites() const override { return pending.get(); }
  std::unique_ptr<TCollectItems> pending = std::make_unique<TCollectItems>();
};

// Feeds answers straight into ProcessRawAnswer, without a line or a wait, so the effect of one can
// be checked on the next line. What an answer means depends on the request beside it: the reply
// often carries no cell address, and the request's Item, Count and Operation supply the rest.
class RawAnswersTest : public ::testing::Test, protected testing::TransferHome {
 protected:
  // The answer through the raw-answer handling as the answer processing
  // hands it on, the request as the pending action's caller value.
  std::string Answer(TRSDevice& device, const TRequestPtr& request, const std::string& text,
                     TCallerValue tag = {}) {
    TRSActionRecord action;
    action.PacketID = 1;
    action.CommandID = 1148;
    // Without a request the caller value keeps its default, which is how an answer with no record
    // behind it is played.
    if (request) action.CallerValue = request;
    action.CallerTag = std::move(tag);
    return device.ProcessRawAnswer(action, nullptr, text);
  }
  static TRequestPtr Request(int32_t item, int32_t count, uint8_t operation) {
    auto r = std::make_shared<TRequestRecord>();
    r->Item = item;
    r->Count = count;
    r->Operation = operation;
    // A fixed mark the tests look for again in progress calls, value callbacks and client
    // messages.
    r->Tag = 41;
    return r;
  }
  // A DevConf folder the caches go to.
  std::string DevConf() {
    // Caches are written only once the owner has a folder, so a test that wants them calls this
    // first. The owner's path has no final slash; the returned one does.
    owner.DevConfFolder = home.File("DevConf");
    platform::ForceDirectories(owner.DevConfFolder);
    return owner.DevConfFolder + "/";
  }
  std::vector<Message> MessagesOf(const std::string& operation) const {
    std::vector<Message> out;
    for (const Message& m : messages)
      if (m.Operation == operation) out.push_back(m);
    return out;
  }
};

// In these answers byte 1 is the length of the whole answer and byte 2 the reply code. Code 6
// brings one cell at byte 4; code 68 gives a cell count at byte 3 and the cells from byte 4 on.
// The closing byte is never stored.
TEST_F(RawAnswersTest, CellsAndBlocksGoIntoTheImage) {
  struct Case {
    const char* name;
    int type;
    TRequestPtr request;
    std::string answer;
    std::vector<std::pair<int, uint8_t>> stored;
    std::vector<int> untouched;
  };
  // Cells 3 and 5 are reserved.
  const Case cases[] = {
      {"one cell", 9, Request(2, 1, 1), Bytes({5, 6, 6, 0, 0xA0, 0}), {{2, 0xA0}}, {}},
      {"a reserved cell stays", 9, Request(3, 1, 1), Bytes({5, 6, 6, 0, 0xA0, 0}), {}, {3}},
      {"a reserved cell of kind 4 is read",
       4,
       Request(3, 1, 1),
       Bytes({5, 6, 6, 0, 0xA0, 0}),
       {{3, 0xA0}},
       {}},
      {"a block around a reserved cell",
       9,
       Request(1, 4, 1),
       Bytes({5, 9, 68, 4, 0xA0, 0xA1, 0xA2, 0xA3, 0}),
       {{1, 0xA0}, {2, 0xA1}, {4, 0xA3}},
       {3, 5}},
      {"a block of kind 8 takes it",
       8,
       Request(1, 4, 1),
       Bytes({5, 9, 68, 4, 0xA0, 0xA1, 0xA2, 0xA3, 0}),
       {{1, 0xA0}, {2, 0xA1}, {3, 0xA2}, {4, 0xA3}},
       {5}},
      {"more cells claimed than asked",
       9,
       Request(6, 2, 1),
       Bytes({5, 11, 68, 6, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0}),
       {{6, 0xA0}, {7, 0xA1}},
       {8, 9, 10, 11}},
      {"more cells claimed than carried",
       9,
       Request(6, 8, 1),
       Bytes({5, 7, 68, 8, 0xA0, 0xA1, 0}),
       {{6, 0xA0}, {7, 0xA1}},
       {8}},
      {"past the end of the image",
       9,
       Request(14, 4, 1),
       Bytes({5, 9, 68, 4, 0xA0, 0xA1, 0xA2, 0xA3, 0}),
       {{14, 0xA0}, {15, 0xA1}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = Described({c.type, 130, 15, 1, "3, 5"});
    ReadImage(*device, false);
    devconf::TEEPROM& image = *device->Configuration()->EEPROM();
    ASSERT_EQ(image.Size(), 16);
    int edits = 0;
    image.OnAfterSetValue = [&](devconf::TEEPROM&, int32_t, uint8_t) { ++edits; };
    // Every cell starts out marked as changed. A stored byte clears its mark, while a skipped cell
    // keeps both the mark and its zero, which shows that it wasn't written at all.
    for (int a = 0; a < image.Size(); ++a) image.SetChanged(a, true);
    Answer(*device, c.request, c.answer);
    for (const auto& [a, value] : c.stored) {
      EXPECT_EQ(image.GetByte(a), value) << a;
      EXPECT_FALSE(image.IsChanged(a)) << a;
      // Taking a value into a reserved cell, as types 4 and 8 do here, must not lift the
      // reservation.
      EXPECT_EQ(image.IsReserved(a), a == 3 || a == 5) << a;
    }
    for (int a : c.untouched) {
      EXPECT_EQ(image.GetByte(a), 0) << a;
      EXPECT_TRUE(image.IsChanged(a)) << a;
    }
    EXPECT_EQ(edits, 0);  // the device's bytes are no edits
    EXPECT_EQ(device->Configuration()->Operation(), 1);
  }
}

TEST_F(RawAnswersTest, WrittenBlocksAndTheConfigurationCache) {
  const std::string folder = DevConf();
  auto device = Described({9, 130, 15, 1, ""});
  device->SetID(17);
  ReadImage(*device, false);
  devconf::TDeviceConf& conf = *device->Configuration();
  devconf::TEEPROM& image = *conf.EEPROM();
  // Three edits mark cells 1, 2 and 9 as changed. The request below covers only the first two, so
  // 9 has to stay marked for a later write.
  image.SetByte(1, 9);
  image.SetByte(2, 8);
  image.SetByte(9, 7);
  conf.SetOperation(3);
  std::vector<int32_t> progress;
  device->SetOnConfigurationProgress([&](TRSDevice*, int32_t percent, uint64_t tag) {
    EXPECT_EQ(tag, 41u);
    progress.push_back(percent);
  });
  // The reply names no cells; which ones are now written follows from the request's Item 1 and
  // Count 2.
  Answer(*device, Request(1, 2, 3), Bytes({5, 6, 66, 0, 0, 0}));
  EXPECT_FALSE(image.IsChanged(1));
  EXPECT_FALSE(image.IsChanged(2));
  EXPECT_TRUE(image.IsChanged(9));
  EXPECT_EQ(progress, (std::vector<int32_t>{11, 22}));
  // The name is made of the device's ID and its full address, so two devices never share a cache
  // unless both agree.
  const std::string cache = folder + "Device_17_addr_1.0.5.0.cnu";
  EXPECT_TRUE(platform::FileExists(cache));
  EXPECT_TRUE(messages.empty());

  // A read block refreshes it too.
  ::remove(cache.c_str());
  // The old cache was removed just above, so finding the file again proves that this answer wrote
  // it.
  Answer(*device, Request(0, 1, 1), Bytes({5, 6, 68, 1, 0x33, 0}));
  EXPECT_TRUE(platform::FileExists(cache));
  EXPECT_EQ(image.GetByte(0), 0x33);
}

// A failed cache write must not undo what the device has confirmed: the byte that was read stays
// in the image and the written cell loses its mark. The client gets one message for each failure,
// with a different text for read and write.
TEST_F(RawAnswersTest, ACacheThatCannotBeWrittenIsReportedAndMemoryStays) {
  // A plain file where the folder should be.
  owner.DevConfFolder = home.File("DevConf");
  devconftest::WriteFileBytes(owner.DevConfFolder, "not a folder");
  auto device = Described({9, 130, 15, 1, ""});
  ReadImage(*device, false);
  devconf::TEEPROM& image = *device->Configuration()->EEPROM();
  Answer(*device, Request(0, 2, 1), Bytes({5, 7, 68, 2, 0x44, 0x45, 0}));
  EXPECT_EQ(image.GetByte(1), 0x45);
  image.SetByte(7, 1);
  Answer(*device, Request(7, 1, 3), Bytes({5, 6, 66, 0, 0, 0}));
  EXPECT_FALSE(image.IsChanged(7));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].Text,
            "Ошибка чтения конфигурации прибора. Перечитайте конфигурацию 1.0.5 ");
  EXPECT_EQ(messages[0].Operation, "ReadConfiguration");
  EXPECT_EQ(messages[1].Text,
            "Ошибка записи конфигурации прибора. Перечитайте конфигурацию 1.0.5 ");
  EXPECT_EQ(messages[1].Operation, "WriteConfiguration");
  // The request's tag travels with the message, so the client can match it to what it asked for.
  EXPECT_EQ(messages[1].Tag, 41u);
  EXPECT_EQ(messages[1].Kind, 1);

  // Before the configuration load there is no folder: nothing is written
  // and nothing said.
  owner.DevConfFolder.clear();
  messages.clear();
  Answer(*device, Request(0, 2, 1), Bytes({5, 7, 68, 2, 0x44, 0x45, 0}));
  EXPECT_TRUE(messages.empty());
}

// A type-34 reader's key record: code bytes 1..7 and check byte 0x88.
std::string KeyRecord(uint8_t first) {
  // The code starts at byte 4, and the key list shows it back to front: with 9 as the first byte
  // it reads 8807060504030209, check byte in front. Byte 4 is also the one the delete tests vary.
  return Bytes({0x21, 0x10, 0x00, 0x41, first, 2, 3, 4, 5, 6, 7, 0x88, 0x0F, 0x00, 0x10});
}

// Adds a reader with a list of three blank keys, and one key, ID 12, whose owner's name appears in
// the client messages.
class KeyAnswersTest : public RawAnswersTest {
 protected:
  void SetUp() override {
    device = Described({34, 101, 63, 1, ""});
    device->SetID(17);
    ReadImage(*device, true);
    list().SetCount(3);
    // The array holds a plain pointer to the key member, so the collection doesn't own it.
    keys.SetItems(std::make_shared<script::TCoreItemArray>(script::TCoreItemArray{&key}));
    device->SetOwnerCollection(otKey, &keys);
    key.SetID(12);
    employee.Name = platform::Utf8ToAnsi("Иванов И.");
    key.SetOwner(&employee);
    // The key now waits for a write to this device; tests check that an answer, or the lack of
    // one, takes the device off that list.
    key.pending->FindOrAdd(device.get());
  }
  // The device is the first member and would be destroyed last, after the keys and the employee it
  // refers to. Resetting it here lets it go while they still exist.
  void TearDown() override { device.reset(); }
  devconf::TKeysTouchMemory& list() { return *device->Configuration()->KeyList(); }
  // Reads ignore the package, while key writes take the code to store from it, since the reply
  // brings back only a result and a number.
  TRequestPtr KeyRequest(uint8_t operation, std::string package = KeyRecord(9)) {
    TRequestPtr r = Request(0, 0, operation);
    r->KeyID = 12;
    r->KeyPackage = std::move(package);
    return r;
  }

  std::unique_ptr<TRSDevice> device;
  script::TCoreCollection keys;
  PendingKey key;
  TKesPersonal employee;
};

// Byte 3 of the reply is the result and bytes 4 and 5 the key number, low byte first. Only result
// 1 puts the key into the list, but all of them end the pending write, call OnAnswer once, add one
// log entry and send "SynchronizeKeys".
TEST_F(KeyAnswersTest, KeyWriteResults) {
  struct Case {
    uint8_t result;
    const char* failure;  // the "SynchronizeOneKey" text; empty for a written key
    const char* logged;
  };
  // The failure text is built around the logged one, with a space after it. Result 6 has no text
  // of its own, so its log entry is empty and the message ends in two spaces.
  const Case cases[] = {
      {1, "", "Ключ записан: DeviceAddres=1.0.5  Key=2"},
      {2, "Не удалось записать ключ ID=12, Прибор 1.0.5  Неверный тип ключа 2 ",
       "Прибор 1.0.5  Неверный тип ключа 2"},
      {3, "Не удалось записать ключ ID=12, Прибор 1.0.5  Слишком большой номер ключа 2 ",
       "Прибор 1.0.5  Слишком большой номер ключа 2"},
      {4, "Не удалось записать ключ ID=12, Прибор 1.0.5  Память заполнена ( 2 ) ",
       "Прибор 1.0.5  Память заполнена ( 2 )"},
      {5, "Не удалось записать ключ ID=12, Прибор 1.0.5  Такой ключ уже есть 2 ",
       "Прибор 1.0.5  Такой ключ уже есть 2"},
      {6, "Не удалось записать ключ ID=12,  ", ""},
  };
  const std::string folder = DevConf();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    messages.clear();
    owner.Log.clear();
    ::remove((folder + "DeviceKeyList_17_addr_1.0.5.0.ki").c_str());
    key.pending->FindOrAdd(device.get());
    ASSERT_EQ(key.pending->IndexOfObject(device.get()), 0);
    // Dropping to 0 and growing back to 3 gives blank keys, so a key stored by an earlier case
    // can't make this one pass.
    list().SetCount(0);
    list().SetCount(3);

    int answered = 0;
    TRequestPtr request = KeyRequest(7);
    request->OnAnswer = [&](TRequestRecord*, int32_t, const std::string&, TRSDevice*) {
      ++answered;
    };
    Answer(*device, request, Bytes({5, 8, 38, c.result, 2, 0, 0, 0}));

    // The wait ends on failure as well; the device isn't left on the list for another try.
    EXPECT_EQ(key.pending->IndexOfObject(device.get()), -1);
    EXPECT_EQ(answered, 1);
    ASSERT_EQ(owner.Log.size(), 1u);
    EXPECT_EQ(platform::AnsiToUtf8(owner.Log[0]), c.logged);
    const std::vector<Message> failures = MessagesOf("SynchronizeOneKey");
    if (*c.failure) {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].Text, c.failure);
      EXPECT_EQ(failures[0].ID, 12);
      EXPECT_EQ(list().GetKey(3)->GetCodeHexStr(), "0000000000000000");
    } else {
      // The reader numbers its keys from 0: its key 2 is the list's third.
      EXPECT_TRUE(failures.empty());
      EXPECT_EQ(list().GetKey(3)->GetCodeHexStr(), "8807060504030209");
      EXPECT_EQ(list().GetKey(3)->State(), devconf::kstBrowse);
    }
    // The cache is written either way, and the client hears of it.
    EXPECT_TRUE(platform::FileExists(folder + "DeviceKeyList_17_addr_1.0.5.0.ki"));
    const std::vector<Message> synced = MessagesOf("SynchronizeKeys");
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].Text, std::string(c.logged) + " ID=12 Иванов И., 1.0.5 ");
    EXPECT_EQ(synced[0].ID, 12);
  }

  // The cache cannot be written.
  ::remove((folder + "DeviceKeyList_17_addr_1.0.5.0.ki").c_str());
  ::rmdir(owner.DevConfFolder.c_str());
  // A plain file takes the folder's place, so nothing can be written below it. The cache was
  // removed first because rmdir works only on an empty folder.
  devconftest::WriteFileBytes(owner.DevConfFolder, "not a folder");
  messages.clear();
  // Reply code 100 has the same layout as 38. Number 1, counted from 0, is the list's second key,
  // and it stays in memory although the cache write fails; the message asks for the key to be
  // written again.
  Answer(*device, KeyRequest(10), Bytes({5, 8, 100, 1, 1, 0, 0, 0}));
  ASSERT_EQ(MessagesOf("SynchronizeKeys").size(), 1u);
  EXPECT_EQ(MessagesOf("SynchronizeKeys")[0].Text,
            "Ошибка записи в кеш. Перезапишите ключ ID=12 Иванов И., 1.0.5 ");
  EXPECT_EQ(list().GetKey(2)->GetCodeHexStr(), "8807060504030209");
}

// Reads use the request's Item, counted from 1, while deletes take the number from the reply,
// counted from 0, so number 2 means key 3.
TEST_F(KeyAnswersTest, KeyReadsAndDeletes) {
  struct Case {
    const char* name;
    TRequestPtr request;
    std::string answer;
    uint32_t count;
    const char* key3;  // code of key 3 afterwards
    bool key3Deleted;
  };
  TRequestPtr read = Request(3, 0, 4);
  TRequestPtr deleteKept = KeyRequest(7, KeyRecord(1));
  // Byte 4 of the package decides whether a confirmed reply marks the key as deleted: 0 in the
  // plain delete above, 1 here, so the same reply leaves key 3 unmarked.
  deleteKept->KeyPackage[4] = 1;
  // Reply 30 with a zero at byte 3 means there is no such key, and the list shrinks from 3 to 2. A
  // read for key 4 of a list of 3 doesn't lengthen it. A delete needs both result 1 in the reply
  // and the zero in its package.
  const Case cases[] = {
      {"a key read", read, std::string(1, '\x05') + Bytes({0x10, 30}) + KeyRecord(9).substr(3), 3,
       "8807060504030209", false},
      {"a key read past the list", Request(4, 0, 4),
       std::string(1, '\x05') + Bytes({0x10, 30}) + KeyRecord(9).substr(3), 3, "0000000000000000",
       false},
      {"an empty key drops the last", Request(3, 0, 4), Bytes({5, 6, 30, 0, 0, 0}), 2, nullptr,
       false},
      {"a confirmed delete of key 3", KeyRequest(7, KeyRecord(1).substr(0, 4) + '\0'),
       Bytes({5, 8, 48, 1, 2, 0, 0, 0}), 3, "0000000000000000", true},
      {"a delete whose package asked more", deleteKept, Bytes({5, 8, 48, 1, 2, 0, 0, 0}), 3,
       "0000000000000000", false},
      {"a delete not confirmed", KeyRequest(7), Bytes({5, 8, 48, 0, 2, 0, 0, 0}), 3,
       "0000000000000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list().SetCount(0);
    list().SetCount(3);
    key.pending->FindOrAdd(device.get());
    Answer(*device, c.request, c.answer);
    EXPECT_EQ(list().GetCount(), c.count);
    if (c.key3) {
      EXPECT_EQ(list().GetKey(3)->GetCodeHexStr(), c.key3);
      EXPECT_EQ(list().GetKey(3)->GetDeleted(), c.key3Deleted);
    }
    // The read requests carry no KeyID and so have no key to release. For the deletes the pending
    // write ends whether or not the device confirmed.
    if (c.request->KeyID != 0) {
      EXPECT_EQ(key.pending->IndexOfObject(device.get()), -1);
    }
  }
}

TEST_F(KeyAnswersTest, TheSecondListTakesItsKeyBelowTheOffset) {
  // Type 16 numbers the keys of its second list from 2048, other types
  // from 1024.
  struct Case {
    int type;
    int number;
    int stored;  // -1: nothing stored
  };
  // 2050 - 2048 and 1026 - 1024 both give key 2. 2048 gives 0, and since the list counts from 1,
  // nothing is stored.
  const Case cases[] = {{16, 2050, 2}, {16, 2048, -1}, {4, 1026, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type * 10000 + c.number);
    auto other = Described({c.type, c.type == 16 ? 110 : 250, 8191, 16, ""});
    ReadImage(*other, true);
    devconf::TKeysTouchMemory* second = other->Configuration()->SecondKeyList();
    ASSERT_NE(second, nullptr);
    // A whole Q715-2 record: code 1..8, status, group, two dates.
    const std::string package =
        Bytes({5, 20, 0, 0x41, 1, 2, 3, 4, 5, 6, 7, 0x99, 0, 1, 1, 1, 20, 31, 12, 30});
    // No KeyID is set, so the key is stored from its package alone. The code in bytes 4 to 11
    // comes back reversed as 9907060504030201.
    TRequestPtr request = Request(0, 0, 11);
    request->KeyPackage = package;
    Answer(*other, request,
           Bytes({5, 8, 38, 1, static_cast<uint8_t>(c.number), static_cast<uint8_t>(c.number >> 8),
                  0, 0}));
    if (c.stored < 0) {
      EXPECT_EQ(second->GetCount(), 0u);
    } else {
      // The list was empty and grew just enough to hold key 2. The main list must stay empty,
      // which shows that the offset picked the right one.
      ASSERT_EQ(second->GetCount(), static_cast<uint32_t>(c.stored));
      EXPECT_EQ(second->GetKey(c.stored)->GetCodeHexStr(), "9907060504030201");
      EXPECT_EQ(other->Configuration()->KeyList()->GetCount(), 0u);
    }
  }
}

// An answer that never came and one that is too short both end the request: OnAnswer runs once
// with empty text and the pending write is dropped. They differ in the message, since a read that
// timed out is reported to the client and a short reply to it is not.
TEST_F(KeyAnswersTest, MissingAndShortAnswers) {
  struct Case {
    const char* name;
    uint8_t operation;
    bool withConfiguration;
    const char* message;  // empty: none
    const char* operationName;
  };
  const Case cases[] = {
      {"a key write", 7, true, "Не удалось записать ключ ID=12 в прибор  1.0.5 ",
       "SynchronizeOneKey"},
      {"a key write of the notice kind", 10, true,
       "Не удалось записать ключ ID=12 в прибор  1.0.5 ", "SynchronizeOneKey"},
      {"a read", 1, true, "Не удалось произвести чтение из прибора  1.0.5 ",
       "ReadConfigurationDevice"},
      {"a key-list read", 4, true, "Не удалось произвести чтение из прибора  1.0.5 ",
       "ReadConfigurationDevice"},
      {"a short answer to a read", 1, false, "", ""},
      {"a write", 3, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    key.pending->FindOrAdd(device.get());
    // Key 2 starts as edited, and the request's Item points at it, so a return to the browse state
    // can be seen.
    list().GetKey(2)->SetState(devconf::kstEdit);
    TRequestPtr request = KeyRequest(c.operation);
    request->Item = 2;
    int answered = 0;
    request->OnAnswer = [&](TRequestRecord* r, int32_t, const std::string& text, TRSDevice*) {
      EXPECT_EQ(r, request.get());
      EXPECT_TRUE(text.empty());
      ++answered;
    };
    // The flag picks the path: true reports that no answer came, false passes in an answer of five
    // bytes, one fewer than the six-byte replies used elsewhere.
    if (c.withConfiguration)
      device->ProcessMissingRawAnswer(request, true);
    else
      Answer(*device, request, Bytes({5, 5, 6, 0, 0}));
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(key.pending->IndexOfObject(device.get()), -1);
    if (*c.message) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].Text, c.message);
      EXPECT_EQ(messages[0].Operation, c.operationName);
      // Operations 7 and 10 write keys and name the key in the message. The reads send 0, although
      // their request carries the same KeyID here.
      EXPECT_EQ(messages[0].ID, c.operation >= 7 ? 12 : 0);
    } else {
      EXPECT_TRUE(messages.empty());
    }
    // Only a failed key write takes its key back as unchanged.
    EXPECT_EQ(list().GetKey(2)->State() == devconf::kstBrowse, c.operation == 7);
  }
}

// An answer that can't be used still completes its request: OnAnswer runs for the unknown code,
// the count report and the refused record alike. With no request there is nothing to call, and the
// text is handed back as it came.
TEST_F(KeyAnswersTest, AnswersThatChangeNothing) {
  const std::string before = list().GetKey(1)->GetCodeHexStr();
  int answered = 0;
  TRequestPtr request = Request(1, 0, 4);
  request->OnAnswer = [&](TRequestRecord*, int32_t, const std::string&, TRSDevice*) { ++answered; };
  // No request record, an unknown reply code, a key count report.
  EXPECT_EQ(Answer(*device, nullptr, Bytes({5, 6, 30, 1, 0, 0})), Bytes({5, 6, 30, 1, 0, 0}));
  Answer(*device, request, Bytes({5, 6, 77, 1, 0, 0}));
  Answer(*device, request, Bytes({5, 6, 62, 40, 3, 0}));
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(list().GetCount(), 3u);
  EXPECT_EQ(list().GetKey(1)->GetCodeHexStr(), before);
  // A record the key refuses (too short for a key) is logged, not thrown.
  Answer(*device, request, Bytes({5, 6, 30, 1, 0, 0}));
  EXPECT_EQ(answered, 3);
}

TEST_F(RawAnswersTest, FinalFlagVersionAnswerAndTheSecondCallback) {
  auto device = Described({9, 130, 15, 1, ""});
  // Without a configuration object only the final flag's callback runs.
  TRequestPtr request = Request(0, 0, 0);
  // Without a configuration object the callback depends on this flag: set, it runs; cleared, the
  // next answer passes without a call and the count stays at 1.
  request->FinalFlag = 1;
  std::vector<std::string> seen;
  request->OnAnswer = [&](TRequestRecord*, int32_t, const std::string& text, TRSDevice*) {
    seen.push_back(text);
  };
  Answer(*device, request, Bytes({5, 10, 62, 41, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(seen.size(), 1u);
  request->FinalFlag = 0;
  Answer(*device, request, Bytes({5, 6, 6, 0, 1, 0}));
  EXPECT_EQ(seen.size(), 1u);

  // The console's version answer.
  auto console = Described({0, 3, 7, 1, ""}, uint64_t{1} << 24 | 7 << 8);
  console->SetID(33);
  TRequestPtr version = Request(0, 0, 0);
  int32_t id = 0;
  version->OnValue = [&](int32_t value, uint64_t tag) {
    id = value;
    EXPECT_EQ(tag, 41u);
  };
  // The version is byte 4 of the reply. OnValue gets the console's own ID, 33, rather than the
  // version, together with the request's tag.
  Answer(*console, version, Bytes({7, 6, 0, 0, 4, 0}));
  EXPECT_EQ(console->Version, 4);
  EXPECT_EQ(id, 33);

  // With a configuration the second callback takes the answer, then the
  // third runs.
  WriteDescription(home.File("Tunex3.dll"), {{9, 130, 15, 1, ""}});
  ReadImage(*device, false);
  TRequestPtr text = Request(0, 0, 4);
  text->OnText = [&](const std::string& answer, uint64_t) { seen.push_back("text " + answer); };
  text->OnAnswer = request->OnAnswer;
  Answer(*device, text, Bytes({5, 6, 6, 0, 1, 0}));
  // One entry remains from the final-flag answer. The new answer adds two, with OnText ahead of
  // OnAnswer.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], "text " + Bytes({5, 6, 6, 0, 1, 0}));
}

// The measuring hook is asked first, and only when it returns false does the capacity hook get the
// answer. An answer taken by a hook doesn't run OnAnswer, because the hook may keep the request
// and complete it later.
TEST_F(RawAnswersTest, MeasurementsReachTheHooksAndKeepTheirRecord) {
  auto device = Described({9, 130, 15, 1, ""});
  ReadImage(*device, false);
  TRequestPtr kept;
  int measured = 0, capacity = 0, answered = 0;
  device->OnMeasureAnswer = [&](TRSDevice*, const std::string&, const TRequestPtr& r) {
    ++measured;
    kept = r;  // answered later
    // True for the first and third calls, so replies 20 and 58 end here while 28 and 88 go on to
    // the capacity hook.
    return measured % 2 == 1;
  };
  device->OnCapacityAnswer = [&](TRSDevice*, const std::string&, const TRequestPtr&) {
    ++capacity;
    return true;
  };
  std::weak_ptr<TRequestRecord> watch;
  {
    TRequestPtr request = Request(0, 0, 1);
    request->OnAnswer = [&](TRequestRecord*, int32_t, const std::string&, TRSDevice*) {
      ++answered;
    };
    watch = request;
    // The same record serves all four replies. Once the block closes, the copy in kept is the last
    // owner, which the weak pointer then confirms.
    for (uint8_t reply : {20, 28, 58, 88}) Answer(*device, request, Bytes({5, 6, reply, 4, 9, 0}));
  }
  EXPECT_EQ(measured, 4);
  EXPECT_EQ(capacity, 2);  // only where the first hook did not take it
  EXPECT_EQ(answered, 0);
  EXPECT_FALSE(watch.expired());  // the hook keeps it
  kept.reset();
  EXPECT_TRUE(watch.expired());
}

// A value goes out only while OpcEnabled is on and the caller tag holds a non-empty item name. The
// bridge gives its lines back in order, so reading 12 and then 14 proves that 11 and 13 were never
// sent.
TEST_F(RawAnswersTest, MeasuredValuesReachTheOpcBridgeWhileTheSwitchIsOn) {
  // Has to be running before the peer is made, since the peer needs its port.
  testing::ToolProcess bridge("tools/opcbridge/opcbridge.py", {});
  SetOpcPeer(std::make_unique<TOutsidePeer>("127.0.0.1", bridge.Port()));
  auto device = Described({9, 130, 15, 1, ""});
  const TRequestPtr request = Request(0, 0, 0);
  owner.OpcEnabled = false;
  Answer(*device, request, Bytes({5, 6, 28, 0, 11, 0}), TItemName{"zone"});
  owner.OpcEnabled = true;
  Answer(*device, request, Bytes({5, 6, 28, 0, 12, 0}), TItemName{"zone"});
  Answer(*device, request, Bytes({5, 6, 28, 0, 13, 0}), TItemName{""});
  Answer(*device, request, Bytes({5, 6, 58, 4, 14, 0}), TItemName{"zone"});
  // Code page 866 letters the devices show wrong become Latin ones.
  Answer(*device, request, Bytes({5, 8, 58, 10, 'O', 130, 'K', 226}), TItemName{"text"});
  EXPECT_EQ(bridge.Line(), "zone\t2\tint:12");
  EXPECT_EQ(bridge.Line(), "zone\t2\tint:14");
  // For reply 58, byte 3 tells the kind of value: 4 gave an integer above, 10 gives text from byte
  // 4 to the end. Byte 130 becomes B and 226 becomes t, while O and K pass through.
  EXPECT_EQ(bridge.Line(), "text\t3\tstr:OBKt");
}

}  // namespace
}  // namespace kes::model
