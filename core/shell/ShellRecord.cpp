/*
 * Turns shell records into bytes and back. Parameter values stay in byte form in memory: the
 * makers encode a number or text into the value area, the accessors decode it on demand, and Read
 * and Write only move those bytes. The fixed fields sit at offsets that both directions share, so
 * changing one here alters reading and writing together. ShellErrorAnswer is built from the same
 * makers and Write.
 */
#include "core/shell/ShellRecord.h"

#include <cmath>

#include "core/window/ByteFields.h"
#include "platform/Convert.h"
#include "platform/Variant.h"

namespace kes::core {

namespace {

// Days from 30 December 1899 to 1 January 0001 and to 31 December 9999:
// the range the date-time text can show.
constexpr double kFirstDay = -693593.0;
// An exclusive bound: day 2958465 is 31 December 9999, so 2958465.75 still prints as a date and
// 2958466.0 does not.
constexpr double kLastDay = 2958466.0;

constexpr std::size_t kAddressOffset = 0;
constexpr std::size_t kModeOffset = 8;
constexpr std::size_t kObjectIDOffset = 12;
constexpr std::size_t kMasterIDOffset = 16;
constexpr std::size_t kCompIDOffset = 20;
constexpr std::size_t kCodeOffset = 28;
constexpr std::size_t kCountOffset = 32;

}  // namespace

std::string DateTimeLogText(double value) {
  // Every comparison with NaN is false, so the two range tests alone would let it through to the
  // date conversion.
  if (!std::isfinite(value) || value < kFirstDay || value >= kLastDay)
    return platform::FloatToStr(value);
  return platform::TVariant::DateTime(value).AsString();
}

namespace {

// T sets how many bytes are written: 4 for Integer, 8 for the other callers; the rest of the value
// stays zero.
template <class T>
TShellParameter Valued(std::int32_t kind, T v) {
  TShellParameter p;
  p.Kind = kind;
  PutLE(std::span(p.Value), 0, v);
  return p;
}

}  // namespace

TShellParameter TShellParameter::Integer(std::int32_t v) {
  return Valued(kInteger, v);
}
TShellParameter TShellParameter::Real(double v) {
  return Valued(kReal, v);
}
TShellParameter TShellParameter::Int64(std::int64_t v) {
  return Valued(kInt64, v);
}
TShellParameter TShellParameter::DateTime(double v) {
  return Valued(kDateTime, v);
}

TShellParameter TShellParameter::Text(std::string_view text) {
  TShellParameter p;
  p.Kind = kText;
  // The length has to fit the one byte in front: 300 bytes of text are stored as length 255 and
  // the first 255 bytes.
  const std::size_t n = text.size() < kValueSize - 1 ? text.size() : kValueSize - 1;
  p.Value[0] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) p.Value[1 + i] = static_cast<std::uint8_t>(text[i]);
  return p;
}

std::int32_t TShellParameter::AsInteger() const {
  return GetLE<std::int32_t>(Value, 0);
}
double TShellParameter::AsReal() const {
  return GetLE<double>(Value, 0);
}
std::int64_t TShellParameter::AsInt64() const {
  return GetLE<std::int64_t>(Value, 0);
}

std::string TShellParameter::AsText() const {
  // The length byte can say at most 255, and 255 bytes follow it.
  return std::string(reinterpret_cast<const char*>(Value.data()) + 1, Value[0]);
}

std::string TShellParameter::LogText() const {
  switch (Kind) {
    case kInteger:
      return platform::IntToStr(AsInteger());
    case kReal:
      return platform::FloatToStr(AsReal());
    case kInt64:
      return platform::IntToStr(AsInt64());
    case kDateTime:
      return DateTimeLogText(AsReal());
    case kText:
      return AsText();
    // Read stores the kind unchecked, so a number outside 0 to 4 can arrive here.
    default:
      return std::string();
  }
}

TShellCommandRecord TShellCommandRecord::Read(std::span<const std::uint8_t> bytes) {
  TShellCommandRecord r;
  r.Address = GetLE<std::uint64_t>(bytes, kAddressOffset);
  r.Mode = GetLE<std::int32_t>(bytes, kModeOffset);
  r.ObjectID = GetLE<std::int32_t>(bytes, kObjectIDOffset);
  r.MasterID = GetLE<std::int32_t>(bytes, kMasterIDOffset);
  r.CompID = GetLE<std::int32_t>(bytes, kCompIDOffset);
  r.Code = GetLE<std::int32_t>(bytes, kCodeOffset);
  r.Count = GetLE<std::int32_t>(bytes, kCountOffset);
  // All six slots are read whatever Count says, so a wrong count cannot shift the reading. Slot 2
  // starts at 36 + 2 * 260 = 556 and its value at 560.
  for (int i = 0; i < kMaxParameters; ++i) {
    const std::size_t at = kParametersOffset + i * TShellParameter::kSize;
    TShellParameter& p = r.Params[i];
    p.Kind = GetLE<std::int32_t>(bytes, at);
    for (std::size_t b = 0; b < TShellParameter::kValueSize; ++b)
      p.Value[b] = GetLE<std::uint8_t>(bytes, at + 4 + b);
  }
  return r;
}

std::array<std::uint8_t, TShellCommandRecord::kSize> TShellCommandRecord::Write() const {
  // Zeroed first because bytes 24 to 27 belong to no field: they go out as 0 even when the record
  // that was read had something there.
  std::array<std::uint8_t, kSize> out{};
  std::span<std::uint8_t> b(out);
  PutLE(b, kAddressOffset, Address);
  PutLE(b, kModeOffset, Mode);
  PutLE(b, kObjectIDOffset, ObjectID);
  PutLE(b, kMasterIDOffset, MasterID);
  PutLE(b, kCompIDOffset, CompID);
  PutLE(b, kCodeOffset, Code);
  PutLE(b, kCountOffset, Count);
  for (int i = 0; i < kMaxParameters; ++i) {
    const std::size_t at = kParametersOffset + i * TShellParameter::kSize;
    PutLE(b, at, Params[i].Kind);
    for (std::size_t v = 0; v < TShellParameter::kValueSize; ++v)
      out[at + 4 + v] = Params[i].Value[v];
  }
  return out;
}

TShellAnswer ShellErrorAnswer(std::uint64_t address, std::int32_t error) {
  TShellCommandRecord r;
  r.Address = address;
  r.Mode = -1;
  r.Code = kShellAnswerError;
  r.Count = 1;
  r.Params[0] = TShellParameter::Integer(error);
  return r.Write();
}

}  // namespace kes::core
