// Shared helpers of the dataset tests: a pinned clock and message checks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::core::test {

// "Now" fixed at a given moment while the object lives.
class PinnedClock : public platform::TClock {
 public:
  explicit PinnedClock(platform::TDateTime now) : now_(now) { platform::SetClock(this); }
  ~PinnedClock() override { platform::SetClock(nullptr); }
  platform::TDateTime Now() override { return now_; }
  uint64_t TickCount64() override { return 0; }

 private:
  platform::TDateTime now_;
};

// The message of the exception `f` raises (Windows-1251), or "<none>".
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<none>";
}

// Shows Windows-1251 messages readably on a mismatch.
#define EXPECT_MESSAGE(expr, expected)                                              \
  EXPECT_EQ(kes::platform::AnsiToUtf8(::kes::core::test::MessageOf([&] { expr; })), \
            kes::platform::AnsiToUtf8(expected))

}  // namespace kes::core::test
