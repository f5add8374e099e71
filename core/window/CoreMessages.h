// The messages of the main window and the operation codes of its internal
// message, with the numbers other programs and the core's own threads use.
//
// Window messages reach TfrmKesCore through its table of number -> handler
// (TfrmKesCore::SetMessageHandler); WM_CORE_OPERATION carries an operation
// code in WParam and goes through the table of code -> handler
// (TfrmKesCore::SetOperationHandler). A message or code without a handler
// changes nothing.
//
// Records: a posted operation hands its record to the main window
// (PostRecord, TfrmKesCore::PostOperation), which frees it after the handler,
// also when the handler throws or there is none. The codes that are *sent*
// (kOpMonitorLine, kOpExternalControl, kOpBindWorkPlaceTypes) point to a
// record of the sender's, which stays the sender's.
#pragma once

#include <cstdint>

#include "platform/Messages.h"

namespace kes::core {

using platform::UINT;
using platform::WPARAM;

// --- Window messages ----------------------------------------------------------
// 16 and 17: the close request and the end-of-session query (platform/Messages.h).
using platform::WM_CLOSE;
using platform::WM_QUERYENDSESSION;
// 74: a configuration record from the operator shell.
using platform::WM_COPYDATA;
// 163: a right double click on the title bar; hides the window.
inline constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A3;
// Progress of a device search on a line.
inline constexpr UINT WM_SEARCH_PROGRESS = 1034;
// The answer frame of a raw device request (WParam: the request).
inline constexpr UINT WM_RAW_ANSWER = 1036;
// Shows or hides the main window by the registry parameter ShowMainForm.
inline constexpr UINT WM_SHOW_MAIN_FORM = 1037;
// Camera data (LParam: {code, length, data}).
inline constexpr UINT WM_CAMERA_DATA = 1038;
// A shell command from an automation client or the manual command row.
inline constexpr UINT WM_SHELL_COMMAND = 1125;
// An internal operation, its code in WParam (below).
inline constexpr UINT WM_CORE_OPERATION = 1126;
// A configuration base as an XML document.
inline constexpr UINT WM_LOAD_BASE = 1127;
// The end of a configuration transfer from the operator shell.
inline constexpr UINT WM_TRANSFER_END = 1648;
// Accepted and ignored.
inline constexpr UINT WM_IGNORED_1649 = 1649;
// ADC values for a receiver (WParam: the client's address).
inline constexpr UINT WM_SEND_ALL_ADC = 1724;
// Zone ADC values as the answer of a pending request.
inline constexpr UINT WM_ANSWER_RZDS_ADC = 1725;
// One zone's value for the shell; posted by another program.
inline constexpr UINT WM_ZONE_TO_SHELL = 1726;

// --- Operation codes of WM_CORE_OPERATION ---------------------------------------
// Sent: a text reference of the automation server, one monitor line.
inline constexpr WPARAM kOpMonitorLine = 1;
// Link the device objects, then apply every device's configuration.
inline constexpr WPARAM kOpLinkDevices = 10;
// The first start-up phase, posted by the window's creation.
inline constexpr WPARAM kOpStartupPhase1 = 50;
// The second start-up phase, posted by the registry-parameter reader.
inline constexpr WPARAM kOpStartupPhase2 = 100;
// Sent: a script text as external control of the core object.
inline constexpr WPARAM kOpExternalControl = 101;
inline constexpr WPARAM kOpAttachAllDevicesPartitions = 102;
inline constexpr WPARAM kOpSetOwnerCollections = 103;
inline constexpr WPARAM kOpSynchronizeOneKey = 200;
inline constexpr WPARAM kOpSynchronizeKeys = 201;
inline constexpr WPARAM kOpGetPasswordListWithStatus = 202;
inline constexpr WPARAM kOpSetGroupOfID = 203;
inline constexpr WPARAM kOpGetDeviceListWithDuplicates = 204;
inline constexpr WPARAM kOpDeleteDuplicates = 205;
inline constexpr WPARAM kOpReaddressSubscriberDevices = 206;
inline constexpr WPARAM kOpZeziDedaReport = 207;
inline constexpr WPARAM kOpRefreshTablesData = 208;
inline constexpr WPARAM kOpGetKeyFullInformation = 209;
// 210, 214 and 218 have no sender in this system and are not wired.
inline constexpr WPARAM kOpConvertBaseIntoPKU = 210;
inline constexpr WPARAM kOpGetDeviceConfiguration = 211;
inline constexpr WPARAM kOpGetComparedGroupList = 212;
inline constexpr WPARAM kOpGetComparedTimeList = 213;
inline constexpr WPARAM kOpBroadcastOtherKeys = 214;
inline constexpr WPARAM kOpGetDeviceListWithNotWantedKeys = 215;
inline constexpr WPARAM kOpDeleteNotWantedKeys = 216;
// 217 is not handled.
inline constexpr WPARAM kOpRequestComputerList = 218;
inline constexpr WPARAM kOpReadConfigurationKnown = 219;
inline constexpr WPARAM kOpGiveAddedObjectsKeys = 220;
inline constexpr WPARAM kOpRaiseDeviceDetectedEvents = 221;
inline constexpr WPARAM kOpGetZoneList = 223;
// A log record of the XML-RPC notification thread.
inline constexpr WPARAM kOpNotificationLog = 224;
inline constexpr WPARAM kOpGetDeviceParameters = 225;
inline constexpr WPARAM kOpOpcBackPing = 226;
inline constexpr WPARAM kOpLoadDeviceConfigurations = 227;
// Sent by the configuration load.
inline constexpr WPARAM kOpBindWorkPlaceTypes = 228;
inline constexpr WPARAM kOpGetDeviceListAsync = 229;
// An event code record: fire that event on the core object.
inline constexpr WPARAM kOpFireCoreEvent = 230;
// The end of the configuration load.
inline constexpr WPARAM kOpConfigurationLoaded = 499;

// The record of WM_COPYDATA: the record's code, its length and its bytes
// (the sender's, alive while the message is handled).
struct TCopyDataStruct {
  std::uintptr_t dwData = 0;
  std::uint32_t cbData = 0;
  const void* lpData = nullptr;
};

// The record of kOpFireCoreEvent: seven 32-bit words, the first the event code.
struct TEventCodeRecord {
  std::int32_t Words[7] = {};
};

}  // namespace kes::core
