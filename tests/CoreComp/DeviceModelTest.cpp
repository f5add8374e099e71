// The simulated devices apart from any line: one request in, what the device
// does with it out.
#include <gtest/gtest.h>

#include "CoreComp/Crc8.h"
#include "tests/CoreComp/FramePrint.h"
#include "tools/rs485sim/DeviceModel.h"

using kes::lines::TFrame;
using rs485sim::TDeviceModel;
using rs485sim::TMisbehaviour;

namespace {

TEST(DeviceModel, AnswersOnePlainFrameAsTheDeviceDoes) {
  TDeviceModel m;
  m.AddDevice(5, 9, 0x0102);
  m.QueueEvent(5, 4, {0x20, 3});
  struct Case {
    TFrame request;
    bool answered;
    TFrame payload;
  } cases[] = {
      {{5, 6, 0, 1, 0, 1}, true, {4, 0x20, 3}},           // the queued event
      {{5, 6, 0, 3, 0, 1}, false, {}},                    // confirmed: gone
      {{5, 6, 0, 1, 0, 1}, true, {2, 0, 0}},              // status
      {{5, 6, 0, 0x0D, 0, 0}, true, {0, 9, 0x02, 0x01}},  // type and version
      {{5, 6, 0, 0x11, 0x33, 0x33}, true, {0x12, 0x33, 0x33}},
      {{0, 6, 0, 0x20, 1, 2}, false, {}},  // broadcast
      {{6, 6, 0, 1, 0, 1}, false, {}},     // nobody there
  };
  for (const auto& c : cases) {
    const auto r = m.AnswerPlain(c.request);
    EXPECT_EQ(r.answered, c.answered) << c.request.Hex();
    EXPECT_EQ(r.payload, c.payload) << c.request.Hex();
  }
  EXPECT_EQ(m.Key(5), 0x33);
  EXPECT_EQ(m.Confirmations(5), 1);
}

TEST(DeviceModel, APowerSupplyAnswersItsMeasuredTextsAndGroupValues) {
  TDeviceModel m;
  m.AddDevice(6, 33, 102);
  m.SetZone(6, 2, 77);
  m.SetZoneText(6, 1, {'1', '2', 0x82});
  m.SetGroupValue(6, 7, 7, {0x34, 0x12});
  m.SetGroupValue(6, 14, 5, {'T', 'e', 'C', 't'});
  struct Case {
    TFrame request;
    TFrame payload;
  } cases[] = {
      {{6, 6, 0, 57, 1, 10}, {58, 10, '1', '2', 0x82}},           // the text
      {{6, 6, 0, 57, 2, 10}, {58, 10, 77}},                       // no text: the value
      {{6, 6, 0, 57, 2, 4}, {58, 4, 77}},                         // the value
      {{6, 8, 0, 87, 7, 0, 2, 3}, {88, 7, 0, 7, 2, 0x34, 0x12}},  // an integer
      {{6, 8, 0, 87, 14, 5, 0, 0}, {88, 14, 0, 5, 4, 'T', 'e', 'C', 't'}},
      {{6, 8, 0, 87, 13, 5, 0, 0}, {88, 13, 0, 5, 0}},  // nothing set
  };
  for (const auto& c : cases) {
    const auto r = m.AnswerPlain(c.request);
    EXPECT_TRUE(r.answered) << c.request.Hex();
    EXPECT_EQ(r.payload, c.payload) << c.request.Hex();
  }
}

TEST(DeviceModel, OffTheWireItDeciphersAnswersUnderTheRequestsKeyAndSpoils) {
  TDeviceModel m;
  m.AddDevice(3, 4, 1);
  // A ciphered request the device has no key for goes unanswered.
  EXPECT_FALSE(m.Handle(Sealed({0x83, 6, 0x10, 1, 0, 1})).answer);
  m.SetKey(3, 0x5A);
  const uint8_t c = 0x5A ^ 0x10;
  const auto r = m.Handle(
      Sealed({0x83, 6, 0x10, static_cast<uint8_t>(1 ^ c), c, static_cast<uint8_t>(1 ^ c)}));
  EXPECT_TRUE(r.request.ciphered);
  EXPECT_EQ(r.request.plain, (TFrame{3, 6, 0x10, 1, 0, 1}));
  ASSERT_TRUE(r.answer);
  EXPECT_EQ(*r.answer, Sealed({0x83, 5, static_cast<uint8_t>(2 ^ c), c, c}));
  m.Misbehave(3, TMisbehaviour::BadCrc, 1);
  const auto bad = m.Handle(Sealed({3, 6, 0, 1, 0, 1}));
  ASSERT_TRUE(bad.answer);
  EXPECT_NE(*bad.answer, Sealed({3, 5, 2, 0, 0}));
  EXPECT_EQ(*m.Handle(Sealed({3, 6, 0, 1, 0, 1})).answer, Sealed({3, 5, 2, 0, 0}));
}

TEST(DeviceModel, AMemoryImageAnswersCellAndBlockReadsAndTheQueries) {
  TDeviceModel m;
  m.AddDevice(5, 4, 104);
  // Without an image the reads get the paired answer.
  EXPECT_EQ(m.AnswerPlain({5, 8, 0, 67, 0, 0, 0, 2}).payload, (TFrame{68, 0, 0}));
  std::vector<uint8_t> image(300);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  m.SetMemory(5, image, 0x0102);
  struct Case {
    TFrame request;
    TFrame payload;
  } cases[] = {
      {{5, 6, 0, 5, 3, 0}, {6, 3, 21}},                 // cell 3
      {{5, 6, 0, 5, 0x2C, 1}, {6, 0x2C, 0}},            // cell 300: past the end
      {{5, 8, 0, 67, 1, 0, 0, 3}, {68, 3, 7, 14, 21}},  // block of 3 from 1
      {{5, 8, 0, 67, 0x2A, 1, 0, 5}, {68, 2, uint8_t(298 * 7), uint8_t(299 * 7)}},  // cut short
      {{5, 8, 0, 67, 0, 0, 1, 5}, {68, 0, 0}},         // from 65536: nothing
      {{5, 6, 0, 63, 41, 0}, {62, 41, 104, 0, 0, 0}},  // version
      {{5, 6, 0, 63, 40, 0}, {62, 40, 2, 1}},          // key count
      {{5, 6, 0, 63, 7, 0}, {62, 0, 0}},               // another query
  };
  for (const auto& c : cases)
    EXPECT_EQ(m.AnswerPlain(c.request).payload, c.payload) << c.request.Hex();
  // A block is never longer than an answer frame holds.
  std::vector<uint8_t> big(1000, 1);
  m.SetMemory(5, big);
  EXPECT_EQ(m.AnswerPlain({5, 8, 0, 67, 0, 0, 0, 255}).payload.Length(), TFrame::kMaxLength - 3);
  // A configured answer still wins.
  m.SetAnswer(5, 63, 62, {41, 9, 9});
  EXPECT_EQ(m.AnswerPlain({5, 6, 0, 63, 41, 0}).payload, (TFrame{62, 41, 9, 9}));
}

// A key memory of three places, its count kept in image cells 46 and 47:
// writes keep the record under its number or the first free place, reads
// give it back, the count follows the highest key; a full memory refuses.
TEST(DeviceModel, AKeyMemoryKeepsWrittenKeysAndAnswersTheirReads) {
  TDeviceModel m;
  m.AddDevice(5, 16, 110);
  // Without a key memory a key write gets the paired answer.
  EXPECT_EQ(m.AnswerPlain({5, 9, 0, 0x25, 0x25, 0xFF, 0xFF, 1, 2}).payload, (TFrame{38, 0, 0}));
  m.SetMemory(5, std::vector<uint8_t>(64, 0));
  m.SetKeyMemory(5, 3, 46);
  struct Case {
    const char* name;
    TFrame request;
    TFrame payload;
  } cases[] = {
      {"a new key", {5, 10, 0, 0x25, 0x25, 0xFF, 0xFF, 1, 2, 3}, {38, 1, 1, 0}},
      {"key 3", {5, 10, 0, 0x25, 0x25, 3, 0, 7, 8, 9}, {38, 1, 3, 0}},
      {"another new key: place 2", {5, 9, 0, 0x25, 0x25, 0xFF, 0xFF, 4, 5}, {38, 1, 2, 0}},
      {"key 2 rewritten", {5, 9, 0, 0x25, 0x25, 2, 0, 6, 6}, {38, 1, 2, 0}},
      {"full", {5, 9, 0, 0x25, 0x25, 0xFF, 0xFF, 4, 5}, {38, 4, 0, 0}},
      {"beyond the places", {5, 9, 0, 0x25, 0x25, 4, 0, 4, 5}, {38, 4, 4, 0}},
      {"read key 3", {5, 7, 0, 29, 0, 3, 0}, {30, 1, 7, 8, 9}},
      {"read key 2", {5, 7, 0, 29, 0, 2, 0}, {30, 1, 6, 6}},
      {"read an empty place", {5, 7, 0, 29, 0, 9, 0}, {30, 0, 0}},
      {"the count", {5, 6, 0, 63, 40, 0}, {62, 40, 3, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(m.AnswerPlain(c.request).payload, c.payload) << c.name << " " << c.request.Hex();
  const auto keys = m.Keys(5);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.at(1), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(keys.at(2), (std::vector<uint8_t>{6, 6}));
  EXPECT_EQ(m.Memory(5)[46], 3);
  EXPECT_EQ(m.Memory(5)[47], 0);
  // A configured answer still wins.
  m.SetAnswer(5, 29, 30, {0});
  EXPECT_EQ(m.AnswerPlain({5, 7, 0, 29, 0, 3, 0}).payload, (TFrame{30, 0, 0}));
}

TEST(DeviceModel, CellAndBlockWritesStayInTheMemoryImage) {
  TDeviceModel m;
  m.AddDevice(5, 0, 210);
  // Without an image a write is only answered.
  EXPECT_EQ(m.AnswerPlain({5, 6, 0, 9, 1, 77}).payload, (TFrame{6, 0, 0}));
  EXPECT_TRUE(m.Memory(5).empty());
  m.SetMemory(5, std::vector<uint8_t>(0x10100, 0xAA));
  struct Case {
    const char* name;
    TFrame request;
    TFrame payload;
  } cases[] = {
      {"a cell of the first 256", {5, 6, 0, 9, 3, 11}, {6, 3, 11}},
      {"a cell past 255", {5, 7, 0, 9, 0x2C, 1, 12}, {6, 0x2C, 12}},
      {"a block across 256", {5, 10, 0, 65, 0xFF, 0, 0, 21, 22, 23}, {66, 3, 0}},
      {"a block above 65535", {5, 9, 0, 65, 0xFC, 0, 1, 31, 32}, {66, 2, 0}},
      {"a block cut by the image's end", {5, 10, 0, 65, 0xFF, 0, 1, 41, 42, 43}, {66, 3, 0}},
      {"a block without cells", {5, 7, 0, 65, 9, 0, 0}, {66, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(m.AnswerPlain(c.request).payload, c.payload) << c.name;
  std::vector<uint8_t> expected(0x10100, 0xAA);
  expected[3] = 11;
  expected[0x12C] = 12;
  expected[0xFF] = 21;
  expected[0x100] = 22;
  expected[0x101] = 23;
  expected[0x100FC] = 31;
  expected[0x100FD] = 32;
  expected[0x100FF] = 41;
  EXPECT_EQ(m.Memory(5), expected);
  // The longest block: 255 bytes and the check byte, more than a TFrame
  // holds, so the check byte comes beside the frame.
  TFrame longest{5, 255, 0, 65, 0, 2, 0};
  for (int i = 0; i < 248; ++i) longest.Append(static_cast<uint8_t>(i + 1));
  ASSERT_EQ(longest.Length(), TFrame::kMaxLength);
  const rs485sim::TWireReply reply =
      m.Handle(longest, kes::lines::Crc8Direct(longest.Data(), longest.Length()));
  ASSERT_TRUE(reply.answer.has_value());
  EXPECT_EQ((*reply.answer)[2], 66);
  EXPECT_EQ((*reply.answer)[3], 248);
  for (int i = 0; i < 248; ++i) expected[0x200 + i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(m.Memory(5), expected);
  // What was written is what the reads answer.
  EXPECT_EQ(m.AnswerPlain({5, 8, 0, 67, 0xFF, 0, 0, 3}).payload, (TFrame{68, 3, 21, 22, 23}));
}

}  // namespace
