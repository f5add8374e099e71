// Frames and the direct protocol's CRC-8, against fixed vectors.
#include <gtest/gtest.h>

#include "CoreComp/Crc8.h"
#include "CoreComp/Frame.h"
#include "tests/CoreComp/FramePrint.h"

using namespace kes::lines;

namespace {

struct CrcCase {
  // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  TFrame frame;      // without the check byte
  uint8_t check;     // altered table
  uint8_t standard;  // Dallas/Maxim table
};
// GoogleTest finds this by argument-dependent lookup and shows the name instead of dumping the
// struct's bytes.
void PrintTo(const CrcCase& c, std::ostream* os) {
  *os << c.name;
}

class DirectCrc : public ::testing::TestWithParam<CrcCase> {};

TEST_P(DirectCrc, CheckByte) {
  const auto& c = GetParam();
  EXPECT_EQ(Crc8Direct(c.frame.Data(), c.frame.Length()), c.check) << c.frame.Hex();
  EXPECT_EQ(Crc8Maxim(c.frame.Data(), c.frame.Length()), c.standard) << c.frame.Hex();
}

// The two sums part once a frame reaches entry 249. PollTo33 ends on that entry's own values, 0xFC
// and 0xE8, so it gets there with its last byte; PollTo63 gets there earlier, and the later steps
// carry the difference on. The empty frame shows the start value 0.
INSTANTIATE_TEST_SUITE_P(
    Vectors, DirectCrc,
    ::testing::Values(CrcCase{"PollTo1", {0x01, 0x06, 0x00, 0x01, 0x00, 0x01}, 0x5E, 0x5E},
                      CrcCase{"ConfirmationTo1", {0x01, 0x06, 0x00, 0x03, 0x00, 0x01}, 0x11, 0x11},
                      // The altered entry 249 shows in the poll to address 33.
                      CrcCase{"PollTo33", {0x21, 0x06, 0x00, 0x01, 0x00, 0x01}, 0xFC, 0xE8},
                      CrcCase{"PollTo63", {0x3F, 0x06, 0x00, 0x01, 0x00, 0x01}, 0x96, 0xA0},
                      CrcCase{"Empty", {}, 0x00, 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Crc8Tables, DifferOnlyInEntry249) {
  for (int i = 0; i < 256; ++i) {
    if (i == 249) {
      EXPECT_EQ(kCrc8MaximTable[i], 0xE8);
      EXPECT_EQ(kCrc8DirectTable[i], 0xFC);
    } else {
      EXPECT_EQ(kCrc8MaximTable[i], kCrc8DirectTable[i]) << i;
    }
  }
  // Standard CRC-8/MAXIM check value of "123456789".
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The digits are a char list, not a string literal, so sizeof gives 9 with no terminating zero
  // in the sum.
  EXPECT_EQ(Crc8Maxim(digits, sizeof digits), 0xA1);
}

TEST(Frame, ReadingPastTheLengthGivesZeroNeverStaleBytes) {
  TFrame f{1, 2, 3, 4, 5, 6, 7, 8};
  f.Resize(3);
  EXPECT_EQ(f.Length(), 3u);
  EXPECT_EQ(f[2], 3);
  EXPECT_EQ(f[3], 0);
  EXPECT_EQ(f[200], 0);
  f.Resize(8);  // grown again: the cut bytes do not come back
  for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(f[i], 0) << i;
  f.Set(10, 0xAA);  // extends with zeros
  EXPECT_EQ(f.Length(), 11u);
  EXPECT_EQ(f[9], 0);
  EXPECT_EQ(f[10], 0xAA);
}

TEST(Frame, HoldsAtMost255Bytes) {
  uint8_t big[300];
  for (int i = 0; i < 300; ++i) big[i] = static_cast<uint8_t>(i);
  TFrame f(big, 300);
  EXPECT_EQ(f.Length(), 255u);
  // The first 255 bytes are kept and the tail is dropped.
  EXPECT_EQ(f[254], 254);
  EXPECT_FALSE(f.Append(1));
  // Index 255 is the first one out of range; such a Set is ignored and does not lengthen the
  // frame.
  f.Set(255, 9);
  f.Set(100000, 9);
  EXPECT_EQ(f.Length(), 255u);
  EXPECT_EQ(f[255], 0);
  f.Resize(1000);
  EXPECT_EQ(f.Length(), 255u);
  EXPECT_EQ(TFrame::FromString(std::string(400, 'x')).Length(), 255u);
}

TEST(Frame, HexAndEquality) {
  TFrame a{0x01, 0x06, 0xAB};
  EXPECT_EQ(a.Hex(), "01 06 AB");
  EXPECT_EQ(a, TFrame::FromString(std::string("\x01\x06\xAB", 3)));
  // A shorter frame with the same leading bytes is not equal. The round brackets keep the list's
  // commas from splitting the macro's argument.
  EXPECT_FALSE(a == (TFrame{0x01, 0x06}));
}

}  // namespace
