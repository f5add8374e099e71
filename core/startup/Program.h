// The main block of kescore: the start-up option, the registration arguments,
// the single-instance test, the service unit's INSTALL and UNINSTALL runs, and
// the run of the main window's loop, windowed or as the systemd service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kes::core {

class IClientServices;
class TfrmKesCore;

// The main window over `services` (nullptr: a core without them), made and
// created as the program runs it; raises what its creation raises.
std::unique_ptr<TfrmKesCore> MakeMainWindow(IClientServices* services);

// Makes the program's main window (app/Program.h joins it).
using TMakeMainWindow = std::function<std::unique_ptr<TfrmKesCore>()>;

// The whole program; the exit code. `services`: the client services that
// main.cpp links in (nullptr: a core without them); they outlive the call.
// `makeWindow` makes the window; empty: MakeMainWindow over `services`.
int KesCoreMain(int argc, char** argv, IClientServices* services,
                const TMakeMainWindow& makeWindow = {});

// The command line as the system's text (Windows-1251), argument 0 included.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The first argument (0 included) that equals, upper-cased as a whole,
// "REGISTRY" or "UNREGISTRY"; empty when none does.
std::string RegistrationArgument(const std::vector<std::string>& args);

// The folder after the first "--config"; empty without one (or without a
// folder after it).
std::string ConfigFolderArgument(const std::vector<std::string>& args);

enum class TServiceSwitch { None, Install, Uninstall };
// The first INSTALL or UNINSTALL given as a switch: with a leading '-' or
// '/', any case (argument 0 is the program, never a switch).
TServiceSwitch ServiceSwitch(const std::vector<std::string>& args);
inline bool IsInstallSwitch(const std::vector<std::string>& args) {
  return ServiceSwitch(args) != TServiceSwitch::None;
}

// Takes the single-instance lock, held for the life of the process; true when
// another live core already holds it.
bool IsAnotherInstanceRunning();

// Step 1 of the start: the application's flag that shows the main window,
// from the start key's ShowMainForm (low byte; a missing value hides).
void ReadStartOptions();
// The application as the mode wants it: windowed it gets its title; as a
// service it has none, and the main window starts hidden whatever the
// registry says.
void PrepareApplication(bool serviceMode);

}  // namespace kes::core
