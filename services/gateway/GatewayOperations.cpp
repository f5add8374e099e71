/*
 * Carries out the gateway's operations on the core's model: it creates devices and port objects
 * from the line sessions, runs arm, disarm and door commands, and passes events, notices, statuses
 * and rights to readers. An operation usually resolves an address or number to a position in a
 * model array and then works on the object found there. Devices, partitions, doors and employees
 * are made when missing, while readers, loops and outputs are only looked up. SyncPortStates
 * drives CreateGatewayDevices for the open ports. Code that pushes an object into an array itself
 * must rebuild the views afterwards.
 */
#include "services/gateway/GatewayOperations.h"

#include <cstring>
#include <string_view>

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "CoreComp/Protocol.h"
#include "access/AccessPoint.h"
#include "access/LogObj.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "core/events/EventRoad.h"
#include "core/window/KesCore.h"
#include "core/config/LinkSteps.h"
#include "core/window/ModelArrays.h"
#include "core/window/SettingsTree.h"
#include "model/base/AccessObjects.h"
#include "model/base/Collections.h"
#include "model/base/PortRsObj.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "services/ControlMethods.h"

namespace kes::services {

using core::TfrmKesCore;
using core::TModelArrays;
using core::TRecDev;
using core::link::At;
using model::TRSDevice;

namespace {

// Device types and weights of a line session's tables.
constexpr std::uint16_t kNoDeviceType = lines::kTypeUnknown;
constexpr std::uint8_t kConsolePolled = 1;
// Scans of a directly connected line run from 1 to this address inclusive. Device 0 is left out
// because a composed address with device 0 stands for the console itself.
constexpr int kLastLineAddress = 127;

// Door commands of a reader by control word.
struct TDoorWord {
  std::string_view Word;
  std::int32_t Code;
};
// Words are matched exactly, with case, and the code goes to SendAccessCommand as it stands.
constexpr TDoorWord kDoorWords[] = {
    {"ACCESSGRANT", 0}, {"RECOVERY", 1},    {"RECOVERYREADER", 2}, {"RECOVERYBUTTON", 3},
    {"CLOSE", 4},       {"CLOSEREADER", 5}, {"CLOSEBUTTON", 6},    {"OPEN", 7},
};

// Notice kinds of a reader's device.
constexpr std::uint8_t kNoticePassword = 3;
constexpr std::uint8_t kNoticeWrongObject = 4;
constexpr std::uint8_t kNoticePlain = 2;

// Packs the parts into separate bytes and leaves the lowest byte zero: port 3, panel 2, device 5
// gives 0x03020500. Nothing is masked, so panel and device must stay below 256 or they would spill
// into the part above.
constexpr std::uint64_t Address(std::uint64_t port, std::uint64_t panel, std::uint64_t device) {
  return port << 24 | panel << 16 | device << 8;
}

bool DeviceExists(const TModelArrays& model, std::uint64_t address) {
  return model.IndexOfDeviceByAddress(address) >= 0;
}

// Registers the device of the record (ID -1) and answers its object.
TRSDevice* Register(TfrmKesCore& form, lines::TRebuildRSS* session, std::uint64_t address,
                    std::int32_t type, std::int32_t version) {
  TRecDev r;
  r.ID = -1;
  r.Key = 0;
  r.Address = address;
  r.Type = type;
  r.Version = version;
  r.Index = 0;
  // The form answers a position in Devices, not an object, so the object is fetched from the model
  // afterwards.
  const int position = form.CreateDeviceObject(session, r);
  return At<TRSDevice>(form.Model().Devices, position);
}

// A device of the line: registered when missing, then (unless a console)
// flagged as the gateway's.
void Serve(TfrmKesCore& form, lines::TRebuildRSS* session, std::uint64_t address, int type,
           int version, bool flag) {
  TModelArrays& model = form.Model();
  TRSDevice* device = At<TRSDevice>(model.Devices, model.IndexOfDeviceByAddress(address));
  // Type and version matter only for a new device; one already in the model keeps its own. The
  // flag is set on new and existing devices alike.
  if (device == nullptr) device = Register(form, session, address, type, version);
  if (device != nullptr && flag) device->SetRpcStatusDevice(true);
}

// Answers nullptr when no reader has the address, and each caller tests for that.
access::TReaders* ReaderAt(const TModelArrays& model, std::int64_t address) {
  return At<access::TReaders>(model.Readers,
                              model.IndexOfReaderByAddress(static_cast<std::uint64_t>(address)));
}

// The partition with that number, made when missing.
access::TRSrazdel* FindOrCreatePartition(TModelArrays& model, std::int32_t number) {
  if (auto* p = At<access::TRSrazdel>(model.Razdels, IndexOfPartitionByIndex(model, number)))
    return p;
  auto* partition = new access::TRSrazdel();
  model.Razdels->push_back(partition);
  // The number is set before the views are rebuilt, so they are made from a partition that already
  // carries it. The array takes the raw pointer; nothing here frees it.
  partition->SetGIndex(number);
  model.RebuildViews();
  return partition;
}

// The door with that number, made when missing.
access::TAccessPoint* FindOrCreateDoor(TModelArrays& model, std::int32_t number) {
  if (auto* d =
          At<access::TAccessPoint>(model.AccessPoints, model.IndexOfAccessPointByIndex(number)))
    return d;
  auto* door = new access::TAccessPoint();
  model.AccessPoints->push_back(door);
  // Index and Number receive the same value, again before the view is rebuilt. Only the access
  // point view is refreshed, since no other array changed.
  door->SetIndex(number);
  door->Number = number;
  model.RebuildAccessPointsView();
  return door;
}

// The partition of the record with its state, its link to the reader and
// the loops of its zone entries; the last loop found.
model::TRSCoreKesObj* ApplyPartition(TModelArrays& model, access::TReaders& reader,
                                     const TStructGetRightsObj& r, access::TRSrazdel*& partition) {
  partition = FindOrCreatePartition(model, r.Index);
  partition->SetState(r.State);
  // The link is written with whatever rights the record holds. SetReaderStatuses passes a copy
  // with rights 0 for this reason.
  reader.SetLink(partition, r.Rights);
  model::TRSCoreKesObj* last = nullptr;
  for (const TRightsZoneEntry& zone : r.Zones) {
    auto* loop = At<model::TRSCoreKesObj>(
        model.Shleifs, model.IndexOfShleifByAddress(static_cast<std::uint64_t>(zone.Address)));
    // An address without a loop is passed over and does not stop the remaining zones. If none is
    // found, the result is nullptr although the partition itself was applied.
    if (loop == nullptr) continue;
    partition->AddZone(loop);
    last = loop;
  }
  return last;
}

}  // namespace

// --- Devices ------------------------------------------------------------------------------

TRSDevice* FindOrCreateGatewayDevice(TfrmKesCore& form, std::int64_t address) {
  // Type changes of the device being made are its registration's, not news.
  form.SetFillingPorts(true);
  // The destructor drops the flag on each way out, including the early returns below and an
  // exception. It sets false and does not restore an earlier value.
  struct TClear {
    TfrmKesCore& Form;
    ~TClear() { Form.SetFillingPorts(false); }
  } clear{form};
  TModelArrays& model = form.Model();
  const auto full = static_cast<std::uint64_t>(address);
  if (auto* device = At<TRSDevice>(model.Devices, model.IndexOfDeviceByAddress(full)))
    return device;
  // Keeps only the port byte: 0x03020500 becomes 0x03000000, and the shift by 24 below gives port
  // number 3.
  const std::uint64_t portOnly = full & 0xFF000000u;
  auto* port = At<model::TPortRsObj>(model.Ports, model.IndexOfPortByAddress(portOnly));
  // Without a port object and its manager no device is made, and the caller gets nullptr.
  if (port == nullptr || port->PortManager == nullptr) return nullptr;
  lines::TMRSS* manager = form.mRSS();
  lines::TComPortProperty* options =
      manager != nullptr ? manager->FindPortByNumber(static_cast<int>(portOnly >> 24)) : nullptr;
  // If the line's port options are not found, the device is still registered, with no session.
  // Type and version start as 0 because only the address is known here.
  return Register(form, options != nullptr ? options->Session() : nullptr, full, 0, 0);
}

void CreateGatewayDevices(TfrmKesCore& form, lines::TComPortProperty* port) {
  // Leaves before any change, so neither the views nor the rebuild flag are touched without a
  // session.
  if (port == nullptr || port->Session() == nullptr) return;
  lines::TRebuildRSS* session = port->Session();
  const std::uint64_t p = static_cast<std::uint64_t>(session->ComPort());
  TModelArrays& model = form.Model();
  // Outside console mode, devices sit directly on the line and take panel 0. In console mode, each
  // console is a panel with its own devices behind it.
  if (port->LoopInterface() != lines::TLoopInterface::loopPKU) {
    int missing = 0;
    for (int d = 1; d <= kLastLineAddress; ++d)
      if (session->GetDeviceType(d) != kNoDeviceType && !DeviceExists(model, Address(p, 0, d)))
        ++missing;
    // The first pass only counts. If nothing is missing, known devices are not touched; if even
    // one is, the second pass serves the whole line, so devices already present are flagged again
    // too.
    if (missing > 0)
      for (int d = 1; d <= kLastLineAddress; ++d)
        if (session->GetDeviceType(d) != kNoDeviceType)
          Serve(form, session, Address(p, 0, d), session->GetDeviceType(d),
                static_cast<std::int32_t>(session->GetVersion(d)), true);
  } else {
    std::vector<lines::TTpPKU> consoles;
    for (int c = 1; c <= lines::TConsoleTables::kConsoles; ++c) {
      lines::TTpPKU k = session->GetConsoleDevice(c);
      // Address 0 marks an unused entry, and a console that is not in polled service is left out
      // together with its devices.
      if (k.Address != 0 && k.InService == kConsolePolled) consoles.push_back(k);
    }
    int missing = 0;
    for (const lines::TTpPKU& k : consoles) {
      // Consoles and the devices behind them count alike, so one new device behind a known console
      // is enough to start the second pass.
      if (!DeviceExists(model, Address(p, k.Address, 0))) ++missing;
      for (const lines::TConsoleDeviceEntry& slot : k.Devices)
        if (slot.Address != 0 && !DeviceExists(model, Address(p, k.Address, slot.Address)))
          ++missing;
    }
    if (missing > 0)
      for (const lines::TTpPKU& k : consoles) {
        // The console goes first, so it is registered before the devices that carry its address as
        // their panel byte.
        Serve(form, session, Address(p, k.Address, 0), k.Type, k.Version, false);
        for (const lines::TConsoleDeviceEntry& slot : k.Devices)
          if (slot.Address != 0)
            Serve(form, session, Address(p, k.Address, slot.Address), slot.Type,
                  static_cast<std::int32_t>(slot.Version), true);
      }
  }
  // Runs even when nothing was missing, so each call with a session ends with fresh views and the
  // rebuild flag set.
  model.RebuildViews();
  form.SetDeviceRebuild(true);
}

// --- Ports --------------------------------------------------------------------------------

void RebuildPortObjects(TfrmKesCore& form) {
  TModelArrays& model = form.Model();
  // Old port objects go first, since the loop below appends a complete new set. With no manager
  // the count is 0 and the model is left without ports.
  model.ClearPorts();
  lines::TMRSS* manager = form.mRSS();
  const int count = manager != nullptr ? manager->CountCollectPorts() : 0;
  for (int i = 0; i < count; ++i) {
    // Port objects are numbered from 1 in list order, whatever number the port options hold.
    auto* port = new model::TPortRsObj(i + 1);
    port->SetID(0);
    port->SetSession(form.RSLines());
    model.Ports->push_back(port);
  }
  // The views must be current before the tree callback runs, as it may read them.
  model.RebuildViews();
  if (form.OnRefreshPortTree) form.OnRefreshPortTree();
  if (manager == nullptr) return;
  for (int i = 0; i < manager->Ports().Count(); ++i) {
    lines::TComPortProperty* options = manager->Ports().GetItem(i);
    if (options == nullptr) continue;
    options->OnChange = form.OnComPortPropertyChange;
    // Calling the handler at once passes the port's present settings through the same path as a
    // later change. This has to follow the creation of the port objects above.
    if (options->OnChange) options->OnChange(*options);
  }
}

void SyncPortStates(TfrmKesCore& form) {
  lines::TMRSS* manager = form.mRSS();
  core::TSettingsTree& tree = form.SettingsTree();
  if (manager != nullptr) {
    // The check list is sized before the loop sets any check. The callback gives the port number
    // for a position, or 0 when the slot is empty.
    tree.ResizePortChecks(manager->CountCollectPorts(), [manager](int position) {
      lines::TComPortProperty* port = manager->Ports().GetItem(position);
      return port != nullptr ? port->Number() : 0;
    });
    for (int i = 0; i < manager->Ports().Count(); ++i) {
      lines::TComPortProperty* port = manager->Ports().GetItem(i);
      lines::TRebuildRSS* session = port != nullptr ? port->Session() : nullptr;
      // A port counts as open only with a session that is not closed. Other ports are unchecked
      // and get no devices made for them.
      const bool open = session != nullptr && !session->IsPortClosed();
      tree.SetPortChecked(i, open);
      if (open) CreateGatewayDevices(form, port);
    }
  }
  // The refresh and the transfer flag do not depend on the manager, so both happen without one
  // too.
  if (form.OnRefreshPortTree) form.OnRefreshPortTree();
  form.SetTransferInProgress(true);
}

// --- Commands -----------------------------------------------------------------------------

bool ExecuteControlObjects(TfrmKesCore& form, const PStructContrlObj& records) {
  TModelArrays& model = form.Model();
  // Holds the outcome of the last record that reached a command. Records with an unknown object or
  // word leave it alone: success followed by a refused command gives false, while success followed
  // by an unknown partition stays true.
  bool result = false;
  for (const TStructContrlObj& r : records) {
    const std::string& word = r.ControlWord;
    const bool arm = word == "ARM";
    const bool disarm = word == "DISARM";
    switch (r.ObjectType) {
      case kTypePartition:
      case kTypePartitionGroup: {
        // Partitions and groups are found by number, hence the narrowing. Loops and doors below
        // use the same field as a full address.
        const auto number = static_cast<std::int32_t>(r.IndexOrAddress);
        access::TCoreKesLogObj* target =
            r.ObjectType == kTypePartition
                ? At<access::TCoreKesLogObj>(model.Razdels, IndexOfPartitionByIndex(model, number))
                : At<access::TCoreKesLogObj>(model.GpRazdels, model.IndexOfGpRazdelByIndex(number));
        // This break leaves the switch, so the next record is still handled.
        if (target == nullptr || !(arm || disarm)) break;
        result = arm ? target->Arm(0, nullptr, nullptr, nullptr, 0)
                     : target->Disarm(0, nullptr, nullptr, nullptr, 0);
        break;
      }
      case kTypeLoop: {
        auto* loop = At<model::TRSShl>(
            model.Shleifs,
            model.IndexOfShleifByAddress(static_cast<std::uint64_t>(r.IndexOrAddress)));
        if (loop == nullptr || !(arm || disarm)) break;
        result = arm ? loop->Arm(0, false, 0, nullptr) : loop->Disarm(0, 0, nullptr);
        break;
      }
      case kTypeDoor: {
        // A door command is addressed to a reader, not to an access point number.
        access::TReaders* reader = ReaderAt(model, r.IndexOrAddress);
        if (reader == nullptr) break;
        // For example, "OPEN" sends code 7. A word outside the table, including "ARM", sends
        // nothing and leaves the result unchanged.
        for (const TDoorWord& door : kDoorWords)
          if (word == door.Word) {
            result = reader->SendAccessCommand(door.Code, -1, 0, nullptr, 0);
            break;
          }
        break;
      }
      default:
        break;
    }
  }
  return result;
}

bool TranslateEventToObject(TfrmKesCore& form, int kind, const TGatewayEventRec& record,
                            std::int64_t address) {
  TModelArrays& model = form.Model();
  const auto a = static_cast<std::uint64_t>(address);
  model::TCoreKesObj* object = nullptr;
  if (kind == kEventToDevice)
    object = At<model::TCoreKesObj>(model.Devices, model.IndexOfDeviceByAddress(a));
  else if (kind == kEventToReader)
    object = ReaderAt(model, address);
  // A kind other than device or reader also ends here, because it leaves the object null.
  if (object == nullptr) return false;
  // The braces clear the record, so words not set below stay zero.
  model::TCoreKesObj::TTranslateRecord words{};
  const auto address64 = static_cast<std::uint64_t>(record.Address);
  std::uint64_t time = 0;
  static_assert(sizeof time == sizeof record.DateTime);
  // Copies the raw bits of the time without converting its value. The assertion above guarantees
  // that it fills exactly the two words it is split into.
  std::memcpy(&time, &record.DateTime, sizeof time);
  words[0] = static_cast<std::uint32_t>(record.Event);
  words[1] = static_cast<std::uint32_t>(record.Zone);
  // The low half goes first: address 0x0000000103020500 gives 0x03020500 here and 1 in the next
  // word. The time is split in the same order.
  words[2] = static_cast<std::uint32_t>(address64);
  words[3] = static_cast<std::uint32_t>(address64 >> 32);
  // The partition takes the low half and the personal number the high half: partition 5 with
  // personal number 3 gives 0x00030005.
  words[4] = std::uint32_t{record.Partition} | std::uint32_t{record.PersonalNumber} << 16;
  words[5] = static_cast<std::uint32_t>(time);
  words[6] = static_cast<std::uint32_t>(time >> 32);
  return object->TranslateRSEvent(words);
}

bool SendReaderNotice(TfrmKesCore& form, const std::string& notice, const std::string& text,
                      std::int32_t index, std::int32_t beep, std::int64_t readerAddress) {
  access::TReaders* reader = ReaderAt(form.Model(), readerAddress);
  // The notice goes out through the reader's controlling device, so a reader without one cannot be
  // served.
  if (reader == nullptr || reader->Controller() == nullptr) return false;
  TRSDevice& device = *reader->Controller();
  // These two use only the text and beep and ignore the index. The notices below use the index and
  // ignore the text and beep.
  if (notice == "SENDTEXT" || notice == "SENDBEEPS") return device.SendTextOrByteNotice(text, beep);
  // A notice word that matches none of the tests below is sent with this kind and is not rejected.
  std::uint8_t kind = kNoticePlain;
  if (notice == "WRONGPASSWORD" || notice == "UNKNOWNPASSWORD")
    kind = kNoticePassword;
  else if (notice == "WRONGOBJECT")
    kind = kNoticeWrongObject;
  const auto bits = static_cast<std::uint32_t>(index);
  // Sends the low 16 bits of the index, low byte first: 291 (0x0123) becomes 0x23, 0x01. Higher
  // bits are dropped.
  const TRSDevice::TCommandBytes data = {static_cast<std::uint8_t>(bits),
                                         static_cast<std::uint8_t>(bits >> 8)};
  return device.SendNoticeMessage(kind, reader, &data);
}

// --- A reader's partitions, doors and rights ---------------------------------------------

bool SetReaderStatuses(TfrmKesCore& form, const PStructGetRightsObj& records,
                       std::int64_t readerAddress) {
  TModelArrays& model = form.Model();
  access::TReaders* reader = ReaderAt(model, readerAddress);
  if (records.empty() || reader == nullptr) return false;
  for (const TStructGetRightsObj& r : records) {
    if (r.ObjectType != kTypePartition) continue;
    // Works on a copy so the caller's record keeps its rights while the link is written with none.
    TStructGetRightsObj statusOnly = r;
    statusOnly.Rights = 0;
    access::TRSrazdel* partition = nullptr;
    model::TRSCoreKesObj* last = ApplyPartition(model, *reader, statusOnly, partition);
    TRSDevice* device = reader->Controller();
    // The partition's state and link have been applied by now; only the notice needs a device.
    if (device == nullptr) continue;
    // A non-zero action sends the partition alone. Otherwise the last loop found goes along, and
    // it is nullptr when no zone entry matched.
    if (r.Action != 0)
      device->SendPartitionNumberNotice(partition);
    else
      device->SendPartitionNotice(partition, last);
  }
  return true;
}

bool SetReaderRights(TfrmKesCore& form, const PStructGetRightsObj& records, std::int32_t employeeID,
                     std::int64_t readerAddress) {
  // An empty list leaves before ClearLinks, so it does not wipe the reader's rights.
  if (records.empty()) return false;
  // Employee ID -1 means no person. This step comes before the reader lookup, so an employee made
  // here stays in the model even if the reader is unknown.
  model::TKesPersonal* person = employeeID != -1 ? FindOrCreatePerson(form, employeeID) : nullptr;
  TModelArrays& model = form.Model();
  access::TReaders* reader = ReaderAt(model, readerAddress);
  if (reader == nullptr) return false;
  // The records replace the earlier links: a partition or door that is not named again loses its
  // link to this reader.
  reader->ClearLinks();
  for (const TStructGetRightsObj& r : records) {
    if (r.ObjectType == kTypePartition) {
      access::TRSrazdel* partition = nullptr;
      ApplyPartition(model, *reader, r, partition);
      continue;
    }
    if (r.ObjectType != kTypeDoor) continue;
    access::TAccessPoint* door = FindOrCreateDoor(model, r.Index);
    // Earlier bindings go first, so the door ends up with those of this record only.
    door->FreeControlKeys();
    // Lives across the entries on purpose of the loop below: an entry whose reader is not found
    // puts its output on the binding of the latest entry whose reader was, so entry order matters.
    access::TControlKeys* binding = nullptr;
    for (const TRightsDoorEntry& entry : r.Doors) {
      if (access::TReaders* side = ReaderAt(model, entry.ReaderAddress)) {
        binding = door->GetControlKeys();
        binding->AddReader(entry.AccessMode, side);
      }
      // Address 0: the entry names no output.
      auto* output =
          entry.OutKeyAddress == 0
              ? nullptr
              : At<model::TRSOutKey>(
                    model.OutKeys,
                    model.IndexOfOutKeyByAddress(static_cast<std::uint64_t>(entry.OutKeyAddress)));
      // An output that comes before any reader was found has no binding to go to and is passed
      // over.
      if (output == nullptr || binding == nullptr) continue;
      // Modes below 2 fill the entry side and mode 2 the exit side. A higher mode sets no output,
      // though its reader was added above.
      if (entry.AccessMode < 2) {
        binding->SetInKey(output);
        binding->InCommand = entry.OutKeyCommand;
        binding->InDuration = entry.OutKeyDuration;
      } else if (entry.AccessMode == 2) {
        binding->SetOutKey(output);
        binding->OutCommand = entry.OutKeyCommand;
        binding->OutDuration = entry.OutKeyDuration;
      }
    }
    reader->SetLink(door, r.Rights);
  }
  // Sent once, after all links are in place, so the device receives the finished set. The person
  // may be nullptr.
  if (TRSDevice* device = reader->Controller()) device->SendReaderStates(reader, person);
  return true;
}

model::TKesPersonal* FindOrCreatePerson(TfrmKesCore& form, std::int32_t id) {
  TModelArrays& model = form.Model();
  // The collection is made on first use, so callers need not prepare it.
  if (model.PersonalsView() == nullptr)
    model.SetPersonalsView(std::make_unique<model::TKesPersonalOwnerObjCollect>());
  model::TKesPersonalOwnerObjCollect& view = *model.PersonalsView();
  // The cast gives nullptr if the object under this ID is not a TKesPersonal.
  auto* person = dynamic_cast<model::TKesPersonal*>(view.FindOrCreate(model::otEmployee, id));
  // A view that grows leaves the array it shared: the array follows it, so
  // the lookups by ID (IndexOfPersonal) find the new employee too.
  model.Personals = view.Items();
  return person;
}

}  // namespace kes::services
