// Checked narrowing and typed casts.
#include <gtest/gtest.h>

#include "platform/Checked.h"

namespace kes::platform {
namespace {

// The accepted values sit on the very edge of their target ranges, and the rejected ones mostly
// lie one step beyond.
TEST(Checked, NarrowingRaisesOnlyOutsideTheTarget) {
  EXPECT_EQ(RangeChecked<uint8_t>(255), 255);
  EXPECT_EQ(RangeChecked<int8_t>(-128), -128);
  EXPECT_EQ(RangeChecked<int32_t>(int64_t{INT32_MIN}), INT32_MIN);
  EXPECT_EQ(RangeChecked<uint32_t>(int64_t{UINT32_MAX}), UINT32_MAX);
  // The last two cases keep the 64-bit width and change only the signedness: -1 has no unsigned
  // value, and UINT64_MAX exceeds INT64_MAX. A check that compared sizes alone would let both
  // through.
  for (auto raise : std::initializer_list<void (*)()>{
           [] { RangeChecked<uint8_t>(256); }, [] { RangeChecked<uint8_t>(-1); },
           [] { RangeChecked<int32_t>(int64_t{INT32_MAX} + 1); },
           [] { RangeChecked<uint64_t>(int64_t{-1}); },
           [] { RangeChecked<int64_t>(UINT64_MAX); }}) {
    try {
      raise();
      // This records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ERangeError& e) {
      EXPECT_STREQ(e.what(), "Range check error");
    }
  }
}

// The virtual destructor makes the hierarchy polymorphic, so an object reached through a Base
// pointer still carries its real class.
struct Base {
  virtual ~Base() = default;
};
struct Mine : Base {};
struct Foreign : Base {};

TEST(Checked, TypedCastRaisesForAForeignClassOnly) {
  Mine mine;
  Foreign foreign;
  Base* nothing = nullptr;
  EXPECT_EQ(CheckedCast<Mine>(static_cast<Base*>(&mine)), &mine);
  EXPECT_EQ(CheckedCast<Mine>(nothing), nullptr);
  try {
    CheckedCast<Mine>(static_cast<Base*>(&foreign));
    ADD_FAILURE() << "no error";
  } catch (const EInvalidCast& e) {
    EXPECT_STREQ(e.what(), "Invalid class typecast");
  }
}

}  // namespace
}  // namespace kes::platform
