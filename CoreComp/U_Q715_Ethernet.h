// A line reached through Ethernet-to-RS-485 converters over UDP.
//
// TEthernet_COM_Simulator is the UDP endpoint of one line: a list of
// converters (targets), one local socket per distinct converter port, bound
// to that same port number, and a 16-bit send sequence. Every datagram, both
// ways, is DLE, payload length (low 8 bits), sequence high, sequence low, DLE
// and the payload, with no escaping of DLE bytes inside it.
//
// TEthernetKestra is the line transport over it: what the session writes is
// gathered and sent as one datagram to every converter at FlushWrite; FetchRead
// takes the payload of the first acceptable datagram that comes back.
//
// Only datagrams from a converter's address whose length byte fits the
// datagram (and is at most 101) are taken: anything else on the port is
// dropped, counted and logged at a limited rate. The sender's port and the
// DLE bytes are not checked, so converters that answer from another port
// work.
//
// Threads: one user at a time (the session thread, or the caller of a
// synchronous exchange while that thread is off the line); no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "CoreComp/CommKestra.h"
#include "platform/Socket.h"

namespace kes::lines {

class TEthernet_COM_Simulator {
 public:
  // The first datagram after construction carries this number.
  static constexpr uint16_t kFirstSequence = 65535;
  // Payload bytes taken from one received datagram: the longest frame a
  // converter passes on.
  static constexpr std::size_t kMaxPayload = 101;
  static constexpr std::size_t kHeaderSize = 5;
  static constexpr uint8_t kDle = 0x10;
  // Every receive sleeps this long first (ms): the converter needs it to turn
  // the RS-485 line round and gather the answer.
  static constexpr int kReceiveSleepMs = 15;
  static constexpr uint32_t kDefaultReceiveTimeoutMs = 500;
  // The receive buffer (bytes); longer datagrams are cut.
  static constexpr std::size_t kReceiveBuffer = 8192;
  // A refused datagram is logged at most this often (ms), with the count of
  // those refused meanwhile, so a flood cannot fill the log.
  static constexpr int kDropLogIntervalMs = 10000;

  TEthernet_COM_Simulator();
  ~TEthernet_COM_Simulator();
  TEthernet_COM_Simulator(const TEthernet_COM_Simulator&) = delete;
  TEthernet_COM_Simulator& operator=(const TEthernet_COM_Simulator&) = delete;

  // Empties the target list and the socket table (closing the sockets).
  void ClearTargets();
  void SetReceiveTimeout(uint32_t ms) { receiveTimeoutMs_ = ms; }
  uint32_t ReceiveTimeout() const { return receiveTimeoutMs_; }
  // Appends a converter; converters on one UDP port share one socket.
  void AddTarget(const std::string& host, uint16_t port);
  // "host:port"; false (nothing added) without a colon or when the port is
  // not a decimal number in 0..65535.
  bool AddTargetText(const std::string& text);
  // Makes and binds one socket per socket-table entry; a socket that cannot
  // be bound stays closed, and OpenError says why.
  void OpenSockets();
  const std::string& OpenError() const { return openError_; }
  void CloseSockets();
  // There is a target and every target's socket is open and bound.
  bool AllSocketsOpen() const;
  // Sends one datagram to every target (after draining what waits); each
  // target takes its own sequence number. An empty payload sends nothing.
  void SendDatagram(std::span<const uint8_t> payload);
  // Reads and discards every datagram already waiting.
  void DrainReceived();
  // Sleeps kReceiveSleepMs, then waits at most the receive time-out for an
  // acceptable datagram; its payload, empty on time-out.
  std::vector<uint8_t> ReceiveDatagram();

  // Lets the sockets share their port with another program that asks the
  // same (a converter fake on 127.0.0.2 in a test); in service the line keeps
  // its ports to itself.
  void SetReuseAddress(bool on) { reuseAddress_ = on; }
  // Datagrams refused since construction.
  uint64_t DroppedDatagrams() const { return dropped_; }
  uint16_t NextSequence() const { return sequence_; }
  std::size_t TargetCount() const { return targets_.size(); }
  std::size_t SocketCount() const { return sockets_.size(); }

 private:
  struct TTarget {
    std::string host;
    uint16_t port = 0;
    int socket = -1;      // index into sockets_
    std::string address;  // numeric form of host, found when the sockets open
  };
  struct TBinding {
    uint16_t localPort = 0;
    std::unique_ptr<platform::TUdpSocket> socket;  // null while closed
  };

  bool FromTarget(const std::string& host) const;
  void Dropped(const std::string& why);

  std::vector<TTarget> targets_;
  std::vector<TBinding> sockets_;
  uint16_t sequence_ = kFirstSequence;
  uint32_t receiveTimeoutMs_ = kDefaultReceiveTimeoutMs;
  bool reuseAddress_ = false;
  std::string openError_;
  uint64_t dropped_ = 0;
  uint64_t unlogged_ = 0;
  bool dropLogged_ = false;
  std::chrono::steady_clock::time_point lastDropLog_{};
};

class TEthernetKestra : public TNetworkKestra {
 public:
  // The registry values read at Open, under the port's key.
  static constexpr const char* kWaitValue = "ETHWAITTIME";
  static constexpr const char* kTargetsKey = "ETHERNETIP";
  static constexpr const char* kTargetMark = "IPETHERNET";
  static constexpr uint32_t kDefaultWaitMs = 500;
  // Bytes gathered for one datagram; a frame is at most 256 bytes.
  static constexpr std::size_t kMaxWrite = 4096;

  using TNetworkKestra::TNetworkKestra;
  ~TEthernetKestra() override { Close(); }

  void FlushWrite() override;
  void FetchRead() override;
  void Close() override { link_.CloseSockets(); }
  bool IsClosed() override { return !link_.AllSocketsOpen(); }
  // The name is ignored: the converters come from the port's registry key.
  intptr_t Open(const std::string& fileName) override;
  bool SetCommTimeouts(const COMMTIMEOUTS& t) override;
  bool WriteFile(const void* data, uint32_t count, uint32_t& written) override;
  bool ReadFile(void* data, uint32_t count, uint32_t& read) override;

  TEthernet_COM_Simulator& Converter() { return link_; }
  uint32_t WaitTime() const { return waitMs_; }

 private:
  TEthernet_COM_Simulator link_;
  std::vector<uint8_t> write_;
  std::vector<uint8_t> read_;
  std::size_t readAt_ = 0;
  uint32_t waitMs_ = kDefaultWaitMs;
  std::string lastReport_;  // what the last open reported
};

}  // namespace kes::lines
