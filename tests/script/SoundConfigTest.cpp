// "SoundConf.ini" on real files in a temporary folder: the port's defaults and
// number forms, the read-only guard (mode bits, a write that cannot be kept)
// and the file WriteDefaults leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ToolRunner.h"
#include "platform/Paths.h"
#include "script/SoundConfig.h"

using kes::script::CSoundConfig;

namespace {

// Each test writes raw INI bytes into a fresh folder, opens a CSoundConfig on that path and
// compares what the getters answer. The constructor's second argument asks for read-only access,
// so tests that only look values up pass true and tests that change the file pass false. Results
// of a change are checked on disk, by reading the bytes back or by opening a second object.
struct PortCase {
  const char* value;  // nullptr: no key at all
  int32_t port;
};

TEST(SoundConfigTest, PortAndMethodNamesFallBackToTheirDefaults) {
  const PortCase cases[] = {
      {nullptr, 8092}, {"-5", 8092}, {"0x1F90", 8080}, {"abc", 8092}, {"9000", 9000}, {"", 8092},
  };
  for (const PortCase& c : cases) {
    // A new folder on each pass, so no case sees the file of the one before.
    const std::string file = TempFolder() + "/SoundConf.ini";
    std::string text = "[SYS]\r\n";
    // A null value leaves the key out, while "" writes "SoundPort=" with nothing after it; both
    // must give 8092. Hexadecimal is accepted: 0x1F90 is 4096 + 3840 + 144 = 8080. A negative
    // number such as -5 gives the default, as text does.
    if (c.value) text += std::string("SoundPort=") + c.value + "\r\n";
    WriteBytes(file, text);
    CSoundConfig conf(file, true);
    EXPECT_EQ(conf.GetSoundPort(), c.port) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(conf.GetPlayMessageMethod(), "PlayMessage");
    EXPECT_EQ(conf.GetGetFileMethod(), "GetFile");
    EXPECT_EQ(conf.GetSoundDisableMethod(), "SoundDisable");
    EXPECT_EQ(conf.GetSoundEnableMethod(), "SoundEnable");
  }
  CSoundConfig missing(TempFolder() + "/none.ini", true);
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(missing.GetSoundPort(), 8092);
}

TEST(SoundConfigTest, MethodNamesComeFromTheIntegrationSection) {
  const std::string file = TempFolder() + "/SoundConf.ini";
  WriteBytes(file,
             "[integration]\r\nRPCPlayMessage=Say\r\nRPCGetFile=Fetch\r\n"
             "RPCSoundDisable=Mute\r\nRPCSoundEnable=Unmute\r\n");
  CSoundConfig conf(file, true);
  EXPECT_EQ(conf.GetPlayMessageMethod(), "Say");
  EXPECT_EQ(conf.GetGetFileMethod(), "Fetch");
  EXPECT_EQ(conf.GetSoundDisableMethod(), "Mute");
  EXPECT_EQ(conf.GetSoundEnableMethod(), "Unmute");
}

TEST(SoundConfigTest, AFileWithoutWriteBitsIsReadOnlyEvenWhenOpenedForWriting) {
  const std::string file = TempFolder() + "/SoundConf.ini";
  const std::string original = "[SYS]\r\nversion=0\r\nSoundPort=7000\r\n[X]\r\na=1\r\n";
  WriteBytes(file, original);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  CSoundConfig conf(file, false);
  EXPECT_TRUE(conf.ReadOnly());
  EXPECT_TRUE(conf.NeedsDefaults());
  // None of these three calls may reach the file or the values in memory: the port stays 7000,
  // neither the default 8092 nor the 1 just set.
  conf.ResetDefaults();
  conf.SetSoundPort(1);
  conf.DeleteKey("X", "a");
  EXPECT_EQ(ReadBytes(file), original);
  EXPECT_EQ(conf.GetSoundPort(), 7000);

  // Opening a missing file for writing does not create it; the first setter does.
  CSoundConfig fresh(TempFolder() + "/new.ini", false);
  EXPECT_FALSE(fresh.ReadOnly());
  EXPECT_FALSE(fresh.Exists());
  fresh.SetSoundPort(1);
  EXPECT_TRUE(fresh.Exists());
}

TEST(SoundConfigTest, WriteDefaultsLeavesFourSectionsWithSixKeys) {
  const std::string file = TempFolder() + "/SoundConf.ini";
  // An unrelated section and a non-default port, to show that the reset drops OLD and puts
  // SoundPort back to 8092 instead of merging with what was there.
  WriteBytes(file, "; kept\r\n[OLD]\r\nx=1\r\n[SYS]\r\nSoundPort=1\r\nversion=0\r\n");
  CSoundConfig conf(file, false);
  ASSERT_TRUE(conf.NeedsDefaults());
  conf.ResetDefaults();
  EXPECT_FALSE(conf.NeedsDefaults());

  // A second object sees only what reached the disk, not what the first one remembers.
  CSoundConfig reread(file, true);
  EXPECT_EQ(reread.ReadSections(), (std::vector<std::string>{"INTEGRATION", "SYS", "RUN", "LOG"}));
  using Keys = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(reread.ReadSectionValues("INTEGRATION"), (Keys{{"ShellPort", "8082"}}));
  EXPECT_EQ(reread.ReadSectionValues("SYS"), (Keys{{"SoundPort", "8092"}, {"version", "1"}}));
  EXPECT_EQ(reread.ReadSectionValues("RUN"), (Keys{{"PlayMessage", "0"}, {"Message", ""}}));
  EXPECT_EQ(reread.ReadSectionValues("LOG"), (Keys{{"MaxItemCount", "1000"}}));
  EXPECT_FALSE(reread.NeedsDefaults());
}

TEST(SoundConfigTest, AWriteThatCannotBeKeptTurnsTheObjectReadOnly) {
  // The file's folder is a file, so nothing can be written beside it.
  const std::string folder = TempFolder();
  WriteBytes(folder + "/blocker", "");
  // The failure shows only at the first write: the object starts out writable, then WriteDefaults
  // must swallow the error and switch it to read-only.
  CSoundConfig conf(folder + "/blocker/SoundConf.ini", false);
  ASSERT_FALSE(conf.ReadOnly());
  EXPECT_NO_THROW(conf.WriteDefaults());
  EXPECT_TRUE(conf.ReadOnly());
  EXPECT_FALSE(conf.Exists());
}

}  // namespace
