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

// The comment field of the key files: a length byte (at most 200) and 200
// character bytes, zero-filled after the comment.
inline constexpr std::size_t kCommentField = 201;
inline void AppendCommentField(std::string& out, std::string_view comment) {
  const std::size_t length =
      comment.size() < kCommentField - 1 ? comment.size() : kCommentField - 1;
  std::string field(kCommentField, '\0');
  field[0] = static_cast<char>(length);
  field.replace(1, length, comment.substr(0, length));
  out += field;
}
// The comment of a field starting at `at` (its length byte capped at 200).
inline std::string CommentFieldAt(std::string_view bytes, std::size_t at) {
  const std::size_t length = static_cast<uint8_t>(bytes[at]) < kCommentField - 1
                                 ? static_cast<uint8_t>(bytes[at])
                                 : kCommentField - 1;
  return std::string(bytes.substr(at + 1, length));
}

}  // namespace kes::devconf
