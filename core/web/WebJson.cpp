/*
 * Writes texts as JSON string literals and parses one flat JSON object into a map of texts. The
 * parser moves a single position through the input: the helpers take it by reference and, on
 * success, leave it just past what they consumed. The first thing that does not fit ends the parse
 * with nullopt, so a caller does not see a half-filled map.
 */
#include "core/web/WebJson.h"

#include <cctype>
#include <cstdio>

#include "platform/Text.h"

namespace kes::core::web {

std::string JsonUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  for (const char ch : utf8) {
    // Unsigned, so that bytes from 0x80 up do not compare as below 0x20; they pass through
    // unchanged as parts of UTF-8 sequences.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonText(std::string_view ansi) {
  return JsonUtf8(platform::AnsiToUtf8(ansi));
}

namespace {

void SkipBlanks(std::string_view s, std::size_t& at) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n')) ++at;
}


// A string at `at` (its opening quote); its UTF-8 content.
std::optional<std::string> ReadString(std::string_view s, std::size_t& at) {
  if (at >= s.size() || s[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < s.size(); ++at) {
    const char c = s[at];
    if (c == '"') {
      ++at;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++at >= s.size()) return std::nullopt;
    switch (s[at]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // `at` is on the "u", so the four digits take at+1 to at+4 and the last of them must lie
        // inside the text.
        if (at + 4 >= s.size()) return std::nullopt;
        unsigned cp = 0;
        for (int i = 1; i <= 4; ++i) {
          const char h = s[at + static_cast<std::size_t>(i)];
          // Each digit moves the earlier ones up four bits: 0041 goes 0, 0, 4, 0x41, which is "A".
          cp <<= 4;
          if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
          else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
          else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
          else return std::nullopt;
        }
        // Stops on the last digit; the loop's own step then passes it.
        at += 4;
        // Surrogates carry nothing a Windows-1251 text can hold.
        platform::AppendUtf8(out, (cp >= 0xD800 && cp <= 0xDFFF) ? U'?' : char32_t(cp));
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<TJsonFlat> ParseFlatJson(std::string_view s) {
  TJsonFlat result;
  std::size_t at = 0;
  SkipBlanks(s, at);
  if (at >= s.size() || s[at++] != '{') return std::nullopt;
  SkipBlanks(s, at);
  if (at < s.size() && s[at] == '}') {
    ++at;
  } else {
    for (;;) {
      SkipBlanks(s, at);
      auto name = ReadString(s, at);
      if (!name) return std::nullopt;
      SkipBlanks(s, at);
      if (at >= s.size() || s[at++] != ':') return std::nullopt;
      SkipBlanks(s, at);
      if (at >= s.size()) return std::nullopt;
      std::string value;
      if (s[at] == '"') {
        auto text = ReadString(s, at);
        if (!text || !platform::IsValidUtf8(*text)) return std::nullopt;
        value = platform::Utf8ToAnsi(*text);
      } else {
        const std::size_t from = at;
        // A nested object or array starts with a character outside this set, so its token is empty
        // and is refused below.
        while (at < s.size() && (std::isalnum(static_cast<unsigned char>(s[at])) ||
                                 s[at] == '-' || s[at] == '+' || s[at] == '.'))
          ++at;
        value = std::string(s.substr(from, at - from));
        if (value.empty() || value == "null") return std::nullopt;
      }
      // A repeated name keeps its last value.
      result[*name] = std::move(value);
      SkipBlanks(s, at);
      // Going round again demands another name, so a comma before the closing brace is malformed.
      if (at < s.size() && s[at] == ',') {
        ++at;
        continue;
      }
      if (at < s.size() && s[at] == '}') {
        ++at;
        break;
      }
      return std::nullopt;
    }
  }
  SkipBlanks(s, at);
  // Only blanks may follow the closing brace.
  if (at != s.size()) return std::nullopt;
  return result;
}

}  // namespace kes::core::web
