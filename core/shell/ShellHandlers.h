// The model's side of the shell commands: one operation per command code,
// over the window's model arrays, its lines and its pending raw-command
// list. The command processor (core/shell/ShellCommands.cpp) checks the record and
// calls these; each returns false for an unknown object ID or an empty set of
// objects, and then changes nothing. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CoreComp/Frame.h"
#include "core/shell/ShellCommands.h"

namespace kes::lines {
class TMRSS;
class TRebuildRSS;
}  // namespace kes::lines
namespace kes::model {
class TRSDevice;
class TRSComponentDevice;
}  // namespace kes::model

namespace kes::core {

class TfrmKesCore;

// The four bytes of an RS address (low 32 bits); a byte of 255 reads 0,
// which the look-ups take as "any".
struct TSplitAddress {
  std::uint8_t Port = 0;
  std::uint8_t Panel = 0;
  std::uint8_t Device = 0;
  std::uint8_t Element = 0;
};
TSplitAddress SplitAddress(std::uint64_t address);

// The lines as the raw-frame commands (1 and 256) use them.
class IShellLines {
 public:
  virtual ~IShellLines() = default;
  // The COM numbers of the manager's ports, in its order.
  virtual std::vector<int> PortNumbers() const = 0;
  virtual bool HasPort(int port) const = 0;
  virtual bool IsOn(int port) const = 0;
  virtual void SwitchOn(int port) = 0;
  // The frame queued for an answer by WM_RAW_ANSWER: the command id, -1 when
  // the port is missing or its session refused it.
  virtual std::int32_t Queue(int port, const lines::TFrame& frame) = 0;
  // The session the pending record names; nullptr when none.
  virtual lines::TRebuildRSS* Session(int port) const = 0;
};

// The window's manager as IShellLines (nullptr manager: no ports).
class TMRSSShellLines : public IShellLines {
 public:
  TMRSSShellLines(lines::TMRSS* manager, std::uintptr_t window)
      : manager_(manager), window_(window) {}
  std::vector<int> PortNumbers() const override;
  bool HasPort(int port) const override;
  bool IsOn(int port) const override;
  void SwitchOn(int port) override;
  std::int32_t Queue(int port, const lines::TFrame& frame) override;
  lines::TRebuildRSS* Session(int port) const override;

 private:
  lines::TMRSS* manager_;
  std::uintptr_t window_;
};

class TShellHandlers : public IShellOperations {
 public:
  // The device-search frame of command 1 asks for the device's type and
  // version: [address, 6, 0, 13, 0, 1].
  static constexpr std::uint8_t kTypeQueryCommand = 13;
  // Addresses a search of a whole line queries.
  static constexpr int kFirstAddress = 1;
  static constexpr int kLastAddress = 127;
  // Events raised on a loop after its guard command was taken.
  static constexpr std::int32_t kDisarmGiven = 244;
  static constexpr std::int32_t kArmGiven = 243;
  // The reset command's value for an alarm reset.
  static constexpr std::uint8_t kAlarmResetValue = 1;
  // The largest command an extinguishing command carries (one byte).
  static constexpr std::int32_t kLastAutomationCommand = 255;

  explicit TShellHandlers(TfrmKesCore& form) : form_(form) {}
  // The lines of commands 1 and 256; nullptr: the window's manager.
  void SetLines(IShellLines* lines) { lines_ = lines; }

  bool ShellSearchDevices(const R& r, std::uint64_t address, std::int32_t id) override;
  bool ShellDeviceStatus(const R& r, std::uint64_t address, std::int32_t id) override;
  bool ShellZoneState(const R& r, std::uint64_t address, std::int32_t id) override;
  bool ShellZoneControl(const R& r, std::uint64_t address, std::int32_t id,
                        std::int32_t command) override;
  bool ShellDoorControl(const R& r, std::uint64_t address, std::int32_t id,
                        std::uint16_t door) override;
  bool ShellReaderControl(const R& r, std::uint64_t address, std::int32_t id,
                          std::int32_t command) override;
  bool ShellDoorState(const R& r, std::uint64_t address, std::int32_t id) override;
  bool ShellReaderState(const R& r, std::uint64_t address, std::int32_t id) override;
  bool ShellPartition(const R& r, std::uint64_t address, std::int32_t id,
                      std::int32_t value) override;
  bool ShellPartitionGroup(const R& r, std::uint64_t address, std::int32_t id,
                           std::int32_t value) override;
  bool ShellFireControl(const R& r, std::uint64_t address, std::int32_t id) override;
  bool ShellAlarmReset(const R& r, std::uint64_t address, std::int32_t loopID) override;
  bool ShellTextNotice(const R& r, std::uint64_t address, const std::string& text) override;
  std::int32_t ShellSendRawCommand(const R& r, std::uint64_t address,
                                   const std::string& frame) override;

  // The state records the commands send.
  void SendDeviceState(model::TRSDevice* device);
  void SendComponentState(model::TRSComponentDevice* component, std::int32_t type);

 private:
  IShellLines& Lines();
  // The devices of the addressed ports (port byte 0: every port) whose
  // device byte matches (0: any).
  std::vector<model::TRSDevice*> AddressedDevices(std::uint64_t address);
  bool LogicalObjects(const R& r, std::uint64_t address, std::int32_t id, std::int32_t value,
                      bool group);

  TfrmKesCore& form_;
  IShellLines* lines_ = nullptr;
  std::unique_ptr<TMRSSShellLines> ownLines_;
};

}  // namespace kes::core
