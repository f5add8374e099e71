// The calling thread's run: one pointer per thread, set by the thread that runs scripts.
#include "script/ScriptRun.h"

namespace kes::script {

namespace {
thread_local IScriptRun* tCurrentRun = nullptr;
}  // namespace

IScriptRun* IScriptRun::Current() {
  return tCurrentRun;
}

TScriptRunScope::TScriptRunScope(IScriptRun* run) : previous_(tCurrentRun) {
  tCurrentRun = run;
}

TScriptRunScope::~TScriptRunScope() {
  tCurrentRun = previous_;
}

}  // namespace kes::script
