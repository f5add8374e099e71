// The crash report: its exact text with the machine's facts given, the
// real message loop going on after a report, and the reports it drops.
#include "core/startup/AppException.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/window/KesCore.h"
#include "platform/DateTime.h"
#include "platform/Messages.h"
#include "platform/Registry.h"
#include "tests/core/CoreFolder.h"

using namespace kes::platform;
using namespace kes::core;
using kes::core::testing::ReadFile;
using kes::core::testing::TCoreFolder;

namespace {

namespace fs = std::filesystem;

// Counts the 88-dash rules without overlap and halves the result, since a report carries two.
// Integer division ignores an unpaired rule: three rules give 1.
std::size_t Reports(const std::string& text) {
  std::size_t n = 0;
  const std::string rule(88, '-');
  for (std::size_t at = text.find(rule); at != std::string::npos; at = text.find(rule, at + 1)) {
    ++n;
    // Together with the loop's at + 1 this steps 88 characters on. Without it a run of 89 dashes
    // would count as two rules.
    at += rule.size() - 1;
  }
  return n / 2;
}

// Stands in for the machine so that the report can be compared byte for byte. Changing a printed
// value here means changing crash-report.err as well.
class TFixedFacts : public TReportFacts {
 public:
  TDateTime Now() override { return EncodeDate(2026, 12, 26) + EncodeTime(21, 5, 9, 0); }
  // 13 hours, 5 minutes and 9 seconds before Now().
  TDateTime StartTime() override { return EncodeDate(2026, 12, 26) + EncodeTime(8, 0, 0, 0); }
  std::string ExecutableName() override { return "/opt/kescore/kescore"; }
  std::string ApplicationVersion() override { return "3.1.4.0"; }
  std::string ApplicationFolder() override { return "/opt/kescore/"; }
  TSystemFacts System() override {
    // Runs while a report is being gathered, so a hook can re-enter the reporter or throw into it
    // at that point.
    if (OnSystem) OnSystem();
    TSystemFacts f;
    f.OperatingSystem = "Debian GNU/Linux 12 (bookworm) build 6.1.0-13-amd64";
    f.SystemLanguage = "Russian";
    // One day, one minute and one second: 86400 + 61.
    f.UpTimeSeconds = 86461;
    f.ComputerName = "post-1";
    f.UserName = "kestra";
    f.Administrator = false;
    f.Processor = "Intel(R) Core(TM) i5-8500 CPU @ 3.00GHz 3000 MHz";
    // One byte short of 1537 MB: in whole megabytes, truncating gives 1536 and rounding gives
    // 1537.
    f.FreePhysicalBytes = 1536ull * 1048576 + 1048575;
    f.TotalPhysicalBytes = 8192ull * 1048576;
    // The last disk is 12800 / 1024 = 12.5 KB, a size with a fraction.
    f.Disks = {{"/", 3ull << 30}, {"/var/log", 512ull << 20}, {"/boot", 12800}};
    return f;
  }
  std::vector<std::string> CallStack() override {
    return {"kes::core::TfrmKesCore::LoadParams()", "??", "main"};
  }
  std::function<void()> OnSystem;
};

class CrashReport : public ::testing::Test {
 protected:
  // The form in the message loop test is given no path, yet its report is read from here too.
  std::string File() const { return (folder_.Dir() / "Core.err").string(); }
  TCoreFolder folder_;
  TFixedFacts facts_;
};

TEST_F(CrashReport, EqualsTheGoldenReport) {
  T_ClassAppException reporter(File(), &facts_);
  reporter.HandleException(
      std::make_exception_ptr(ERegistryException("Invalid data type for 'OldTimeCounter'")));
  const std::string golden =
      ReadFile(fs::path(KES_SOURCE_DIR) / "tests/fixtures/core/crash-report.err");
  // An empty golden text would equal a report that was never written.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(ReadFile(File()), golden);
  // The file only grows.
  reporter.HandleException(
      std::make_exception_ptr(ERegistryException("Invalid data type for 'OldTimeCounter'")));
  EXPECT_EQ(ReadFile(File()), golden + golden);
}

TEST_F(CrashReport, DiskSpaceIsShownInTheLargestUnitItExceeds) {
  // The comparison is strict: exactly 1 GB stays 1024.00 MB, and one byte more gives 1.00 GB. Zero
  // exceeds no unit and falls to KB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {3ull << 30, "3.00 GB"},     {(1ull << 30) + 1, "1.00 GB"}, {1ull << 30, "1024.00 MB"},
      {512ull << 20, "512.00 MB"}, {1ull << 20, "1024.00 KB"},    {0, "0.00 KB"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(T_ClassAppException::DiskSpaceText(bytes), text) << bytes;
}

TEST_F(CrashReport, ThisMachinesFactsFillTheReport) {
  // Without a facts argument the reporter asks the real machine, so only parts of the text can be
  // checked.
  T_ClassAppException reporter(File());
  reporter.HandleException(std::make_exception_ptr(std::runtime_error("plain")));
  const std::string text = ReadFile(File());
  EXPECT_EQ(Reports(text), 1u);
  for (const char* part :
       {"exception class      : std::runtime_error\r\n", "exception message    : plain\r\n",
        "operating system     : ", " build ", "free disk space (", "Call stack:\r\n",
        "kes::core::TReportFacts::CallStack", "\r\nmain\r\n"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST_F(CrashReport, AThrowingHandlerInTheRealLoopIsReportedAndTheNextMessageRuns) {
  TfrmKesCore form;
  form.SetReportFacts(&facts_);
  form.Create();
  form.SetOperationHandler(kOpGetZoneList, [](TMessage&) { throw Exception("boom"); });
  bool after = false;
  form.SetOperationHandler(kOpGetDeviceParameters, [&](TMessage&) { after = true; });
  // Both messages are queued before the loop runs, so the second is already waiting when the first
  // handler throws.
  form.PostOperation(kOpGetZoneList);
  form.PostOperation(kOpGetDeviceParameters);
  ProcessMessages();
  EXPECT_TRUE(after);
  const std::string text = ReadFile(File());
  EXPECT_EQ(Reports(text), 1u);
  EXPECT_NE(text.find("exception message    : boom\r\n"), std::string::npos) << text;
  // An ordinary exception must not ask the loop to quit; EAbort is the one that ends the program.
  EXPECT_FALSE(QuitRequested());
}

TEST_F(CrashReport, ASecondExceptionDuringAReportIsDropped) {
  T_ClassAppException reporter(File(), &facts_);
  // The hook calls HandleException again before the outer call has returned, which is the case the
  // reporter must drop.
  facts_.OnSystem = [&] {
    facts_.OnSystem = nullptr;
    reporter.HandleException(std::make_exception_ptr(Exception("inner")));
  };
  reporter.HandleException(std::make_exception_ptr(Exception("outer")));
  const std::string text = ReadFile(File());
  EXPECT_EQ(Reports(text), 1u);
  EXPECT_EQ(text.find("inner"), std::string::npos);

  // A failure while gathering ends that report only.
  facts_.OnSystem = [] { throw Exception("no facts"); };
  reporter.HandleException(std::make_exception_ptr(Exception("lost")));
  facts_.OnSystem = nullptr;
  // The same reporter must accept this one: neither the dropped nor the failed report may leave it
  // marked as busy. The total is then two, "outer" and "kept".
  reporter.HandleException(std::make_exception_ptr(Exception("kept")));
  const std::string now = ReadFile(File());
  EXPECT_EQ(Reports(now), 2u);
  EXPECT_EQ(now.find("lost"), std::string::npos);
  EXPECT_NE(now.find("kept"), std::string::npos);
}

TEST_F(CrashReport, AnUnopenableFileDropsTheReport) {
  // A directory at the report's path makes opening it for writing fail, even for root, where file
  // permissions would not.
  fs::create_directory(File());
  T_ClassAppException reporter(File(), &facts_);
  reporter.HandleException(std::make_exception_ptr(Exception("dropped")));
  EXPECT_TRUE(fs::is_directory(File()));
  fs::remove(File());
  // The same reporter succeeds once the path is free, so the earlier failure must not be
  // remembered.
  reporter.HandleException(std::make_exception_ptr(Exception("written")));
  EXPECT_EQ(Reports(ReadFile(File())), 1u);
}

TEST_F(CrashReport, EAbortEndsTheProgramWithoutAReport) {
  // The block runs in a child process. If HandleException returned, _Exit(3) would end the child
  // with the wrong code and fail the test.
  EXPECT_EXIT(
      {
        T_ClassAppException reporter(File(), &facts_);
        reporter.HandleException(std::make_exception_ptr(EAbort("given up")));
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  // The child is forked by default and shares this folder, so a report it wrote would be seen
  // here.
  EXPECT_FALSE(fs::exists(File()));
}

}  // namespace
