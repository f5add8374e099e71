// A running-text display board: configured as a device (type 512), but its
// texts go to a display service on the local machine, which owns the serial
// port, through three XML-RPC calls. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "model/devices/RSDevice.h"
#include "model/rs/OutsidePeer.h"

namespace kes::rpc {
class TRpcFunction;
}

namespace kes::model {

class TRSRunningString : public TRSDevice {
 public:
  // Where the display service listens.
  static constexpr std::string_view kServiceHost = "127.0.0.1";
  static constexpr int kServicePort = 7071;
  // The method names the service answers.
  static constexpr std::string_view kOpenMethod = "OpenComPort";
  static constexpr std::string_view kTextMethod = "SetText";
  static constexpr std::string_view kCloseMethod = "CloseComPort";
  // The fault a response function gets when a call fails.
  static constexpr int32_t kSendFault = 1;

  explicit TRSRunningString(std::string host = std::string(kServiceHost), int port = kServicePort);
  ~TRSRunningString() override;

  // OpenComPort (port), SetText (port, device number, first text
  // upper-cased, second text), CloseComPort (port), each waited for; the
  // service's answers are not looked at. A call that fails on the way
  // (nothing listening, no answer within the read time-out) ends the
  // sequence: false, and the response function (when given) gets fault 1
  // with the error's text; else it gets {"Result": true} and the answer is
  // true. Never raises.
  bool SendText(std::string_view first, std::string_view second,
                rpc::TRpcFunction* response = nullptr);
  // The members of a device, then "ВыслатьТекст" (two arguments at least,
  // their texts; fewer answer nothing).
  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;

  // The port byte and the device byte of the device's address.
  int32_t PortNumber() const;
  int32_t DeviceNumber() const;
  // The client the calls go through (made at the first use).
  rpc::TRpcClient& Client();

 private:
  std::string host_;
  int port_;
  // Made at the first text: a display that never shows one keeps no
  // client thread.
  std::unique_ptr<TOutsidePeer> peer_;
};

}  // namespace kes::model
