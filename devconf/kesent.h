// The small routines the device configuration rests on: the bit set TMyBits
// with byte and bit-field access, byte and word splitting, hexadecimal and
// number parsing, the INI section of a device type and version, and a
// timestamped text-line writer. Main thread only, like the configurations.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/Variant.h"

namespace kes::devconf {

using namespace kes::platform;

// A bit index outside the set: "Bits index out of range".
class EBitsError : public Exception {
 public:
  using Exception::Exception;
};

// A broken assumption of the configuration code about its caller (the
// design's Assert): "Assertion failed (<unit>)".
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// ERangeError "Range check error": a value outside what its receiver takes.
[[noreturn]] void RangeCheckError();

[[noreturn]] void AssertionFailed(std::string_view unit);
inline void Assert(bool ok, std::string_view unit) {
  if (!ok) AssertionFailed(unit);
}

// Bit i counted from 0. Byte n counts from 1 and is bits 8(n-1)..8(n-1)+7,
// bit 8(n-1) its least significant. Reading or writing a bit outside the set
// raises EBitsError and changes nothing; only SetSize and SetValue change the
// size. A plain value: copy it to copy the bits.
class TMyBits {
 public:
  // 32 bits, all clear.
  TMyBits() : bits_(32) {}
  explicit TMyBits(int size);
  static TMyBits CreateSized(int size) { return TMyBits(size); }

  int Size() const { return static_cast<int>(bits_.size()); }
  // New bits are clear, bits below the new size keep their values.
  void SetSize(int size);

  bool Bit(int index) const;
  void SetBit(int index, bool value);
  // Every bit clear; the size stays.
  void Clear();

  // Bits 0..31, bit 0 least significant; the set must hold 32 bits.
  uint32_t GetValue() const;
  // Clears the set, then bits 0..31 := v (a smaller set grows to 32 bits).
  void SetValue(uint32_t v);

  uint8_t GetByte(int n) const;
  void SetByte(int n, uint8_t b);
  // Bits first..last (0..7) of byte n shifted down to bit 0; 0 when last < first.
  int GetBits(int n, int first, int last) const;
  // Bits first..last of byte n := the low bits of value, the other bits kept.
  // value << first must stay below 256 and 8(n-1) + last below 256, else
  // ERangeError "Range check error"; nothing is changed then.
  void SetBits(int n, int first, int value, int last);

  // No bit of bits 0..31 but bit n is set (bits beyond the set count as clear).
  bool NoOtherBits(int n) const;
  // "1" and "0", highest bit first, one character per bit.
  std::string AsBinaryText() const;

  bool operator==(const TMyBits&) const = default;

 private:
  void Check(int index) const;

  std::vector<bool> bits_;
};

// --- Bytes, words and numbers --------------------------------------------------

// Bits 16..23, 8..15 and 0..7 of v.
void SplitToThreeBytes(uint32_t v, uint8_t& high, uint8_t& middle, uint8_t& low);
void WordToHiLo(uint16_t w, uint8_t& high, uint8_t& low);
void WordToLoHi(uint16_t w, uint8_t& low, uint8_t& high);
// Every byte in decimal, each after one blank (" 1 20 255"); empty for empty.
std::string BytesToDecText(std::string_view bytes);
// 0..15 for 0-9, A-F, a-f; -1 for any other character.
int HexDigitValue(char c);
// 0 for empty text; otherwise the first two characters as hex digits (an
// invalid digit makes the result negative, as the callers test); a text of
// one character is ERangeError "Range check error".
int HexToByte(std::string_view text);
// 0 for empty text or "?"; otherwise the decimal value (EConvertError
// "'x' is not a valid integer value").
int32_t StrToIntOrZero(std::string_view text);
// "a_b" or "a-b" (an underscore looked for first) into a and b; without a
// separator the whole text is a and b is 0. A part that is no number raises
// EConvertError.
void SplitNumberPair(std::string_view text, int32_t& a, int32_t& b);

// The section of a device type and version named "a_b", "a-b" or "a": the
// section of exactly that name; else "a-v" for v = b down to 1, the first
// that exists; else "a"; else empty. "a-0" is never the answer. An empty name
// is an assertion failure.
std::string FindIniSectionByVersion(const TIniFile& ini, std::string_view name);

// Appends "<short date> <long time>  <text>" and CR LF to the file, made anew
// when `recreate` (or missing). A failure to write is silent.
void WriteLogLine(std::string_view fileName, std::string_view text, bool recreate);

// One parameter row of a device configuration: four texts and four values
// among its fields; the configuration that fills it gives them their roles.
struct Params {
  std::array<std::string, 4> Texts;
  std::array<TVariant, 4> Values;
};
using TDevParams = std::vector<Params>;

}  // namespace kes::devconf
