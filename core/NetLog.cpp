#include "core/NetLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "xmlrpc/RpcLog.h"

namespace kes::core {

std::int32_t TNetLog::AddLine(std::string_view method, int image, std::string_view time,
                              std::string_view ip, int port) {
  if (lines_.size() > kMaxLines) {
    lines_.clear();
    counter_ = 0;
  }
  ++counter_;
  TNetLogLine line;
  line.Caption = std::to_string(counter_) + ":" + std::string(method);
  line.Time = time;
  line.Ip = ip;
  line.Port = std::to_string(port);
  line.Image = image;
  lines_.push_back(std::move(line));
  return counter_;
}

std::string XmlLogFile(bool incoming, std::int32_t number) {
  return platform::DesignPath(platform::ProgramFile(std::string("XMLLOGS\\") +
                                                    (incoming ? "INCOMING\\" : "OUTCOMING\\") +
                                                    std::to_string(number) + ".txt"));
}

void WriteXmlLog(bool incoming, std::int32_t number, std::string_view text) {
  const std::string file = XmlLogFile(incoming, number);
  if (!platform::ForceDirectories(platform::ExtractFilePath(file))) return;
  const std::string masked = rpc::MaskSecrets(text);
  // Not through a rename: one file per call must cost no more than a write.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // A file of that number from before keeps its inode: its mode is set too.
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < masked.size()) {
    const ssize_t n = ::write(fd, masked.data() + done, masked.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace kes::core
