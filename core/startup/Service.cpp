#include "core/startup/Service.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Exception.h"
#include "platform/Paths.h"

namespace kes::core {

using platform::Exception;
using platform::Format;
using platform::IncludeTrailingPathDelimiter;
using platform::ProgramFolder;
using platform::WriteFileAtomically;

namespace {

// Read by the administrator and by systemd, written only by whoever installs.
constexpr mode_t kUnitFileMode = 0644;
// Real-time priority the line threads ask for (round robin, priority 10);
// the limit lets them take it without root.
constexpr int kLineThreadRtPriority = 10;
// systemd's wait for the two-phase close before it kills the core, in s.
constexpr int kStopTimeoutSec = 30;

// A line break would end the unit's line and start another of the path's
// choosing.
void RefuseControlCharacters(std::string_view what, std::string_view path) {
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F)
      throw Exception("the path of the " + std::string(what) +
                      " holds a line break or another control character");
}

// A value inside double quotes: systemd reads C escapes there and expands
// specifiers, so '\\', '"' and '%' are written escaped.
std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// WorkingDirectory takes the path as it stands, specifiers expanded.
std::string Specifiers(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

std::string UnitFileName() {
  return IncludeTrailingPathDelimiter(ServiceUnitDir()) + std::string(kServiceUnitFile);
}

TServiceUnitPaths CurrentPaths() {
  TServiceUnitPaths paths;
  std::error_code ec;
  paths.Executable = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) throw Exception("the program file cannot be found: " + ec.message());
  paths.ProgramFolder = WithoutTrailingSlash(Absolute(ProgramFolder()));
  if (const char* reg = std::getenv("KESCORE_REGISTRY"); reg != nullptr && *reg != '\0')
    paths.Registry = Absolute(reg);
  return paths;
}

// Whether a control group path names the unit as one of its parts (a
// delegated unit may sit one level above its process's group).
bool NamesUnit(std::string_view groupPath) {
  std::size_t start = 0;
  while (start <= groupPath.size()) {
    std::size_t end = groupPath.find('/', start);
    if (end == std::string_view::npos) end = groupPath.size();
    if (groupPath.substr(start, end - start) == kServiceUnitFile) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string ServiceUnitText(const TServiceUnitPaths& paths) {
  RefuseControlCharacters("program file", paths.Executable);
  // systemd starts no program whose name holds these.
  if (paths.Executable.find_first_of("\"\\") != std::string::npos)
    throw Exception("the program file \"" + paths.Executable +
                    "\" holds a quote or a backslash, which systemd refuses in a program name");
  RefuseControlCharacters("program folder", paths.ProgramFolder);
  RefuseControlCharacters("registry file", paths.Registry);
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + std::string(kServiceName) + "\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + Quoted(paths.Executable) + "\n";
  text += "WorkingDirectory=" + Specifiers(paths.ProgramFolder) + "\n";
  text += "Environment=" + Quoted("KESCORE_HOME=" + paths.ProgramFolder) + "\n";
  if (!paths.Registry.empty())
    text += "Environment=" + Quoted("KESCORE_REGISTRY=" + paths.Registry) + "\n";
  text += "RuntimeDirectory=kescore\n";
  text += Format("LimitRTPRIO=%d\n", kLineThreadRtPriority);
  text += Format("TimeoutStopSec=%d\n", kStopTimeoutSec);
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

std::string ServiceUnitDir() {
  const char* dir = std::getenv("KESCORE_UNIT_DIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string(kDefaultUnitDir);
}

int InstallService() {
  const std::string file = UnitFileName();
  std::string text;
  try {
    text = ServiceUnitText(CurrentPaths());
  } catch (const Exception& e) {
    std::fprintf(stderr, "kescore: the service unit is not written: %s\n", e.what());
    return 1;
  }
  if (int error = WriteFileAtomically(file, text, kUnitFileMode); error != 0) {
    std::fprintf(stderr, "kescore: cannot write the service unit %s: %s\n", file.c_str(),
                 std::strerror(error));
    return 1;
  }
  std::printf(
      "kescore: the service unit is written to %s\n"
      "Load and enable it with:\n"
      "  systemctl daemon-reload\n"
      "  systemctl enable %s\n",
      file.c_str(), std::string(kServiceUnitFile).c_str());
  return 0;
}

int UninstallService() {
  const std::string file = UnitFileName();
  if (::unlink(file.c_str()) != 0) {
    if (errno == ENOENT) {
      std::printf("kescore: no service unit at %s\n", file.c_str());
      return 0;
    }
    std::fprintf(stderr, "kescore: cannot remove the service unit %s: %s\n", file.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::printf(
      "kescore: the service unit %s is removed\n"
      "Let systemd forget it with:\n"
      "  systemctl daemon-reload\n",
      file.c_str());
  return 0;
}

bool IsRunningAsService(std::string_view notifySocket, std::string_view cgroupText) {
  if (notifySocket.empty()) return false;
  // Lines "hierarchy:controllers:path"; the path is the third field.
  std::size_t start = 0;
  while (start < cgroupText.size()) {
    std::size_t end = cgroupText.find('\n', start);
    if (end == std::string_view::npos) end = cgroupText.size();
    std::string_view line = cgroupText.substr(start, end - start);
    std::size_t first = line.find(':');
    std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second != std::string_view::npos && NamesUnit(line.substr(second + 1))) return true;
    start = end + 1;
  }
  return false;
}

void TServiceNotifier::Notify(std::string_view state) {
  if (socket_.empty()) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const bool abstract = socket_[0] == '@';
  int error = 0;
  if (socket_.size() >= sizeof addr.sun_path || (socket_[0] != '/' && !abstract)) {
    error = EINVAL;
  } else {
    std::memcpy(addr.sun_path, socket_.data(), socket_.size());
    if (abstract) addr.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size() +
                                               (abstract ? 0 : 1));
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
    } else {
      // Never waits: a manager that does not read has no claim on the core.
      if (::sendto(fd, state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&addr), length) < 0)
        error = errno;
      ::close(fd);
    }
  }
  if (error != 0 && !reported_) {
    reported_ = true;
    std::fprintf(stderr, "kescore: the service manager at NOTIFY_SOCKET=%s is not told %.*s: %s\n",
                 socket_.c_str(), static_cast<int>(state.size()), state.data(),
                 std::strerror(error));
  }
}

}  // namespace kes::core
