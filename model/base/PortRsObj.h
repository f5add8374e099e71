// Port objects: one per RS-485 line of the installation, named after its COM
// port, with the devices that sit directly on that line. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "model/base/CoreKesObj.h"

namespace kes::script {
class TCoreCollection;
}

namespace kes::model {

class TRSDevice;
class TRSDevOwnerObjectCollection;

class TPortRsObj : public TCoreKesObj {
 public:
  // "COM<n>" and the number in the port byte of the address. A number
  // outside 0..255 raises ERangeError.
  explicit TPortRsObj(int32_t port);
  // Every listed device loses its port link.
  ~TPortRsObj() override;

  bool FindableByAddress() const override { return true; }
  uint8_t PortNumber() const { return AddressPort(RSAddress); }

  // A device of this port that is not behind a central panel, once.
  void AddDevice(TRSDevice* device);
  void RemoveDevice(TRSDevice* device);
  // Position of the listed device with the same device address; -1.
  int IndexOfDevice(const TRSDevice* device) const;
  // The position taken as a byte; nil past the list.
  TRSDevice* GetDevice(int32_t position) const;
  int DeviceCount() const { return static_cast<int>(devices_.size()); }
  // The same number, as the device view counts it.
  int32_t GetDeviceCount() const { return DeviceCount(); }
  TRSDevOwnerObjectCollection& DeviceView() const { return *deviceView_; }
  // The line of this port; nil without a manager or such a port.
  IRSLine* GetSession() const { return TCoreKesObj::GetSession(); }

  void ObservedDestroyed(TAbstractRSObj* Object) override;
  // The inherited members, then "АДРЕС" (text) and "ПРИБОРЫ" (the device
  // view).
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      const script::TEvRunningScript& Event,
                      script::TCoreProcRetValueList& Results) override;

  // The core's collection of every port; not owned.
  script::TCoreCollection* Ports = nullptr;
  int32_t PortType = 0;
  int32_t ProtokolType = 0;

 private:
  std::vector<TRSDevice*> devices_;  // observed, not owned
  std::unique_ptr<TRSDevOwnerObjectCollection> deviceView_;
};

}  // namespace kes::model
