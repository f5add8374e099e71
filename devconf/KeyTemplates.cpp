/*
 * Converts the five key templates between three forms: the key objects in memory, the 24-byte
 * blocks of the configuration image and the templates stream. Loading takes a stream apart into
 * plain records, applies them to the key objects and then writes the image from those objects.
 * Saving works from the key objects alone, so after the image has changed, ReadFromImage must run
 * for a template before its new values can reach a stream.
 */
#include "devconf/KeyTemplates.h"

#include <string>
#include <string_view>
#include <vector>

#include "devconf/DeviceConf.h"
#include "devconf/KeyRecord.h"
#include "devconf/kesent.h"
#include "platform/Exception.h"

namespace kes::devconf {

using platform::ERangeError;
using platform::Exception;

namespace {

constexpr std::string_view kHeader = "Keys Q715-2 v.1.00";
constexpr uint8_t kTemplateType = 16;
constexpr uint16_t kTemplateVersion = 110;
// Compared for equality when a block is read, so a byte of 0x21 counts as not blocked.
constexpr uint8_t kBlockedMark = 0x20;
constexpr int kDateBytes = 6;

// One template as the stream carries it, taken apart before it is applied.
struct TTemplateRecord {
  std::array<uint8_t, TKeyCodeTM::kCodeSize> code{};
  std::string comment;
  uint8_t status = 0;
  uint8_t group = 0;
  std::array<uint8_t, kDateBytes> dates{};  // start day, month, year, end day, month, year
  // Still zero after ParseRecord: the stream carries these bytes behind all the records, and
  // LoadFromStream fills them in a second pass.
  std::array<uint8_t, TKeyTemplate_Q715_2::kTemplateBytes> templateBytes{};
};

// Reads exactly n bytes or refuses the stream.
std::string ReadExactly(std::istream& stream, std::size_t n) {
  std::string bytes(n, '\0');
  stream.read(bytes.data(), static_cast<std::streamsize>(n));
  // Counting the bytes received lets a request for 0 bytes pass; LoadFromStream makes one when the
  // count is 5 and no unused records are left to skip.
  if (static_cast<std::size_t>(stream.gcount()) != n) throw Exception("Stream read error");
  return bytes;
}

uint8_t At(std::string_view bytes, std::size_t i) {
  // Plain char may be signed; without the cast a byte of 0xFF would become -1 and spoil the count
  // built from shifted bytes.
  return static_cast<uint8_t>(bytes[i]);
}

// Moves one position through the record in the order AppendRecord writes it: 201 + 8 + 1 + 1 + 6 =
// 217 bytes. The length is not checked here, so the caller must pass a full record.
TTemplateRecord ParseRecord(std::string_view r) {
  TTemplateRecord t;
  t.comment = CommentFieldAt(r, 0);
  std::size_t pos = kCommentField;
  for (uint8_t& b : t.code) b = At(r, pos++);
  t.status = At(r, pos++);
  t.group = At(r, pos++);
  for (uint8_t& b : t.dates) b = At(r, pos++);
  return t;
}

void AppendRecord(std::string& out, const TKeyTemplate_Q715_2& key) {
  AppendCommentField(out, key.Comments());
  for (int n = 1; n <= TKeyCodeTM::kCodeSize; ++n)
    out.push_back(static_cast<char>(key.GetCodeByte(n)));
  for (const uint8_t b : {key.Status(), key.AccessGroup(), key.StartDay(), key.StartMonth(),
                          key.StartYear(), key.EndDay(), key.EndMonth(), key.EndYear()})
    out.push_back(static_cast<char>(b));
}

}  // namespace

// --- TKeyTemplate_Q715_2 -----------------------------------------------------

uint8_t TKeyTemplate_Q715_2::GetTemplateByte(int n) const {
  if (n < 1 || n > kTemplateBytes) RangeCheckError();
  return templateBytes_[n - 1];
}

void TKeyTemplate_Q715_2::SetTemplateByte(int n, uint8_t value) {
  if (n < 1 || n > kTemplateBytes) RangeCheckError();
  templateBytes_[n - 1] = value;
}

// --- TKeyTemplates_Q715_2 ----------------------------------------------------

TKeyTemplates_Q715_2::TKeyTemplates_Q715_2(TDeviceConf* configuration, int32_t baseAddress)
    : configuration_(configuration), baseAddress_(baseAddress) {
  for (auto& t : templates_)
    t = std::make_unique<TKeyTemplate_Q715_2>(kTemplateType, kTemplateVersion);
}

TKeyTemplate_Q715_2& TKeyTemplates_Q715_2::GetTemplate(int n) const {
  if (n < 0) RangeCheckError();
  return *templates_[std::min(n, kTemplateCount - 1)];
}

// The comment is not part of a block, so the template keeps the one it had.
void TKeyTemplates_Q715_2::ReadFromImage(int n) {
  if (n < 0 || n >= kTemplateCount) return;
  TEEPROM* image = configuration_ ? configuration_->EEPROM() : nullptr;
  Assert(image != nullptr, "u_conf");
  std::array<uint8_t, kBlockSize> block{};
  const int32_t base = baseAddress_ + kBlockSize * n;
  for (int32_t i = 0; i < kBlockSize; ++i) block[i] = image->GetByte(base + i);

  TKeyTemplate_Q715_2& t = *templates_[n];
  for (int k = 1; k <= TKeyCodeTM::kCodeSize; ++k) t.SetCodeByte(k, block[k - 1]);
  t.SetBlocked(block[8] == kBlockedMark);
  t.SetAccessGroup(block[9]);
  t.SetDates(block[10], block[11], block[12], block[13], block[14], block[15]);
  // Block byte 16 goes to template byte 8 and block byte 23 to template byte 1, mirroring
  // WriteToImage.
  for (int k = 0; k < TKeyTemplate_Q715_2::kTemplateBytes; ++k)
    t.SetTemplateByte(TKeyTemplate_Q715_2::kTemplateBytes - k, block[16 + k]);
}

void TKeyTemplates_Q715_2::WriteToImage() const {
  TEEPROM* image = configuration_ ? configuration_->EEPROM() : nullptr;
  Assert(image != nullptr, "u_conf");
  for (int n = 0; n < kTemplateCount; ++n) {
    const TKeyTemplate_Q715_2& t = *templates_[n];
    std::array<uint8_t, kBlockSize> block{};
    for (int k = 1; k <= TKeyCodeTM::kCodeSize; ++k) block[k - 1] = t.GetCodeByte(k);
    // The image holds just the blocked flag, while the stream carries the whole Status byte.
    block[8] = t.GetBlocked() ? kBlockedMark : 0x00;
    block[9] = t.AccessGroup();
    const uint8_t dates[] = {t.StartDay(), t.StartMonth(), t.StartYear(),
                             t.EndDay(),   t.EndMonth(),   t.EndYear()};
    for (int k = 0; k < kDateBytes; ++k) block[10 + k] = dates[k];
    for (int k = 0; k < TKeyTemplate_Q715_2::kTemplateBytes; ++k)
      block[16 + k] = t.GetTemplateByte(TKeyTemplate_Q715_2::kTemplateBytes - k);
    const int32_t base = baseAddress_ + kBlockSize * n;
    for (int32_t i = 0; i < kBlockSize; ++i) image->SetByte(base + i, block[i]);
  }
}

void TKeyTemplates_Q715_2::SaveToStream(std::ostream& stream) const {
  std::string out(kHeaderSize, '\0');
  // Length byte 18, then 18 characters; the last two of the 21 bytes stay zero and are not
  // compared on loading.
  out[0] = static_cast<char>(kHeader.size());
  out.replace(1, kHeader.size(), kHeader);
  for (const int shift : {0, 8, 16, 24})
    out.push_back(static_cast<char>((kTemplateCount >> shift) & 0xFF));
  for (const auto& t : templates_) AppendRecord(out, *t);
  for (const auto& t : templates_)
    for (int k = 1; k <= TKeyTemplate_Q715_2::kTemplateBytes; ++k)
      out.push_back(static_cast<char>(t->GetTemplateByte(k)));
  stream.write(out.data(), static_cast<std::streamsize>(out.size()));
}

void TKeyTemplates_Q715_2::LoadFromStream(std::istream& stream) {
  std::string header(kHeaderSize, '\0');
  stream.read(header.data(), kHeaderSize);
  // A refused header has still been taken from the stream, which is not rewound.
  if (stream.gcount() != kHeaderSize || At(header, 0) != kHeader.size() ||
      std::string_view(header).substr(1, kHeader.size()) != kHeader)
    return;
  const std::string countBytes = ReadExactly(stream, 4);
  // The top byte becomes unsigned before its shift, since a set high bit would not fit a signed
  // int. Bytes FF FF FF FF give -1, which the next check refuses.
  const auto count = static_cast<int32_t>(At(countBytes, 0) | (At(countBytes, 1) << 8) |
                                          (At(countBytes, 2) << 16) |
                                          (static_cast<uint32_t>(At(countBytes, 3)) << 24));
  if (count < 0 || count > kTemplateCount) RangeCheckError();

  std::vector<TTemplateRecord> records;
  for (int32_t i = 0; i < count; ++i)
    records.push_back(ParseRecord(ReadExactly(stream, kRecordSize)));
  // The template bytes start at a fixed offset whatever the count.
  ReadExactly(stream, static_cast<std::size_t>(kTemplateCount - count) * kRecordSize);
  // With a count of 2, the skip above takes 3 * 217 = 651 bytes and only 16 template bytes are
  // read here, which leaves the stream at offset 1126.
  for (TTemplateRecord& r : records) {
    const std::string bytes = ReadExactly(stream, TKeyTemplate_Q715_2::kTemplateBytes);
    for (int k = 0; k < TKeyTemplate_Q715_2::kTemplateBytes; ++k) r.templateBytes[k] = At(bytes, k);
  }
  Assert(configuration_ != nullptr && configuration_->EEPROM() != nullptr, "u_conf");

  for (int32_t i = 0; i < count; ++i) {
    const TTemplateRecord& r = records[i];
    TKeyTemplate_Q715_2& t = *templates_[i];
    for (int k = 1; k <= TKeyCodeTM::kCodeSize; ++k) t.SetCodeByte(k, r.code[k - 1]);
    t.SetComments(r.comment);
    t.SetStatus(r.status);
    t.SetAccessGroup(r.group);
    t.SetDates(r.dates[0], r.dates[1], r.dates[2], r.dates[3], r.dates[4], r.dates[5]);
    for (int k = 1; k <= TKeyTemplate_Q715_2::kTemplateBytes; ++k)
      t.SetTemplateByte(k, r.templateBytes[k - 1]);
  }
  // Writes all five blocks, even for a count of 0: templates from the count onwards keep their
  // values in memory, and those values replace their blocks too.
  WriteToImage();
}

}  // namespace kes::devconf
