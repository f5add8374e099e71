// Reading the event configuration records out of their fixed-layout bytes,
// every field bounds-checked.
#include "script/EventRecords.h"

namespace kes::script {

namespace {

// The caller has checked that the record holds offset + 4 bytes.
int32_t Int32At(std::string_view bytes, std::size_t offset) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return static_cast<int32_t>(value);
}

// Up to the first zero byte, at most the field's length.
std::string TextAt(std::string_view bytes, std::size_t offset, std::size_t length) {
  std::string_view field = bytes.substr(offset, length);
  return std::string(field.substr(0, field.find('\0')));
}

}  // namespace

std::optional<TEventRecord> TEventRecord::Read(std::string_view bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TEventRecord r;
  r.Event = Int32At(bytes, 0);
  r.Contents = TextAt(bytes, 4, kContentsLength);
  r.RealEvent = Int32At(bytes, 105);
  r.Category = Int32At(bytes, 109);
  r.FormatView = Int32At(bytes, 113);
  r.SoundNumber = Int32At(bytes, 117);
  r.AlarmLevel = Int32At(bytes, 121);
  return r;
}

std::optional<TEventGroupRecord> TEventGroupRecord::Read(std::string_view bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TEventGroupRecord r;
  r.ID = Int32At(bytes, 0);
  r.Name = TextAt(bytes, 4, kNameLength);
  r.Text = TextAt(bytes, 34, kTextLength);
  r.FirstLink = Int32At(bytes, 84);
  r.LastLink = Int32At(bytes, 88);
  return r;
}

std::optional<TGroupEventLink> TGroupEventLink::Read(std::string_view bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TGroupEventLink r;
  r.GroupPosition = Int32At(bytes, 0);
  r.EventPosition = Int32At(bytes, 4);
  return r;
}

}  // namespace kes::script
