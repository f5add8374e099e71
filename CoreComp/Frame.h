// TFrame: one frame of the line protocol, or any other short record that
// comes from a device: at most 255 bytes, bounds-checked. Reading past the
// length gives 0, never a byte of an earlier, longer content; writing past
// 255 bytes is dropped.
//
// Bytes count from 0 here: byte 0 of a direct frame is the address, byte 1
// its length byte, byte 2 the salt (answer byte of an answer), byte 3 the
// command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kes::lines {

class TFrame {
 public:
  static constexpr std::size_t kMaxLength = 255;

  TFrame() = default;
  TFrame(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) Append(b);
  }
  // The first 255 bytes of data.
  TFrame(const uint8_t* data, std::size_t n) { Assign(data, n); }
  static TFrame FromString(std::string_view s) {
    return TFrame(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

  std::size_t Length() const { return len_; }
  bool Empty() const { return len_ == 0; }
  const uint8_t* Data() const { return bytes_.data(); }

  uint8_t operator[](std::size_t i) const { return i < len_ ? bytes_[i] : 0; }
  uint8_t At(std::size_t i) const { return (*this)[i]; }
  // Sets byte i; a byte past the length first extends it with zeros. Past
  // 255 bytes nothing happens.
  void Set(std::size_t i, uint8_t v) {
    if (i >= kMaxLength) return;
    if (i >= len_) Resize(i + 1);
    bytes_[i] = v;
  }
  // False (and nothing stored) when the frame is full.
  bool Append(uint8_t v) {
    if (len_ >= kMaxLength) return false;
    bytes_[len_++] = v;
    return true;
  }
  void Append(const TFrame& other) {
    for (std::size_t i = 0; i < other.Length(); ++i) Append(other[i]);
  }
  // Shortens (clearing what is cut off) or extends with zeros, up to 255.
  void Resize(std::size_t n) {
    if (n > kMaxLength) n = kMaxLength;
    for (std::size_t i = n; i < len_; ++i) bytes_[i] = 0;
    len_ = static_cast<uint8_t>(n);
  }
  void Clear() { Resize(0); }
  void Assign(const uint8_t* data, std::size_t n) {
    Clear();
    for (std::size_t i = 0; i < n && i < kMaxLength; ++i) bytes_[i] = data[i];
    len_ = static_cast<uint8_t>(n < kMaxLength ? n : kMaxLength);
  }

  std::string ToString() const { return std::string(reinterpret_cast<const char*>(Data()), len_); }
  // "01 06 00 01 00 01" for messages and test output.
  std::string Hex() const;

  friend bool operator==(const TFrame& a, const TFrame& b) {
    if (a.len_ != b.len_) return false;
    for (std::size_t i = 0; i < a.len_; ++i)
      if (a.bytes_[i] != b.bytes_[i]) return false;
    return true;
  }

 private:
  uint8_t len_ = 0;
  std::array<uint8_t, kMaxLength> bytes_{};
};

}  // namespace kes::lines
