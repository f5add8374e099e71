// What the partition and group tests share: the state tables of
// tests/fixtures/access/maraPrC.xml read by the model's loaders, the core
// object over the fake owner (so event descriptions and the OPC switch
// are the test's), the recording script host, the device types, and
// devices on the recording lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "access/GpRazdel.h"
#include "access/Razdel.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/DescTables.h"
#include "model/params/ParamsDocument.h"
#include "model/params/StateNames.h"
#include "tests/model/DocumentHome.h"
#include "tests/model/FakeOwner.h"
#include "tests/model/ModelDoubles.h"
#include "tests/model/RecordingLines.h"

namespace kes::access::testing {

using model::testing::RecordingLine;

constexpr uint64_t Address(uint8_t port, uint8_t panel, uint8_t device, uint8_t element) {
  return uint64_t{port} << 24 | uint64_t{panel} << 16 | uint64_t{device} << 8 | element;
}

inline void LoadPartitionTables(model::testing::DocumentHome& home) {
  home.WriteBytes(devconftest::ReadFileBytes(std::string(KES_SOURCE_DIR) +
                                             "/tests/fixtures/access/maraPrC.xml"));
  model::TCreateObjectXmlClass::CreateObjects();
  model::TXMLReadWriteClass::LoadStateTables();
}

class PartitionHome : public model::testing::DocumentHome {
 public:
  PartitionHome() {
    LoadPartitionTables(*this);
    core = std::make_unique<model::TCoreMainFormObj>(&owner, &owner);
    model::TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    model::TClassTypeDevicesFRomDefault::LoadDeviceTypes();
  }
  ~PartitionHome() {
    model::TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    core.reset();
    model::FreeStateTables();
  }

  // A device of that type at that address on the recording lines, its
  // loops at `state` (they start unknown, which no command reaches).
  std::unique_ptr<model::TRSDevice> Device(int32_t type, uint64_t address, int32_t state = 109) {
    auto device = std::make_unique<model::TRSDevice>();
    device->SetSession(&lines);
    device->SetAddressTree(address);
    device->SetDeviceType(type);
    device->SetState(251);
    for (model::TRSShl* loop : device->Loops()) loop->SetState(state);
    return device;
  }
  // Line `com`, emptied, taking every frame.
  RecordingLine& Line(int32_t com = 1) {
    RecordingLine& line = lines.Line(com);
    line.Accept = true;
    line.SentFrames.clear();
    return line;
  }
  // The frames of protocol command `command` sent on the line (direct
  // form: address, length, salt, command, data).
  static std::vector<std::vector<uint8_t>> FramesOf(const RecordingLine& line, uint8_t command) {
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& sent : line.SentFrames) {
      const std::string bytes = sent.Frame.ToString();
      if (bytes.size() > 3 && static_cast<uint8_t>(bytes[3]) == command)
        frames.emplace_back(bytes.begin(), bytes.end());
    }
    return frames;
  }

  model::testing::ModelFixture model;
  model::testing::FakeOwner owner;
  std::unique_ptr<model::TCoreMainFormObj> core;
  model::testing::RecordingLines lines;
};

// The partition events told through the handler's notification.
struct SeenEvent {
  int32_t Code;
  int32_t State;
  script::TAbstractRSObj* Element;
};

inline void RecordEvents(model::TPartitionView& object, std::vector<SeenEvent>& seen) {
  object.OnPartitionEventNotify = [&seen](script::TAbstractRSObj*, int32_t, TDateTime, int32_t,
                                          int32_t code, int32_t state, script::TEvent*,
                                          script::TEvent*, script::TAbstractRSObj* element) {
    seen.push_back({code, state, element});
  };
}

inline std::vector<int32_t> Codes(const model::TCoreKesObj& object) {
  std::vector<int32_t> codes;
  for (const auto& r : object.FullStates->Records()) codes.push_back(r.status.number);
  return codes;
}

}  // namespace kes::access::testing
