// TRSSession: the engine of one RS-485 line (one session per serial port).
//
// The session owns the line's transport, the tables of every device address
// 1..127, the line settings read from the registry key
// "\Software\TARVEL\KESTRA\RS", and (with the polling thread) the routine
// traffic. Other threads reach the line in two ways:
//  - command entry (AddCommand, PutCommandToBuffer): the record is appended to
//    the session's intake under the session lock and executed by the session
//    thread between polls; any thread may call it;
//  - a synchronous exchange (ExchangeCommand): the caller switches Work off,
//    which returns once the session thread is off the line, exchanges in its
//    own thread and switches Work back on.
// Everything the line reports goes to the notification window as synchronous
// messages 1035, 1037, 1064 and 1724; without a window they are dropped.
//
// One exchange (TransmitFrame) sends one direct frame, with its CRC-8 check
// byte and the session cipher, and reads at most one answer; retries belong to
// the callers (one retry loop, RetryExchange). Line operations report failure
// by their result and never throw for what a device or the line does.
//
// Where TRSSession's code lives:
//   rssess.cpp          construction, settings, the address accessors, opening
//                       and closing the line, Work, the synchronous exchange and
//                       the retry loop, command entry
//   rssess_frames.cpp   the one direct exchange (TransmitFrame), cipher marks,
//                       clock frames, the completion of short event answers
//   rssess_poll.cpp     the poll schedule's use, the poll of one device and the
//                       life of an address, the search, the type queries
//   rssess_async.cpp    loop messages and the intake, the asynchronous command
//                       processor, the dispatcher of notifications
//   rssess_relay.cpp    relays of passage events to every device
//   rssess_console.cpp  the one console exchange (ConsoleTransceive), message
//                       numbers and the duplicate filter
//   RSSessionThread.cpp the thread's turn and polling pass (through ILineTurns,
//                       the one door the thread has into the session)
// and beside it: AddressTable.h (the per-address records and their lock),
// PollSchedule.h (the schedule as a value), LineSettings.h, LineLock.h,
// Protocol.h (the protocol's words), SessionNotify.h (notifications and their
// records), RSSessionThread.h (the thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CoreComp/AdcZones.h"
#include "CoreComp/AddressTable.h"
#include "CoreComp/CardReading.h"
#include "CoreComp/CommKestra.h"
#include "CoreComp/ConsoleLink.h"
#include "CoreComp/ConsoleRecords.h"
#include "CoreComp/Frame.h"
#include "CoreComp/LineLock.h"
#include "CoreComp/LineSettings.h"
#include "CoreComp/LoopMessage.h"
#include "CoreComp/PollSchedule.h"
#include "CoreComp/Protocol.h"
#include "CoreComp/RSSessionThread.h"
#include "CoreComp/SessionNotify.h"
#include "CoreComp/ZoneSubscriptions.h"
#include "platform/DateTime.h"
#include "platform/Messages.h"
#include "platform/NamedMutex.h"

namespace kes::lines {

using platform::DCB;
using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::TDateTime;
using platform::TMessage;
using platform::TNamedMutex;
using platform::UINT;
using platform::WPARAM;

// Polling weight of a device type: `detected` for a synchronous detection,
// else for a query of the session thread; -1 leaves the weight unchanged.
int TypeWeight(int typeCode, bool detected);

// The serial control block of a line: 9600 baud, binary, 8N1, no flow
// control, XON/XOFF limits 2048/512 (both line modes start from it).
DCB LineBlockTemplate();

// The model name of a device type code ("Неизвестный тип (%d)" for others).
std::string DeviceTypeName(int code);

using proto::IsEventAnswer;

class TEmulatorEndpoint;

// One command to a console: 9 relays a device frame in console form, 7 is a
// request to the console itself, 3 asks for its type and version.
struct TConsoleCommand {
  uint8_t Console = 0;  // 1..127
  uint8_t Length = 0;   // data bytes, 1..253
  uint8_t Code = 0;     // the first body byte of the request
  uint8_t Number = 0;   // set when the request is built
  uint8_t Data[255] = {};
};

// The caller's descriptor of a synchronous console request: its own tag,
// the console, the exchange kind (1 a poll, 7 a request) and the command code
// (the first body byte of the request).
struct TConsoleRequestTag {
  uint32_t Tag = 0;
  uint8_t Console = 0;
  uint8_t Kind = 0;
  uint32_t Code = 0;
};
// Called with the caller's descriptor for the immediate answer of a
// synchronous console request, and once more when a later answer ends it.
using TConsoleRequestCallback =
    std::function<void(const TConsoleRequestTag& descriptor, const TConsoleAnswer& answer)>;

class TRSSession : private ILineTurns {
 public:
  static constexpr int kMaxAddress = TAddressTable::kMaxAddress;
  static constexpr uint8_t kWeightUnknown = ::kes::lines::kWeightUnknown;
  static constexpr uint8_t kWeightLost = ::kes::lines::kWeightLost;
  // Most commands the intake holds between two passes of the session thread;
  // a line that is down must not collect commands without limit.
  static constexpr std::size_t kMaxIntake = 4096;
  // The intake grows by this many records at a time, and each pass empties
  // it to none.
  static constexpr std::size_t kIntakeGrowth = 350;
  // How long switching Work off waits for the thread to leave the line, and
  // destruction for the thread to end (ms); a log line says when it ran out.
  static constexpr int kWorkOffWaitMs = 10000;
  static constexpr int kThreadEndWaitMs = 10000;

  // Without a notification window notifications are dropped.
  TRSSession();
  explicit TRSSession(HWND window);
  virtual ~TRSSession();
  TRSSession(const TRSSession&) = delete;
  TRSSession& operator=(const TRSSession&) = delete;

  // Stops the thread and closes the line; the object stays usable for reading.
  // Every record still queued (in the thread's queue or the intake) is then
  // answered by 1037 with an empty answer, in the calling thread, while the
  // window is there; call it from the window's thread.
  virtual void DestroySession();

  // --- Properties --------------------------------------------------------
  int ComPort() const { return comPort_; }
  // 1..127; another value is refused (with a log line) and the port stays.
  // Passes Work through off and back, closes the line and chooses the
  // transport again.
  void SetComPort(int port);
  bool Work() const { return work_; }
  // Off returns once the session's thread is off the line.
  void SetWork(bool on);
  uint8_t SearchPriority() const { return searchPriority_.load(); }
  void SetSearchPriority(uint8_t v) { searchPriority_ = v; }
  int LineMode() const { return lineMode_; }
  void SetLineMode(int mode) { lineMode_ = mode; }
  HWND NotificationWindow() const { return window_; }

  // Raised after ComPort has changed, with the new number.
  std::function<void(int)> OnPortChanged;
  // Test seam: called on the exchanging thread right after the wait for the
  // end of transmission, before the input is looked at; a test holds the
  // thread here as a preemption would. Set it before the line is used.
  std::function<void()> OnTransmitEnd;

  // --- Events -----------------------------------------------------------------
  // Raised by DispatchSessionMessage in the window's thread, never by the
  // session thread; an event that is not assigned is not raised. A handler
  // that throws is dropped: the session goes on.
  std::function<void(uint8_t addr)> OnLostDevice, OnNewDevice, OnFalseDevice;
  std::function<void(const TFrame& event)> OnNewEvent;
  std::function<void(const TFrame& event, uint8_t numEvent, uint8_t numShl, int32_t typeEvent,
                     const void* data, int32_t lData)>
      OnNewADC;
  std::function<void(uint8_t addrDevice, uint8_t addrShl, int32_t typeDevice, int32_t typeEventShl)>
      OnNewTypeEventADC;
  // mAnswer: the record's message number, command id, the answer (a TFrame*
  // valid during the call) and its result.
  std::function<void(uint32_t postHandle, int32_t fast, int32_t guid, int64_t fullAddress,
                     const TMessage& mAnswer)>
      OnAsynchAnswer;
  std::function<void(uint8_t addrDev, uint8_t typeLoop, const TStructDataPKU& pku)>
      OnRSDeviceBadLoopProc;
  std::function<void(int64_t addressDev, int32_t devType, int32_t version, int32_t state,
                     int32_t position)>
      OnProgressSearchDevice;
  std::function<void(const TMasIndexOfZone& zones, int32_t size)> OnStatisticAnswer;
  std::function<void(int32_t address, const std::vector<uint8_t>& codes, int64_t rpcCommandId)>
      OnReadCodeCards;
  // Console notifications, for the port session.
  std::function<void(const TConsoleEvent* record)> OnPKUNewEvent;
  std::function<void(uint8_t addr, const TTpPKU*console, TDateTime time)> OnPKUNewDevice,
      OnPKULostDevice;
  std::function<void(const TTpPKU* console, int32_t addrHook)> OnPKUDeviceInit;

  // Decodes one notification (1035, 1037, 1064, 1724; others are ignored) and
  // raises the matching event. Window's thread; never throws.
  void DispatchSessionMessage(const TMessage& message);

  // --- Settings and tables --------------------------------------------------
  const TLineSettings& Settings() const { return settings_; }
  TLineSettings& Settings() { return settings_; }
  // The serial control block; main thread. Written through SetLineParameters
  // (under the session lock, which the session thread reads it under).
  const DCB& LineParameters() const { return dcb_; }
  void SetLineParameters(const DCB& block);
  void ReadLineSettings();
  // Every address unknown (weight 128, type 128, version 0, key 0), the
  // settings read again.
  void ResetSession();
  uint16_t GetDeviceType(int address) const;
  void SetDeviceType(int address, uint16_t code);
  uint32_t GetVersion(int address) const;
  void SetVersion(int address, uint32_t version);
  uint8_t Weight(int address) const;
  void SetWeight(int address, uint8_t weight);
  uint8_t SessionKey(int address) const;
  void SetSessionKey(int address, uint8_t key);
  bool IsAbsent(int addressByte) const;
  void SetAbsent(int addressByte, bool absent);
  TDateTime LastAnswerTime(int address) const;
  uint32_t FailureCount(int address, int which) const;
  void SetRetryCounts(uint16_t ordinary, uint16_t keyAndClock);
  void SetCipher(bool on) { cipher_ = on; }
  bool Cipher() const { return cipher_.load(); }
  void SetListenOnly(bool on) { listenOnly_ = on; }
  void SetKeyLifetime(int seconds) { keyLifetime_ = seconds; }
  void SetOneWrite(bool on) { settings_.IsOneWriteFile = on; }
  // The line settings are given by the port options: a reset of the address
  // tables does not read them from the registry again.
  void SetSettingsFromOutside(bool on) { settingsFromOutside_ = on; }
  bool SettingsFromOutside() const { return settingsFromOutside_.load(); }
  // The consoles of the line (their records and counters, under the lock).
  TConsoleTables& Consoles() { return *consoles_; }
  // The zone subscriptions: the session thread's (table messages change it).
  TDeviceA& Subscriptions() { return subscriptions_; }
  bool StatisticsReady() const { return statisticsReady_; }

  // --- The line -------------------------------------------------------------
  // Chooses the transport by the registry value WORKTYPE.
  void CreateTransport();
  // Replaces the transport (kind 0 COM port or remote driver, 1 converter).
  void SetTransport(std::unique_ptr<TCommKestraAbstract> transport, uint8_t kind);
  TCommKestraAbstract* Transport() const { return transport_.get(); }
  uint8_t TransportKind() const { return transportKind_; }
  bool OpenPort();
  void ClosePort();
  bool IsPortClosed();

  // --- Exchanges --------------------------------------------------------------
  // Switches Work off (returning once the session thread is off the line) and
  // back to what it was when it goes, on every way out. Declared before the
  // line is taken, so the line is released first.
  class TWorkPause {
   public:
    explicit TWorkPause(TRSSession& session) : session_(session), was_(session.Work()) {
      session_.SetWork(false);
    }
    ~TWorkPause() { session_.SetWork(was_); }
    TWorkPause(const TWorkPause&) = delete;
    TWorkPause& operator=(const TWorkPause&) = delete;

   private:
    TRSSession& session_;
    const bool was_;
  };

  // The result of a retried exchange: whether it succeeded, and the answer of
  // its last attempt (empty when there was none).
  struct TExchangeOutcome {
    bool ok = false;
    TFrame answer;
  };

  // The synchronous exchange with retries (ordinary count + 1 attempts; key
  // set 0x11 and clock 0x29 the second count + 1). A frame shorter than 5
  // bytes or addressed above 127 is refused with nothing sent. A frame with no
  // answer wanted is sent once. The answer is LastCommandAnswer().
  bool ExchangeCommand(const TFrame& frame, bool answerWanted, bool noConfirmation = false);
  // The same; on a console line (mode 2) the frame is the data of a
  // synchronous console request (ConsoleRequestSync) described by
  // `descriptor`, whose answers go to `callback`.
  bool ExchangeCommand(const TFrame& frame, bool answerWanted,
                       const TConsoleRequestCallback& callback,
                       const TConsoleRequestTag* descriptor, bool noConfirmation = false);
  // Command entry: queued for the session thread; false when refused.
  bool AddCommand(const TFrame& frame, const uint8_t* consoleWord = nullptr);
  // Appends a loop message to the intake; the command id, or -1 when refused.
  virtual int32_t PutCommandToBuffer(uint32_t postHandle, int32_t msg, const TFrame& frame,
                                     uint8_t fast, const uint8_t* consoleWord, int64_t fullAddress,
                                     int32_t commandId, int32_t decodeKind, uint8_t retries,
                                     std::unique_ptr<TSearchProgress> progress);
  // Moves the intake out (the session thread's pass does this under the lock).
  std::vector<TLoopMessage> TakeIntake();
  // The records the intake has room for now.
  std::size_t IntakeSlots() const;
  int32_t OutstandingCommands() const { return outstanding_; }
  // Stores a copy of the record in the intake (its data and descriptor
  // copied); false when the intake is full.
  bool PostLoopMessage(const TLoopMessage& record);
  // Puts the table message 669: add the subscription (device key, sub key)
  // with a copy of the payload.
  bool PostDataMessage(uint16_t deviceKey, uint8_t subKey, uint32_t length, const uint8_t* payload);
  // One processing pass of the session thread: the table messages are
  // carried out, the commands move into the thread's queue, and the queue is
  // worked off (ExecuteAsyncCommand).
  void ProcessLoopMessages();
  // One run over the queue: at most two records on a direct line, each
  // answered once by 1037 (an empty answer when its retries are used up).
  void ExecuteAsyncCommand();
  // The records waiting in the session thread's queue; the queue is that
  // thread's, so read this while the thread is held off (Work off).
  std::size_t QueuedCommands() const { return queue_.size(); }

  // Marks a frame for ciphering: bit 7 of the address and a salt 1..254.
  TFrame PrepareFrameCipher(const TFrame& frame);
  // One exchange; see the header comment. Empty when it failed; else the
  // answer, deciphered and with bit 7 of its address cleared (an empty frame
  // when none was wanted or the frame was a broadcast).
  std::optional<TFrame> TransmitFrame(const TFrame& frame, bool answerWanted,
                                      bool noConfirmation = false, uint32_t readTimeoutMs = 0,
                                      bool fullWait = false);
  // Puts the local time into a clock frame (command 0x29).
  static void StampTimeFrame(TFrame& frame);
  static bool AnswerFitsCommand(uint8_t command, uint8_t answerByte);
  // High-resolution counter ticks that `bytes` take on the wire plus the tail.
  int64_t TransmitEndTicks(uint32_t bytes) const;
  // True when the keys were just found expired (they are then all 0). From
  // then on it counts the frames prepared inside polling cycles; after a
  // whole cycle of them it renews the keys (ExchangeSessionKeys).
  bool CheckKeyLifetime();
  // Fresh key-set frames [a, 6, 0, 0x11, k, k] to every address in service,
  // not absent and without a key (cipher switch on only); a key echoed by
  // the device is stored. Stops at once when Work goes off.
  void ExchangeSessionKeys();

  // The short event answers of some card and access events in their long
  // layout; may exchange one frame with the device.
  TFrame CompleteShortEvent(const TFrame& answer);
  // Element number of an event answer (the event code in byte 2 when
  // `codeInByte2`, else in byte 3).
  static uint8_t EventElement(const TFrame& answer, bool codeInByte2);

  // The preparation of a console request before each exchange (the clock
  // one second ahead, the log of a relayed broadcast), with this line's port
  // and logging switch.
  void PrepareConsoleMessage(std::span<uint8_t> request, int exchangeKind);

  // --- The console link (line mode 2) ------------------------------------------
  // One exchange with a console: kind 1 polls, 5 acknowledges, 7 sends the
  // request in `frame` (header, length byte, body: up to
  // proto::kConsoleRequestBuffer bytes; the checks are computed here). A
  // message answered to a poll is acknowledged, filtered for repeats and
  // handed on by its body code. An empty frame gives 0, an unknown kind 153
  // with nothing written; the result is also in answer.Result. Holds the line
  // over the exchange and its acknowledgement; never throws (104).
  uint8_t ConsoleTransceive(std::span<uint8_t> frame, int kind, TConsoleAnswer& answer);
  // The duplicate filter: true when `number` repeats the last message number
  // of the console (1..127); 0 is never a repeat. Stores the number.
  bool IsDuplicateMessage(int console, uint8_t number);
  // The next request number of a console (0 after a clear, then 1..255 and 1
  // again), counted on; 0 for an address outside 1..127.
  uint8_t TakeConsoleRequestNumber(int console);
  // Most time an exchange spends draining a line that keeps sending (ms).
  static constexpr int kConsoleDrainLimitMs = 1000;

  // --- Console polling, presence and events (line mode 2) ------------------------
  // One poll pass over the consoles in service (0), or over the console
  // given; `answer` is the last one obtained (150 when none was polled). A
  // console still within its grace time after failed polls is passed over
  // and the pass goes on. Session thread, or a caller while Work is off.
  void PollConsole(int console, TConsoleAnswer& answer);
  // One step of the search for consoles not in service (a probe every
  // kConsoleProbeEvery calls).
  void SearchConsoles();
  static constexpr int kConsoleProbeEvery = 100;
  // Polls in a row that answered with a message before the walk moves on.
  static constexpr int kConsoleMessagesInRow = 10;
  // Failed polls in a row before a console may be declared lost.
  static constexpr uint32_t kConsoleLostAfterPolls = 6;
  // The cleanup of a lost console: state and key 0, its requests failed
  // (150), its devices reported lost.
  void DropConsole(int console);
  // 1035/40 for every device entry with flags (cleared), then one for the
  // console itself; 0 for every console.
  void ReportConsoleDevicesLost(int console);
  // Found and lost devices behind a console, and clock requests (203).
  void HandleConsoleEvent(const TConsoleEvent& event);
  // The event record of a message body (body code first).
  static TConsoleEvent DecodeConsoleEvent(uint8_t console, std::span<const uint8_t> body);
  // Hour, minute, second, day, month, year - 2000; now for an impossible
  // time or one more than kEventAheadLimitMin ahead.
  static TDateTime DecodeEventTime(const uint8_t* six);
  static constexpr int kEventAheadLimitMin = 10;
  // The direct-answer form of a console event for the event relay.
  TFrame BuildConsoleEventFrame(const TConsoleEvent& event) const;
  void SetEventAgeLimit(int minutes) { eventAgeLimit_ = minutes; }
  // Adds 1 to the word of the result code (1..7, 101..104, 110..112).
  static void CountConsoleResult(TConsoleCounters& counters, uint8_t result);
  // Copies under the session lock; addresses outside 1..127 are ignored.
  TTpPKU GetConsoleDevice(int console) const;
  void SetConsoleDevice(int console, const TTpPKU& record);
  TConsoleCounters GetConsoleCounters(int console) const;
  void SetConsoleCounters(int console, const TConsoleCounters& counters);
  // Zeroes every console record and counter.
  void ResetConsoleTables();
  // The first console (by address) whose device entries name the device.
  bool FindConsoleOfDevice(int device, TTpPKU& console) const;
  // [address, length, salt, command, data...] -> [address, command, data...];
  // a frame shorter than 5 bytes stays.
  static void ConvertToConsoleFrame(TFrame& frame);
  // Queues a request to a console (0: to every console answering).
  void SendConsoleRequest(uint8_t kind, uint8_t console, std::span<const uint8_t> data = {});
  // The identity (command 3), clock (4), key (1) and device lists (6) of a
  // console (0: of every console record).
  void AskConsoleIdentity(uint8_t console);
  // Every queued command of the console (0: all) answered with the failure
  // block [console, 0, type, 150, 0, 12] and taken out of the queue.
  void FailConsoleRequests(uint8_t console);
  // Sends a queued command through its console (Work on): 152 for a bad
  // command, a console not answered yet (unless ignoreState) or Work off,
  // 160 for a console not ready (its address in answer byte 0), else the
  // exchange's result; `number` gets the request number.
  uint8_t SendConsoleCommand(const TConsoleCommand& command, uint8_t* number,
                             TConsoleAnswer& answer, bool ignoreState);
  // Decodes a console's answer about itself or its devices into its record;
  // true when recognised.
  bool DecodeConsoleAnswer(const TConsoleAnswer& message, int32_t key);
  // The queued command that awaits the answer with this key (console in the
  // low byte, request number in the next); -1 when none. Session thread.
  int FindAwaitingCommand(int32_t key) const;
  // How long a command handed to its console waits for the answer before it
  // fails with 150 (ms).
  static constexpr uint64_t kConsoleSentWaitMs = 60000;
  // Every queued command without a console (0 in the low byte of its GUID)
  // answered empty (1037 unless silent) and taken out; stops when Work is
  // off on the session thread. The end of every run in mode 2.
  void CompleteWithoutConsole();

  // --- Queued records (the session thread's queue, or a caller's while the
  // thread is held off); an index past the queue does nothing ----------------------
  // Ready for its next exchange: the frame, the console option, a copy of
  // the descriptor (taken before the old one goes, so its own may be given)
  // or none, and the console word's address and type when one is given;
  // not sent yet.
  void RearmQueuedRecord(const TFrame& frame, std::size_t index, uint8_t consoleOption,
                         const TSearchProgress* progress, const uint8_t* consoleWord);
  // Its descriptor and data released.
  void ReleaseQueuedRecord(std::size_t index);
  // Its descriptor alone released (a device reading finished).
  void ReleaseRecordProgress(std::size_t index);
  void SetAbortIndex(std::size_t value) { abortIndex_ = value; }
  // The record at the index (it must be below QueuedCommands()).
  const TLoopMessage& QueuedRecord(std::size_t index) const { return queue_[index]; }

  // --- Synchronous console requests (rssess_consolesync.cpp) ---------------------
  // Made by a caller in the main thread while Work is off. Kind 1 polls the
  // descriptor's console once; kind 7 waits (at most kConsoleReadyWaitMs)
  // for a ready console, then sends the request [code, number, data]. The
  // callback gets the immediate answer; an answer taken for later (kind 8)
  // or lost on the line leaves the request pending: it ends with one more
  // callback, on its answer, after kConsolePendingDeadlineMs (150), or when
  // its console is lost or the tables are reset (150). False, with nothing
  // sent, without callback or descriptor, for console 128 or above, for a
  // kind other than 1 and 7, while a request is pending, and when the
  // consoles never became ready (151, also given to the callback).
  bool ConsoleRequestSync(std::span<const uint8_t> data, const TConsoleRequestTag* descriptor,
                          const TConsoleRequestCallback& callback);
  // True when the received answer (console, request number) ends the
  // pending request; its callback then has it. Any thread.
  bool MatchPendingAnswer(const TConsoleAnswer& message);
  // Ends the pending request with 150 when it is the console's (0: any);
  // a request to another console stays pending.
  void CancelPendingRequest(uint8_t console);
  bool RequestPending() const;
  // The most time a pending request waits for its answer (ms), and the
  // wait for a ready console before a request (ms).
  static constexpr uint64_t kConsolePendingDeadlineMs = 30000;
  static constexpr uint64_t kConsoleReadyWaitMs = 4000;
  // The pending request's timer period, and the most time one tick polls (ms).
  static constexpr unsigned kConsolePendingTickMs = 200;
  static constexpr uint64_t kConsolePendingPollMs = 100;

  // --- The device emulator ------------------------------------------------------
  // Fixed at construction: the named mutex "MIMORA" existed. The session then
  // exchanges every frame with the device emulator and never opens its
  // transport.
  bool EmulatorMode() const { return emulatorMode_; }
  // One exchange with the emulator's objects (see EmulatorLink.h): the frame
  // as the session prepared it (address, length, salt, command, data, maybe
  // ciphered; no check byte). True when a valid answer was stored in
  // `answer` (deciphered, cipher bit cleared, check byte last) or when none
  // was wanted; false for no answer, a missing or broken endpoint (logged).
  // Mimorant connects for every call; Mimora2 keeps its connection (the
  // session thread's) and makes a new one after an error.
  bool ExchangeViaMimorant(const TFrame& frame, bool answerWanted, TFrame& answer);
  bool ExchangeViaMimora2(const TFrame& frame, bool answerWanted, TFrame& answer);
  // Decimal numbers 0..255 each followed by one blank but the last; an empty
  // text is 127 zero bytes; nothing for any other text.
  static std::optional<TFrame> ParseEmulatorAnswer(std::string_view text);
  // The poll steps of the emulator loop: the next slot of the schedule
  // becomes this session's emulator address (0: none), and the answer of its
  // status poll (empty: none) is taken as a poll's.
  int NextEmulatorAddress();
  void ProcessEmulatorAnswer(const TFrame& answer);
  int EmulatorAddress() const { return emulatorAddress_; }

  // --- Relays between devices -------------------------------------------------
  // 0 the first time after construction, then 1..255 and 1 again.
  uint8_t NextRelayNumber();
  // The broadcast relay (0x2B) of a passage event (codes 28 and 32) as the
  // other devices take it; empty when the event does not qualify. The type
  // and version tables are this session's.
  TFrame BuildRelayFrame(const TFrame& event);
  // The same with the source device's type and version given (a device
  // behind a console, which no address table of a session holds).
  TFrame BuildRelayFrame(const TFrame& event, uint16_t sourceType, uint32_t sourceVersion);
  // The type and version of the device of a console event as the console's
  // record of this session holds them (the console's own for its events).
  void ConsoleEventSource(const TConsoleEvent& event, uint16_t& type, uint32_t& version) const;
  // Queues a copy of the frame to all devices (address 0, a new relay number,
  // byte 5 cleared) as an ordinary command; false when not queued.
  bool SendBroadcast(const TFrame& frame);
  // Queues the relay frame, in console form with the source byte cleared, to
  // every console in service (but `leaveOut`) with a device of type 4 or 16;
  // the result of the last queueing.
  bool RelayToOtherConsoles(const TFrame& frame, int leaveOut);
  // Whether an address in service is not absent.
  bool AnyDeviceResponsive() const;
  // Passes a device's event on where other devices of the line must learn
  // of it: a type-15 panel's events to every type-14 device, a type-16
  // panel's passages (28 from version 1.04, 32) to all devices; a type-14 or
  // type-16 device's request (kind 14, code 18) forwarded to the address it
  // names (true then). Queued as ordinary commands.
  bool RelayDeviceEvent(const TFrame& event);

  // --- Polling (the session thread) ------------------------------------------
  static constexpr int kMaxSlots = TPollSchedule::kMaxSlots;
  // Rebuilds the schedule from the weights, under the schedule lock; any
  // thread.
  void BuildPollSchedule();
  int ScheduleLength() const;
  uint8_t ScheduleSlot(int i) const;
  // The address of the next used slot after the cursor; 0 when none.
  int NextSlot();
  // One status poll with its consequences (0: the next slot of the schedule).
  void PollDevice(int address);
  // Polls the next unknown address once.
  void SearchNextAddress();
  // Synchronous type query (Work is switched off meanwhile).
  bool DetectDevice(int address);
  // Type query in the session thread, up to 5 tries.
  bool QueryDeviceType(int address);
  // A command with the session's retries, from the session thread. The
  // failure counters are zeroed on success and raised on failure.
  TExchangeOutcome ExchangeWithRetries(const TFrame& frame, bool answerWanted);
  // Whether the address was found answering falsely and has not given a
  // valid status answer since.
  bool IsFalse(int address) const { return table_.False(address); }
  void SetSearch(bool on) { search_ = on; }
  // The search for lost devices (the same switch).
  void SetSearchLostDevices(bool on) { search_ = on; }
  bool SearchLostDevices() const { return search_.load(); }
  void SetAnswerCompletion(bool on) { answerCompletion_ = on; }
  void SetLinkThreshold(int percent) { linkThreshold_ = percent; }
  // A copy: the session thread goes on counting.
  TLinkRecord LinkRecord(int address) const { return table_.Link(address & proto::kAddressBits); }
  // The per-address records (see AddressTable.h for who writes what).
  TAddressTable& Addresses() { return table_; }
  const TAddressTable& Addresses() const { return table_; }
  TRSSessionThread* Thread() const { return thread_.get(); }

  // The last answer seen on the line (empty after a failed exchange), for
  // diagnostics: the session's own code takes answers from the exchanges'
  // results. Any thread.
  TFrame LastAnswer() const;
  const TFrame& LastCommandAnswer() const { return lastCommandAnswer_; }
  TDateTime LastTransmission() const { return lastTransmission_; }
  TExchangeCounters& Counters() { return counters_; }

  // The session lock: opening, closing, command entry, the schedule build and
  // the intake.
  std::recursive_mutex& Lock() { return lock_; }

  // --- ADC statistics (rssess_adc.cpp) ---------------------------------------
  // The analogue zones of the line, created by whoever loads the
  // configuration; under the session lock. A key that is present only gives
  // that zone the new Gisterezis.
  void AddADCZone(const std::string& key, int32_t deviceType, int32_t deviceVersion,
                  int32_t typeZone, int32_t bdIndexZone, int32_t deviceDBIndex, int32_t gisterezis,
                  int32_t objectId);
  // Frees every zone and switches the statistics pass off.
  void ClearADCZones();
  // The zones; lock Lock() around any use from outside the dispatcher.
  TCollectZone& Zones() { return zones_; }
  // The least time between two ADC requests of the pass (ms, 100 unless set).
  void SetAdcInterval(int ms) { adcInterval_ = ms < 0 ? 0 : ms; }
  int AdcInterval() const { return adcInterval_; }
  // Switches the statistics pass on (or off): the session thread asks for the
  // next zone's value only while it is on; every answer switches it on again.
  void SetStatisticsReady(bool on) { statisticsReady_ = on; }
  // One step of the ADC cycle: one request for the next zone at most once per
  // interval (the session thread, while Work and the switch are on).
  void PollNextZoneADC();
  // A statistics request: on a direct line (console 0) exchanged at once by
  // the calling thread, which holds the line, its answer kept for the
  // dispatcher; through a console queued (route [console, 9]).
  bool SendZoneRequest(const TFrame& frame, int console, const uint8_t* route, int loop);
  // The device answer inside a console's answer to a relayed request:
  // [body 2, L - 1, body 3 .. L - 1, 0xFF]; empty when L is 3 or less or the
  // body is short.
  static TFrame ConsoleAnswerToFrame(std::span<const uint8_t> answer);

  // --- Card-code reading (rssess_cards.cpp) ----------------------------------
  // A reader waiting for a code (address: see ReaderAddress), under the
  // session lock: the index, or -1 when that reader already waits.
  int32_t AddCardReader(int32_t address, int32_t deviceType, int64_t rpcCommandId);
  // Every entry of the reader.
  void CancelCardReader(int32_t address);
  // The entry of exactly that reader or, `byDevice`, of any reader of the
  // same device; -1 when none.
  int32_t FindCardReader(int32_t address, bool byDevice);
  int32_t CardReaderCount();
  // Queues the read of a code at reader bits 0..7 of device bits 8..15
  // (console bits 16..23 on a console line); false when not queued.
  bool RequestCardCode(int64_t address);
  // A frame that carries the code of a waiting reader (main thread): checked
  // for the reader, confirmed to the device, its eight code bytes reported
  // through OnReadCodeCards and the entry removed. `route` is the console
  // word of a console line (nullptr on a direct line).
  void HandleCardCodes(const TReaderEntry& entry, const TFrame& frame, const uint8_t* route);

  // --- Zone subscriptions (rssess_subscr.cpp) ---------------------------------
  // The table (Subscriptions()) is changed by the session thread only: the
  // table messages as it moves the intake, and the set-up and the reads
  // below, each field under the session lock. The reads, set-ups and reports
  // run in the session thread.
  //
  // The least time between two subscriptions of the round robin (ms); 0, the
  // constructor's, switches the round robin off.
  void SetIssueInterval(int ms) { issueInterval_ = ms < 0 ? 0 : ms; }
  int IssueInterval() const { return issueInterval_; }
  // The read of a zone's value after its events (off after construction).
  void SetAdcFollow(bool on) { adcFollow_ = on; }
  bool AdcFollow() const { return adcFollow_; }
  // The change of a value that is too small to report for a zone of class 1
  // reported in the last 20 minutes (1 after construction).
  void SetAdcThreshold(int32_t v) { adcThreshold_ = v; }
  int32_t AdcThreshold() const { return adcThreshold_; }
  // The analogue collection's options of "statconf.ini", handed over by the
  // configuration load with the first zone of the line; kept as given, no
  // pass of the session reads them yet.
  struct TAdcOptions {
    bool Block = false;
    bool SecBlock = false;
    bool Only27 = true;
  };
  void SetAdcOptions(const TAdcOptions& options) {
    adcBlock_ = options.Block;
    adcSecBlock_ = options.SecBlock;
    adcOnly27_ = options.Only27;
  }
  TAdcOptions AdcOptions() const { return {adcBlock_, adcSecBlock_, adcOnly27_}; }
  // The round robin: whether the interval has passed since `tick` (a tick
  // count), and the next subscription issued, `tick` renewed when one was.
  bool IssueIntervalElapsed(uint64_t tick) const;
  void IssueNextSubscription(uint64_t& tick);
  // One subscription read (set up first when its class or its device's type
  // is not known): true when a value was reported, or, through a console,
  // when the read was queued. A lost device's are skipped; a failed set-up
  // removes the subscription (or the device) through one table message.
  bool IssueSubscription(uint16_t deviceKey, uint8_t zone);
  // The read command and the class of the zone, from the device type (asked
  // first when unknown): 0, or -1 when the zone cannot be read. Through a
  // console the queries are queued and their answers finish the set-up.
  int SetUpSubscriptions(uint16_t deviceKey, uint8_t zone);
  // Reads with the frame and reports the value (1035/15) when it counts;
  // `s` is the caller's copy of the subscription (class, last value, last
  // report), updated. Through a console the read is queued (true then).
  bool ReadSubscription(uint16_t deviceKey, TSubscriptionRecord& s, const TFrame& frame);
  // 1035/15 with an empty answer and the class (-2 lost, -3 false) for each
  // subscription of the device; their classes and its type are then unknown.
  void ReportDeviceSubscriptions(int address, int32_t eventClass);
  // The read of a zone after its event (the follow-up switch on): the event
  // class from the event code. `console` is the console in front of the
  // device (0 on a direct line).
  void FollowUpADC(const TFrame& event, bool fromConsole, int console = 0);
  // The answers of the console requests of the subscriptions (DecodeKind
  // 670..673): `record` answered, its Data the console's answer block,
  // `sent` the request as it was sent. Their pending marks are cleared
  // however the request ended.
  void DecodeAnswer(const TLoopMessage& record, const TFrame& sent);

 protected:
  // Sends a notification to the window (setting the idle flag first); 0 when
  // there is no window.
  LRESULT Notify(UINT msg, WPARAM wParam, LPARAM lParam);
  // The same to another window of the main thread.
  LRESULT NotifyWindow(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  // The same with the record the table of SessionNotify.h pairs with it.
  template <int32_t Msg, uint32_t Code = 0>
  LRESULT NotifyRecord(const TNoticeRecord<Msg, Code>& record) {
    return Notify(static_cast<UINT>(Msg), Code, NoticeParam<Msg, Code>(record));
  }
  uint8_t RandomByte(int lo, int hi);

  // The hand-offs of a received console message, by its body code, once it
  // has been acknowledged and found new: 2, 4 and 6 are console events; 8
  // and 10 answers to console requests, 12 to a relayed device command. They
  // run in the exchanging thread without the line held; the console layer
  // fills them.
  virtual void HandleConsoleEventMessage(const TConsoleAnswer& message);
  virtual void RouteConsoleAnswer(const TConsoleAnswer& message);

  // The flag the session thread raises while it may be held (between
  // exchanges, before each notification).
  std::atomic<bool> idle_{true};
  std::atomic<bool> inPollCycle_{false};

 private:
  // The thread's side (RSSessionThread.cpp): its turn and the polling pass.
  void Turn(TRSSessionThread& thread) override;
  void PassDirect(TRSSessionThread& thread);
  void PassConsole();
  // A line of the line's command log (LogCommand on), behind the date and time.
  void ConsoleLog(const std::string& text);
  void ConsoleLost(int c, const TTpPKU& before);
  void ConsoleFound(int c, uint8_t kind, int step);
  void AnswerConsoleRecord(std::size_t index, uint8_t result);
  // One run over the queue in mode 2, and one record of it (true when the
  // record stays queued).
  void RunConsoleQueue();
  bool RunConsoleRecord(std::size_t index, bool& endRun);
  // The record's data as a console command with its request type and option.
  void SendRecordToConsole(std::size_t index, uint8_t& number, TConsoleAnswer& answer);
  // A search step or device reading through a console (true when the record
  // stays queued).
  bool RunConsoleSearchRecord(std::size_t index, bool& endRun);
  // The abort of a record in mode 2: the block with result 6, 1724, 1037.
  void AbortConsoleRecord(std::size_t index);
  // The device reading behind a console on the arrival of an answer: true
  // when the record was re-armed for its next request.
  bool StepConsoleReading(std::size_t index, bool decoded);
  bool LookOnConsoleReading(std::size_t index, bool firstDevice);
  void ReportReading(const TLoopMessage& record, int32_t type, int32_t version);
  // After a notification: ends the session thread's turn when Work went off.
  void AfterNotice();
  void LeaveLine() override;
  bool LineWork() const override { return Work(); }
  int LinePort() const override { return ComPort(); }
  void MarkIdle() override;
  void ThreadEnded() override;
  void Construct(HWND window);
  // Ends the session thread's turn when Work is off.
  void CheckWork();
  // The session thread's hold of the line (see RSSessionThread.h).
  void AcquireLine();
  void ReleaseLine();
  // Runs send() with the line released. Notifications sent in it do not take
  // the line back one by one, so a handler that switches Work off cannot cut
  // short the ones that must follow (an event after its device's found, the
  // answers of aborted records). The line is taken back afterwards.
  template <class F>
  void OffTheLine(F&& send) {
    const bool held = lineHeld_;
    ReleaseLine();
    send();
    if (held) AcquireLine();
  }
  // The console exchange itself (the line held); `handOff` says whether a
  // message came that is to be handed on.
  uint8_t ConsoleExchange(std::span<uint8_t> frame, int kind, TConsoleAnswer& answer,
                          bool& handOff);
  uint8_t ConsoleAcknowledge(const uint8_t* header);
  uint8_t ConsoleKey(int console);
  // Keeps what came in while the request went out, our own echo dropped
  // (see TakeEarlyInput); `errors` gets the line's flags.
  uint32_t TakeConsoleEarlyInput(const uint8_t* sent, uint32_t sentCount, uint8_t* rx,
                                 uint32_t rxSize, uint32_t& errors);
  void DrainConsoleInput();
  bool OnSessionThread() const;
  // The rules of one retried exchange: ExchangeCommand, ExchangeWithRetries
  // (and the detection and type queries on top of them) differ in these only.
  enum class TBroadcastEnd {
    WhenWritten,        // ends once written, counted as a transmission
    AfterFirstAttempt,  // ends after its first attempt, written or not, uncounted
  };
  struct TRetryRules {
    int attempts = 1;
    bool answerWanted = true;
    bool noConfirmation = false;
    bool fullWait = false;                // the whole read time even for an absent address
    bool whileWorking = false;            // no further attempt once Work is off
    bool longerReadAfterSilence = false;  // 80 ms more after an attempt without an answer
    bool logUnsentAnswer = false;         // an attempt that failed to send logs "no answer"
    TBroadcastEnd broadcast = TBroadcastEnd::WhenWritten;
    uint32_t failurePenalty = 1;  // how far each failure count rises when all attempts fail
    bool countFailedCommand = false;
  };
  TExchangeOutcome RetryExchange(const TFrame& frame, const TRetryRules& rules);
  bool AttemptSucceeded(const std::optional<TFrame>& sent, bool answerWanted, uint8_t address,
                        uint8_t command, uint8_t expectedKey);
  void UnansweredPoll(int address);
  void AnsweredPoll(int address, TFrame answer);
  void LinkQualityCheck(int address);
  void MarkFalse(int address);
  // A device just marked absent: out of the poll schedule, its link counters
  // cleared, 1035/10 sent.
  void AnnounceLost(int address);
  void ClearLink(int address) {
    table_.Update(address, [](TAddressRecord& r) { r.Link = TLinkRecord{}; });
  }
  template <uint32_t Code>
  void NotifyAddress(int address);
  // 1035/11 for a device found with this answer; an event answer is reported
  // with it (true then), whatever the handler of the first does to Work.
  bool NotifyFound(int address, const TFrame& answer, bool honourListenOnly);
  // Counts an event answer and sends 1035/14 (not in listen-only mode when
  // honourListenOnly).
  void ReportEvent(const TFrame& answer, bool honourListenOnly);
  void SetTypeFromAnswer(int address, const TFrame& answer, bool detected);
  std::optional<TFrame> TransmitOnce(const TFrame& frame, bool answerWanted, bool noConfirmation,
                                     uint32_t readTimeoutMs, bool fullWait);
  void WaitTransmitEnd(uint32_t bytes, int64_t start) const;
  // Takes what came in while the request went out, once it has left: keeps
  // in rx what may be the start of the answer from `expected` (0: any
  // address) and returns its length. `errors` gets the line's error flags.
  uint32_t TakeEarlyInput(const uint8_t* sent, uint32_t sentCount, uint8_t expected, uint8_t* rx,
                          uint32_t& errors);
  // What is in the input now, at most `limit` bytes (more is a flood of
  // noise: purged, 0), with `echoEnd` past our own transmission when it
  // begins with it.
  uint32_t ReadEarlyInput(const uint8_t* sent, uint32_t sentCount, uint8_t* in, uint32_t limit,
                          uint32_t& errors, uint32_t& echoEnd);
  void ClockRequestCheck(const TFrame& answer);
  // Whether a clock frame may go to the address (NoTime, the device types
  // that take none).
  bool ClockFrameAllowed(int address) const;

  // --- Who owns which member ---------------------------------------------------
  // Settings and switches: written by the main thread (port options, setters)
  // while the session thread reads them on every exchange, so each is one
  // atomic (TShared inside TLineSettings). The control block and the transport
  // are changed under the session lock (lock_), which the session thread holds
  // to open the line; the window is fixed at construction.
  TLineSettings settings_;
  DCB dcb_;
  TShared<uint32_t> baudRate_ = 0;  // the block's rate, for the thread's timing
  std::unique_ptr<TCommKestraAbstract> transport_;
  uint8_t transportKind_ = 0;
  std::atomic<int> comPort_{1};
  std::atomic<bool> work_{false};
  std::atomic<uint8_t> searchPriority_{0};
  std::atomic<int> lineMode_{1};
  HWND window_ = 0;
  std::atomic<bool> cipher_{true};
  std::atomic<bool> listenOnly_{false};
  std::atomic<int> keyLifetime_{5};
  std::atomic<int> renewal_{0};  // frames counted towards a key renewal; 0: none due
  std::atomic<uint16_t> retries_{5};
  std::atomic<uint16_t> retriesKeyClock_{15};
  int64_t counterFrequency_ = 0;

  // Address records: under the table's own lock (see AddressTable.h). The
  // poll switches are atomics; lastPollAnswered_ is the session thread's.
  TAddressTable table_;
  std::atomic<bool> search_{true};
  std::atomic<bool> answerCompletion_{true};
  std::atomic<int> linkThreshold_{11};
  bool lastPollAnswered_ = true;
  // Console frames written so far: a console pass that wrote none ends with
  // a short pause instead of a bare yield.
  std::atomic<uint64_t> consoleWrites_{0};

  // Built by any thread, walked by the session thread: under scheduleLock_
  // (taken before the table's lock, never the other way round).
  mutable std::mutex scheduleLock_;
  TPollSchedule schedule_;
  int searchCursor_ = 1;  // the session thread's

  std::unique_ptr<TRSSessionThread> thread_;
  bool lineHeld_ = false;  // by the session thread; touched only there

  // Exchange results: the diagnostic last answer under its lock; the
  // synchronous exchange's answer belongs to its caller (main thread); the
  // transmission time and the counters are atomics, any thread reads them.
  mutable std::mutex lastAnswerLock_;
  TFrame lastAnswer_;  // under lastAnswerLock_; written at the end of each exchange
  TFrame lastCommandAnswer_;
  TShared<TDateTime> lastTransmission_ = 0;
  TExchangeCounters counters_;

  // Command entry and the line: the intake and its count under lock_ (any
  // thread appends); the line under line_.
  std::recursive_mutex lock_;
  // Held by whoever exchanges on the line (the session thread, or a caller of
  // a synchronous exchange), so the line has one user at a time.
  TLineLock line_;
  std::vector<TLoopMessage> intake_;
  // Appends to the intake (under lock_), growing it by kIntakeGrowth slots.
  void PushIntake(TLoopMessage&& record);
  std::atomic<int32_t> outstanding_{0};  // changed under lock_, read by any thread
  // The session thread's own queue and its abort mark (the number of records
  // from the front to abort at the next run; 0 = none); only that thread
  // touches them.
  std::vector<TLoopMessage> queue_;
  std::size_t abortIndex_ = 0;
  void RunQueuedRecord(std::size_t index, bool& endRun);
  void RunSearchRecord(std::size_t index, bool& endRun);
  void AbortRecord(TLoopMessage& record);
  // Answers the record (1037) and takes it out of the queue.
  void AnswerRecord(std::size_t index, const TFrame& answer);
  // Moves the intake into the queue, carrying out the table messages.
  void QueueIntake();
  // Once the thread has ended: an empty answer to every record left.
  void AnswerLeftRecords();
  void Dispatch1035(WPARAM code, LPARAM record);
  void DispatchStatistics(WPARAM wParam, LPARAM lParam);
  // The consoles' records and the zone subscriptions: under lock_ (the
  // session thread changes the subscriptions while it moves the intake). The
  // relay number is an atomic; the random source has its own lock.
  std::unique_ptr<TConsoleTables> consoles_;
  // The console search's call count and probe address (the session thread's).
  int probeCount_ = 0;
  int probeAddress_ = 0;
  std::atomic<int> eventAgeLimit_{2};  // minutes
  TDeviceA subscriptions_;
  std::atomic<bool> statisticsReady_{false};
  std::atomic<int> relayNumber_{-1};
  std::atomic<uint8_t> extinguisherRelay_{0};  // of the events to type-14 devices
  std::atomic<bool> settingsFromOutside_{false};
  std::mutex rngLock_;
  std::mt19937 rng_;
  // The emulator: the mode, the address of the emulator loop's poll (each
  // session its own), the kept connection of the loop's object (the session
  // thread's) and the last failure reported.
  bool emulatorMode_ = false;
  std::atomic<int> emulatorAddress_{0};
  std::unique_ptr<TEmulatorEndpoint> mimora2_;
  std::mutex emulatorLogLock_;
  std::string emulatorError_;
  uint64_t emulatorErrorAt_ = 0;
  bool ExchangeViaEmulator(TEmulatorEndpoint& endpoint, bool keep, int pauseMs, const TFrame& frame,
                           bool answerWanted, TFrame& answer);
  void EmulatorFailure(const std::string& what, const TFrame& sent);
  // Held while the session exists, so other programs of the installation see
  // that a core drives the lines.
  std::unique_ptr<TNamedMutex> driverMutex_, rs485Mutex_, kestraMutex_;
  // ADC statistics: the zones under lock_; the interval and the tick of the
  // last request; the answer of the last direct statistics request, kept for
  // the dispatcher of 1724 (under lock_).
  TCollectZone zones_;
  std::atomic<int> adcInterval_{100};
  uint64_t lastAdcTick_ = 0;  // the session thread's
  TFrame zoneAnswer_;
  // The dispatcher's side of the statistics: zone marks after a device is
  // lost or found, and the ADC read that an event of a zone asks for.
  void MarkZones(int console, int device, bool lost);
  // A console event: the value of its zone asked through the console, the
  // zones of a device lost (250) or found (251) behind it marked.
  void ConsoleEventZones(const TConsoleEvent& event);
  void ZoneEventRequest(const TFrame& event);
  // A direct statistics exchange from the main thread, the line taken.
  bool NestedZoneExchange(const TFrame& frame);
  // The pending synchronous console request (under pendingLock_), and the
  // main-thread window of its timer, made on first need by the thread that
  // made the request; the callback runs in that window's thread.
  struct TPendingRequest {
    bool Pending = false;
    uint8_t Console = 0;
    uint8_t Number = 0;
    TConsoleRequestTag Descriptor;
    TConsoleRequestCallback Callback;
    uint64_t Deadline = 0;
  };
  mutable std::mutex pendingLock_;
  TPendingRequest pending_;
  std::unique_ptr<platform::TMessageWindow> pendingWindow_;
  void PendingMessage(TMessage& m);
  // The queue is the session thread's: an answer routed, or a console's
  // requests failed, in another thread (a caller's poll while Work is off)
  // wait here (under lock_) for the session thread, which may be between
  // two notifications of its own run; while the thread has not started, or
  // once it has ended, the caller owns the queue and acts at once.
  struct TDeferredRouting {
    bool fail = false;
    uint8_t console = 0;
    TConsoleAnswer answer;
  };
  std::vector<TDeferredRouting> deferred_;
  bool OwnsQueue() const;
  void RunDeferredRouting();
  void PendingTick();
  // Hands the ended request its last answer in the window's thread.
  void EndPendingRequest(TPendingRequest ended, const TConsoleAnswer& answer);
  // The readers waiting for a code: under lock_.
  TDeviceListForReading cardReaders_;
  // The session thread's look at an answered poll's event for a waiting
  // reader (1035/50), and the dispatcher's side of that notification.
  void CheckCardCode(const TFrame& answer);
  void DispatchCardCodes(const TCardCodeBlock& block);
  // A console event that carries the code of a reader waiting behind it.
  void ConsoleEventCardCodes(const TConsoleEvent& event);
  // Zone subscriptions: the switches; the class of a zone after a set-up;
  // what one reading counts as (reported or not, the copy updated); the
  // table message that removes a subscription whose set-up failed; the
  // follow-ups of console events, run by the session thread after its pass
  // (their console rounds cannot run inside the exchange that decoded them).
  std::atomic<int> issueInterval_{0};
  std::atomic<bool> adcFollow_{false};
  std::atomic<int32_t> adcThreshold_{1};
  std::atomic<bool> adcBlock_{false};
  std::atomic<bool> adcSecBlock_{false};
  std::atomic<bool> adcOnly27_{true};
  uint64_t issueTick_ = 0;  // the session thread's
  int setUpDepth_ = 0;      // the session thread's: a set-up's own follow-up sets nothing up
  bool EvaluateReading(TSubscriptionRecord& s, const TFrame& answer);
  // Stores the set-up's command and class and reports them (1035/16).
  void StoreZoneClass(uint16_t deviceKey, uint8_t zone, int32_t deviceType, const TZoneClass& c);
  void ReportReading(const TSubscriptionRecord& s, const TFrame& answer);
  void StoreReading(uint16_t deviceKey, const TSubscriptionRecord& s);
  void PostSubscriptionRemoval(uint16_t deviceKey, uint8_t zone);
  bool QueueConsoleQuery(uint16_t deviceKey, const TFrame& frame, int32_t decodeKind, int32_t msg);
  struct TDeferredFollowUp {
    TFrame event;
    bool fromConsole = false;
    int console = 0;
  };
  std::vector<TDeferredFollowUp> followUps_;  // the session thread's
  void RunDeferredFollowUps();
  void FollowUpNow(const TFrame& event, bool fromConsole, int console);
  // What the end of a queued record means beyond its answer: the decoding of
  // the subscriptions' console requests, the statistics answer of a console.
  void RecordAnswered(const TLoopMessage& record, const TFrame& sent);
  void ConsoleStatisticsAnswer(const TLoopMessage& record);
};

}  // namespace kes::lines
