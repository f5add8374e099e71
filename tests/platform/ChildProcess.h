// Runs this test program again as a separate process in one of the modes of
// ChildModes.cpp, for tests that need a second real process (a registry file
// written by one program and read by another, a lock held by another process).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
 public:
  // Starts the mode with the extra environment ("NAME=value" each); its
  // standard input and output are pipes to this process.
  ChildProcess(const std::string& mode, const std::vector<std::string>& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // One line of the child's output without its '\n'; empty when the child
  // ended or said nothing within the time-out (a failure guard only).
  std::string ReadLine(int timeoutMs = 10000);
  // Everything the child writes until it ends.
  std::string ReadAll(int timeoutMs = 10000);
  void CloseInput();
  void Kill();
  // The exit status as waitpid gives it.
  int Wait();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool eof_ = false;
  bool waited_ = false;
  int status_ = 0;
  bool Fill(int timeoutMs);
};

// The environment variable that selects a child mode.
inline constexpr const char* kChildModeVariable = "KES_TEST_CHILD";
