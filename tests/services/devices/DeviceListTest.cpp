// The device list a configuration client reads, the RS address a request
// names, and the configuration status entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Exception.h"
#include "services/devices/DeviceList.h"
#include "tests/model/DeviceCommandsSupport.h"

namespace kes::services {
namespace {

// The casts widen each part before its shift, so a port of 128 or more can't overflow an int.
// At(1, 3, 2) is 0x01030200; the low byte stays zero, free for the aggregate.
uint64_t At(int port, int panel, int device) {
  return uint64_t(port) << 24 | uint64_t(panel) << 16 | uint64_t(device) << 8;
}

class DeviceList : public ::testing::Test, protected model::testing::DeviceCommandsHome {
 protected:
  // The ID is the count before the push plus one, so devices are numbered 1, 2, 3 in the order
  // added. `owned` keeps each device alive while `devices` holds the raw pointers the tested
  // functions take.
  model::TRSDevice* Add(int type, int version, uint64_t address) {
    auto d = Device(type, address);
    d->SetVersion(version);
    d->SetAddressTree(address);
    d->SetID(static_cast<int32_t>(owned.size()) + 1);
    owned.push_back(std::move(d));
    devices.push_back(owned.back().get());
    return owned.back().get();
  }
  std::vector<std::unique_ptr<model::TRSDevice>> owned;
  std::vector<model::TRSDevice*> devices;
};

// The list as "port:address(type)[behind]" texts.
std::string Shape(const rpc::TRpcStruct& list) {
  std::string out;
  // The lambda is handed itself as `self` because a closure can't name itself; the written return
  // type lets it recurse before its body is complete.
  const auto devicesOf = [](const rpc::TRpcStruct& s, auto& self) -> std::string {
    std::string text;
    const rpc::TRpcArray& items = *s.GetItemByName("DeviceList").GetAsArray();
    for (int i = 0; i < items.GetCount(); ++i) {
      const rpc::TRpcStruct& d = *items.GetItem(i).GetAsStruct();
      text += " " + std::to_string(d.GetItemByName("DeviceAddress").GetAsInteger()) + "(" +
              std::to_string(d.GetItemByName("DeviceType").GetAsInteger()) + ")";
      // A device without a nested list gets no brackets, so a plain device "9(16)" and a panel
      // with an empty list "9(0)[ ]" would read differently.
      if (d.ItemExists("DeviceList")) text += "[" + self(d, self) + " ]";
    }
    return text;
  };
  const rpc::TRpcArray& ports = *list.GetItemByName("ComPortList").GetAsArray();
  for (int p = 0; p < ports.GetCount(); ++p) {
    const rpc::TRpcStruct& port = *ports.GetItem(p).GetAsStruct();
    out += std::to_string(port.GetItemByName("ComPort").GetAsInteger()) + ":" +
           devicesOf(port, devicesOf) + ";";
  }
  return out;
}

// Device 2 of panel 3 is added before device 1 but must be listed after it, so the expected text
// checks the order as well as the nesting.
TEST_F(DeviceList, PanelsWithTheirDevicesDirectDevicesAndNoEmptyPorts) {
  Add(0, 105, At(1, 3, 0));
  Add(4, 200, At(1, 3, 2));
  Add(4, 110, At(1, 3, 1));
  Add(16, 105, At(1, 0, 9));
  Add(9, 0, At(1, 0, 10));  // its version is not known yet
  Add(9, 0, At(2, 0, 1));   // so port 2 lists nothing
  EXPECT_EQ(Shape(*BuildDeviceList(devices)), "1: 3(0)[ 1(4) 2(4) ] 9(16);");
  EXPECT_EQ(Shape(*BuildDeviceList({})), "");
}

TEST_F(DeviceList, ConfigurationStatusHasAnEntryPerDevice) {
  EXPECT_EQ(DeviceConfigurationStatus(devices), nullptr);
  for (int a = 1; a <= 3; ++a) Add(4, 110, At(1, 0, a));
  const rpc::PRpcStruct status = DeviceConfigurationStatus(devices);
  const rpc::TRpcArray& list = *status->GetItemByName("DeviceList").GetAsArray();
  ASSERT_EQ(list.GetCount(), 3);
  const rpc::TRpcStruct& e = *list.GetItem(2).GetAsStruct();
  EXPECT_EQ(e.GetItemByName("DeviceAddress").GetAsInteger(), 3);
  // No configuration is read for these devices here, yet both members must be present, as false
  // and 0.
  EXPECT_FALSE(e.GetItemByName("DeviceConfigurationStatus").GetAsBoolean());
  EXPECT_EQ(e.GetItemByName("KeysCount").GetAsInteger(), 0);
}

TEST(RequestAddress, MembersAndRange) {
  // A member left out counts as zero, so an empty struct gives address 0. 255 still fits its byte;
  // 256 and -1 must throw instead of spilling into a neighbouring part.
  struct Case {
    std::vector<std::pair<const char*, int>> members;
    uint64_t address;
    bool fails;
  } cases[] = {
      {{}, 0, false},
      {{{"ComPort", 1}, {"DeviceAddress", 5}}, At(1, 0, 5), false},
      {{{"ComPort", 2}, {"PKUAddress", 3}, {"DeviceAddress", 4}, {"AggregateAddress", 255}},
       At(2, 3, 4) | 255,
       false},
      {{{"ComPort", 256}}, 0, true},
      {{{"AggregateAddress", -1}}, 0, true},
  };
  for (const Case& c : cases) {
    rpc::TRpcStruct s;
    for (const auto& [name, value] : c.members) s.AddItemInteger(name, value);
    if (c.fails) {
      EXPECT_THROW(AddressFromRpcStruct(s), platform::ERangeError);
    } else {
      EXPECT_EQ(AddressFromRpcStruct(s), c.address);
    }
  }
}

}  // namespace
}  // namespace kes::services
