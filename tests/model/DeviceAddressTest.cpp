// The address list of a device, its own byte, its version text, the
// central-panel loop code and the component cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/base/ModelLog.h"
#include "model/devices/DeviceAddress.h"

namespace kes::model {
namespace {

// Byte fields from the top: port in bits 24 to 31, then panel, device and element, so Addr(1, 0,
// 5) is 0x01000500. Widening before the shift keeps a port of 128 or more out of an int's sign
// bit.
constexpr uint64_t Addr(uint8_t port, uint8_t panel, uint8_t device, uint8_t element = 0) {
  return uint64_t{port} << 24 | uint64_t{panel} << 16 | uint64_t{device} << 8 | element;
}

TEST(DeviceAddressTest, AListPerAddressAndTheCentralConsoleUnderTwo) {
  TCollectAddress list;
  FillDeviceAddressList(list, Addr(1, 0, 5), false);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetItem(0)->Name(), "1.0.5");
  EXPECT_TRUE(AddressListHas(list, Addr(1, 0, 5)));
  EXPECT_EQ(OwnAddressByte(Addr(1, 0, 5)), 5);
  // A panel byte other than 0 wins over the device byte.
  EXPECT_EQ(OwnAddressByte(Addr(1, 3, 5)), 3);

  // A rebuild replaces what was there.
  FillDeviceAddressList(list, Addr(1, 0, 7), true);
  // With the flag true the list also holds the address with its panel and device bytes swapped,
  // here 1.7.0 beside 1.0.7.
  ASSERT_EQ(list.Count(), 2);
  EXPECT_TRUE(AddressListHas(list, Addr(1, 7, 0)));
  EXPECT_TRUE(AddressListHas(list, Addr(1, 0, 7)));
  EXPECT_FALSE(AddressListHas(list, Addr(1, 0, 5)));
  // The console on a panel byte is found the same two ways.
  FillDeviceAddressList(list, Addr(2, 4, 0), true);
  EXPECT_TRUE(AddressListHas(list, Addr(2, 4, 0)));
  EXPECT_TRUE(AddressListHas(list, Addr(2, 0, 4)));
  EXPECT_EQ(list.Count(), 2);
}

// The number counts hundredths, and the part after the point is padded to two digits.
TEST(DeviceAddressTest, VersionText) {
  const std::pair<int32_t, const char*> cases[] = {{0, "0.00"},   {5, "0.05"},    {99, "0.99"},
                                                   {100, "1.00"}, {101, "1.01"},  {110, "1.10"},
                                                   {120, "1.20"}, {2345, "23.45"}};
  for (const auto& [version, text] : cases) EXPECT_EQ(VersionText(version), text) << version;
}

// From 20 up the cases follow 2 * round(highest / 10) + 9: 25 gives 2.5, rounded to 2, so 13,
// while 35 gives 3.5, rounded to 4, so 17. Below that, 19 stays as it is.
TEST(DeviceAddressTest, MaxLoopCodeRoundsHalfToEven) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 0},   {19, 19}, {20, 13},  {30, 15},
                                               {25, 13}, {35, 17}, {127, 35}, {255, 61}};
  for (const auto& [highest, code] : cases) EXPECT_EQ(MaxLoopCode(highest), code) << highest;
}

TEST(DeviceAddressTest, QueryListsAndTheComponentCap) {
  TCollCompatibleQuery query;
  EXPECT_EQ(query.IndexOf(87), -1);
  query.Assign({12, 87});
  EXPECT_EQ(query.IndexOf(87), 1);
  query.Clear();
  EXPECT_EQ(query.Count(), 0);

  std::vector<std::string> lines;
  SetModelLogSink([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(CapComponentCount(255, "loops"), 255);
  EXPECT_EQ(CapComponentCount(-1, "loops"), -1);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(CapComponentCount(1000000, "loops"), 255);
  // The sink holds a reference to lines, so it goes before an assertion can end the test.
  SetModelLogSink({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("1000000"), std::string::npos);
}

}  // namespace
}  // namespace kes::model
