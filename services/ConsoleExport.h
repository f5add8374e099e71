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

namespace kes::rpc {
class TRpcArray;
}
namespace kes::model {
class TCoreKesObj;
}
namespace kes::access {
class TGroupAccess;
class TIdenticalItemsList;
}  // namespace kes::access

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

}  // namespace kes::services
