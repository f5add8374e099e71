#include "platform/ThreadName.h"

#include <pthread.h>

namespace kes::platform {

void SetThreadName(const std::string& name) {
  // A longer name would be refused whole.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace kes::platform
