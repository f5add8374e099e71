// kesnetlog FILE|FOLDER
//
// FILE: one call of the core's network log (XMLLOGS/INCOMING/<n>.txt or
// OUTCOMING/<n>.txt) as a tree: the method, the file's time, the peer from
// the file's head, then "Параметры:" and each parameter.
// FOLDER: every logged call under it (the INCOMING and OUTCOMING folders at
// any depth), sorted by number, one line each: "<n>:<method>", the file's
// time, the IP, the port and "in" or "out".
// Text is printed in UTF-8. Exit status 1 when nothing could be read.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/window/NetLog.h"
#include "platform/Paths.h"
#include "platform/Text.h"

using namespace kes;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kesnetlog FILE|FOLDER\n");
    return 2;
  }
  const std::string path = argv[1];
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    std::vector<core::TLogRecord> records;
    try {
      core::ScanLogFolder(path, std::filesystem::path(path).filename().string(), records);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kesnetlog: %s\n", platform::AnsiToUtf8(e.what()).c_str());
      return 1;
    }
    for (const auto& line : core::LoadLogRecords(records))
      std::printf("%s  %s  %s  %s  %s\n", platform::AnsiToUtf8(line.Caption).c_str(),
                  line.Time.c_str(), line.Ip.c_str(), line.Port.c_str(),
                  line.Image == 1 ? "in" : "out");
    return 0;
  }
  std::string head;
  if (platform::ReadPlainFile(path, head, 64u << 20) != 0) {
    std::fprintf(stderr, "kesnetlog: cannot read %s\n", path.c_str());
    return 1;
  }
  const std::string port = core::LogHeadValue(head, "Port=");
  const auto lines = core::ShowLoggedCall(path, core::LogHeadValue(head, "IP="),
                                          port.empty() ? 0 : std::atoi(port.c_str()));
  if (lines.empty()) {
    std::fprintf(stderr, "kesnetlog: %s holds no XML-RPC call\n", path.c_str());
    return 1;
  }
  for (const auto& line : lines) std::printf("%s\n", platform::AnsiToUtf8(line).c_str());
  return 0;
}
