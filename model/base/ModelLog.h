// One-line reports of the object model for the person running the core (a
// parameter document that does not load, say), and its traces, which the
// design sends to the system debugger output. Windows-1251 text.
//
// ModelLog goes to stderr as UTF-8 unless a sink is set. ModelTrace is off
// by default: it writes only while tracing is switched on, or to its sink.
// Neither is handed a key code, a pass phrase or any other secret. Any thread.
#pragma once

#include <functional>
#include <string_view>

namespace kes::model {

void ModelLog(std::string_view text);
// Replaces where the lines go (tests); an empty function restores stderr.
void SetModelLogSink(std::function<void(std::string_view)> sink);

void ModelTrace(std::string_view text);
// Traces on or off (off at start); a sink set receives them whatever the switch.
void SetModelTraceEnabled(bool on);
void SetModelTraceSink(std::function<void(std::string_view)> sink);

}  // namespace kes::model
