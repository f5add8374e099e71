// Configuration folders: the configuration tables written as text, one file
// per table, for samples, tests and hand-made installations.
//
// A folder holds T<N>.txt for the tables it carries (N = 1..42 but 39 and
// 40; other files are not looked at). Each line of a file is one record,
// its fields written `Field=value` and separated by blanks:
//   ID=1 Number=1 ProtokolType=0        # a port
// - field names are those of core/config/ConfigRecords.h, in any case; table 31's
//   are ID, Name, Config and Content;
// - a field left out is zero; `#` outside a text starts a comment; an empty
//   line is no record;
// - values: integers (decimal with an optional sign, or 0x hex up to the
//   field's width), "text" (UTF-8 in the file, Windows-1251 in the record;
//   \" and \\ inside), x:0A0B... bytes, dates "dd.mm.yyyy hh:nn:ss" (the
//   seconds may be left out) or, for the times of day, "hh:nn:ss" alone.
//
// A folder with an unknown field, a value too wide for its field, a text
// longer than its field, a malformed line or an unreadable file is refused
// whole: the error names the file, the line and the field, and the tables
// stay as they were (the folder is read into a scratch store first). A table
// whose file holds a record counts as received; a file without records
// empties its table.
//
// Main thread only, as the store.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

#include "core/config/ConfigTables.h"

namespace kes::core {

struct TConfigFolderResult {
  bool Ok = false;
  // "T2.txt:4: Nmae: unknown field"; empty when Ok.
  std::string Error;
  // The tables of the folder that hold at least one record.
  std::set<int> Received;
};

// A file larger than this is refused: configuration files of the largest
// installations are a few megabytes of text.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{64} << 20;  // 64 MiB

TConfigFolderResult ReadConfigurationFolder(const std::filesystem::path& dir,
                                            TConfigTables& tables);

// One table's text (the contents of its T<N>.txt) into `tables`; false with
// `error` ("line 3: Name: ...") when refused, the table then half-filled.
bool ReadConfigurationText(int table, std::string_view text, TConfigTables& tables,
                           std::string& error);

}  // namespace kes::core
