// The Q715-2 key: its 23-byte record, the reader of the device's answer,
// status fields, dates, the copy and the info text.
#include "devconf/KeyCodeQ715_2.h"

#include <gtest/gtest.h>

#include "devconf/DMLang.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "tests/devconf/KeyTestSupport.h"
#include "tests/devconf/TestSupport.h"

namespace kes::devconf {
namespace {

using platform::EncodeDate;
using platform::ERangeError;
using platform::Exception;

using test::Bytes;
using test::Hex;
using test::TKeyOwnerDouble;

constexpr char kCode[] = "8877665544332211";  // code bytes 1..8 = 11 22 .. 88

// A listed key with code, status, group and dates set, its marks cleared.
struct ListedKey {
  // The list is declared before the key that points to it. Members are destroyed in reverse order,
  // so the key goes first.
  TKeyOwnerDouble list;
  TKeyCodeTM_Q715_2 key{16, 111};
  ListedKey() {
    // Half of this capacity is the offset of the second list: 4096, or 0x1000.
    list.capacity = 8192;
    key.SetOwnerList(&list);
    key.SetCodeHexStr(kCode);
    key.SetKeyNumber(5);
    key.SetState(kstBrowse);
    key.SetStatus(0x63);
    key.SetAccessGroup(7);
    key.SetDates(1, 2, 24, 31, 12, 25);
    key.SetComments("door 1");
    // This must stay the last step, because the setters above mark the key as changed. Tests can
    // then see whether their own call set the mark.
    key.SetChanged(false);
  }
};

// Every field the reader and the copy reach, as one text.
std::string Fields(const TKeyCodeTM_Q715_2& k) {
  // The change mark is part of the text, so comparing two of these texts also shows whether a
  // refused call touched it. Status is printed in decimal: 0x63 appears as s99.
  return k.GetCodeHexStr() + " s" + std::to_string(k.Status()) + " g" +
         std::to_string(k.AccessGroup()) + " " + std::to_string(k.StartDay()) + "." +
         std::to_string(k.StartMonth()) + "." + std::to_string(k.StartYear()) + "-" +
         std::to_string(k.EndDay()) + "." + std::to_string(k.EndMonth()) + "." +
         std::to_string(k.EndYear()) + (k.Changed() ? " changed" : "");
}

TEST(KeyQ715_2, GoldenRecord) {
  // The hex text of a code runs from byte 8 down to byte 1, while the record carries byte 1 first.
  // After the code come status, group, then day, month and year of start and end: 0x18 is 24, and
  // 0x1F 0x0C 0x19 is 31.12.25.
  const std::string tail = Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x63, 0x07, 0x01,
                                  0x02, 0x18, 0x1F, 0x0C, 0x19});
  struct Case {
    const char* name;
    TKeyState state;
    bool second;
    std::string number;
  } cases[] = {
      {"listed key", kstBrowse, false, Bytes({0x05, 0x00})},
      {"new key", kstInsert, false, Bytes({0xFF, 0xFF})},
      {"new key of the second list", kstInsert, true, Bytes({0xFF, 0xFF})},
      // The second area follows the first: half of 8192 is added.
      {"key of the second list", kstEdit, true, Bytes({0x05, 0x10})},
  };
  for (const Case& c : cases) {
    ListedKey k;
    k.key.SetState(c.state);
    k.list.second = c.second;
    // The second character is the length of the whole record, 0x17 = 23. The key number follows
    // the five header characters, low byte first: in the second list 5 + 4096 = 0x1005 is sent as
    // 05 10. A new key has no number yet and sends FF FF in either list.
    const std::string expected = Bytes({0x21, 0x17, 0x00, 0x25, 0x0C}) + c.number + tail;
    EXPECT_EQ(Hex(k.key.GetRSPackage()), Hex(expected)) << c.name;
    EXPECT_EQ(k.key.GetRSPackage().size(), 23u);
  }
}

TEST(KeyQ715_2, ReaderWithAndWithoutTheShift) {
  const std::string fields = Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x63, 0x07,
                                    0x01, 0x02, 0x18, 0x1F, 0x0C, 0x19});
  // Both forms carry the same 16 field bytes, after 4 header characters in the plain form (0x14 =
  // 20 in all) and after 7 in the shifted one (0x17 = 23).
  const std::string answers[] = {
      Bytes({0x21, 0x14, 0x00, 0x62}) + fields,                    // plain
      Bytes({0x21, 0x17, 0x00, 0x25, 0x21, 0x14, 0x00}) + fields,  // "%" at 4: shifted by 3
  };
  for (const std::string& answer : answers) {
    TKeyOwnerDouble list;
    TKeyCodeTM_Q715_2 key(16, 111);
    key.SetOwnerList(&list);
    key.SetRSPackage(answer);
    // Reading an answer also marks the key as changed.
    EXPECT_EQ(Fields(key), "8877665544332211 s99 g7 1.2.24-31.12.25 changed") << Hex(answer);
  }
}

TEST(KeyQ715_2, ShortAnswerIsRefusedAndChangesNothing) {
  // The field values all differ from those of ListedKey, so a field written before the refusal
  // would show. After the 7 header characters come eight code bytes of 9, status 1, group 2 and
  // the six date bytes.
  const std::string answer = Bytes(
      {0x21, 0x17, 0x00, 0x25, 0x21, 0x14, 0x00, 9, 9, 9, 9, 9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8});
  ReleaseDMLang();
  // Tries each prefix from the empty string to 22 characters. Those shorter than 4 do not even
  // reach the character that decides about the shift.
  for (std::size_t length = 0; length < answer.size(); ++length) {
    ListedKey k;
    const std::string before = Fields(k.key);
    try {
      k.key.SetRSPackage(answer.substr(0, length));
      ADD_FAILURE() << "answer of " << length << " bytes was read";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), LangText("UCN_15"));
    }
    EXPECT_EQ(Fields(k.key), before) << length;
  }
  // The whole answer is accepted, which proves that the prefixes were refused for their length and
  // not for their content.
  ListedKey k;
  k.key.SetRSPackage(answer);
  EXPECT_EQ(k.key.AccessGroup(), 2);
}

TEST(KeyQ715_2, StatusFieldsAndCodeKind) {
  ListedKey k;
  k.key.SetStatus(0);
  k.key.SetKeyType(5);
  k.key.SetBlocked(true);
  k.key.SetWithoutAddCode(true);
  k.key.SetDeleted(true);
  // The key type fills the low three bits and the three flags the top three: 5 + 0xE0 = 0xE5. Type
  // 8 would need a fourth bit, so it raises and the status stays.
  EXPECT_EQ(k.key.Status(), 0xE5);
  EXPECT_THROW(k.key.SetKeyType(8), ERangeError);
  EXPECT_EQ(k.key.Status(), 0xE5);

  // Code byte 1 of 0xF0 is a PIN even with a wrong check byte.
  k.key.SetCodeHexStr("00FFFFFFFF1234F0");
  EXPECT_FALSE(k.key.IsCRCValid());
  EXPECT_EQ(k.key.GetKeyCodeType(), 1);
  // As the check byte is wrong, the PIN text is the full hex code, not the digits 1234.
  EXPECT_EQ(k.key.GetCodePINStr(), "00FFFFFFFF1234F0");

  int events = 0;
  k.key.SetOnKeyCodeSet([&](TKeyCodeTM&, uint8_t, uint8_t) { ++events; });
  k.key.SetChanged(false);
  // Kept to show that SetKeyCodeType writes the code directly: it neither calls the handler set
  // above nor changes CSByte.
  const std::string cs = k.key.CSByte();
  k.key.SetKeyCodeType(1);
  EXPECT_TRUE(k.key.IsCRCValid());
  // The first two digits are byte 8, the check byte, which IsCRCValid has already covered. The
  // rest is a PIN code without digits.
  EXPECT_EQ(k.key.GetCodeHexStr().substr(2), "FFFFFFFFFFFFF0");
  EXPECT_TRUE(k.key.Changed());
  k.key.SetKeyCodeType(0);
  EXPECT_EQ(k.key.GetCodeHexStr(), "0000000000000000");
  EXPECT_EQ(k.key.GetKeyCodeType(), 0);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(k.key.CSByte(), cs);
}

TEST(KeyQ715_2, NewKeyHasNoTimeLimitation) {
  const TKeyCodeTM_Q715_2 key(16, 111);
  EXPECT_FALSE(key.TimeLimitation());
  // 255 in a date byte means no limit, and a new key has it in all six. The bytes are numbered
  // from 1, so 7 is out of range.
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(key.TimeLimitationByte(n), 255);
  EXPECT_THROW(key.TimeLimitationByte(7), ERangeError);
}

TEST(KeyQ715_2, SetDatesStopsAtAValueAboveAByte) {
  ListedKey k;
  // The bytes are stored one after another as they are checked. 3 and 4 are already in the key
  // when 256 raises, so the start becomes 3.4 while year 24 and the end date stay, and the key
  // counts as changed.
  EXPECT_THROW(k.key.SetDates(3, 4, 256, 5, 6, 7), ERangeError);
  EXPECT_EQ(Fields(k.key), "8877665544332211 s99 g7 3.4.24-31.12.25 changed");
  EXPECT_THROW(k.key.SetDates(-1, 4, 5, 5, 6, 7), ERangeError);
}

TEST(KeyQ715_2, CopyAndAssign) {
  ListedKey from;
  // This mark tells the two ways of copying apart: CopyFrom leaves it behind, Assign takes it
  // over. Fields and comments go with CopyFrom as well.
  from.key.SetMustBeKilled(true);
  TKeyOwnerDouble list;
  TKeyCodeTM_Q715_2 copy(16, 111), assigned(16, 111);
  copy.SetOwnerList(&list);
  copy.CopyFrom(from.key);
  EXPECT_EQ(Fields(copy), "8877665544332211 s99 g7 1.2.24-31.12.25 changed");
  EXPECT_EQ(copy.Comments(), "door 1");
  EXPECT_FALSE(copy.MustBeKilled());
  assigned.Assign(&from.key);
  EXPECT_EQ(Fields(assigned), "8877665544332211 s99 g7 1.2.24-31.12.25 changed");
  EXPECT_TRUE(assigned.MustBeKilled());
  // Another model is no Q715-2 key: CopyFrom leaves the key alone.
  TKeyCodeTM other(16, 111);
  other.SetCodeHexStr("0102030405060708");
  // Cleared so that the final text would show "changed" if the refused copy had touched the key.
  copy.SetChanged(false);
  copy.CopyFrom(other);
  EXPECT_EQ(Fields(copy), "8877665544332211 s99 g7 1.2.24-31.12.25");
}

TEST(KeyQ715_2, SetPropertyValueByName) {
  ListedKey k;
  k.key.SetPropertyValue("AccessGroup", TVariant(12));
  k.key.SetPropertyValue("KeyType", TVariant(3));
  k.key.SetPropertyValue("WithoutAdditionalCode", TVariant(false));
  k.key.SetPropertyValue("DateStart", TVariant::DateTime(EncodeDate(2026, 3, 9)));
  k.key.SetPropertyValue("DateFinish", TVariant::DateTime(EncodeDate(2027, 10, 11)));
  // Status 0x63 loses bit 0x40 with WithoutAdditionalCode off and keeps type 3: 0x23, or 35. Only
  // the last two digits of a year are stored, so 2026 becomes 26.
  EXPECT_EQ(Fields(k.key), "8877665544332211 s35 g12 9.3.26-11.10.27 changed");
  k.key.SetPropertyValue("KeyCodeType", TVariant(1));
  EXPECT_EQ(k.key.GetKeyCodeType(), 1);
  EXPECT_THROW(k.key.SetPropertyValue("AccessGroup", TVariant(256)), ERangeError);
  EXPECT_EQ(k.key.AccessGroup(), 12);
}

TEST(KeyQ715_2, InfoTextWithAFixtureLanguageFile) {
  devconftest::TempHome home;
  devconftest::WriteFileBytes(home.File("Lang/trans1.ini"),
                              "[Russian]\r\nUCN_31=type %s\r\nUCN_32=kind %s\r\nUCN_33=code %s\r\n"
                              "UCN_34=single\r\n");
  // The texts are released once the fixture file is in place, so that the lookups below use it.
  // The call at the end keeps the fixture texts away from later tests.
  ReleaseDMLang();
  TKeyCodeTM_Q715_2 key(16, 111);
  key.SetCodeHexStr(kCode);
  key.SetKeyType(3);
  std::string text;
  key.GetInfoText(text);
  EXPECT_EQ(text, std::string("type ") + std::string("МАСТЕР"_w) +
                      "\r\nkind TM\\Proximity\r\ncode 8877665544332211\r\n");
  // A valid PIN is shown as its digits, not as the hex code, and the kind line changes with it.
  // The UCN_34 line appears only while the key works without an additional code.
  key.SetCodePINStr("1234");
  key.SetKeyType(0);
  key.SetWithoutAddCode(true);
  key.GetInfoText(text);
  EXPECT_EQ(text, std::string("type ") + std::string("Основной"_w) +
                      "\r\nkind PIN\r\ncode 1234\r\nsingle\r\n");
  // Other device types: the code line only.
  TKeyCodeTM_Q715_2 kdl(9, 130);
  kdl.SetCodeHexStr(kCode);
  kdl.SetWithoutAddCode(true);
  kdl.GetInfoText(text);
  EXPECT_EQ(text, "code 8877665544332211\r\n");
  ReleaseDMLang();
}

TEST(KeyQ715_2, TypeNames) {
  EXPECT_EQ(TKeyCodeTM_Q715_2::KeyTypeName(4), std::string("Открывающий"_w));
  EXPECT_EQ(TKeyCodeTM_Q715_2::KeyTypeName(5), std::string("Закрывающий"_w));
  // A type without a name gives an empty string, not an error.
  EXPECT_EQ(TKeyCodeTM_Q715_2::KeyTypeName(1), "");
  EXPECT_EQ(TKeyCodeTM_Q715_2::KeyTypeName(7), "");
}

}  // namespace
}  // namespace kes::devconf
