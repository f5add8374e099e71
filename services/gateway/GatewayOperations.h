// What the gateway's answer builders do to the model: device objects for the
// devices a client configured or asks for, the port objects and the port
// list after a client changed the port manager, arm/disarm and door
// commands, events handed to devices and readers, notices to readers, and
// the partitions, doors and rights a reader shows.
//
// The operations report failure only by their results (false, nullptr);
// the builders turn that into an error code. Objects made here (devices,
// partitions, doors, employees) belong to the main window's arrays until the
// next configuration load, like the configuration's own.
//
// Main thread only, as the whole model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kes::core {
class TfrmKesCore;
}
namespace kes::lines {
class TComPortProperty;
}
namespace kes::model {
class TKesPersonal;
class TRSDevice;
}  // namespace kes::model

namespace kes::services {

// Object type codes the control and rights records carry.
inline constexpr std::int32_t kTypePartition = 2;
inline constexpr std::int32_t kTypeLoop = 3;
inline constexpr std::int32_t kTypeDoor = 12;
inline constexpr std::int32_t kTypePartitionGroup = 17;

// One element of a control request.
struct TStructContrlObj {
  std::int32_t ObjectType = 0;
  // The number of a partition or group (types 2, 17); the RS address of a
  // loop or a door's reader (types 3, 12).
  std::int64_t IndexOrAddress = 0;
  std::string ControlWord;  // compared exactly
};
using PStructContrlObj = std::vector<TStructContrlObj>;

// A loop of a partition a reader shows; its state is carried, not used.
struct TRightsZoneEntry {
  std::int64_t Address = 0;
  std::int32_t State = 0;
};

// A reader of a door, with the door's output on that side.
struct TRightsDoorEntry {
  std::uint8_t AccessMode = 0;  // 0 or 1 the entry side, 2 the exit side
  std::int64_t ReaderAddress = 0;
  std::uint16_t AccessZone = 0;  // carried, not used
  std::int64_t OutKeyAddress = 0;
  std::int32_t OutKeyCommand = 0;
  std::int32_t OutKeyDuration = 0;
};

// One partition, group or door that a reader shows or controls.
struct TStructGetRightsObj {
  std::int32_t Index = 0;  // the partition, group or door number
  std::int32_t ObjectType = 0;
  std::int32_t State = 0;
  std::int32_t Rights = 0;
  std::uint32_t Action = 0;  // 1: the reader shows the partition's number
  std::vector<TRightsZoneEntry> Zones;
  std::vector<TRightsDoorEntry> Doors;
};
using PStructGetRightsObj = std::vector<TStructGetRightsObj>;

// An event a client hands to a device or reader.
struct TGatewayEventRec {
  std::int32_t Event = 0;
  std::int32_t Zone = 0;
  std::int64_t Address = 0;
  std::uint16_t Partition = 0;
  std::uint16_t PersonalNumber = 0;
  double DateTime = 0;  // days since 30 December 1899
};

// Object kinds of TranslateEventToObject.
inline constexpr int kEventToDevice = 4;
inline constexpr int kEventToReader = 8;

// The device object with exactly that address, or one registered (ID -1,
// type and version unknown) on the port object of its port byte; nullptr
// when there is neither device nor a port object with a line. The
// port-filling flag is set meanwhile and clear again on every way out.
model::TRSDevice* FindOrCreateGatewayDevice(core::TfrmKesCore& form, std::int64_t address);
// The device objects of every device the port's session knows that have
// none yet: on a direct line each address whose type is not "no device",
// on a console line each polled console and the devices behind it. When
// any was missing, the devices (new or present) are flagged as served by
// the gateway, consoles excepted. The next main-timer tick links them.
void CreateGatewayDevices(core::TfrmKesCore& form, lines::TComPortProperty* port);
// One port object per manager port (number = position + 1), the port tree
// rebuilt, and every port's change handler given back (and run once).
void RebuildPortObjects(core::TfrmKesCore& form);
// The port check list sized to the manager's ports, each item ticked when
// its line is open (whose gateway devices are then made), the port tree
// rebuilt; the transfer flag stays set until the next transfer ends.
void SyncPortStates(core::TfrmKesCore& form);
// Runs every record; the result of the last command run, false when none
// ran. A word that matches nothing, or a target that does not exist, runs
// nothing for its record.
bool ExecuteControlObjects(core::TfrmKesCore& form, const PStructContrlObj& records);
// The event handed to the device (kEventToDevice) or reader
// (kEventToReader) with exactly that address; false when there is none.
bool TranslateEventToObject(core::TfrmKesCore& form, int kind, const TGatewayEventRec& record,
                            std::int64_t address);
// A notice at the reader's device: "SENDTEXT"/"SENDBEEPS" the text, else
// the beep (nothing for an empty text and beep -1); any other notice by its
// kind with the low two bytes of `index`. False without reader or device,
// or when the device refused it.
bool SendReaderNotice(core::TfrmKesCore& form, const std::string& notice, const std::string& text,
                      std::int32_t index, std::int32_t beep, std::int64_t readerAddress);
// The partitions of the records (made when missing) take their states and
// loops and are linked to the reader, each told to the reader's device.
// Records of other types are skipped. False without records or reader.
bool SetReaderStatuses(core::TfrmKesCore& form, const PStructGetRightsObj& records,
                       std::int64_t readerAddress);
// The reader's links replaced by the records' partitions and doors (made
// when missing), the doors bound to their readers and outputs, then the
// reader's states sent to its device for the employee (-1: none). False
// without records or reader.
bool SetReaderRights(core::TfrmKesCore& form, const PStructGetRightsObj& records,
                     std::int32_t employeeID, std::int64_t readerAddress);
// The employee with that ID, made in the employee view when missing.
model::TKesPersonal* FindOrCreatePerson(core::TfrmKesCore& form, std::int32_t id);

}  // namespace kes::services
