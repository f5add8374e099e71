#include "core/window/XmlLogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "xmlrpc/RpcLog.h"

namespace kes::core {

namespace {

// Writes `content` over the file `path` from its start and cuts the file to
// that length: a file of the same number from before keeps its blocks and
// is never emptied first, which would make the file system flush it when it
// is closed. Creates the folders when missing; writes nothing when it cannot.
void WriteInPlace(const std::string& path, std::string_view content) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(path.c_str(), kFlags, 0600);
  if (fd < 0 && errno == ENOENT) {
    if (!platform::ForceDirectories(platform::ExtractFilePath(path))) return;
    fd = ::open(path.c_str(), kFlags, 0600);
  }
  if (fd < 0) return;
  // A file of that number from before keeps its inode: its mode is set too.
  // Mode and length change only when they differ: each change is a write of
  // the inode (and cutting to the same length still walks its blocks).
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Only a longer file from before is cut (a pipe or a device is not).
  if (!known || (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > done)) {
    const int cut = ::ftruncate(fd, static_cast<off_t>(done));
    (void)cut;
  }
  ::close(fd);
}

}  // namespace

TXmlLogWriter::TXmlLogWriter(TXmlLogLimits limits) : limits_(limits) {}

TXmlLogWriter::~TXmlLogWriter() {
  Stop(60 * 1000);
}

std::string TXmlLogWriter::FileText(const TEntry& e) const {
  std::string masked = rpc::MaskSecrets(e.Text);
  const std::size_t max = limits_.MaxIncomingFile;
  const bool whole = e.Text.size() == e.HeadSize + e.CallSize;
  if (!e.Incoming || (whole && masked.size() <= max)) return masked;
  const std::string tail = platform::Format("\r\n[call of %zu bytes, cut here]", e.CallSize);
  masked.resize(max > tail.size() ? std::min(masked.size(), max - tail.size()) : 0);
  return masked + tail;
}

void TXmlLogWriter::Write(std::string path, bool incoming, std::string_view head,
                          std::string_view call) {
  TEntry e;
  e.Path = std::move(path);
  e.Incoming = incoming;
  e.HeadSize = head.size();
  e.CallSize = call.size();
  // An incoming call beyond the bound is copied only as far as its file keeps it.
  const std::size_t keep = incoming ? std::min(call.size(), limits_.MaxIncomingFile) : call.size();
  e.Text.reserve(head.size() + keep);
  e.Text.append(head).append(call.substr(0, keep));
  bool wake = false, start = false, now = false, here = false;
  {
    std::lock_guard lock(m_);
    here = stopped_;
    if (!here) {
      while (!queue_.empty() &&
             (queue_.size() >= limits_.MaxFiles || bytes_ + e.Text.size() > limits_.MaxBytes)) {
        TEntry& old = queue_.front();
        bytes_ -= old.Text.size();
        if (removals_.size() < limits_.MaxRemovals) removals_.insert(std::move(old.Path));
        queue_.pop_front();
        ++dropped_;
      }
      // Written anew: the file of a drop before is overwritten, not removed.
      removals_.erase(e.Path);
      bytes_ += e.Text.size();
      queue_.push_back(std::move(e));
      // A napping writer comes back by itself soon; it is woken only when
      // the queue fills meanwhile.
      wake = sleeping_ || (napping_ && queue_.size() >= limits_.MaxFiles / 4);
      if (wake) sleeping_ = napping_ = false;
      start = !thread_.joinable();
      now = dropped_ > reported_;
    }
  }
  if (start) {
    std::lock_guard lock(m_);
    if (!thread_.joinable() && !stopped_) thread_ = std::thread([this] { Run(); });
  }
  if (wake) wake_.notify_one();
  if (now) Report(false);
  if (here) WriteInPlace(e.Path, FileText(e));  // after Stop: at once, here
}

bool TXmlLogWriter::Read(const std::string& path, std::string& text) {
  // A file on disk is read only when no write of it began while it was read.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::optional<TEntry> waiting;
    std::uint64_t started = 0;
    {
      std::lock_guard lock(m_);
      for (auto it = queue_.rbegin(); it != queue_.rend() && !waiting; ++it)
        if (it->Path == path) waiting = *it;
      if (!waiting && current_ && current_->Path == path) waiting = *current_;
      if (!waiting && (removals_.count(path) != 0 || removing_.count(path) != 0)) return false;
      started = started_;
    }
    if (waiting) {
      text = FileText(*waiting);
      return true;
    }
    std::string bytes;
    const bool found = platform::ReadWholeFile(path, bytes) == 0;
    {
      std::lock_guard lock(m_);
      if (started_ != started || (current_ && current_->Path == path)) continue;
    }
    if (!found) return false;
    text = std::move(bytes);
    return true;
  }
  return false;
}

bool TXmlLogWriter::IdleLocked() const {
  return queue_.empty() && removals_.empty() && removing_.empty() && !current_;
}

bool TXmlLogWriter::Flush(int ms) {
  std::unique_lock lock(m_);
  return idle_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return IdleLocked(); });
}

bool TXmlLogWriter::Stop(int ms) {
  std::unique_lock lock(m_);
  if (stopped_) return IdleLocked();
  stop_ = true;
  wake_.notify_one();
  const bool ended = !thread_.joinable() || idle_.wait_for(lock, std::chrono::milliseconds(ms),
                                                           [this] { return ended_; });
  stopped_ = true;
  const std::size_t left = queue_.size() + (current_ ? 1 : 0);
  std::thread thread = std::move(thread_);
  lock.unlock();
  if (thread.joinable()) {
    if (ended)
      thread.join();
    else
      thread.detach();  // stuck on the disk: the process ends without it
  }
  Report(true);
  if (left > 0)
    std::fprintf(stderr, "kescore: network log: %zu call files not written at the close\n", left);
  return ended || left == 0;
}

std::uint64_t TXmlLogWriter::Dropped() const {
  std::lock_guard lock(m_);
  return dropped_;
}

void TXmlLogWriter::Report(bool now) {
  std::uint64_t count = 0, total = 0;
  {
    std::lock_guard lock(m_);
    const auto t = Clock::now();
    if (dropped_ == reported_) return;
    if (!now && lastReport_ &&
        t - *lastReport_ < std::chrono::milliseconds(limits_.ReportIntervalMs))
      return;
    count = dropped_ - reported_;
    total = dropped_;
    reported_ = dropped_;
    lastReport_ = t;
  }
  std::fprintf(stderr,
               "kescore: network log: %llu call files dropped, the disk is too slow (%llu since "
               "the start); their numbers show no document\n",
               static_cast<unsigned long long>(count), static_cast<unsigned long long>(total));
}

void TXmlLogWriter::Run() {
  std::unique_lock lock(m_);
  bool worked = false;
  for (;;) {
    if (!removals_.empty()) {
      removing_.swap(removals_);
      lock.unlock();
      for (const std::string& path : removing_) ::unlink(path.c_str());
      lock.lock();
      removing_.clear();
      worked = true;
      continue;
    }
    if (!queue_.empty()) {
      current_ = std::move(queue_.front());
      queue_.pop_front();
      bytes_ -= current_->Text.size();
      ++started_;
      lock.unlock();
      WriteInPlace(current_->Path, FileText(*current_));
      lock.lock();
      current_.reset();
      worked = true;
      continue;
    }
    idle_.notify_all();
    if (stop_) {
      ended_ = true;
      idle_.notify_all();
      return;
    }
    if (std::exchange(worked, false)) {
      // Calls come in runs: the files of the next few milliseconds are
      // taken in one go, and the thread that logs them wakes nobody.
      napping_ = true;
      wake_.wait_for(lock, std::chrono::milliseconds(limits_.NapMs),
                     [this] { return !napping_ || stop_; });
      napping_ = false;
      continue;
    }
    sleeping_ = true;
    wake_.wait(lock, [this] { return !sleeping_ || stop_; });
    sleeping_ = false;
  }
}

TXmlLogWriter& XmlLogWriter() {
  static TXmlLogWriter* writer = new TXmlLogWriter();
  return *writer;
}

}  // namespace kes::core
