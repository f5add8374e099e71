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

bool TProxyScriptRSObj::Send() {
  const HWND window = FThread ? FThread->Window() : 0;
  if (!window) return false;
  return SendMessage(window, WM_SCRIPT_REQUEST, 0, reinterpret_cast<LPARAM>(this)) != 0;
}

void TProxyScriptRSObj::ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name,
                                             TCoreProcArgList& Args, TCoreProcRetValueList& Results,
                                             const TEvRunningScript& Event) {
  ClearResults(Results);
  FRequest = TStructDataScriptMethod();
  FRequest.Command = "ExecuteScriptCommand";
  FRequest.Caller = Caller;
  FRequest.MemberName = std::string(Name);
  FRequest.Args = &Args;
  FRequest.Results = &Results;
  FRequest.Event = Event;
  const bool sent = Send();
  FRequest.Event = TEvRunningScript();  // holds no context between calls
  if (!sent) throw EScriptCallFailed(DroppedCall());
  if (FRequest.Failed) throw EScriptCallFailed(FRequest.Failure);
}

TObjectWithScriptSupport* TProxyScriptRSObj::GetRealObject() {
  FRequest = TStructDataScriptMethod();
  FRequest.Command = "GetRealObject";
  if (!Send()) return nullptr;
  return FRequest.Found;
}

void TProxyScriptRSObj::ScriptCreateDevice(TCoreProcArgList& Args, TCoreProcRetValueList& Results) {
  ClearResults(Results);
  FRequest = TStructDataScriptMethod();
  FRequest.Command = "ScriptCreateDevice";
  FRequest.Args = &Args;
  FRequest.Results = &Results;
  if (!Send()) throw EScriptCallFailed(DroppedCall());
  if (FRequest.Failed) throw EScriptCallFailed(FRequest.Failure);
}

void TProxyScriptRSObj::LogProc(uint8_t Kind, std::string_view Text, int32_t Length, int32_t Column,
                                int32_t Line) {
  FRequest = TStructDataScriptMethod();
  FRequest.Command = "LogProc";
  FRequest.Kind = Kind;
  FRequest.Text = std::string(Text.substr(0, kMaxLogTextBytes));
  FRequest.Length = Length;
  FRequest.Column = Column;
  FRequest.Line = Line;
  Send();
}

void TProxyScriptRSObj::CopyFrom(TAbstractRSObj* object) {
  FContext = nullptr;
  if (!object) {
    FGUID.clear();
    FObjectTypeName.clear();
    FClassTypeName.clear();
    return;
  }
  FGUID = object->GUID();
  FObjectTypeName = object->GetObjectTypeName();
  FClassTypeName = object->GetCLASSTypeName();
}

void TProxyScriptRSObj::BindContext(TAbstractRSObj* context) {
  CopyFrom(context);
  FGUID.clear();  // reached directly, never through the registry
  FContext = context;
}

TProxyScriptRSObj* TCollectProxyObject::NewProxy() {
  const size_t slot = static_cast<size_t>(FUsed);
  if (slot == FItems.size()) FItems.resize(FItems.size() + 10);
  FItems[slot] = std::make_unique<TProxyScriptRSObj>(FThread, this);
  ++FUsed;
  return FItems[slot].get();
}

TProxyScriptRSObj* TCollectProxyObject::ProxyFor(TAbstractRSObj* object) {
  // An object without a GUID cannot be told from another one: a proxy each time.
  TProxyScriptRSObj* made = nullptr;
  TProxyScriptRSObj*& proxy = object->GUID().empty() ? made : FByGuid[object->GUID()];
  if (!proxy) proxy = NewProxy();
  proxy->CopyFrom(object);
  return proxy;
}

void TCollectProxyObject::Clear() {
  FByGuid.clear();
  FItems.clear();
  FUsed = 0;
}

}  // namespace kes::script
