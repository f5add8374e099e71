// The main window's start parameters: read once from the core's registry key
// ("\Software\TARVEL\KESTRA_PRO\KESCORE") by the first start-up phase, then
// offered to the object model and the main timer. Main thread only.
#pragma once

#include "model/params/SysParams.h"

namespace kes::platform {
class TIniFile;
class TRegistry;
}  // namespace kes::platform

namespace kes::core {

using model::TSysParamForKesCore;

// Reads the values from the open key in their fixed order, writing the
// defaults of OldTimeCounter, LoadParam, LoadParamHwSrv, ShowMainForm and
// OPCSRVIP back when they are missing. A value of another type raises the
// registry's error; the values after it keep what they held. ReceiverPort,
// last, is not written back.
void ReadStartParams(platform::TRegistry& reg, TSysParamForKesCore& params);
// The values of "cursys.ini" that the record keeps: the old-controller flag,
// from the low byte of "par1008" in [ARMPars] (0 when missing) exclusive-or 1.
void ReadSystemIni(const platform::TIniFile& ini, TSysParamForKesCore& params);

}  // namespace kes::core
