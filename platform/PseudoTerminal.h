// Pseudo-terminals: the stand-in for a serial line in tests and in the device
// simulator. The master side is this object's; the slave side is a tty path
// that a TSerialPort opens like any serial device.
#pragma once

#include <string>

namespace kes::platform {

class TPseudoTerminal {
 public:
  TPseudoTerminal() = default;
  ~TPseudoTerminal() { Close(); }
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  // Makes a new pseudo-terminal in raw mode (no echo, no line editing). The
  // object keeps one handle on the slave side itself, so that the master
  // reads no hang-up while the port on the other end is closed and reopened.
  // When linkPath is not empty, a symbolic link there names the slave (an
  // existing link is replaced). Raises EOSError when it cannot be made.
  void Open(const std::string& linkPath = "");
  // Closes both sides and removes the link: whoever has the slave open reads
  // a hang-up, and the slave path stops existing.
  void Close();
  bool IsOpen() const { return master_ >= 0; }

  // Non-blocking master handle: what is written here arrives at the slave.
  int MasterFd() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }
  // The link when one was asked for, else the slave path.
  const std::string& Path() const { return linkPath_.empty() ? slavePath_ : linkPath_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string linkPath_;
};

}  // namespace kes::platform
