/*
 * Keeps the devices sitting directly on one port, without owning them. Listing a device also
 * registers the port as its observer, and removal or the port's destructor undoes both, so the
 * list and the registrations must change together. Scripts see the list through the device view,
 * which reads it back by DeviceCount and GetDevice.
 */
#include "model/base/PortRsObj.h"

#include "model/base/ObjectLists.h"
#include "model/base/OwnerViews.h"
#include "model/base/TypeNames.h"
#include "model/devices/RSDevice.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::model {

using platform::SameText;

TPortRsObj::TPortRsObj(int32_t port)
    : TCoreKesObj(otPort),
      deviceView_(std::make_unique<TRSDevOwnerObjectCollection>(this, otDevice)) {
  // Tested before the number is shifted into the address, where 256 would spill past the port
  // byte. Port 3 gives "COM3" and address 0x03000000.
  if (port < 0 || port > 255) throw platform::ERangeError("Range check error");
  Name = "COM" + std::to_string(port);
  // Set directly: a port has no address-change work to do.
  RSAddress = static_cast<uint64_t>(port) << 24;
}

TPortRsObj::~TPortRsObj() {
  for (TRSDevice* device : devices_) {
    // A device already linked to another port keeps that link.
    if (device->Port == this) device->SetPort(static_cast<TPortRsObj*>(nullptr));
    device->RemoveObserver(this);
  }
  devices_.clear();
}

void TPortRsObj::AddDevice(TRSDevice* device) {
  if (!device) return;
  const uint64_t address = device->DeviceAddress;
  if (AddressPort(address) != PortNumber()) return;
  // Behind a central panel: the panel's console serves it.
  if (AddressPanel(address) != 0 && AddressDevice(address) != 0) return;
  if (IndexOfDevice(device) >= 0) return;
  devices_.push_back(device);
  device->AddObserver(this);
}

void TPortRsObj::RemoveDevice(TRSDevice* device) {
  if (RemoveMovingLast(devices_, device)) device->RemoveObserver(this);
}

// Matches by address and not by pointer, so AddDevice also refuses a second object with an address
// already listed.
int TPortRsObj::IndexOfDevice(const TRSDevice* device) const {
  if (!device) return -1;
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i]->DeviceAddress == device->DeviceAddress) return static_cast<int>(i);
  return -1;
}

TRSDevice* TPortRsObj::GetDevice(int32_t position) const {
  // Wraps: 256 reads position 0 and -1 reads 255. The device view rejects such positions before
  // calling.
  const auto i = static_cast<uint8_t>(position);
  return i < devices_.size() ? devices_[i] : nullptr;
}

void TPortRsObj::ObservedDestroyed(TAbstractRSObj* Object) {
  TCoreKesObj::ObservedDestroyed(Object);
  RemoveMovingLast(devices_, Object);
}

bool TPortRsObj::ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                                const script::TEvRunningScript& Event,
                                script::TCoreProcRetValueList& Results) {
  if (TCoreKesObj::ScriptFunction(Name, Args, Event, Results)) return true;
  if (SameText(Name, "АДРЕС"_w)) {
    Results.Add().SetString(GetAddressText());
    return true;
  }
  if (SameText(Name, "ПРИБОРЫ"_w)) {
    Results.Add().SetObject(deviceView_.get());
    return true;
  }
  return false;
}

}  // namespace kes::model
