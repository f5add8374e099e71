/*
 * Keeps each numbered table as a vector of byte strings, with the scenarios of table 31 in a
 * vector of structs of their own. The size list drives everything: a size of 0 marks a number as
 * not stored, and the lookups, bounds and writes all rest on that test. SetLength must come before
 * SetRecord, which writes only below the current length.
 */
#include "core/config/ConfigTables.h"

#include <charconv>

#include "platform/Exception.h"

namespace kes::core {

namespace {

// Record sizes of tables 1..42 in bytes, as the shell packs them.
constexpr std::array<std::size_t, TConfigTables::kTableCount + 1> kRecordSizes = {
    0,  // no table 0
    16,
    71,
    55,
    78,
    74,
    16,
    66,
    8,
    176,
    12,  // 1..10
    46,
    125,
    12,
    12,
    12,
    12,
    92,
    8,
    54,
    130,  // 11..20
    16,
    278,
    12,
    32,
    30,
    64,
    142,
    25,
    81,
    864,  // 21..30
    TConfigTables::kScriptRecordSize,
    28,
    38,
    83,
    12,
    16,
    412,
    414,
    0,
    0,  // 31..40
    29,
    12,  // 41, 42
};

// A decimal number, as a whole: digits with an optional minus sign.
bool ParseDecimal(std::string_view text, std::int32_t& value) {
  if (text.empty()) return false;
  std::int32_t v = 0;
  // Overflow comes back as an error code and trailing characters leave `end` short, so "12x"
  // fails. Parsing into a local keeps the caller's value on failure.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = v;
  return true;
}

}  // namespace

std::size_t TConfigTables::RecordSize(int n) {
  return n >= 1 && n <= kTableCount ? kRecordSizes[static_cast<std::size_t>(n)] : 0;
}

bool TConfigTables::IsStored(int n) {
  return RecordSize(n) != 0;
}

TRecordTable& TConfigTables::Table(int n) {
  // Slot 0 stands in for numbers without byte records, because SetLength never sizes it.
  if (!IsStored(n) || n == kScriptTable) return tables_[0];
  return tables_[static_cast<std::size_t>(n)];
}

const TRecordTable& TConfigTables::Table(int n) const {
  if (!IsStored(n) || n == kScriptTable) return tables_[0];
  return tables_[static_cast<std::size_t>(n)];
}

std::size_t TConfigTables::Length(int n) const {
  if (n == kScriptTable) return scripts_.size();
  return IsStored(n) ? tables_[static_cast<std::size_t>(n)].size() : 0;
}

std::size_t TConfigTables::RecordBytes() const {
  std::size_t total = 0;
  for (int n = 1; n <= kTableCount; ++n) total += Length(n) * RecordSize(n);
  return total;
}

bool TConfigTables::SetLength(int n, std::size_t length, std::string* why) {
  if (!IsStored(n)) return true;
  const std::size_t size = RecordSize(n);
  const std::size_t others = RecordBytes() - Length(n) * size;
  // The count test runs first, so the product cannot overflow. With 1,000,000 records in table 30
  // (864,000,000 bytes), table 37 at 412 bytes each can get at most 509,082.
  if (length > kMaxTableRecords || length * size > kMaxTablesBytes - others) {
    if (why != nullptr) {
      *why = platform::Format(
          "table %d: %zu records refused (at most %zu records, %zu bytes in all tables)", n, length,
          kMaxTableRecords, kMaxTablesBytes);
    }
    return false;
  }
  if (n == kScriptTable) {
    scripts_.resize(length);
  } else {
    auto& table = tables_[static_cast<std::size_t>(n)];
    table.resize(length, std::string(size, '\0'));
    // Shrinking a vector keeps its capacity, so a table cut below half of it asks for the memory
    // back.
    if (length < table.capacity() / 2) table.shrink_to_fit();
  }
  return true;
}

bool TConfigTables::SetRecord(int n, std::size_t index, std::string_view data) {
  if (!IsStored(n) || index >= Length(n)) return false;
  if (n == kScriptTable) {
    ParseScriptRecord(data, scripts_[index]);
    return true;
  }
  std::string& record = tables_[static_cast<std::size_t>(n)][index];
  const std::size_t size = RecordSize(n);
  // For the 8-byte table 8, ten bytes lose their last two and five gain three zeros.
  record.assign(data.substr(0, size));
  record.resize(size, '\0');
  return true;
}

void TConfigTables::ParseScriptRecord(std::string_view text, TCoreScripts& into) {
  for (int field = 0; field < 4; ++field) {
    const std::size_t end = text.find('\0');
    // "7", 0, "Gate", 0 sets ID and Name, then stops here; Config and Content keep their earlier
    // values.
    if (end == std::string_view::npos) return;
    const std::string_view value = text.substr(0, end);
    text.remove_prefix(end + 1);
    switch (field) {
      case 0:
        ParseDecimal(value, into.ID);
        break;
      case 1:
        into.Name.assign(value);
        break;
      case 2:
        ParseDecimal(value, into.Config);
        break;
      default:
        into.Content.assign(value);
        break;
    }
  }
}

void TConfigTables::Clear() {
  // Swapping with a temporary releases the memory, which clear() would keep as capacity.
  for (auto& table : tables_) TRecordTable().swap(table);
  std::vector<TCoreScripts>().swap(scripts_);
  std::vector<TScheduleItem>().swap(schedules_);
}

}  // namespace kes::core
