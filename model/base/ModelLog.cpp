// The model's log line and trace sinks.
#include "model/base/ModelLog.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/Text.h"

namespace kes::model {

using platform::AnsiToUtf8;

namespace {
// Guards both sinks and the trace switch. It stays held while a sink runs, so a sink must not call
// back into any function here: std::mutex cannot be locked twice by one thread.
std::mutex g_mu;
std::function<void(std::string_view)> g_logSink;
std::function<void(std::string_view)> g_traceSink;
bool g_traceOn = false;

void ToStderr(std::string_view prefix, std::string_view text) {
  // Only the text is converted from Windows-1251; the prefix goes out as it is.
  std::string line = std::string(prefix) + AnsiToUtf8(text) + "\n";
  std::fputs(line.c_str(), stderr);
}
}  // namespace

void ModelLog(std::string_view text) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_logSink)
    g_logSink(text);
  else
    ToStderr("kescore: ", text);
}

void SetModelLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Swapped under the lock, so once this returns the previous sink is neither running nor called
  // again.
  g_logSink = std::move(sink);
}

void ModelTrace(std::string_view text) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_traceSink)
    g_traceSink(text);
  else if (g_traceOn)
    ToStderr("kescore trace: ", text);
}

void SetModelTraceEnabled(bool on) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_traceOn = on;
}

void SetModelTraceSink(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_traceSink = std::move(sink);
}

}  // namespace kes::model
