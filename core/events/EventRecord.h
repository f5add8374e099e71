// The core event record: every event and state change the core reports to
// its clients travels as one record of 821 bytes, little-endian, every byte
// not listed 0:
//
//    0  i64  RS address of the source (0 when it has none)
//    8  i64  configuration key (low word: table number, high word: record
//            index; -1 when none)
//   16  i32  ID of the source (-1 without a configuration ID, 0 without a source)
//   20  i32  MasterID: who gave the source its last command (types 10, 11, 35, 36)
//   24  i32  CompID: the workplace that command came from (the same types)
//   28  i32  index of the source
//   32  i32  type code
//   36  785  body, by type (offsets below count from 36)
//
// Bodies: 1 {type, version}; 2 {state, device type, version, state list at
// 12}; 3, 8, 9, 12, 15, 18 {number, state, 8 zero bytes, state list at 16};
// 10, 11 {event, data, time (double), rename ID, source kind, 0}; 35, 36
// {time (double), event, access block of 41 bytes, one zero byte}; 256 {the
// frame: a length byte and up to 255 bytes}; 499 nothing.
//
// State list: a flag byte (1 when the object has any state), then up to 32
// items of 24 bytes: time (double), kind, state, ID, 4 zero bytes.
//
// The record is built field by field (BuildEventRecord) and sent by the main
// window (TfrmKesCore::SendEventRecord) to the event sender, which hands it
// to every automation client.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "CoreComp/Frame.h"
#include "platform/DateTime.h"

namespace kes::model {
class TCoreKesObj;
class TLongStatusObject;
}  // namespace kes::model

namespace kes::core {

inline constexpr std::size_t kEventRecordSize = 821;
inline constexpr std::size_t kEventRecordBodyOffset = 36;
inline constexpr std::size_t kEventRecordBodySize = 785;
using TCoreEventRecord = std::array<std::uint8_t, kEventRecordSize>;

// Record type codes.
inline constexpr std::int32_t kRecTypeVersion = 1;
inline constexpr std::int32_t kRecDeviceState = 2;
inline constexpr std::int32_t kRecLoopState = 3;
inline constexpr std::int32_t kRecAccessPointState = 8;
inline constexpr std::int32_t kRecReaderState = 9;
inline constexpr std::int32_t kRecNewEvent = 10;
inline constexpr std::int32_t kRecOldEvent = 11;
inline constexpr std::int32_t kRecOutputState = 12;
inline constexpr std::int32_t kRecPartitionState = 15;
inline constexpr std::int32_t kRecGroupState = 18;
inline constexpr std::int32_t kRecAccessEvent = 35;
inline constexpr std::int32_t kRecOldAccessEvent = 36;
inline constexpr std::int32_t kRecRawFrame = 256;
inline constexpr std::int32_t kRecEndOfLoad = 499;

// Key of a source without a configuration record.
inline constexpr std::int64_t kNoConfigurationKey = -1;

// One entry of an object's full-state list, as the record carries it.
struct TStateItem {
  double Time = 0;  // for RS-addressed sources, the source's RS address as a number
  std::int32_t Kind = 0;
  std::int32_t State = 0;
  std::int32_t ID = 0;
};
// Items beyond this many are not sent.
inline constexpr std::size_t kStateItems = 32;
std::vector<TStateItem> StateItemsOf(const model::TLongStatusObject& list);

struct TTypeVersionBody {
  std::int32_t Type = 0;
  std::int32_t Version = 0;
};
struct TDeviceStateBody {
  std::int32_t State = 0;
  std::int32_t DeviceType = 0;
  std::int32_t Version = 0;
  std::vector<TStateItem> States;
};
// Types 3, 8, 9, 12, 15 and 18: Number is the object's ID (3, 9, 12), the
// access point's global index (8) or the partition's number (15, 18).
struct TObjectStateBody {
  std::int32_t Number = 0;
  std::int32_t State = 0;
  std::vector<TStateItem> States;
};
struct TEventBody {
  std::int32_t Event = 0;
  std::int32_t Data = 0;  // device events: the element number
  platform::TDateTime Time = 0;
  std::int32_t RenameID = 0;  // the rename that changed the code; 0 none
  std::int32_t SourceKind = 0;
};
// The 41 packed bytes of an access event.
struct TAccessBlock {
  static constexpr std::int32_t kNoZone = 65535;
  std::int32_t Flags = 0;  // bit 16: the key carries its bit-24 flag
  std::array<std::uint8_t, 8> KeyCode{};
  std::int32_t KeyID = 0;
  std::int32_t ReaderID = 0;
  std::int32_t PersonID = 0;
  std::int32_t AccessObjectID = 0;
  std::uint8_t AccessNumber = 0;
  std::int32_t Zone = kNoZone;  // global index of the access zone
  std::int32_t ReaderKind = 0;  // object type of the reader, else of the device
  std::int32_t ObjectID = 0;
};
struct TAccessEventBody {
  platform::TDateTime Time = 0;
  std::int32_t Event = 0;
  TAccessBlock Access;
};
struct TRawFrameBody {
  lines::TFrame Frame;
};

// The body of a record; std::monostate stands for none, which sends nothing.
using TEventRecordBody =
    std::variant<std::monostate, TTypeVersionBody, TDeviceStateBody, TObjectStateBody, TEventBody,
                 TAccessEventBody, TRawFrameBody>;

// The record of a type and its body; none for a type the record does not
// carry, for a body of another type's kind, and for no body. `object`, when
// given, supplies MasterID and CompID for types 10, 11, 35 and 36.
std::optional<TCoreEventRecord> BuildEventRecord(std::int32_t id, std::int32_t type,
                                                 std::uint64_t address, std::int64_t key,
                                                 const TEventRecordBody& body,
                                                 const model::TCoreKesObj* object,
                                                 std::int32_t index);
// The end-of-load record: type 499 and nothing else.
TCoreEventRecord EndOfLoadRecord();

// Fields of a record.
std::int32_t RecordType(const TCoreEventRecord& record);
std::int32_t RecordID(const TCoreEventRecord& record);
std::uint64_t RecordAddress(const TCoreEventRecord& record);

// The record as the monitor shows it (" 1.0.5.0: Id:7" "name" and the
// type's fields).
std::string RecordText(const TCoreEventRecord& record);

}  // namespace kes::core
