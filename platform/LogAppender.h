// The text log writer's one primitive: append a line to a named file.
#pragma once

#include <string_view>

namespace kes::platform {

// Appends the text and CR LF to the file (created when missing; the name is
// taken as the OS takes it, relative names in the current folder). Lines of
// one file never interleave within this process: one lock per file, for the
// whole process. Failures are silent, since the logs' writers never report them.
void AppendLogLine(std::string_view fileName, std::string_view text);

}  // namespace kes::platform
