// The value conversions of keys, configuration records and device texts.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "model/params/Conversions.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;

TEST(ConversionsTest, KeyTypesAndBcd) {
  const std::pair<int32_t, int32_t> keyTypes[] = {{1, 1}, {2, 2},  {3, 3},  {4, 4},
                                                  {5, 7}, {6, -1}, {0, -1}, {-3, -1}};
  for (auto [code, expected] : keyTypes)
    EXPECT_EQ(TConvertClass::ConvertKeyType(code), expected) << code;
  const std::pair<int32_t, int32_t> bcd[] = {{0, 0},     {9, 9},    {10, 16},
                                             {47, 0x47}, {99, 153}, {-47, -71}};
  for (auto [number, expected] : bcd)
    EXPECT_EQ(TConvertClass::IntToBCD(number), expected) << number;
  // Far beyond two digits the 32-bit arithmetic wraps instead of overflowing.
  EXPECT_EQ(TConvertClass::IntToBCD(INT32_MAX), static_cast<int32_t>(214748364u * 16u + 7u));
}

TEST(ConversionsTest, KeyCodeCheckByte) {
  // A 1-Wire serial number in the order the device stores it: the family
  // byte 0x02 last, the check byte's place first. Over 02 1C B8 01 00 00 00
  // the Dallas/Maxim CRC is 0xA2.
  std::array<uint8_t, 8> code{0x00, 0x00, 0x00, 0x00, 0x01, 0xB8, 0x1C, 0x02};
  EXPECT_EQ(TConvertClass::KeyCodeCRC8(code), 0xA2);
  code[0] = 0x5A;  // byte 0 is not part of it
  EXPECT_EQ(TConvertClass::KeyCodeCRC8(code), 0xA2);

  std::array<uint8_t, 8> zeros{0xFF, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(TConvertClass::KeyCodeCRC8(zeros), 0);
  // Longer arrays: still bytes 7 down to 1 only.
  std::vector<uint8_t> longer(code.begin(), code.end());
  longer.push_back(0x77);
  EXPECT_EQ(TConvertClass::KeyCodeCRC8(longer), 0xA2);

  const std::vector<uint8_t> five(5, 0xFF);
  EXPECT_EQ(TConvertClass::KeyCodeCRC8(five), 0);
  EXPECT_EQ(TConvertClass::KeyCodeCRC8({}), 0);
  for (std::size_t n : {6u, 7u})
    EXPECT_THROW(TConvertClass::KeyCodeCRC8(std::vector<uint8_t>(n, 1)), platform::ERangeError)
        << n;
}

TEST(ConversionsTest, TextForADisplay) {
  EXPECT_EQ(TConvertClass::TextToOem(""), std::string("\x01", 1));
  // Windows-1251 А Б а р to CP866 80 81 A0 E0; ASCII stays.
  EXPECT_EQ(TConvertClass::TextToOem("АБар 1"_w), "\x01\x80\x81\xA0\xE0 1");
}

}  // namespace
}  // namespace kes::model
