// A direct-mode RS-485 line with its devices, on a pseudo-terminal: what the
// tests and a person at the console connect a line session to.
//
// The simulator serves one pseudo-terminal in front of a TDeviceModel (the
// devices at addresses 1..127 and how each answers, DeviceModel.h). It reads
// the request frames the session writes (resynchronising over noise), checks
// their CRC-8 and hands each to the model, which deciphers, answers and
// ciphers as a device does.
// An answer never starts before the request would have left a real wire
// (bytes x 10 / baud, plus the tail, plus the device's turnaround), since a
// session clears its input right after sending. Answer bytes can be paced at
// the baud rate.
//
// All public operations are thread-safe; the simulator runs its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreComp/Frame.h"
#include "platform/PseudoTerminal.h"
#include "tools/rs485sim/DeviceModel.h"

namespace rs485sim {

using kes::lines::TFrame;
using kes::platform::TPseudoTerminal;

// The kind a person names: none silent badcrc wrongaddr short long truncated
// late garbage garbagefirst false; false for another word.
bool ParseMisbehaviour(const std::string& word, TMisbehaviour& how);

struct TOptions {
  uint32_t baud = 9600;
  // Time after the last stop bit before the sender has turned the line
  // round: the session's tail (400 us) plus its margin (200 us).
  uint32_t tailUs = 600;
  // The device's own reaction time after that.
  uint32_t turnaroundUs = 1000;
  // Send answer bytes one by one at the baud rate instead of at once.
  bool paceAnswers = false;
  // Delay of a Late answer.
  uint32_t lateMs = 300;
  // Hear the session's own transmission: every byte received is written
  // back at once, as an adapter that echoes the line does.
  bool echo = false;
  // Frames kept in the request log (oldest dropped first).
  std::size_t logLimit = 10000;
};

class TSimulator {
 public:
  explicit TSimulator(TOptions options = {});
  ~TSimulator();
  TSimulator(const TSimulator&) = delete;
  TSimulator& operator=(const TSimulator&) = delete;

  // Opens the pseudo-terminal (with a symbolic link at linkPath when given)
  // and starts answering. Raises EOSError when no pseudo-terminal can be made.
  void Start(const std::string& linkPath = "");
  // Stops answering and closes the pseudo-terminal: the line "vanishes".
  void Stop();
  bool Running() const;
  // The tty path a session opens (the link when one was given).
  std::string Path() const;

  void SetOptions(const TOptions& options);
  TOptions Options() const;

  // Devices. AddDevice replaces a device at the same address.
  void AddDevice(uint8_t address, uint16_t type, uint32_t version = 1);
  void RemoveDevice(uint8_t address);
  bool HasDevice(uint8_t address) const;
  // Queues an event answer: answer byte (4, 12 or 14) and its data bytes
  // (event code, zone, ...). It is answered to every poll until confirmed.
  void QueueEvent(uint8_t address, uint8_t answerByte, const std::vector<uint8_t>& data);
  std::size_t PendingEvents(uint8_t address) const;
  void SetZone(uint8_t address, uint8_t zone, uint8_t adc, uint8_t zoneType = 0,
               uint8_t eventCode = 0);
  void SetCardEvent(uint8_t address, uint8_t answerByte, const std::vector<uint8_t>& data);
  // A zone's measured text and a group query's value (TDeviceModel).
  void SetZoneText(uint8_t address, uint8_t zone, const std::vector<uint8_t>& text);
  void SetGroupValue(uint8_t address, uint8_t group, uint8_t kind,
                     const std::vector<uint8_t>& value);
  // Answer of a command: answer byte and data bytes (the frame around them
  // is built). Replaces the paired default answer.
  void SetAnswer(uint8_t address, uint8_t command, uint8_t answerByte,
                 const std::vector<uint8_t>& data);
  // The configuration memory and key count of the device (DeviceModel.h).
  void SetMemory(uint8_t address, const std::vector<uint8_t>& image, uint16_t keyCount = 0);
  // The memory as the device's cell and block writes left it.
  std::vector<uint8_t> Memory(uint8_t address) const;
  // A key memory (TDeviceModel::SetKeyMemory) and the keys it holds.
  void SetKeyMemory(uint8_t address, uint16_t capacity, int countCell = -1);
  std::map<uint16_t, std::vector<uint8_t>> Keys(uint8_t address) const;
  bool PutKey(uint8_t address, uint16_t number, const std::vector<uint8_t>& record);
  // Misbehave for the next `count` requests to the device (-1: until told
  // otherwise; Misbehave(a, None) ends it).
  void Misbehave(uint8_t address, TMisbehaviour how, int count = -1);
  uint8_t Key(uint8_t address) const;
  void SetKey(uint8_t address, uint8_t key);
  TClockSetting Clock(uint8_t address) const;

  // The devices without the line, for what stands between the session and
  // them (a converter, a line driver, an emulator): one request frame, check
  // byte included, handled as if it had just arrived whole. The answer bytes
  // as the devices would write them (empty when none), and how long after
  // now they would begin. Works whether or not the line is started.
  struct TReply {
    TFrame bytes;
    std::chrono::microseconds after{0};
  };
  TReply Respond(const TFrame& wire);

  // Writes noise bytes onto the line now.
  void SendGarbage(std::size_t count);

  // The device stops reading its side of the line right after its next
  // answer has been written, until ResumeReading, as a device busy with other
  // work does; what the session writes meanwhile waits in the
  // pseudo-terminal. With fillInput that side is first filled to the brim
  // (zero bytes, skipped again on resuming), as after a long stall: what the
  // session writes next then waits in the terminal's transfer buffer, which
  // an output purge on the session's side still discards. (A pseudo-terminal
  // has no output queue of its own: on the session's side TIOCOUTQ reads 0
  // and tcdrain returns at once, whatever the simulator has not read.)
  void StallAfterNextAnswer(bool fillInput);
  void ResumeReading();
  bool ReadingStalled() const;

  // What arrived (requests with a valid check byte), oldest first.
  std::vector<TRequest> Requests() const;
  void ClearRequests();
  // Requests to the address (0 for broadcasts) with the command (plain).
  int CountRequests(uint8_t address, uint8_t command) const;
  int Confirmations(uint8_t address) const;
  // Bytes that were dropped while resynchronising (noise, broken frames).
  uint64_t DroppedBytes() const;
  // Answers written.
  uint64_t Answers() const;
  // Waits until pred() holds (checked after every handled request and every
  // 10 ms) or the time-out runs out; returns pred().
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  struct TPending {
    std::chrono::steady_clock::time_point due;
    TFrame bytes;
  };

  void Run();
  void ParseInput(std::chrono::steady_clock::time_point now);
  // One request with a right check byte, given beside it (a frame of 255
  // bytes and its check byte do not fit a TFrame).
  void Handle(const TFrame& body, uint8_t check, std::chrono::steady_clock::time_point lastByteAt);
  void WriteAnswer(const TFrame& bytes);
  std::size_t FillInput();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  TOptions options_;
  TPseudoTerminal pty_;
  std::thread thread_;
  bool stop_ = false;
  bool running_ = false;
  TDeviceModel model_;
  std::vector<uint8_t> rx_;
  std::chrono::steady_clock::time_point lastRx_{};
  std::vector<TPending> pending_;
  std::deque<TRequest> log_;
  uint64_t dropped_ = 0;
  uint64_t answers_ = 0;
  bool stallArmed_ = false;
  bool stallFill_ = false;
  bool stalled_ = false;
  std::size_t fillerLeft_ = 0;  // zero bytes of the filling still to skip
};

}  // namespace rs485sim
