// The bit set and the byte helpers, one table: each case computes a text, or
// the message of the exception it raised, and compares it.
#include "devconf/kesent.h"

#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "platform/Convert.h"
#include "platform/DateTime.h"

using namespace kes::devconf;
using devconftest::ReadFileBytes;
using devconftest::TempHome;
using devconftest::WriteFileBytes;

namespace {

// Returns the case's own text, or "error: " and the message of a platform exception, so the table
// compares results and failures in the same way. An exception of another type is not caught here
// and goes on to the test framework.
std::string Outcome(const std::function<std::string()>& f) {
  try {
    return f();
  } catch (const kes::platform::Exception& e) {
    return "error: " + e.Message();
  }
}

// Lists the whole bytes of the set in decimal, byte 1 first; byte numbers start at 1. After
// SetValue(0x8001) the low byte 0x01 comes first and 0x80 second: "1 128 0 0". Bits beyond the
// last whole byte are left out.
std::string Bytes(const TMyBits& b) {
  std::string s;
  for (int n = 1; 8 * n <= b.Size(); ++n) s += (n > 1 ? " " : "") + std::to_string(b.GetByte(n));
  return s;
}

// Section lookup against a real INI file holding `sections`.
std::string Section(const std::string& sections, const std::string& name) {
  // The names come separated by commas and each becomes a section with one key, in the order
  // given. For an empty list no file is written, so the lookup runs against a path that does not
  // exist.
  TempHome home;
  std::string text;
  for (std::size_t p = 0; p < sections.size();) {
    std::size_t e = sections.find(',', p);
    if (e == std::string::npos) e = sections.size();
    text += "[" + sections.substr(p, e - p) + "]\r\nKey=1\r\n";
    // Steps over the comma. After the last name p lies past the end, which stops the loop.
    p = e + 1;
  }
  std::string file = home.File("devices.ini");
  if (!sections.empty()) WriteFileBytes(file, text);
  kes::platform::TIniFile ini(file);
  // The brackets make an empty result visible as "[]". The table shows the choice: an exact name
  // wins, otherwise the highest version not above the wanted one. For 4-107 among 100, 106 and 108
  // that is 106, and a later 4-0106 does not replace it. Without a usable version the plain "4" is
  // taken, and "4-0" is not accepted as a version.
  return "[" + FindIniSectionByVersion(ini, name) + "]";
}

TEST(Kesent, EdgeCases) {
  const std::string kIndex = "error: Bits index out of range";
  const std::string kRange = "error: Range check error";
  struct Case {
    // All cases share one EXPECT at the end of the test, so the line number kept here is what
    // leads from a failure back to its row.
    int line;
    std::function<std::string()> run;
    std::string expected;
  } cases[] = {
      // Bit set.
      {__LINE__, [] { return std::to_string(TMyBits().Size()); }, "32"},
      {__LINE__, [] { return std::to_string(TMyBits::CreateSized(40).Size()); }, "40"},
      {__LINE__,
       [] {
         // 0x8001 has bits in two bytes, which shows the byte order: 0x01 is 1 and 0x80 is 128.
         TMyBits b;
         b.SetValue(0x8001);
         return Bytes(b);
       },
       "1 128 0 0"},
      {__LINE__,
       [] {
         TMyBits b;
         b.SetValue(0xDEADBEEF);
         return IntToHex(b.GetValue(), 8);
       },
       "DEADBEEF"},
      {__LINE__,
       [] {
         // SetValue brings a set of 8 bits up to 32.
         TMyBits b(8);
         b.SetValue(5);
         return std::to_string(b.Size());
       },
       "32"},
      {__LINE__,
       [] {
         // The set keeps its 40 bits, but SetValue also clears those above the 32 it writes: bit
         // 39 is gone and the fifth byte reads 0.
         TMyBits b(40);
         b.SetBit(39, true);
         b.SetValue(1);
         return Bytes(b);
       },
       "1 0 0 0 0"},
      {__LINE__, [] { return std::to_string(TMyBits(24).GetValue()); }, kIndex},
      {__LINE__,
       [] {
         // The last two arguments are the first and last bit, both included. 0xFC is 11111100, so
         // bits 2 to 4 are 111, which is 7.
         TMyBits b;
         b.SetByte(1, 0xFC);
         return std::to_string(b.GetBits(1, 2, 4));
       },
       "7"},
      {__LINE__,
       [] {
         // The first bit lies above the last one: the range is empty and gives 0, not an error.
         TMyBits b;
         b.SetByte(1, 0xFC);
         return std::to_string(b.GetBits(1, 4, 2));
       },
       "0"},
      {__LINE__,
       [] {
         // The arguments are byte, first bit, value, last bit. 3 placed at bits 4 and 5 of byte 1
         // is 0x30, or 48.
         TMyBits b;
         b.SetBits(1, 4, 3, 5);
         return Bytes(b);
       },
       "48 0 0 0"},
      {__LINE__,
       [] {
         // Writing 0 clears only the named bits: 0xFF without bits 1 and 2 is 0xF9, or 249.
         TMyBits b;
         b.SetByte(2, 0xFF);
         b.SetBits(2, 1, 0, 2);
         return Bytes(b);
       },
       "0 249 0 0"},
      {__LINE__,
       [] {
         // Bits 4 and 5 hold at most 3. The value 16 raises an error instead of being cut to fit.
         TMyBits b;
         b.SetBits(1, 4, 16, 5);
         return Bytes(b);
       },
       kRange},
      {__LINE__,
       [] {
         // Byte 32 exists in a set of 256 bits, but a byte ends at bit 7. The wrong last bit 8
         // therefore gives the range error, not the index error.
         TMyBits b(256);
         b.SetBits(32, 0, 1, 8);
         return Bytes(b);
       },
       kRange},
      {__LINE__,
       [] {
         // A default set has 32 bits, so byte 5 is the first one outside it.
         TMyBits b;
         b.SetBits(5, 0, 1, 0);
         return Bytes(b);
       },
       kIndex},
      {__LINE__,
       [] {
         TMyBits b(4);
         b.SetBit(0, true);
         b.SetBit(3, true);
         return b.AsBinaryText();
       },
       "1001"},
      {__LINE__,
       [] {
         TMyBits b;
         return std::to_string(b.Bit(32));
       },
       kIndex},
      {__LINE__,
       [] {
         TMyBits b;
         b.SetBit(-1, true);
         return b.AsBinaryText();
       },
       kIndex},
      // A failed write changes nothing.
      {__LINE__,
       [] {
         // Byte 2 would cover bits 8 to 15 and the set ends at bit 11. Although 9 needs only bits
         // 8 and 11, the write is refused as a whole; a partly stored 9 would show in the left
         // four digits.
         TMyBits b(12);
         b.SetByte(1, 7);
         try {
           b.SetByte(2, 9);
         } catch (...) {
         }
         return b.AsBinaryText();
       },
       "000000000111"},
      {__LINE__, [] { return std::to_string(TMyBits().GetByte(0)); }, kIndex},
      {__LINE__,
       [] {
         TMyBits b;
         b.SetBit(5, true);
         return std::to_string(b.NoOtherBits(5));
       },
       "1"},
      {__LINE__,
       [] {
         TMyBits b;
         // Bits 31 and 5 are set, so the check has to reach the top bit to see that bit 5 is not
         // alone.
         b.SetValue(0x80000020);
         return std::to_string(b.NoOtherBits(5));
       },
       "0"},
      {__LINE__,
       [] {
         TMyBits b;
         b.SetBit(5, true);
         b.Clear();
         return b.AsBinaryText();
       },
       std::string(32, '0')},
      // Bytes and words.
      {__LINE__,
       [] {
         // The top byte 0xAB is dropped; 0x12, 0x34 and 0x56 give 18, 52 and 86. BytesToDecText
         // puts a space before each number, the first one included.
         uint8_t h, m, l;
         SplitToThreeBytes(0xAB123456, h, m, l);
         return BytesToDecText(std::string{char(h), char(m), char(l)});
       },
       " 18 52 86"},
      {__LINE__,
       [] {
         uint8_t h, l;
         WordToHiLo(0x1234, h, l);
         return std::to_string(h) + " " + std::to_string(l);
       },
       "18 52"},
      {__LINE__,
       [] {
         uint8_t h, l;
         WordToLoHi(0x1234, l, h);
         return std::to_string(l) + " " + std::to_string(h);
       },
       "52 18"},
      {__LINE__, [] { return BytesToDecText(std::string("\x00\x0A\xFF", 3)); }, " 0 10 255"},
      {__LINE__, [] { return "[" + BytesToDecText("") + "]"; }, "[]"},
      {__LINE__,
       [] { return std::to_string(HexDigitValue('f')) + std::to_string(HexDigitValue('G')); },
       "15-1"},
      {__LINE__, [] { return std::to_string(HexToByte("7f")); }, "127"},
      {__LINE__, [] { return std::to_string(HexToByte("FF")); }, "255"},
      {__LINE__, [] { return std::to_string(HexToByte("")); }, "0"},
      {__LINE__, [] { return std::to_string(HexToByte("7")); }, kRange},
      {__LINE__, [] { return std::to_string(HexToByte("g0")); }, "-16"},
      {__LINE__, [] { return std::to_string(StrToIntOrZero("?")); }, "0"},
      {__LINE__, [] { return std::to_string(StrToIntOrZero("")); }, "0"},
      {__LINE__, [] { return std::to_string(StrToIntOrZero("-12")); }, "-12"},
      {__LINE__, [] { return std::to_string(StrToIntOrZero("x")); },
       "error: 'x' is not a valid integer value"},
      {__LINE__,
       [] {
         int a, b;
         SplitNumberPair("4_107", a, b);
         return std::to_string(a) + " " + std::to_string(b);
       },
       "4 107"},
      {__LINE__,
       [] {
         int a, b;
         SplitNumberPair("16-110", a, b);
         return std::to_string(a) + " " + std::to_string(b);
       },
       "16 110"},
      {__LINE__,
       [] {
         int a, b;
         SplitNumberPair("9", a, b);
         return std::to_string(a) + " " + std::to_string(b);
       },
       "9 0"},
      {__LINE__,
       [] {
         // The underscore is taken as the separator and the rest, "1-2", must be a number as a
         // whole, so the dash in it is an error.
         int a, b;
         SplitNumberPair("4_1-2", a, b);
         return std::to_string(a);
       },
       "error: '1-2' is not a valid integer value"},
      {__LINE__,
       [] {
         int a, b;
         SplitNumberPair("x_1", a, b);
         return std::to_string(a);
       },
       "error: 'x' is not a valid integer value"},
      // INI sections, from real files.
      {__LINE__, [] { return Section("4-105,4", "4_107"); }, "[4-105]"},
      {__LINE__, [] { return Section("4-0,4", "4_107"); }, "[4]"},
      {__LINE__, [] { return Section("4-0", "4_107"); }, "[]"},
      {__LINE__, [] { return Section("5,40-107", "4_107"); }, "[]"},
      {__LINE__, [] { return Section("", "4_107"); }, "[]"},  // no file at all
      {__LINE__, [] { return Section("4_107,4-107", "4_107"); }, "[4_107]"},
      {__LINE__, [] { return Section("4-100,4-106,4-108,4-0106", "4-107"); }, "[4-106]"},
      {__LINE__, [] { return Section("4-1", "4_2147483647"); }, "[4-1]"},
      {__LINE__, [] { return Section("4", "4"); }, "[4]"},
      {__LINE__, [] { return Section("4", "4_x"); }, "error: 'x' is not a valid integer value"},
      {__LINE__, [] { return Section("4", ""); }, "error: Assertion failed (kesent)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.run), c.expected) << "line " << c.line;
}

// A clock that stands still, so the time stamp in the log can be compared as exact text.
class FixedClock : public kes::platform::TClock {
 public:
  kes::platform::TDateTime Now() override {
    return kes::platform::EncodeDate(2024, 3, 5) + kes::platform::EncodeTime(7, 8, 9, 0);
  }
  uint64_t TickCount64() override { return 0; }
};

TEST(Kesent, WriteLogLineAppendsOrStartsAnew) {
  TempHome home;
  FixedClock clock;
  // The clock is a local object and the platform keeps a pointer to it, so it has to be taken out
  // again before the test returns.
  kes::platform::SetClock(&clock);
  std::string file = home.File("log.txt");
  WriteLogLine(file, "one", false);
  WriteLogLine(file, "two", false);
  EXPECT_EQ(ReadFileBytes(file), "05.03.2024 07:08:09  one\r\n05.03.2024 07:08:09  two\r\n");
  // With true the file starts anew: both earlier lines are gone, not just followed by a third.
  WriteLogLine(file, "three", true);
  EXPECT_EQ(ReadFileBytes(file), "05.03.2024 07:08:09  three\r\n");
  kes::platform::SetClock(nullptr);
}

}  // namespace
