// The configuration cache file on disk: the writer's exact text, both INI
// forms and both XML shapes read back, a version change that reloads the
// description, and refused files (truncated, corrupted, foreign) that leave
// the image and its changed bits as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/DeviceConf.h"
#include "platform/Text.h"

namespace {

using namespace kes::devconf;
using devconftest::ErrorOf;
using devconftest::ReadFileBytes;
using devconftest::TempHome;
using devconftest::WriteFileBytes;

// The path starts from the source tree named by the build, so the test finds the fixture whatever
// folder it is run from.
const std::string kDescription =
    std::string(KES_SOURCE_DIR) + "/tests/fixtures/devconf/description.xml";

// A type 16 v1.10 configuration of `length` with bytes a*7 mod 256, every
// byte marked changed where it differs from 0.
void Fill(TDeviceConf& conf, int32_t length) {
  // Type and version are set here because the reader compares a file against them: files for
  // another type or version take other paths in the tests below.
  conf.SetDeviceType(16);
  conf.SetDeviceVersion(110);
  conf.CreateImage(length);
  // The length is the last address, not a count, so the loop includes it and an image of length 3
  // has four bytes. The cast wraps the product: address 37 gives 259, stored as 3.
  for (int32_t a = 0; a <= length; ++a) conf.EEPROM()->SetByte(a, static_cast<uint8_t>(a * 7));
}

// A copy of the image's size, bytes and changed bits by value, so it can be compared after the
// image itself has been touched. Reserved marks are not part of it, so a test that cares about
// them has to check them itself.
struct Snapshot {
  explicit Snapshot(const TEEPROM& image) : size(image.Size()) {
    for (int32_t a = 0; a < size; ++a) {
      bytes.push_back(image.GetByte(a));
      changed.push_back(image.IsChanged(a));
    }
  }
  // The defaulted comparison takes the members in turn, so images of different size are unequal
  // without an error, and a flipped changed bit counts as much as a different byte.
  bool operator==(const Snapshot&) const = default;
  int32_t size;
  std::vector<uint8_t> bytes;
  std::vector<bool> changed;
};

// The null check is fatal because the next line dereferences the image. It returns from this
// helper only, so the calling test goes on with its next step.
void ExpectUnchanged(const TDeviceConf& conf, const Snapshot& before) {
  ASSERT_NE(conf.EEPROM(), nullptr);
  EXPECT_TRUE(Snapshot(*conf.EEPROM()) == before);
}

// Pins the layout byte for byte. Two spaces follow each number, the last one too, and lines end in
// CR LF. LengthConfiguration is the last address, so 3 goes with four values in the row.
TEST(CacheFileWriter, GoldenTextWithAReservedAddress) {
  TempHome home;
  TDeviceConf conf;
  conf.SetDeviceType(16);
  conf.SetDeviceVersion(110);
  conf.CreateImage(3);
  const uint8_t bytes[] = {12, 0, 255, 7};
  for (int a = 0; a < 4; ++a) conf.EEPROM()->SetByte(a, bytes[a]);
  // Address 2 holds 255 when it is marked, yet the expected row has 0 in its place: a reserved
  // byte keeps its position in the row but its value stays out of the file.
  conf.EEPROM()->SetReserved(2, true);
  ASSERT_TRUE(conf.SaveToFile(home.File("Device_1_addr_2.cnu")));
  EXPECT_EQ(ReadFileBytes(home.File("Device_1_addr_2.cnu")),
            "[16]\r\nDeviceType=16\r\nDeviceVersion=110\r\nNewConfiguration=1\r\n"
            "LengthConfiguration=3\r\nLine1=12  0  0  7  \r\nLineCount=1\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(home.File("Device_1_addr_2.cnu").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // key memories and passwords inside
}

// An image of length L has L + 1 addresses, hence L / 32 + 1 rows. Length 63 fills two rows
// exactly. Length 64 opens a third for address 64 alone, whose byte is 64 * 7 = 448, less 256 =
// 192. Length 0 still gives one row.
TEST(CacheFileWriter, RowsOfThirtyTwoAddresses) {
  TempHome home;
  struct Case {
    int32_t length;
    int rows;
    std::string lastRow;
  } cases[] = {{63, 2, "Line2="}, {64, 3, "Line3=192  \r\n"}, {0, 1, "Line1=0  \r\n"}};
  for (const Case& c : cases) {
    TDeviceConf conf;
    Fill(conf, c.length);
    ASSERT_TRUE(conf.SaveToFile(home.File("f.cnu")));
    std::string text = ReadFileBytes(home.File("f.cnu"));
    EXPECT_NE(text.find("LineCount=" + std::to_string(c.rows) + "\r\n"), std::string::npos);
    EXPECT_NE(text.find(c.lastRow), std::string::npos) << c.length;
    // The row after the last must be absent as well, since a count that is right does not rule out
    // an extra row in the text.
    EXPECT_EQ(text.find("Line" + std::to_string(c.rows + 1) + "="), std::string::npos);
  }
}

TEST(CacheFileWriter, ReadOnlyFileIsKept) {
  TempHome home;
  const std::string name = home.File("ro.cnu");
  WriteFileBytes(name, "old");
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  TDeviceConf conf;
  Fill(conf, 10);
  EXPECT_FALSE(conf.SaveToFile(name));
  EXPECT_EQ(ReadFileBytes(name), "old");
  TDeviceConf empty;  // no image: nothing to write
  EXPECT_FALSE(empty.SaveToFile(home.File("none.cnu")));
}

// The target starts with the right bytes at even addresses and 0 at odd ones, so the read meets
// both equal and different bytes and the changed bits can be told apart.
TEST(CacheFileReader, RoundTripKeepsReservedAndMarksDifferences) {
  TempHome home;
  TDeviceConf source;
  Fill(source, 40);
  source.EEPROM()->SetReserved(5, true);
  ASSERT_TRUE(source.SaveToFile(home.File("d.cnu")));

  TDeviceConf target;
  target.SetDeviceType(16);
  target.SetDeviceVersion(110);
  target.CreateImage(40);
  for (int a = 0; a <= 40; a += 2) target.EEPROM()->SetByte(a, static_cast<uint8_t>(a * 7));
  // The source reserved address 5 too, so the file holds 0 there. A read that ignored the target's
  // own mark would replace 99 with that 0.
  target.EEPROM()->SetByte(5, 99);
  target.EEPROM()->SetReserved(5, true);
  // The SetByte calls above have marked bytes as changed themselves. Without this the bits checked
  // below could come from the setup and not from the read.
  target.EEPROM()->ClearChanged();
  target.LoadConfigurationFile(home.File("d.cnu"), nullptr, true, false, true);
  for (int a = 0; a <= 40; ++a) {
    if (a == 5) continue;
    EXPECT_EQ(target.EEPROM()->GetByte(a), static_cast<uint8_t>(a * 7)) << a;
    // Address 1 held 0 and the file has 7, so it is marked. Address 2 already held 14, the value
    // in the file, so storing it leaves the bit clear.
    EXPECT_EQ(target.EEPROM()->IsChanged(a), a % 2 == 1 && a * 7 % 256 != 0) << a;
  }
  EXPECT_EQ(target.EEPROM()->GetByte(5), 99);  // reserved: kept
  EXPECT_FALSE(target.EEPROM()->IsChanged(5));
}

// Reads each accepted layout into an image filled with 0xEE, a value that no case expects from its
// text, so a byte the file did not supply can be seen.
TEST(CacheFileReader, IniFormsAndXmlShapes) {
  TempHome home;
  struct Case {
    std::string name;
    std::string text;
    // The version the configuration has before the read, which need not be the one in the text:
    // the first XML case asks for 112 and is served by the block of 105.
    uint16_t version;
    std::vector<uint8_t> bytes;  // from address 0; the rest of the image stays 0xEE
  };
  // Rows are laid end to end in file order, so Line2 before Line1 gives 4, 5, 6. In the old form
  // "?" and an empty value read as 0, and -4 becomes 255, not the 252 of a plain wrap. In XML a
  // block of a lower version serves, with 105 preferred to the bare Version element, which serves
  // when nothing else is there. The line ahead of the XML need not be a declaration.
  const std::vector<Case> cases = {
      {"new form",
       "[16]\r\nDeviceVersion=110\r\nNewConfiguration=1\r\nLine1=1  2  3  \r\nLineCount=1\r\n",
       110,
       {1, 2, 3}},
      {"new form, rows in file order",
       "[16]\r\nDeviceVersion=110\r\nNewConfiguration=1\r\nLine2=4\r\nLine1=5  6\r\n",
       110,
       {4, 5, 6}},
      {"old form",
       "[16]\r\nDeviceVersion=110\r\nAddress0=5\r\nAddress1=?\r\nAddress2=\r\nAddress3=-4\r\n",
       110,
       {5, 0, 0, 255, 0, 0}},  // every address to the length; missing ones 0
      {"xml, type as root",
       "<?xml version=\"1.0\"?>\r\n<DeviceType_16><Version_105><Line>10 20 30</Line>"
       "<Line>40</Line></Version_105><Version><Line>1</Line></Version></DeviceType_16>\r\n",
       112,
       {10, 20, 30, 40}},
      {"xml, wrapped",
       "first line\r\n<File><DeviceType_16><Version_110><Line>10  20  30</Line></Version_110>"
       "</DeviceType_16></File>",
       110,
       {10, 20, 30}},
      {"xml, version 0",
       "x\n<DeviceType_16><Version><Line>9</Line></Version></DeviceType_16>",
       110,
       {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(home.File("c.cnu"), c.text);
    TDeviceConf conf;
    conf.SetDeviceType(16);
    conf.SetDeviceVersion(c.version);
    conf.CreateImage(5);
    for (int a = 0; a <= 5; ++a) conf.EEPROM()->SetByte(a, 0xEE);
    conf.LoadConfigurationFile(home.File("c.cnu"), nullptr, true, false, true);
    for (int a = 0; a <= 5; ++a) {
      uint8_t expected = a < static_cast<int>(c.bytes.size()) ? c.bytes[a] : 0xEE;
      EXPECT_EQ(conf.EEPROM()->GetByte(a), expected) << a;
    }
  }
}

// The file's version wins over the configuration's: the description is loaded again for version
// 1.00 before the bytes are stored. With the marks of 1.10 still in force, address 2 would be
// skipped and the 3 from the file lost.
TEST(CacheFileReader, VersionChangeReloadsTheDescription) {
  TempHome home;
  WriteFileBytes(home.File("v.cnu"),
                 "[16]\r\nDeviceVersion=100\r\nNewConfiguration=1\r\nLine1=1  2  3  4\r\n");
  TDeviceConf conf(kDescription, 0);
  conf.SetDeviceType(16);
  conf.SetDeviceVersion(110);
  ASSERT_TRUE(conf.LoadDeviceDescription(kDescription, 16, 110, 0, false));
  // Guards the premise of the test: if version 1.10 did not reserve address 2, the checks after
  // the read would prove nothing.
  ASSERT_TRUE(conf.EEPROM()->IsReserved(2));
  conf.LoadConfigurationFile(home.File("v.cnu"), nullptr, true, false, true);
  EXPECT_EQ(conf.DeviceVersion(), 100);
  EXPECT_EQ(conf.ExtVersion(), 100u);
  EXPECT_FALSE(conf.EEPROM()->IsReserved(2));  // version 1.00 reserves nothing
  EXPECT_EQ(conf.EEPROM()->GetByte(2), 3);

  // A version the description lacks: refused, the configuration untouched.
  WriteFileBytes(home.File("w.cnu"),
                 "[16]\r\nDeviceVersion=90\r\nNewConfiguration=1\r\nLine1=9\r\n");
  // Taken after the first read, so the refused file must leave version 1.00 and its bytes, not the
  // state the test began with.
  Snapshot before(*conf.EEPROM());
  std::string error =
      ErrorOf([&] { conf.LoadConfigurationFile(home.File("w.cnu"), nullptr, true, false, true); });
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the message and leaves its tail open.
  EXPECT_EQ(error.rfind(LangText("UCN_55"), 0), 0u) << error;
  EXPECT_EQ(conf.DeviceVersion(), 100);
  ExpectUnchanged(conf, before);

  // Without a description another version is refused.
  TDeviceConf plain;
  // This configuration was built without a description path, so it has nowhere to load version
  // 1.00 from. Fill gives it 1.10, and the file's 100 appears in the message.
  Fill(plain, 3);
  EXPECT_EQ(
      ErrorOf([&] { plain.LoadConfigurationFile(home.File("v.cnu"), nullptr, true, false, true); }),
      LangText("UCN_56") + "100 !");
}

// The error texts are compared whole, including the position they name. That position counts from
// 1: the bad value of Address1 in the old form is reported as 2.
TEST(CacheFileReader, RefusedFilesLeaveTheImageAsItWas) {
  TempHome home;
  const std::string head = "[16]\r\nDeviceVersion=110\r\nNewConfiguration=1\r\n";
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // Several texts are good up to the fault. In the first, Line1 is valid and would turn addresses
  // 0 and 1 from 0 and 7 into 1 and 2, so a reader that stored rows as it went would be caught.
  const std::vector<Case> cases = {
      {"bad row 2", head + "Line1=1  2\r\nLine2=3  x  4\r\n",
       FormatChecked(LangText("UCN_58"), {2})},
      {"byte above 255", head + "Line1=1  256\r\n", FormatChecked(LangText("UCN_58"), {1})},
      {"old form, bad number", "[16]\r\nDeviceVersion=110\r\nAddress0=1\r\nAddress1=z\r\n",
       FormatChecked(LangText("UCN_58"), {2})},
      {"no section for the type", "[17]\r\nDeviceVersion=110\r\nNewConfiguration=1\r\nLine1=1\r\n",
       LangText("UCN_52")},
      {"xml without the version",
       "x\n<DeviceType_16><Version_120><Line>1</Line></Version_120></DeviceType_16>",
       FormatChecked(LangText("UCN_51"), {16, 110})},
      {"xml, bad number",
       "x\n<DeviceType_16><Version_110><Line>1 2 q</Line></Version_110></DeviceType_16>",
       "'q' is not a valid integer value"},
      {"xml, byte above 255",
       "x\n<DeviceType_16><Version_110><Line>1 300</Line></Version_110></DeviceType_16>",
       "Range check error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(home.File("bad.cnu"), c.text);
    TDeviceConf conf;
    Fill(conf, 40);
    Snapshot before(*conf.EEPROM());
    EXPECT_EQ(ErrorOf([&] {
                conf.LoadConfigurationFile(home.File("bad.cnu"), nullptr, true, false, true);
              }),
              c.error);
    ExpectUnchanged(conf, before);
  }
  TDeviceConf conf;
  Fill(conf, 3);
  // Here it is enough that the read throws: the text is left open and compared only with what
  // ErrorOf gives when nothing is thrown.
  EXPECT_NE(ErrorOf([&] {
              conf.LoadConfigurationFile(home.File("missing.cnu"), nullptr, true, false, true);
            }),
            "(no error)");
}

// Every truncation and random corruption of a written file and of an XML
// file: each is read or refused, and a refused one changes nothing.
TEST(CacheFileReader, TruncatedAndMutatedFiles) {
  TempHome home;
  TDeviceConf source;
  Fill(source, 70);
  ASSERT_TRUE(source.SaveToFile(home.File("good.cnu")));
  const std::string ini = ReadFileBytes(home.File("good.cnu"));
  const std::string xml =
      "<?xml version=\"1.0\"?>\r\n<DeviceType_16><Version_110><Line>1 2 3 4</Line>"
      "<Line>5  6  7</Line></Version_110></DeviceType_16>\r\n";
  // Each text gets a fresh configuration, so one round cannot hide the damage of another. A read
  // that succeeds is not checked for its bytes; a refusal must leave the snapshot intact.
  auto tryRead = [&](const std::string& text) {
    WriteFileBytes(home.File("m.cnu"), text);
    TDeviceConf conf;
    Fill(conf, 70);
    // Fill made the source as well, so the image would otherwise equal the file and a half-stored
    // read would not show. Address 3 now holds 1 where the INI file has 21.
    conf.EEPROM()->SetByte(3, 1);
    Snapshot before(*conf.EEPROM());
    try {
      conf.LoadConfigurationFile(home.File("m.cnu"), nullptr, true, false, true);
    } catch (const std::exception&) {
      ExpectUnchanged(conf, before);
    }
  };
  // Runs from the empty text to one byte short of the whole, so cuts fall inside numbers, keys,
  // tags and line ends.
  for (const std::string* text : {&ini, &xml})
    for (std::size_t n = 0; n < text->size(); ++n) tryRead(text->substr(0, n));
  // A fixed seed gives the same sequence of random numbers on each run, so a failing round can be
  // repeated.
  std::mt19937 random(32);
  const int rounds = devconftest::FuzzRounds(300);
  for (int i = 0; i < rounds; ++i) {
    // Odd rounds start from the INI text and even ones from the XML. The characters passed are
    // those of numbers and markup, which keeps many results close to the real syntax.
    std::string text = devconftest::Mutate(i % 2 ? ini : xml, random, "0123456789 <>/=x-?");
    tryRead(text);
  }
}

}  // namespace

namespace {

// The writer moves the bar at row starts, which are multiples of 32, and only where these are also
// multiples of 10. Up to address 200 that leaves 0 and 160, so the bar never reaches its maximum
// on a write.
TEST(CacheFile, ProgressOfWriteAndRead) {
  TempHome home;
  TDeviceConf source;
  Fill(source, 200);
  TProgressBar bar;
  bar.position = 77;
  ASSERT_TRUE(source.SaveConfigurationIni(home.File("p.cnu"), &bar));
  EXPECT_EQ(bar.min, 0);
  EXPECT_EQ(bar.max, 200);
  EXPECT_EQ(bar.position, 160);  // the last row start that is a multiple of 10

  TDeviceConf target;
  Fill(target, 200);
  TProgressBar read;
  // The reader counts bytes instead of rows: 201 bytes hold ten full twenties, so the last move is
  // to 200 and the one byte left over does not move the bar.
  target.LoadConfigurationFile(home.File("p.cnu"), &read, true, false, true);
  EXPECT_EQ(read.max, 200);
  EXPECT_EQ(read.position, 200);  // after every 20th of the 201 bytes
}

}  // namespace
