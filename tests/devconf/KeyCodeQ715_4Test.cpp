// Keys of the Q715-4 family: golden records A, B and C, their readers, the
// change marks of the version 3 key, rights and flags.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>

#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/KeyCodeQ715_4.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "tests/devconf/KeyTestSupport.h"

namespace kes::devconf {
namespace {

using platform::EncodeDate;
using platform::ERangeError;
using platform::EVariantError;
using platform::Exception;

using test::Bytes;
using test::Hex;
using test::TKeyOwnerDouble;

constexpr char kCode[] = "8877665544332211";  // code bytes 1..8 = 11 22 .. 88

// One row of a golden table. The key class is a parameter, so each generation's setters can be
// called in `setup` without a cast.
template <class Key>
struct Golden {
  const char* name;
  uint16_t version;
  std::function<void(Key&)> setup;
  std::string expected;
};

// Each row starts from the same key: number 5, state kstBrowse and the code kCode. `setup` runs
// last, so a row states only what differs and can override the state. Setting the code here leaves
// a mark on a version 3 key, which is why its edit rows call ClearMarks first.
template <class Key>
void CheckGolden(const Golden<Key>& g) {
  TKeyOwnerDouble list;
  Key key(4, g.version);
  key.SetOwnerList(&list);
  key.SetCodeHexStr(kCode);
  key.SetKeyNumber(5);
  key.SetState(kstBrowse);
  g.setup(key);
  EXPECT_EQ(Hex(key.GetRSPackage()), Hex(g.expected)) << g.name;
}

TEST(KeyQ715_4, RecordA) {
  const Golden<TKeyCodeTM_Q715_4> cases[] = {
      {"new key of a v1.10 device", 110,
       [](auto& k) {
         // Version 1.10 ends its record with the time window: 17 characters, 0x11 in the length
         // byte.
         k.SetState(kstInsert);
         k.SetStatus(0x51);
         k.SetTimeWin(3);
       },
       Bytes({0x21, 0x11, 0x00, 0x25, 0x0A, 0xFF, 0xFF, 0x51, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
              0x77, 0x88, 0x03})},
      {"new key of a v1.20 device", 120,
       [](auto& k) {
         // The window is set here too, but the v1.20 record has no place for it: it is 16
         // characters long and ends with the code.
         k.SetState(kstInsert);
         k.SetTimeWin(3);
       },
       Bytes({0x21, 0x10, 0x00, 0x25, 0x0A, 0xFF, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
              0x77, 0x88})},
      {"listed key 5 of v1.07, blocked and deleted", 107,
       [](auto& k) {
         // Status 0xA2 is made of 0x20 for blocked, 0x80 for deleted and bit 1 for loop 2.
         k.SetBlocked(true);
         k.SetDeleted(true);
         k.SetShleif(2, true);
       },
       Bytes({0x21, 0x11, 0x00, 0x25, 0x0A, 0x05, 0x00, 0xA2, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
              0x77, 0x88, 0x00})},
  };
  for (const auto& c : cases) CheckGolden(c);

  TKeyCodeTM_Q715_4 other(24, 110);
  EXPECT_EQ(other.GetRSPackage(), "") << "only a type-4 device takes record A";
}

TEST(KeyQ715_4, RecordB) {
  const Golden<TKeyCodeTM_Q715_4_200> cases[] = {
      {"new key: no dates", 200, [](auto& k) { k.SetState(kstInsert); },
       Bytes({0x21, 0x17, 0x00, 0x25, 0x0F, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55,
              0x66, 0x77, 0x88, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"months 3 and 11, windows, rights", 200,
       [](auto& k) {
         // The three bytes after the code are status, arming rights and windows. Type 5 and the
         // control bit 0x08 give 0x0D; arm 1 is 0x10 and disarm 4 is 0x08, together 0x18; windows
         // 2 and 7 share 0x27. Both months share one byte, the end month in the high half: 11 and
         // 3 give 0xB3.
         k.SetDates(9, 3, 24, 30, 11, 25);
         k.SetTimeWinAccess(2);
         k.SetKeyTimeWinControl(7);
         k.SetShleifArm(1, true);
         k.SetShleifDisarm(4, true);
         k.SetKeyType(5);
         k.SetControl(true);
       },
       Bytes({0x21, 0x17, 0x00, 0x25, 0x0F, 0x05, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
              0x66, 0x77, 0x88, 0x0D, 0x18, 0x27, 0x09, 0xB3, 0x18, 0x1E, 0x19})},
  };
  for (const auto& c : cases) CheckGolden(c);

  TKeyOwnerDouble second;
  // Half of the list's capacity is added to the number of a key in the second list. The sum 261 is
  // 0x0105 and goes out low byte first. A new key sends FF FF there as well.
  second.second = true;
  TKeyCodeTM_Q715_4_200 key(4, 250);
  key.SetOwnerList(&second);
  key.SetKeyNumber(5);
  key.SetState(kstEdit);
  EXPECT_EQ(Hex(key.GetRSPackage().substr(5, 2)), "05 01") << "5 + 512 / 2 = 261";
  key.SetState(kstInsert);
  EXPECT_EQ(Hex(key.GetRSPackage().substr(5, 2)), "FF FF");
}

TEST(KeyQ715_4, RecordC) {
  // After the header, record C is a row of fields: tag, length, value. Tag 1 is the code, 2 the
  // status, 4 the additional code, 5 and 6 the access and control windows, 7 the arming rights, 8
  // the period. These 36 characters and 8 of header make the length 0x2C.
  const std::string all =
      Bytes({0x01, 0x08, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x02, 0x01,
             0x40, 0x04, 0x00, 0x05, 0x01, 0x03, 0x06, 0x01, 0x09, 0x07, 0x01, 0x00,
             0x08, 0x0A, 0x00, 0x00, 0xFF, 0x0F, 0xFF, 0x00, 0x00, 0xFF, 0x0F, 0xFF});
  const auto setupAll = [](TKeyCodeTM_Q715_4_300& k) {
    k.SetWithoutAdditionalCode(true);
    k.SetTimeWinAccess(3);
    k.SetKeyTimeWinControl(9);
  };
  const Golden<TKeyCodeTM_Q715_4_300> cases[] = {
      {"kstInsert: every tag", 300,
       [&](auto& k) {
         // The state chooses the fifth character and the number: 2 with FF FF for kstInsert, 1
         // with the real number for kstModifying, 6 for kstEdit. The first two send every tag
         // whatever the marks say.
         setupAll(k);
         k.SetState(kstInsert);
       },
       Bytes({0x21, 0x2C, 0x00, 0x63, 0x02, 0xFF, 0xFF, 0x14}) + all},
      {"kstModifying: every tag", 300,
       [&](auto& k) {
         setupAll(k);
         k.SetState(kstModifying);
       },
       Bytes({0x21, 0x2C, 0x00, 0x63, 0x01, 0x05, 0x00, 0x14}) + all},
      {"kstEdit, nothing marked", 300,
       [](auto& k) {
         // Without this the code set by CheckGolden would still be marked and tag 1 would follow
         // the header. With no marks the record is the bare 8 characters.
         k.ClearMarks();
         k.SetState(kstEdit);
       },
       Bytes({0x21, 0x08, 0x00, 0x63, 0x06, 0x05, 0x00, 0x14})},
      {"kstEdit, only the access window", 300,
       [](auto& k) {
         // The marks are cleared before the edit, so only tag 5 is sent: 8 + 3 = 11, or 0x0B.
         k.ClearMarks();
         k.SetTimeWinAccess(12);
         k.SetState(kstEdit);
       },
       Bytes({0x21, 0x0B, 0x00, 0x63, 0x06, 0x05, 0x00, 0x14, 0x05, 0x01, 0x0C})},
      {"kstEdit, status, additional code and period", 300,
       [](auto& k) {
         // Tag 8 holds ten bytes, five for each end: second time byte, first time byte, day,
         // month, year. The start reads 30, 8, 9, 3, 24. No end date was set, so FF 0F FF stands
         // there behind the time 45, 18.
         k.ClearMarks();
         k.SetBlocked(true);
         k.SetNoAdditionalCode(false);
         k.SetAdditionalCodeByte(1, 0xA1);
         k.SetAdditionalCodeByte(8, 0xA8);
         k.SetDateStart(EncodeDate(2024, 3, 9));
         k.SetStartTimeByte1(8);
         k.SetStartTimeByte2(30);
         k.SetFinishTimeByte1(18);
         k.SetFinishTimeByte2(45);
         k.SetState(kstEdit);
       },
       Bytes({0x21, 0x21, 0x00, 0x63, 0x06, 0x05, 0x00, 0x14, 0x02, 0x01, 0x20,
              0x04, 0x08, 0xA1, 0,    0,    0,    0,    0,    0,    0xA8, 0x08,
              0x0A, 30,   8,    9,    3,    24,   45,   18,   0xFF, 0x0F, 0xFF})},
      {"additional code cleared, no period", 300,
       [](auto& k) {
         // Byte 3 is set and then the additional code is switched off, so tag 4 goes out with
         // length 0 and the 0x33 is not sent. The period without limits is likewise sent as tag 8
         // of length 0.
         k.SetNoAdditionalCode(false);
         k.SetAdditionalCodeByte(3, 0x33);
         k.SetNoAdditionalCode(true);
         k.SetNoPeriod(true);
         k.SetState(kstModifying);
       },
       Bytes({0x21, 0x22, 0x00, 0x63, 0x01, 0x05, 0x00, 0x14, 0x01, 0x08, 0x11, 0x22,
              0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x02, 0x01, 0x00, 0x04, 0x00, 0x05,
              0x01, 0x00, 0x06, 0x01, 0x00, 0x07, 0x01, 0x00, 0x08, 0x00})},
  };
  for (const auto& c : cases) CheckGolden(c);
}

TEST(KeyQ715_4, KeyQuery) {
  TKeyOwnerDouble list;
  TKeyCodeTM_Q715_4_300 key(4, 300);
  key.SetOwnerList(&list);
  // The two bytes of the number differ, which shows their order: 0x0123 is sent as 23 01.
  key.SetKeyNumber(0x0123);
  EXPECT_EQ(Hex(key.GetKeyQuery()), "21 07 00 61 23 01 14");
}

// --- readers ---------------------------------------------------------------

// Everything a reader may change, as one text.
std::string Snapshot(const TKeyCodeTM& key) {
  // FoundInDevice is not part of this text, so the tests of reader C check it on its own.
  std::string s = key.GetCodeHexStr() + "|" + std::to_string(key.Status()) + "|" +
                  std::to_string(key.StartDay()) + "." + std::to_string(key.StartMonth()) + "." +
                  std::to_string(key.StartYear()) + "-" + std::to_string(key.EndDay()) + "." +
                  std::to_string(key.EndMonth()) + "." + std::to_string(key.EndYear()) + "|" +
                  (key.Changed() ? "C" : "-");
  // Each cast adds the fields of a generation when the object has them, so one function serves all
  // key classes. Two snapshots can be compared only between keys of the same class, as the text
  // grows with the class.
  if (auto* k = dynamic_cast<const TKeyCodeTM_Q715_4*>(&key))
    s += "|" + std::to_string(k->TimeWin());
  if (auto* k = dynamic_cast<const TKeyCodeTM_Q715_4_200*>(&key))
    s += "|" + std::to_string(k->StatusArmDisarm());
  if (auto* k = dynamic_cast<const TKeyCodeTM_Q715_4_300*>(&key)) {
    s += "|" + std::to_string(k->AccessWindow()) + "," + std::to_string(k->ControlWindow()) + "," +
         std::to_string(k->StartTime1()) + "," + std::to_string(k->StartTime2()) + "," +
         std::to_string(k->EndTime1()) + "," + std::to_string(k->EndTime2()) + "," +
         (k->NoPeriod() ? "P" : "-") + (k->NoAdditionalCode() ? "A" : "-");
    for (int n = 1; n <= 8; ++n) s += std::to_string(k->GetAdditionalCodeByte(n)) + ",";
  }
  return s;
}

// A filled source key whose record a reader takes back.
template <class Key>
std::unique_ptr<Key> FilledKey(uint16_t version) {
  // The values are chosen to differ from those of a fresh key, so a field that the reader skips
  // shows up in the comparison. kstModifying makes a version 3 key send every tag, not only the
  // marked ones.
  auto key = std::make_unique<Key>(4, version);
  key->SetCodeHexStr("F1E2D3C4B5A69788");
  key->SetStatus(0x4D);
  key->SetKeyNumber(7);
  key->SetState(kstModifying);
  // The branches are chosen at compile time, so a setter is compiled only for the classes that
  // have it.
  if constexpr (std::is_base_of_v<TKeyCodeTM_Q715_4_200, Key>) {
    key->SetStatusArmDisarm(0x93);
    key->SetDates(9, 3, 24, 30, 11, 25);
    // Record C carries the two windows in tags 5 and 6 and has no field for this byte. Set on a
    // version 3 key, it would not come back and the snapshots would differ.
    if constexpr (!std::is_same_v<Key, TKeyCodeTM_Q715_4_300>) key->SetTimeWin(0x6B);
  } else {
    key->SetTimeWin(0x0B);
  }
  if constexpr (std::is_same_v<Key, TKeyCodeTM_Q715_4_300>) {
    key->SetTimeWinAccess(0x21);
    key->SetKeyTimeWinControl(0x42);
    key->SetNoAdditionalCode(false);
    // Eight different values, 0xA1 to 0xA8, so that a swapped or shifted byte is noticed.
    for (int n = 1; n <= 8; ++n) key->SetAdditionalCodeByte(n, static_cast<uint8_t>(0xA0 + n));
    key->SetStartTimeByte1(8);
    key->SetStartTimeByte2(30);
    key->SetFinishTimeByte1(18);
    key->SetFinishTimeByte2(45);
  }
  return key;
}

// A "b" answer to a key query, carrying the fields of record C.
std::string AnswerB(const TKeyCodeTM_Q715_4_300& source, uint32_t number) {
  // Cuts off the 8 header characters of record C and keeps its fields. The answer has a header of
  // only 6, hence 6 + size in the length byte. The source must be in a state that sends every tag,
  // as FilledKey leaves it.
  const std::string fields = source.GetRSPackage().substr(8);
  return Bytes({0x21, static_cast<int>(6 + fields.size()), 'b', static_cast<int>(number & 0xFF),
                static_cast<int>(number >> 8), 0x14}) +
         fields;
}

TEST(KeyQ715_4, ReadersRoundTripTheirRecords) {
  {
    SCOPED_TRACE("A, shifted");
    // Version 1.06 does not bring the time window back, unlike 1.10: the reading key keeps its 0.
    for (const uint16_t version : {110, 106}) {
      auto source = FilledKey<TKeyCodeTM_Q715_4>(version);
      TKeyCodeTM_Q715_4 key(4, version);
      key.SetRSPackage(source->GetRSPackage());
      EXPECT_EQ(key.GetCodeHexStr(), source->GetCodeHexStr());
      EXPECT_EQ(key.Status(), 0x4D);
      EXPECT_EQ(key.TimeWin(), version == 110 ? 0x0B : 0) << version;
    }
  }
  {
    SCOPED_TRACE("B, shifted");
    auto source = FilledKey<TKeyCodeTM_Q715_4_200>(250);
    TKeyCodeTM_Q715_4_200 key(4, 250);
    key.SetRSPackage(source->GetRSPackage());
    // Equal snapshots include the change mark: the source has it from its setters, the other key
    // from reading.
    EXPECT_EQ(Snapshot(key), Snapshot(*source));
  }
  {
    SCOPED_TRACE("C, b");
    auto source = FilledKey<TKeyCodeTM_Q715_4_300>(300);
    TKeyCodeTM_Q715_4_300 key(4, 300);
    // The number must be the one in the answer, or the reader would treat the key as not found and
    // read nothing.
    key.SetKeyNumber(7);
    key.SetState(kstModifying);
    key.SetRSPackage(AnswerB(*source, 7));
    EXPECT_TRUE(key.FoundInDevice());
    EXPECT_EQ(Snapshot(key), Snapshot(*source));
  }
}

TEST(KeyQ715_4, ReadersUnshifted) {
  // Without "%" at character 4 the fields start at character 5.
  const std::string code = Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  TKeyCodeTM_Q715_4 a(4, 110);
  // The order differs from reader B: status first, then the code, then the window. 4 + 1 + 8 + 1 =
  // 14 characters, 0x0E.
  a.SetRSPackage(Bytes({0x21, 0x0E, 0x00, 0x00, 0x90}) + code + Bytes({0x04}));
  EXPECT_EQ(a.Status(), 0x90);
  EXPECT_EQ(a.GetCodeHexStr(), kCode);
  EXPECT_EQ(a.TimeWin(), 4);

  TKeyCodeTM_Q715_4_200 b(4, 210);
  // After the code come status, arming rights, windows, start day, both months, start year, end
  // day and end year. 0xC2 splits into end month 12 and start month 2.
  b.SetRSPackage(Bytes({0x21, 0x14, 0x00, 0x00}) + code +
                 Bytes({0x05, 0x06, 0x07, 0x01, 0xC2, 0x03, 0x04, 0x05}));
  EXPECT_EQ(b.GetCodeHexStr(), kCode);
  EXPECT_EQ(b.Status(), 5);
  EXPECT_EQ(b.StatusArmDisarm(), 6);
  EXPECT_EQ(b.TimeWin(), 7);
  EXPECT_EQ(b.StartDay(), 1);
  EXPECT_EQ(b.StartMonth(), 2);
  EXPECT_EQ(b.EndMonth(), 12);
  EXPECT_EQ(b.StartYear(), 3);
  EXPECT_EQ(b.EndDay(), 4);
  EXPECT_EQ(b.EndYear(), 5);

  // A version 3 key hands any answer kind other than "b" and "d" to reader B.
  TKeyCodeTM_Q715_4_300 c(4, 300);
  c.SetRSPackage(Bytes({0x21, 0x14, 0x00, 0x00}) + code +
                 Bytes({0x05, 0x06, 0x07, 0x01, 0xC2, 0x03, 0x04, 0x05}));
  EXPECT_EQ(c.GetCodeHexStr(), kCode);
  EXPECT_EQ(c.StatusArmDisarm(), 6);
  // Here the value goes to the version 2 window byte, which the key still has beside its own two
  // windows.
  EXPECT_EQ(c.TimeWin(), 7);
  EXPECT_EQ(c.EndMonth(), 12);
}

TEST(KeyQ715_4, ReaderCKinds) {
  auto source = FilledKey<TKeyCodeTM_Q715_4_300>(300);
  const std::string fields = source->GetRSPackage().substr(8);

  // "b" with another key's number, or without the 0x14: not found, nothing read.
  for (const std::string& answer :
       {AnswerB(*source, 8), AnswerB(*source, 7 + 256),
        Bytes({0x21, static_cast<int>(6 + fields.size()), 'b', 7, 0, 0x15}) + fields,
        Bytes({0x21, 0x05, 'b', 7, 0, 0x14})}) {
    TKeyCodeTM_Q715_4_300 key(4, 300);
    key.SetKeyNumber(7);
    const std::string before = Snapshot(key);
    // No exception is expected: a key that is not in the device is a normal result, and only
    // FoundInDevice tells it from a successful read. Malformed answers, in contrast, raise.
    key.SetRSPackage(answer);
    EXPECT_FALSE(key.FoundInDevice()) << Hex(answer);
    EXPECT_EQ(Snapshot(key), before) << Hex(answer);
  }

  // "d": fields from character 9.
  TKeyCodeTM_Q715_4_300 key(4, 300);
  key.SetKeyNumber(7);
  key.SetRSPackage(Bytes({0x21, static_cast<int>(8 + fields.size()), 'd', 7, 0, 0, 0, 0x14}) +
                   fields);
  EXPECT_EQ(key.GetCodeHexStr(), "F1E2D3C4B5A69788");
  EXPECT_EQ(key.AccessWindow(), 0x21);
  EXPECT_FALSE(key.NoAdditionalCode());
  // The fields of a "d" answer are read, yet the key does not count as found; in these tests only
  // a "b" answer sets that.
  EXPECT_FALSE(key.FoundInDevice());
}

TEST(KeyQ715_4, ReaderCFieldRules) {
  TKeyCodeTM_Q715_4_300 key(4, 300);
  key.SetKeyNumber(7);
  // Tag 4 of length 0 is skipped: NoAdditionalCode stays. An unknown tag is
  // skipped by its length; a short code field sets its bytes only.
  key.SetRSPackage(Bytes({0x21, 0x13, 'b', 7, 0, 0x14, 0x04, 0x00, 0x63, 0x02, 0xEE, 0xEE, 0x01,
                          0x02, 0xAB, 0xCD, 0x05, 0x01, 0x09}));
  EXPECT_TRUE(key.FoundInDevice());
  EXPECT_TRUE(key.NoAdditionalCode());
  EXPECT_EQ(key.GetCodeHexStr(), "000000000000CDAB");
  EXPECT_EQ(key.AccessWindow(), 9);

  // Characters beyond the length byte are not read.
  key.SetRSPackage(Bytes({0x21, 0x06, 'b', 7, 0, 0x14, 0x05, 0x01, 0x04}));
  EXPECT_EQ(key.AccessWindow(), 9);
  EXPECT_TRUE(key.FoundInDevice());
}

TEST(KeyQ715_4, ShortOrMalformedAnswersAreRefusedAndChangeNothing) {
  struct Reader {
    const char* name;
    std::function<std::unique_ptr<TKeyCodeTM>()> make;
    std::string answer;
  };
  // Each source gives a complete answer that its reader accepts, so the shortened copies below
  // differ from a good answer in their length alone.
  auto a110 = FilledKey<TKeyCodeTM_Q715_4>(110);
  auto a120 = FilledKey<TKeyCodeTM_Q715_4>(120);
  auto b = FilledKey<TKeyCodeTM_Q715_4_200>(250);
  auto c = FilledKey<TKeyCodeTM_Q715_4_300>(300);
  const std::string fields = c->GetRSPackage().substr(8);
  const std::string code = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
  const Reader readers[] = {
      {"A shifted", [] { return std::make_unique<TKeyCodeTM_Q715_4>(4, 110); },
       a110->GetRSPackage()},
      {"A v1.20 shifted", [] { return std::make_unique<TKeyCodeTM_Q715_4>(4, 120); },
       a120->GetRSPackage()},
      {"A", [] { return std::make_unique<TKeyCodeTM_Q715_4>(4, 110); },
       Bytes({0x21, 0x0E, 0, 0, 0x90}) + code + Bytes({4})},
      {"B shifted", [] { return std::make_unique<TKeyCodeTM_Q715_4_200>(4, 250); },
       b->GetRSPackage()},
      {"B", [] { return std::make_unique<TKeyCodeTM_Q715_4_200>(4, 250); },
       Bytes({0x21, 0x14, 0, 0}) + code + Bytes({5, 6, 7, 1, 0xC2, 3, 4, 5})},
      {"C b", [] { return std::make_unique<TKeyCodeTM_Q715_4_300>(4, 300); }, AnswerB(*c, 7)},
      {"C d", [] { return std::make_unique<TKeyCodeTM_Q715_4_300>(4, 300); },
       Bytes({0x21, static_cast<int>(8 + fields.size()), 'd', 7, 0, 0, 0, 0x14}) + fields},
      {"C as B", [] { return std::make_unique<TKeyCodeTM_Q715_4_300>(4, 300); }, b->GetRSPackage()},
  };
  TKeyOwnerDouble list;
  for (const Reader& r : readers) {
    // Stops one short of the full length, since the whole answer would be read. Every cut is
    // tried, also those inside the header and between a tag and its length.
    for (std::size_t length = 0; length < r.answer.size(); ++length) {
      auto key = r.make();
      key->SetOwnerList(&list);
      key->SetKeyNumber(7);
      // A known code and a cleared change mark make it visible if a reader stores fields before it
      // has checked the whole answer.
      key->SetCodeHexStr("0102030405060708");
      key->SetState(kstModifying);
      key->SetChanged(false);
      const std::string before = Snapshot(*key);
      try {
        key->SetRSPackage(r.answer.substr(0, length));
        ADD_FAILURE() << r.name << ": prefix of " << length << " read";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), LangText("UCN_15")) << r.name << " " << length;
      }
      EXPECT_EQ(Snapshot(*key), before) << r.name << " " << length;
      // A cut "b" answer may already hold the right number, but a refused one must not leave the
      // key marked as found.
      if (auto* c = dynamic_cast<TKeyCodeTM_Q715_4_300*>(key.get())) {
        EXPECT_FALSE(c->FoundInDevice());
      }
    }
  }

  // Record C fields whose length runs past the length byte or the string, or
  // that are too long or short for their tag.
  const std::string bad[] = {
      Bytes({0x21, 0x09, 'b', 7, 0, 0x14, 0x05, 0x02, 0x01}),
      Bytes({0x21, 0x0A, 'b', 7, 0, 0x14, 0x05, 0x05, 0x01}),
      Bytes({0x21, 0x07, 'b', 7, 0, 0x14, 0x05}),
      Bytes({0x21, 0x11, 'b', 7, 0, 0x14, 0x01, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
      Bytes({0x21, 0x0A, 'b', 7, 0, 0x14, 0x08, 0x02, 1, 2}),
  };
  // In order: a length of 2 with one character left, a length of 5 past the end of the answer, a
  // tag with no length, a code of 9 bytes where 8 fit, and a period of 2 bytes instead of 10. A
  // good header does not help: the fields must be checked before the first of them is stored.
  for (const std::string& answer : bad) {
    TKeyCodeTM_Q715_4_300 key(4, 300);
    key.SetKeyNumber(7);
    const std::string before = Snapshot(key);
    EXPECT_THROW(key.SetRSPackage(answer), Exception) << Hex(answer);
    EXPECT_EQ(Snapshot(key), before) << Hex(answer);
  }
}

// --- rights, flags, marks ---------------------------------------------------

TEST(KeyQ715_4, StatusBitsPerGeneration) {
  // Loop 4 is bit 3, 0x08; access is 0x10 and control 0x40, together 0x58. Loops count from 1 to
  // 4, so 0 and 5 raise.
  TKeyCodeTM_Q715_4 v1(4, 110);
  v1.SetShleif(4, true);
  v1.SetAccess(true);
  v1.SetControl(true);
  EXPECT_EQ(v1.Status(), 0x58);
  EXPECT_THROW(v1.SetShleif(5, true), ERangeError);
  EXPECT_THROW(v1.GetShleif(0), ERangeError);

  // The same byte is laid out differently from version 2 on: the type takes the low three bits and
  // control moves to 0x08. 6 + 0x08 and the two flags 0x20 and 0x40 make 0x6E.
  TKeyCodeTM_Q715_4_200 v2(4, 200);
  v2.SetControl(true);
  v2.SetKeyType(6);
  v2.SetWithoutAdditionalCode(true);
  v2.SetBlocked(true);
  EXPECT_EQ(v2.Status(), 0x6E);
  EXPECT_TRUE(v2.GetControl());
  EXPECT_EQ(v2.GetKeyType(), 6);
  EXPECT_THROW(v2.SetKeyType(8), ERangeError);

  // Arming rights take the high half of the byte and disarming rights the low half: arm 2 is 0x20,
  // disarm 3 is 0x04.
  v2.SetShleifArm(2, true);
  v2.SetShleifDisarm(3, true);
  EXPECT_EQ(v2.StatusArmDisarm(), 0x24);
  EXPECT_TRUE(v2.GetShleifArm(2));
  EXPECT_FALSE(v2.GetShleifDisarm(2));

  v2.SetTimeWin(0);
  // Each of these setters changes its own half of the byte, access the high and control the low
  // one, so together they give 0xA5. A half holds at most 15, so 16 raises.
  v2.SetTimeWinAccess(0xA);
  v2.SetKeyTimeWinControl(0x5);
  EXPECT_EQ(v2.TimeWin(), 0xA5);
  EXPECT_THROW(v2.SetTimeWinAccess(16), ERangeError);

  v2.SetKeyCodeType(1);
  // Byte 1, shown last, is the PIN mark 0xF0; the rest is filled with F and byte 8, shown first,
  // is the check byte.
  EXPECT_EQ(v2.GetCodeHexStr(), "56FFFFFFFFFFFFF0");
  EXPECT_EQ(v2.CSByte(), "") << "written directly";
  v2.SetKeyCodeType(0);
  EXPECT_EQ(v2.GetCodeHexStr(), "0000000000000000");
}

TEST(KeyQ715_4, LoopNumberOutsideOneToFour) {
  TKeyOwnerDouble list;
  TKeyCodeTM_Q715_4_200 key(4, 200);
  key.SetOwnerList(&list);
  for (const bool arm : {true, false}) {
    key.SetChanged(false);
    try {
      arm ? key.SetShleifArm(5, true) : key.SetShleifDisarm(5, true);
      FAIL();
    } catch (const Exception& e) {
      // The message names the rejected loop number, and arming and disarming have texts of their
      // own.
      EXPECT_EQ(e.Message(), FormatChecked(LangText(arm ? "UCN_60" : "UCN_61"), {5}));
    }
    EXPECT_TRUE(key.Changed()) << "marked before the check";
    EXPECT_EQ(key.StatusArmDisarm(), 0);
  }
  EXPECT_THROW(key.GetShleifArm(0), Exception);
  // By name the same wrong loop raises nothing: the property is ignored and the rights stay 0.
  key.SetPropertyValue("ShleifArm5", TVariant(true));
  EXPECT_EQ(key.StatusArmDisarm(), 0);
}

TEST(KeyQ715_4, DateLimitation) {
  TKeyCodeTM_Q715_4_200 key(4, 200);
  EXPECT_FALSE(key.HasDateLimitation());
  EXPECT_EQ(key.StartDay(), 255);
  // The month has only half a byte in the record, so its "not set" value is 15, while the day uses
  // 255.
  EXPECT_EQ(key.StartMonth(), 15);
  const std::function<void(TKeyCodeTM_Q715_4_200&)> setters[] = {
      [](auto& k) { k.SetDateStartDay(1); },     [](auto& k) { k.SetDateStartMonth(1); },
      [](auto& k) { k.SetDateStartYear(254); },  [](auto& k) { k.SetDateFinishDay(9); },
      [](auto& k) { k.SetDateFinishMonth(12); }, [](auto& k) { k.SetDateFinishYear(0 + 1); },
  };
  // Each setter runs on a fresh key, because a single date byte is enough to make a limitation and
  // would hide the effect of the next one.
  for (const auto& set : setters) {
    TKeyCodeTM_Q715_4_200 k(4, 200);
    set(k);
    EXPECT_TRUE(k.HasDateLimitation());
  }
  // 0 counts as "not set" just like the full value, also when it replaces a fresh 255 or 15. 255
  // given for a month leaves it unset too.
  key.SetDateStartMonth(0);
  key.SetDateFinishMonth(255);
  key.SetDateStartDay(0);
  EXPECT_FALSE(key.HasDateLimitation());
  // Day, month and year of the start are stored before 256 is reached, so the call raises with the
  // start date already changed.
  EXPECT_THROW(key.SetDates(1, 2, 3, 256, 5, 6), ERangeError);
  EXPECT_EQ(key.StartYear(), 3) << "bytes before the bad one stay";
}

TEST(KeyQ715_4, Version3ChangeMarksOnlyInAListThatIsNotLoading) {
  TKeyOwnerDouble list;
  TKeyCodeTM_Q715_4_300 key(4, 300);
  key.SetOwnerList(&list);
  key.SetKeyNumber(5);
  key.SetState(kstEdit);
  // While the list is loading, setters store their values but neither mark a field nor the key.
  // The edit record is therefore only the header; otherwise loading would make each key look
  // edited.
  list.loading = true;
  key.SetCodeByte(1, 9);
  key.SetTimeWinAccess(1);
  key.SetStatusArmDisarm(1);
  key.SetAdditionalCodeByte(1, 1);
  key.SetNoAdditionalCode(false);
  EXPECT_EQ(Hex(key.GetRSPackage()), "21 08 00 63 06 05 00 14");
  EXPECT_FALSE(key.Changed());
  // The date-time setters mark the period even then.
  key.SetDateFinish(EncodeDate(2030, 1, 2));
  EXPECT_TRUE(key.Marks().period);
  EXPECT_FALSE(key.Changed());

  list.loading = false;
  // Removes the period mark left by SetDateFinish; without this the last check would fail.
  key.ClearMarks();
  key.SetCodeByte(2, 7);
  key.SetStatusArmDisarm(0x11);
  key.SetKeyTimeWinControl(4);
  // Switching the additional code off sets no additionalCode mark, as the last line checks. In an
  // edit record tag 4 would need that mark.
  key.SetNoAdditionalCode(true);
  EXPECT_TRUE(key.Changed());
  const auto& m = key.Marks();
  EXPECT_TRUE(m.code && m.armDisarm && m.controlWindow);
  EXPECT_FALSE(m.accessWindow || m.status || m.additionalCode || m.period);
}

TEST(KeyQ715_4, Version3AssignCopiesEverythingForAWholeRewrite) {
  auto source = FilledKey<TKeyCodeTM_Q715_4_300>(300);
  TKeyCodeTM_Q715_4_300 key(4, 300);
  key.SetKeyNumber(7);
  key.Assign(source.get());
  // Assign puts the key into kstModifying, the state that sends every tag, so the device receives
  // the whole key and not just marked fields.
  EXPECT_EQ(key.State(), kstModifying);
  EXPECT_TRUE(key.Changed());
  // The snapshot contains the change mark, and Assign has set it in the copy. The source gets it
  // as well so that only real differences count.
  source->SetChanged(true);
  EXPECT_EQ(Snapshot(key), Snapshot(*source));
  EXPECT_EQ(Hex(key.GetRSPackage()), Hex(source->GetRSPackage()));

  // From an older generation only what it has.
  TKeyCodeTM_Q715_4 v1(4, 110);
  v1.SetTimeWin(0x42);
  TKeyCodeTM_Q715_4_200 v2(4, 200);
  // The older key has no date bytes to give, so the dates of the newer one keep their "not set"
  // values.
  v2.Assign(&v1);
  EXPECT_EQ(v2.TimeWin(), 0x42);
  EXPECT_EQ(v2.StartDay(), 255);
}

TEST(KeyQ715_4, SetPropertyValue) {
  TKeyCodeTM_Q715_4_200 key(4, 200);
  key.SetPropertyValue("TimeWinAccess", TVariant(3));
  EXPECT_EQ(key.TimeWin(), 0x33) << "whole byte first, then the access nibble";
  // Only the low half changes now, and 0x33 becomes 0x35.
  key.SetPropertyValue("KeyTimeWinControl", TVariant(5));
  key.SetPropertyValue("Shleif2", TVariant(true));
  key.SetPropertyValue("ShleifArm4", TVariant(true));
  key.SetPropertyValue("ShleifDisarm1", TVariant(true));
  key.SetPropertyValue("WithoutAdditionalCode", TVariant(true));
  key.SetPropertyValue("DateStart", TVariant::DateTime(EncodeDate(2027, 5, 6)));
  key.SetPropertyValue("Blocked", TVariant(true));
  EXPECT_EQ(key.TimeWin(), 0x35);
  // Loop 2 is 0x02, blocked 0x20 and no additional code 0x40. In the rights byte below, arm 4 is
  // 0x80 and disarm 1 is 0x01.
  EXPECT_EQ(key.Status(), 0x62);
  EXPECT_EQ(key.StatusArmDisarm(), 0x81);
  EXPECT_EQ(key.StartYear(), 27);
  key.SetPropertyValue("KeyCodeType", TVariant(1));
  EXPECT_EQ(key.GetCodeByte(1), 0xF0);

  // A value that does not convert changes nothing.
  const std::string before = Snapshot(key);
  // The value is converted before anything is stored, so a text that is no truth value or number
  // leaves the key as it was.
  EXPECT_THROW(key.SetPropertyValue("ShleifArm1", TVariant("maybe")), EVariantError);
  EXPECT_THROW(key.SetPropertyValue("KeyType", TVariant("x")), EVariantError);
  EXPECT_EQ(Snapshot(key), before);
}

}  // namespace
}  // namespace kes::devconf

namespace kes::devconf {
namespace {

// Each edit of a listed version 3 key reaches its edit record, whichever
// setter made it, and the key reports its own windows.
TEST(KeyQ715_4, Version3EditRecordCarriesEveryEdit) {
  // `tag` is the first field expected in the edit record after this one edit.
  struct Case {
    const char* name;
    std::function<void(TKeyCodeTM_Q715_4_300&)> edit;
    uint8_t tag;
  };
  const Case cases[] = {
      {"key type", [](auto& k) { k.SetKeyType(3); }, 2},
      {"status byte", [](auto& k) { k.SetStatus(0x81); }, 2},
      {"code kind", [](auto& k) { k.SetKeyCodeType(1); }, 1},
      {"date bytes", [](auto& k) { k.SetDates(1, 2, 3, 4, 5, 6); }, 8},
      {"one date byte", [](auto& k) { k.SetDateFinishDay(9); }, 8},
      {"access window", [](auto& k) { k.SetTimeWinAccess(14); }, 5},
  };
  for (const Case& c : cases) {
    // A fresh key has no marks yet, and setting the number and the state adds none. Whatever field
    // appears in the record thus comes from the edit itself.
    TKeyOwnerDouble list;
    TKeyCodeTM_Q715_4_300 key(4, 300);
    key.SetOwnerList(&list);
    key.SetKeyNumber(5);
    key.SetState(kstEdit);
    c.edit(key);
    const std::string r = key.GetRSPackage();
    // The record must be longer than its 8-character header before r[8], the tag of the first
    // field, can be read. A length of 8 means that the edit left no mark and would never reach the
    // device.
    ASSERT_GT(r.size(), 8u) << c.name;
    EXPECT_EQ(static_cast<uint8_t>(r[8]), c.tag) << c.name << ": " << Hex(r);
  }
  TKeyCodeTM_Q715_4_300 key(4, 300);
  key.SetTimeWinAccess(14);
  // 200 would not fit the half byte of version 2; a version 3 key keeps each window in a byte of
  // its own.
  key.SetKeyTimeWinControl(200);
  EXPECT_EQ(key.GetTimeWinAccess(), 14);
  EXPECT_EQ(key.GetKeyTimeWinControl(), 200);
  EXPECT_EQ(key.TimeWin(), 0) << "the version 2 byte is not the window here";
}

}  // namespace
}  // namespace kes::devconf
