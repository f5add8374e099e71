// TMRSS: the multi-port manager, the one way the rest of the core reaches
// the RS-485 lines. It owns one port session (TRebuildRSS) per port, a hidden
// window per session in the main thread to which that session's thread
// sends its notifications, the option object of every port, and a one-second
// timer. Every notification becomes a manager event in the main thread,
// naming the session and its COM number, while the sending session thread
// waits. The manager also relays passage events from one line to the others
// and broadcasts key-zone frames to every line.
//
// Create, use and destroy it in the main thread (the thread that runs the
// message loop); its windows and timer belong to that thread. Commands may be
// queued into its sessions from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CoreComp/PortOptions.h"
#include "CoreComp/mrssess.h"
#include "platform/Messages.h"

namespace kes::lines {

using platform::HWND;
using platform::TDateTime;
using platform::TMessage;
using platform::TMessageWindow;

class TMRSS {
 public:
  static constexpr int kMinPorts = 6;
  static constexpr int kMaxPorts = 127;
  static constexpr unsigned kStatisticsIntervalMs = 1000;

  // Builds six ports, COM1..COM6, every session idle (Work off).
  TMRSS();
  // Writes back the options of every port, then stops and frees the sessions.
  ~TMRSS();
  TMRSS(const TMRSS&) = delete;
  TMRSS& operator=(const TMRSS&) = delete;

  int CountCollectPorts() const { return static_cast<int>(sessions_.size()); }
  // Rebuilds every port: N sessions (6..127) on COM1..COMN, each with its
  // options loaded; the old sessions' threads are stopped first.
  void SetCountCollectPorts(int n);

  // The option object of the port with that COM number, adding a port when
  // there is none; nullptr for a number outside 1..127.
  TComPortProperty* AddPort(int comPort);
  // The option object of the first port whose session has that COM number.
  TComPortProperty* FindPortByNumber(int comPort) const;
  // The session at the index, or nullptr.
  TRebuildRSS* GetSession(int index) const;
  TCollectComPorts& Ports() { return ports_; }
  // The option object of COM1..COM6 (the port's own object, not a copy);
  // nullptr when no port has that number.
  TComPortProperty* OptionsComPort(int n) const { return FindPortByNumber(n); }

  // Queues the key-zone frame (as a relayed passage) on every active line.
  void BroadcastKeyZone(const std::string& keyBytes, int zone, TDateTime time, uint8_t code);
  // The event record the key-zone broadcast is built from.
  static TFrame KeyZoneFrame(const std::string& keyBytes, int zone, TDateTime time, uint8_t code);

  // The timer's tick: per-second figures and quality, then the clock upkeep
  // of every port (measured on the clock's tick counter).
  void PerSecondPass();
  int32_t Quality() const { return quality_; }
  int32_t PreviousQuality() const { return previousQuality_; }
  int32_t PollsLastSecond() const { return pollsLastSecond_; }
  int32_t FailedPollsLastSecond() const { return failedPollsLastSecond_; }

  // --- Events (main thread) ---------------------------------------------------
  // Sender 1 with DataPKU nullptr for a device on the line itself, 2 for one
  // behind a console with DataPKU its record; dm 0 for direct devices.
  std::function<void(TRebuildRSS* rs, uint8_t port, uint8_t addr, uint8_t sender,
                     const void* dataPKU, TDateTime dm)>
      OnMLostDevice;
  std::function<void(TRebuildRSS* rs, uint8_t port, uint8_t addr, int32_t devType,
                     int32_t devVersion, uint8_t sender, const void* dataPKU, TDateTime dm)>
      OnMNewDevice;
  std::function<void(TRebuildRSS* rs, uint8_t port, uint8_t addr)> OnMFalseDevice;
  std::function<void(TRebuildRSS* rs, uint8_t port, const TMasIndexOfZone& zones, int32_t size)>
      OnMStatisticEvent;
  std::function<void(TRebuildRSS* rs, uint8_t port, TDateTime dmtm, const TFrame& event,
                     uint8_t sender, const void* dataPKU)>
      OnMNewEvent;
  std::function<void(TRebuildRSS* rs, uint8_t port, const TFrame& event, uint8_t numEvent,
                     uint8_t numShl, int32_t typeEvent, const void* data, int32_t lData)>
      OnMNewADC;
  std::function<void(TRebuildRSS* rs, uint8_t port, uint8_t addrDevice, uint8_t addrShl,
                     int32_t typeDevice, int32_t typeEventShl)>
      OnMNewTypeEventADC;
  std::function<void(TRebuildRSS* rs, uint8_t port, uint32_t postHandle, int32_t fast,
                     int32_t reserv, int64_t fullAddress, const TMessage& mAnswer)>
      OnMAsynchAnswer;
  std::function<void(int32_t address, const std::vector<uint8_t>& codes, int64_t rpcCommandId)>
      OnReadCodeCards;
  std::function<void(TRebuildRSS* rs, const TTpPKU& pkuDev, int32_t addrHook)>
      OnMNewInitializationDeviceConnectToPKU;
  std::function<void(TRebuildRSS* rs, uint8_t addrDev, uint8_t typeLoop, const TStructDataPKU& pku)>
      OnMRSDeviceBadLoopProc;
  std::function<void(TRebuildRSS* rs, int64_t addressDev, int32_t devType, int32_t version,
                     int32_t state, int32_t position)>
      OnMProgressSearchDevice;
  std::function<void(TRebuildRSS* rs)> OnMPortStatistic;
  std::function<void(TMRSS& manager)> OnMQualityChange;

 private:
  void FreePorts();
  void CreatePort(int comPort);
  // The manager as its port sessions' listener: the session's notifications
  // become the manager's events.
  class TPortEvents;
  std::unique_ptr<TPortEvents> portEvents_;
  void RelayEventFrame(TRebuildRSS& rs, const TFrame& event);
  void RelayPassage(TRebuildRSS& source, const TFrame& event);
  // A console's passage event, as an event frame, to every active port
  // without NoTranslateWalk, its own included.
  void RelayConsolePassage(TRebuildRSS& source, const TConsoleEvent& event);
  // A relay frame onto a line: a broadcast on a direct line, through every
  // console with a passage device on a console line.
  static void QueueRelay(TRebuildRSS& target, const TFrame& relay);
  TRebuildRSS* SessionByComPort(int comPort) const;
  bool IsActive(const TRebuildRSS& rs) const;

  std::vector<std::unique_ptr<TRebuildRSS>> sessions_;
  std::vector<std::unique_ptr<TMessageWindow>> windows_;  // window i serves session i
  TCollectComPorts ports_;
  TMessageWindow timer_;
  int32_t quality_ = 0;
  int32_t previousQuality_ = 0;
  int32_t pollsLastSecond_ = 0;
  int32_t failedPollsLastSecond_ = 0;
  bool rebuilding_ = false;
};

}  // namespace kes::lines
