// A remote line driver in front of the simulated devices: the XML-RPC
// program a core hands its lines to (line kind "ObmenXMLRPC").
//
// It serves the eleven methods of a driver (AddMessageSubscriber,
// AddDeviceSubscriber, Devices, AddLine, AddDevice, Connected, SendData,
// DeleteDevice, DeleteLine, DeleteMessageSubscriber, DeleteDeviceSubscriber)
// on a server of its own, in a thread with its own message loop. A relayed
// packet goes to the devices as a direct frame; what they answer goes back
// through the subscriber's "OnMessage" with the request's sequence number,
// once they would have answered (a frame that gets no answer by the protocol,
// a confirmation, is acknowledged with an empty answer). Events and device
// states can be pushed, and any method can be made to fault or to fail (an
// answer later than the caller waits).
//
// An RS-232 line's devices are the ids "00000000000A".. for the addresses
// 1..Options().comDevices (the RS-485 address is the position in the list);
// an Ethernet line's device is the one AddDevice named, which is connected
// while Options().ethernetConnected holds.
//
// All public operations are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/rs485sim/Rs485Sim.h"

namespace linefakes {

// How a call fails; the driver does what the call asks either way.
enum class TCallFailure {
  None,
  Fault,  // an XML-RPC fault
  Error,  // no answer within the caller's wait: an error of the call
};

struct TDriverOptions {
  std::string host = "127.0.0.1";  // where the driver listens (port: any free one)
  int comDevices = 3;              // ids reported by "Devices"
  bool ethernetConnected = true;   // what "Connected" says of an Ethernet line's device
  int errorDelayMs = 1500;         // how late a failing call answers
};

// One call as the driver took it: the method and its parameters as text.
struct TDriverCall {
  std::string method;
  std::vector<std::string> params;
  std::string ip;  // the caller's address
};

class TDriverFake {
 public:
  explicit TDriverFake(rs485sim::TSimulator& devices, TDriverOptions options = {});
  ~TDriverFake();
  TDriverFake(const TDriverFake&) = delete;
  TDriverFake& operator=(const TDriverFake&) = delete;

  // Starts the driver's thread and server; throws when it cannot listen.
  void Start();
  void Stop();
  int Port() const { return port_; }
  std::string Host() const { return options_.host; }

  void SetFailure(const std::string& method, TCallFailure how);
  void SetEthernetConnected(bool on);
  static std::string ComDeviceId(int address);

  // Sends a frame the device at `address` pushed on its own (answer byte and
  // data) to the message subscriber, with a sequence number of its own.
  void PushEvent(uint8_t address, const std::vector<uint8_t>& payload);
  // Sends any packet text as "OnMessage" from the driver, for a device id.
  void PushPacket(const std::string& deviceId, const std::string& hex);
  // Sends "OnDeviceState" (state, 0, id) to the device subscriber.
  void PushDeviceState(int state, const std::string& deviceId);

  std::vector<TDriverCall> Calls() const;
  std::vector<std::string> Methods() const;  // the names only, in order
  void ClearCalls();
  // "OnMessage" and "OnDeviceState" calls that failed or were refused.
  int FailedCallBacks() const;
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  struct TCallBack {
    std::chrono::steady_clock::time_point at;
    std::string method;  // "OnMessage" or "OnDeviceState"
    std::string id, text;
    int state = 0;
  };
  void Run(std::promise<int>& ready);
  void Queue(TCallBack c);

  rs485sim::TSimulator& devices_;
  TDriverOptions options_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int port_ = 0;

  mutable std::mutex mu_;
  std::map<std::string, TCallFailure> failures_;
  std::vector<TDriverCall> calls_;
  std::vector<TCallBack> due_;
  std::string messageHost_, deviceHost_;
  int messagePort_ = 0, devicePort_ = 0;
  std::string ethernetId_;
  bool ethernetConnected_ = true;
  int lines_ = 0;
  uint16_t pushSequence_ = 0x8000;
  int failedCallBacks_ = 0;
  bool ethernet_ = false;  // the last AddLine was an Ethernet line
};

}  // namespace linefakes
