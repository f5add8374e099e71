/*
 * Implements the bit set and small conversions between numbers, bytes and text. The byte and field
 * methods turn a byte number counted from 1 into the base 8(n-1) and check the bits concerned
 * before touching the storage, so a refused call leaves the set as it was. The INI look-up splits
 * a name into type and version with the number-pair parser and falls back from the exact section
 * to a lower version, then to the type alone. The log writer puts the current time before a text
 * and hands the line to the platform's appender.
 */
#include "devconf/kesent.h"

#include <unistd.h>

#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/LogAppender.h"
#include "platform/Paths.h"

namespace kes::devconf {

void RangeCheckError() {
  throw ERangeError("Range check error");
}

void AssertionFailed(std::string_view unit) {
  throw EAssertionFailed("Assertion failed (" + std::string(unit) + ")");
}

// --- TMyBits ------------------------------------------------------------------

TMyBits::TMyBits(int size) {
  // Tested before the cast, since a negative int would become a huge unsigned size.
  if (size < 0) throw EBitsError("Bits index out of range");
  bits_.resize(static_cast<std::size_t>(size));
}

void TMyBits::SetSize(int size) {
  if (size < 0) throw EBitsError("Bits index out of range");
  bits_.resize(static_cast<std::size_t>(size), false);
}

void TMyBits::Check(int index) const {
  if (index < 0 || index >= Size()) throw EBitsError("Bits index out of range");
}

bool TMyBits::Bit(int index) const {
  Check(index);
  return bits_[static_cast<std::size_t>(index)];
}

void TMyBits::SetBit(int index, bool value) {
  Check(index);
  bits_[static_cast<std::size_t>(index)] = value;
}

void TMyBits::Clear() {
  bits_.assign(bits_.size(), false);
}

uint32_t TMyBits::GetValue() const {
  // Bit 31 being inside the set proves that all 32 bits read below are.
  Check(31);
  uint32_t v = 0;
  for (int i = 0; i < 32; ++i)
    if (bits_[static_cast<std::size_t>(i)]) v |= uint32_t{1} << i;
  return v;
}

void TMyBits::SetValue(uint32_t v) {
  // In a set larger than 32 bits this also clears bits 32 and up, which the loop below does not
  // write.
  Clear();
  if (Size() < 32) SetSize(32);
  for (int i = 0; i < 32; ++i) bits_[static_cast<std::size_t>(i)] = (v >> i) & 1;
}

uint8_t TMyBits::GetByte(int n) const {
  if (n < 1) throw EBitsError("Bits index out of range");
  int base = 8 * (n - 1);
  // The base is not negative here, so checking the byte's last bit covers all eight; byte 3 is
  // bits 16 to 23.
  Check(base + 7);
  uint8_t b = 0;
  for (int i = 0; i < 8; ++i)
    if (bits_[static_cast<std::size_t>(base + i)]) b |= static_cast<uint8_t>(1 << i);
  return b;
}

void TMyBits::SetByte(int n, uint8_t b) {
  if (n < 1) throw EBitsError("Bits index out of range");
  int base = 8 * (n - 1);
  Check(base + 7);
  for (int i = 0; i < 8; ++i) bits_[static_cast<std::size_t>(base + i)] = (b >> i) & 1;
}

int TMyBits::GetBits(int n, int first, int last) const {
  // An empty span answers 0 before n and first are looked at, so it does not raise even for a bad
  // byte number.
  if (last < first) return 0;
  if (n < 1 || first < 0) throw EBitsError("Bits index out of range");
  int base = 8 * (n - 1);
  Check(base + first);
  Check(base + last);
  int v = 0;
  // With byte 2 holding 0xB4, first 2 and last 5 read bits 10 to 13 and give 13.
  for (int i = first; i <= last; ++i)
    if (bits_[static_cast<std::size_t>(base + i)]) v |= 1 << (i - first);
  return v;
}

void TMyBits::SetBits(int n, int first, int value, int last) {
  // Unlike in GetBits, these tests come before the empty-span return, so bad arguments raise even
  // when no bit would be written.
  if (n < 1 || first < 0 || first > 7 || value < 0 || (value << first) >= 256) RangeCheckError();
  if (8 * (n - 1) + last >= 256) RangeCheckError();
  if (last < first) return;
  int base = 8 * (n - 1);
  Check(base + first);
  Check(base + last);
  // For n 2, first 2, value 5 and last 4, bits 10, 11 and 12 become 1, 0 and 1. Value bits that do
  // not fit the span are dropped.
  for (int i = first; i <= last; ++i)
    bits_[static_cast<std::size_t>(base + i)] = (value >> (i - first)) & 1;
}

// Bit n itself is not tested, so an all-clear set passes too. With n outside 0..31 the answer is
// true only when all of these bits are clear.
bool TMyBits::NoOtherBits(int n) const {
  int top = std::min(Size(), 32);
  for (int i = 0; i < top; ++i)
    if (i != n && bits_[static_cast<std::size_t>(i)]) return false;
  return true;
}

std::string TMyBits::AsBinaryText() const {
  std::string s;
  s.reserve(bits_.size());
  // The index is compared before it is decremented, so the unsigned counter stops correctly at 0
  // and an empty set gives an empty text.
  for (std::size_t i = bits_.size(); i-- > 0;) s += bits_[i] ? '1' : '0';
  return s;
}

// --- Bytes, words and numbers ---------------------------------------------------

void SplitToThreeBytes(uint32_t v, uint8_t& high, uint8_t& middle, uint8_t& low) {
  high = static_cast<uint8_t>(v >> 16);
  middle = static_cast<uint8_t>(v >> 8);
  low = static_cast<uint8_t>(v);
}

void WordToHiLo(uint16_t w, uint8_t& high, uint8_t& low) {
  high = static_cast<uint8_t>(w >> 8);
  low = static_cast<uint8_t>(w);
}

void WordToLoHi(uint16_t w, uint8_t& low, uint8_t& high) {
  WordToHiLo(w, high, low);
}

std::string BytesToDecText(std::string_view bytes) {
  std::string s;
  // Reading as unsigned char keeps bytes from 128 up positive.
  for (unsigned char c : bytes) s += " " + std::to_string(c);
  return s;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int HexToByte(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() < 2) RangeCheckError();
  return HexDigitValue(text[0]) * 16 + HexDigitValue(text[1]);
}

int32_t StrToIntOrZero(std::string_view text) {
  if (text.empty() || text == "?") return 0;
  return StrToInt(text);
}

void SplitNumberPair(std::string_view text, int32_t& a, int32_t& b) {
  std::size_t sep = text.find('_');
  if (sep == std::string_view::npos) sep = text.find('-');
  if (sep == std::string_view::npos) {
    a = StrToInt(text);
    b = 0;
    return;
  }
  // Held in a local until the second part has parsed, so a failure in either part leaves both a
  // and b unchanged.
  int32_t first = StrToInt(text.substr(0, sep));
  b = StrToInt(text.substr(sep + 1));
  a = first;
}

std::string FindIniSectionByVersion(const TIniFile& ini, std::string_view name) {
  Assert(!name.empty(), "kesent");
  int32_t type, version;
  // Runs before the exact look-up, so a name that is no number pair raises even if a section of
  // that name exists.
  SplitNumberPair(name, type, version);
  if (ini.SectionExists(name)) return std::string(name);
  // The highest "a-v" with 1 <= v <= b, found among the file's sections
  // rather than by trying every v: a version of 2^31 would take that long.
  std::string base = IntToStr(type);
  std::string prefix = base + "-";
  int32_t best = 0;
  for (const std::string& section : ini.ReadSections()) {
    if (section.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = section.substr(prefix.size());
    int32_t v;
    // For "8-120" with sections "8-100", "8-110" and "8-130", best goes to 100, then 110, and 130
    // is above the version. Turning v back into text refuses spellings such as "8-0110". A name
    // without a version gives version 0, so no v passes and only the bare type is left.
    if (TryStrToInt(rest, v) && IntToStr(v) == rest && v >= 1 && v <= version && v > best) best = v;
  }
  if (best > 0) return prefix + IntToStr(best);
  return ini.SectionExists(base) ? base : std::string();
}

void WriteLogLine(std::string_view fileName, std::string_view text, bool recreate) {
  std::string path = DesignPath(fileName);
  // truncate empties an existing file but creates none, and its failure does not stop the append.
  if (recreate && ::truncate(path.c_str(), 0) != 0) {
    // Missing: the append below makes it.
  }
  const TFormatSettings& fs = FormatSettings();
  AppendLogLine(path, FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, Now()) + "  " +
                          std::string(text));
}

}  // namespace kes::devconf
