// The request record of configuration, key-list, key and measurement
// traffic: what a raw packet was sent for and whom to tell. It travels as
// the pending action's caller value and comes back with the answer; it is
// shared, so the sender, the pending action and the answer processing can
// each hold it and none frees what another still reads. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kes::model {

class TRSDevice;

struct TRequestRecord {
  // Called with a value and the request tag.
  using TOnValue = std::function<void(int32_t Value, uint64_t Tag)>;
  // Called with the answer text and the request tag.
  using TOnText = std::function<void(const std::string& Answer, uint64_t Tag)>;
  // Called with the record, a value, the answer text and the device.
  using TOnAnswer = std::function<void(TRequestRecord* Request, int32_t Value,
                                       const std::string& Answer, TRSDevice* Device)>;

  int32_t Item = 0;       // memory address, key number or measurement kind
  int32_t Count = 0;      // cells of a block, or the key's number in the second list
  uint8_t Operation = 0;  // 1 read, 3 write, 4 key list, 5 second key list, 7/10/11 one key
  TOnValue OnValue;
  TOnText OnText;
  uint64_t Tag = 0;  // the client request's ID; 0 when none
  int32_t RequestNumber = 0;
  uint8_t CallerFlag = 0;
  TOnAnswer OnAnswer;
  // Single key writes and deletes.
  int32_t KeyID = 0;
  uint8_t FinalFlag = 0;   // set: the whole answer goes to OnAnswer
  std::string KeyPackage;  // the key's packet as sent, at most 255 bytes
};

using TRequestPtr = std::shared_ptr<TRequestRecord>;

// The operation of the reset that ends a configuration write: no step of
// the write, only the device's sign that the reset has left the line.
inline constexpr uint8_t kOperationReset = 12;

}  // namespace kes::model
