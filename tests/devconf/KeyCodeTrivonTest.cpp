// Keys of the Trivon panels: rights bits, records T20, T20v and T10 with the
// delete record, and their readers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devconf/DMLang.h"
#include "devconf/KeyCodeTrivon.h"
#include "devconf/Sinks.h"
#include "platform/Exception.h"
#include "tests/devconf/KeyTestSupport.h"

namespace kes::devconf {
namespace {

using platform::ERangeError;
using platform::Exception;

using test::Bytes;
using test::Hex;
using test::TKeyOwnerDouble;

// Byte 1 goes first in a record, so this is the reverse of the hex text 8877665544332211 that
// MakeKey stores.
const std::string kCodeBytes = Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});

// The owner list is set first, so that the code write after it marks the key or not according to
// the list's loading flag. The list is passed by address and has to outlive the key.
template <class Key>
std::unique_ptr<Key> MakeKey(TKeyOwnerDouble& list, uint32_t number) {
  auto key = std::make_unique<Key>(26, 100);
  key->SetOwnerList(&list);
  key->SetCodeHexStr("8877665544332211");
  key->SetKeyNumber(number);
  key->SetState(kstBrowse);
  return key;
}

TEST(KeyTrivon, Records) {
  TKeyOwnerDouble list;
  struct Case {
    const char* name;
    std::function<std::string()> record;
    std::string expected;
  };
  // The second byte of each record is its full length: 7 header bytes, 8 code bytes and 5 rights
  // bytes make 20, or 0x14. A delete record is the header alone, 0x07.
  const Case cases[] = {
      {"T20 of key 1",
       [&] {
         auto k = MakeKey<TKeyCodeTM_Trivon20_M>(list, 1);
         // Rights go out lowest byte first. Bit 0 gives 0x01 in the first byte; bit 39 is bit 7 of
         // the fifth, 0x80.
         k->SetRightsBit(0, true);
         k->SetRightsBit(39, true);
         return k->GetRSPackage();
       },
       Bytes({0x21, 0x14, 0x00, 0x25, 0x11, 0x01, 0x00}) + kCodeBytes +
           Bytes({0x01, 0x00, 0x00, 0x00, 0x80})},
      {"T20 of a deleted key 300",
       [&] {
         // 300 is 0x012C and is sent low byte first as 0x2C, 0x01. This class sends the number as
         // it is, while the other two send one less: key 3 becomes 0x02 in the last case.
         auto k = MakeKey<TKeyCodeTM_Trivon20_M>(list, 300);
         k->SetDeleted(true);
         return k->GetRSPackage();
       },
       Bytes({0x21, 0x07, 0x00, 0x2F, 0x00, 0x2C, 0x01})},
      {"T20v of key 1, blocked and deleted",
       [&] {
         auto k = MakeKey<TKeyCodeTM_Trivon20M_v102>(list, 1);
         k->SetRightsBit(8, true);
         k->SetBlocked(true);
         // Here a deleted key still sends its full record: blocked and deleted are bits 46 and 47,
         // together 0xC0 in the sixth rights byte.
         k->SetDeleted(true);
         return k->GetRSPackage();
       },
       Bytes({0x21, 0x15, 0x00, 0x25, 0x11, 0x00, 0x00}) + kCodeBytes +
           Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0xC0})},
      {"T10 of key 1",
       [&] {
         auto k = MakeKey<TKeyCodeTM_Trivon10>(list, 1);
         // Arming loop 1 is bit 1, 0x02 in the first rights byte. The third byte adds up disarming
         // loop 10 (bit 18, 0x04), the password bit (bit 20, 0x10) and blocked (bit 22, 0x40) to
         // 0x54.
         k->SetShleifArm(1, true);
         k->SetShleifDisarm(10, true);
         k->SetPasswordBit(true);
         k->SetBlocked(true);
         return k->GetRSPackage();
       },
       Bytes({0x21, 0x12, 0x00, 0x25, 0x12, 0x00, 0x00}) + kCodeBytes + Bytes({0x02, 0x00, 0x54})},
      {"T10 of a deleted key 3: the delete record only",
       [&] {
         auto k = MakeKey<TKeyCodeTM_Trivon10>(list, 3);
         k->SetShleifArm(2, true);
         k->SetDeleted(true);
         return k->GetRSPackage();
       },
       Bytes({0x21, 0x07, 0x00, 0x2F, 0x00, 0x02, 0x00})},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.record()), Hex(c.expected)) << c.name;
}

TEST(KeyTrivon, Trivon10RightsBits) {
  TKeyCodeTM_Trivon10 key(34, 100);
  const struct {
    int loop;
    int disarmBit, armBit;
  } loops[] = {{1, 0, 1}, {2, 2, 3}, {10, 18, 19}};
  // Each loop n owns two neighbouring bits: 2 * (n - 1) to disarm and the next one to arm, so loop
  // 10 has 18 and 19.
  for (const auto& l : loops) {
    key.SetShleifDisarm(l.loop, true);
    EXPECT_TRUE(key.Rights().Bit(l.disarmBit)) << l.loop;
    EXPECT_FALSE(key.GetShleifArm(l.loop));
    key.SetShleifArm(l.loop, true);
    EXPECT_TRUE(key.Rights().Bit(l.armBit)) << l.loop;
    EXPECT_TRUE(key.GetShleifDisarm(l.loop));
  }
  key.SetRightsBit21(true);
  EXPECT_TRUE(key.Rights().Bit(21));
  EXPECT_TRUE(key.GetRightsBit21());
  EXPECT_FALSE(key.GetPasswordBit());
  EXPECT_FALSE(key.GetBlocked());
  EXPECT_FALSE(key.GetDeleted());

  // No loop number reaches the flag bits.
  for (const int n : {0, 11, 12}) {
    EXPECT_THROW(key.SetShleifArm(n, true), ERangeError) << n;
    EXPECT_THROW(key.SetShleifDisarm(n, true), ERangeError) << n;
    EXPECT_THROW(key.GetShleifArm(n), ERangeError) << n;
  }
  EXPECT_FALSE(key.GetDeleted());
}

TEST(KeyTrivon, RightsSettersMarkChangedEvenWhileLoading) {
  TKeyOwnerDouble list;
  // Set before the keys are made, or MakeKey's own code write would already mark them.
  list.loading = true;
  auto t10 = MakeKey<TKeyCodeTM_Trivon10>(list, 1);
  auto t20 = MakeKey<TKeyCodeTM_Trivon20M_v102>(list, 1);
  t10->SetCodeByte(1, 5);
  EXPECT_FALSE(t10->Changed());
  t10->SetShleifArm(3, true);
  t20->SetBlocked(true);
  EXPECT_TRUE(t10->Changed());
  EXPECT_TRUE(t20->Changed());

  // A reader stores rights without a mark.
  auto reader = MakeKey<TKeyCodeTM_Trivon10>(list, 1);
  reader->SetRSPackage(t10->GetRSPackage());
  EXPECT_FALSE(reader->Changed());
  EXPECT_TRUE(reader->GetShleifArm(3));
}

TEST(KeyTrivon, AssignCopiesTheRightsBothSetsHave) {
  TKeyOwnerDouble list;
  // The 48-bit set gives the 40-bit one its lower part; bits 40, 46 and 47 have no place there and
  // are dropped.
  auto wide = MakeKey<TKeyCodeTM_Trivon20M_v102>(list, 1);
  for (const int bit : {0, 17, 39, 40, 46, 47}) wide->SetRightsBit(bit, true);
  TKeyCodeTM_Trivon20_M narrow(26, 100);
  narrow.Assign(wide.get());
  EXPECT_EQ(narrow.Rights().Size(), 40);
  for (int bit = 0; bit < 40; ++bit)
    EXPECT_EQ(narrow.GetRightsBit(bit), bit == 0 || bit == 17 || bit == 39) << bit;
  EXPECT_EQ(narrow.GetCodeHexStr(), "8877665544332211");

  TKeyCodeTM_Trivon20M_v102 back(26, 102);
  back.SetRightsBit(45, true);
  back.Assign(&narrow);
  EXPECT_TRUE(back.GetRightsBit(39));
  EXPECT_TRUE(back.GetRightsBit(45)) << "bits the source lacks stay";

  TKeyCodeTM_Trivon10 t10(34, 100);
  // SetRights takes over the size of the given set, and Assign between two keys of this class
  // carries that size along, so bit 29 survives.
  TMyBits rights(30);
  rights.SetBit(29, true);
  t10.SetRights(rights);
  TKeyCodeTM_Trivon10 copy(34, 100);
  copy.Assign(&t10);
  EXPECT_EQ(copy.Rights().Size(), 30);
  EXPECT_TRUE(copy.Rights().Bit(29));
}

TEST(KeyTrivon, Readers) {
  TKeyOwnerDouble list;
  const std::string code = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
  {
    SCOPED_TRACE("T20 round trip (shifted) and unshifted");
    auto source = MakeKey<TKeyCodeTM_Trivon20_M>(list, 4);
    for (const int bit : {3, 20, 38}) source->SetRightsBit(bit, true);
    TKeyCodeTM_Trivon20_M key(26, 100);
    key.SetRSPackage(source->GetRSPackage());
    EXPECT_EQ(key.GetCodeHexStr(), source->GetCodeHexStr());
    // The rights start at offset 15, after 7 header and 8 code bytes. The header is left out
    // because this key was not given number 4.
    EXPECT_EQ(Hex(key.GetRSPackage().substr(15)), Hex(source->GetRSPackage().substr(15)));

    // The code starts at offset 4 here, not 7. Rights are replaced, not merged: bit 20 from the
    // round trip goes off, and 0x01 in the fifth byte turns on bit 32.
    key.SetRSPackage(Bytes({0x21, 0x11, 0, 0}) + code + Bytes({0xFF, 0, 0, 0, 0x01}));
    EXPECT_EQ(key.GetCodeHexStr(), "0807060504030201");
    EXPECT_TRUE(key.GetRightsBit(7));
    EXPECT_FALSE(key.GetRightsBit(20));
    EXPECT_TRUE(key.GetRightsBit(32));
  }
  {
    SCOPED_TRACE("T20v never shifts");
    TKeyCodeTM_Trivon20M_v102 key(26, 102);
    // '%' is 0x25, the value that the full records built above carry in the same place, yet the
    // code is still read from offset 4. The last 0x80 is bit 47, deleted.
    key.SetRSPackage(Bytes({0x21, 0x12, 0, '%'}) + code + Bytes({0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(key.GetCodeHexStr(), "0807060504030201");
    EXPECT_TRUE(key.GetDeleted());
  }
  {
    SCOPED_TRACE("T10 round trip (shifted) and unshifted");
    auto source = MakeKey<TKeyCodeTM_Trivon10>(list, 2);
    source->SetShleifArm(4, true);
    source->SetPasswordBit(true);
    TKeyCodeTM_Trivon10 key(34, 100);
    key.SetOwnerList(&list);
    key.SetKeyNumber(2);
    key.SetRSPackage(source->GetRSPackage());
    EXPECT_EQ(Hex(key.GetRSPackage()), Hex(source->GetRSPackage()));

    key.SetRSPackage(Bytes({0x21, 0x0F, 0, 0}) + code + Bytes({0, 0, 0x40}));
    EXPECT_TRUE(key.GetBlocked());
    EXPECT_FALSE(key.GetShleifArm(4));
  }
}

// Registers itself as the debug sink while it lives and takes itself out on destruction. Each text
// is copied into a string, as the view may end with the call.
class RecordingDebugSink : public TDebugSink {
 public:
  RecordingDebugSink() { SetDebugSink(this); }
  ~RecordingDebugSink() override { SetDebugSink(nullptr); }
  void DebugText(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

TEST(KeyTrivon, Trivon10AnswerReachesTheDebugOutputWithoutItsCode) {
  RecordingDebugSink sink;
  TKeyCodeTM_Trivon10 key(34, 100);
  key.SetKeyNumber(9);
  key.SetRSPackage(Bytes({0x21, 0x0F, 0, 0, 222, 173, 190, 239, 1, 2, 3, 4, 0, 0, 0}));
  ASSERT_EQ(sink.lines.size(), 1u);
  const std::string& line = sink.lines[0];
  EXPECT_NE(line.find("15"), std::string::npos) << line;
  EXPECT_NE(line.find("9"), std::string::npos) << line;
  // The first four code bytes are searched for in decimal, two of them in hex too. The small ones,
  // 1 to 4, are not: the digit 1 is already in the expected 15.
  for (const char* secret : {"222", "173", "190", "239", "DE", "AD"})
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST(KeyTrivon, ShortAnswersAreRefusedAndChangeNothing) {
  TKeyOwnerDouble list;
  struct Reader {
    const char* name;
    std::function<std::unique_ptr<TKeyCodeTM>()> make;
    std::string answer;
  };
  const std::string code = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
  const Reader readers[] = {
      {"T20 shifted", [&] { return MakeKey<TKeyCodeTM_Trivon20_M>(list, 1); },
       MakeKey<TKeyCodeTM_Trivon20_M>(list, 1)->GetRSPackage()},
      {"T20", [&] { return MakeKey<TKeyCodeTM_Trivon20_M>(list, 1); },
       Bytes({0x21, 0x11, 0, 0}) + code + Bytes({1, 2, 3, 4, 5})},
      {"T20v", [&] { return MakeKey<TKeyCodeTM_Trivon20M_v102>(list, 1); },
       Bytes({0x21, 0x12, 0, '%'}) + code + Bytes({1, 2, 3, 4, 5, 6})},
      {"T10 shifted", [&] { return MakeKey<TKeyCodeTM_Trivon10>(list, 1); },
       MakeKey<TKeyCodeTM_Trivon10>(list, 1)->GetRSPackage()},
      {"T10", [&] { return MakeKey<TKeyCodeTM_Trivon10>(list, 1); },
       Bytes({0x21, 0x0F, 0, 0}) + code + Bytes({1, 2, 3})},
  };
  for (const Reader& r : readers) {
    for (std::size_t length = 0; length < r.answer.size(); ++length) {
      auto key = r.make();
      // MakeKey's code write marks the key, as this list is not loading; the mark must be cleared
      // to see whether the reader sets it.
      key->SetChanged(false);
      const std::string before = key->GetCodeHexStr() + Hex(key->GetRSPackage());
      try {
        key->SetRSPackage(r.answer.substr(0, length));
        ADD_FAILURE() << r.name << ": prefix of " << length << " read";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), LangText("UCN_15")) << r.name << " " << length;
      }
      EXPECT_EQ(key->GetCodeHexStr() + Hex(key->GetRSPackage()), before) << r.name << " " << length;
      EXPECT_FALSE(key->Changed());
    }
  }
}

TEST(KeyTrivon, BlockedAndDeletedPerClass) {
  TKeyCodeTM_Trivon20_M t20(26, 100);
  t20.SetBlocked(true);
  EXPECT_FALSE(t20.GetBlocked()) << "the Trivon-20M below 1.02 keeps no blocked mark";
  t20.SetDeleted(true);
  EXPECT_TRUE(t20.GetDeleted());
  // The deleted mark lives outside the 40 rights bits here, unlike bit 47 of the wider class.
  for (int bit = 0; bit < 40; ++bit) EXPECT_FALSE(t20.GetRightsBit(bit));
}

}  // namespace
}  // namespace kes::devconf
