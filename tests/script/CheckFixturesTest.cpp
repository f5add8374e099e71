// The real kesscript binary on the fixture scripts: every message, line and
// column byte for byte in Windows-1251, and the exit status.
#include <gtest/gtest.h>

#include "ToolRunner.h"
#include "platform/Text.h"

namespace {

bool HasError(const std::string& ansiOutput) {
  size_t at = 0;
  while (at < ansiOutput.size()) {
    if (ansiOutput.compare(at, 2, "2\t") == 0 || ansiOutput.compare(at, 2, "3\t") == 0) return true;
    at = ansiOutput.find('\n', at);
    if (at == std::string::npos) break;
    ++at;
  }
  return false;
}

class CheckFixture : public testing::TestWithParam<std::string> {};

TEST_P(CheckFixture, PrintsTheExpectedMessages) {
  const std::string folder = FixtureFolder("check");
  const std::string expected = ReadBytes(folder + "/" + GetParam() + ".out");
  ToolResult r = RunKesscript("--check", folder + "/" + GetParam() + ".kes");
  const std::string found = Utf8ToAnsi(r.output);
  EXPECT_EQ(expected, found) << DescribeMismatch(expected, found);
  EXPECT_EQ(r.exitCode, HasError(expected) ? 1 : 0);
}

// A script saved with LF or lone CR line ends compiles exactly as its CR LF copy.
TEST_P(CheckFixture, LineEndsDoNotMatter) {
  const std::string folder = FixtureFolder("check");
  const std::string text = ReadBytes(folder + "/" + GetParam() + ".kes");
  const std::string expected = ReadBytes(folder + "/" + GetParam() + ".out");
  for (const char* end : {"\n", "\r"}) {
    std::string copy;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        copy += end;
        ++i;
      } else {
        copy += text[i];
      }
    }
    const std::string dir = TempFolder();
    const std::string path = dir + "/" + GetParam() + ".kes";
    WriteBytes(path, copy);
    ToolResult r = RunKesscript("--check", path);
    const std::string found = Utf8ToAnsi(r.output);
    EXPECT_EQ(expected, found) << "line end " << int(end[0]) << "\n"
                               << DescribeMismatch(expected, found);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, CheckFixture,
                         testing::ValuesIn(FixtureNames(FixtureFolder("check"), ".kes")),
                         [](const auto& info) { return info.param; });

TEST(Kesscript, ReadsUtf8Scripts) {
  const std::string folder = FixtureFolder("check");
  const std::string text = ReadBytes(folder + "/declarations.kes");
  const std::string dir = TempFolder();
  WriteBytes(dir + "/declarations.kes", AnsiToUtf8(text));
  ToolResult r = RunKesscript("--check", dir + "/declarations.kes");
  EXPECT_EQ(Utf8ToAnsi(r.output), ReadBytes(folder + "/declarations.out"));
}

TEST(Kesscript, UsageAndMissingFile) {
  EXPECT_EQ(RunKesscript("--bogus", "x").exitCode, 2);
  EXPECT_EQ(RunKesscript("--check", "/nonexistent/file.kes").exitCode, 2);
}

}  // namespace
