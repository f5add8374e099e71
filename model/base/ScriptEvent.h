// The event object a scenario receives when an event of the model starts
// it: which event, when, on which device and element, which object, key,
// door, access zone and employee, and the pass mode.
//
// It lives as long as the last run that holds it (word 16 of the run's
// record), which may outlast a configuration reload. So it observes every
// object it names: one that dies is forgotten and its member answers empty.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>

#include "platform/DateTime.h"
#include "script/AbstractRSObj.h"

namespace kes::script {
class TEvent;
}

namespace kes::model {

using platform::TDateTime;
using script::TAbstractRSObj;
using script::TASMCodeRunner;
using script::TCoreProcArgList;
using script::TCoreProcRetValueList;
using script::TEvent;
using script::TEvRunningScript;

class TScriptEvent : public TAbstractRSObj {
 public:
  // The referenced objects, in the order the members list them.
  enum TSlot {
    sDevice,
    sElement,
    sObject,
    sKey,
    sDoor,
    sAccessZone,
    sEmployee,
    sPartition,
    kSlotCount
  };
  static constexpr int32_t kNoPassMode = -1;

  TScriptEvent();
  ~TScriptEvent() override;

  // "Событие", "ВремяиДата", "Прибор", "Элемент", "Объект", "Пароль",
  // "Дверь", "ЗонаДоступа", "РежимПрохода", "СОТРУДНИК" after the members of
  // every object.
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results, const TEvRunningScript& Event) override;
  // Forgets the dying object wherever it is named.
  void ObservedDestroyed(TAbstractRSObj* Object) override;

  // Copies the event and every field from the time to the employee; nil
  // changes nothing.
  void AssignEventData(const TScriptEvent* source);

  TEvent* Event() const { return event_; }
  void SetEvent(TEvent* event);
  TDateTime Time() const { return time_; }
  void SetTime(TDateTime time) { time_ = time; }
  TAbstractRSObj* Get(TSlot slot) const { return slots_[slot]; }
  void Set(TSlot slot, TAbstractRSObj* object);
  int32_t PassMode() const { return passMode_; }
  void SetPassMode(int32_t mode) { passMode_ = mode; }

 private:
  // Leaves the old object's observer list unless another field names it too.
  void Relink(TAbstractRSObj*& field, TAbstractRSObj* object);
  bool NamedTwice(const TAbstractRSObj* object) const;

  TEvent* event_ = nullptr;
  TDateTime time_ = 0;
  std::array<TAbstractRSObj*, kSlotCount> slots_{};
  int32_t passMode_ = kNoPassMode;
};

}  // namespace kes::model
