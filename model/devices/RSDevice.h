// Device objects: one per device on an RS-485 line. A device owns its zones
// and their components (loops, readers, outputs), knows the devices behind
// it, the partitions and groups of partitions it serves, the addresses it is
// found under and, when it is reached through a central panel, a
// central-panel object in front of it. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/base/AccessObjects.h"
#include "model/base/Collections.h"
#include "model/base/ElementItems.h"
#include "model/devices/Components.h"
#include "model/devices/CorrespondenceList.h"
#include "model/devices/DeviceAddress.h"
#include "model/devices/RSAction.h"
#include "model/devices/RequestRecord.h"
#include "model/devices/Zones.h"
#include "model/rs/RSCoreKesObj.h"

namespace kes::devconf {
class TDeviceConf;
class TKeysTouchMemory;
}  // namespace kes::devconf

namespace kes::model {

class TPKURSDevice;
class TOwnerViews;
struct TDeviceEventContext;
struct TPanelAnswer;

// The base of device objects: the addresses the device is known under.
class TObjRsDevices : public TRSCoreKesObj {
 public:
  explicit TObjRsDevices(int32_t type) : TRSCoreKesObj(type) {}

  bool HasAddress(uint64_t address) const { return AddressListHas(Addresses, address); }
  void SetFreeOnConfiguration(bool on) { FreeOnConfiguration = on; }
  void SetCloneZones(bool on) { CloneZones = on; }
  void SetOwnAddressByte(uint8_t value) { OwnAddress = value; }
  // Rebuilds the address list and the own address byte.
  void OnAddressChanged(uint64_t address) override;

  TCollectAddress Addresses;
  uint8_t OwnAddress = 0;
  bool FreeOnConfiguration = false;
  bool CloneZones = false;
};

class TRSDevice : public TObjRsDevices {
 public:
  // The state of a device without a connection, its state at creation.
  static constexpr int32_t kNoConnection = 250;
  // The name of a device whose type and version have no row.
  static std::string UnknownTypeName();

  using TOnTypeVersion =
      std::function<void(TRSDevice* Device, int32_t ID, int32_t Type, uint64_t Address)>;
  using TOnDeviceNotify = std::function<void(TRSDevice* Device)>;
  using TOnKeyListComplete = std::function<void(TRSDevice* Device, int32_t Value, uint64_t Tag)>;
  // Whether the handler took the measurement answer. The record is shared:
  // a handler that answers later keeps it.
  using TOnMeasureAnswer =
      std::function<bool(TRSDevice* Device, const std::string& Answer, const TRequestPtr& Request)>;
  using TOnProgress = std::function<void(TRSDevice* Device, int32_t Percent, uint64_t Tag)>;
  // Copied into every configuration and key request as its OnAnswer.
  using TOnConfigAnswer = TRequestRecord::TOnAnswer;
  using TOnRequestNumber = std::function<int32_t(uint64_t Tag)>;
  using TOnMessage = std::function<void(TRSDevice* Device, const std::string& Text, uint64_t Tag,
                                        int32_t Kind, const std::string& Operation, int32_t ID)>;
  using TOnRawAnswer = std::function<void(TRequestRecord* Request, int32_t Value,
                                          const std::string& Answer, TRSDevice* Device)>;

  // Type -1 and version 0 (which builds the components once), state 250;
  // the three event handlers bound to the device's own.
  TRSDevice();
  ~TRSDevice() override;

  int32_t DeviceTypeCode() const override { return DevType; }
  int32_t DeviceVersion() const override { return Version; }

  // The device and its partitions.
  void ObservedDestroyed(TAbstractRSObj* Object) override;
  // The central-panel rules, then the address list.
  void OnAddressChanged(uint64_t address) override;
  // The inherited members, then "ШЛЕЙФЫ", "ВЫХОДЫ", "СЧИТЫВАТЕЛИ",
  // "ПРИБОРЫ" (the live views), "ТИП", "ВЕРСИЯ",
  // and the voice announcement: "АктивироватьВоспроизведение" (t1, t2, n;
  // no result with fewer arguments), "ВклРечевогоОповещение",
  // "ДеактивироватьВоспроизведение".
  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;

  std::string GetVersionText() const { return VersionText(Version); }

  // The device, every component (the new address plus its element byte)
  // and every sub-device (its own address with A's panel byte), then the
  // component arrays.
  void SetAddressTree(uint64_t address);

  // Sub-devices: the device itself, one of another panel byte, one already
  // listed and one that has this device in its own sub-device tree are
  // refused; a listed one is observed.
  void AddSubDevice(TRSDevice* device);
  void RemoveSubDevice(TRSDevice* device);
  void RemoveAllSubDevices();
  int IndexOfSubDevice(const TRSDevice* device) const;
  int IndexOfSubDeviceByte(uint8_t device) const;
  TRSDevice* GetSubDevice(int position) const;
  int SubDeviceCount() const { return static_cast<int>(subDevices_.size()); }
  // Whether the device is reached through this one, at any depth.
  bool HasInSubDeviceTree(const TRSDevice* device) const;

  // The partitions the device serves; each is observed and told.
  void AddPartition(TPartitionView* partition);
  void RemovePartition(TPartitionView* partition);
  int IndexOfPartition(const TPartitionView* partition) const;
  int IndexOfPartitionNumber(uint16_t number) const;
  TPartitionView* GetPartition(int position) const;
  int PartitionCount() const { return static_cast<int>(partitions_.size()); }
  // Every group of the collection takes the device.
  void SetPartitionGroups(script::TCoreCollection* groups);

  void SetRpcStatusDevice(bool on) { RpcStatus = on; }
  // The device reported the opening (28) or the pass (32) of the key at
  // the reader: the other keys whose door pass waits at the reader follow
  // it, each as an access report of its own.
  virtual void OnAccessGranted(TMark* key, TCoreKesObj* reader);
  virtual void OnPassDone(TMark* key, TCoreKesObj* reader);
  void KeyRightsChanged(TCoreKesObj* /*key*/) {}
  // Before the configuration is loaded again: renames, translations,
  // element types, subscriptions and the request context of the device and
  // of every component.
  void ClearEventBindings();
  // Kind 6 drops the keys, kind 20 the employees.
  void ClearOwnerCollection(int32_t kind);

  // Components. The same type code again does nothing unless a different
  // version was stored in between.
  void SetDeviceType(int32_t type);
  void SetVersion(int32_t version);
  void BuildComponentsFromType();
  // A configured zone; false when the number is taken or the kind unknown.
  bool AddZone(int32_t kind, int32_t number, uint64_t address);
  void CountComponents(int32_t& loops, int32_t& readers, int32_t& outputs) const;
  void UpdateComponentCounts();
  void RecountComponents();
  void RebuildComponentArrays();
  // The index taken as a byte; nil past the array.
  TRSShl* GetLoop(int32_t index) const;
  TRSComponentDevice* GetReader(int32_t index) const;
  TRSOutKey* GetOutput(int32_t index) const;
  int IndexOfLoopNumber(uint8_t number) const;
  int IndexOfReaderNumber(uint8_t number) const;
  TRSComponentDevice* GetZoneComponent(int32_t kind, uint64_t address) const;
  // A voice alarm unit (type 20) reports loop numbers past its loops: such
  // a number becomes 0 in the message (length-prefixed) or, failing that,
  // in the second message record.
  void NormalizeLoopNumber(std::string& message, std::string* second) const;
  int32_t GetMaxLoopCode() const;

  // Command sending. Every sender reaches the line of the device address's
  // port through the manager link; without link, line or (where one is
  // needed) central-panel object nothing is sent. A packet is at most
  // TFrame::kMaxLength bytes: a longer one is refused, never cut.
  using TCommandBytes = std::vector<uint8_t>;
  // Queues the packet under the internal id as the id's routing asks; the
  // index of the pending action left for a packet id other than -1 and 0,
  // else -1.
  int32_t SendCommand(int32_t id, const std::string& packet, TCallerValue value = {},
                      TCallerValue tag = {});
  using TRSCoreKesObj::SendControlPacket;
  // Under 1174 on a direct line, 1248 through a panel, with a pending
  // action; its index, -1.
  int32_t SendControlPacket(const std::string& packet, TCallerValue requester, TCallerValue tag);
  // Protocol command 19, 21, 23, 35 or 43 to the element at `address`, in
  // the form the device's position asks; the record holds the bytes after
  // the command (43: notice kind, parameter, data). True once the line took
  // the packet.
  bool SendProtocolCommand(uint8_t command, const TCommandBytes* record, uint64_t address,
                           const TCommandBytes* data, bool broadcast);
  // A raw packet of at least 3 bytes in direct form, queued as 1148 (or
  // 1248 in console form on a console line) with the request record and
  // the tag value; true once queued.
  bool SendPacket(const std::string& packet, TRequestPtr request, TCallerValue tag);
  // The record's request number from OnRequestNumber for the tag first.
  bool SendRequestPacket(const std::string& packet, TRequestPtr request, uint64_t tag);
  // A direct packet of 5 bytes or more to the console form (its second and
  // third bytes dropped); shorter ones stay.
  static void RemovePacketBytes(std::string& packet);
  // An answer frame (its n bytes) as a packet: first byte, n - 1, the
  // bytes between without the last two, 255. Empty below 6 bytes.
  static std::string AnswerToPacket(const TFrame& answer);
  // The state of every loop with that element number (every loop for 0):
  // through the loop's own request, or queued as 1125/1255 with the loop
  // as caller tag. The result of the last request; -1 when none.
  int32_t QueryLoopStates(uint8_t element, bool throughLoop);
  bool SendResetCommand(TRSCoreKesObj* component, uint8_t value);
  // Of an extinguishing controller (type 14): 0 automation on, 1 off,
  // 2 start, 3 reset; `component` takes the loop concerned.
  bool SendAutomationCommand(int32_t command, TRSCoreKesObj*& component);
  // Asks for the last key read at the device's reader (1149, or 1249 in
  // console form through a panel), the device as caller tag; the pending
  // action's index, -1.
  int32_t SendReadKeyRequest();
  // The text tells why no key can be read (no such reader, no line, the
  // port closed) or that the request went out; true once queued.
  bool ReadKeyFromDevice(int32_t reader, std::string& text);
  // The operations callers reach by name (compared without regard to
  // case); nil for any other name.
  using TNamedOperation = bool (TRSDevice::*)(int32_t, std::string&);
  static TNamedOperation FindOperation(std::string_view name);
  // The voltages of a power supply (type 33): five requests, a sixth from
  // version 102. True when every one was queued.
  bool QueryVoltages(uint64_t tag);
  // The measured value of a loop; the item name goes with the request for
  // the answer to be published under. True once queued.
  bool RequestLoopValue(uint8_t element, const std::string& item, uint64_t tag);
  // "starttestcapacity" (with the 24-bit value), "stoptestcapacity",
  // "querytime" or "querycapacity", in any case; any other name sends
  // nothing. True once queued.
  bool ExecuteCapacityCommand(std::string_view name, uint32_t value, uint64_t tag);
  // Voice announcement of a voice alarm unit (types 20 and 30) through its
  // first output's relay control; false for any other device and one
  // without outputs. Times in whole seconds go out in eighths: a time
  // whose eighths do not fit 16 bits, or a number outside a byte, is
  // refused.
  bool ActivatePlayback(int64_t t1, int64_t t2, int64_t n);
  bool DeactivatePlayback();
  bool SwitchOnAnnouncement();
  // Notices (protocol command 43) tell devices what they cannot know
  // themselves: decisions, partition states, rights.
  struct TNoticeCommand {
    uint8_t Kind = 0;
    TCommandBytes Data;
  };
  // The state code as the devices know it: the position of its first
  // entry in the devices' state table, kUnknownStateCode when absent.
  static constexpr uint8_t kUnknownStateCode = 127;
  static uint8_t MapStateCode(int32_t state);
  // Type 4 below version 200.
  bool IsOldAccessController() const;
  // Kind, the object's element byte (0 without object) and the data as
  // protocol command 43 to the device's address; false without link.
  bool SendNoticeMessage(uint8_t kind, const TCoreKesObj* object, const TCommandBytes* data);
  // A raw notice packet: to this device (a central panel on a console
  // line at 128), or shared (address 0) through every polled port of the
  // installation. Nothing without link or data, nor to a device without
  // connection unless forced. The result of the last packet sent.
  bool SendNoticeCommand(uint8_t command, const TNoticeCommand& notice, bool force, bool shared);
  // The partition's state as the device shows it; `source` is the object
  // that changed it (a loop, partition or group; nil allowed).
  void SendPartitionNotice(TPartitionView* partition, TCoreKesObj* source);
  // The state and full-state list of a partition or group (kind 16) to
  // this device or, shared, to every panel.
  void TranslatePartitionState(TPartitionView* object, bool shared, bool force);
  // A partition-state request at a reader (bytes: sub-kind, number low
  // and high, two request bytes, unused): translated at once, or a kind-13
  // notice in `notice` for the caller to send (sent here on type 10).
  // A request that carries a key empties the reader's granted partition
  // rights: the key's own decision replaces them. The partition or group
  // found; nil when none.
  TPartitionView* CollectPartitionState(const std::array<uint8_t, 6>& request, bool withKey,
                                        bool& handled, bool& complete, TNoticeCommand& notice,
                                        TReaderView* reader = nullptr);
  // What a reader serves, told to this device: the partitions and groups
  // linked to it with their states (kind 13 after a partition-state
  // request, else kind 17), the doors linked to it opened for its last key
  // (kind 14 on keypads with more than one door; else each door's command,
  // the access-granted and pass events fed back into the line after a
  // partition-state request, and kind 5), and kind 2 when nothing else was
  // sent. The employee, when given, becomes the owner of the reader's last
  // key.
  void SendReaderStates(TReaderView* reader, TKesPersonal* employee);
  // A synchronous exchange of the packet on the device's line; the answer,
  // empty without link or line or when the exchange failed.
  std::string SendAndWait(const std::string& packet);
  // A text shown on the device's display (kind 12, in code page 866).
  bool SendTextNotice(const std::string& text);
  // A non-empty text as SendTextNotice, else the byte (kind 11) unless it
  // is -1 (then nothing, false).
  bool SendTextOrByteNotice(const std::string& text, int32_t value);
  // Kind 8 for a disarmed partition, else 7, with its index (two bytes,
  // low first).
  bool SendPartitionNumberNotice(TPartitionView* partition);
  // Four letters of code page 866 that the devices show wrong become
  // Latin ones.
  static std::string LatinizeText(std::string text);

  // Presence. The line session's mode (1 or 2); a change while the device
  // holds 251 makes it lost first.
  void SetSessionMode(int32_t mode);
  void SetTransferMode(int32_t mode) { TransferMode = mode; }
  // The device's own state (1126, or 1251 behind a panel) and, on a direct
  // line unless told not to, its loops'; the SendCommand result, -1.
  int32_t QueryDeviceInfo(bool noLoopQuery);
  int32_t RequestDeviceInfo() { return QueryDeviceInfo(false); }
  // The states of the readers, loops and outputs after (re)connection: each
  // its own request, or, where the loop query list holds the group query,
  // batches of the element numbers of those in partitions.
  void QueryZoneStates();
  void RequestZoneStates() { QueryZoneStates(); }
  // The line session found the device at `address`, lost it, heard another
  // device at its device byte; the gateway reports it present.
  void HandleNewDevice(int32_t type, int32_t version, uint64_t address);
  // Each device (sub-devices at any depth) is handled once per call.
  void HandleLostDevice();
  void HandleFalseDevice(uint8_t device);
  void SetOnline();

  // A device event, a frame from the line or a console record, into the
  // model; form -1 follows the work mode of the line (and only then is the
  // address byte checked). False when the message was dropped.
  bool ProcessEvent(const TFrame& frame, const lines::TConsoleEvent* record, int32_t form,
                    bool delayed, TDateTime time);
  // The answer to a command queued under an internal id, found by its
  // packet id among the pending actions: the panel's record for the ids
  // 1224..1323 (else nil) and the answer text, empty when none came. The
  // requester is told and the pending action removed once the device's
  // line is known.
  void ProcessAnswer(int32_t packetID, int32_t commandID, const TPanelAnswer* record,
                     const std::string& text);

  // The answer to a raw packet (1148/1248): configuration cells and
  // blocks, key lists, key writes and deletes, measurements. `record` is
  // the panel's answer frame (nil on a direct line); the action is the
  // pending action the answer found, read here and not kept. Answers the
  // text the answer processing reports to the requester.
  std::string ProcessRawAnswer(const TRSActionRecord& action, const TFrame* record,
                               const std::string& text);
  // No answer came for the raw packet (`withConfiguration` set), or one
  // too short to read (clear): the key's pending write ends, the client
  // hears of a failed key write or read, and the third answer callback
  // runs with empty text.
  void ProcessMissingRawAnswer(const TRequestPtr& request, bool withConfiguration);
  // A key write that failed: the client hears of it under
  // "SynchronizeOneKey", and the key at the record's item in the key list
  // (when there is one) is taken as unchanged.
  void ReportKeyWriteFailure(const TRequestRecord& request);

  // Configuration and key-list transfers. Every request goes out through
  // SendRequestPacket with its request record; the answers come back
  // through ProcessRawAnswer. Without configuration object, key list,
  // description, line or port nothing is sent. A request the line refuses
  // ends the transfer there, and that request is taken as unanswered, so
  // the client hears of the failure once.
  //
  // Asks the device for its configuration version, then reads the memory
  // (type 0, the console itself: its version first, synchronously).
  void ReadConfiguration(uint8_t callerFlag, uint64_t tag);
  // The version answer: reads the memory for the version it names.
  void ConfigurationRequestAnswer(TRequestRecord* request, int32_t value, const std::string& answer,
                                  TRSDevice* device);
  // Reads the whole memory of version V (the device's own when it has one),
  // cell by cell or in blocks as the description says. A type above 255, a
  // version above 65535 or an address beyond 32 bits is a range error.
  // False when nothing, or not every request, was sent.
  bool StartReadConfiguration(int32_t version, int32_t extVersion, uint8_t callerFlag,
                              uint64_t tag);
  // Writes the changed cells, then resets the device. A failure on the way
  // goes to the monitor and to the client under "WriteConfiguration".
  // False when nothing went to the line: no configuration or no line, or
  // the line refused a request or the image failed (the client heard why).
  bool WriteConfiguration(uint64_t tag);
  // A reset a write queued that has not yet left the line (answered, not
  // answered, or dropped by the line). Until then the line must keep the
  // mode it was queued in, or the reset is lost.
  bool ResetQueued() const { return resetsQueued_ > 0; }
  // The whole memory was read: the correspondence lists (types 4, 16), the
  // configuration's parts, and the key list's change handler.
  void ReadConfigurationComplete();
  // The key list's change handler of types 16 and 4 from version 200.
  void KeyListChanged(devconf::TKeysTouchMemory& list);
  // Key-list reading: the size request, its answer, the count cells and the
  // keys one request each.
  bool ReadKeyList(uint64_t tag);
  void KeyListAnswer(const std::string& answer, uint64_t tag);
  bool StartReadKeyList(uint64_t tag);
  void KeyListSizeAnswer(int32_t value, uint64_t tag);
  void KeyListCountAnswer(int32_t value, uint64_t tag);
  bool RequestKeys(uint64_t tag);
  // Deletes every key in the device, then resets it; `completion` is the
  // third answer callback of the count-cell writes.
  bool DeleteKeys(TOnConfigAnswer completion, uint64_t tag);
  void SetOnConfigurationProgress(TOnProgress handler) { OnConfigProgress = std::move(handler); }
  void SetOnKeysProgress(TOnProgress handler) { OnKeyProgress = std::move(handler); }
  void DoConfigurationProgress(int32_t percent, uint64_t tag);
  void DoKeysProgress(int32_t percent, uint64_t tag);
  // The key reading ended: operation 2, then the key-list-complete handler.
  void KeyReadComplete(int32_t value, uint64_t tag);
  // The configuration's key-read progress and end go to DoKeysProgress and
  // KeyReadComplete.
  void BindKeyRead(devconf::TDeviceConf& configuration);
  // Lookups of the central panel conversion and of the access levels.
  bool AreOutputsConsecutive() const;
  int32_t GetLastFreeLoopNumber() const;
  // The reader whose partition links name the partition with that ID; -1.
  int IndexOfReaderWithLink(int32_t partitionID) const;

  // The configuration object (nil until a read made one) and the two
  // correspondence lists a configuration read of types 4 and 16 makes.
  devconf::TDeviceConf* Configuration() const { return configuration_.get(); }
  // Takes a configuration object (a cache loaded, a test); nil drops it.
  void SetConfiguration(std::unique_ptr<devconf::TDeviceConf> configuration);
  TCorrespondenceList* CorrespondenceList1() const { return correspondence1_.get(); }
  TCorrespondenceList* CorrespondenceList2() const { return correspondence2_.get(); }
  // "port.panel.device" of the device address.
  std::string DeviceAddressText() const;
  // A cache file in the DevConf folder: prefix, the ID, "_addr_", the
  // address as port.panel.device.element, the extension. The main window
  // reads at start-up what the device writes after each change, so both
  // take the name from here. Empty before the configuration load, when
  // nothing is written.
  std::string CacheFileName(std::string_view prefix, std::string_view extension) const;

  TRSCollectZone* Zones() const { return zones_.get(); }
  TPKURSDevice* CentralPanel() const { return centralPanel_.get(); }
  TRSActionTable& Actions() { return actions_; }
  // The live views of the loops, readers, outputs, sub-devices and
  // partitions.
  const TOwnerViews& Views() const { return *views_; }
  const std::vector<TRSShl*>& Loops() const { return loops_; }
  const std::vector<TRSComponentDevice*>& Readers() const { return readers_; }
  const std::vector<TRSOutKey*>& Outputs() const { return outputs_; }

  int32_t DevType = -1;
  TEventHandler OnDeviceEvent;
  int32_t LoopCount = 0, ReaderCount = 0, OutputCount = 0;
  int32_t Version = 0;
  TEventRecordHandler OnDeviceEventRecord;
  TOnTypeVersion OnTypeVersion;
  TOnDeviceNotify OnDeviceDestroy;
  uint64_t DeviceAddress = 0;
  bool TypeChanged = false;
  TCollCompatibleQuery LoopQuery, OutputQuery;
  TOnKeyListComplete OnKeyListComplete;
  TOnMeasureAnswer OnMeasureAnswer, OnCapacityAnswer;
  TOnProgress OnConfigProgress, OnKeyProgress;
  TAccessEventHandler OnAccessEvent;
  int32_t TransferMode = -1;                           // the line's mode saved over a transfer
  script::TCoreCollection* PartitionGroups = nullptr;  // not owned
  TOnConfigAnswer OnConfigAnswer;
  TOnRequestNumber OnRequestNumber;
  bool RpcStatus = false;
  int32_t SessionMode = -1;
  bool CapacityTest = false;
  TOnMessage OnMessage;
  TOnRawAnswer OnRawAnswer;
  // The last queued reset of a write has left the line.
  TOnDeviceNotify OnResetDone;
  // The model's collections the event processing looks objects up in, in
  // this order; set by the main window, not owned.
  TAddingObjCollection* AccessZones = nullptr;
  TRSObjectCollection* Collection2 = nullptr;
  TRSObjectCollection* Collection3 = nullptr;
  // Given at creation by the configuration load.
  std::string ContactIdName;
  int32_t IDDevice = 0;

 protected:
  // The components take the device's 46, 47, 215 and 222.
  void ApplyStateToZones(int32_t state) override;
  // The loop a zone command (19) is for takes the device's MasterID.
  void PrepareZoneCommand(uint8_t element) override;

 private:
  void SetAddressTree(uint64_t address, std::unordered_set<const TRSDevice*>& visited);
  // A queued reset of a write was answered, or will never be.
  void ResetLeft();
  void HandleLostDevice(std::unordered_set<const TRSDevice*>& visited);
  // The text of a presence event: the device's event message of that code.
  std::string PresenceText(int32_t event) const;
  void RaisePresenceEvent(int32_t event, const std::string& text);
  // Batched group state requests of the element numbers.
  void SendBatches(const std::vector<uint8_t>& elements, uint8_t kind, IRSLine& line);
  int IndexOfSubDeviceByPointer(const TRSDevice* device) const;
  bool HasInSubDeviceTree(const TRSDevice* device,
                          std::unordered_set<const TRSDevice*>& visited) const;
  // Fills a new component of a zone built or configured for the device.
  void AttachComponent(TRSComponentDevice& component, uint64_t address);
  // `count` new zones of the kind, element bytes 1, 2, ...
  void AppendZones(int32_t kind, int32_t count);

  // A reader initiative (message kind 14): the reader, its handler, then
  // the gateway's initiative call.
  void ProcessInitiative(const TFrame& frame, TDeviceEventContext& context);
  // One answer being worked on (DeviceAnswers.cpp).
  struct TAnswerWork;
  // A console record of a line worked through a central panel: an embedded
  // raw message, or an event of the panel or of a device behind it.
  bool ProcessConsoleRecord(const lines::TConsoleEvent* record, bool delayed, IRSLine& line);

  // The line of the device address's port; nil without link or line.
  IRSLine* DeviceLine() const;
  // The first output of a voice alarm unit; nil for other devices.
  TRSOutKey* VoiceOutput() const;
  // Queues under the id (route: nil for a direct packet) and leaves the
  // pending action; its index, -1.
  // The pending action of a packet the line numbered (ids below 1 leave
  // none); its index, -1.
  int32_t StoreAction(int32_t packetID, int32_t id, TCallerValue value, TCallerValue tag);
  // The answer stored by its reply code (cells, blocks, keys, key results).
  void StoreRawAnswer(const TRequestRecord& request, uint8_t reply, const std::string& text);
  void ProcessKeyWriteResult(const TRequestRecord& request, uint8_t reply, const std::string& text);
  void ProcessKeyDeleteResult(const TRequestRecord& request, const std::string& text);
  // The key with that ID in the device's key collection; nil for 0 or none.
  TMark* FindKeyByID(int32_t id) const;
  // The device leaves the key's list of pending writes; the trace of a key
  // write or delete answer.
  void EndPendingWrite(TMark* key);
  // The ".cnu" after a block was written or read; its failure goes to the
  // client under the operation.
  void WriteConfigurationCache(std::string_view failure, const std::string& operation,
                               uint64_t tag);
  // A request of a transfer; a refused one is taken as unanswered.
  bool SendTransferRequest(const std::string& packet, const TRequestPtr& request);
  // A new record of a transfer, its third callback the device's
  // configuration answer callback.
  TRequestPtr TransferRequest(int32_t item, int32_t count, uint8_t operation, uint64_t tag,
                              uint8_t callerFlag = 0) const;
  int32_t QueueWithAction(IRSLine& line, int32_t id, const TFrame& frame, const TRoute* route,
                          TCallerValue value, TCallerValue tag);

  std::unique_ptr<TRSCollectZone> zones_;
  std::vector<TRSShl*> loops_;
  std::vector<TRSComponentDevice*> readers_;
  std::vector<TRSOutKey*> outputs_;
  std::vector<TRSDevice*> subDevices_;  // observed
  std::unique_ptr<TPKURSDevice> centralPanel_;
  std::unique_ptr<devconf::TDeviceConf> configuration_;
  std::unique_ptr<TCorrespondenceList> correspondence1_, correspondence2_;
  std::vector<TPartitionView*> partitions_;  // observed
  TRSActionTable actions_;
  std::unique_ptr<TOwnerViews> views_;
  int32_t resetsQueued_ = 0;
};

// The central panel through which a device is reached.
class TPKURSDevice : public TRSCoreKesObj {
 public:
  // The address sign-extended to 64 bits.
  TPKURSDevice(int32_t address, IRSLines* manager);

  // A panel configuration command (1225 or 1226) through the console of
  // the line: refused (-1) without route, link, line, data, for a panel
  // byte outside 1..127 or one without a console record, and for any other
  // id. The transaction number.
  int32_t SendConfigCommand(int32_t id, const TRoute* route, uint64_t address,
                            const std::string& data);
};

}  // namespace kes::model
