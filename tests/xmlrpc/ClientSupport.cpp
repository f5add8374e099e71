/*
 * Plays the peer's side of a call for the client tests. The Python server is a child process that
 * reports its port through a pipe and lives as long as its object. The fake runs the test's script
 * on a thread of its own, one connection at a time, and keeps the requests under a lock because
 * the test's thread reads them. The helpers build a reply, find an unused port and run the message
 * loop until a condition holds.
 */
#include "ClientSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/Convert.h"
#include "platform/Messages.h"
#include "xmlrpc/RpcLog.h"

extern char** environ;

namespace xrtest {

using kes::platform::StrToInt;
using kes::platform::TTcpConnection;
using kes::platform::TTcpListener;
using kes::rpc::TCalcMd5Class;

namespace {
const char* kPythonServer = R"PY(
import sys, xmlrpc.server as s, xmlrpc.client as x
class H(s.SimpleXMLRPCRequestHandler):
    protocol_version = 'HTTP/1.1'
    rpc_paths = ('/xml-rpc', '/', '/RPC2')
srv = s.SimpleXMLRPCServer(('127.0.0.1', 0), requestHandler=H, logRequests=False)
def fail():
    raise x.Fault(42, 'bad <x>')
srv.register_function(lambda a, b: a + b, 'add')
srv.register_function(lambda v: v, 'echo')
srv.register_function(fail, 'fail')
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";
}  // namespace

PythonServer::PythonServer() {
  int fds[2];
  // O_CLOEXEC closes both pipe ends in the child when Python starts; the copy made on descriptor 1
  // does not carry the flag and stays open as its output.
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  char arg0[] = "/usr/bin/python3";
  char arg1[] = "-c";
  std::string script = kPythonServer;
  char* argv[] = {arg0, arg1, script.data(), nullptr};
  EXPECT_EQ(posix_spawn(&pid_, arg0, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With this end closed, a child that dies early ends the read at once instead of after the ten
  // seconds of poll.
  close(fds[1]);
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  port_ = std::atoi(line.c_str());
  EXPECT_GT(port_, 0) << "the Python server did not start";
}

PythonServer::~PythonServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

FakePeer::FakePeer(Serve serve) : serve_(std::move(serve)) {
  // Started in the body, when the members declared after thread_, such as stop_, are already
  // constructed.
  thread_ = std::thread([this] {
    for (int number = 0; !stop_; ++number) {
      std::optional<TTcpConnection> c = listener_.Accept(100);
      if (!c) {
        // Undoes the loop's increment, so a time-out uses up no connection number.
        --number;
        continue;
      }
      ++connections_;
      c->SetReadTimeout(5000);
      c->SetWriteTimeout(5000);
      try {
        serve_(*c, number, *this);
      } catch (const std::exception&) {
        // The client went away: the next connection.
      }
    }
  });
}

FakePeer::~FakePeer() {
  // Set before the interrupt, so that the woken loop sees it; the join then waits for a script
  // still running.
  stop_ = true;
  listener_.Interrupt();
  thread_.join();
}

FakeRequest FakePeer::Read(TTcpConnection& conn) {
  FakeRequest r;
  std::size_t length = 0;
  for (;;) {
    std::string line = conn.ReadLine();
    if (line.empty()) break;
    if (line.rfind("Content-Length: ", 0) == 0)
      length = static_cast<std::size_t>(StrToInt(line.substr(16)));
    r.lines.push_back(line);
  }
  r.body = conn.ReadExact(length);
  // A request is recorded only after its whole body has come.
  std::lock_guard<std::mutex> lock(m_);
  requests_.push_back(r);
  return r;
}

std::vector<FakeRequest> FakePeer::Requests() {
  std::lock_guard<std::mutex> lock(m_);
  return requests_;
}

std::string ReplyWith(const std::string& xml, bool withMd5) {
  return "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: " +
         std::to_string(xml.size()) + "\r\nContent-Type: text/xml\r\n" +
         (withMd5 ? "Content-MD5: " + TCalcMd5Class::CalcMd5(xml) + "\r\n" : std::string()) +
         "\r\n" + xml;
}

bool PumpUntil(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    kes::platform::ProcessMessages(10);
  }
  return true;
}

int DeadPort() {
  TTcpListener l("127.0.0.1", 0);
  return l.Port();
}

}  // namespace xrtest
