// The work-hour limit of access zones, checked on every tick of the main
// timer: an employee who has stayed in a numbered access zone for the limit
// of whole hours (or longer) loses the entry record and passes, as if by
// the employee's key, a reader of the first door whose binding names the
// zone numbered 0; then every active line hears the key's zone. Main thread
// only.
#pragma once

#include <cstdint>

#include "model/base/AccessObjects.h"
#include "platform/DateTime.h"

namespace kes::model {
class IRSLines;
}
namespace kes::access {
class TAccessZone;
class TReaders;
}  // namespace kes::access

namespace kes::core {

class TModelArrays;

// The reader of the first door, in view order, whose zone 1 is numbered 0
// and has an entry reader (that reader, direction 1), else whose zone 2 is
// numbered 0 and has an exit reader (direction 2); nullptr when none. The
// outputs are written only when a reader is answered.
access::TReaders* FindAccessPointReader(const TModelArrays& model, access::TAccessZone*& zone,
                                        model::TAccessPointRight& right);

// One tick of the check with `maxHourInWork` (below 1: off) at `now`.
// `lines`: where the key's zone goes (nullptr: nowhere).
void CheckWorkHours(const TModelArrays& model, model::IRSLines* lines, std::int32_t maxHourInWork,
                    platform::TDateTime now);

}  // namespace kes::core
