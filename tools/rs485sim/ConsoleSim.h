// A console line (line mode 2) on a pseudo-terminal: consoles at addresses
// 1..127 as a line session in console mode meets them.
//
// Each console has a type, a version, a session key, a not-ready switch, a
// queue of message bodies set by the test and the answer it gives to
// requests. The simulator reads the session's stuffed frames (each begins
// with the start byte 0xFF, which appears nowhere else, so it resynchronises
// on it), deciphers them with the console's key and the shared key-step
// table, checks them and answers:
//   poll (kind 1)        the first queued message (kind 4, with its number),
//                        else kind 2; bit 7 of the kind while not ready
//   request (kind 7)     header only, kind 6, 8 or 10 as set (8 by default);
//                        a RequestHandler may look at the body and decide
//   acknowledgement (5)  removes the first queued message when the number is
//                        its number; no answer
//   address 0            logged, never answered
// Messages are numbered 1..255 and 1 again (never 0) unless given a number;
// one is answered to every poll until it is acknowledged. Answers go out
// ciphered when the request was, continuing the request's key stream, and
// never before the request would have left a real wire (stuffed bytes x 10 /
// baud, plus the tail and the console's turnaround); their bytes can be
// paced at the baud rate. Every frame received is logged.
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

#include "platform/PseudoTerminal.h"

namespace rs485sim {

using kes::platform::TPseudoTerminal;

// How a console spoils its answers.
enum class TConsoleFault {
  None,
  Silent,           // no answer at all
  WrongAddress,     // the answer names the next address (valid checks)
  Truncated,        // only the first two bytes of the answer
  BadHeaderCheck,   // a wrong header check
  BadBodyCheck,     // a wrong body check (messages only)
  BadEscape,        // the answer carries the pair FE 03
  PlainAnswer,      // answers in the clear even to a ciphered request
  MissAcknowledge,  // does not hear the next acknowledgement
};

struct TConsoleOptions {
  uint32_t baud = 9600;
  // As the direct simulator: the session's tail plus margin, then the
  // console's own reaction time.
  uint32_t tailUs = 600;
  uint32_t turnaroundUs = 1000;
  bool paceAnswers = false;
  // The simulator's thread asks for a modest real-time priority (best
  // effort), so a loaded machine delays its answers less: for measurements.
  bool realTime = false;
  // Frames kept in the log (oldest dropped first).
  std::size_t logLimit = 10000;
};

// One frame as it arrived.
struct TConsoleFrame {
  uint8_t address = 0;  // without the cipher bit
  bool ciphered = false;
  uint8_t number = 0;
  uint8_t kind = 0;
  std::vector<uint8_t> body;  // a request's body, plain, without length and check
  std::vector<uint8_t> wire;  // the bytes as received, start byte included
  bool checksOk = true;       // both checks right (the frame is handled only then)
  std::chrono::steady_clock::time_point at;
};

class TConsoleSimulator {
 public:
  explicit TConsoleSimulator(TConsoleOptions options = {});
  ~TConsoleSimulator();
  TConsoleSimulator(const TConsoleSimulator&) = delete;
  TConsoleSimulator& operator=(const TConsoleSimulator&) = delete;

  // Opens the pseudo-terminal (with a symbolic link at linkPath when given)
  // and starts answering; raises EOSError when none can be made.
  void Start(const std::string& linkPath = "");
  // Stops and closes the pseudo-terminal: the line "vanishes".
  void Stop();
  bool Running() const;
  std::string Path() const;
  void SetOptions(const TConsoleOptions& options);
  TConsoleOptions Options() const;

  // Consoles. AddConsole replaces one at the same address; addresses outside
  // 1..127 are ignored.
  void AddConsole(uint8_t address, uint8_t type, uint8_t version);
  void RemoveConsole(uint8_t address);
  void SetKey(uint8_t address, uint8_t key);
  uint8_t Key(uint8_t address) const;
  void SetNotReady(uint8_t address, bool notReady);
  // Queues a message body (body code first); returns its number (0 when
  // there is no such console).
  uint8_t QueueMessage(uint8_t address, const std::vector<uint8_t>& body);
  // The same with a number of the test's choosing (a repeat, or 0).
  void QueueMessageNumbered(uint8_t address, uint8_t number, const std::vector<uint8_t>& body);
  std::size_t PendingMessages(uint8_t address) const;
  // The kind a request is answered with (6, 8 or 10).
  void SetRequestAnswer(uint8_t address, uint8_t kind);
  // Called for every good request to a console with its body; returns the
  // answer kind (0: the one set by SetRequestAnswer). It runs on the
  // simulator's thread and may queue messages; set it before Start.
  std::function<uint8_t(uint8_t address, const std::vector<uint8_t>& body)> RequestHandler;
  // Spoil the next `count` answers of the console (-1: until told otherwise).
  void Fault(uint8_t address, TConsoleFault fault, int count = -1);
  int Acknowledgements(uint8_t address) const;

  // Writes raw bytes onto the line now.
  void SendRaw(const std::vector<uint8_t>& bytes);
  std::vector<TConsoleFrame> Frames() const;
  void ClearFrames();
  int CountFrames(uint8_t address, uint8_t kind) const;
  uint64_t Answers() const;
  // Waits until pred() holds (checked after every frame and every 10 ms) or
  // the time runs out; returns pred().
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  struct TMessage {
    uint8_t number = 0;
    std::vector<uint8_t> body;
  };
  struct TConsole {
    uint8_t type = 0, version = 0, key = 0;
    bool notReady = false;
    std::deque<TMessage> messages;
    uint8_t nextNumber = 1;
    uint8_t requestAnswer = 8;
    TConsoleFault fault = TConsoleFault::None;
    int faultCount = 0;
    int acknowledgements = 0;
  };
  struct TPending {
    std::chrono::steady_clock::time_point due;
    std::vector<uint8_t> bytes;
  };

  void Run();
  void TakeByte(uint8_t raw, std::chrono::steady_clock::time_point now);
  bool TryFrame(std::chrono::steady_clock::time_point now);
  void Handle(TConsoleFrame& frame, uint8_t running, std::size_t wireBytes,
              std::chrono::steady_clock::time_point lastByteAt);
  TConsoleFault TakeFault(TConsole& c);
  std::vector<uint8_t> BuildAnswer(uint8_t address, uint8_t number, uint8_t kind,
                                   const std::vector<uint8_t>* body, bool cipher, uint8_t running,
                                   TConsoleFault fault) const;
  void Log(const TConsoleFrame& frame);

  mutable std::recursive_mutex mu_;
  std::condition_variable_any cv_;
  TConsoleOptions options_;
  TPseudoTerminal pty_;
  std::thread thread_;
  bool stop_ = false;
  bool running_ = false;
  std::map<uint8_t, TConsole> consoles_;
  bool inFrame_ = false;
  std::vector<uint8_t> raw_;  // of the frame being received, after its start byte
  std::chrono::steady_clock::time_point lastRx_{};
  std::vector<TPending> pending_;
  std::deque<TConsoleFrame> log_;
  uint64_t answers_ = 0;
};

}  // namespace rs485sim
