// The root of everything a script can hold as an object value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "script/AsmDataItem.h"
#include "script/EvRunningScript.h"

namespace kes::script {

class TASMCodeRunner;

class TObjectWithScriptSupport {
 public:
  TObjectWithScriptSupport() = default;
  TObjectWithScriptSupport(const TObjectWithScriptSupport&) = delete;
  TObjectWithScriptSupport& operator=(const TObjectWithScriptSupport&) = delete;
  virtual ~TObjectWithScriptSupport() = default;

  // The type name that scripts and logs show for the object.
  virtual std::string GetObjectTypeName() const { return "GetObjectTypeName"; }
  // The name of the object's class or collection kind.
  virtual std::string GetCLASSTypeName() const { return "GetCLASSTypeName"; }

  // A script calls member Name (as written in the script) of the object.
  // The base only clears Results; an override first calls the inherited
  // operation and then answers the names it knows by appending to Results.
  // A name nobody knows leaves Results empty. Main thread (or a proxy's
  // marshalling) only.
  virtual void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name,
                                    TCoreProcArgList& Args, TCoreProcRetValueList& Results,
                                    const TEvRunningScript& Event);

  // The object behind a script value when it is passed as a call argument.
  virtual TObjectWithScriptSupport* GetRealObject() { return nullptr; }
};

// Adds what a script thread needs from its host; the base of the script
// thread's proxies.
class TMainSciptObj : public TObjectWithScriptSupport {
 public:
  // Longest log line handed to the main window; the rest of a longer text
  // is cut off (the window's list keeps up to 200,000 lines).
  static constexpr size_t kMaxLogTextBytes = 4096;

  virtual void ScriptCreateDevice(TCoreProcArgList& Args, TCoreProcRetValueList& Results) = 0;
  virtual void LogProc(uint8_t Kind, std::string_view Text, int32_t Length, int32_t Column,
                       int32_t Line) = 0;
};

}  // namespace kes::script
