// Windows-1251 text: the single-byte code page in which every text inside the
// core lives (peers, files and device frames expect it), its conversion to and
// from UTF-8, and the case rules of that code page.
//
// Source files are UTF-8; a Russian literal reaches the program as Windows-1251
// bytes only through the `_w` literal:  std::string_view s = "СНЯТЬ"_w;
// A character outside the code page in such a literal is a compile error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kes::platform {

namespace detail {

// The Unicode code points of Windows-1251 bytes 0x80..0xFF. 0x98 has no
// character; it maps to U+0098 so that every byte survives a round trip.
inline constexpr char16_t kHighHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

// Windows-1251 byte of a code point, or -1 when the code page has none.
constexpr int ByteOfCodePoint(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(cp - 0x0410 + 0xC0);
  for (int i = 0; i < 64; ++i)
    if (kHighHalf[i] == cp) return 0x80 + i;
  return -1;
}

// Called only at compile time from the literal: reaching it there stops the build.
void CharacterOutsideWindows1251();
void MalformedUtf8InLiteral();

template <std::size_t N>
struct Utf8Literal {
  char text[N]{};
  constexpr Utf8Literal(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

template <std::size_t N>
struct AnsiLiteral {
  char text[N]{};
  std::size_t size = 0;
};

template <std::size_t N>
constexpr AnsiLiteral<N> ToAnsi(const char (&s)[N]) {
  AnsiLiteral<N> out;
  std::size_t i = 0;
  const std::size_t len = N - 1;  // the literal's closing NUL
  while (i < len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    int extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      MalformedUtf8InLiteral();
    }
    if (i + extra >= len) MalformedUtf8InLiteral();
    for (int k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) MalformedUtf8InLiteral();
      cp = (cp << 6) | (cc & 0x3F);
    }
    i += 1 + extra;
    int b = ByteOfCodePoint(cp);
    if (b < 0) CharacterOutsideWindows1251();
    out.text[out.size++] = static_cast<char>(b);
  }
  return out;
}

template <Utf8Literal S>
inline constexpr auto kAnsiOf = ToAnsi(S.text);

}  // namespace detail

// "текст"_w: the Windows-1251 bytes of a UTF-8 source literal, converted at
// compile time and kept in static storage (NUL-terminated).
// The literal lives in the inline namespace kes::platform::literals: code in
// any kes:: namespace sees it (see the using-declaration at the end of this
// file); code outside says `using namespace kes::platform::literals;`.
inline namespace literals {
template <detail::Utf8Literal S>
constexpr std::string_view operator""_w() {
  return std::string_view(detail::kAnsiOf<S>.text, detail::kAnsiOf<S>.size);
}
}  // namespace literals

// --- Conversion -------------------------------------------------------------

// Windows-1251 -> UTF-8 (for people and Linux tools only).
std::string AnsiToUtf8(std::string_view ansi);
// UTF-8 -> Windows-1251; characters the code page lacks, and malformed
// sequences, become '?'.
std::string Utf8ToAnsi(std::string_view utf8);
// Whether the bytes are well-formed UTF-8 (plain ASCII is).
bool IsValidUtf8(std::string_view bytes);
// Unicode code point of one Windows-1251 byte.
char32_t AnsiCharToCodePoint(unsigned char c);
// The code point's UTF-8 bytes appended to `out`.
void AppendUtf8(std::string& out, char32_t cp);

// Windows-1251 <-> CP866 (the DOS Cyrillic code page the central panel's
// names and the object model's text notices use), both from one table; a
// character the other page lacks becomes '?'. Bytes below 0x80 stay.
std::string AnsiToCp866(std::string_view ansi);
std::string Cp866ToAnsi(std::string_view oem);

// --- Case, by the Windows-1251 rules (Cyrillic folds, Ё/ё included) ---------

char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// <0, 0, >0 comparing the upper-cased forms byte by byte.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Case-insensitive search: position of `needle` in `hay`, or npos.
std::size_t PosText(std::string_view needle, std::string_view hay);

// --- Trimming: characters up to 0x20 removed ---------------------------------

std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

}  // namespace kes::platform

namespace kes {
// Every folder's namespace lies inside kes::, so this makes "..."_w usable in
// all of them without a using-directive.
using platform::literals::operator""_w;
}  // namespace kes
