// The state names of the parameter document and the code-to-name lookups:
// seven process-wide tables (loop, device, partition, reader, output and
// camera states, and the door working modes) read once at start-up, and
// TConvertToSTRClass, which turns state codes, door modes, element types and
// device types into names or table positions. Door states are named by the
// door-state descriptions (DescTables.h), device types by the device type
// table (model/devices/DevTypeTable.h). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/devices/DevTypeTable.h"
#include "script/AbstractRSObj.h"

namespace kes::script {
class TTypeElementCollection;
}

namespace kes::model {

// One state name: upper-cased name and its code. An entry the document left
// incomplete keeps an empty name and code 0. A code may occur twice: the
// first entry counts.
struct TXMLStatusShl {
  std::string name;
  int32_t code = 0;
};
struct TXMLStatusDevice {
  std::string name;
  int32_t code = 0;
};

// In document order; empty until LoadStateTables.
extern std::vector<TXMLStatusShl> LoopStateNames;
extern std::vector<TXMLStatusDevice> DeviceStateNames;
extern std::vector<TXMLStatusShl> DoorModeNames;
// The partitions read this one by position too.
extern std::vector<TXMLStatusDevice> PartitionStateNames;
extern std::vector<TXMLStatusShl> ReaderStateNames;
extern std::vector<TXMLStatusShl> OutputStateNames;
extern std::vector<TXMLStatusShl> CameraStateNames;

// Empties the seven tables (program end, tests).
void FreeStateTables();

// The configuration's element types, published by the configuration load
// for GetElementTypeName. Not owned: the slot empties itself when the
// collection is destroyed. Nil: nothing published.
void PublishElementTypes(script::TTypeElementCollection* types);
script::TTypeElementCollection* PublishedElementTypes();

class TConvertToSTRClass {
 public:
  // Position of the first entry with the code; -1 when none.
  static int IndexOfLoopState(int32_t code);
  static int IndexOfDeviceState(int32_t code);
  static int IndexOfDoorMode(int32_t code);
  static int IndexOfPartitionState(int32_t code);
  static int IndexOfReaderState(int32_t code);
  static int IndexOfOutputState(int32_t code);
  static int IndexOfCameraState(int32_t code);
  // In the door-state descriptions; -1 when none or before they are made.
  static int IndexOfDoorState(int32_t code);

  static std::string GetDoorModeName(int32_t mode);
  // By object kind: 2 and 17 partitions, 3 loops, 4 devices, 5 cameras,
  // 8 readers, 9 outputs, 12 the door-state descriptions; empty for other
  // kinds and unknown codes.
  static std::string GetStateNameByType(int32_t kind, int32_t code);
  // With the object's kind; empty for nil.
  static std::string GetStateName(const script::TAbstractRSObj* object, int32_t code);
  // The name of the object's own current state: kinds 3, 4, 5, 8, 9 and 12
  // (RS-addressed objects), 2 and 17 (partitions); empty for nil and other
  // kinds.
  static std::string GetObjectStateName(const script::TAbstractRSObj* object);
  // The name of the published element type that describes the object's kind
  // with that element-type (device-type) code; empty when none.
  static std::string GetElementTypeName(const script::TAbstractRSObj* object, int32_t code);

  // The row of that type for the version: the exact version at once, else
  // the greatest version below it (0 and up; the later row of equal
  // versions); -1 when none.
  static int FindDeviceTypeRecord(int32_t type, int32_t version);
  // The row of exactly that type and version; -1 when none.
  static int IndexOfDeviceType(int32_t type, int32_t version);
  // A copy of that row; when none, a cleared row with type code -1.
  static void GetDeviceTypeRecord(int32_t type, int32_t version, TDevType& row);
  // The first name of the type that is neither empty nor the unknown-type
  // name; the unknown-type name when none.
  static std::string GetDeviceTypeName(int32_t type);
};

}  // namespace kes::model
