// The network log of the main window: one line per XML-RPC call that went
// in (the server's before-execute log) or out (the gateway's client log),
// numbered by one counter, and the XMLLOGS files that keep each call's
// document under that number. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kes::core {

struct TNetLogLine {
  std::string Caption;  // number ":" method name
  std::string Time;     // time of day, or date and time for a loaded record
  std::string Ip;
  std::string Port;
  int Image = 0;  // 0 outgoing, 1 incoming
  // The file a loaded line came from; empty for a logged call, whose file
  // is the XMLLOGS file of its number. A loaded line is renumbered, so its
  // number names some other call's file.
  std::string File;
};

// One XMLLOGS file found by a folder scan.
struct TLogRecord {
  std::int32_t Number = 0;
  std::string Method;
  std::string FileName;
  std::string Ip;
  std::int32_t Port = 0;
  int Kind = 0;  // 0 outgoing, 1 incoming
  double FileTime = 0;
};

class TNetLog {
 public:
  // Lines the list holds before the next line empties it and the counter
  // starts again from 1; the XMLLOGS file numbers follow the counter.
  static constexpr std::size_t kMaxLines = 500;
  static constexpr int kOutgoing = 0;
  static constexpr int kIncoming = 1;

  // Empties the list when it holds more than kMaxLines lines, counts the
  // call and adds its line; the call's number.
  std::int32_t AddLine(std::string_view method, int image, std::string_view time,
                       std::string_view ip, int port);
  std::int32_t Counter() const { return counter_; }
  const std::vector<TNetLogLine>& Lines() const { return lines_; }
  // "Очистить": the lines go, the counter stays.
  void Clear() { lines_.clear(); }
  // "Загрузить": the records' lines in place of the list's, sorted by
  // number (equal numbers in the order found) and counted on from the
  // counter as logged calls are; each keeps the file it came from.
  void Load(std::vector<TLogRecord> records);

 private:
  std::vector<TNetLogLine> lines_;
  std::int32_t counter_ = 0;
};

// Hands the file "<number>.txt" of the folder "XMLLOGS\INCOMING" (incoming)
// or "XMLLOGS\OUTCOMING" in the program folder to the network log's writer
// thread and returns at once; the file then holds `head` followed by `call`
// and replaces a file of that number. The text is a whole call, so secrets in
// it (passwords, key codes, PINs, finger templates) are masked and the file
// is readable by the owner only (0600). The writer creates the folders when
// missing and writes nothing when it cannot. An incoming call's file holds at
// most TXmlLogLimits::MaxIncomingFile bytes: a longer call keeps its start
// and a last line giving the call's whole length. Any thread.
void WriteXmlLog(bool incoming, std::int32_t number, std::string_view head, std::string_view call);
// What the file of that number holds, or will hold once the writer reaches
// it: a file still waiting in the queue is read there. False when there is
// no such file (never written, or dropped from a full queue). Any thread.
bool ReadXmlLog(bool incoming, std::int32_t number, std::string& text);
// Waits until every file handed over so far is written, at most `ms`
// milliseconds; true when they are. Any thread but the writer's.
bool FlushXmlLog(int ms);
// The close: writes what waits, at most `ms` milliseconds, then ends the
// writer; later files are written at once by their caller. Main thread.
void StopXmlLog(int ms);
// Files dropped from the full queue since the start (their numbers show no
// document).
std::uint64_t XmlLogDropped();
// The path of the file of that number.
std::string XmlLogFile(bool incoming, std::int32_t number);

}  // namespace kes::core

namespace kes::core {

// A logged call shown as a tree: the root "method    // <file date and
// time>    Request to: host:port", under it "Параметры:" and one node per
// parameter; each line is indented two blanks per level. Empty when the
// file cannot be read or holds no call. A file of XmlLogFile still waiting
// for the network log's writer is read where it waits.
std::vector<std::string> ShowLoggedCall(const std::string& fileName, const std::string& host,
                                        int port);

// The text after `key` ("IP=", "Port=") up to the next blank in a log
// file's head; empty when absent.
std::string LogHeadValue(const std::string& text, const std::string& key);

// The records of every file under a folder named INCOMING or OUTCOMING in
// `folder` and its sub-folders. A file whose name does not begin with a
// number raises the conversion error. Symbolic links are passed over, files
// and folders alike: the scan shows only what lies in the folder, and a
// link to a folder above cannot make it go round without end.
void ScanLogFolder(const std::string& folder, const std::string& name,
                   std::vector<TLogRecord>& records);
// The network log's lines of the records, sorted by number (equal numbers
// in the order found), numbered as the list numbers them (restarting after
// 500 lines).
std::vector<TNetLogLine> LoadLogRecords(std::vector<TLogRecord> records);

// The path `relative` names under the program folder's XMLLOGS ("" is
// XMLLOGS itself), or empty with `fault` saying why there is none: a path
// from the root, a "." or ".." step, a step that does not exist or a step
// that is a symbolic link (the last one included), so that a name given by
// a client of the page never leads out of XMLLOGS.
std::string XmlLogsPath(const std::string& relative, std::string& fault);

}  // namespace kes::core
