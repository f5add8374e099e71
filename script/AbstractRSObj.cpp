// The script-visible object base: the global script host, identity and GUID,
// the tag cell, observers, subscriptions and the firing of event scripts.
#include "script/AbstractRSObj.h"

#include "platform/Guid.h"
#include "platform/Text.h"
#include "script/ScriptInterfaces.h"

namespace kes::script {

using platform::CreateGuidString;
using platform::SameText;

namespace {
IScriptHost* gScriptHost = nullptr;

// Observer lists up to this length are searched in place; from it on they
// keep an index (a hash entry per observer is not worth it for the two or
// three observers most objects have).
constexpr size_t kIndexedObserversFrom = 32;
}  // namespace

IScriptHost* GlobalScriptHost() {
  return gScriptHost;
}
void SetGlobalScriptHost(IScriptHost* host) {
  gScriptHost = host;
}

void TObjectWithScriptSupport::ExecuteScriptCommand(TASMCodeRunner*, std::string_view,
                                                    TCoreProcArgList&,
                                                    TCoreProcRetValueList& Results,
                                                    const TEvRunningScript&) {
  Results.Clear();
}

TAbstractRSObj::TAbstractRSObj() : guid_(CreateGuidString()), scriptHost_(gScriptHost) {}

TAbstractRSObj::~TAbstractRSObj() {
  if (taggedObject_) std::erase(taggedObject_->tagHolders_, this);
  for (TAbstractRSObj* holder : tagHolders_) {
    holder->taggedObject_ = nullptr;
    holder->tag_ = TASMDataItem();
  }
  tagHolders_.clear();
  // An observer may remove itself (shortening the array) or not; only when
  // it did not is its entry dropped here, so each one is told exactly once.
  while (!observers_.empty()) {
    const size_t length = observers_.size();
    TAbstractRSObj* observer = observers_.back();
    if (observer) observer->ObservedDestroyed(this);
    if (observers_.size() == length) PopObserver();
  }
  observers_.clear();
  observerIndex_.reset();
  TextList.clear();
  subscriptions_.clear();
}

void TAbstractRSObj::ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name,
                                          TCoreProcArgList& Args, TCoreProcRetValueList& Results,
                                          const TEvRunningScript& Event) {
  TObjectWithScriptSupport::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
  if (SameText(Name, "ИД"_w)) {
    Results.Add().SetNumber(id_);
  } else if (SameText(Name, "Тег"_w)) {
    Results.Add(tag_);
  } else if (SameText(Name, "ПоместитьВТег"_w)) {
    if (!Args.Empty()) SetTag(Args[0]);
  } else if (SameText(Name, "ТипТега"_w)) {
    static const std::string_view kNames[] = {"ПУСТО"_w,      "ЧИСЛО"_w,  "СТРОКА"_w,
                                              "ЛОГИЧЕСКОЕ"_w, "ОБЪЕКТ"_w, "СПЛАВАЮЩЕЙЗАПЯТОЙ"_w};
    if (tag_.Tag <= dtReal) Results.Add().SetString(std::string(kNames[tag_.Tag]));
  }
}

bool TAbstractRSObj::FireEvent(const TEvRunningScript& Event,
                               std::shared_ptr<TAbstractRSObj> Context, bool CallOnEvent) {
  currentSubscription_ = -1;
  bool result = false;
  TEvRunningScript copy = Event;
  // By position, re-reading the array each turn: OnEvent or a host may change
  // the subscriptions while a script is being started.
  for (size_t i = 0; i < subscriptions_.size(); ++i) {
    const TEvRunningScript& s = subscriptions_[i];
    bool match = s.EventNumber == Event.EventNumber;
    if (match) {
      if (Event.RelatedType != 0)
        match = s.RelatedType == Event.RelatedType && s.RelatedID == Event.RelatedID;
      else
        match = s.RelatedID == 0;
    }
    if (!match) continue;
    RScriptInfo info = s.Script;
    info.ScriptID = s.ScriptID;
    copy.ScriptID = s.ScriptID;
    copy.Script = s.Script;
    copy.Context = Context;
    try {
      StartScript(info, copy, CallOnEvent);
      currentSubscription_ = static_cast<int>(i);
      result = true;
    } catch (...) {
      // One failing start must not keep the other subscriptions from theirs.
    }
  }
  return result;
}

void TAbstractRSObj::StartScript(const RScriptInfo& Info, const TEvRunningScript& Event,
                                 bool CallOnEvent) {
  if (CallOnEvent && OnEvent) OnEvent(this, Event);
  if (scriptHost_) scriptHost_->RunScript(Info, Event);
}

void TAbstractRSObj::SetTag(const TASMDataItem& value) {
  if (taggedObject_) std::erase(taggedObject_->tagHolders_, this);
  taggedObject_ = nullptr;
  tag_.Assign(&value);
  if (tag_.Tag == dtObject && tag_.Object) {
    taggedObject_ = dynamic_cast<TAbstractRSObj*>(tag_.Object);
    if (taggedObject_) taggedObject_->tagHolders_.push_back(this);
  }
}

void TAbstractRSObj::NewGUID() {
  std::string old = std::move(guid_);
  guid_ = CreateGuidString();
  GuidReplaced(old);
}

int TAbstractRSObj::AddObserver(TAbstractRSObj* object) {
  int position = IndexOfObserver(object);
  if (position >= 0) return position;
  PushObserver(object);
  return static_cast<int>(observers_.size()) - 1;
}

void TAbstractRSObj::RemoveObserver(TAbstractRSObj* object) {
  if (!object) return;
  // Listed at most once: its place takes the last entry.
  const int position = IndexOfObserver(object);
  if (position < 0) return;
  if (observerIndex_) observerIndex_->erase(object);
  TAbstractRSObj* last = observers_.back();
  if (last != object) {
    observers_[position] = last;
    if (observerIndex_) (*observerIndex_)[last] = static_cast<size_t>(position);
  }
  observers_.pop_back();
}

int TAbstractRSObj::IndexOfObserver(const TAbstractRSObj* object) const {
  if (observerIndex_) {
    const auto found = observerIndex_->find(object);
    return found == observerIndex_->end() ? -1 : static_cast<int>(found->second);
  }
  for (size_t i = 0; i < observers_.size(); ++i)
    if (observers_[i] == object) return static_cast<int>(i);
  return -1;
}

void TAbstractRSObj::PushObserver(TAbstractRSObj* object) {
  observers_.push_back(object);
  if (observerIndex_) {
    observerIndex_->emplace(object, observers_.size() - 1);
  } else if (observers_.size() >= kIndexedObserversFrom) {
    observerIndex_ = std::make_unique<std::unordered_map<const TAbstractRSObj*, size_t>>();
    observerIndex_->reserve(observers_.size() * 2);
    for (size_t i = 0; i < observers_.size(); ++i) observerIndex_->emplace(observers_[i], i);
  }
}

void TAbstractRSObj::PopObserver() {
  if (observers_.empty()) return;
  if (observerIndex_) observerIndex_->erase(observers_.back());
  observers_.pop_back();
}

void TAbstractRSObj::AddSubscription(const TEvRunningScript& record) {
  int position = IndexOfSubscription(record.Key);
  if (position >= 0)
    subscriptions_[position] = record;
  else
    subscriptions_.push_back(record);
}

int TAbstractRSObj::IndexOfSubscription(int32_t key) const {
  for (size_t i = 0; i < subscriptions_.size(); ++i)
    if (subscriptions_[i].Key == key) return static_cast<int>(i);
  return -1;
}

void TAbstractRSObj::ClearSubscriptions() {
  subscriptions_.clear();
  currentSubscription_ = -1;
}

const TEvRunningScript* TAbstractRSObj::GetCurrentSubscription() const {
  if (currentSubscription_ < 0 || currentSubscription_ >= static_cast<int>(subscriptions_.size()))
    return nullptr;
  return &subscriptions_[currentSubscription_];
}

namespace {

// A signed decimal integer that fits 32 bits, nothing else.
bool ParseDecimal(std::string_view part, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < part.size() && (part[i] == '-' || part[i] == '+')) negative = part[i++] == '-';
  if (i == part.size()) return false;
  int64_t v = 0;
  for (; i < part.size(); ++i) {
    if (part[i] < '0' || part[i] > '9') return false;
    v = v * 10 + (part[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

void TAbstractRSObj::ParseDottedAddress(std::string_view text, TDottedAddress& bytes) {
  bytes.fill(0);
  text = text.substr(0, 255);
  TDottedAddress out{};
  int count = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    std::string_view part = text.substr(start, dot - start);
    start = dot + 1;
    if (part.empty()) continue;
    int32_t value = 0;
    // A malformed part, or more parts than the area holds, leaves it all zero.
    if (!ParseDecimal(part, value) || count == kMaxDottedParts) return;
    out[1 + count++] = static_cast<uint8_t>(value & 0xFF);
  }
  out[0] = static_cast<uint8_t>(count);
  bytes = out;
}

}  // namespace kes::script
