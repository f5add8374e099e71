// The real program, build/kescore, started as a person or a service manager
// starts it, each test with folders of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "tests/CommandOutput.h"

using namespace kes::platform;

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Failure guard of every wait: generous, never a timing assertion. Only a hang
// reaches it; a sanitizer build takes well over 15 s to start on the largest
// registry files.
constexpr auto kGuard = 90s;

const std::string kProgram = std::string(KES_BINARY_DIR) + "/kescore";

// A folder for the program folder, the registry file, the lock files and the
// service unit folder.
struct TempHome {
  std::filesystem::path dir;
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kescore-test-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    std::filesystem::create_directory(Units());
    // XML-RPC on a port the system picks: a test never holds 8080.
    SetCoreValues("\"XMLIPPORT\"=dword:00000000\r\n");
    // -INSTALL's account tools, first on every run's PATH: they write down
    // how they were called, and a test never makes users on the machine.
    std::filesystem::create_directory(Tools());
    for (const char* tool : {"useradd", "usermod", "chown"}) {
      const auto file = Tools() / tool;
      std::ofstream(file) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" << ToolLog().string()
                          << "'\n";
      std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
  }
  std::filesystem::path Tools() const { return dir / "tools"; }
  std::filesystem::path ToolLog() const { return dir / "tools.log"; }
  // Rewrites the registry file with these value lines in the core's key,
  // after SoapPort 0 unless they name it: a test never holds 27024 either.
  void SetCoreValues(const std::string& lines) const {
    std::ofstream(Registry()) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                 "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA_PRO\\KESCORE]\r\n"
                              << (lines.find("\"SoapPort\"") == std::string::npos
                                      ? "\"SoapPort\"=dword:00000000\r\n"
                                      : "")
                              << lines;
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Registry() const { return (dir / "kescore.reg").string(); }
  // KESCORE_UNIT_DIR of every run: a test never writes the machine's units.
  std::filesystem::path Units() const { return dir / "units"; }
  std::filesystem::path Unit() const { return Units() / "CoreKestra.service"; }
};

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names of the folder's entries, sorted.
std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One run of the program with its stdout and stderr read through one pipe.
class Process {
 public:
  // `extraEnv`: further "NAME=value" entries, which win over the defaults.
  Process(const TempHome& home, const std::vector<std::string>& args,
          const std::vector<std::string>& extraEnv = {}) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    err_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v = *e;
      if (v.starts_with("KESCORE_HOME=") || v.starts_with("KESCORE_REGISTRY=") ||
          v.starts_with("PATH=") ||
          v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("RUNTIME_DIRECTORY=") ||
          v.starts_with("KESCORE_UNIT_DIR=") || v.starts_with("NOTIFY_SOCKET="))
        continue;
      env.emplace_back(v);
    }
    std::vector<std::string> defaults{
        "KESCORE_HOME=" + home.dir.string(), "KESCORE_REGISTRY=" + home.Registry(),
        "XDG_RUNTIME_DIR=" + home.dir.string(), "KESCORE_UNIT_DIR=" + home.Units().string()};
    for (const auto& d : defaults) {
      const std::string name = d.substr(0, d.find('=') + 1);
      bool overridden = std::any_of(extraEnv.begin(), extraEnv.end(),
                                    [&](const std::string& e) { return e.starts_with(name); });
      if (!overridden) env.push_back(d);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + home.Tools().string() + ":" + (path ? path : "/usr/bin:/bin"));

    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pointers = [](std::vector<std::string>& v) {
      std::vector<char*> p;
      for (auto& s : v) p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    auto argp = pointers(argv);
    auto envp = pointers(env);
    EXPECT_EQ(::posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argp.data(), envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }

  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }

  // Reads stderr until it holds `text`; false when the guard passed or the
  // stream ended first.
  bool WaitForOutput(const std::string& text) {
    const auto limit = Clock::now() + kGuard;
    while (output_.find(text) == std::string::npos) {
      if (Clock::now() > limit || !ReadMore(100)) return false;
    }
    return true;
  }

  // The exit code, or -signal; nothing when the guard passed first.
  std::optional<int> WaitExit() {
    const auto limit = Clock::now() + kGuard;
    while (Clock::now() < limit) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        while (ReadMore(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      ReadMore(10);
    }
    return std::nullopt;
  }

  void Signal(int sig) { ::kill(pid_, sig); }
  const std::string& Output() const { return output_; }

 private:
  // Takes what stderr holds within `ms`; false at its end.
  bool ReadMore(int ms) {
    pollfd p{err_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return !eof_;
    char buf[4096];
    ssize_t n = ::read(err_, buf, sizeof buf);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int err_ = -1;
  bool exited_ = false;
  bool eof_ = false;
  std::string output_;
};

constexpr const char* kStarted = "kescore: started";
constexpr const char* kStopped = "kescore: stopped";

class Termination : public ::testing::TestWithParam<int> {};

TEST_P(Termination, EndsTheCorePromptlyWithExitZero) {
  TempHome home;
  Process core(home, {});
  ASSERT_TRUE(core.WaitForOutput(kStarted)) << core.Output();
  core.Signal(GetParam());
  EXPECT_EQ(core.WaitExit(), 0) << core.Output();
  EXPECT_NE(core.Output().find(kStopped), std::string::npos) << core.Output();
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// A registry file of keys nested 100,000 deep, or of 100,000 keys side by
// side, is no reason to crash or to stall: the core starts on it and ends
// cleanly.
TEST(Program, StartsOnARegistryOfVeryDeepOrVeryManyKeys) {
  constexpr int kKeys = 100000;
  std::string deep = "\"XMLIPPORT\"=dword:00000000\r\n\r\n[HKEY_LOCAL_MACHINE\\Software";
  for (int i = 0; i < kKeys; ++i) deep += "\\k";
  deep += "]\r\n\"V\"=dword:00000001\r\n";
  std::string many = "\"XMLIPPORT\"=dword:00000000\r\n";
  for (int i = 0; i < kKeys; ++i)
    many += "\r\n[HKEY_LOCAL_MACHINE\\Software\\Many\\K" + std::to_string(i) +
            "]\r\n\"V\"=dword:00000001\r\n";
  for (const std::string* lines : {&deep, &many}) {
    TempHome home;
    home.SetCoreValues(*lines);
    Process core(home, {});
    ASSERT_TRUE(core.WaitForOutput(kStarted)) << core.Output().substr(0, 2000);
    core.Signal(SIGTERM);
    EXPECT_EQ(core.WaitExit(), 0) << core.Output().substr(0, 2000);
  }
}

// The start replays the recorded transfer when the registry asks for it: a
// whole recording loads, the same recording cut after its header is refused
// whole and nothing is loaded.
TEST(Program, ARecordedTransferCutAfterItWasWrittenIsRefusedAtStart) {
  const auto u32 = [](std::uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  const auto entry = [&](std::uint32_t code, const std::string& data) {
    return u32(static_cast<std::uint32_t>(data.size())) + u32(code) + data;
  };
  // The header: table 18 has one record, every other table none.
  std::string header = u32(0) + u32(0) + u32(0);
  for (int n = 1; n <= 42; ++n) header += u32(n == 18 ? 0 : 0xFFFFFFFFu);
  const std::string whole =
      entry(1648, u32(2)) + entry(25700, header) + entry(25718, std::string("12345678"));
  const std::string cut = whole.substr(0, 12 + 8 + header.size());
  for (const std::string* recording : {&whole, &cut}) {
    TempHome home;
    home.SetCoreValues(
        "\"XMLIPPORT\"=dword:00000000\r\n\"LoadParam\"=dword:00000001\r\n"
        "\"LoadParamHwSrv\"=dword:00000001\r\n");
    std::ofstream(home.dir / "debug.txt", std::ios::binary) << *recording;
    Process core(home, {});
    ASSERT_TRUE(core.WaitForOutput(kStarted)) << core.Output();
    if (recording == &whole) {
      EXPECT_TRUE(core.WaitForOutput("Загрузка завершена")) << core.Output();
    } else {
      EXPECT_TRUE(core.WaitForOutput("debug.txt is cut: it holds 1 of the 2 records")) << core.Output();
      // The load would follow the replay's end three timer ticks later.
      std::this_thread::sleep_for(4s);
    }
    core.Signal(SIGTERM);
    EXPECT_EQ(core.WaitExit(), 0) << core.Output();
    if (recording == &cut) {
      EXPECT_EQ(core.Output().find("Загрузка завершена"), std::string::npos) << core.Output();
    }
    EXPECT_EQ(ReadFile(home.dir / "debug.txt"), *recording);
  }
}

// A kill in the middle of an atomic write leaves its temporary file beside
// the whole old one. The next start removes such files of its own naming in
// every folder it writes so, after the single-instance test: a second core
// leaves a running core's files alone; nothing else is touched.
TEST(Program, TheStartRemovesWhatAWriteCutShortLeftAndNothingElse) {
  TempHome home;
  const fs::path registryFolder = home.dir / "etc";
  fs::create_directories(registryFolder);
  fs::create_directories(home.dir / "DevConf");
  fs::create_directories(home.dir / "XMLLOGS");
  const std::string registry = (registryFolder / "kescore.reg").string();
  fs::copy_file(home.Registry(), registry);
  const std::string mark(kes::platform::kAtomicWriteMark);
  const std::vector<fs::path> leftovers = {
      home.dir / ("data0.xml" + mark + "a1B2c3"), home.dir / ("debug.txt" + mark + "XyZ123"),
      home.dir / "DevConf" / ("Device_1_addr_1.1.1.0.cnu" + mark + "q9w8e7"),
      home.dir / "XMLLOGS" / ("LastBase.xml" + mark + "000000"),
      registryFolder / ("kescore.reg" + mark + "Zz9Yy8")};
  const std::vector<fs::path> others = {
      home.dir / "notes.txt.backup", home.dir / ("short" + mark + "abc"),
      home.dir / ("long" + mark + "abcdefg"), home.dir / "DevConf" / "sub" / ("x" + mark + "abcdef")};
  fs::create_directories(home.dir / "DevConf" / "sub");
  for (const auto* list : {&leftovers, &others})
    for (const auto& f : *list) std::ofstream(f) << "half a file";
  const std::vector<std::string> env{"KESCORE_REGISTRY=" + registry};

  Process first(home, {}, env);
  ASSERT_TRUE(first.WaitForOutput(kStarted)) << first.Output();
  for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : others) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_NE(first.Output().find("left by a write that was cut short"), std::string::npos)
      << first.Output();

  // A write of the running core, as a second start would see it.
  std::ofstream(leftovers[0]) << "a write under way";
  Process second(home, {}, env);
  EXPECT_EQ(second.WaitExit(), 0);
  EXPECT_TRUE(fs::exists(leftovers[0]));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(), 0) << first.Output();
}

TEST(Program, ASecondInstanceEndsAtOnceSilentlyWhileTheFirstRuns) {
  TempHome home;
  Process first(home, {});
  ASSERT_TRUE(first.WaitForOutput(kStarted)) << first.Output();

  // A plain second start ends at the single-instance test, without a word;
  // the service unit's runs end there too, but say why and fail. All leave
  // the unit as it was.
  const std::string unit = "an installed unit\n";
  { std::ofstream(home.Unit()) << unit; }
  Process second(home, {});
  EXPECT_EQ(second.WaitExit(), 0);
  EXPECT_EQ(second.Output(), "");
  for (const char* run : {"-INSTALL", "/uninstall"}) {
    Process refused(home, {run});
    EXPECT_EQ(refused.WaitExit(), 2) << run;
    EXPECT_NE(refused.Output().find("a core is running on this machine"), std::string::npos)
        << refused.Output();
    EXPECT_NE(refused.Output().find(UpperCase(std::string(run).substr(1))), std::string::npos)
        << refused.Output();
  }
  EXPECT_FALSE(std::filesystem::exists(home.ToolLog()));
  EXPECT_EQ(Entries(home.Units()), std::vector<std::string>{"CoreKestra.service"});
  EXPECT_EQ(ReadFile(home.Unit()), unit);
  // The registration arguments are handled before that test.
  Process registration(home, {"REGISTRY"});
  EXPECT_EQ(registration.WaitExit(), 0);
  EXPECT_NE(registration.Output().find("not available"), std::string::npos);

  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(), 0) << first.Output();

  // The lock went with the first process: a new core starts.
  Process third(home, {});
  EXPECT_TRUE(third.WaitForOutput(kStarted)) << third.Output();
  third.Signal(SIGTERM);
  EXPECT_EQ(third.WaitExit(), 0);
}

enum class Run { Registration, Install, Uninstall, Core };

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  Run run;
};

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, AreRecognisedAsWholeWordsOrSwitches) {
  TempHome home;
  if (GetParam().run == Run::Uninstall) std::ofstream(home.Unit()) << "installed\n";
  Process p(home, GetParam().args);
  switch (GetParam().run) {
    case Run::Registration:
      EXPECT_EQ(p.WaitExit(), 0);
      EXPECT_NE(p.Output().find("not available"), std::string::npos) << p.Output();
      break;
    case Run::Install:
    case Run::Uninstall:
      EXPECT_EQ(p.WaitExit(), 0) << p.Output();
      EXPECT_NE(p.Output().find("systemctl daemon-reload"), std::string::npos) << p.Output();
      EXPECT_EQ(std::filesystem::exists(home.Unit()), GetParam().run == Run::Install);
      break;
    case Run::Core:
      ASSERT_TRUE(p.WaitForOutput(kStarted)) << p.Output();
      p.Signal(SIGTERM);
      EXPECT_EQ(p.WaitExit(), 0);
      return;
  }
  EXPECT_EQ(p.Output().find(kStarted), std::string::npos) << p.Output();
}

const ArgumentCase kArgumentCases[] = {
    {"LowerCaseRegistry", {"registry"}, Run::Registration},
    {"UnregistryAfterAnotherArgument", {"x", "UnRegistry"}, Run::Registration},
    {"DashInstall", {"-INSTALL"}, Run::Install},
    {"SlashUninstall", {"/uninstall"}, Run::Uninstall},
    // Unknown arguments are ignored.
    {"InstallWithAnUnknownArgument", {"/Install", "SILENT"}, Run::Install},
    {"TheFirstSwitchDecides", {"-uninstall", "-install"}, Run::Uninstall},
    // Not the registration word: the whole argument must equal it.
    {"DashRegistry", {"-REGISTRY"}, Run::Core},
    {"RegistryWithATail", {"REGISTRYX"}, Run::Core},
    // A switch needs its dash or slash.
    {"BareInstall", {"INSTALL"}, Run::Core},
};

INSTANTIATE_TEST_SUITE_P(Table, Arguments, ::testing::ValuesIn(kArgumentCases),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Program, CreatesItsStartKeyInTheRegistry) {
  TempHome home;
  Process core(home, {});
  ASSERT_TRUE(core.WaitForOutput(kStarted)) << core.Output();
  core.Signal(SIGTERM);
  EXPECT_EQ(core.WaitExit(), 0);
  std::ifstream in(home.Registry());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\\Software\\TARVEL\\KESTRA\\KESCORE]"), std::string::npos)
      << text.str();
}

TEST(Program, AMalformedRegistryStopsTheStartAndStaysUntouched) {
  TempHome home;
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\KESCORE]\r\n"
      "\"ShowMainForm\"=dword:zz\r\n";
  { std::ofstream(home.Registry(), std::ios::binary) << text; }
  Process core(home, {});
  EXPECT_EQ(core.WaitExit(), 1) << core.Output();
  EXPECT_NE(core.Output().find(home.Registry()), std::string::npos) << core.Output();
  EXPECT_NE(core.Output().find("line 4"), std::string::npos) << core.Output();
  EXPECT_EQ(core.Output().find(kStarted), std::string::npos) << core.Output();
  std::ifstream in(home.Registry(), std::ios::binary);
  std::stringstream now;
  now << in.rdbuf();
  EXPECT_EQ(now.str(), text);
}

// --- the XML-RPC server of the running core ---------------------------------

// The port named by the start line, 0 when the line is not there.
int RpcPortOf(const std::string& output) {
  const std::string mark = "XML-RPC on port ";
  std::size_t at = output.find(mark);
  return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + mark.size());
}

using kes::tools::CommandOutput;

// Runs Debian's python3 on a script; its standard output.
std::string RunPython(const TempHome& home, const std::string& script) {
  const std::string file = (home.dir / "peer.py").string();
  std::ofstream(file) << script;
  return CommandOutput("/usr/bin/python3 " + file + " 2>&1");
}

class ServedCore : public ::testing::TestWithParam<bool> {};

TEST_P(ServedCore, AnswersPythonAndLogsOnlyWhenTheRegistrySaysSo) {
  const bool logging = GetParam();
  TempHome home;
  home.SetCoreValues(std::string("\"XMLIPPORT\"=dword:00000000\r\n") +
                     (logging ? "\"CreateWriteFile\"=\"\"\r\n" : ""));
  Process core(home, {});
  ASSERT_TRUE(core.WaitForOutput("XML-RPC on port ")) << core.Output();
  ASSERT_TRUE(core.WaitForOutput("\n")) << core.Output();
  const int port = RpcPortOf(core.Output());
  ASSERT_GT(port, 0) << core.Output();
  std::string out = RunPython(home, R"PY(
import xmlrpc.client as x
p = x.ServerProxy('http://127.0.0.1:)PY" +
                                        std::to_string(port) + R"PY(/')
names = p.system.listMethods()
print(names[:3], 'Hello' in names)
print(repr(p.Hello()), p.system.methodSignature('x'))
try:
    p.Unknown()
except x.Fault as f:
    print(f.faultCode, f.faultString)
)PY");
  EXPECT_EQ(out,
            "['system.listMethods', 'system.methodHelp', 'system.methodSignature'] True\n"
            "() [[]]\n"
            "1000 Requested method was not registered on the server: Unknown\n");
  core.Signal(SIGTERM);
  EXPECT_EQ(core.WaitExit(), 0) << core.Output();
  EXPECT_EQ(std::filesystem::exists(home.dir / "xmlrpcdata.txt"), logging);
}

TEST(Program, TheStartLineNamesTheSoapPortTheSystemPickedAndATakenOneEndsTheStart) {
  TempHome home;
  Process core(home, {});
  ASSERT_TRUE(core.WaitForOutput(kStarted)) << core.Output();
  ASSERT_TRUE(core.WaitForOutput("\n")) << core.Output();
  const std::string mark = "SOAP on port ";
  const std::size_t at = core.Output().find(mark);
  ASSERT_NE(at, std::string::npos) << core.Output();
  const int port = std::atoi(core.Output().c_str() + at + mark.size());
  ASSERT_GT(port, 0);
  EXPECT_EQ(RunPython(home,
                      "import urllib.request\n"
                      "r = urllib.request.urlopen('http://127.0.0.1:" +
                          std::to_string(port) +
                          "/wsdl/IIKesCoreInterface')\n"
                          "print(r.status, b'IIKesCoreInterface' in r.read())\n"),
            "200 True\n");
  core.Signal(SIGTERM);
  EXPECT_EQ(core.WaitExit(), 0) << core.Output();

  // A second core on the port the first one held is refused at its creation.
  TTcpListener taken("0.0.0.0", 0);
  TempHome other;
  other.SetCoreValues(
      Format("\"XMLIPPORT\"=dword:00000000\r\n\"SoapPort\"=dword:%08x\r\n", taken.Port()));
  Process refused(other, {});
  EXPECT_EQ(refused.WaitExit(), 1) << refused.Output();
  EXPECT_NE(refused.Output().find("cannot start the SOAP bridge (start-up step 12)"),
            std::string::npos)
      << refused.Output();
}

INSTANTIATE_TEST_SUITE_P(Log, ServedCore, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "CreateWriteFile" : "NoLog");
                         });

// A service manager's notification socket: a datagram socket in the home.
class NotifySocket {
 public:
  explicit NotifySocket(const TempHome& home) : path_((home.dir / "notify.sock").string()) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~NotifySocket() { ::close(fd_); }
  std::string Env() const { return "NOTIFY_SOCKET=" + path_; }
  // The datagrams received so far, without waiting.
  std::vector<std::string> Received() {
    std::vector<std::string> all;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0) all.emplace_back(buf, n);
    return all;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(ServedCore, APortAlreadyInUseEndsTheProgramWithAClearMessage) {
  TempHome home;
  TTcpListener taken("0.0.0.0", 0);
  home.SetCoreValues(Format("\"XMLIPPORT\"=dword:%08x\r\n", taken.Port()));
  NotifySocket manager(home);
  Process core(home, {}, {manager.Env()});
  std::optional<int> code = core.WaitExit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_NE(core.Output().find("cannot start the XML-RPC server on port " +
                               std::to_string(taken.Port()) + " (start-up step 18)"),
            std::string::npos)
      << core.Output();
  EXPECT_EQ(core.Output().find(kStarted), std::string::npos) << core.Output();
  // The service manager never heard the core was ready.
  EXPECT_EQ(manager.Received(), std::vector<std::string>{});
}

// The main loop is not held by a flood of calls: SIGTERM still ends the core
// while 256 connections call it without pause.
TEST(ServedCore, EndsOnSigtermWhile256ConnectionsCallWithoutPause) {
  constexpr int kClients = 256;
  TempHome home;
  Process core(home, {});
  ASSERT_TRUE(core.WaitForOutput("XML-RPC on port ")) << core.Output();
  ASSERT_TRUE(core.WaitForOutput("\n")) << core.Output();
  const int port = RpcPortOf(core.Output());
  ASSERT_GT(port, 0) << core.Output();
  const std::string body =
      "<?xml version=\"1.0\"?><methodCall><methodName>system.listMethods</methodName>"
      "<params></params></methodCall>";
  const std::string request =
      "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::atomic<long> answered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      try {
        TTcpConnection c =
            TTcpConnection::Connect("127.0.0.1", static_cast<std::uint16_t>(port), 5000);
        c.SetNoDelay();
        c.SetReadTimeout(5000);
        while (!stop) {
          c.Write(request);
          std::size_t length = 0;
          for (std::string line = c.ReadLine(); !line.empty(); line = c.ReadLine())
            if (line.rfind("Content-Length:", 0) == 0) length = std::stoul(line.substr(15));
          c.ReadExact(length);
          ++answered;
        }
      } catch (const std::exception&) {
        // The core has gone.
      }
    });
  const auto loaded = Clock::now() + kGuard;
  while (answered < 20 * kClients && Clock::now() < loaded) std::this_thread::sleep_for(10ms);
  EXPECT_GE(answered, 20 * kClients);
  core.Signal(SIGTERM);
  const long before = answered;
  EXPECT_EQ(core.WaitExit(), 0) << core.Output();
  std::printf("%ld calls answered before SIGTERM, %ld more until the core ended\n", before,
              answered - before);
  stop = true;
  for (auto& t : clients) t.join();
}

// --- the service under systemd -----------------------------------------------

// Python's datagram socket as the service manager's: the core's datagrams
// while a client calls it and the manager stops it.
class Notify : public ::testing::TestWithParam<bool> {};

TEST_P(Notify, ReadyOnceTheServerAnswersThenStoppingAfterSigterm) {
  const bool abstract = GetParam();
  TempHome home;
  const std::string out = RunPython(home, R"PY(
import os, re, signal, socket, subprocess, xmlrpc.client
home, program, abstract = )PY" + std::string("'") +
                                              home.dir.string() + "', '" + kProgram + "', " +
                                              (abstract ? "True" : "False") + R"PY(
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
if abstract:
    name = '\0kescore-test-%d' % os.getpid()
    env_name = '@' + name[1:]
else:
    name = env_name = os.path.join(home, 'notify.sock')
s.bind(name)
s.settimeout(15)
env = dict(os.environ, KESCORE_HOME=home, KESCORE_REGISTRY=os.path.join(home, 'kescore.reg'),
           XDG_RUNTIME_DIR=home, RUNTIME_DIRECTORY=home, KESCORE_UNIT_DIR=os.path.join(home, 'units'),
           NOTIFY_SOCKET=env_name)
core = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                        text=True)
print(s.recv(4096).decode())
port = 0
for line in core.stderr:
    m = re.search(r'XML-RPC on port (\d+)', line)
    if m:
        port = int(m.group(1))
        break
print(repr(xmlrpc.client.ServerProxy('http://127.0.0.1:%d/' % port).Hello()))
core.send_signal(signal.SIGTERM)
print(s.recv(4096).decode())
core.stderr.read()
print('exit', core.wait(15))
s.setblocking(False)
try:
    print('then', s.recv(4096))
except BlockingIOError:
    print('nothing more')
)PY");
  EXPECT_EQ(out, "READY=1\n()\nSTOPPING=1\nexit 0\nnothing more\n");
}

INSTANTIATE_TEST_SUITE_P(Socket, Notify, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AbstractName" : "Path");
                         });

TEST(Notify, AnUnreachableSocketGivesOneLineAndTheCoreRunsOn) {
  TempHome home;
  Process core(home, {}, {"NOTIFY_SOCKET=" + (home.dir / "nobody.sock").string()});
  ASSERT_TRUE(core.WaitForOutput(kStarted)) << core.Output();
  core.Signal(SIGTERM);
  EXPECT_EQ(core.WaitExit(), 0) << core.Output();
  const std::string& out = core.Output();
  const std::size_t first = out.find("NOTIFY_SOCKET");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("NOTIFY_SOCKET", first + 1), std::string::npos) << out;
  EXPECT_NE(out.find(kStopped), std::string::npos) << out;
}

std::string ExpectedUnit(const std::string& home, const std::string& registry) {
  std::string text = "[Unit]\nDescription=CoreKestra\n\n[Service]\nType=notify\nExecStart=\"" +
                     std::filesystem::canonical(kProgram).string() +
                     "\"\nWorkingDirectory=" + home + "\nEnvironment=\"KESCORE_HOME=" + home +
                     "\"\n";
  if (!registry.empty()) text += "Environment=\"KESCORE_REGISTRY=" + registry + "\"\n";
  return text +
         "User=kescore\nGroup=kescore\n"
         "RuntimeDirectory=kescore\nLimitRTPRIO=10\nTimeoutStopSec=30\n"
         "Restart=on-failure\nUMask=0027\nNoNewPrivileges=yes\nProtectSystem=strict\n"
         "ReadWritePaths=\"" + home + "\"\nReadWritePaths=\"/tmp\"\n"
         "ProtectHome=yes\nCapabilityBoundingSet=\nPrivateMounts=yes\n"
         "ProtectKernelTunables=yes\nProtectKernelModules=yes\nProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\nProtectHostname=yes\nRestrictSUIDSGID=yes\n"
         "LockPersonality=yes\nRestrictNamespaces=yes\nRemoveIPC=yes\n"
         "SystemCallArchitectures=native\nSystemCallFilter=@system-service\n"
         "SystemCallErrorNumber=EPERM\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n\n"
         "[Install]\nWantedBy=multi-user.target\n";
}

// The output of a command run through the shell, and its exit status.
std::pair<std::string, int> Shell(const std::string& command) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {"", -1};
  std::string said;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) said.append(buf, n);
  const int status = ::pclose(p);
  return {said, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ServiceUnit, InstallWritesTheUnitAndStartsNothingAndUninstallRemovesIt) {
  TempHome home;
  // The core's XML-RPC port is held here: a run that started the core's
  // services would end on it with exit 1.
  TTcpListener taken("0.0.0.0", 0);
  home.SetCoreValues(Format("\"XMLIPPORT\"=dword:%08x\r\n", taken.Port()));

  std::ofstream(home.dir / "data.ini") << "[a]\n";
  std::ofstream(home.dir / "SoundServer.exe") << "#!/bin/sh\n";
  std::filesystem::permissions(home.dir / "SoundServer.exe", std::filesystem::perms::owner_all);
  Process install(home, {"/INSTALL"});
  EXPECT_EQ(install.WaitExit(), 0) << install.Output();
  EXPECT_EQ(ReadFile(home.Unit()), ExpectedUnit(home.dir.string(), home.Registry()));
  struct stat st {};
  ASSERT_EQ(::stat(home.Unit().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(Entries(home.Units()), std::vector<std::string>{"CoreKestra.service"});
  EXPECT_NE(install.Output().find("systemctl daemon-reload\n"), std::string::npos)
      << install.Output();
  EXPECT_NE(install.Output().find("systemctl enable CoreKestra.service\n"), std::string::npos)
      << install.Output();
  EXPECT_EQ(install.Output().find(kStarted), std::string::npos) << install.Output();

  // The account: the user made, let into the groups of serial lines and
  // sound that the machine has, handed the registry and the data files but
  // not the programs of its folder.
  const std::string tools = ReadFile(home.ToolLog());
  EXPECT_NE(tools.find("useradd --system --user-group --no-create-home --home-dir " +
                       home.dir.string() + " --shell /usr/sbin/nologin kescore\n"),
            std::string::npos)
      << tools;
  if (::getgrnam("dialout") != nullptr) {
    EXPECT_NE(tools.find("usermod --append --groups dialout"), std::string::npos) << tools;
  }
  EXPECT_NE(tools.find("chown kescore:kescore " + home.dir.string() + "\n"), std::string::npos)
      << tools;
  const std::size_t recursive = tools.find("chown -R kescore:kescore ");
  ASSERT_NE(recursive, std::string::npos) << tools;
  const std::string handed = tools.substr(recursive, tools.find('\n', recursive) - recursive);
  EXPECT_NE(handed.find(" " + home.Registry()), std::string::npos) << handed;
  EXPECT_NE(handed.find(" " + (home.dir / "data.ini").string()), std::string::npos) << handed;
  EXPECT_EQ(handed.find("SoundServer.exe"), std::string::npos) << handed;

  // systemd's own reading of the unit, and its rating of the sandbox, where
  // the machine has them.
  if (std::filesystem::exists("/usr/bin/systemd-analyze")) {
    const auto [said, status] = Shell("/usr/bin/systemd-analyze verify " + home.Unit().string());
    EXPECT_EQ(status, 0) << said;
    if (Shell("/usr/bin/systemd-analyze --help").first.find("--offline") != std::string::npos) {
      const auto [rating, rated] =
          Shell("/usr/bin/systemd-analyze security --offline=yes " + home.Unit().string());
      const std::string mark = "Overall exposure level for CoreKestra.service: ";
      const std::size_t at = rating.find(mark);
      ASSERT_NE(at, std::string::npos) << rating;
      EXPECT_LE(std::stod(rating.substr(at + mark.size())), 5.0) << rating;
    }
  }

  // Installed again without a registry file named: the program folder's own.
  Process again(home, {"-install"}, {"KESCORE_REGISTRY="});
  EXPECT_EQ(again.WaitExit(), 0) << again.Output();
  EXPECT_EQ(ReadFile(home.Unit()), ExpectedUnit(home.dir.string(), ""));

  // A listening port below 1024 keeps the one capability it needs.
  home.SetCoreValues("\"XMLIPPORT\"=dword:00000050\r\n");
  Process low(home, {"-INSTALL"});
  EXPECT_EQ(low.WaitExit(), 0) << low.Output();
  EXPECT_NE(low.Output().find("CAP_NET_BIND_SERVICE"), std::string::npos) << low.Output();
  EXPECT_NE(ReadFile(home.Unit()).find("\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
                                       "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"),
            std::string::npos)
      << ReadFile(home.Unit());

  Process uninstall(home, {"-uninstall"});
  EXPECT_EQ(uninstall.WaitExit(), 0) << uninstall.Output();
  EXPECT_FALSE(std::filesystem::exists(home.Unit()));
  EXPECT_NE(uninstall.Output().find("systemctl daemon-reload\n"), std::string::npos)
      << uninstall.Output();
  EXPECT_NE(uninstall.Output().find("userdel kescore"), std::string::npos) << uninstall.Output();
}

struct BadUnitCase {
  const char* name;
  std::string env;   // relative to the home: "NAME=" + home + tail
  std::string said;  // part of the message
};

class BadUnitTarget : public ::testing::TestWithParam<BadUnitCase> {};

TEST_P(BadUnitTarget, GivesAMessageAndExitOneAndWritesNothing) {
  TempHome home;
  std::ofstream(home.dir / "a-file") << "x";
  std::filesystem::create_directory(home.dir / "line\nbreak");
  const std::string& env = GetParam().env;
  const std::size_t eq = env.find('=');
  Process install(home, {"-INSTALL"},
                  {env.substr(0, eq + 1) + home.dir.string() + env.substr(eq + 1)});
  EXPECT_EQ(install.WaitExit(), 1) << install.Output();
  EXPECT_NE(install.Output().find(GetParam().said), std::string::npos) << install.Output();
  EXPECT_EQ(Entries(home.Units()), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(home.dir / "none"));
  EXPECT_EQ(install.Output().find(kStarted), std::string::npos) << install.Output();
}

const BadUnitCase kBadUnitCases[] = {
    {"MissingUnitFolder", "KESCORE_UNIT_DIR=/none", "No such file or directory"},
    {"UnitFolderIsAFile", "KESCORE_UNIT_DIR=/a-file", "Not a directory"},
    {"ProgramFolderWithALineBreak", "KESCORE_HOME=/line\nbreak", "line break"},
    {"RegistryWithALineBreak", "KESCORE_REGISTRY=/line\nbreak/kescore.reg", "line break"},
};

INSTANTIATE_TEST_SUITE_P(Table, BadUnitTarget, ::testing::ValuesIn(kBadUnitCases),
                         [](const ::testing::TestParamInfo<BadUnitCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The value lines of the core's key in the registry file, in their order.
std::vector<std::string> CoreKeyValues(const TempHome& home) {
  std::istringstream in(ReadFile(home.Registry()));
  std::vector<std::string> values;
  bool inKey = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      inKey = line == "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA_PRO\\KESCORE]";
      continue;
    }
    if (inKey && !line.empty()) values.push_back(line);
  }
  return values;
}

}  // namespace

TEST(Program, AFreshStartWritesOnlyTheMissingStartParameters) {
  TempHome home;
  Process core(home, {});
  ASSERT_TRUE(core.WaitForOutput(kStarted)) << core.Output();
  // OPCSRVIP is the last value the first start-up phase writes.
  const auto limit = Clock::now() + kGuard;
  while (ReadFile(home.Registry()).find("\"OPCSRVIP\"") == std::string::npos &&
         Clock::now() < limit)
    std::this_thread::sleep_for(10ms);
  core.Signal(SIGTERM);
  EXPECT_EQ(core.WaitExit(), 0);
  EXPECT_EQ(
      CoreKeyValues(home),
      // The gateway writes its login, never a password.
      (std::vector<std::string>{"\"SoapPort\"=dword:00000000", "\"XMLIPPORT\"=dword:00000000",
                                "\"LOGIN\"=\"ADMINISTRATOR\"", "\"OldTimeCounter\"=dword:00000003",
                                "\"LoadParam\"=dword:00000000", "\"LoadParamHwSrv\"=dword:00000000",
                                "\"ShowMainForm\"=dword:00000000", "\"OPCSRVIP\"=\"\""}));
  EXPECT_FALSE(std::filesystem::exists(home.dir / "Core.err"));
}

TEST(Program, AStartParameterOfTheWrongTypeIsReportedAndTheCoreRunsOn) {
  TempHome home;
  home.SetCoreValues(
      "\"XMLIPPORT\"=dword:00000000\r\n\"OldTimeCounter\"=\"three\"\r\n"
      "\"ShowMainForm\"=dword:00000001\r\n");
  Process core(home, {});
  ASSERT_TRUE(core.WaitForOutput(kStarted)) << core.Output();
  const auto report = home.dir / "Core.err";
  const auto limit = Clock::now() + kGuard;
  while (!std::filesystem::exists(report) && Clock::now() < limit)
    std::this_thread::sleep_for(10ms);
  core.Signal(SIGTERM);
  EXPECT_EQ(core.WaitExit(), 0) << core.Output();
  const std::string text = ReadFile(report);
  EXPECT_NE(text.find("exception message    : Invalid data type for 'OldTimeCounter'\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("executable           : " + kProgram + "\r\n"), std::string::npos) << text;
  // The program's own functions are named on the stack (the one that raised
  // has ended by the time the loop reports).
  EXPECT_NE(text.find("\r\nkes::platform::RunMessageLoop()\r\n"), std::string::npos) << text;
  // Code 100 never came: the window was not shown, though ShowMainForm is 1.
  EXPECT_EQ(core.Output().find("the main window is shown"), std::string::npos) << core.Output();
}

TEST(Program, AnUntrustedPluginIsRefusedWithOneMonitorLine) {
  TempHome home;
  std::filesystem::copy_file(KES_ACCESS_PLUGIN, home.dir / "access.so");
  ::chmod((home.dir / "access.so").c_str(), 0664);
  home.SetCoreValues("\"XMLIPPORT\"=dword:00000000\r\n\"NameDLL\"=\"access.so\"\r\n");
  Process core(home, {});
  ASSERT_TRUE(
      core.WaitForOutput("kescore: access-check plug-in \"access.so\" not loaded, door "
                         "commands are refused: is writable by its group or by others\n"))
      << core.Output();
  core.Signal(SIGTERM);
  EXPECT_EQ(core.WaitExit(), 0) << core.Output();
  EXPECT_FALSE(std::filesystem::exists(home.dir / "Core.err"));
}

namespace {

// The reference client of the shell link against the program, as a person runs it.
std::string RunShellTool(const TempHome& home, const std::string& args) {
  return CommandOutput("PYTHONIOENCODING=utf-8 /usr/bin/python3 " + std::string(KES_SOURCE_DIR) +
                       "/tools/shelllink/shelllink.py --socket " +
                       (home.dir / "kescore-shell.sock").string() + " " + args + " 2>&1");
}

TEST(ShellLinkTool, AnswersStatusAndCommandsOfTheManualRow) {
  TempHome home;
  Process core(home, {});
  ASSERT_TRUE(core.WaitForOutput(kStarted)) << core.Output();
  const std::string status = RunShellTool(home, "status");
  EXPECT_NE(status.find("version="), std::string::npos) << status;
  EXPECT_NE(status.find("ports=1:0,2:0,3:0,4:0,5:0,6:0\n"), std::string::npos) << status;
  EXPECT_NE(status.find("clients=1\n"), std::string::npos) << status;
  EXPECT_EQ(RunShellTool(home, "cmd 255 410 0"), "address=0.0.0.0 mode=0 code=550 params=[]\n");
  EXPECT_EQ(RunShellTool(home, "cmd 1.2 2000"),
            "address=1.2.0.0 mode=-1 code=500 params=[(0, 0)]\n");
  EXPECT_EQ(RunShellTool(home, "cmd 1.2.3.256 2"), "refused: Неверный адрес 256\n");
  EXPECT_EQ(RunShellTool(home, "script ТЕСТ"), "");
  core.Signal(SIGTERM);
  EXPECT_EQ(core.WaitExit(), 0) << core.Output();
  EXPECT_NE(core.Output().find("Отключен клиент:"), std::string::npos);
}

}  // namespace
