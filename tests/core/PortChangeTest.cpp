// A port's option changes and the rebuild of the port tree they schedule on
// window timer 1113: the ticks are handed to the window as the timer hands
// them, so nothing waits for the five seconds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CoreComp/MRSS.h"
#include "core/window/KesCore.h"
#include "core/window/SettingsTree.h"
#include "platform/Messages.h"
#include "platform/PseudoTerminal.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/ShellCoreFixture.h"

using namespace kes::core;
using namespace kes::core::testing;
namespace platform = kes::platform;

namespace {

class PortChange : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.MonitorPage().SetEcho(false);
    form_.Create();
    form_.OnRefreshPortTree = [this] { ++rebuilds_; };
    form_.OnPortShown = [this](kes::lines::TComPortProperty& p) { shown_.push_back(p.Number()); };
    // As the load installs it on every port.
    for (int n = 1; n <= 6; ++n)
      form_.mRSS()->FindPortByNumber(n)->OnChange = form_.OnComPortPropertyChange;
  }
  void TearDown() override {
    for (int n = 1; n <= 6; ++n) form_.mRSS()->FindPortByNumber(n)->SetActive(false);
  }
  void Tick() {
    platform::SendMessage(form_.Handle(), platform::WM_TIMER, TfrmKesCore::kPortTreeTimer, 0);
  }
  // Whether timer 1113 was running (stopping it).
  bool TimerWasRunning() {
    return platform::KillTimer(form_.Handle(), TfrmKesCore::kPortTreeTimer);
  }

  TCoreFolder folder_;
  TfrmKesCore form_;
  int rebuilds_ = 0;
  std::vector<int> shown_;
};

TEST_F(PortChange, ABurstOfChangesRebuildsTheTreeOnceOnTheTimersTick) {
  EXPECT_FALSE(TimerWasRunning());
  kes::lines::TComPortProperty* two = form_.mRSS()->FindPortByNumber(2);
  two->SetLoopInterface(1);
  two->SetLoopInterface(0);
  form_.mRSS()->FindPortByNumber(3)->SetPriorityPort(kes::lines::TLoopPriority::lpLowPriority);
  EXPECT_EQ(shown_, (std::vector<int>{2, 2, 3})) << "each change shows its port at once";
  EXPECT_EQ(rebuilds_, 0) << "the rebuild waits for the timer";
  Tick();
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_FALSE(TimerWasRunning()) << "the tick stops the timer";

  // A change after the rebuild starts it again.
  form_.ComPortPropertyChange(*two);
  EXPECT_TRUE(TimerWasRunning());
  EXPECT_EQ(rebuilds_, 1);
}

TEST_F(PortChange, OtherTimersOfTheWindowRebuildNothing) {
  form_.ComPortPropertyChange(*form_.mRSS()->FindPortByNumber(1));
  platform::SendMessage(form_.Handle(), platform::WM_TIMER, TfrmKesCore::kPortTreeTimer + 1, 0);
  EXPECT_EQ(rebuilds_, 0);
  EXPECT_TRUE(TimerWasRunning());
}

// The real rebuild: the settings tree closes the line of every port its
// check list leaves unchecked, so the list must follow the ports.
class PortChangeOnALine : public ::testing::Test {
 protected:
  void SetUp() override {
    pty_.Open();
    folder_.SetCoreValues(PortsAt(pty_.Path()));
    form_.MonitorPage().SetEcho(false);
    form_.Create();
    form_.SettingsTree().RefreshPortTree();
    for (int n = 1; n <= 6; ++n)
      form_.mRSS()->FindPortByNumber(n)->OnChange = form_.OnComPortPropertyChange;
  }
  void TearDown() override {
    for (int n = 1; n <= 6; ++n) form_.mRSS()->FindPortByNumber(n)->SetActive(false);
  }
  void Tick() {
    platform::SendMessage(form_.Handle(), platform::WM_TIMER, TfrmKesCore::kPortTreeTimer, 0);
  }
  bool Checked(const kes::lines::TComPortProperty& port) {
    return form_.SettingsTree().PortChecks().at(static_cast<std::size_t>(port.PropIndex())).Checked;
  }

  TCoreFolder folder_;
  platform::TPseudoTerminal pty_;
  TfrmKesCore form_;
};

TEST_F(PortChangeOnALine, AnActiveLineStaysOpenThroughTheRebuildAndAStoppedOneCloses) {
  kes::lines::TComPortProperty* one = form_.mRSS()->FindPortByNumber(1);
  one->SetActive(true);
  EXPECT_TRUE(Checked(*one));
  Tick();
  EXPECT_FALSE(one->Session()->IsPortClosed()) << "the rebuild closed an active line";
  EXPECT_NE(form_.SettingsTree().FindPortNode(1), nullptr);

  one->SetActive(false);
  EXPECT_FALSE(Checked(*one));
  Tick();
  EXPECT_TRUE(one->Session()->IsPortClosed());
  EXPECT_EQ(form_.SettingsTree().FindPortNode(1), nullptr);
}

}  // namespace
