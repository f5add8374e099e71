// The pieces of the console link that both ends share: the result record of
// one exchange, the body check (CRC-16/ARC), the byte stuffing and the
// console cipher with its key-step table. The session (rssess_console.cpp)
// and the console simulator (tools/rs485sim) use these same definitions, so
// the two ends cannot drift apart.
//
// The console cipher exists for compatibility with the consoles' framing
// only: a one-byte key and a fixed table hide nothing from anyone who looks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "CoreComp/Protocol.h"

namespace kes::lines {

#pragma pack(push, 1)
// The result of one console exchange (zeros before it starts).
struct TConsoleAnswer {
  static constexpr std::size_t kMaxBytes = 263;
  uint8_t Result = 0;
  uint8_t Kind = 0;  // bits 0..3 of the answer's byte 2; 0 when none was read
  // The header as received (address without bit 7, the kind byte with its
  // bit 7) and, for a message, its length byte and body (no body check).
  uint8_t Bytes[kMaxBytes] = {};

  uint8_t At(std::size_t i) const { return i < kMaxBytes ? Bytes[i] : 0; }
  uint8_t Address() const { return Bytes[proto::kAddressAt]; }
  uint8_t Number() const { return Bytes[proto::kConsoleNumberAt]; }
  uint8_t BodyLength() const { return Bytes[proto::kConsoleBodyLengthAt]; }
  // Body byte i (0: the body code); 0 past the body.
  uint8_t Body(std::size_t i) const {
    return i < BodyLength() ? At(proto::kConsoleBodyKindAt + i) : 0;
  }
};
#pragma pack(pop)
static_assert(sizeof(TConsoleAnswer) == 265);

// CRC-16/ARC: reflected polynomial 0xA001, start value 0, no final XOR.
constexpr uint16_t Crc16Arc(const uint8_t* data, std::size_t n) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// A frame as written: the start byte (the session's frames; a console's
// answers have none), then the frame with FF and FE escaped. Returns the
// count written into `out`, or 0 when it does not fit.
std::size_t StuffConsoleFrame(std::span<const uint8_t> frame, std::span<uint8_t> out,
                              bool startByte = true);

// Undoes the stuffing byte by byte, so an escape pair split across two reads
// is joined.
class TConsoleUnstuffer {
 public:
  enum class TStep {
    Plain,    // `out` holds the next plain byte
    Escape,   // the first byte of a pair: one more raw byte is owed
    BadPair,  // FE followed by neither 01 nor 02
  };
  TStep Take(uint8_t raw, uint8_t& out) {
    if (!pending_) {
      if (raw == proto::kConsoleEscape) {
        pending_ = true;
        return TStep::Escape;
      }
      out = raw;
      return TStep::Plain;
    }
    pending_ = false;
    if (raw == proto::kEscapedStart)
      out = proto::kConsoleStart;
    else if (raw == proto::kEscapedEscape)
      out = proto::kConsoleEscape;
    else
      return TStep::BadPair;
    return TStep::Plain;
  }
  bool Pending() const { return pending_; }
  void Reset() { pending_ = false; }

 private:
  bool pending_ = false;
};

// The key-step table of the console cipher: the running key byte is replaced
// by its entry after every byte ciphered.
//
// The consoles in the field hold a table of their own, which we do not know.
// This one is ours (a fixed permutation of 0..255), so ciphered console
// traffic works only against our console simulator. The lines the
// multi-port manager sets up run with the cipher switched off (writing the
// port option CodeSession turns it off), and so do not depend on it.
namespace detail {
constexpr std::array<uint8_t, 256> ConsoleKeyStepTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  uint32_t seed = 0x2F6B1D35u;
  for (int i = 255; i > 0; --i) {
    seed = seed * 1664525u + 1013904223u;
    const int j = static_cast<int>((seed >> 8) % static_cast<uint32_t>(i + 1));
    const uint8_t v = t[i];
    t[i] = t[j];
    t[j] = v;
  }
  return t;
}
}  // namespace detail
inline constexpr std::array<uint8_t, 256> kConsoleKeyStep = detail::ConsoleKeyStepTable();

// The key stream of a console exchange: each byte is XORed with the running
// value, which then steps through the table. The same operation enciphers
// and deciphers.
class TConsoleKeyStream {
 public:
  explicit TConsoleKeyStream(uint8_t value) : value_(value) {}
  uint8_t Apply(uint8_t b) {
    const uint8_t out = b ^ value_;
    value_ = kConsoleKeyStep[value_];
    return out;
  }
  void Apply(uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) bytes[i] = Apply(bytes[i]);
  }
  uint8_t Value() const { return value_; }

 private:
  uint8_t value_;
};

// Where a frame's key stream starts: the exchange's running key byte (the
// console's key when that is 0) XOR the frame's byte 1.
constexpr uint8_t ConsoleStreamStart(uint8_t running, uint8_t consoleKey, uint8_t number) {
  return static_cast<uint8_t>((running != 0 ? running : consoleKey) ^ number);
}

// Ciphers a whole frame in place from byte 2 on, the length byte (byte 4)
// excepted; returns the running value it ends with.
inline uint8_t CipherConsoleFrame(std::span<uint8_t> frame, uint8_t start) {
  TConsoleKeyStream ks(start);
  for (std::size_t i = proto::kConsoleKindAt; i < frame.size(); ++i)
    if (i != proto::kConsoleBodyLengthAt) frame[i] = ks.Apply(frame[i]);
  return ks.Value();
}

// The body check of a message or request: over the length byte and the body.
inline uint16_t ConsoleBodyCheck(const uint8_t* lengthAndBody) {
  return Crc16Arc(lengthAndBody, std::size_t(lengthAndBody[0]) + 1);
}

}  // namespace kes::lines
