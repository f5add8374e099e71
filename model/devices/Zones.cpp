/*
 * Ties a zone to its device and to the component it owns, and keeps a device's zones in a slot
 * array that can be searched. A zone observes its device: the device's end clears the reference,
 * and the zone's own end takes it off the observer list. The collection takes over the zones
 * handed to it, and the lookups scan from slot 0, so the first match wins.
 */
#include "model/devices/Zones.h"

#include "model/devices/RSDevice.h"

namespace kes::model {

TRSZone::TRSZone(TRSDevice* owner, int32_t kind)
    : TAbstractCoreObject(kind), kind_(kind), owner_(owner) {
  // The component is made before the zone registers, so a throw here leaves no observer entry for
  // an unfinished zone.
  component_ = CreateComponent(kind, owner);
  if (owner_) owner_->AddObserver(this);
}

TRSZone::~TRSZone() {
  component_.reset();
  // owner_ is already null when the device went first, so a dead device is not called.
  if (owner_) owner_->RemoveObserver(this);
}

void TRSZone::ObservedDestroyed(TAbstractRSObj* Object) {
  TAbstractCoreObject::ObservedDestroyed(Object);
  if (Object == static_cast<TAbstractRSObj*>(owner_)) owner_ = nullptr;
}

void TRSZone::SetKind(int32_t kind) {
  if (kind == kind_) return;
  kind_ = kind;
  if (!component_ || component_->ObjectType() == kind) return;
  // A kind that has no component class keeps the component it has.
  std::unique_ptr<TRSComponentDevice> next = CreateComponent(kind, owner_);
  if (!next) return;
  // Copied while component_ still holds the old component; the move below destroys it.
  next->AssignFrom(*component_);
  component_ = std::move(next);
  if (owner_) owner_->UpdateComponentCounts();
}

TRSCollectZone::~TRSCollectZone() {
  FreeItems();
}

void TRSCollectZone::Clear() {
  FreeItems();
  TCoreCollection::Clear();
}

TRSZone* TRSCollectZone::Zone(int position) const {
  return static_cast<TRSZone*>(GetItem(position));
}

int TRSCollectZone::PlaceZone(std::unique_ptr<TRSZone> zone) {
  int position = FirstFreeIndex();
  // Reusing a hole keeps the positions of the other zones: with slots 0 and 2 taken, the new zone
  // gets 1.
  if (position < 0) return AppendZone(std::move(zone));
  SetItem(position, zone.release());
  return position;
}

int TRSCollectZone::AppendZone(std::unique_ptr<TRSZone> zone) {
  return AppendItem(zone.release());
}

TRSZone* TRSCollectZone::FindByAddress(int32_t kind, uint64_t address) const {
  for (int i = 0; i < Count(); ++i) {
    TRSZone* zone = Zone(i);
    if (zone && zone->Component() && zone->Component()->ObjectType() == kind &&
        zone->Component()->RSAddress == address)
      return zone;
  }
  return nullptr;
}

int TRSCollectZone::IndexOfZone(int32_t number, int32_t kind) const {
  for (int i = 0; i < Count(); ++i) {
    TRSZone* zone = Zone(i);
    if (zone && zone->Component() && zone->Component()->ElementNumber == number &&
        zone->Component()->ObjectType() == kind)
      return i;
  }
  return -1;
}

int TRSCollectZone::IndexOfAddressByte(uint8_t element) const {
  for (int i = 0; i < Count(); ++i) {
    TRSZone* zone = Zone(i);
    if (zone && zone->Component() && zone->Component()->ElementNumber == element) return i;
  }
  return -1;
}

TRSZone* TRSCollectZone::FindByNumber(int32_t number) const {
  for (int i = 0; i < Count(); ++i) {
    TRSZone* zone = Zone(i);
    if (zone && zone->Component() && zone->Component()->Number == number) return zone;
  }
  return nullptr;
}

bool TRSCollectZone::AnyZoneInPartition() const {
  bool anyComponent = false;
  for (int i = 0; i < Count(); ++i) {
    TRSZone* zone = Zone(i);
    if (!zone || !zone->Component()) continue;
    anyComponent = true;
    const TRSComponentDevice& component = *zone->Component();
    if (!component.StateKnown && component.Partitions.CountAssigned() > 0) return true;
  }
  // Reached when no component qualified: false if there was at least one, true if there was none.
  return !anyComponent;
}

TRSComponentDevice* TCollectZones::FindObjectByID(int32_t id) const {
  const int position = IndexOfObjectID(id);
  return position < 0 ? nullptr : static_cast<TRSZone*>(GetItem(position))->Component();
}

int TCollectZones::IndexOfObjectID(int32_t id) const {
  for (int i = 0; i < Count(); ++i) {
    // An item of another class casts to null and is skipped, which lets FindObjectByID use
    // static_cast on the slot found here.
    auto* zone = dynamic_cast<TRSZone*>(GetItem(i));
    if (zone && zone->Component() && zone->Component()->ID() == id) return i;
  }
  return -1;
}

}  // namespace kes::model
