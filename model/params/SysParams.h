// The main window's system parameters, read at start (the core's registry
// key and "cursys.ini"); the object model reads a copy of them through the
// owner interface. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace kes::model {

inline constexpr std::int32_t kDefaultReceiverPort = 8082;
// The OPC bridge's port on the host of OPCSRVIP unless OpcBridgePort names another.
inline constexpr std::int32_t kOpcBridgePort = 7070;

// Before the parameters are read every flag is off (AutoRebuildKey too; the
// old-controller flag is on), the integers 0 (OldTimeCounter its preset 3, so
// the model's age check keeps its usual window before the first start-up
// phase; OpcBridgePort 7070) and the texts empty; a key that
// cannot be opened leaves them so.
struct TSysParamForKesCore {
  // Minutes: a reported state further back than this is ignored where the
  // caller asks for that check.
  std::int32_t OldTimeCounter = 3;
  bool LoadParam = false;       // replay the last recorded transfer at start
  bool LoadParamHwSrv = false;  // re-apply the gateway's last port configuration
  bool ShowMainForm = false;
  bool ActiveManualReloadDataBase = false;
  bool AutoRebuildKey = false;  // rewrite the keys of a refreshed level or time window
  bool NotTranslateStatusObj = false;
  std::string OPCSRVIP;                         // host of the OPC bridge
  std::int32_t OpcBridgePort = kOpcBridgePort;  // its port (OpcBridgePort)
  std::int32_t MaxHourInWork = 0;               // 0: the work-hours check is off
  std::int32_t SecPingForContactId = 0;
  std::string NameDLL;  // the access-check plug-in; empty for none
  // The local receiver's XML-RPC port (zone measurements, battery answers,
  // the computer list) and the port called on a shell host; the start-up
  // phase sets it, 8082 when the value is missing or no port.
  std::int32_t ReceiverPort = kDefaultReceiverPort;
  bool TextLogs = false;  // save the monitor page to "logs.txt"
  // Old access controllers (type 4 below version 200, type 16 below 105)
  // are served their own way while this is non-zero: the low byte of
  // "par1008" of "cursys.ini" [ARMPars], exclusive-or 1, so a missing value
  // means on.
  std::uint8_t OldAccessDevices = 1;

  std::int32_t GetOldTimeCounter() const { return OldTimeCounter; }
  bool GetNotTranslateStatusObj() const { return NotTranslateStatusObj; }
  std::int32_t GetSecPingForContactId() const { return SecPingForContactId; }
  const std::string& GetOpcServerIP() const { return OPCSRVIP; }
  std::int32_t GetReceiverPort() const { return ReceiverPort; }
};

}  // namespace kes::model
