#include "platform/Guid.h"

#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace kes::platform {

namespace {

// Every raised event and every new object takes a GUID, so one kernel call per GUID showed in the
// event path. The bytes still come from the kernel's generator, 256 GUIDs' worth per call.
constexpr std::size_t kPoolBytes = 4096;  // 256 GUIDs of 16 bytes

struct TRandomPool {
  std::uint8_t bytes[kPoolBytes];
  std::size_t next = kPoolBytes;  // empty until first use
};

thread_local TRandomPool pool;

// A forked child must not hand out the GUIDs its parent still holds in its pool.
void ForgetPoolInChild() {
  pool.next = kPoolBytes;
}

void Refill() {
  static std::once_flag atFork;
  std::call_once(atFork, [] { pthread_atfork(nullptr, nullptr, &ForgetPoolInChild); });
  std::size_t filled = 0;
  while (filled < kPoolBytes) {
    ssize_t got = getrandom(pool.bytes + filled, kPoolBytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  pool.next = 0;
}

}  // namespace

std::string CreateGuidString() {
  if (pool.next + 16 > kPoolBytes) Refill();
  std::uint8_t id[16];
  std::memcpy(id, pool.bytes + pool.next, sizeof id);
  std::memset(pool.bytes + pool.next, 0, sizeof id);  // a GUID handed out is not kept
  pool.next += sizeof id;
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);  // version 4: random
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);  // the standard variant

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(38, '-');
  text.front() = '{';
  text.back() = '}';
  std::size_t at = 1;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // the dashes
    text[at++] = kHex[id[i] >> 4];
    text[at++] = kHex[id[i] & 0x0F];
  }
  return text;
}

bool IsGuidString(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    char c = text[i];
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-'
             : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  }
  return true;
}

}  // namespace kes::platform
