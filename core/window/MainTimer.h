// The records the main timer works off besides the model: the events that
// XML-RPC clients queue for the scenarios (AddNewEventForRpc), held until a
// configuration load has completed, and what a queued device answer hands
// its device. The timer itself is TfrmKesCore::TimerCoreTimer
// (core/window/MainTimer.cpp). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "core/events/EventRoad.h"
#include "platform/DateTime.h"

namespace kes::core {

struct TListeventRecord {
  std::int32_t EventCode = 0;
  platform::TDateTime EventTime = 0;
};

class TListevent {
 public:
  // Clients may queue events long before the first load releases them; the
  // list stops growing here, far above what a start-up queues.
  static constexpr std::size_t kMaxRecords = 10'000;

  // A new zero-filled record at the end; nullptr when the list is full.
  TListeventRecord* Add();
  // Removes the record at `index`; an index at or past the count does
  // nothing. Always 0.
  int Delete(std::size_t index);
  void Clear() { records_.clear(); }
  std::size_t Count() const { return records_.size(); }
  const TListeventRecord& operator[](std::size_t i) const { return records_[i]; }

 private:
  std::deque<TListeventRecord> records_;
};

// What the delivery of a queued answer hands its device: the frame the
// answer brought, without the queued length byte, and only when it brought
// none the inline record of a block command (1224..1323). The frame comes
// out of the device's 256-byte answer buffer, whose first byte is that
// length byte: at most 255 bytes of it, whatever the queued text holds.
struct TDeviceAnswer {
  static constexpr std::size_t kBufferBytes = 256;

  const model::TPanelAnswer* Block = nullptr;  // points into the answer
  std::string Frame;
};
TDeviceAnswer DeviceAnswerOf(const TAsyncAnswer& answer);

}  // namespace kes::core
