/*
 * Runs a server on a background thread and lets a test talk to it over plain sockets. The
 * constructor blocks until that thread has a bound port and a control window; afterwards Run and
 * the destructor reach the thread through messages to that window. A test connects to the port,
 * sends a PostRequest built around a CallXml body, and then takes the answer with ReadReply or
 * checks for a hang-up with ClosedByPeer.
 */
#include "ServerSupport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/Convert.h"

namespace xrtest {

using kes::platform::ESocketError;
using kes::platform::LPARAM;
using kes::platform::PostMessage;
using kes::platform::PostQuitMessage;
using kes::platform::RunMessageLoop;
using kes::platform::SendMessage;
using kes::platform::StrToInt;
using kes::platform::TMessage;
using kes::platform::TMessageWindow;
using kes::platform::TSocketErrorKind;
using kes::platform::TTcpConnection;
using kes::platform::UINT;
using kes::platform::WM_USER;
using kes::rpc::TRpcFunction;
using kes::rpc::TRpcServer;

namespace {
constexpr UINT kQuit = WM_USER + 1;
constexpr UINT kRun = WM_USER + 2;
}  // namespace

ServerThread::ServerThread(std::function<void(TRpcServer&)> setup) {
  std::promise<void> ready;
  thread_ = std::thread([&] {
    TRpcServer server;
    server_ = &server;
    server.BindAddress = "127.0.0.1";
    // Port 0 lets the system choose, so the real number can be read only after SetActive.
    server.SetListenPort(0);
    if (setup) setup(server);
    server.SetActive(true);
    port_ = server.BoundPort();
    TMessageWindow control([&](TMessage& m) {
      if (m.Msg == kQuit) PostQuitMessage(0);
      if (m.Msg == kRun)
        (*reinterpret_cast<const std::function<void(TRpcServer&)>*>(m.LParam))(server);
    });
    control_ = control.Handle();
    // Signalled only after port_ and control_ are written, since the constructor returns on it and
    // the test thread then reads both.
    ready.set_value();
    RunMessageLoop();
  });
  ready.get_future().wait();
}

ServerThread::~ServerThread() {
  PostMessage(control_, kQuit);
  thread_.join();
}

void ServerThread::Run(const std::function<void(TRpcServer&)>& f) {
  // SendMessage returns only after the handler has run, which keeps the pointer to the caller's f
  // valid.
  SendMessage(control_, kRun, 0, reinterpret_cast<LPARAM>(&f));
}

TTcpConnection Connect(int port, int timeoutMs) {
  TTcpConnection c = TTcpConnection::Connect("127.0.0.1", static_cast<std::uint16_t>(port), 5000);
  int one = 1;
  setsockopt(c.Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  c.SetReadTimeout(timeoutMs);
  c.SetWriteTimeout(timeoutMs);
  return c;
}

std::string PostRequest(const std::string& body, const std::string& extraHeaders) {
  return "POST /RPC2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

HttpReply ReadReply(TTcpConnection& conn) {
  HttpReply r;
  r.status = conn.ReadLine();
  for (;;) {
    std::string line = conn.ReadLine();
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    // The value keeps its leading space. A line without a colon becomes a name with an empty
    // value.
    r.headers[line.substr(0, colon)] = colon == std::string::npos ? "" : line.substr(colon + 1);
  }
  auto it = r.headers.find("Content-Length");
  if (it != r.headers.end())
    r.body = conn.ReadExact(static_cast<std::size_t>(StrToInt(it->second)));
  return r;
}

bool ClosedByPeer(TTcpConnection& conn, int timeoutMs) {
  conn.SetReadTimeout(timeoutMs);
  try {
    conn.ReadSome(4096);
    return false;
  } catch (const ESocketError& e) {
    // A time-out is neither kind, so a connection still open gives false, as does one that sends
    // data.
    return e.Kind() == TSocketErrorKind::Closed || e.Kind() == TSocketErrorKind::Reset;
  }
}

std::string CallXml(const std::string& method, const std::function<void(TRpcFunction&)>& params) {
  TRpcFunction f;
  f.SetObjectMethod(method);
  if (params) params(f);
  return f.GetRequestXML();
}

}  // namespace xrtest
