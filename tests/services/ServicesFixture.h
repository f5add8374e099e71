// A main window made in the test with the real client services, in a
// program folder of its own that is also the current folder (the answer
// logs without a folder land there).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/window/KesCore.h"
#include "platform/Messages.h"
#include "services/ClientServices.h"
#include "tests/core/CoreFolder.h"

namespace kes::services::testing {

// Runs the main thread's messages until pred() holds or the time is up. A
// line sends a device's next command only once the main thread has taken the
// last answer, so waiting for a simulator without them can wait for ever.
inline bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    platform::ProcessMessages(10);
  }
  return true;
}

class ServicesCore : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<core::testing::TCoreFolder>();
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_->Dir());
    BeforeCreate();
    form_ = std::make_unique<core::TfrmKesCore>(&services_);
    form_->Create();
  }
  void TearDown() override {
    form_.reset();
    std::filesystem::current_path(oldCwd_);
    folder_.reset();
  }
  // Runs before the window is made (registry values, simulated lines).
  virtual void BeforeCreate() {}
  int Port() const { return form_->GetRpcListenPort(); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/"; }
  // A Python line that makes `p`, a proxy of the core.
  std::string Proxy() const { return "p = xmlrpc.client.ServerProxy('" + Url() + "')\n"; }
  const std::filesystem::path& Dir() const { return folder_->Dir(); }

  std::unique_ptr<core::testing::TCoreFolder> folder_;
  std::filesystem::path oldCwd_;
  TClientServices services_;
  std::unique_ptr<core::TfrmKesCore> form_;
};

}  // namespace kes::services::testing
