// The configuration transfer from the operator shell: the records of
// WM_COPYDATA stored into the configuration tables, acknowledged to the
// shell, recorded in "debug.txt" and replayed from it.
//
// A transfer: one header record (code 25700) whose words, XOR their mask,
// give the index of every table's last record (-1: empty); then the records
// of table N as code 25700 + N, each table's in index order; then message
// 1648. The header and each completed table are acknowledged with ACK1646
// to the shell's accumulator client (the last one that said HELLO as
// ACCUMULATOR when the header came). Codes below 25700, and above 25742, are
// only acknowledged. Three timer ticks after the end the configuration load
// builds the model from the tables whose received flag is set.
//
// "debug.txt" (program folder, mode 0600, replaced whole at each end): one
// entry per record with data, {u32 length, u32 code, data}, the header
// first; each entry holds what a store of the record reads (the header's 180
// bytes, a record cut to its table's record size, a scenario's four texts).
// Before them stands the closing record {4, 1648, u32 count of the entries
// after it}: written with the end of the transfer, it tells a file cut
// later (a crash, a full disk, a bad copy) from a faithful recording of a
// transfer that ended before all the tables its header announced had come.
// A file without it (written before it was introduced) is replayed as it
// stands.
// A table records at most as many entries as its header word gives it: a
// transfer that sends more is not recorded (a log line; no "debug.txt" is
// left for it). A replay sends those records to the window again; it
// records and acknowledges nothing.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/config/ConfigTables.h"
#include "platform/Messages.h"

namespace kes::core {

class TfrmKesCore;

class TConfigTransfer {
 public:
  static constexpr std::uint32_t kHeaderCode = 25700;
  static constexpr int kHeaderWords = 45;
  static constexpr int kFlagCount = 65;
  // The load runs on the third timer tick after the end.
  static constexpr int kLoadCountdown = 3;
  static constexpr const char* kRecordFile = "debug.txt";

  explicit TConfigTransfer(TfrmKesCore& form);

  // Window message 74: stores one record.
  void WMCopyData(platform::TMessage& msg);
  // Window message 1648: ends the transfer.
  void WMEndTransfer(platform::TMessage& msg);
  // Sends the records of "debug.txt" to the window again and ends them with
  // 1648. A damaged or cut file is refused whole before its first record,
  // with a monitor line: nothing is sent, not even 1648.
  void ReplayTransfer();
  // Empties the received flags and all configuration tables.
  void FreeConfigurationTables();

  TConfigTables& Tables() { return tables_; }
  const TConfigTables& Tables() const { return tables_; }
  // The header words after unmasking.
  const std::array<std::int32_t, kHeaderWords>& HeaderWords() const { return header_; }
  // A record of table n (0..64) has arrived since the last header.
  bool Received(int n) const { return n >= 0 && n < kFlagCount && received_[n] != 0; }
  // Marks table n received, as a record of it does (test builders, folders).
  void MarkReceived(int n) {
    if (n >= 0 && n < kFlagCount) received_[n] = 1;
  }
  // No table counts as received (a reload of only some of them).
  void ClearReceived() { received_.fill(0); }
  int CurrentTable() const { return currentTable_; }
  int RecordCounter() const { return counter_; }
  bool Replaying() const { return replaying_; }
  // Cleared by every record, set by the end of the configuration load.
  bool ConfigurationLoaded() const { return configurationLoaded_; }
  void SetConfigurationLoaded(bool on) { configurationLoaded_ = on; }
  // Timer ticks until the configuration load; 0 when none is due.
  int LoadCountdown() const { return loadCountdown_; }
  void SetLoadCountdown(int ticks) { loadCountdown_ = ticks; }
  // The client the acknowledgements go to; 0 for none.
  int AckClient() const { return ackClient_; }

 private:
  void StoreRecord(std::uint32_t code, std::string_view data);
  void Header(std::string_view data);
  void TableRecord(int n, std::string_view data);
  // Appends the record of table n (0: the header) to the recording.
  void Record(int n, std::string_view data);
  // What of a record of table n is recorded: the bytes that a store of it
  // reads.
  static std::string_view RecordedPart(int n, std::string_view data);
  void RestartRecord();
  void Acknowledge();

  TfrmKesCore& form_;
  TConfigTables tables_;
  std::array<std::int32_t, kHeaderWords> header_{};
  std::array<std::uint8_t, kFlagCount> received_{};
  // Tables whose length the bounds refused at this transfer: their records
  // are acknowledged and dropped.
  std::array<bool, kFlagCount> refused_{};
  int currentTable_ = 0;
  int counter_ = 0;
  bool replaying_ = false;
  bool configurationLoaded_ = false;
  int loadCountdown_ = 0;
  int ackClient_ = 0;
  std::string recording_;
  // Entries recorded per table since the header (index 0: the header).
  std::array<std::int64_t, kFlagCount> recorded_{};
  // Entries in the recording.
  std::uint32_t recordedEntries_ = 0;
  // The recording passed its bound: nothing of this transfer is written.
  bool recordDropped_ = false;
};

}  // namespace kes::core
