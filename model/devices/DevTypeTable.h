// The device type table: for every device model (type code) and firmware
// version, the counts of loops, outputs, readers and zones, how the counts
// follow the configuration, and which state queries the model's loops and
// outputs answer. One process-wide table, built from built-in rows and
// "devicetype.xml" when the main window is made, refreshed by the
// configuration load, freed when the main window closes. Rows are unique by
// (type code, version) and never removed before the whole table is freed.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kes::model {

// The name of a row that no model has given a name.
std::string_view UnknownDeviceTypeName();

struct TDevType {
  std::string Name;  // the Russian model name
  int32_t DevType = -1;
  int32_t Version = 0;  // firmware version times 100
  int32_t CountShl = 0;
  int32_t CountOutKey = 0;
  int32_t CountReader = 0;
  int32_t CountZone = 0;
  // "CONSTANT", "FREEONCONFIGURATION" or "CLONEKDL"; any other text acts
  // like "CONSTANT".
  std::string Configuration;
  std::vector<int32_t> CompatibleQuery;        // query kinds the loops answer
  std::vector<int32_t> CompatibleQueryOutKey;  // query kinds the outputs answer
};

// The table itself, in the order rows were added.
std::vector<TDevType>& DeviceTypeTable();

class TClassTypeDevicesFRomDefault {
 public:
  // The device-type file in the program folder.
  static constexpr std::string_view kFileName = "devicetype.xml";

  // A row with the same type code and version takes the new name and the
  // four counts, keeping its configuration kind and query lists; any other
  // row is appended as a copy.
  static void AddDeviceType(const TDevType& row);
  // The built-in rows of the codes -1..34 (and the second row of code 2,
  // version 169), then every record of the device-type file, its
  // configuration kind upper-cased. A missing file adds nothing and says
  // nothing; a malformed one adds the records read before the fault and
  // leaves one ModelLog line.
  static void LoadDeviceTypes();
  static void FreeDeviceTypeTable() { ClearDeviceTypeTable(); }
  static void ClearDeviceTypeTable();
};

}  // namespace kes::model
