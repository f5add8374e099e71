// Workplaces and computers: the installation's computers (a collection of
// type 73), the workplace programs on each (a collection of type 71 per
// computer), and the remote workplace protocol through which a script calls
// members of a workplace program or object that lives in another program
// ("OnScriptExecuteRemoteComputers" over XML-RPC, served on the computer
// collection and sent through each computer's client).
//
// A member call on this program's own workplace runs through the main
// window's script functions (IKesScriptInterface). A call on any other
// workplace goes out asynchronously: a placeholder cell (tag 7, 10000 s)
// stands in the script's results, and the answers are appended behind it in
// the main thread under ScriptResultsLock, after which the placeholder is
// released (answer type 8).
//
// Answers are routed by call GUID through the client's per-call handlers, so
// several objects may share one client. A pending call holds its script's
// result list only through a weak handle on its placeholder cell: once the
// script has stopped waiting and cleared its results, a late answer finds
// the cell gone and is dropped, and nothing is written into freed cells.
//
// Ownership: a TCollWorkPlace owns its items and its list of remote objects;
// a computer owns its workplace collection; a workplace owns its remote
// objects and its pending calls. Clients, servers and hosts are not owned.
// Main thread only, like the whole object base.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/AbstractCoreObject.h"
#include "script/CoreCollection.h"
#include "script/OperatorDialogs.h"
#include "script/ScriptInterfaces.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::rpc {
class TRpcServer;
}  // namespace kes::rpc

namespace kes::script {

using rpc::TRpcServer;

class TKestraComputer;
class TKestraWorkPlace;
class TCollRemoteObject;
class TRemoteWorkPlaceObject;
class TCollectProxyObject;

// The workplace kinds (one bit each) and their XML-RPC ports.
inline constexpr int32_t kWorkPlaceShell = 0x0001;
inline constexpr int32_t kWorkPlaceMonitor = 0x0100;
inline constexpr int32_t kWorkPlaceCore = 0x0080;
inline constexpr int32_t kWorkPlaceUnnamed = 0x0200;

// The method of the remote workplace protocol.
inline constexpr std::string_view kRemoteMethod = "OnScriptExecuteRemoteComputers";
// Seconds a script waits on the placeholder of a call that went out; a
// received pending cell is told apart from a placeholder by this value.
inline constexpr int32_t kPlaceholderWaitSeconds = 10000;
// Seconds a script waits for the late answer of another program's pending cell.
inline constexpr int32_t kRemotePendingWaitSeconds = 1500;
// The answer type that releases a placeholder (the machine skips the cell).
inline constexpr uint8_t kReleasedAnswerType = 8;

// The kind name of the program that holds the model ("ЯДРО" in the core):
// set by the first constructor of a collection of type 73, one for the process.
const std::string& LocalKindName();
// Empties it (at the program's end).
void ClearLocalKindName();

// The local address a client reports: its source address when it has one,
// else the first address of the host name (TRpcClient::GetLocalIP).
std::string ClientLocalAddress(const TRpcClient* client);
// The local address a server reports: the one it is bound to, or the first
// address of the host name when it listens on every address.
std::string ServerLocalAddress(const TRpcServer* server);

class TAbstractSystemObjects : public TAbstractCoreObject {
 public:
  explicit TAbstractSystemObjects(int32_t type);

  // The common members first; the class's own members when none answered.
  // Results are not cleared first.
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results, const TEvRunningScript& Event) override;
  // The members of the concrete class; the base answers nothing.
  virtual void ExecuteObjectCommand(std::string_view Name, TCoreProcArgList& Args,
                                    TCoreProcRetValueList& Results, const TEvRunningScript& Event);
  // "НАЗВАНИЕ", "ИНДЕКС", "ИД", "Тег", "ПоместитьВТег", "ТипТега", "GUID";
  // sets Handled when it answered.
  virtual void ExecuteCommonCommand(TASMCodeRunner* Caller, std::string_view Name,
                                    TCoreProcArgList& Args, TCoreProcRetValueList& Results,
                                    const TEvRunningScript& Event);

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  int32_t Number() const { return number_; }
  // Also the index field, so TCoreCollection::FindByIndex finds the object.
  void SetIndex(int32_t number);
  bool Handled() const { return handled_; }

 protected:
  bool handled_ = false;

 private:
  std::string name_;
  int32_t number_ = 0;
};

// A pending call: one request in flight.
struct TPendingCall {
  std::string CallGUID;
  std::string MemberName;  // empty in calls made by SendScriptCommand
  std::string Action;      // "GETENTRY" or "GETSCRIPTCOMMAND"
  // The calling script's results, valid only while Anchor lives (checked
  // under ScriptResultsLock); Anchor is the call's placeholder at Placeholder.
  TCoreProcRetValueList* Results = nullptr;
  std::weak_ptr<TASMDataItem> Anchor;
  int Placeholder = -1;
  TEvRunningScript Event;  // without its context object
  // The arguments, already in their wire form (no object pointer is kept).
  rpc::PRpcArray Args;
  // The calling script thread's proxies, nil for a call made in the main thread.
  TCollectProxyObject* Wrap = nullptr;
};

class TAbstractWorkPlaceObject : public TAbstractSystemObjects {
 public:
  explicit TAbstractWorkPlaceObject(int32_t type);
  ~TAbstractWorkPlaceObject() override;

  // Told, under ScriptResultsLock, when remote results have been appended
  // behind the placeholder at Index; Wrap: see TPendingCall. The base does
  // nothing.
  virtual void ProcessRemoteResults(TCoreProcRetValueList& Results, int Index,
                                    TCollectProxyObject* Wrap);

  // Sends one request of the protocol asynchronously and appends its
  // placeholder to Results; true. Server nil: the sender's port and address
  // are left out. Command may be empty.
  bool SendScriptCommand(TRpcClient* Client, const std::string& Host, const std::string& Action,
                         TRpcServer* Server, const std::string& ObjectGUID,
                         const TEvRunningScript& Event, TCoreProcRetValueList& Results,
                         const TCoreProcArgList& Args, const std::string& Command, int Port);
  // A synchronous "CHECKCONNECTED" (bounded by the client's time limits);
  // any failure gives false.
  static bool CheckConnected(TRpcClient* Client, const std::string& Address, int Port);
  // The answer of one call, in the main thread.
  void AsyncResult(const std::string& CallGUID, const std::string& MethodName,
                   const std::string& Host, const rpc::IRpcResult& Result);

  const std::string& RemoteEntryGUID() const { return remoteEntryGUID_; }

  // The pending list.
  void AddPending(std::unique_ptr<TPendingCall> record);
  int FindPending(const std::string& callGUID) const;
  TPendingCall* PendingAt(int position) const;
  void RemovePending(const std::string& callGUID);
  void ClearPending();
  int PendingCount() const { return static_cast<int>(pending_.size()); }

 protected:
  // The request's GUID; the record is filled by the caller.
  std::string Send(TRpcClient* Client, const std::string& Host, int Port,
                   const rpc::PRpcStruct& request);
  // Appends a new placeholder to a list the caller may write (its own, or
  // one checked under the held ScriptResultsLock) and records it.
  static void AppendPlaceholder(TCoreProcRetValueList& Results, TPendingCall& record);
  // Sends "GETSCRIPTCOMMAND"-style requests with arguments already in wire
  // form; the caller holds ScriptResultsLock when Results is a script's.
  bool SendCommandLocked(TRpcClient* Client, const std::string& Host, const std::string& Action,
                         TRpcServer* Server, const std::string& ObjectGUID,
                         const TEvRunningScript& Event, TCoreProcRetValueList& Results,
                         rpc::PRpcArray Args, const std::string& Command, int Port,
                         TCollectProxyObject* Wrap);

  std::string remoteEntryGUID_;

 private:
  std::vector<std::unique_ptr<TPendingCall>> pending_;
  // Handlers of calls in flight hold it weakly: an object freed before its
  // answer came is never reached.
  std::shared_ptr<TAbstractWorkPlaceObject*> life_;
};

class TKestraWorkPlace : public TAbstractWorkPlaceObject {
 public:
  explicit TKestraWorkPlace(TKestraComputer* computer);
  ~TKestraWorkPlace() override;

  void ObservedDestroyed(TAbstractRSObj* Object) override;
  void ExecuteObjectCommand(std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results, const TEvRunningScript& Event) override;
  void ProcessRemoteResults(TCoreProcRetValueList& Results, int Index,
                            TCollectProxyObject* Wrap) override;

  // Name and port from the kind table, tested in table order.
  void SetKind(int32_t kind);
  // The workplace has a computer, the kind name is not empty and is this
  // workplace's, and the computer is this machine: "127.0.0.1" or the
  // address its client reports.
  bool IsLocal(std::string_view kindName) const;
  // This very program: local and of the local kind.
  bool IsOwn() const;
  // A member call on another program's workplace: GETENTRY, then
  // GETSCRIPTCOMMAND; false (nothing sent) when the call would reach this
  // program itself.
  bool RemoteScriptCall(std::string_view Name, TCoreProcArgList& Args,
                        const TEvRunningScript& Event, TCoreProcRetValueList& Results);

  int32_t Kind() const { return kind_; }
  int32_t Port() const { return port_; }
  TKestraComputer* Computer() const { return computer_; }
  TCollRemoteObject& RemoteObjects() { return *remoteObjects_; }

 private:
  int32_t kind_ = 0;
  int32_t port_ = 0;
  TKestraComputer* computer_;
  std::unique_ptr<TCollRemoteObject> remoteObjects_;
};

class TCollWorkPlace;

class TKestraComputer : public TAbstractSystemObjects {
 public:
  explicit TKestraComputer(IKesScriptInterface* host);
  ~TKestraComputer() override;

  void ObservedDestroyed(TAbstractRSObj* Object) override;
  // "СетевойАдрес", "РабочиеМеста".
  void ExecuteObjectCommand(std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results, const TEvRunningScript& Event) override;

  void SetRpcClient(TRpcClient* client) { client_ = client; }
  void SetNetAddress(std::string address) { netAddress_ = std::move(address); }
  // Rebuilds the workplace list (the old workplaces are freed).
  void SetWorkPlaceMask(int32_t mask);

  TRpcClient* RpcClient() const { return client_; }
  const std::string& NetAddress() const { return netAddress_; }
  int32_t WorkPlaceMask() const { return mask_; }
  IKesScriptInterface* Host() const { return host_; }
  TCollWorkPlace& WorkPlaces() { return *workPlaces_; }

 private:
  int32_t mask_ = 0;
  std::string netAddress_;
  TRpcClient* client_ = nullptr;
  IKesScriptInterface* host_;
  std::unique_ptr<TCollWorkPlace> workPlaces_;
};

class TCollWorkPlace : public TCoreCollection {
 public:
  // Type 73: the computers (and `name` becomes the local kind name); type
  // 71: the workplaces of one computer.
  TCollWorkPlace(int32_t type, std::string name, IKesScriptInterface* host);
  ~TCollWorkPlace() override;

  // The collection members only (not those of every object); then
  // ExecuteExtraCommand. A lookup number outside 32 bits raises ERangeError.
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results, const TEvRunningScript& Event) override;
  virtual void ExecuteExtraCommand(std::string_view Name, TCoreProcArgList& Args,
                                   TCoreProcRetValueList& Results, const TEvRunningScript& Event);
  // Frees every item first.
  void Clear() override;

  // The name of the row whose bit equals `kind`; empty otherwise.
  static std::string KindName(int32_t kind);
  // The dotted IPv4 text of the host name's first address; 0, or -1 with an
  // empty text.
  static int GetLocalAddress(std::string& address);

  TKestraWorkPlace* AddWorkPlace(TKestraComputer* computer);
  TKestraComputer* FindOrAddComputer(int32_t id);
  // Registers "OnScriptExecuteRemoteComputers" on the server (once).
  void SetRpcServer(TRpcServer* server);
  TKestraWorkPlace* GetLocalWorkPlace() const;
  TKestraComputer* GetComputerByAddress(const std::string& address) const;

  // Lookups: the first match, nil when none or in the wrong collection type.
  TKestraComputer* FindComputerByAddress(std::string_view address) const;                // 73
  // The computer whose network address is the same address as a peer's
  // (any text form of it: "::ffff:10.0.0.5" is 10.0.0.5); for the checks of
  // who calls, not for scripts.
  TKestraComputer* FindComputerByPeer(std::string_view peerIp) const;  // 73
  TKestraWorkPlace* FindByKindAndAddress(int32_t kind, std::string_view address) const;  // 73
  TKestraWorkPlace* FindByNameAndAddress(std::string_view name, std::string_view address) const;
  TKestraWorkPlace* FindByKindAndIndex(int32_t kind, int32_t number) const;           // 73
  TKestraWorkPlace* FindByNameAndIndex(std::string_view name, int32_t number) const;  // 73
  TKestraWorkPlace* FindByPort(int32_t port) const;                                   // 71
  TKestraWorkPlace* FindByKind(int32_t kind) const;                                   // 71
  TKestraWorkPlace* FindByName(std::string_view name) const;                          // 71

  // Who may run members of this program's objects from another program;
  // process-wide, set by the core's client services (nullptr: loopback and
  // the computers of the list only).
  static void SetCallerCheck(IRemoteCallerCheck* check);

  // Serves one request of the protocol; never a fault.
  void OnScriptExecuteRemoteComputers(const std::string& MethodName,
                                      rpc::TRpcParamList& ParametersList, rpc::TRpcFunction& Return,
                                      rpc::TRpcStruct& CallerInfoStruct);

  const std::string& Name() const { return name_; }
  IKesScriptInterface* Host() const { return host_; }
  TRpcServer* RpcServer() const { return server_; }
  TCollRemoteObject& RemoteObjects() { return *remoteObjects_; }

 private:
  TKestraComputer* FirstComputerWhere(std::string_view address, const int32_t* number) const;
  // The answer struct of a served request; nil: no value.
  rpc::PRpcStruct Serve(rpc::TRpcParamList& ParametersList, rpc::TRpcStruct& CallerInfoStruct);

  TRpcServer* server_ = nullptr;
  IKesScriptInterface* host_;
  std::string name_;
  std::unique_ptr<TCollRemoteObject> remoteObjects_;
  std::shared_ptr<TCollWorkPlace*> life_;
};

// A stand-in for an object of another program, known by its GUID there.
class TRemoteWorkPlaceObject : public TAbstractWorkPlaceObject {
 public:
  TRemoteWorkPlaceObject();
  ~TRemoteWorkPlaceObject() override;

  // Forgets its workplace when that dies.
  void ObservedDestroyed(TAbstractRSObj* Object) override;
  // Every member, the common ones included, goes to the other program.
  void ExecuteCommonCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results, const TEvRunningScript& Event) override;
  // Its workplace's.
  void ProcessRemoteResults(TCoreProcRetValueList& Results, int Index,
                            TCollectProxyObject* Wrap) override;

  void SetRemoteGUID(std::string guid) { remoteGUID_ = std::move(guid); }
  void SetWorkPlace(TKestraWorkPlace* workplace);
  void SetKind(int32_t kind) { kind_ = kind; }
  // The cell a late answer fills (not owned; a cell already gone is dropped).
  void SetResultCell(const TASMDataItemPtr& cell) { resultCell_ = cell; }
  // Answers the result cell, when it is still waited on, from the received
  // cell: the answer fields, then the type, then done.
  void SetResult(const TASMDataItem& received);

  const std::string& RemoteGUID() const { return remoteGUID_; }
  TASMDataItemPtr ResultCell() const { return resultCell_.lock(); }
  TKestraWorkPlace* WorkPlace() const { return workplace_; }
  int32_t Kind() const { return kind_; }

 private:
  std::string remoteGUID_;
  TKestraWorkPlace* workplace_ = nullptr;
  int32_t kind_ = 0;
  std::weak_ptr<TASMDataItem> resultCell_;
};

// An owning list of proxies, keyed by remote GUID.
class TCollRemoteObject : public TCoreCollection {
 public:
  TCollRemoteObject() = default;
  ~TCollRemoteObject() override;
  void Clear() override;

  TRemoteWorkPlaceObject* FindByRemoteGUID(std::string_view guid) const;
  TRemoteWorkPlaceObject* FindOrAdd(const std::string& guid, TKestraWorkPlace* workplace);
};

// The seam of the operator dialogs: a question opened for a remote caller
// gets a proxy whose GUID its pending cell carries (in the cell's text), and
// its answer goes back as "GETRETURNPARAMFROMOPERATIONINPUT" through the
// client of event word 15 to the address and port of words 12 and 13.
class TRemoteAnswerSender : public IRemoteAnswer {
 public:
  ~TRemoteAnswerSender() override;
  void PrepareRemote(int id, const TEvRunningScript& event, const TASMDataItemPtr& cell) override;
  void SendAnswerToRemote(int id, const TEvRunningScript& event,
                          const TASMDataItemPtr& cell) override;
  int OpenCount() const { return static_cast<int>(proxies_.size()); }

 private:
  std::map<int, std::unique_ptr<TRemoteWorkPlaceObject>> proxies_;
};

// The wire form of cells (the cell structs of the protocol). Numbers travel
// as their low 32 bits; a received int is sign-extended. A cell struct
// without "ScriptArgItemType", or with a value of the wrong shape, raises.
rpc::PRpcStruct CellToWire(const TASMDataItem& cell);
TASMDataItem CellFromWire(const rpc::TRpcStruct& wire);
// {"ScriptArgListItem": cell} per cell, and back (elements of another shape
// are skipped).
rpc::PRpcArray CellsToWire(const TASMDataList& cells);
void CellsFromWire(const rpc::TRpcArray& wire, TASMDataList& into);

}  // namespace kes::script
