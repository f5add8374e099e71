/*
 * Keeps one record for each client IP and port, and tells from packed addresses whether a client's
 * lists cover an event. FindOrAddClient yields the record whose lists SetDevices and SetPorts
 * fill. CallClient tests neither IsSubscribed nor Active, so its caller must do so first. Lookups
 * scan one vector linearly, and removals reorder it.
 */
#include "services/gateway/GatewayClients.h"

#include "core/events/RpcAddress.h"
#include "platform/Guid.h"
#include "xmlrpc/RpcClient.h"

namespace kes::services {

using core::TRPCDiscription;
using rpc::PRpcStruct;
using rpc::TRpcStruct;

namespace {

void CopyList(TSubScribeDevices& target, const std::vector<PRpcStruct>& list) {
  // The list must not be the target itself, since clearing would empty it before anything is
  // copied.
  target.clear();
  for (const auto& s : list) {
    if (!s) continue;
    auto copy = std::make_shared<TRpcStruct>();
    copy->Assign(*s);
    target.push_back(std::move(copy));
  }
}

bool AnyPacksTo(const TSubScribeDevices& list, std::int64_t key) {
  for (const auto& s : list)
    if (TRPCDiscription::StructToAddress(s.get()) == key) return true;
  return false;
}

}  // namespace

void TPRCClientHWSrv::SetDevices(const std::vector<PRpcStruct>& list) {
  CopyList(Devices, list);
}

void TPRCClientHWSrv::SetPorts(const std::vector<PRpcStruct>& list) {
  CopyList(Ports, list);
}

void TPRCClientHWSrv::NewGuid() {
  Guid = platform::CreateGuidString();
}

// The address, Guid and Active stay, so the record can still be found and subscribed anew.
void TPRCClientHWSrv::ResetSubscription() {
  Scribe = 0;
  ScribePorts.clear();
  Devices.clear();
  Ports.clear();
}

bool TPRCClientHWSrv::IsSubscribed(std::int64_t address) const {
  if (ScribePorts == "SCRIBEALLPORTS") return true;
  // The masks clear the lower parts: 0x03050712 is looked up as 0x03000000 among ports, then as
  // 0x03050700 among devices. A port entry that also names a console therefore never matches.
  if (AnyPacksTo(Ports, address & 0xFF000000)) return true;
  return AnyPacksTo(Devices, address & 0xFFFFFF00);
}

void TPRCClientHWSrv::CallClient(rpc::TRpcClient* answerClient, rpc::TRpcFunction& call) const {
  if (answerClient == nullptr) return;
  // The default end point by name: a synchronous call elsewhere may have
  // left the component's own pointing at another client's path.
  answerClient->Execute(&call, true, ClientAddress.IP, ClientAddress.Port, "/xml-rpc");
}

TPRCClientHWSrv* TCollectRPCClient::FindClient(const TToolsClientRPC& address) const {
  const int i = IndexOfClient(address);
  return i < 0 ? nullptr : items_[static_cast<std::size_t>(i)].get();
}

int TCollectRPCClient::IndexOfClient(const TToolsClientRPC& address) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->ClientAddress.SameAddress(address)) return static_cast<int>(i);
  return -1;
}

TPRCClientHWSrv& TCollectRPCClient::FindOrAddClient(const TToolsClientRPC& address) {
  if (TPRCClientHWSrv* found = FindClient(address)) return *found;
  items_.push_back(std::make_unique<TPRCClientHWSrv>(address));
  // The reference outlives growth of the vector, because records live on the heap, but not the
  // record's own removal.
  return *items_.back();
}

void TCollectRPCClient::RemoveAt(std::size_t position) {
  // The move frees the record at this position. Removing 0 of three leaves the third at 0 and the
  // second at 1, so saved indexes go stale.
  if (position + 1 != items_.size()) items_[position] = std::move(items_.back());
  items_.pop_back();
}

void TCollectRPCClient::RemoveClient(const TToolsClientRPC& address) {
  const int i = IndexOfClient(address);
  if (i >= 0) RemoveAt(static_cast<std::size_t>(i));
}

void TCollectRPCClient::PurgeInactive() {
  // A removal moves the last record into the freed place, which is then
  // looked at again; the records before it are all active already.
  for (std::size_t i = 0; i < items_.size();) {
    if (items_[i]->Active == 0)
      RemoveAt(i);
    else
      ++i;
  }
}

void TCollectRPCClient::Clear() {
  items_.clear();
}

TPRCClientHWSrv* TCollectRPCClient::GetItem(int position) const {
  if (position < 0 || position >= Count()) return nullptr;
  return items_[static_cast<std::size_t>(position)].get();
}

}  // namespace kes::services
