// The named descriptions of events and element types: their script member НАЗВАНИЕ.
#include "script/TypeElement.h"

#include "platform/Text.h"

namespace kes::script {

using platform::SameText;

void TOwnerEvent::ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name,
                                       TCoreProcArgList& Args, TCoreProcRetValueList& Results,
                                       const TEvRunningScript& Event) {
  TAbstractRSObj::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
  if (SameText(Name, "НАЗВАНИЕ"_w)) Results.Add().SetString(name_);
}

}  // namespace kes::script
