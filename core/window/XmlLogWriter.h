// The writer thread of the network log's numbered files (XMLLOGS): the
// thread that logs a call hands the file over and goes on; one thread writes
// the files in the order they came, each in place over the file of the same
// number from before (cut to its new length, never emptied first: emptying a
// file that held data makes the file system flush it when it is closed).
//
// The queue is bounded: when it is full the oldest waiting file is dropped
// and counted, and the file of that number from before is removed, so that
// the line of a call never opens another call's document. Drops are
// reported on stderr, at most once per ReportIntervalMs.
//
// Threads: Write, Read, Flush and Dropped from any thread; Stop from the
// owner, once, at the close. The thread starts with the first Write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace kes::core {

struct TXmlLogLimits {
  // Files waiting at once: two rounds of the network list's numbers.
  std::size_t MaxFiles = 1024;
  // Bytes of text waiting at once, so a slow disk cannot make the queue hold
  // memory without bound.
  std::size_t MaxBytes = 32u << 20;
  // Bytes of the file of one incoming call, its last line included: a caller
  // from outside cannot fill the disk with its calls' text.
  std::size_t MaxIncomingFile = 1u << 20;
  // After a run of files the writer waits this long (ms) for more before it
  // sleeps until woken: under load the logging thread then wakes it only
  // when the queue fills a quarter, not for each file.
  int NapMs = 5;
  // Drops are reported at most this often (ms), with their count.
  int ReportIntervalMs = 10000;
  // Paths of dropped files remembered for removal at once; beyond them a
  // drop leaves the old file (only while the disk stays stuck for good).
  std::size_t MaxRemovals = 8192;
};

class TXmlLogWriter {
 public:
  explicit TXmlLogWriter(TXmlLogLimits limits = {});
  // Ends the thread once what waits is written.
  ~TXmlLogWriter();
  TXmlLogWriter(const TXmlLogWriter&) = delete;
  TXmlLogWriter& operator=(const TXmlLogWriter&) = delete;

  // The file `path` is to hold `head` followed by `call`, masked (and, for
  // an incoming call, bounded). After Stop it is written at once, here.
  void Write(std::string path, bool incoming, std::string_view head, std::string_view call);
  // The text of the file as it is or will be once written; false when there
  // is none (never written, or dropped).
  bool Read(const std::string& path, std::string& text);
  // True once everything handed over so far is written, false when `ms`
  // milliseconds pass before.
  bool Flush(int ms);
  // Writes what waits, at most `ms` milliseconds, and ends the thread; the
  // files still waiting then are reported and left unwritten. True when
  // everything was written.
  bool Stop(int ms);
  std::uint64_t Dropped() const;

 private:
  struct TEntry {
    std::string Path;
    std::string Text;  // head and call, the call cut where the bound lies beyond it
    std::size_t HeadSize = 0;
    std::size_t CallSize = 0;  // of the whole call
    bool Incoming = false;
  };
  using Clock = std::chrono::steady_clock;

  // The file's bytes: the text masked, and an incoming call's bounded.
  std::string FileText(const TEntry& e) const;
  void Run();
  bool IdleLocked() const;
  // A line on stderr for the drops not yet reported, when one is due (or
  // `now`); called without the lock held.
  void Report(bool now);

  const TXmlLogLimits limits_;
  mutable std::mutex m_;
  std::condition_variable wake_, idle_;
  std::deque<TEntry> queue_;
  std::size_t bytes_ = 0;                 // of the texts in queue_
  std::set<std::string> removals_;        // dropped files, to be removed
  std::set<std::string> removing_;        // being removed now
  std::optional<TEntry> current_;         // being written now
  std::uint64_t started_ = 0;             // files the thread has begun to write
  std::uint64_t dropped_ = 0, reported_ = 0;
  std::optional<Clock::time_point> lastReport_;
  bool sleeping_ = false, napping_ = false, stop_ = false, ended_ = false, stopped_ = false;
  std::thread thread_;
};

// The process's own writer (never destroyed: a writer stuck on a dead disk
// at the close is left behind, not waited for).
TXmlLogWriter& XmlLogWriter();

}  // namespace kes::core
