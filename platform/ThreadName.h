// Names the calling thread for the system's tools (top -H, ps -L, /proc,
// the debugger), so a person can tell the core's threads apart and see
// what each costs.
#pragma once

#include <string>

namespace kes::platform {

// At most 15 bytes are kept (the kernel's limit).
void SetThreadName(const std::string& name);

}  // namespace kes::platform
