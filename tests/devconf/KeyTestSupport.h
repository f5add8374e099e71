// Shared pieces of the key-code tests: a list double standing for the key
// list a key asks about, and byte strings written and shown as hex.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "devconf/KeyCode.h"

namespace kes::devconf::test {

class TKeyOwnerDouble : public TKeyOwnerList {
 public:
  bool Loading() const override { return loading; }
  bool SecondList() const override { return second; }
  uint8_t DeviceAddress() const override { return address; }
  uint32_t MaxKeyCount() const override { return capacity; }

  bool loading = false;
  bool second = false;
  uint8_t address = 0x21;
  uint32_t capacity = 512;
};

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (const int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// "21 11 00 25" for a mismatch message.
inline std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (!text.empty()) text.push_back(' ');
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

}  // namespace kes::devconf::test
