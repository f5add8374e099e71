// Doors: the binding's readers, outputs and zones, the return to rest after
// a pass-like state, the zones' numbers, door commands through the readers
// and the door's script members.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "tests/access/AccessHome.h"

namespace kes::access {
namespace {

using namespace platform::literals;
using testing::Address;
using testing::RecordingLine;
using V = std::vector<uint8_t>;

// Drives a door through its binding, the object that holds its entry and exit readers, its two
// zones and its outputs. The tests fill the binding first, then watch what the door derives from
// it: the state it falls back to after some ticks, a zone number, the frames its readers send,
// script answers, and whether readers and outputs belong together. Sent frames are read back from
// a recording line, and bound objects are destroyed early to see the binding drop them.
class DoorsTest : public ::testing::Test, protected testing::AccessHome {};

TEST_F(DoorsTest, TheBindingListsEachReaderOnceAndForgetsTheDead) {
  TAccessPoint door;
  TControlKeys& binding = *door.GetControlKeys();
  auto reader = std::make_unique<TReaders>();
  TReaders other;
  binding.AddReader(1, reader.get());
  // Adding the same reader again under 0 leaves one entry reader, while 2 puts it on the exit side
  // as well. Direction 7 adds the other reader to neither side.
  binding.AddReader(0, reader.get());
  binding.AddReader(2, reader.get());
  binding.AddReader(7, &other);
  EXPECT_EQ(binding.GetEntryReaderCount(), 1);
  EXPECT_EQ(binding.GetExitReaderCount(), 1);
  // An index past the last reader answers null instead of raising.
  EXPECT_EQ(binding.GetEntryReader(1), nullptr);
  // One removal takes the reader off both sides, so the two counts sum to 0.
  binding.RemoveReader(reader.get());
  EXPECT_EQ(binding.GetEntryReaderCount() + binding.GetExitReaderCount(), 0);

  auto zone = testing::Zone(4);
  model::TRSOutKey output;
  binding.AddReader(2, reader.get());
  binding.SetZone1(zone.get());
  binding.SetZone2(zone.get());  // one object in two fields
  binding.SetInKey(&output);
  // Clearing the first field must not end the binding's watch on the zone, because the second
  // field still points to it. The reset of the zone below has to turn Zone2 to null.
  binding.SetZone1(nullptr);
  reader.reset();
  zone.reset();
  EXPECT_EQ(binding.GetExitReaderCount(), 0);
  EXPECT_EQ(binding.Zone2(), nullptr);
  EXPECT_EQ(binding.InKey(), &output);
  binding.Clear();
  EXPECT_EQ(binding.InKey(), nullptr);
}

TEST_F(DoorsTest, APassLikeStateReturnsToRestAfterFiveTicks) {
  auto device = Controller(4, 200, Address(1, 0, 5, 0));
  model::TRSOutKey* output = device->GetOutput(0);
  ASSERT_NE(output, nullptr);
  output->ApplyState(9, false, platform::Now(), 0);
  TAccessPoint door, bare;
  door.GetControlKeys()->SetInKey(output);
  // The result is dropped on purpose: a door has no binding until this is called, and this door
  // should have a binding without outputs.
  bare.GetControlKeys();

  door.SetDoorState(28);
  bare.SetDoorState(28);
  // Four ticks are one short of the limit, so the pass-like state must still stand afterwards.
  for (int i = 0; i < 4; ++i) door.TimerTick(), bare.TimerTick();
  EXPECT_EQ(door.State, 28);
  door.TimerTick();
  bare.TimerTick();
  EXPECT_EQ(door.State, 256);
  EXPECT_EQ(door.HoldTicks, 0);
  EXPECT_EQ(bare.State, 28);  // no outputs: it stays

  // A new pass-like state starts the count again.
  door.SetDoorState(28);
  door.TimerTick();
  door.TimerTick();
  door.SetDoorState(26);
  // Two ticks had already gone by in state 28. Had the count run on, the door would have left
  // state 26 on the third of these ticks; it is still there after the fourth and leaves on the
  // fifth.
  for (int i = 0; i < 4; ++i) door.TimerTick();
  EXPECT_EQ(door.State, 26);
  door.TimerTick();
  EXPECT_EQ(door.State, 256);

  // An output without connection leaves the door unknown.
  output->ApplyState(250, false, platform::Now(), 0);
  door.SetDoorState(28);
  for (int i = 0; i < 5; ++i) door.TimerTick();
  EXPECT_EQ(door.State, 250);
  door.SetDoorState(30);
  EXPECT_EQ(door.HoldTicks, 0);
  door.GetControlKeys()->Clear();
}

TEST_F(DoorsTest, ZoneNumbersByDirection) {
  TAccessPoint door;
  EXPECT_EQ(door.GetZoneNumber(1), 0xFFFF);  // no binding
  auto one = testing::Zone(11), two = testing::Zone(22);
  door.GetControlKeys()->SetZone1(one.get());
  door.GetControlKeys()->SetZone2(two.get());
  // Direction 0 counts as entry, like 1. Anything outside 0 to 2 answers 0xFFFF, the same number
  // as a door without a binding.
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 11}, {1, 11}, {2, 22}, {3, 0xFFFF}, {-1, 0xFFFF}};
  for (const auto& [direction, number] : cases)
    EXPECT_EQ(door.GetZoneNumber(direction), number) << direction;
  // A destroyed zone reads as no zone, so the number goes from 22 to 0xFFFF.
  two.reset();
  EXPECT_EQ(door.GetZoneNumber(2), 0xFFFF);
}

TEST_F(DoorsTest, CommandsGoToTheReadersOfTheDirection) {
  RecordingLine& line = Line(1);
  auto device = Controller(16, 200, Address(1, 0, 5, 0));
  TReaders* entry = ReaderOf(*device, 0);
  TReaders* exit = ReaderOf(*device, 1);
  ASSERT_NE(exit, nullptr);
  // In state 30 the readers accept a command; the end of the test shows state 250 refusing one.
  entry->SetReaderState(30);
  exit->SetReaderState(30);
  TAccessPoint door;
  EXPECT_EQ(door.SendDoorCommand(1, 0, 0, 0, 0, -1, nullptr), nullptr);  // no binding
  door.GetControlKeys()->AddReader(1, entry);
  door.GetControlKeys()->AddReader(2, exit);
  TMark blocking;
  // The key carries door command 5 from bit 17 of its config. The exit case passes command 0, yet
  // 5 is what goes out.
  blocking.SetConfig(5 << 17);
  blocking.Code = V(8, 0xAA);

  struct Case {
    int32_t direction, command;
    TMark* key;
    TReaders* acting;
    // The second byte is the frame's length: 6 without a key, 15 when the key's eight code bytes
    // follow. The fifth is the command, 7 in the first case.
    V bytes;
  } const cases[] = {
      {1, 7, nullptr, entry, {5, 6, 0, 35, 7, 1}},
      {0, 0, nullptr, entry, {5, 6, 0, 35, 0, 1}},
      // The key's door command wins; the exit side gets flag 0.
      {2,
       0,
       &blocking,
       exit,
       {5, 15, 0, 35, 5, 2, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {3, 0, nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    // Frames pile up on the line, so each case starts with none and is compared with its own.
    line.SentFrames.clear();
    EXPECT_EQ(door.SendDoorCommand(c.direction, c.command, 1, 6, 3, 8, c.key), c.acting);
    EXPECT_EQ(Commands(line, 1128), c.acting ? std::vector<V>{c.bytes} : std::vector<V>{});
    // Direction 3 has no reader to act, so there are no reader fields to check.
    if (!c.acting) continue;
    // An accepted command leaves its sender on the reader: MasterID takes the sixth argument,
    // CompID the fifth. The key is stored as well, and a null key is stored as null.
    EXPECT_EQ(c.acting->MasterID, 8);
    EXPECT_EQ(c.acting->CompID, 3);
    EXPECT_TRUE(c.acting->CommandPass);
    EXPECT_EQ(c.acting->LastKey(), c.key);
    EXPECT_EQ(c.acting->KeyFromEmployee, c.key != nullptr);
  }
  // A reader that refuses is not updated.
  exit->SetReaderState(250);
  // The exit case above left 8 here, the same value the next call passes. Without this reset an
  // unwanted update would go unnoticed.
  exit->MasterID = 0;
  EXPECT_EQ(door.SendDoorCommand(2, 0, 0, 0, 3, 8, nullptr), nullptr);
  EXPECT_EQ(exit->MasterID, 0);
  door.GetControlKeys()->Clear();
}

TEST_F(DoorsTest, ScriptCommandsNeedTheDirectionTextAsWritten) {
  RecordingLine& line = Line(1);
  auto device = Controller(16, 200, Address(1, 0, 5, 0));
  TReaders* exit = ReaderOf(*device, 1);
  exit->SetReaderState(30);
  TAccessPoint door;
  door.GetControlKeys()->AddReader(2, exit);
  // Member names match in either case, as the lower-case row shows, but the direction text does
  // not. A missing argument or a number sends nothing either.
  struct Case {
    std::string member;
    std::vector<std::string> args;  // empty: no argument
    bool number;                    // the argument is a number
    size_t sent;
  } const cases[] = {
      {std::string("ВХОД/ВЫХОД"_w), {}, false, 0},
      {std::string("ОТКРЫТЬ"_w), {std::string("ВХОД/ВЫХОД"_w)}, false, 0},  // only exit readers
      {std::string("ОТКРЫТЬ"_w), {std::string("ВЫХОД"_w)}, false, 1},
      {std::string("открыть"_w), {std::string("ВЫХОД"_w)}, false, 1},
      {std::string("ЗАПРЕТИТЬ"_w), {std::string("выход"_w)}, false, 0},
      {std::string("ВОССТАНОВИТЬ"_w), {}, false, 0},
      {std::string("ПРЕДОСТАВИТЬ"_w), {"2"}, true, 0},
  };
  for (const Case& c : cases) {
    line.SentFrames.clear();
    script::TCoreProcArgList args;
    for (const std::string& a : c.args) {
      if (c.number)
        args.Add().SetNumber(std::stoi(a));
      else
        args.Add().SetString(a);
    }
    script::TCoreProcRetValueList results;
    const bool handled = door.ScriptClassMember(c.member, args, results);
    // A command member counts as handled even when it sends nothing; the direction text used as a
    // member name does not.
    EXPECT_EQ(handled, c.member != std::string("ВХОД/ВЫХОД"_w));
    EXPECT_EQ(results.Count(), 0);
    EXPECT_EQ(Commands(line, 1128).size(), c.sent) << c.member;
  }

  // The object and value members.
  auto zone = testing::Zone(3);
  door.GetControlKeys()->SetZone2(zone.get());
  door.SetDoorState(28);
  // A missing reader or zone still answers one cell, an empty one. Just the exit side is bound
  // here, so the entry members show that case.
  struct Member {
    std::string name;
    script::TObjectWithScriptSupport* object;  // nil: an empty or a value cell
    uint8_t tag;
  } const members[] = {
      {std::string("СЧИТЫВАТЕЛЬНАВХОД"_w), nullptr, script::dtEmpty},
      {std::string("СЧИТЫВАТЕЛЬНАВЫХОД"_w), exit, script::dtObject},
      {std::string("ЗОНАНАВХОД"_w), nullptr, script::dtEmpty},
      {std::string("ЗОНАНАВЫХОД"_w), zone.get(), script::dtObject},
      {std::string("ЗНАЧЕНИЕСОСТОЯНИЯ"_w), nullptr, script::dtNumber},
      {std::string("РЕЖИМ"_w), nullptr, script::dtString},
  };
  for (const Member& m : members) {
    script::TCoreProcArgList args;
    script::TCoreProcRetValueList results;
    ASSERT_TRUE(door.ScriptClassMember(m.name, args, results)) << m.name;
    ASSERT_EQ(results.Count(), 1);
    EXPECT_EQ(results[0].Tag, m.tag) << m.name;
    if (m.object) {
      EXPECT_EQ(results[0].Object, m.object);
    }
  }
  script::TCoreProcArgList args;
  script::TCoreProcRetValueList results;
  door.ScriptClassMember("ЗНАЧЕНИЕСОСТОЯНИЯ"_w, args, results);
  EXPECT_EQ(results[0].Number, 28);
  door.GetControlKeys()->Clear();
}

TEST_F(DoorsTest, ReadersMatchTheirOutputs) {
  auto lock = Controller(4, 200, Address(1, 0, 5, 0));
  TAccessPoint door;
  TControlKeys& binding = *door.GetControlKeys();
  // With neither a reader nor an output bound there is no match.
  EXPECT_FALSE(door.EntryReaderMatchesOutput());
  TReaders* entry = ReaderOf(*lock, 0);
  binding.AddReader(1, entry);
  binding.SetInKey(lock->GetOutput(0));  // element 1, as the reader
  EXPECT_TRUE(door.EntryReaderMatchesOutput());
  binding.SetInKey(lock->GetOutput(1));  // element 2 on type 4
  EXPECT_FALSE(door.EntryReaderMatchesOutput());

  // Exit: an output of element 1 on a device not of type 4 matches a reader
  // of element 2 anywhere; on type 4 an element other than 1 never does.
  auto other = Controller(16, 200, Address(1, 0, 6, 0));
  auto third = Controller(16, 200, Address(1, 0, 7, 0));
  TReaders* far = ReaderOf(*other, 1);
  // The exit rule below depends on this reader being element 2, so the test stops if the device
  // numbers its readers otherwise.
  ASSERT_EQ(model::AddressElement(far->RSAddress), 2);
  binding.AddReader(2, far);
  binding.SetOutKey(third->GetOutput(0));
  EXPECT_TRUE(door.ExitReaderMatchesOutput());
  binding.SetOutKey(lock->GetOutput(1));
  EXPECT_FALSE(door.ExitReaderMatchesOutput());
  // Element 2 needs the very address; other elements the same device.
  binding.RemoveReader(far);
  // Reader element 1 and output element 2 share a device, but the element 2 output wants a reader
  // at its own address. Adding that reader below makes the match, so one fitting reader among
  // several is enough.
  binding.AddReader(2, ReaderOf(*third, 0));
  binding.SetOutKey(third->GetOutput(1));
  EXPECT_FALSE(door.ExitReaderMatchesOutput());
  binding.AddReader(2, ReaderOf(*third, 1));
  EXPECT_TRUE(door.ExitReaderMatchesOutput());
  // This reader is element 2 and would match an element 1 output from anywhere. With it gone, the
  // match below rests on the remaining reader being on the output's device.
  binding.RemoveReader(ReaderOf(*third, 1));
  binding.SetOutKey(third->GetOutput(0));
  EXPECT_TRUE(door.ExitReaderMatchesOutput());
  // Same element as before but on another device, where no bound reader sits.
  binding.SetOutKey(other->GetOutput(1));
  EXPECT_FALSE(door.ExitReaderMatchesOutput());
  binding.Clear();
}

}  // namespace
}  // namespace kes::access
