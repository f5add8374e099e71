// What the tests of device commands and outputs share: the built-in device
// types, the core object over the fake owner (with its script services, so
// it passes answers on), devices on recording lines, and byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "model/base/PortRsObj.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "tests/model/RSObjectsSupport.h"
#include "tests/model/RecordingLines.h"

namespace kes::model::testing {

inline std::string Bytes(std::initializer_list<uint8_t> bytes) {
  std::string s;
  for (uint8_t b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
inline std::vector<uint8_t> ToBytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}
inline std::vector<uint8_t> ToBytes(const TFrame& f) {
  return std::vector<uint8_t>(f.Data(), f.Data() + f.Length());
}
inline std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

inline constexpr const char* kDeviceCommandsDocument = R"(
<status_devices>
  <state number="250" name="a" priority="2" pultpriority="1"/>
  <state number="251" name="b" priority="2" pultpriority="1"/>
</status_devices>
<status_shleifs>
  <state number="250" name="a" priority="2" pultpriority="1"/>
  <state number="251" name="b" priority="2" pultpriority="1"/>
</status_shleifs>
<status_outkeys>
  <state number="250" name="a" priority="2" pultpriority="1"/>
  <state number="251" name="b" priority="2" pultpriority="1"/>
</status_outkeys>
)";

// Three port objects on the lines, listed in the core's port collection in
// order; the third is not polled (line mode 2).
inline void ListPorts(script::TCoreCollection& ports, IRSLines& lines, TPortRsObj& first,
                      TPortRsObj& second, TPortRsObj& third) {
  for (TPortRsObj* port : {&first, &second, &third}) {
    port->SetSession(&lines);
    port->SetAddress(uint64_t{port->PortNumber()} << 24);
    port->Ports = &ports;
  }
  third.LineMode = 2;
  ports.Grow(3);
  ports.SetItem(0, &first);
  ports.SetItem(1, &second);
  ports.SetItem(2, &third);
}

class DeviceCommandsHome : public RSObjectsHome {
 public:
  explicit DeviceCommandsHome(const char* document = kDeviceCommandsDocument)
      : RSObjectsHome(document) {
    core.reset();
    core = std::make_unique<TCoreMainFormObj>(&owner, &owner);
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    TClassTypeDevicesFRomDefault::LoadDeviceTypes();
  }
  ~DeviceCommandsHome() { TClassTypeDevicesFRomDefault::FreeDeviceTypeTable(); }

  // A device of that type at that address on the recording lines.
  std::unique_ptr<TRSDevice> Device(int32_t type, uint64_t address) {
    auto device = std::make_unique<TRSDevice>();
    device->SetSession(&lines);
    device->SetAddressTree(address);
    device->SetDeviceType(type);
    return device;
  }
  // Line 1 in that mode, emptied, taking every frame.
  RecordingLine& Line(int32_t mode, int32_t com = 1) {
    RecordingLine& line = lines.Line(com);
    line.Mode = mode;
    line.Accept = true;
    line.Working = true;
    line.SentFrames.clear();
    line.NextTransaction = 1;
    return line;
  }
  RecordingLines lines;
};

}  // namespace kes::model::testing

namespace kes::model {
class DeviceCommandsTest : public ::testing::Test, protected testing::DeviceCommandsHome {};
}  // namespace kes::model
