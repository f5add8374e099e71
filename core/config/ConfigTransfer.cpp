#include "core/config/ConfigTransfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/window/CoreMessages.h"
#include "core/window/KesCore.h"
#include "core/shell/ShellLink.h"
#include "platform/Exception.h"
#include "platform/Paths.h"

namespace kes::core {

using platform::Format;
using platform::LPARAM;
using platform::TMessage;

namespace {

// The header's bytes that count: words 0..44.
constexpr std::size_t kHeaderBytes = TConfigTransfer::kHeaderWords * 4;
// The last table code; codes above it are only acknowledged.
constexpr std::uint32_t kLastTableCode = TConfigTransfer::kHeaderCode + TConfigTables::kTableCount;
// Bytes before the data of a recorded entry: length and code.
constexpr std::size_t kEntryHead = 8;
// The code of the recording's closing record, the number of the message that
// ends a transfer; its data: the count of the entries that follow it.
constexpr std::uint32_t kClosingCode = WM_TRANSFER_END;

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::uint32_t WordAt(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

TConfigTransfer::TConfigTransfer(TfrmKesCore& form) : form_(form) {}

void TConfigTransfer::WMCopyData(TMessage& msg) {
  // The close has begun: the model the records would build is going.
  if (form_.Closing()) return;
  const auto* cds = reinterpret_cast<const TCopyDataStruct*>(msg.LParam);
  if (cds == nullptr) return;
  const std::string_view data =
      cds->lpData != nullptr ? std::string_view(static_cast<const char*>(cds->lpData), cds->cbData)
                             : std::string_view();
  msg.Result = 1;
  StoreRecord(static_cast<std::uint32_t>(cds->dwData), data);
}

void TConfigTransfer::StoreRecord(std::uint32_t code, std::string_view data) {
  form_.SetTransferInProgress(true);
  configurationLoaded_ = false;
  if (code == kHeaderCode) return Header(data);
  // Tables 43 and above do not exist: such codes are only acknowledged.
  if (code < kHeaderCode || code > kLastTableCode) return Acknowledge();
  TableRecord(static_cast<int>(code - kHeaderCode), data);
}

void TConfigTransfer::Header(std::string_view data) {
  received_.fill(0);
  refused_.fill(false);
  if (!replaying_) std::remove(platform::ProgramFile(kRecordFile).c_str());
  RestartRecord();
  Record(0, data);
  // A short header leaves the words it does not reach as they were, and
  // only the words it brings are unmasked: the others are unmasked already.
  const std::size_t bytes = std::min(data.size(), kHeaderBytes);
  std::array<unsigned char, kHeaderBytes> raw{};
  for (int w = 0; w < kHeaderWords; ++w) {
    const auto u = static_cast<std::uint32_t>(header_[w]);
    for (int b = 0; b < 4; ++b) raw[w * 4 + b] = static_cast<unsigned char>(u >> (8 * b));
  }
  std::memcpy(raw.data(), data.data(), bytes);
  const std::size_t wordsGiven = (bytes + 3) / 4;
  for (int w = 0; w < kHeaderWords; ++w)
    header_[w] = static_cast<std::int32_t>(WordAt(&raw[w * 4]));
  for (std::size_t w = 3; w < wordsGiven; ++w) header_[w] ^= header_[2];
  const TShellLink* link = form_.ShellLink();
  ackClient_ = link != nullptr ? link->Accumulator() : 0;
  Acknowledge();
}

void TConfigTransfer::TableRecord(int n, std::string_view data) {
  // A table left unfinished (the shell moved on, or its length was refused)
  // does not lend its count to the next: that one starts at index 0.
  if (n != currentTable_) counter_ = 0;
  currentTable_ = n;
  ++counter_;
  const int index = counter_ - 1;
  const std::int32_t last = header_[n + 2];
  if (last < 0) {
    counter_ = 0;
    return Acknowledge();
  }
  if (index == 0) {
    std::string why;
    refused_[n] = !tables_.SetLength(n, static_cast<std::size_t>(last) + 1, &why);
    if (refused_[n])
      form_.AddToLog(why + "; its records are acknowledged and dropped");
    else
      received_[n] = 1;
  }
  if (refused_[n]) {
    if (counter_ > last) counter_ = 0;
    return Acknowledge();
  }
  Record(n, data);
  if (data.empty()) {
    counter_ = 0;
    return Acknowledge();
  }
  // A record past the table's length is not stored.
  tables_.SetRecord(n, static_cast<std::size_t>(index), data);
  if (counter_ > last) {
    counter_ = 0;
    Acknowledge();
  }
}

std::string_view TConfigTransfer::RecordedPart(int n, std::string_view data) {
  if (n == 0) return data.substr(0, kHeaderBytes);
  if (n == TConfigTables::kScriptTable) {
    // The four texts up to the last 0 byte among them; the rest is never
    // read.
    std::size_t end = 0;
    for (int field = 0; field < 4; ++field) {
      const std::size_t zero = data.find('\0', end);
      if (zero == std::string_view::npos) break;
      end = zero + 1;
    }
    return data.substr(0, std::max<std::size_t>(end, 1));
  }
  // At least one byte: a record without data would end its table on replay.
  return data.substr(0, std::max<std::size_t>(TConfigTables::RecordSize(n), 1));
}

void TConfigTransfer::Record(int n, std::string_view data) {
  if (replaying_ || data.empty() || recordDropped_) return;
  // Each table records at most the records its header word gives it (the
  // header one entry): a peer that sends a table's records again, or
  // switches to and fro between tables, would otherwise grow the record
  // without end. What is recorded beyond that could not be replayed as the
  // transfer went, so this transfer is then not recorded at all.
  const std::int64_t allowed = n == 0 ? 1 : std::int64_t{header_[n + 2]} + 1;
  if (++recorded_[n] > allowed) {
    recordDropped_ = true;
    std::string().swap(recording_);
    form_.AddToLog(
        Format("table %d sent more than its %lld records: this transfer is not "
               "recorded in %s",
               n, static_cast<long long>(allowed), kRecordFile));
    return;
  }
  const std::string_view part = RecordedPart(n, data);
  AppendU32(recording_, static_cast<std::uint32_t>(part.size()));
  AppendU32(recording_, kHeaderCode + static_cast<std::uint32_t>(n));
  recording_.append(part);
  ++recordedEntries_;
}

void TConfigTransfer::RestartRecord() {
  recording_.clear();
  recordedEntries_ = 0;
  recorded_.fill(0);
  recordDropped_ = false;
}

void TConfigTransfer::Acknowledge() {
  if (replaying_ || ackClient_ == 0) return;
  if (TShellLink* link = form_.ShellLink()) {
    std::string handle;
    AppendU32(handle, static_cast<std::uint32_t>(form_.Handle()));
    link->Send(ackClient_, kFrameAck1646, handle);
  }
}

void TConfigTransfer::WMEndTransfer(TMessage&) {
  if (!replaying_) {
    // The record holds key codes, PINs and personal data: the core's user
    // alone may read it.
    constexpr mode_t kRecordMode = 0600;
    const std::string file = platform::ProgramFile(kRecordFile);
    if (recordDropped_) {
      // No record of an earlier transfer stays to be replayed for this one.
      std::remove(file.c_str());
    } else {
      // The closing record first: a file cut later, at whatever place,
      // holds fewer entries than it announces.
      std::string whole;
      AppendU32(whole, 4);
      AppendU32(whole, kClosingCode);
      AppendU32(whole, recordedEntries_);
      whole += recording_;
      if (int rc = platform::WriteFileAtomically(file, whole, kRecordMode); rc != 0)
        form_.AddToLog(Format("cannot write %s: %s", file.c_str(), std::strerror(rc)));
    }
    RestartRecord();
    std::string().swap(recording_);
  }
  if (form_.Closing()) return;
  loadCountdown_ = kLoadCountdown;
  form_.SetTransferInProgress(false);
  form_.SetTransferEnded(true);
}

void TConfigTransfer::ReplayTransfer() {
  currentTable_ = 0;
  counter_ = 0;
  const std::string file = platform::ProgramFile(kRecordFile);
  std::unique_ptr<std::FILE, TFileCloser> f(std::fopen(file.c_str(), "rb"));
  if (!f) return;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return;
  const long size = std::ftell(f.get());
  if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return;
  // The whole file is checked before its first record is sent: a damaged or
  // cut one is refused whole, and the tables stay as they are.
  long offset = 0;
  std::uint32_t entries = 0;
  std::int64_t announced = -1;  // none: a file written before the closing record
  while (offset < size) {
    unsigned char head[kEntryHead];
    const bool headRead = size - offset >= static_cast<long>(kEntryHead) &&
                          std::fread(head, 1, kEntryHead, f.get()) == kEntryHead;
    const auto length = headRead ? static_cast<std::int32_t>(WordAt(head)) : -1;
    const std::uint32_t code = headRead ? WordAt(head + 4) : 0;
    bool sound = length >= 0 && length <= size - offset - static_cast<long>(kEntryHead);
    if (sound && code == kClosingCode) {
      unsigned char count[4];
      sound = entries == 0 && length == 4 && std::fread(count, 1, 4, f.get()) == 4;
      if (sound) announced = WordAt(count);
    } else if (sound) {
      sound = std::fseek(f.get(), length, SEEK_CUR) == 0;
      ++entries;
    }
    if (!sound) {
      form_.AddToLog(
          Format("%s is damaged at offset %ld: nothing of it is replayed", kRecordFile, offset));
      return;
    }
    offset += static_cast<long>(kEntryHead) + length;
  }
  if (announced >= 0 && announced != entries) {
    form_.AddToLog(Format("%s is cut: it holds %u of the %lld records of its transfer; nothing of "
                          "it is replayed",
                          kRecordFile, entries, static_cast<long long>(announced)));
    return;
  }
  if (std::fseek(f.get(), 0, SEEK_SET) != 0) return;
  const platform::HWND self = form_.Handle();
  replaying_ = true;
  offset = 0;
  std::string data;
  while (offset < size) {
    unsigned char head[kEntryHead];
    const bool headRead = std::fread(head, 1, kEntryHead, f.get()) == kEntryHead;
    const auto length = headRead ? static_cast<std::int32_t>(WordAt(head)) : -1;
    data.resize(static_cast<std::size_t>(std::max(length, 0)));
    if (!headRead || (length > 0 && std::fread(data.data(), 1, data.size(), f.get()) != data.size())) {
      // Checked above: only a file changed since then gets here.
      form_.AddToLog(
          Format("%s cannot be read at offset %ld: the replay stops", kRecordFile, offset));
      replaying_ = false;
      return;
    }
    offset += static_cast<long>(kEntryHead) + length;
    if (WordAt(head + 4) == kClosingCode) continue;
    TCopyDataStruct cds;
    cds.dwData = WordAt(head + 4);
    cds.cbData = static_cast<std::uint32_t>(length);
    cds.lpData = data.data();
    platform::SendMessage(self, WM_COPYDATA, self, reinterpret_cast<LPARAM>(&cds));
  }
  f.reset();
  platform::SendMessage(self, WM_TRANSFER_END);
  replaying_ = false;
}

void TConfigTransfer::FreeConfigurationTables() {
  received_.fill(0);
  tables_.Clear();
}

}  // namespace kes::core
