// A client-services double that records each call, with whether the
// window's XML-RPC server was listening at that moment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/window/IClientServices.h"
#include "core/window/KesCore.h"
#include "model/devices/RSDevice.h"
#include "model/devices/RequestRecord.h"

namespace kes::core::testing {

// Stands in for the core's client services and keeps two separate logs that a test can compare
// afterwards. Window-level calls pass through Record, which runs the During hook and then appends
// to Calls. Device call-backs pass through DeviceCall, which appends one text line to DeviceCalls
// and does not run the hook. Each log keeps its own order, but the order between the two is not
// kept. Calls that return a number answer from public fields, which a test sets beforehand.
class TRecordingClientServices : public IClientServices {
 public:
  // The size of the main method table the services register.
  static constexpr int kMainMethods = 62;

  // An entry is the call's name, with the listening state added only if a form with a server was
  // passed: "soap (not listening)", but plain "~gateway".
  std::vector<std::string> Calls;
  // Runs inside each call, before it is recorded (a test pumps messages or
  // injects a failure there).
  std::function<void(const std::string& call)> During;

  void CreateSoapBridge(TfrmKesCore& form) override { Record("soap", &form); }
  void RegisterMainMethods(TfrmKesCore& form) override {
    Record("main methods", &form);
    // The form must already have its server here, since it is used without the null check that
    // Record makes. "Hello" plus Method1 to Method61 gives the 62 entries.
    form.RpcServer()->Methods.Add().MethodName = "Hello";
    for (int i = 1; i < kMainMethods; ++i)
      form.RpcServer()->Methods.Add().MethodName = "Method" + std::to_string(i);
  }
  void CreateGateway(TfrmKesCore& form) override { Record("gateway", &form); }
  void DestroyGateway() override { Record("~gateway", nullptr); }
  void DestroySoapBridge() override { Record("~soap", nullptr); }
  void SaveDeviceFiles() override { Record("save device files", nullptr); }
  // What GatewaySubscriberCount answers.
  std::int32_t GatewaySubscribers = 0;
  // Leaves no entry in either log, so asking for the count does not disturb a comparison of Calls.
  std::int32_t GatewaySubscriberCount() const override { return GatewaySubscribers; }

  // The device call-backs: each call as one line of its arguments, the
  // device by its address text ("-" for none). The two counters answer
  // QueuedCount and PendingCount.
  std::vector<std::string> DeviceCalls;
  std::int32_t QueuedCount = -1;
  std::int32_t PendingCount = 0;

  void OnDeviceOperationStep(model::TRequestRecord* command, const std::string& comment,
                             const std::string& shortText, model::TRSDevice* device) override {
    // A null command is written as tag 0, so it reads the same as a command whose Tag is 0.
    DeviceCall("step " + std::to_string(command ? command->Tag : 0) + " " + comment + " " +
               shortText + " " + Name(device));
  }
  std::int32_t OnDeviceCommandQueued(std::uint64_t requestId) override {
    DeviceCall("queued " + std::to_string(requestId));
    return QueuedCount;
  }
  void SendCommentAnswer(model::TRSDevice* device, const std::string& comment, std::int32_t id,
                         const std::string& methodName, std::int32_t messageType,
                         std::uint64_t requestId) override {
    DeviceCall("comment " + Name(device) + " " + comment + " " + std::to_string(id) + " " +
               methodName + " " + std::to_string(messageType) + " " + std::to_string(requestId));
  }
  std::int32_t GetPendingCommandCount(std::uint64_t requestId) override {
    DeviceCall("pending " + std::to_string(requestId));
    return PendingCount;
  }
  void CommandDone(model::TRequestRecord* command, const std::string& text) override {
    DeviceCall("done " + std::to_string(command ? command->Tag : 0) + " " + text);
  }
  void SendConfigurationProgress(model::TRSDevice* device, std::int32_t percent,
                                 std::uint64_t requestId) override {
    DeviceCall("configuration " + Name(device) + " " + std::to_string(percent) + " " +
               std::to_string(requestId));
  }
  void SendKeysProgress(model::TRSDevice* device, std::int32_t percent,
                        std::uint64_t requestId) override {
    DeviceCall("keys " + Name(device) + " " + std::to_string(percent) + " " +
               std::to_string(requestId));
  }
  void ConfigurationTransferDone(model::TRSDevice* device, bool remove,
                                 std::uint64_t requestId) override {
    DeviceCall("transfer " + Name(device) + " " + (remove ? "remove" : "keep") + " " +
               std::to_string(requestId));
  }

 private:
  void Record(const std::string& call, TfrmKesCore* form) {
    // If the hook throws, the call leaves no entry and the exception reaches the caller. The
    // listening state is read after the hook, so a change made there shows in the entry.
    if (During) During(call);
    std::string entry = call;
    if (form != nullptr && form->RpcServer() != nullptr)
      entry += form->RpcServer()->Active() ? " (listening)" : " (not listening)";
    Calls.push_back(entry);
  }
  // Taken by value so that the temporary line built by each caller is moved into the log, not
  // copied.
  void DeviceCall(std::string entry) { DeviceCalls.push_back(std::move(entry)); }
  static std::string Name(const model::TRSDevice* device) {
    return device ? device->DeviceAddressText() : "-";
  }
};

}  // namespace kes::core::testing
