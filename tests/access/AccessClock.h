// A clock the access tests set by hand, installed for one test.
#pragma once

#include "platform/DateTime.h"

namespace kes::access::testing {

class ManualClock : public platform::TClock {
 public:
  ManualClock() { platform::SetClock(this); }
  ~ManualClock() override { platform::SetClock(nullptr); }
  platform::TDateTime Now() override { return now; }
  uint64_t TickCount64() override { return 0; }
  void Set(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    now = platform::EncodeDate(y, mo, d) + platform::EncodeTime(h, mi, s, 0);
  }
  platform::TDateTime now = 0;
};

inline platform::TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return platform::EncodeDate(y, mo, d) + platform::EncodeTime(h, mi, s, 0);
}

}  // namespace kes::access::testing
