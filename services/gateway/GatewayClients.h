// The gateway's registry of subscribed clients: each client's address, token,
// subscription mask and the addresses whose events it receives. The request
// dispatcher makes and removes records, the event senders filter by
// IsSubscribed, and the core's checked methods find the caller's record by
// its peer address (CheckGatewayCaller). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xmlrpc/XmlRpcTypes.h"

namespace kes::rpc {
class TRpcClient;
}

namespace kes::services {

// A client's address; records compare by Port and IP only.
struct TToolsClientRPC {
  std::int32_t Port = 0;
  std::string IP;
  // 1 when the address came from IPSERVER/PORTSERVER (event calls go there).
  std::int32_t CallbackGiven = 0;
  bool SameAddress(const TToolsClientRPC& other) const {
    return Port == other.Port && IP == other.IP;
  }
};

// Address structs a client subscribed to, owned by its record.
using TSubScribeDevices = std::vector<rpc::PRpcStruct>;

// Mask bits of Scribe.
inline constexpr std::int32_t kScribeRsEvents = 1;
inline constexpr std::int32_t kScribeStateEvents = 2;
inline constexpr std::int32_t kScribeCoreMethods = 16;  // the core's checked methods
inline constexpr std::int32_t kScribeControl = 32;
inline constexpr std::int32_t kScribeLists = 128;
inline constexpr std::int32_t kScribeInitiatives = 512;

// Object type code of a client record: above the registry's range, so a
// record never takes a slot in the global object registry.
inline constexpr std::int32_t kClientRecordType = 65536;

class TPRCClientHWSrv {
 public:
  explicit TPRCClientHWSrv(TToolsClientRPC address) : ClientAddress(std::move(address)) {}

  std::int32_t Scribe = 0;
  TToolsClientRPC ClientAddress;
  TSubScribeDevices Devices;
  TSubScribeDevices Ports;
  std::string Guid;
  // "SCRIBEALLPORTS" subscribes to every address.
  std::string ScribePorts;
  // 0 once calling the client failed: every event sender skips the record
  // until it is purged.
  std::uint8_t Active = 1;

  // Copies of the non-null structs of the list, in order.
  void SetDevices(const std::vector<rpc::PRpcStruct>& list);
  void SetPorts(const std::vector<rpc::PRpcStruct>& list);
  // A new token in its registry text form (38 characters with braces).
  void NewGuid();
  void ResetSubscription();
  // Whether the client receives the events of this RS address: every
  // address with "SCRIBEALLPORTS" (exact case), else a port entry holding
  // only that port, else a device entry holding exactly the device (no
  // element).
  bool IsSubscribed(std::int64_t address) const;
  // Sends `call` to ClientAddress (IP, Port, the component's default end
  // point) asynchronously through `answerClient`; the answer is not
  // awaited. Nothing without a component. Raises what queueing raises.
  void CallClient(rpc::TRpcClient* answerClient, rpc::TRpcFunction& call) const;
};

class TCollectRPCClient {
 public:
  TPRCClientHWSrv* FindClient(const TToolsClientRPC& address) const;
  int IndexOfClient(const TToolsClientRPC& address) const;
  // The record found, or a new one appended for the address.
  TPRCClientHWSrv& FindOrAddClient(const TToolsClientRPC& address);
  // Frees the record and moves the last one into its place (order not kept).
  void RemoveClient(const TToolsClientRPC& address);
  // Removes every record whose Active is 0.
  void PurgeInactive();
  // Every record goes (the gateway's shut-down).
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  TPRCClientHWSrv* GetItem(int position) const;

 private:
  void RemoveAt(std::size_t position);

  std::vector<std::unique_ptr<TPRCClientHWSrv>> items_;
};

}  // namespace kes::services
