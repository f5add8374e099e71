// The crash report and the facts of this machine it records.
#include "core/startup/AppException.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <typeinfo>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "core/startup/About.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/LogAppender.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::core {

using platform::EAbort;
using platform::Format;
using platform::FormatDateTime;
using platform::FormatSettings;
using platform::ProgramFolder;
using platform::SetMessageExceptionHandler;
using platform::TDateTime;
using platform::Trim;
using platform::Utf8ToAnsi;

namespace {

// Frames of the call stack the report records at most.
constexpr int kMaxStackFrames = 64;
// The machine files read for the facts are a few kilobytes; more is no such file.
constexpr std::size_t kMaxFactFile = 256 * 1024;

const TDateTime gStartTime = platform::Now();

// True while a report is built and written: one at a time, in the whole process.
std::atomic<bool> gBusy{false};

std::string Demangle(const char* name) {
  int status = 0;
  // The demangler allocates its result with malloc, hence free as the deleter. A name it cannot
  // decode, such as that of a plain C function, is returned unchanged.
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

std::string ReadFact(const std::string& file) {
  std::string bytes;
  platform::ReadPlainFile(file, bytes, kMaxFactFile);
  return bytes;
}

// The value of `key` in "key: value" / "KEY=value" lines.
std::string FactValue(const std::string& text, std::string_view key, char separator) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Only the first separator splits the line, so a value may contain more of them. The first
    // matching key wins: /proc/cpuinfo repeats its keys for each processor, and the first one's
    // values are taken.
    const std::size_t sep = line.find(separator);
    if (sep == std::string::npos || Trim(line.substr(0, sep)) != key) continue;
    std::string value = Trim(line.substr(sep + 1));
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

std::string LanguageName(std::string code) {
  static const std::pair<const char*, const char*> kLanguages[] = {
      {"ru", "Russian"}, {"en", "English"},    {"uk", "Ukrainian"}, {"be", "Belarusian"},
      {"kk", "Kazakh"},  {"de", "German"},     {"fr", "French"},    {"es", "Spanish"},
      {"it", "Italian"}, {"pl", "Polish"},     {"cs", "Czech"},     {"fi", "Finnish"},
      {"lv", "Latvian"}, {"lt", "Lithuanian"}, {"et", "Estonian"},  {"zh", "Chinese"},
  };
  // "ru_RU.UTF-8" is cut to "ru" and "C.UTF-8" to "C"; a code without these marks stays whole. A
  // language missing from the table is reported by its code.
  code = code.substr(0, code.find_first_of("_.@"));
  if (code.empty() || code == "C" || code == "POSIX") return "English";
  for (const auto& [c, name] : kLanguages)
    if (code == c) return name;
  return code;
}

// The file systems that live on this machine's disks.
bool IsLocalFileSystem(std::string_view type) {
  // Types not listed, such as proc, tmpfs or nfs, are passed over before statvfs is called on
  // them, so an unreachable network mount cannot hold up the report through that call.
  static const char* const kLocal[] = {"ext2",  "ext3",  "ext4",    "xfs",  "btrfs", "vfat",
                                       "exfat", "ntfs",  "ntfs3",   "f2fs", "jfs",   "reiserfs",
                                       "zfs",   "msdos", "hfsplus", "udf"};
  for (const char* t : kLocal)
    if (type == t) return true;
  return false;
}

}  // namespace

TDateTime ProgramStartTime() {
  return gStartTime;
}

// --- This machine's facts --------------------------------------------------------

TDateTime TReportFacts::Now() {
  return platform::Now();
}

TDateTime TReportFacts::StartTime() {
  return gStartTime;
}

std::string TReportFacts::ExecutableName() {
  char path[4096];
  // readlink adds no terminating zero, so the text is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::string TReportFacts::ApplicationVersion() {
  return FileVersionText();
}

std::string TReportFacts::ApplicationFolder() {
  return ProgramFolder();
}

// Each fact is gathered on its own: where a call fails, its fields keep their defaults and the
// rest of the report goes on.
TSystemFacts TReportFacts::System() {
  TSystemFacts f;
  utsname un{};
  ::uname(&un);
  std::string os = FactValue(ReadFact("/etc/os-release"), "PRETTY_NAME", '=');
  if (os.empty()) os = un.sysname;
  f.OperatingSystem = Trim(os) + " build " + un.release;

  const char* lang = std::getenv("LC_ALL");
  // The usual locale precedence: LC_ALL, then LC_MESSAGES, then LANG, a variable set to nothing
  // counting as unset.
  if (lang == nullptr || *lang == 0) lang = std::getenv("LC_MESSAGES");
  if (lang == nullptr || *lang == 0) lang = std::getenv("LANG");
  f.SystemLanguage = LanguageName(lang != nullptr ? lang : "");

  struct sysinfo si {};
  if (::sysinfo(&si) == 0) {
    f.UpTimeSeconds = static_cast<std::uint64_t>(si.uptime);
    // The kernel counts memory in units of mem_unit bytes; widening before the multiplication
    // keeps the product in 64 bits.
    f.FreePhysicalBytes = static_cast<std::uint64_t>(si.freeram) * si.mem_unit;
    f.TotalPhysicalBytes = static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
  }
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  f.ComputerName = host;
  const uid_t uid = ::geteuid();
  // A user ID without an account entry gives null and leaves the name empty. The name is copied at
  // once because getpwuid reuses its buffer.
  if (const passwd* pw = ::getpwuid(uid)) f.UserName = pw->pw_name;
  f.Administrator = uid == 0;

  const std::string cpu = ReadFact("/proc/cpuinfo");
  const std::string mhz = FactValue(cpu, "cpu MHz", ':');
  // The fraction is dropped, so "2400.123" shows as 2400; without a "cpu MHz" line the figure is
  // 0.
  f.Processor = FactValue(cpu, "model name", ':') + " " +
                std::to_string(static_cast<long>(std::atof(mhz.c_str()))) + " MHz";

  std::istringstream mounts(ReadFact("/proc/self/mounts"));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    fields >> device >> mountPoint >> type;
    if (!IsLocalFileSystem(type)) continue;
    struct statvfs sv {};
    if (::statvfs(mountPoint.c_str(), &sv) != 0) continue;
    // Free blocks are counted in f_frsize units: 1000 blocks of 4096 bytes are 4096000 bytes. The
    // count includes blocks reserved for the superuser.
    f.Disks.push_back({mountPoint, static_cast<std::uint64_t>(sv.f_bfree) * sv.f_frsize});
  }
  for (auto* text : {&f.OperatingSystem, &f.ComputerName, &f.UserName, &f.Processor})
    *text = Utf8ToAnsi(*text);
  // Converted only now, since statvfs above needed the path in its original bytes.
  for (auto& d : f.Disks) d.MountPoint = Utf8ToAnsi(d.MountPoint);
  return f;
}

std::vector<std::string> TReportFacts::CallStack() {
  void* frames[kMaxStackFrames];
  // The stack is that of the thread while it builds the report, so the first frames are the
  // reporter's own.
  const int n = ::backtrace(frames, kMaxStackFrames);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    Dl_info info{};
    // dladdr finds only symbols in the dynamic symbol table; a static function, for one, has no
    // name here.
    if (::dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr)
      names.push_back(Demangle(info.dli_sname));
    else
      names.push_back("??");
  }
  return names;
}

// --- The report -------------------------------------------------------------------

T_ClassAppException::T_ClassAppException(std::string fileName, TReportFacts* facts)
    : fileName_(std::move(fileName)), facts_(facts) {
  static TReportFacts machine;
  if (facts_ == nullptr) facts_ = &machine;
  gBusy = false;
  // The handler keeps a pointer to this object, so the destructor has to take it out again, and
  // copying is ruled out.
  SetMessageExceptionHandler([this](std::exception_ptr e) { HandleException(e); });
}

T_ClassAppException::~T_ClassAppException() {
  SetMessageExceptionHandler({});
}

void T_ClassAppException::AddLine(std::string_view name, std::string_view value) {
  std::string line(name);
  // Longer names are not cut: "administrator privilege" has 23 characters and pushes its colon two
  // places right.
  if (line.size() < kNameWidth) line.resize(kNameWidth, ' ');
  line += ": ";
  line += value;
  lines_.push_back(std::move(line));
}

std::string T_ClassAppException::DiskSpaceText(std::uint64_t bytes) {
  constexpr std::uint64_t kKB = 1024, kMB = 1048576, kGB = 1073741824;
  const double b = static_cast<double>(bytes);
  // The limits are exclusive: exactly 1073741824 bytes show as "1024.00 MB", and one byte more as
  // "1.00 GB".
  if (bytes > kGB) return Format("%.2f GB", b / kGB);
  if (bytes > kMB) return Format("%.2f MB", b / kMB);
  return Format("%.2f KB", b / kKB);
}

void T_ClassAppException::HandleException(std::exception_ptr e) {
  // Rethrowing a null pointer is undefined, so it is turned away first. The busy test here is only
  // an early way out and claims nothing.
  if (!e || gBusy.load()) return;
  try {
    std::rethrow_exception(e);
  } catch (const EAbort&) {
    // Given up on purpose: the program ends as a normal exit does.
    std::exit(0);
  } catch (...) {
  }
  // The actual claim: two threads can both pass the test above, but exchange returns false to just
  // one of them.
  if (gBusy.exchange(true)) return;
  try {
    BuildReport(e);
    WriteReport();
  } catch (...) {
    // A failure while gathering or writing ends this report only.
  }
  // Reached after a failure too, because the catch above swallows it; otherwise no later exception
  // would be reported.
  gBusy = false;
}

void T_ClassAppException::BuildReport(std::exception_ptr e) {
  std::string className = "unknown", message;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    // typeid on the reference gives the thrown object's own class, such as std::out_of_range, not
    // the base caught here. Anything not derived from std::exception stays "unknown" with an empty
    // message.
    className = Demangle(typeid(ex).name());
    message = ex.what();
  } catch (...) {
  }
  const auto& fs = FormatSettings();
  const std::string dateTime = fs.ShortDateFormat + " " + fs.LongTimeFormat;

  // Drops the previous report's lines, and any added through AddLine since.
  lines_.clear();
  const std::string rule(88, '-');
  lines_.push_back(rule);
  lines_.emplace_back();
  lines_.emplace_back();
  AddLine("date/time", FormatDateTime(dateTime, facts_->Now()));
  AddLine("executable", facts_->ExecutableName());
  if (const std::string v = facts_->ApplicationVersion(); !v.empty())
    AddLine("application version", v);
  AddLine("application data folder", facts_->ApplicationFolder());
  AddLine("exec. date/time", FormatDateTime(dateTime, facts_->StartTime()));
  AddLine("exception class", className);
  AddLine("exception message", message);
  lines_.emplace_back();

  // Nothing has reached the file yet, so an exception from here on loses the whole report rather
  // than leaving half of one.
  const TSystemFacts sys = facts_->System();
  AddLine("operating system", sys.OperatingSystem);
  AddLine("system language", sys.SystemLanguage);
  AddLine("system up time", std::to_string(sys.UpTimeSeconds));
  AddLine("computer name", sys.ComputerName);
  AddLine("user name", sys.UserName);
  AddLine("administrator privilege", sys.Administrator ? "yes" : "no");
  AddLine("processor", sys.Processor);
  constexpr std::uint64_t kMB = 1048576;
  // Whole megabytes, rounded down: 8000000000 bytes show as 7629.
  AddLine("physical memory", Format("%llu/%llu MB (free/total)",
                                    static_cast<unsigned long long>(sys.FreePhysicalBytes / kMB),
                                    static_cast<unsigned long long>(sys.TotalPhysicalBytes / kMB)));
  for (const auto& d : sys.Disks)
    AddLine("free disk space (" + d.MountPoint + ")", DiskSpaceText(d.FreeBytes));

  lines_.emplace_back();
  lines_.emplace_back("Call stack:");
  for (auto& name : facts_->CallStack()) lines_.push_back(std::move(name));
  lines_.emplace_back();
  lines_.emplace_back();
  lines_.push_back(rule);
}

bool T_ClassAppException::WriteReport() const {
  // A folder of that name, or no right to write: the report is dropped.
  const int fd = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                        platform::kLogFileMode);
  if (fd < 0) return false;
  // The text is joined first so that it normally goes out in one appending write instead of one
  // per line.
  std::string text;
  for (const auto& line : lines_) {
    text += line;
    text += "\r\n";
  }
  bool ok = true;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // An interrupted write stored nothing, so the same part is tried again. A short write only
      // moves done forward: after 1000 of 3000 bytes the next pass starts at offset 1000.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok;
}

}  // namespace kes::core
