// Reading the start parameters from the core's registry key.
#include "core/startup/StartParams.h"

#include "platform/IniFile.h"
#include "platform/Registry.h"

namespace kes::core {

using platform::TIniFile;
using platform::TRegistry;

namespace {

constexpr std::int32_t kMaxTcpPort = 65535;

// A flag is the low byte of a DWORD: 256 is off.
bool Flag(const TRegistry& reg, std::string_view name) {
  return (reg.ReadInteger(name) & 0xFF) != 0;
}

}  // namespace

void ReadStartParams(TRegistry& reg, TSysParamForKesCore& p) {
  // These two get their defaults before the first read, so a read that raises still leaves them
  // defined.
  p.LoadParam = false;
  p.OldTimeCounter = 3;

  if (reg.ValueExists("OldTimeCounter"))
    p.OldTimeCounter = reg.ReadInteger("OldTimeCounter");
  else
    reg.WriteInteger("OldTimeCounter", p.OldTimeCounter);

  if (reg.ValueExists("LoadParam"))
    p.LoadParam = Flag(reg, "LoadParam");
  else
    reg.WriteInteger("LoadParam", 0);

  // Reset only at this point: an error in one of the reads above leaves the record's earlier value
  // here.
  p.LoadParamHwSrv = false;
  if (reg.ValueExists("LoadParamHwSrv"))
    p.LoadParamHwSrv = Flag(reg, "LoadParamHwSrv");
  else
    reg.WriteInteger("LoadParamHwSrv", 0);

  // Missing: the window's current state is written.
  if (reg.ValueExists("ShowMainForm"))
    p.ShowMainForm = Flag(reg, "ShowMainForm");
  else
    reg.WriteInteger("ShowMainForm", p.ShowMainForm ? 1 : 0);

  // Missing means off for this flag, and the key is left without it.
  p.ActiveManualReloadDataBase =
      reg.ValueExists("ActiveManualReloadDataBase") && Flag(reg, "ActiveManualReloadDataBase");
  // The opposite rule to its neighbours: missing means on, and only a stored value with a zero low
  // byte turns it off.
  p.AutoRebuildKey = !reg.ValueExists("AutoRebuildKey") || Flag(reg, "AutoRebuildKey");
  p.NotTranslateStatusObj =
      reg.ValueExists("NotTranslateStatusObj") && Flag(reg, "NotTranslateStatusObj");

  if (reg.ValueExists("OPCSRVIP"))
    p.OPCSRVIP = reg.ReadString("OPCSRVIP");
  else
    reg.WriteString("OPCSRVIP", p.OPCSRVIP);
  if (reg.ValueExists("OpcBridgePort")) p.OpcBridgePort = reg.ReadInteger("OpcBridgePort");

  // A missing value overwrites the record with 0, while a missing OpcBridgePort above leaves the
  // record's own value.
  p.MaxHourInWork = reg.ValueExists("MaxHourInWork") ? reg.ReadInteger("MaxHourInWork") : 0;
  p.SecPingForContactId =
      reg.ValueExists("SecPingForContactId") ? reg.ReadInteger("SecPingForContactId") : 0;
  p.NameDLL = reg.ValueExists("NameDLL") ? reg.ReadString("NameDLL") : std::string();

  // A TCP port: anything outside 1..65535 cannot be called, so the default
  // stands in for it.
  p.ReceiverPort = model::kDefaultReceiverPort;
  if (reg.ValueExists("ReceiverPort")) {
    const std::int32_t port = reg.ReadInteger("ReceiverPort");
    // With 0, -1 or 65536 the default assigned above simply stays.
    if (port >= 1 && port <= kMaxTcpPort) p.ReceiverPort = port;
  }
}

void ReadSystemIni(const TIniFile& ini, TSysParamForKesCore& p) {
  // The mask comes first, then the lowest bit is flipped: 0 or a missing entry gives 1, 1 gives 0,
  // and 256 masks to 0 and so gives 1.
  p.OldAccessDevices =
      static_cast<std::uint8_t>((ini.ReadInteger("ARMPars", "par1008", 0) & 0xFF) ^ 1);
}

}  // namespace kes::core
