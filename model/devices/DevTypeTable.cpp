/*
 * Fills and frees the process-wide device type table. A load first makes a row for each code from
 * -1 to 34, then turns the XML records into rows, and both kinds pass through the same add step,
 * which looks for the type code and version. Since the file comes second, its names and counts
 * replace the built-in ones where both describe the same pair. The rows sit in one static vector,
 * so an append may move them: don't hold a reference to a row across an add.
 */
#include "model/devices/DevTypeTable.h"

#include <exception>

#include "devconf/TypeDevices.h"
#include "model/base/ModelLog.h"
#include "model/params/StateNames.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::model {

using platform::literals::operator""_w;

std::string_view UnknownDeviceTypeName() {
  return "НЕИЗВЕСТНЫЙ ТИП"_w;
}

std::vector<TDevType>& DeviceTypeTable() {
  static std::vector<TDevType> table;
  return table;
}

namespace {

constexpr int32_t kFirstBuiltinType = -1;
constexpr int32_t kLastBuiltinType = 34;
// Type 2 from this version on has a reader.
constexpr int32_t kReaderVersionOfType2 = 169;

// There is no zone column, so a built-in row starts with 0 zones and only a file record can bring
// another count.
struct TBuiltinType {
  int32_t DevType;
  std::string_view Name;
  int32_t Loops, Outputs, Readers;
  bool FreeOnConfiguration = false;
};

// The models every core knows without a file; codes missing here are
// unknown models with no components. The names are the ones operators see
// ("Trivon 20М" really has a blank).
constexpr TBuiltinType kBuiltinTypes[] = {
    {-1, "НЕИЗВЕСТНЫЙ ТИП"_w, 0, 0, 0}, {0, "Q715"_w, 0, 0, 1},
    {1, "TRIVON-20"_w, 20, 0, 0},       {2, "TRIVON-20П"_w, 20, 5, 0},
    {3, "Q715-СП1"_w, 0, 4, 0},         {4, "Q715-4"_w, 4, 2, 1},
    {7, "Q715-К"_w, 0, 0, 1},           {8, "Q715-ИТ"_w, 1, 0, 0},
    {9, "Q715-КДЛ"_w, 127, 0, 1},       {10, "Q715-БИ"_w, 0, 0, 0},
    {11, "TRIVON-20-02"_w, 20, 5, 0},   {12, "Q715-ECO"_w, 20, 0, 0},
    {13, "Q715-КС"_w, 0, 0, 1},         {14, "Q715-АСПТ"_w, 6, 1, 1, true},
    {15, "Q715-КПБ"_w, 0, 6, 0},        {16, "Q715-2"_w, 2, 2, 2},
    {20, "Горвен"_w, 4, 2, 0},          {22, "Q715-ПТ"_w, 0, 0, 1},
    {24, "ЭРК-4С"_w, 0, 0, 1},          {25, "Кумбра-3Н"_w, 58, 4, 1},
    {26, "Trivon 20М"_w, 20, 5, 0},     {28, "Q715-БИ(01)"_w, 0, 0, 1},
    {29, "Q715-Ethernet"_w, 0, 0, 0},   {30, "Горвен исп. 01"_w, 4, 2, 0},
    {31, "Q715-Ademco"_w, 136, 0, 0},   {34, "Trivon-10"_w, 10, 5, 1},
};

// Starts from an unknown row and fills it when the code is listed. Code 5 is absent and keeps the
// unknown name and zero counts; code 14 gets 6 loops, 1 output, 1 reader and the free
// configuration kind. The version stays 0.
TDevType BuiltinRow(int32_t code) {
  TDevType row;
  row.Name = UnknownDeviceTypeName();
  row.DevType = code;
  row.Configuration = "CONSTANT";
  for (const TBuiltinType& t : kBuiltinTypes) {
    if (t.DevType != code) continue;
    row.Name = t.Name;
    row.CountShl = t.Loops;
    row.CountOutKey = t.Outputs;
    row.CountReader = t.Readers;
    if (t.FreeOnConfiguration) row.Configuration = "FREEONCONFIGURATION";
  }
  return row;
}

TDevType FileRow(const devconf::TTypeDevices& record) {
  TDevType row;
  row.Name = record.NameRus;
  row.DevType = record.DevType;
  row.Version = record.Version;
  row.CountShl = record.CountShl;
  row.CountOutKey = record.CountOutKey;
  row.CountReader = record.CountReader;
  row.CountZone = record.CountZone;
  row.Configuration = platform::UpperCase(record.Configuration);
  row.CompatibleQuery = record.CompatibleQuery;
  row.CompatibleQueryOutKey = record.CompatibleQueryOutKey;
  return row;
}

}  // namespace

void TClassTypeDevicesFRomDefault::AddDeviceType(const TDevType& row) {
  auto& table = DeviceTypeTable();
  const int position = TConvertToSTRClass::IndexOfDeviceType(row.DevType, row.Version);
  if (position < 0) {
    table.push_back(row);
    return;
  }
  // Configuration and both query lists are left alone, so whichever row came first for a pair
  // decides them, even when a file record follows.
  TDevType& found = table[static_cast<std::size_t>(position)];
  found.Name = row.Name;
  found.CountShl = row.CountShl;
  found.CountOutKey = row.CountOutKey;
  found.CountReader = row.CountReader;
  found.CountZone = row.CountZone;
}

void TClassTypeDevicesFRomDefault::LoadDeviceTypes() {
  for (int32_t code = kFirstBuiltinType; code <= kLastBuiltinType; ++code) {
    TDevType row = BuiltinRow(code);
    AddDeviceType(row);
    // The version 0 row is already stored without a reader. Changing the version changes the
    // lookup pair, so the second add makes a separate row with 20 loops, 5 outputs and 1 reader.
    if (code == 2) {
      row.Version = kReaderVersionOfType2;
      row.CountReader = 1;
      AddDeviceType(row);
    }
  }
  const std::string file = platform::ProgramFile(kFileName);
  // Declared outside the try block so that records read before an exception survive for the last
  // loop.
  devconf::TaTypeDevices records;
  try {
    devconf::TClassTypeDevices::LoadTypeDevices(file, records);
  } catch (const std::exception& e) {
    // The core runs on with what was read: the built-in rows cover every
    // model it knows, and the file's later models stay unknown.
    ModelLog(file + ": " + e.what() + ", " + std::to_string(records.size()) + " device types read");
  }
  for (const devconf::TTypeDevices& record : records) AddDeviceType(FileRow(record));
}

void TClassTypeDevicesFRomDefault::ClearDeviceTypeTable() {
  DeviceTypeTable().clear();
  // Clearing alone keeps the vector's capacity; this asks for the memory back.
  DeviceTypeTable().shrink_to_fit();
}

}  // namespace kes::model
