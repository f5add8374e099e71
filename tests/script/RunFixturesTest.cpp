// kesscript --run on the fixture scripts: every log line the script host
// hands to the main window, byte for byte in Windows-1251.
#include <gtest/gtest.h>

#include "ToolRunner.h"
#include "platform/Text.h"

using namespace kes::platform;

namespace {

class RunFixture : public testing::TestWithParam<std::string> {};

TEST_P(RunFixture, PrintsTheExpectedLogLines) {
  const std::string base = FixtureFolder("run") + "/" + GetParam();
  const std::string expected = ReadBytes(base + ".out");
  ToolResult r = RunKesscript("--run", base + ".kes");
  const std::string found = Utf8ToAnsi(r.output);
  EXPECT_EQ(expected, found) << DescribeMismatch(expected, found);
  EXPECT_EQ(r.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Scripts, RunFixture,
                         testing::ValuesIn(FixtureNames(FixtureFolder("run"), ".kes")),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
