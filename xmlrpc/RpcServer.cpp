#include "xmlrpc/RpcServer.h"

#include <chrono>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

#include "platform/Convert.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "xmlrpc/RpcHttp.h"
#include "xmlrpc/RpcLog.h"

namespace kes::rpc {

using platform::AnsiToUtf8;
using platform::ESocketError;
using platform::Format;
using platform::HWND;
using platform::LPARAM;
using platform::SendMessage;
using platform::TMessage;
using platform::TMessageWindow;
using platform::Trim;
using platform::TSocketAddress;
using platform::TSocketErrorKind;
using platform::TTcpConnection;
using platform::TTcpListener;
using platform::TThread;
using platform::UpperCase;

namespace {

// One line on stderr for what the server refuses or gives up, so that an
// operator can see why a peer got no answer.
void Diagnostic(const std::string& text) {
  std::fprintf(stderr, "kescore: xml-rpc server: %s\n", AnsiToUtf8(text).c_str());
}

// What a connection thread hands to the main thread and gets back.
struct TRequestRecord {
  const std::string* body = nullptr;
  std::string ip;
  int port = 0;
  std::string reply;
  bool answered = false;
};

std::string FaultReply(int code, const std::string& text) {
  TRpcFunction f;
  f.SetError(code, text);
  return f.GetResponseXML();
}

}  // namespace

// --- the method table -----------------------------------------------------------

std::string TXRMethod::DisplayName() const {
  return MethodName.empty() ? Format("MethodName%d", index_) : MethodName;
}

std::vector<std::string> TXRMethod::_ReadMe() const {
  return {std::string("Метод XML-RPC: имя метода (MethodName), описание (HelpString),"_w),
          std::string("сигнатура (Signature) и обработчик вызова (OnExecute)."_w)};
}

TXRMethod& TXRMethods::Add() {
  items_.push_back(std::make_unique<TXRMethod>(Count()));
  return *items_.back();
}

TXRMethod& TXRMethods::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(index);
  return *items_[static_cast<std::size_t>(index)];
}

void TXRMethods::Assign(const TXRMethods& source) {
  if (&source == this) return;
  items_.clear();
  for (int i = 0; i < source.Count(); ++i) {
    TXRMethod& m = Add();
    const TXRMethod& s = source.Items(i);
    m.MethodName = s.MethodName;
    m.Name = s.Name;
    m.HelpString = s.HelpString;
    m.Signature = s.Signature;
    m.OnExecute = s.OnExecute;
  }
}

// --- one connection -------------------------------------------------------------------

class TRpcServer::TConnection : public TThread {
 public:
  TConnection(HWND wnd, TTcpConnection conn, const TRpcServerLimits& limits)
      : wnd_(wnd), conn_(std::move(conn)), limits_(limits) {
    conn_.SetNoDelay();
    TSocketAddress peer = conn_.Peer();
    ip_ = peer.Host.substr(0, 40);
    port_ = peer.Port;
  }
  ~TConnection() override {
    Abort();
    Terminate();
    WaitFor();
  }

  // Any thread: wakes the connection's reads and writes so that it ends.
  void Abort() {
    std::lock_guard<std::mutex> lock(m_);
    Terminate();
    conn_.Shutdown();
  }

 protected:
  void Execute() override {
    try {
      while (!Terminated() && ServeOne()) {
      }
    } catch (const std::exception& e) {
      // A peer that vanished or stalled: nothing to answer any more.
    }
    std::lock_guard<std::mutex> lock(m_);
    conn_.Close();
  }

 private:
  // One request and its reply; false when the connection is to be closed.
  bool ServeOne() {
    THttpHeadRules rules;
    rules.MaxLine = limits_.MaxHeaderLine;
    rules.MaxLines = limits_.MaxHeaderLines;
    THttpHeadReader head(rules);
    bool peerClosed = false;
    for (bool first = true;; first = false) {
      // The first line of a request may be long in coming on a kept-alive
      // connection; the rest of the request may not.
      conn_.SetReadTimeout(first ? limits_.IdleTimeoutMs : limits_.IoTimeoutMs);
      std::string line;
      try {
        line = conn_.ReadLine(rules.MaxLine);
      } catch (const ESocketError& e) {
        if (e.Kind() == TSocketErrorKind::TooLong) {
          Diagnostic(Format("header line over %zu bytes from %s:%d; connection closed",
                            rules.MaxLine, ip_.c_str(), port_));
          return false;
        }
        if (e.Kind() != TSocketErrorKind::Closed) return false;
        // A peer that closed ends the header as an empty line would.
        peerClosed = true;
      }
      const THeadStep step = head.Line(line);
      if (step == THeadStep::Done) break;
      if (step == THeadStep::TooManyLines) {
        Diagnostic(Format("more than %d header lines from %s:%d; connection closed", rules.MaxLines,
                          ip_.c_str(), port_));
        return false;
      }
    }
    const std::int64_t length = head.ContentLength();
    const std::string& md5 = head.Md5();  // a header with nothing after it gives no checksum
    if (length <= 0) {
      if (!head.Url().empty() && !peerClosed) SendHelp(head.Text(), head.Url());
      return false;
    }
    if (length > limits_.MaxContentLength) {
      Diagnostic(
          Format("Content-Length %lld from %s:%d over the limit of %lld bytes; connection closed",
                 static_cast<long long>(length), ip_.c_str(), port_,
                 static_cast<long long>(limits_.MaxContentLength)));
      return false;
    }
    if (peerClosed) return false;
    conn_.SetReadTimeout(limits_.IoTimeoutMs);
    std::string body = conn_.ReadExact(static_cast<std::size_t>(length));

    std::string reply;
    std::size_t nul = body.find('\0');
    if (nul != std::string::npos) {
      // Never dispatched: the text up to the NUL is not the request that was sent.
      reply = FaultReply(
          kFaultException,
          Format("Request body holds a NUL byte at offset %zu of %zu bytes", nul, body.size()));
    } else if (!md5.empty() && TCalcMd5Class::CalcMd5(body) != md5) {
      reply =
          FaultReply(kFaultChecksum, "Checksum MD5 error of client request \r\nShould be: " + md5 +
                                         " contains: " + TCalcMd5Class::CalcMd5(body) + "\r\n");
    } else {
      TRequestRecord rec;
      rec.body = &body;
      rec.ip = ip_;
      rec.port = port_;
      SendMessage(wnd_, WM_RPC_REQUEST, body.size(), reinterpret_cast<LPARAM>(&rec));
      if (!rec.answered) return false;  // the server is going away
      reply = std::move(rec.reply);
    }
    WriteReply(reply);
    return true;
  }

  void WriteReply(const std::string& reply) {
    std::string out;
    out.reserve(reply.size() + 200);
    out += "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: ";
    out += std::to_string(reply.size());
    out += "\r\nContent-Type: text/xml\r\nContent-MD5: ";
    out += TCalcMd5Class::CalcMd5(reply);
    out += "\r\nServer:  ";
    out += kServerProduct;
    out += "\r\n\r\n";
    out += reply;
    conn_.SetWriteTimeout(limits_.IoTimeoutMs);
    conn_.Write(out);
  }

  void SendHelp(const std::string& header, const std::string& url) {
    std::string text =
        "Tarvel XML RPC Server received the following request without a XML RPC command:\r\n\r\n" +
        header + "\r\n\r\nCurrent URL is: " + url +
        "\r\n\r\nFor information about web-service use XML RPC calls system.listMethods\r\n"
        "  system.methodSignature and system.methodHelp\r\nIn web browser use /wsdl in URL";
    std::string out = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: " +
                      std::to_string(text.size()) +
                      "\r\nContent-Type: text/plain\r\nServer: " + std::string(kServerProduct) +
                      "\r\n\r\n" + text;
    conn_.SetWriteTimeout(limits_.IoTimeoutMs);
    conn_.Write(out);
  }

  HWND wnd_;
  TTcpConnection conn_;
  TRpcServerLimits limits_;
  std::string ip_;
  int port_ = 0;
  std::mutex m_;  // guards closing the socket against Abort from another thread
};

// --- the accepting thread ------------------------------------------------------------------

class TRpcServer::TListener : public TThread {
 public:
  TListener(HWND wnd, const std::string& bindAddress, int port, const TRpcServerLimits& limits)
      : wnd_(wnd), socket_(bindAddress, static_cast<std::uint16_t>(port)), limits_(limits) {}
  ~TListener() override { Shutdown(); }

  int Port() const { return socket_.Port(); }

  // Main thread: stops accepting, ends every connection and waits for all
  // threads, serving the requests they are sending meanwhile.
  void Shutdown() {
    Terminate();
    socket_.Interrupt();
    WaitForServingSends(-1);
    std::list<std::unique_ptr<TConnection>> all;
    {
      std::lock_guard<std::mutex> lock(m_);
      all.swap(connections_);
    }
    for (auto& c : all) c->Abort();
    for (auto& c : all) c->WaitForServingSends(-1);
    all.clear();
    socket_.Close();
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      std::optional<TTcpConnection> conn;
      try {
        conn = socket_.Accept(1000);
      } catch (const std::exception& e) {
        // Out of descriptors, say: a pause, so the loop does not spin.
        Diagnostic(std::string("accept failed: ") + e.what());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      Reap();
      if (!conn) continue;
      std::lock_guard<std::mutex> lock(m_);
      if (static_cast<int>(connections_.size()) >= limits_.MaxConnections) {
        Diagnostic(Format("more than %d connections; a new one is closed", limits_.MaxConnections));
        continue;  // conn closes as it goes out of scope
      }
      try {
        connections_.push_back(std::make_unique<TConnection>(wnd_, std::move(*conn), limits_));
        connections_.back()->Resume();
      } catch (const std::exception& e) {
        Diagnostic(std::string("cannot serve a connection: ") + e.what());
      }
    }
  }

 private:
  // Frees the threads of connections that have ended.
  void Reap() {
    std::list<std::unique_ptr<TConnection>> done;
    {
      std::lock_guard<std::mutex> lock(m_);
      for (auto it = connections_.begin(); it != connections_.end();) {
        if ((*it)->Finished()) {
          done.push_back(std::move(*it));
          it = connections_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  HWND wnd_;
  TTcpListener socket_;
  TRpcServerLimits limits_;
  std::mutex m_;
  std::list<std::unique_ptr<TConnection>> connections_;
};

// --- the server -------------------------------------------------------------------------------

TRpcServer::TRpcServer() {
  wnd_ = TMessageWindow([this](TMessage& msg) { WndProc(msg); });
  SendMessage(wnd_.Handle(), WM_RPC_CREATEWINDOW);
}

TRpcServer::~TRpcServer() {
  Stop();
}

void TRpcServer::SetActive(bool active) {
  if (active == active_) return;
  if (active)
    Start();
  else
    Stop();
}

void TRpcServer::SetListenPort(int port) {
  if (port == listenPort_) return;
  bool was = active_;
  Stop();
  listenPort_ = port;
  SetActive(was);
}

int TRpcServer::BoundPort() const {
  return listener_ ? listener_->Port() : 0;
}

void TRpcServer::Start() {
  // A value from the registry or a peer, never cut down to 16 bits in silence.
  if (listenPort_ < 0 || listenPort_ > 65535)
    throw ESocketError("listen", 0, TSocketErrorKind::Other,
                       Format("port %d is outside 0..65535", listenPort_));
  if (EnableIntrospect) RegisterBuiltIns();
  listener_ = std::make_unique<TListener>(wnd_.Handle(), BindAddress, listenPort_, Limits);
  listener_->Resume();
  active_ = true;
}

void TRpcServer::Stop() {
  active_ = false;
  if (!listener_) return;
  listener_->Shutdown();
  listener_.reset();
}

std::vector<std::string> TRpcServer::_ReadMe() const {
  return {std::string("Сервер XML-RPC: методы регистрируются в Methods; каждый вызов"_w),
          std::string("выполняется в главном потоке. Порт - ListenPort, запуск - Active."_w)};
}

void TRpcServer::WndProc(TMessage& msg) {
  if (msg.Msg != WM_RPC_REQUEST) return;
  auto* rec = reinterpret_cast<TRequestRecord*>(msg.LParam);
  rec->reply = HandleRequest(*rec->body, rec->ip, rec->port);
  rec->answered = true;
  msg.Result = 1;
}

std::string TRpcServer::HandleRequest(const std::string& body, const std::string& ip, int port) {
  TRpcStruct caller;
  caller.AddItemString("IP", ip);
  caller.AddItemInteger("Port", port);
  TRpcFunction answer;
  std::string reply;
  try {
    if (OnReceiveXML) OnReceiveXML(body, caller);
    if (TLogFile::Enabled()) TLogFile::Write("xmlrpcdata.txt", MaskSecrets(body));
    try {
      parser_.Parse(body);
      TRpcParamList params = parser_.GetParameters();
      const std::string method = parser_.MethodName();
      bool handled = false;
      if (method == "AsyncResult") {
        if (params.empty())
          answer.SetError(kFaultAsyncTooFew, "Too few parameters in AsyncResult");
        else if (!params[0]->IsString())
          answer.SetError(kFaultAsyncNotString, "First parameter should be async method name");
        else {
          handled = true;
          if (OnAsyncResult) OnAsyncResult(params[0]->GetAsString(), params, answer, caller);
        }
      }
      if (OnBeforeExecute) OnBeforeExecute(method, params, answer, caller, body);
      for (std::size_t i = 0; i < builtIns_.size(); ++i) {
        if (builtIns_[i].Name != method) continue;
        handled = true;
        if (builtIns_[i].Method) builtIns_[i].Method(method, params, answer, caller);
        if (OnAfterExecute) OnAfterExecute(method, params, answer, caller);
      }
      const std::string upper = UpperCase(method);
      // By index: a handler may add entries while the table is walked.
      for (int i = 0; i < Methods.Count(); ++i) {
        TXRMethod& m = Methods.Items(i);
        if (UpperCase(m.MethodName) != upper) continue;
        handled = true;
        if (m.OnExecute) m.OnExecute(method, params, answer, caller);
        if (OnAfterExecute) OnAfterExecute(method, params, answer, caller);
      }
      params.clear();
      if (!handled && answer.GetErrorCode() < 1)
        answer.SetError(kFaultUnknownMethod,
                        "Requested method was not registered on the server: " + method);
      reply = answer.GetResponseXML();
    } catch (const std::exception& e) {
      answer.SetError(kFaultException, e.what());
      reply = answer.GetResponseXML();
    } catch (...) {
      answer.SetError(kFaultException, "Unknown exception");
      reply = answer.GetResponseXML();
    }
    if (OnSendXML) OnSendXML(reply, caller);
  } catch (const std::exception& e) {
    // An event outside the guard failed: the client still gets an answer.
    Diagnostic(std::string("event handler failed: ") + e.what());
    if (reply.empty()) reply = FaultReply(kFaultException, e.what());
  } catch (...) {
    if (reply.empty()) reply = FaultReply(kFaultException, "Unknown exception");
  }
  return reply;
}

void TRpcServer::RegisterBuiltIns() {
  builtIns_.clear();
  builtIns_.push_back({"system.listMethods",
                       [this](const std::string&, TRpcParamList&, TRpcFunction& ret, TRpcStruct&) {
                         auto names = std::make_shared<TRpcArray>();
                         for (const auto& b : builtIns_) names->AddItemString(b.Name);
                         for (int i = 0; i < Methods.Count(); ++i)
                           if (!Methods.Items(i).MethodName.empty())
                             names->AddItemString(Methods.Items(i).MethodName);
                         ret.AddItemArray(names);
                       },
                       "Returns a list  of all methods registered with the server",
                       "array (no params)"});
  builtIns_.push_back(
      {"system.methodHelp",
       [this](const std::string&, TRpcParamList& params, TRpcFunction& ret, TRpcStruct&) {
         if (params.empty()) throw EListError(0);
         const std::string name = Trim(params[0]->GetAsString());
         std::string help;
         for (const auto& b : builtIns_)
           if (b.Name == name) help = b.Help;
         for (int i = 0; i < Methods.Count(); ++i)
           if (Methods.Items(i).MethodName == name) help = Methods.Items(i).HelpString;
         ret.AddItemString(help);
       },
       "Returns any help text supplied for this method", "string (string method_name)"});
  builtIns_.push_back(
      {"system.methodSignature",
       [this](const std::string&, TRpcParamList& params, TRpcFunction& ret, TRpcStruct&) {
         if (params.empty()) throw EListError(0);
         const std::string name = Trim(params[0]->GetAsString());
         auto inner = std::make_shared<TRpcArray>();
         for (const auto& b : builtIns_)
           if (b.Name == name) inner->AddItemString(b.Signature);
         for (int i = 0; i < Methods.Count(); ++i)
           if (Methods.Items(i).MethodName == name)
             inner->AddItemString(Methods.Items(i).Signature);
         auto outer = std::make_shared<TRpcArray>();
         outer->AddItemArray(inner);
         ret.AddItemArray(outer);
       },
       "Returns a array of know signatures for this method",
       "array of arrays (string method_name)"});
}

std::string TRpcServer::GetLocalIP() {
  return platform::LocalHostIPv4();
}

}  // namespace kes::rpc
