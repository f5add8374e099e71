// The RS-485 lines as the model sees them: find a line by its COM number,
// queue a frame on it, exchange one frame synchronously, feed a synthetic
// event back into the event road. The model reaches the line sessions only
// through these two interfaces, so tests put a recording double in front.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "CoreComp/Frame.h"
#include "platform/DateTime.h"

namespace kes::lines {
class TMRSS;
class TRebuildRSS;
}  // namespace kes::lines

namespace kes::model {

using lines::TFrame;

// The two route bytes of a frame sent through a central panel's console.
struct TRoute {
  uint8_t Panel = 0;
  uint8_t Kind = 0;
};
// Console frames name the panel and this kind.
inline constexpr uint8_t kConsoleRouteKind = 9;

class IRSLine {
 public:
  virtual ~IRSLine() = default;
  // 1: the computer polls the devices itself, 2: through a central panel.
  virtual int32_t WorkMode() const = 0;
  virtual bool Work() const = 0;
  virtual int32_t ComNumber() const = 0;
  // Queued between polls; false when refused. Nil route: a direct frame.
  virtual bool AddCommand(const TFrame& frame, const TRoute* route) = 0;
  // Queued under the command id for an answer; the transaction number, or
  // -1 when refused.
  virtual int32_t PutCommandToBuffer(int32_t id, const TFrame& frame, const TRoute* route,
                                     uint64_t address) = 0;
  // One frame on the line in the caller's thread; the answer frame.
  virtual bool ExchangeCommand(const TFrame& frame, TFrame& answer) = 0;
  // Direct form (address, length, 0, command, data) to the console form
  // (address, command, data).
  virtual TFrame ConvertToConsoleFrame(const TFrame& frame) const = 0;
  // Whether a console device answers at that console address (1..127).
  virtual bool HasConsoleRecord(uint8_t address) const = 0;
  // The frame into the event road as if read from the line.
  virtual void NewEvent(const TFrame& frame) = 0;
};

class IRSLines {
 public:
  virtual ~IRSLines() = default;
  // Nil when there is no such port or the port has no session.
  virtual IRSLine* FindPortByNumber(int32_t comPort) = 0;
  virtual void BroadcastKeyZone(const std::string& keyBytes, int zone, platform::TDateTime time,
                                uint8_t code) = 0;
};

// The direct form to the console form, as every line does it.
TFrame DirectToConsoleFrame(const TFrame& frame);

// The model's view of the multi-port manager (not owned).
class TMRSSLines : public IRSLines {
 public:
  explicit TMRSSLines(lines::TMRSS& manager);
  ~TMRSSLines() override;
  IRSLine* FindPortByNumber(int32_t comPort) override;
  void BroadcastKeyZone(const std::string& keyBytes, int zone, platform::TDateTime time,
                        uint8_t code) override;

 private:
  lines::TMRSS& manager_;
  // One stateless view per session the manager has handed out.
  std::map<lines::TRebuildRSS*, std::unique_ptr<IRSLine>> views_;
};

}  // namespace kes::model
