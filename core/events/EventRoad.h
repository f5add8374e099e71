// The records of the device event road of the main window: the registration
// record of a device object, the asynchronous answer array, and the
// arguments of one "OnEvent" notification. The operations are members of
// TfrmKesCore (core/events/EventRoad.cpp, core/events/EventCallbacks.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/events/EventRecord.h"
#include "model/devices/PanelAnswer.h"
#include "platform/DateTime.h"

namespace kes::script {
class TAbstractRSObj;
struct TEvRunningScript;
}  // namespace kes::script

namespace kes::core {

// One registration of a device object (CreateDeviceObject). A registration
// from a line has no configuration record: ID -1, key -1.
struct TRecDev {
  std::int32_t ID = 0;
  std::int64_t Key = 0;  // low word: table number, high word: record index
  std::uint64_t Address = 0;
  std::int32_t Version = 0;  // hundreds = major; 0 unknown
  std::int32_t Type = 0;     // -1 unknown; 512 running text; 1024 subscriber device
  std::int32_t Index = 0;    // 0 none
  std::string Name;
  std::int32_t Sequence = 0;

  static constexpr std::int32_t kRunningTextType = 512;
  static constexpr std::int32_t kSubscriberType = 1024;

  // A device a line reports that no configuration names.
  static TRecDev FromLine(std::uint64_t address, std::int32_t type = -1, std::int32_t version = 0) {
    TRecDev r;
    r.ID = -1;
    r.Key = kNoConfigurationKey;
    r.Address = address;
    r.Type = type;
    r.Version = version;
    return r;
  }
};

// One answer of an asynchronous device command, waiting for the main timer.
struct TAsyncAnswer {
  // Command ids whose answer is the panel's answer record.
  static constexpr std::int32_t kFirstBlockCommand = 1224;
  static constexpr std::int32_t kLastBlockCommand = 1323;
  static bool IsBlockCommand(std::int32_t id) {
    return id >= kFirstBlockCommand && id <= kLastBlockCommand;
  }

  std::uint32_t PostHandle = 0;
  std::uint64_t Address = 0;  // the full RS address
  std::int32_t CommandID = 0;
  std::uint32_t WParam = 0;
  // The answer text with its length byte first; none when no text came.
  std::optional<std::string> Text;
  // The panel's answer record for block commands; zero otherwise.
  model::TPanelAnswer Block{};

  // The text length as the record counts it: length byte + 1, 0 for none.
  std::int32_t TextLength() const { return Text ? static_cast<std::int32_t>(Text->size()) : 0; }
};

// The arguments of one "OnEvent" notification (QueueRpcEvent).
struct TRpcEventData {
  std::int32_t ID = 0;
  std::int32_t Kind = 0;  // 4 event, 14 access event, 22 text event
  const script::TAbstractRSObj* Source = nullptr;
  const TAccessEventBody* Access = nullptr;  // kind 14
  // Partition events: the partition's state value; event 360: the
  // scenario's run record. nullptr: none.
  const std::int32_t* SectionState = nullptr;
  const script::TEvRunningScript* Scenario = nullptr;
  std::uint64_t Address = 0;
  std::int32_t EventCode = 0;
  std::int64_t Key = kNoConfigurationKey;
  platform::TDateTime Time = 0;
};

}  // namespace kes::core
