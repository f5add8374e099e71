/*
 * Checks how file names written with backslashes become paths on this system, where the program's
 * folder is found, and how folders and plain files are created, told apart and read. The program
 * folder cases change KESCORE_HOME for the whole process; the file cases work in temporary
 * folders.
 */
#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>

#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace kes::platform;

namespace {

TEST(Paths, ProgramFolderIsKescoreHomeElseTheExecutablesFolder) {
  setenv("KESCORE_HOME", "/opt/kes", 1);
  EXPECT_EQ(ProgramFolder(), "/opt/kes/");
  setenv("KESCORE_HOME", "/opt/kes/", 1);
  EXPECT_EQ(ProgramFolder(), "/opt/kes/");
  EXPECT_EQ(ProgramFile("XMLLOGS\\INCOMING\\12.txt"), "/opt/kes/XMLLOGS/INCOMING/12.txt");
  EXPECT_EQ(ProgramFile("Core.err"), "/opt/kes/Core.err");

  // An empty variable must act like a missing one, not as a program folder with an empty name.
  for (const char* unset : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    if (unset != nullptr)
      setenv("KESCORE_HOME", unset, 1);
    else
      unsetenv("KESCORE_HOME");
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    // readlink writes no terminating zero, so the length comes from its result.
    std::string path(exe, static_cast<std::size_t>(n));
    EXPECT_EQ(ProgramFolder(), path.substr(0, path.rfind('/') + 1));
  }
}

TEST(Paths, DesignNames) {
  struct Case {
    const char* name;
    const char* path;
    const char* folder;
    const char* file;
  } cases[] = {
      {"logs.txt", "logs.txt", "", "logs.txt"},
      {"XMLLOGS\\INCOMING\\", "XMLLOGS/INCOMING/", "XMLLOGS\\INCOMING\\", ""},
      {"Lang\\trans1.sib", "Lang/trans1.sib", "Lang\\", "trans1.sib"},
      {"/opt/kes/DevConf/Device_1.cnu", "/opt/kes/DevConf/Device_1.cnu", "/opt/kes/DevConf/",
       "Device_1.cnu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DesignPath(c.name), c.path);
    EXPECT_EQ(ExtractFilePath(c.name), c.folder);
    EXPECT_EQ(ExtractFileName(c.name), c.file);
  }
  EXPECT_EQ(IncludeTrailingPathDelimiter("a"), "a/");
  // A trailing backslash already counts as a delimiter, so no slash is added.
  EXPECT_EQ(IncludeTrailingPathDelimiter("a\\"), "a\\");
}

TEST(Paths, ForceDirectoriesMakesTheWholeChain) {
  TempDir dir;
  std::string deep = dir.File("XMLLOGS\\INCOMING\\x");
  EXPECT_FALSE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(dir.File("XMLLOGS/INCOMING/x/")));
  EXPECT_TRUE(ForceDirectories(deep));
  WriteFileBytes(dir.File("XMLLOGS/f.txt"), "x");
  EXPECT_TRUE(FileExists(dir.File("XMLLOGS\\f.txt")));
  EXPECT_FALSE(FileExists(dir.File("XMLLOGS")));
  // A plain file in the middle of the chain cannot become a folder.
  EXPECT_FALSE(ForceDirectories(dir.File("XMLLOGS/f.txt/sub")));
}

TEST(Paths, ReadPlainFileTakesOnlyPlainFilesUpToTheLimit) {
  TempDir dir;
  WriteFileBytes(dir.File("ten"), "0123456789");
  // No one opens the other end of this pipe, so a reader that opened it in blocking mode would
  // hang the test.
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  struct Case {
    std::string name;
    size_t limit;
    int error;
    std::string bytes;
  };
  const Case cases[] = {
      {dir.File("ten"), 10, 0, "0123456789"},  // exactly the limit
      {dir.File("ten"), 9, EFBIG, ""},        {dir.File("missing"), 10, ENOENT, ""},
      {dir.File("pipe"), 10, ENOENT, ""},  // returns at once: nobody writes
      {dir.Path(), 10, ENOENT, ""},           {"/dev/zero", 10, ENOENT, ""},
  };
  for (const Case& c : cases) {
    // The old content shows that a failed read clears the output instead of leaving it as it was.
    std::string bytes = "old";
    EXPECT_EQ(ReadPlainFile(c.name, bytes, c.limit), c.error) << c.name << " " << c.limit;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

}  // namespace
