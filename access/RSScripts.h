// Scenario objects (type 70): the text of a scenario in the script
// language, run on demand, after a delay counted in main-timer ticks, or
// never while disabled. The scenario runs on the script host; word 1 of its
// event record is the scenario's ID. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "model/base/CoreKesObj.h"

namespace kes::access {

class TRSScripts : public model::TCoreKesObj {
 public:
  // Flags bit 0: timer and Run starts are ignored.
  static constexpr int32_t kDisabled = 1;

  TRSScripts();

  void SetScriptText(std::string text) { ScriptText = std::move(text); }
  void SetDelay(int32_t ticks) { Delay = ticks; }
  bool Disabled() const { return (Flags & kDisabled) != 0; }

  // Starts the scenario unless it is disabled.
  void Run();
  // Counts Delay down; at 0 the scenario starts unless it is disabled.
  void TimerTick();
  // Hands the scenario to the script host: {name, ScriptText, 0}, word 1 =
  // the ID, OnEvent told first.
  void StartScenario();

  // After the inherited members: "ВЫПОЛНИТЬСЦЕНАРИЙ" (none or n <= 0: start
  // now, answers true; n > 0: Delay := n; another kind: nothing),
  // "ЗАДЕРЖКАСЦЕНАРИЯ", "УСТАНОВИТЬЗАДЕРЖКУ" n (answers Delay, 0 without a
  // number). Numbers beyond 32 signed bits raise ERangeError.
  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;

  std::string ScriptText;
  int32_t Delay = 0;
  int32_t Flags = 0;
};

}  // namespace kes::access
