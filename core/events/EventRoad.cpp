// The device event road of the main window: the multi-port manager's
// events, the registration of device objects, the asynchronous answer
// array and the announcement of detected devices.
#include <algorithm>
#include <cstring>

#include "CoreComp/ConsoleRecords.h"
#include "core/window/IClientServices.h"
#include "core/window/KesCore.h"
#include "core/config/LinkSteps.h"
#include "model/base/RSLines.h"
#include "model/base/TranslateEvent.h"
#include "model/devices/AbonentDevice.h"
#include "model/devices/RSDevice.h"
#include "model/devices/RunningString.h"
#include "platform/DateTime.h"
#include "script/TypeElement.h"

namespace kes::core {

namespace {

using model::TRSDevice;

// Sender of a manager event: the device itself, or a console relaying it.
constexpr std::uint8_t kDirectSender = 1;
constexpr std::uint8_t kConsoleSender = 2;
// A direct message shorter than this is no device message.
constexpr std::size_t kMinMessage = 5;
// Device addresses of a line are 1..127; a console names itself by 128 in
// its event records.
constexpr std::uint8_t kMaxDeviceAddress = 127;
constexpr std::uint8_t kConsoleItself = 128;
// Detected types of a device search that name no device.
constexpr std::uint16_t kNoDeviceType = 128;
constexpr std::uint16_t kUnansweredType = 255;
// Monitor events: a device behind a console found (contact restored), and
// a console's device announced.
constexpr int kContactRestored = 251;
constexpr int kConsoleDeviceAnnounced = 305;
// The console's own notice (AddrHook): the console itself.
constexpr std::int32_t kConsoleHook = -1;
// The transport kind whose subscriber devices are addressed by device byte.
constexpr std::uint8_t kAddressedByDeviceTransport = 1;

// Packs port, panel, device and element from the high byte down: port 1, panel 2, device 5 give
// 0x01020500. Each part is widened to 64 bits first, since shifting a port of 128 or more by 24
// would not fit a signed 32-bit int. Panel 0 marks a device reached directly on the line; device 0
// under a panel marks the console itself.
std::uint64_t MakeAddress(std::uint8_t port, std::uint8_t panel, std::uint8_t device,
                          std::uint8_t element = 0) {
  return std::uint64_t{port} << 24 | std::uint64_t{panel} << 16 | std::uint64_t{device} << 8 |
         element;
}

// Callers pass the result of an index lookup straight in, including the negative one for "not
// found", and test the returned pointer.
TRSDevice* DeviceAt(const TModelArrays& model, int position) {
  return link::At<TRSDevice>(model.Devices, position);
}

// A copy of the device array: the handlers called while it is walked may
// register devices, which grows the array.
std::vector<TRSDevice*> DeviceList(const TModelArrays& model) {
  // The copy holds plain pointers and owns nothing. The cast drops null entries and objects of
  // other classes, so users of the list need no check of their own.
  std::vector<TRSDevice*> list;
  for (script::TAbstractRSObj* o : *model.Devices)
    if (auto* d = dynamic_cast<TRSDevice*>(o)) list.push_back(d);
  return list;
}

// The class is chosen once, when the object is made. When CreateDeviceObject reuses an existing
// object it changes the type code only, not the class.
std::unique_ptr<TRSDevice> NewDevice(std::int32_t type) {
  if (type == TRecDev::kRunningTextType) return std::make_unique<model::TRSRunningString>();
  if (type == TRecDev::kSubscriberType) return std::make_unique<model::TRsAbonentDevice>();
  return std::make_unique<TRSDevice>();
}

}  // namespace

void TfrmKesCore::InstallEventRoadOperations() {
  operationHandlers_[kOpRaiseDeviceDetectedEvents] = [this](TMessage&) {
    RaiseDeviceDetectedEvents();
  };
  operationHandlers_[kOpReaddressSubscriberDevices] = [this](TMessage&) {
    ReaddressSubscriberDevices();
  };
  model_->OnBindStateSlots = [this](model::TCoreKesObj* component) {
    InstallStateSlots(dynamic_cast<model::TRSCoreKesObj*>(component));
  };
}

// Connects the manager's callbacks to the methods below. The lambdas capture this window, so
// ReleaseManagerHandlers has to run before the window goes away while the manager lives on. A
// handler added here needs its reset there too. The line adapter is made first, because
// CreateDeviceObject gives its pointer to devices and a callback may already create one.
void TfrmKesCore::InstallManagerHandlers() {
  if (!mRSS_) return;
  rsLines_ = std::make_unique<model::TMRSSLines>(*mRSS_);
  mRSS_->OnMNewEvent = [this](lines::TRebuildRSS* rs, std::uint8_t port, platform::TDateTime dmtm,
                              const lines::TFrame& event, std::uint8_t sender,
                              const void* dataPKU) {
    mRSSMNewEvent(rs, port, dmtm, event, sender, dataPKU);
  };
  mRSS_->OnMNewDevice = [this](lines::TRebuildRSS* rs, std::uint8_t port, std::uint8_t addr,
                               std::int32_t devType, std::int32_t devVersion, std::uint8_t sender,
                               const void* dataPKU, platform::TDateTime dm) {
    mRSSMNewDevice(rs, port, addr, devType, devVersion, sender, dataPKU, dm);
  };
  mRSS_->OnMLostDevice = [this](lines::TRebuildRSS* rs, std::uint8_t port, std::uint8_t addr,
                                std::uint8_t sender, const void* dataPKU, platform::TDateTime dm) {
    mRSSMLostDevice(rs, port, addr, sender, dataPKU, dm);
  };
  mRSS_->OnMFalseDevice = [this](lines::TRebuildRSS* rs, std::uint8_t port, std::uint8_t addr) {
    mRSSMFalseDevice(rs, port, addr);
  };
  mRSS_->OnMAsynchAnswer = [this](lines::TRebuildRSS* rs, std::uint8_t port,
                                  std::uint32_t postHandle, std::int32_t fast, std::int32_t reserv,
                                  std::int64_t fullAddress, const TMessage& mAnswer) {
    mRSSMAsynchAnswer(rs, port, postHandle, fast, reserv, fullAddress, mAnswer);
  };
  mRSS_->OnMNewInitializationDeviceConnectToPKU =
      [this](lines::TRebuildRSS* rs, const lines::TTpPKU& pkuDev, std::int32_t addrHook) {
        mRSSMNewInitializationDeviceConnectToPKU(rs, pkuDev, addrHook);
      };
}

// Clears the callbacks but keeps rsLines_, since devices were given its raw pointer through
// SetSession.
void TfrmKesCore::ReleaseManagerHandlers() {
  if (!mRSS_) return;
  mRSS_->OnMNewEvent = nullptr;
  mRSS_->OnMNewDevice = nullptr;
  mRSS_->OnMLostDevice = nullptr;
  mRSS_->OnMFalseDevice = nullptr;
  mRSS_->OnMAsynchAnswer = nullptr;
  mRSS_->OnMNewInitializationDeviceConnectToPKU = nullptr;
}

model::IRSLines* TfrmKesCore::RSLines() const {
  return rsLines_.get();
}

// Null has three causes: no manager, no port of that number, or a port without a session. Callers
// that would register a device give up in each case.
lines::TRebuildRSS* TfrmKesCore::PortSession(int port) const {
  if (!mRSS_) return nullptr;
  lines::TComPortProperty* p = mRSS_->FindPortByNumber(port);
  return p != nullptr ? p->Session() : nullptr;
}

// Finds the device an event belongs to, registers it if it is unknown, and lets it process the
// event. A direct message names the device in its first byte and takes the manager's time; a
// relayed one takes both address and time from the console's record.
void TfrmKesCore::mRSSMNewEvent(lines::TRebuildRSS* /*rs*/, std::uint8_t port,
                                platform::TDateTime dmtm, const lines::TFrame& event,
                                std::uint8_t sender, const void* dataPKU) {
  std::uint64_t address = 0;
  platform::TDateTime time = dmtm;
  lines::TConsoleEvent record;
  const lines::TConsoleEvent* relayed = nullptr;
  if (sender == kDirectSender) {
    // This check also covers the read of event[0] in the next step.
    if (event.Length() < kMinMessage) return;
    address = MakeAddress(port, 0, event[0]);
  } else if (sender == kConsoleSender) {
    if (dataPKU == nullptr) return;
    // For this callback dataPKU points to a TConsoleEvent and must hold at least that many bytes.
    // The local copy is what `relayed` points to, so the pointer is good only until this method
    // returns.
    std::memcpy(&record, dataPKU, sizeof record);
    relayed = &record;
    const std::uint8_t device = record.DeviceAddress == kConsoleItself ? 0 : record.DeviceAddress;
    address = MakeAddress(port, record.ConsoleAddress, device);
    time = record.Time;
  } else {
    return;
  }
  int position = model_->IndexOfDeviceByAddress(address);
  if (position < 0) {
    lines::TRebuildRSS* session = PortSession(port);
    // Without a session no device is created and the event of an unknown device is dropped; events
    // of known devices do not need one.
    if (session == nullptr) return;
    position = CreateDeviceObject(session, TRecDev::FromLine(address));
  }
  if (TRSDevice* device = DeviceAt(*model_, position))
    device->ProcessEvent(event, relayed, -1, false, time);
}

// A direct device is looked up, created if necessary, told its type and version, and given its
// components. One found behind a console only raises a monitor event here; its object is made in
// mRSSMNewInitializationDeviceConnectToPKU or on its first event.
void TfrmKesCore::mRSSMNewDevice(lines::TRebuildRSS* /*rs*/, std::uint8_t port, std::uint8_t addr,
                                 std::int32_t devType, std::int32_t devVersion, std::uint8_t sender,
                                 const void* dataPKU, platform::TDateTime dm) {
  if (addr > kMaxDeviceAddress) return;
  lines::TRebuildRSS* session = PortSession(port);
  if (session == nullptr) return;
  if (sender == kDirectSender) {
    const std::uint64_t address = MakeAddress(port, 0, addr);
    int position = model_->IndexOfDeviceByAddress(address);
    // A console at that address answers as a device of the line.
    if (position < 0) position = model_->IndexOfDeviceByAddress(MakeAddress(port, addr, 0));
    if (position < 0)
      position = CreateDeviceObject(session, TRecDev::FromLine(address, devType, devVersion));
    TRSDevice* device = DeviceAt(*model_, position);
    if (device == nullptr) return;
    // The line address is passed even when the object was found under its console address, so the
    // device learns how it answered this time.
    device->HandleNewDevice(devType, devVersion, address);
    AttachDeviceComponents(device);
  } else if (sender == kConsoleSender && dataPKU != nullptr) {
    // Here dataPKU points to the console's description, not to an event record as in
    // mRSSMNewEvent.
    const auto* console = static_cast<const lines::TTpPKU*>(dataPKU);
    ShowEventOnMonitor(kMonitorNewEvent, kContactRestored, nullptr, nullptr,
                       MakeAddress(port, console->Address, addr), dm != 0 ? dm : platform::Now());
  }
}

// Loss is reported only to a device that is already registered; an unknown address is ignored and
// creates nothing.
void TfrmKesCore::mRSSMLostDevice(lines::TRebuildRSS* /*rs*/, std::uint8_t port, std::uint8_t addr,
                                  std::uint8_t sender, const void* dataPKU,
                                  platform::TDateTime /*dm*/) {
  std::uint64_t address = 0;
  if (sender == kDirectSender) {
    address = MakeAddress(port, 0, addr);
  } else if (sender == kConsoleSender) {
    if (dataPKU == nullptr) return;
    address = MakeAddress(port, static_cast<const lines::TTpPKU*>(dataPKU)->Address, addr);
  } else {
    return;
  }
  if (TRSDevice* device = DeviceAt(*model_, model_->IndexOfDeviceByAddress(address)))
    device->HandleLostDevice();
}

void TfrmKesCore::mRSSMFalseDevice(lines::TRebuildRSS* /*rs*/, std::uint8_t port,
                                   std::uint8_t addr) {
  if (TRSDevice* device =
          DeviceAt(*model_, model_->IndexOfDeviceByAddress(MakeAddress(port, 0, addr))))
    device->HandleFalseDevice(addr);
}

// Stores the answer as an entry of asyncAnswers_, with its data copied so that the entry does not
// depend on the session's frame. Without a frame the entry is still stored, carrying just handle,
// address, command and parameter.
void TfrmKesCore::mRSSMAsynchAnswer(lines::TRebuildRSS* /*rs*/, std::uint8_t /*port*/,
                                    std::uint32_t postHandle, std::int32_t fast,
                                    std::int32_t /*reserv*/, std::int64_t fullAddress,
                                    const TMessage& mAnswer) {
  // The answers of the shell's raw requests are the window's own, not a
  // device's.
  if (mAnswer.Msg == WM_RAW_ANSWER) {
    if (const auto* frame = reinterpret_cast<const lines::TFrame*>(mAnswer.LParam))
      AnswerRawRequest(static_cast<std::int32_t>(mAnswer.WParam), *frame);
    return;
  }
  TAsyncAnswer answer;
  answer.PostHandle = postHandle;
  answer.Address = static_cast<std::uint64_t>(fullAddress);
  answer.CommandID = static_cast<std::int32_t>(mAnswer.Msg);
  answer.WParam = static_cast<std::uint32_t>(mAnswer.WParam);
  // The session hands the answer as a frame: only the bytes it holds are
  // copied, whatever length a byte inside them claims.
  if (const auto* data = reinterpret_cast<const lines::TFrame*>(mAnswer.LParam)) {
    if (TAsyncAnswer::IsBlockCommand(answer.CommandID)) {
      // The smaller of the two sizes limits the copy, so a long frame cannot run past Block and a
      // short one is not read beyond its end.
      const std::size_t n = std::min<std::size_t>(data->Length(), sizeof answer.Block);
      std::memcpy(&answer.Block, data->Data(), n);
    } else {
      // The length byte holds the whole length: a frame is never longer.
      static_assert(lines::TFrame::kMaxLength <= 255);
      // The text is the length byte followed by the data: a frame of 3 bytes gives a string of 4
      // characters whose first has the value 3. Passing the length to append keeps zero bytes
      // inside the data.
      std::string text(1, static_cast<char>(data->Length()));
      text.append(reinterpret_cast<const char*>(data->Data()), data->Length());
      answer.Text = std::move(text);
    }
  }
  asyncAnswers_.push_back(std::move(answer));
  // A fast answer triggers delivery at once; others stay in the array until the next
  // DeliverAsyncAnswers call.
  if (fast != 0) DeliverAsyncAnswers();
}

// Announces what a console has found. addrHook selects the subject: -1 the console itself, 0 every
// slot with a type, a positive value the slots holding that address.
void TfrmKesCore::mRSSMNewInitializationDeviceConnectToPKU(lines::TRebuildRSS* rs,
                                                           const lines::TTpPKU& pkuDev,
                                                           std::int32_t addrHook) {
  if (rs == nullptr) return;
  const auto port = static_cast<std::uint8_t>(rs->ComPort());
  const std::uint8_t console = pkuDev.Address;
  if (addrHook == kConsoleHook) {
    const std::uint64_t address = MakeAddress(port, console, 0);
    ShowEventOnMonitor(kMonitorNewEvent, kConsoleDeviceAnnounced, nullptr, nullptr, address,
                       platform::Now());
    int position = model_->IndexOfDeviceByAddress(address);
    if (position < 0) position = model_->IndexOfDeviceByAddress(MakeAddress(port, 0, console));
    if (position < 0)
      position = CreateDeviceObject(rs, TRecDev::FromLine(address, pkuDev.Type, pkuDev.Version));
    TRSDevice* device = DeviceAt(*model_, position);
    if (device == nullptr) return;
    // The object exists by now even when State is 0; only the new-device handling depends on it.
    // The object's own address is used because it may have been found under the direct one.
    if (pkuDev.State != 0) device->HandleNewDevice(pkuDev.Type, pkuDev.Version, device->RSAddress);
    return;
  }
  // Slots are numbered from 1, and the slot number becomes the device byte of the address.
  for (int i = 1; i <= lines::TTpPKU::kDevices; ++i) {
    const lines::TConsoleDeviceEntry& slot = *pkuDev.Device(i);
    const bool selected = (addrHook == 0 && slot.Type != 0) ||
                          (addrHook > 0 && slot.Address == static_cast<std::uint32_t>(addrHook));
    if (!selected) continue;
    const std::uint64_t address = MakeAddress(port, console, static_cast<std::uint8_t>(i));
    ShowEventOnMonitor(kMonitorNewEvent, kConsoleDeviceAnnounced, nullptr, nullptr, address,
                       platform::Now());
    // A slot without flags is announced on the monitor but neither registered nor updated.
    if (slot.Flags == 0) continue;
    const auto version = static_cast<std::int32_t>(slot.Version);
    int position = model_->IndexOfDeviceByAddress(address);
    // With console 0 the address is already the direct one, so a second lookup would find nothing
    // new.
    if (position < 0 && console != 0) {
      // A device the line also reaches directly is the same device only
      // when it is of the type the console names.
      const int direct =
          model_->IndexOfDeviceByAddress(MakeAddress(port, 0, static_cast<std::uint8_t>(i)));
      const TRSDevice* d = DeviceAt(*model_, direct);
      if (d != nullptr && d->DevType == slot.Type) position = direct;
    }
    TRSDevice* device = DeviceAt(*model_, position);
    if (device == nullptr) {
      position = CreateDeviceObject(rs, TRecDev::FromLine(address, slot.Type, version));
      device = DeviceAt(*model_, position);
      if (device == nullptr) return;
      device->HandleNewDevice(slot.Type, version, device->RSAddress);
      // Zone states are requested just for a device created here; one already registered only gets
      // the new type and version.
      device->QueryZoneStates();
    } else {
      device->HandleNewDevice(slot.Type, version, device->RSAddress);
    }
    AttachDeviceComponents(device);
  }
}

// A device made in mRSSMNewDevice passes through here twice, once inside CreateDeviceObject and
// again after HandleNewDevice, so the three steps must tolerate being repeated.
void TfrmKesCore::AttachDeviceComponents(model::TRSDevice* device) {
  model_->AttachDeviceLoops(device, 0);
  model_->AttachDeviceReaders(device);
  model_->AttachDeviceOutKeys(device);
}

// Registers a device record and returns its position in the device array. An object at the same
// address is preferred, then one with the same ID; only if both are missing is a new one made.
// Either way the object is then set up again from the record, so calling this for a known device
// refreshes it.
int TfrmKesCore::CreateDeviceObject(lines::TRebuildRSS* /*session*/, const TRecDev& record) {
  TRecDev r = record;
  int position = model_->IndexOfDeviceByAddress(r.Address);
  const int byID = model_->IndexOfDevice(r.ID);
  TRSDevice* device = DeviceAt(*model_, position);
  if (device != nullptr) {
    // A device registered from the line gives up an ID that no device
    // has, before it takes the record's.
    if (byID < 0) device->SetID(-1);
  } else {
    position = byID;
    device = DeviceAt(*model_, position);
  }
  if (device != nullptr) {
    // A reused device keeps its own version: the record's is overwritten and therefore has no
    // effect below.
    r.Version = device->Version;
  } else {
    std::unique_ptr<TRSDevice> made = NewDevice(r.Type);
    // Needed only for a new object; a reused one received its request callbacks when it was made.
    // After release the array holds the device as a raw pointer.
    InstallRequestSlots(made.get());
    device = made.release();
    model_->Devices->push_back(device);
    position = static_cast<int>(model_->Devices->size()) - 1;
  }

  // Old subdevices are dropped first; AttachDeviceComponents below attaches them again under the
  // new address and ID, so it must come after those are set.
  device->RemoveAllSubDevices();
  if (r.Type != TRecDev::kRunningTextType) device->SetSession(rsLines_.get());
  // Zero means the record gives no index, and a reused device keeps the one it has. The version
  // below is treated the same way.
  if (r.Index != 0) device->SetIndex(r.Index);
  device->ClearEventBindings();
  device->SetID(r.ID);
  if (r.Version != 0) device->SetVersion(r.Version);
  device->SetDeviceType(r.Type);
  device->SetAddressTree(r.Address);
  device->ClearEventBindings();
  device->SetName(r.Name);
  device->IDDevice = r.Sequence;
  if (r.Type == TRecDev::kSubscriberType) device->SetFreeOnConfiguration(true);
  device->SetKey(r.Key);
  if (device->TranslateTable() != nullptr) device->TranslateTable()->Clear();

  InstallDeviceSlots(device);
  device->AccessZones = model_->AccessZonesView();
  device->Collection2 = model_->RazdelsView();
  device->Collection3 = model_->GpRazdelsView();

  model_->RemoveZeroAddressLoops();
  AttachDeviceComponents(device);
  device->BindTypeElement();
  model_->RebuildViews();
  return position;
}

// The callbacks capture the services pointer by value, not the window. The services object must
// outlive the devices, and a later change of services_ does not reach devices made before it.
void TfrmKesCore::InstallRequestSlots(model::TRSDevice* device) {
  IClientServices* services = services_;
  device->OnConfigAnswer = [services](model::TRequestRecord* request, std::int32_t /*value*/,
                                      const std::string& answer, TRSDevice* dev) {
    services->OnDeviceOperationStep(request, answer, std::string(), dev);
  };
  device->OnMessage = [services](TRSDevice* dev, const std::string& text, std::uint64_t tag,
                                 std::int32_t kind, const std::string& operation, std::int32_t id) {
    services->SendCommentAnswer(dev, text, id, operation, kind, tag);
  };
  device->OnRequestNumber = [services](std::uint64_t tag) {
    return services->OnDeviceCommandQueued(tag);
  };
  device->OnRawAnswer = [services](model::TRequestRecord* request, std::int32_t /*value*/,
                                   const std::string& answer,
                                   TRSDevice* /*dev*/) { services->CommandDone(request, answer); };
}

// Takes over the results of a search on one port. A device already known at its direct address
// just gets the detected type; others are registered with that type. Addresses whose type code
// names no device are skipped.
void TfrmKesCore::ApplyDeviceSearch(lines::TRebuildRSS* session) {
  if (session == nullptr) return;
  const auto port = static_cast<std::uint8_t>(session->ComPort());
  for (int a = 1; a <= kMaxDeviceAddress; ++a) {
    const std::uint16_t type = session->GetDeviceType(a);
    if (type == kNoDeviceType || type == kUnansweredType) continue;
    const std::uint64_t address = MakeAddress(port, 0, static_cast<std::uint8_t>(a));
    if (TRSDevice* device = DeviceAt(*model_, model_->IndexOfDeviceByAddress(address)))
      device->SetDeviceType(type);
    else
      CreateDeviceObject(session, TRecDev::FromLine(address, type));
  }
}

// Brings each connected device online and announces it to the gateway unless its RpcStatus is set.
// Devices without a connection are left as they are.
void TfrmKesCore::RaiseDeviceDetectedEvents() {
  for (TRSDevice* device : DeviceList(*model_)) {
    if (device->State == TRSDevice::kNoConnection) continue;
    device->SetOnline();
    if (!device->RpcStatus) BroadcastNewDevice(device);
  }
}

void TfrmKesCore::ReaddressSubscriberDevices() {
  for (TRSDevice* device : DeviceList(*model_)) {
    const std::uint64_t address = device->RSAddress;
    const std::uint8_t port = model::AddressPort(address);
    if (port == 0 || device->DevType != TRecDev::kSubscriberType) continue;
    const lines::TRebuildRSS* session = PortSession(port);
    if (session == nullptr || session->TransportKind() != kAddressedByDeviceTransport) continue;
    const std::uint8_t panel = model::AddressPanel(address);
    if (panel == 0) continue;
    device->SetAddressTree((address & ~std::uint64_t{0x00FFFF00}) | std::uint64_t{panel} << 8);
  }
}

// The gateway is told about all devices that share the given device's GUID, including the device
// itself. Without a gateway handler nothing happens.
void TfrmKesCore::BroadcastNewDevice(model::TRSDevice* device) {
  if (device == nullptr || !OnGatewayNewDevice) return;
  const std::string guid = device->GUID();
  for (TRSDevice* d : DeviceList(*model_))
    if (d->GUID() == guid) OnGatewayNewDevice(d);
}

// Null until SetEventDescriptions has supplied a collection.
script::TEvent* TfrmKesCore::FindEventDescription(std::int32_t code) {
  if (!eventDescriptions_) return nullptr;
  return eventDescriptions_->EventAt(eventDescriptions_->AddByID(code));
}

void TfrmKesCore::SetEventDescriptions(std::unique_ptr<script::TEventCollection> events) {
  // The assignment destroys the previous collection, so an event pointer obtained from it must not
  // be kept across this call.
  eventDescriptions_ = std::move(events);
}

// Adds an answer without data to the same array that mRSSMAsynchAnswer fills. It does not start a
// delivery, so the entry waits for the next one. A negative command is refused and leaves the
// array unchanged.
bool TfrmKesCore::QueueAsyncAnswer(std::uint32_t postHandle, std::uint64_t address,
                                   std::int32_t commandID, std::uint32_t wParam) {
  if (commandID < 0) return false;
  TAsyncAnswer answer;
  answer.PostHandle = postHandle;
  answer.Address = address;
  answer.CommandID = commandID;
  answer.WParam = wParam;
  asyncAnswers_.push_back(std::move(answer));
  return true;
}

}  // namespace kes::core
