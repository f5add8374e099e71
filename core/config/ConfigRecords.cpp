/*
 * Gives field-level access to configuration records, which are raw byte strings whose shape is
 * described by compile-time layouts. A caller finds a table's layout by number, then passes one of
 * its fields with the record to the reader or writer for that kind of value. A field of another
 * kind reads as zero or empty, and a write to it changes nothing. Records keep their size
 * throughout, so the writers need one already made at full length. The last method is separate: it
 * logs broken references met while records are linked.
 */
#include "core/config/ConfigRecords.h"

#include "core/window/KesCore.h"
#include "platform/Convert.h"
#include "platform/DateTime.h"

namespace kes::core {

namespace {

// The reference parameter accepts layouts of differing types. The span made from Fields points
// into the layout object, so copies of the result stay usable.
template <const auto& L>
constexpr TLayoutInfo Info() {
  return {L.Table, L.Size, std::span<const TFieldLayout>(L.Fields)};
}

// Order is free here, since the lookup compares Table and not the position. A table left out of
// this list has no layout as far as LayoutOf can tell.
constexpr std::array kLayouts = {
    Info<layout::kDeviceTypeCounts>(),
    Info<layout::kLoops>(),
    Info<layout::kReaders>(),
    Info<layout::kOutputs>(),
    Info<layout::kPartitions>(),
    Info<layout::kPartitionLinks>(),
    Info<layout::kGroups>(),
    Info<layout::kGroupLinks>(),
    Info<layout::kDevices>(),
    Info<layout::kOutputLinks>(),
    Info<layout::kPorts>(),
    Info<layout::kEventDescriptions>(),
    Info<layout::kUnread13>(),
    Info<layout::kUnread14>(),
    Info<layout::kUnread15>(),
    Info<layout::kBroadcastLines>(),
    Info<layout::kEventGroups>(),
    Info<layout::kEventGroupMembers>(),
    Info<layout::kAccessZones>(),
    Info<layout::kAccessPoints>(),
    Info<layout::kUnread21>(),
    Info<layout::kTimeWindows>(),
    Info<layout::kUnread23>(),
    Info<layout::kTimeIntervals>(),
    Info<layout::kAccessLevels>(),
    Info<layout::kAccessRights>(),
    Info<layout::kEmployees>(),
    Info<layout::kReaderLinks>(),
    Info<layout::kDepartments>(),
    Info<layout::kKeys>(),
    Info<layout::kEventReplies>(),
    Info<layout::kHolidays>(),
    Info<layout::kElementTypes>(),
    Info<layout::kBroadcastElements>(),
    Info<layout::kEventRenames>(),
    Info<layout::kCameras>(),
    Info<layout::kVideoSystems>(),
    Info<layout::kPhoneNumbers>(),
    Info<layout::kPhoneLinks>(),
};

std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The view writes straight into the string's storage and is good only until the string is resized.
std::span<std::uint8_t> AsBytes(std::string& s) {
  return {reinterpret_cast<std::uint8_t*>(s.data()), s.size()};
}

// The part of the field inside the record.
std::string_view Inside(std::string_view record, const TFieldLayout& field) {
  // substr throws for a start past the end, so a record too short to reach the field gives an
  // empty view. One that ends inside the field gives the part present: 10 bytes with a field at
  // offset 8, width 4, give 2.
  if (field.Offset >= record.size()) return {};
  return record.substr(field.Offset, field.Width());
}

}  // namespace

std::optional<TLayoutInfo> LayoutOf(int n) {
  for (const auto& info : kLayouts)
    if (info.Table == n) return info;
  return std::nullopt;
}

// Byte is unsigned and Int16 signed: a byte FF reads as 255, two bytes FF FF as -1.
std::int32_t ReadFieldInt(std::string_view record, const TFieldLayout& field) {
  switch (field.Kind) {
    case TRecordFieldKind::Int32:
      return GetLE<std::int32_t>(AsBytes(record), field.Offset);
    case TRecordFieldKind::Byte:
      return GetLE<std::uint8_t>(AsBytes(record), field.Offset);
    case TRecordFieldKind::Int16:
      return GetLE<std::int16_t>(AsBytes(record), field.Offset);
    default:
      return 0;
  }
}

double ReadFieldDate(std::string_view record, const TFieldLayout& field) {
  return field.Kind == TRecordFieldKind::Date ? GetLE<double>(AsBytes(record), field.Offset) : 0.0;
}

std::string ReadFieldText(std::string_view record, const TFieldLayout& field) {
  std::string_view bytes = Inside(record, field);
  if (field.Kind == TRecordFieldKind::SStr) {
    if (bytes.empty()) return {};
    // Without the unsigned cast, a length of 128 or more could turn negative where char is signed,
    // then become a huge count.
    const std::size_t length = static_cast<std::uint8_t>(bytes[0]);
    // A length byte past the field reads only to the field's end.
    return std::string(bytes.substr(1, std::min(length, field.Length)));
  }
  if (field.Kind != TRecordFieldKind::Char) return {};
  // A text that fills its field has no zero byte; find then returns npos and the whole field is
  // taken.
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// The result is a view into the record, so the record must outlive it unchanged.
std::string_view ReadFieldBytes(std::string_view record, const TFieldLayout& field) {
  return field.Kind == TRecordFieldKind::Bytes ? Inside(record, field) : std::string_view();
}

// The casts keep only the low bits, with no range check: 300 written to a Byte field is stored as
// 44. Callers check the range first.
void WriteFieldInt(std::string& record, const TFieldLayout& field, std::int64_t value) {
  switch (field.Kind) {
    case TRecordFieldKind::Int32:
      PutLE(AsBytes(record), field.Offset, static_cast<std::int32_t>(value));
      break;
    case TRecordFieldKind::Byte:
      PutLE(AsBytes(record), field.Offset, static_cast<std::uint8_t>(value));
      break;
    case TRecordFieldKind::Int16:
      PutLE(AsBytes(record), field.Offset, static_cast<std::int16_t>(value));
      break;
    default:
      break;
  }
}

void WriteFieldDate(std::string& record, const TFieldLayout& field, double value) {
  if (field.Kind == TRecordFieldKind::Date) PutLE(AsBytes(record), field.Offset, value);
}

void WriteFieldText(std::string& record, const TFieldLayout& field, std::string_view text) {
  // The whole field must fit, or the record stays untouched; the readers, by contrast, accept a
  // cut field.
  if (field.Offset + field.Width() > record.size()) return;
  char* at = record.data() + field.Offset;
  const std::size_t n = std::min(text.size(), field.Length);
  if (field.Kind == TRecordFieldKind::SStr) {
    at[0] = static_cast<char>(n);
    // Clearing first removes the tail of a longer earlier text. It also means the text passed in
    // must not be a view of this same field.
    std::fill_n(at + 1, field.Length, '\0');
    std::copy_n(text.data(), n, at + 1);
  } else if (field.Kind == TRecordFieldKind::Char) {
    std::fill_n(at, field.Length, '\0');
    std::copy_n(text.data(), n, at);
  }
}

void WriteFieldBytes(std::string& record, const TFieldLayout& field, std::string_view bytes) {
  if (field.Kind != TRecordFieldKind::Bytes || field.Offset + field.Width() > record.size()) return;
  char* at = record.data() + field.Offset;
  // Short input is padded with zeros and long input cut: 3 bytes in a field of 8 leave five zeros,
  // and the original length is not kept.
  std::fill_n(at, field.Length, '\0');
  std::copy_n(bytes.data(), std::min(bytes.size(), field.Length), at);
}

// The result is the reverse of the check, true when the reference is bad, so a loader can write
// the call as the condition for skipping a record.
bool TfrmKesCore::ReportBadReference(bool ok, std::string_view text) {
  if (ok) return false;
  std::string line =
      platform::FormatDateTime(platform::FormatSettings().LongTimeFormat, platform::Now());
  line += ", \"";
  line += text;
  line += '"';
  AddToLog(line, false);
  return true;
}

}  // namespace kes::core
