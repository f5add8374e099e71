#include "core/startup/Service.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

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
// Ports below this one need CAP_NET_BIND_SERVICE.
constexpr int kFirstUnprivilegedPort = 1024;
// The lock files of the single-instance and named mutexes, when the service
// has no XDG_RUNTIME_DIR: shared with a core started by hand and with
// -INSTALL, so the folder stays the machine's /tmp and not a private one.
constexpr std::string_view kSharedLockFolder = "/tmp";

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

// The folders the core writes: its program folder (also its current
// folder), the registry file's folder (atomic writes put a temporary file
// beside it) and the lock folder.
std::vector<std::string> WritablePaths(const TServiceUnitPaths& paths) {
  std::vector<std::string> out{paths.ProgramFolder};
  if (!paths.Registry.empty()) {
    std::string folder = WithoutTrailingSlash(platform::ExtractFilePath(paths.Registry));
    if (!folder.empty() && folder != paths.ProgramFolder) out.push_back(folder);
  }
  out.emplace_back(kSharedLockFolder);
  return out;
}

// Runs a program of the machine, found on PATH, and waits for it; true when
// it ended with 0. Its output goes where ours goes.
bool RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "kescore: cannot run %s\n", args[0].c_str());
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
  std::fprintf(stderr, "kescore: \"%s\" failed\n", line.c_str());
  return false;
}

// The registry's listening ports (XML-RPC and SOAP) below 1024.
bool RegistryNamesLowPort() {
  try {
    platform::TRegistry reg;
    if (!reg.OpenKeyReadOnly("\\Software\\TARVEL\\KESTRA_PRO\\KESCORE")) return false;
    for (const char* name : {"XMLIPPORT", "SoapPort"}) {
      if (reg.GetDataType(name) != platform::TRegDataType::rdInteger) continue;
      const int port = reg.ReadInteger(name);
      if (port > 0 && port < kFirstUnprivilegedPort) return true;
    }
  } catch (const Exception&) {
    // An unreadable store was reported at the start; no port is named.
  }
  return false;
}

// What the core writes in its program folder goes to the service user: the
// folder itself and everything in it but programs and plug-ins, which stay
// their owner's so that the service cannot change the code it runs.
std::vector<std::string> FilesForTheUser(const TServiceUnitPaths& paths) {
  std::vector<std::string> out{paths.ProgramFolder};
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(paths.ProgramFolder, ec)) {
    const std::string file = e.path().string();
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    const bool program = S_ISREG(st.st_mode) && ((st.st_mode & 0111) != 0 ||
                                                 e.path().extension() == ".so" ||
                                                 file == paths.Executable);
    if (!program) out.push_back(file);
  }
  if (!paths.Registry.empty()) {
    if (std::find(out.begin(), out.end(), paths.Registry) == out.end())
      out.push_back(paths.Registry);
    // Its own folder, unless that is a folder of the system's (/etc, /var).
    const std::string folder = WithoutTrailingSlash(platform::ExtractFilePath(paths.Registry));
    if (folder != paths.ProgramFolder && std::count(folder.begin(), folder.end(), '/') >= 2)
      out.push_back(folder);
  }
  return out;
}

// Creates the service user when missing, lets it into the groups of the
// serial lines and of sound, and hands it its files.
bool PrepareServiceAccount(const TServiceUnitPaths& paths) {
  const std::string user(kServiceUser);
  if (::getpwnam(user.c_str()) == nullptr) {
    if (!RunTool({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                  paths.ProgramFolder, "--shell", "/usr/sbin/nologin", user}))
      return false;
    std::printf("kescore: the system user and group %s are created\n", user.c_str());
  }
  std::string groups;
  for (std::string_view g : kServiceGroups)
    if (::getgrnam(std::string(g).c_str()) != nullptr)
      groups += (groups.empty() ? "" : ",") + std::string(g);
  if (!groups.empty()) {
    if (!RunTool({"usermod", "--append", "--groups", groups, user})) return false;
    std::printf("kescore: %s is in the groups %s\n", user.c_str(), groups.c_str());
  }
  std::vector<std::string> chown{"chown", "-R", user + ":" + user};
  for (std::string& f : FilesForTheUser(paths)) chown.push_back(std::move(f));
  // Recursion is wanted for the folders in the program folder (DevConf,
  // XMLLOGS), not for the program folder itself: that is listed entry by
  // entry above, so its programs keep their owner.
  std::vector<std::string> top{"chown", user + ":" + user, chown[3]};
  chown.erase(chown.begin() + 3);
  if (!RunTool(top) || (chown.size() > 3 && !RunTool(chown))) return false;
  std::printf("kescore: %s owns the program folder's data and the registry file\n", user.c_str());
  return true;
}

// 0 when the unit's folder is a folder this process may write in, else the
// errno that says why not.
int UnitFolderError() {
  struct stat st {};
  const std::string dir = ServiceUnitDir();
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ::access(dir.c_str(), W_OK) == 0 ? 0 : errno;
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
  text += "User=" + std::string(kServiceUser) + "\n";
  text += "Group=" + std::string(kServiceUser) + "\n";
  text += "RuntimeDirectory=kescore\n";
  text += Format("LimitRTPRIO=%d\n", kLineThreadRtPriority);
  text += Format("TimeoutStopSec=%d\n", kStopTimeoutSec);
  text += "Restart=on-failure\n";
  // The log files are 0600 by their own mode; everything else stays out of
  // other users' reach.
  text += "UMask=0027\n";
  // The sandbox. Left out on purpose, because they would break a road:
  // PrivateDevices/DevicePolicy (serial lines, the simulators' terminals,
  // /dev/snd), RestrictRealtime (the line threads run SCHED_RR), ProtectProc
  // and ProcSubset (the sound built-ins look for a running program in
  // /proc), ProtectClock (its device rule would close every other device),
  // PrivateTmp (the lock files must be shared with a core started by hand),
  // PrivateUsers (the dialout and audio groups would be lost).
  text += "NoNewPrivileges=yes\n";
  text += "ProtectSystem=strict\n";
  for (const std::string& path : WritablePaths(paths))
    text += "ReadWritePaths=" + Quoted(path) + "\n";
  if (paths.ProtectHome) text += "ProtectHome=yes\n";
  if (paths.BindLowPort) {
    text += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n";
    text += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  } else {
    text += "CapabilityBoundingSet=\n";
  }
  text += "PrivateMounts=yes\n";
  text += "ProtectKernelTunables=yes\n";
  text += "ProtectKernelModules=yes\n";
  text += "ProtectKernelLogs=yes\n";
  text += "ProtectControlGroups=yes\n";
  text += "ProtectHostname=yes\n";
  text += "RestrictSUIDSGID=yes\n";
  text += "LockPersonality=yes\n";
  text += "RestrictNamespaces=yes\n";
  text += "RemoveIPC=yes\n";
  text += "SystemCallArchitectures=native\n";
  text += "SystemCallFilter=@system-service\n";
  text += "SystemCallErrorNumber=EPERM\n";
  // Netlink for the own addresses (getifaddrs).
  text += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

bool UnderHomeFolder(std::string_view path) {
  for (std::string_view home : {"/home", "/root", "/run/user"})
    if (path == home || (path.starts_with(home) && path.size() > home.size() &&
                         path[home.size()] == '/'))
      return true;
  return false;
}

std::string ServiceUnitDir() {
  const char* dir = std::getenv("KESCORE_UNIT_DIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string(kDefaultUnitDir);
}

int InstallService() {
  const std::string file = UnitFileName();
  std::string text;
  TServiceUnitPaths paths;
  try {
    paths = CurrentPaths();
    for (const std::string& path : WritablePaths(paths))
      if (UnderHomeFolder(path)) {
        paths.ProtectHome = false;
        std::printf("kescore: %s is in a home folder: the unit leaves ProtectHome= off\n",
                    path.c_str());
      }
    if (RegistryNamesLowPort()) {
      paths.BindLowPort = true;
      std::printf(
          "kescore: the registry names a port below %d: the unit keeps CAP_NET_BIND_SERVICE\n",
          kFirstUnprivilegedPort);
    }
    text = ServiceUnitText(paths);
  } catch (const Exception& e) {
    std::fprintf(stderr, "kescore: the service unit is not written: %s\n", e.what());
    return 1;
  }
  // The unit's folder is tried first: an account made for a unit that then
  // cannot be written would be left for nothing.
  if (int error = UnitFolderError(); error != 0) {
    std::fprintf(stderr, "kescore: cannot write the service unit %s: %s\n", file.c_str(),
                 std::strerror(error));
    return 1;
  }
  if (!PrepareServiceAccount(paths)) {
    std::fprintf(stderr, "kescore: the service unit is not written\n");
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
      "  systemctl daemon-reload\n"
      "The system user %s and its files stay; remove the user with:\n"
      "  userdel %s\n",
      file.c_str(), std::string(kServiceUser).c_str(), std::string(kServiceUser).c_str());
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
