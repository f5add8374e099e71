// A console line driven by the real session thread: the console simulator on
// a pseudo-terminal, a notification window in the test's thread, and a
// session in line mode 2 without the console search.
#pragma once

#include <memory>

#include "tests/CoreComp/LineFixture.h"
#include "tools/rs485sim/ConsoleDevices.h"
#include "tools/rs485sim/ConsoleSim.h"

class ConsoleThreadFixture : public TempFolderTest {
 protected:
  // After the simulator's consoles are set up.
  void StartLine() {
    sim.Start(dir + "/ttyCOM1");
    WriteText("\\Software\\kescore\\Ports", "COM1", sim.Path());
    window = std::make_unique<kes::platform::TMessageWindow>(
        [this](kes::platform::TMessage& m) { Take(m); });
    NewSession();
  }
  void NewSession() {
    session = std::make_unique<kes::lines::TRSSession>(window->Handle());
    session->SetLineMode(2);
    session->SetSearchLostDevices(false);
  }
  void TearDown() override {
    // The records still queued are answered while the session is there for
    // the window's handler to reach.
    if (session) session->DestroySession();
    session.reset();
    window.reset();
    sim.Stop();
    TempFolderTest::TearDown();
  }
  // A console record in service, its address set, not answered yet.
  void Register(uint8_t c) {
    kes::lines::TTpPKU k;
    k.Address = c;
    k.InService = 1;
    session->SetConsoleDevice(c, k);
  }
  // Console 3 (type 3, version 1.20) with device 9 (type 4, version 0x0102,
  // in the first list) and device 12 (type 16, version 104 in one byte, in
  // the second list) behind it, on the line and registered.
  void StartConsoleThree(rs485sim::TConsoleDevices& back) {
    sim.AddConsole(3, 3, 120);
    back.AddConsole(3, 3, 120);
    back.AddDevice(3, 9, {4, 0x0102, 1, true});
    back.AddDevice(3, 12, {16, 104, 2, false});
    back.Attach(sim);
    StartLine();
    Register(3);
  }
  virtual void Take(const kes::platform::TMessage& m) = 0;

  rs485sim::TConsoleSimulator sim;
  std::unique_ptr<kes::platform::TMessageWindow> window;
  std::unique_ptr<kes::lines::TRSSession> session;
};
