#include "core/startup/Program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/startup/Application.h"
#include "core/startup/Service.h"
#include "core/startup/SignalWatcher.h"
#include "core/web/WebPage.h"
#include "core/window/IClientServices.h"
#include "core/window/KesCore.h"
#include "core/window/NetLog.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace kes::core {

using platform::AnsiToUtf8;
using platform::Exception;
using platform::HKEY_LOCAL_MACHINE;
using platform::IsValidUtf8;
using platform::ReadPlainFile;
using platform::TNamedMutex;
using platform::TRegistry;
using platform::UpperCase;
using platform::Utf8ToAnsi;

namespace {

// The one start-up option kept under this key; every other core parameter
// lives under "\Software\TARVEL\KESTRA_PRO\KESCORE".
constexpr std::string_view kStartKey = "\\Software\\TARVEL\\KESTRA\\KESCORE";

// The longest the close waits for the network log's files still queued (ms),
// well inside the service manager's stop time-out.
constexpr int kXmlLogDrainMs = 5000;
// The exit code of -INSTALL or -UNINSTALL refused because a core runs.
constexpr int kServiceRunRefused = 2;
// Fixed for every installation, so that any two cores on a machine exclude
// each other.
constexpr std::string_view kInstanceMutexName = "{C647BE47-2210-4F47-893D-81C496F48DA0}";

// The registration runs have no counterpart on this system: they say so and
// end.
int NotAvailable(const std::string& what) {
  std::fprintf(stderr, "kescore: %s not available on this system\n", AnsiToUtf8(what).c_str());
  return 0;
}

// The control groups of this process, as the kernel lists them.
std::string OwnControlGroups() {
  // The file is a few lines; more is no control group list.
  constexpr std::size_t kMaxCgroupText = 64 * 1024;
  std::string text;
  ReadPlainFile("/proc/self/cgroup", text, kMaxCgroupText);
  return text;
}

// The service manager's socket, taken out of the environment, so that the
// programs the core starts later do not speak to the manager in its name.
std::string TakeNotifySocket() {
  const char* value = std::getenv("NOTIFY_SOCKET");
  std::string socket = value != nullptr ? value : "";
  ::unsetenv("NOTIFY_SOCKET");
  return socket;
}

// The temporary files of the core's own atomic writes that a kill in the
// middle of one left (the old file is whole beside them): in every folder the
// core writes so, none below. Called after the single-instance test, so a
// second core never takes a running core's write from under it.
void RemoveLeftoversOfInterruptedWrites() {
  const std::string program = platform::ProgramFolder();
  std::vector<std::string> folders{program, program + "DevConf", program + "XMLLOGS", "."};
  const std::string registry = platform::ExtractFilePath(TRegistry::StoreFileName());
  if (!registry.empty()) folders.push_back(registry);
  std::vector<std::string> seen;
  for (const std::string& folder : folders) {
    std::error_code ec;
    const std::string key = std::filesystem::weakly_canonical(folder, ec).string();
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    for (const std::string& file : platform::RemoveAtomicWriteLeftovers(folder))
      std::fprintf(stderr, "kescore: removed %s, left by a write that was cut short\n",
                   AnsiToUtf8(file).c_str());
  }
}

int RunCore(bool serviceMode, const std::string& notifySocket, IClientServices* services,
            const std::string& configFolder, const TMakeMainWindow& makeWindow) {
  PrepareApplication(serviceMode);
  TServiceNotifier notifier(notifySocket);
  std::unique_ptr<TfrmKesCore> window;
  try {
    window = makeWindow ? makeWindow() : MakeMainWindow(services);
  } catch (const platform::EAbort&) {
    // Another core serves: this one ends silently.
    return 0;
  } catch (const std::exception& e) {
    // Above all an XML-RPC port that another program holds.
    std::fprintf(stderr, "kescore: %s\n", AnsiToUtf8(e.what()).c_str());
    return 1;
  }
  TfrmKesCore& form = *window;
  form.OnCloseBegin = [&notifier] { notifier.Notify("STOPPING=1"); };
  if (!configFolder.empty()) form.SetStartConfigurationFolder(configFolder);
  TSignalWatcher signals(form.Handle());
  signals.Resume();
  // The page goes before the window it shows.
  std::unique_ptr<TWebPage> web;
  if (form.RpcServer() != nullptr) {
    const TWebSettings settings = ReadWebSettings();
    try {
      web = std::make_unique<TWebPage>(form, settings);
    } catch (const std::exception& e) {
      // The core serves without its page rather than not at all.
      std::fprintf(stderr, "kescore: no web page on %s:%d: %s\n", settings.Address.c_str(),
                   settings.Port, AnsiToUtf8(e.what()).c_str());
    }
  }
  std::string webFile;
  if (web) {
    webFile = web->WriteUrlFile();
    if (webFile.empty())
      std::fprintf(stderr, "kescore: the web page's address could not be written to %s/%s\n",
                   TWebPage::UrlFolder().c_str(), TWebPage::kUrlFileName);
  }
  const int soapPort = services ? services->SoapPort() : 0;
  std::fprintf(stderr, "kescore: started (pid %d), XML-RPC on port %d%s%s\n",
               static_cast<int>(getpid()), form.GetRpcListenPort(),
               soapPort > 0 ? platform::Format(", SOAP on port %d", soapPort).c_str() : "",
               web ? platform::Format(", web page on port %d", web->Port()).c_str() : "");
  // The address with its key is shown once, to the person at the terminal;
  // a service's log keeps no key.
  if (web && !serviceMode)
    std::fprintf(stderr, "kescore: web page: %s%s%s\n", web->Url().c_str(),
                 webFile.empty() ? "" : " (also in ", webFile.empty() ? "" : (webFile + ")").c_str());
  // The loop runs from here on: the first start-up phase is queued, the
  // server answers.
  notifier.Notify("READY=1");
  const int code = Application().Run();
  // The calls logged last reach the disk before the process ends; a disk
  // that takes longer than this is left behind.
  StopXmlLog(kXmlLogDrainMs);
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

std::string ConfigFolderArgument(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "--config") return args[i + 1];
  return {};
}

std::string RegistrationArgument(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    const std::string upper = UpperCase(a);
    if (upper == "UNREGISTRY" || upper == "REGISTRY") return upper;
  }
  return {};
}

TServiceSwitch ServiceSwitch(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) continue;
    const std::string word = UpperCase(std::string_view(a).substr(1));
    if (word == "INSTALL") return TServiceSwitch::Install;
    if (word == "UNINSTALL") return TServiceSwitch::Uninstall;
  }
  return TServiceSwitch::None;
}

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

void PrepareApplication(bool serviceMode) {
  if (serviceMode) {
    Application().ShowMainForm = false;
    return;
  }
  Application().Title = std::string("Ядро опроса Кестра Про"_w);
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

std::unique_ptr<TfrmKesCore> MakeMainWindow(IClientServices* services) {
  auto form = std::make_unique<TfrmKesCore>(services);
  form->Create();
  return form;
}

int KesCoreMain(int argc, char** argv, IClientServices* services,
                const TMakeMainWindow& makeWindow) {
  BlockTerminationSignals();
  const std::string notifySocket = TakeNotifySocket();
  const auto args = CommandLineArguments(argc, argv);
  if (!LoadRegistry()) return 1;
  ReadStartOptions();
  if (const std::string reg = RegistrationArgument(args); !reg.empty())
    return NotAvailable(reg + " is");
  const TServiceSwitch serviceSwitch = ServiceSwitch(args);
  if (IsAnotherInstanceRunning()) {
    // A second core ends silently; a service run that did nothing must not
    // look like one that succeeded.
    if (serviceSwitch == TServiceSwitch::None) return 0;
    std::fprintf(stderr,
                 "kescore: a core is running on this machine (its lock is in %s); stop it "
                 "before %s\n",
                 TNamedMutex::LockFolder().c_str(),
                 serviceSwitch == TServiceSwitch::Install ? "-INSTALL" : "-UNINSTALL");
    return kServiceRunRefused;
  }
  // These runs only write or remove the unit: no server starts, no line opens.
  switch (serviceSwitch) {
    case TServiceSwitch::Install:
      return InstallService();
    case TServiceSwitch::Uninstall:
      return UninstallService();
    case TServiceSwitch::None:
      break;
  }
  RemoveLeftoversOfInterruptedWrites();
  return RunCore(IsRunningAsService(notifySocket, OwnControlGroups()), notifySocket, services,
                 ConfigFolderArgument(args), makeWindow);
}

}  // namespace kes::core
