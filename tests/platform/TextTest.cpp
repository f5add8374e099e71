/*
 * Checks the conversion between UTF-8 and Windows-1251 and the case, comparison, search and
 * trimming functions that work on such single-byte text. Expected values come either from the _w
 * literal or, where the exact codes matter, from Bytes. The first test pins the literal to
 * explicit byte values, and the later tests rely on it.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

using namespace kes::platform;
using namespace kes::platform::literals;

namespace {

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

TEST(Text, LiteralHoldsWindows1251Bytes) {
  EXPECT_EQ("ёжик"_w, Bytes({0xB8, 0xE6, 0xE8, 0xEA}));
  EXPECT_EQ("ЁЖИК"_w, Bytes({0xA8, 0xC6, 0xC8, 0xCA}));
  EXPECT_EQ("A№ €"_w, Bytes({'A', 0xB9, ' ', 0x88}));
  EXPECT_EQ(""_w.size(), 0u);
  // One byte per letter, where UTF-8 would take 26.
  EXPECT_EQ("ВклАвтоматики"_w.size(), 13u);
}

TEST(Text, EveryByteSurvivesTheUtf8RoundTrip) {
  std::string all;
  // Includes zero and 0x98, which Windows-1251 leaves unassigned; these must come back unchanged
  // too.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string utf8 = AnsiToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(Utf8ToAnsi(utf8), all);
}

TEST(Text, ConversionTable) {
  // A valid character missing from the code page gives one question mark however long it is, so
  // the four-byte emoji gives one. Malformed input gives one for each bad byte, so the three-byte
  // surrogate gives three.
  struct Case {
    std::string utf8;
    std::string ansi;
  } cases[] = {
      {"Привет", std::string("Привет"_w)},
      {"\xE2\x84\x96", Bytes({0xB9})},           // №
      {"\xE4\xB8\xAD", "?"},                     // a CJK character: not in the code page
      {"\xF0\x9F\x98\x80x", "?x"},               // an emoji
      {"a\xC3", "a?"},                           // truncated sequence
      {"\xC0\x80", "??"},                        // overlong form
      {"\xED\xA0\x80", "???"},                   // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
  EXPECT_FALSE(IsValidUtf8("\xC3"));
  EXPECT_TRUE(IsValidUtf8("plain"));
}

TEST(Text, CaseFollowsWindows1251Rules) {
  EXPECT_EQ(UpperCase("ёжик"_w), "ЁЖИК"_w);
  EXPECT_EQ(LowerCase("ЁЖИК"_w), "ёжик"_w);
  EXPECT_EQ(UpperCase("abc xyz"), "ABC XYZ");
  EXPECT_EQ(UpperCase("ґїієўђџ"_w), "ҐЇІЄЎЂЏ"_w);
  EXPECT_EQ(UpperCase("№1 «x»"_w), "№1 «X»"_w);
  EXPECT_TRUE(SameText("ВклАвтоматики"_w, "ВКЛАВТОМАТИКИ"_w));
  EXPECT_FALSE(SameText("СНЯТЬ"_w, "СНЯТ"_w));
  EXPECT_LT(CompareText("абв"_w, "АБГ"_w), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  // Equal apart from case up to the end of the shorter text, which then sorts first.
  EXPECT_LT(CompareText("ab", "AbC"), 0);
  // The position counts from zero: five letters and a blank come before the match.
  EXPECT_EQ(PosText("кон"_w, "ВЫХОД КОНЕЦ"_w), 6u);
}

TEST(Text, TrimRemovesControlsAndBlanks) {
  // Control characters go as well as blanks, but only at the ends; the inner blank stays.
  EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim("   "), "");
}

}  // namespace
