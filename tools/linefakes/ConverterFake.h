// An Ethernet-to-RS-485 converter in front of the simulated devices: a UDP
// endpoint that takes the core's datagrams (DLE, length, sequence high and
// low, DLE, frame), hands each frame to the devices and sends what they
// answer back in a datagram with the same sequence number, to the address and
// port the request came from, once the devices would have answered.
//
// A test runs it on 127.0.0.2 with the port number the line's socket uses
// (both sharing the port by reuse-address), or anywhere a converter could be.
// All public operations are thread-safe; the fake runs its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "tools/rs485sim/Rs485Sim.h"

namespace linefakes {

using kes::lines::TFrame;

// One datagram as it came in.
struct TDatagram {
  uint16_t sequence = 0;
  uint8_t lengthByte = 0;
  TFrame payload;
  std::chrono::steady_clock::time_point at;
};

struct TConverterOptions {
  // Answer from a second socket on another port, as some converters do.
  bool answerFromOtherPort = false;
  // Added to every answer's delay (ms): a late answer.
  uint32_t extraDelayMs = 0;
  // Take requests but answer nothing.
  bool silent = false;
  // Datagrams kept in the log (oldest dropped first).
  std::size_t logLimit = 10000;
};

class TConverterFake {
 public:
  explicit TConverterFake(rs485sim::TSimulator& devices);
  ~TConverterFake();
  TConverterFake(const TConverterFake&) = delete;
  TConverterFake& operator=(const TConverterFake&) = delete;

  // Binds host:port (reuseAddress: sharing the port number with a socket of
  // the line on every address) and starts answering. Throws ESocketError.
  void Start(const std::string& host, uint16_t port, bool reuseAddress);
  void Stop();
  uint16_t Port() const;

  void SetOptions(const TConverterOptions& options);
  TConverterOptions Options() const;

  std::vector<TDatagram> Received() const;
  void ClearReceived();
  uint64_t Answered() const;
  // Waits until pred() holds (checked after every datagram and every 10 ms).
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

  // Sends a raw datagram from the converter's socket (a late or stray one).
  void SendRaw(const std::string& host, uint16_t port, const std::string& bytes);

 private:
  struct TDue {
    std::chrono::steady_clock::time_point at;
    std::string datagram;
    kes::platform::TSocketAddress to;
  };
  void Run();

  rs485sim::TSimulator& devices_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  TConverterOptions options_;
  std::unique_ptr<kes::platform::TUdpSocket> socket_, other_;
  std::thread thread_;
  bool stop_ = false;
  std::vector<TDue> due_;
  std::vector<TDatagram> log_;
  uint64_t answered_ = 0;
};

}  // namespace linefakes
