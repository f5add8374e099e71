/*
 * Turns file names written with backslashes into paths the OS takes, tests and creates folders,
 * and reads, replaces and splits whole files. The existence tests and the folder maker convert
 * their argument themselves, while the read and write functions open the name exactly as given, so
 * such a name must pass through DesignPath or ProgramFile first. Both readers share one read loop
 * and report failure as an errno value with the output emptied. The atomic writer and the leftover
 * remover agree on the temporary name through kAtomicWriteMark.
 */
#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace kes::platform {

namespace {

bool IsDelimiter(char c) {
  return c == '/' || c == '\\';
}

// readlink adds no terminating zero, so the string is built from the returned length. The cut
// after the last slash keeps the slash: "/opt/kes/core" gives "/opt/kes/". When the link can't be
// read, the current folder stands in.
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
  // Looked up once, on the first call that finds KESCORE_HOME unset or empty, and kept for the
  // life of the process.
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
  // Walks back to just after the last delimiter of either kind: for "XMLLOGS\INCOMING\12.txt" i
  // goes from 23 to 17, and the first 17 characters are the folder.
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
  // stat follows symbolic links, so a link to a regular file counts; any failure, such as a
  // missing parent, reads as false.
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
  // Parents are made first, by recursion: "a/b/c" asks for "a/b", which asks for "a". With the
  // only slash at position 0 the parent is the root, which needs no making.
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(path.substr(0, slash)))
    return false;
  // EEXIST may mean that someone else made the folder since the test above, which is success; a
  // plain file of that name still gives false.
  return mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && DirectoryExists(path));
}

namespace {

// Appends what is left of the open file, at most `maxBytes` in all; closes it.
int ReadOpenFile(int fd, std::string& bytes, std::size_t maxBytes) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int e = errno;
      close(fd);
      bytes.clear();
      return e;
    }
    if (n == 0) break;
    // Tested before appending, so `bytes` never grows past the limit. The callers clear it first,
    // so its size is the total read so far.
    if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
      close(fd);
      bytes.clear();
      return EFBIG;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return 0;
}

}  // namespace

int ReadWholeFile(const std::string& fileName, std::string& bytes) {
  bytes.clear();
  int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  return ReadOpenFile(fd, bytes, bytes.max_size());
}

int ReadPlainFile(const std::string& fileName, std::string& bytes, std::size_t maxBytes) {
  bytes.clear();
  // Non-blocking, so that opening a pipe nobody writes to returns at once.
  int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  // Asks the open descriptor, not the name, so the file tested is the very one that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ENOENT;
  }
  // Only an early refusal: files under /proc report size 0 and others may grow, so the read loop
  // applies the limit again.
  if (static_cast<std::size_t>(st.st_size) > maxBytes) {
    close(fd);
    return EFBIG;
  }
  return ReadOpenFile(fd, bytes, maxBytes);
}

int WriteFileAtomically(const std::string& fileName, std::string_view bytes, mode_t mode) {
  // The temporary file lies in the target's folder because rename can't cross file systems.
  // mkostemp writes the chosen characters into `tmp`, which then holds the real name.
  std::string tmp = fileName + std::string(kAtomicWriteMark) + "XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  // mkostemp creates the file with mode 0600; fchmod sets `mode` exactly, without the umask.
  if (fchmod(fd, mode) != 0) error = errno;
  std::size_t done = 0;
  while (error == 0 && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      error = errno;
    else
      done += static_cast<std::size_t>(n);
  }
  // Must come before the rename, or a crash could leave the final name on data that never reached
  // the disk.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(tmp.c_str(), fileName.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(tmp.c_str());
    return error;
  }
  std::string folder = ExtractFilePath(fileName);
  int dfd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);  // makes the rename itself survive a power cut
    close(dfd);
  }
  return 0;
}

std::vector<std::string> RemoveAtomicWriteLeftovers(const std::string& folder) {
  constexpr std::size_t kRandomPart = 6;  // mkostemp's XXXXXX
  std::vector<std::string> removed;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
    const std::string name = e.path().filename().string();
    const std::size_t mark = name.rfind(kAtomicWriteMark);
    // "core.ini.kestmp-Ab12Cd" has the mark at 8 and 8 + 8 + 6 = 22 characters, so it qualifies. A
    // mark at 0 has no file name before it and is left alone.
    if (mark == std::string::npos || mark == 0 ||
        name.size() != mark + kAtomicWriteMark.size() + kRandomPart)
      continue;
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link with such a name is not regular and stays.
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    if (::unlink(e.path().c_str()) == 0) removed.push_back(e.path().string());
  }
  return removed;
}

std::vector<std::string> SplitFileLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    // Removes one CR at most: "a\r\n\nb" gives "a", "" and "b".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace kes::platform
