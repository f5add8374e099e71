/*
 * Turns key types, decimal numbers, key codes and display texts into other encodings with fixed
 * tables and arithmetic.
 */
#include "model/params/Conversions.h"

#include "CoreComp/Crc8.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::model {

int32_t TConvertClass::ConvertKeyType(int32_t code) {
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
      return code;
    case 5:
      return 7;
    default:
      return -1;
  }
}

int32_t TConvertClass::IntToBCD(int32_t number) {
  // Unsigned arithmetic: the same bits as the 32-bit product, without the
  // overflow C++ leaves undefined for large numbers.
  const auto tens = static_cast<uint32_t>(number / 10);
  // 47 gives 4 * 16 + 7 = 71, which is 0x47; -15 gives -16 - 5 = -21.
  const auto units = static_cast<uint32_t>(number % 10);
  return static_cast<int32_t>(tens * 16u + units);
}

uint8_t TConvertClass::KeyCodeCRC8(std::span<const uint8_t> code) {
  if (code.size() < kMinCheckedKeyCode) return 0;
  if (code.size() < kKeyCodeBytes) throw platform::ERangeError("Range check error");
  uint8_t crc = 0;
  // Starts at byte 7, hence the size check above; bytes past the eighth are ignored, and stopping
  // at 1 leaves byte 0 out.
  for (std::size_t i = kKeyCodeBytes - 1; i >= 1; --i) crc = lines::kCrc8MaximTable[crc ^ code[i]];
  return crc;
}

std::string TConvertClass::TextToOem(std::string_view text) {
  return "\x01" + platform::AnsiToCp866(text);
}

}  // namespace kes::model
