// The script event object: its observed references and its script members.
#include "model/base/ScriptEvent.h"

#include <string_view>

#include "platform/Text.h"
#include "script/TypeElement.h"

namespace kes::model {

using platform::SameText;

TScriptEvent::TScriptEvent() = default;

TScriptEvent::~TScriptEvent() {
  if (event_) event_->RemoveObserver(this);
  for (TAbstractRSObj* object : slots_)
    if (object) object->RemoveObserver(this);
}

// Runs while the field being changed still holds the old object, so that field counts as one and a
// count above 1 means another field names it too. One object in both sDevice and sObject gives 2.
bool TScriptEvent::NamedTwice(const TAbstractRSObj* object) const {
  int count = event_ == object ? 1 : 0;
  for (TAbstractRSObj* o : slots_) count += o == object ? 1 : 0;
  return count > 1;
}

void TScriptEvent::Relink(TAbstractRSObj*& field, TAbstractRSObj* object) {
  if (field == object) return;
  // The check comes before the assignment: once the field is overwritten the count would miss it,
  // and an object still named by one other field would lose its observer.
  if (field && !NamedTwice(field)) field->RemoveObserver(this);
  field = object;
  if (object) object->AddObserver(this);
}

void TScriptEvent::SetEvent(TEvent* event) {
  // event_ is a TEvent* and cannot bind to the reference Relink takes, so a local copy goes
  // through it. event_ keeps the old event until the last line, which NamedTwice relies on.
  TAbstractRSObj* field = event_;
  Relink(field, event);
  event_ = event;
}

void TScriptEvent::Set(TSlot slot, TAbstractRSObj* object) {
  Relink(slots_[slot], object);
}

void TScriptEvent::AssignEventData(const TScriptEvent* source) {
  if (!source || source == this) return;
  SetEvent(source->event_);
  time_ = source->time_;
  for (int i = 0; i < kSlotCount; ++i) Set(static_cast<TSlot>(i), source->slots_[i]);
  passMode_ = source->passMode_;
}

void TScriptEvent::ObservedDestroyed(TAbstractRSObj* Object) {
  if (!Object) return;
  // No early exit: one object may sit in event_ and in several slots, and each must be cleared.
  if (event_ == Object) event_ = nullptr;
  for (TAbstractRSObj*& o : slots_)
    if (o == Object) o = nullptr;
}

void TScriptEvent::ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name,
                                        TCoreProcArgList& Args, TCoreProcRetValueList& Results,
                                        const TEvRunningScript& Event) {
  TAbstractRSObj::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
  // An object member: the object, or an empty value when there is none.
  auto answer = [&](TAbstractRSObj* object) {
    // The cell is added before the test, so a nil object still yields one empty result.
    auto& cell = Results.Add();
    if (object) cell.SetObject(object);
  };
  // sPartition has no row, so none of these names reads that slot.
  static constexpr struct {
    std::string_view Name;
    TSlot Slot;
  } kObjectMembers[] = {
      {"Прибор"_w, sDevice},      {"Элемент"_w, sElement}, {"Объект"_w, sObject},
      {"Пароль"_w, sKey},         {"Дверь"_w, sDoor},      {"ЗонаДоступа"_w, sAccessZone},
      {"СОТРУДНИК"_w, sEmployee},
  };
  if (SameText(Name, "Событие"_w)) return answer(event_);
  if (SameText(Name, "ВремяиДата"_w)) return Results.Add().SetReal(time_);
  if (SameText(Name, "РежимПрохода"_w)) return Results.Add().SetNumber(passMode_);
  for (const auto& member : kObjectMembers)
    if (SameText(Name, member.Name)) return answer(slots_[member.Slot]);
}

}  // namespace kes::model
