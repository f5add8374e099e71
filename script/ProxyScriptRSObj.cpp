// A script thread's proxies: each call marshalled to the main thread by one
// synchronous message, and the thread's collection of proxies.
#include "script/ProxyScriptRSObj.h"

#include "platform/Text.h"
#include "script/AbstractRSObj.h"
#include "script/AsmCodeRunner.h"
#include "script/ScriptHost.h"

namespace kes::script {

using platform::HWND;
using platform::LPARAM;
using platform::SendMessage;

namespace {
std::string_view DroppedCall() {
  return "Вызов объекта не выполнен: сценарий отключён от ядра"_w;
}

// Under the results lock: the main thread may append late answers to a list.
void ClearResults(TCoreProcRetValueList& Results) {
  std::lock_guard<std::mutex> lock(ScriptResultsLock());
  Results.Clear();
}
}  // namespace

// Passes this proxy itself as the message parameter, so the main thread reads and fills request_
// in place. SendMessage returns only when the main thread is done with it, which is what keeps the
// raw Args, Results and Caller pointers inside valid. A missing thread or window gives false and
// nothing is sent.
bool TProxyScriptRSObj::Send() {
  const HWND window = thread_ ? thread_->Window() : 0;
  if (!window) return false;
  return SendMessage(window, WM_SCRIPT_REQUEST, 0, reinterpret_cast<LPARAM>(this)) != 0;
}

void TProxyScriptRSObj::ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name,
                                             TCoreProcArgList& Args, TCoreProcRetValueList& Results,
                                             const TEvRunningScript& Event) {
  ClearResults(Results);
  // A fresh request, so that Failed, Failure or Found of an earlier call cannot be taken for this
  // one's outcome.
  request_ = TStructDataScriptMethod();
  request_.Command = "ExecuteScriptCommand";
  request_.Caller = Caller;
  request_.MemberName = std::string(Name);
  request_.Args = &Args;
  request_.Results = &Results;
  request_.Event = Event;
  const bool sent = Send();
  request_.Event = TEvRunningScript();  // holds no context between calls
  if (!sent) throw EScriptCallFailed(DroppedCall());
  if (request_.Failed) throw EScriptCallFailed(request_.Failure);
}

// Answers nil both when the object is gone and when nothing was sent. Unlike the two calls that
// bring results, it raises nothing.
TObjectWithScriptSupport* TProxyScriptRSObj::GetRealObject() {
  request_ = TStructDataScriptMethod();
  request_.Command = "GetRealObject";
  if (!Send()) return nullptr;
  return request_.Found;
}

void TProxyScriptRSObj::ScriptCreateDevice(TCoreProcArgList& Args, TCoreProcRetValueList& Results) {
  ClearResults(Results);
  request_ = TStructDataScriptMethod();
  request_.Command = "ScriptCreateDevice";
  request_.Args = &Args;
  request_.Results = &Results;
  if (!Send()) throw EScriptCallFailed(DroppedCall());
  if (request_.Failed) throw EScriptCallFailed(request_.Failure);
}

void TProxyScriptRSObj::LogProc(uint8_t Kind, std::string_view Text, int32_t Length, int32_t Column,
                                int32_t Line) {
  request_ = TStructDataScriptMethod();
  request_.Command = "LogProc";
  request_.Kind = Kind;
  request_.Text = std::string(Text.substr(0, kMaxLogTextBytes));
  request_.Length = Length;
  request_.Column = Column;
  request_.Line = Line;
  Send();
}

// context_ goes first, so a proxy bound to a run's context and then rebound here is no longer
// reached directly. With nil the proxy keeps no identity at all.
void TProxyScriptRSObj::CopyFrom(TAbstractRSObj* object) {
  context_ = nullptr;
  if (!object) {
    guid_.clear();
    objectTypeName_.clear();
    classTypeName_.clear();
    return;
  }
  guid_ = object->GUID();
  objectTypeName_ = object->GetObjectTypeName();
  classTypeName_ = object->GetCLASSTypeName();
}

void TProxyScriptRSObj::BindContext(TAbstractRSObj* context) {
  CopyFrom(context);
  // Must follow CopyFrom, which sets the GUID and clears context_. Only the two type names are
  // kept from the copy.
  guid_.clear();  // reached directly, never through the registry
  context_ = context;
}

TProxyScriptRSObj* TCollectProxyObject::NewProxy() {
  const size_t slot = static_cast<size_t>(used_);
  // With 10 slots and 10 in use the array grows to 20 and the new proxy takes slot 10. Growing
  // moves the owning pointers, not the proxies, so addresses already handed out stay good.
  if (slot == items_.size()) items_.resize(items_.size() + 10);
  items_[slot] = std::make_unique<TProxyScriptRSObj>(thread_, this);
  ++used_;
  return items_[slot].get();
}

TProxyScriptRSObj* TCollectProxyObject::ProxyFor(TAbstractRSObj* object) {
  // An object without a GUID cannot be told from another one: a proxy each time.
  TProxyScriptRSObj* made = nullptr;
  // A reference to the map's own entry, nil on first use, so storing the new proxy in it also
  // records it. The object must not be nil.
  TProxyScriptRSObj*& proxy = object->GUID().empty() ? made : byGuid_[object->GUID()];
  if (!proxy) proxy = NewProxy();
  proxy->CopyFrom(object);
  return proxy;
}

void TCollectProxyObject::Clear() {
  // The map holds bare pointers into items_, so both are emptied together. Pointers handed out
  // earlier are dead after this.
  byGuid_.clear();
  items_.clear();
  used_ = 0;
}

}  // namespace kes::script
