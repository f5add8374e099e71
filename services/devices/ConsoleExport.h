// The export of the installation into a central console's configuration
// image (ConvertBaseIntoPKU): the pieces that stand on their own, the texts
// of its reports and the console's two service PINs.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <vector>

#include "services/RpcCall.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::model {
class TCoreKesObj;
class TReaderView;
class TRSDevice;
}  // namespace kes::model
namespace kes::access {
class TGroupAccess;
class TIdenticalItemsList;
class TMark;
class TRSrazdel;
}  // namespace kes::access
namespace kes::devconf {
class TPKUConfiguration;
}

namespace kes::services {

// The name of a key type in the owner's-password report: 2 "PIN-код",
// 3 "TouchMemory", 4 "Proxy", any other "Неизвестный тип пароля".
std::string PasswordTypeName(int keyType);

// A partition's number field: the low 16 bits are the number, the high 16
// bits a letter suffix (0 none, 1..26 Latin A..Z, 27..58 Cyrillic А..Я; any
// other value shows no letter).
int PartitionNumberPart(int32_t numberField);
std::string PartitionSuffix(int32_t numberField);

// The console's two service passwords: 1, programming (six digits), and 2,
// loop control (four digits).
struct TConsolePins {
  std::string Programming;
  std::string LoopControl;
};

// What the registry holds for them under the core key ("ConsoleProgPin",
// "ConsoleLoopPin"); a value that is present but no string is kept as
// present and empty, so that it fails the check like any malformed one.
struct TConfiguredPins {
  bool HasProgramming = false;
  std::string Programming;
  bool HasLoopControl = false;
  std::string LoopControl;
};

inline constexpr std::string_view kConsoleProgPinValue = "ConsoleProgPin";
inline constexpr std::string_view kConsoleLoopPinValue = "ConsoleLoopPin";
// Digits of the two service PINs, as the console's programming and loop
// control menus take them.
inline constexpr size_t kProgPinDigits = 6;
inline constexpr size_t kLoopPinDigits = 4;

TConfiguredPins ReadConfiguredPins();

// The PINs the export writes: the configured ones, each replaced by a
// non-empty string at its place of the request's PasswordList (elements that
// are no strings, or empty, leave the configured PIN). Raises
// platform::Exception "Не заданы ПИН-коды служебных паролей ПКУ" when a PIN
// is neither configured nor given, or a configured one is not digits of its
// length. The message names no PIN.
TConsolePins ResolveConsolePins(const TConfiguredPins& configured,
                                const rpc::TRpcArray* passwordList);

// Rows of the console's event-rename table, each a rename number stored with
// a zone; a row holds four renames.
inline constexpr int kConsoleRenameRows = 32;
inline constexpr int kConsoleRenameSlots = 4;

// The comment sent for a loop with renames that found no row.
std::string RenameOverflowComment(const model::TCoreKesObj& loop);

// Fills the event-rename table: 32 rows, each listing the IDs of the loops
// (nil slots skipped) whose rename lists hold the same 1..4 pairs of source
// and new event codes, position by position, in array order. A loop with
// renames past the 32nd distinct set goes to `overflow` and gets no row.
void GroupConsoleEventRenames(access::TIdenticalItemsList& table,
                              std::span<model::TCoreKesObj* const> loops,
                              const std::function<void(const model::TCoreKesObj&)>& overflow);

// Fills the access-level table: one row per level position; row i starts
// with the ID of level i when it has rights on the console and is not yet in
// an earlier row, and takes every later level (another ID, rights on the
// console, not yet placed) with as many partition and group rights whose
// pairs agree position by position: both objects unset, or both set with the
// same number and options; at least one pair with both set. Row values are
// left 0.
void GroupConsoleAccessLevels(access::TIdenticalItemsList& table,
                              std::span<access::TGroupAccess* const> levels,
                              uint64_t consoleAddress);

// The console's partition entry of a partition's whole number field (a field
// with a letter suffix names none: only the partition phase strips it); -1.
int HeldPartition(const devconf::TPKUConfiguration& conf, int32_t numberField);
// The console's group entry of a group's number field; -1.
int HeldGroup(const devconf::TPKUConfiguration& conf, int32_t numberField);

// The reader's partition and group links that the console holds, as the
// bits of the row of line address `lineAddress`. A nil reader does nothing.
void ExportReaderLinks(devconf::TPKUConfiguration& conf, int lineAddress,
                       const model::TReaderView* reader);

// One row of configuration table 1: a device type and its loop and relay
// counts.
struct TConsoleTypeRow {
  int32_t Type = 0;
  int32_t Loops = 0;
  int32_t Relays = 0;
};

// What the export reads: the main window's arrays (nil slots allowed), table
// 1 and the request's lists.
struct TConsoleExportInput {
  std::span<model::TRSDevice* const> Devices;
  std::span<access::TRSrazdel* const> Partitions;
  std::span<model::TCoreKesObj* const> Loops;
  std::span<access::TGroupAccess* const> Levels;
  std::span<access::TMark* const> Keys;
  std::vector<TConsoleTypeRow> TypeRows;
  const rpc::TRpcArray* Broadcast = nullptr;
  const rpc::TRpcArray* PasswordList = nullptr;
  TConsolePins Pins;
};

// Where the export's reports go: each item's struct, and the loops whose
// renames found no row.
struct TConsoleExportSink {
  std::function<void(rpc::PRpcStruct)> Report;
  std::function<void(const model::TCoreKesObj&)> RenameOverflow;
};

// Fills a cleared image of the console (its version set) from the model:
// device types, partitions and groups, broadcast lists, the console's
// reader, event renames, devices with their zones and relays, access levels,
// service passwords and keys, in this order. What the console cannot hold is
// reported and left out; a value that does not fit its field raises.
void FillConsoleImage(devconf::TPKUConfiguration& conf, const model::TRSDevice& console,
                      const TConsoleExportInput& input, const TConsoleExportSink& sink);

// The export of the console with that ID for pending request `requestId`:
// the image is built aside and becomes the console's configuration only when
// whole; every outcome goes out as answers of the request ("asynch.txt"
// gets the phase words while file logging is on). A refusal of the service
// PINs comes before anything is built.
void ExecuteConvertBaseIntoPKU(TClientServices& s, int32_t consoleID, int64_t requestId);

// Entry "ConvertBaseIntoPKU": the console named by ID, its line to direct
// polling and its version asked; then the export, and true. No answer, or a
// wrong one, puts the line back and raises; the line stays in direct polling
// after an export for the configuration write that follows.
void ConvertBaseIntoPKUExecute(TClientServices& s, TRpcCall& call);

}  // namespace kes::services
