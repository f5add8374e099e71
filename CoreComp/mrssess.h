// TRebuildRSS: the session of one port of the multi-port manager. A line
// session that numbers every command it queues from one process-wide
// transaction counter, keeps the port's serial control block template, its
// priority and switches, and does the line-wide operations the manager and
// the core call (search, address reset, clock setting, cipher start).
//
// Everything here runs in the main thread unless said otherwise; queueing
// goes through the session's locked intake and is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CoreComp/ConsoleRecords.h"
#include "CoreComp/rssess.h"

namespace kes::lines {

using platform::DCB;
using platform::HWND;
using platform::TDateTime;
using platform::TMessage;

enum class TLoopPriority : uint8_t {
  lpCritPriority,
  lpHighestPriority,
  lpHighPriority,
  lpNormalPriority,
  lpLowPriority,
  lpLowestPriority,
  lpLoopStoppedPriority,
};

// The next transaction number, 1..0x7FFFFFFE and then 1 again; one counter
// for all ports and for the object model. Any thread.
int32_t NextTransactionNumber();
// Sets the counter (tests of the wrap).
void SetTransactionCounter(int32_t value);

class TRebuildRSS;

// What a port session reports to the one that drives it, the multi-port
// manager: every notification of the line session, after the port's own
// upkeep, with the port session in front (its COM number is rs.ComPort()).
// The methods carry the names of the session's events. Main thread.
class IPortListener {
 public:
  virtual ~IPortListener() = default;
  virtual void OnNewDevice(TRebuildRSS& rs, uint8_t addr) = 0;
  virtual void OnLostDevice(TRebuildRSS& rs, uint8_t addr) = 0;
  virtual void OnFalseDevice(TRebuildRSS& rs, uint8_t addr) = 0;
  virtual void OnStatisticAnswer(TRebuildRSS& rs, const TMasIndexOfZone& zones, int32_t size) = 0;
  virtual void OnNewEvent(TRebuildRSS& rs, const TFrame& event) = 0;
  virtual void OnNewADC(TRebuildRSS& rs, const TFrame& event, uint8_t numEvent, uint8_t numShl,
                        int32_t typeEvent, const void* data, int32_t lData) = 0;
  virtual void OnNewTypeEventADC(TRebuildRSS& rs, uint8_t addrDevice, uint8_t addrShl,
                                 int32_t typeDevice, int32_t typeEventShl) = 0;
  virtual void OnAsynchAnswer(TRebuildRSS& rs, uint32_t postHandle, int32_t fast, int32_t guid,
                              int64_t fullAddress, const TMessage& mAnswer) = 0;
  virtual void OnRSDeviceBadLoopProc(TRebuildRSS& rs, uint8_t addrDev, uint8_t typeLoop,
                                     const TStructDataPKU& pku) = 0;
  virtual void OnProgressSearchDevice(TRebuildRSS& rs, int64_t addressDev, int32_t devType,
                                      int32_t version, int32_t state, int32_t position) = 0;
  virtual void OnReadCodeCards(TRebuildRSS& rs, int32_t address, const std::vector<uint8_t>& codes,
                               int64_t rpcCommandId) = 0;
  virtual void OnPKUNewEvent(TRebuildRSS& rs, const TConsoleEvent* record) = 0;
  virtual void OnPKUNewDevice(TRebuildRSS& rs, uint8_t addr, const TTpPKU* console,
                              TDateTime time) = 0;
  virtual void OnPKULostDevice(TRebuildRSS& rs, uint8_t addr, const TTpPKU* console,
                               TDateTime time) = 0;
  virtual void OnPKUDeviceInit(TRebuildRSS& rs, const TTpPKU* console, int32_t addrHook) = 0;
};

class TRebuildRSS : public TRSSession {
 public:
  explicit TRebuildRSS(HWND window);
  ~TRebuildRSS() override;

  // Queues with the next transaction number as the command id, whatever id
  // the caller gave.
  int32_t PutCommandToBuffer(uint32_t postHandle, int32_t msg, const TFrame& frame, uint8_t fast,
                             const uint8_t* consoleWord, int64_t fullAddress, int32_t commandId,
                             int32_t decodeKind, uint8_t retries,
                             std::unique_ptr<TSearchProgress> progress) override;

  // --- The control block ---------------------------------------------------
  const DCB& Template() const { return template_; }
  // Into the template and the session's block.
  void SetDCB(const DCB& block);
  // The given rate on a console line, 9600 on any other.
  void SetBaudRate(int32_t baud);

  TLoopPriority Priority() const { return priority_; }
  void SetPriority(TLoopPriority p);

  // Relayed passage events are not queued on this port.
  bool NoTranslateWalk() const { return noTranslateWalk_; }
  void SetNoTranslateWalk(bool on) { noTranslateWalk_ = on; }

  // Marks a present address lost, so that the session thread finds it again
  // (the caller rebuilds the schedule).
  void MarkAddressLost(int address);

  // --- Port-level events -------------------------------------------------------
  // Who hears the session's notifications after the port's own upkeep (the
  // manager); nullptr: nobody. Main thread.
  void SetListener(IPortListener* listener) { listener_ = listener; }
  IPortListener* Listener() const { return listener_; }

  // --- Line-wide operations --------------------------------------------------
  // Device search of one address 1..127 or all (0). In the background the
  // addresses are marked lost and polled by the session thread, which reports
  // each answering device as new; otherwise each is asked at once by a
  // synchronous status poll (the session thread held off meanwhile) and an
  // answering device is detected.
  void SearchDevices(bool background, uint8_t address);
  // Direct line: every selected address (0 = all) absent again: weight 128,
  // version 128, no key.
  void ResetAddresses(uint8_t address);
  // The session's line counters and every console's counters to 0.
  void ClearAddressCounters();
  // Stores the console's record (address 1..127 in its byte 0) and zeroes its
  // counters; false for another address.
  bool AddConsoleDevice(const TTpPKU& record);
  // Queues a key agreement (0x11) with every present device (0 = all) while
  // the session cipher is on; on a console line a key request (kind 1) to
  // each answering console (0 = all).
  void StartSessionCipher(uint8_t address);
  // Queues a clock frame for the address (0 = broadcast) unless the device
  // takes none (type 1, absent, lost or false); on a console line a clock
  // request (kind 4) to the console (0 = every answering console).
  void SetDeviceClock(uint8_t address);

  // --- Display names ---------------------------------------------------------
  std::string GetLoopInterfaceName() const;
  std::string GetPriorityName() const;
  std::string GetInterfaceName() const;

  // --- Per-second figures of the port ------------------------------------------
  int32_t PollsPerSecond = 0;
  int32_t FailedPollsPerSecond = 0;
  int32_t PollsTotal = 0;
  int32_t FailedPollsTotal = 0;
  int32_t CommandAttemptsTotal = 0;
  int32_t FailedAttemptsTotal = 0;

 private:
  void RelayNewDevice(uint8_t addr);
  void RelayLostDevice(uint8_t addr);
  void RelayFalseDevice(uint8_t addr);
  void RelayConsoleFound(uint8_t addr, const TTpPKU* console, TDateTime time);
  bool Selected(int a, uint8_t address) const { return address == 0 || a == address; }
  bool TakesCommands(int a) const;

  IPortListener* listener_ = nullptr;
  DCB template_;
  TLoopPriority priority_ = TLoopPriority::lpCritPriority;
  bool noTranslateWalk_ = false;
};

}  // namespace kes::lines
