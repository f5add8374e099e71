// What the tests of readers, doors, levels and the access decision share:
// the core over the fake owner, recording lines, a clock the test sets, the
// state tables of readers, doors, outputs and devices, the access folder's
// creators, and small builders of devices, readers, doors and zones.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "access/Access.h"
#include "model/devices/CommandIds.h"
#include "tests/model/DeviceCommandsSupport.h"

namespace kes::access::testing {

using model::testing::Address;
using model::testing::RecordingLine;

// One class per table, so each state replaces the last; the connection
// states weigh least.
inline constexpr const char* kAccessDocument = R"(
<status_devices>
  <state number="250" name="a" priority="1" pultpriority="1"/>
  <state number="251" name="b" priority="1" pultpriority="1"/>
  <state number="10" name="c" priority="2" pultpriority="1"/>
</status_devices>
<status_readers>
  <state number="250" name="a" priority="1" pultpriority="1"/>
  <state number="251" name="b" priority="1" pultpriority="1"/>
  <state number="25" name="c" priority="2" pultpriority="1"/>
  <state number="30" name="d" priority="2" pultpriority="1"/>
  <state number="219" name="e" priority="2" pultpriority="1"/>
</status_readers>
<status_doors>
  <state number="250" name="a" priority="1" pultpriority="1"/>
  <state number="251" name="b" priority="1" pultpriority="1"/>
  <state number="25" name="c" priority="2" pultpriority="1"/>
  <state number="26" name="d" priority="2" pultpriority="1"/>
  <state number="28" name="e" priority="2" pultpriority="1"/>
  <state number="30" name="f" priority="2" pultpriority="1"/>
  <state number="219" name="g" priority="2" pultpriority="1"/>
  <state number="256" name="h" priority="2" pultpriority="1"/>
</status_doors>
<status_outkeys>
  <state number="250" name="a" priority="1" pultpriority="1"/>
  <state number="9" name="b" priority="2" pultpriority="1"/>
</status_outkeys>
)";

class AccessHome : public model::testing::DeviceCommandsHome {
 public:
  AccessHome() : DeviceCommandsHome(kAccessDocument) { InstallAccessCreators(); }

  // A device on line 1 (direct) of that type and version, connected.
  std::unique_ptr<model::TRSDevice> Controller(int32_t type, int32_t version, uint64_t address) {
    auto device = std::make_unique<model::TRSDevice>();
    device->SetSession(&lines);
    device->SetAddressTree(address);
    device->SetVersion(version);
    device->SetDeviceType(type);
    device->State = 10;
    return device;
  }
  static TReaders* ReaderOf(model::TRSDevice& device, int i = 0) {
    return dynamic_cast<TReaders*>(device.GetReader(i));
  }
  // The frames of internal command `id` the line was given.
  static std::vector<std::vector<uint8_t>> Commands(const RecordingLine& line, int32_t id) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& sent : line.SentFrames)
      if (sent.Buffered && sent.Id == id) out.push_back(model::testing::ToBytes(sent.Frame));
    return out;
  }
  // The notice kinds (protocol command 43) the line was given, in order.
  static std::vector<int> Notices(const RecordingLine& line) {
    std::vector<int> kinds;
    for (const auto& sent : line.SentFrames) {
      const auto bytes = model::testing::ToBytes(sent.Frame);
      if (!sent.Buffered && bytes.size() > 4 && bytes[3] == model::cmd::kNoticeCommand)
        kinds.push_back(bytes[4]);
    }
    return kinds;
  }
};

// A zone of that number.
inline std::unique_ptr<TAccessZone> Zone(int32_t number) {
  auto zone = std::make_unique<TAccessZone>();
  zone->SetGIndex(number);
  return zone;
}

}  // namespace kes::access::testing
