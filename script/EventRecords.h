// The configuration records that fill the event descriptions, in the layout
// the operator shell sends them: 32-bit little-endian integers and
// zero-terminated Windows-1251 character arrays of fixed length. Every reader
// checks the record's length first: a record shorter than its layout reads as
// nothing, and a name without a zero byte ends at its field, never past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kes::script {

// Table 12: one event description.
struct TEventRecord {
  static constexpr std::size_t kSize = 125;
  static constexpr std::size_t kContentsLength = 101;

  int32_t Event = 0;      // the event code
  std::string Contents;   // the name
  int32_t RealEvent = 0;  // 0 or less: none
  int32_t Category = 0;
  int32_t FormatView = 0;
  int32_t SoundNumber = 0;
  int32_t AlarmLevel = 0;

  static std::optional<TEventRecord> Read(std::string_view bytes);
};

// Table 17: one event group; its members are the links first..last of table 18.
struct TEventGroupRecord {
  static constexpr std::size_t kSize = 92;
  static constexpr std::size_t kNameLength = 30;
  static constexpr std::size_t kTextLength = 50;

  int32_t ID = 0;
  std::string Name;
  std::string Text;
  int32_t FirstLink = 0;  // negative: no members
  int32_t LastLink = 0;

  static std::optional<TEventGroupRecord> Read(std::string_view bytes);
};

// Table 18: one member of a group, by positions in tables 17 and 12.
struct TGroupEventLink {
  static constexpr std::size_t kSize = 8;

  int32_t GroupPosition = 0;
  int32_t EventPosition = 0;  // negative: none

  static std::optional<TGroupEventLink> Read(std::string_view bytes);
};

}  // namespace kes::script
