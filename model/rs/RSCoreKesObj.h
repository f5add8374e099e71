// RS-addressed objects with a state: the base of every model object that
// sits at an RS address on a line and has a state of its own (devices,
// outputs, loops, readers, cameras, video systems, the central panel). It
// keeps the current state with its change notifications, the element type,
// the port, the partitions that hold it, and sets, applies and requests
// states; it turns calls of its kind's command scripts into device frames
// and sends translated events to its device. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/base/Collections.h"
#include "model/base/CoreKesObj.h"
#include "platform/DateTime.h"

namespace kes::model {

class TPortRsObj;
class IOwnerMainClass;
class TOutsidePeer;

// The main window's services as the core object hands them on; nil without
// a core object or without an owner.
IOwnerMainClass* CoreOwner();

// Publishes a value to the OPC bridge ("OPCUpdateItem": item name, kind,
// value; the value as an integer for kinds 1 and 2, as its text for kind 3),
// only while the core's OPC switch is on. Asynchronous: nothing waits for or
// looks at the answer.
void SendOpcUpdateItem(const std::string& item, int32_t value, int32_t kind);
// The same with a text value, sent as a string whatever the kind.
void SendOpcUpdateItem(const std::string& item, const std::string& text, int32_t kind);
// The peer the OPC calls go to; nil: one is made on the next call for the
// host of GetOpcServerIP and the port of GetOpcBridgePort (and made again
// when either changes). Tests install a peer on an ephemeral port.
void SetOpcPeer(std::unique_ptr<TOutsidePeer> peer);
TOutsidePeer* OpcPeer();
// The peer while the core's OPC switch is on (made as above); nil while it
// is off or without a core object.
TOutsidePeer* ActiveOpcPeer();

// One call of a command script, as the script member builds it.
struct TCommandRequest {
  // Arguments a command script takes.
  static constexpr int kMaxArguments = 8;
  // Text kept of an argument, and bytes of a string argument sent.
  static constexpr std::size_t kMaxArgumentText = 50;
  static constexpr std::size_t kMaxArgumentBytes = 31;
  struct TArgument {
    std::string Text;    // a number's decimal text, or the string
    std::string Bytes;   // a string's bytes (at most kMaxArgumentBytes)
    int64_t Number = 0;  // a number: sent as its low byte
    bool IsString = false;
  };
  std::string Name;
  std::vector<TArgument> Arguments;
};

// One command read from the document.
struct TCommandRecord {
  struct TArgument {
    std::string Text;
    uint8_t Type = 0;
    uint8_t Byte = 0;
    uint16_t Word = 0;
    std::string Bytes;  // types 1, 10 and 16
  };
  std::string SectionTag, ElementTag;
  int32_t ObjectType = 0;
  std::string Category = "command_script";
  std::string CommandTag = "command";
  std::string Name;
  std::string CommandBytes;  // the RS command, then fixed data bytes
  bool ValueRead = false;
  std::string ParametersTag = "parameters";
  int32_t Count = 0;
  std::array<TArgument, TCommandRequest::kMaxArguments> Arguments;
};

class TRSCoreKesObj : public TCoreKesObj {
 public:
  using TOnStateChange =
      std::function<void(TRSCoreKesObj* Object, int32_t ID, uint64_t Address, int32_t State)>;

  // The state a new object, and a lost one, takes.
  static constexpr int32_t kStateNone = 250;
  // The state while a request is pending.
  static constexpr int32_t kStateRequested = 251;
  // A full-state entry that asks for the state again.
  static constexpr int32_t kStateAskAgain = 188;
  // Raised to scripts on every state change.
  static constexpr int32_t kStateChangeEvent = 440;
  // Internal command ids of the state requests and of the repeated
  // counter packet.
  static constexpr int32_t kDirectRequestId = 1185;
  static constexpr int32_t kConsoleRequestId = 1254;
  static constexpr int32_t kRepeatedPacketId = 1174;
  // Command kinds whose counter byte the object keeps.
  static constexpr uint8_t kCountedCommand = 0x31;
  static constexpr uint8_t kSequenceCommand = 0x31;
  static constexpr uint8_t kTaggedEventCommand = 0x49;
  static constexpr uint8_t kTextCommand = 43;
  static constexpr uint8_t kTextSubcommand = 12;

  // The kind's type code; state 250, element type -1, Number 0. Call
  // LoadCommandScripts once the object is complete (AfterConstruction).
  explicit TRSCoreKesObj(int32_t type);
  ~TRSCoreKesObj() override;

  // The kind's command-script names: the English tags, else the Russian
  // type names; kept per kind.
  void AfterConstruction() { LoadCommandScripts(); }
  void LoadCommandScripts();

  void SetElementType(int32_t code);
  int32_t ElementTypeCode() const override { return ElementType; }
  bool IsRSAddressed() const override { return true; }
  bool FindableByAddress() const override { return true; }
  // The port class is complete where the configuration load calls this.
  template <class P>
  void SetPort(P* port) {
    Port = port;
    portObject_ = port;
  }
  // The device the element belongs to (a device itself); nil for cameras
  // and video systems. Not owned.
  virtual TRSCoreKesObj* GetParentDevice() const { return parentDevice_; }
  void SetParentDevice(TRSCoreKesObj* device) { parentDevice_ = device; }
  // Whether the object is a device (it reports events as itself).
  virtual bool IsDevice() const { return ObjectType() == 4; }
  uint8_t GetElementNumber() const { return AddressElement(RSAddress); }
  // " port.panel.device.element".
  std::string GetPortAddressText() const;

  void SetState(int32_t state);
  void ApplyState(int32_t state, bool checkAge, TDateTime time, int32_t employeeID);
  bool QueryState();
  bool RequestState(bool force);
  // The packet: command byte and data bytes. The transaction number, -1
  // when nothing was queued.
  int32_t SendControlPacket(const std::string& packet, int32_t id);

  // Command scripts.
  virtual void ExecuteCommandScript(const TCommandRequest& request);
  bool ReadCommandScript(TCommandRecord& record) const;
  // Frames above TFrame::kMaxLength bytes are refused: false, nothing queued.
  bool SendScriptCommand(uint8_t command, std::string data);
  static void PrepareTextCommand(uint8_t command, std::string& data);

  // A translated event to the object's device: a sequence frame (not for a
  // device of type 8 above version 200) and a tagged event frame.
  void TransmitEvent(TRSCoreKesObj* source, TEvent* event, TCoreKesObj* subject, TDateTime time,
                     TCoreKesObj* holder, TAbstractRSObj* identity);
  static int32_t MapTranslatedEventCode(int32_t code);

  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      const script::TEvRunningScript& Event,
                      script::TCoreProcRetValueList& Results) override;

  int32_t ElementType = -1;
  bool StateKnown = false;
  TPortRsObj* Port = nullptr;  // not owned
  TOnStateChange OnStateChange;
  TOnStateChange OnFullStateChange;
  int32_t State = kStateNone;
  uint8_t PacketCounter = 0;
  bool StateReceived = false;
  TCollectOwnerRSObject Partitions;

 protected:
  // The loop's own request; loops override it. False here.
  virtual bool RequestLoopState(bool /*force*/) { return false; }
  // The output request needs the device's query lists: the devices issue
  // completes it. False (nothing sent) here.
  virtual bool RequestOutputState(IRSLine& /*line*/) { return false; }
  // The component of the zone at `element`, told the device's MasterID
  // before a command 19; the devices issue completes it.
  virtual void PrepareZoneCommand(uint8_t /*element*/) {}
  // After a state of 46, 47, 215 or 222 a device hands it to its zones'
  // components; the devices issue completes it.
  virtual void ApplyStateToZones(int32_t /*state*/) {}
  // A reader's doors take 250 and 251; the devices issue completes it.
  virtual void ApplyStateToDoors(int32_t /*state*/) {}
  // Every partition of the object recomputes its state after the object
  // took `state`; a non-zero employee becomes each partition's MasterID.
  void UpdatePartitions(bool checkAge, int32_t state, TDateTime time, int32_t employeeID);

 private:
  // Event 440's event object: the object, its device, first partition,
  // key and employee.
  std::unique_ptr<TScriptEvent> MakeStateEvent();
  TRSCoreKesObj* parentDevice_ = nullptr;
  TAbstractRSObj* portObject_ = nullptr;  // Port, as the scripts see it
};

}  // namespace kes::model
