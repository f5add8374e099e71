// TRpcServer: the XML-RPC server component. It speaks HTTP/1.1 itself over
// TCP, one thread per connection, keeps connections open between calls,
// checks the request's Content-MD5 and signs every answer, answers a GET with
// a plain-text help page, and dispatches every call in the thread that
// created the server (the main thread) to the built-in introspection methods
// and to the items of `Methods`.
//
// Threads: create, configure, activate and destroy the server in the main
// thread; that thread must run its message loop, since each request reaches
// it as a sent message (3729) while the connection thread waits. Handlers and
// events (OnReceiveXML, OnBeforeExecute, OnExecute, OnAfterExecute,
// OnAsyncResult, OnSendXML) all run there, one request at a time.
//
// A handler reads ParametersList (owned by the server, valid during the
// call), writes its answer into Return (AddItem..., or SetError for a fault)
// and may read CallerInfoStruct {"IP": string, "Port": integer}. Any
// exception that leaves a handler or event turns the answer into fault 1001
// with the exception's message; what the handler had added is discarded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Messages.h"
#include "xmlrpc/XmlRpcCommon.h"
#include "xmlrpc/XmlRpcParser.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::rpc {

using platform::HWND;
using platform::TMessage;
using platform::TMessageWindow;
using platform::UINT;

// The request handed from a connection thread to the server's window.
inline constexpr UINT WM_RPC_REQUEST = 3729;
// Sent once after construction, only to make the window exist; not handled.
inline constexpr UINT WM_RPC_CREATEWINDOW = 3728;

using TRPCMethod = std::function<void(const std::string& MethodName, TRpcParamList& ParametersList,
                                      TRpcFunction& Return, TRpcStruct& CallerInfoStruct)>;
using TRPCMethodBeforeExecute = std::function<void(
    const std::string& MethodName, TRpcParamList& ParametersList, TRpcFunction& Return,
    TRpcStruct& CallerInfoStruct, const std::string& Request)>;
using TRPCAsyncMethod =
    std::function<void(const std::string& AsyncMethodName, TRpcParamList& ParametersList,
                       TRpcFunction& Return, TRpcStruct& CallerInfoStruct)>;
using TRpcXMLInfo = std::function<void(const std::string& XML, TRpcStruct& CallerInfoStruct)>;

// One entry of the method table.
class TXRMethod {
 public:
  explicit TXRMethod(int index) : index_(index) {}
  std::string MethodName;  // the XML-RPC name; dispatch compares it without regard to case
  std::string Name;        // component-style name, not used in dispatch
  std::string HelpString;
  std::string Signature;
  TRPCMethod OnExecute;  // may stay empty: the entry then only marks the call handled

  int Index() const { return index_; }
  // MethodName, or "MethodName%d" with the index when it is empty.
  std::string DisplayName() const;
  void SetDisplayName(const std::string& name) { MethodName = name; }
  // Copies MethodName only.
  void Assign(const TXRMethod& source) { MethodName = source.MethodName; }
  std::vector<std::string> _ReadMe() const;

 private:
  int index_;
};

class TXRMethods {
 public:
  // Appends a new empty entry; the reference stays valid while the
  // collection lives.
  TXRMethod& Add();
  TXRMethod& Items(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  // Copies the entries of another collection (names, texts and handlers).
  void Assign(const TXRMethods& source);
  void Clear() { items_.clear(); }

 private:
  std::deque<std::unique_ptr<TXRMethod>> items_;
};

// A built-in entry.
struct TRpcMethodHandler {
  std::string Name;
  TRPCMethod Method;
  std::string Help;
  std::string Signature;
};

// Limits the server sets where HTTP sets none; each exists so that one peer
// cannot hold memory or threads without bound.
struct TRpcServerLimits {
  std::size_t MaxHeaderLine = 8 * 1024;        // bytes of one header line
  int MaxHeaderLines = 100;                    // lines of one request header
  std::int64_t MaxContentLength = 64ll << 20;  // bytes of one request body
  int IdleTimeoutMs =
      5 * 60 * 1000;            // a kept-alive connection waits this long for its next request
  int IoTimeoutMs = 30 * 1000;  // one wait for the rest of a request, or to write a reply
  int MaxConnections = 256;     // connections served at once; more are closed at once
};

class TRpcServer {
 public:
  // In the thread that is to dispatch (the main thread).
  TRpcServer();
  ~TRpcServer();
  TRpcServer(const TRpcServer&) = delete;
  TRpcServer& operator=(const TRpcServer&) = delete;

  bool EnableIntrospect = true;
  // The address the listener binds; every local address by default.
  std::string BindAddress = "0.0.0.0";
  bool SSLEnable = false;  // never switched on in this system
  std::string SSLRootCertFile, SSLCertFile, SSLKeyFile, SSLKeyFilePassword;
  TXRMethods Methods;
  TRpcServerLimits Limits;  // read at Start

  TRPCMethodBeforeExecute OnBeforeExecute;
  TRPCMethod OnAfterExecute;
  TRPCAsyncMethod OnAsyncResult;
  TRpcXMLInfo OnReceiveXML;
  TRpcXMLInfo OnSendXML;

  int ListenPort() const { return listenPort_; }
  // A different port stops the server, changes the port and restores the
  // former Active state.
  void SetListenPort(int port);
  bool Active() const { return active_; }
  // True starts listening (ESocketError when the port cannot be opened; the
  // server stays inactive); false stops it and ends its connections.
  void SetActive(bool active);
  // The port listened on while active: ListenPort, or the one the system
  // chose for port 0; 0 while inactive.
  int BoundPort() const;
  void SetMethods(const TXRMethods& methods) { Methods.Assign(methods); }
  const std::vector<TRpcMethodHandler>& BuiltIns() const { return builtIns_; }
  std::vector<std::string> _ReadMe() const;
  HWND Handle() const { return wnd_.Handle(); }

  // The dotted IPv4 text of the local host name's first address; empty on
  // any failure.
  static std::string GetLocalIP();

  class TConnection;  // one served connection (internal)
  class TListener;    // the accepting thread (internal)

 private:
  void Start();
  void Stop();
  void WndProc(TMessage& msg);
  // Main thread: the whole handling of one request body; the reply text.
  std::string HandleRequest(const std::string& body, const std::string& ip, int port);
  void RegisterBuiltIns();

  TMessageWindow wnd_;
  TRpcServerParser parser_;
  std::vector<TRpcMethodHandler> builtIns_;
  std::unique_ptr<TListener> listener_;
  int listenPort_ = 8080;
  bool active_ = false;

  friend class TConnection;
};

}  // namespace kes::rpc
