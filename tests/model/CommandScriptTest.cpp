// Command scripts from the document turned into device frames, and the
// translated events sent to a device, on a recording line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/base/ElementItems.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"
#include "script/TypeElement.h"
#include "tests/model/RSObjectsSupport.h"
#include "tests/model/RecordingLines.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;
using testing::Address;

// Makes an owning string, so the result of the _w literals can be stored in tables and vectors and
// compared with TextList.
std::string S(std::string_view text) {
  return std::string(text);
}

class CommandScriptFixture : public ::testing::Test, protected testing::RSObjectsHome {
 protected:
  // An object of the kind on line 1, device 5, its names loaded.
  std::unique_ptr<TRSCoreKesObj> Make(int32_t kind, uint8_t panel = 0, uint8_t element = 0) {
    // The panel picks the framing the tests expect: 0 gives a direct frame (address, total length,
    // 0, command, data), and 3 gives a frame through the console with a route and neither the
    // length nor the 0.
    auto object = std::make_unique<TRSCoreKesObj>(kind);
    object->SetSession(&lines);
    object->SetAddress(Address(1, panel, 5, element));
    object->AfterConstruction();
    return object;
  }
  // The member called with numbers and texts; the frames queued.
  std::vector<TFrame> Call(TRSCoreKesObj& object, std::string_view name,
                           const std::vector<script::TASMDataItem>& args) {
    script::TCoreProcArgList list;
    for (const auto& a : args) list.Add(a);
    script::TCoreProcRetValueList results;
    // Clearing first means the returned frames belong to this call alone. SentFrames itself stays
    // filled afterwards, so a test can still look at the Route, which the returned frames do not
    // carry.
    line.SentFrames.clear();
    object.ExecuteScriptCommand(nullptr, name, list, results, {});
    std::vector<TFrame> frames;
    for (const auto& s : line.SentFrames) frames.push_back(s.Frame);
    return frames;
  }
  static script::TASMDataItem Text(const std::string& text) {
    script::TASMDataItem cell;
    cell.SetString(text);
    return cell;
  }
  static script::TASMDataItem Num(int64_t n) {
    script::TASMDataItem cell;
    cell.SetNumber(n);
    return cell;
  }
  // The head holds the fixed bytes and the tail adds text, one byte per char. The cast keeps
  // letters above 0x7F as their byte values where char is signed.
  static TFrame Bytes(std::initializer_list<uint8_t> head, const std::string& tail = "") {
    TFrame frame(head);
    for (char c : tail) frame.Append(static_cast<uint8_t>(c));
    return frame;
  }

  testing::RecordingLines lines;
  // A reference into lines, so it must be declared after it: members are initialised in the order
  // of declaration.
  testing::RecordingLine& line = lines.Line(1);
};

TEST_F(CommandScriptFixture, CommandsFromTheDocument) {
  auto device = Make(4);
  EXPECT_EQ(device->TextList,
            (std::vector<std::string>{S("ВКЛСИРЕНУ"_w), S("ПАУЗА"_w), S("РЕЖИМ"_w), S("МНОГО"_w)}));
  const std::string fire = S("Пожар"_w);
  // In a direct frame the second byte counts the whole frame, itself included: 5, 7, 0, 50, 7, 12,
  // 0 is seven bytes. Seconds travel as eighths in two bytes: 1.5 * 8 = 12, and 40 * 8 = 320 =
  // 0x0140, sent as 0x40, 0x01. The ties are 0.0625 * 8 = 0.5, which gives 0, and 0.1875 * 8 =
  // 1.5, which gives 2. An unmatched enumeration text goes out in its own bytes, without the CP866
  // conversion that the text command applies.
  const struct {
    const char* Case;
    std::string Name;
    std::vector<script::TASMDataItem> Args;
    TFrame Frame;
  } kCases[] = {
      {"a text command: a blank, then the text in CP866",
       S("вклсирену"_w),
       {Text(fire)},
       Bytes({5, 11, 0, 43, 12, 0x20}, platform::AnsiToCp866(fire))},
      {"seconds as eighths", S("ПАУЗА"_w), {Num(5), Text("1.5")}, Bytes({5, 7, 0, 50, 7, 12, 0})},
      {"a comma as the decimal mark",
       S("ПАУЗА"_w),
       {Num(5), Text("1,5")},
       Bytes({5, 7, 0, 50, 7, 12, 0})},
      {"a half eighth rounds to even (0)",
       S("ПАУЗА"_w),
       {Num(5), Text("0.0625")},
       Bytes({5, 7, 0, 50, 7, 0, 0})},
      {"a half eighth rounds to even (2)",
       S("ПАУЗА"_w),
       {Num(5), Text("0.1875")},
       Bytes({5, 7, 0, 50, 7, 2, 0})},
      {"two bytes, low first",
       S("ПАУЗА"_w),
       {Num(5), Text("40")},
       Bytes({5, 7, 0, 50, 7, 0x40, 0x01})},
      {"an enumeration by name, any case",
       S("РЕЖИМ"_w),
       {Text(S("ночь"_w))},
       Bytes({5, 7, 0, 51, 1, 3, 4})},
      {"no such entry: the script's own text",
       S("РЕЖИМ"_w),
       {Text(S("ВЕЧЕР"_w))},
       Bytes({5, 10, 0, 51, 1}, S("ВЕЧЕР"_w))},
      {"no such entry: the script's own number",
       S("РЕЖИМ"_w),
       {Num(7)},
       Bytes({5, 6, 0, 51, 1, 7})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Case);
    const auto frames = Call(*device, c.Name, c.Args);
    // Fatal on purpose: the next lines index the first frame, which must exist.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], c.Frame) << frames[0].Hex();
    EXPECT_FALSE(line.SentFrames[0].Route);
  }
  // Through a central panel: no length byte, the console route.
  auto console = Make(4, 3);
  const auto frames = Call(*console, S("ПАУЗА"_w), {Num(5), Text("1.5")});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], Bytes({5, 50, 7, 12, 0}));
  ASSERT_TRUE(line.SentFrames[0].Route);
  EXPECT_EQ(line.SentFrames[0].Route->Panel, 3);
}

TEST_F(CommandScriptFixture, BadCallsAndDocuments) {
  auto device = Make(4);
  EXPECT_THROW(Call(*device, S("МНОГО"_w), {}), platform::ERangeError);  // 9 parameters
  // Eight is the most the sender takes, so nine arguments are refused even for a command that
  // declares fewer.
  std::vector<script::TASMDataItem> nine(9, Num(1));
  EXPECT_THROW(Call(*device, S("ПАУЗА"_w), nine), platform::ERangeError);
  // The refusal comes before anything is queued, so no partial command reaches the line.
  EXPECT_TRUE(line.SentFrames.empty());

  const struct {
    const char* Case;
    const char* Counts;
    bool Range, Convert;
  } kCounts[] = {
      {"above a byte", "256", true, false},
      {"negative", "-1", true, false},
      {"not decimal", "two", false, true},
      {"the most the sender takes", "8", false, false},
  };
  for (const auto& c : kCounts) {
    SCOPED_TRACE(c.Case);
    // The device was made before this document is written and still has to find X in it, so the
    // reading must use the document as it stands at the call.
    WriteDocument(std::string("<devices><device category_command=\"command_script\">"
                              "<commands counts=\"1\"><command name=\"X\" value=\"9.8\">"
                              "<parameters counts=\"") +
                  c.Counts + "\"/></command></commands></device></devices>");
    // A fresh record for each case, so that command bytes from the previous round cannot satisfy
    // the check below.
    TCommandRecord record;
    record.SectionTag = "devices";
    record.ElementTag = "device";
    record.ObjectType = 4;
    record.Name = "X";
    if (c.Range)
      EXPECT_THROW(device->ReadCommandScript(record), platform::ERangeError);
    else if (c.Convert)
      EXPECT_THROW(device->ReadCommandScript(record), platform::EConvertError);
    else
      EXPECT_TRUE(device->ReadCommandScript(record));
    // The command bytes read before the fault stay.
    EXPECT_EQ(record.CommandBytes, std::string("\x09\x08"));
  }
}

TEST_F(CommandScriptFixture, KindsAndTheRussianFallback) {
  // Only under the Russian names: found by the fallback, read by the
  // first reading.
  auto output = Make(9);
  EXPECT_EQ(output->TextList, std::vector<std::string>{S("ИМПУЛЬС"_w)});
  auto again = Make(9);  // the second object of the kind copies the list
  EXPECT_EQ(again->TextList, std::vector<std::string>{S("ИМПУЛЬС"_w)});
  const auto frames = Call(*output, S("ИМПУЛЬС"_w), {});
  ASSERT_EQ(frames.size(), 1u);
  // Without parameters the frame is just the four header bytes and the second command byte, hence
  // the length 5.
  EXPECT_EQ(frames[0], Bytes({5, 5, 0, 57, 3}));

  // Loops and partitions never find a command, though their names load.
  auto loop = Make(3);
  EXPECT_EQ(loop->TextList, std::vector<std::string>{S("ШЛЕЙФ"_w)});
  // The same loop object serves both rows: the search is steered by the tags and ObjectType in the
  // record, not by the kind of the object asked.
  for (const auto& [kind, section, element, name] :
       {std::tuple{3, "shleifs", "shleif", S("ШЛЕЙФ"_w)},
        std::tuple{2, "razdels", "razdel", S("РАЗДЕЛ"_w)}}) {
    SCOPED_TRACE(kind);
    TCommandRecord record;
    record.SectionTag = section;
    record.ElementTag = element;
    record.ObjectType = kind;
    record.Name = name;
    // True means only that the section was found. Whether a command was found shows in
    // CommandBytes, so a caller has to check both.
    EXPECT_TRUE(loop->ReadCommandScript(record));  // the section is there
    EXPECT_TRUE(record.CommandBytes.empty());
  }
  EXPECT_TRUE(Call(*loop, S("ШЛЕЙФ"_w), {}).empty());  // no command, no data: nothing
}

// Both routes stop at 255 bytes in all. A direct frame spends 4 on its header, leaving 251 for
// data; a console frame spends 2, leaving 253. One byte more is refused with false and nothing is
// queued.
TEST_F(CommandScriptFixture, FrameLengthLimits) {
  auto direct = Make(4);
  auto console = Make(4, 3);
  const struct {
    TRSCoreKesObj* Object;
    std::size_t DataBytes;
    bool Sent;
  } kCases[] = {
      {direct.get(), 251, true},
      {direct.get(), 252, false},
      {console.get(), 253, true},
      {console.get(), 254, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.DataBytes);
    line.SentFrames.clear();
    EXPECT_EQ(c.Object->SendScriptCommand(0x20, std::string(c.DataBytes, 'a')), c.Sent);
    ASSERT_EQ(line.SentFrames.size(), c.Sent ? 1u : 0u);
    if (c.Sent) {
      EXPECT_EQ(line.SentFrames[0].Frame.Length(), 255u);
      // Only the direct frame has its length at index 1; in a console frame that place holds the
      // command.
      if (c.Object == direct.get()) {
        EXPECT_EQ(line.SentFrames[0].Frame[1], 255);
      }
    }
  }
  // A long text keeps its length byte: only the data bytes are remapped.
  line.SentFrames.clear();
  // The total is 4 header bytes, the 12, the blank put in by the sender and 130 letters: 136. That
  // is above 0x7F, so a conversion run over the whole frame would risk changing the length byte as
  // well.
  const std::string text(130, static_cast<char>(0xC0));  // Cyrillic A
  EXPECT_TRUE(direct->SendScriptCommand(43, std::string(1, 12) + text));
  ASSERT_EQ(line.SentFrames.size(), 1u);
  const TFrame& frame = line.SentFrames[0].Frame;
  EXPECT_EQ(frame[1], 136);
  EXPECT_EQ(frame[5], 0x20);
  EXPECT_EQ(frame[6], 0x80);  // A in CP866
  // The text command with no data at all is refused.
  EXPECT_FALSE(direct->SendScriptCommand(43, ""));
}

// A device of a given type and version.
class TypedDevice : public TRSCoreKesObj {
 public:
  TypedDevice(int32_t type, int32_t version) : TRSCoreKesObj(4), type_(type), version_(version) {}
  int32_t DeviceTypeCode() const override { return type_; }
  int32_t DeviceVersion() const override { return version_; }

 private:
  int32_t type_, version_;
};

TEST_F(CommandScriptFixture, TransmitEvent) {
  // The frames below contain running numbers 1, 2, 3 and 4, so the counters must start from a
  // known state.
  ResetSequences();
  TypedDevice device(4, 100);
  device.SetSession(&lines);
  device.SetAddress(Address(1, 0, 5, 0));
  TRSCoreKesObj loop(3);
  loop.SetAddress(Address(1, 0, 5, 3));
  loop.SetParentDevice(&device);
  loop.Number = 17;
  testing::FakeMark key;
  key.SetID(5);
  // The person's number is reached in steps: loop.KeyID 5 selects the key with ID 5 in the
  // device's collection 6, and that key's owner supplies 0x0506. It appears in the second frame as
  // 6, 5, low byte first.
  TKesPersonal holderOfKey;
  holderOfKey.Number = 0x0506;
  key.SetOwner(&holderOfKey);
  script::TCoreCollection keys;
  keys.Grow(1);
  keys.SetItem(0, &key);
  device.SetOwnerCollection(6, &keys);
  loop.KeyID = 5;
  testing::RecordingPartition partition;
  partition.Number = 0x0102;
  loop.Partitions.AddObject(&partition);
  TKesPersonal identity;
  identity.SetID(0x0304);
  script::TEvent event;
  event.SetID(280);

  // The first frame has fixed places, with partition 0x0102 and identity 0x0304 low byte first.
  // The second is a run of tag, length, value: 1, 2, 6, 5 is the key holder, 3, 2, 17, 0 the
  // loop's number, 4, 1, 3 its element, 2, 2, 2, 1 the partition, and 11, 6 precedes the six bytes
  // of the time.
  device.TransmitEvent(&loop, &event, &loop, clock.now, &partition, &identity);
  ASSERT_EQ(line.SentFrames.size(), 2u);
  EXPECT_EQ(line.SentFrames[0].Frame,
            (TFrame{5, 15, 0, 0x31, 1, 241, 3, 5, 0x02, 0x01, 0x04, 0x03, 0, 0, 0}));
  // 16-bit number 1 equals the 8-bit one: drawn again.
  EXPECT_EQ(line.SentFrames[1].Frame,
            (TFrame{5, 31, 0, 0x49, 2, 0, 5, 241, 1, 2,  6,  5,  3,  2, 17, 0,
                    4, 1,  3, 2,    2, 2, 1, 11,  6, 10, 20, 30, 14, 5, 26}));

  // A partition as the subject, through a central panel; no subject.
  device.SetAddress(Address(1, 3, 5, 0));
  partition.MasterID = 0;
  line.SentFrames.clear();
  // The partition argument is null here, so tag 2 has to come from the subject itself. With no
  // subject either, only the time tag remains.
  device.TransmitEvent(&loop, &event, &partition, clock.now, nullptr, nullptr);
  device.TransmitEvent(&loop, &event, nullptr, clock.now, nullptr, nullptr);
  ASSERT_EQ(line.SentFrames.size(), 4u);
  EXPECT_EQ(line.SentFrames[1].Frame,
            (TFrame{5, 0x49, 3, 0, 5, 241, 2, 2, 2, 1, 11, 6, 10, 20, 30, 14, 5, 26}));
  ASSERT_TRUE(line.SentFrames[1].Route);
  EXPECT_EQ(line.SentFrames[3].Frame,
            (TFrame{5, 0x49, 4, 0, 5, 241, 11, 6, 10, 20, 30, 14, 5, 26}));

  // Type 8 above version 200 takes the tagged frame alone; no event, no line: nothing.
  for (const auto& [type, version, frames] :
       {std::tuple{8, 201, 1u}, std::tuple{8, 200, 2u}, std::tuple{9, 255, 2u}}) {
    SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(version));
    // The rows pin both conditions: version 200 is not yet above the limit, and type 9 gets both
    // frames even at version 255.
    TypedDevice typed(type, version);
    typed.SetSession(&lines);
    typed.SetAddress(Address(1, 0, 6, 0));
    line.SentFrames.clear();
    typed.TransmitEvent(&typed, &event, nullptr, clock.now, nullptr, nullptr);
    EXPECT_EQ(line.SentFrames.size(), frames);
    line.SentFrames.clear();
    typed.TransmitEvent(&typed, nullptr, nullptr, clock.now, nullptr, nullptr);
    EXPECT_TRUE(line.SentFrames.empty());
  }
  // No session is set, so the call has to return quietly; completing it is the whole check.
  TRSCoreKesObj lineless(4);
  lineless.TransmitEvent(&lineless, &event, nullptr, clock.now, nullptr, nullptr);

  // Only 280 and 281 are translated here; 282 and 0 pass through unchanged.
  const std::pair<int32_t, int32_t> kCodes[] = {{280, 241}, {281, 242}, {282, 282}, {0, 0}};
  for (const auto& [from, to] : kCodes) EXPECT_EQ(TRSCoreKesObj::MapTranslatedEventCode(from), to);
}

TEST_F(CommandScriptFixture, TheTransmitMember) {
  auto device = Make(4);
  script::TEvent event;
  event.SetID(281);
  // The member receives just a code and must look up the event. Only 281 is registered, so 280
  // yields a false flag and no frames.
  owner.Events[281] = &event;
  auto call = [&](int64_t code) {
    script::TCoreProcArgList args;
    args.Add().SetNumber(code);
    // The three arguments between the code and the time are left empty.
    args.Add();
    args.Add();
    args.Add();
    args.Add().SetReal(clock.now);
    script::TCoreProcRetValueList results;
    line.SentFrames.clear();
    device->ExecuteScriptCommand(nullptr, S("ТранслироватьСобытие"_w), args, results, {});
    // Checking the count first keeps a call that returned nothing from being indexed, and makes it
    // count as a failure.
    return results.Count() == 1 && results[0].Flag;
  };
  EXPECT_FALSE(call(280));
  EXPECT_TRUE(line.SentFrames.empty());
  EXPECT_TRUE(call(281));
  ASSERT_EQ(line.SentFrames.size(), 2u);
  // Index 7 is the event code in a direct tagged frame: 281 is sent as 242. The running numbers
  // are not compared, as the counters are not reset in this test.
  EXPECT_EQ(line.SentFrames[1].Frame[7], 242);
}

}  // namespace
}  // namespace kes::model
