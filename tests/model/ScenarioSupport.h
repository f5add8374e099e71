// Runs a scenario through the real script host: fires the event with its
// event object and waits, serving the script's calls, until the script has
// logged "конец" and its thread is idle.
#pragma once

#include <deque>

#include "model/base/OwnerRsObj.h"
#include "model/base/ScriptEvent.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "script/ScriptHost.h"

namespace kes::model::testing {

inline constexpr int kScenarioGuardMs = 10000;  // failure guard only

// False when no subscription took the event or the scenario did not end.
inline bool FireUntilEnd(TOwnerRsObj& object, const TScriptEvent& data, int32_t event,
                         const std::deque<script::TScriptLogItem>& log,
                         script::TScriptObject& host) {
  using platform::literals::operator""_w;
  script::TEvRunningScript fired;
  fired.EventNumber = event;
  if (!object.FireEvent(fired, &data, false)) return false;
  return platform::WaitServingSends([&] { return !log.empty() && log.back().Caption == "конец"_w; },
                                    kScenarioGuardMs) &&
         platform::WaitServingSends([&] { return host.Thread(0).Idle(); }, kScenarioGuardMs);
}

}  // namespace kes::model::testing
