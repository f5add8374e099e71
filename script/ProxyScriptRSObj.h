// What a script thread holds in place of a core object. A proxy knows only
// the GUID of the object it stands for; every call through it goes to the main
// thread by the synchronous message 1025 to the thread's hidden window, and
// the main thread finds the object at that moment (in the registry, or
// among the objects without a slot that were answered to scripts while they
// live), so an object destroyed meanwhile simply answers nothing. No object pointer of the
// model is ever used in a script thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Exception.h"
#include "platform/Messages.h"
#include "script/ObjectWithScriptSupport.h"

namespace kes::script {

using platform::Exception;
using platform::UINT;
using platform::WM_USER;

class TAbstractRSObj;
class TScriptThread;
class TCollectProxyObject;

// The script request message: first parameter 0, second the calling proxy.
inline constexpr UINT WM_SCRIPT_REQUEST = WM_USER + 1;

// A marshalled call did not take place (the host detached the thread) or the
// object's member raised an exception in the main thread.
class EScriptCallFailed : public Exception {
 public:
  using Exception::Exception;
};

// The request a proxy hands to the main thread.
struct TStructDataScriptMethod {
  std::string Command;  // "ExecuteScriptCommand", "ScriptCreateDevice", "LogProc", "GetRealObject"
  TASMCodeRunner* Caller = nullptr;
  std::string MemberName;
  TCoreProcArgList* Args = nullptr;
  TCoreProcRetValueList* Results = nullptr;
  TEvRunningScript Event;
  uint8_t Kind = 0;
  std::string Text;
  int32_t Line = 0;
  int32_t Column = 0;
  int32_t Length = 0;

  // Written by the main thread.
  TObjectWithScriptSupport* Found = nullptr;  // the lookup's answer
  bool Failed = false;                        // the member raised an exception
  std::string Failure;                        // its message
};

class TProxyScriptRSObj : public TMainSciptObj {
 public:
  TProxyScriptRSObj(TScriptThread* thread, TCollectProxyObject* collection)
      : thread_(thread), collection_(collection) {}

  std::string GetObjectTypeName() const override { return objectTypeName_; }
  std::string GetCLASSTypeName() const override { return classTypeName_; }

  // Marshalled. A destroyed object answers nothing (Results empty); a call
  // that could not be made, or whose member raised, raises EScriptCallFailed.
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results, const TEvRunningScript& Event) override;
  // Marshalled lookup: the object the proxy stands for, nil when gone. Only
  // an identity to compare: it must not be used outside the main thread.
  TObjectWithScriptSupport* GetRealObject() override;
  void ScriptCreateDevice(TCoreProcArgList& Args, TCoreProcRetValueList& Results) override;
  // Dropped silently when the thread is detached.
  void LogProc(uint8_t Kind, std::string_view Text, int32_t Length, int32_t Column,
               int32_t Line) override;

  // Main thread: binds the proxy to the object (GUID and type names).
  void CopyFrom(TAbstractRSObj* object);
  // Main thread, while the thread is idle: the proxy of a run's context
  // object, which is not in the registry and is reached directly (the run's
  // event record keeps it alive).
  void BindContext(TAbstractRSObj* context);

  const std::string& GUID() const { return guid_; }
  TAbstractRSObj* Context() const { return context_; }
  TScriptThread* Thread() const { return thread_; }
  TCollectProxyObject* Collection() const { return collection_; }
  TStructDataScriptMethod& Request() { return request_; }

 private:
  // Sends the filled request; false when nothing was sent or handled.
  bool Send();

  TScriptThread* thread_;
  std::string guid_;
  std::string objectTypeName_;
  std::string classTypeName_;
  TCollectProxyObject* collection_;
  TStructDataScriptMethod request_;
  TAbstractRSObj* context_ = nullptr;
};

// The proxies of one script thread, owned; freed at the end of every run.
class TCollectProxyObject {
 public:
  explicit TCollectProxyObject(TScriptThread* thread) : thread_(thread) {}
  // A new proxy in the first empty slot (the array grows by 10 when full).
  TProxyScriptRSObj* NewProxy();
  // Main thread: the run's proxy of the object, bound afresh, made on first
  // need. One per object and run, so a script that asks for the same object
  // over and over does not pile up proxies (and sees one identity for it).
  TProxyScriptRSObj* ProxyFor(TAbstractRSObj* object);
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  int CountAssigned() const { return used_; }

 private:
  TScriptThread* thread_;
  std::vector<std::unique_ptr<TProxyScriptRSObj>> items_;
  // Proxies are freed only all at once, so the slots in use are 0..used_-1.
  int used_ = 0;
  std::unordered_map<std::string, TProxyScriptRSObj*> byGuid_;
};

}  // namespace kes::script
