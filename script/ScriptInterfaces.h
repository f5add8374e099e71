// What the object base and the script host need from the folders above them.
// The main window implements IMainSciptObjFromForm and IKesScriptInterface,
// the script host implements IScriptHost; they are declared here so that the
// higher folders implement them without an include upward. Every operation
// runs in the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/AsmDataItem.h"
#include "script/EvRunningScript.h"

namespace kes::rpc {
class TRpcClient;
}  // namespace kes::rpc

namespace kes::script {

using rpc::TRpcClient;

class TCollWorkPlace;

// The script host as the objects see it: every object remembers the host
// that existed when it was made and starts its event scripts through it.
class IScriptHost {
 public:
  virtual ~IScriptHost() = default;
  // Starts the script on a free script thread, or queues it.
  virtual void RunScript(const RScriptInfo& Info, const TEvRunningScript& Event) = 0;
};

// One line of the main window's script message list.
struct TScriptLogItem {
  std::string Caption;
  int ImageIndex = 0;
  std::vector<std::string> SubItems;
};

// The main window's script services for the host.
class IMainSciptObjFromForm {
 public:
  virtual ~IMainSciptObjFromForm() = default;
  // "СОЗДАТЬОБЪЕКТ": appends one result cell (an object of the main window
  // chosen by the name in argument 0, or an empty cell); an unknown name
  // appends nothing.
  virtual void CreateScriptObject(TCoreProcArgList& Args, TCoreProcRetValueList& Results) = 0;
  // Adds an item to the script message list and answers it; the item stays
  // valid until the list is cleared.
  virtual TScriptLogItem* AddScriptLogItem() = 0;
  virtual int ScriptLogCount() = 0;
  virtual void ClearScriptLog() = 0;
};

// Who may call the remote workplace method of this program: the core's
// caller policy, which the client services implement.
class IRemoteCallerCheck {
 public:
  virtual ~IRemoteCallerCheck() = default;
  // Empty when a request from `ip` may be served; otherwise why not.
  virtual std::string RemoteCallerRefusal(std::string_view ip) = 0;
};

// The main window's services for the workplace objects.
class IKesScriptInterface {
 public:
  virtual ~IKesScriptInterface() = default;
  // The script functions of the core; a name nobody knows appends nothing.
  virtual void ExecuteScriptFunction(std::string_view Name, TCoreProcArgList& Args,
                                     TCoreProcRetValueList& Results) = 0;
  // Copies the record into the main window's current script event record.
  virtual void SetScriptEventContext(const TEvRunningScript& Event) = 0;
  // Zeroes that record.
  virtual void ClearScriptEventContext() = 0;
  // The computer collection; nil before the main window made it.
  virtual TCollWorkPlace* GetComputers() = 0;
  // The listening port of the main window's XML-RPC server; 0 when there is none.
  virtual int GetRpcListenPort() = 0;
  virtual TRpcClient* GetRpcClient() = 0;
};

}  // namespace kes::script
