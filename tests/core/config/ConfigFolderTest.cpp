/*
 * Checks that text files named by table number, such as T25.txt for table 25, become records in a
 * TConfigTables, and that bad input is refused with a precise message. ReadConfigurationFolder
 * takes a whole folder and answers through Ok, Error and Received; ReadConfigurationText takes one
 * table number with its text and puts a complaint into a string. The tests then read the records
 * back through RecordOf, or as raw bytes through Table. The two installation tests use folders
 * under the source root, while the others pass text directly or write files into a TTempDir.
 */
#include "core/config/ConfigFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config/ConfigRecords.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "tests/core/TransferBuilder.h"

using namespace kes;
using namespace kes::core;
using namespace kes::core::testing;

namespace {

// Turns a UTF-8 literal into the ANSI bytes in which the records hold text. A bare Cyrillic
// literal would not match Name(), whereas plain ASCII names compare equal without this step.
std::string S(std::string_view utf8) {
  return platform::Utf8ToAnsi(utf8);
}

// Owns a fresh folder on disk from construction to destruction, so cases that write the same file
// names do not meet each other's files.
class TTempDir {
 public:
  TTempDir() {
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer and not a
    // literal. dir_ takes its own copy of the name before pattern goes away.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kescore-config-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  // The error_code overload reports a failed removal instead of throwing; an exception leaving a
  // destructor would end the whole test program.
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Binary mode keeps the line ends as given. The unnamed stream closes at the end of the
  // statement, so the text is complete before a reader opens the file.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  const std::filesystem::path& Path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace

// A small installation of one device (tests/fixtures/core/q715-config)
// reads whole.
TEST(ConfigFolder, TheSmallInstallationReads) {
  TConfigTables tables;
  const auto result = ReadConfigurationFolder(
      std::filesystem::path(KES_SOURCE_DIR) / "tests/fixtures/core/q715-config", tables);
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Received,
            (std::set<int>{2, 3, 4, 5, 6, 9, 11, 19, 20, 22, 24, 25, 26, 27, 28, 30, 31}));
  const auto device = RecordOf<TDeviceRecord>(tables, 0);
  EXPECT_EQ(device.DeviceType(), 16);
  EXPECT_EQ(device.DeviceVersion(), 110);
  EXPECT_EQ(device.GLineNo(), 3);
  EXPECT_EQ(device.PKUID(), -1);
  EXPECT_EQ(RecordCount<TLoopRecord>(tables), 2u);
  EXPECT_EQ(RecordCount<TReaderRecord>(tables), 2u);
  EXPECT_EQ(RecordCount<TOutputRecord>(tables), 1u);
  EXPECT_EQ(RecordOf<TAccessZoneRecord>(tables, 0).Name(), S("Улица"));
  EXPECT_EQ(RecordOf<TAccessZoneRecord>(tables, 1).Name(), S("Офис"));
  EXPECT_EQ(RecordOf<TAccessPointRecord>(tables, 0).Mode(), 3);
  // Times are fractions of a day: 8:00 is 8/24 and 17:00 is 17/24.
  EXPECT_DOUBLE_EQ(RecordOf<TTimeIntervalRecord>(tables, 0).Start(), 8.0 / 24);
  EXPECT_DOUBLE_EQ(RecordOf<TTimeIntervalRecord>(tables, 0).Finish(), 17.0 / 24);
  EXPECT_EQ(RecordOf<TAccessLevelRecord>(tables, 0).Name(), S("Сотрудники"));
  EXPECT_EQ(RecordOf<TEmployeeRecord>(tables, 0).FirstName(), S("Пётр"));
  EXPECT_EQ(RecordOf<TKeyRecord>(tables, 0).Code(), std::string("\xA1\xB2\xC3\xD4\xE5\xF6"));
  ASSERT_EQ(tables.Scripts().size(), 1u);
  EXPECT_EQ(tables.Scripts()[0].Name, S("Приветствие"));
}

// The sample installation (tools/samples/config) reads whole, with what its
// roads need: unique IDs across loops, readers and outputs, touch-memory
// keys of code type 3 with 8-byte codes, a device behind a console.
TEST(ConfigFolder, TheSampleInstallationReads) {
  TConfigTables tables;
  const auto result = ReadConfigurationFolder(
      std::filesystem::path(KES_SOURCE_DIR) / "tools/samples/config", tables);
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Received, (std::set<int>{2,  3,  4,  5,  6,  7,  8,  9,  11, 12, 17, 18, 19,
                                            20, 22, 24, 25, 26, 27, 28, 30, 31, 32, 34, 36}));
  // The set drops repeated IDs while elements counts each record, so the two numbers agree only if
  // no ID is shared between the three tables.
  std::set<std::int32_t> ids;
  std::size_t elements = 0;
  for (std::size_t i = 0; i < RecordCount<TLoopRecord>(tables); ++i, ++elements)
    ids.insert(RecordOf<TLoopRecord>(tables, i).ID());
  for (std::size_t i = 0; i < RecordCount<TReaderRecord>(tables); ++i, ++elements)
    ids.insert(RecordOf<TReaderRecord>(tables, i).ID());
  for (std::size_t i = 0; i < RecordCount<TOutputRecord>(tables); ++i, ++elements)
    ids.insert(RecordOf<TOutputRecord>(tables, i).ID());
  EXPECT_EQ(elements, 5u);
  EXPECT_EQ(ids.size(), elements);
  // The levels of the keys: the employee's two, then the two guests'.
  const std::int32_t levels[] = {0, 1, 2, 2};
  ASSERT_EQ(RecordCount<TKeyRecord>(tables), std::size(levels));
  for (std::size_t i = 0; i < std::size(levels); ++i) {
    const auto key = RecordOf<TKeyRecord>(tables, i);
    EXPECT_EQ(key.GType(), 3);
    EXPECT_EQ(key.GroupId(), levels[i]);
    EXPECT_EQ(key.Code().size(), 8u);
  }
  ASSERT_EQ(RecordCount<TDeviceRecord>(tables), 3u);
  EXPECT_EQ(RecordOf<TDeviceRecord>(tables, 1).DeviceType(), 0);
  EXPECT_EQ(RecordOf<TDeviceRecord>(tables, 2).PKUID(), 1);
  ASSERT_EQ(tables.Scripts().size(), 2u);
}

// Each form of value lands in its field as the record layout gives it.
TEST(ConfigFolder, ValuesOfEveryKind) {
  TConfigTables tables;
  std::string error;
  // Field names match in any case (id, comportid, ID). Hexadecimal may fill all 32 bits of a
  // signed field, so 0xFFFFFFFF becomes -1, while 0x7fffffff is the largest positive value. In
  // quoted text a backslash escapes a quote or another backslash. The blank and comment lines give
  // no record, which is why two records are expected from four lines.
  ASSERT_TRUE(
      ReadConfigurationText(9,
                            "  # a comment line\n"
                            "\n"
                            "id=0x7fffffff comportid=-2147483648 PKUID=0xFFFFFFFF "
                            "Priority=0xFF Name=\"Q \\\"1\\\" \\\\\" GLineNo=+3 # trailing\n"
                            "ID=2 MACAddress=\"00:11:22\" Reserved140=x:0A0b\r\n",
                            tables, error))
      << error;
  ASSERT_EQ(tables.Length(9), 2u);
  const auto first = RecordOf<TDeviceRecord>(tables, 0);
  EXPECT_EQ(first.ID(), 0x7fffffff);
  // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is applied
  // only after the literal has its type.
  EXPECT_EQ(first.ComPortID(), -2147483647 - 1);
  EXPECT_EQ(first.PKUID(), -1);
  EXPECT_EQ(first.Priority(), 255);
  EXPECT_EQ(first.Name(), "Q \"1\" \\");
  EXPECT_EQ(first.GLineNo(), 3);
  EXPECT_EQ(first.DeviceType(), 0);  // left out
  const auto second = RecordOf<TDeviceRecord>(tables, 1);
  EXPECT_EQ(second.MACAddress(), "00:11:22");
  // Compares raw bytes from offset 140: the value gives 0A and 0B, and the byte after them stays
  // zero. The explicit length 3 is needed because a string built from the bare literal would stop
  // at the zero byte.
  EXPECT_EQ(tables.Table(9)[1].substr(140, 3), std::string("\x0A\x0B\x00", 3));

  ASSERT_TRUE(ReadConfigurationText(
      24,
      "Start=\"8:30\" Finish=\"17:00:05\"\nStart=\"27.12.2026 09:05:07\" Finish=\"01.01.2000\"\n",
      tables, error))
      << error;
  EXPECT_DOUBLE_EQ(RecordOf<TTimeIntervalRecord>(tables, 0).Start(),
                   platform::EncodeTime(8, 30, 0, 0));
  EXPECT_DOUBLE_EQ(RecordOf<TTimeIntervalRecord>(tables, 0).Finish(),
                   platform::EncodeTime(17, 0, 5, 0));
  // A date with a time is the day number plus the fraction of the day. A date alone, as in Finish
  // below, has no fraction and so means midnight.
  EXPECT_DOUBLE_EQ(RecordOf<TTimeIntervalRecord>(tables, 1).Start(),
                   platform::EncodeDate(2026, 12, 27) + platform::EncodeTime(9, 5, 7, 0));
  EXPECT_DOUBLE_EQ(RecordOf<TTimeIntervalRecord>(tables, 1).Finish(),
                   platform::EncodeDate(2000, 1, 1));

  // The second ShleifID, which nothing reads, has its own name.
  ASSERT_TRUE(
      ReadConfigurationText(6, "ObjectID=1 ShleifID=2 ItemType=3 ShleifID2=9\n", tables, error));
  EXPECT_EQ(RecordOf<TPartitionLinkRecord>(tables, 0).ShleifID(), 2);
  EXPECT_EQ(tables.Table(6)[0].substr(12, 1), "\x09");

  // A char[26] takes 26 characters exactly.
  ASSERT_TRUE(ReadConfigurationText(25, "Name=\"" + std::string(26, 'n') + "\"", tables, error));
  EXPECT_EQ(RecordOf<TAccessLevelRecord>(tables, 0).Name(), std::string(26, 'n'));
}

// A bad line refuses the whole folder, names the file, the line and the
// field, and leaves every table as it was.
TEST(ConfigFolder, ABadLineLeavesTheTablesAsTheyWere) {
  struct TCase {
    std::string Line;
    std::string Error;
  };
  // Several cases sit one step past a limit: 2147483648 is one above the largest signed 32-bit
  // number, 0x100000000 needs a 33rd bit, and 27 characters exceed the 26 accepted elsewhere. The
  // line number is 2 because a good line is written before each bad one.
  const std::vector<TCase> cases = {
      {"ID=1 Nmae=\"x\"", "T25.txt:2: Nmae: unknown field"},
      {"ID=2147483648", "T25.txt:2: ID: 2147483648 is too wide for the field"},
      {"ID=0x100000000", "T25.txt:2: ID: 0x100000000 is too wide for the field"},
      {"ID=12abc", "T25.txt:2: ID: '12abc' is not a number"},
      {"Name=\"" + std::string(27, 'n') + "\"",
       "T25.txt:2: Name: a text of 27 characters is longer than its 26"},
      {"Name=\"unclosed", "T25.txt:2: Name: text without its closing quote"},
      {"Name=bare", "T25.txt:2: Name: a text in double quotes is expected"},
      {"ID=\"1\"", "T25.txt:2: ID: a number is expected, not a text"},
      {"ID 1", "T25.txt:2: malformed field at column 1 (Field=value expected)"},
      {"ID=1 ID=2", "T25.txt:2: ID: given twice"},
      {"ID=", "T25.txt:2: ID: no value"},
      {"Name=\"a\"b", "T25.txt:2: Name: a blank must follow the value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    TTempDir dir;
    // This file and the first line of T25.txt are valid. If the reader stored records as it went,
    // port 5 or the level "ok" could replace the entries put in below, so finding port 1 and
    // "before" afterwards shows that nothing was stored.
    dir.Write("T11.txt", "ID=5 Number=2\n");
    dir.Write("T25.txt", "ID=1 Name=\"ok\"\n" + c.Line + "\n");
    TConfigTables tables;
    TTransferBuilder b(tables);
    b.Add(tb::Port{.ID = 1, .Number = 1});
    b.Add(tb::AccessLevel{.ID = 7, .Name = "before"});
    const auto result = ReadConfigurationFolder(dir.Path(), tables);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Error, c.Error);
    ASSERT_EQ(tables.Length(11), 1u);
    EXPECT_EQ(RecordOf<TPortRecord>(tables, 0).ID(), 1);
    ASSERT_EQ(tables.Length(25), 1u);
    EXPECT_EQ(RecordOf<TAccessLevelRecord>(tables, 0).Name(), "before");
  }
  // Values of the other kinds.
  const std::vector<std::pair<int, std::string>> others = {
      {9, "Priority=256"},
      {9, "Priority=-1"},
      {9, "Reserved140=x:0"},
      {9, "Reserved140=x:zz"},
      {9, "MACAddress=\"" + std::string(18, 'm') + "\""},
      {24, "Start=\"25:00\""},
      {24, "Start=\"31.02.2026\""},
      {24, "Start=0.5"},
      {37, "CameraState=0x10000"},
      {30, "Codep=x:" + std::string(42, '0')},
      {25, "Name=\"\xC0\""},  // not UTF-8
      {31, "Script=\"x\""},
  };
  for (const auto& [table, line] : others) {
    SCOPED_TRACE(line);
    TConfigTables tables;
    std::string error;
    EXPECT_FALSE(ReadConfigurationText(table, line, tables, error));
    // Text read without a folder has no file name to report, so the message starts with the line
    // alone.
    EXPECT_TRUE(error.starts_with("line 1: ")) << error;
  }
}

// A file without records empties its table; files that are not tables are
// not looked at; numbers 39 and 40 are refused.
TEST(ConfigFolder, EmptyFilesAndOtherFiles) {
  TTempDir dir;
  dir.Write("T11.txt", "# no ports\n");
  dir.Write("README", "not a table");
  // This content would not parse as records, so the successful result below shows that a name with
  // a further suffix is passed over.
  dir.Write("T2.txt.bak", "garbage");
  TConfigTables tables;
  // One port is put in first; without it, a length of 0 after the reading would prove nothing.
  TTransferBuilder(tables).Add(tb::Port{.ID = 1});
  auto result = ReadConfigurationFolder(dir.Path(), tables);
  ASSERT_TRUE(result.Ok) << result.Error;
  // T11.txt was read and did empty its table, yet 11 is not in Received: a file without records
  // does not count as received.
  EXPECT_TRUE(result.Received.empty());
  EXPECT_EQ(tables.Length(11), 0u);

  // The number in the file name is refused, not the content, so the message carries no line
  // number.
  dir.Write("T39.txt", "ID=1\n");
  result = ReadConfigurationFolder(dir.Path(), tables);
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Error, "T39.txt: table 39 is not stored");

  result = ReadConfigurationFolder(dir.Path() / "missing", tables);
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.Error.empty());
}
