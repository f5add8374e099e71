// The byte stream a plan item is saved to and loaded from: a growable
// buffer with a position, numbers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Exception.h"

namespace kes::model {

// A stream that ends before what it must hold, or a header of another kind.
class EPlanStreamError : public platform::Exception {
 public:
  using Exception::Exception;
};

class TPlanStream {
 public:
  TPlanStream() = default;
  explicit TPlanStream(std::string bytes) : bytes_(std::move(bytes)) {}

  const std::string& Bytes() const { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }
  std::size_t Position() const { return position_; }
  void SetPosition(std::size_t position) { position_ = position < Size() ? position : Size(); }
  std::size_t Left() const { return Size() - position_; }
  // Empties the stream.
  void Clear();

  void WriteText(std::string_view text);
  void WriteByte(uint8_t value);
  void WriteInt32(int32_t value);
  // Reading past the end raises "Stream read error" and moves nothing.
  std::string ReadText(std::size_t length);
  uint8_t ReadByte();
  int32_t ReadInt32();
  // Raises unless that many bytes are left.
  void Need(std::size_t length) const;

 private:
  std::string bytes_;
  std::size_t position_ = 0;
};

}  // namespace kes::model
