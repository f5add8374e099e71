// Keys (kind 6): one identifier of an employee (a touch-memory key or card,
// or a PIN) with its codes, configuration word, validity period, access
// level and owner; the access decision for a key at a reader, the pending
// pass of a pass that waits for confirmation, and the synchronisation of
// the key with the controllers' key memories.
//
// The model's key view holds the fields the device code needs: Code is the
// key's device form (DeviceCode), CodeText, CodeText2 the reversed text
// (CodeTextReversed), Status the stale mark (Stale), and the owner and
// access level references. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/Rights.h"
#include "devconf/ValuesList.h"
#include "model/base/AccessObjects.h"
#include "model/base/Collections.h"
#include "model/base/ObjectHandle.h"
#include "model/devices/CollectItems.h"
#include "model/devices/RequestRecord.h"

namespace kes::devconf {
class TKeyCodeTM;
}  // namespace kes::devconf

namespace kes::model {
class TCorrespondenceList;
class TRSDevice;
}  // namespace kes::model

namespace kes::access {

class TGroupAccess;
class TReaders;
class TTimeWindow;

using TMarkCode = std::vector<uint8_t>;

// Results of the access decision: 0 granted, else an OR of these.
inline constexpr int32_t kAccessBlocked = 0x01;
inline constexpr int32_t kAccessNoRights = 0x02;
inline constexpr int32_t kAccessRepeatedPass = 0x04;
inline constexpr int32_t kAccessOutsideTimeWindow = 0x08;
inline constexpr int32_t kAccessOutsideValidity = 0x10;

// A pass that waits for confirmation: the key view's record, all zero
// (Stage 0) when none. The key observes Target, Reader and both linked
// keys: set them only through TMark::SetPendingTarget, SetPendingReader and
// SetLinkedKey, and end the record with TMark::ClearPendingPass, so that an
// object dying during the wait is dropped from the record instead of being
// left dangling.
using TPendingPass = model::TPendingPass;

class TMark : public model::TMark {
 public:
  // Code types: 2 a PIN, 3 and 4 touch-memory keys.
  static constexpr int32_t kPinType = 2;
  static constexpr int32_t kTouchType = 3;
  static constexpr int32_t kTouchType2 = 4;
  // A PIN's device form holds at most six digit pairs (bytes 1..6).
  static constexpr size_t kPinPairs = 6;

  // Called with a change code (7 access level, 20 owner) and the ID a
  // client sent.
  using TOnChange = std::function<void(TMark* Key, int32_t Code, int32_t Value)>;
  // Writes an access level (7) or a time window (22) into the device;
  // answers the device's row for it, -1 when it cannot.
  using TOnWriteObject = std::function<int32_t(model::TRSDevice* Device, int32_t ObjectID,
                                               int32_t Code, int32_t Value1, int32_t Value2)>;
  using TOnBuildDeviceList = std::function<void(TMark* Key)>;
  using TOnDestroy = std::function<void(TMark* Key)>;
  // A comment for the client on an operation at a device.
  using TOnSyncComment = std::function<void(model::TRSDevice* Device, const std::string& Text,
                                            int32_t KeyID, const std::string& Operation,
                                            int32_t Kind, int32_t Value1, int32_t Value2)>;
  using TOnWriteComplete =
      std::function<void(model::TRSDevice* Device, int32_t Result, uint64_t Tag)>;

  TMark();
  ~TMark() override;

  void ObservedDestroyed(script::TAbstractRSObj* Object) override;
  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;

  // The setters of a client's key struct: "Rpc" + ID, Config, GroupID,
  // Start, Finish, Owner, Code, CodeP, GType, CodePAdd.
  const model::TRpcSetterTable& RpcSetters() const override;
  // Items that are not integers give 0 bytes; one outside 0..255 raises
  // ERangeError and leaves the code as it was.
  void RpcCode(const rpc::TRpcArray& items);
  // The code as a stored text, decoded by CodeType (2, 3 and 4; other types
  // change nothing).
  void RpcCodeP(const std::string& stored);
  void RpcCodePAdd(const std::string& stored);
  // Traced (without any code), then handed to OnChange with 7 and 20.
  void RpcGroupID(int32_t levelID);
  void RpcOwner(int32_t employeeID);

  // Bookkeeping.
  void SetAccessLevel(TGroupAccess* level);
  TGroupAccess* AccessLevel() const;
  // The key has no level from here on (SetAccessLevel keeps the level for nil).
  void ClearAccessLevel() { SetLevelReference(nullptr); }
  void SetOwner(model::TKesPersonal* employee) override;
  void SetConfig(int32_t config) { Config = config; }
  void SetValidFrom(TDateTime start) { Start = start; }
  void SetValidTo(TDateTime finish) { Finish = finish; }
  void SetKeyType(int32_t code);
  void SetOnChange(TOnChange handler) { OnChange = std::move(handler); }
  void SetWriteObjectHandler(TOnWriteObject handler) { OnWriteObject = std::move(handler); }
  void SetCode(const TMarkCode& bytes) override;
  void SetCodeBytes(const TMarkCode& bytes);
  static void PinCharsToDigits(int32_t type, TMarkCode& bytes);
  void SetRSCommandCount(int32_t count) { RSCommandCount = count < 0 ? 0 : count; }

  // Queries.
  std::string GetKeyTypeName() const;
  int32_t GetDoorCommand() const;
  // The key's type in the devices: bits 17..20 of Config.
  int32_t GetDeviceKeyType() const;
  bool GetConfigBit16() const;
  bool IsBoundTo(const model::TCoreKesObj* object) const;
  bool IsTransaction() const { return RSCommandCount != 0; }
  model::TCollectItems* PendingWrites() const override { return SyncItems.get(); }
  std::string GetCodeString() const override;
  std::string GetRawCodeString() const override;
  void CopyCodeTo(TMarkCode& bytes) const;
  bool MatchesCode(const std::vector<uint8_t>& code) const override;
  static TMarkCode PinToKeyCode(const TMarkCode& digits);
  static TMarkCode MakeDeviceCode(int32_t type, const std::string& digits);
  static TMarkCode UnpackPinBCD(const TMarkCode& code);
  // The names of a per-device list; "Address" (the device's RS address)
  // finds the list.
  static constexpr const char* kStatusAddress = "Address";
  static constexpr const char* kStatusMode = "Mode";
  static constexpr const char* kStatusKeyInDevice = "KeyInDevice";
  static constexpr const char* kStatusBlocked = "Blocked";
  static constexpr const char* kStatusKeyType = "KeyType";
  static constexpr const char* kStatusNotActive = "NotActive";
  static constexpr const char* kStatusDeviceStatus = "DeviceStatus";
  static constexpr const char* kStatusDevice = "Device";
  // The device's list, made with the defaults when missing; it remembers
  // the device.
  devconf::TValuesList* GetDeviceStatus(const model::TRSDevice* device);
  int32_t FindOrAddDeviceStatus(uint64_t address);
  int32_t AddDeviceStatus(uint64_t address);
  bool IsInSyncOnAllDevices() const;
  // The device of per-device list `index`, kept as a handle: a device
  // freed since (a configuration load frees them while keys live on)
  // reads as nil.
  void SetStatusDevice(int32_t index, const model::TRSDevice* device);
  model::TRSDevice* StatusDevice(int32_t index) const;

  // The access decision at the reader for the request; the granted door and
  // partition rights and the flags of every door right of the level.
  int32_t CheckAccess(TReaders* reader, int32_t request, TArrAutAccessPoint& doors,
                      TArrAuthoritiesObj& partitions, int32_t& rightsFlags);

  // The pending pass's references, each followed: whichever of them dies is
  // cleared from the record (a wait left without reader or target ends at
  // its next tick). `which` is 1 or 2; a key never links itself.
  void SetPendingTarget(model::TCoreKesObj* target);
  void SetPendingReader(TReaders* reader);
  void SetLinkedKey(int which, model::TMark* key) override;
  // Leaves the observer lists of the record's objects and zeroes it.
  void ClearPendingPass();

  // Passes that wait for confirmation.
  bool BeginPassConfirmation(const TAccessPointRight& right, TReaders* reader, int32_t context,
                             uint8_t& awaiting);
  bool BeginPassConfirmationStage2(const TAuthoritiesObj& right, TReaders* reader, int32_t value,
                                   int32_t context, uint8_t& awaiting);
  void ResetPassConfirmation() override;
  bool IsConfirmedBy(const TMark* other) const;
  // The data of notice 23 for a pending partition action; empty otherwise.
  std::string BuildPassPacket(uint8_t a, uint8_t b, TReaders* reader) const;

  // The key view's operations, over the ones above.
  int32_t KeyConfig() const override { return Config; }
  int32_t CheckAccess(model::TReaderView* reader, int32_t request, int32_t& rightsFlags,
                      model::TArrAuthoritiesObj& partitions,
                      model::TArrAutAccessPoint& doors) override;
  bool BeginPassConfirmation(const model::TAccessPointRight& right, model::TReaderView* reader,
                             uint8_t& awaiting, uint8_t extra) override;
  bool BeginPassConfirmationStage2(const model::TAuthoritiesObj& right, model::TReaderView* reader,
                                   uint8_t& awaiting, uint8_t extra, int32_t mode) override;
  bool UpdatePassWait(int32_t ticks) override;
  void PassWaitTick() override;
  bool IsConfirmedBy(const model::TMark* other) const override;
  std::string BuildPassPacket(model::TReaderView* reader) const override;

  // Synchronisation with the controllers. The comparison rebuilds the
  // per-device lists ("DeviceStatus" bits: 0 nothing differs, 1 not
  // readable, 2 held but should not be, 3 missing, 6 door window, 7 access
  // group, 8 dates, 9 key type, 10 blocking, 11 loops or control window,
  // 12 door right, 13 additional code); an error at one controller ends it.
  void CompareWithDevices();
  // Writes or deletes the key where the lists say so; a controller's error
  // goes to `comment` and the others go on. True when a request was sent.
  bool SynchronizeKey(TOnSyncComment comment, TOnWriteComplete completion, TOnWriteComplete spare,
                      int32_t value1, int32_t value2);
  // The two operation values travel in the requests: the first as the
  // request tag (the client request's ID), the second as the caller flag.
  // The last request sent, nil when none; the device is in SyncItems only
  // while a request to it is outstanding.
  model::TRequestRecord* WriteToDevice(model::TRSDevice* device, int32_t listIndex, int32_t value1,
                                       int32_t value2);
  // The device's row for the window, written into the device when missing.
  int32_t EnsureTimeWindowInDevice(model::TRSDevice* device, TTimeWindow* window);
  model::TRequestRecord* RewriteInDevice(int32_t listIndex, TOnWriteComplete completion,
                                         int32_t value1, int32_t value2);

  std::unique_ptr<devconf::TValuesLists> DeviceStatusLists;
  TMarkCode RawCode;
  int32_t Config = 0;
  int32_t CodeType = -1;
  std::unique_ptr<model::TCollectOwnerRSObject> BoundObjects;
  TDateTime Start = 0;
  TDateTime Finish = 0;
  TOnDestroy OnDestroy;
  TOnWriteObject OnWriteObject;
  TOnBuildDeviceList OnBuildDeviceList;
  TOnChange OnChange;
  int32_t RSCommandCount = 0;
  std::unique_ptr<model::TCollectItems> SyncItems;

 private:
  // What a right asks to be confirmed by.
  struct TConfirmation {
    int32_t ConfirmID = 0;
    int32_t ConfirmID2 = 0;
    int32_t Flags = 0;
  };
  // Fills the pending pass when the right asks for a confirmation.
  bool StartPassWait(uint8_t stage, const TConfirmation& right, model::TCoreKesObj* target,
                     int32_t direction, TReaders* reader, uint8_t& awaiting);

  // Synchronisation helpers (MarkSync.cpp).
  int32_t CompareWithDevice(model::TRSDevice& device, const TDeviceRights& rights, bool blocked,
                            bool stored, int32_t keyType, devconf::TValuesList& status);
  void CheckWritable(model::TRSDevice* device, const char* noConfiguration) const;
  bool WriteOutstanding(model::TRSDevice& device, int32_t value1) const;
  std::shared_ptr<model::TRequestRecord> SendKeyRecord(model::TRSDevice& device,
                                                       const devconf::TKeyCodeTM& record,
                                                       uint8_t kind,
                                                       model::TRequestRecord::TOnAnswer completion,
                                                       int32_t value1, int32_t value2);
  // The "not stored" texts with the object's name in quotes; `hidden`
  // replaces the key's code (the main window's log never shows it).
  std::string NotStoredText(model::TRSDevice& device, const char* what, const std::string& name,
                            bool hidden) const;
  int32_t EnsureRow(model::TRSDevice* device, model::TCorrespondenceList* list,
                    model::TCoreKesObj* object, int32_t code, const std::string& notStored,
                    const std::string& cannotWrite, int32_t value1, int32_t value2);

  std::vector<model::TObjectHandle> statusDevices_;
  // The operation values of the write in progress, for the window writes.
  int32_t currentValue1_ = 0;
  int32_t currentValue2_ = 0;
  // Guards of the walks over linked keys (which may name each other): the
  // wait update and the reset.
  bool updatingWait_ = false;
  bool resetting_ = false;
};

// Main-timer ticks a pass waits for its confirmation, for every key of the
// process; the controllers are told it in eighths of a second.
int32_t PassConfirmationWait();
void SetPassConfirmationWait(int32_t ticks);

// The position of a granted record with that pair; -1 when none.
int FindGrantedAccessPointRight(int32_t doorID, int32_t direction, const TArrAutAccessPoint& list);
int FindGrantedPartitionRight(int32_t objectID, int32_t value, const TArrAuthoritiesObj& list);

}  // namespace kes::access
