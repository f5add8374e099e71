// Two services of higher folders that the configuration units use: the
// message sink, for what the design shows the operator in a message box, and
// the debug sink, for its debug output. The core sets them at start; tests
// set recording doubles. Until set, a message is one UTF-8 line on stderr
// ("kescore: devconf: ...") and debug output goes nowhere.
//
// Setting a sink is for the start (or a test); the calls may come from any
// thread, and the sink is called in the caller's thread.
#pragma once

#include <string_view>

namespace kes::devconf {

class TMessageSink {
 public:
  virtual ~TMessageSink() = default;
  // Text and caption are Windows-1251.
  virtual void ShowMessage(std::string_view text, std::string_view caption) = 0;
};

class TDebugSink {
 public:
  virtual ~TDebugSink() = default;
  virtual void DebugText(std::string_view text) = 0;
};

// nullptr restores the default. The caller keeps ownership and keeps the sink
// alive until it is replaced.
void SetMessageSink(TMessageSink* sink);
void SetDebugSink(TDebugSink* sink);

void ShowMessage(std::string_view text, std::string_view caption = {});
void DebugText(std::string_view text);

}  // namespace kes::devconf
