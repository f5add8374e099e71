// A stand-in peer program of tools/ in a child process: its standard output
// read line by line, its standard input written to. The first line it
// writes is the port it listens on ("PORT" or "HOST:PORT").
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace kes::model::testing {

class ToolProcess {
 public:
  // `script` is relative to the source tree.
  ToolProcess(const std::string& script, std::vector<std::string> extra) {
    std::vector<std::string> args = {"python3", std::string(KES_SOURCE_DIR) + "/" + script,
                                     "--port", "0"};
    for (auto& a : extra) args.push_back(std::move(a));
    Spawn(args, script);
  }
  // A program of the build: `program` relative to the build tree, then
  // its arguments as given.
  struct TBuilt {
    std::string program;
    std::vector<std::string> args;
  };
  explicit ToolProcess(TBuilt built) {
    std::vector<std::string> args = {std::string(KES_BINARY_DIR) + "/" + built.program};
    for (auto& a : built.args) args.push_back(std::move(a));
    Spawn(args, built.program);
  }
  // Any program (`args[0]` found on the PATH), with no port line.
  explicit ToolProcess(std::vector<std::string> args) { Spawn(args, args[0], false); }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  ~ToolProcess() { Stop(); }

 private:
  void Spawn(std::vector<std::string>& args, const std::string& what, bool portLine = true) {
    int out[2], in[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
    if (!portLine) return;
    const std::string first = Line();
    port_ = std::atoi(first.c_str() +
                      (first.rfind(':') == std::string::npos ? 0 : first.rfind(':') + 1));
    EXPECT_GT(port_, 0) << what << " did not start";
  }

 public:
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
    out_ = in_ = -1;
  }
  int Port() const { return port_; }
  void WriteLine(const std::string& text) {
    const std::string line = text + "\n";
    EXPECT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // The next line; empty when none comes within the limit (a safety net
  // against a hang, not a measured time).
  std::string Line(int limitMs = kLineLimitMs) {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, limitMs) <= 0) return {};
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  static constexpr int kLineLimitMs = 20000;
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  int port_ = 0;
  std::string buffer_;
};

}  // namespace kes::model::testing
