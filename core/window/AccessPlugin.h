// For writers of an access-check plug-in: the two functions a plug-in (a
// shared object named by the registry value NameDLL, in the core's program
// folder) exports with C linkage. The core loads it once at start and keeps
// it until it ends. Calls come from the core's main thread, one at a time.
//
//  - `code`: the key's code as text; "" when there is none (never null).
//  - `door`: the door's number in decimal.
//  - `direction`: 0 or 1 entry, 2 exit, in the low byte; the upper 24 bits
//    are ones and carry nothing.
//
// CheckAccess decides a door command: the core looks only at the LOW BYTE of
// the result, 0 lets the door command go, anything else refuses it. So refuse
// with a value whose low byte is not 0 (1, 255): 256 lets the command go.
// OnGetEvent is told of a pass; its result is not used.
//
// The file must belong to the user the core runs as and be writable by
// nobody else; a symbolic link is refused.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t CheckAccess(const char* code, const char* door, uint32_t direction);
int32_t OnGetEvent(const char* code, const char* door, uint32_t direction);

#ifdef __cplusplus
}
#endif
