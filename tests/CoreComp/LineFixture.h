// A line session on a real pseudo-terminal with the device simulator on the
// other end: a temporary folder holds the registry (the port's device path,
// the line settings) and the lock files of the named mutexes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CoreComp/LineLog.h"
#include "CoreComp/rssess.h"
#include "platform/DateTime.h"
#include "platform/Messages.h"
#include "platform/Registry.h"
#include "tests/CoreComp/FramePrint.h"
#include "tools/rs485sim/Rs485Sim.h"

// Runs the main thread's messages until pred() holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    kes::platform::ProcessMessages(10);
  }
  return true;
}

// Runs the main thread's messages for a while.
inline void Pump(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) kes::platform::ProcessMessages(10);
}

// The whole content of a file ("" when it cannot be read).
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A clock the test sets; ticks run on.
class TTestClock : public kes::platform::TClock {
 public:
  kes::platform::TDateTime now =
      kes::platform::EncodeDate(2026, 12, 21) + kes::platform::EncodeTime(13, 45, 10, 0);
  kes::platform::TDateTime Now() override { return now; }
  uint64_t TickCount64() override { return GetTickCount64Real(); }
  static uint64_t GetTickCount64Real() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// The system's clock with its millisecond counter moved on by `ahead`.
class TAheadClock : public kes::platform::TClock {
 public:
  kes::platform::TDateTime Now() override { return system_.Now(); }
  uint64_t TickCount64() override { return system_.TickCount64() + ahead.load(); }
  std::atomic<uint64_t> ahead{0};

 private:
  // The clock in use before this one is installed: the system's.
  kes::platform::TClock& system_ = kes::platform::Clock();
};

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kes-line-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("KESCORE_HOME", dir.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("KESCORE_REGISTRY", (dir + "/kescore.reg").c_str(), 1);
    kes::platform::TRegistry::ReloadStore(dir + "/kescore.reg");
    kes::lines::SetLineLogSink([this](std::string_view t) { logLines.emplace_back(t); });
  }
  void TearDown() override {
    kes::lines::SetLineLogSink({});
    kes::platform::SetClock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void WriteSetting(const std::string& key, const std::string& name, int32_t value) {
    kes::platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteInteger(name, value);
  }
  void WriteText(const std::string& key, const std::string& name, const std::string& value) {
    kes::platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
  }
  bool Logged(const std::string& part) const {
    for (const auto& l : logLines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string dir;
  std::vector<std::string> logLines;
};

// One notification as the window saw it.
struct TSeenMessage {
  kes::platform::UINT msg;
  kes::platform::WPARAM wParam;
  kes::lines::TFrame frame;  // for 1035 code 14
};

class LineTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Generous read times: the machine running the tests may be loaded.
    WriteSetting(kes::lines::kLinesKey, "TimeoutConstant", 500);
    WriteSetting(kes::lines::kLinesKey, "CmdTimeoutConstant", 500);
    rs485sim::TOptions o;
    o.turnaroundUs = 15000;  // answer well after the session has turned the line
    o.lateMs = 1500;         // after a retry's read time too
    sim.SetOptions(o);
    sim.AddDevice(1, 4, 0x0123);
    sim.AddDevice(3, 9, 77);
    sim.Start(dir + "/ttyCOM1");
    WriteText("\\Software\\kescore\\Ports", "COM1", sim.Path());
    window = std::make_unique<kes::platform::TMessageWindow>([this](kes::platform::TMessage& m) {
      TSeenMessage s{m.Msg, m.WParam, {}};
      if (m.Msg == kes::lines::kMsgSessionNotify && m.WParam == 14)
        s.frame = *reinterpret_cast<const kes::lines::TFrame*>(m.LParam);
      seen.push_back(s);
    });
    session = std::make_unique<kes::lines::TRSSession>(window->Handle());
  }
  void TearDown() override {
    session.reset();
    window.reset();
    sim.Stop();
    TempFolderTest::TearDown();
  }
  rs485sim::TSimulator sim;
  std::unique_ptr<kes::platform::TMessageWindow> window;
  std::unique_ptr<kes::lines::TRSSession> session;
  std::vector<TSeenMessage> seen;
};
