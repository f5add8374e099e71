// The program object of the main thread: the start-up flags of the main
// block and the end of the main message loop.
#pragma once

#include <string>

namespace kes::core {

class TApplication {
 public:
  // Show the main window at start. There is no visible window on this
  // system; the flag is kept for the parts that read it.
  bool ShowMainForm = true;
  std::string Title;  // Windows-1251

  // Main thread: ends Run after the current message (at once when Run has
  // not started yet).
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Main thread: runs the message loop until Terminate; the exit code.
  int Run();

 private:
  bool terminated_ = false;
};

// The one application object of the process.
TApplication& Application();

}  // namespace kes::core
