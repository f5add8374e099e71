// The table of raw device requests: what the core queued on a line on behalf
// of the operator shell (a device-type query of command 1, a raw frame of
// command 256), kept until the line's answer arrives as WM_RAW_ANSWER (1036)
// with the request's command id. Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kes::lines {
class TRebuildRSS;
}

namespace kes::core {

struct TRawRequest {
  // Kinds (and request states).
  static constexpr std::int32_t kAddressQuery = 1;
  static constexpr std::int32_t kRawFrame = 2;
  static constexpr std::size_t kDataSize = 256;

  std::int32_t CommandID = 0;  // the line session's id of the queued frame
  std::int32_t Kind = 0;
  lines::TRebuildRSS* Session = nullptr;  // the line the frame went to
  std::int32_t State = 0;                 // the kind again
  // Kind 1: the queried device address in byte 0; kind 2: the frame as a
  // length byte and its bytes.
  std::array<std::uint8_t, kDataSize> Data{};
};

class TRawRequests {
 public:
  // Appends a copy.
  void AddRawCommand(const TRawRequest& request) { items_.push_back(request); }
  // Position of the first request with that command id; -1 when none.
  int IndexOfRawCommand(std::int32_t commandID) const;
  // The last request moves into the freed place; outside the table nothing.
  void DeleteRawCommand(int index);
  void ClearRawCommands() { items_.clear(); }

  int Count() const { return static_cast<int>(items_.size()); }
  // Outside the table: nullptr.
  const TRawRequest* Get(int index) const;

 private:
  std::vector<TRawRequest> items_;
};

}  // namespace kes::core
