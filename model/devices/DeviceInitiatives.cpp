// Reader initiatives and access events of access controllers. The requests
// (arm, disarm, state, control, door, access zone, zone) and the key
// presentation answer the device with notices; their rules come with the
// key-presentation and request handling, which fills these in.
#include "model/devices/DeviceEvents.h"

namespace kes::model::initiatives {

void DoorRequest(TRSDevice&, const TFrame&, TDeviceEventContext&) {}
void ArmRequest(TRSDevice&, const TFrame&, TDeviceEventContext&) {}
void DisarmRequest(TRSDevice&, const TFrame&, TDeviceEventContext&) {}
void KeyPresented(TRSDevice&, const TFrame&, TDeviceEventContext&) {}
void StateRequest(TRSDevice&, const TFrame&, TDeviceEventContext&) {}
void AccessZoneRequest(TRSDevice&, const TFrame&, TDeviceEventContext&) {}
void ZoneRequest(TRSDevice&, const TFrame&, TDeviceEventContext&) {}
void ControlRequest(TRSDevice&, const TFrame&, int32_t, TDeviceEventContext&) {}
void ProcessDataInitiative(TRSDevice&, uint8_t, const TFrame&, TDateTime, TDeviceEventContext&) {}

}  // namespace kes::model::initiatives
