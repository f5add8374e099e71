// The event of a gateway subscriber: TRPCRSENEMTS carries one core event
// from the main window's event callbacks to the gateway's event hook, and
// packs it into the struct the gateway sends (DATAEVENTS of its event
// call); TExDataFromEvent is its extended data (key, access zone, access
// byte, logical object).
//
// A TRPCRSENEMTS lives only during one callback: made, filled, handed to the
// hook, released. It refers to the model's objects without owning them; the
// hook must not keep it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/DateTime.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::script {
class TAbstractRSObj;
class TEvent;
}  // namespace kes::script
namespace kes::model {
class TMark;
class TAccessZoneView;
}  // namespace kes::model

namespace kes::core {

class TExDataFromEvent {
 public:
  // Key types a gateway client tells apart (TYPEPASSWORD).
  static constexpr std::int32_t kPinType = 2;
  static constexpr std::int32_t kTouchType = 3;
  static constexpr std::int32_t kTouchType2 = 4;

  // A key or an access zone sets HasData; the struct is built only then.
  void SetKey(model::TMark* key);
  void SetAccessZone(model::TAccessZoneView* zone);
  void SetAccessByte(std::int32_t value) { accessByte_ = value; }
  void SetLogObject(script::TAbstractRSObj* object) { logObject_ = object; }

  model::TMark* Key() const { return key_; }
  model::TAccessZoneView* AccessZone() const { return accessZone_; }
  bool HasData() const { return hasData_ != 0; }
  std::int32_t AccessByte() const { return accessByte_; }
  script::TAbstractRSObj* LogObject() const { return logObject_; }

  // STRINGPASSWORD, TYPEPASSWORD, NAMETYPEPASSWORD, PASSWORD with a key;
  // ZONEACCESS with an access zone; ACCESSBYTE when not 0; LOGOBJECT with a
  // logical object ({INDEXOBJECT} for a partition or a group of them).
  rpc::PRpcStruct BuildStruct() const;

 private:
  model::TMark* key_ = nullptr;
  model::TAccessZoneView* accessZone_ = nullptr;
  std::uint8_t hasData_ = 0;
  std::int32_t accessByte_ = 0;
  script::TAbstractRSObj* logObject_ = nullptr;
};

class TRPCRSENEMTS {
 public:
  // Event kinds of the line protocol.
  static constexpr std::int32_t kNewEvent = 4;
  static constexpr std::int32_t kOldEvent = 12;
  static constexpr std::int32_t kInitiative = 14;
  // The key type of the temporary key a key code is reported by.
  static constexpr std::int32_t kReportedKeyType = 3;
  // A key code is a ShortString.
  static constexpr std::size_t kMaxKeyCode = 255;

  TRPCRSENEMTS();
  ~TRPCRSENEMTS();
  TRPCRSENEMTS(const TRPCRSENEMTS&) = delete;
  TRPCRSENEMTS& operator=(const TRPCRSENEMTS&) = delete;

  void SetTime(platform::TDateTime time) { time_ = time; }
  void SetEvent(script::TEvent* event) { event_ = event; }
  void SetSource(script::TAbstractRSObj* source) { source_ = source; }
  void SetPerson(script::TAbstractRSObj* person) { person_ = person; }
  // Replaces the extended data (nullptr: a new, empty one).
  void SetExtendedData(std::unique_ptr<TExDataFromEvent> data);
  void SetKind(std::int32_t kind) { kind_ = kind; }
  // Cut to kMaxKeyCode bytes.
  void SetKeyCode(std::string code);
  void SetPartitionIndex(std::int32_t index) { partitionIndex_ = index; }

  platform::TDateTime Time() const { return time_; }
  script::TEvent* Event() const { return event_; }
  script::TAbstractRSObj* Source() const { return source_; }
  script::TAbstractRSObj* Person() const { return person_; }
  TExDataFromEvent& ExtendedData() const { return *extendedData_; }
  std::int32_t Kind() const { return kind_; }
  const std::string& KeyCode() const { return keyCode_; }
  std::int32_t PartitionIndex() const { return partitionIndex_; }

  // TYPEEVENT and NAMETYPEEVENT of the kind: 4 -> 0 "NEWEVENT", 12 -> 1
  // "OLDEVENT", 14 -> 2 "INITIATIVE", any other -> -1 "UNKNOWNEVENT".
  static std::int32_t GetTypeEvent(std::int32_t kind);
  static std::string GetNameTypeEvent(std::int32_t kind);
  std::int32_t GetTypeEvent() const { return GetTypeEvent(kind_); }
  std::string GetNameTypeEvent() const { return GetNameTypeEvent(kind_); }

  // The gateway's event struct: DATETIME, FULLDATETIME, ADDRESS, TYPE,
  // NAMETYPE, then with a description EVENT, NAMEEVENT, TYPEEVENT,
  // NAMETYPEEVENT, with a person IDPERSON, and EXTENDEDDATA when the
  // extended data has any. A key code and a partition index enter the
  // extended data through a temporary key and partition made and freed
  // here. Empty without a source.
  rpc::PRpcStruct BuildRpcStruct();

 private:
  platform::TDateTime time_ = 0;
  script::TEvent* event_ = nullptr;
  script::TAbstractRSObj* source_ = nullptr;
  script::TAbstractRSObj* person_ = nullptr;
  std::unique_ptr<TExDataFromEvent> extendedData_;
  std::int32_t kind_ = -1;
  std::string keyCode_;
  std::int32_t partitionIndex_ = 0;
};

}  // namespace kes::core
