// What every controller of a key's access level should hold for the key
// and what it really holds: per device a pair of structs, InGroupInfo (from
// the level's rights for the device) and InDeviceInfo (the key record read
// from the device's key memory), with the comparison's verdict. Also the
// call-back a key runs before it is compared: the devices that hold the key
// outside its level join its per-device lists. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/devices/DeviceImage.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::access {
class TMark;
}
namespace kes::devconf {
class TKeyCodeTM;
}

namespace kes::services {

// The value texts of the answer.
std::string KeyKindText(int32_t kind);
std::string EnterExitText(int32_t mode);
std::string AntipassbackText(int32_t mode);
std::string YesNo(bool value);
// "Взятие", "Снятие", both joined by ", ", or empty.
std::string ArmDisarmText(bool arm, bool disarm);

// Whether the device has a read configuration whose key list was read too.
bool KeyListRead(const model::TRSDevice& device);

class TKeyState {
 public:
  explicit TKeyState(TDeviceImages& images) : images_(images) {}

  // {DeviceList: [...]} for the key, compared with its devices first. The
  // key without level or device lists raises; an error while one device
  // is described becomes that device's Comment.
  rpc::PRpcStruct Describe(access::TMark& key);

  // The devices (in array order) that hold the key in a read key list,
  // not deleted, and that the key has no per-device list for yet: each
  // gets one with DeviceStatus 4 (held but not wanted).
  static void AddDevicesHoldingKey(access::TMark& key,
                                   const std::vector<model::TRSDevice*>& devices);

 private:
  struct TContext;
  rpc::PRpcStruct DescribeDevice(TContext& c);
  // The expectation into `group`; with the device's record of the key
  // (nil when it holds none) its members into `held`.
  void FillQ715_4(TContext& c, const devconf::TKeyCodeTM* found, rpc::TRpcStruct& group,
                  rpc::TRpcStruct& held);
  void FillQ715_4_200(TContext& c, const devconf::TKeyCodeTM* found, rpc::TRpcStruct& group,
                      rpc::TRpcStruct& held);
  void FillQ715_2(TContext& c, const devconf::TKeyCodeTM* found, rpc::TRpcStruct& group,
                  rpc::TRpcStruct& held);
  void FillTrivon10(TContext& c, const devconf::TKeyCodeTM* found, rpc::TRpcStruct& group,
                    rpc::TRpcStruct& held);
  // The name of the database window that device window n stands for.
  std::string DeviceWindowName(const model::TRSDevice& device, int n) const;
  std::string WindowName(const access::TTimeWindow* window) const;
  std::string LevelNameByID(int32_t id) const;
  // The level a device group number stands for, preferring `preferred`.
  std::string DeviceGroupLevelName(const model::TRSDevice& device, int n, int32_t preferred) const;

  TDeviceImages& images_;
};

}  // namespace kes::services
