// A client-services double that records each call, with whether the
// window's XML-RPC server was listening at that moment.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/ClientServices.h"
#include "core/KesCore.h"

namespace kes::core::testing {

class TRecordingClientServices : public IClientServices {
 public:
  // The size of the main method table the services register.
  static constexpr int kMainMethods = 62;

  std::vector<std::string> Calls;
  // Runs inside each call, before it is recorded (a test pumps messages or
  // injects a failure there).
  std::function<void(const std::string& call)> During;

  void CreateSoapBridge(TfrmKesCore& form) override { Record("soap", &form); }
  void RegisterMainMethods(TfrmKesCore& form) override {
    Record("main methods", &form);
    form.RpcServer()->Methods.Add().MethodName = "Hello";
    for (int i = 1; i < kMainMethods; ++i)
      form.RpcServer()->Methods.Add().MethodName = "Method" + std::to_string(i);
  }
  void CreateGateway(TfrmKesCore& form) override { Record("gateway", &form); }
  void DestroyGateway() override { Record("~gateway", nullptr); }
  void DestroySoapBridge() override { Record("~soap", nullptr); }

 private:
  void Record(const std::string& call, TfrmKesCore* form) {
    if (During) During(call);
    std::string entry = call;
    if (form != nullptr && form->RpcServer() != nullptr)
      entry += form->RpcServer()->Active() ? " (listening)" : " (not listening)";
    Calls.push_back(entry);
  }
};

}  // namespace kes::core::testing
