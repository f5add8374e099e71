#pragma once

#include "script/EvRunningScript.h"

// Runs the script on the real script host and prints every log line; 0.
int RunOnHost(const kes::script::RScriptInfo& info);
