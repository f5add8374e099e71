// The operations of the shell commands over the model (one per command code).
#include "core/shell/ShellHandlers.h"

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "access/AccessPoint.h"
#include "access/GpRazdel.h"
#include "access/LogObj.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "core/window/KesCore.h"
#include "core/config/LinkSteps.h"
#include "model/base/Collections.h"
#include "model/devices/CommandIds.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "platform/DateTime.h"
#include "platform/Text.h"

namespace kes::core {

using model::TRSDevice;

namespace {

// The low word of an address of -1: every object of the kind.
constexpr std::uint32_t kEveryObject = 0xFFFFFFFFu;
// Guard commands 0 and 1 disarm, 2 and 3 arm.
constexpr std::int32_t kLastDisarmCommand = 1;
constexpr std::int32_t kLastArmCommand = 3;
// Message kind of a new event on the event road.
constexpr std::uint8_t kNewEventKind = 4;

// Only the low 32 bits are compared, so 0x00000000FFFFFFFF and a full 64-bit -1 both mean every
// object.
bool EveryObject(std::uint64_t address) {
  return static_cast<std::uint32_t>(address) == kEveryObject;
}

std::uint8_t AnyByte(std::uint8_t b) {
  return b == 255 ? 0 : b;
}

using link::At;

// The objects of an array: the one of that position, or every one for an
// address of -1.
template <class T, class Find>
std::vector<T*> Selected(const script::TCoreItems& items, std::uint64_t address, Find find) {
  std::vector<T*> out;
  // The address is tested first, so an address of -1 wins over any ID, and find() runs only when
  // one object is wanted. The cast drops entries that are null or of another type, and an unknown
  // ID leaves the result empty.
  if (EveryObject(address)) {
    for (auto* item : *items)
      if (auto* o = dynamic_cast<T*>(item)) out.push_back(o);
  } else if (T* o = At<T>(items, find())) {
    out.push_back(o);
  }
  return out;
}

}  // namespace

// The casts drop the high 32 bits. For example, 0x01FF0503 gives port 1, panel 0 (from 255),
// device 5 and element 3.
TSplitAddress SplitAddress(std::uint64_t address) {
  TSplitAddress s;
  s.Port = AnyByte(static_cast<std::uint8_t>(address >> 24));
  s.Panel = AnyByte(static_cast<std::uint8_t>(address >> 16));
  s.Device = AnyByte(static_cast<std::uint8_t>(address >> 8));
  s.Element = AnyByte(static_cast<std::uint8_t>(address));
  return s;
}

// --- The manager's lines -----------------------------------------------------------

std::vector<int> TMRSSShellLines::PortNumbers() const {
  std::vector<int> out;
  if (!manager_) return out;
  // A port without a session is left out, so the list can be shorter than the manager's port
  // count.
  for (int i = 0; i < manager_->Ports().Count(); ++i)
    if (lines::TComPortProperty* p = manager_->Ports().GetItem(i))
      if (p->Session()) out.push_back(p->Session()->ComPort());
  return out;
}

// Asks for a session, not just a port entry: a port the manager knows but that has no session
// counts as missing.
bool TMRSSShellLines::HasPort(int port) const {
  return Session(port) != nullptr;
}

// Looks at the port entry alone and ignores its session, so a caller that is about to queue a
// frame has to ask HasPort as well.
bool TMRSSShellLines::IsOn(int port) const {
  lines::TComPortProperty* p = manager_ ? manager_->FindPortByNumber(port) : nullptr;
  return p && p->Active();
}

void TMRSSShellLines::SwitchOn(int port) {
  if (lines::TComPortProperty* p = manager_ ? manager_->FindPortByNumber(port) : nullptr)
    p->SetActive(true);
}

std::int32_t TMRSSShellLines::Queue(int port, const lines::TFrame& frame) {
  lines::TRebuildRSS* session = Session(port);
  if (!session) return -1;
  // Answered by WM_RAW_ANSWER to the window, one try, no console route and
  // no id of the caller's own.
  return session->PutCommandToBuffer(static_cast<std::uint32_t>(window_), WM_RAW_ANSWER, frame, 0,
                                     nullptr, -1, 0, 0, 1, nullptr);
}

lines::TRebuildRSS* TMRSSShellLines::Session(int port) const {
  lines::TComPortProperty* p = manager_ ? manager_->FindPortByNumber(port) : nullptr;
  return p ? p->Session() : nullptr;
}

// --- The handlers --------------------------------------------------------------------

IShellLines& TShellHandlers::Lines() {
  // Lines given through SetLines win for as long as they are set. Otherwise the form's manager and
  // window handle are read once, at the first use, and the object built from them is kept for
  // later calls.
  if (lines_) return *lines_;
  if (!ownLines_) ownLines_ = std::make_unique<TMRSSShellLines>(form_.mRSS(), form_.Handle());
  return *ownLines_;
}

// Only the port and device bytes choose; panel and element are ignored here. For example,
// 0x02000500 finds device 5 on port 2, while an address of -1 splits into four zeros and so finds
// the devices of every listed port.
std::vector<TRSDevice*> TShellHandlers::AddressedDevices(std::uint64_t address) {
  const TSplitAddress s = SplitAddress(address);
  std::vector<TRSDevice*> out, ofPort;
  for (int port : Lines().PortNumbers()) {
    if (s.Port != 0 && port != s.Port) continue;
    // The model's list is refilled for each port: every port's devices join.
    form_.Model().DevicesOfPort(static_cast<std::uint8_t>(port), s.Device, ofPort);
    out.insert(out.end(), ofPort.begin(), ofPort.end());
  }
  return out;
}

void TShellHandlers::SendDeviceState(TRSDevice* device) {
  form_.SendEventRecord(device->ID(), kRecDeviceState, device->DeviceAddress, device->ConfigKey,
                        TDeviceStateBody{device->State, device->DevType, device->Version,
                                         StateItemsOf(device->States())},
                        device, device->Index());
}

void TShellHandlers::SendComponentState(model::TRSComponentDevice* c, std::int32_t type) {
  form_.SendEventRecord(c->ID(), type, c->RSAddress, c->ConfigKey,
                        TObjectStateBody{c->ID(), c->State, StateItemsOf(c->States())}, c,
                        c->Index());
}

// Queues one type query per address and registers a pending record for each frame the session
// took. The address comes from the device when an ID is given, otherwise from the caller's
// address.
bool TShellHandlers::ShellSearchDevices(const R&, std::uint64_t address, std::int32_t id) {
  const auto rawPort = static_cast<std::uint8_t>(address >> 24);
  const auto rawDevice = static_cast<std::uint8_t>(address >> 8);
  // The raw bytes are tested before 255 is turned into 0, because after the split a missing byte
  // (0) and "any" (255) look the same. The test also applies when an ID is given, although the
  // address bytes are not used after it in that case.
  if (rawPort == 0 || rawDevice == 0) return false;
  std::uint8_t port = 0, device = 0;
  if (id >= 1) {
    TRSDevice* d = At<TRSDevice>(form_.Model().Devices, form_.Model().IndexOfDevice(id));
    if (!d) return false;
    // As they stand: a console's device byte is 0, which queries its line.
    port = static_cast<std::uint8_t>(d->DeviceAddress >> 24);
    device = static_cast<std::uint8_t>(d->DeviceAddress >> 8);
  } else {
    const TSplitAddress s = SplitAddress(address);
    port = s.Port;
    device = s.Device;
  }
  IShellLines& lines = Lines();
  // A port byte of 255 has become 0 by now, so a search by address must name one line; it cannot
  // cover all the lines at once.
  if (port == 0 || !lines.HasPort(port)) return false;
  lines.SwitchOn(port);
  // Device 0 queries the whole line, addresses 1 to 127. Device 5 makes both bounds 5, so one
  // frame goes out.
  const int first = device == 0 ? kFirstAddress : device;
  const int last = device == 0 ? kLastAddress : device;
  int queued = 0;
  for (int a = first; a <= last; ++a) {
    const auto at = static_cast<std::uint8_t>(a);
    const std::int32_t commandID =
        lines.Queue(port, lines::TFrame{at, 6, 0, kTypeQueryCommand, 0, 1});
    // A frame the session refused is never answered: no record waits for it.
    if (commandID == -1) continue;
    // The record can be filled only after Queue has returned, since the command ID it carries is
    // the result of that call. The queried address is kept in the first data byte.
    TRawRequest request;
    request.CommandID = commandID;
    request.Kind = request.State = TRawRequest::kAddressQuery;
    request.Session = lines.Session(port);
    request.Data[0] = at;
    form_.RawRequests().AddRawCommand(request);
    ++queued;
  }
  // One accepted frame is enough for success, even when the session refused the others.
  return queued > 0;
}

// Unlike the device search, this does not switch the line on: a line that is off gives 0. The port
// byte is taken as it stands, so 255 means port 255 and not "any".
std::int32_t TShellHandlers::ShellSendRawCommand(const R&, std::uint64_t address,
                                                 const std::string& frame) {
  const int port = static_cast<std::uint8_t>(address >> 24);
  IShellLines& lines = Lines();
  if (!lines.HasPort(port) || !lines.IsOn(port)) return 0;
  const std::int32_t commandID = lines.Queue(port, lines::TFrame::FromString(frame));
  if (commandID == -1) return 0;
  TRawRequest request;
  request.CommandID = commandID;
  request.Kind = request.State = TRawRequest::kRawFrame;
  request.Session = lines.Session(port);
  // The record keeps the frame with its length in front, which is why one byte of the space is set
  // aside. A 6-byte frame gives Data[0] = 6 and its bytes in Data[1] to Data[6]. A longer frame is
  // cut only in this record; the line was given all of it.
  const std::size_t n = std::min(frame.size(), TRawRequest::kDataSize - 1);
  request.Data[0] = static_cast<std::uint8_t>(n);
  std::copy_n(frame.begin(), n, request.Data.begin() + 1);
  form_.RawRequests().AddRawCommand(request);
  return commandID;
}

// A non-zero ID decides alone: when it is unknown the command fails and does not fall back to the
// address.
bool TShellHandlers::ShellDeviceStatus(const R&, std::uint64_t address, std::int32_t id) {
  TModelArrays& m = form_.Model();
  if (id != 0) {
    TRSDevice* d = At<TRSDevice>(m.Devices, m.IndexOfDevice(id));
    if (!d) return false;
    SendDeviceState(d);
    return true;
  }
  const std::vector<TRSDevice*> devices = AddressedDevices(address);
  for (TRSDevice* d : devices) SendDeviceState(d);
  return !devices.empty();
}

bool TShellHandlers::ShellZoneState(const R&, std::uint64_t address, std::int32_t id) {
  TModelArrays& m = form_.Model();
  if (id != 0) {
    model::TRSComponentDevice* c = m.ZonesView() ? m.ZonesView()->FindObjectByID(id) : nullptr;
    if (!c) return false;
    // A known state is set again to its own value; the object is asked for its state only when
    // that is not known yet.
    if (c->StateKnown)
      c->SetState(c->State);
    else
      c->RequestState(false);
    return true;
  }
  const std::vector<TRSDevice*> devices = AddressedDevices(address);
  for (TRSDevice* d : devices) {
    for (auto* loop : d->Loops())
      if (loop) SendComponentState(loop, kRecLoopState);
    for (auto* reader : d->Readers())
      if (reader) SendComponentState(reader, kRecReaderState);
    for (auto* output : d->Outputs())
      if (output) SendComponentState(output, kRecOutputState);
  }
  // Success counts devices, not records: a device without loops, readers and outputs still makes
  // the answer true.
  return !devices.empty();
}

namespace {

// The event is raised only after ControlZone has taken the command, so a refused command leaves no
// event behind. A loop without a parent device is refused before anything is sent.
bool ControlLoop(model::TRSShl* loop, std::int32_t command, const TShellCommandRecord& r) {
  if (!loop || !loop->GetParentDevice()) return false;
  if (!loop->ControlZone(static_cast<std::uint8_t>(command), r.MasterID, 0, nullptr, r.CompID))
    return false;
  // Commands 0 and 1 give event 244, and 2 and 3 give 243. Any other command, such as 4, keeps 0:
  // it is still sent and still succeeds, but raises no event.
  std::int32_t event = 0;
  if (command >= 0 && command <= kLastDisarmCommand)
    event = TShellHandlers::kDisarmGiven;
  else if (command > kLastDisarmCommand && command <= kLastArmCommand)
    event = TShellHandlers::kArmGiven;
  if (event != 0 && loop->OnDeviceEvent)
    loop->OnDeviceEvent(loop, loop->ID(), platform::Now(), loop->RSAddress, kNewEventKind, event,
                        loop->GetElementNumber(), loop, std::string(), false);
  return true;
}

}  // namespace

// There are three scopes: an ID controls that one loop, an address with element 0 sends one
// command for each whole device, and an address with element 3 controls the loops numbered 3 on
// each device found.
bool TShellHandlers::ShellZoneControl(const R& r, std::uint64_t address, std::int32_t id,
                                      std::int32_t command) {
  TModelArrays& m = form_.Model();
  if (id != 0) return ControlLoop(At<model::TRSShl>(m.Shleifs, m.IndexOfShleif(id)), command, r);
  const TSplitAddress s = SplitAddress(address);
  bool done = false;
  for (TRSDevice* d : AddressedDevices(address)) {
    if (s.Element == 0) {
      // Every loop of the device at once.
      const TRSDevice::TCommandBytes record{static_cast<std::uint8_t>(command), 0, 0, 0};
      const TRSDevice::TCommandBytes none;
      // The |= operator evaluates its right side every time, so later devices are still commanded
      // after one has succeeded. Writing done || ... would stop at the first success.
      done |=
          d->SendProtocolCommand(model::cmd::kZoneCommand, &record, d->DeviceAddress, &none, false);
      continue;
    }
    for (model::TRSShl* loop : d->Loops())
      if (loop && loop->GetElementNumber() == s.Element) done |= ControlLoop(loop, command, r);
  }
  return done;
}

bool TShellHandlers::ShellDoorControl(const R& r, std::uint64_t address, std::int32_t id,
                                      std::uint16_t door) {
  // One word carries two values: 0x0102 is command 2 with direction 1.
  const std::int32_t command = door & 0xFF;
  const std::int32_t direction = door >> 8;
  // Written before the look-up, so an ID that matches no door is logged too.
  form_.AddToLog(std::string("Id двери:"_w) + std::to_string(id));
  TModelArrays& m = form_.Model();
  const auto doors = Selected<access::TAccessPoint>(m.AccessPoints, address,
                                                    [&] { return m.IndexOfAccessPoint(id); });
  for (access::TAccessPoint* d : doors)
    d->SendDoorCommand(direction, command, 0, 0, r.CompID, r.MasterID, nullptr);
  // True means that a door was found; whether the door took the command is not reflected here.
  return !doors.empty();
}

bool TShellHandlers::ShellReaderControl(const R& r, std::uint64_t address, std::int32_t id,
                                        std::int32_t command) {
  TModelArrays& m = form_.Model();
  const auto readers =
      Selected<access::TReaders>(m.Readers, address, [&] { return m.IndexOfReader(id); });
  for (access::TReaders* reader : readers)
    reader->SendAccessCommand(command, r.MasterID, 0, nullptr, r.CompID);
  return !readers.empty();
}

// Answers from the model without asking the door. The body's first field holds the door's mode,
// where the component records put the object's ID, and its list of states stays empty.
bool TShellHandlers::ShellDoorState(const R&, std::uint64_t address, std::int32_t id) {
  TModelArrays& m = form_.Model();
  const auto doors = Selected<access::TAccessPoint>(m.AccessPoints, address,
                                                    [&] { return m.IndexOfAccessPoint(id); });
  for (access::TAccessPoint* d : doors)
    form_.SendEventRecord(d->ID(), kRecAccessPointState, 0, d->ConfigKey,
                          TObjectStateBody{d->Mode, d->State, {}}, d, d->Index());
  return !doors.empty();
}

bool TShellHandlers::ShellReaderState(const R&, std::uint64_t address, std::int32_t id) {
  TModelArrays& m = form_.Model();
  const auto readers =
      Selected<access::TReaders>(m.Readers, address, [&] { return m.IndexOfReader(id); });
  for (access::TReaders* reader : readers) {
    // The request ID is needed only for the call and is dropped afterwards; success means that a
    // reader was found, not that its state has arrived.
    std::int32_t requestID = 0;
    reader->QueryState(requestID, false);
  }
  return !readers.empty();
}

// Shared by partitions and partition groups, with group choosing both the array searched and the
// record type sent.
bool TShellHandlers::LogicalObjects(const R& r, std::uint64_t address, std::int32_t id,
                                    std::int32_t value, bool group) {
  TModelArrays& m = form_.Model();
  // The record's code, not the value, separates a query from a control command. For codes 15 and
  // 18 the value is ignored and no key is looked up.
  const bool query = r.Code == 15 || r.Code == 18;
  model::TKesPersonal* employee =
      At<model::TKesPersonal>(m.Personals, m.IndexOfPersonal(r.MasterID));
  // The key's ID stands in the record's first word.
  model::TMark* key =
      query ? nullptr
            : At<model::TMark>(m.Marks, m.IndexOfMark(static_cast<std::int32_t>(r.Address)));
  const auto objects = group ? Selected<access::TCoreKesLogObj>(
                                   m.GpRazdels, address, [&] { return m.IndexOfGpRazdel(id); })
                             : Selected<access::TCoreKesLogObj>(
                                   m.Razdels, address, [&] { return m.IndexOfRazdel(id); });
  for (access::TCoreKesLogObj* p : objects) {
    if (query)
      form_.SendEventRecord(p->ID(), group ? kRecGroupState : kRecPartitionState, 0, p->ConfigKey,
                            TObjectStateBody{p->Number, p->State, StateItemsOf(p->States())}, p,
                            p->Index());
    else
      p->Control(value, r.MasterID, key, employee, nullptr, r.CompID);
  }
  return !objects.empty();
}

bool TShellHandlers::ShellPartition(const R& r, std::uint64_t address, std::int32_t id,
                                    std::int32_t value) {
  return LogicalObjects(r, address, id, value, false);
}

bool TShellHandlers::ShellPartitionGroup(const R& r, std::uint64_t address, std::int32_t id,
                                         std::int32_t value) {
  return LogicalObjects(r, address, id, value, true);
}

bool TShellHandlers::ShellFireControl(const R& r, std::uint64_t address, std::int32_t id) {
  const std::int32_t command = r.Count >= 1 ? r.Params[0].AsInteger() : 0;
  // Checked before the cast to one byte, which would otherwise turn 256 into command 0. A record
  // without parameters counts as command 0 and passes.
  if (command < 0 || command > kLastAutomationCommand) return false;
  TModelArrays& m = form_.Model();
  std::vector<access::TCoreKesLogObj*> partitions;
  // Without an ID only an address of -1 is accepted; any other address leaves the list empty and
  // the command fails.
  if (id != 0) {
    if (auto* p = At<access::TCoreKesLogObj>(m.Razdels, m.IndexOfRazdel(id)))
      partitions.push_back(p);
  } else if (EveryObject(address)) {
    // The look-up passed here is not called, because the address is already known to mean every
    // object.
    partitions = Selected<access::TCoreKesLogObj>(m.Razdels, address, [] { return -1; });
  }
  for (access::TCoreKesLogObj* p : partitions)
    p->AutomationCommand(static_cast<std::uint8_t>(command), r.MasterID, r.CompID);
  return !partitions.empty();
}

// The device comes from the record's object ID or, when that is 0, from the address; loopID only
// names a loop inside the devices found.
bool TShellHandlers::ShellAlarmReset(const R& r, std::uint64_t address, std::int32_t loopID) {
  TModelArrays& m = form_.Model();
  const auto loopOf = [&](TRSDevice* d) -> model::TRSShl* {
    for (model::TRSShl* loop : d->Loops())
      if (loop && loop->ID() == loopID) return loop;
    return nullptr;
  };
  std::vector<TRSDevice*> devices;
  if (r.ObjectID != 0) {
    if (TRSDevice* d = At<TRSDevice>(m.Devices, m.IndexOfDevice(r.ObjectID))) devices.push_back(d);
  } else {
    devices = AddressedDevices(address);
  }
  // A device that does not hold the loop is still sent the reset, with nullptr in place of the
  // loop.
  for (TRSDevice* d : devices) d->SendResetCommand(loopOf(d), kAlarmResetValue);
  return !devices.empty();
}

// The command selects readers, but the text goes to the device each reader belongs to, once per
// selected reader.
bool TShellHandlers::ShellTextNotice(const R& r, std::uint64_t address, const std::string& text) {
  TModelArrays& m = form_.Model();
  std::vector<model::TRSCoreKesObj*> readers;
  if (r.ObjectID != 0) {
    if (auto* reader = At<model::TRSCoreKesObj>(m.Readers, m.IndexOfReader(r.ObjectID)))
      readers.push_back(reader);
  } else {
    const TSplitAddress s = SplitAddress(address);
    for (auto* item : *m.Readers) {
      auto* reader = dynamic_cast<model::TRSCoreKesObj*>(item);
      if (!reader) continue;
      const auto port = static_cast<std::uint8_t>(reader->RSAddress >> 24);
      const auto device = static_cast<std::uint8_t>(reader->RSAddress >> 8);
      // A zero byte matches any value, so port 1 with device 0 selects the readers of every device
      // on port 1. Panel and element play no part.
      if ((s.Port == 0 || port == s.Port) && (s.Device == 0 || device == s.Device))
        readers.push_back(reader);
    }
  }
  // Stays false when no selected reader has a parent of the device type, so finding readers is not
  // enough for success.
  bool shown = false;
  for (auto* reader : readers)
    if (auto* d = dynamic_cast<TRSDevice*>(reader->GetParentDevice())) {
      d->SendTextNotice(text);
      shown = true;
    }
  return shown;
}

}  // namespace kes::core
