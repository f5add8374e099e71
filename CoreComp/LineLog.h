// One-line reports of the line sessions about their own state (a refused
// setting, a transport that cannot be reached), for the person running the
// core. Windows-1251 text; written to stderr as UTF-8 unless a sink is set.
#pragma once

#include <functional>
#include <string_view>

namespace kes::lines {

void LineLog(std::string_view text);
// Replaces where the lines go (tests); an empty function restores stderr.
void SetLineLogSink(std::function<void(std::string_view)> sink);

}  // namespace kes::lines
