// The real kesscript binary on the fixture scripts: every message, line and
// column byte for byte in Windows-1251, the instruction listings of --list,
// and the exit status.
#include <gtest/gtest.h>

#include "ToolRunner.h"
#include "platform/Text.h"

using namespace kes::platform;

namespace {

bool HasError(const std::string& ansiOutput) {
  size_t at = 0;
  while (at < ansiOutput.size()) {
    // Message lines are "KIND<TAB>[name] ..."; listing lines start with an index.
    if (ansiOutput.compare(at, 3, "2\t[") == 0 || ansiOutput.compare(at, 3, "3\t[") == 0)
      return true;
    at = ansiOutput.find('\n', at);
    if (at == std::string::npos) break;
    ++at;
  }
  return false;
}

// A fixture: "check/name" runs --check, "list/name" runs --list.
struct Fixture {
  std::string folder, name;
  std::string Mode() const { return folder == "list" ? "--list" : "--check"; }
  std::string Path(const char* ext) const { return FixtureFolder(folder) + "/" + name + ext; }
};

void PrintTo(const Fixture& f, std::ostream* os) {
  *os << f.folder << "/" << f.name;
}

std::vector<Fixture> AllFixtures() {
  std::vector<Fixture> all;
  for (const char* folder : {"check", "list"})
    for (const std::string& name : FixtureNames(FixtureFolder(folder), ".kes"))
      all.push_back({folder, name});
  return all;
}

class CheckFixture : public testing::TestWithParam<Fixture> {};

TEST_P(CheckFixture, PrintsTheExpectedOutput) {
  const Fixture& f = GetParam();
  const std::string expected = ReadBytes(f.Path(".out"));
  ToolResult r = RunKesscript(f.Mode(), f.Path(".kes"));
  const std::string found = Utf8ToAnsi(r.output);
  EXPECT_EQ(expected, found) << DescribeMismatch(expected, found);
  EXPECT_EQ(r.exitCode, HasError(expected) ? 1 : 0);
}

// A script saved with LF or lone CR line ends compiles exactly as its CR LF copy.
TEST_P(CheckFixture, LineEndsDoNotMatter) {
  const Fixture& f = GetParam();
  const std::string text = ReadBytes(f.Path(".kes"));
  const std::string expected = ReadBytes(f.Path(".out"));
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
    const std::string path = dir + "/" + f.name + ".kes";
    WriteBytes(path, copy);
    ToolResult r = RunKesscript(f.Mode(), path);
    const std::string found = Utf8ToAnsi(r.output);
    EXPECT_EQ(expected, found) << "line end " << int(end[0]) << "\n"
                               << DescribeMismatch(expected, found);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, CheckFixture, testing::ValuesIn(AllFixtures()),
                         [](const auto& info) {
                           return info.param.folder + "_" + info.param.name;
                         });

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
