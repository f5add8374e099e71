// Loading the access-check plug-in, only from a file the core's user alone
// controls: the plug-in runs with all the core's rights.
#include "core/window/DllClass.h"

#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::core {

using platform::Format;
using platform::ProgramFolder;
using platform::Utf8ToAnsi;

namespace {

// The upper 24 bits of the direction argument are ones.
constexpr std::uint32_t kDirectionFill = 0xFFFFFF00u;

std::string Quoted(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

}  // namespace

std::string TDllClass::Untrusted(std::string_view folder, std::string_view fileName, int& fd) {
  fd = -1;
  if (fileName.empty() || fileName == "." || fileName == ".." ||
      fileName.find_first_of("/\\") != std::string_view::npos)
    return "is not a bare file name of the program folder";
  const std::string path = std::string(folder) + std::string(fileName);
  // The checks are made on the open file itself, so that nobody can swap
  // the file between the check and the load.
  const int f = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) {
    if (errno == ELOOP) return "is a symbolic link";
    return Format("cannot be opened (%s)", std::strerror(errno));
  }
  struct stat st {};
  std::string why;
  if (::fstat(f, &st) != 0)
    why = Format("cannot be examined (%s)", std::strerror(errno));
  else if (!S_ISREG(st.st_mode))
    why = "is not a regular file";
  // Root's file is as trusted as the core's own: the service runs as a user
  // of its own, while the installed plug-ins stay root's.
  else if (st.st_uid != ::geteuid() && st.st_uid != 0)
    why = Format("belongs to user %u, neither the core's user nor root",
                 static_cast<unsigned>(st.st_uid));
  else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    why = "is writable by its group or by others";
  if (!why.empty()) {
    ::close(f);
    return why;
  }
  fd = f;
  return {};
}

TDllClass::TDllClass(std::string_view fileName, const TLog& log) {
  auto refuse = [&](const std::string& why) {
    if (log)
      log("access-check plug-in " + Quoted(fileName) +
          " not loaded, door commands are refused: " + why);
  };
  int fd = -1;
  if (std::string why = Untrusted(ProgramFolder(), fileName, fd); !why.empty()) {
    refuse(why);
    return;
  }
  // The checks were made on the open file; the loaded file must be that one,
  // not one put in its place meanwhile.
  const std::string path = ProgramFolder() + std::string(fileName);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  struct stat checked {
  }, loaded{};
  const bool same = ::fstat(fd, &checked) == 0 && ::stat(path.c_str(), &loaded) == 0 &&
                    checked.st_dev == loaded.st_dev && checked.st_ino == loaded.st_ino;
  ::close(fd);
  if (handle == nullptr) {
    const char* err = ::dlerror();
    refuse(Utf8ToAnsi(err != nullptr ? err : "it does not load"));
    return;
  }
  if (!same) {
    ::dlclose(handle);
    refuse("was replaced while it was loaded");
    return;
  }
  checkAccess_ = reinterpret_cast<TEntry>(::dlsym(handle, "CheckAccess"));
  onGetEvent_ = reinterpret_cast<TEntry>(::dlsym(handle, "OnGetEvent"));
}

std::int32_t TDllClass::CheckAccess(std::string_view code, std::string_view door,
                                    std::uint8_t direction) const {
  if (checkAccess_ == nullptr) return -1;
  const std::string c(code), d(door);
  return checkAccess_(c.c_str(), d.c_str(), kDirectionFill | direction) & 0xFF;
}

std::int32_t TDllClass::OnGetEvent(std::string_view code, std::string_view door,
                                   std::uint8_t direction) const {
  if (onGetEvent_ == nullptr) return -1;
  const std::string c(code), d(door);
  return onGetEvent_(c.c_str(), d.c_str(), kDirectionFill | direction);
}

}  // namespace kes::core
