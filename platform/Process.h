// Programs of the machine: starting one the way a person opening it would,
// and asking whether one with a given executable name runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kes::platform {

// Starts the file as a program of its own: an executable file itself, without
// a shell, with its folder as working folder, in a session of its own (it
// outlives us and our terminal's signals); its end is reaped. A file that is
// not executable is handed to xdg-open when there is one. True when the
// start was made; what the program does afterwards is its own affair.
bool StartProgram(const std::string& fileName);

// The names a running process goes by: the file name of its executable
// (/proc/<pid>/exe), of its argv[0] and its comm. A script run through its
// interpreter is found by the last two.
std::vector<std::vector<std::string>> ProcessNames();

// Some running process goes by that file name, compared upper-cased.
bool ProcessRunning(std::string_view exeName);

}  // namespace kes::platform
