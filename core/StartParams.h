// The main window's start parameters: read once from the core's registry key
// ("\Software\TARVEL\KESTRA_PRO\KESCORE") by the first start-up phase, then
// offered to the object model and the main timer. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace kes::platform {
class TRegistry;
}  // namespace kes::platform

namespace kes::core {

// Before the parameters are read every flag is off (AutoRebuildKey too), the
// integers 0 and the texts empty; a key that cannot be opened leaves them so.
struct TSysParamForKesCore {
  // Minutes: a reported state further back than this is ignored where the
  // caller asks for that check.
  std::int32_t OldTimeCounter = 0;
  bool LoadParam = false;       // replay the last recorded transfer at start
  bool LoadParamHwSrv = false;  // re-apply the gateway's last port configuration
  bool ShowMainForm = false;
  bool ActiveManualReloadDataBase = false;
  bool AutoRebuildKey = false;  // rewrite the keys of a refreshed level or time window
  bool NotTranslateStatusObj = false;
  std::string OPCSRVIP;            // host of the OPC bridge
  std::int32_t MaxHourInWork = 0;  // 0: the work-hours check is off
  std::int32_t SecPingForContactId = 0;
  std::string NameDLL;    // the access-check plug-in; empty for none
  bool TextLogs = false;  // save the monitor page to "logs.txt"

  std::int32_t GetOldTimeCounter() const { return OldTimeCounter; }
  bool GetNotTranslateStatusObj() const { return NotTranslateStatusObj; }
  std::int32_t GetSecPingForContactId() const { return SecPingForContactId; }
  const std::string& GetOpcServerIP() const { return OPCSRVIP; }
};

// Reads the values from the open key in their fixed order, writing the
// defaults of OldTimeCounter, LoadParam, LoadParamHwSrv, ShowMainForm and
// OPCSRVIP back when they are missing. A value of another type raises the
// registry's error; the values after it keep what they held.
void ReadStartParams(platform::TRegistry& reg, TSysParamForKesCore& params);

}  // namespace kes::core
