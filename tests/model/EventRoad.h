// The road of a device event on a real line: the line manager over a
// pseudo-terminal with the device simulator, the model's line adapter over
// the manager, and the manager's new-event notification handed to the
// device objects' event processing as the main window does it (the device
// found by port and address byte, form -1, not delayed, the frame's time).
// What the devices are sent is read from the simulator's request log.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CoreComp/MRSS.h"
#include "model/base/RSLines.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "model/params/DescTables.h"
#include "model/params/ParamsDocument.h"
#include "platform/Text.h"
#include "tests/devconf/TestSupport.h"
#include "tests/model/SimulatedLine.h"

namespace kes::model::testing {

class EventRoadTest : public SimulatedLineTest {
 protected:
  void SetUp() override {
    SimulatedLineTest::SetUp();
    FreeModelTables();
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    TClassTypeDevicesFRomDefault::LoadDeviceTypes();
  }
  void TearDown() override {
    if (manager) manager->OnMNewEvent = nullptr;
    devices.clear();
    view.reset();
    manager.reset();
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    FreeModelTables();
    SimulatedLineTest::TearDown();
  }

  // The parameter document of the program folder (its body in UTF-8),
  // read into the state tables and event sets.
  void LoadDocument(const std::string& body) {
    FreeModelTables();
    devconftest::WriteFileBytes(
        dir + "/maraPrC.xml",
        platform::Utf8ToAnsi("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params>" + body +
                             "</params>"));
    TCreateObjectXmlClass::CreateObjects();
    TXMLReadWriteClass::LoadStateTables();
  }

  // Opens line 1, waits for the simulated device, and wires the road.
  bool OpenRoad() {
    manager = std::make_unique<lines::TMRSS>();
    if (!OpenLineAndFindDevice(*manager)) return false;
    view = std::make_unique<TMRSSLines>(*manager);
    manager->OnMNewEvent = [this](lines::TRebuildRSS*, uint8_t port, platform::TDateTime time,
                                  const lines::TFrame& frame, uint8_t sender, const void* record) {
      ++eventsSeen;
      TRSDevice* device = DeviceFor(port, frame.Empty() ? 0 : frame[0]);
      if (!device) return;
      device->ProcessEvent(frame,
                           sender == 2 ? static_cast<const lines::TConsoleEvent*>(record) : nullptr,
                           -1, false, time);
    };
    return true;
  }

  // A device object of that type at that device byte of line 1, on the
  // road.
  TRSDevice& AddDevice(int32_t type, uint8_t address) {
    auto device = std::make_unique<TRSDevice>();
    device->SetSession(view.get());
    device->SetAddressTree(uint64_t{1} << 24 | uint64_t{address} << 8);
    device->SetDeviceType(type);
    devices.push_back(std::move(device));
    return *devices.back();
  }

  // The device object the main window hands a frame of that port and
  // address byte to; a frame of an address with no object of its own goes
  // to `stray` when set (so a test can hand a device a foreign frame).
  TRSDevice* DeviceFor(uint8_t port, uint8_t address) const {
    for (const auto& d : devices)
      if (AddressPort(d->DeviceAddress) == port && AddressDevice(d->DeviceAddress) == address)
        return d.get();
    return stray;
  }

  // Queues the event answer at the simulated device and runs the main
  // thread until the road has carried it.
  bool Deliver(uint8_t address, uint8_t kind, const std::vector<uint8_t>& data) {
    const int before = eventsSeen;
    sim.QueueEvent(address, kind, data);
    return PumpUntil([&] { return eventsSeen > before; }, std::chrono::seconds(10));
  }

  // Requests of the log to the address with that command (plain frames).
  std::vector<std::vector<uint8_t>> SentTo(uint8_t address, uint8_t command) const {
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& r : sim.Requests())
      if (r.address == address && r.plain.Length() > 3 && r.plain[3] == command)
        frames.emplace_back(r.plain.Data(), r.plain.Data() + r.plain.Length());
    return frames;
  }

  std::unique_ptr<lines::TMRSS> manager;
  std::unique_ptr<TMRSSLines> view;
  std::vector<std::unique_ptr<TRSDevice>> devices;
  TRSDevice* stray = nullptr;
  int eventsSeen = 0;
};

}  // namespace kes::model::testing
