// The answer of a device reached through a central panel, as the main window
// hands it to the device object: a 263-byte record whose data bytes are the
// device's answer without the line's framing (address byte, reply code,
// reply body). Commands queued under the panel ids 1224..1323 come back in
// this form; a direct line's answer is the frame as read, which the zone
// answers turn into this form so one reader serves both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "CoreComp/Frame.h"

namespace kes::model {

#pragma pack(push, 1)

struct TPanelAnswer {
  // Kinds of answer (tpData).
  static constexpr uint8_t kConfigAnswer = 8;
  static constexpr uint8_t kDataAnswer = 10;
  static constexpr uint8_t kNoAnswer = 12;
  // Record byte of data byte 0 (the device's address byte).
  static constexpr std::size_t kDataStart = 7;
  static constexpr std::size_t kDataBytes = 256;
  static constexpr std::size_t kSize = kDataStart + kDataBytes;

  uint8_t Marker[4] = {};
  uint8_t lData = 0;  // data bytes in Data
  uint8_t tpData = 0;
  uint8_t Nums = 0;
  uint8_t Data[kDataBytes] = {};

  // Record byte i; a data byte past lData, and anything past the record,
  // reads as 0 (the rest of the record may hold an earlier answer).
  uint8_t Byte(std::size_t i) const;
  // One past the last record byte that holds data.
  std::size_t DataEnd() const { return kDataStart + lData; }
  // The data bytes as a frame (a frame holds at most 255 of them).
  lines::TFrame DataFrame() const;
  // A direct line's answer text (address, length, reply code, body, check
  // byte) in record form: lData the text's length - 2, a data answer, the
  // address byte, then the bytes from the reply code up to the check byte
  // (left out). A text of 2 bytes or fewer has no record.
  static std::optional<TPanelAnswer> FromAnswerText(std::string_view text);
};

#pragma pack(pop)

static_assert(offsetof(TPanelAnswer, lData) == 4);
static_assert(offsetof(TPanelAnswer, tpData) == 5);
static_assert(offsetof(TPanelAnswer, Nums) == 6);
static_assert(offsetof(TPanelAnswer, Data) == TPanelAnswer::kDataStart);
static_assert(sizeof(TPanelAnswer) == 263);

}  // namespace kes::model
