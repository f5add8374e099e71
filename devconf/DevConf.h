// Device configuration and keys (kes::devconf): what the folder offers the
// object model, access control, the core and the client services.
//
// - kesent.h: the bit set TMyBits (bytes counted from 1, bit fields), byte
//   and word splitting, hex and number parsing, the INI section of a device
//   type and version, WriteLogLine, the Assert of the configuration units.
// - u_conf.h: packed version ranges, BoolToYesText, EnumItemText.
// - DMLang.h: LangText(id), the language texts of "Lang/trans1.ini".
// - CheckedFormat.h: FormatChecked, the only formatter for language texts.
// - Sinks.h: the message and debug sinks (set by the core, doubles in tests).
// - Persistent.h: TPersistent, the assign protocol.
// - EEPROM.h: TEEPROM, the configuration memory image with changed and
//   reserved bits and its write events.
// - KeyCode.h: TKeyCodeTM, one key of a device's key memory (code, PIN and
//   hex texts, check byte, status, dates, edit state), and TKeyOwnerList,
//   what a key asks of the list that holds it.
// - KeyCodeQ715_4.h, KeyCodeTrivon.h: the keys of the Q715-4 family and of
//   the Trivon panels, with the records that write them into the device and
//   the readers of its answers.
// - KeyCodeQ715_2.h: the key of the Q715-2 (also types 9 and 19) with its
//   access group, dates, 23-byte record and reader, and its info text.
// - KeyList.h: the key lists (TKeysTouchMemory and its Q715-2 and Q715-4
//   v3 kinds): count within the capacity, packing, duplicates, search by
//   code, and the ".ki" file forms, read whole before they are taken over.
// - KeyCodeText.h: the shell's stored code form (ExpandEscapes, CodeToText).
// - KeyRecord.h: key answers read position by position (a short one is
//   refused with UCN_15) and the pieces of key records.
// - TimeWins.h: views over the image: time windows and intervals, holiday
//   calendars, access groups, the loop controller's relay views.
// - DeviceConf.h: TDeviceConf, one device's configuration: image, capacity,
//   views for its type and version, transfer progress; TDeviceConf2 with the
//   Q715-2 key templates (KeyTemplates.h: image blocks and templates stream);
//   its description loader and the ".cnu" cache file (LoadConfigurationFile,
//   SaveToFile: whole file checked before the image changes; written
//   atomically, owner-only).
// - DevParams.h: the description's tabs, components, groups and parameters,
//   the shared parameter-name cache and the description text hook
//   (SetDescriptionTextReader); TDeviceConf::LoadDeviceDescription fills them.
// - ValuesList.h: named values TValue, TValuesList, TValuesLists.
// - ElementNames.h: the element codes of the loop controller with their
//   categories and texts (BuildElementNameList).
// - SimpleXML.h: TSimpleXMLParser, the small XML reader with path navigation.
// - RsCommands.h: the RS command catalogue (TCollectRSCmd and its items):
//   description structs, requests to command bytes, answers to value or
//   error structs; the process-wide catalogue; IRsErrorList, the gateway's
//   error list, linked through TClassSetParameters::SetErrorList.
// - TypeDevices.h: "devicetype.xml" into TTypeDevices records, and the state
//   codes of a statistics record (StateRecordsToArray).
//
// Everything here runs in the main thread (the object model, the load and
// the request handlers live there) and has no locks unless a header says so.
// devconf/ includes only platform/, xmlrpc/, CoreComp/ and script/; the
// services of higher folders that it needs reach it through the small
// interfaces declared here, set by the core at start.
#pragma once

#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/DevParams.h"
#include "devconf/DeviceConf.h"
#include "devconf/EEPROM.h"
#include "devconf/ElementNames.h"
#include "devconf/KeyCode.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/KeyCodeQ715_4.h"
#include "devconf/KeyCodeText.h"
#include "devconf/KeyCodeTrivon.h"
#include "devconf/KeyList.h"
#include "devconf/KeyRecord.h"
#include "devconf/KeyTemplates.h"
#include "devconf/Persistent.h"
#include "devconf/RsCommands.h"
#include "devconf/SimpleXML.h"
#include "devconf/Sinks.h"
#include "devconf/TimeWins.h"
#include "devconf/TypeDevices.h"
#include "devconf/ValuesList.h"
#include "devconf/kesent.h"
#include "devconf/u_conf.h"
