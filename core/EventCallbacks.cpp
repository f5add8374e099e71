// The callbacks the main window installs in the model's objects, and the
// installation of each kind of object's slots.
#include "access/AccessPoint.h"
#include "access/LogObj.h"
#include "core/ClientServices.h"
#include "core/KesCore.h"
#include "core/RpcEventStruct.h"
#include "model/devices/RSDevice.h"

namespace kes::core {

// Fits a device with its full set of slots: those assigned here, plus the owner-event and state
// slots that have installers of their own. The lambdas hold a bare pointer to the window, so the
// window must still exist whenever the device fires one. A null device is ignored.
void TfrmKesCore::InstallDeviceSlots(model::TRSDevice* device) {
  if (device == nullptr) return;
  device->OnEventNotify =
      [this](script::TAbstractRSObj* sender, std::int32_t senderID, platform::TDateTime time,
             std::uint64_t address, std::uint8_t messageKind, std::int32_t eventCode,
             std::uint8_t element, script::TEvent* event, script::TEvent* renameTarget,
             script::TAbstractRSObj* source, const std::string& frame) {
        ObjectEvent(sender, senderID, time, address, messageKind, eventCode, element, event,
                    renameTarget, source, frame);
      };
  device->OnEventRecordNotify = [this](script::TAbstractRSObj* sender, std::uint8_t kind,
                                       std::uint64_t address, const model::TConsoleEventData& data,
                                       script::TEvent* event, script::TEvent* renameTarget,
                                       script::TAbstractRSObj* source, std::int32_t code) {
    DeviceEventRecord(sender, kind, address, data, event, renameTarget, source, code);
  };
  device->OnInitiative = [this](script::TAbstractRSObj* dev, script::TAbstractRSObj* /*reader*/,
                                const std::string& frame) {
    // The device gets back whatever the gateway hook leaves in this flag. It starts as false, so
    // with no hook installed the initiative is reported as not handled. The reader is not passed
    // on.
    bool handled = false;
    if (OnGatewayInitiative) OnGatewayInitiative(dev, frame, handled);
    return handled;
  };
  device->OnTypeVersion = [this](model::TRSDevice* dev, std::int32_t id, std::int32_t type,
                                 std::uint64_t address) {
    DeviceTypeChanged(dev, id, type, address);
  };
  InstallOwnerEventSlot(device);
  device->OnAccessNotify =
      [this](std::int32_t eventCode, std::uint8_t mode, platform::TDateTime time,
             script::TAbstractRSObj* reader, script::TAbstractRSObj* dev,
             model::TDataInitiative* initiative, const model::TAccessDataContrl& access,
             script::TEvent* renameTarget, script::TAbstractRSObj** extraObject) {
        DeviceAccessEvent(eventCode, mode, time, reader, dev, initiative, access, renameTarget,
                          extraObject);
      };
  InstallStateSlots(device);
  // Decided once, at installation: a device fitted while services_ is null gets no progress slots
  // from this call, and setting services_ later does not add them.
  if (services_ != nullptr) {
    // The lambdas copy this pointer instead of reading the member through the window, so a later
    // change of services_ does not reach devices already fitted, and the services object must live
    // as long as the slots can fire.
    IClientServices* services = services_;
    device->SetOnConfigurationProgress(
        [services](model::TRSDevice* dev, std::int32_t percent, std::uint64_t tag) {
          services->SendConfigurationProgress(dev, percent, tag);
        });
    device->SetOnKeysProgress(
        [services](model::TRSDevice* dev, std::int32_t percent, std::uint64_t tag) {
          services->SendKeysProgress(dev, percent, tag);
        });
  }
}

// Installs two slots of different depth: the first passes the values of the change on, the second
// only says which object changed.
void TfrmKesCore::InstallStateSlots(model::TRSCoreKesObj* object) {
  if (object == nullptr) return;
  object->OnStateChange = [this](model::TRSCoreKesObj* o, std::int32_t id, std::uint64_t address,
                                 std::int32_t state) {
    // The slot delivers the address before the state, while ObjectStateChanged takes them the
    // other way round. The cast to signed keeps the bits: address 5 stays 5, while
    // 0xFFFFFFFFFFFFFFFF arrives as -1 and gives the same address again when cast back to
    // unsigned.
    ObjectStateChanged(o, id, state, static_cast<std::int64_t>(address));
  };
  // Id, address and state are dropped here; a gateway hook that needs them must take them from the
  // object.
  object->OnFullStateChange = [this](model::TRSCoreKesObj* o, std::int32_t, std::uint64_t,
                                     std::int32_t) { ObjectStateToGateway(o); };
}

void TfrmKesCore::InstallPartitionSlots(access::TCoreKesLogObj* partition) {
  if (partition == nullptr) return;
  partition->OnPartitionEventNotify = [this](script::TAbstractRSObj* sender, std::int32_t senderID,
                                             platform::TDateTime time, std::int32_t value,
                                             std::int32_t eventCode, std::int32_t number,
                                             script::TEvent* event, script::TEvent* renameTarget,
                                             script::TAbstractRSObj* element) {
    PartitionEvent(sender, senderID, time, value, eventCode, number, event, renameTarget, element);
  };
  // Unlike OnStateChange above, this slot already delivers id, state and number in the order
  // ObjectStateChanged takes, with a signed number, so nothing is swapped or cast.
  partition->OnChange = [this](access::TCoreKesLogObj* p, std::int32_t id, std::int32_t state,
                               std::int64_t number) { ObjectStateChanged(p, id, state, number); };
  InstallOwnerEventSlot(partition);
}

// Shared by devices and partitions, hence the common base type. It assigns OnEvent, so running it
// after some other handler was set replaces that handler.
void TfrmKesCore::InstallOwnerEventSlot(script::TAbstractRSObj* object) {
  if (object == nullptr) return;
  object->OnEvent = [this](script::TAbstractRSObj* sender, const script::TEvRunningScript& event) {
    ScriptRunEvent(sender, event);
  };
}

void TfrmKesCore::InstallAccessPointSlot(access::TAccessPoint* door) {
  if (door == nullptr) return;
  door->OnChanged = [this](access::TAccessPoint* d) { AccessPointStateChanged(d); };
}

// --- Callbacks ------------------------------------------------------------------------

void TfrmKesCore::ObjectEvent(script::TAbstractRSObj*, std::int32_t, platform::TDateTime,
                              std::uint64_t, std::uint8_t, std::int32_t, std::uint8_t,
                              script::TEvent*, script::TEvent*, script::TAbstractRSObj*,
                              const std::string&) {}

void TfrmKesCore::DeviceEventRecord(script::TAbstractRSObj*, std::uint8_t, std::uint64_t,
                                    const model::TConsoleEventData&, script::TEvent*,
                                    script::TEvent*, script::TAbstractRSObj*, std::int32_t) {}

void TfrmKesCore::DeviceAccessEvent(std::int32_t, std::uint8_t, platform::TDateTime,
                                    script::TAbstractRSObj*, script::TAbstractRSObj*,
                                    model::TDataInitiative*, const model::TAccessDataContrl&,
                                    script::TEvent*, script::TAbstractRSObj**) {}

void TfrmKesCore::DeviceTypeChanged(model::TRSDevice*, std::int32_t, std::int32_t, std::uint64_t) {}

void TfrmKesCore::ObjectStateChanged(script::TAbstractRSObj*, std::int32_t, std::int32_t,
                                     std::int64_t) {}

void TfrmKesCore::ObjectStateToGateway(script::TAbstractRSObj* object) {
  // The hook is tested at each call and not when the slots are installed, so objects can be fitted
  // before the gateway exists; changes that come before then are dropped, not kept for later.
  if (OnGatewayState) OnGatewayState(object);
}

void TfrmKesCore::AccessPointStateChanged(script::TAbstractRSObj*) {}

void TfrmKesCore::PartitionEvent(script::TAbstractRSObj*, std::int32_t, platform::TDateTime,
                                 std::int32_t, std::int32_t, std::int32_t, script::TEvent*,
                                 script::TEvent*, script::TAbstractRSObj*) {}

void TfrmKesCore::ScriptRunEvent(script::TAbstractRSObj*, const script::TEvRunningScript&) {}

}  // namespace kes::core
