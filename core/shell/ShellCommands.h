// Shell commands: the operations the command processor
// (TfrmKesCore::ExecuteShellCommand) calls for the operator shell's commands,
// the message that carries a command to the main window, and the manual
// command row.
//
// The processor checks a command record, runs the operation, writes one
// monitor line and answers with a record of the same layout (ShellRecord.h):
// the normal answer (code 550), the raw-command answer (code 257 with one
// handle per frame) or an error answer (code 500 and the error number 0..10).
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/ShellRecord.h"

namespace kes::core {

// Error numbers of the error answer; their names are the command error texts
// of the protocol tables.
inline constexpr std::int32_t kShellUnknownCommand = 0;
inline constexpr std::int32_t kShellBadCommandData = 1;
inline constexpr std::int32_t kShellBadAddress = 4;
inline constexpr std::int32_t kShellBadTelegram = 5;
inline constexpr std::int32_t kShellNoParameters = 6;
inline constexpr std::int32_t kShellBadParameters = 7;

// Command codes the processor handles itself.
inline constexpr std::int32_t kShellCloseCore = 25;
inline constexpr std::int32_t kShellRawCommand = 256;
inline constexpr std::int32_t kShellRestartLines = 333;
inline constexpr std::int32_t kShellSwitchLines = 410;
inline constexpr std::int32_t kShellReloadConfiguration = 420;
inline constexpr std::int32_t kShellPollType = 430;
// Codes above this are neither run nor logged.
inline constexpr std::int32_t kShellLastCode = 1500;

// The model's side of the shell commands. Each operation returns true when it
// did its work (false: no such object); ShellSendRawCommand returns the
// handle of the raw request it registered, 0 when no line took the frame.
// The defaults are those of a core without a model: nothing is found.
class IShellOperations {
 public:
  using R = TShellCommandRecord;
  virtual ~IShellOperations() = default;
  virtual bool ShellSearchDevices(const R&, std::uint64_t, std::int32_t) { return false; }
  virtual bool ShellDeviceStatus(const R&, std::uint64_t, std::int32_t) { return false; }
  virtual bool ShellZoneState(const R&, std::uint64_t, std::int32_t) { return false; }
  virtual bool ShellZoneControl(const R&, std::uint64_t, std::int32_t, std::int32_t) {
    return false;
  }
  virtual bool ShellDoorControl(const R&, std::uint64_t, std::int32_t, std::uint16_t) {
    return false;
  }
  virtual bool ShellReaderControl(const R&, std::uint64_t, std::int32_t, std::int32_t) {
    return false;
  }
  virtual bool ShellDoorState(const R&, std::uint64_t, std::int32_t) { return false; }
  virtual bool ShellReaderState(const R&, std::uint64_t, std::int32_t) { return false; }
  virtual bool ShellPartition(const R&, std::uint64_t, std::int32_t, std::int32_t) { return false; }
  virtual bool ShellPartitionGroup(const R&, std::uint64_t, std::int32_t, std::int32_t) {
    return false;
  }
  virtual bool ShellFireControl(const R&, std::uint64_t, std::int32_t) { return false; }
  virtual bool ShellAlarmReset(const R&, std::uint64_t, std::int32_t) { return false; }
  virtual bool ShellTextNotice(const R&, std::uint64_t, const std::string&) { return false; }
  virtual std::int32_t ShellSendRawCommand(const R&, std::uint64_t, const std::string&) {
    return 0;
  }
};

// The record of WM_SHELL_COMMAND (sent; the sender's): the command bytes and
// where the answer goes. WParam is the client's number (1 and up).
struct TShellCommandMessage {
  const std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
  std::vector<std::uint8_t>* Reply = nullptr;  // receives the 1596-byte answer
};

// The manual command row: the address ("port.panel.device.element", at most
// four numbers of at most 255, port first), the command code, D1 and the
// object ID, each digits only. The record has mode 1 and one integer
// parameter: D1 for the commands that take one (5, 15, 16, 18, 19, 410,
// 430), else 0. Raises with the reason when a field is not what it must be.
TShellCommandRecord BuildManualCommand(std::string_view address, std::string_view command,
                                       std::string_view d1, std::string_view objectID);

}  // namespace kes::core
