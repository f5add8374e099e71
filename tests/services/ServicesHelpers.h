// Helpers of the services tests that work on the window directly: a call of
// a method handler in this thread, and a device put into the model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/window/KesCore.h"
#include "core/window/ModelArrays.h"
#include "devconf/DevParams.h"
#include "devconf/DeviceConf.h"
#include "model/devices/RSDevice.h"
#include "services/ClientServices.h"
#include "services/devices/DeviceMethods.h"
#include "services/RpcCall.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::services::testing {

// One call of a method as the server makes it for a client at
// 127.0.0.1:40000, with `request` as its only parameter. The parts live as
// long as the object; Call is what a handler takes.
struct TInProcessCall {
  TInProcessCall(std::string method, rpc::PRpcStruct request) : Method(std::move(method)) {
    Params.push_back(std::make_unique<rpc::TRpcResult>());
    Params.back()->SetAsPlainStruct(std::move(request));
    Caller.AddItemString("IP", "127.0.0.1");
    Caller.AddItemInteger("Port", 40000);
  }
  TInProcessCall(const TInProcessCall&) = delete;
  TInProcessCall& operator=(const TInProcessCall&) = delete;

  std::string Method;
  rpc::TRpcParamList Params;
  rpc::TRpcFunction Result;
  rpc::TRpcStruct Caller;
  TRpcCall Call{Method, Params, Result, Caller};
};

// A device of the model, owned by the window's device array and found on its
// line (not in the state of a device never heard); with `image` a blank
// configuration read from it and applied.
inline model::TRSDevice& AddModelDevice(core::TfrmKesCore& form, TClientServices& services,
                                        int32_t id, int type, int version, uint64_t address,
                                        bool image = false) {
  auto* d = new model::TRSDevice();
  d->SetDeviceType(type);
  d->SetVersion(version);
  d->SetAddressTree(address);
  d->SetID(id);
  d->Name = "dev" + std::to_string(id);
  d->States().AddState(0, 0, 0, 1);
  form.Model().Devices->push_back(d);
  if (image) {
    auto conf = std::make_unique<devconf::TDeviceConf2>();
    conf->SetDeviceType(static_cast<uint8_t>(type));
    conf->SetDeviceVersion(static_cast<uint16_t>(version));
    conf->CreateImage(8191);
    conf->SetOperation(devconf::kOperationReadAll);
    d->SetConfiguration(std::move(conf));
    d->ReadConfigurationComplete();
    d->Configuration()->SetOperation(devconf::kOperationDone);
    ApplyDeviceConfiguration(services, *d);
  }
  return *d;
}

}  // namespace kes::services::testing
