// The measurement methods of the main method table and what answers them:
// a loop's analogue value, a power supply's voltages and its battery
// capacity test asked of one device (the device's answers come back through
// its value and capacity call-backs as asynchronous answers under the
// method name "GetADCOfZone"), and the analogue zones that the line sessions
// keep, sent to the local receiver (GetAllADC, the statistic events), to
// the client's own call-back (GetRzdsADC) or to a shell host (the zone value
// the shell link asks for).
//
// Every outgoing call here is asynchronous and one-way: nothing waits for the
// receiver, and a receiver that is not there only costs the call. The local
// receiver is 127.0.0.1 on ReceiverPort. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/RpcCall.h"
#include "xmlrpc/RpcClient.h"

namespace kes::core {
class TfrmKesCore;
}
namespace kes::lines {
class TRebuildRSS;
}
namespace kes::model {
class TRSDevice;
struct TRequestRecord;
using TRequestPtr = std::shared_ptr<TRequestRecord>;
}  // namespace kes::model

namespace kes::services {

// --- The five methods ---------------------------------------------------------------
// {Result: true} once the device was asked; (false, message) when the device
// or zone is unknown or the request cannot be kept.
void GetADCOfZone(TClientServices& s, TRpcCall& call);
// Empty; (false, message) for an unknown device. Only a power supply (type
// 33) is asked; for any other device nothing is kept, since no answer
// would ever come.
void GetVoltageOfDevice(TClientServices& s, TRpcCall& call);
// Empty; (false, message) for an unknown device. A command the device does
// not know keeps nothing.
void CalcCapacityBattery(TClientServices& s, TRpcCall& call);
// Empty; message 1724 carries the client's address. A text that is no
// dotted decimal address raises (fault 1001).
void GetAllADC(TClientServices& s, TRpcCall& call);
// Empty; the request is kept and answered by message 1725.
void GetRzdsADC(TClientServices& s, TRpcCall& call);

// --- The device call-backs -------------------------------------------------------------
// Each takes an answer packet (the answer frame: address, length, answer
// command, status, value...) and the request record the device kept; true
// when the answer was taken. A failure is one monitor line.
bool ADCAnswer(TClientServices& s, model::TRSDevice* device, const std::string& packet,
               const model::TRequestPtr& request);
bool VoltageAnswer(TClientServices& s, model::TRSDevice* device, const std::string& packet,
                   const model::TRequestPtr& request);
bool CapacityAnswer(TClientServices& s, model::TRSDevice* device, const std::string& packet,
                    const model::TRequestPtr& request);

// --- Addresses -------------------------------------------------------------------------
// "a.b.c.d" as the bytes a, b, c, d from bit 24 down: every part (the text
// with "." appended is cut at each ".") a decimal integer, of which the low
// byte counts; a part that is not one raises EConvertError ('' too).
std::uint32_t DottedTextToAddress(std::string_view text);
// The four bytes from bit 24 down in decimal, joined by ".".
std::string AddressToDottedText(std::uint32_t address);

// --- The window's side -----------------------------------------------------------------
// The two clients of the outgoing calls (the shell hosts and the clients'
// own call-backs on one, the local receiver on the other, so that a dead
// host never delays the receiver), the window messages 1724-1726, the
// statistic and ADC events of the line manager and the window's capacity
// hook. Made by the services when the main method table is registered.
class TMeasurements {
 public:
  TMeasurements(TClientServices& services, core::TfrmKesCore& form);
  ~TMeasurements();
  TMeasurements(const TMeasurements&) = delete;
  TMeasurements& operator=(const TMeasurements&) = delete;

  // Message 1724: one "OnReceivedData" per port in use with zones.
  void SendAllADC(std::uint32_t client);
  // Message 1725: the counters of GetRzdsADC's request `requestId`.
  void AnswerGetRzdsADC(std::int64_t requestId);
  // Message 1726: the value of the first zone with that database index.
  void SendZoneFromCoreToShell(std::uint32_t host, std::int32_t zoneIndex);
  // The line manager's statistic event: the zones whose value changed.
  void StatisticEvent(std::uint8_t port, const std::vector<std::int32_t>& zones,
                      std::int32_t count);

  // The receiver's port (ReceiverPort of the start parameters).
  int ReceiverPort() const;

 private:
  // "OnReceivedData" with the struct, to the local receiver.
  void ToReceiver(rpc::PRpcStruct data);

  TClientServices& services_;
  core::TfrmKesCore& form_;
  rpc::TRpcClient shellClient_;     // shell hosts and the clients' call-backs
  rpc::TRpcClient receiverClient_;  // the local receiver
};

}  // namespace kes::services
