// What one device message carries into the access handling: the initiative
// data (a key presented at a reader) and the access context (the decision,
// key, door, direction and access zone) that the event processing fills and
// the access handler reads. Both live for one call of the device's event
// processing and only refer to the objects they name. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace kes::model {

class TMark;
class TKesPersonal;
class TAccessObject;
class TAccessZoneView;

struct TDataInitiative {
  int32_t SubKind = 0;
  int32_t KeyType = 0;     // -1 when an initiative starts
  int32_t CodeFormat = 0;  // -1 likewise
  std::vector<uint8_t> KeyCode;
};

struct TAccessDataContrl {
  // Directions of a pass.
  static constexpr int32_t kEntry = 1;
  static constexpr int32_t kExit = 2;

  uint8_t MessageKind = 0;  // 4, or 12 for a console record of type 4
  int32_t AccessValue = 0;  // the decision's bits and the refusal bits
  TMark* Key = nullptr;     // not owned
  TAccessObject* Door = nullptr;
  int32_t Direction = 0;  // 0 or 1 entry, 2 exit
  TAccessZoneView* Zone = nullptr;
  TKesPersonal* Employee = nullptr;
  std::vector<uint8_t> KeyCode;
};

}  // namespace kes::model
