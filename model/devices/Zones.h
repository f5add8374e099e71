// Zones: every loop, reader and output of a device lives in a zone that
// knows its device, its kind and owns the component of that kind. The
// device's zone collection owns its zones and may hold empty slots, which
// every lookup skips. TCollectZones lets scripts and the main window find a
// zone's component by ID. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "model/base/Collections.h"
#include "model/devices/Components.h"
#include "script/CoreCollection.h"

namespace kes::model {

class TRSDevice;

class TRSZone : public TAbstractCoreObject {
 public:
  // The zone's type code is its kind; a component of that kind is made
  // (none for a kind other than 3, 8 and 9).
  TRSZone(TRSDevice* owner, int32_t kind);
  ~TRSZone() override;

  // A dying device clears the owner reference.
  void ObservedDestroyed(TAbstractRSObj* Object) override;
  // A component of the new class takes over from the old one's identity
  // and address; the owner device then recounts its components.
  void SetKind(int32_t kind);

  int32_t Kind() const { return kind_; }
  TRSComponentDevice* Component() const { return component_.get(); }
  TRSDevice* Owner() const { return owner_; }

 private:
  int32_t kind_;
  TRSDevice* owner_;  // observed, not owned
  std::unique_ptr<TRSComponentDevice> component_;
};

class TRSCollectZone : public script::TCoreCollection {
 public:
  TRSCollectZone() = default;
  // Frees every zone.
  ~TRSCollectZone() override;
  // Frees every zone, then empties the array.
  void Clear() override;

  // The zone in a slot; nil for an empty slot or outside the array.
  TRSZone* Zone(int position) const;
  // The new zone in the first free slot, else in a new last slot.
  int PlaceZone(std::unique_ptr<TRSZone> zone);
  // The new zone in a new last slot.
  int AppendZone(std::unique_ptr<TRSZone> zone);

  // The zone whose component has that kind and exactly that address.
  TRSZone* FindByAddress(int32_t kind, uint64_t address) const;
  // Position of the zone whose component has that ElementNumber and kind.
  int IndexOfZone(int32_t number, int32_t kind) const;
  // Position of the zone whose component's ElementNumber is the byte.
  int IndexOfAddressByte(uint8_t element) const;
  // The zone whose component's Number is the value.
  TRSZone* FindByNumber(int32_t number) const;
  // Whether a component whose state is not known belongs to a partition;
  // also true when no zone has a component.
  bool AnyZoneInPartition() const;
};

// Items are device zones; the lookups answer their components.
class TCollectZones : public TRSObjectCollection {
 public:
  using TRSObjectCollection::TRSObjectCollection;
  // The component with that ID of the first zone that has one; nil.
  TRSComponentDevice* FindObjectByID(int32_t id) const;
  // The slot of that zone, -1.
  int IndexOfObjectID(int32_t id) const;
};

}  // namespace kes::model
