// TRealCore: the real program, build/kescore, as a child process of the
// test, with a folder of its own for everything it touches: KESCORE_HOME
// (the program folder), KESCORE_REGISTRY (the registry file),
// XDG_RUNTIME_DIR (lock files, the shell link's socket) and
// KESCORE_UNIT_DIR. The XML-RPC server listens on a port the system picks.
//
//   TRealCore core;
//   core.UseSampleConfiguration();          // tests/fixtures/core/q715-config -> --config
//   auto& line = core.Line(1);              // COM1 on a pty, a simulator behind it
//   line.AddDevice(3, 16, 110);
//   core.Start();
//   ASSERT_TRUE(core.WaitFor("Загрузка завершена"));
//   EXPECT_EQ(core.Stop(), 0);              // SIGTERM, exit code
//
// Its stdout and stderr go through one pipe that a reader thread drains
// into Output() (UTF-8, as the program prints), so the program never waits
// on a full pipe. Every wait has a failure guard; none is a timing
// assertion. The destructor kills a program still running (SIGKILL) and
// reaps it, ends every process it saw the program start, stops the
// simulators and removes the folder: a test never leaves a child behind.
//
// One thread (the test's) uses the object; the simulators run their own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/rs485sim/Rs485Sim.h"

extern char** environ;

namespace kes::core::testing {

class TRealCore {
 public:
  // Failure guard of every wait.
  static constexpr std::chrono::seconds kGuard{30};
  // How long the output of an ended program is waited for to end too.
  static constexpr std::chrono::seconds kOutputEndGuard{5};

  TRealCore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kescore-real-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
    std::filesystem::create_directory(home_ / "units");
  }
  ~TRealCore() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Reap(true);
    }
    for (pid_t child : seen_)
      if (Alive(child)) ::kill(child, SIGKILL);
    stopReading_ = true;
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) ::close(out_);
    for (auto& [com, sim] : lines_) sim->Stop();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  TRealCore(const TRealCore&) = delete;
  TRealCore& operator=(const TRealCore&) = delete;

  const std::filesystem::path& Home() const { return home_; }
  std::filesystem::path ConfigDir() const { return home_ / "config"; }
  std::string RegistryFile() const { return (home_ / "kescore.reg").string(); }

  // --- Before Start -------------------------------------------------------------
  // The program to start instead of build/kescore (an installed one).
  void SetProgram(const std::string& path) { program_ = path; }
  // Value lines ("\"TextLogs\"=dword:00000001\r\n") of the core's key.
  void AddCoreValues(const std::string& lines) { coreValues_ += lines; }
  // Whole keys of the registry file, each "[HKEY_LOCAL_MACHINE\\...]" with
  // its value lines.
  void AddRegistry(const std::string& text) { registry_ += "\r\n" + text; }
  // The program runs in its own folder (Home()) rather than the test's, so
  // the files it writes to the current folder stay there.
  void RunInHome() { runInHome_ = true; }
  // The close's pause of phase 1 as the program has it (1 s); without this
  // the program is started with it shortened to nothing, as a test that
  // only needs a stop wants.
  void KeepCloseWait() { keepCloseWait_ = true; }
  // COM<n> opens `path`.
  void MapPort(int com, const std::string& path) { ports_[com] = path; }
  // COM<n> on a pseudo-terminal with a device simulator on its other end,
  // started at once; add its devices before or after Start.
  rs485sim::TSimulator& Line(int com, const rs485sim::TOptions& options = DefaultLineOptions()) {
    auto& sim = lines_[com];
    if (!sim) {
      sim = std::make_unique<rs485sim::TSimulator>(options);
      sim->Start((home_ / ("ttyCOM" + std::to_string(com))).string());
      MapPort(com, sim->Path());
    }
    return *sim;
  }
  // The small configuration of the tests (one Q715-2 at address 3 of COM1,
  // tests/fixtures/core/q715-config) copied into ConfigDir(), which Start
  // then hands to the program.
  void UseSampleConfiguration() {
    UseConfiguration(std::filesystem::path(KES_SOURCE_DIR) / "tests" / "fixtures" / "core" /
                     "q715-config");
  }
  // The T<N>.txt files of `folder` copied into ConfigDir().
  void UseConfiguration(const std::filesystem::path& folder) {
    std::filesystem::create_directories(ConfigDir());
    for (const auto& e : std::filesystem::directory_iterator(folder))
      std::filesystem::copy_file(e.path(), ConfigDir() / e.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  // T<table>.txt of the configuration folder (UTF-8 text, one record a line).
  void WriteTable(int table, const std::string& text) {
    std::filesystem::create_directories(ConfigDir());
    std::ofstream(ConfigDir() / ("T" + std::to_string(table) + ".txt"), std::ios::binary) << text;
  }
  // A file of the program folder; `executable` makes it mode 0700.
  void WriteProgramFile(const std::string& name, const std::string& text, bool executable = false) {
    const auto path = home_ / name;
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, executable ? std::filesystem::perms::owner_all
                                                  : (std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write));
  }

  // Writes the registry file and starts the program, with --config
  // ConfigDir() when that folder exists, then `args`. A program that has
  // ended may be started again on the same folder (a restart): Output()
  // keeps the earlier runs' text, and the new run's follows it.
  void Start(const std::vector<std::string>& args = {}) {
    if (pid_ > 0) {
      if (!exited_) throw std::logic_error("the program still runs");
      stopReading_ = true;
      if (reader_.joinable()) reader_.join();
      stopReading_ = false;
      ::close(out_);
      out_ = -1;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = false;
      }
      pid_ = -1;
      exited_ = false;
      exitCode_.reset();
    }
    WriteRegistry();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    out_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (runInHome_) posix_spawn_file_actions_addchdir_np(&actions, home_.c_str());

    static constexpr std::string_view kOwn[] = {
        "KESCORE_HOME=",     "KESCORE_REGISTRY=", "XDG_RUNTIME_DIR=",      "RUNTIME_DIRECTORY=",
        "KESCORE_UNIT_DIR=", "NOTIFY_SOCKET=",    "KESCORE_CLOSE_WAIT_MS=", "PATH="};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v = *e;
      if (std::none_of(std::begin(kOwn), std::end(kOwn),
                       [&](std::string_view own) { return v.starts_with(own); }))
        env.emplace_back(v);
    }
    env.push_back("KESCORE_HOME=" + home_.string());
    env.push_back("KESCORE_REGISTRY=" + RegistryFile());
    env.push_back("XDG_RUNTIME_DIR=" + home_.string());
    env.push_back("KESCORE_UNIT_DIR=" + (home_ / "units").string());
    if (!keepCloseWait_) env.push_back("KESCORE_CLOSE_WAIT_MS=0");
    // -INSTALL's account tools come first on the program's PATH as stand-ins
    // that do nothing: a test never makes users or changes owners on the
    // machine it runs on.
    const std::filesystem::path tools = home_ / "account-tools";
    std::filesystem::create_directories(tools);
    for (const char* tool : {"useradd", "usermod", "userdel", "chown"}) {
      const auto file = tools / tool;
      std::ofstream(file) << "#!/bin/sh\nexit 0\n";
      std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + tools.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));

    const std::string program =
        program_.empty() ? std::string(KES_BINARY_DIR) + "/kescore" : program_;
    std::vector<std::string> argv{program};
    if (std::filesystem::is_directory(ConfigDir())) {
      argv.push_back("--config");
      argv.push_back(ConfigDir().string());
    }
    argv.insert(argv.end(), args.begin(), args.end());
    auto pointers = [](std::vector<std::string>& v) {
      std::vector<char*> p;
      for (auto& s : v) p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    auto argp = pointers(argv);
    auto envp = pointers(env);
    const int rc =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + program);
    }
    reader_ = std::thread([this] { Drain(); });
  }

  // --- While it runs -------------------------------------------------------------
  pid_t Pid() const { return pid_; }
  // Everything printed so far.
  std::string Output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // Waits until the output holds `text` at or after byte `from`; the
  // offset just past it, or npos when the guard passed or the output
  // ended first.
  std::size_t WaitFor(std::string_view text, std::size_t from = 0,
                      std::chrono::milliseconds guard = kGuard) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t at = std::string::npos;
    changed_.wait_for(lock, guard, [&] {
      at = from <= output_.size() ? output_.find(text, from) : std::string::npos;
      return at != std::string::npos || ended_;
    });
    if (at == std::string::npos) at = from <= output_.size() ? output_.find(text, from) : at;
    return at == std::string::npos ? at : at + text.size();
  }
  // The port the start line names for `side` ("XML-RPC", "SOAP", ...), once
  // it is out; 0 when the guard passed or the output ended first.
  int PortOf(std::string_view side, std::chrono::milliseconds guard = kGuard) {
    const std::size_t at = WaitFor(std::string(side) + " on port ", 0, guard);
    return at == std::string::npos ? 0 : std::stoi(Output().substr(at));
  }
  // The program's child processes now (each one remembered, so the
  // destructor can end what the program left).
  std::vector<pid_t> Children() {
    std::vector<pid_t> out;
    if (pid_ <= 0) return out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(e.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 1));
      char state = 0;
      pid_t parent = 0;
      fields >> state >> parent;
      if (parent != pid_ || state == 'Z') continue;
      const pid_t child = static_cast<pid_t>(std::stol(name));
      out.push_back(child);
      seen_.insert(child);
    }
    return out;
  }
  // The process exists and is not a zombie.
  static bool Alive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }
  // The signal, then the exit code (-signal for a program the signal
  // ended); nothing when the guard passed first, and then the program is
  // killed and reaped.
  std::optional<int> Stop(int sig = SIGTERM) {
    if (pid_ <= 0 || exited_) return exitCode_;
    ::kill(pid_, sig);
    return Reap(false);
  }
  // The exit code once the program has ended by itself; nothing while it
  // runs (waits at most the guard).
  std::optional<int> WaitExit() {
    if (pid_ <= 0 || exited_) return exitCode_;
    return Reap(false);
  }

 private:
  static rs485sim::TOptions DefaultLineOptions() {
    rs485sim::TOptions o;
    o.turnaroundUs = 2000;
    return o;
  }

  void WriteRegistry() const {
    std::ofstream reg(RegistryFile(), std::ios::binary);
    reg << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA_PRO\\KESCORE]\r\n"
           "\"XMLIPPORT\"=dword:00000000\r\n"
           // The SOAP interface on a port the system picks too, never 27024.
           "\"SoapPort\"=dword:00000000\r\n"
           // And the web page, never 8086.
           "\"WebPort\"=dword:00000000\r\n"
        << coreValues_;
    if (!ports_.empty()) {
      reg << "\r\n[HKEY_LOCAL_MACHINE\\Software\\kescore\\Ports]\r\n";
      for (const auto& [com, path] : ports_) reg << "\"COM" << com << "\"=\"" << path << "\"\r\n";
    }
    reg << registry_;
  }

  // Until the pipe ends, or the object goes (a process the program left
  // may hold the pipe's other end).
  void Drain() {
    char buf[4096];
    while (!stopReading_) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (n <= 0) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      output_.append(buf, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  }

  std::optional<int> Reap(bool forever) {
    const auto limit = std::chrono::steady_clock::now() + kGuard;
    bool killed = false;
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, forever ? 0 : WNOHANG);
      if (r == pid_) {
        exited_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        // What the program printed last is read before anyone looks.
        // (A process the program left may keep the pipe open: then not all.)
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kOutputEndGuard, [&] { return ended_; });
        if (killed) return std::nullopt;
        return exitCode_;
      }
      if (r < 0 && errno != EINTR) return std::nullopt;
      if (std::chrono::steady_clock::now() > limit) {
        ::kill(pid_, SIGKILL);
        forever = true;
        killed = true;
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::filesystem::path home_;
  std::string program_;
  std::string coreValues_;
  std::string registry_;
  std::map<int, std::string> ports_;
  bool runInHome_ = false;
  bool keepCloseWait_ = false;
  std::map<int, std::unique_ptr<rs485sim::TSimulator>> lines_;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::optional<int> exitCode_;
  std::set<pid_t> seen_;
  int out_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
  std::atomic<bool> stopReading_{false};
};

}  // namespace kes::core::testing
