// A Python program beside the core: python3 runs a script (the helpers below
// first), its lines are read while the test's thread handles the core's
// messages, so a core made in the test answers the script's calls. The
// helpers give a call-back server on 127.0.0.1 that keeps every raw body.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Messages.h"

extern char** environ;

namespace kes::services::testing {

// Prepended to every script: Callbacks() starts a server whose port is
// .port and whose raw request bodies gather in .bodies; wait(n) waits for n
// of them (a guard against a hang, not a measured time) and returns them.
// fault(f, *a) gives the call's fault as "code text", or "no fault".
// Callbacks(fd) serves the listening socket the test handed down instead, so
// that its port can be known before the script runs.
inline const char* kPythonHelpers = R"PY(
import sys, socket, threading, time, http.server, xmlrpc.client
class Callbacks:
    def __init__(self, fd=None):
        self.bodies = []
        outer = self
        class H(http.server.BaseHTTPRequestHandler):
            protocol_version = 'HTTP/1.1'
            def do_POST(self):
                n = int(self.headers.get('Content-Length', 0))
                body = self.rfile.read(n)
                outer.bodies.append((self.path, body))
                reply = xmlrpc.client.dumps((True,), methodresponse=True).encode()
                self.send_response(200)
                self.send_header('Content-Type', 'text/xml')
                self.send_header('Content-Length', str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)
            def log_message(self, *a):
                pass
        if fd is None:
            self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
        else:
            self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H, False)
            self.server.socket.close()
            self.server.socket = socket.socket(fileno=fd)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
    def wait(self, n, guard=20):
        end = time.time() + guard
        while len(self.bodies) < n and time.time() < end:
            time.sleep(0.02)
        return self.bodies
    def calls(self, n, guard=20):
        return [xmlrpc.client.loads(b.decode('cp1251'))[::-1] for p, b in self.wait(n, guard)]
def fault(f, *a):
    try:
        f(*a)
        return 'no fault'
    except xmlrpc.client.Fault as e:
        return '%d %s' % (e.faultCode, e.faultString)
)PY";

class TPythonPeer {
 public:
  // `python`: the interpreter, looked up in PATH unless it is a path.
  explicit TPythonPeer(const std::string& script, const std::string& python = "python3") {
    int out[2], in[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::string text = std::string(kPythonHelpers) + script;
    std::vector<std::string> args = {python, "-u", "-c", text};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  TPythonPeer(const TPythonPeer&) = delete;
  TPythonPeer& operator=(const TPythonPeer&) = delete;
  ~TPythonPeer() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The next line of the script's output, the core's messages handled
  // meanwhile; empty at the end of its output or after the guard.
  std::string Line() {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
    while (std::chrono::steady_clock::now() < guard) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (eof_) break;
      // A few milliseconds of the loop as the program runs it: the server's
      // kept connections are read there too.
      platform::ProcessMessages(kPollMs);
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0)
        eof_ = true;
      else
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string rest;
    rest.swap(buffer_);
    return rest;
  }
  // Every further line until the script ends.
  std::vector<std::string> Rest() {
    std::vector<std::string> lines;
    for (;;) {
      std::string l = Line();
      if (l.empty() && eof_ && buffer_.empty()) break;
      lines.push_back(l);
    }
    return lines;
  }
  // A line to the script's standard input.
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

 private:
  static constexpr int kGuardSeconds = 30;
  static constexpr int kPollMs = 5;
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace kes::services::testing
