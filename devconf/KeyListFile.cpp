// The ".ki" forms of the key lists: writers chosen by list class, type and
// version, readers chosen by the file's leading bytes.
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "devconf/DMLang.h"
#include "devconf/DeviceConf.h"
#include "devconf/DeviceTypes.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/KeyCodeQ715_4.h"
#include "devconf/KeyCodeTrivon.h"
#include "devconf/KeyList.h"
#include "devconf/KeyRecord.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::devconf {

using platform::Exception;

namespace {

// The first two forms and the Trivon-20M one start with the bare text, so the count follows at
// offset 2, 21 or 22. The Q715 headers are written as a 21-byte field with a length byte, which
// puts their count at 21.
constexpr std::string_view kPlainHeader = "AS";
constexpr std::string_view kTrivon10Header = "Keys Trivon-10 v.1.00";
constexpr std::string_view kTrivon20Header = "Keys Trivon-20M v.1.02";
constexpr std::string_view kQ715_2Header = "Keys Q715-2 v.1.00";
constexpr std::string_view kQ715_4v2Header = "Keys Q715-4 v.2.00";
constexpr std::string_view kQ715_4v3Header = "Keys Q715-4 v.3.00";
// The Q715 headers are 18 characters long: 1 length byte, 18 characters and 2 filler bytes make
// 21.
constexpr std::size_t kShortHeader = 21;  // length byte, characters, filler
constexpr std::size_t kCountSize = 4;
// The sizes are sums of the fields, so a change in a writer must change its size here and the
// offsets in its reader. A comment field takes 201 bytes and a code 8: 201 + 8 + 3 rights bytes
// give 212, with 6 rights bytes 215. The 218 bytes of version 2 plus 5 window and time bytes, 8
// code bytes and 2 flags give 233.
constexpr std::size_t kPlainRecord = 231, kTrivon10Record = 212, kTrivon20Record = 215,
                      kQ715_2Record = 217, kQ715_4v2Record = 218, kQ715_4v3Record = 233;
constexpr int kProgressStep = 10;  // keys between two progress moves
// Longest stream a key list reads: the largest list (65535 keys of the
// longest record) twice, for a trailing second list.
constexpr std::size_t kMaxKeyFileBytes = 2 * (kShortHeader + kCountSize + 65535 * 233);

// The cast matters where char is signed: without it a byte such as 0xE7 would be negative and
// spoil the shifts and comparisons. The index is not checked, so callers test the size first.
uint8_t At(std::string_view b, std::size_t i) {
  return static_cast<uint8_t>(b[i]);
}

// Built byte by byte, so neither the host's byte order nor alignment matters: 2C 01 00 00 gives
// 300, and FF FF FF FF gives -1, which CheckRecords refuses.
int32_t Int32At(std::string_view b, std::size_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>(At(b, i)) | (uint32_t{At(b, i + 1)} << 8) |
                              (uint32_t{At(b, i + 2)} << 16) | (uint32_t{At(b, i + 3)} << 24));
}

void PutInt32(std::string& out, int32_t v) {
  for (const int shift : {0, 8, 16, 24})
    out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xFF));
}

// The header may have 20 characters at most; a longer one would stretch the field and shift the
// count behind it.
void PutShortHeader(std::string& out, std::string_view header) {
  std::string field(kShortHeader, '\0');
  field[0] = static_cast<char>(header.size());
  field.replace(1, header.size(), header);
  out += field;
}

// The size test comes first because At and the comparison rely on it. The filler bytes are not
// compared.
bool HasShortHeader(std::string_view b, std::string_view header) {
  return b.size() >= kShortHeader && At(b, 0) == header.size() &&
         b.substr(1, header.size()) == header;
}

void PutComment(std::string& out, const TKeyCodeTM& key) {
  AppendCommentField(out, key.Comments());
}

std::string CommentAt(std::string_view r, std::size_t at) {
  return CommentFieldAt(r, at);
}

void PutCode(std::string& out, const TKeyCodeTM& key) {
  for (int n = 1; n <= TKeyCodeTM::kCodeSize; ++n)
    out.push_back(static_cast<char>(key.GetCodeByte(n)));
}

// Code bytes are numbered from 1, so byte n comes from at + n - 1; with the code at 201 the bytes
// 1 to 8 are read from 201 to 208.
void SetCodeAt(TKeyCodeTM& key, std::string_view r, std::size_t at) {
  for (int n = 1; n <= TKeyCodeTM::kCodeSize; ++n)
    key.SetCodeByte(n, At(r, at + static_cast<std::size_t>(n) - 1));
}

void PutDates(std::string& out, const TKeyCodeTM& key) {
  for (const uint8_t b : {key.StartDay(), key.StartMonth(), key.StartYear(), key.EndDay(),
                          key.EndMonth(), key.EndYear()})
    out.push_back(static_cast<char>(b));
}

// Same field order as PutDates; the two must change together.
void SetDatesAt(TKeyCodeTM& key, std::string_view r, std::size_t at) {
  key.SetDates(At(r, at), At(r, at + 1), At(r, at + 2), At(r, at + 3), At(r, at + 4),
               At(r, at + 5));
}

// The time-window byte of the Q715-4 from 2.00: access window high, control low.
uint8_t WindowByte(const TKeyCodeTM_Q715_4_200& key) {
  // Access window 3 and control window 5 give 0x35. The readers undo this with a shift by 4 and a
  // mask of 0x0F.
  return static_cast<uint8_t>((key.GetTimeWinAccess() << 4) | (key.GetKeyTimeWinControl() & 0x0F));
}

// The records of a form after its header: the count must be a number of
// whole records the file holds, checked before the list is sized.
struct TRecords {
  std::string_view bytes;  // from the first record on
  uint32_t count = 0;
  std::size_t size = 0;
  std::size_t used = 0;  // header, count and records
  // Counts from 0, while keys are numbered from 1: record 0 belongs to key 1. The index must be
  // below count, since bytes may run on past the last record.
  std::string_view Record(uint32_t i) const { return bytes.substr(i * size, size); }
};

// A plain file of 1000 bytes leaves 994 after header and count, room for 4 records of 231 bytes; a
// count of 5 therefore raises. With a count of 4, used is 6 + 924 = 930, and the 70 bytes left
// over are accepted.
TRecords CheckRecords(std::string_view file, std::size_t headerSize, std::size_t recordSize) {
  if (file.size() < headerSize + kCountSize)
    throw Exception(std::string("Файл ключей обрезан: нет числа записей"_w));
  const int32_t count = Int32At(file, headerSize);
  // Tested before the conversion to an unsigned size, which would turn -1 into a huge number and
  // report a damaged file as a truncated one.
  if (count < 0)
    throw Exception(std::string("Файл ключей повреждён: записей "_w) + std::to_string(count));
  // The subtraction cannot wrap, because the size test above has passed. The division drops a
  // partial last record.
  const std::size_t available = (file.size() - headerSize - kCountSize) / recordSize;
  if (static_cast<std::size_t>(count) > available)
    throw Exception(std::string("Файл ключей обрезан: записей "_w) + std::to_string(count) +
                    std::string(", в файле "_w) + std::to_string(available));
  TRecords r;
  r.bytes = file.substr(headerSize + kCountSize);
  r.count = static_cast<uint32_t>(count);
  r.size = recordSize;
  // Marks where a trailing second list would begin.
  r.used = headerSize + kCountSize + r.count * recordSize;
  return r;
}

// Shows a status text while a form is read or written.
class TStatusScope {
 public:
  // Readers ask for the text to be cleared at the end, writers leave it standing. As the clearing
  // sits in the destructor, it also happens when a bad count raises in the middle of a read.
  TStatusScope(TStatusControl* control, const char* textId, bool clear)
      : control_(control), clear_(clear) {
    if (control_) control_->SetText(LangText(textId));
  }
  ~TStatusScope() {
    if (control_ && clear_) control_->SetText({});
  }
  TStatusScope(const TStatusScope&) = delete;
  TStatusScope& operator=(const TStatusScope&) = delete;

 private:
  TStatusControl* control_;
  bool clear_;
};

void StartProgress(TProgressControl* progress, uint32_t count) {
  if (!progress) return;
  progress->SetRange(0, static_cast<int32_t>(count));
  progress->SetPosition(0);
}

// Moves the control at each tenth key only. Writers pass offset 0, so key 20 shows 20; the readers
// pass one step, so key 20 shows 30.
void StepProgress(TProgressControl* progress, uint32_t number, int32_t offset) {
  if (progress && number % kProgressStep == 0)
    progress->SetPosition(static_cast<int32_t>(number) + offset);
}

}  // namespace

// --- Writing ---------------------------------------------------------------------

std::string TKeysTouchMemory::FormBytes(TProgressControl* progress, TStatusControl* status) const {
  std::string out;
  const uint8_t type = configuration_ ? configuration_->DeviceType() : 0;
  if (type == kTypeTrivon20M)
    WriteTrivon(out, false, progress, status);
  else if (type == kTypeTrivon10)
    WriteTrivon(out, true, progress, status);
  else
    WritePlain(out, progress, status);
  return out;
}

void TKeysTouchMemory::SaveToStream(std::ostream& stream, TProgressControl* progress,
                                    TStatusControl* status) const {
  // The form is built in full before the first byte goes out, so an exception while building
  // leaves the stream untouched.
  const std::string out = FormBytes(progress, status);
  stream.write(out.data(), static_cast<std::streamsize>(out.size()));
}

// Deleted keys are left out, so numbers close up on reading: with key 2 of three deleted, the
// count is 2 and the former key 3 comes back as key 2.
void TKeysTouchMemory::WritePlain(std::string& out, TProgressControl* progress,
                                  TStatusControl* status) const {
  const TStatusScope shown(status, "UCN_18", false);
  StartProgress(progress, GetCount());
  out += kPlainHeader;
  // The count stands before the records, so the live keys are counted in a pass of their own. Its
  // test must match the skip in the loop below, or the count would not fit the records.
  int32_t live = 0;
  for (const auto& key : keys_)
    if (!key->GetDeleted()) ++live;
  PutInt32(out, live);
  for (const auto& key : keys_) {
    // Stepped before the skip, so a deleted key with a number divisible by ten still moves the
    // progress.
    StepProgress(progress, key->KeyNumber(), 0);
    if (key->GetDeleted()) continue;
    out.push_back(static_cast<char>(key->Status()));
    // Fills offsets 1 to 19, which puts the code at 20 and the comment at 28, where ReadPlain
    // expects them.
    out.append(19, '\0');
    PutCode(out, *key);
    PutComment(out, *key);
    out.push_back('\0');
    const auto* q = dynamic_cast<const TKeyCodeTM_Q715_4*>(key.get());
    out.push_back(static_cast<char>(q ? q->TimeWin() : 0));
  }
}

// Unlike the plain form this one keeps deleted keys, so numbers survive a save and a load and the
// count is simply the list's.
void TKeysTouchMemory::WriteTrivon(std::string& out, bool trivon10, TProgressControl* progress,
                                   TStatusControl* status) const {
  const TStatusScope shown(status, "UCN_18", false);
  StartProgress(progress, GetCount());
  out += trivon10 ? kTrivon10Header : kTrivon20Header;
  PutInt32(out, static_cast<int32_t>(GetCount()));
  const int rightsBytes = trivon10 ? 3 : 6;
  for (const auto& key : keys_) {
    StepProgress(progress, key->KeyNumber(), 0);
    PutComment(out, *key);
    PutCode(out, *key);
    // Stays null for a key of another class; its rights are then written as zeros, so that the
    // record keeps its length.
    const TMyBits* rights = nullptr;
    if (const auto* t = dynamic_cast<const TKeyCodeTM_Trivon10*>(key.get())) rights = &t->Rights();
    if (const auto* t = dynamic_cast<const TKeyCodeTM_Trivon20_M*>(key.get()))
      rights = &t->Rights();
    for (int k = 1; k <= rightsBytes; ++k) {
      // A 40-bit key writes its five bytes and a sixth 0.
      const bool has = rights && k * 8 <= rights->Size();
      out.push_back(static_cast<char>(has ? rights->GetByte(k) : 0));
    }
  }
}

// After the comment and the code the status lands at 209, the access group at 210 and the dates at
// 211. ReadQ715_2Forms uses these offsets as plain numbers.
void TKeysTouchMemory::WriteQ715_2(std::string& out) const {
  PutShortHeader(out, kQ715_2Header);
  PutInt32(out, static_cast<int32_t>(GetCount()));
  for (const auto& key : keys_) {
    PutComment(out, *key);
    PutCode(out, *key);
    out.push_back(static_cast<char>(key->Status()));
    const auto* q = dynamic_cast<const TKeyCodeTM_Q715_2*>(key.get());
    out.push_back(static_cast<char>(q ? q->AccessGroup() : 0));
    PutDates(out, *key);
  }
}

// One byte longer than the Q715-2 record: 210 holds the arm and disarm status, 211 both windows
// packed together, and the dates move to 212.
void TKeysTouchMemory::WriteQ715_4v2(std::string& out) const {
  PutShortHeader(out, kQ715_4v2Header);
  PutInt32(out, static_cast<int32_t>(GetCount()));
  for (const auto& key : keys_) {
    PutComment(out, *key);
    PutCode(out, *key);
    out.push_back(static_cast<char>(key->Status()));
    const auto* q = dynamic_cast<const TKeyCodeTM_Q715_4_200*>(key.get());
    out.push_back(static_cast<char>(q ? q->StatusArmDisarm() : 0));
    out.push_back(static_cast<char>(q ? WindowByte(*q) : 0));
    PutDates(out, *key);
  }
}

// The first 218 bytes follow version 2, except that 211 holds the control window alone. The access
// window has its own byte at 218, the times follow at 219 to 222, the additional code at 223 to
// 230 and the two flags at 231 and 232.
void TKeysTouchMemory::WriteQ715_4v3(std::string& out) const {
  PutShortHeader(out, kQ715_4v3Header);
  PutInt32(out, static_cast<int32_t>(GetCount()));
  for (const auto& key : keys_) {
    const auto* q = dynamic_cast<const TKeyCodeTM_Q715_4_300*>(key.get());
    PutComment(out, *key);
    PutCode(out, *key);
    out.push_back(static_cast<char>(key->Status()));
    out.push_back(static_cast<char>(q ? q->StatusArmDisarm() : 0));
    out.push_back(static_cast<char>(q ? q->ControlWindow() : 0));
    PutDates(out, *key);
    // A key of another class gets 15 zeros, 233 - 218, because the reader finds records by
    // multiplying and each must have the full length.
    if (!q) {
      out.append(kQ715_4v3Record - 218, '\0');
      continue;
    }
    for (const uint8_t b :
         {q->AccessWindow(), q->StartTime1(), q->StartTime2(), q->EndTime1(), q->EndTime2()})
      out.push_back(static_cast<char>(b));
    for (int n = 1; n <= TKeyCodeTM::kCodeSize; ++n)
      out.push_back(static_cast<char>(q->GetAdditionalCodeByte(n)));
    out.push_back(q->NoAdditionalCode() ? 1 : 0);
    out.push_back(q->NoPeriod() ? 1 : 0);
  }
}

void TKeysTouchMemory_Q715_2::SaveToStream(std::ostream& stream, TProgressControl* progress,
                                           TStatusControl* status) const {
  // The form follows the device type and version. When no branch fits, the text stays empty and
  // nothing goes to the stream. Only this list is written, not the linked second one.
  std::string out;
  const uint8_t type = Configuration() ? Configuration()->DeviceType() : 0;
  const uint16_t version = Configuration() ? Configuration()->DeviceVersion() : 0;
  if (type == kTypeTrivon10)
    WriteTrivon(out, true, progress, status);
  else if (type == kTypeKDL || type == kTypeQ715_2)
    WriteQ715_2(out);
  else if (type == kTypeQ715_4 && version >= 200)
    WriteQ715_4v2(out);
  stream.write(out.data(), static_cast<std::streamsize>(out.size()));
}

void TKeysTouchMemory_Q715_4_300::SaveToStream(std::ostream& stream, TProgressControl*,
                                               TStatusControl*) const {
  std::string out;
  if (Configuration() && Configuration()->DeviceType() == kTypeQ715_4 &&
      Configuration()->DeviceVersion() >= 300)
    WriteQ715_4v3(out);
  stream.write(out.data(), static_cast<std::streamsize>(out.size()));
}

bool TKeysTouchMemory::SaveToFile(const std::string& fileName) const {
  const std::string path = platform::DesignPath(fileName);
  struct stat st {};
  // A file nobody may write stays as it is (the design could not delete it);
  // the mode is asked, since access() allows root everything.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return false;
  // The virtual SaveToStream picks the form of the list's class. It fills memory first, so an
  // exception there leaves the old file as it was.
  std::ostringstream stream;
  SaveToStream(stream);
  // Codes and PINs are in the clear: only the core's user may read the file.
  return platform::WriteFileAtomically(path, stream.str(), 0600) == 0;
}

// --- Reading ---------------------------------------------------------------------

void TKeysTouchMemory::LoadFromStream(std::istream& stream, TProgressControl* progress,
                                      TStatusControl* status) {
  std::string bytes;
  char buffer[65536];
  // Ends at the end of the stream or at the limit of 30539360 bytes; what lies beyond the limit is
  // not read. The last, short read also puts the stream into a failed state, so its bytes are
  // appended before the stream is tested again.
  while (bytes.size() < kMaxKeyFileBytes && stream) {
    stream.read(buffer, static_cast<std::streamsize>(
                            std::min(sizeof buffer, kMaxKeyFileBytes - bytes.size())));
    bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
  }
  // CreateScratch is virtual, so the scratch list has this list's class, and with it the right
  // ReadForm and count limit.
  const std::unique_ptr<TKeysTouchMemory> scratch = CreateScratch();
  bool read = false;
  {
    const TKeyListLoading loading(*scratch);
    read = scratch->ReadForm(bytes, progress, status);
  }
  if (!read) return;
  // The own list counts as loading only during the takeover, SetCount's event included; the flag
  // returns to its old value afterwards, also on an exception.
  const TKeyListLoading loading(*this);
  TakeOver(*scratch);
}

std::unique_ptr<TKeysTouchMemory> TKeysTouchMemory::CreateScratch() const {
  auto list = std::make_unique<TKeysTouchMemory>(configuration_);
  list->SetSecondList(SecondList());
  return list;
}

// The old keys are destroyed here, so pointers to them from before the load become invalid. The
// new keys still name the scratch list as owner, which dies when LoadFromStream returns, hence the
// new owner for each.
void TKeysTouchMemory::TakeOver(TKeysTouchMemory& scratch) {
  keys_ = std::move(scratch.keys_);
  for (auto& key : keys_) {
    key->SetOwnerList(this);
    key->SetOnKeyCodeSet(OnKeyCodeSet);
  }
  // The flag is only ever raised here: a scratch list that leaves it false does not clear an
  // earlier true.
  if (scratch.loadedFromFile_) loadedFromFile_ = true;
  SetCount(GetCount());
}

bool TKeysTouchMemory::ReadForm(std::string_view bytes, TProgressControl* progress,
                                TStatusControl* status) {
  // The choice must mirror FormBytes. A Trivon list given a file that starts with "AS" returns
  // false rather than trying the plain form.
  const uint8_t type = configuration_ ? configuration_->DeviceType() : 0;
  if (type == kTypeTrivon20M) return ReadTrivon(bytes, false, progress, status);
  if (type == kTypeTrivon10) return ReadTrivon(bytes, true, progress, status);
  return ReadPlain(bytes, progress, status);
}

bool TKeysTouchMemory::ReadPlain(std::string_view bytes, TProgressControl* progress,
                                 TStatusControl* status) {
  if (bytes.size() < kPlainHeader.size() || bytes.substr(0, 2) != kPlainHeader) return false;
  const TStatusScope shown(status, "UCN_17", true);
  const TRecords records = CheckRecords(bytes, kPlainHeader.size(), kPlainRecord);
  // Creates the keys that the loop fills by index. A count above the list's limit raises here, and
  // only the scratch list is affected.
  SetCount(records.count);
  StartProgress(progress, records.count);
  for (uint32_t i = 0; i < records.count; ++i) {
    const std::string_view r = records.Record(i);
    TKeyCodeTM& key = *keys_[i];
    SetCodeAt(key, r, 20);
    key.SetStatus(At(r, 0));
    key.SetComments(CommentAt(r, 28));
    if (auto* q = dynamic_cast<TKeyCodeTM_Q715_4*>(&key)) q->SetTimeWin(At(r, 230));
    // Comes after the setters, so that whatever they marked is undone. The other readers keep the
    // same order.
    key.SetChanged(false);
    StepProgress(progress, i + 1, kProgressStep);
  }
  loadedFromFile_ = true;
  return true;
}

bool TKeysTouchMemory::ReadTrivon(std::string_view bytes, bool trivon10, TProgressControl* progress,
                                  TStatusControl* status) {
  const std::string_view header = trivon10 ? kTrivon10Header : kTrivon20Header;
  // substr shortens itself on a small file, so a file shorter than the header just fails to match.
  if (bytes.substr(0, header.size()) != header) return false;
  const TStatusScope shown(status, "UCN_17", true);
  const TRecords records =
      CheckRecords(bytes, header.size(), trivon10 ? kTrivon10Record : kTrivon20Record);
  SetCount(records.count);
  StartProgress(progress, records.count);
  const int rightsBytes = trivon10 ? 3 : 6;
  for (uint32_t i = 0; i < records.count; ++i) {
    const std::string_view r = records.Record(i);
    TKeyCodeTM& key = *keys_[i];
    SetCodeAt(key, r, kCommentField);
    if (auto* t = dynamic_cast<TKeyCodeTM_Trivon10*>(&key)) {
      // The rights are changed in a copy and stored in one go, while the Trivon-20M branch sets
      // them bit by bit.
      TMyBits rights = t->Rights();
      for (int k = 1; k <= rightsBytes && k * 8 <= rights.Size(); ++k)
        rights.SetByte(k, At(r, kCommentField + 8 + static_cast<std::size_t>(k) - 1));
      t->SetRights(rights);
    } else if (auto* t20 = dynamic_cast<TKeyCodeTM_Trivon20_M*>(&key)) {
      // For a 40-bit key the loop ends after byte 5, since 6 * 8 is above 40; the sixth byte in
      // the file is skipped.
      for (int k = 1; k <= rightsBytes && k * 8 <= t20->Rights().Size(); ++k) {
        const uint8_t b = At(r, kCommentField + 8 + static_cast<std::size_t>(k) - 1);
        // Bits count from 0, lowest first: 0x05 in byte 2 sets bits 8 and 10 and clears the other
        // six of 8 to 15.
        for (int bit = 0; bit < 8; ++bit) t20->SetRightsBit(8 * (k - 1) + bit, (b >> bit) & 1);
      }
    }
    key.SetComments(CommentAt(r, 0));
    // The rights setters mark the key whatever the list: a key read from the
    // file equals the file.
    key.SetChanged(false);
    StepProgress(progress, i + 1, kProgressStep);
  }
  loadedFromFile_ = true;
  return true;
}

// Converts as well as reads: either Q715 form can be loaded into keys of either family, with
// fields the record lacks set to neutral values. The bytes consumed let the caller look for a
// second list; they stay 0 when the header is not known.
bool TKeysTouchMemory::ReadQ715_2Forms(std::string_view bytes, std::size_t& used) {
  used = 0;
  const bool q715_2 = HasShortHeader(bytes, kQ715_2Header);
  const bool q715_4 = !q715_2 && HasShortHeader(bytes, kQ715_4v2Header);
  if (!q715_2 && !q715_4) {
    // Another header: the plain form. Its status bytes keep only the blocked
    // and deleted bits; keys already in the list are not touched.
    if (!ReadPlain(bytes, nullptr, nullptr)) return false;
    // ReadPlain has just raised the flag; it is lowered again, so a plain file does not count as
    // loaded for these lists.
    loadedFromFile_ = false;
    for (auto& key : keys_) {
      // For example 0xE5 becomes 0xA0 and 0x45 becomes 0.
      key->SetStatus(key->Status() & 0xA0);
      key->SetChanged(false);
    }
    // ReadPlain does not report its length, so it is worked out again: 3 keys take 6 + 693 = 699
    // bytes.
    used = kPlainHeader.size() + kCountSize + GetCount() * kPlainRecord;
    return true;
  }
  const TRecords records =
      CheckRecords(bytes, kShortHeader, q715_2 ? kQ715_2Record : kQ715_4v2Record);
  SetCount(records.count);
  for (uint32_t i = 0; i < records.count; ++i) {
    const std::string_view r = records.Record(i);
    TKeyCodeTM& key = *keys_[i];
    SetCodeAt(key, r, kCommentField);
    key.SetComments(CommentAt(r, 0));
    // Comment, code and status sit at the same offsets in both forms; from 210 on they differ,
    // which is why the rest is split by form and key class.
    const uint8_t status = At(r, 209);
    key.SetStatus(status);
    auto* q2 = dynamic_cast<TKeyCodeTM_Q715_2*>(&key);
    auto* q4 = dynamic_cast<TKeyCodeTM_Q715_4_200*>(&key);
    auto* q43 = dynamic_cast<TKeyCodeTM_Q715_4_300*>(&key);
    if (q715_2) {
      if (q2) {
        q2->SetAccessGroup(At(r, 210));
        SetDatesAt(key, r, 211);
      } else if (q4) {
        // Replaces the status set above with one whose bits 0x08 and 0x10 are cleared: 0x1F
        // becomes 0x07.
        key.SetStatus(status & 0xE7);
        SetDatesAt(key, r, 211);
        // A Q715-2 record has no windows, so both are reset to 0.
        q4->SetTimeWinAccess(0);
        q4->SetKeyTimeWinControl(0);
        // Asked only after the dates of this record have been stored.
        if (q43 && q43->HasDateLimitation()) q43->SetNoPeriod(false);
      }
    } else {
      if (q4) {
        q4->SetStatusArmDisarm(At(r, 210));
        q4->SetTimeWin(At(r, 211));
        SetDatesAt(key, r, 212);
        if (q43) {
          // Besides the whole byte, a 3.00 key gets the two halves one by one: 0x35 gives access
          // window 3 and control window 5.
          q43->SetTimeWinAccess(At(r, 211) >> 4);
          q43->SetKeyTimeWinControl(At(r, 211) & 0x0F);
        }
      } else if (q2) {
        // The record has no access group; its byte 210 is the arm and disarm status and must not
        // be taken for one.
        q2->SetAccessGroup(0);
        SetDatesAt(key, r, 212);
        key.SetStatus(status & 0xE7);
        // The Q715-4's "no date" month is 15, the Q715-2's 255.
        if (key.StartMonth() == 15 && key.EndMonth() == 15) {
          // Both months must be 15 for the change; with only one of them 15 the dates stay as
          // read.
          key.SetDateStartMonth(255);
          key.SetDateFinishMonth(255);
        }
      }
    }
    key.SetChanged(false);
  }
  loadedFromFile_ = true;
  used = records.used;
  return true;
}

// The link to the second list is deliberately absent from the copy: sizing the scratch list then
// cannot resize the real second list before the file has been read in full. The half capacity flag
// is stored directly, so the same limit applies.
std::unique_ptr<TKeysTouchMemory> TKeysTouchMemory_Q715_2::CreateScratch() const {
  auto list = std::make_unique<TKeysTouchMemory_Q715_2>(Configuration());
  list->SetSecondList(SecondList());
  list->StoreHalfCapacity(HalfCapacity());
  return list;
}

bool TKeysTouchMemory_Q715_2::ReadForm(std::string_view bytes, TProgressControl* progress,
                                       TStatusControl* status) {
  if (Configuration() && Configuration()->DeviceType() == kTypeTrivon10)
    return ReadTrivon(bytes, true, progress, status);
  std::size_t used = 0;
  // The length is dropped: bytes after the first list are ignored by this class.
  return ReadQ715_2Forms(bytes, used);
}

std::unique_ptr<TKeysTouchMemory> TKeysTouchMemory_Q715_4_300::CreateScratch() const {
  auto list = std::make_unique<TKeysTouchMemory_Q715_4_300>(Configuration());
  list->SetSecondList(SecondList());
  list->StoreHalfCapacity(HalfCapacity());
  return list;
}

void TKeysTouchMemory_Q715_4_300::TakeOver(TKeysTouchMemory& scratch) {
  TKeysTouchMemory_Q715_2::TakeOver(scratch);
  // The cast relies on the scratch list coming from this class's CreateScratch. The flag is only
  // raised, never cleared, by a load.
  if (static_cast<TKeysTouchMemory_Q715_4_300&>(scratch).HasModifying()) hasModifying_ = true;
}

bool TKeysTouchMemory_Q715_4_300::ReadForm(std::string_view bytes, TProgressControl*,
                                           TStatusControl*) {
  // The version 3 header is tried first; a file with another header goes on to the older forms
  // below.
  if (HasShortHeader(bytes, kQ715_4v3Header)) {
    const TRecords records = CheckRecords(bytes, kShortHeader, kQ715_4v3Record);
    SetCount(records.count);
    for (uint32_t i = 0; i < records.count; ++i) {
      const std::string_view r = records.Record(i);
      // GetKey counts from 1 and returns null outside the list; SetCount has just made the numbers
      // 1 to count valid.
      TKeyCodeTM& key = *GetKey(i + 1);
      SetCodeAt(key, r, kCommentField);
      if (auto* q = dynamic_cast<TKeyCodeTM_Q715_4_300*>(&key)) {
        for (int n = 1; n <= TKeyCodeTM::kCodeSize; ++n)
          q->SetAdditionalCodeByte(n, At(r, 223 + static_cast<std::size_t>(n) - 1));
        key.SetComments(CommentAt(r, 0));
        key.SetStatus(At(r, 209));
        q->SetStatusArmDisarm(At(r, 210));
        // Version 3 keeps the windows in two whole bytes, 211 and 218, so no shifting is needed
        // here.
        q->SetKeyTimeWinControl(At(r, 211));
        q->SetTimeWinAccess(At(r, 218));
        SetDatesAt(key, r, 212);
        q->SetStartTimeByte1(At(r, 219));
        q->SetStartTimeByte2(At(r, 220));
        q->SetFinishTimeByte1(At(r, 221));
        q->SetFinishTimeByte2(At(r, 222));
        q->SetNoAdditionalCode(At(r, 231) != 0);
        q->SetNoPeriod(At(r, 232) != 0);
      }
      // The keys are marked as being modified, yet not as changed. A file without records leaves
      // the list's own flag alone.
      key.SetState(kstModifying);
      key.SetChanged(false);
    }
    if (records.count > 0) hasModifying_ = true;
    SetLoadedFromFile(true);
    return true;
  }
  std::size_t used = 0;
  // An older file without trailing bytes ends here with success, and its keys are not set to
  // kstModifying.
  if (!ReadQ715_2Forms(bytes, used)) return false;
  if (used < bytes.size() && GetCount() > 0) {
    // A version 2 file may carry the second list (the additional codes)
    // after the first.
    TKeysTouchMemory_Q715_2 second(Configuration());
    second.SetSecondList(true);
    // Set without a scope object, since this list is dropped at the end of the block and has no
    // old value to restore.
    second.SetLoading(true);
    std::size_t secondUsed = 0;
    // The result is not needed: an unknown header leaves the second list empty and the copy loop
    // does nothing. A known header with too few records raises, and the whole load is given up.
    second.ReadQ715_2Forms(bytes.substr(used), secondUsed);
    // Surplus keys on either side are passed over: with 5 keys in the first list and 3 in the
    // second, keys 1 to 3 get an additional code.
    for (uint32_t i = 1; i <= std::min(GetCount(), second.GetCount()); ++i) {
      auto* q = dynamic_cast<TKeyCodeTM_Q715_4_300*>(GetKey(i));
      const TKeyCodeTM& code = *second.GetKey(i);
      if (!q) continue;
      bool nonZero = false;
      for (int n = 1; n <= TKeyCodeTM::kCodeSize; ++n) {
        q->SetAdditionalCodeByte(n, code.GetCodeByte(n));
        nonZero = nonZero || code.GetCodeByte(n) != 0;
      }
      // The bytes are copied whatever they hold, but the key counts as having an additional code
      // only if the checksum is right and at least one byte is not 0.
      if (code.IsCRCValid() && nonZero) q->SetNoAdditionalCode(false);
    }
    // Runs over the whole first list, so keys beyond the end of the second one are marked too.
    for (uint32_t i = 1; i <= GetCount(); ++i) {
      GetKey(i)->SetState(kstModifying);
      GetKey(i)->SetChanged(false);
    }
    hasModifying_ = true;
  }
  return true;
}

}  // namespace kes::devconf
