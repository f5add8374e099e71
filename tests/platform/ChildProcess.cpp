/*
 * Starts the running binary again through /proc/self/exe, with its mode in the environment and its
 * standard input and output on pipes. Output is gathered in one buffer that both reading methods
 * drain, so a partial line left by one call is there for the next. A failed start leaves the
 * process id non-positive, which turns killing and waiting into no-ops. Once the child is reaped
 * its status is kept, and the destructor kills and reaps a child nobody waited for.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

ChildProcess::ChildProcess(const std::string& mode, const std::vector<std::string>& env) {
  std::vector<std::string> vars;
  // An inherited mode variable is dropped because getenv finds the first match, which would hide
  // the one appended below.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, kChildModeVariable, std::strlen(kChildModeVariable)) != 0)
      vars.push_back(*e);
  for (const std::string& v : env) vars.push_back(v);
  vars.push_back(std::string(kChildModeVariable) + "=" + mode);
  std::vector<char*> envp;
  // Pointers are taken once vars is complete, since a later push_back could move the strings.
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, nullptr};

  int inPipe[2], outPipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program, while the dup2 copies lose
  // the flag. Otherwise the child would hold its own input's write end and never see end of input.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    execve(exe, argv, envp.data());
    _exit(127);
  }
  close(inPipe[0]);
  // While the parent held this write end, reading could never reach end of file.
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !waited_) {
    Kill();
    Wait();
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

bool ChildProcess::Fill(int timeoutMs) {
  if (eof_ || out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  // A time-out returns false without setting eof_, so a later call may still read. The limit
  // applies to one wait, not to a whole ReadLine or ReadAll.
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[4096];
  ssize_t n = read(out_, buf, sizeof buf);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string ChildProcess::ReadLine(int timeoutMs) {
  while (buffer_.find('\n') == std::string::npos)
    if (!Fill(timeoutMs)) break;
  std::size_t nl = buffer_.find('\n');
  if (nl == std::string::npos) return {};
  std::string line = buffer_.substr(0, nl);
  buffer_.erase(0, nl + 1);
  return line;
}

std::string ChildProcess::ReadAll(int timeoutMs) {
  while (Fill(timeoutMs)) {
  }
  std::string all = std::move(buffer_);
  buffer_.clear();
  return all;
}

void ChildProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void ChildProcess::Kill() {
  // A reaped process id may be reused by the system, hence the waited_ test.
  if (pid_ > 0 && !waited_) kill(pid_, SIGKILL);
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  if (!waited_) {
    // A child that hangs is killed after the guard time rather than hanging the test.
    for (int i = 0; i < 1000; ++i) {
      // 1000 polls with 10 ms pauses give the child about ten seconds.
      pid_t r = waitpid(pid_, &status_, WNOHANG);
      if (r == pid_) {
        waited_ = true;
        break;
      }
      usleep(10000);
    }
    if (!waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      waited_ = true;
    }
  }
  return status_;
}
