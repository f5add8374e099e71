/*
 * Converts text between Windows-1251, UTF-8 and CP866, and folds, compares, searches and trims
 * strings of single-byte characters. The UTF-8 conversions pass through code points, one character
 * at a time, while CP866 is mapped byte to byte by two tables that mirror each other. What has no
 * counterpart in the target becomes '?', so a conversion gives a result for any input. Case
 * folding and the comparisons built on it share one pair of 256-entry tables, made on first use.
 */
#include "platform/Text.h"

#include <array>

namespace kes::platform {

namespace {

using detail::kHighHalf;

// Reverse map built once: code point -> byte, for the 128 upper bytes.
int ByteOf(char32_t cp) {
  // Callers take a negative result as "no byte for this character".
  return detail::ByteOfCodePoint(cp);
}

// Both tables start as identity, so digits, signs and letters without a pair map to themselves.
// One pass over the small letters fills both directions: byte 0xE1 is U+0431, its capital U+0411
// is byte 0xC1, so upper[0xE1] becomes 0xC1 and lower[0xC1] becomes 0xE1.
struct CaseTables {
  std::array<unsigned char, 256> upper{};
  std::array<unsigned char, 256> lower{};
  CaseTables() {
    for (int i = 0; i < 256; ++i) upper[i] = lower[i] = static_cast<unsigned char>(i);
    for (int c = 'a'; c <= 'z'; ++c) {
      upper[c] = static_cast<unsigned char>(c - 32);
      lower[c - 32] = static_cast<unsigned char>(c);
    }
    // Cyrillic letters of the code page pair up through their code points:
    // а..я (U+0430..044F) with А..Я (U+0410..042F) and ѐ..џ (U+0450..045F)
    // with Ѐ..Џ (U+0400..040F); ґ/Ґ is the one pair outside those blocks.
    for (int b = 0x80; b < 256; ++b) {
      char32_t cp = kHighHalf[b - 0x80];
      char32_t up = 0;
      if (cp >= 0x0430 && cp <= 0x044F) up = cp - 0x20;
      else if (cp >= 0x0450 && cp <= 0x045F) up = cp - 0x50;
      else if (cp == 0x0491) up = 0x0490;
      if (up == 0) continue;
      int ub = ByteOf(up);
      // A small letter whose capital is not in the code page stays its own upper case.
      if (ub < 0) continue;
      upper[b] = static_cast<unsigned char>(ub);
      lower[ub] = static_cast<unsigned char>(b);
    }
  }
};

const CaseTables& Tables() {
  // Initialised on the first call, and only once even when several threads arrive together.
  static const CaseTables t;
  return t;
}


// Decodes one UTF-8 sequence at `i`; returns false (and advances one byte)
// on a malformed one.
bool DecodeUtf8(std::string_view s, std::size_t& i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int extra;
  // The smallest code point that needs this sequence length; a smaller result is an overlong form.
  char32_t min;
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    cp = c & 0x1F, extra = 1, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    cp = c & 0x0F, extra = 2, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    cp = c & 0x07, extra = 3, min = 0x10000;
  } else {
    ++i;
    return false;
  }
  // i + extra is the index of the last byte needed. A cut-off sequence is given up one byte at a
  // time, so a trailing E2 82 counts as two malformed bytes.
  if (i + extra >= s.size()) {
    ++i;
    return false;
  }
  for (int k = 1; k <= extra; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is skipped, so the byte that broke the sequence is read again as a start
    // of its own: D0 41 yields one failure and then 'A'.
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and UTF-16 surrogates. C0 AF, for one,
  // decodes to 0x2F, which is below the two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += 1 + extra;
  return true;
}

}  // namespace

// Picks the shortest form by range and puts six bits in each following byte: U+0416 becomes D0 96.
// The value itself is not checked.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t AnsiCharToCodePoint(unsigned char c) {
  return c < 0x80 ? c : kHighHalf[c - 0x80];
}

namespace {

// The Windows-1251 byte of each CP866 byte 0x80..0xFF, '?' where there is
// none (box drawing, and four signs).
constexpr unsigned char kCp866ToAnsi[128] = {
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
    0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,  // 80
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,  // 90
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,  // A0
    '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',
    '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  // B0
    '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',
    '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  // C0
    '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',
    '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  // D0
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
    0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,  // E0
    0xA8, 0xB8, 0xAA, 0xBA, 0xAF, 0xBF, 0xA1, 0xA2,
    0xB0, '?',  0xB7, '?',  0xB9, 0xA4, '?',  0xA0,  // F0
};

// The same table read the other way.
constexpr auto kAnsiToCp866 = [] {
  std::array<unsigned char, 128> t{};
  for (auto& c : t) c = '?';
  // The '?' entries lie below 0x80 and must be skipped, since they would index before the table.
  // Entry 0x70 holds 0xA8, so t[0x28] becomes 0xF0.
  for (int i = 0; i < 128; ++i)
    if (kCp866ToAnsi[i] >= 0x80) t[kCp866ToAnsi[i] - 0x80] = static_cast<unsigned char>(0x80 + i);
  return t;
}();

}  // namespace

// The length never changes, but a character replaced by '?' does not come back through
// Cp866ToAnsi.
std::string AnsiToCp866(std::string_view ansi) {
  std::string out(ansi);
  for (char& c : out) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) c = static_cast<char>(kAnsiToCp866[b - 0x80]);
  }
  return out;
}

std::string Cp866ToAnsi(std::string_view oem) {
  std::string out(oem);
  for (char& c : out) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) c = static_cast<char>(kCp866ToAnsi[b - 0x80]);
  }
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  // Two bytes per character is only a first guess; code points from U+0800 up take three, and the
  // string then grows.
  out.reserve(ansi.size() * 2);
  for (unsigned char c : ansi) AppendUtf8(out, AnsiCharToCodePoint(c));
  return out;
}

// Each malformed byte and each character outside the code page gives one '?', so the result is
// never longer than the input.
std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp;
    if (!DecodeUtf8(utf8, i, cp)) {
      out += '?';
      continue;
    }
    int b = ByteOf(cp);
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

// Stops at the first malformed sequence; empty input and plain ASCII are valid.
bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  char32_t cp;
  while (i < bytes.size())
    if (!DecodeUtf8(bytes, i, cp)) return false;
  return true;
}

char AnsiUpperChar(char c) {
  // The cast to unsigned char keeps letters above 0x7F from becoming a negative index.
  return static_cast<char>(Tables().upper[static_cast<unsigned char>(c)]);
}

char AnsiLowerChar(char c) {
  return static_cast<char>(Tables().lower[static_cast<unsigned char>(c)]);
}

std::string UpperCase(std::string_view s) {
  const auto& t = Tables().upper;
  std::string out(s);
  for (char& c : out) c = static_cast<char>(t[static_cast<unsigned char>(c)]);
  return out;
}

std::string LowerCase(std::string_view s) {
  const auto& t = Tables().lower;
  std::string out(s);
  for (char& c : out) c = static_cast<char>(t[static_cast<unsigned char>(c)]);
  return out;
}

// Orders by the upper-case byte values, not by the alphabet: Ё (0xA8) comes before А (0xC0). When
// one text begins the other, the shorter comes first. Only the sign of the result carries meaning.
int CompareText(std::string_view a, std::string_view b) {
  const auto& t = Tables().upper;
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    int ca = t[static_cast<unsigned char>(a[i])];
    int cb = t[static_cast<unsigned char>(b[i])];
    if (ca != cb) return ca - cb;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

// Returns a zero-based offset, or npos when nothing matches; an empty needle matches at 0.
std::size_t PosText(std::string_view needle, std::string_view hay) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (SameText(hay.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

// Strips every byte up to 0x20, so tabs, line ends and zero bytes go as well, while the no-break
// space 0xA0 stays. Without the unsigned cast, Cyrillic bytes could compare as negative and be
// stripped too.
std::string TrimLeft(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(0, e));
}

// The second loop stops at b, so a text of blanks alone gives an empty string.
std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace kes::platform
