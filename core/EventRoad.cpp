// The device event road of the main window: the multi-port manager's
// events, the registration of device objects, the asynchronous answer
// array and the announcement of detected devices.
#include "core/KesCore.h"
#include "model/devices/RSDevice.h"
#include "script/TypeElement.h"

namespace kes::core {

void TfrmKesCore::InstallManagerHandlers() {}

void TfrmKesCore::mRSSMNewEvent(lines::TRebuildRSS*, std::uint8_t, platform::TDateTime,
                                const lines::TFrame&, std::uint8_t, const void*) {}

void TfrmKesCore::mRSSMNewDevice(lines::TRebuildRSS*, std::uint8_t, std::uint8_t, std::int32_t,
                                 std::int32_t, std::uint8_t, const void*, platform::TDateTime) {}

void TfrmKesCore::mRSSMLostDevice(lines::TRebuildRSS*, std::uint8_t, std::uint8_t, std::uint8_t,
                                  const void*, platform::TDateTime) {}

void TfrmKesCore::mRSSMFalseDevice(lines::TRebuildRSS*, std::uint8_t, std::uint8_t) {}

void TfrmKesCore::mRSSMAsynchAnswer(lines::TRebuildRSS*, std::uint8_t, std::uint32_t, std::int32_t,
                                    std::int32_t, std::int64_t, const TMessage&) {}

void TfrmKesCore::mRSSMNewInitializationDeviceConnectToPKU(lines::TRebuildRSS*,
                                                           const lines::TTpPKU&, std::int32_t) {}

int TfrmKesCore::CreateDeviceObject(lines::TRebuildRSS*, const TRecDev&) {
  return -1;
}

void TfrmKesCore::ApplyDeviceSearch(lines::TRebuildRSS*) {}

void TfrmKesCore::RaiseDeviceDetectedEvents() {}

void TfrmKesCore::ReaddressSubscriberDevices() {}

// Reaches the gateway only if its hook is set at this moment; a device that comes earlier is not
// remembered here for a later announcement.
void TfrmKesCore::BroadcastNewDevice(model::TRSDevice* device) {
  if (device != nullptr && OnGatewayNewDevice) OnGatewayNewDevice(device);
}

// Without a collection the answer is null. Otherwise the look-up takes two steps: AddByID turns
// the code into a position, and EventAt turns that position into the description.
script::TEvent* TfrmKesCore::FindEventDescription(std::int32_t code) {
  if (!eventDescriptions_) return nullptr;
  return eventDescriptions_->EventAt(eventDescriptions_->AddByID(code));
}

// Takes ownership and destroys the collection held before, so no pointer into the old one may be
// used after this call. Passing null leaves FindEventDescription answering null for every code.
void TfrmKesCore::SetEventDescriptions(std::unique_ptr<script::TEventCollection> events) {
  eventDescriptions_ = std::move(events);
}

bool TfrmKesCore::QueueAsyncAnswer(std::uint32_t postHandle, std::uint64_t address,
                                   std::int32_t commandID, std::uint32_t wParam) {
  // Negative command numbers are refused before anything is stored: -1 returns false and leaves
  // the array as it was, while 0 is accepted.
  if (commandID < 0) return false;
  TAsyncAnswer answer;
  answer.PostHandle = postHandle;
  answer.Address = address;
  answer.CommandID = commandID;
  answer.WParam = wParam;
  // Answers are kept in order of arrival with no search for an equal entry, so queueing the same
  // command twice adds two.
  asyncAnswers_.push_back(std::move(answer));
  return true;
}

}  // namespace kes::core
