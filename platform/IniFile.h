// INI files: named sections of "key=value" lines, Windows-1251 bytes.
//
// The file is read once, when the object is made; a missing file is an empty
// one. Sections and keys compare without regard to case (Windows-1251 rules);
// where a section or a key occurs twice, the first occurrence wins; keys and
// values are trimmed. Every change is written at once (temporary file, then
// rename), keeping the file's other lines, comments included; lines end in
// CR LF. An object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exception.h"

namespace kes::platform {

// The file could not be written: "Unable to write to <file name>".
class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // The value, or `def` when the key is missing (an empty value is read as
  // empty text).
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // Decimal, or hexadecimal after "0x"/"0X" (or "$"); a value that is not such
  // a 32-bit number gives `def`.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // An integer as above; nonzero is true.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Changes the first occurrence of the key, or adds it at the end of the
  // section (the section at the end of the file); raises EIniFileException
  // when the file cannot be written.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  // Written as "1" or "0".
  void WriteBool(std::string_view section, std::string_view key, bool value);

  // Section names in file order, each once.
  std::vector<std::string> ReadSections() const;
  // The keys of the section in file order, each once.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // The section's keys with their values, in file order, each key once.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      std::string_view section) const;

  // Removes every occurrence of the section with its lines.
  void EraseSection(std::string_view section);
  // Removes the key from the section (every occurrence of it there).
  void DeleteKey(std::string_view section, std::string_view key);
  // Writes changes that an earlier write failed to keep; nothing to do
  // otherwise.
  void UpdateFile();

 private:
  struct Line {
    std::string text;  // the line as it stands in the file
    std::string key;   // trimmed; empty for other lines
    std::string value;
  };
  struct Section {
    std::string name;
    std::string header;
    std::vector<Line> lines;
  };

  const Section* Find(std::string_view section) const;
  const Line* FindKey(std::string_view section, std::string_view key) const;
  void Changed();

  std::string fileName_;
  std::vector<Line> preamble_;  // lines before the first section
  std::vector<Section> sections_;
  bool dirty_ = false;
  // The file exists but could not be read: writing would destroy it.
  bool unreadable_ = false;
};

}  // namespace kes::platform
