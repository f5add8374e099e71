// Reading and building the byte records in which keys travel to and from a
// device. An answer is handed over as a byte string whose characters are
// counted from 1; models that allow it shift every position by 3 when
// character 4 is "%" (the answer then still carries its frame header).
//
// Every reader states the last position it takes before it reads anything, so
// a short or truncated answer is refused with the language text UCN_15 and the
// key stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kes::devconf {

// Raises the refusal of a key answer that cannot be read (text UCN_15).
[[noreturn]] void RefuseKeyAnswer();

class TKeyAnswer {
 public:
  // shifted: the positions move by 3 when character 4 is "%".
  TKeyAnswer(std::string_view record, bool shifted);

  // Refuses the answer unless position `last` (before the shift) lies within it.
  void Require(std::size_t last) const;
  // Character `pos` (from 1, before the shift); refused when outside the answer.
  uint8_t At(std::size_t pos) const;
  // The same, without the shift.
  uint8_t Raw(std::size_t pos) const;
  std::size_t Shift() const { return shift_; }
  std::size_t Size() const { return record_.size(); }

 private:
  std::string_view record_;
  std::size_t shift_ = 0;
};

// Appends a 16-bit number low byte first, as every key record carries it.
inline void AppendLoHi(std::string& record, uint32_t number) {
  record.push_back(static_cast<char>(number & 0xFF));
  record.push_back(static_cast<char>((number >> 8) & 0xFF));
}

}  // namespace kes::devconf
