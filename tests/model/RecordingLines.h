// A recording double of the lines the model sees: it records every frame,
// route, command id and address it is given, and answers with the
// transaction numbers and exchange answers the test sets.
#pragma once

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/base/RSLines.h"

namespace kes::model::testing {

class RecordingLine : public IRSLine {
 public:
  struct Sent {
    TFrame Frame;
    std::optional<TRoute> Route;
    int32_t Id = 0;         // PutCommandToBuffer only
    uint64_t Address = 0;   // PutCommandToBuffer only
    bool Buffered = false;  // PutCommandToBuffer rather than AddCommand
  };

  int32_t WorkMode() const override { return Mode; }
  bool Work() const override { return Working; }
  int32_t ComNumber() const override { return Com; }
  bool AddCommand(const TFrame& frame, const TRoute* route) override {
    SentFrames.push_back({frame, route ? std::optional<TRoute>(*route) : std::nullopt});
    return Accepts();
  }
  int32_t PutCommandToBuffer(int32_t id, const TFrame& frame, const TRoute* route,
                             uint64_t address) override {
    SentFrames.push_back(
        {frame, route ? std::optional<TRoute>(*route) : std::nullopt, id, address, true});
    return Accepts() ? NextTransaction++ : -1;
  }
  bool ExchangeCommand(const TFrame& frame, TFrame& answer) override {
    Exchanged.push_back(frame);
    answer = Answer;
    return AnswerOk;
  }
  TFrame ConvertToConsoleFrame(const TFrame& frame) const override {
    return DirectToConsoleFrame(frame);
  }
  bool HasConsoleRecord(uint8_t address) const override {
    return ConsoleRecords.count(address) != 0;
  }
  void NewEvent(const TFrame& frame) override { Events.push_back(frame); }

  int32_t Mode = 1;
  bool Working = true;
  int32_t Com = 1;
  bool Accept = true;
  // With Accept, the line takes this many frames (counted in SentFrames)
  // and refuses every later one.
  std::size_t AcceptCount = std::numeric_limits<std::size_t>::max();
  bool Accepts() const { return Accept && SentFrames.size() <= AcceptCount; }
  int32_t NextTransaction = 1;
  TFrame Answer;
  bool AnswerOk = true;
  std::map<uint8_t, bool> ConsoleRecords;
  std::vector<Sent> SentFrames;
  std::vector<TFrame> Exchanged, Events;
};

class RecordingLines : public IRSLines {
 public:
  IRSLine* FindPortByNumber(int32_t comPort) override {
    auto it = Lines.find(comPort);
    return it == Lines.end() ? nullptr : &it->second;
  }
  void BroadcastKeyZone(const std::string& keyBytes, int zone, platform::TDateTime,
                        uint8_t code) override {
    Broadcasts.push_back({keyBytes, zone, code});
  }
  // The line of that COM number, made on first use.
  RecordingLine& Line(int32_t com) {
    RecordingLine& line = Lines[com];
    line.Com = com;
    return line;
  }
  struct Broadcast {
    std::string Key;
    int Zone;
    uint8_t Code;
  };
  std::map<int32_t, RecordingLine> Lines;
  std::vector<Broadcast> Broadcasts;
};

}  // namespace kes::model::testing
