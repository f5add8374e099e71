/*
 * Keeps one device's components, sub-devices, partitions and address in step with each other. The
 * zone collection owns the components, while the loop, reader and output arrays are plain pointers
 * into it, sized by the three counts, and must be rebuilt when zones or counts change. A new
 * version marks the type as changed, and setting the type then builds the components from the type
 * table, so the version is set first. Sub-devices and partitions are not owned: the device
 * observes them and drops those that are destroyed.
 */
#include "model/devices/RSDevice.h"

#include <algorithm>

#include "devconf/DeviceConf.h"
#include "model/base/ModelLog.h"
#include "model/base/ObjectLists.h"
#include "model/base/OwnerViews.h"
#include "model/base/TranslateEvent.h"
#include "model/devices/DevTypeTable.h"
#include "model/params/DescTables.h"
#include "model/params/StateNames.h"
#include "platform/Text.h"
#include "script/RenameCollectEvent.h"

namespace kes::model {

using platform::SameText;

namespace {

// Bits 16 to 23 of an address. SetAddressTree replaces them in the sub-devices' addresses and
// leaves their other bits alone.
constexpr uint64_t kPanelMask = uint64_t{0xFF} << 16;

}  // namespace

void TObjRsDevices::OnAddressChanged(uint64_t address) {
  TRSCoreKesObj::OnAddressChanged(address);
  OwnAddress = OwnAddressByte(address);
  FillDeviceAddressList(Addresses, address, DeviceTypeCode() == 0);
}

std::string TRSDevice::UnknownTypeName() {
  return std::string("НЕИЗВЕСНЫЙ ТИП"_w);
}

TRSDevice::TRSDevice() : TObjRsDevices(otDevice), views_(std::make_unique<TOwnerViews>()) {
  for (int32_t kind : {otLoop, otReader, otOutput, otDevice})
    views_->Add<TRSDevOwnerObjectCollection>(this, kind);
  views_->Add<TRSRzdOwnerObjectCollection>(this, otPartition);
  // Before the components are built: each loop takes a copy of the first.
  OnDeviceEvent = BoundEventHandler();
  OnDeviceEventRecord = BoundRecordHandler();
  OnAccessEvent = BoundAccessHandler();
  // A device is its own parent device, and its components are given the same parent in
  // AttachComponent. The destructor clears the link as its last step.
  SetParentDevice(this);
  // The first SetDeviceType builds the components even for the type code
  // the device already holds.
  TypeChanged = true;
  SetDeviceType(-1);
  SetVersion(0);
  SetState(kNoConnection);
}

TRSDevice::~TRSDevice() {
  // Runs first, while the components, lists and links can still be read by the handler.
  if (OnDeviceDestroy) OnDeviceDestroy(this);
  PartitionGroups = nullptr;
  configuration_.reset();
  correspondence1_.reset();
  correspondence2_.reset();
  centralPanel_.reset();
  actions_.clear();
  LoopQuery.Clear();
  loops_.clear();
  readers_.clear();
  outputs_.clear();
  // The observer link must go before the list is emptied; otherwise a sub-device that outlives
  // this object would still hold a pointer to it.
  for (TRSDevice* sub : subDevices_) sub->RemoveObserver(this);
  subDevices_.clear();
  for (TPartitionView* partition : partitions_) {
    partition->RemoveDevice(this);
    partition->RemoveObserver(this);
  }
  partitions_.clear();
  Collection2 = nullptr;
  Collection3 = nullptr;
  // The zones go after the three arrays have been emptied, so no array is left pointing at
  // destroyed components.
  zones_.reset();
  RemoveAllSubDevices();
  OutputQuery.Clear();
  SetParentDevice(nullptr);
}

void TRSDevice::ObservedDestroyed(TAbstractRSObj* Object) {
  TObjRsDevices::ObservedDestroyed(Object);
  // The dying object already answers as the base: it is matched by address.
  RemoveMovingLast(subDevices_, Object);
  RemoveMovingLast(partitions_, Object);
}

// Gives a device behind a panel an object standing for that panel, and removes it when the address
// has no panel byte. This happens before the base class learns the new address.
void TRSDevice::OnAddressChanged(uint64_t address) {
  if (AddressPanel(address) != 0) {
    if (AddressDevice(address) != 0) {
      centralPanel_.reset();
      // Bits 16 to 31 are kept and the rest cleared, so 0x02050300 gives the panel address
      // 0x02050000.
      const uint64_t panel = address & (uint64_t{0xFF} << 24 | kPanelMask);
      centralPanel_ = std::make_unique<TPKURSDevice>(
          static_cast<int32_t>(static_cast<uint32_t>(panel)), PortManager);
    }
  } else {
    centralPanel_.reset();
  }
  TObjRsDevices::OnAddressChanged(address);
}

// True means that the name was recognised, not that a value was added. The base class is asked
// first, so its names win over the ones below.
bool TRSDevice::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                               const script::TEvRunningScript& Event,
                               script::TCoreProcRetValueList& Results,
                               script::TCoreProcArgList& Args) {
  if (TObjRsDevices::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  const std::pair<std::string_view, int32_t> views[] = {{"ШЛЕЙФЫ"_w, otLoop},
                                                        {"ВЫХОДЫ"_w, otOutput},
                                                        {"СЧИТЫВАТЕЛИ"_w, otReader},
                                                        {"ПРИБОРЫ"_w, otDevice}};
  for (const auto& [member, kind] : views) {
    if (SameText(Name, member)) {
      views_->AnswerView(kind, Results);
      return true;
    }
  }
  if (SameText(Name, "ТИП"_w)) {
    // The name depends on both type and version, and a pair without a row in the table reads as
    // the unknown type.
    const int row = TConvertToSTRClass::FindDeviceTypeRecord(DevType, Version);
    Results.Add().SetString(row < 0 ? UnknownTypeName() : DeviceTypeTable()[row].Name);
    return true;
  }
  if (SameText(Name, "ВЕРСИЯ"_w)) {
    Results.Add().SetString(GetVersionText());
    return true;
  }
  if (SameText(Name, "АктивироватьВоспроизведение"_w)) {
    // With fewer than three arguments the name still counts as handled, but no result is added and
    // nothing is activated.
    if (Args.Count() < 3) return true;
    // A real argument loses its fraction, so 2.9 becomes 2; a cell with another tag is read
    // through its Number field.
    auto whole = [&Args](int i) {
      const script::TASMDataItem& cell = Args[i];
      return cell.Tag == script::dtReal ? static_cast<int64_t>(cell.Real) : cell.Number;
    };
    Results.Add().SetBoolean(ActivatePlayback(whole(0), whole(1), whole(2)));
    return true;
  }
  if (SameText(Name, "ВклРечевогоОповещение"_w)) {
    Results.Add().SetBoolean(SwitchOnAnnouncement());
    return true;
  }
  if (SameText(Name, "ДеактивироватьВоспроизведение"_w)) {
    Results.Add().SetBoolean(DeactivatePlayback());
    return true;
  }
  return false;
}

void TRSDevice::SetAddressTree(uint64_t address) {
  std::unordered_set<const TRSDevice*> visited;
  SetAddressTree(address, visited);
}

// Moves the device, its components and then its sub-devices to the new address, and rebuilds the
// arrays at the end.
void TRSDevice::SetAddressTree(uint64_t address, std::unordered_set<const TRSDevice*>& visited) {
  // A device met twice (sub-device lists that loop) is moved once.
  if (!visited.insert(this).second) return;
  SetAddress(address);
  DeviceAddress = address;
  if (zones_) {
    for (int i = 0; i < zones_->Count(); ++i) {
      TRSZone* zone = zones_->Zone(i);
      if (!zone || !zone->Component()) continue;
      TRSComponentDevice& component = *zone->Component();
      // The element part of the old address is the one thing carried over. It is added to the new
      // address, which therefore must have no element part of its own.
      component.SetAddress(address + AddressElement(component.RSAddress));
    }
  }
  const uint64_t panel = address & kPanelMask;
  // A sub-device may leave the list while it moves (a destruction
  // handler); walk a copy and skip what left.
  const std::vector<TRSDevice*> subs = subDevices_;
  for (TRSDevice* sub : subs) {
    if (IndexOfSubDeviceByPointer(sub) < 0) continue;
    // The sub-device keeps its own address apart from the panel byte: 0x00030500 under a device
    // moved to panel byte 7 becomes 0x00070500.
    sub->SetAddressTree((sub->DeviceAddress & ~kPanelMask) | panel, visited);
  }
  RebuildComponentArrays();
}

// Matches the object itself, unlike IndexOfSubDevice, which compares addresses and can find
// another object at the same one.
int TRSDevice::IndexOfSubDeviceByPointer(const TRSDevice* device) const {
  auto it = std::find(subDevices_.begin(), subDevices_.end(), device);
  return it == subDevices_.end() ? -1 : static_cast<int>(it - subDevices_.begin());
}

bool TRSDevice::HasInSubDeviceTree(const TRSDevice* device) const {
  std::unordered_set<const TRSDevice*> visited;
  return HasInSubDeviceTree(device, visited);
}

bool TRSDevice::HasInSubDeviceTree(const TRSDevice* device,
                                   std::unordered_set<const TRSDevice*>& visited) const {
  // A device met before answers false, because its list is already being searched further up the
  // recursion or has been searched without success.
  if (!visited.insert(this).second) return false;
  for (const TRSDevice* sub : subDevices_)
    if (sub == device || sub->HasInSubDeviceTree(device, visited)) return true;
  return false;
}

// Nil, the device itself, a device with another panel byte and an address already in the list are
// ignored silently; the refusal of a loop is logged. An accepted device is observed, so that its
// destruction removes it from the list.
void TRSDevice::AddSubDevice(TRSDevice* device) {
  if (!device || device == this) return;
  if (AddressPanel(device->DeviceAddress) != AddressPanel(DeviceAddress)) return;
  if (IndexOfSubDevice(device) >= 0) return;
  // A device that already reaches this one would make the tree a loop.
  if (device->HasInSubDeviceTree(this)) {
    ModelLog("Device " + device->GetAddressText() + " reaches " + GetAddressText() +
             " already: not added as its sub-device");
    return;
  }
  subDevices_.push_back(device);
  device->AddObserver(this);
}

void TRSDevice::RemoveSubDevice(TRSDevice* device) {
  const int position = IndexOfSubDeviceByPointer(device);
  if (position < 0) return;
  device->RemoveObserver(this);
  // The last entry takes the freed place, so the order is not kept and a position read earlier may
  // now name another sub-device.
  subDevices_[position] = subDevices_.back();
  subDevices_.pop_back();
}

// RemoveSubDevice finds the front entry by pointer, so each turn shortens the list by one and the
// loop ends.
void TRSDevice::RemoveAllSubDevices() {
  while (!subDevices_.empty()) RemoveSubDevice(subDevices_.front());
}

int TRSDevice::IndexOfSubDevice(const TRSDevice* device) const {
  if (!device) return -1;
  for (std::size_t i = 0; i < subDevices_.size(); ++i)
    if (subDevices_[i]->DeviceAddress == device->DeviceAddress) return static_cast<int>(i);
  return -1;
}

// Compares the device byte alone and answers the first match, whatever the other address bytes
// are.
int TRSDevice::IndexOfSubDeviceByte(uint8_t device) const {
  for (std::size_t i = 0; i < subDevices_.size(); ++i)
    if (AddressDevice(subDevices_[i]->DeviceAddress) == device) return static_cast<int>(i);
  return -1;
}

TRSDevice* TRSDevice::GetSubDevice(int position) const {
  return position >= 0 && position < SubDeviceCount() ? subDevices_[position] : nullptr;
}

// The link has two sides: this device lists and observes the partition, and the partition lists
// the device. The second step runs even if the partition was listed already, which restores its
// side if it was missing.
void TRSDevice::AddPartition(TPartitionView* partition) {
  if (!partition) return;
  if (IndexOfPartition(partition) < 0) {
    partitions_.push_back(partition);
    partition->AddObserver(this);
  }
  partition->AddDevice(this);
}

void TRSDevice::RemovePartition(TPartitionView* partition) {
  // A partition that is not listed, nil included, stops here, so the calls below work on a
  // partition this device was linked to.
  if (!RemoveMovingLast(partitions_, partition)) return;
  partition->RemoveObserver(this);
  partition->RemoveDevice(this);
}

int TRSDevice::IndexOfPartition(const TPartitionView* partition) const {
  auto it = std::find(partitions_.begin(), partitions_.end(), partition);
  return !partition || it == partitions_.end() ? -1 : static_cast<int>(it - partitions_.begin());
}

int TRSDevice::IndexOfPartitionNumber(uint16_t number) const {
  for (std::size_t i = 0; i < partitions_.size(); ++i)
    if (static_cast<uint16_t>(partitions_[i]->Number) == number) return static_cast<int>(i);
  return -1;
}

TPartitionView* TRSDevice::GetPartition(int position) const {
  return position >= 0 && position < PartitionCount() ? partitions_[position] : nullptr;
}

// Items of the collection that are not partition views are skipped. Passing nil just drops the
// reference.
void TRSDevice::SetPartitionGroups(script::TCoreCollection* groups) {
  PartitionGroups = groups;
  if (!groups) return;
  for (int i = 0; i < groups->Count(); ++i)
    if (auto* group = dynamic_cast<TPartitionView*>(groups->GetItem(i))) group->AddDevice(this);
}

namespace {

void ClearBindings(TRSCoreKesObj& object) {
  if (object.RenameList()) object.RenameList()->Clear();
  if (object.TranslateTable()) object.TranslateTable()->Clear();
  object.UnbindTypeElement();
  object.ClearSubscriptions();
}

}  // namespace

// Applies the same clearing to the device and to every zone component; the request is cleared for
// the device alone.
void TRSDevice::ClearEventBindings() {
  ClearBindings(*this);
  ClearRequest();
  if (!zones_) return;
  for (int i = 0; i < zones_->Count(); ++i) {
    TRSZone* zone = zones_->Zone(i);
    if (zone && zone->Component()) ClearBindings(*zone->Component());
  }
}

void TRSDevice::ClearOwnerCollection(int32_t kind) {
  DropOwnerCollection(kind);
}

// Does nothing for the type already held unless TypeChanged is set, which is how a new version or
// a fresh object forces a build. Otherwise the pending actions are dropped, so a late answer to
// them finds no record.
void TRSDevice::SetDeviceType(int32_t type) {
  if (type == DevType && !TypeChanged) return;
  actions_.clear();
  // A reset among the dropped records will never be answered here.
  if (resetsQueued_ > 0) {
    // Setting the count to 1 first lets a single ResetLeft call stand for however many resets were
    // dropped.
    resetsQueued_ = 1;
    ResetLeft();
  }
  // Must precede the build, which looks up the table row by DevType and Version.
  DevType = type;
  BuildComponentsFromType();
  BindTypeElement();
  TypeChanged = false;
}

// Only marks the change and binds the type element; the components stay as they are until
// SetDeviceType is called.
void TRSDevice::SetVersion(int32_t version) {
  if (version != Version) TypeChanged = true;
  Version = version;
  BindTypeElement();
}

void TRSDevice::AttachComponent(TRSComponentDevice& component, uint64_t address) {
  component.SetSession(PortManager);
  component.SetAddress(address);
  component.SetParentDevice(this);
  // The loop takes the handler as it stands now, so one assigned to the device later does not
  // reach loops already attached.
  if (auto* loop = dynamic_cast<TRSShl*>(&component)) loop->OnDeviceEvent = OnDeviceEvent;
}

// A count of zero or less adds nothing, which lets the caller pass the difference between wanted
// and present components without checking its sign.
void TRSDevice::AppendZones(int32_t kind, int32_t count) {
  for (int32_t k = 1; k <= count; ++k) {
    auto zone = std::make_unique<TRSZone>(this, kind);
    if (zone->Component())
      AttachComponent(*zone->Component(), WithElement(DeviceAddress, static_cast<uint8_t>(k)));
    zones_->AppendZone(std::move(zone));
  }
}

// Brings the component set up to what the type table asks for. It adds zones but removes none, and
// a type without a table row leaves counts and components untouched.
void TRSDevice::BuildComponentsFromType() {
  const int position = TConvertToSTRClass::FindDeviceTypeRecord(DevType, Version);
  if (position < 0) return;
  const TDevType row = DeviceTypeTable()[position];
  FreeOnConfiguration = row.Configuration == "FREEONCONFIGURATION";
  CloneZones = row.Configuration == "CLONEKDL";
  // Takes the code of the row found, which replaces the one that was asked for if the two differ.
  DevType = row.DevType;
  LoopQuery.Assign(row.CompatibleQuery);
  OutputQuery.Assign(row.CompatibleQueryOutKey);
  const std::string where =
      "device type " + std::to_string(row.DevType) + " version " + std::to_string(row.Version);
  // A negative count in the row means that the type does not fix the number, so the current count
  // stays.
  if (row.CountShl >= 0) LoopCount = CapComponentCount(row.CountShl, "the loops of " + where);
  if (row.CountReader >= 0)
    ReaderCount = CapComponentCount(row.CountReader, "the readers of " + where);
  if (row.CountOutKey >= 0)
    OutputCount = CapComponentCount(row.CountOutKey, "the outputs of " + where);
  if (!zones_) zones_ = std::make_unique<TRSCollectZone>();
  int32_t loops = 0, readers = 0, outputs = 0;
  CountComponents(loops, readers, outputs);
  // With the counts set to what is already there, the differences below are zero and no loops or
  // outputs are added. Readers still follow the table.
  if (CloneZones && ID() >= 1) {
    LoopCount = loops;
    OutputCount = outputs;
  }
  if (FreeOnConfiguration) {
    // The larger number wins: with 20 loops in the table, a device holding 25 keeps them and gains
    // none, while one holding 5 gains 15.
    LoopCount = std::max(LoopCount, loops);
    OutputCount = std::max(OutputCount, outputs);
  }
  AppendZones(otLoop, LoopCount - loops);
  AppendZones(otReader, ReaderCount - readers);
  AppendZones(otOutput, OutputCount - outputs);
  RebuildComponentArrays();
}

// Adds one component from a configuration and answers whether it was added. A number below 1 is
// replaced by the element part of the address, and a number already taken by a component of the
// same kind is refused.
bool TRSDevice::AddZone(int32_t kind, int32_t number, uint64_t address) {
  if (number < 1) number = AddressElement(address);
  // Nothing is added for another kind, but the arrays are still rebuilt from the zones.
  if (kind != otLoop && kind != otReader && kind != otOutput) {
    RebuildComponentArrays();
    return false;
  }
  if (!zones_) zones_ = std::make_unique<TRSCollectZone>();
  if (zones_->IndexOfZone(number, kind) >= 0) return false;
  auto zone = std::make_unique<TRSZone>(this, kind);
  TRSComponentDevice& component = *zone->Component();
  AttachComponent(component, address);
  component.ElementNumber = number;
  // Loops fill a slot a removed zone left; readers and outputs keep the
  // configuration's order at the end.
  if (kind == otLoop) {
    zones_->PlaceZone(std::move(zone));
    ++LoopCount;
  } else {
    zones_->AppendZone(std::move(zone));
    ++(kind == otReader ? ReaderCount : OutputCount);
  }
  // Comes after the count was raised, because the arrays are sized from the counts and would
  // otherwise have no slot for the new component.
  RebuildComponentArrays();
  return true;
}

void TRSDevice::CountComponents(int32_t& loops, int32_t& readers, int32_t& outputs) const {
  loops = readers = outputs = 0;
  if (!zones_) return;
  for (int i = 0; i < zones_->Count(); ++i) {
    TRSZone* zone = zones_->Zone(i);
    if (!zone || !zone->Component()) continue;
    switch (zone->Component()->ObjectType()) {
      case otLoop:
        ++loops;
        break;
      case otReader:
        ++readers;
        break;
      case otOutput:
        ++outputs;
        break;
      default:
        break;
    }
  }
}

// Takes the counts from the zones actually present, so it suits a zone collection changed from
// outside; the arrays are then resized to match.
void TRSDevice::UpdateComponentCounts() {
  CountComponents(LoopCount, ReaderCount, OutputCount);
  RebuildComponentArrays();
}

// Empties the device instead of counting: the counts go to zero, the zones are cleared, and the
// rebuild drops the array pointers to the components that were in them.
void TRSDevice::RecountComponents() {
  LoopCount = ReaderCount = OutputCount = 0;
  if (zones_) zones_->Clear();
  RebuildComponentArrays();
}

// Refills the three arrays in zone order and binds the type element of every component met. With a
// LoopCount of 3 and two loop zones the last slot stays nullptr; with four loop zones the fourth
// gets no slot.
void TRSDevice::RebuildComponentArrays() {
  if (!zones_) return;
  loops_.assign(static_cast<std::size_t>(std::max(LoopCount, 0)), nullptr);
  readers_.assign(static_cast<std::size_t>(std::max(ReaderCount, 0)), nullptr);
  outputs_.assign(static_cast<std::size_t>(std::max(OutputCount, 0)), nullptr);
  std::size_t l = 0, r = 0, o = 0;
  for (int i = 0; i < zones_->Count(); ++i) {
    TRSZone* zone = zones_->Zone(i);
    if (!zone || !zone->Component()) continue;
    TRSComponentDevice* component = zone->Component();
    component->BindTypeElement();
    if (auto* loop = dynamic_cast<TRSShl*>(component)) {
      if (l < loops_.size()) loops_[l++] = loop;
    } else if (auto* output = dynamic_cast<TRSOutKey*>(component)) {
      if (o < outputs_.size()) outputs_[o++] = output;
    } else if (component->ObjectType() == otReader) {
      if (r < readers_.size()) readers_[r++] = component;
    }
  }
}

// The index is a position from 0, not an element number, and is cut to a byte first: 256 reads
// slot 0, and -1 reads slot 255, which is nullptr in a shorter array. GetReader and GetOutput do
// the same.
TRSShl* TRSDevice::GetLoop(int32_t index) const {
  const auto i = static_cast<uint8_t>(index);
  return i < loops_.size() ? loops_[i] : nullptr;
}

TRSComponentDevice* TRSDevice::GetReader(int32_t index) const {
  const auto i = static_cast<uint8_t>(index);
  return i < readers_.size() ? readers_[i] : nullptr;
}

TRSOutKey* TRSDevice::GetOutput(int32_t index) const {
  const auto i = static_cast<uint8_t>(index);
  return i < outputs_.size() ? outputs_[i] : nullptr;
}

// Element numbers need not follow the array order, so the slots are searched, passing over empty
// ones.
int TRSDevice::IndexOfLoopNumber(uint8_t number) const {
  for (std::size_t i = 0; i < loops_.size(); ++i)
    if (loops_[i] && loops_[i]->ElementNumber == number) return static_cast<int>(i);
  return -1;
}

int TRSDevice::IndexOfReaderNumber(uint8_t number) const {
  for (std::size_t i = 0; i < readers_.size(); ++i)
    if (readers_[i] && readers_[i]->ElementNumber == number) return static_cast<int>(i);
  return -1;
}

TRSComponentDevice* TRSDevice::GetZoneComponent(int32_t kind, uint64_t address) const {
  if (!zones_) return nullptr;
  TRSZone* zone = zones_->FindByAddress(kind, address);
  return zone ? zone->Component() : nullptr;
}

// Zeroes a loop number higher than the number of loops, in the message or in the record, and for
// device type 20 alone. With 3 loops, a 7 in byte 5 of a qualifying message becomes 0, while a 3
// stays.
void TRSDevice::NormalizeLoopNumber(std::string& message, std::string* second) const {
  constexpr int32_t kVoiceAlarmUnit = 20;
  if (DevType != kVoiceAlarmUnit || (message.empty() && !second)) return;
  // The loop view's count: the loops the device has.
  const auto loops = static_cast<int32_t>(loops_.size());
  // Without the event table no code counts as a loop event, and both texts stay unchanged.
  auto loopEvent = [](uint8_t code) { return XMLEventsSHS && XMLEventsSHS->EventExists(code); };
  // Byte positions counted from 1 after the length byte.
  auto at = [](const std::string& text, std::size_t position) {
    return static_cast<uint8_t>(text[position]);
  };
  if (!message.empty() && at(message, 0) >= 5 && message.size() > 5) {
    const uint8_t kind = at(message, 3);
    if ((kind == 4 || kind == 12) && loopEvent(at(message, 4))) {
      if (at(message, 5) > loops) message[5] = 0;
      // A message that qualifies settles the matter even when its number was in range; the record
      // is then not looked at.
      return;
    }
  }
  // The record has no length byte: its byte k is at k - 1.
  if (second && second->size() >= 5) {
    const uint8_t kind = at(*second, 0);
    if ((kind == 2 || kind == 4) && loopEvent(at(*second, 2)) && at(*second, 4) != 0 &&
        at(*second, 4) > loops)
      (*second)[4] = 0;
  }
}

// Empty slots are skipped, and a device without loops passes 0 to MaxLoopCode.
int32_t TRSDevice::GetMaxLoopCode() const {
  int32_t highest = 0;
  for (const TRSShl* loop : loops_)
    if (loop) highest = std::max(highest, loop->ElementNumber);
  return MaxLoopCode(highest);
}

void TRSDevice::ApplyStateToZones(int32_t state) {
  if (!zones_) return;
  for (int i = 0; i < zones_->Count(); ++i) {
    TRSZone* zone = zones_->Zone(i);
    if (zone && zone->Component()) zone->Component()->ApplyState(state, true, platform::Now(), 0);
  }
}

// Hands the device's MasterID to the loop with this element number. Readers and outputs are not
// searched, and an unknown element changes nothing.
void TRSDevice::PrepareZoneCommand(uint8_t element) {
  if (!zones_) return;
  if (TRSZone* zone = zones_->FindByAddress(otLoop, WithElement(RSAddress, element)))
    if (zone->Component()) zone->Component()->MasterID = MasterID;
}

TPKURSDevice::TPKURSDevice(int32_t address, IRSLines* manager) : TRSCoreKesObj(otCentralPanel) {
  // The 32-bit value is widened with its sign, so 0x80010000 becomes 0xFFFFFFFF80010000, while
  // addresses with bit 31 clear keep their value.
  RSAddress = static_cast<uint64_t>(static_cast<int64_t>(address));
  PortManager = manager;
}

}  // namespace kes::model
