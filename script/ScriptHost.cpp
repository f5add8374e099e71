// The script host: the pool of script threads, the job queue and its timer, and
// the main thread's handling of what a script thread sends it.
#include "script/ScriptHost.h"

#include <chrono>
#include <unordered_map>

#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/AbstractRSObj.h"
#include "script/AsmCodeRunner.h"
#include "script/CollectMainObject.h"

namespace kes::script {

using platform::Format;
using platform::HWND;
using platform::KillTimer;
using platform::LPARAM;
using platform::SendMessage;
using platform::SetTimer;
using platform::TMessage;
using platform::WM_TIMER;

namespace {

constexpr std::uintptr_t kDispatchTimer = 1;

// Objects answered to scripts that have no registry slot (an event
// description, say), by GUID while they live: observed, so one that dies
// leaves at once and its proxies answer nothing. Main thread only.
class TLooseObjects : public TAbstractRSObj {
 public:
  TLooseObjects() : TAbstractRSObj(BareTag{}) {}
  ~TLooseObjects() override {
    for (auto& [guid, object] : byGuid_) object->RemoveObserver(this);
  }
  void ObservedDestroyed(TAbstractRSObj* Object) override {
    // By value: the object may have changed its GUID since it was kept.
    std::erase_if(byGuid_, [Object](const auto& entry) { return entry.second == Object; });
  }
  void Keep(TAbstractRSObj* object) {
    if (object->GUID().empty()) return;
    auto [at, added] = byGuid_.try_emplace(object->GUID(), object);
    if (!added && at->second != object) {
      at->second->RemoveObserver(this);
      at->second = object;
      added = true;
    }
    if (added) object->AddObserver(this);
  }
  TAbstractRSObj* Find(const std::string& guid) const {
    auto at = byGuid_.find(guid);
    return at != byGuid_.end() && at->second->GUID() == guid ? at->second : nullptr;
  }

 private:
  std::unordered_map<std::string, TAbstractRSObj*> byGuid_;
};

TLooseObjects& LooseObjects() {
  static TLooseObjects objects;
  return objects;
}

// The object a proxy stands for, found now in the main thread; nil when gone.
TAbstractRSObj* Resolve(const TProxyScriptRSObj& proxy) {
  if (proxy.Context()) return proxy.Context();
  if (proxy.GUID().empty()) return nullptr;
  TCollectMainObject* registry = MainObjectRegistry();
  TAbstractRSObj* found = registry ? registry->FindByGUID(proxy.GUID()) : nullptr;
  return found ? found : LooseObjects().Find(proxy.GUID());
}

// Object arguments travel as the script's proxies and become the objects
// they stand for only here, at the moment of the call; a proxy whose object
// is gone becomes an empty value.
void ResolveArguments(TCoreProcArgList* args) {
  if (!args) return;
  for (const auto& cell : *args) {
    if (cell->Tag != dtObject || !cell->Object) continue;
    auto* proxy = dynamic_cast<TProxyScriptRSObj*>(cell->Object);
    if (!proxy) continue;
    TAbstractRSObj* object = Resolve(*proxy);
    if (object) {
      cell->Object = object;
    } else {
      cell->Object = nullptr;
      cell->Tag = dtEmpty;
    }
  }
}

// Every object answered to a script is seen there as the calling thread's
// proxy of it.
void WrapResults(TProxyScriptRSObj& caller, TCoreProcRetValueList* results) {
  if (!results) return;
  for (const auto& cell : *results) {
    if (cell->Tag != dtObject || !cell->Object) continue;
    auto* object = dynamic_cast<TAbstractRSObj*>(cell->Object);
    if (!object) continue;
    TCollectMainObject* registry = MainObjectRegistry();
    if (!registry || registry->FindByGUID(object->GUID()) != object) LooseObjects().Keep(object);
    cell->Object = caller.Collection()->ProxyFor(object);
  }
}

TProxyScriptRSObj* gServedRequest = nullptr;

// Marks the proxy as served for the length of one call (nested calls nest).
class TServedScope {
 public:
  explicit TServedScope(TProxyScriptRSObj* proxy) : previous_(gServedRequest) {
    gServedRequest = proxy;
  }
  ~TServedScope() { gServedRequest = previous_; }
  TServedScope(const TServedScope&) = delete;
  TServedScope& operator=(const TServedScope&) = delete;

 private:
  TProxyScriptRSObj* previous_;
};

}  // namespace

TProxyScriptRSObj* ServedScriptRequest() {
  return gServedRequest;
}

void TCollectScriptes::Delete(int position) {
  if (position < 0 || position >= Count()) return;
  jobs_.erase(jobs_.begin() + position);
}

// --- TScriptThread -------------------------------------------------------------

TScriptThread::TScriptThread(int index, TScriptRunProc run)
    : index_(index), run_(std::move(run)), proxies_(this) {}

TScriptThread::~TScriptThread() {
  Stop();
  WaitFor();
}

TScriptThread* TScriptThread::Current() {
  return dynamic_cast<TScriptThread*>(IScriptRun::Current());
}

void TScriptThread::Stop() {
  // Under the lock, so a thread about to wait cannot miss it.
  std::lock_guard<std::mutex> lock(lock_);
  Terminate();
  SetStopRequested();
  wake_.notify_all();
}

bool TScriptThread::Pause(uint64_t ms) {
  std::unique_lock<std::mutex> lock(lock_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return StopRequested(); });
  return !StopRequested();
}

TObjectWithScriptSupport* TScriptThread::ArgumentObject(TObjectWithScriptSupport* value) {
  return dynamic_cast<TProxyScriptRSObj*>(value) ? value : value->GetRealObject();
}

bool TScriptThread::StartJob(const TDataScriptInfo& job) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!idle_.load(std::memory_order_acquire) || hasJob_ || StopRequested()) return false;
  job_ = job;
  hasJob_ = true;
  idle_.store(false, std::memory_order_release);
  // Bound here, in the main thread, where the context object may be asked
  // its type names; the thread is idle and touches no proxy now.
  contextProxy_ = nullptr;
  if (job_.Event.Context) {
    contextProxy_ = proxies_.NewProxy();
    contextProxy_->BindContext(job_.Event.Context.get());
  }
  wake_.notify_all();
  return true;
}

void TScriptThread::Execute() {
  const TScriptRunScope run(this);
  for (;;) {
    TDataScriptInfo job;
    {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock, [this] { return hasJob_ || StopRequested(); });
      if (!hasJob_) break;
      job = std::move(job_);
      job_ = TDataScriptInfo();
      hasJob_ = false;
    }
    try {
      TProxyScriptRSObj* device = proxies_.NewProxy();
      if (run_) run_(job.Info, device, job.Event, job.Event.EventNumber);
    } catch (...) {
      // A run that fails must not take its thread with it.
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      contextProxy_ = nullptr;
      proxies_.Clear();
    }
    ReleaseContext(job.Event);
    {
      std::lock_guard<std::mutex> lock(lock_);
      idle_.store(true, std::memory_order_release);
    }
  }
  TEvRunningScript unstarted;
  {
    std::lock_guard<std::mutex> lock(lock_);
    contextProxy_ = nullptr;
    proxies_.Clear();
    unstarted = std::move(job_.Event);
  }
  ReleaseContext(unstarted);
}

void TScriptThread::ReleaseContext(TEvRunningScript& event) {
  if (!event.Context) return;
  // The last reference may be this one; the object dies where it lives.
  TProxyScriptRSObj carrier(this, nullptr);
  carrier.Request().Command = "ReleaseContext";
  carrier.Request().Event.Context = std::move(event.Context);
  event = TEvRunningScript();
  const HWND window = Window();
  if (window) SendMessage(window, WM_SCRIPT_REQUEST, 0, reinterpret_cast<LPARAM>(&carrier));
  // Not taken (detached at shutdown): never dropped here, where the object
  // would die outside its thread while the main thread goes on.
  if (carrier.Request().Event.Context) {
    std::lock_guard<std::mutex> lock(lock_);
    parkedContexts_.push_back(std::move(carrier.Request().Event.Context));
  }
}

// --- TThreadWinControl ---------------------------------------------------------

TThreadWinControl::TThreadWinControl(TScriptObject* host, IMainSciptObjFromForm* form)
    : host_(host), form_(form), window_([this](TMessage& m) { HandleScriptRequest(m); }) {}

void TThreadWinControl::HandleScriptRequest(TMessage& message) {
  if (message.Msg != WM_SCRIPT_REQUEST || !message.LParam) return;
  auto& proxy = *reinterpret_cast<TProxyScriptRSObj*>(message.LParam);
  TStructDataScriptMethod& r = proxy.Request();
  message.Result = 1;
  try {
    if (r.Command == "ExecuteScriptCommand") {
      TAbstractRSObj* target = Resolve(proxy);
      if (!target) return;  // gone: the call answers nothing
      ResolveArguments(r.Args);
      const TServedScope served(&proxy);
      target->ExecuteScriptCommand(r.Caller, r.MemberName, *r.Args, *r.Results, r.Event);
      WrapResults(proxy, r.Results);
    } else if (r.Command == "ScriptCreateDevice") {
      ResolveArguments(r.Args);
      if (form_) form_->CreateScriptObject(*r.Args, *r.Results);
      WrapResults(proxy, r.Results);
    } else if (r.Command == "LogProc") {
      if (!form_) return;
      if (form_->ScriptLogCount() > TScriptObject::kMaxLogItems) form_->ClearScriptLog();
      TScriptLogItem* item = form_->AddScriptLogItem();
      if (!item) return;
      item->Caption = r.Text;
      item->ImageIndex = r.Kind;
      item->SubItems.push_back(Format("%d, %d (%d)", r.Line, r.Column, r.Length));
    } else if (r.Command == "GetRealObject") {
      r.Found = Resolve(proxy);
    } else if (r.Command == "ReleaseContext") {
      r.Event.Context.reset();
    }
  } catch (const std::exception& e) {
    r.Failed = true;
    r.Failure = e.what();
  } catch (...) {
    r.Failed = true;
  }
}

// --- TScriptObject -------------------------------------------------------------

TScriptObject::TScriptObject(IMainSciptObjFromForm* form, TScriptRunProc run,
                             TScriptHostOptions options)
    : form_(form), options_(options), timerWindow_([this](TMessage& m) {
        if (m.Msg == WM_TIMER && m.WParam == kDispatchTimer) TimerTick();
      }) {
  for (int i = 0; i < kThreads; ++i)
    windows_.push_back(std::make_unique<TThreadWinControl>(this, form));
  for (int i = 0; i < kThreads; ++i) {
    auto thread = std::make_unique<TScriptThread>(
        i, run ? run
               : [](const RScriptInfo& info, TMainSciptObj* device, const TEvRunningScript& event,
                    int32_t number) { TASMCodeRunner::RunScript(info, device, event, number); });
    thread->SetWindow(windows_[i]->Handle());
    thread->Resume();
    threads_.push_back(std::move(thread));
  }
}

TScriptObject::~TScriptObject() {
  DisableTimer();
  timerWindow_.Reset();
  for (auto& t : threads_) {
    t->Detach();
    t->Stop();
  }
  // Sends already waiting for these windows return at once.
  for (auto& w : windows_) w->Destroy();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.ShutdownWaitMs);
  for (auto& t : threads_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    t->WaitForServingSends(left.count() > 0 ? static_cast<int>(left.count()) : 0);
  }
  for (auto& t : threads_) {
    // A script stuck where no stop request reaches it keeps its thread; the
    // thread is left to end on its own (it no longer touches the host).
    if (!t->Finished()) t.release();
  }
  threads_.clear();
  windows_.clear();
  queue_.Clear();
}

void TScriptObject::RunScript(const RScriptInfo& Info, const TEvRunningScript& Event) {
  TDataScriptInfo job{Info, Event};
  // A new job never overtakes queued ones.
  if (queue_.Count() > 0 || !StartOnFreeThread(job)) Enqueue(job);
}

bool TScriptObject::StartOnFreeThread(const TDataScriptInfo& job) {
  for (auto& t : threads_)
    if (t->StartJob(job)) return true;
  return false;
}

void TScriptObject::Enqueue(const TDataScriptInfo& job) {
  if (queue_.Count() >= options_.MaxQueuedJobs) {
    // Refused, and said so in the script log rather than dropped in silence.
    if (form_) {
      TScriptLogItem* item = form_->AddScriptLogItem();
      if (item) {
        item->Caption = Format("[%s] ", job.Info.Name.c_str()) +
                        std::string("Очередь сценариев переполнена, сценарий не запущен"_w);
        item->ImageIndex = 2;
        item->SubItems.push_back("0, 0 (0)");
      }
    }
    return;
  }
  queue_.Add(job);
  EnableTimer();
}

void TScriptObject::TimerTick() {
  while (queue_.Count() > 0) {
    if (!StartOnFreeThread(queue_.Get(0))) break;
    queue_.Delete(0);
  }
  if (queue_.Count() == 0) DisableTimer();
}

void TScriptObject::EnableTimer() {
  if (timerEnabled_) return;
  timerEnabled_ = true;
  if (options_.TimerMs) SetTimer(timerWindow_.Handle(), kDispatchTimer, options_.TimerMs);
}

void TScriptObject::DisableTimer() {
  if (!timerEnabled_) return;
  timerEnabled_ = false;
  if (options_.TimerMs && timerWindow_.Handle()) KillTimer(timerWindow_.Handle(), kDispatchTimer);
}

}  // namespace kes::script
