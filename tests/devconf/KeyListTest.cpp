// Key lists: count and capacity, packing, duplicates, search by code, the
// Trivon-10 slot, device records, half capacity and the second list, the
// configuration's key-list rows, and the shell's stored code form.
#include "devconf/KeyList.h"

#include <gtest/gtest.h>

#include <set>

#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/KeyCodeQ715_4.h"
#include "devconf/KeyCodeText.h"
#include "devconf/KeyCodeTrivon.h"
#include "devconf/Sinks.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "tests/devconf/KeyListSupport.h"
#include "tests/devconf/KeyTestSupport.h"

namespace kes::devconf {
namespace {

using platform::Exception;
using test::Bytes;
using test::Code;
using test::Configured;

// Only the codes are written here, so a test that needs a comment or a deleted flag sets it after
// the call.
void Fill(TKeysTouchMemory& list, std::initializer_list<int> tags) {
  list.SetCount(static_cast<uint32_t>(tags.size()));
  uint32_t n = 1;
  for (const int tag : tags) list.GetKey(n++)->SetCodeHexStr(Code(tag));
}

std::vector<std::string> Codes(const TKeysTouchMemory& list) {
  std::vector<std::string> codes;
  for (uint32_t n = 1; n <= list.GetCount(); ++n) codes.push_back(list.GetKey(n)->GetCodeHexStr());
  return codes;
}

std::string Limit(uint32_t limit) {
  return FormatChecked("%s %d %s", {LangText("UCN_19"), limit, LangText("UCN_20")});
}

TEST(KeyList, CountWithinCapacityAndKeysByPlace) {
  const auto conf = Configured(4, 110);
  TKeysTouchMemory& list = *conf->KeyList();
  uint32_t events = 0;
  list.OnCountChange = [&](TKeysTouchMemory&, uint32_t n) { events = n; };
  list.SetCount(3);
  EXPECT_EQ(events, 3u);
  // Places run from 1; 0 and the place after the last key give null rather than an error.
  EXPECT_EQ(list.GetKey(0), nullptr);
  EXPECT_EQ(list.GetKey(4), nullptr);
  ASSERT_NE(list.GetKey(3), nullptr);
  EXPECT_EQ(list.GetKey(3)->KeyNumber(), 3u);
  EXPECT_EQ(list.GetKey(3)->State(), kstBrowse);
  EXPECT_EQ(list.GetKey(3)->OwnerList(), &list);
  EXPECT_EQ(list.GetKey(3)->ClassName(), "TKeyCodeTM_Q715_4");

  try {
    // One above the capacity of 2048. The refused call leaves the three keys in place.
    list.SetCount(2049);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), Limit(2048));
  }
  EXPECT_EQ(list.GetCount(), 3u);

  list.SetCount(2048);
  // AddKey answers a full list with -1, where SetCount raises.
  EXPECT_EQ(list.AddKey(), -1);
  EXPECT_EQ(list.GetCount(), 2048u);
}

TEST(KeyList, KeyClassByTypeAndVersion) {
  struct Case {
    // The rows for type 26 share the device version, so `ext` alone selects between their two
    // classes.
    uint8_t type;
    uint16_t version;
    uint32_t ext;
    const char* keyClass;
  } cases[] = {
      {4, 110, 0, "TKeyCodeTM_Q715_4"},
      {4, 250, 0, "TKeyCodeTM_Q715_4_200"},
      {4, 300, 0, "TKeyCodeTM_Q715_4_300"},
      {8, 200, 0, "TKeyCodeTM"},
      {9, 120, 0, "TKeyCodeTM_Q715_2"},
      {16, 111, 0, "TKeyCodeTM_Q715_2"},
      {24, 220, 0, "TKeyCodeTM_Q715_4_200"},
      {26, 100, 101, "TKeyCodeTM_Trivon20_M"},
      {26, 100, 102, "TKeyCodeTM_Trivon20M_v102"},
      {34, 101, 0, "TKeyCodeTM_Trivon10"},
      {37, 100, 0, "TKeyCodeTM_Q715_4_200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " v" + std::to_string(c.version));
    const auto conf = Configured(c.type, c.version, c.ext);
    ASSERT_NE(conf->KeyList(), nullptr);
    conf->KeyList()->SetCount(1);
    EXPECT_EQ(conf->KeyList()->GetKey(1)->ClassName(), c.keyClass);
  }
  // A new key counts one more key to read and is numbered after the list.
  const auto conf = Configured(16, 111);
  conf->KeyList()->SetCount(4);
  conf->SetKeysToRead(2);
  // CreateKey raises the keys to read from 2 to 3, and the number is the 4 keys of the list plus
  // these 3, thus 7.
  const auto key = conf->KeyList()->CreateKey(0, kstInsert);
  EXPECT_EQ(conf->KeysToRead(), 3);
  EXPECT_EQ(key->KeyNumber(), 7u);
  EXPECT_EQ(key->State(), kstInsert);
}

TEST(KeyList, PackDeletedDropsTrailingKeysWithoutMovesAndKeepsALoneFirstKey) {
  const auto conf = Configured(16, 111);
  auto& list = *static_cast<TKeysTouchMemory_Q715_2*>(conf->KeyList());
  int moves = 0;
  // The configuration has already installed a handler that carries the additional codes along. It
  // is kept and called from the counting one; without that call the second list would not follow
  // the moves checked below.
  const TKeyMovedEvent copyAdditional = list.OnKeyMovedDeleted;
  ASSERT_TRUE(copyAdditional);
  list.OnKeyMovedDeleted = [&](TKeysTouchMemory& sender, uint32_t i, uint32_t j) {
    ++moves;
    copyAdditional(sender, i, j);
  };
  Fill(list, {1, 2, 3, 4, 5});
  // Keys 3 to 5 stand at the end, so shortening the list is enough and the move handler is not
  // called.
  for (const uint32_t n : {3u, 4u, 5u}) list.GetKey(n)->SetDeleted(true);
  list.PackDeleted();
  EXPECT_EQ(moves, 0);
  EXPECT_EQ(Codes(list), (std::vector<std::string>{Code(1), Code(2)}));

  for (const uint32_t n : {2u}) list.GetKey(n)->SetDeleted(true);
  list.PackDeleted();
  EXPECT_EQ(Codes(list), (std::vector<std::string>{Code(1)}));

  // A deleted key takes the last live key, and the additional codes follow.
  Fill(list, {1, 2, 3, 4});
  TKeysTouchMemory& second = *conf->SecondKeyList();
  ASSERT_EQ(second.GetCount(), 4u);
  second.GetKey(4)->SetCodeHexStr(Code(44));
  // Key 4 is the last live key and fills place 1, which gives the order 4, 2, 3. The one move also
  // takes additional code 44 from place 4 to place 1 of the second list, which then shrinks to
  // three keys.
  list.GetKey(1)->SetDeleted(true);
  list.PackDeleted();
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(Codes(list), (std::vector<std::string>{Code(4), Code(2), Code(3)}));
  EXPECT_FALSE(list.GetKey(1)->GetDeleted());
  EXPECT_EQ(second.GetCount(), 3u);
  EXPECT_EQ(second.GetKey(1)->GetCodeHexStr(), Code(44));
}

TEST(KeyList, DuplicateReportThenPackKilledRemovesTheLaterKeysOfEachGroup) {
  for (const uint16_t type : {4, 16}) {
    SCOPED_TRACE(type);
    const auto conf = Configured(static_cast<uint8_t>(type), type == 4 ? 110 : 111);
    TKeysTouchMemory& list = *conf->KeyList();
    // Tag 1 stands at 1, 3 and 6, tag 2 at 2 and 5. The report marks the later ones, 3, 5 and 6,
    // and PackKilled leaves three of the six keys.
    Fill(list, {1, 2, 1, 3, 2, 1});
    std::string summary, log;
    list.CheckDuplicateKeys(nullptr, summary, &log);
    EXPECT_EQ(summary, std::string("Номера идентичных ключей 1: 1, 3, 6\r\n"
                                   "Номера идентичных ключей 2: 2, 5\r\n"_w));
    list.PackKilled();
    const std::vector<std::string> codes = Codes(list);
    // Packing can fill a gap from the end, so apart from key 1 the order is not checked. A
    // multiset still notices a duplicate that survived.
    EXPECT_EQ(std::multiset<std::string>(codes.begin(), codes.end()),
              (std::multiset<std::string>{Code(1), Code(2), Code(3)}));
    EXPECT_EQ(list.GetKey(1)->GetCodeHexStr(), Code(1));
  }
}

TEST(KeyList, DuplicateSummaryAndLogLines) {
  const auto conf = Configured(4, 110);
  TKeysTouchMemory& list = *conf->KeyList();
  std::string summary = "old", log = "old";
  list.CheckDuplicateKeys(nullptr, summary, &log);
  EXPECT_EQ(summary, std::string("Идентичные ключи отсутствуют"_w));
  EXPECT_EQ(log, "");

  Fill(list, {1, 2, 3, 4, 2});
  list.CheckDuplicateKeys(nullptr, summary, nullptr);
  EXPECT_EQ(summary, std::string("Номера идентичных ключей 1: 2, 5\r\n"_w));
  EXPECT_TRUE(list.GetKey(5)->MustBeKilled());
  EXPECT_FALSE(list.GetKey(4)->MustBeKilled());

  // Each key is checked against the keys after it, so three keys give three comparisons in the
  // log: 1 with 2, 1 with 3, and 2 with 3. The second one finds equal codes.
  Fill(list, {1, 2, 1});
  list.CheckDuplicateKeys(nullptr, summary, &log);
  const std::string a = Code(1), b = Code(2);
  const std::string expected =
      std::string("Кол-во ключей:3\r\n"_w) + std::string("Ключ проверяемый:"_w) + a + "\r\n" + a +
      std::string(" Ключ:"_w) + b + "\r\n" + std::string("CRC:5A CRC ключа:5A\r\n"_w) + a +
      std::string(" Ключ:"_w) + a + "\r\n" + std::string("CRC:5A CRC ключа:5A\r\n"_w) +
      std::string("дубликат!\r\n"_w) + std::string("Ключ проверяемый:"_w) + b + "\r\n" + b +
      std::string(" Ключ:"_w) + a + "\r\n" + std::string("CRC:5A CRC ключа:5A\r\n"_w) +
      std::string("Флаг сброшен у выбранного ключа\r\n"_w);
  EXPECT_EQ(log, expected);
  EXPECT_EQ(summary, std::string("Номера идентичных ключей 1: 1, 3\r\n"_w));
}

TEST(KeyList, DuplicateLogIsCutAtItsLimitAndTheSummaryStays) {
  const auto conf = Configured(4, 110);
  TKeysTouchMemory& list = *conf->KeyList();
  list.SetCount(1200);
  // n % 900 gives the tags 1 to 300 twice, at n and at n + 900, and the others once. That makes
  // 300 groups among 1200 keys, with enough comparisons for the log to reach its limit.
  for (uint32_t n = 1; n <= list.GetCount(); ++n)
    list.GetKey(n)->SetCodeHexStr(Code(static_cast<int>(n % 900)));
  std::string plain, summary, log;
  list.CheckDuplicateKeys(nullptr, plain, nullptr);
  list.CheckDuplicateKeys(nullptr, summary, &log);
  EXPECT_EQ(summary, plain);
  // The log may miss its limit by 100 bytes either way, which leaves room for whole lines and for
  // the closing note.
  EXPECT_LE(log.size(), TKeysTouchMemory::kMaxDuplicateLog + 100);
  EXPECT_GT(log.size(), TKeysTouchMemory::kMaxDuplicateLog - 100);
  EXPECT_NE(log.find("Журнал проверки обрезан"_w), std::string::npos);
}

TEST(KeyList, RemoveDuplicatesKeepsTheFirstLiveKey) {
  const auto conf = Configured(4, 110);
  TKeysTouchMemory& list = *conf->KeyList();
  Fill(list, {1, 2, 1});
  list.GetKey(1)->SetComments("first");
  list.RemoveDuplicates();
  EXPECT_EQ(Codes(list), (std::vector<std::string>{Code(1), Code(2)}));
  EXPECT_EQ(list.GetKey(1)->Comments(), "first");

  // A deleted key loses against a live one with its code.
  Fill(list, {2, 1, 1});
  list.GetKey(2)->SetDeleted(true);
  list.GetKey(3)->SetComments("live");
  list.RemoveDuplicates();
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(list.GetKey(2)->Comments(), "live");
  EXPECT_FALSE(list.GetKey(2)->GetDeleted());
}

TEST(KeyList, FindKeyByHexCodeComparesOnlyKeysWithTheCheckByte) {
  const auto conf = Configured(4, 110);
  TKeysTouchMemory& list = *conf->KeyList();
  Fill(list, {1, 2, 3});
  EXPECT_EQ(list.FindKeyByHexCode(Code(2)), 2);
  // Changing the check byte alone hides the key from the search; -1 means that no key matched.
  list.GetKey(2)->SetCSByte("00");
  EXPECT_EQ(list.FindKeyByHexCode(Code(2)), -1);
  EXPECT_EQ(list.FindKeyByHexCode(Code(9)), -1);
  // The first live match, else the first deleted one.
  Fill(list, {1, 2, 2});
  list.GetKey(2)->SetDeleted(true);
  EXPECT_EQ(list.FindKeyByHexCode(Code(2)), 3);
  list.GetKey(3)->SetDeleted(true);
  EXPECT_EQ(list.FindKeyByHexCode(Code(2)), 2);
  // A key whose byte 8 was never written is never found.
  list.SetCount(4);
  EXPECT_EQ(list.FindKeyByHexCode("0000000000000000"), -1);
}

TEST(KeyList, Trivon10KeyAppendedTakesTheFirstFreeSlot) {
  const auto conf = Configured(34, 101);
  TKeysTouchMemory& list = *conf->KeyList();
  list.SetCount(3);
  // Slots 0, 1 and 3 are taken, so 2 is the lowest free one, although the new key stands in place
  // 4.
  const int slots[] = {0, 1, 3};
  for (uint32_t n = 1; n <= 3; ++n)
    static_cast<TKeyCodeTM_Trivon10*>(list.GetKey(n))->SetSlotNumber(slots[n - 1]);
  EXPECT_EQ(list.AddKey(), 4);
  const auto* key = static_cast<TKeyCodeTM_Trivon10*>(list.GetKey(4));
  EXPECT_EQ(key->SlotNumber(), 2);
  EXPECT_EQ(key->State(), kstInsert);
  EXPECT_TRUE(key->Changed());
}

TEST(KeyList, SetKeyPackageAppendsAndFillsWithoutMarks) {
  const auto conf = Configured(34, 101);
  TKeysTouchMemory& list = *conf->KeyList();
  list.SetCount(5);
  conf->SetKeysToRead(3);
  const std::string answer =
      Bytes({0x21, 0x10, 0x00, 0x41, 0x01, 2, 3, 4, 5, 6, 7, 0x88, 0x0F, 0x00, 0x10});
  list.SetKeyPackage(65535, answer);
  ASSERT_EQ(list.GetCount(), 7u);
  // The eight code bytes start at offset 4 of the answer with byte 1: 01 to 07, then 88. The text
  // form begins with byte 8, hence the 88 in front.
  EXPECT_EQ(list.GetKey(7)->GetCodeHexStr(), "8807060504030201");
  EXPECT_EQ(list.GetKey(7)->State(), kstBrowse);
  EXPECT_FALSE(list.GetKey(7)->Changed());
  EXPECT_FALSE(list.Loading());
  EXPECT_EQ(conf->KeysToRead(), 2);

  // An empty answer is passed over without an error, while one of 10 bytes raises; neither changes
  // the count or the keys to read.
  list.SetKeyPackage(65535, "");
  EXPECT_EQ(list.GetCount(), 7u);
  // A short answer is refused and the list does not grow.
  EXPECT_THROW(list.SetKeyPackage(65535, answer.substr(0, 10)), Exception);
  EXPECT_EQ(list.GetCount(), 7u);
  EXPECT_EQ(conf->KeysToRead(), 2);
}

TEST(KeyList, HalfCapacityMovesTheUpperKeysIntoTheSecondList) {
  const auto conf = Configured(16, 111);
  // Half of 512 is 256. The 300 keys set below fit the whole capacity but not the half, so some of
  // them have to move.
  conf->SetMaxKeyCount(512);
  auto& list = *static_cast<TKeysTouchMemory_Q715_2*>(conf->KeyList());
  TKeysTouchMemory& second = *conf->SecondKeyList();
  list.SetCount(300);
  ASSERT_EQ(second.GetCount(), 300u);
  for (uint32_t n = 1; n <= 300; ++n) list.GetKey(n)->SetCodeHexStr(Code(static_cast<int>(n)));
  list.SetHalfCapacity(true);
  EXPECT_TRUE(list.HalfCapacity());
  EXPECT_EQ(list.GetCount(), 256u);
  EXPECT_EQ(second.GetCount(), 256u);
  // Keys 257 to 300 are the 44 above the half. They go to places 1 to 44 in order, so place n
  // holds the code of 256 + n, and their status becomes 2.
  for (uint32_t n = 1; n <= 44; ++n) {
    EXPECT_EQ(second.GetKey(n)->GetCodeHexStr(), Code(static_cast<int>(256 + n)));
    EXPECT_EQ(second.GetKey(n)->Status(), 2);
  }
  EXPECT_EQ(second.GetKey(45)->GetCodeHexStr(), "0000000000000000");
  try {
    list.SetCount(257);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), Limit(256));
  }
  EXPECT_EQ(list.AddKey(), -1);
}

TEST(KeyList, AdditionalKeyAndListText) {
  const auto conf = Configured(16, 111);
  auto& list = *conf->KeyList();
  list.SetCount(2);
  auto& key = *static_cast<TKeyCodeTM_Q715_2*>(list.GetKey(2));
  key.SetCodeHexStr(Code(2));
  key.SetComments("Ivanov");
  key.SetAccessGroup(3);
  conf->SecondKeyList()->GetKey(2)->SetCodeHexStr(Code(22));
  // The addresses are compared: AdditionalKey gives the second list's own key of the same number,
  // not a copy.
  EXPECT_EQ(&key.AdditionalKey(), conf->SecondKeyList()->GetKey(2));

  std::string text;
  list.GetListText(2, text);
  const std::string end = "\r\n";
  const std::string expected =
      FormatChecked(LangText("UCN_39") + end + LangText("UCN_38") + end, {"Ivanov"}) +
      FormatChecked(LangText("UCN_31") + end + LangText("UCN_32") + end + LangText("UCN_33") + end,
                    {TKeyCodeTM_Q715_2::KeyTypeName(0), "TM\\Proximity", Code(2)}) +
      FormatChecked(LangText("UCN_35") + end + LangText("UCN_40") + end + LangText("UCN_41") + end,
                    {"TM\\Proximity", Code(22)}) +
      FormatChecked(LangText("UCN_42") + end, {3}) + LangText("UCN_44") + end;
  EXPECT_EQ(text, expected);

  // Shortening the second list alone leaves key 2 without a partner. AdditionalKey returns a
  // reference and so cannot answer null; it raises instead.
  conf->SecondKeyList()->SetCount(1);
  try {
    (void)key.AdditionalKey();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), LangText("UCN_36"));
  }
}

// --- The configuration's key-list rows -------------------------------------------

TEST(KeyListSetup, ListsCountsAndSwitchesFromTheImage) {
  {
    // Configured() runs the lambda after CreateImage and before Setup, which is when the image has
    // to hold the count. Word 33 is 5, so Setup makes five keys.
    const auto conf = Configured(4, 110, 0, 8191, [](TEEPROM& e) { e.SetWord(33, 5); });
    ASSERT_NE(conf->KeyList(), nullptr);
    EXPECT_EQ(conf->KeyList()->GetCount(), 5u);
    EXPECT_EQ(dynamic_cast<TKeysTouchMemory_Q715_2*>(conf->KeyList()), nullptr);
    EXPECT_EQ(conf->SecondKeyList(), nullptr);
    EXPECT_NE(conf->TimeWins(), nullptr);
  }
  {
    const auto conf = Configured(4, 250, 0, 8191, [](TEEPROM& e) { e.SetByteBit(1136, 7, true); });
    auto* list = dynamic_cast<TKeysTouchMemory_Q715_2*>(conf->KeyList());
    ASSERT_NE(list, nullptr);
    ASSERT_NE(conf->SecondKeyList(), nullptr);
    EXPECT_EQ(list->SecondListLink(), conf->SecondKeyList());
    EXPECT_TRUE(conf->SecondKeyList()->SecondList());
    EXPECT_FALSE(list->SecondList());
    EXPECT_TRUE(list->HalfCapacity());
    EXPECT_EQ(list->GetCount(), 0u);
  }
  {
    const auto conf = Configured(4, 300, 0, 8191, [](TEEPROM& e) { e.SetByteBit(1136, 7, true); });
    auto* list = dynamic_cast<TKeysTouchMemory_Q715_4_300*>(conf->KeyList());
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->HalfCapacity());
    EXPECT_EQ(conf->SecondKeyList(), nullptr);
    list->SetCount(4096);  // the flag limits nothing here
  }
  // Bit 7 in either byte is enough to switch half capacity on, so each is tried alone.
  for (const int32_t halfByte : {32, 33}) {
    const auto conf = Configured(16, 111, 0, 8191, [&](TEEPROM& e) {
      e.SetWord(46, 7);
      e.SetByteBit(halfByte, 7, true);
    });
    auto* list = dynamic_cast<TKeysTouchMemory_Q715_2*>(conf->KeyList());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCount(), 7u);
    EXPECT_EQ(conf->SecondKeyList()->GetCount(), 7u);
    EXPECT_TRUE(list->HalfCapacity());
    EXPECT_NE(conf->Groups(), nullptr);
  }
}

TEST(KeyListSetup, RowsByTypeAndVersion) {
  // The rows lie close to the limits: type 9 gains its list between versions 114 and 115, type 8
  // between 199 and 200. Type 24 also depends on the extended version: 220 with 300 has no list,
  // while 220 with 220 and 230 with 300 have one.
  struct Case {
    uint8_t type;
    uint16_t version;
    uint32_t ext;
    bool list;
  } cases[] = {
      {24, 220, 220, true}, {24, 220, 300, false}, {24, 230, 300, true}, {9, 114, 0, false},
      {9, 115, 0, true},    {8, 199, 0, false},    {8, 200, 0, true},    {37, 100, 0, true},
      {26, 100, 0, true},   {34, 100, 0, true},    {10, 212, 0, false},  {19, 100, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " v" + std::to_string(c.version));
    const auto conf = Configured(c.type, c.version, c.ext);
    EXPECT_EQ(conf->KeyList() != nullptr, c.list);
  }
  // The second extended version counts too.
  auto conf = std::make_unique<TDeviceConf2>();
  conf->SetDeviceType(24);
  conf->SetDeviceVersion(220);
  conf->SetExtVersion(300);
  // Versions 220 and 300 alone give no list, as the table shows; 236 here brings it back.
  // Configured() does not set this version, so the steps are spelled out.
  conf->SetExtVersion2(236);
  conf->CreateImage(100);
  conf->Setup();
  EXPECT_NE(conf->KeyList(), nullptr);
}

TEST(KeyListSetup, Type8MirrorsCodeBytesIntoTheImage) {
  const auto conf = Configured(8, 200, 0, 0xF0000 + 64);
  TKeysTouchMemory& list = *conf->KeyList();
  list.SetCount(2);
  // The image holds eight bytes per key from 0xF0000, byte 8 first: byte b of key n goes to
  // 0xF0000 + 8 * (n - 1) + (8 - b). Byte 1 of key 1 lands at 0xF0007 and byte 8 of key 2 at
  // 0xF0008.
  list.GetKey(1)->SetCodeByte(8, 0xAB);
  list.GetKey(1)->SetCodeByte(1, 0x01);
  list.GetKey(2)->SetCodeByte(8, 0xCD);
  EXPECT_EQ(conf->EEPROM()->GetByte(0xF0000), 0xAB);
  EXPECT_EQ(conf->EEPROM()->GetByte(0xF0007), 0x01);
  EXPECT_EQ(conf->EEPROM()->GetByte(0xF0008), 0xCD);
  EXPECT_TRUE(conf->EEPROM()->IsChanged(0xF0000));
  // Not while the list is loading.
  list.SetLoading(true);
  list.GetKey(1)->SetCodeByte(8, 0x11);
  EXPECT_EQ(conf->EEPROM()->GetByte(0xF0000), 0xAB);
}

TEST(KeyListSetup, StoredCountAboveTheCapacityRaisesAndLaterPartsAreMissing) {
  // Configured() would give no object back when Setup raises. Here the configuration is made
  // outside the try block, so its half-finished state can be examined.
  auto conf = std::make_unique<TDeviceConf2>();
  conf->SetDeviceType(16);
  conf->SetDeviceVersion(111);
  conf->SetExtVersion(111);
  conf->CreateImage(8191);
  conf->EEPROM()->SetWord(46, 60000);
  try {
    conf->Setup();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), Limit(8192));
  }
  // The list was created before its count was refused, so it exists without keys. Setup ended
  // there, which is why the time windows and groups are still null.
  ASSERT_NE(conf->KeyList(), nullptr);
  EXPECT_EQ(conf->KeyList()->GetCount(), 0u);
  EXPECT_EQ(conf->TimeWins(), nullptr);
  EXPECT_EQ(conf->Groups(), nullptr);
  conf->Clear();
  EXPECT_EQ(conf->KeyList(), nullptr);
  EXPECT_EQ(conf->SecondKeyList(), nullptr);
}

// --- The stored code form --------------------------------------------------------

TEST(KeyCodeText, EscapesAndTheTwoForms) {
  // 0xFE starts an escape and the byte after it decides the result. FE 03 gives 20, while 09 has
  // no replacement and stays as it is. An FE at the end is dropped, and in FE FE 03 the second FE
  // merely continues the escape, so a single 20 is left.
  struct Case {
    std::string stored;
    std::string expanded;
  } cases[] = {
      {Bytes({0xFE, 0x03, 0x41}), Bytes({0x20, 0x41})},
      {Bytes({0xFE, 0x09}), Bytes({0x09})},
      {Bytes({0xFE, 0x01, 0xFE, 0x02, 0xFE, 0x04, 0xFE, 0x05}), Bytes({0x00, 0xFE, 0x5C, 0x0A})},
      {Bytes({0x41, 0xFE}), Bytes({0x41})},
      {Bytes({0xFE, 0xFE, 0x03}), Bytes({0x20})},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandEscapes(c.stored), c.expanded) << test::Hex(c.stored);

  for (const int flags : {0, 0x40}) {
    // The first byte gives no output of its own, so a single byte yields the same empty text as no
    // bytes.
    EXPECT_EQ(CodeToText("A", flags, false), "");
    EXPECT_EQ(CodeToText("", flags, true), "");
  }
  // With 0x40 each byte after the first becomes its difference from the stored byte before it: 41
  // - 10 = 31 and 83 - 41 = 42. Without the flag the first byte is just dropped.
  EXPECT_EQ(CodeToText(Bytes({0x10, 0x41, 0x83}), 0x40, false), Bytes({0x31, 0x42}));
  EXPECT_EQ(CodeToText(Bytes({0x10, 0x41, 0x83}), 0, false), Bytes({0x41, 0x83}));
  EXPECT_EQ(CodeToText(Bytes({0x10, 0xFE, 0x03}), 0, false), " ");
  // With true as the last argument the escapes stay as stored; the same bytes gave a space with
  // false.
  EXPECT_EQ(CodeToText(Bytes({0x10, 0xFE, 0x03}), 0, true), Bytes({0xFE, 0x03}));
  // The difference is taken modulo 256: 10 - 83 is negative and wraps to 8D.
  EXPECT_EQ(CodeToText(Bytes({0x83, 0x10}), 0x40, true), Bytes({0x8D}));
}

}  // namespace
}  // namespace kes::devconf
