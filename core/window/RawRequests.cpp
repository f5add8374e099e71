/*
 * Matches answers coming back from a line with the raw requests queued there and turns them into
 * event records. The table is an unordered vector searched by command id. AnswerRawRequest takes
 * the request out before it sends anything, so one request yields at most one record, and
 * DeviceRecordSource supplies the id, key and index when the model knows the device.
 */
#include "core/window/RawRequests.h"

#include "CoreComp/rssess.h"
#include "core/window/KesCore.h"
#include "model/devices/RSDevice.h"

namespace kes::core {

int TRawRequests::IndexOfRawCommand(std::int32_t commandID) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].CommandID == commandID) return static_cast<int>(i);
  return -1;
}

// Filling the gap from the end saves shifting, but it changes the order, so positions found before
// the call no longer hold.
void TRawRequests::DeleteRawCommand(int index) {
  if (index < 0 || index >= Count()) return;
  items_[index] = items_.back();
  items_.pop_back();
}

const TRawRequest* TRawRequests::Get(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &items_[index];
}

}  // namespace kes::core

// --- The main window's side --------------------------------------------------

namespace kes::core {

namespace {

// An answer to a device-type query carries the device's type and version
// from this many bytes on.
constexpr std::size_t kTypeAnswerLength = 5;

// The port takes bits 24 to 31 and the device address is added by the caller at bits 8 to 15: port
// 3 and device 5 give 0x03000500. Without a session the port is 0.
std::uint64_t LineAddress(const TRawRequest& request) {
  const int port = request.Session ? request.Session->ComPort() : 0;
  return static_cast<std::uint64_t>(static_cast<std::uint8_t>(port)) << 24;
}

}  // namespace

void TfrmKesCore::AnswerRawRequest(std::int32_t commandID, const lines::TFrame& frame) {
  const int at = rawRequests_.IndexOfRawCommand(commandID);
  if (at < 0) return;
  // A copy: the table changes before the record is sent.
  const TRawRequest request = *rawRequests_.Get(at);
  rawRequests_.DeleteRawCommand(at);
  // Kind and State must agree; a request where they differ has already left the table and sends
  // nothing.
  if (request.Kind == TRawRequest::kAddressQuery && request.State == TRawRequest::kAddressQuery) {
    std::uint64_t address = LineAddress(request);
    TTypeVersionBody body;
    if (frame.Length() >= kTypeAnswerLength) {
      address |= static_cast<std::uint64_t>(frame[0]) << 8;
      body.Type = frame[3];
      body.Version = frame[4];
    } else {
      // A short answer falls back on the address that was queried, and type -1 marks that none was
      // read.
      address |= static_cast<std::uint64_t>(request.Data[0]) << 8;
      body.Type = -1;
      body.Version = 0;
    }
    std::int32_t id = -1, index = 0;
    // These defaults stay in the record when DeviceRecordSource fails, because it writes its
    // outputs only on success.
    std::int64_t key = kNoConfigurationKey;
    DeviceRecordSource(address, id, key, index);
    SendEventRecord(id, kRecTypeVersion, address, key, body, nullptr, index);
  } else if (request.Kind == TRawRequest::kRawFrame && request.State == TRawRequest::kRawFrame) {
    SendEventRecord(-1, kRecRawFrame, LineAddress(request), kNoConfigurationKey,
                    TRawFrameBody{frame}, nullptr, 0);
  }
}

bool TfrmKesCore::DeviceRecordSource(std::uint64_t address, std::int32_t& id, std::int64_t& key,
                                     std::int32_t& index) const {
  if (!model_) return false;
  const int at = model_->IndexOfDeviceByAddress(address);
  if (at < 0) return false;
  const auto* device = dynamic_cast<const model::TObjRsDevices*>((*model_->Devices)[at]);
  if (!device) return false;
  id = device->ID();
  key = device->ConfigKey;
  index = device->Index();
  return true;
}

}  // namespace kes::core
