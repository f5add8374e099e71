// The core object base: construction, the event object of fired events,
// firing on the computer and waiting for its scripts, external control,
// binding to an element type, renames and the request context.
#include "model/base/OwnerRsObj.h"

#include <thread>

#include "model/base/ScriptEvent.h"
#include "model/base/TranslateEvent.h"
#include "model/base/TypeNames.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "script/CoreCollection.h"
#include "script/RenameCollectEvent.h"
#include "script/ScriptInterfaces.h"
#include "script/TypeElement.h"

namespace kes::model {

using platform::UpperCase;
using script::TRenameEvent;
using script::TTypeElement;

namespace {
// Not owned: whoever sets it must put nil back before that object dies.
IMainFormObject* g_mainFormObject = nullptr;

// A function-local static is built on first use, so hooks can be set during static initialization
// of another unit.
TWaitHooks& Hooks() {
  static TWaitHooks hooks;
  return hooks;
}
}  // namespace

IMainFormObject* MainFormObject() {
  return g_mainFormObject;
}
void SetMainFormObject(IMainFormObject* object) {
  g_mainFormObject = object;
}

void SetWaitHooks(TWaitHooks hooks) {
  Hooks() = std::move(hooks);
}

TOwnerRsObj::TOwnerRsObj(int32_t type)
    : TAbstractCoreObject(type), translateTable_(std::make_unique<TCollectTranslateEvent>()) {
  TextList.clear();
}

// Each reference still held is let go through Follow, so no observed object keeps this one in its
// observer list after it is gone.
TOwnerRsObj::~TOwnerRsObj() {
  TextList.clear();
  translateTable_.reset();
  Follow<TAbstractCoreObject>(computer_, nullptr);
  Follow<TCoreCollection>(keys_, nullptr);
  Follow<TCoreCollection>(employees_, nullptr);
}

template <class T>
void TOwnerRsObj::Follow(T*& field, T* object) {
  if (field == object) return;
  // Observers are kept once per object: leave the old one only when no
  // other reference of this object still names it.
  TAbstractRSObj* old = field;
  // Written before the test below: were the old value still in the field, it would match itself
  // and the observer would never be removed. A further observed reference needs its own comparison
  // in that test.
  field = object;
  if (old && old != computer_ && old != keys_ && old != employees_) old->RemoveObserver(this);
  if (object) object->AddObserver(this);
}

std::string TOwnerRsObj::GetObjectTypeName() const {
  return TypeNameRussian(ObjectType());
}
std::string TOwnerRsObj::GetCLASSTypeName() const {
  return TypeNameRussianPlural(ObjectType());
}
std::string TOwnerRsObj::GetTypeTag() const {
  return TypeNameEnglish(ObjectType());
}
std::string TOwnerRsObj::GetTypeSectionTag() const {
  return TypeNameEnglishPlural(ObjectType());
}

// The three fields are tested independently because one object may stand in several. They are
// cleared directly, without RemoveObserver, since the object is already going away.
void TOwnerRsObj::ObservedDestroyed(TAbstractRSObj* Object) {
  if (!Object) return;
  if (Object == computer_) computer_ = nullptr;
  if (Object == keys_) keys_ = nullptr;
  if (Object == employees_) employees_ = nullptr;
  TAbstractCoreObject::ObservedDestroyed(Object);
}

std::shared_ptr<TScriptEvent> TOwnerRsObj::Wrap(const TScriptEvent* data) {
  if (!data) return nullptr;
  auto made = std::make_shared<TScriptEvent>();
  made->AssignEventData(data);
  return made;
}

bool TOwnerRsObj::FireEvent(const TEvRunningScript& Event, const TScriptEvent* data,
                            bool CallOnEvent) {
  // Shared by every run it starts; when none took it, it dies here.
  return TAbstractCoreObject::FireEvent(Event, Wrap(data), CallOnEvent);
}

bool TOwnerRsObj::FireEventOnComputer(const TEvRunningScript& Event, const TScriptEvent* data,
                                      bool CallOnEvent) {
  if (!computer_) return false;
  return computer_->FireEvent(Event, Wrap(data), CallOnEvent);
}

// Returns at once when there is no computer or nobody took the event; only a taken event is waited
// for.
void TOwnerRsObj::FireEventAndWait(int32_t number, uint32_t limitMs) {
  TEvRunningScript record;
  record.EventNumber = number;
  if (!FireEventOnComputer(record, nullptr, true)) return;
  const TWaitHooks& hooks = Hooks();
  auto ticks = [&] { return hooks.TickCount ? hooks.TickCount() : platform::GetTickCount64(); };
  const uint64_t start = ticks();
  // Tested again because firing may run code that ends in ObservedDestroyed clearing the field.
  // The handler gets a copy of the current record, not the computer's own.
  if (computer_) {
    if (const TEvRunningScript* current = computer_->GetCurrentSubscription())
      CallOnEvent(TEvRunningScript(*current));
  }
  // Counted on the monotonic clock and bounded in pauses, so neither a
  // wall-clock jump at midnight nor a clock that does not move stretches
  // the wait past its limit.
  const uint64_t maxPauses = limitMs / kWaitPauseMs + 1;
  // With limitMs 250 the bound is 250 / 100 + 1 = 3 pauses; with 0 there is still one, so messages
  // are served at least once.
  for (uint64_t pauses = 0; pauses < maxPauses; ++pauses) {
    if (hooks.Sleep)
      hooks.Sleep(kWaitPauseMs);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPauseMs));
    if (hooks.ProcessMessages)
      hooks.ProcessMessages();
    else
      platform::ProcessMessages();
    if (ticks() - start > limitMs) break;
  }
}

void TOwnerRsObj::CallOnEvent(const TEvRunningScript& Event) {
  if (OnEvent) OnEvent(this, Event);
}

// The host and OnEvent are independent: without a script host the event is still told to OnEvent.
// The script info is filled before it is copied into the record.
void TOwnerRsObj::RaiseExternalControl(const std::string& script) {
  TEvRunningScript record;
  record.EventNumber = kExternalControlEvent;
  record.ScriptID = ExternalControlValue();
  RScriptInfo info;
  info.Name = std::string("Внешнее управление"_w);
  info.Text = script;
  record.Script = info;
  if (ScriptHost()) ScriptHost()->RunScript(info, record);
  if (OnEvent) OnEvent(this, record);
}

// The old binding goes first, so every early return below leaves the object unbound. The first
// fitting entry wins, which makes the order of the collection matter.
void TOwnerRsObj::BindTypeElement() {
  UnbindTypeElement();
  const int32_t kind = ObjectType();
  if (kind == otDevice && DeviceTypeCode() == -1) return;
  // A device is RS-addressed too, but binds by its device type: the
  // element type is what loops, readers and outputs bind by.
  if (kind != otDevice && IsRSAddressed() && ElementTypeCode() == -1) return;
  IMainFormObject* core = MainFormObject();
  if (!core) return;
  // Must start as nil: the request leaves it untouched when it has no answer, and the cast then
  // yields nil.
  TAbstractRSObj* answered = nullptr;
  core->RequestMainFormObject(0, answered);
  auto* types = dynamic_cast<TTypeElementCollection*>(answered);
  if (!types) return;
  for (int i = 0; i < types->Count(); ++i) {
    auto* element = dynamic_cast<TTypeElement*>(types->GetItem(i));
    if (!element || element->ElementType() != kind) continue;
    const int32_t code = element->DeviceType();
    bool fits = true;
    switch (kind) {
      case otLoop:
      case otReader:
      case otOutput:
      case otPort:
        fits = code == ElementTypeCode();
        break;
      case otDevice: {
        // Version 0 in an entry fits every device version. An entry of type 4, version 0 placed
        // before one of type 4, version 200 therefore takes a version 200 device too.
        const int32_t version = element->DeviceInfo()[1];
        fits = code == DeviceTypeCode() && (version == 0 || version == DeviceVersion());
        break;
      }
      default:
        break;
    }
    if (!fits) continue;
    BindElement(element);
    return;
  }
}

// The second lookup starts from the number the first one left, so a rename by the computer decides
// which of the object's own renames can apply.
void TOwnerRsObj::ApplyEventRename(int32_t& number, TEvent*& event, TEvent*& renameTarget) const {
  if (computer_) computer_->GetRenamedEvent(number, event, renameTarget);
  GetRenamedEvent(number, event, renameTarget);
}

// Changes nothing unless an element type is bound and its event group contains the state.
void TOwnerRsObj::RenameStateCode(int32_t& state) const {
  // State codes are bytes: only renames between codes up to 255 apply.
  constexpr int32_t kMaxStateCode = 255;
  const TTypeElement* element = BoundElement();
  if (!element || !element->EventGroup() || !element->EventGroup()->FindMember(state)) return;
  const auto* renames = RenameList();
  if (!renames) return;
  for (int i = 0; i < renames->Count(); ++i) {
    const TRenameEvent* rename = renames->RenameAt(i);
    if (!rename || !rename->Source()) continue;
    const int32_t source = rename->Source()->ID();
    if (source >= kMaxStateCode || source != state) continue;
    if (!rename->NewEvent() || rename->NewEvent()->ID() > kMaxStateCode) continue;
    state = rename->NewEvent()->ID();
    // Stops at the first usable rename, so renames do not chain: with 5 to 7 and 7 to 9 listed,
    // state 5 becomes 7.
    return;
  }
}

// OnEvent is copied at this moment; a later change to it reaches the computer only through another
// call, which copies again even for the same computer. An unset OnEvent replaces the computer's
// too.
void TOwnerRsObj::SetComputer(TAbstractCoreObject* computer) {
  Follow(computer_, computer);
  if (computer_) computer_->OnEvent = OnEvent;
}

// Nil is ignored here, so letting go of a collection takes DropOwnerCollection. The collection is
// observed, not owned.
void TOwnerRsObj::SetOwnerCollection(int32_t kind, TCoreCollection* collection) {
  if (!collection) return;
  if (kind == otKey) Follow(keys_, collection);
  if (kind == otEmployee) Follow(employees_, collection);
}

void TOwnerRsObj::DropOwnerCollection(int32_t kind) {
  if (kind == otKey) Follow(keys_, static_cast<TCoreCollection*>(nullptr));
  if (kind == otEmployee) Follow(employees_, static_cast<TCoreCollection*>(nullptr));
}

void TOwnerRsObj::SetRequestKey(uint32_t low, uint32_t high) {
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 4294967298.
  request_.Tag = static_cast<uint64_t>(high) << 32 | low;
}
void TOwnerRsObj::SetRequestData(uint32_t low, uint32_t high) {
  request_.Address = static_cast<uint64_t>(high) << 32 | low;
}
void TOwnerRsObj::SetRequestOwner(uint32_t kind) {
  request_.Kind = static_cast<int32_t>(kind);
}

// Only the argument is upper-cased, so an entry stored in mixed case is never found. Of duplicates
// the first position is returned.
int TOwnerRsObj::IndexOfCommandName(const std::string& name) const {
  const std::string upper = UpperCase(name);
  for (size_t i = 0; i < TextList.size(); ++i)
    if (TextList[i] == upper) return static_cast<int>(i);
  return -1;
}

}  // namespace kes::model
