// The base key: code bytes, the check byte, hex and PIN texts, the changed
// rule, dates and setting by name.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CoreComp/Crc8.h"
#include "devconf/KeyCode.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "tests/devconf/KeyTestSupport.h"

namespace kes::devconf {
namespace {

using platform::EConvertError;
using platform::EncodeDate;
using platform::ERangeError;
using platform::Exception;
using platform::SetClock;
using platform::TClock;
using platform::TDateTime;

using test::TKeyOwnerDouble;

// Element 0 holds byte 1, since bytes are numbered from 1. The hex text runs the other way, with
// byte 8 first.
std::vector<int> CodeOf(const TKeyCodeTM& key) {
  std::vector<int> code;
  for (int n = 1; n <= 8; ++n) code.push_back(key.GetCodeByte(n));
  return code;
}

class FixedClock : public TClock {
 public:
  explicit FixedClock(TDateTime now) : now_(now) {}
  TDateTime Now() override { return now_; }
  uint64_t TickCount64() override { return 0; }

 private:
  TDateTime now_;
};

// Installs its own clock for one scope. The destructor passes nullptr before clock_ dies, so no
// dangling pointer stays behind. It must be a named object: a temporary would remove the clock at
// the end of its statement.
class ClockScope {
 public:
  explicit ClockScope(TDateTime now) : clock_(now) { SetClock(&clock_); }
  ~ClockScope() { SetClock(nullptr); }

 private:
  FixedClock clock_;
};

TEST(KeyCode, CheckByteIsTheOneWireCrc) {
  TKeyCodeTM key(4, 120);
  const int vector[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};
  for (int n = 1; n <= 7; ++n) key.SetCodeByte(n, static_cast<uint8_t>(vector[n - 1]));
  EXPECT_EQ(key.CalcCRC(), 0xA2);
  // Writing bytes 1 to 7 leaves byte 8 at 0, which differs from the computed 0xA2; the caller has
  // to store the check byte.
  EXPECT_FALSE(key.IsCRCValid());
  key.SetCodeByte(8, 0xA2);
  EXPECT_TRUE(key.IsCRCValid());
  EXPECT_EQ(key.CSByte(), "A2");
}

TEST(KeyCode, FreshKey) {
  TKeyCodeTM key(4, 120);
  EXPECT_EQ(key.GetCodeHexStr(), "0000000000000000");
  EXPECT_EQ(key.CSByte(), "");
  EXPECT_EQ(key.State(), kstInsert);
  EXPECT_FALSE(key.Changed());
  EXPECT_EQ(key.GetRSPackage(), "");
  EXPECT_EQ(key.StatusBitStr(), std::string(32, '0'));
}

TEST(KeyCode, PinTexts) {
  TKeyCodeTM key(4, 120);
  key.SetCodePINStr("");
  // The empty PIN is still a full code: 0xF0 in byte 1, the filler 0xFF in bytes 2 to 7 and the
  // check byte 0x56 in byte 8.
  EXPECT_EQ(CodeOf(key), (std::vector<int>{0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x56}));
  EXPECT_EQ(key.GetCodeHexStr(), "56FFFFFFFFFFFFF0");
  EXPECT_EQ(key.CSByte(), "56");
  EXPECT_EQ(key.GetCodePINStr(), "");

  key.SetCodePINStr("1234");
  // Digits are packed two to a byte from the right end of the text: 34 into byte 2, 12 into byte
  // 3. Byte 4 keeps the filler, and byte 8 is computed anew.
  EXPECT_EQ(key.GetCodeByte(2), 0x34);
  EXPECT_EQ(key.GetCodeByte(3), 0x12);
  EXPECT_EQ(key.GetCodeByte(4), 0xFF);
  EXPECT_EQ(key.GetCodeByte(8), 0x07);
  EXPECT_EQ(key.GetCodePINStr(), "1234");

  // Twelve digits fill bytes 2..7; an odd count leaves the top nibble 0xF.
  key.SetCodePINStr("123456789012");
  EXPECT_EQ(key.GetCodePINStr(), "123456789012");
  key.SetCodePINStr("98765");
  // 65 and 87 take bytes 2 and 3, and the lone 9 becomes the low nibble of byte 4 under the filler
  // 0xF.
  EXPECT_EQ(key.GetCodeByte(4), 0xF9);
  EXPECT_EQ(key.GetCodePINStr(), "98765");

  // The thirteenth and fourteenth digits land in byte 8, which the check byte
  // then overwrites.
  key.SetCodePINStr("99123456789012");
  EXPECT_TRUE(key.IsCRCValid());
  EXPECT_EQ(key.GetCodePINStr(), "123456789012");
}

TEST(KeyCode, PinCodeWithWrongCheckByteShowsAsHex) {
  TKeyCodeTM key(4, 120);
  key.SetCodePINStr("1234");
  key.SetCodeByte(8, 0x00);
  // The stored 0x00 differs from the computed 0x07, so the text falls back to all sixteen hex
  // digits, byte 8 first, filler included.
  EXPECT_EQ(key.GetCodePINStr(), "00FFFFFFFF1234F0");
}

TEST(KeyCode, HexTexts) {
  TKeyCodeTM key(4, 120);
  key.SetCodeHexStr("0123456789abcdef");
  EXPECT_EQ(key.GetCodeByte(8), 0x01);
  EXPECT_EQ(key.GetCodeByte(1), 0xEF);
  EXPECT_EQ(key.GetCodeHexStr(), "0123456789ABCDEF");
  EXPECT_EQ(key.CSByte(), "01");
  // Both arguments are byte numbers, and the higher one is printed first: byte 3 is 0xAB, byte 2
  // is 0xCD.
  EXPECT_EQ(key.CodeBytesToHex(2, 3), "ABCD");

  // A short text fills the highest bytes first and clears the others.
  key.SetCodeHexStr("ABCD");
  EXPECT_EQ(CodeOf(key), (std::vector<int>{0, 0, 0, 0, 0, 0, 0xCD, 0xAB}));

  key.SetCodeByteHex(3, "7fzz");
  EXPECT_EQ(key.GetCodeByte(3), 0x7F);
}

TEST(KeyCode, BadInputIsARangeErrorAndKeepsWhatWasWritten) {
  TKeyCodeTM key(4, 120);
  key.SetCodeHexStr("1111111111111111");
  // Odd length: bytes 8..6 written, then the single digit for byte 5 is refused.
  EXPECT_THROW(key.SetCodeHexStr("AABBCCD"), ERangeError);
  EXPECT_EQ(key.GetCodeHexStr(), "AABBCC1111111111");
  // AA goes into byte 8 before the pair xB is refused for byte 7, so byte 7 still holds 0xBB from
  // the call before.
  EXPECT_THROW(key.SetCodeHexStr("AAxB"), ERangeError);
  EXPECT_EQ(key.GetCodeByte(8), 0xAA);
  EXPECT_EQ(key.GetCodeByte(7), 0xBB);
  EXPECT_THROW(key.SetCodeByteHex(1, "G0"), ERangeError);
  EXPECT_THROW(key.SetCodeByteHex(1, "0G"), ERangeError);
  EXPECT_THROW(key.SetCodePINStr("12a4x"), ERangeError);
  EXPECT_THROW(key.SetCodePINStr("123456789012345"), ERangeError);

  for (const int n : {0, 9, -1}) EXPECT_THROW(key.GetCodeByte(n), ERangeError) << n;
  EXPECT_THROW(key.SetCodeByte(9, 1), ERangeError);
  // SetCodeByte fails in two ways: 9 gives a range error, while 0 gives an Exception that is no
  // ERangeError. Both the type and the message need checking, hence the explicit catch.
  try {
    key.SetCodeByte(0, 1);
    FAIL() << "no assertion error";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("u_conf"), std::string::npos) << e.Message();
    EXPECT_EQ(dynamic_cast<const ERangeError*>(&e), nullptr);
  }
}

TEST(KeyCode, CodeSetEventFollowsEveryByteWritten) {
  TKeyCodeTM key(4, 120);
  std::vector<std::pair<int, int>> seen;
  key.SetOnKeyCodeSet([&](TKeyCodeTM& sender, uint8_t n, uint8_t value) {
    EXPECT_EQ(&sender, &key);
    EXPECT_EQ(sender.GetCodeByte(n), value);  // already stored
    seen.emplace_back(n, value);
  });
  // Two bytes of text still cause eight events, from byte 8 down to byte 1, because clearing the
  // remaining bytes raises the event too.
  key.SetCodeHexStr("0102");
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{
                      {8, 1}, {7, 2}, {6, 0}, {5, 0}, {4, 0}, {3, 0}, {2, 0}, {1, 0}}));
}

TEST(KeyCode, ChangedOnlyInAListThatIsNotLoading) {
  TKeyOwnerDouble list;
  TKeyCodeTM key(4, 120);
  key.SetStatus(1);
  EXPECT_FALSE(key.Changed()) << "outside a list";

  key.SetOwnerList(&list);
  list.loading = true;
  key.SetComments("x");
  key.SetCodeByte(1, 5);
  key.SetDateStartDay(3);
  EXPECT_FALSE(key.Changed()) << "list loading";

  list.loading = false;
  // The status 1 set outside the list was stored although it left no mark, so bit 2 adds 4 to it
  // and gives 5. The bit text puts the highest bit first, hence 101 at the end.
  key.SetStatusBit(2, true);
  EXPECT_TRUE(key.Changed());
  EXPECT_EQ(key.Status(), 0x05);
  EXPECT_EQ(key.StatusBitStr(), std::string(29, '0') + "101");

  // The setter stores only: State is the callers' business.
  key.SetState(kstBrowse);
  key.SetChanged(false);
  key.SetChanged(true);
  EXPECT_EQ(key.State(), kstBrowse);
}

TEST(KeyCode, CommentsAreCutTo200Characters) {
  TKeyCodeTM key(4, 120);
  key.SetComments(std::string(250, 'k'));
  EXPECT_EQ(key.Comments(), std::string(200, 'k'));
}

TEST(KeyCode, AssignCopiesCodeStatusCommentAndMarksChanged) {
  TKeyCodeTM source(4, 120);
  source.SetCodeHexStr("0102030405060708");
  source.SetStatus(0x81);
  source.SetComments("door");
  TKeyCodeTM key(4, 120);
  int events = 0;
  key.SetOnKeyCodeSet([&](TKeyCodeTM&, uint8_t, uint8_t) { ++events; });
  key.Assign(&source);
  EXPECT_EQ(key.GetCodeHexStr(), "0102030405060708");
  EXPECT_EQ(key.Status(), 0x81);
  EXPECT_EQ(key.Comments(), "door");
  EXPECT_EQ(key.CSByte(), "01");
  // This key has no owner list, a case where SetStatus leaves no mark; Assign marks the key all
  // the same.
  EXPECT_TRUE(key.Changed());
  EXPECT_EQ(events, 8);

  EXPECT_THROW(key.Assign(nullptr), EConvertError);
}

TEST(KeyCode, DatesFromDateTimes) {
  TKeyOwnerDouble list;
  TKeyCodeTM key(4, 120);
  key.SetOwnerList(&list);
  key.SetDateStart(EncodeDate(2024, 3, 9) + 0.75);
  key.SetDateFinish(EncodeDate(2254, 12, 31));
  EXPECT_EQ(key.StartDay(), 9);
  EXPECT_EQ(key.StartMonth(), 3);
  // The byte counts years from 2000, so 2024 gives 24 and 2254 gives 254. The 18:00 added to the
  // start date is dropped, as the date reads back without a time.
  EXPECT_EQ(key.StartYear(), 24);
  EXPECT_EQ(key.EndYear(), 254);
  EXPECT_TRUE(key.Changed());
  EXPECT_EQ(key.GetDateStart(), EncodeDate(2024, 3, 9));
  EXPECT_EQ(key.GetDateFinish(), EncodeDate(2254, 12, 31));
  key.SetDateFinish(EncodeDate(2255, 1, 1));
  EXPECT_EQ(key.EndYear(), 255) << "a year the device takes, though it reads as no date";

  // Outside 2000..2255: a range error after day and month were stored.
  EXPECT_THROW(key.SetDateStart(EncodeDate(1999, 7, 4)), ERangeError);
  EXPECT_EQ(key.StartDay(), 4);
  EXPECT_EQ(key.StartMonth(), 7);
  EXPECT_EQ(key.StartYear(), 24);
  EXPECT_THROW(key.SetDateFinish(EncodeDate(2256, 1, 2)), ERangeError);
  EXPECT_EQ(key.EndDay(), 2);
  // Values that are no date at all are refused before anything is stored.
  for (const double bad : {1e300, -1e300, std::nan("")}) {
    EXPECT_THROW(key.SetDateStart(bad), ERangeError);
    EXPECT_EQ(key.StartDay(), 4);
  }
}

TEST(KeyCode, DateBytesThatFormNoDateGiveToday) {
  // Noon makes the test notice a fallback that returns the clock's time as well: today has to come
  // back as midnight.
  const ClockScope clock(EncodeDate(2026, 12, 26) + 0.5);
  struct Case {
    int year, month, day;
    bool today;
  };
  // 2024 is a leap year and 2025 is not, so 29 February is a date just in the first. A 255 in any
  // of the three fields means no date, even as a year beside a valid month and day.
  const Case cases[] = {
      {26, 2, 28, false}, {24, 2, 29, false}, {25, 2, 29, true},
      {255, 1, 1, true},  {1, 255, 1, true},  {1, 1, 255, true},
      {1, 13, 1, true},   {1, 1, 0, true},    {1, 0, 1, true},
  };
  for (const Case& c : cases) {
    TKeyCodeTM key(4, 120);
    key.SetDateStartYear(static_cast<uint8_t>(c.year));
    key.SetDateStartMonth(static_cast<uint8_t>(c.month));
    key.SetDateStartDay(static_cast<uint8_t>(c.day));
    const TDateTime expected =
        c.today ? EncodeDate(2026, 12, 26) : EncodeDate(2000 + c.year, c.month, c.day);
    EXPECT_EQ(key.GetDateStart(), expected) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(KeyCode, SetPropertyValueByExactName) {
  TKeyCodeTM key(4, 120);
  key.SetPropertyValue("KeyCode", TVariant("00000000000000AB"));
  EXPECT_EQ(key.GetCodeByte(1), 0xAB);
  // Names that differ in case or are unknown are ignored without an error, so byte 8 stays 0
  // instead of becoming 0x11.
  key.SetPropertyValue("keycode", TVariant("1100000000000000"));
  key.SetPropertyValue("KEYCODE", TVariant("1100000000000000"));
  key.SetPropertyValue("Unknown", TVariant("1100000000000000"));
  EXPECT_EQ(key.GetCodeHexStr(), "00000000000000AB");
  key.SetPropertyValue("Deleted", TVariant(true));
  EXPECT_TRUE(key.GetDeleted());
  EXPECT_FALSE(key.Changed()) << "the base deleted mark does not mark the key";
}

}  // namespace
}  // namespace kes::devconf
