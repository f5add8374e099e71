// Program start by posix_spawn and the process names from /proc.
#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/Paths.h"
#include "platform/Text.h"

// The environment of this process, handed on unchanged to the programs started below.
extern char** environ;

namespace kes::platform {

namespace {

std::string BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool Executable(const std::string& file) {
  struct stat st {};
  // Any one execute bit is enough, whoever it is for; whether this user may run the file shows
  // only when the spawn is tried.
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// The first executable file of that name on PATH, empty when there is none.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // The fallback serves an unset PATH; one that is set but empty finds nothing. Empty entries are
  // skipped, so "/a::/b" tries /a, then /b.
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (Executable(candidate)) return candidate;
  }
  return {};
}

bool Spawn(const std::string& program, const std::vector<std::string>& args,
           const std::string& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Applies in the child only; the current folder of this process stays as it is.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Our standard streams are not the program's: it gets none.
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // A new session keeps the program away from our terminal and its signals. The empty mask is
  // needed because signals blocked in the calling thread would otherwise stay blocked in the
  // program.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  std::vector<char*> argv;
  // The pointers lead into `args`, which outlives the spawn call; the list must end with a null
  // pointer.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself. Zero means only that the program was started, not
  // that it does well.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Reaped when it ends, so no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::string ReadLink(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

bool StartProgram(const std::string& fileName) {
  if (!FileExists(fileName)) return false;
  std::string full = fileName;
  // The child changes folder before it runs the program, so a relative name would be looked up in
  // the wrong place. From "/srv", "tools/a" becomes "/srv/tools/a" with folder "/srv/tools/".
  if (full.empty() || full[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + full;
  }
  const std::string folder = ExtractFilePath(full);
  if (Executable(full)) return Spawn(full, {full}, folder);
  // A file without an execute bit is treated as a document and passed to the desktop's opener;
  // true then means that the opener started.
  const std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) return false;
  return Spawn(opener, {opener, full}, folder);
}

std::vector<std::vector<std::string>> ProcessNames() {
  std::vector<std::vector<std::string>> all;
  DIR* proc = ::opendir("/proc");
  if (!proc) return all;
  while (dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    // Only the all-digit entries of /proc are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string base = "/proc/" + pid;
    std::vector<std::string> names;
    // Unreadable for kernel threads and often for other users' processes, which then rely on the
    // two names below. A process that ends during the scan just yields fewer names, or none.
    const std::string exe = ReadLink(base + "/exe");
    if (!exe.empty()) names.push_back(BaseName(exe));
    std::string cmdline;
    // Arguments are separated by zero bytes and c_str() stops at the first, so "/usr/bin/python3",
    // zero, "app.py" gives "python3". Over 65536 bytes this name is left out.
    if (ReadPlainFile(base + "/cmdline", cmdline, 1u << 16) == 0 && !cmdline.empty())
      names.push_back(BaseName(cmdline.c_str()));
    std::string comm;
    // The kernel cuts this name to 15 characters, so a longer one can match in full only through
    // the other two.
    if (ReadPlainFile(base + "/comm", comm, 256) == 0) {
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
      if (!comm.empty()) names.push_back(comm);
    }
    if (!names.empty()) all.push_back(std::move(names));
  }
  ::closedir(proc);
  return all;
}

bool ProcessRunning(std::string_view exeName) {
  // Both sides are upper-cased and compared whole, and one matching name of a process is enough.
  // The calling process is in the list too.
  const std::string wanted = UpperCase(exeName);
  for (const auto& names : ProcessNames())
    for (const std::string& n : names)
      if (UpperCase(n) == wanted) return true;
  return false;
}

}  // namespace kes::platform
