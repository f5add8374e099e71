// Conversions between the forms of the configuration, the devices and the
// keys: the key type of a configuration record, two decimal digits as one
// BCD byte, the check byte of a key code and a text for a device's display.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kes::model {

class TConvertClass {
 public:
  // A key code's check byte is computed over bytes 7 down to 1.
  static constexpr std::size_t kKeyCodeBytes = 8;
  // Shorter codes carry no check byte: they answer 0 without being read.
  static constexpr std::size_t kMinCheckedKeyCode = 6;

  // The configuration's key type: 1..4 stay, 5 is 7, anything else -1.
  static int32_t ConvertKeyType(int32_t code);
  // (number div 10) * 16 + number mod 10, truncating toward zero: the
  // packed BCD byte for 0..99. Wraps like the 32-bit arithmetic it stands
  // for beyond that.
  static int32_t IntToBCD(int32_t number);
  // The 1-Wire (Dallas/Maxim) CRC-8 of bytes 7, 6, ..., 1; byte 0 is where
  // the result goes. Fewer than 6 bytes: 0; 6 or 7 bytes: ERangeError.
  static uint8_t KeyCodeCRC8(std::span<const uint8_t> code);
  // The byte 0x01, then the text in the devices' code page (CP866).
  static std::string TextToOem(std::string_view text);
};

}  // namespace kes::model
