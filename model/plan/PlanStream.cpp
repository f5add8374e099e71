/*
 * Reads and writes plan data at one shared position; the numeric calls are built on ReadText and
 * WriteText, which alone move it forward.
 */
#include "model/plan/PlanStream.h"

#include <algorithm>

namespace kes::model {

void TPlanStream::Clear() {
  bytes_.clear();
  position_ = 0;
}

void TPlanStream::WriteText(std::string_view text) {
  // Overwrites what lies ahead and grows the buffer for the rest: 4 bytes written at position 8 of
  // 10 replace 2 and make the size 12.
  bytes_.replace(position_, std::min(text.size(), Left()), text);
  position_ += text.size();
}

void TPlanStream::WriteByte(uint8_t value) {
  WriteText(std::string_view(reinterpret_cast<const char*>(&value), 1));
}

void TPlanStream::WriteInt32(int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  const char b[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                     static_cast<char>((u >> 16) & 0xFF), static_cast<char>(u >> 24)};
  WriteText(std::string_view(b, 4));
}

void TPlanStream::Need(std::size_t length) const {
  if (length > Left()) throw EPlanStreamError("Stream read error");
}

std::string TPlanStream::ReadText(std::size_t length) {
  // Checked before the position moves, so a failed read can be followed by another from the same
  // place.
  Need(length);
  std::string text = bytes_.substr(position_, length);
  position_ += length;
  return text;
}

uint8_t TPlanStream::ReadByte() {
  return static_cast<uint8_t>(ReadText(1)[0]);
}

int32_t TPlanStream::ReadInt32() {
  const std::string b = ReadText(4);
  uint32_t u = 0;
  // Starts at the last byte, the highest one. The cast to uint8_t stops bytes from 0x80 up from
  // being sign-extended.
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<uint8_t>(b[static_cast<std::size_t>(i)]);
  return static_cast<int32_t>(u);
}

}  // namespace kes::model
