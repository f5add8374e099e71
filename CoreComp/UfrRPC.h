// TfrRPC: the link of a line to a remote line driver, a separate program that
// owns the physical line (an RS-232 line on one of its COM ports, or an
// Ethernet line through a converter) and is reached over XML-RPC.
//
// The link subscribes to the driver, announces the line (and on an Ethernet
// line its converter), relays each request frame as a packet in hexadecimal
// text ("SendData"), and serves the driver's call-backs "OnMessage" and
// "OnDeviceState" on a call-back server of its own. Status polls never reach
// the driver: they are answered at once from per-address queues that the
// frames the devices push on their own fill. Settings come from the key
// "\SOFTWARE\TARVEL\Tunex" at each InitXRSession; traffic goes to "log.txt"
// in the current folder (key bytes and card codes masked).
//
// Threads: InitXRSession, CloseXRSession, SendData and the rest run in the
// line's user (the session thread, or the caller of a synchronous exchange,
// which may be the main thread); the call-backs run in the call-back
// server's I/O thread, each parsed on its own. The answer, the busy flag, the
// sequence numbers, the device list and the event queues are shared between
// them under the link's one lock; waits run outside it and serve the sends
// other threads make to the waiting thread, and nothing else of its message
// loop. Call-backs are taken only from the driver's host or 127.0.0.1.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CoreComp/Frame.h"
#include "platform/DateTime.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::rpc {
class TRpcClient;
class TRpcServer;
}  // namespace kes::rpc

namespace kes::lines {

using platform::TDateTime;

class TfrRPC {
 public:
  static constexpr const char* kSettingsKey = "\\SOFTWARE\\TARVEL\\Tunex";
  static constexpr const char* kLogFile = "log.txt";
  // Waits (ms), each made of pauses of kWaitStepMs.
  static constexpr int kAnswerWaitMs = 2000;      // for the answer to a relayed frame
  static constexpr int kConnectWaitMs = 2000;     // for the driver after the line is announced
  static constexpr int kDisconnectWaitMs = 1000;  // for the device to go when closing
  static constexpr int kWaitStepMs = 10;
  // The longest one call to the driver may take (ms); a driver that keeps
  // the line's user longer is taken as failed.
  static constexpr int kCallTimeoutMs = 5000;
  // Frames one address may hold unread; a driver pushing more is refused
  // (the call-back gets a fault) rather than the core growing without bound.
  static constexpr std::size_t kMaxQueuedEvents = 256;
  // Devices of an RS-232 line the driver may report.
  static constexpr std::size_t kMaxDevices = 127;

  TfrRPC();
  ~TfrRPC();
  TfrRPC(const TfrRPC&) = delete;
  TfrRPC& operator=(const TfrRPC&) = delete;

  // Brings the link up (see the source for the steps and their codes); the
  // code of the last call when the link came up, else 0.
  int InitXRSession();
  void CloseXRSession();
  bool IsConnected();
  // Relays a request frame (address without its cipher bit, no check byte),
  // or answers a status poll from the queue; see the source.
  bool SendData(const TFrame& frame);
  bool IsBusy() const;
  bool HasAnswer() const;
  TFrame GetAnswer() const;
  bool Active() const { return active_; }

  // The settings as read by the last LoadSettings.
  struct TSettings {
    std::string ClientHost = "127.0.0.1";
    uint16_t ClientPort = 8080;
    std::string DriverHost = "127.0.0.1";
    uint16_t DriverPort = 8081;
    std::string EthernetHost = "192.168.0.1";
    uint16_t EthernetPort = 2048;
    uint16_t LinePort = 2048;
    std::string DeviceId = "00-00-00-00-00-00";
    bool ComLine = false;
    uint16_t ComNumber = 1;
  };
  void LoadSettings();
  const TSettings& Settings() const { return settings_; }
  int LineNumber() const { return lineNumber_; }
  uint16_t SendSequence() const;
  // The port the call-back server listens on while the link is up (0 else).
  int CallbackPort() const;

  // The addresses of an Ethernet line that the line's user has in service
  // (configured, or found and typed). The driver's converter answers no
  // status poll itself, so the link answers one with the no-event frame only
  // for such an address, or for one the driver has sent a frame of; a probe
  // of any other address (the presence search) gets no answer, as an empty
  // address on a line of our own would. Without it every address counts.
  void SetAddressInService(std::function<bool(uint8_t address)> inService) {
    inService_ = std::move(inService);
  }

  // For tests: the waits (ms) and the time-out of one call, the sequence.
  void SetWaits(int answerMs, int connectMs, int disconnectMs);
  void SetCallTimeout(int ms) { callTimeoutMs_ = ms; }
  void SetSendSequence(uint16_t sequence);

  // The call-back server's handler: one request body from ip; the reply text.
  std::string HandleCallBack(const std::string& body, const std::string& ip);

  // "host:port" as the settings read it: the host before the first colon
  // (the whole text without one), the port after it (the whole text without
  // one), 0 when that is not a decimal number in 0..65535.
  static void SplitAddress(const std::string& text, std::string& host, uint16_t& port);
  // A packet as hexadecimal text (two upper-case digits a byte) and back
  // (whole pairs of digits in either case, at most 255 bytes; false else).
  static std::string PacketHex(const std::vector<uint8_t>& bytes);
  static bool PacketBytes(const std::string& text, std::vector<uint8_t>& bytes);
  // A MAC value as the device id: its hexadecimal digits, upper case, padded
  // with "0" to 12 characters.
  static std::string DeviceIdOf(const std::string& mac);

 private:
  struct TDevice {
    std::string id;
    bool present = false;
  };
  // One call to the driver: 0 on success, faultCode or errorCode on failure
  // (the error text in lastError_).
  int Call(kes::rpc::TRpcFunction& call, int faultCode, int errorCode,
           kes::rpc::IRpcResult* result = nullptr);
  // "Connected" with the id; false on a fault or an error.
  bool CallConnected(const std::string& id);
  void Pause(int ms);
  bool WaitAnswer();
  void StopServer();
  void Log(const std::string& text);
  std::string PacketText(const std::vector<uint8_t>& packet, bool request) const;
  bool CallerAllowed(const std::string& ip) const;
  // Under lock_: marking a device present or absent (COM lines); the device
  // number of an id.
  void MarkDevice(const std::string& id, bool present);
  int DeviceNumber(const std::string& id) const;
  void OnMessage(const std::string& id, const std::string& text);
  void OnDeviceState(int state, const std::string& id);

  TSettings settings_;
  std::string driverAddress_;  // the driver host's dotted IPv4 text
  std::unique_ptr<kes::rpc::TRpcClient> client_;
  std::unique_ptr<kes::rpc::TRpcServer> server_;
  std::atomic<bool> active_{false};
  // The driver has taken the subscription: there is something to take down.
  bool announced_ = false;
  int lineNumber_ = 0;
  std::string lastError_;
  int answerWaitMs_ = kAnswerWaitMs;
  int connectWaitMs_ = kConnectWaitMs;
  int disconnectWaitMs_ = kDisconnectWaitMs;
  int callTimeoutMs_ = kCallTimeoutMs;
  std::function<bool(uint8_t)> inService_;

  // Shared with the call-backs: under lock_.
  mutable std::mutex lock_;
  bool busy_ = false;
  TFrame answer_;
  uint16_t sendSequence_ = 0;
  uint16_t awaitedSequence_ = 0;
  std::vector<TDevice> devices_;
  std::array<std::deque<TFrame>, 128> queues_;
  // Ethernet line: the addresses the driver has sent a frame of (pushed or
  // answered) since the link came up.
  std::bitset<128> reported_;
  TDateTime lastSend_ = 0, lastReceive_ = 0;

  // A failing InitXRSession is retried by the line every 100 ms: the same
  // error line is written again only after this long (ms).
  static constexpr int kRepeatLogIntervalMs = 10000;
  std::mutex logLock_;
  std::string lastInitError_;
  uint64_t lastInitErrorAt_ = 0;
};

}  // namespace kes::lines
