// A stand-in peer program of tools/ in a child process: its standard output
// read line by line, its standard input written to. The first line it
// writes is the port it listens on.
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
    Spawn(args);
    port_ = std::atoi(Line().c_str());
    EXPECT_GT(port_, 0) << script << " did not start";
  }
  // Any program (`args[0]` found on the PATH), with no port line.
  explicit ToolProcess(std::vector<std::string> args) { Spawn(args); }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  ~ToolProcess() { Stop(); }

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
  void Spawn(std::vector<std::string>& args) {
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
  }
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  int port_ = 0;
  std::string buffer_;
};

}  // namespace kes::model::testing
