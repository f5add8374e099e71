/*
 * Passes messages and debug text to whichever sink is registered, and without a message sink folds
 * caption and text into a single line for stderr. The two sinks are independent process-wide
 * pointers read at each call, so a replacement takes effect from the next call.
 */
#include "devconf/Sinks.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/Text.h"

namespace kes::devconf {

namespace {

std::atomic<TMessageSink*> g_messageSink{nullptr};
std::atomic<TDebugSink*> g_debugSink{nullptr};

// One line, so a message with line breaks does not pass for several.
std::string OneLine(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

}  // namespace

void SetMessageSink(TMessageSink* sink) {
  g_messageSink = sink;
}
void SetDebugSink(TDebugSink* sink) {
  g_debugSink = sink;
}

void ShowMessage(std::string_view text, std::string_view caption) {
  // Loaded once into a local, so the test and the call use the same sink even if another thread
  // replaces it in between.
  if (TMessageSink* sink = g_messageSink) {
    sink->ShowMessage(text, caption);
    return;
  }
  std::string line = "kescore: devconf: ";
  if (!caption.empty()) line += OneLine(caption) + ": ";
  line += OneLine(text);
  std::string utf8 = platform::AnsiToUtf8(line) + "\n";
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

void DebugText(std::string_view text) {
  if (TDebugSink* sink = g_debugSink) sink->DebugText(text);
}

}  // namespace kes::devconf
