// The ".ki" forms: golden bytes of each form and their reading back, the
// cross-form readings, files written to disk and read from there, truncated,
// corrupted and mutated files that leave a filled list as it was.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/KeyCodeQ715_4.h"
#include "devconf/KeyCodeTrivon.h"
#include "devconf/KeyList.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "tests/devconf/KeyListSupport.h"
#include "tests/devconf/KeyTestSupport.h"
#include "tests/devconf/TestSupport.h"

namespace kes::devconf {
namespace {

using platform::Exception;
using test::Code;
using test::Configured;
using test::Hex;

std::string Saved(const TKeysTouchMemory& list) {
  std::ostringstream out;
  list.SaveToStream(out);
  return out.str();
}

void Load(TKeysTouchMemory& list, const std::string& bytes) {
  std::istringstream in(bytes);
  list.LoadFromStream(in);
}

// Writes the low byte first whatever the byte order of the host. The value is made unsigned before
// the shift, so negative counts work too: -3 is 0xFFFFFFFD and gives FD FF FF FF.
std::string Int32(int32_t v) {
  std::string s;
  for (const int shift : {0, 8, 16, 24})
    s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xFF));
  return s;
}

// Builds a fixed field of 21 bytes: a length byte, the text, then zeros. "Keys Q715-2 v.1.00" has
// 18 characters, so byte 0 is 18 and bytes 19 and 20 stay zero. The text may have at most 20
// characters; a longer one would stretch the field and shift what follows.
std::string ShortHeader(std::string_view text) {
  std::string h(21, '\0');
  h[0] = static_cast<char>(text.size());
  h.replace(1, text.size(), text);
  return h;
}

// A record of `size` zero bytes with fields put at their offsets.
struct Record {
  explicit Record(std::size_t size) : bytes(size, '\0') {}
  // The values go to consecutive bytes from `at`. There is no range check: `at` plus the number of
  // values must not pass the record size.
  Record& Put(std::size_t at, std::initializer_list<int> values) {
    for (const int v : values) bytes[at++] = static_cast<char>(v);
    return *this;
  }
  // Stores a length byte and then the characters, without a terminator. The text has to end inside
  // the record, because replace() would otherwise lengthen `bytes`.
  Record& Comment(std::size_t at, std::string_view text) {
    bytes[at] = static_cast<char>(text.size());
    bytes.replace(at + 1, text.size(), text);
    return *this;
  }
  // The bytes of Code(tag): tag low, tag high, five zeros, 0x5A.
  Record& CodeOf(std::size_t at, int tag) {
    // The hex text of Code() starts with byte 8, while a record starts with byte 1, so the order
    // is turned round: 0x1234 is "5A00000000001234" as text and 34 12 00 00 00 00 00 5A here.
    return Put(at, {tag & 0xFF, tag >> 8, 0, 0, 0, 0, 0, 0x5A});
  }
  std::string bytes;
};

// Six different values, so that two swapped date fields show up in the golden bytes.
void Dates(TKeyCodeTM& key) {
  key.SetDates(1, 2, 3, 4, 5, 6);
}

struct Form {
  const char* name;
  uint8_t type;
  uint16_t version;
  // 0 makes Configured() use `version` as the extended version.
  uint32_t ext;
  // Fills the list of the configuration; gives the golden file.
  std::function<std::string(TKeysTouchMemory&)> fill;
};

// The vector is built anew on each call. Two tests take the Q715-2 entry as Forms()[4], so a new
// form belongs after it, or those indexes must change.
std::vector<Form> Forms() {
  return {
      {"plain", 4, 110, 0,
       [](TKeysTouchMemory& list) {
         list.SetCount(2);
         auto& key = *static_cast<TKeyCodeTM_Q715_4*>(list.GetKey(1));
         key.SetCodeHexStr(Code(0x1234));
         key.SetStatus(0x13);
         key.SetComments("Ab");
         key.SetTimeWin(0x21);
         // A deleted key is left out of the plain form, so the expected count below is 1 although
         // the list has two keys.
         list.GetKey(2)->SetDeleted(true);
         return "AS" + Int32(1) +
                Record(231)
                    .Put(0, {0x13})
                    .CodeOf(20, 0x1234)
                    .Comment(28, "Ab")
                    .Put(230, {0x21})
                    .bytes;
       }},
      {"Trivon-10", 34, 101, 0,
       [](TKeysTouchMemory& list) {
         list.SetCount(1);
         auto& key = *static_cast<TKeyCodeTM_Trivon10*>(list.GetKey(1));
         key.SetCodeHexStr(Code(7));
         TMyBits rights(24);
         rights.SetByte(1, 0x0F);
         rights.SetByte(2, 0x30);
         rights.SetByte(3, 0x81);
         key.SetRights(rights);
         key.SetComments("T");
         // The Trivon headers are bare text, with no length byte and no padding, so the count
         // follows the last character directly.
         return "Keys Trivon-10 v.1.00" + Int32(1) +
                Record(212).Comment(0, "T").CodeOf(201, 7).Put(209, {0x0F, 0x30, 0x81}).bytes;
       }},
      {"Trivon-20M v1.02", 26, 100, 102,
       [](TKeysTouchMemory& list) {
         list.SetCount(1);
         auto& key = *static_cast<TKeyCodeTM_Trivon20_M*>(list.GetKey(1));
         key.SetCodeHexStr(Code(8));
         // The two ends of the 48 rights bits. Bit 0 is 0x01 in the first byte, at 209; bit 47 is
         // 5 * 8 + 7, so it is 0x80 in the sixth byte, at 214.
         key.SetRightsBit(0, true);
         key.SetRightsBit(47, true);
         return "Keys Trivon-20M v.1.02" + Int32(1) +
                Record(215).CodeOf(201, 8).Put(209, {0x01, 0, 0, 0, 0, 0x80}).bytes;
       }},
      {"Trivon-20M", 26, 100, 101,
       [](TKeysTouchMemory& list) {
         list.SetCount(1);
         auto& key = *static_cast<TKeyCodeTM_Trivon20_M*>(list.GetKey(1));
         key.SetCodeHexStr(Code(9));
         // Bit 39 is 4 * 8 + 7, the top bit of the fifth rights byte. The header text is the same
         // as for extended version 102.
         key.SetRightsBit(39, true);
         return "Keys Trivon-20M v.1.02" + Int32(1) +
                Record(215).CodeOf(201, 9).Put(209, {0, 0, 0, 0, 0x80, 0}).bytes;
       }},
      {"Q715-2", 16, 111, 0,
       [](TKeysTouchMemory& list) {
         list.SetCount(1);
         auto& key = *static_cast<TKeyCodeTM_Q715_2*>(list.GetKey(1));
         key.SetCodeHexStr(Code(0x0102));
         key.SetStatus(0x41);
         key.SetAccessGroup(7);
         key.SetComments("Q2");
         Dates(key);
         return ShortHeader("Keys Q715-2 v.1.00") + Int32(1) +
                Record(217)
                    .Comment(0, "Q2")
                    .CodeOf(201, 0x0102)
                    .Put(209, {0x41, 7, 1, 2, 3, 4, 5, 6})
                    .bytes;
       }},
      {"Q715-4 v2", 4, 250, 0,
       [](TKeysTouchMemory& list) {
         list.SetCount(1);
         auto& key = *static_cast<TKeyCodeTM_Q715_4_200*>(list.GetKey(1));
         key.SetCodeHexStr(Code(3));
         key.SetStatus(0x98);
         key.SetStatusArmDisarm(0x91);
         // Both windows share the byte at 211: access window 3 fills the upper four bits and
         // control window 5 the lower four, which gives 0x35.
         key.SetTimeWinAccess(3);
         key.SetKeyTimeWinControl(5);
         Dates(key);
         return ShortHeader("Keys Q715-4 v.2.00") + Int32(1) +
                Record(218).CodeOf(201, 3).Put(209, {0x98, 0x91, 0x35, 1, 2, 3, 4, 5, 6}).bytes;
       }},
      {"Q715-4 v3", 4, 300, 0,
       [](TKeysTouchMemory& list) {
         list.SetCount(1);
         auto& key = *static_cast<TKeyCodeTM_Q715_4_300*>(list.GetKey(1));
         key.SetCodeHexStr(Code(4));
         key.SetComments("v3");
         key.SetStatus(0x42);
         key.SetStatusArmDisarm(0x11);
         // Here each window has a byte of its own: the control window at 211 before the dates, the
         // access window at 218 after them.
         key.SetKeyTimeWinControl(6);
         key.SetTimeWinAccess(9);
         Dates(key);
         key.SetStartTimeByte1(10);
         key.SetStartTimeByte2(11);
         key.SetFinishTimeByte1(12);
         key.SetFinishTimeByte2(13);
         for (int n = 1; n <= 8; ++n) key.SetAdditionalCodeByte(n, static_cast<uint8_t>(0xA0 + n));
         key.SetNoAdditionalCode(false);
         key.SetNoPeriod(true);
         return ShortHeader("Keys Q715-4 v.3.00") + Int32(1) +
                Record(233)
                    .Comment(0, "v3")
                    .CodeOf(201, 4)
                    .Put(209, {0x42, 0x11, 6, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13})
                    .Put(223, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0, 1})
                    .bytes;
       }},
  };
}

TEST(KeyListFile, GoldenBytesOfEveryFormAndTheirReadingBack) {
  for (const Form& form : Forms()) {
    SCOPED_TRACE(form.name);
    const auto conf = Configured(form.type, form.version, form.ext);
    // fill() sets up the keys and gives the expected bytes, so it has to run before the list is
    // saved.
    const std::string golden = form.fill(*conf->KeyList());
    const std::string file = Saved(*conf->KeyList());
    EXPECT_EQ(Hex(file), Hex(golden));

    const auto other = Configured(form.type, form.version, form.ext);
    TKeysTouchMemory& list = *other->KeyList();
    Load(list, file);
    EXPECT_TRUE(list.LoadedFromFile());
    EXPECT_FALSE(list.Loading());
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_FALSE(list.GetKey(1)->Changed());
    EXPECT_EQ(list.GetKey(1)->OwnerList(), &list);
    EXPECT_EQ(Hex(Saved(list)), Hex(golden));
  }
  // 21 header bytes, 4 count bytes and one record of 217 make 242.
  EXPECT_EQ(Forms()[4].fill(*Configured(16, 111)->KeyList()).size(), 242u);
}

TEST(KeyListFile, Version3RoundTripMarksEveryKeyModifying) {
  const auto conf = Configured(4, 300);
  auto& source = *conf->KeyList();
  source.SetCount(3);
  for (uint32_t n = 1; n <= 3; ++n) source.GetKey(n)->SetCodeHexStr(Code(static_cast<int>(n)));
  const std::string file = Saved(source);
  EXPECT_EQ(file.size(), 21u + 4 + 3 * 233);
  const auto other = Configured(4, 300);
  auto& list = *static_cast<TKeysTouchMemory_Q715_4_300*>(other->KeyList());
  Load(list, file);
  EXPECT_TRUE(list.HasModifying());
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(list.GetKey(n)->State(), kstModifying);
  // The kstModifying state is not stored: the loaded keys save to the very bytes they were read
  // from.
  EXPECT_EQ(Saved(list), file);
  // A key added to a list holding such keys is rewritten whole too.
  list.AddKey();
  EXPECT_EQ(list.GetKey(4)->State(), kstModifying);
}

TEST(KeyListFile, CrossFormReadings) {
  // A Q715-2 file into a Q715-4 version 2 list: status bits 3 and 4 cleared,
  // both windows 0, code, comment and dates kept.
  const auto q2 = Configured(16, 111);
  q2->KeyList()->SetCount(1);
  auto& k2 = *static_cast<TKeyCodeTM_Q715_2*>(q2->KeyList()->GetKey(1));
  k2.SetCodeHexStr(Code(5));
  // Setting all the bits shows which ones the reading clears: 0xFF without 0x08 and 0x10 is 0xE7.
  k2.SetStatus(0xFF);
  k2.SetComments("x");
  Dates(k2);
  const auto v2 = Configured(4, 250);
  v2->KeyList()->SetCount(1);
  // The target key starts with a window byte of 0x77, so the 0 expected later has to come from the
  // reading and not from a new key.
  static_cast<TKeyCodeTM_Q715_4_200*>(v2->KeyList()->GetKey(1))->SetTimeWin(0x77);
  Load(*v2->KeyList(), Saved(*q2->KeyList()));
  auto& k4 = *static_cast<TKeyCodeTM_Q715_4_200*>(v2->KeyList()->GetKey(1));
  EXPECT_EQ(k4.Status(), 0xE7);
  EXPECT_EQ(k4.TimeWin(), 0);
  EXPECT_EQ(k4.GetCodeHexStr(), Code(5));
  EXPECT_EQ(k4.Comments(), "x");
  EXPECT_EQ(k4.EndYear(), 6);
  EXPECT_TRUE(v2->KeyList()->LoadedFromFile());

  // A version 2 file without dates (months 15) into a Q715-2 list: months 255.
  const auto fresh = Configured(4, 250);
  fresh->KeyList()->SetCount(1);
  fresh->KeyList()->GetKey(1)->SetStatus(0x1F);
  const auto target = Configured(16, 111);
  Load(*target->KeyList(), Saved(*fresh->KeyList()));
  auto& k = *static_cast<TKeyCodeTM_Q715_2*>(target->KeyList()->GetKey(1));
  EXPECT_EQ(k.StartMonth(), 255);
  EXPECT_EQ(k.EndMonth(), 255);
  EXPECT_EQ(k.StartDay(), 255);
  EXPECT_EQ(k.Status(), 0x07);
  EXPECT_EQ(k.AccessGroup(), 0);

  // A plain file into a Q715-2 list: only the blocked and deleted bits of
  // the file's keys stay; the flag of a file read in full is not set.
  const auto plain = Configured(4, 110);
  plain->KeyList()->SetCount(1);
  // Seven bits are set in the file, and 0x20 is the one that comes through.
  plain->KeyList()->GetKey(1)->SetStatus(0x7F);
  const auto q2b = Configured(16, 111);
  Load(*q2b->KeyList(), Saved(*plain->KeyList()));
  ASSERT_EQ(q2b->KeyList()->GetCount(), 1u);
  EXPECT_EQ(q2b->KeyList()->GetKey(1)->Status(), 0x20);
  EXPECT_FALSE(q2b->KeyList()->LoadedFromFile());
  EXPECT_EQ(q2b->SecondKeyList()->GetCount(), 1u);
}

TEST(KeyListFile, Version3ListReadsAVersion2FileWithItsSecondList) {
  const auto v2 = Configured(4, 250);
  v2->KeyList()->SetCount(2);
  v2->KeyList()->GetKey(1)->SetCodeHexStr(Code(1));
  v2->KeyList()->GetKey(2)->SetCodeHexStr(Code(2));
  TKeysTouchMemory& second = *v2->SecondKeyList();
  ASSERT_EQ(second.GetCount(), 2u);
  second.GetKey(1)->SetCodePINStr("1234");  // a valid check byte
  // The main list stands first, followed by the second list with a header and count of its own;
  // the reader pairs their keys by number.
  const std::string file = Saved(*v2->KeyList()) + Saved(second);

  const auto v3 = Configured(4, 300);
  auto& list = *static_cast<TKeysTouchMemory_Q715_4_300*>(v3->KeyList());
  Load(list, file);
  ASSERT_EQ(list.GetCount(), 2u);
  auto& k1 = *static_cast<TKeyCodeTM_Q715_4_300*>(list.GetKey(1));
  auto& k2 = *static_cast<TKeyCodeTM_Q715_4_300*>(list.GetKey(2));
  EXPECT_EQ(k1.GetCodeHexStr(), Code(1));
  for (int n = 1; n <= 8; ++n)
    EXPECT_EQ(k1.GetAdditionalCodeByte(n), second.GetKey(1)->GetCodeByte(n));
  EXPECT_FALSE(k1.NoAdditionalCode());
  // Key 2 of the second list was never given a code, so this key is marked as having none.
  EXPECT_TRUE(k2.NoAdditionalCode());
  EXPECT_EQ(k1.State(), kstModifying);
  EXPECT_EQ(k2.State(), kstModifying);
  EXPECT_TRUE(list.HasModifying());
}

TEST(KeyListFile, ListsWithoutAFormWriteNothing) {
  for (const uint8_t type : {19, 10}) {
    const auto conf = Configured(type, 100);
    TKeysTouchMemory_Q715_2 list(conf.get());
    if (type == 19) list.SetCount(2);
    EXPECT_EQ(Saved(list), "");
  }
  const auto conf = Configured(4, 250);
  // The version 3 class on a version 2 configuration: a class that has a file form is not enough,
  // the configured version has to fit as well.
  TKeysTouchMemory_Q715_4_300 list(conf.get());
  list.SetCount(1);
  EXPECT_EQ(Saved(list), "");
}

// A file of three keys of every form, with the list that reads it.
struct FileCase {
  const char* name;
  // Type, version and ext describe the configuration that reads the file, which can differ from
  // the one that wrote it.
  uint8_t type;
  uint16_t version;
  uint32_t ext;
  std::string file;
  // From this length on, until the trailing list's header is whole, the file
  // reads as the first list alone (a tail without a header is no list).
  std::size_t wholePrefix = 0;
};

std::vector<FileCase> ThreeKeyFiles() {
  std::vector<FileCase> cases;
  for (const Form& form : Forms()) {
    const auto conf = Configured(form.type, form.version, form.ext);
    form.fill(*conf->KeyList());
    // Growing the list keeps the keys that fill() set, including the deleted key of the plain
    // form.
    conf->KeyList()->SetCount(3);
    conf->KeyList()->GetKey(3)->SetCodeHexStr(Code(33));
    std::string file = Saved(*conf->KeyList());
    if (form.type == 4 && form.version == 250) {
      cases.push_back({"Q715-4 v2", 4, 250, 0, file});
      // The same file with its second list, read by a version 3 list.
      conf->SecondKeyList()->GetKey(1)->SetCodePINStr("77");
      // Taken before the second list is added: 21 + 4 + 3 * 218 = 679, the length at which the
      // first list is complete.
      const std::size_t first = file.size();
      file += Saved(*conf->SecondKeyList());
      cases.push_back({"v2 with second list", 4, 300, 0, file, first});
      continue;
    }
    cases.push_back({form.name, form.type, form.version, form.ext, file});
  }
  return cases;
}

// The list a file is read into, filled with keys of its own.
std::unique_ptr<TDeviceConf2> FilledTarget(const FileCase& c) {
  // The two keys carry a code and a comment that none of the files contain, so keys taken over
  // from a file alter the saved bytes.
  auto conf = Configured(c.type, c.version, c.ext);
  conf->KeyList()->SetCount(2);
  conf->KeyList()->GetKey(1)->SetCodeHexStr(Code(0x77));
  conf->KeyList()->GetKey(2)->SetComments("mine");
  return conf;
}

TEST(KeyListFile, TruncatedFilesOfEveryFormLeaveTheListAsItWas) {
  for (const FileCase& c : ThreeKeyFiles()) {
    SCOPED_TRACE(c.name);
    const auto conf = FilledTarget(c);
    TKeysTouchMemory& list = *conf->KeyList();
    const std::string before = Saved(list);
    // Starts with the empty file and stops one byte short of the full one. The same list serves
    // all the lengths, so a change let through at one would spoil the next; hence the fatal
    // checks.
    for (std::size_t length = 0; length < c.file.size(); ++length) {
      // For the file with a second list, lengths 679 to 699 are left out: the first list is
      // complete there, and a tail of fewer than 21 bytes counts as no header, so the list is
      // taken over. From 700 on the second list is announced and must be complete too.
      if (c.wholePrefix > 0 && length >= c.wholePrefix && length < c.wholePrefix + 21) continue;
      // Whether a cut throws depends on its place: a cut header can be passed over in silence,
      // while a cut record raises. Both must leave the list alone, so the exception itself is not
      // checked.
      try {
        Load(list, c.file.substr(0, length));
      } catch (const Exception&) {
      }
      ASSERT_EQ(list.GetCount(), 2u) << "length " << length;
      ASSERT_EQ(Saved(list), before) << "length " << length;
      ASSERT_FALSE(list.LoadedFromFile());
      ASSERT_FALSE(list.Loading());
    }
    // An unknown header changes nothing either.
    std::string foreign = c.file;
    // Byte 1 belongs to the header text with or without a length byte in front; in the plain form
    // it is the S of "AS".
    foreign[1] = 'X';
    foreign[2] = 'X';
    try {
      Load(list, foreign);
    } catch (const Exception&) {
    }
    EXPECT_EQ(Saved(list), before);
    Load(list, c.file);
    // The plain form holds only the live keys (key 2 is deleted).
    EXPECT_EQ(list.GetCount(), c.type == 4 && c.version == 110 ? 2u : 3u);
  }
}

TEST(KeyListFile, CountsThatTheFileCannotHoldAreRefused) {
  const auto conf = Configured(16, 111);
  TKeysTouchMemory& list = *conf->KeyList();
  list.SetCount(1);
  const std::string header = ShortHeader("Keys Q715-2 v.1.00");
  const auto message = [&](const std::string& file) {
    try {
      Load(list, file);
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  // The data hold 7 * 217 + 100 bytes; the odd 100 bytes make no record, so the message counts 7.
  EXPECT_EQ(message(header + Int32(12) + std::string(7 * 217 + 100, '\0')),
            std::string("Файл ключей обрезан: записей 12, в файле 7"_w));
  EXPECT_EQ(message(header + Int32(-3)), std::string("Файл ключей повреждён: записей -3"_w));
  // All 8193 records are present, so the file size cannot be the reason for the refusal: the
  // capacity of 8192 is.
  EXPECT_EQ(message(header + Int32(8193) + std::string(8193 * 217, '\0')),
            FormatChecked("%s %d %s", {LangText("UCN_19"), 8192, LangText("UCN_20")}));
  EXPECT_EQ(message(header.substr(0, 20)), "no error");
  EXPECT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(conf->SecondKeyList()->GetCount(), 1u);
}

// An unset or empty variable gives the fallback. Text that does not start with a number gives 0,
// which for the iterations means no rounds at all.
uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

TEST(KeyListFile, MutatedFilesAreReadOrRefusedWithTheListUnchanged) {
  const uint32_t rounds = EnvNumber("KESCORE_FUZZ_ITERATIONS", 1500);
  // One generator runs through all the cases, so repeating a failure takes the same seed and the
  // same number of rounds; the earlier cases use up part of the sequence.
  std::mt19937 random(EnvNumber("KESCORE_FUZZ_SEED", 31));
  for (const FileCase& c : ThreeKeyFiles()) {
    SCOPED_TRACE(c.name);
    const auto conf = FilledTarget(c);
    TKeysTouchMemory& list = *conf->KeyList();
    const std::string before = Saved(list);
    for (uint32_t round = 0; round < rounds; ++round) {
      std::string file = c.file;
      const int edits = 1 + static_cast<int>(random() % 4);
      // A cut at 0 empties the file, and the remainder by a size of 0 would be undefined; hence
      // the second condition.
      for (int e = 0; e < edits && !file.empty(); ++e) {
        const std::size_t at = random() % file.size();
        switch (random() % 4) {
          case 0:
            file[at] = static_cast<char>(random());
            break;
          case 1:
            file.resize(at);
            break;
          case 2:
            file.insert(at, 1 + random() % 300, static_cast<char>(random()));
            break;
          // Near the end fewer than 4 bytes are replaced by 4, so the file can grow by up to 3
          // bytes.
          default:
            // Counts are where a file lies most dangerously.
            file.replace(at, std::min<std::size_t>(4, file.size() - at),
                         Int32(static_cast<int32_t>(random())));
            break;
        }
      }
      bool read = true;
      try {
        Load(list, file);
      } catch (const Exception&) {
        read = false;
      }
      ASSERT_FALSE(list.Loading());
      ASSERT_LE(list.GetCount(), list.MaxKeyCount());
      if (!read) {
        ASSERT_EQ(Saved(list), before);
      }
      // Refusals are compared with `before`, so the list has to match it again when the next round
      // starts. The reload stands outside the try block: an error there fails the test.
      if (read && Saved(list) != before) {
        // Taken over whole: back to the filled list for the next round.
        Load(list, before);
      }
    }
  }
}

TEST(KeyListFile, SaveToFileWritesAPrivateFileAndKeepsAReadOnlyOne) {
  const devconftest::TempHome home;
  const auto conf = Configured(16, 111);
  Forms()[4].fill(*conf->KeyList());
  const std::string name = home.File("dev.ki");
  ASSERT_TRUE(conf->KeyList()->SaveToFile(name));
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(devconftest::ReadFileBytes(name), Saved(*conf->KeyList()));

  const auto other = Configured(16, 111);
  {
    std::ifstream in(name, std::ios::binary);
    other->KeyList()->LoadFromStream(in);
  }
  EXPECT_EQ(Saved(*other->KeyList()), Saved(*conf->KeyList()));

  // Replaced whole on the next save.
  conf->KeyList()->SetCount(3);
  ASSERT_TRUE(conf->KeyList()->SaveToFile(name));
  // 21 + 4 + 651 = 676 bytes exactly, so nothing of the former file is left behind.
  EXPECT_EQ(devconftest::ReadFileBytes(name).size(), 21u + 4 + 3 * 217);

  const std::string locked = home.File("locked.ki");
  devconftest::WriteFileBytes(locked, "old bytes");
  ASSERT_EQ(::chmod(locked.c_str(), 0400), 0);
  EXPECT_FALSE(conf->KeyList()->SaveToFile(locked));
  EXPECT_EQ(devconftest::ReadFileBytes(locked), "old bytes");

  EXPECT_FALSE(conf->KeyList()->SaveToFile(home.File("no/such/folder/x.ki")));
}

TEST(KeyListFile, KeysReadFromAFileAreNotMirroredOrMarked) {
  // The mirrored code bytes begin at 0xF0000, far above the default length, so the image is made
  // to reach 64 bytes past that address.
  const auto conf = Configured(8, 200, 0, 0xF0000 + 64);
  const auto source = Configured(8, 200, 0, 0xF0000 + 64);
  source->KeyList()->SetCount(1);
  source->KeyList()->GetKey(1)->SetCodeHexStr(Code(3));
  Load(*conf->KeyList(), Saved(*source->KeyList()));
  TKeyCodeTM& key = *conf->KeyList()->GetKey(1);
  EXPECT_EQ(key.GetCodeHexStr(), Code(3));
  EXPECT_FALSE(key.Changed());
  // Byte 8 of the code, 0x5A, would stand here if the load had been mirrored.
  EXPECT_EQ(conf->EEPROM()->GetByte(0xF0000), 0);
  // After the load the list's handler mirrors the key's edits.
  key.SetCodeByte(8, 0x42);
  EXPECT_EQ(conf->EEPROM()->GetByte(0xF0000), 0x42);
  EXPECT_TRUE(key.Changed());
}

}  // namespace
}  // namespace kes::devconf

namespace kes::devconf {
namespace {

// Records what an operation shows on its optional controls.
struct RecordingControls : TProgressControl, TStatusControl {
  void SetVisible(bool visible) override { calls.push_back(visible ? "show" : "hide"); }
  void SetRange(int32_t min, int32_t max) override {
    calls.push_back("range " + std::to_string(min) + ".." + std::to_string(max));
  }
  void SetPosition(int32_t position) override { calls.push_back("at " + std::to_string(position)); }
  void SetText(std::string_view text) override { calls.push_back("text " + std::string(text)); }
  // One vector for both interfaces, so the order between progress and status calls is kept.
  std::vector<std::string> calls;
};

TEST(KeyListFile, OptionalControlsFollowTheWork) {
  const auto conf = Configured(4, 110);
  TKeysTouchMemory& list = *conf->KeyList();
  list.SetCount(20);
  RecordingControls controls;
  std::ostringstream out;
  list.SaveToStream(out, &controls, &controls);
  // With 20 keys the position is shown every ten records, and the text is not cleared when saving
  // ends.
  EXPECT_EQ(controls.calls, (std::vector<std::string>{"text " + LangText("UCN_18"), "range 0..20",
                                                      "at 0", "at 10", "at 20"}));
  controls.calls.clear();
  std::istringstream in(out.str());
  list.LoadFromStream(in, &controls, &controls);
  EXPECT_EQ(controls.calls, (std::vector<std::string>{"text " + LangText("UCN_17"), "range 0..20",
                                                      "at 0", "at 20", "at 30", "text "}));
  controls.calls.clear();
  list.SetCount(2);
  list.GetKey(1)->SetDeleted(true);
  list.PackDeleted(&controls, nullptr);
  EXPECT_EQ(controls.calls,
            (std::vector<std::string>{"range 0..2", "at 0", "show", "at 1", "hide"}));
  EXPECT_EQ(list.GetCount(), 1u);
}

}  // namespace
}  // namespace kes::devconf
