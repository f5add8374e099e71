/*
 * Turns a folder of text files into configuration tables, one file per table and one record per
 * line of `Field=value` pairs. The folder reader picks files by number and passes each text to the
 * table reader, which splits lines into tokens and lets the kind of the matching layout field
 * choose the parser; script fields are matched by name instead. Errors travel up as false plus a
 * text, gaining the line number and then the file name. Both readers parse first and store last,
 * so a malformed line leaves the caller's tables as they were.
 */
#include "core/config/ConfigFolder.h"

#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "core/config/ConfigRecords.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::core {

namespace {

// One `Field=value` of a line: the value as written, quoted or not.
struct TToken {
  std::string Name;
  // The outer quotes are gone and backslash escapes are already resolved here, so Quoted is what
  // still tells "5" from 5.
  std::string Value;
  bool Quoted = false;
};

// Carriage return counts as a blank so that files with CRLF line ends parse the same: the caller
// splits at the line feed only.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The tokens of one line; false with `error` for a malformed one.
bool Tokenize(std::string_view line, std::vector<TToken>& tokens, std::string& error) {
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // A '#' is tested only between tokens and in unquoted values; inside quotes it is ordinary
    // text. An empty or comment-only line returns true with no tokens.
    if (i == line.size() || line[i] == '#') return true;
    TToken token;
    const std::size_t start = i;
    while (i < line.size() && IsNameChar(line[i])) ++i;
    token.Name.assign(line.substr(start, i - start));
    if (token.Name.empty() || i == line.size() || line[i] != '=') {
      error = "malformed field at column " + std::to_string(start + 1) + " (Field=value expected)";
      return false;
    }
    ++i;
    if (i < line.size() && line[i] == '"') {
      token.Quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // The character after a backslash is taken literally, which lets a text hold a quote or a
        // backslash; there are no control codes, so \n gives the letter n.
        if (c == '\\' && i < line.size()) {
          token.Value += line[i++];
          continue;
        }
        token.Value += c;
      }
      if (!closed) {
        error = token.Name + ": text without its closing quote";
        return false;
      }
    } else {
      const std::size_t from = i;
      while (i < line.size() && !IsBlank(line[i]) && line[i] != '#') ++i;
      token.Value.assign(line.substr(from, i - from));
      // Only the unquoted form refuses an empty value; a text field is emptied by writing Name="".
      if (token.Value.empty()) {
        error = token.Name + ": no value";
        return false;
      }
    }
    // An unquoted value already ends at a blank, a '#' or the line's end, so this can fail only
    // after a closing quote, as in Name="a"b.
    if (i < line.size() && !IsBlank(line[i]) && line[i] != '#') {
      error = token.Name + ": a blank must follow the value";
      return false;
    }
    tokens.push_back(std::move(token));
  }
}

// An integer of the field's width: decimal in the field's range, or 0x hex
// up to the width's unsigned maximum (0xFFFFFFFF is -1 in an int32).
bool ParseInteger(const TToken& t, int bits, bool isUnsigned, std::int64_t& value,
                  std::string& error) {
  if (t.Quoted) {
    error = t.Name + ": a number is expected, not a text";
    return false;
  }
  std::string_view s = t.Value;
  // The limits are computed in 64 bits so that a 32-bit width does not overflow. For 16 bits
  // signed they are -32768 and 32767, for 8 bits unsigned 0 and 255.
  const std::int64_t min = isUnsigned ? 0 : -(std::int64_t{1} << (bits - 1));
  const std::int64_t max =
      isUnsigned ? (std::int64_t{1} << bits) - 1 : (std::int64_t{1} << (bits - 1)) - 1;
  // Hex is checked against the unsigned width, then values above the signed maximum have 2^bits
  // subtracted: 0xFFFF in 16 bits is 65535 - 65536 = -1. For an unsigned field nothing in range
  // exceeds the maximum, so 0xFF stays 255.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    std::uint64_t u = 0;
    const auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), u, 16);
    if (ec == std::errc::result_out_of_range ||
        (ec == std::errc() && u > (std::uint64_t{1} << bits) - 1)) {
      error = t.Name + ": " + t.Value + " is too wide for the field";
      return false;
    }
    if (ec != std::errc() || end != s.data() + s.size()) {
      error = t.Name + ": '" + t.Value + "' is not a number";
      return false;
    }
    // The bit pattern of the width, read back signed.
    value = u > static_cast<std::uint64_t>(max)
                ? static_cast<std::int64_t>(u) - (std::int64_t{1} << bits)
                : static_cast<std::int64_t>(u);
    return true;
  }
  // from_chars accepts a leading minus but not a plus, so the plus is removed by hand.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec == std::errc::result_out_of_range ||
      (ec == std::errc() && end == s.data() + s.size() && (v < min || v > max))) {
    error = t.Name + ": " + t.Value + " is too wide for the field";
    return false;
  }
  // The end pointer must reach the end of the text, otherwise 12abc would pass as 12.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
    error = t.Name + ": '" + t.Value + "' is not a number";
    return false;
  }
  value = v;
  return true;
}

bool ParseText(const TToken& t, std::size_t limit, std::string& text, std::string& error) {
  if (!t.Quoted) {
    error = t.Name + ": a text in double quotes is expected";
    return false;
  }
  if (!platform::IsValidUtf8(t.Value)) {
    error = t.Name + ": the text is not UTF-8";
    return false;
  }
  text = platform::Utf8ToAnsi(t.Value);
  // The limit is applied after the conversion, because the record stores the converted text: a
  // Cyrillic letter takes two bytes in the file but counts as one here.
  if (text.size() > limit) {
    error = t.Name + ": a text of " + std::to_string(text.size()) +
            " characters is longer than its " + std::to_string(limit);
    return false;
  }
  return true;
}

bool ParseBytes(const TToken& t, std::size_t limit, std::string& bytes, std::string& error) {
  std::string_view s = t.Value;
  // The x: prefix has two characters and each byte two digits, so a valid value has an even
  // length. A bare x: is accepted and gives no bytes.
  if (t.Quoted || s.size() < 2 || (s[0] != 'x' && s[0] != 'X') || s[1] != ':' ||
      s.size() % 2 != 0) {
    error = t.Name + ": bytes written x:0A0B... are expected";
    return false;
  }
  s.remove_prefix(2);
  bytes.clear();
  for (std::size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    if (ec != std::errc() || end != s.data() + i + 2) {
      error = t.Name + ": '" + t.Value + "' holds a character that is not hex";
      return false;
    }
    bytes += static_cast<char>(v);
  }
  if (bytes.size() > limit) {
    error = t.Name + ": " + std::to_string(bytes.size()) + " bytes are more than the field's " +
            std::to_string(limit);
    return false;
  }
  return true;
}

// Reads exactly `count` parts of digits separated by `sep`.
bool SplitNumbers(std::string_view s, char sep, int count, int* parts) {
  for (int k = 0; k < count; ++k) {
    // The last part takes all that remains, so a surplus separator ends up in it and fails the
    // digit check. For "12:30" the first pass reads 12 and drops three characters, the second
    // reads 30.
    const std::size_t end = k + 1 < count ? s.find(sep) : s.size();
    if (end == std::string_view::npos || end == 0) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + end, parts[k], 10);
    if (ec != std::errc() || p != s.data() + end || parts[k] < 0) return false;
    // After the last part there is no separator to skip; the minimum keeps the removal within the
    // text.
    s.remove_prefix(std::min(s.size(), end + 1));
  }
  return true;
}

bool ParseClock(std::string_view s, double& value) {
  int hms[3] = {0, 0, 0};
  // The colons decide the form: one gives hours and minutes with the seconds left at 0, two give
  // all three. The ranges are left to TryEncodeTime.
  const int parts = static_cast<int>(std::count(s.begin(), s.end(), ':')) + 1;
  if (parts < 2 || parts > 3 || !SplitNumbers(s, ':', parts, hms)) return false;
  return platform::TryEncodeTime(hms[0], hms[1], hms[2], 0, value);
}

bool ParseDate(const TToken& t, double& value, std::string& error) {
  bool ok = t.Quoted;
  if (ok) {
    const std::string_view s = t.Value;
    const std::size_t blank = s.find(' ');
    const std::string_view datePart = s.substr(0, blank);
    // A dot before the first blank marks a date; without one the whole text must be a time.
    // "05.03.2024 12:30" fills dmy with 5, 3, 2024, passed on in year, month, day order, and the
    // time is added to the date. A date alone keeps time 0.
    if (datePart.find('.') == std::string_view::npos) {
      ok = blank == std::string_view::npos && ParseClock(s, value);
    } else {
      int dmy[3] = {0, 0, 0};
      double date = 0, time = 0;
      ok = SplitNumbers(datePart, '.', 3, dmy) &&
           platform::TryEncodeDate(dmy[2], dmy[1], dmy[0], date) &&
           (blank == std::string_view::npos || ParseClock(s.substr(blank + 1), time));
      value = date + time;
    }
  }
  if (!ok) error = t.Name + ": a date \"dd.mm.yyyy hh:nn:ss\" or a time \"hh:nn:ss\" is expected";
  return ok;
}

// Each case parses into a local and writes to the record only on success. Byte is the one unsigned
// integer kind, and the layout's Length bounds texts and bytes.
bool ApplyField(std::string& record, const TFieldLayout& f, const TToken& t, std::string& error) {
  switch (f.Kind) {
    case TRecordFieldKind::Int32:
    case TRecordFieldKind::Byte:
    case TRecordFieldKind::Int16: {
      const int bits = f.Kind == TRecordFieldKind::Int32   ? 32
                       : f.Kind == TRecordFieldKind::Int16 ? 16
                                                           : 8;
      std::int64_t v = 0;
      if (!ParseInteger(t, bits, f.Kind == TRecordFieldKind::Byte, v, error)) return false;
      WriteFieldInt(record, f, v);
      return true;
    }
    case TRecordFieldKind::Date: {
      double v = 0;
      if (!ParseDate(t, v, error)) return false;
      WriteFieldDate(record, f, v);
      return true;
    }
    case TRecordFieldKind::Char:
    case TRecordFieldKind::SStr: {
      std::string text;
      if (!ParseText(t, f.Length, text, error)) return false;
      WriteFieldText(record, f, text);
      return true;
    }
    case TRecordFieldKind::Bytes: {
      std::string bytes;
      if (!ParseBytes(t, f.Length, bytes, error)) return false;
      WriteFieldBytes(record, f, bytes);
      return true;
    }
  }
  return false;
}

bool ApplyScriptField(TCoreScripts& script, const TToken& t, std::string& error) {
  if (platform::SameText(t.Name, "ID") || platform::SameText(t.Name, "Config")) {
    std::int64_t v = 0;
    if (!ParseInteger(t, 32, false, v, error)) return false;
    (platform::SameText(t.Name, "ID") ? script.ID : script.Config) = static_cast<std::int32_t>(v);
    return true;
  }
  if (platform::SameText(t.Name, "Name") || platform::SameText(t.Name, "Content")) {
    std::string text;
    // Script texts have no field width; the size limit of a whole file serves as their bound.
    if (!ParseText(t, kMaxConfigFileBytes, text, error)) return false;
    (platform::SameText(t.Name, "Name") ? script.Name : script.Content) = std::move(text);
    return true;
  }
  error = t.Name + ": unknown field";
  return false;
}

// Names are compared with SameText, as in the field lookup, so two spellings that reach the same
// field count as a repeat instead of the later value silently replacing the earlier.
bool CheckRepeated(std::vector<std::string>& seen, const std::string& name, std::string& error) {
  for (const auto& s : seen)
    if (platform::SameText(s, name)) {
      error = name + ": given twice";
      return false;
    }
  seen.push_back(name);
  return true;
}

}  // namespace

bool ReadConfigurationText(int table, std::string_view text, TConfigTables& tables,
                           std::string& error) {
  const std::optional<TLayoutInfo> info = LayoutOf(table);
  const bool scripts = table == TConfigTables::kScriptTable;
  if (!info && !scripts) {
    error = "table " + std::to_string(table) + " is not stored";
    return false;
  }
  std::vector<std::string> records;
  std::vector<TCoreScripts> scriptRecords;
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::vector<TToken> tokens;
    std::string why;
    if (!Tokenize(line, tokens, why)) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    }
    // Skipped lines make no record but were already counted, so the numbers in errors match the
    // file.
    if (tokens.empty()) continue;
    // The record starts as zero bytes of the layout's full size, so a field the line does not name
    // stays zero.
    std::string record(info ? info->Size : 0, '\0');
    TCoreScripts script;
    std::vector<std::string> seen;
    for (const auto& t : tokens) {
      bool ok = CheckRepeated(seen, t.Name, why);
      if (ok && scripts) {
        ok = ApplyScriptField(script, t, why);
      } else if (ok) {
        const TFieldLayout* field = nullptr;
        for (const auto& f : info->Fields)
          if (platform::SameText(f.Name, t.Name)) field = &f;
        if (field == nullptr) {
          why = t.Name + ": unknown field";
          ok = false;
        } else {
          ok = ApplyField(record, *field, t, why);
        }
      }
      if (!ok) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
      }
    }
    if (scripts) {
      scriptRecords.push_back(std::move(script));
    } else {
      records.push_back(std::move(record));
    }
  }
  const std::size_t count = scripts ? scriptRecords.size() : records.size();
  std::string why;
  // The table is touched only now, with every line parsed. Going through length 0 first keeps
  // earlier records from mixing with the new ones.
  if (!tables.SetLength(table, 0) || !tables.SetLength(table, count, &why)) {
    error = why;
    return false;
  }
  if (scripts) {
    tables.Scripts() = std::move(scriptRecords);
  } else {
    for (std::size_t i = 0; i < count; ++i) tables.SetRecord(table, i, records[i]);
  }
  return true;
}

TConfigFolderResult ReadConfigurationFolder(const std::filesystem::path& dir,
                                            TConfigTables& tables) {
  TConfigFolderResult result;
  std::error_code ec;
  std::map<int, std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int n = 0;
    // Six characters is the shortest fitting name, as in T1.txt. The part between T and .txt must
    // be a number to its last character; other files are passed over without an error.
    if (name.size() < 6 || name[0] != 'T' || !name.ends_with(".txt")) continue;
    const auto [p, err] = std::from_chars(name.data() + 1, name.data() + name.size() - 4, n, 10);
    if (err != std::errc() || p != name.data() + name.size() - 4) continue;
    files[n] = it->path();
  }
  if (ec) {
    result.Error = dir.string() + ": " + ec.message();
    return result;
  }
  // Work goes on in a copy, so an error in a later file also discards the tables read before it.
  // The map hands the files over in numeric order, table 2 before table 10.
  TConfigTables scratch = tables;
  for (const auto& [n, path] : files) {
    const std::string label = path.filename().string();
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxConfigFileBytes) {
      result.Error =
          label + ": " +
          (ec ? ec.message() : "larger than " + std::to_string(kMaxConfigFileBytes) + " bytes");
      return result;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that could not be opened is caught here by its fail state; an empty one passes and
    // gives a table without records.
    if (!in.good() && !in.eof()) {
      result.Error = label + ": cannot be read";
      return result;
    }
    std::string error;
    if (!ReadConfigurationText(n, text.str(), scratch, error)) {
      result.Error = label + ":" + (error.starts_with("line ") ? error.substr(5) : " " + error);
      return result;
    }
    // A file without records still empties its table but is not reported as received. After an
    // error Received may name tables whose records were discarded, so it counts only together with
    // Ok.
    if (scratch.Length(n) > 0) result.Received.insert(n);
  }
  tables = std::move(scratch);
  result.Ok = true;
  return result;
}

}  // namespace kes::core
