// The text log writer's one primitive: append a line to a named file.
#pragma once

#include <string_view>

namespace kes::platform {

// Appends the text and CR LF to the file (created when missing; the name is
// taken as the OS takes it, relative names in the current folder). Lines of
// one file never interleave within this process: one lock per file, for the
// whole process. A new file gets mode 0600: the logs hold addresses, names
// and traffic that other users of the machine have no business reading.
// False when the line could not be written whole; most writers ignore that,
// since a log never stops the work it records.
bool AppendLogLine(std::string_view fileName, std::string_view text);

// The mode every log file is created with.
inline constexpr unsigned kLogFileMode = 0600;

}  // namespace kes::platform
