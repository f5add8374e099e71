// The crash report: the last-chance handler of exceptions that leave a
// message method. Instead of ending the core it appends a report of the
// exception and of the machine to a text file ("Core.err" in the program
// folder) and lets the message loop go on.
//
// Threads: the message layer calls the handler in the thread of the method
// that raised; the report's file and busy flag are guarded, so a report from
// another thread while one is written is dropped, never interleaved.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace kes::core {

// One local file system and its free bytes.
struct TDiskSpace {
  std::string MountPoint;
  std::uint64_t FreeBytes = 0;
};

// The machine as the report describes it; every text Windows-1251.
struct TSystemFacts {
  std::string OperatingSystem;  // "Debian GNU/Linux 12 (bookworm) build 6.1.0-13-amd64"
  std::string SystemLanguage;   // "Russian"
  std::uint64_t UpTimeSeconds = 0;
  std::string ComputerName;
  std::string UserName;
  bool Administrator = false;
  std::string Processor;  // "<model name> <MHz> MHz"
  std::uint64_t FreePhysicalBytes = 0;
  std::uint64_t TotalPhysicalBytes = 0;
  std::vector<TDiskSpace> Disks;
};

// Where the report's facts come from. The default reads this machine; tests
// give their own.
class TReportFacts {
 public:
  virtual ~TReportFacts() = default;
  virtual platform::TDateTime Now();
  // When the program started.
  virtual platform::TDateTime StartTime();
  virtual std::string ExecutableName();
  // Empty leaves the "application version" line out.
  virtual std::string ApplicationVersion();
  virtual std::string ApplicationFolder();
  virtual TSystemFacts System();
  // The names of the functions on the calling thread's stack, innermost
  // first; "??" for a frame without a name.
  virtual std::vector<std::string> CallStack();
};

class T_ClassAppException {
 public:
  // A report line's name is padded with blanks to this many characters.
  static constexpr std::size_t kNameWidth = 21;

  // Installs the handler as the message layer's exception handler. `facts`:
  // nullptr for this machine's; otherwise it must outlive the reporter.
  explicit T_ClassAppException(std::string fileName, TReportFacts* facts = nullptr);
  // Gives the message layer its default handler back.
  ~T_ClassAppException();
  T_ClassAppException(const T_ClassAppException&) = delete;
  T_ClassAppException& operator=(const T_ClassAppException&) = delete;

  // One report line: the name padded to kNameWidth, ": ", the value.
  void AddLine(std::string_view name, std::string_view value);
  // Appends one report of `e`. An EAbort ends the program (exit code 0)
  // without a report; an exception raised while a report is built, or a file
  // that cannot be opened, drops the report.
  void HandleException(std::exception_ptr e);

  const std::string& FileName() const { return fileName_; }

  // "3.00 GB", "512.00 MB", "12.00 KB": free bytes as the disk lines show them.
  static std::string DiskSpaceText(std::uint64_t bytes);

 private:
  void BuildReport(std::exception_ptr e);
  bool WriteReport() const;

  std::string fileName_;
  TReportFacts* facts_;
  std::vector<std::string> lines_;
};

// The time the program started, taken when the core library is loaded.
platform::TDateTime ProgramStartTime();

}  // namespace kes::core
