// The main table's device methods: the device list, configuration reads
// and writes with their cache in the DevConf folder, the configuration
// status and image, the published refresh routines, and the controllers'
// own time windows and access groups; the operations of the main window's
// internal message they post, and the device-operation call-backs through
// which devices report the steps of a long operation. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/devices/DeviceImage.h"
#include "services/RpcCall.h"

namespace kes::core {
class TfrmKesCore;
}
namespace kes::model {
class TRSDevice;
struct TRequestRecord;
}  // namespace kes::model
namespace kes::access {
class TMark;
}

namespace kes::services {

class TClientServices;

// The record of the posted operations: a value by code (a device position,
// address or ID, a key ID) and the pending request's id.
struct TOperationRecord {
  std::int32_t Value = 0;
  std::int64_t RequestId = 0;
};

// What the image routines read of the window: its time windows and access
// levels, its monitor and the time-window log.
class TFormAccessData : public IAccessData {
 public:
  explicit TFormAccessData(core::TfrmKesCore& form) : form_(form) {}
  int TimeWindowCount() const override;
  access::TTimeWindow* TimeWindowAt(int i) const override;
  int LevelCount() const override;
  access::TGroupAccess* LevelAt(int i) const override;
  void ReportBadReference(const std::string& text) override;
  void TimeSyncLog(const std::string& text) override;

 private:
  core::TfrmKesCore& form_;
};

// The window's device and key objects, in array order.
std::vector<model::TRSDevice*> DevicesOf(core::TfrmKesCore& form);
std::vector<access::TMark*> KeysOf(core::TfrmKesCore& form);

// The cache folder of device configurations and key lists, as the main
// window's owner services give it (empty: no cache file is read or
// written; also without a core object).
std::string DevConfFolder();
// The ".cnu" and ".ki" of the device; empty without the folder.
std::string ConfigurationFileName(const model::TRSDevice& device);
std::string KeyListFileName(const model::TRSDevice& device);

// --- Handlers -----------------------------------------------------------------------
void GetDeviceListExecute(TClientServices& s, TRpcCall& call);
void GetDeviceListAsyncExecute(TClientServices& s, TRpcCall& call);
void ExecuteMethodExecute(TClientServices& s, TRpcCall& call);
void ReadConfigurationExecute(TClientServices& s, TRpcCall& call);
void WriteConfigurationExecute(TClientServices& s, TRpcCall& call);
void GetDeviceConfigurationStatusExecute(TClientServices& s, TRpcCall& call);
void GetDeviceConfigurationExecute(TClientServices& s, TRpcCall& call);
void GetDeviceParametersExecute(TClientServices& s, TRpcCall& call);
void FillTableExecute(TClientServices& s, TRpcCall& call);
void GetComparedTimeListExecute(TClientServices& s, TRpcCall& call);
void GetComparedGroupListExecute(TClientServices& s, TRpcCall& call);
void SetTimeWinOfIDExecute(TClientServices& s, TRpcCall& call);
void ClearTimeWinOfIndexExecute(TClientServices& s, TRpcCall& call);
void SetGroupOfIDExecute(TClientServices& s, TRpcCall& call);
void ClearGroupOfIndexExecute(TClientServices& s, TRpcCall& call);

// The operations of these methods, and code 10's second step and 227.
void InstallDeviceOperations(TClientServices& s, core::TfrmKesCore& form);

// --- Device and key call-backs ------------------------------------------------------
// One finished command of a long device operation (see the main window's
// operation call-back): progress, then the final answer once every command
// the client waits for has reported.
void DeviceOperationStep(TClientServices& s, model::TRequestRecord* command,
                         const std::string& comment, model::TRSDevice* device);
// A device command was queued for the request: its new command count, -1.
std::int32_t DeviceCommandQueued(TClientServices& s, std::uint64_t requestId);
// The call-backs a device needs for the operations started here.
void InstallDeviceCallbacks(TClientServices& s, model::TRSDevice& device);
void ApplyDeviceConfiguration(TClientServices& s, model::TRSDevice& device);
void ApplyAllDeviceConfigurations(TClientServices& s);
// Code 227: the cached configurations of every device that has none.
void LoadDeviceConfigurations(TClientServices& s);
// At shut-down: every configuration with a key list into its cache files.
void SaveDeviceFiles(TClientServices& s);
// A console whose type is not known yet is read over its line switched to
// direct polling: the device keeps the line's mode of before as its
// transfer mode and the window remembers it as the device in transfer.
void EnterDirectPolling(core::TfrmKesCore& form, model::TRSDevice& device);
// Whether the device is the one whose transfer switched its line.
bool InTransfer(core::TfrmKesCore& form, const model::TRSDevice& device);
// The line of the window's device in transfer back in the mode the device
// kept, the device's transfer mode -1, and no device in transfer.
void RestoreTransferMode(core::TfrmKesCore& form);
// The end of a device's operation: when the device (nil: whichever) is the
// one in transfer, its line goes back, but only once no reset of the
// device waits on the line; the reset's end then does it.
void EndTransfer(core::TfrmKesCore& form, model::TRSDevice* device);
// The device leaves every key's list of pending writes.
void RemoveDeviceFromKeys(TClientServices& s, model::TRSDevice& device);
// The key's call-backs: a level (7) or window (22) written into the
// device, and the devices holding the key before it is compared.
std::int32_t StoreKeyItemInDevice(TClientServices& s, model::TRSDevice* device, std::int32_t id,
                                  std::int32_t kind, std::int64_t requestId);
void AddDevicesHoldingKey(TClientServices& s, access::TMark* key);
void InstallKeyCallbacks(TClientServices& s, access::TMark& key);

}  // namespace kes::services
