// Pass-time records of an employee: for an access zone, and optionally the
// reader it was entered through, the time of the last entry. The repeated-
// pass rule of the access decision reads them. A record observes its zone
// and reader and clears a dying one; the list owns its records. Main thread
// only.
#pragma once

#include <cstdint>

#include "model/base/Collections.h"
#include "platform/DateTime.h"

namespace kes::access {

using platform::TDateTime;

class TAccessZone;
class TReaders;

class TInfoAccessDenied : public script::TAbstractCoreObject {
 public:
  TInfoAccessDenied(TReaders* reader, TAccessZone* zone);
  ~TInfoAccessDenied() override;

  void ObservedDestroyed(script::TAbstractRSObj* Object) override;
  void SetTime(TDateTime time) { Time = time; }
  TAccessZone* AccessZone() const { return zone_; }
  TReaders* Reader() const { return reader_; }

  TDateTime Time = 0;

 private:
  TAccessZone* zone_ = nullptr;
  TReaders* reader_ = nullptr;
};

class TCollectInfoAccessDenied : public model::TObjectCollection {
 public:
  TCollectInfoAccessDenied() = default;
  ~TCollectInfoAccessDenied() override;

  // By reference, a nil reader included; -1 when none.
  int IndexOf(const TReaders* reader, const TAccessZone* zone) const;
  // The first record whose zone has the zone's GUID text.
  TInfoAccessDenied* FindByZone(const TAccessZone* zone) const;
  TInfoAccessDenied* FindOrAdd(TReaders* reader, TAccessZone* zone);
  void Remove(const TReaders* reader, const TAccessZone* zone);
  // Frees every record, then empties the list.
  void Clear() override;
};

}  // namespace kes::access
