// A core window for the tests of the event record, the event sender and the
// shell commands: a program folder of its own, the window made, and its
// monitor lines in UTF-8 for comparing.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/window/KesCore.h"
#include "platform/Text.h"
#include "tests/core/CoreFolder.h"

namespace kes::core::testing {

// Registry lines that put the core's six ports on one serial path (a
// pseudo-terminal of the test's), so that a line switched on opens a real port.
inline std::string PortsAt(const std::string& path) {
  std::string ports = "\r\n[HKEY_LOCAL_MACHINE\\Software\\kescore\\Ports]\r\n";
  for (int n = 1; n <= 6; ++n) ports += "\"COM" + std::to_string(n) + "\"=\"" + path + "\"\r\n";
  return ports;
}

// Records the listener notifications the record triggers.
class TListenedCore : public TfrmKesCore {
 public:
  struct TNotice {
    std::string Kind;
    TCoreEventRecord Record;
  };
  std::vector<TNotice> Notices;
  void NotifyEventListeners(const TCoreEventRecord& record, std::string_view kind) override {
    Notices.push_back({std::string(kind), record});
  }
};

// Everything the sender broadcasts, in order.
class TRecordingClients : public IEventClients {
 public:
  struct TItem {
    int Kind;
    std::string Data;
  };
  std::vector<TItem> Items;
  void Broadcast(int kind, std::string_view data) override {
    Items.push_back({kind, std::string(data)});
  }
};

class ShellCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }
  // Remakes the window after the test changed the registry.
  void Make() {
    form_.reset();
    form_ = std::make_unique<TListenedCore>();
    form_->MonitorPage().SetEcho(false);
    form_->Create();
    form_->SenderEvent()->SetClients(&clients_);
  }
  TListenedCore& Form() { return *form_; }
  // The monitor page from line `from` on, in UTF-8.
  std::vector<std::string> Lines(std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto& lines = form_->MonitorPage().Lines();
    for (std::size_t i = from; i < lines.size(); ++i) out.push_back(platform::AnsiToUtf8(lines[i]));
    return out;
  }
  std::size_t LineCount() const { return form_->MonitorPage().Count(); }

  TCoreFolder folder_;
  TRecordingClients clients_;
  std::unique_ptr<TListenedCore> form_;
};

}  // namespace kes::core::testing
