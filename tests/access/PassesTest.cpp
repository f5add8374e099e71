// Passes that wait for confirmation: what a right's start waits for, the
// expiry with its refusal, confirmation over linked keys, the partition
// wait's refusal while one runs, the pass packet, and a reader that dies
// during the wait.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "tests/access/AccessHome.h"

namespace kes::access {
namespace {

using testing::Address;
using testing::RecordingLine;
using V = std::vector<uint8_t>;

// Holds one key with its own level, so a test needs to add only a controller, a reader and a
// target. The key is declared after the level and is therefore destroyed before it.
class PassesTest : public ::testing::Test, protected testing::AccessHome {
 protected:
  // Level 9 is the own level that the tests expect in OwnLevelID and that another key can name as
  // its confirmer. The eight code bytes reappear in ThePassPacket.
  PassesTest() {
    level.SetID(9);
    key.SetID(1);
    key.Code = {1, 2, 3, 4, 5, 6, 7, 8};
    key.SetAccessLevel(&level);
  }
  // Several tests return with a wait still running. The wait is dropped here while the key, its
  // level and the base class are all still alive, since a destructor's body runs before members
  // and bases are destroyed.
  ~PassesTest() override { key.ClearPendingPass(); }
  TGroupAccess level;
  TMark key;
};

// The two confirm values are level IDs: a right with confirm 5 is satisfied by a key whose level
// has ID 5. Flag value 1 makes the wait one for the additional code.
TAccessPointRight DoorRight(TAccessPoint* door, int32_t confirm, int32_t confirm2, int32_t flags) {
  TAccessPointRight r;
  r.Door = door;
  r.Direction = 1;
  r.ConfirmID = confirm;
  r.ConfirmID2 = confirm2;
  r.Flags = flags;
  return r;
}

// Checks how the right and the key together choose the awaited kind. Confirm 5 alone gives 1, and
// 5 with 6 gives 3. Flag 1 gives 4 even when the second confirm is 6. With nothing in the right, a
// key that has an additional code still waits, as 1 with the code outstanding; without one no wait
// starts.
TEST_F(PassesTest, WhatAWaitAwaits) {
  auto device = Controller(4, 200, Address(1, 0, 5, 0));
  TReaders* reader = ReaderOf(*device);
  TAccessPoint door;
  struct Case {
    int32_t confirm, confirm2, flags;
    bool additionalCode, started;
    uint8_t awaiting, codeOutstanding;
  } const cases[] = {
      {5, 0, 0, false, true, 1, 0}, {0, 0, 1, false, true, 4, 0}, {5, 6, 0, false, true, 3, 0},
      {0, 6, 1, false, true, 4, 0}, {0, 0, 0, true, true, 1, 1},  {0, 0, 0, false, false, 0, 0},
  };
  // The key isn't reset between rows, so each started row also shows that a new door wait
  // overwrites the previous one.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.confirm << "/" << c.confirm2 << "/" << c.flags);
    key.AdditionalCode = c.additionalCode ? V{9} : V{};
    // No row expects 0xFF, so an out parameter left unwritten fails the check, including in the
    // row where no wait starts.
    uint8_t awaiting = 0xFF;
    EXPECT_EQ(key.BeginPassConfirmation(DoorRight(&door, c.confirm, c.confirm2, c.flags), reader,
                                        awaiting, 0),
              c.started);
    EXPECT_EQ(awaiting, c.awaiting);
    const TPendingPass& pass = key.PendingPass;
    if (!c.started) continue;
    EXPECT_EQ(pass.Stage, 1);
    EXPECT_EQ(pass.Awaiting, c.awaiting);
    EXPECT_EQ(pass.CodeOutstanding, c.codeOutstanding);
    // A last argument of 0 in the begin call yields a wait of 20 ticks.
    EXPECT_EQ(pass.WaitTicks, 20);
    EXPECT_EQ(pass.OwnLevelID, 9);
    EXPECT_EQ(pass.Target, &door);
    EXPECT_EQ(pass.Reader, reader);
  }
  key.AdditionalCode.clear();
  // No reader, no wait.
  uint8_t awaiting = 1;
  // The out parameter enters as 1, so reading 0 afterwards proves that the refusal clears it.
  EXPECT_FALSE(key.BeginPassConfirmation(DoorRight(&door, 5, 0, 0), nullptr, awaiting, 0));
  EXPECT_EQ(awaiting, 0);
}

TEST_F(PassesTest, ADoorWaitExpiresWithItsRefusal) {
  RecordingLine& line = Line(1);
  auto device = Controller(4, 200, Address(1, 0, 5, 0));
  std::vector<int32_t> events;
  // Only the event code is kept. The lambda holds a reference to the local list, which must
  // outlive any event the device raises.
  device->OnAccessEvent = [&](int32_t code, uint8_t, TDateTime, script::TAbstractRSObj*,
                              script::TAbstractRSObj*, model::TDataInitiative*,
                              const model::TAccessDataContrl&, script::TAbstractRSObj**,
                              script::TAbstractRSObj*, bool, bool) { events.push_back(code); };
  TReaders* reader = ReaderOf(*device);
  TAccessPoint door;
  auto zone = testing::Zone(0x1234);
  door.GetControlKeys()->SetZone1(zone.get());
  uint8_t awaiting = 0;
  ASSERT_TRUE(key.BeginPassConfirmation(DoorRight(&door, 5, 0, 0), reader, awaiting, 0));
  // Nineteen of the 20 ticks leave 1 and send nothing; expiry belongs to the tick that reaches
  // zero.
  for (int i = 0; i < 19; ++i) key.PassWaitTick();
  EXPECT_EQ(key.PendingPass.WaitTicks, 1);
  EXPECT_TRUE(line.SentFrames.empty());
  key.PassWaitTick();
  EXPECT_EQ(Notices(line), (std::vector<int>{2, 2}));
  EXPECT_EQ(key.PendingPass.Stage, 0);
  EXPECT_EQ(key.PendingPass.Target, nullptr);
  EXPECT_EQ(key.PendingPass.WaitTicks, 0);
  // The refused pass reached the controller's own processing.
  EXPECT_NE(std::find(events.begin(), events.end(), 29), events.end());
  // A tick after the end must do nothing: the notice count stays at 2, so the refusal isn't sent
  // again.
  key.PassWaitTick();
  EXPECT_EQ(Notices(line).size(), 2u);

  // Waiting for the additional code, it ends silently.
  line.SentFrames.clear();
  // Both recorders are emptied, so the checks below speak only for the second wait.
  events.clear();
  ASSERT_TRUE(key.BeginPassConfirmation(DoorRight(&door, 0, 0, 1), reader, awaiting, 0));
  for (int i = 0; i < 20; ++i) key.PassWaitTick();
  EXPECT_TRUE(line.SentFrames.empty());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(key.PendingPass.Stage, 0);
  // Done while the zone is still alive: it was declared after the door, so it is destroyed before
  // the door at scope exit.
  door.GetControlKeys()->Clear();
}

TEST_F(PassesTest, AReaderThatDiesEndsTheWaitAtTheNextTick) {
  RecordingLine& line = Line(1);
  auto device = Controller(16, 200, Address(1, 0, 5, 0));
  // The test owns this reader, so it can be destroyed in mid-wait while the controller lives on.
  auto reader = std::make_unique<TReaders>(device.get());
  reader->SetAddress(Address(1, 0, 5, 1));
  TAccessPoint door;
  uint8_t awaiting = 0;
  ASSERT_TRUE(key.BeginPassConfirmation(DoorRight(&door, 5, 0, 0), reader.get(), awaiting, 0));
  for (int i = 0; i < 5; ++i) key.PassWaitTick();
  EXPECT_EQ(key.PendingPass.WaitTicks, 15);
  // Destruction only clears the pointer; the count stays at 20 - 5 = 15. The next tick finds no
  // reader and drops straight from 15 to 0, without the refusal frames of a normal expiry.
  reader.reset();
  EXPECT_EQ(key.PendingPass.Reader, nullptr);
  EXPECT_EQ(key.PendingPass.WaitTicks, 15);
  key.PassWaitTick();
  EXPECT_EQ(key.PendingPass.WaitTicks, 0);
  EXPECT_EQ(key.PendingPass.Stage, 0);
  EXPECT_EQ(key.PendingPass.Target, nullptr);
  EXPECT_TRUE(line.SentFrames.empty());
}

TEST_F(PassesTest, ConfirmationHoldsBothWaysAndLinkedCyclesEnd) {
  auto device = Controller(16, 200, Address(1, 0, 5, 0));
  TReaders* reader = ReaderOf(*device);
  TAccessPoint door;
  TGroupAccess five, six;
  five.SetID(5);
  six.SetID(6);
  TMark a, b, c, stranger;
  a.SetAccessLevel(&five);
  b.SetAccessLevel(&six);
  c.SetAccessLevel(&six);
  stranger.SetAccessLevel(&level);
  uint8_t awaiting = 0;
  // The key waits for level 5; a waits for the key's own level 9.
  ASSERT_TRUE(key.BeginPassConfirmation(DoorRight(&door, 5, 0, 0), reader, awaiting, 0));
  // Only one side has to await the other's level. The key awaits 5, which a has, and a awaits 9,
  // which the key has, so the answer is the same whichever is asked.
  ASSERT_TRUE(a.BeginPassConfirmation(DoorRight(&door, 9, 0, 0), reader, awaiting, 0));
  EXPECT_TRUE(key.IsConfirmedBy(&a));
  EXPECT_TRUE(a.IsConfirmedBy(&key));
  // The stranger's level is 9 and it has no wait of its own, so neither direction matches.
  EXPECT_FALSE(key.IsConfirmedBy(&stranger));
  EXPECT_FALSE(key.IsConfirmedBy(static_cast<const TMark*>(nullptr)));
  // A cycle of three linked keys: the walk visits each once.
  ASSERT_TRUE(b.BeginPassConfirmation(DoorRight(&door, 7, 0, 0), reader, awaiting, 0));
  // b awaits 7 and c awaits 8, levels that no key here has. A confirmation of b can thus come only
  // from the key's wait for 5, reached over b, c, key and back to b.
  ASSERT_TRUE(c.BeginPassConfirmation(DoorRight(&door, 8, 0, 0), reader, awaiting, 0));
  b.SetLinkedKey(1, &c);
  c.SetLinkedKey(1, &key);
  key.SetLinkedKey(1, &b);
  EXPECT_FALSE(b.IsConfirmedBy(&stranger));
  // Through its links b is confirmed by a key of level 5.
  EXPECT_TRUE(b.IsConfirmedBy(&a));
  // The wait update and the reset walk the cycle once as well.
  EXPECT_TRUE(b.UpdatePassWait(3));
  // The new count reaches the linked keys too, replacing their 20.
  EXPECT_EQ(key.PendingPass.WaitTicks, 3);
  EXPECT_EQ(c.PendingPass.WaitTicks, 3);
  // Resetting one key ends the waits of the whole ring and cuts its links.
  b.ResetPassConfirmation();
  for (const TMark* k : {&b, &c, &key}) {
    EXPECT_EQ(k->PendingPass.Stage, 0);
    EXPECT_EQ(k->PendingPass.LinkedKey1, nullptr);
  }
  // With no wait left there is nothing to update. The unlinked a kept its 20 throughout.
  EXPECT_FALSE(b.UpdatePassWait(3));
  EXPECT_EQ(a.PendingPass.WaitTicks, 20);
  a.ResetPassConfirmation();
  // A confirming key that dies leaves the record.
  ASSERT_TRUE(key.BeginPassConfirmation(DoorRight(&door, 5, 0, 0), reader, awaiting, 0));
  {
    // The inner scope destroys this key while the link to it is still set.
    TMark brief;
    key.SetLinkedKey(2, &brief);
  }
  EXPECT_EQ(key.PendingPass.LinkedKey2, nullptr);
  // A key without a level of its own is confirmed by anyone.
  TMark bare;
  ASSERT_TRUE(bare.BeginPassConfirmation(DoorRight(&door, 5, 0, 0), reader, awaiting, 0));
  // The stranger's level 9 isn't the awaited 5, so the missing level alone decides this.
  EXPECT_TRUE(bare.IsConfirmedBy(&stranger));
  bare.ResetPassConfirmation();
}

TEST_F(PassesTest, APartitionWaitIsRefusedWhileOneRuns) {
  auto device = Controller(16, 200, Address(1, 0, 5, 0));
  TReaders* reader = ReaderOf(*device);
  TRSrazdel partition, other;
  TAuthoritiesObj right{&partition, 2, nullptr, 0, 0, 5, 0, 0};
  uint8_t awaiting = 0;
  ASSERT_TRUE(key.BeginPassConfirmationStage2(right, reader, awaiting, 0, 2));
  EXPECT_EQ(key.PendingPass.Stage, 2);
  EXPECT_EQ(key.PendingPass.Direction, 2);
  // One tick brings the count to 19, which tells a wait left alone from one restarted at 20.
  key.PassWaitTick();
  const TAuthoritiesObj second{&other, 1, nullptr, 0, 0, 6, 0, 0};
  // The second right names another partition, so the target shows whether the refused call changed
  // the record.
  EXPECT_FALSE(key.BeginPassConfirmationStage2(second, reader, awaiting, 0, 1));
  EXPECT_EQ(awaiting, 0);
  EXPECT_EQ(key.PendingPass.Target, &partition);
  EXPECT_EQ(key.PendingPass.WaitTicks, 19);
  // A door pass replaces it.
  TAccessPoint door;
  // Unlike a second partition wait, a door wait takes over the running one and starts again at 20.
  ASSERT_TRUE(key.BeginPassConfirmation(DoorRight(&door, 5, 0, 0), reader, awaiting, 0));
  EXPECT_EQ(key.PendingPass.Target, &door);
  EXPECT_EQ(key.PendingPass.WaitTicks, 20);
}

TEST_F(PassesTest, ThePassPacket) {
  auto q2 = Controller(16, 200, Address(1, 0, 5, 0));
  auto q4 = Controller(4, 200, Address(1, 0, 6, 0));
  TRSrazdel partition;
  partition.SetGIndex(3);
  const TAuthoritiesObj right{&partition, 1, nullptr, 0, 0, 5, 0, 0};
  EXPECT_TRUE(key.BuildPassPacket(0, 0, ReaderOf(*q2)).empty());  // no wait
  uint8_t awaiting = 0;
  ASSERT_TRUE(key.BeginPassConfirmationStage2(right, ReaderOf(*q2), awaiting, 0, 1));
  const auto bytes = [](const std::string& s) { return V(s.begin(), s.end()); };
  // The state bytes come from the partition itself, built for the same reader as the packet, so
  // the test pins down only what the packet puts around them.
  const std::string state = partition.BuildStateData(ReaderOf(*q2));
  // The second argument leads the packet. For this controller the first argument, 0x11, adds no
  // part of its own.
  V expected{0x42};
  for (char ch : state) expected.push_back(static_cast<uint8_t>(ch));
  for (uint8_t b : {0x10, 0x02, 0xA0, 0x00}) expected.push_back(b);
  EXPECT_EQ(bytes(key.BuildPassPacket(0x11, 0x42, ReaderOf(*q2))), expected);

  const std::string other = key.BuildPassPacket(0x11, 0x42, ReaderOf(*q4));
  const std::string fourState = partition.BuildStateData(ReaderOf(*q4));
  // For this controller more parts follow the state, each a mark, a length and its data: 0x0E, 1,
  // then the first argument 0x11; 0x07, 8, then the key's eight code bytes. The closing four bytes
  // match the other packet's.
  V tail{0x0D, 0x01, 2, 0x0E, 0x01, 0x11, 0x07, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x10, 0x02, 0xA0, 0};
  V expectedOther{0x42};
  for (char ch : fourState) expectedOther.push_back(static_cast<uint8_t>(ch));
  expectedOther.insert(expectedOther.end(), tail.begin(), tail.end());
  EXPECT_EQ(bytes(other), expectedOther);
  // A door pass has no packet.
  TAccessPoint door;
  ASSERT_TRUE(key.BeginPassConfirmation(DoorRight(&door, 5, 0, 0), ReaderOf(*q4), awaiting, 0));
  // A wait is running here, so the empty result comes from its door target, not from a missing
  // wait as above.
  EXPECT_TRUE(key.BuildPassPacket(ReaderOf(*q4)).empty());
}

TEST_F(PassesTest, AKeypadShowsTheWait) {
  RecordingLine& line = Line(1);
  auto keypad = Controller(7, 100, Address(1, 0, 5, 0));
  TAccessPoint door;
  uint8_t awaiting = 0;
  // Starting the wait sends the notice by itself; no tick is run.
  ASSERT_TRUE(key.BeginPassConfirmation(DoorRight(&door, 5, 0, 0), ReaderOf(*keypad), awaiting, 0));
  // A text notice (kind 12) as a raw packet, the text in the keypad's code
  // page.
  const std::string oem = platform::AnsiToCp866(std::string(platform::Utf8ToAnsi("Ждите...")));
  // The second byte is the length of the whole packet: five leading bytes plus the text. Eight
  // characters at one byte each in code page 866 give 13.
  V expected{5, static_cast<uint8_t>(oem.size() + 5), 0, 43, 12};
  expected.insert(expected.end(), oem.begin(), oem.end());
  EXPECT_EQ(Commands(line, 1148), std::vector<V>{expected});
}

}  // namespace
}  // namespace kes::access
