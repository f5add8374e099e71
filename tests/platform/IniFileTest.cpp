/*
 * Exercises reading and editing of INI files, using real files in a temporary folder. Lookups
 * ignore case, for Cyrillic names too, and the first of two equal keys or sections wins. Writes go
 * to disk at once and are compared byte for byte, so comments, blank lines and ordering are part
 * of what is checked. The remaining tests cover a file that does not exist yet and one that cannot
 * be written.
 */
#include "platform/IniFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Paths.h"
#include "platform/Text.h"

using namespace kes::platform;
using namespace kes::platform::literals;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The framework builds a new fixture for each test. dir_ must stay declared above file_, whose
// initialiser uses it.
class IniFile : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string file_ = dir_.File("SoundConf.ini");
};

TEST_F(IniFile, ReadsSectionsAndKeysWithoutRegardToCase) {
  // The text mixes line ends, blanks around values, a repeated key, a repeated section and a line
  // without '=', so one parse meets them all.
  WriteFileBytes(file_,
                 "; sound server\r\n"
                 "[SYS]\r\n"
                 "  SoundPort =  0x1F90  \r\n"
                 "version=1\n"
                 "SoundPort=9000\r\n"
                 "\r\n"
                 "[" +
                     std::string("Ключи"_w) +
                     "]\r\n"
                     "par1000=0\r\n"
                     "Text= " +
                     std::string("ёлка"_w) +
                     " \r\n"
                     "Empty=\r\n"
                     "no equals sign\r\n"
                     "[sys]\r\n"
                     "Hidden=1\r\n");
  TIniFile ini(file_);
  // Where a number should be found, def differs from expected, so falling back to the default
  // cannot pass for a successful read. 0x1F90 is 4096 + 3840 + 144 = 8080.
  struct Case {
    std::string section, key;
    int32_t def;
    int32_t expected;
  } ints[] = {
      {"sys", "SOUNDPORT", 8092, 8080},  // hex, trimmed, and the first of two wins
      {"SYS", "version", 0, 1},
      {"SYS", "Hidden", 5, 5},  // the second [sys] is not read
      {"ключи"_w.data(), "PAR1000", 1, 0},
      {"КЛЮЧИ"_w.data(), "Text", -1, -1},  // not a number
      {"КЛЮЧИ"_w.data(), "Empty", 7, 7},
      {"Missing", "x", 42, 42},
  };
  for (const Case& c : ints) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ini.ReadInteger(c.section, c.key, c.def), c.expected);
  }
  EXPECT_EQ(ini.ReadString("Ключи"_w, "text", "?"), "ёлка"_w);
  // A key with an empty value counts as present for strings and gives "", though ReadInteger above
  // falls back to its default for the same key.
  EXPECT_EQ(ini.ReadString("Ключи"_w, "empty", "?"), "");
  EXPECT_EQ(ini.ReadString("Ключи"_w, "missing", "?"), "?");
  EXPECT_FALSE(ini.ReadBool("Ключи"_w, "par1000", true));
  EXPECT_TRUE(ini.ReadBool("SYS", "version", false));
  EXPECT_TRUE(ini.ReadBool("SYS", "nothing", true));
  EXPECT_TRUE(ini.SectionExists("КлЮчИ"_w));
  EXPECT_FALSE(ini.SectionExists("RUN"));
  EXPECT_TRUE(ini.ValueExists("sys", "soundport"));
  EXPECT_FALSE(ini.ValueExists("sys", "hidden"));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"SYS", std::string("Ключи"_w)}));
  // Names come back in the file's own spelling, not in that of the request, and the repeated
  // SoundPort is listed once.
  EXPECT_EQ(ini.ReadSection("sys"), (std::vector<std::string>{"SoundPort", "version"}));
  // The line without '=' is left out, while the key with an empty value stays.
  EXPECT_EQ(ini.ReadSectionValues("Ключи"_w),
            (Pairs{{"par1000", "0"}, {"Text", std::string("ёлка"_w)}, {"Empty", ""}}));
}

TEST_F(IniFile, IntegerTexts) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"-5", -5},      {"0x1F90", 8080}, {"0X10", 16},         {"$10", 16}, {"0x", 8092},
      {"12abc", 8092}, {"", 8092},       {"2147483648", 8092}, {"+7", 7},
  };
  std::string text = "[SYS]\r\n";
  // The text itself is part of the key, as in "k0x10=0x10", which keeps the keys distinct; the
  // empty text becomes "k=".
  for (const Case& c : cases) text += std::string("k") + c.text + "=" + c.text + "\r\n";
  WriteFileBytes(file_, text);
  TIniFile ini(file_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ini.ReadInteger("SYS", std::string("k") + c.text, 8092), c.expected);
  }
}

TEST_F(IniFile, WritesKeepTheOtherLines) {
  WriteFileBytes(file_,
                 "; kept\r\n"
                 "[SYS]\r\n"
                 "Version = 0\r\n"
                 "; note\r\n"
                 "\r\n"
                 "[RUN]\r\n"
                 "Message=x\r\n");
  // A mode unlike the usual 0644 shows whether rewriting the file keeps its permissions.
  chmod(file_.c_str(), 0640);
  TIniFile ini(file_);
  // Changing a key keeps the file's spelling of its name but drops the blanks around '='.
  ini.WriteInteger("sys", "VERSION", 1);
  // A new key goes after the section's last non-blank line, so the blank line before [RUN] still
  // separates the two sections.
  ini.WriteInteger("SYS", "SoundPort", 8092);
  ini.WriteBool("run", "PlayMessage", false);
  ini.WriteString("LOG", "Text", "ёж"_w);
  EXPECT_EQ(ReadFileBytes(file_),
            "; kept\r\n"
            "[SYS]\r\n"
            "Version=1\r\n"
            "; note\r\n"
            "SoundPort=8092\r\n"
            "\r\n"
            "[RUN]\r\n"
            "Message=x\r\n"
            "PlayMessage=0\r\n"
            "[LOG]\r\n"
            "Text=" +
                std::string("ёж"_w) + "\r\n");
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  ini.DeleteKey("sys", "soundport");
  // Erasing takes the header and its lines. The blank line above [RUN] belongs to the section
  // before it and therefore remains.
  ini.EraseSection("run");
  ini.DeleteKey("nothing", "x");
  EXPECT_EQ(ReadFileBytes(file_), "; kept\r\n[SYS]\r\nVersion=1\r\n; note\r\n\r\n[LOG]\r\nText=" +
                                      std::string("ёж"_w) + "\r\n");
  // A second object has to parse the file afresh, so these checks do not rest on what the first
  // one holds in memory.
  TIniFile again(file_);
  EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"SYS", "LOG"}));
  EXPECT_EQ(again.ReadInteger("SYS", "Version", 0), 1);
}

TEST_F(IniFile, AMissingFileReadsAsEmptyAndIsMadeByTheFirstWrite) {
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadInteger("SYS", "SoundPort", 8092), 8092);
  EXPECT_TRUE(ini.ReadSections().empty());
  ini.EraseSection("SYS");
  // With no change pending there is nothing to save, so neither this call nor erasing an absent
  // section creates a file.
  ini.UpdateFile();
  EXPECT_FALSE(FileExists(file_));
  ini.WriteInteger("SYS", "version", 1);
  EXPECT_EQ(ReadFileBytes(file_), "[SYS]\r\nversion=1\r\n");
}

TEST_F(IniFile, AFileThatCannotBeWrittenRaisesTheExactText) {
  // The parent folder does not exist, so the file cannot be created; construction still succeeds
  // and the first write raises.
  const std::string name = dir_.File("missing/folder.ini");
  TIniFile ini(name);
  try {
    ini.WriteString("SYS", "version", "1");
    FAIL() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + name);
  }
  EXPECT_EQ(ini.ReadString("SYS", "version", ""), "1");  // kept in memory
  // The failed change is still pending, so this call tries to save it again and raises too.
  EXPECT_THROW(ini.UpdateFile(), EIniFileException);
}

}  // namespace
