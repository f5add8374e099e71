// Named objects: the base of every model object with a name, an index and,
// where it sits on a line, an RS address (port.panel.device.element, one
// byte each, the port highest). It owns the object's full-state list.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/base/LongStatus.h"
#include "model/base/OwnerRsObj.h"
#include "model/base/RSLines.h"
#include "model/params/ParamsDocument.h"
#include "platform/XmlDom.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::model {

// A command list sizes itself from the document: no list holds more names.
inline constexpr int32_t kMaxCommandNames = kMaxListEntries;

// Grows `names` by "counts" (the text `counts`) and fills entry j from the
// "name" of child j of `commands`, upper-cased, up to the last child.
// Not a number: EConvertError; negative: ERangeError; above
// kMaxCommandNames: capped with a ModelLog line naming `where`.
void ReadCommandNames(const platform::TXmlNode& commands, const std::string& counts,
                      std::string_view where, std::vector<std::string>& names);

// The members every script object answers ("ИД", "Тег", ...); true when
// one of them answered, for the classes that then try their own.
bool ExecuteBaseMembers(TAbstractRSObj& object, script::TASMCodeRunner* Caller,
                        std::string_view Name, script::TCoreProcArgList& Args,
                        script::TCoreProcRetValueList& Results,
                        const script::TEvRunningScript& Event);

// The command names of the first section `sectionTag` holding an element
// `elementTag` with "category_command" "command_script": from the "commands"
// of that element, else from the section's own. False (the list as it was)
// when any is missing; "counts" as ReadCommandNames reads it.
bool ReadKindCommandNames(std::string_view sectionTag, std::string_view elementTag,
                          std::vector<std::string>& names);

class TCoreKesObj;

// A struct member's value as SetFromRpc passes it on: integer, text,
// boolean, date-and-time, array.
struct TRpcDateTime {
  TDateTime Value = 0;
};
using TRpcSetterValue = std::variant<int32_t, std::string, bool, TRpcDateTime, rpc::PRpcArray>;

// The "Rpc" + member setters a class offers to SetFromRpc, its ancestors'
// reached through `parent`; names compared without regard to case.
class TRpcSetterTable {
 public:
  using TSetter = std::function<void(TCoreKesObj& object, const TRpcSetterValue& value)>;
  explicit TRpcSetterTable(const TRpcSetterTable* parent = nullptr) : parent_(parent) {}
  TRpcSetterTable& Add(std::string name, TSetter setter);
  // This class's setter first, then the ancestors'; nil when none.
  const TSetter* Find(std::string_view name) const;

 private:
  const TRpcSetterTable* parent_;
  std::vector<std::pair<std::string, TSetter>> setters_;
};

class TCoreKesObj : public TOwnerRsObj {
 public:
  // The gateway's event record: EVENT, ZONE, ADDRESS (2 words, low first),
  // RZD (low 16 bits) | NUMBERPERSONAL (high 16 bits), DATETIME (2 words).
  using TTranslateRecord = std::array<uint32_t, 7>;
  // Protocol command of a translated event.
  static constexpr uint8_t kTranslateCommand = 0x31;

  explicit TCoreKesObj(int32_t type);
  ~TCoreKesObj() override;

  void SetKey(int64_t key) { ConfigKey = key; }
  void SetName(std::string name) { Name = std::move(name); }
  // Also the index of the script object.
  void SetIndex(int32_t index);
  void SetSession(IRSLines* lines) { PortManager = lines; }
  int32_t GetMasterID() const { return MasterID; }
  int32_t GetCompID() const { return CompID; }

  // Stores the address; with a line manager the line mode follows the
  // panel byte (0: direct, 1; else 2); the element number keeps the first
  // non-zero element byte.
  void SetAddress(uint64_t address);
  virtual void OnAddressChanged(uint64_t /*address*/) {}
  // The line of the port byte, nil without a manager or such a port.
  IRSLine* GetSession() const;
  // Whether a lookup by RS address may answer the object: ports and
  // RS-addressed objects override it to answer true. The lookup refuses
  // every other object with EInvalidCast.
  virtual bool FindableByAddress() const { return false; }
  // "port.panel.device.element" in decimal.
  std::string GetAddressText() const;
  static std::string AddressText(uint64_t address);

  // The base members, then ScriptFunction, then ScriptProperty.
  void ExecuteScriptCommand(script::TASMCodeRunner* Caller, std::string_view Name,
                            script::TCoreProcArgList& Args, script::TCoreProcRetValueList& Results,
                            const script::TEvRunningScript& Event) override;
  // "ТИПЭЛЕМЕНТА", "ЕстьСостояние" (a 32-bit number), "ПолноеСостояние";
  // true when answered.
  virtual bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                              const script::TEvRunningScript& Event,
                              script::TCoreProcRetValueList& Results);
  // "НАЗВАНИЕ", "ИНДЕКС".
  virtual bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                              const script::TEvRunningScript& Event,
                              script::TCoreProcRetValueList& Results,
                              script::TCoreProcArgList& Args);

  // Calls "Rpc" + name for each member of the struct that has such a setter
  // in RpcSetters(); members of other kinds (double, base64, struct) and
  // names beyond kMaxRpcSetterName are skipped.
  static constexpr std::size_t kMaxRpcSetterName = 255;
  virtual void SetFromRpc(const rpc::TRpcStruct& s);
  // The class's setters; none here.
  virtual const TRpcSetterTable& RpcSetters() const;

  // The kind's command-script names: from the cache, else from the
  // document (the first section element with a "command_script" child);
  // unchanged when anything is missing. A "counts" that is not a number
  // raises the conversion error; a negative one ERangeError; one above
  // kMaxCommandNames is capped with a ModelLog line.
  void LoadScriptCommandNames();

  // Sends the event to the device at the object's address as protocol
  // command 0x31: the 15-byte direct frame on a polled line, the 13-byte
  // console frame with the route (panel, 9) on a console line. False
  // without a line or on another mode; ERangeError for EVENT above 255.
  bool TranslateRSEvent(const TTranslateRecord& record);

  TLongStatusObject& States() { return *FullStates; }

  int64_t ConfigKey = -1;
  std::string Name;
  IRSLines* PortManager = nullptr;  // not owned
  uint64_t RSAddress = 0;
  std::unique_ptr<TLongStatusObject> FullStates;
  int32_t Number = 0;
  int32_t ConfigWord = 1;
  int32_t LineMode = 1;
  int32_t ElementNumber = 0;
  uint8_t EventReported = 0;
  // Read by the partitions: the contact-ID index and the notice address.
  int32_t IndexForContactId = 0;
  uint32_t NoticeAddress = 0;
};

// The bytes of an RS address.
inline uint8_t AddressElement(uint64_t a) {
  return static_cast<uint8_t>(a);
}
inline uint8_t AddressDevice(uint64_t a) {
  return static_cast<uint8_t>(a >> 8);
}
inline uint8_t AddressPanel(uint64_t a) {
  return static_cast<uint8_t>(a >> 16);
}
inline uint8_t AddressPort(uint64_t a) {
  return static_cast<uint8_t>(a >> 24);
}

}  // namespace kes::model
