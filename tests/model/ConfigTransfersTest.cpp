// Configuration and key-list transfers of a device, checked on the packets
// and request records the recording line receives: read plans cell by cell
// and in blocks, write plans, key-list reading, deleting every key, the
// central panel lookups, and a refused request ending a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "devconf/KeyList.h"
#include "model/devices/RSDevice.h"
#include "platform/Exception.h"
#include "tests/model/TransferSupport.h"

namespace kes::model {
namespace {

using Packet = std::vector<uint8_t>;
using testing::kTransferAddress;
using testing::RecordingLine;
using testing::ToBytes;
using testing::WriteDescription;

// The device and line helpers come from TransferHome, inherited protected. StartKeyRead is a
// member, not a free function, because it uses them.
class ConfigTransfersTest : public ::testing::Test, protected testing::TransferHome {
 protected:
  // A type-16 controller that asked the size of its key list (tag 6), its
  // key read recorded into `events`; `size` is the size request's action.
  std::unique_ptr<TRSDevice> StartKeyRead(std::vector<std::string>& events, TRSActionRecord& size);
};

// Item and count of each request, in order.
std::vector<std::pair<int32_t, int32_t>> Plan(const std::vector<TRequestPtr>& requests) {
  // A null record becomes {-1, -1} instead of being skipped, so position i here still belongs to
  // packet i and a missing record shows up as a mismatch.
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const TRequestPtr& r : requests) out.emplace_back(r ? r->Item : -1, r ? r->Count : -1);
  return out;
}

TEST_F(ConfigTransfersTest, ReadPlans) {
  struct Case {
    const char* name;
    testing::TDescribedModel model;
    std::vector<std::pair<int32_t, int32_t>> plan;  // empty: checked below
  };
  // A model lists type, version, last address, block size and reserved cells. With last address 9,
  // blocks of 4 and cell 2 reserved, the plan is cells 0-1, then 3-6, then 7-9. With 0-249
  // reserved and blocks of 16, the first block takes only 250-255, six cells, because it must stop
  // at 256; the last one takes 288-299, twelve cells.
  const Case cases[] = {
      {"cell by cell, type 9 skips a reserved cell",
       {9, 130, 7, 1, "3"},
       {{0, 1}, {1, 1}, {2, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}},
      {"cell by cell, type 4 reads it",
       {4, 130, 7, 1, "3"},
       {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}},
      {"blocks end before a reserved cell and at the last address",
       {9, 130, 9, 4, "2"},
       {{0, 2}, {3, 4}, {7, 3}}},
      {"a block never reaches 256 after its first cell",
       {9, 130, 299, 16, "0-249"},
       {{250, 6}, {256, 16}, {272, 16}, {288, 12}}},
      {"1024 cells in blocks of 16", {9, 130, 1023, 16, ""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = Described(c.model);
    // The flag 3 and the tag 77 are arbitrary but distinct, so finding them in each record below
    // shows that the caller's values travel with the request.
    ASSERT_TRUE(device->StartReadConfiguration(c.model.Version, 0, 3, 77));
    const std::vector<TRequestPtr> requests = Requests(*device);
    const std::vector<Packet> packets = Packets();
    // One record per packet: an answer is matched through its record, and the two lists are
    // compared by position further down.
    ASSERT_EQ(requests.size(), packets.size());
    for (const TRequestPtr& r : requests) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Operation, 1);
      EXPECT_EQ(r->Tag, 77u);
      EXPECT_EQ(r->CallerFlag, 3);
    }
    if (!c.plan.empty()) {
      EXPECT_EQ(Plan(requests), c.plan);
    } else {
      // 1024 cells in blocks of 16 give 1024 / 16 = 64 packets, too many to spell out in the
      // table, so this case is computed instead.
      ASSERT_EQ(packets.size(), 64u);
      for (std::size_t i = 0; i < packets.size(); ++i) {
        // The address goes out low byte first. Packet 17, for example, starts at cell 272 and
        // carries 16 and 1, since 1 * 256 + 16 = 272. The final 16 is the block size.
        const int a = static_cast<int>(i) * 16;
        EXPECT_EQ(packets[i], (Packet{5, 8, 0, 67, static_cast<uint8_t>(a),
                                      static_cast<uint8_t>(a >> 8), 0, 16}));
      }
      // Block 15 covers cells 240-255 and ends exactly at the boundary, so it keeps its full 16
      // cells and the next block starts at 256 without a gap.
      EXPECT_EQ(Plan(requests)[15], (std::pair<int32_t, int32_t>{240, 16}));
      EXPECT_EQ(Plan(requests)[16].first, 256);
    }
    // Cell reads name the cell in two bytes.
    if (c.model.Block < 2) {
      // The second packet asks for cell 1 as the bytes 1 and 0. The zero high byte is sent even
      // though the whole image lies below 256.
      EXPECT_EQ(packets[1], (Packet{5, 6, 0, 5, 1, 0}));
    }
    const devconf::TDeviceConf* conf = device->Configuration();
    ASSERT_NE(conf, nullptr);
    // The configuration stays in operation 1 because no answer has arrived yet. Address() is the
    // device's own 5, while DeviceID() is the full tree address with the line in it.
    EXPECT_EQ(conf->Operation(), 1);
    EXPECT_EQ(conf->Address(), 5);
    EXPECT_EQ(conf->DeviceID(), static_cast<uint32_t>(kTransferAddress));
  }
}

TEST_F(ConfigTransfersTest, NothingIsSentWithoutDescriptionOrLine) {
  auto device = Described({9, 130, 7, 1, ""});
  // No description of this version (the lowest one is 130).
  device->SetVersion(120);
  // The version argument is 0, so the device's own version, 120, decides which description is
  // looked up, and none is found.
  EXPECT_FALSE(device->StartReadConfiguration(0, 0, 0, 1));
  lines.Lines.clear();
  // The version goes back to one that has a description, which leaves the absent line as the only
  // reason for the next refusal.
  device->SetVersion(130);
  EXPECT_FALSE(device->StartReadConfiguration(0, 0, 0, 1));
  // These two calls give no result to check, so the empty packet and message lists below are the
  // evidence that they stop quietly.
  device->ReadConfiguration(0, 1);
  device->WriteConfiguration(1);
  EXPECT_TRUE(lines.Line(1).SentFrames.empty());
  EXPECT_TRUE(messages.empty());
}

TEST_F(ConfigTransfersTest, OutOfRangeTypeVersionOrAddressIsARangeError) {
  auto device = Described({9, 130, 7, 1, ""});
  device->SetVersion(0);
  // 70000 is above 65535 and cannot be a 16-bit version. The device's own version is zeroed first
  // so that only the argument counts.
  EXPECT_THROW(device->StartReadConfiguration(70000, 0, 0, 1), platform::ERangeError);
  device->SetVersion(130);
  device->SetDeviceType(300);
  // 300 does not fit in a byte. The version was restored just before, so the type is the only
  // value out of range.
  EXPECT_THROW(device->StartReadConfiguration(0, 0, 0, 1), platform::ERangeError);
  device->SetDeviceType(9);
  // Bit 32 is set on top of an otherwise good address, so the value no longer fits in 32 bits. The
  // type is put back to 9 first to keep the cases apart.
  device->SetAddressTree(uint64_t{1} << 32 | kTransferAddress);
  EXPECT_THROW(device->StartReadConfiguration(0, 0, 0, 1), platform::ERangeError);
  // All three errors are raised before anything reaches the line; a partly sent read would leave
  // packets here.
  EXPECT_TRUE(Packets().empty());
}

TEST_F(ConfigTransfersTest, TheVersionRequestAndItsAnswer) {
  auto device = Described({9, 0, 7, 1, ""});
  // The description now holds only version 258 with last address 3. The read can go on only if the
  // version is taken from the answer, and it then has four cells to ask for.
  WriteDescription(home.File("Tunex3.dll"), {{9, 258, 3, 1, ""}});
  device->SetVersion(0);
  device->ReadConfiguration(4, 99);
  // With version 0 nothing is known about the cells, so the one packet sent is the version request
  // and no cell read goes with it.
  ASSERT_EQ(Packets(), (std::vector<Packet>{{5, 6, 0, 63, 41, 0}}));
  const TRequestPtr request = Requests(*device)[0];
  EXPECT_EQ(request->FinalFlag, 1);
  EXPECT_EQ(request->CallerFlag, 4);
  // The record is held by the shared pointer above, so it can still be answered after the device's
  // lists are emptied. Emptying them makes the counts below cover the cell reads alone.
  ForgetRequests(*device);
  // ">" with version 2.58 and 7 + 256 as the second value.
  request->OnAnswer(request.get(), 0, testing::Bytes({5, 10, 62, 41, 2, 1, 7, 1, 0, 0}),
                    device.get());
  // Both values come low byte first: 2 + 1 * 256 = 258 is the version, and 7 + 1 * 256 = 263 is
  // the second value. Four packets follow, one for each of the cells 0-3, and they keep the caller
  // flag 4 given to ReadConfiguration.
  ASSERT_EQ(Packets().size(), 4u);
  EXPECT_EQ(device->Configuration()->DeviceVersion(), 258);
  EXPECT_EQ(device->Configuration()->ExtVersion2(), 263u);
  EXPECT_EQ(Requests(*device)[0]->CallerFlag, 4);
}

TEST_F(ConfigTransfersTest, TheConsoleIsAskedItsVersionFirst) {
  const uint64_t console = uint64_t{1} << 24 | 7 << 8;
  struct Case {
    TFrame answer;
    bool ok;
    const char* message;  // empty: no message
    size_t packets;
  };
  // The second answer differs from the third only in its third byte, 1 instead of 0, and that
  // alone makes it a wrong answer although the exchange itself succeeded.
  const Case cases[] = {
      {TFrame{}, false, "Нет ответа от Q715-ПКУ", 0},
      {TFrame{7, 6, 1, 0, 3, 0}, true, "Неверный ответ от Q715-ПКУ", 0},
      {TFrame{7, 6, 0, 0, 3, 0}, true, "", 1},
  };
  for (const Case& c : cases) {
    auto device = Described({0, 3, 7, 1, ""}, console);
    // The version must be unknown for the console to be asked. It also means that the 3 checked at
    // the end can come only from the fifth byte of the answer.
    device->SetVersion(0);
    // The line and the message list are shared by all the cases, so what the previous one left is
    // cleared before the call.
    messages.clear();
    RecordingLine& line = lines.Line(1);
    line.Answer = c.answer;
    line.AnswerOk = c.ok;
    line.Exchanged.clear();
    device->ReadConfiguration(0, 5);
    // The version question is a direct exchange and is recorded in Exchanged, not among the queued
    // packets. A failed exchange therefore leaves one entry here and none in Packets().
    ASSERT_EQ(line.Exchanged.size(), 1u);
    EXPECT_EQ(ToBytes(line.Exchanged[0]), (Packet{7, 6, 0, 13, 0, 0}));
    EXPECT_EQ(Packets().size(), c.packets);
    if (*c.message) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].Text, c.message);
      EXPECT_EQ(messages[0].Operation, "ReadConfiguration");
      EXPECT_EQ(messages[0].Tag, 5u);
    } else {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(device->Version, 3);
    }
  }
}

TEST_F(ConfigTransfersTest, WritePlans) {
  struct Case {
    const char* name;
    testing::TDescribedModel model;
    std::vector<int> changed;
    std::vector<Packet> packets;  // the reset follows
  };
  // Cell 300 is sent as 44 and 1, since 1 * 256 + 44 = 300. Type 9 shortens the address to one
  // byte below 256, type 8 does not. In the block case cells 1 and 2 share a packet, and the
  // unchanged cell 3 ends the run, so cell 5 gets its own.
  const Case cases[] = {
      {"type 9, cell 300", {9, 130, 1023, 1, ""}, {300}, {{5, 7, 0, 9, 44, 1, 0xA0}}},
      {"type 9, a cell below 256", {9, 130, 1023, 1, ""}, {10}, {{5, 6, 0, 9, 10, 0xA0}}},
      {"type 8 always names two bytes", {8, 130, 1023, 1, ""}, {10}, {{5, 7, 0, 9, 10, 0, 0xA0}}},
      {"a reserved cell is not written", {9, 130, 1023, 1, "10"}, {10}, {}},
      {"blocks take runs of changed cells",
       {9, 130, 15, 4, ""},
       {1, 2, 5},
       {{5, 9, 0, 65, 1, 0, 0, 0xA0, 0xA1}, {5, 8, 0, 65, 5, 0, 0, 0xA2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = Described(c.model);
    ReadImage(*device, false);
    devconf::TEEPROM& image = *device->Configuration()->EEPROM();
    // Values count up from 0xA0 in the order of the changed cells, so the bytes in a packet also
    // show which cell each one came from.
    uint8_t value = 0xA0;
    for (int a : c.changed) {
      // A reserved cell cannot be set through the image: mark it instead.
      image.SetByte(a, value++);
      image.SetChanged(a, true);
    }
    device->WriteConfiguration(3);
    std::vector<Packet> expected = c.packets;
    // The reset closes every plan, including the one whose only changed cell is reserved and where
    // nothing is written before it.
    expected.push_back({5, 6, 0, 23, 0, 0});
    EXPECT_EQ(Packets(), expected);
    EXPECT_EQ(device->Configuration()->Operation(), 3);
    std::vector<TRequestPtr> records = Requests(*device);
    ASSERT_FALSE(records.empty());
    // The reset counts no step of the write: its record only tells the
    // device when it has left the line.
    ASSERT_TRUE(records.back());
    EXPECT_EQ(records.back()->Operation, kOperationReset);
    EXPECT_EQ(records.back()->Tag, 0u);
    EXPECT_TRUE(device->ResetQueued());
    // The reset has its own operation number, so its record is taken off before the remaining ones
    // are checked for operation 3.
    records.pop_back();
    for (const TRequestPtr& r : records)
      if (r) {
        EXPECT_EQ(r->Operation, 3);
      }
  }
}

TEST_F(ConfigTransfersTest, AWriteThatRaisesStopsAndTellsMonitorAndClient) {
  // The request numbering refuses the second changed cell: what was queued
  // stays, nothing follows it (no reset either), and the failure goes to the
  // monitor and to the client under "WriteConfiguration".
  auto device = Described({9, 130, 1023, 1, ""});
  ReadImage(*device, false);
  devconf::TEEPROM& image = *device->Configuration()->EEPROM();
  // Three cells are needed here: the first is sent, the second fails, and the third would show a
  // write that carried on after the failure.
  for (int a : {10, 11, 12}) {
    image.SetByte(a, 0xA0);
    image.SetChanged(a, true);
  }
  int numbered = 0;
  // The callback runs before the packet is queued, so an exception on the second call leaves just
  // the packet of cell 10. The text is thrown in the ANSI code page, as the rest of the program
  // expects from an exception.
  device->OnRequestNumber = [&](uint64_t) -> int32_t {
    if (++numbered == 2) throw platform::Exception(platform::Utf8ToAnsi("нет места"));
    return numbered;
  };
  // Building the device and its image may already have logged something; only what the write
  // itself reports should be counted.
  owner.Log.clear();
  device->WriteConfiguration(3);
  EXPECT_EQ(Packets(), (std::vector<Packet>{{5, 6, 0, 9, 10, 0xA0}}));
  // Two calls and no third: neither cell 12 nor the reset asked for a number after the failure.
  EXPECT_EQ(numbered, 2);
  const std::string text = "Ошибка записи конфигурационных параметров: нет места";
  ASSERT_EQ(owner.Log.size(), 1u);
  // The monitor's log holds ANSI text and is converted before comparing, while the client's
  // message below is already UTF-8. Both carry the same prefix followed by the exception's own
  // text.
  EXPECT_EQ(platform::AnsiToUtf8(owner.Log[0]), text);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, text);
  EXPECT_EQ(messages[0].Operation, "WriteConfiguration");
  EXPECT_EQ(messages[0].Tag, 3u);
  EXPECT_EQ(messages[0].Kind, 1);
  EXPECT_EQ(messages[0].ID, 0);
}

TEST_F(ConfigTransfersTest, KeyListReading) {
  // A 62/40 answer of 6 bytes on a type-34 reader: capacity 90, ten keys
  // asked for as numbers 0..9 with items 1..10.
  auto device = Described({34, 101, 63, 1, ""});
  ReadImage(*device, true);
  ASSERT_NE(device->Configuration()->KeyList(), nullptr);
  device->KeyListAnswer(testing::Bytes({5, 6, 62, 40, 10, 0}), 8);
  EXPECT_EQ(device->Configuration()->MaxKeyCount(), 90u);
  EXPECT_EQ(device->Configuration()->KeyList()->GetCount(), 10u);
  const std::vector<Packet> packets = Packets();
  const std::vector<TRequestPtr> requests = Requests(*device);
  ASSERT_EQ(packets.size(), 10u);
  // Numbers on the wire start at 0 and items at 1, so key k travels as byte k but is reported as
  // step k + 1. Mixing the two shifts every key by one.
  for (uint8_t k = 0; k < 10; ++k) {
    EXPECT_EQ(packets[k], (Packet{5, 7, 0, 29, 0, k, 0}));
    EXPECT_EQ(requests[k]->Item, k + 1);
    EXPECT_EQ(requests[k]->Operation, 4);
  }

  // An empty list ends the reading at once.
  int completed = 0;
  device->OnKeyListComplete = [&](TRSDevice*, int32_t value, uint64_t tag) {
    EXPECT_EQ(value, 1);
    EXPECT_EQ(tag, 9u);
    ++completed;
  };
  // Without this the ten key requests above would still be listed and the check for no packets
  // would fail.
  ForgetRequests(*device);
  // This longer answer carries the count 0 in its first pair of bytes and the capacity 90 in the
  // second. With nothing to ask for, the completion is called from within this very call.
  device->KeyListAnswer(testing::Bytes({5, 8, 62, 40, 0, 0, 90, 0}), 9);
  EXPECT_TRUE(Packets().empty());
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(device->Configuration()->Operation(), 2);

  // Answer 10: the count cells are read first (cells 0 and 0 on this
  // type), low byte then high byte; then the keys.
  ForgetRequests(*device);
  device->KeyListAnswer(testing::Bytes({5, 6, 10, 0, 0, 0}), 9);
  // Both count cells are cell 0 on this type, so the two packets are identical and only their
  // order tells the low byte's record from the high byte's.
  EXPECT_EQ(Packets(), (std::vector<Packet>{{5, 6, 0, 5, 0, 0}, {5, 6, 0, 5, 0, 0}}));
  ASSERT_EQ(Requests(*device).size(), 2u);
  const TRequestPtr low = Requests(*device)[0], high = Requests(*device)[1];
  // Only the sent frames are cleared. The two records are about to be answered, so the device must
  // not forget them here.
  lines.Line(1).SentFrames.clear();
  // The count is put together as 3 + 0 * 256 = 3, and three key requests follow once both halves
  // have arrived.
  low->OnValue(3, 9);
  high->OnValue(0, 9);
  EXPECT_EQ(device->Configuration()->KeyList()->GetCount(), 3u);
  EXPECT_EQ(Packets().size(), 3u);
}

TEST_F(ConfigTransfersTest, AKeyListReadThroughItsAnswers) {
  auto device = Described({34, 101, 63, 1, ""});
  ReadImage(*device, true);
  ASSERT_TRUE(device->ReadKeyList(6));
  ASSERT_EQ(Packets(), (std::vector<Packet>{{5, 6, 0, 63, 40, 0}}));
  // The action is copied, not referenced, because the next step empties the list it sits in.
  TRSActionRecord action = device->Actions()[0];
  ForgetRequests(*device);
  // The size answer goes to the second callback, which asks for the keys.
  device->ProcessRawAnswer(action, nullptr, testing::Bytes({5, 6, 62, 40, 2, 0}));
  EXPECT_EQ(Packets(), (std::vector<Packet>{{5, 7, 0, 29, 0, 0, 0}, {5, 7, 0, 29, 0, 1, 0}}));
  EXPECT_EQ(device->Configuration()->KeyList()->GetCount(), 2u);
  // The tag given to ReadKeyList reaches the key requests through the size answer, so the client
  // can recognise its own read at every stage.
  EXPECT_EQ(Requests(*device)[1]->Tag, 6u);
}

// A key read's steps, progress and end as the device reports them, in order.
void RecordKeyRead(TRSDevice& device, std::vector<std::string>& events) {
  // The callbacks hold a reference to `events`, so the vector must outlive the device. The tests
  // keep to this by declaring it first.
  device.OnKeyProgress = [&events](TRSDevice*, int32_t percent, uint64_t tag) {
    events.push_back("progress " + std::to_string(percent) + " tag " + std::to_string(tag));
  };
  device.OnKeyListComplete = [&events](TRSDevice*, int32_t value, uint64_t tag) {
    events.push_back("end " + std::to_string(value) + " tag " + std::to_string(tag));
  };
  device.OnConfigAnswer = [&events](TRequestRecord* r, int32_t, const std::string&, TRSDevice*) {
    events.push_back("step " + std::to_string(r->Item));
  };
}

std::unique_ptr<TRSDevice> ConfigTransfersTest::StartKeyRead(std::vector<std::string>& events,
                                                             TRSActionRecord& size) {
  auto device = Described({16, 105, 8191, 64, ""});
  ReadImage(*device, true);
  RecordKeyRead(*device, events);
  // ASSERT_ macros return without a value and cannot be used in a function that returns a device.
  // The check is therefore a soft one, and the callers assert on size.PacketID before they go on.
  EXPECT_TRUE(device->ReadKeyList(6));
  if (!device->Actions().empty()) size = device->Actions()[0];
  ForgetRequests(*device);
  return device;
}

TEST_F(ConfigTransfersTest, AKeyReadReportsItsProgressAndItsEnd) {
  std::vector<std::string> events;
  TRSActionRecord size;
  auto device = StartKeyRead(events, size);
  ASSERT_NE(size.PacketID, 0);
  device->ProcessRawAnswer(size, nullptr, testing::Bytes({5, 6, 62, 40, 4, 0}));
  std::vector<TRSActionRecord> keys;
  // A PacketID of 0 marks an entry that is not waiting for an answer, so only the key requests
  // still open are collected.
  for (const TRSActionRecord& a : device->Actions())
    if (a.PacketID != 0) keys.push_back(a);
  // Packet numbers grow in the order of asking, so after sorting keys[0] belongs to the first key
  // whatever order Actions() keeps.
  std::sort(keys.begin(), keys.end(),
            [](const auto& a, const auto& b) { return a.PacketID < b.PacketID; });
  ASSERT_EQ(keys.size(), 4u);
  // The size answer is not a step of its own: progress is counted over the four keys alone.
  EXPECT_TRUE(events.empty());

  // A key, an answer too short to read, no answer at all, a key dropped:
  // each one a quarter, and the end after the last step.
  const std::string key =
      testing::Bytes({5,    21, 30, 1,  0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6,
                      0x5A, 0,  3,  10, 1,    26,   20,   6,    27,   0});
  device->ProcessRawAnswer(keys[0], nullptr, key);
  device->ProcessRawAnswer(keys[1], nullptr, testing::Bytes({5, 5, 30, 1, 0}));
  device->ProcessMissingRawAnswer(*std::get_if<TRequestPtr>(&keys[2].CallerValue), true);
  device->ProcessRawAnswer(keys[3], nullptr, testing::Bytes({5, 6, 30, 0, 0, 0}));
  // Each outcome adds 100 / 4 = 25 percent, whether or not a key was obtained. The step is told
  // before its progress, and the end comes only after 100.
  EXPECT_EQ(events, (std::vector<std::string>{"step 1", "progress 25 tag 6", "step 2",
                                              "progress 50 tag 6", "step 3", "progress 75 tag 6",
                                              "step 4", "progress 100 tag 6", "end 1 tag 6"}));
  EXPECT_EQ(device->Configuration()->Operation(), 2);
  // The code is shown with its bytes reversed: the answer carries 01 A1 B2 C3 D4 E5 F6 5A and the
  // text starts with 5A.
  EXPECT_EQ(device->Configuration()->KeyList()->GetKey(1)->GetCodeHexStr(), "5AF6E5D4C3B2A101");
  // Only the dropped key leaves the list, so 4 - 1 = 3. The short and the missing answers keep
  // their places.
  EXPECT_EQ(device->Configuration()->KeyList()->GetCount(), 3u);
  // Only the missing answer told the client.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Operation, "ReadConfigurationDevice");

  // A late repetition after the end counts for nothing.
  events.clear();
  device->ProcessRawAnswer(keys[0], nullptr, key);
  EXPECT_EQ(events, (std::vector<std::string>{"step 1"}));

  // The line refuses the first key: the read ends there, once, unfinished.
  events.clear();
  messages.clear();
  // Answering the saved size request again starts a second read, this time on a line that takes
  // nothing. The first refusal gives step 1 and end 0, with no progress in between.
  lines.Line(1).Accept = false;
  device->ProcessRawAnswer(size, nullptr, testing::Bytes({5, 6, 62, 40, 4, 0}));
  EXPECT_EQ(events, (std::vector<std::string>{"step 1", "end 0 tag 6"}));
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ConfigTransfersTest, AKeyRefusedByTheLineEndsTheReadUnfinished) {
  // Four keys to read; the line takes `accepted` of them and refuses the
  // next. The keys after it are never asked, the read ends at once with 0,
  // and the answers of the keys already queued end nothing again.
  for (const std::size_t accepted : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(accepted);
    // The limit set by the previous round would also refuse the size request, so it is lifted
    // before StartKeyRead and lowered again only for the keys.
    lines.Line(1).AcceptCount = std::numeric_limits<std::size_t>::max();
    std::vector<std::string> events;
    TRSActionRecord size;
    auto device = StartKeyRead(events, size);
    ASSERT_NE(size.PacketID, 0);
    messages.clear();
    lines.Line(1).AcceptCount = accepted;
    device->ProcessRawAnswer(size, nullptr, testing::Bytes({5, 6, 62, 40, 4, 0}));
    // The recording line also keeps the frame it refuses. With one key accepted there are two
    // packets, and key 3 is never tried.
    EXPECT_EQ(Packets().size(), accepted + 1);
    const std::string refused = "step " + std::to_string(accepted + 1);
    EXPECT_EQ(events, (std::vector<std::string>{refused, "end 0 tag 6"}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Operation, "ReadConfigurationDevice");
    EXPECT_FALSE(device->Configuration()->KeyReadInProgress());

    events.clear();
    for (const TRSActionRecord& a : device->Actions())
      if (a.PacketID != 0)
        device->ProcessRawAnswer(a, nullptr, testing::Bytes({5, 6, 30, 0, 0, 0}));
    std::vector<std::string> steps;
    // With three keys accepted the late answers give steps 1, 2 and 3 but no progress and no
    // second end; with none accepted the list stays empty.
    for (std::size_t k = 1; k <= accepted; ++k) steps.push_back("step " + std::to_string(k));
    EXPECT_EQ(events, steps);
  }
}

TEST_F(ConfigTransfersTest, DeleteKeys) {
  struct Case {
    testing::TDescribedModel model;
    std::vector<Packet> packets;
  };
  // For the first three models the keys are deleted by writing 0 to two neighbouring cells, whose
  // addresses depend on type and version. Version 300 of type 4 uses a single command instead.
  const Case cases[] = {
      {{16, 110, 8191, 16, ""}, {{5, 7, 0, 9, 46, 0, 0}, {5, 7, 0, 9, 47, 0, 0}}},
      {{4, 150, 8191, 16, ""}, {{5, 7, 0, 9, 33, 0, 0}, {5, 7, 0, 9, 34, 0, 0}}},
      {{4, 201, 8191, 16, ""}, {{5, 7, 0, 9, 6, 0, 0}, {5, 7, 0, 9, 7, 0, 0}}},
      {{4, 300, 8191, 16, ""}, {{5, 7, 0, 61, 40, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model.Type * 1000 + c.model.Version);
    auto device = Described(c.model);
    ReadImage(*device, true);
    int answered = 0;
    ASSERT_TRUE(device->DeleteKeys(
        [&](TRequestRecord*, int32_t, const std::string&, TRSDevice*) { ++answered; }, 4));
    std::vector<Packet> expected = c.packets;
    expected.push_back({5, 6, 0, 23, 0, 0});
    EXPECT_EQ(Packets(), expected);
    // The local list is emptied as soon as the requests are queued, without waiting for the device
    // to confirm.
    EXPECT_EQ(device->Configuration()->KeyList()->GetCount(), 0u);
    for (const TRequestPtr& r : Requests(*device))
      if (r) r->OnAnswer(r.get(), 0, "", device.get());
    // The caller's handler is attached to the two cell writes only. Answering the reset, or the
    // single command of version 300, does not reach it.
    EXPECT_EQ(answered, static_cast<int>(c.packets.size() == 2 ? 2 : 0));
  }
}

TEST_F(ConfigTransfersTest, ARefusedRequestEndsTheReadWithOneMessage) {
  auto device = Described({9, 130, 63, 1, ""});
  RecordingLine& line = lines.Line(1);
  line.Accept = false;
  int answered = 0;
  device->OnConfigAnswer = [&](TRequestRecord*, int32_t, const std::string& text, TRSDevice*) {
    EXPECT_TRUE(text.empty());
    ++answered;
  };
  // The description has 64 cells, yet the first refusal stops the plan. Going on would repeat the
  // same message for each remaining cell.
  EXPECT_FALSE(device->StartReadConfiguration(130, 0, 0, 12));
  EXPECT_EQ(line.SentFrames.size(), 1u);  // the first one, refused
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, "Не удалось произвести чтение из прибора  1.0.5 ");
  EXPECT_EQ(messages[0].Operation, "ReadConfigurationDevice");
  EXPECT_EQ(messages[0].Tag, 12u);
  EXPECT_EQ(answered, 1);
  // Nothing may be left waiting for an answer after the refusal: the list is empty or holds only
  // entries without a packet number.
  EXPECT_TRUE(device->Actions().empty() ||
              std::all_of(device->Actions().begin(), device->Actions().end(),
                          [](const TRSActionRecord& a) { return a.PacketID == 0; }));
}

TEST_F(ConfigTransfersTest, CentralPanelLookups) {
  struct Case {
    std::vector<int> outputs;
    int32_t lastFree;
    bool consecutive;
  };
  // Outputs 126 and 127 give 126 - 1 = 125, and outputs 126 and 120 give 120 - 1 = 119, so the
  // lowest output counts whatever the order of adding. For outputs 5 and 6 that would be 4, below
  // loop 8, which is in a partition, and the result is -1.
  const Case cases[] = {
      {{126, 127}, 125, true},
      {{5, 6}, -1, true},
      {{}, 8, true},
      {{126, 120}, 119, false},
  };
  for (const Case& c : cases) {
    // The partition is declared before the device so that it is destroyed after it; the loop holds
    // a pointer to it.
    testing::RecordingPartition partition;
    auto device = Device(-1, testing::kTransferAddress);
    for (int n = 1; n <= 8; ++n) device->AddZone(3, n, testing::kTransferAddress | n);
    for (int n : c.outputs) device->AddZone(9, n, testing::kTransferAddress | n);
    // GetLoop takes an index, not a number: index 7 is the eighth loop added, number 8.
    device->GetLoop(7)->Partitions.AddObject(&partition);
    EXPECT_EQ(device->GetLastFreeLoopNumber(), c.lastFree);
    EXPECT_EQ(device->AreOutputsConsecutive(), c.consecutive);
  }
}

}  // namespace
}  // namespace kes::model
