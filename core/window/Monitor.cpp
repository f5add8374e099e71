// The monitor pages and the helpers of their lines.
#include "core/window/Monitor.h"

#include <cstdio>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::core {

using platform::AnsiToUtf8;
using platform::Format;

void TMonitorPage::Add(std::string line) {
  // The size is tested before the push and with >, so a page can reach 50001 lines; the line after
  // that stands alone.
  if (lines_.size() > kMaxLines) lines_.clear();
  if (echo_) std::fprintf(stderr, "%s%s\n", echoPrefix_.c_str(), AnsiToUtf8(line).c_str());
  lines_.push_back(std::move(line));
  // The reference points into the page, so a listener must not empty it, nor add another listener
  // during this loop.
  for (const auto& l : listeners_) l(lines_.back());
}

std::string TMonitorPage::Text() const {
  std::string text;
  for (const auto& l : lines_) {
    text += l;
    text += "\r\n";
  }
  return text;
}

char PartitionLetter(std::uint8_t panel) {
  constexpr std::uint8_t kLatin = 26, kLetters = 58;
  if (panel == 0 || panel > kLetters) return 0;
  if (panel <= kLatin) return static_cast<char>('A' + panel - 1);
  // Windows-1251 0xC0..0xDF: А..Я without Ё.
  return static_cast<char>(0xC0 + panel - kLatin - 1);
}

std::string AddressToText(std::uint64_t address) {
  const auto a = static_cast<std::uint32_t>(address);
  return Format("%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

}  // namespace kes::core
