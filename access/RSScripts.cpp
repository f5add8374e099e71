/*
 * Runs a scenario's script text, either at once or after a countdown. Scripts reach it through
 * ScriptProperty, which starts it directly or sets Delay; TimerTick then counts Delay down and
 * starts it at zero. Each of these paths ends in StartScenario.
 */
#include "access/RSScripts.h"

#include <limits>

#include "model/base/TypeNames.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::access {

namespace {
// The first argument when it is a number; ERangeError beyond 32 bits.
bool NumberArgument(const script::TCoreProcArgList& Args, int32_t& value) {
  // On false, value keeps what the caller put there.
  if (Args.Empty() || Args[0].Tag != script::dtNumber) return false;
  const int64_t n = Args[0].Number;
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    throw platform::ERangeError("Range check error");
  value = static_cast<int32_t>(n);
  return true;
}
}  // namespace

TRSScripts::TRSScripts() : model::TCoreKesObj(model::otScenario) {}

void TRSScripts::Run() {
  if (!Disabled()) StartScenario();
}

void TRSScripts::TimerTick() {
  if (Delay <= 0) return;
  // Delay 3 starts on the third tick. The count runs on while disabled, so a countdown ending then
  // is dropped, not postponed.
  if (--Delay == 0 && !Disabled()) StartScenario();
}

void TRSScripts::StartScenario() {
  script::RScriptInfo info;
  info.Name = Name;
  info.Text = ScriptText;
  info.ScriptID = 0;
  script::TEvRunningScript record;
  record.ScriptID = ID();
  StartScript(info, record, true);
}

bool TRSScripts::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                                const script::TEvRunningScript& Event,
                                script::TCoreProcRetValueList& Results,
                                script::TCoreProcArgList& Args) {
  if (model::TCoreKesObj::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  using platform::SameText;
  if (SameText(Name, "ВЫПОЛНИТЬСЦЕНАРИЙ"_w)) {
    int32_t n = 0;
    // No argument leaves n at 0 and starts at once; a positive number only arms the countdown and
    // adds no result.
    if (Args.Empty() || NumberArgument(Args, n)) {
      if (n > 0) {
        Delay = n;
      } else {
        StartScenario();
        Results.Add().SetBoolean(true);
      }
    }
    return true;
  }
  if (SameText(Name, "ЗАДЕРЖКАСЦЕНАРИЯ"_w)) {
    Results.Add().SetNumber(Delay);
    return true;
  }
  if (SameText(Name, "УСТАНОВИТЬЗАДЕРЖКУ"_w)) {
    int32_t n = 0;
    if (NumberArgument(Args, n)) {
      // Zero or a negative number stops the countdown, as TimerTick ignores it.
      Delay = n;
      Results.Add().SetNumber(Delay);
    } else {
      Results.Add().SetNumber(0);
    }
    return true;
  }
  return false;
}

}  // namespace kes::access
