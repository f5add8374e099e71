// Device presence: what a device object does when its line session finds it,
// loses it or hears another device at its address, the state queries sent
// once it is back, and the session mode it follows.
#include <unordered_set>

#include "model/base/LongStatus.h"
#include "model/devices/CommandIds.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "xmlrpc/RpcLog.h"

namespace kes::model {

using platform::literals::operator""_w;

namespace {

// Event and state codes of presence.
constexpr int32_t kLost = 250;      // no connection with the device
constexpr int32_t kPresent = 251;   // contact present or restored
constexpr int32_t kFalse = 252;     // another device at the address
constexpr int32_t kOnline = 152;    // present through the gateway
constexpr int32_t kLoopLost = 187;  // a loop of a lost device
constexpr uint8_t kDeviceKind = 4;
// Element numbers per batched state request, by the line's work mode.
constexpr std::size_t kDirectBatch = 16;
constexpr std::size_t kConsoleBatch = 6;
// The batch request's kind byte for loops and for outputs.
constexpr uint8_t kLoopBatch = 2, kOutputBatch = 6;
constexpr const char* kLostFile = "LostDev.txt";

using cmd::Bytes;

bool InAnyPartition(const TRSCoreKesObj& object) {
  return object.Partitions.CountAssigned() > 0;
}

}  // namespace

// Builds the six bytes handed over with a presence event: the device byte comes first and the
// event code sits at index 4. The code is cut to one byte, which the values 250 to 252 used here
// fit.
std::string TRSDevice::PresenceText(int32_t event) const {
  return Bytes({AddressDevice(DeviceAddress), 6, 0, 1, static_cast<uint8_t>(event), 1});
}

// Without a handler the event is dropped. The device's state is not touched here, so the callers
// in this file pair the call with SetState.
void TRSDevice::RaisePresenceEvent(int32_t event, const std::string& text) {
  if (OnDeviceEvent)
    OnDeviceEvent(this, ID(), platform::Now(), DeviceAddress, kDeviceKind, event, 0, this, text,
                  false);
}

void TRSDevice::SetSessionMode(int32_t mode) {
  // A mode replacing -1 is not treated as a change, and neither is a change while the device has
  // no address or is not marked present. Otherwise the device is declared lost first, while
  // SessionMode still holds the old mode.
  if (SessionMode != -1 && DeviceAddress != 0 && mode != SessionMode &&
      FullStates->IndexOfState(kPresent) >= 0)
    HandleLostDevice();
  SessionMode = mode;
}

// Asks the device itself for its state, in one of two packet forms chosen by the panel byte of its
// address. The answer is the SendCommand result for the device query, or -1 when there is no port
// manager or the address names a panel without a device byte.
int32_t TRSDevice::QueryDeviceInfo(bool noLoopQuery) {
  if (!PortManager) return -1;
  const uint8_t device = AddressDevice(DeviceAddress);
  if (AddressPanel(DeviceAddress) == 0) {
    const int32_t result =
        SendCommand(cmd::kDeviceQuery, Bytes({device, 6, 0, cmd::kZoneStateQuery, 0, 0}), {},
                    TObjectHandle::Of(this));
    // The loop query follows the device query, and its outcome does not show in the returned
    // result.
    if (!noLoopQuery) QueryLoopStates(0, false);
    return result;
  }
  if (device == 0) return -1;
  return SendCommand(cmd::kPanelDeviceQuery, Bytes({device, cmd::kZoneStateQuery, 0, 0}), {},
                     TObjectHandle::Of(this));
}

// Splits the elements into packets of 16 in work mode 1 and of 6 otherwise. The direct form
// carries a length byte of n + 7, its seven header bytes plus the elements: 20 elements go out as
// 16 and 4, with lengths 23 and 11. In the other form the same 20 make packets of 6, 6, 6 and 2.
// An empty list sends nothing.
void TRSDevice::SendBatches(const std::vector<uint8_t>& elements, uint8_t kind, IRSLine& line) {
  const bool direct = line.WorkMode() == 1;
  const std::size_t size = direct ? kDirectBatch : kConsoleBatch;
  const uint8_t device = AddressDevice(DeviceAddress);
  for (std::size_t first = 0; first < elements.size(); first += size) {
    const std::size_t n = std::min(size, elements.size() - first);
    std::string packet =
        direct
            ? Bytes({device, static_cast<uint8_t>(n + 7), 0, cmd::kGroupQueryCommand, kind, 0, 0})
            : Bytes({device, cmd::kGroupQueryCommand, kind, 0, 0});
    for (std::size_t i = first; i < first + n; ++i)
      packet.push_back(static_cast<char>(elements[i]));
    SendCommand(direct ? cmd::kGroupQuery : cmd::kPanelGroupQuery, packet);
  }
}

// Walks the zones once, asking some components directly and collecting loops and outputs for group
// requests, which are sent after the walk. Whether groups are used depends on the query lists that
// the device type supplies.
void TRSDevice::QueryZoneStates() {
  if (!zones_) return;
  const bool loopsBatched = LoopQuery.IndexOf(TCollCompatibleQuery::kGroupStateQuery) >= 0;
  const bool outputsBatched = OutputQuery.IndexOf(TCollCompatibleQuery::kGroupStateQuery) >= 0;
  const int32_t pending = TLongStatusObject::IsKnownState(kPresent, kDeviceKind) ? kPresent : kLost;
  std::vector<uint8_t> loopBatch, outputBatch;
  for (int i = 0; i < zones_->Count(); ++i) {
    TRSZone* zone = zones_->Zone(i);
    TRSComponentDevice* component = zone ? zone->Component() : nullptr;
    if (!component) continue;
    const int32_t kind = component->ObjectType();
    if (kind == otReader) {
      component->QueryState();
      continue;
    }
    if (kind != otLoop && kind != otOutput) continue;
    if (!loopsBatched || (outputsBatched && kind == otOutput)) component->RequestState(false);
    // A component that belongs to no partition keeps its states and gets no place in a batch.
    if (!InAnyPartition(*component)) continue;
    (kind == otLoop ? loopBatch : outputBatch)
        .push_back(static_cast<uint8_t>(component->ElementNumber));
    component->States().Clear();
    ApplyState(pending, false, platform::Now(), 0);
  }
  // Without group queries for loops, every loop and output was already asked by its own
  // RequestState above, so no batch is needed.
  if (!loopsBatched) return;
  IRSLine* line = DeviceLine();
  if (!line) return;
  SendBatches(loopBatch, kLoopBatch, *line);
  SendBatches(outputBatch, kOutputBatch, *line);
}

void TRSDevice::HandleNewDevice(int32_t type, int32_t version, uint64_t address) {
  // Read before SetState(kPresent) below, because the check further down must know how things
  // stood before the device came back.
  const bool wasLost = FullStates->IndexOfState(kLost) >= 0;
  if (FullStates->IndexOfState(kPresent) >= 0) return;
  if (address == DeviceAddress) {
    BindTypeElement();
    // Clearing the flag lets SetVersion alone decide whether a rebuild is due. With the type
    // unchanged and the version going from 1 to 2, SetVersion raises the flag and SetDeviceType
    // rebuilds; with both unchanged SetDeviceType returns at once. The version must come first,
    // since the component build reads it.
    TypeChanged = false;
    SetVersion(version);
    SetDeviceType(type);
    if (OnTypeVersion) OnTypeVersion(this, ID(), DevType, DeviceAddress);
    SetState(kPresent);
    RaisePresenceEvent(kPresent, PresenceText(kPresent));
    BindTypeElement();
  }
  // Further queries are for devices with a zone in some partition, or for those returning after a
  // loss.
  if (!zones_ || !(zones_->AnyZoneInPartition() || wasLost)) return;
  RequestDeviceInfo();
  QueryZoneStates();
  // A copy is walked, so a change of outputs_ during the calls does not upset the loop.
  for (TRSOutKey* output : std::vector<TRSOutKey*>(outputs_)) {
    output->RecalcState();
    output->ApplyState(kPresent, false, platform::Now(), 0);
  }
  SendResetCommand(nullptr, 3);
  const bool loopsBatched = LoopQuery.IndexOf(TCollCompatibleQuery::kGroupStateQuery) >= 0;
  for (int i = 0; i < zones_->Count(); ++i) {
    TRSZone* zone = zones_->Zone(i);
    TRSComponentDevice* component = zone ? zone->Component() : nullptr;
    if (!component) continue;
    component->ApplyState(kPresent, false, platform::Now(), 0);
    // Components that are not covered by group queries are marked to be asked again.
    if (!loopsBatched) component->ApplyState(kStateAskAgain, false, platform::Now(), 0);
  }
}

void TRSDevice::HandleLostDevice() {
  std::unordered_set<const TRSDevice*> visited;
  HandleLostDevice(visited);
}

// Marks the device lost, then passes the loss to its loops, readers, sub-devices, outputs and zone
// components, in that order. The visited set is shared through the whole recursion.
void TRSDevice::HandleLostDevice(std::unordered_set<const TRSDevice*>& visited) {
  // A sub-device list made cyclic by a configuration must not recurse
  // without end: each device is handled once per loss.
  if (!visited.insert(this).second) return;
  StateKnown = false;
  rpc::TLogFile::Write(kLostFile, std::string(" потерян:"_w) + GetPortAddressText() +
                                      std::string(" тип:"_w) + std::to_string(DevType));
  SetState(kLost);
  if (OnStateChange) OnStateChange(this, ID(), DeviceAddress, State);
  // A device behind a panel raises no presence event of its own, though OnStateChange still
  // reports it. Direct devices and the panel itself do raise one.
  const bool panelItself = AddressPanel(DeviceAddress) != 0 && AddressDevice(DeviceAddress) == 0;
  if (AddressPanel(DeviceAddress) == 0 || panelItself)
    RaisePresenceEvent(kLost, PresenceText(kLost));
  const TDateTime now = platform::Now();
  for (TRSShl* loop : std::vector<TRSShl*>(loops_))
    if (loop->OnStateChange) {
      loop->ApplyState(kLost, false, now, 0);
      loop->ApplyState(kLoopLost, false, now, 0);
    }
  for (TRSComponentDevice* reader : std::vector<TRSComponentDevice*>(readers_))
    reader->ApplyState(kLost, false, now, 0);
  for (TRSDevice* sub : std::vector<TRSDevice*>(subDevices_)) {
    // Checked before the call as well, so that a device already handled leaves no second line in
    // the log.
    if (visited.count(sub)) continue;
    rpc::TLogFile::Write(kLostFile, std::string(" потеряно подчиненое устройство:"_w) +
                                        sub->GetPortAddressText() + std::string(" тип:"_w) +
                                        std::to_string(sub->DevType));
    sub->HandleLostDevice(visited);
  }
  for (TRSOutKey* output : std::vector<TRSOutKey*>(outputs_))
    output->ApplyState(kLost, false, now, 0);
  if (!zones_) return;
  // The zones also hold the loops skipped above for having no OnStateChange. The other loops get
  // kLost a second time here, after kLoopLost.
  for (int i = 0; i < zones_->Count(); ++i) {
    TRSZone* zone = zones_->Zone(i);
    if (!zone || !zone->Component()) continue;
    zone->Component()->StateKnown = false;
    zone->Component()->ApplyState(kLost, false, now, 0);
  }
}

// A report for another device byte is ignored. Otherwise the device is put into the lost state,
// while the event raised carries kFalse, so listeners can tell this case from a plain loss.
void TRSDevice::HandleFalseDevice(uint8_t device) {
  if (device != AddressDevice(DeviceAddress)) return;
  SetState(kLost);
  if (OnStateChange) OnStateChange(this, ID(), DeviceAddress, State);
  // Forgetting the type also drops the pending actions, and the next real type code then differs
  // from the stored one, which makes SetDeviceType build again.
  SetDeviceType(-1);
  SetVersion(0);
  for (TRSShl* loop : std::vector<TRSShl*>(loops_)) loop->SetState(-1);
  RaisePresenceEvent(kFalse, PresenceText(kFalse));
}

void TRSDevice::SetOnline() {
  RaisePresenceEvent(kPresent, std::string());
  SetState(kOnline);
}

}  // namespace kes::model
