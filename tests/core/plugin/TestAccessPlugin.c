/* An access-check plug-in for the tests: CheckAccess answers the number its
   code text holds when the door is "7" (so a test picks the answer), 85
   otherwise; OnGetEvent answers its direction argument whole, or -2 when it
   got an empty code. Built without CheckAccess when KES_ONLY_ON_GET_EVENT is
   defined. */
#include <stdlib.h>
#include <string.h>

#include "core/window/AccessPlugin.h"

#ifndef KES_ONLY_ON_GET_EVENT
int32_t CheckAccess(const char* code, const char* door, uint32_t direction) {
  (void)direction;
  if (strcmp(door, "7") != 0) return 85;
  return (int32_t)atoi(code);
}
#endif

int32_t OnGetEvent(const char* code, const char* door, uint32_t direction) {
  (void)door;
  if (code[0] == 0) return -2;
  return (int32_t)direction;
}
