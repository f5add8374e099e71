/*
 * Turns the stored form of a code back into its text. Escape pairs are expanded first unless the
 * input is raw; then either the first byte is cut off or neighbouring bytes are subtracted from
 * each other.
 */
#include "devconf/KeyCodeText.h"

#include <cstdint>

namespace kes::devconf {

namespace {
constexpr uint8_t kEscape = 0xFE;
}  // namespace

std::string ExpandEscapes(std::string_view stored) {
  std::string result;
  result.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto b = static_cast<uint8_t>(stored[i]);
    if (b != kEscape) {
      result.push_back(stored[i]);
      continue;
    }
    if (i + 1 == stored.size()) break;  // a 0xFE without its selector
    const auto selector = static_cast<uint8_t>(stored[i + 1]);
    switch (selector) {
      case 1:
        result.push_back('\0');
        break;
      case 2:
        result.push_back(static_cast<char>(kEscape));
        break;
      case 3:
        result.push_back(' ');
        break;
      case 4:
        result.push_back('\\');
        break;
      case 5:
        result.push_back('\n');
        break;
      // The continue belongs to the for loop and skips the ++i below: FE FE 01 loses its first FE,
      // then yields one 00 from the pair FE 01.
      default:
        continue;  // the selector is read again as an ordinary byte
    }
    ++i;
  }
  return result;
}

std::string CodeToText(std::string_view stored, int flags, bool raw) {
  const std::string t = raw ? std::string(stored) : ExpandEscapes(stored);
  if (t.size() < 2) return {};
  if ((flags & kCodeDifferenceForm) == 0) return t.substr(1);
  std::string text;
  text.reserve(t.size() - 1);
  // Stored bytes 10 15 12 (hex) give 05 FD: 15 - 10, then 12 - 15 wrapped modulo 256.
  for (std::size_t k = 0; k + 1 < t.size(); ++k)
    text.push_back(static_cast<char>(static_cast<uint8_t>(t[k + 1]) - static_cast<uint8_t>(t[k])));
  return text;
}

}  // namespace kes::devconf
