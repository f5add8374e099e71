// The diagnostic log line of the line code and its replaceable sink.
#include "CoreComp/LineLog.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/Text.h"

namespace kes::lines {

using platform::AnsiToUtf8;

namespace {
std::mutex g_mu;
std::function<void(std::string_view)> g_sink;
}  // namespace

void LineLog(std::string_view text) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_sink) {
    g_sink(text);
    return;
  }
  std::string line = "kescore: " + AnsiToUtf8(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

void SetLineLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_sink = std::move(sink);
}

}  // namespace kes::lines
