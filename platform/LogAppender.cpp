#include "platform/LogAppender.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kes::platform {

namespace {

// The lock of one file, found by the file's absolute name so that "a.txt"
// and "./a.txt" share it. Entries stay for the life of the process: there is
// one per log file name, a few dozen in a run.
std::mutex& FileLock(const std::string& fileName) {
  static std::mutex tableLock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  std::string key = std::filesystem::absolute(fileName, ec).lexically_normal().string();
  if (ec) key = fileName;
  std::lock_guard guard(tableLock);
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

bool AppendLogLine(std::string_view fileName, std::string_view text) {
  try {
    std::string name(fileName);
    std::string line(text);
    line += "\r\n";
    std::lock_guard guard(FileLock(name));
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    return done == line.size();
  } catch (...) {
    // Out of memory or a failed lock: the line is lost, the caller goes on.
    return false;
  }
}

}  // namespace kes::platform
