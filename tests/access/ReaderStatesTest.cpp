// What a controller is told about a reader: the partitions and groups
// linked to it with their states, the doors linked to it opened for its
// last key (with the access events fed back after a state request), and
// the fallback notice; and the rights of an earlier key dropped by a
// state request that carries a key.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/access/AccessHome.h"

namespace kes::access {
namespace {

using testing::Address;
using testing::RecordingLine;
using V = std::vector<uint8_t>;

// Drives SendReaderStates on controllers of several types and versions and reads the outcome from
// a recording line. The tests link partitions, groups or doors to a reader, mostly give it a last
// key, make the call, then compare notices, door commands and fed-back events with expected bytes.
// Readers refer to keys and doors by plain pointers, so the last key is taken off again before the
// local key is destroyed. The closing test calls CollectPartitionState instead and looks at the
// rights the reader keeps.
constexpr uint8_t kNotice = model::cmd::kNoticeCommand;
constexpr int32_t kArmed = 24;

class ReaderStatesTest : public ::testing::Test, protected testing::AccessHome {
 protected:
  // The notices (protocol command 43) the line was given: kind, element
  // byte and data.
  static std::vector<V> Notices(const RecordingLine& line) {
    std::vector<V> notices;
    for (const auto& sent : line.SentFrames) {
      const V bytes = model::testing::ToBytes(sent.Frame);
      // Byte 3 holds the protocol command, and more than five bytes are required so that both kind
      // and element byte exist. The four leading bytes are cut off: a frame ending in 43, 2, 1 is
      // returned as {2, 1}. Buffered frames are not counted.
      if (!sent.Buffered && bytes.size() > 5 && bytes[3] == kNotice)
        notices.emplace_back(bytes.begin() + 4, bytes.end());
    }
    return notices;
  }
  static std::unique_ptr<TRSrazdel> Partition(int32_t number, int32_t state) {
    auto partition = std::make_unique<TRSrazdel>();
    partition->SetGIndex(number);
    partition->State = state;
    return partition;
  }
  static uint8_t ElementOf(const TReaders& reader) {
    return model::AddressElement(reader.RSAddress);
  }
};

TEST_F(ReaderStatesTest, AReaderWithoutRightsGetsOneFallbackNotice) {
  RecordingLine& line = Line(1);
  for (const bool withKey : {false, true}) {
    line.SentFrames.clear();
    auto device = Controller(4, 150, Address(1, 0, 5, 0));
    TReaders* reader = ReaderOf(*device);
    ASSERT_NE(reader, nullptr);
    TMark key;
    if (withKey) reader->SetLastKey(&key);
    device->SendReaderStates(reader, nullptr);
    EXPECT_EQ(Notices(line), (std::vector<V>{V{2, ElementOf(*reader)}})) << withKey;
    // The key is a local of this round and is destroyed before the device, so the reader lets go
    // of it here.
    reader->SetLastKey(nullptr);
  }
  // Nothing without a reader or a line.
  line.SentFrames.clear();
  auto device = Controller(4, 150, Address(1, 0, 5, 0));
  device->SendReaderStates(nullptr, nullptr);
  device->SetSession(nullptr);
  device->SendReaderStates(ReaderOf(*device), nullptr);
  EXPECT_TRUE(line.SentFrames.empty());
}

TEST_F(ReaderStatesTest, LinkedPartitionsAreToldWithTheirStates) {
  RecordingLine& line = Line(1);
  auto second = Partition(2, kArmed);
  auto first = Partition(1, model::TPartitionView::kDisarmed);
  auto group = std::make_unique<TRSGprazdel>();
  // The two bytes differ so that their order shows: 0x0103 appears in the last expected notice as
  // 3, 1, low byte first.
  group->SetGIndex(0x0103);
  group->State = 17;  // alarm-like, position 32
  const V extra{0xE1, 0xE2, 0xE3};
  // A kind-17 row reads: kind, element byte, number low byte first, position for the state, flags,
  // three extra bytes, zeros up to 14 bytes. Partition 2 is armed and linked with value 1, which
  // gives 2, 0, 16, 2. The flags are twice the link value: 3 becomes 6, 1 becomes 2 and 0 stays 0.
  struct Case {
    const char* what;
    int32_t type;
    bool key;
    uint8_t requestMode;
    std::vector<V> notices;  // with the reader's element byte standing for 0xEE
  } const cases[] = {
      // Ordered by number: the cursor is on partition 1; flags 3 become 6.
      {"a kind-17 notice for the right under the cursor",
       4,
       true,
       0,
       {{17, 0xEE, 1, 0, 0, 6, 0xE1, 0xE2, 0xE3, 0, 0, 0, 0, 0}}},
      {"after a partition-state request, kind 13 with the request bytes",
       4,
       true,
       4,
       {{13, 1, 0, 0, 0x5A, 0xA5, 6}}},
      {"a type-13 device hears every right after the current one",
       13,
       true,
       0,
       {{17, 0xEE, 1, 0, 0, 6, 0xE1, 0xE2, 0xE3, 0, 0, 0, 0, 0},
        {17, 0xEE, 1, 0, 0, 6, 0xE1, 0xE2, 0xE3, 0, 0, 0, 0, 0},
        {17, 0xEE, 2, 0, 16, 2, 0xE1, 0xE2, 0xE3, 0, 0, 0, 0, 0},
        {17, 0xEE, 3, 1, 32, 0, 0xE1, 0xE2, 0xE3, 0, 0, 0, 0, 0}}},
      {"without a key, readers of other controllers get the fallback", 4, false, 0, {{2, 0xEE}}},
      {"readers of type 8 are told without a key",
       8,
       false,
       0,
       {{17, 0xEE, 1, 0, 0, 6, 0xE1, 0xE2, 0xE3, 0, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line.SentFrames.clear();
    auto device = Controller(c.type, 150, Address(1, 0, 5, 0));
    // Types without readers of their own get one.
    if (!ReaderOf(*device)) device->AddZone(model::otReader, 1, Address(1, 0, 5, 1));
    TReaders* reader = ReaderOf(*device);
    ASSERT_NE(reader, nullptr);
    // The links are made in the order 2, 0x0103, 1, while the notices are expected as 1, 2,
    // 0x0103, so the order cannot come from insertion.
    reader->SetLink(second.get(), 1);
    reader->SetLink(group.get(), 0);
    reader->SetLink(first.get(), 3);
    reader->ExtraData = extra;
    // The value 4 turns the kind-17 notice into kind 13, which carries RequestBytes in place of
    // the element byte and ExtraData.
    reader->LastRequestKind = c.requestMode;
    reader->RequestBytes = {0x5A, 0xA5};
    TMark key;
    if (c.key) reader->SetLastKey(&key);
    device->SendReaderStates(reader, nullptr);
    std::vector<V> want = c.notices;
    // The element byte is known only once the device exists, so the placeholder is replaced here.
    // The kind-13 row has 1 in that position and stays as written.
    for (V& notice : want)
      if (notice[1] == 0xEE) notice[1] = ElementOf(*reader);
    EXPECT_EQ(Notices(line), want);
    reader->SetLastKey(nullptr);
  }
}

TEST_F(ReaderStatesTest, LinkedDoorsOpenForTheLastKey) {
  RecordingLine& line = Line(1);
  auto zone = testing::Zone(0x0203);
  struct Case {
    const char* what;
    int32_t type, version;
    uint8_t requestMode;
    bool events;
  } const cases[] = {
      {"a door opened", 4, 150, 0, false},
      {"after a state request the access events are fed back", 4, 150, 4, true},
      {"new access controllers report their own passes", 4, 200, 4, false},
      {"so do controllers of type 16", 16, 150, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line.SentFrames.clear();
    line.Events.clear();
    auto device = Controller(c.type, c.version, Address(1, 0, 5, 0));
    TReaders* reader = ReaderOf(*device);
    ASSERT_NE(reader, nullptr);
    // SendDoorCommand refuses a reader in state 250, so a known state is set before any door is to
    // open.
    reader->SetReaderState(30);
    TAccessPoint door;
    door.SetGIndex(9);
    // Door and reader are tied in both directions: the door's control keys name the reader, and
    // SetLink below gives the reader its door.
    door.GetControlKeys()->AddReader(1, reader);
    door.GetControlKeys()->SetZone1(zone.get());
    reader->SetLink(&door, 1);
    reader->LastRequestKind = c.requestMode;
    TMark key;
    key.Code = {1, 2, 3, 4, 5, 6, 7, 8};
    reader->SetLastKey(&key);
    device->SendReaderStates(reader, nullptr);

    EXPECT_EQ(Commands(line, 1128).size(), 1u);
    EXPECT_EQ(Notices(line), (std::vector<V>{V{5, ElementOf(*reader)}}));
    if (c.events) {
      ASSERT_EQ(line.Events.size(), 2u);
      // The order matters: the event with code 28 is expected before the one with code 32, both
      // for the same key.
      const uint8_t codes[] = {28, 32};
      for (size_t i = 0; i < 2; ++i) {
        const V frame = model::testing::ToBytes(line.Events[i]);
        ASSERT_EQ(frame.size(), 22u);
        // The second byte equals the frame size of 22. After the key's eight bytes comes zone
        // 0x0203 as 3, 2, low byte first. The last six bytes are not compared.
        EXPECT_EQ(V(frame.begin(), frame.begin() + 16),
                  (V{5, 22, 4, codes[i], ElementOf(*reader), 0, 1, 2, 3, 4, 5, 6, 7, 8, 3, 2}));
      }
    } else {
      EXPECT_TRUE(line.Events.empty());
    }
    reader->SetLastKey(nullptr);
    door.GetControlKeys()->Clear();
  }
}

// A line whose fed-back events hand the reader another key, as the event
// processing they re-enter may do.
class KeyReplacingLines : public model::IRSLines {
 public:
  class Line : public RecordingLine {
   public:
    // The event is recorded first and the key swapped afterwards, while SendReaderStates is still
    // walking the doors. That makes the walk prove it looks at the last key again before the next
    // door.
    void NewEvent(const model::TFrame& frame) override {
      RecordingLine::NewEvent(frame);
      if (reader) reader->SetLastKey(replacement);
    }
    TReaders* reader = nullptr;
    TMark* replacement = nullptr;
  };
  // Only port 1 exists, the line number used in the device's address below; other numbers get
  // null.
  model::IRSLine* FindPortByNumber(int32_t com) override { return com == 1 ? &line : nullptr; }
  void BroadcastKeyZone(const std::string&, int, platform::TDateTime, uint8_t) override {}
  Line line;
};

TEST_F(ReaderStatesTest, NoDoorOpensForAKeyTheReaderNoLongerHolds) {
  KeyReplacingLines lines;
  auto device = Controller(4, 150, Address(1, 0, 5, 0));
  device->SetSession(&lines);
  TReaders* reader = ReaderOf(*device);
  ASSERT_NE(reader, nullptr);
  reader->SetReaderState(30);
  TAccessPoint first, second;
  for (TAccessPoint* door : {&first, &second}) {
    door->GetControlKeys()->AddReader(1, reader);
    reader->SetLink(door, 1);
  }
  TMark key, replacement;
  reader->SetLastKey(&key);
  reader->LastRequestKind = 4;
  lines.line.reader = reader;
  lines.line.replacement = &replacement;
  device->SendReaderStates(reader, nullptr);
  // The first door's events replaced the key: the second door stays shut.
  EXPECT_EQ(lines.line.Events.size(), 2u);
  EXPECT_EQ(Commands(lines.line, 1128).size(), 1u);
  // The hook is switched off before the key is removed, so a later event could not put the local
  // replacement back into the reader.
  lines.line.reader = nullptr;
  reader->SetLastKey(nullptr);
  for (TAccessPoint* door : {&first, &second}) door->GetControlKeys()->Clear();
}

TEST_F(ReaderStatesTest, AKeypadWithSeveralDoorsIsToldTheZoneOfTheCurrentOne) {
  RecordingLine& line = Line(1);
  auto device = Controller(7, 100, Address(1, 0, 5, 0));
  TReaders* reader = ReaderOf(*device);
  ASSERT_NE(reader, nullptr);
  auto zone = testing::Zone(0x0105);
  TAccessPoint near, far;
  near.SetGIndex(0x0201);
  far.SetGIndex(0x0302);
  near.GetControlKeys()->SetZone2(zone.get());
  reader->SetLink(&near, 2);
  reader->SetLink(&far, 1);
  TMark key;
  reader->SetLastKey(&key);
  device->SendReaderStates(reader, nullptr);
  // Kind 14 carries two numbers, low byte first: door 0x0201 as 1, 2 and zone 0x0105 as 5, 1. The
  // zone is the door's Zone2, matching link direction 2. With two doors linked, neither is opened.
  EXPECT_EQ(Notices(line), (std::vector<V>{V{14, 0x01, 0x02, 0x05, 0x01}}));
  EXPECT_TRUE(Commands(line, 1128).empty());
  reader->SetLastKey(nullptr);
  near.GetControlKeys()->Clear();
}

TEST_F(ReaderStatesTest, TheEmployeeNamedBecomesTheOwnerOfTheLastKey) {
  Line(1);
  auto device = Controller(4, 150, Address(1, 0, 5, 0));
  TReaders* reader = ReaderOf(*device);
  ASSERT_NE(reader, nullptr);
  TKesPersonal owner, named;
  owner.SetID(1);
  named.SetID(2);
  TMark key;
  key.SetOwner(&owner);
  reader->SetLastKey(&key);
  // No person named: the owner stays.
  device->SendReaderStates(reader, nullptr);
  EXPECT_EQ(key.Owner(), &owner);
  device->SendReaderStates(reader, &named);
  EXPECT_EQ(key.Owner(), &named);
  // The change of owner shows on both sides: the key leaves the first employee's list and joins
  // the second's, so it is never counted twice.
  EXPECT_EQ(owner.Keys->CountAssigned(), 0);
  EXPECT_EQ(named.Keys->CountAssigned(), 1);
  reader->SetLastKey(nullptr);
  key.SetOwner(nullptr);
}

TEST_F(ReaderStatesTest, AStateRequestWithAKeyDropsTheRightsOfAnEarlierKey) {
  Line(1);
  for (const bool withKey : {false, true}) {
    auto device = Controller(22, 150, Address(1, 0, 5, 0));
    TReaders* reader = ReaderOf(*device);
    ASSERT_NE(reader, nullptr);
    auto partition = Partition(4, kArmed);
    device->AddPartition(partition.get());
    model::TAuthoritiesObj right;
    right.Object = partition.get();
    model::TArrAuthoritiesObj earlier{right};
    reader->SetPartitionRights(earlier);
    bool handled = false, complete = false;
    model::TRSDevice::TNoticeCommand notice;
    // The 4 in the request is the partition's number, and the call returns that partition in both
    // rounds; only withKey decides whether the earlier grant survives.
    EXPECT_EQ(device->CollectPartitionState({7, 4, 0, 0, 0, 0}, withKey, handled, complete, notice,
                                            reader),
              partition.get());
    EXPECT_TRUE(handled && complete);
    EXPECT_EQ(reader->GrantedPartitionRights().size(), withKey ? 0u : 1u) << withKey;
    // The partition is destroyed before the device at the end of the round, so it is taken out of
    // the device first.
    device->RemovePartition(partition.get());
  }
}

}  // namespace
}  // namespace kes::access
