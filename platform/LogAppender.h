// The text log writer's one primitive: append a line to a named file.
#pragma once

#include <cstdint>
#include <string_view>

namespace kes::platform {

// Bytes of one log file: a line that would take it past this renames the
// file to its name with kPreviousLogSuffix (replacing an earlier one) and
// starts it anew, so logs that callers of the core can fill stay bounded.
inline constexpr std::uint64_t kLogFileLimit = 8ull << 20;
inline constexpr std::string_view kPreviousLogSuffix = ".1";

// Appends the text and CR LF to the file (created when missing, renewed at
// kLogFileLimit; the name is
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
