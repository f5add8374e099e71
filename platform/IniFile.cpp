/*
 * Keeps an INI file in memory as its raw lines beside the keys and values parsed from them, so
 * that untouched lines are written back with their own text. The constructor fills the preamble
 * and the sections, and the readers search them through Find and FindKey. The writers edit the
 * lines and then call Changed, which rewrites the whole file through UpdateFile. When that throws,
 * the edit stays in memory and dirty_ stays set, so a later UpdateFile tries again.
 */
#include "platform/IniFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "platform/Convert.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::platform {

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::string bytes;
  int error = ReadWholeFile(fileName_, bytes);
  if (error != 0) {
    // A missing file may be created by the first write; after any other error UpdateFile refuses
    // to write. Either way the object starts empty and reads give their defaults.
    unreadable_ = error != ENOENT;
    return;
  }
  for (const std::string& text : SplitFileLines(bytes)) {
    std::string t = Trim(text);
    if (!t.empty() && t[0] == '[') {
      std::size_t close = t.find(']');
      // The length is close - 1 because the name starts after the bracket: in "[Main]" close is 5
      // and the name has 4 characters. Without a closing bracket the rest of the line is the name.
      sections_.push_back(Section{
          Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)), text, {}});
      continue;
    }
    Line line{text, {}, {}};
    std::size_t eq = t.find('=');
    // Blank lines, comments and lines without '=' keep an empty key, which the searches skip. The
    // first '=' divides, so "a=b=c" has the value "b=c".
    if (!t.empty() && t[0] != ';' && eq != std::string::npos) {
      line.key = Trim(t.substr(0, eq));
      line.value = Trim(t.substr(eq + 1));
    }
    (sections_.empty() ? preamble_ : sections_.back().lines).push_back(std::move(line));
  }
}

// Returns the first match, which makes later sections of the same name invisible to readers. The
// pointer holds only until sections_ changes.
const TIniFile::Section* TIniFile::Find(std::string_view section) const {
  for (const Section& s : sections_)
    if (SameText(s.name, section)) return &s;
  return nullptr;
}

const TIniFile::Line* TIniFile::FindKey(std::string_view section, std::string_view key) const {
  const Section* s = Find(section);
  if (s == nullptr) return nullptr;
  for (const Line& l : s->lines)
    if (!l.key.empty() && SameText(l.key, key)) return &l;
  return nullptr;
}

bool TIniFile::SectionExists(std::string_view section) const {
  return Find(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindKey(section, key) != nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
  const Line* l = FindKey(section, key);
  return l != nullptr ? l->value : std::string(def);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const Line* l = FindKey(section, key);
  return l != nullptr ? StrToIntDef(l->value, def) : def;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string k = Trim(key);
  std::string v(value);
  std::string text = k + "=" + v;
  Section* s = const_cast<Section*>(Find(section));
  if (s == nullptr) {
    sections_.push_back(Section{std::string(section), "[" + std::string(section) + "]", {}});
    // Taken after push_back, which may have moved the sections.
    s = &sections_.back();
  }
  Line* found = nullptr;
  for (Line& l : s->lines)
    if (!l.key.empty() && SameText(l.key, k)) {
      found = &l;
      break;
    }
  if (found != nullptr) {
    // The key keeps the spelling the file gave it.
    found->text = found->key + "=" + v;
    // The line keeps the value as given, while the parsed copy is trimmed, as reading the file
    // again would do.
    found->value = Trim(v);
  } else {
    // After the section's last line that is not blank, so that the blank
    // line before the next section stays where it is.
    std::size_t at = s->lines.size();
    while (at > 0 && Trim(s->lines[at - 1].text).empty()) --at;
    // With the lines "a=1" and "", at goes from 2 to 1 and the new key lands between them.
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), Line{text, k, Trim(v)});
  }
  Changed();
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  // Comparing pointers keeps a section only if it is the one Find returns for its name, so repeats
  // drop out.
  for (const Section& s : sections_)
    if (Find(s.name) == &s) names.push_back(s.name);
  return names;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  for (const auto& kv : ReadSectionValues(section)) keys.push_back(kv.first);
  return keys;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  const Section* s = Find(section);
  if (s == nullptr) return out;
  std::set<std::string> seen;  // upper-cased: the first occurrence of a key wins
  for (const Line& l : s->lines)
    if (!l.key.empty() && seen.insert(UpperCase(l.key)).second) out.emplace_back(l.key, l.value);
  return out;
}

void TIniFile::EraseSection(std::string_view section) {
  std::size_t before = sections_.size();
  // Repeats must go too, or the next section of that name would come into view.
  std::erase_if(sections_, [&](const Section& s) { return SameText(s.name, section); });
  if (sections_.size() != before) Changed();
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = const_cast<Section*>(Find(section));
  if (s == nullptr) return;
  std::size_t before = s->lines.size();
  // Works on the first section of that name only; lines without a key, comments among them, stay.
  std::erase_if(s->lines, [&](const Line& l) { return !l.key.empty() && SameText(l.key, key); });
  if (s->lines.size() != before) Changed();
}

void TIniFile::Changed() {
  // Set before writing, so that a failed write is remembered.
  dirty_ = true;
  UpdateFile();
}

void TIniFile::UpdateFile() {
  if (!dirty_) return;
  if (unreadable_) throw EIniFileException(Format("Unable to write to %s", fileName_.c_str()));
  std::string bytes;
  // Line ends are not part of the stored text; each line gets CR LF here, the last one included.
  for (const Line& l : preamble_) bytes += l.text + "\r\n";
  for (const Section& s : sections_) {
    bytes += s.header + "\r\n";
    for (const Line& l : s.lines) bytes += l.text + "\r\n";
  }
  // A file that exists keeps its permissions; a new one gets the usual ones.
  struct stat st;
  // The mask keeps the permission bits of st_mode and drops the file type.
  mode_t mode = stat(fileName_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  if (WriteFileAtomically(fileName_, bytes, mode) != 0)
    throw EIniFileException(Format("Unable to write to %s", fileName_.c_str()));
  // Reached only after a successful write.
  dirty_ = false;
}

}  // namespace kes::platform
