/*
 * Holds the core's object model as shared arrays of raw object pointers and, beside most of them,
 * a view object that is handed the same array. Lookups answer a position in an array or -1.
 * Attaching a device enters pointers to its loops, readers, outputs and zones and then refreshes
 * the views; the device keeps owning them. Teardown therefore drops views early, empties the
 * component arrays without deleting, and deletes only what an array itself owns. Device lookups by
 * address use a map that is checked against the array before use and rebuilt lazily. Camera
 * records are decoded into words and passed on to objects found by ID.
 */
#include "core/window/ModelArrays.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "access/Mark.h"
#include "model/base/AccessObjects.h"
#include "model/base/PortRsObj.h"
#include "model/rs/VideoObjects.h"
#include "platform/Text.h"

namespace kes::core {

using model::TCoreKesObj;
using model::TRSDevice;
using script::TAbstractRSObj;

namespace {

TCoreItems NewArray() {
  return std::make_shared<script::TCoreItemArray>();
}

// The first position from 0 whose object is a T and passes `match`.
template <class T, class Match>
int IndexWhere(const TCoreItems& items, Match match) {
  // A missing array reads as an empty one.
  if (!items) return -1;
  for (std::size_t i = 0; i < items->size(); ++i) {
    // A slot may be null, such as a free loop slot; the cast of a null pointer gives null, so
    // empty slots and objects of other types are passed over alike.
    auto* object = dynamic_cast<T*>((*items)[i]);
    if (object != nullptr && match(*object)) return static_cast<int>(i);
  }
  return -1;
}

// An ID of -1 is matched here like any other value, so lookups built directly on this one can
// answer an object that carries -1.
int IndexOfID(const TCoreItems& items, std::int32_t id) {
  return IndexWhere<TAbstractRSObj>(items, [id](const TAbstractRSObj& o) { return o.ID() == id; });
}

// Objects registered from a line carry ID -1: these lookups never answer them.
int IndexOfKnownID(const TCoreItems& items, std::int32_t id) {
  return id == -1 ? -1 : IndexOfID(items, id);
}

int IndexOfIndex(const TCoreItems& items, std::int32_t index) {
  return IndexWhere<TAbstractRSObj>(
      items, [index](const TAbstractRSObj& o) { return o.Index() == index; });
}

int IndexOfAddress(const TCoreItems& items, std::uint64_t address) {
  return IndexWhere<TCoreKesObj>(
      items, [address](const TCoreKesObj& o) { return o.RSAddress == address; });
}

// Position -1 gives nullptr, so the result of a lookup can be passed in unchecked, as FindVideoCam
// does. An object of another type gives nullptr too.
template <class T>
T* At(const TCoreItems& items, int position) {
  if (!items || position < 0 || position >= static_cast<int>(items->size())) return nullptr;
  return dynamic_cast<T*>((*items)[static_cast<std::size_t>(position)]);
}

// The slot leaves the array: the last entry moves into it.
void RemoveAt(const TCoreItems& items, int position) {
  // Order is not kept: taking position 1 out of [A, B, C, D] leaves [A, D, C]. Positions looked up
  // before the call must be looked up again. The object itself is not deleted.
  if (position < 0 || position >= static_cast<int>(items->size())) return;
  (*items)[static_cast<std::size_t>(position)] = items->back();
  items->pop_back();
}

// The 32-bit little-endian word at `offset`; 0 past the end.
std::int32_t WordAt(std::string_view bytes, std::size_t offset) {
  // All four bytes must be there: with 22 bytes, the word at offset 20 reads as 0 although two of
  // its bytes exist.
  if (bytes.size() < offset + 4) return 0;
  std::uint32_t v = 0;
  // Starts from the highest byte: 01 02 00 00 gives 0x0201 = 513. Without the cast to unsigned
  // char, a byte of 0x80 or more could be sign-extended and overwrite the higher bits.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return static_cast<std::int32_t>(v);
}

// The video server's event record: video system, camera number, camera ID,
// employee and event code as words, then the proposed state.
model::TVideoCamEvent DecodeVideoEvent(std::string_view record) {
  model::TVideoCamEvent e;
  e.VideoSystemId = WordAt(record, 0);
  e.CameraNumber = WordAt(record, 4);
  e.CameraID = WordAt(record, 8);
  e.HozOrganID = WordAt(record, 12);
  e.CameraEvent = WordAt(record, 16);
  // Only the low 16 bits count, taken as signed: 0xFFFF becomes -1.
  e.NewState = static_cast<std::int16_t>(WordAt(record, 20) & 0xFFFF);
  return e;
}

}  // namespace

// Every array exists from construction on, and many methods here dereference theirs without a
// test. Code that puts another array in its place must put in a non-null one.
TModelArrays::TModelArrays()
    : Devices(NewArray()),
      Ports(NewArray()),
      Shleifs(NewArray()),
      OutKeys(NewArray()),
      Readers(NewArray()),
      Zones(NewArray()),
      Razdels(NewArray()),
      GpRazdels(NewArray()),
      VideoCams(NewArray()),
      VideoSystems(NewArray()),
      AccessPoints(NewArray()),
      AccessZones(NewArray()),
      GroupAccesses(NewArray()),
      Marks(NewArray()),
      Personals(NewArray()),
      TimeWindows(NewArray()),
      Divisions(NewArray()),
      Scripts(NewArray()) {}

TModelArrays::~TModelArrays() {
  FreeObjectModel();
}

// An existing view is kept and only given the array again, so raw pointers to the view held by
// ports or devices stay good. A new view is made only where there is none.
template <class View>
void TModelArrays::Rebuild(std::unique_ptr<View>& view, const TCoreItems& items) {
  if (view)
    view->SetItems(items);
  else
    view = std::make_unique<View>(items);
}

// The views passed to Rebuild are created when missing. Those of access points, access zones,
// marks and employees are only refreshed if present, because they are normally installed through
// their setters. Group accesses and divisions have rebuild methods of their own.
void TModelArrays::RebuildViews() {
  Rebuild(devicesView_, Devices);
  Rebuild(portsView_, Ports);
  Rebuild(shleifsView_, Shleifs);
  Rebuild(outKeysView_, OutKeys);
  Rebuild(readersView_, Readers);
  Rebuild(zonesView_, Zones);
  Rebuild(razdelsView_, Razdels);
  Rebuild(gpRazdelsView_, GpRazdels);
  Rebuild(videoCamsView_, VideoCams);
  Rebuild(videoSystemsView_, VideoSystems);
  if (accessPointsView_) accessPointsView_->SetItems(AccessPoints);
  if (accessZonesView_) accessZonesView_->SetItems(AccessZones);
  if (marksView_) marksView_->SetItems(Marks);
  if (personalsView_) personalsView_->SetItems(Personals);
  // Each port reaches its fellow ports through the view.
  if (Ports)
    for (auto* item : *Ports)
      if (auto* port = dynamic_cast<model::TPortRsObj*>(item)) port->Ports = portsView_.get();
}

void TModelArrays::RebuildGroupAccessesView() {
  Rebuild(groupAccessesView_, GroupAccesses);
}

void TModelArrays::RebuildDivisionsView() {
  Rebuild(divisionsView_, Divisions);
}

// Takes ownership of the view and points it at the current array; a null view just removes the old
// one. The setters for access zones, marks and employees work the same way.
void TModelArrays::SetAccessPointsView(std::unique_ptr<model::TRSObjectCollection> view) {
  accessPointsView_ = std::move(view);
  if (accessPointsView_) accessPointsView_->SetItems(AccessPoints);
}

void TModelArrays::RebuildAccessPointsView() {
  Rebuild(accessPointsView_, AccessPoints);
}

void TModelArrays::SetAccessZonesView(std::unique_ptr<model::TAddingObjCollection> view) {
  accessZonesView_ = std::move(view);
  if (accessZonesView_) accessZonesView_->SetItems(AccessZones);
}

void TModelArrays::SetMarksView(std::unique_ptr<model::TKesMarkObjectCollection> view) {
  marksView_ = std::move(view);
  if (marksView_) marksView_->SetItems(Marks);
}

void TModelArrays::SetPersonalsView(std::unique_ptr<model::TKesPersonalOwnerObjCollect> view) {
  personalsView_ = std::move(view);
  if (personalsView_) personalsView_->SetItems(Personals);
}

// Unlike the other setters, this one does not hand the view its array: the view keeps the list it
// arrives with.
void TModelArrays::SetScriptsView(std::unique_ptr<model::TRSScriptCollection> view) {
  scriptsView_ = std::move(view);
}

// Null is accepted because AttachDeviceZones passes a zone's component on without checking it.
void TModelArrays::BindStateSlots(TCoreKesObj* component) {
  if (component != nullptr && OnBindStateSlots) OnBindStateSlots(component);
}

// --- Lookups ------------------------------------------------------------------------

int TModelArrays::IndexOfDevice(std::int32_t id) const {
  return IndexOfKnownID(Devices, id);
}

namespace {
// Scans of a stale device index before it is rebuilt: a run of additions (a
// load, devices registered from a line) soon pays for the rebuild, while an
// array changed between single lookups is not rebuilt for each of them.
constexpr int kStaleScansBeforeRebuild = 4;

// A device may answer to several addresses, so the device is asked through HasAddress instead of
// having its RSAddress compared.
int ScanDevicesByAddress(const TCoreItems& devices, std::uint64_t address) {
  return IndexWhere<model::TObjRsDevices>(
      devices, [address](const model::TObjRsDevices& d) { return d.HasAddress(address); });
}
}  // namespace

// Tells whether the address map may be used, rebuilding it when enough stale searches have run.
// The map counts as current while the array object, its storage, its size and the element change
// counter are what they were at the build. An overwritten slot changes none of these, which is why
// the caller compares the slot as well. Although const, the method writes cached members, so
// lookups must not run on two threads at once. Devices must not be null.
bool TModelArrays::DeviceIndexCurrent() const {
  const script::TCoreItemArray* devices = Devices.get();
  if (deviceIndexValid_ && indexedDevices_ == devices && indexedStorage_ == devices->data() &&
      indexedCount_ == devices->size() && indexedChanges_ == model::TCollectElementItem::Changes())
    return true;
  deviceIndexValid_ = false;
  // With a limit of 4, the first three stale searches return false and make the caller scan; the
  // fourth resets the count and rebuilds the map.
  if (++staleDeviceSearches_ < kStaleScansBeforeRebuild) return false;
  staleDeviceSearches_ = 0;
  deviceByAddress_.clear();
  for (std::size_t i = 0; i < devices->size(); ++i) {
    const auto* device = dynamic_cast<const model::TObjRsDevices*>((*devices)[i]);
    if (device == nullptr) continue;
    // A device is entered under each of its addresses. try_emplace keeps an entry that is already
    // there, so an address shared by two devices leads to the lower position, as in a first-match
    // scan.
    for (int a = 0; a < device->Addresses.Count(); ++a)
      deviceByAddress_.try_emplace(
          static_cast<std::uint64_t>(device->Addresses.GetItem(a)->Value()),
          TAddressSlot{static_cast<int>(i), (*devices)[i]});
  }
  // The raw pointers are kept for comparison only and are not followed later.
  indexedDevices_ = devices;
  indexedStorage_ = devices->data();
  indexedCount_ = devices->size();
  indexedChanges_ = model::TCollectElementItem::Changes();
  deviceIndexValid_ = true;
  return true;
}

int TModelArrays::IndexOfDeviceByAddress(std::uint64_t address) const {
  if (!Devices) return -1;
  if (!DeviceIndexCurrent()) return ScanDevicesByAddress(Devices, address);
  const auto found = deviceByAddress_.find(address);
  if (found == deviceByAddress_.end()) return -1;
  const TAddressSlot& slot = found->second;
  // The slot was written in place since (emptied, another object put in).
  if ((*Devices)[static_cast<std::size_t>(slot.Position)] != slot.Object) {
    // The map is dropped and this search scans. The search is not counted as stale: the next three
    // scan too, and the one after them rebuilds.
    deviceIndexValid_ = false;
    return ScanDevicesByAddress(Devices, address);
  }
  return slot.Position;
}

int TModelArrays::IndexOfGroupAccess(std::int32_t id) const {
  return IndexOfKnownID(GroupAccesses, id);
}

int TModelArrays::IndexOfMark(std::int32_t id) const {
  return IndexOfKnownID(Marks, id);
}

// Compares the given code with the start of the stored one: {1, 2} finds a key stored as {1, 2,
// 3}, but {1, 2, 3} does not find {1, 2}. The first key of the type that fits is answered.
int TModelArrays::IndexOfMarkByCode(const std::vector<std::uint8_t>& code,
                                    std::int32_t keyType) const {
  // An empty code is the start of any stored code and would match the first key of the type.
  if (code.empty()) return -1;
  return IndexWhere<access::TMark>(Marks, [&](const access::TMark& k) {
    return k.CodeType == keyType && k.RawCode.size() >= code.size() &&
           std::equal(code.begin(), code.end(), k.RawCode.begin());
  });
}

// Answers only the first key of an owner who has several; keys without an owner are skipped.
int TModelArrays::IndexOfMarkByOwner(std::int32_t id) const {
  return IndexWhere<model::TMark>(
      Marks, [id](const model::TMark& k) { return k.Owner() != nullptr && k.Owner()->ID() == id; });
}

int TModelArrays::IndexOfPersonal(std::int32_t id) const {
  return IndexOfID(Personals, id);
}

int TModelArrays::IndexOfRazdel(std::int32_t id) const {
  return IndexOfKnownID(Razdels, id);
}

int TModelArrays::IndexOfGpRazdel(std::int32_t id) const {
  return IndexOfKnownID(GpRazdels, id);
}

int TModelArrays::IndexOfGpRazdelByIndex(std::int32_t number) const {
  return number == -1 ? -1 : IndexOfIndex(GpRazdels, number);
}

int TModelArrays::IndexOfReaderByAddress(std::uint64_t address) const {
  return IndexOfAddress(Readers, address);
}

int TModelArrays::IndexOfReader(std::int32_t id) const {
  return IndexOfKnownID(Readers, id);
}

int TModelArrays::IndexOfAccessPoint(std::int32_t id) const {
  return IndexOfID(AccessPoints, id);
}

int TModelArrays::IndexOfAccessPointByIndex(std::int32_t index) const {
  return IndexOfIndex(AccessPoints, index);
}

int TModelArrays::IndexOfAccessZone(std::int32_t id) const {
  return IndexOfID(AccessZones, id);
}

int TModelArrays::IndexOfOutKeyByAddress(std::uint64_t address) const {
  return IndexOfAddress(OutKeys, address);
}

int TModelArrays::IndexOfOutKey(std::int32_t id) const {
  return IndexOfID(OutKeys, id);
}

int TModelArrays::IndexOfVideoSystem(std::int32_t id) const {
  return IndexOfID(VideoSystems, id);
}

int TModelArrays::IndexOfVideoCam(std::int32_t id) const {
  return IndexOfID(VideoCams, id);
}

model::TVideoCam* TModelArrays::FindVideoCam(std::int32_t id) const {
  return At<model::TVideoCam>(VideoCams, IndexOfVideoCam(id));
}

// Compares the zone's own GUID, not that of its component; RemoveZoneByGuid adds the second
// search.
int TModelArrays::IndexOfZoneByGuid(std::string_view guid) const {
  return IndexWhere<TAbstractRSObj>(Zones,
                                    [guid](const TAbstractRSObj& z) { return z.GUID() == guid; });
}

int TModelArrays::IndexOfShleifByAddress(std::uint64_t address) const {
  return IndexOfAddress(Shleifs, address);
}

int TModelArrays::IndexOfShleif(std::int32_t id) const {
  return IndexOfKnownID(Shleifs, id);
}

int TModelArrays::IndexOfPortByAddress(std::uint64_t address) const {
  return IndexOfAddress(Ports, address);
}

int TModelArrays::IndexOfPort(std::int32_t id) const {
  return IndexOfID(Ports, id);
}

int TModelArrays::IndexOfPortByIndex(std::int32_t index) const {
  return IndexOfIndex(Ports, index);
}

// Fills the list in array order, dropping what it held before. Device number 0 stands for all
// devices of the port: (2, 0) collects everything on port 2, (2, 5) only those numbered 5 there.
void TModelArrays::DevicesOfPort(std::uint8_t port, std::uint8_t device,
                                 std::vector<TRSDevice*>& list) const {
  list.clear();
  for (auto* item : *Devices) {
    auto* d = dynamic_cast<TRSDevice*>(item);
    if (d == nullptr || model::AddressPort(d->RSAddress) != port) continue;
    if (device != 0 && model::AddressDevice(d->RSAddress) != device) continue;
    list.push_back(d);
  }
}

// A negative start counts as 0. The search does not wrap round, so -1 means no empty slot at or
// after the start, even if there is one before it.
int TModelArrays::FindFreeLoopSlot(int from) const {
  for (int i = std::max(from, 0); i < static_cast<int>(Shleifs->size()); ++i)
    if ((*Shleifs)[static_cast<std::size_t>(i)] == nullptr) return i;
  return -1;
}

// --- Attach and remove ----------------------------------------------------------------

int TModelArrays::AttachDeviceLoops(TRSDevice* device, int start) {
  // Puts the device's loops with addresses still unknown into free slots from `start` on and
  // returns the last slot filled. A result of 0 means either slot 0 or that nothing was placed. A
  // loop whose address is already present is left out, whereas readers and outputs replace the
  // entry they find.
  if (device == nullptr) return 0;
  std::vector<model::TRSShl*> marked;
  const int count = std::min(static_cast<int>(device->Loops().size()), kMaxComponents);
  for (int i = 0; i < count; ++i) {
    model::TRSShl* loop = device->GetLoop(i);
    if (loop != nullptr && IndexOfShleifByAddress(loop->RSAddress) < 0) marked.push_back(loop);
  }
  int last = 0;
  if (!marked.empty()) {
    int slot = FindFreeLoopSlot(start);
    if (slot < 0) {
      slot = static_cast<int>(Shleifs->size());
      // Grows once for all the loops: with 10 full slots and 3 loops, the size becomes 13, the
      // loops take slots 10 to 12, and 12 is returned.
      Shleifs->resize(Shleifs->size() + marked.size(), nullptr);
    }
    // Holes are used before the array grows. With 6 slots, 2 and 5 free, start 0 and 3 loops, the
    // first two go to 2 and 5; the third finds none, so a slot is appended and it goes to 6.
    for (model::TRSShl* loop : marked) {
      slot = FindFreeLoopSlot(slot);
      if (slot < 0) {
        Shleifs->push_back(nullptr);
        slot = static_cast<int>(Shleifs->size()) - 1;
      }
      (*Shleifs)[static_cast<std::size_t>(slot)] = loop;
      BindStateSlots(loop);
      last = slot;
    }
    Rebuild(shleifsView_, Shleifs);
  }
  // Runs even if no loop was new, since the device may have zones that are not entered yet.
  AttachDeviceZones(device);
  return last;
}

void TModelArrays::AttachDeviceZones(TRSDevice* device) {
  if (device == nullptr || device->Zones() == nullptr) return;
  model::TRSCollectZone& zones = *device->Zones();
  // Zones are gathered first and entered afterwards. The GUID check skips those already in the
  // array, so the repeated calls from the loop, reader and output methods add no duplicates; the
  // pointer check below catches a zone that the device lists twice.
  std::vector<model::TRSZone*> added;
  for (int i = 0; i < zones.Count(); ++i) {
    model::TRSZone* zone = zones.Zone(i);
    if (zone == nullptr || IndexOfZoneByGuid(zone->GUID()) >= 0) continue;
    if (std::find(added.begin(), added.end(), zone) == added.end()) added.push_back(zone);
  }
  Zones->reserve(Zones->size() + added.size());
  for (model::TRSZone* zone : added) {
    Zones->push_back(zone);
    BindStateSlots(zone->Component());
  }
  Rebuild(zonesView_, Zones);
}

void TModelArrays::AttachDeviceReaders(TRSDevice* device) {
  if (device == nullptr) return;
  const int count = std::min(static_cast<int>(device->Readers().size()), kMaxComponents);
  for (int i = 0; i < count; ++i) {
    model::TRSComponentDevice* reader = device->GetReader(i);
    if (reader == nullptr) continue;
    // A reader with a known address takes over the existing slot, so its position stays the same.
    // The pointer it replaces is not deleted, because the array does not own it.
    const int at = IndexOfReaderByAddress(reader->RSAddress);
    if (at >= 0)
      (*Readers)[static_cast<std::size_t>(at)] = reader;
    else
      Readers->push_back(reader);
    // Again, so that the reader's line and element number follow the address.
    reader->SetAddress(reader->RSAddress);
  }
  Rebuild(readersView_, Readers);
  AttachDeviceZones(device);
}

void TModelArrays::AttachDeviceOutKeys(TRSDevice* device) {
  if (device == nullptr) return;
  const int count = std::min(static_cast<int>(device->Outputs().size()), kMaxComponents);
  for (int i = 0; i < count; ++i) {
    model::TRSOutKey* output = device->GetOutput(i);
    if (output == nullptr) continue;
    const int at = IndexOfOutKeyByAddress(output->RSAddress);
    if (at >= 0)
      (*OutKeys)[static_cast<std::size_t>(at)] = output;
    else
      OutKeys->push_back(output);
    // Done for replaced outputs as well, since the slot now refers to another object.
    BindStateSlots(output);
  }
  Rebuild(outKeysView_, OutKeys);
  AttachDeviceZones(device);
}

void TModelArrays::AttachDevicePartitions(TRSDevice* device, const TCoreItems& partitions) {
  if (device == nullptr) return;
  if (partitions) {
    for (auto* item : *partitions)
      if (auto* p = dynamic_cast<model::TPartitionView*>(item)) device->AddPartition(p);
  }
  // The device is given a raw pointer to the view, even when there are no partitions to add. If
  // the view is later recreated, it has to be handed out again.
  device->SetPartitionGroups(gpRazdelsView_.get());
}

void TModelArrays::AttachAllDevicesPartitions() {
  // Comes first because each device is handed this view; before the first build the pointer would
  // be null.
  Rebuild(gpRazdelsView_, GpRazdels);
  for (auto* item : *Devices) AttachDevicePartitions(dynamic_cast<TRSDevice*>(item), Razdels);
}

// Searches from the beginning on each pass, because a removal moves the last loop into the gap and
// that one may have address 0 as well. Each pass removes one match, so the loop ends.
void TModelArrays::RemoveZeroAddressLoops() {
  while (IndexOfShleifByAddress(0) >= 0) RemoveLoopByAddress(0);
}

void TModelArrays::RemoveLoopByAddress(std::uint64_t address) {
  const int at = IndexOfShleifByAddress(address);
  if (at < 0) return;
  // The zone goes first: its GUID is read through the loop's slot, which holds another loop or is
  // gone after RemoveAt. The loop is only taken out of the array, not deleted.
  RemoveZoneByGuid((*Shleifs)[static_cast<std::size_t>(at)]->GUID());
  RemoveAt(Shleifs, at);
  Rebuild(shleifsView_, Shleifs);
}

void TModelArrays::RemoveZoneByGuid(std::string_view guid) {
  // A zone here has a GUID of its own, apart from its component's: the zone
  // of a loop or output is found by either.
  int at = IndexOfZoneByGuid(guid);
  // A zone's own GUID takes precedence; components are compared only if no zone carries the GUID
  // itself.
  if (at < 0) {
    at = IndexWhere<model::TRSZone>(Zones, [guid](const model::TRSZone& z) {
      return z.Component() != nullptr && z.Component()->GUID() == guid;
    });
  }
  if (at < 0) return;
  RemoveAt(Zones, at);
  Rebuild(zonesView_, Zones);
}

void TModelArrays::RemoveOutputByAddress(std::uint64_t address) {
  const int at = IndexOfOutKeyByAddress(address);
  if (at < 0) return;
  // As with loops, the GUID has to be read before the output's slot is reused.
  RemoveZoneByGuid((*OutKeys)[static_cast<std::size_t>(at)]->GUID());
  Rebuild(zonesView_, Zones);
  RemoveAt(OutKeys, at);
  Rebuild(outKeysView_, OutKeys);
}

// Hands out raw pointers to the key and employee views, so it has to run after those views are
// installed and again whenever one is replaced.
void TModelArrays::SetOwnerCollections() {
  for (const TCoreItems* items : {&Devices, &Razdels, &GpRazdels}) {
    for (auto* item : **items) {
      auto* owner = dynamic_cast<model::TOwnerRsObj*>(item);
      if (owner == nullptr) continue;
      owner->SetOwnerCollection(model::otKey, marksView_.get());
      owner->SetOwnerCollection(model::otEmployee, personalsView_.get());
    }
  }
}

void TModelArrays::DetachKeyCollection() {
  for (const TCoreItems* items : {&Devices, &Razdels, &GpRazdels})
    for (auto* item : **items)
      if (auto* owner = dynamic_cast<model::TOwnerRsObj*>(item))
        owner->DropOwnerCollection(model::otKey);
}

void TModelArrays::KeysViewDestroyed(model::TObjectCollection* sender) {
  if (dynamic_cast<model::TKesMarkObjectCollection*>(sender) == nullptr) return;
  // Covers devices only, while DetachKeyCollection also goes through Razdels and GpRazdels.
  for (auto* item : *Devices)
    if (auto* d = dynamic_cast<model::TOwnerRsObj*>(item)) d->DropOwnerCollection(model::otKey);
}

void TModelArrays::GiveAccessZonesKeys() {
  if (!accessZonesView_) return;
  // Walks the view's own list, since the view owns the zones and the array only refers to them.
  for (auto* item : *accessZonesView_->Items())
    if (auto* owner = dynamic_cast<model::TOwnerRsObj*>(item))
      owner->SetOwnerCollection(model::otKey, marksView_.get());
}

// --- Clear ------------------------------------------------------------------------------

void TModelArrays::FreeAll(TCoreItems& items) {
  // Each slot is emptied before its object goes, so an object that looks at
  // the array while it dies finds no freed neighbour.
  for (auto& slot : *items) {
    TAbstractRSObj* object = slot;
    slot = nullptr;
    delete object;
  }
  Empty(items);
}

// Clears the shared array in place, so every holder of it sees it empty. Nothing is deleted: the
// objects must have another owner or be gone already.
void TModelArrays::Empty(TCoreItems& items) {
  items->clear();
  items->shrink_to_fit();
}

void TModelArrays::FreeDevices() {
  // The loops, readers, outputs and zones are the devices' own: their arrays
  // and views let go of them first, so that nothing which runs while a
  // device goes (its destroy hook, an observer) meets a component of a device
  // freed before it.
  ClearShleifs();
  ClearReaders();
  ClearOutKeys();
  ClearZones();
  devicesView_.reset();
  FreeAll(Devices);
  ClearVideoCams();
  ClearVideoSystems();
}

// Drops the view and the references only, because loops belong to their devices. Readers, outputs
// and zones are cleared the same way; deleting them here would free them a second time with their
// device.
void TModelArrays::ClearShleifs() {
  shleifsView_.reset();
  Empty(Shleifs);
}

void TModelArrays::ClearReaders() {
  readersView_.reset();
  Empty(Readers);
}

void TModelArrays::ClearOutKeys() {
  outKeysView_.reset();
  Empty(OutKeys);
}

void TModelArrays::ClearZones() {
  zonesView_.reset();
  Empty(Zones);
}

// Unlike the component arrays, this one owns its objects, so FreeAll deletes them.
void TModelArrays::ClearVideoCams() {
  videoCamsView_.reset();
  FreeAll(VideoCams);
}

void TModelArrays::ClearVideoSystems() {
  videoSystemsView_.reset();
  FreeAll(VideoSystems);
}

void TModelArrays::ClearRazdels() {
  razdelsView_.reset();
  FreeAll(Razdels);
}

void TModelArrays::ClearGpRazdels() {
  gpRazdelsView_.reset();
  FreeAll(GpRazdels);
}

void TModelArrays::ClearAccessPoints() {
  accessPointsView_.reset();
  FreeAll(AccessPoints);
}

void TModelArrays::ClearAccessZones() {
  // The view owns them and frees them with its list; the array only refers
  // to them. (Giving the view an empty list instead left them unowned.)
  if (accessZonesView_) accessZonesView_->Clear();
  Empty(AccessZones);
}

void TModelArrays::ClearGroupAccesses() {
  FreeAll(GroupAccesses);
  // This view survives the clearing and is given the emptied array again.
  if (groupAccessesView_) groupAccessesView_->SetItems(GroupAccesses);
}

void TModelArrays::ClearTimeWindows() {
  FreeAll(TimeWindows);
}

void TModelArrays::ClearDivisions() {
  divisionsView_.reset();
  FreeAll(Divisions);
}

void TModelArrays::ClearScripts() {
  // The view moves to a fresh empty list before the scripts are deleted, so it cannot reach one
  // that is being freed.
  if (scriptsView_) scriptsView_->SetItems(NewArray());
  FreeAll(Scripts);
}

void TModelArrays::ClearMarks() {
  // The view may have made keys of its own since the load (a client's new
  // key): its list is the whole set.
  if (marksView_ && marksView_->Count() > 0 && marksView_->Items() != Marks)
    Marks = std::make_shared<script::TCoreItemArray>(*marksView_->Items());
  // By now Marks holds whatever the view listed, so the view can let go of its list before the
  // keys are deleted; the view itself goes last.
  if (marksView_) marksView_->SetItems(NewArray());
  FreeAll(Marks);
  marksView_.reset();
}

void TModelArrays::ClearPersonals() {
  // As for the access zones: the view's list owns the employees.
  if (personalsView_) personalsView_->Clear();
  Empty(Personals);
}

// Asks all helper processes to end, waits for them together, then kills and reaps those that
// remain.
void TModelArrays::EndAuxiliaryProcesses() {
  // Only positive numbers are signalled: kill() takes 0 or a negative value as a process group or
  // as all processes.
  for (pid_t pid : auxiliary_)
    if (pid > 0) ::kill(pid, SIGTERM);
  // One deadline serves all processes, so the wait does not grow with their number.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kAuxiliaryEndMs);
  std::vector<pid_t> left;
  for (pid_t pid : auxiliary_)
    if (pid > 0) left.push_back(pid);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    left.erase(std::remove_if(left.begin(), left.end(),
                              [](pid_t pid) {
                                // WNOHANG makes waitpid return 0 while the process still runs,
                                // which keeps it in the list for the next look.
                                const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
                                // Reaped, or not a child of ours (nothing to wait for).
                                return r == pid || (r < 0 && errno == ECHILD);
                              }),
               left.end());
    if (!left.empty()) {
      constexpr int kLookMs = 10;
      ::usleep(kLookMs * 1000);
    }
  }
  // SIGKILL cannot be caught or ignored, so a blocking wait is used here; it also keeps a killed
  // child from staying behind as a zombie.
  for (pid_t pid : left) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  auxiliary_.clear();
}

// Helper processes are ended before the ports are freed, so this call may block for about
// kAuxiliaryEndMs.
void TModelArrays::ClearPorts() {
  EndAuxiliaryProcesses();
  portsView_.reset();
  FreeAll(Ports);
}

// May be called more than once: after the first run the arrays are empty and the views gone, so
// the destructor finds nothing left to free.
void TModelArrays::FreeObjectModel() {
  // The views over the arrays first, so no script walks an array while its
  // objects go; then the arrays in the order the objects refer to each other.
  devicesView_.reset();
  shleifsView_.reset();
  outKeysView_.reset();
  readersView_.reset();
  zonesView_.reset();
  razdelsView_.reset();
  gpRazdelsView_.reset();
  videoCamsView_.reset();
  ClearPorts();
  ClearZones();
  ClearOutKeys();
  ClearReaders();
  ClearRazdels();
  ClearGpRazdels();
  ClearGroupAccesses();
  groupAccessesView_.reset();
  ClearMarks();
  ClearPersonals();
  ClearDivisions();
  ClearTimeWindows();
  ClearScripts();
  ClearAccessPoints();
  ClearAccessZones();
  // Devices go after the keys, partitions and groups. FreeDevices clears the component arrays
  // again, which does nothing as they are already empty.
  FreeDevices();
  scriptsView_.reset();
  // The views that own their objects go last: the employees and access zones.
  personalsView_.reset();
  accessZonesView_.reset();
}

// --- Cameras ------------------------------------------------------------------------------

void TModelArrays::DispatchVideoCamEvent(std::string_view record) {
  // An exception from decoding or from a handler ends this event only and is reported through
  // OnReport.
  try {
    // Extra bytes are cut off, and a short record is accepted: words that are not fully there read
    // as 0.
    const model::TVideoCamEvent event = DecodeVideoEvent(record.substr(0, kVideoEventRecordSize));
    // A positive camera ID must be known, or the event is dropped for the video system too. With
    // ID 7 known, the camera and then the system get it; with 7 unknown, neither does; with ID 0,
    // only the system does.
    if (event.CameraID > 0) {
      model::TVideoCam* camera = FindVideoCam(event.CameraID);
      if (camera == nullptr) return;
      camera->ProcessVideoEvent(event);
    }
    if (auto* system = At<model::TVideoSyst>(VideoSystems, IndexOfVideoSystem(event.VideoSystemId)))
      system->ProcessVideoEvent(event);
  } catch (const std::exception& e) {
    if (OnReport) OnReport(std::string("Ошибка обработки события от камеры "_w) + e.what());
  }
}

void TModelArrays::HandleCameraData(const TCameraDataRecord* record) {
  // A negative length has to be refused before the cast to size_t below, which would turn it into
  // a huge number and have a full record copied.
  if (record == nullptr || record->Code != kCameraDataCode || record->Length < 0) return;
  const std::size_t n = std::min(static_cast<std::size_t>(record->Length), kVideoEventRecordSize);
  // Zero-filled to full size, so that a short payload leaves the missing fields at 0: with Length
  // 12, the system, camera number and camera ID are read, while employee, event code and state are
  // 0.
  std::string bytes(kVideoEventRecordSize, '\0');
  if (n > 0 && record->Data != nullptr) std::memcpy(bytes.data(), record->Data, n);
  const model::TVideoCamEvent event = DecodeVideoEvent(bytes);
  // Only the camera gets the event on this path, not the video system, and exceptions pass on to
  // the caller.
  if (model::TVideoCam* camera = FindVideoCam(event.CameraID)) camera->ProcessVideoEvent(event);
}

}  // namespace kes::core
