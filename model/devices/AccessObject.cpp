// The shared part of doors and access zones: their number and the state
// name scripts read.
#include "model/devices/Components.h"
#include "model/params/StateNames.h"
#include "platform/Text.h"

namespace kes::model {

void TAccessObject::SetGIndex(int32_t value) {
  SetIndex(value);
  Number = value;
}

bool TAccessObject::ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                                   const script::TEvRunningScript& Event,
                                   script::TCoreProcRetValueList& Results) {
  // The RS objects name a state by their own kind, which leaves an access
  // zone without a name; doors and zones name it from the door-state table.
  if (platform::SameText(Name, "СОСТОЯНИЕ"_w)) return false;
  return TRSCoreKesObj::ScriptFunction(Name, Args, Event, Results);
}

bool TAccessObject::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                                   const script::TEvRunningScript& Event,
                                   script::TCoreProcRetValueList& Results,
                                   script::TCoreProcArgList& Args) {
  if (TRSCoreKesObj::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  bool answered = false;
  if (platform::SameText(Name, "СОСТОЯНИЕ"_w)) {
    // Both kinds name their states from the door-state table.
    Results.Add().SetString(TConvertToSTRClass::GetStateNameByType(otAccessPoint, State));
    answered = true;
  }
  return ScriptClassMember(Name, Args, Results) || answered;
}

}  // namespace kes::model
