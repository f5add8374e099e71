/*
 * Numbers network calls for the call list, names and passes on their XML log files, and turns
 * stored files back into list lines or readable text. Writing and reading both go through
 * XmlLogWriter, so a call still in its queue can be read as well. For stored logs, ScanLogFolder
 * walks a folder into records and TNetLog::Load sorts them and adds each through AddLine, while
 * ShowLoggedCall prints one parsed call as an indented tree. XmlLogsPath turns a relative name
 * into a path under XMLLOGS, or gives the reason for refusing it.
 */
#include "core/window/NetLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "core/window/XmlLogWriter.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core {

std::int32_t TNetLog::AddLine(std::string_view method, int image, std::string_view time,
                              std::string_view ip, int port) {
  // The counter restarts together with the list, so the returned numbers repeat and tell calls
  // apart only until the next emptying.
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
  // Made for every call: the program folder is already in the system's form.
  std::string path = platform::ProgramFolder();
  // Plain appending relies on the program folder ending in a slash; incoming call 12 becomes
  // XMLLOGS/INCOMING/12.txt below it.
  path += incoming ? "XMLLOGS/INCOMING/" : "XMLLOGS/OUTCOMING/";
  path += std::to_string(number);
  path += ".txt";
  return path;
}

void WriteXmlLog(bool incoming, std::int32_t number, std::string_view head, std::string_view call) {
  XmlLogWriter().Write(XmlLogFile(incoming, number), incoming, head, call);
}

bool ReadXmlLog(bool incoming, std::int32_t number, std::string& text) {
  return XmlLogWriter().Read(XmlLogFile(incoming, number), text);
}

bool FlushXmlLog(int ms) {
  return XmlLogWriter().Flush(ms);
}

void StopXmlLog(int ms) {
  XmlLogWriter().Stop(ms);
}

std::uint64_t XmlLogDropped() {
  return XmlLogWriter().Dropped();
}

}  // namespace kes::core

namespace kes::core {

namespace {

using rpc::TRpcCustomItem;

std::string DateTimeText(double dt) {
  const platform::TFormatSettings& fs = platform::FormatSettings();
  return platform::FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, dt);
}

// The node text of a value after its prefix, and its children.
void AddValueNode(std::vector<std::string>& out, const std::string& indent,
                  const std::string& prefix, const TRpcCustomItem& value) {
  // Every value gives one line, and a struct or array then recurses with two more spaces of
  // indent. A struct holding a = 1 gives "struct{}" and beneath it "a: 1"; array items carry no
  // name.
  switch (value.GetDataType()) {
    case rpc::rpcDouble:
      out.push_back(indent + prefix + platform::FloatToStr(value.GetAsDouble()));
      return;
    case rpc::rpcInteger:
      out.push_back(indent + prefix + std::to_string(value.GetAsInteger()));
      return;
    case rpc::rpcString:
      out.push_back(indent + prefix + "\"" + value.GetAsString() + "\"");
      return;
    case rpc::rpcBoolean:
      out.push_back(indent + prefix + (value.GetAsBoolean() ? "-1" : "0"));
      return;
    case rpc::rpcDateTime:
      out.push_back(indent + prefix + DateTimeText(value.GetAsDateTime()));
      return;
    case rpc::rpcBase64:
      out.push_back(indent + prefix + value.GetAsBase64Text());
      return;
    case rpc::rpcStruct: {
      out.push_back(indent + prefix + "struct{}");
      const auto s = value.GetAsStruct();
      // The pointer is tested in the loop condition, so a null struct prints its heading without
      // children.
      for (int i = 0; s && i < s->GetCount(); ++i)
        AddValueNode(out, indent + "  ", s->GetName(i) + ": ", s->GetItem(i));
      return;
    }
    case rpc::rpcArray: {
      out.push_back(indent + prefix + "array[]");
      const auto a = value.GetAsArray();
      for (int i = 0; a && i < a->GetCount(); ++i)
        AddValueNode(out, indent + "  ", "", a->GetItem(i));
      return;
    }
    default:
      out.push_back(indent + prefix);
      return;
  }
}

// The call document of a log file: its lines joined, from the first tag on
// (the "Port=... IP=... " head stands before it).
bool ReadLoggedCall(const std::string& fileName, rpc::TRpcFunction& call, std::string& text) {
  // A call whose file still waits for the writer is read from its queue.
  std::string bytes;
  if (!XmlLogWriter().Read(fileName, bytes)) return false;
  // Handed out before parsing, because ScanLogFolder reads the IP and port from the text even when
  // the call itself does not parse.
  text = bytes;
  std::string joined;
  for (const auto& line : platform::SplitFileLines(bytes)) joined += line;
  const std::size_t start = joined.find('<');
  if (start == std::string::npos) return false;
  try {
    // Parse errors become false, so one damaged file does not stop the scan of a whole folder.
    call.ParseRequestXML(joined.substr(start));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

double FileTime(const std::string& fileName) {
  struct stat st {};
  // A call still waiting in the writer's queue may have no file yet; its time is then 0.
  if (::stat(fileName.c_str(), &st) != 0) return 0;
  return platform::UnixToDateTime(static_cast<double>(st.st_mtime));
}

}  // namespace

std::string LogHeadValue(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size();
  // For "Port=8080 IP=" and key "Port=", from is 5 and the space is at 9, so 4 characters are
  // taken. Without a space the count is huge and substr stops at the end of the text.
  return text.substr(from, text.find(' ', from) - from);
}

std::vector<std::string> ShowLoggedCall(const std::string& fileName, const std::string& host,
                                        int port) {
  rpc::TRpcFunction call;
  std::string text;
  // An empty list means the call could not be read; a readable one gives at least the heading and
  // the parameters line.
  if (!ReadLoggedCall(fileName, call, text)) return {};
  std::vector<std::string> out;
  out.push_back(call.GetObjectMethod() + "    // " + DateTimeText(FileTime(fileName)) +
                "    Request to: " + host + ":" + std::to_string(port));
  out.push_back("  " + std::string("Параметры:"_w));
  for (int i = 0; i < call.GetCount(); ++i) AddValueNode(out, "    ", "", call.GetItem(i));
  return out;
}

void ScanLogFolder(const std::string& folder, const std::string& name,
                   std::vector<TLogRecord>& records) {
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> entries;
  // The listing is completed first, so no folder stays open while the loop below descends into
  // subfolders. A folder that cannot be opened yields no entries.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) entries.push_back(e);
  // Only files lying directly in a folder of these names become records; other folders are just
  // walked. The caller must therefore pass the folder's own last name as name.
  const bool logFolder = name == "INCOMING" || name == "OUTCOMING";
  for (const auto& e : entries) {
    const std::string file = e.path().string();
    const std::string leaf = e.path().filename().string();
    // The status is that of the link itself, not its target, so links are skipped and cannot lead
    // the recursion in a circle.
    const std::filesystem::file_status status = e.symlink_status(ec);
    if (ec || std::filesystem::is_symlink(status)) continue;
    if (std::filesystem::is_directory(status)) {
      ScanLogFolder(file, leaf, records);
      continue;
    }
    if (!logFolder || !std::filesystem::is_regular_file(status)) continue;
    TLogRecord r;
    r.Number = platform::StrToInt(leaf.substr(0, leaf.find('.')));
    r.FileName = file;
    r.Kind = name == "INCOMING" ? 1 : 0;
    r.FileTime = FileTime(file);
    rpc::TRpcFunction call;
    std::string text;
    // A file that does not parse is still listed, only without a method.
    if (ReadLoggedCall(file, call, text)) r.Method = call.GetObjectMethod();
    r.Ip = LogHeadValue(text, "IP=");
    const std::string port = LogHeadValue(text, "Port=");
    if (!port.empty()) r.Port = platform::StrToIntDef(port, 0);
    records.push_back(std::move(r));
  }
}

void TNetLog::Load(std::vector<TLogRecord> records) {
  // An incoming and an outgoing call may share a number; the stable sort keeps such pairs in scan
  // order.
  std::stable_sort(records.begin(), records.end(),
                   [](const TLogRecord& a, const TLogRecord& b) { return a.Number < b.Number; });
  lines_.clear();
  for (auto& r : records) {
    // The caption gets AddLine's running number, not the file's, and a very long list is emptied
    // on the way as for live calls.
    AddLine(r.Method, r.Kind, DateTimeText(r.FileTime), r.Ip, r.Port);
    lines_.back().File = std::move(r.FileName);
  }
}

std::vector<TNetLogLine> LoadLogRecords(std::vector<TLogRecord> records) {
  TNetLog log;
  log.Load(std::move(records));
  return log.Lines();
}

std::string XmlLogsPath(const std::string& relative, std::string& fault) {
  namespace fs = std::filesystem;
  fs::path at = fs::path(platform::ProgramFolder()) / "XMLLOGS";
  // System calls end a path at a zero byte, so the rest of the name would be silently ignored.
  if (relative.find('\0') != std::string::npos) {
    fault = "a name with a zero byte";
    return {};
  }
  const fs::path rel(relative);
  // Joining a rooted path with /= would replace the base folder instead of extending it.
  if (rel.has_root_path()) {
    fault = "a path from the root; name a folder under XMLLOGS";
    return {};
  }
  std::error_code ec;
  if (!fs::is_directory(at, ec)) {
    fault = "no folder XMLLOGS in the program folder";
    return {};
  }
  for (const fs::path& step : rel) {
    // "a/" ends in an empty step.
    if (step.empty()) continue;
    if (step == "." || step == "..") {
      fault = "a \".\" or \"..\" step; name a folder under XMLLOGS";
      return {};
    }
    at /= step;
    // Each prefix is checked as it grows, since testing only the full path would follow a link in
    // the middle. "INCOMING/12.txt" checks INCOMING first, then the file.
    const fs::file_status status = fs::symlink_status(at, ec);
    if (ec || !fs::exists(status)) {
      fault = "no such folder or file under XMLLOGS";
      return {};
    }
    if (fs::is_symlink(status)) {
      fault = "a symbolic link under XMLLOGS";
      return {};
    }
  }
  // An empty name takes no step and answers XMLLOGS itself. fault is not cleared on success, so
  // callers must tell a refusal by the empty result.
  return at.string();
}

}  // namespace kes::core
