#include "core/Program.h"

#include <cstdio>
#include <memory>

#include <unistd.h>

#include "core/Application.h"
#include "core/KesCore.h"
#include "core/SignalWatcher.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace kes::core {

using platform::AnsiToUtf8;
using platform::Exception;
using platform::HKEY_LOCAL_MACHINE;
using platform::IsValidUtf8;
using platform::TNamedMutex;
using platform::TRegistry;
using platform::UpperCase;
using platform::Utf8ToAnsi;

namespace {

// The one start-up option kept under this key; every other core parameter
// lives under "\Software\TARVEL\KESTRA_PRO\KESCORE".
constexpr std::string_view kStartKey = "\\Software\\TARVEL\\KESTRA\\KESCORE";

// Fixed for every installation, so that any two cores on a machine exclude
// each other.
constexpr std::string_view kInstanceMutexName = "{C647BE47-2210-4F47-893D-81C496F48DA0}";

// Step 1 of the start: the flag that shows the main window.
void ReadStartOptions() {
  try {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(kStartKey, true)) return;
    // Only the low byte counts; a missing value hides the window.
    Application().ShowMainForm =
        reg.ValueExists("ShowMainForm") && (reg.ReadInteger("ShowMainForm") & 0xFF) != 0;
  } catch (const Exception&) {
    // A key that cannot be opened, or a value of another type: the default stays.
  }
}

// What the registration and service runs do on this system is not settled:
// they say so and end.
int NotAvailable(const std::string& what) {
  std::fprintf(stderr, "kescore: %s not available on this system\n", AnsiToUtf8(what).c_str());
  return 0;
}

int RunCore() {
  Application().Title = std::string("Ядро опроса Кестра Про"_w);
  TfrmKesCore form;
  try {
    form.Create();
  } catch (const Exception& e) {
    // Above all an XML-RPC port that another program holds.
    std::fprintf(stderr, "kescore: cannot start the XML-RPC server on port %d: %s\n",
                 form.RpcServer() ? form.RpcServer()->ListenPort() : 0,
                 AnsiToUtf8(e.Message()).c_str());
    return 1;
  }
  TSignalWatcher signals(form.Handle());
  signals.Resume();
  std::fprintf(stderr, "kescore: started (pid %d), XML-RPC on port %d\n",
               static_cast<int>(getpid()), form.GetRpcListenPort());
  const int code = Application().Run();
  std::fprintf(stderr, "kescore: stopped\n");
  return code;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view a = argv[i];
    args.push_back(IsValidUtf8(a) ? Utf8ToAnsi(a) : std::string(a));
  }
  return args;
}

std::string RegistrationArgument(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    const std::string upper = UpperCase(a);
    if (upper == "UNREGISTRY" || upper == "REGISTRY") return upper;
  }
  return {};
}

bool IsInstallSwitch(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) continue;
    const std::string word = UpperCase(std::string_view(a).substr(1));
    if (word == "INSTALL" || word == "UNINSTALL") return true;
  }
  return false;
}

bool IsRunningAsService() {
  // No service manager here starts the core as a service of its own kind.
  return false;
}

bool IsAnotherInstanceRunning() {
  // Never released: the lock ends with the process, so a core that hangs in
  // its shut-down still keeps a new one from starting.
  static std::unique_ptr<TNamedMutex> mutex;
  mutex = std::make_unique<TNamedMutex>(std::string(kInstanceMutexName));
  return mutex->AlreadyExisted();
}

// The registry file is read once, here: a malformed one stops the program
// before anything could write over it, with the file and line in the message.
bool LoadRegistry() {
  try {
    TRegistry::ReloadStore();
    return true;
  } catch (const Exception& e) {
    std::fprintf(stderr, "kescore: %s\n", AnsiToUtf8(e.Message()).c_str());
    return false;
  }
}

int KesCoreMain(int argc, char** argv) {
  BlockTerminationSignals();
  const auto args = CommandLineArguments(argc, argv);
  if (!LoadRegistry()) return 1;
  ReadStartOptions();
  if (const std::string reg = RegistrationArgument(args); !reg.empty())
    return NotAvailable(reg + " is");
  if (IsAnotherInstanceRunning()) return 0;
  if (IsInstallSwitch(args)) return NotAvailable("INSTALL and UNINSTALL are");
  if (IsRunningAsService()) return NotAvailable("the service mode is");
  return RunCore();
}

}  // namespace kes::core
