// Doors (access points, kind 12) and their binding (TControlKeys): the
// relay outputs that open the door, the access zones on its two sides and
// the readers keys are shown at. A door passes every command on to its
// readers; after a pass-like state it returns to rest by itself. The
// binding observes every output, zone and reader it holds. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "access/Readers.h"
#include "model/base/OwnerRsObj.h"
#include "model/devices/Components.h"

namespace kes::access {

class TAccessZone;

class TControlKeys : public model::TOwnerRsObj {
 public:
  TControlKeys();
  ~TControlKeys() override;

  void ObservedDestroyed(script::TAbstractRSObj* Object) override;

  // Direction 0 or 1: an entry reader, 2: an exit reader; listed once.
  void AddReader(int32_t direction, TReaders* reader);
  void RemoveReader(TReaders* reader);
  int FindReader(const TReaders* reader, const std::vector<TReaders*>& list) const;
  TReaders* GetEntryReader(int i) const;
  TReaders* GetExitReader(int i) const;
  int GetEntryReaderCount() const { return static_cast<int>(EntryReaders.size()); }
  int GetExitReaderCount() const { return static_cast<int>(ExitReaders.size()); }
  void SetInKey(model::TRSOutKey* output);
  void SetOutKey(model::TRSOutKey* output);
  void SetZone1(TAccessZone* zone);
  void SetZone2(TAccessZone* zone);
  void Clear();

  model::TRSOutKey* InKey() const { return inKey_; }
  model::TRSOutKey* OutKey() const { return outKey_; }
  TAccessZone* Zone1() const { return zone1_; }
  TAccessZone* Zone2() const { return zone2_; }

  // Observed.
  std::vector<TReaders*> EntryReaders;
  std::vector<TReaders*> ExitReaders;
  int32_t InDuration = 0;
  int32_t InCommand = 0;
  int32_t OutDuration = 0;
  int32_t OutCommand = 0;

 private:
  model::TRSOutKey* inKey_ = nullptr;
  model::TRSOutKey* outKey_ = nullptr;
  TAccessZone* zone1_ = nullptr;
  TAccessZone* zone2_ = nullptr;
};

class TAccessPoint : public model::TAccessObject {
 public:
  // Ticks a pass-like state (26, 28, 29, 32) is held before rest.
  static constexpr int32_t kHoldTicks = 5;
  // The door's state at rest, and with its output unknown.
  static constexpr int32_t kStateRest = 256;
  // Door modes: entry only (0, 1), exit only, both ways.
  static constexpr int32_t kModeExit = 2;
  static constexpr int32_t kModeBoth = 3;

  using TOnChanged = std::function<void(TAccessPoint* Door)>;

  TAccessPoint();
  ~TAccessPoint() override;

  void ObservedDestroyed(script::TAbstractRSObj* Object) override;
  bool ScriptClassMember(std::string_view Name, script::TCoreProcArgList& Args,
                         script::TCoreProcRetValueList& Results) override;

  void SetMode(int32_t mode) { Mode = mode; }
  void SetZoneRef1(int32_t value) { ZoneRef1 = value; }
  void SetZoneRef2(int32_t value) { ZoneRef2 = value; }
  // Made on the first call.
  TControlKeys* GetControlKeys();
  void FreeControlKeys();
  void NotifyChanged();
  void DoStateChanged();

  void SetDoorState(int32_t state) override;
  void TimerTick();
  // 0xFFFF without a binding, a zone or for a direction above 2.
  int32_t GetZoneNumber(int32_t direction) const override;
  // The command (a key's door command in its place) to every entry reader
  // (direction 0 or 1) or exit reader (2, with flag byte 0); each reader
  // that takes it records the key, MasterID, CompID and the move flag
  // (the employee MasterID names goes into the zone of the reader's next
  // pass without a key). The last reader that took it, nil when none.
  TReaders* SendDoorCommand(int32_t direction, int32_t command, uint8_t moveFlag, uint8_t flag,
                            int32_t CompID, int32_t MasterID, model::TMark* key) override;
  bool EntryReaderMatchesOutput() const;
  bool ExitReaderMatchesOutput() const;

  int32_t HoldTicks = 0;
  int32_t Mode = 0;
  std::unique_ptr<TControlKeys> Binding;
  TOnChanged OnChanged;
  int32_t ZoneRef1 = -1;
  int32_t ZoneRef2 = -1;
};

}  // namespace kes::access
