#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

bool IsDelimiter(char c) {
  return c == '/' || c == '\\';
}

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string exe(buf, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace

std::string ProgramFolder() {
  const char* home = std::getenv("KESCORE_HOME");
  if (home != nullptr && *home != '\0') return IncludeTrailingPathDelimiter(DesignPath(home));
  static const std::string exeFolder = ExecutableFolder();
  return exeFolder;
}

std::string DesignPath(std::string_view name) {
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string ProgramFile(std::string_view name) {
  return ProgramFolder() + DesignPath(name);
}

std::string ExtractFilePath(std::string_view fileName) {
  std::size_t i = fileName.size();
  while (i > 0 && !IsDelimiter(fileName[i - 1])) --i;
  return std::string(fileName.substr(0, i));
}

std::string ExtractFileName(std::string_view fileName) {
  return std::string(fileName.substr(ExtractFilePath(fileName).size()));
}

std::string IncludeTrailingPathDelimiter(std::string_view folder) {
  std::string out(folder);
  if (out.empty() || !IsDelimiter(out.back())) out += '/';
  return out;
}

bool FileExists(std::string_view fileName) {
  struct stat st;
  return stat(DesignPath(fileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view folder) {
  struct stat st;
  return stat(DesignPath(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(std::string_view folder) {
  std::string path = DesignPath(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(path.substr(0, slash)))
    return false;
  return mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && DirectoryExists(path));
}
