// The shell command record: one request of the operator shell (or of the
// manual command row) and, in the same layout, the core's answer. 1596 bytes,
// little-endian:
//
//   0  u64  RS address (element bits 0-7, device 8-15, panel 16-23, port 24-31)
//   8  i32  mode: 0 background, 1 immediate (only written to the log)
//  12  i32  object ID (0 or -1: the address names the object)
//  16  i32  master ID: the person who gave the command
//  20  i32  computer ID: the workplace it came from
//  24  4 bytes not used
//  28  i32  command code
//  32  i32  number of parameters (0..6)
//  36  6 x 260 bytes: parameters, each an i32 kind and a 256-byte value
//
// Parameter kinds: 0 i32, 1 double, 2 i64, 3 date-time (double days since
// 30 December 1899), 4 text (a length byte, then up to 255 Windows-1251
// bytes).
//
// Reading never goes past the bytes given: a short record reads as zeros
// from where it ends, and a parameter count is taken as it stands (the
// command processor checks it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kes::core {

struct TShellParameter {
  static constexpr std::size_t kSize = 260;
  static constexpr std::size_t kValueSize = 256;
  static constexpr std::int32_t kInteger = 0;
  static constexpr std::int32_t kReal = 1;
  static constexpr std::int32_t kInt64 = 2;
  static constexpr std::int32_t kDateTime = 3;
  static constexpr std::int32_t kText = 4;

  std::int32_t Kind = 0;
  std::array<std::uint8_t, kValueSize> Value{};

  static TShellParameter Integer(std::int32_t v);
  static TShellParameter Real(double v);
  static TShellParameter Int64(std::int64_t v);
  static TShellParameter DateTime(double v);
  // The first 255 bytes of the text.
  static TShellParameter Text(std::string_view text);

  // The value read as each kind, whatever the kind field says.
  std::int32_t AsInteger() const;
  double AsReal() const;
  std::int64_t AsInt64() const;
  std::string AsText() const;
  // The value as the command log shows it: decimal for 0 and 2, a
  // floating-point text for 1, a date-time text for 3, the text for 4,
  // nothing for any other kind.
  std::string LogText() const;
};

struct TShellCommandRecord {
  static constexpr std::size_t kSize = 1596;
  static constexpr int kMaxParameters = 6;
  static constexpr std::size_t kParametersOffset = 36;

  std::uint64_t Address = 0;
  std::int32_t Mode = 0;
  std::int32_t ObjectID = 0;
  std::int32_t MasterID = 0;
  std::int32_t CompID = 0;
  std::int32_t Code = 0;
  std::int32_t Count = 0;
  std::array<TShellParameter, kMaxParameters> Params{};

  static TShellCommandRecord Read(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, kSize> Write() const;

  std::uint8_t PortByte() const { return static_cast<std::uint8_t>(Address >> 24); }
};

using TShellAnswer = std::array<std::uint8_t, TShellCommandRecord::kSize>;

// Answer codes of the command processor.
inline constexpr std::int32_t kShellAnswerAccepted = 550;
inline constexpr std::int32_t kShellAnswerError = 500;
inline constexpr std::int32_t kShellAnswerRawCommands = 257;

// The error answer: the request's address, mode -1, code 500 and one integer
// parameter holding the error number; every other byte 0.
TShellAnswer ShellErrorAnswer(std::uint64_t address, std::int32_t error);

// A date-time as the logs show it ("dd.mm.yyyy hh:nn:ss", the date alone at
// midnight). A value outside the years 1..9999, or not a number, comes from a
// damaged record and is shown as the plain number instead.
std::string DateTimeLogText(double value);

}  // namespace kes::core
