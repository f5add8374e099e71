// The server beside its peers, in one run: the core's TRpcServer, Python's
// SimpleXMLRPCServer (threaded, HTTP/1.1, the same introspection methods) and
// a bare single-thread epoll server that answers the core's own reply bytes
// (the ceiling of this machine's loopback), each under `ab -k` posting
// "Hello" (answered with an empty response) and "system.listMethods" at 1, 8
// and 64 kept-alive connections: BM_<server>/<connections>/<method>, method 0
// "Hello", 1 "system.listMethods".
//
// Counters: calls_per_s as ab reports it; for the core and the bare server
// also syscalls_per_call and switches_per_call of the serving process,
// counted by `perf stat` attached to it while ab runs (0 when perf is not
// there). BM_IdleCpu gives the core's CPU use while it serves nothing.
//
// The core is the in-process TRpcServer unless KESCORE_BENCH_CORE_PORT names
// the port of a running build/kescore (and KESCORE_BENCH_CORE_PID its
// process, for perf and the idle CPU): bench/xmlrpc/installed.sh runs the
// installed program that way, the network log on.
//
// Needs ab (Debian's apache2-utils) and python3; a benchmark whose peer is
// missing is skipped. KESCORE_AB_CALLS sets the calls per run (default 40000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchServer.h"
#include "platform/Messages.h"
#include "platform/Socket.h"

using namespace kes::platform;

extern char** environ;

namespace {

const char* const kBodies[] = {
    "<?xml version=\"1.0\"?><methodCall><methodName>Hello</methodName>"
    "<params></params></methodCall>",
    "<?xml version=\"1.0\"?><methodCall><methodName>system.listMethods</methodName>"
    "<params></params></methodCall>",
};
const char* const kBody = kBodies[1];

int EnvInt(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : 0;
}

std::string TempFile(const std::string& name) {
  return "/tmp/kescore-loadbench-" + std::to_string(::getpid()) + "-" + name;
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- the three servers ---

int CorePort() {
  if (const int port = EnvInt("KESCORE_BENCH_CORE_PORT"); port > 0) return port;
  return kes::bench::ServerPort();
}

// The process that serves the core's calls.
pid_t CorePid() {
  if (const int pid = EnvInt("KESCORE_BENCH_CORE_PID"); pid > 0) return pid;
  return ::getpid();
}

// The core's whole answer (head and body) to the call.
std::string CoreReplyBytes(const char* body) {
  TTcpConnection c =
      TTcpConnection::Connect("127.0.0.1", static_cast<std::uint16_t>(CorePort()), 5000);
  c.Write("POST / HTTP/1.1\r\nContent-Length: " + std::to_string(std::strlen(body)) + "\r\n\r\n" +
          body);
  std::string reply;
  std::size_t length = 0;
  for (;;) {
    std::string line = c.ReadLine();
    reply += line + "\r\n";
    if (line.empty()) break;
    if (line.rfind("Content-Length:", 0) == 0) length = std::stoul(line.substr(15));
  }
  return reply + c.ReadExact(length);
}

// Answers every request with the core's bytes for it ("Hello" or the other
// call): one thread, one epoll set.
int BarePort() {
  static int port = [] {
    static const std::string hello = CoreReplyBytes(kBodies[0]);
    static const std::string reply = CoreReplyBytes(kBodies[1]);
    static TTcpListener listener("127.0.0.1", 0, 512);
    std::thread([] {
      int ep = ::epoll_create1(0);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = listener.Handle();
      ::epoll_ctl(ep, EPOLL_CTL_ADD, listener.Handle(), &ev);
      std::map<int, std::pair<TTcpConnection, std::string>> conns;
      epoll_event events[256];
      char buf[65536];
      for (;;) {
        int n = ::epoll_wait(ep, events, 256, -1);
        for (int i = 0; i < n; ++i) {
          const int fd = events[i].data.fd;
          if (fd == listener.Handle()) {
            while (auto c = listener.TryAccept()) {
              c->SetNoDelay();
              epoll_event cev{};
              cev.events = EPOLLIN;
              cev.data.fd = c->Handle();
              ::epoll_ctl(ep, EPOLL_CTL_ADD, c->Handle(), &cev);
              const int cfd = c->Handle();
              conns.emplace(cfd, std::make_pair(std::move(*c), std::string()));
            }
            continue;
          }
          auto& [conn, in] = conns.at(fd);
          std::optional<std::size_t> got;
          try {
            got = conn.ReadNow(buf, sizeof buf);
          } catch (...) {
            got = 0;
          }
          if (!got) continue;
          if (*got == 0) {
            ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
            conns.erase(fd);
            continue;
          }
          in.append(buf, *got);
          for (;;) {  // every whole request in the buffer gets the reply
            const std::size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos) break;
            std::size_t length = 0;
            const std::size_t at = in.find("Content-Length: ");
            if (at != std::string::npos && at < end) length = std::stoul(in.substr(at + 16));
            if (in.size() < end + 4 + length) break;
            const bool isHello = in.find("<methodName>Hello<", end) < end + 4 + length;
            in.erase(0, end + 4 + length);
            conn.WriteNow(isHello ? hello : reply);
          }
        }
      }
    }).detach();
    return static_cast<int>(listener.Port());
  }();
  return port;
}

const char* const kPythonServer = R"PY(
import socketserver, sys
from xmlrpc.server import SimpleXMLRPCServer, SimpleXMLRPCRequestHandler
class Handler(SimpleXMLRPCRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args): pass
    # ab keeps a connection only when the answer says so.
    def end_headers(self):
        self.send_header('Connection', 'Keep-Alive')
        super().end_headers()
class Server(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True
    request_queue_size = 512
s = Server(('127.0.0.1', 0), requestHandler=Handler, logRequests=False)
s.register_introspection_functions()
s.register_function(lambda a, b: a + b, 'Add')
s.register_function(lambda: '', 'Hello')
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

int PythonPort() {
  static int port = [] {
    if (!Have("python3")) return 0;
    const std::string script = TempFile("server.py"), out = TempFile("server.out");
    std::ofstream(script) << kPythonServer;
    static pid_t pid = Spawn({"python3", script}, out);
    std::atexit([] {
      if (pid > 0) ::kill(pid, SIGTERM);
    });
    for (int i = 0; i < 100; ++i) {
      const int p = std::atoi(ReadAll(out).c_str());
      if (p > 0) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }();
  return port;
}

// --- the load ---

struct TPerf {
  pid_t pid = -1;
  std::string out;
  void Start(pid_t target) {
    if (!Have("perf")) return;
    out = TempFile("perf.csv");
    pid = Spawn({"perf", "stat", "-x,", "-o", out, "-e", "raw_syscalls:sys_enter,context-switches",
                 "-p", std::to_string(target)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // attached
  }
  // Counts by event name.
  std::map<std::string, double> Stop() {
    std::map<std::string, double> counts;
    if (pid <= 0) return counts;
    ::kill(pid, SIGINT);
    Wait(pid);
    std::istringstream lines(ReadAll(out));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::stringstream f(line);
      for (std::string x; std::getline(f, x, ',');) fields.push_back(x);
      if (fields.size() > 2) counts[fields[2]] = std::atof(fields[0].c_str());
    }
    return counts;
  }
};

int Calls() {
  const char* v = std::getenv("KESCORE_AB_CALLS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 40000;
}

// `counted`: the process whose system calls and switches are counted, or 0.
void RunAb(benchmark::State& state, int port, pid_t counted) {
  if (!Have("ab")) return state.SkipWithError("no ab (apache2-utils)");
  if (port <= 0) return state.SkipWithError("the server did not start");
  const int connections = static_cast<int>(state.range(0));
  const std::string body = TempFile("body.xml"), out = TempFile("ab.out");
  std::ofstream(body) << kBodies[state.range(1)];
  for (auto _ : state) {
    TPerf perf;
    if (counted > 0) perf.Start(counted);
    const pid_t ab =
        Spawn({"ab", "-k", "-q", "-c", std::to_string(connections), "-n", std::to_string(Calls()),
               "-p", body, "-T", "text/xml", "http://127.0.0.1:" + std::to_string(port) + "/"},
              out);
    const int rc = Wait(ab);
    auto counts = perf.Stop();
    const std::string report = ReadAll(out);
    const std::size_t at = report.find("Requests per second:");
    const std::size_t failed = report.find("Failed requests:");
    if (rc != 0 || at == std::string::npos) return state.SkipWithError("ab failed");
    state.counters["calls_per_s"] = std::atof(report.c_str() + at + 20);
    if (failed != std::string::npos)
      state.counters["failed"] = std::atof(report.c_str() + failed + 16);
    if (!counts.empty()) {
      state.counters["syscalls_per_call"] = counts["raw_syscalls:sys_enter"] / Calls();
      state.counters["switches_per_call"] = counts["context-switches"] / Calls();
    }
  }
}

void BM_Core(benchmark::State& state) {
  RunAb(state, CorePort(), CorePid());
}
void BM_Python(benchmark::State& state) {
  RunAb(state, PythonPort(), 0);
}
void BM_Bare(benchmark::State& state) {
  RunAb(state, BarePort(), ::getpid());
}
BENCHMARK(BM_Core)
    ->ArgsProduct({{1, 8, 64}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Python)
    ->ArgsProduct({{1, 8, 64}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Bare)
    ->ArgsProduct({{1, 8, 64}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// User and system time of a process so far (µs), from /proc/<pid>/stat.
double CpuUs(pid_t pid) {
  if (pid == ::getpid()) {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return us(r.ru_utime) + us(r.ru_stime);
  }
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; fields >> f && i <= 15; ++i)
    if (i == 14 || i == 15) ticks += std::atof(f.c_str());  // utime, stime
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU the core's threads use over two seconds with connections open and
// nothing asked: eight that never called, and eight that each made one call
// just before (the server watches those for a next call a while, which ends
// before the two seconds begin).
void BM_IdleCpu(benchmark::State& state) {
  const int port = CorePort();
  const std::string call =
      "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(std::strlen(kBody)) + "\r\n\r\n" +
      kBody;
  std::vector<TTcpConnection> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(TTcpConnection::Connect("127.0.0.1", static_cast<std::uint16_t>(port), 5000));
    if (i < 8) continue;
    idle.back().Write(call);
    std::size_t length = 0;
    for (std::string line = idle.back().ReadLine(); !line.empty(); line = idle.back().ReadLine())
      if (line.rfind("Content-Length:", 0) == 0) length = std::stoul(line.substr(15));
    idle.back().ReadExact(length);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (auto _ : state) {
    const double a = CpuUs(CorePid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double used = CpuUs(CorePid()) - a;
    state.counters["cpu_percent"] = used / 2e6 * 100;
  }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
