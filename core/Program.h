// The main block of kescore: the start-up option, the registration arguments,
// the single-instance test and the run of the main window's loop.
#pragma once

#include <string>
#include <vector>

namespace kes::core {

// The whole program; the exit code.
int KesCoreMain(int argc, char** argv);

// The command line as the system's text (Windows-1251), argument 0 included.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The first argument (0 included) that equals, upper-cased as a whole,
// "REGISTRY" or "UNREGISTRY"; empty when none does.
std::string RegistrationArgument(const std::vector<std::string>& args);

// True when INSTALL or UNINSTALL is given as a switch: with a leading '-' or
// '/', any case (argument 0 is the program, never a switch).
bool IsInstallSwitch(const std::vector<std::string>& args);

// True when the service manager started this process as the core's service.
bool IsRunningAsService();

// Takes the single-instance lock, held for the life of the process; true when
// another live core already holds it.
bool IsAnotherInstanceRunning();

}  // namespace kes::core
