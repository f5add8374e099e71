// tools/shelllink/shelllink.py in a child process, against a core whose
// window lives in the test's main thread: each command is written to the
// tool, and the main thread handles its messages until the tool's answer is
// complete.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Messages.h"

extern char** environ;

namespace kes::core::testing {

class TShellTool {
 public:
  explicit TShellTool(const std::string& socketPath) {
    int out[2], in[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::vector<std::string> args = {"python3",
                                     std::string(KES_SOURCE_DIR) + "/tools/shelllink/shelllink.py",
                                     "--socket", socketPath};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  TShellTool(const TShellTool&) = delete;
  TShellTool& operator=(const TShellTool&) = delete;
  ~TShellTool() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The tool's answer to one command, without its closing ".". Empty when
  // none comes within the guard (a safety net against a hang, never a
  // measured time).
  std::vector<std::string> Run(const std::string& command) {
    const std::string line = command + "\n";
    EXPECT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::vector<std::string> lines;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
    while (std::chrono::steady_clock::now() < guard) {
      for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
        std::string got = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (got == ".") return lines;
        lines.push_back(got);
      }
      // The core's window answers in this thread.
      platform::ProcessMessages();
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    ADD_FAILURE() << "no answer to " << command;
    return lines;
  }
  // The one line of a one-line answer.
  std::string Line(const std::string& command) {
    auto lines = Run(command);
    return lines.size() == 1 ? lines[0] : "(" + std::to_string(lines.size()) + " lines)";
  }

 private:
  static constexpr int kGuardSeconds = 30;
  static constexpr int kPollMs = 5;
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  std::string buffer_;
};

// A little-endian word, as frames and records carry it.
inline std::string U32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// A transfer's header record: words 0 and 1 unused, word 2 the mask, then
// for tables 1..42 the index of the last record (-1 for the tables not
// named) XOR the mask.
inline std::string TransferHeader(std::uint32_t mask, const std::map<int, std::int32_t>& last) {
  std::string h = U32(0) + U32(0) + U32(mask);
  for (int n = 1; n <= 42; ++n) {
    const auto it = last.find(n);
    const std::int32_t v = it != last.end() ? it->second : -1;
    h += U32(static_cast<std::uint32_t>(v) ^ mask);
  }
  return h;
}

// Bytes as the tool's hex.
inline std::string HexOf(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out.empty() ? "-" : out;
}

}  // namespace kes::core::testing
