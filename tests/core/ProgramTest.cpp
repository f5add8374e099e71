// The real program, build/kescore, started as a person or a service manager
// starts it, each test with folders of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Socket.h"

using namespace kes::platform;

// POSIX leaves this declaration to the program. It stands outside the unnamed namespace because
// inside it would name a different variable.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Failure guard of every wait: generous, never a timing assertion.
constexpr auto kGuard = 15s;

// KES_BINARY_DIR is a macro that the build must define as a string literal.
const std::string kProgram = std::string(KES_BINARY_DIR) + "/kescore";

// A folder for the program folder, the registry file and the lock files.
struct TempHome {
  std::filesystem::path dir;
  TempHome() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kescore-test-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    // XML-RPC on a port the system picks: a test never holds 8080.
    SetCoreValues("\"XMLIPPORT\"=dword:00000000\r\n");
  }
  // Rewrites the registry file with these value lines in the core's key.
  void SetCoreValues(const std::string& lines) const {
    // Opening truncates the file, so a caller that wants to keep the XMLIPPORT line must pass it
    // again. The temporary stream closes at the end of the statement, so the text is on file
    // before a process is started.
    std::ofstream(Registry()) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                 "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA_PRO\\KESCORE]\r\n"
                              << lines;
  }
  ~TempHome() {
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Registry() const { return (dir / "kescore.reg").string(); }
};

// One run of the program with its stderr read through a pipe.
class Process {
 public:
  // Starts the program at once. Both pipe ends are close-on-exec, so the child keeps only the copy
  // made as its stderr. The parent closes its own write end after the spawn; otherwise the stream
  // would never end and the reads could not see the child finish.
  Process(const TempHome& home, const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    err_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> env;
    // The three variables are left out of the copy and added again below with this home's paths.
    // Appending them alone could leave two entries of one name, and the inherited one might win.
    for (char** e = environ; *e; ++e) {
      std::string_view v = *e;
      if (v.starts_with("KESCORE_HOME=") || v.starts_with("KESCORE_REGISTRY=") ||
          v.starts_with("XDG_RUNTIME_DIR="))
        continue;
      env.emplace_back(v);
    }
    env.push_back("KESCORE_HOME=" + home.dir.string());
    env.push_back("KESCORE_REGISTRY=" + home.Registry());
    env.push_back("XDG_RUNTIME_DIR=" + home.dir.string());

    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers lead into the strings themselves, so argv and env must stay unchanged until the
    // spawn returns. The closing null marks the end of each list.
    auto pointers = [](std::vector<std::string>& v) {
      std::vector<char*> p;
      for (auto& s : v) p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    auto argp = pointers(argv);
    auto envp = pointers(env);
    // EXPECT is used because a fatal ASSERT returns from the function, which a constructor does
    // not allow.
    EXPECT_EQ(::posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argp.data(), envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }

  ~Process() {
    // Once the child has been reaped its pid may belong to another process, so it must not be
    // signalled. The test for a positive pid also matters: kill with -1 would address every
    // process it may signal.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }

  // Reads stderr until it holds `text`; false when the guard passed or the
  // stream ended first.
  bool WaitForOutput(const std::string& text) {
    // The search covers everything read so far, so a text that arrived during an earlier wait is
    // found at once.
    const auto limit = Clock::now() + kGuard;
    while (output_.find(text) == std::string::npos) {
      if (Clock::now() > limit || !ReadMore(100)) return false;
    }
    return true;
  }

  // The exit code, or -signal; nothing when the guard passed first.
  std::optional<int> WaitExit() {
    // Waiting and reading alternate. A child that filled the pipe would block on its next write
    // and never exit if nobody read it.
    const auto limit = Clock::now() + kGuard;
    while (Clock::now() < limit) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        // Collects the last output. ReadMore returns true when nothing is ready but the stream is
        // still open, so this runs until the end of the stream.
        while (ReadMore(0)) {
        }
        // Exit code 1 gives 1, while death by SIGKILL gives -9, so a killed program cannot pass
        // for one that ended with 0.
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
    // A timeout is not the end of the stream, so the answer is true unless the end was seen
    // before. When the writer is gone poll reports the descriptor ready, and the read of 0 bytes
    // below marks the end.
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
  // The home is declared before the process so that it is destroyed after it: the child is gone
  // before its folder is removed.
  TempHome home;
  Process core(home, {});
  // A signal sent earlier might arrive before the program handles it, and WaitExit would then give
  // -15 for SIGTERM instead of 0.
  ASSERT_TRUE(core.WaitForOutput(kStarted)) << core.Output();
  core.Signal(GetParam());
  EXPECT_EQ(core.WaitExit(), 0) << core.Output();
  EXPECT_NE(core.Output().find(kStopped), std::string::npos) << core.Output();
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // The text becomes part of the test's name, which may hold only
                           // letters, digits and underscores.
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST(Program, ASecondInstanceEndsAtOnceSilentlyWhileTheFirstRuns) {
  TempHome home;
  Process first(home, {});
  ASSERT_TRUE(first.WaitForOutput(kStarted)) << first.Output();

  // A plain second start and a service installation both end at the
  // single-instance test, without a word.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-INSTALL"}}) {
    // It shares the first one's home, and so its XDG_RUNTIME_DIR, which is what makes the two meet
    // at the same lock.
    Process second(home, args);
    EXPECT_EQ(second.WaitExit(), 0);
    EXPECT_EQ(second.Output(), "");
  }
  // The registration arguments are handled before that test.
  Process registration(home, {"REGISTRY"});
  EXPECT_EQ(registration.WaitExit(), 0);
  EXPECT_NE(registration.Output().find("not available"), std::string::npos);

  first.Signal(SIGTERM);
  // Waiting for the exit here matters, since the third start would otherwise race with the first
  // one's end.
  EXPECT_EQ(first.WaitExit(), 0) << first.Output();

  // The lock went with the first process: a new core starts.
  Process third(home, {});
  EXPECT_TRUE(third.WaitForOutput(kStarted)) << third.Output();
  third.Signal(SIGTERM);
  EXPECT_EQ(third.WaitExit(), 0);
}

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  bool answered;  // "not available" and exit 0; otherwise the core runs
};

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, AreRecognisedAsWholeWordsOrSwitches) {
  TempHome home;
  Process p(home, GetParam().args);
  // An answered argument ends the program by itself. In the other case it keeps running, so the
  // test has to stop it.
  if (GetParam().answered) {
    EXPECT_EQ(p.WaitExit(), 0);
    EXPECT_NE(p.Output().find("not available"), std::string::npos) << p.Output();
    EXPECT_EQ(p.Output().find(kStarted), std::string::npos) << p.Output();
  } else {
    ASSERT_TRUE(p.WaitForOutput(kStarted)) << p.Output();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(), 0);
  }
}

// Letter case is ignored and the word need not come first, as "UnRegistry" after "x" shows. The
// first field serves as the test's name.
const ArgumentCase kArgumentCases[] = {
    {"LowerCaseRegistry", {"registry"}, true},
    {"UnregistryAfterAnotherArgument", {"x", "UnRegistry"}, true},
    {"DashInstall", {"-INSTALL"}, true},
    {"SlashUninstall", {"/uninstall"}, true},
    {"InstallWithItsOwnSwitch", {"/Install", "SILENT"}, true},
    // Not the registration word: the whole argument must equal it.
    {"DashRegistry", {"-REGISTRY"}, false},
    {"RegistryWithATail", {"REGISTRYX"}, false},
    // A switch needs its dash or slash.
    {"BareInstall", {"INSTALL"}, false},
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
  // The fixture writes only the KESTRA_PRO key, so a KESTRA key found here must come from the
  // program.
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
  // Compared as a whole, so even a rewrite that only changed line ends would fail.
  EXPECT_EQ(now.str(), text);
}

// --- the XML-RPC server of the running core ---------------------------------

// The port named by the start line, 0 when the line is not there.
int RpcPortOf(const std::string& output) {
  const std::string mark = "XML-RPC on port ";
  std::size_t at = output.find(mark);
  // atoi stops at the first character that is not a digit, so text after the port does no harm.
  return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + mark.size());
}

// Runs Debian's python3 on a script; its standard output.
std::string RunPython(const TempHome& home, const std::string& script) {
  const std::string file = (home.dir / "peer.py").string();
  std::ofstream(file) << script;
  // Python's errors are joined to its output, so a traceback shows up in the failed comparison.
  FILE* p = ::popen(("/usr/bin/python3 " + file + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) ::pclose(p);
  return out;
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
  // The registry asks for port 0, so the real number is known only from the program's own output.
  const int port = RpcPortOf(core.Output());
  ASSERT_GT(port, 0) << core.Output();
  // The raw string is closed and reopened around the port to place the number inside the address.
  std::string out = RunPython(home, R"PY(
import xmlrpc.client as x
p = x.ServerProxy('http://127.0.0.1:)PY" + std::to_string(port) + R"PY(/')
names = p.system.listMethods()
print(names[:3], 'Hello' in names)
print(repr(p.Hello()), p.system.methodSignature('x'))
try:
    p.Unknown()
except x.Fault as f:
    print(f.faultCode, f.faultString)
)PY");
  // Python unwraps an answer of exactly one value, so the () printed for Hello means that the
  // answer carried none. The unknown method must come back as a fault with code 1000, not as a
  // broken connection.
  EXPECT_EQ(out,
            "['system.listMethods', 'system.methodHelp', 'system.methodSignature'] True\n"
            "() [[]]\n"
            "1000 Requested method was not registered on the server: Unknown\n");
  core.Signal(SIGTERM);
  EXPECT_EQ(core.WaitExit(), 0) << core.Output();
  EXPECT_EQ(std::filesystem::exists(home.dir / "xmlrpcdata.txt"), logging);
}

INSTANTIATE_TEST_SUITE_P(Log, ServedCore, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "CreateWriteFile" : "NoLog");
                         });

TEST(ServedCore, APortAlreadyInUseEndsTheProgramWithAClearMessage) {
  TempHome home;
  // The system picks a free port and this listener holds it until the test ends, so the core is
  // sure to find it taken.
  TTcpListener taken("0.0.0.0", 0);
  // A dword is written as eight hexadecimal digits: port 40000 becomes 00009c40.
  home.SetCoreValues(Format("\"XMLIPPORT\"=dword:%08x\r\n", taken.Port()));
  Process core(home, {});
  std::optional<int> code = core.WaitExit();
  // A guard that ran out leaves no code, and reading it below would be undefined, so the test
  // stops here.
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_NE(core.Output().find("cannot start the XML-RPC server on port " +
                               std::to_string(taken.Port())),
            std::string::npos)
      << core.Output();
  EXPECT_EQ(core.Output().find(kStarted), std::string::npos) << core.Output();
}

}  // namespace
