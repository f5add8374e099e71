// The main window's two text pages: the monitor (loads, closing steps, bad
// configuration references, shell commands, client connections) and the RS
// monitor (one line per device event). There is no screen: a page keeps its
// lines, echoes each to stderr in UTF-8 and hands it to its listeners.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kes::core {

class TMonitorPage {
 public:
  // Lines a page holds before the next line empties it: the page is emptied
  // at once rather than trimmed line by line, which keeps an add cheap.
  static constexpr std::size_t kMaxLines = 50000;

  using TListener = std::function<void(const std::string& line)>;

  // `echoPrefix`: what stands before the line on stderr ("kescore: ").
  explicit TMonitorPage(std::string echoPrefix) : echoPrefix_(std::move(echoPrefix)) {}

  // Empties the page when it holds more than kMaxLines, then adds the line
  // (Windows-1251).
  void Add(std::string line);
  void Clear() { lines_.clear(); }
  std::size_t Count() const { return lines_.size(); }
  const std::deque<std::string>& Lines() const { return lines_; }
  // The page as a text file holds it: every line ended by CR LF.
  std::string Text() const;

  void AddListener(TListener listener) { listeners_.push_back(std::move(listener)); }
  // Off: no stderr echo (tests that fill a page).
  void SetEcho(bool on) { echo_ = on; }

 private:
  std::string echoPrefix_;
  bool echo_ = true;
  std::deque<std::string> lines_;
  std::vector<TListener> listeners_;
};

// The detail record of an initiative (a key presented at a reader), in the
// order the device message processing fills it.
struct TInitiativeDetail {
  std::int32_t FirstWord = 0;
  std::uint8_t Code[8] = {};
  std::int32_t ReaderID = 0;
  std::int32_t EmployeeID = 0;
  std::int32_t AccessPointID = 0;
  std::uint8_t Mode = 0;
  std::int32_t Zone = 0;
};

// What an RS monitor line may show besides the event: the initiative's
// record (kind 14), the scenario's name (event 360) or the event's text
// (kind 22).
struct TEventDetail {
  TInitiativeDetail Initiative;
  std::string Text;
};

// Kinds of RS monitor lines.
inline constexpr int kMonitorNewEvent = 4;
inline constexpr int kMonitorOldEvent = 12;
inline constexpr int kMonitorInitiative = 14;
inline constexpr int kMonitorTextEvent = 22;

// The partition letter of a panel byte: 1..26 the Latin A..Z, 27..58 the
// Cyrillic А..Я (Windows-1251); 0 for any other byte.
char PartitionLetter(std::uint8_t panel);

// The low 32 bits of an RS address as port.panel.device.element.
std::string AddressToText(std::uint64_t address);

}  // namespace kes::core
