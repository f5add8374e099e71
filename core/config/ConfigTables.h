// The configuration tables: the installation's configuration as the
// operator shell sends it, kept until the configuration load turns it into
// model objects.
//
// Tables 1..42 hold packed records of fixed sizes (RecordSize), each record
// the bytes as they came (little-endian integers, Windows-1251 texts); table
// 31 holds the scenarios as TCoreScripts, parsed from their text form;
// tables 39 and 40 are numbered but never stored. The schedule table has no
// number. Fillers set a table's length, then write records by position;
// readers take the length as the number of records.
//
// Bounds: a table holds at most kMaxTableRecords records, and all tables
// together at most kMaxTablesBytes bytes of records; a length past either is
// refused and changes nothing.
//
// Main thread only, as the whole model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/CoreCollection.h"

namespace kes::core {

using script::TRecordTable;

// A scenario of table 31.
struct TCoreScripts {
  std::int32_t ID = 0;
  std::string Name;
  // The scenario in its stored (XML) form.
  std::string Content;
  // Bit 0: disabled.
  std::int32_t Config = 0;
};

// A schedule of the schedule table.
struct TScheduleItem {
  std::int32_t ID = 0;
  std::int32_t ScriptID = 0;
  // ID of the schedule's time window.
  std::int32_t TimeID = 0;
  // What the schedule passes on when it fires, in stored (XML) form.
  std::string Text;
};

class TConfigTables {
 public:
  static constexpr int kTableCount = 42;
  static constexpr int kScriptTable = 31;
  // The shell's numbers of the largest installations are far below these;
  // a length word beyond them is damage, not configuration.
  static constexpr std::size_t kMaxTableRecords = 1'000'000;
  static constexpr std::size_t kMaxTablesBytes = std::size_t{1} << 30;  // 1 GiB
  // What a scenario record counts against kMaxTablesBytes, its texts aside.
  static constexpr std::size_t kScriptRecordSize = 16;

  // The record size of table n in bytes; kScriptRecordSize for 31; 0 for 39,
  // 40 and numbers outside 1..42.
  static std::size_t RecordSize(int n);
  // Whether table n keeps records (1..42 but 39 and 40).
  static bool IsStored(int n);

  // The records of a table of fixed-size records (not 31, 39 or 40: an
  // empty table that stays empty).
  TRecordTable& Table(int n);
  const TRecordTable& Table(int n) const;
  std::vector<TCoreScripts>& Scripts() { return scripts_; }
  const std::vector<TCoreScripts>& Scripts() const { return scripts_; }
  std::vector<TScheduleItem>& Schedules() { return schedules_; }
  const std::vector<TScheduleItem>& Schedules() const { return schedules_; }

  // The number of records of table n; 0 for a table that is not stored.
  std::size_t Length(int n) const;
  // Gives table n `length` records: those below it are kept, new ones are
  // zero (empty scenarios). False, with the table unchanged and `why` set,
  // when the bounds refuse it; true and nothing done for 39 and 40.
  bool SetLength(int n, std::size_t length, std::string* why = nullptr);
  // Stores the record at `index` of table n: cut to the record size, a short
  // one zero-filled; table 31 parses the scenario's text into the record
  // there. False when the index is not below the length or the table is not
  // stored.
  bool SetRecord(int n, std::size_t index, std::string_view data);
  // Fills a scenario from its text form: ID (decimal), Name, Config
  // (decimal), Content, each ended by a 0 byte. A text without its 0 byte is
  // not stored, nor any after it; a fifth text is ignored; an ID or Config
  // that is not a decimal number leaves that field as it was.
  static void ParseScriptRecord(std::string_view text, TCoreScripts& into);

  // Empties every table, the schedule table too.
  void Clear();
  // The bytes the records of all tables take (scenarios at
  // kScriptRecordSize each).
  std::size_t RecordBytes() const;

 private:
  std::array<TRecordTable, kTableCount + 1> tables_;  // [0] unused
  std::vector<TCoreScripts> scripts_;
  std::vector<TScheduleItem> schedules_;
};

}  // namespace kes::core
