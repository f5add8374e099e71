// The device emulator's endpoints in front of the simulated devices: a UNIX
// stream socket that takes one request line at a time (a frame as decimal
// numbers with its check byte) and answers one line, the devices' answer in
// the same form (an empty line when none).
//
// A request marked ciphered (address above 127) carries its command and data
// plain, as the core hands them over; the answer is ciphered with the
// device's key and the request's salt, as the device would answer.
//
// All public operations are thread-safe; the fake runs its own thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/rs485sim/Rs485Sim.h"

namespace linefakes {

class TEmulatorFake {
 public:
  explicit TEmulatorFake(rs485sim::TSimulator& devices);
  ~TEmulatorFake();
  TEmulatorFake(const TEmulatorFake&) = delete;
  TEmulatorFake& operator=(const TEmulatorFake&) = delete;

  // Listens at the path (an old socket file there is replaced). Throws
  // platform::EOSError-like exceptions (platform::Exception) on failure.
  void Start(const std::string& path);
  void Stop();

  // The next answers, as written, instead of the devices' (each used once).
  void AnswerWith(const std::vector<std::string>& lines);
  std::vector<std::string> Requests() const;
  void ClearRequests();
  int Connections() const;
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  void Run();
  std::string Answer(const std::string& line);

  rs485sim::TSimulator& devices_;
  std::string path_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<std::string> scripted_;
  int connections_ = 0;
};

}  // namespace linefakes
