// The object model (kes::model): read this first. Everything here runs in
// the main thread unless said otherwise.
//
// base/ (the object base every model class builds on)
//   TypeNames.h      object type codes, the four tables of their names
//   OwnerRsObj.h     TOwnerRsObj: callbacks to the main window and gateway,
//                    request context, computer, renames, firing events to
//                    scripts with their event object, external control,
//                    binding to an element type; IMainFormObject (the core
//                    object's answers, one process-wide slot), TWaitHooks
//   ScriptEvent.h    TScriptEvent: what a scenario reads of its event; it
//                    observes what it names and lives as long as its runs
//   TranslateEvent.h TTranslateEventCont, TCollectTranslateEvent
//   ElementItems.h   named 64-bit values, the sequence counters,
//                    TParamsAction, FreeModelTables (program end)
//   RSLines.h        IRSLines / IRSLine: the lines as the model sees them,
//                    TMRSSLines over the multi-port manager
//   CoreKesObj.h     TCoreKesObj: named objects with an RS address, their
//                    script members, command-script names, TranslateRSEvent
//   LongStatus.h     TLongStatusObject: the full-state list of an object,
//                    its main state, the export block
//   ModelLog.h       ModelLog (a line for the person running the core) and
//                    ModelTrace (off by default); any thread
//   AccessObjects.h  the access objects as the model sees them (partitions
//                    and groups, keys, employees) and the creators that the
//                    access folder installs for keys, zones, doors, employees
//   Collections.h    the collection family over TCoreCollection: cursor and
//                    lookups for scripts, find-or-create, key and employee
//                    lookups, lists that follow their objects' lifetime;
//                    which class frees its objects is listed there
//   ObjectHandle.h   TObjectHandle: an object's GUID and kind, found again in
//                    the object registry (nil once the object is freed)
//   PortRsObj.h      TPortRsObj: a line's port ("COM<n>") and its direct devices
//   OwnerViews.h     the live views of an owner's children for scripts
//                    (TRSOwnerObjectCollection and its three lookups), which
//                    devices, ports and video systems keep; TOwnerViews
//   ObjectLists.h    RemoveMovingLast for the plain lists of objects
//   AccessData.h     what one device message carries into the access
//                    handling: the initiative data and the access context
//   EventHandlers.cpp the four event handlers of the core objects and the
//                    event translation, from the object to the window
//
// devices/ (device objects and what they keep)
//   RSAction.h       TClassRSAction: the pending actions of a device, whose
//                    caller values hold objects by handle, never by pointer
//   DevTypeTable.h   TDevType, the device type table (built-in rows and
//                    "devicetype.xml"), AddDeviceType, FreeDeviceTypeTable
//   CollectItems.h   TCollectItems: owned wrappers of objects found by ID,
//                    never observed, never touched once freed
//   NewTypeElementCollection.h  the element types that add device-type rows
//   DeviceAddress.h  the query-kind lists, a device's address list and own
//                    byte, its version text, the loop code, the component cap
//   RSDevice.h       TObjRsDevices, TRSDevice (addresses, the central panel,
//                    sub-devices, partitions, the component build from the
//                    type row and the configured zones, the command sending
//                    of DeviceCommands.cpp, the voice announcement),
//                    TPKURSDevice with its configuration commands
//   CommandIds.h     the internal command ids, route kinds, protocol commands
//   RequestRecord.h  TRequestRecord: a raw packet's request, shared between
//                    the sender, its pending action and the answer
//   Zones.h          TRSZone (owns its component), TRSCollectZone (owns its
//                    zones), TCollectZones
//   RunningString.h  TRSRunningString: a running-text display (type 512) whose
//                    texts go to its local service in three waited calls
//   AbonentDevice.h  TRsAbonentDevice (type 1024): its phones, its reports
//                    (GenerateEvent) and silence countdown; TPhoneNumber,
//                    TCollectPhoneNumbers, FindAbonentByNumber/-Phone
//   Components.h     TRSComponentDevice, the loop and output as a device
//                    holds them, TReaderView with its doors, TAccessObject,
//                    the reader creator the access folder installs; the
//                    output's programs, links and relay control (OutKey.cpp)
//   OutputPrograms.h the state classes and the 35 control programs as data
//   CorrespondenceList.h  the base of a controller's correspondence lists
//                    and the creator the access folder installs
//   DeviceEvents.h   what one call of a device's event processing works on
//   PanelAnswer.h    a device's answer through a central panel (263 bytes)
//   The device's work, one source each beside RSDevice.h:
//     DeviceEvents.cpp      one device message into the model
//     DeviceInitiatives.cpp reader initiatives and access events
//     DeviceNotices.cpp     notices to devices (command 43)
//     DeviceAnswers.cpp     answers to commands queued under a command id
//     RawAnswers.cpp        answers to raw packets, and their missing answers
//     ConfigTransfers.cpp   configuration and key-list transfers
//     ConsoleEvents.cpp     records a central panel hands over
//     Presence.cpp          found, lost, another device at the address
//     Loops.cpp             the loops' zone commands, delays, members
//     AccessObject.cpp      what doors and access zones share
//
// params/ (the parameter document and the description files)
//   ParamsDocument.h the cached document from "maraPrC.xml" or the
//                    enciphered "CrParam.xml", FindChildNode, FindChildAttribute
//   TypesElements.h  TCollectTypesElements, the command-name cache per kind
//   RC5.h            RC5-32/12, the pass-phrase fold, the string cipher
//   EncryptedFile.h  ReadEncryptedFile (header, pass phrase setting), XMLToText
//   CoreMainFormObj.h TCoreMainFormObj (the core as an object, type 25) and
//                    IOwnerMainClass (the main window's services to the model)
//   DescTables.h     the description tables (states, events, loop types,
//                    event sets, video systems), ColorFromText, the 21
//                    process-wide tables and CreateObjects
//   StateNames.h     the seven state-name tables (LoadStateTables), the
//                    published element types, TConvertToSTRClass (state,
//                    door-mode, element-type and device-type names, the
//                    device-type row of a type and version)
//   Conversions.h    TConvertClass: key types, BCD, a key code's check byte,
//                    text for a device's display
//   RSCommandLoader.h TXMLCLASSLOADRSCOMMAND: the RS command catalogue of
//                    devconf/ filled from the document's "command_rs"
//   SysParams.h      the window's system parameters as the model reads them
//
// rs/ (RS-addressed objects with a state, and outside peers)
//   RSCoreKesObj.h   the base of every object at an RS address with a state:
//                    its state and notifications, its element type
//   RSCommandScripts.cpp the command scripts of RS objects
//   VideoObjects.h   cameras and video systems of an outside video server
//   OutsidePeer.h    an outside program called without waiting (OPC bridge,
//                    video server, running-text display), a client each
//
// plan/ (floor-plan items; the core keeps four empty lists of them)
//   PlanList.h       TPlanPersistent (Assign: same class only), TPlanList
//   PlanStream.h     TPlanStream (little-endian), EPlanStreamError
//   PlanShapes.h     points, polygons, rectangles, partition shapes
//   PlanItems.h      detectors, loops and devices on the plan with their
//                    streams, the device picture table
//   PlanLinks.h      links between plan items
//   PlanLists.h      the four process-wide lists (CreatePlanLists, FreePlanLists)
//
// Ownership: an object owns its translation table; the table owns its
// entries; a fired event's TScriptEvent is shared by the runs it started
// (word 16) and freed by the last, or at once when no subscription took it.
#pragma once

#include "model/base/AccessObjects.h"
#include "model/base/Collections.h"
#include "model/base/CoreKesObj.h"
#include "model/base/ElementItems.h"
#include "model/base/LongStatus.h"
#include "model/base/ModelLog.h"
#include "model/base/ObjectHandle.h"
#include "model/base/ObjectLists.h"
#include "model/base/OwnerRsObj.h"
#include "model/base/PortRsObj.h"
#include "model/base/RSLines.h"
#include "model/base/ScriptEvent.h"
#include "model/base/TranslateEvent.h"
#include "model/base/TypeNames.h"
#include "model/devices/CollectItems.h"
#include "model/devices/CommandIds.h"
#include "model/devices/Components.h"
#include "model/devices/CorrespondenceList.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/DeviceAddress.h"
#include "model/devices/NewTypeElementCollection.h"
#include "model/devices/OutputPrograms.h"
#include "model/devices/RSAction.h"
#include "model/devices/RSDevice.h"
#include "model/devices/RequestRecord.h"
#include "model/devices/Zones.h"
#include "model/params/Conversions.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/DescTables.h"
#include "model/params/EncryptedFile.h"
#include "model/params/ParamsDocument.h"
#include "model/params/RC5.h"
#include "model/params/StateNames.h"
#include "model/params/TypesElements.h"
