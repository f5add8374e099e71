/*
 * Converts dates, doubles, entities and whole streams to and from the text of XML-RPC documents.
 * The functions keep no state between calls. Decoding an encoded text gives it back, less its NUL
 * characters, which the encoder drops. FixEmptyString works on a whole document before it is
 * scanned, and its marker lets the readers tell an empty string from an element that gave no
 * value.
 */
#include "xmlrpc/XmlRpcCommon.h"

#include <cstdio>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::rpc {

using platform::DecodeDateTime;
using platform::EConvertError;
using platform::EncodeDate;
using platform::EncodeTime;
using platform::ERangeError;
using platform::FloatToStr;
using platform::StrToInt;
using platform::TDateTime;
using platform::TryStrToFloat;

std::string EncodeEntities(std::string_view text) {
  // Most texts have nothing to replace: runs between the special characters
  // are copied whole, which keeps long answers cheap to write.
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // Start of the text not yet copied. In "a<b" the "<" at index 1 copies "a", adds its entity and
  // sets run to 2; the append after the loop copies "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '\0':
        // The entity stays empty, so the NUL is skipped and nothing takes its place.
        break;
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        continue;
    }
    out.append(text.data() + run, i - run);
    out.append(entity);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  return out;
}

namespace {

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = s.find(from);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t last = 0;
  while (pos != std::string::npos) {
    out.append(s, last, pos - last);
    out += to;
    last = pos + from.size();
    pos = s.find(from, last);
  }
  out.append(s, last, std::string::npos);
  s.swap(out);
}

}  // namespace

std::string DecodeEntities(std::string_view text) {
  std::string s(text);
  if (s.find('&') == std::string::npos) return s;
  // Each replacement runs over the whole text before the next, and "&amp;"
  // last, so that escaping followed by unescaping gives the text back.
  ReplaceAll(s, "&lt;", "<");
  ReplaceAll(s, "&gt;", ">");
  ReplaceAll(s, "&quot;", "\"");
  ReplaceAll(s, "&apos;", "'");
  // The text "&lt;" is encoded as "&amp;lt;". The passes above find nothing in that and this one
  // restores "&lt;"; run first, it would leave the next pass a "&lt;" to turn into "<".
  ReplaceAll(s, "&amp;", "&");
  return s;
}

std::string DateTimeToISO(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

TDateTime ISOToDateTime(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != '-') s += c;
  // Tested after the dashes are gone, so that the substr calls below stay inside the text.
  // "2024-01-15T08:05:09" shrinks from 19 characters to exactly 17, with the hour at index 9.
  if (s.size() < 17) throw ERangeError("Range check error");
  auto part = [&](std::size_t from, std::size_t len) { return StrToInt(s.substr(from, len)); };
  TDateTime date = EncodeDate(part(0, 4), part(4, 2), part(6, 2));
  TDateTime time = EncodeTime(part(9, 2), part(12, 2), part(15, 2), 0);
  return date + time;
}

namespace {

// The pattern must be in lower case, since only the text's letters are folded. pos must not exceed
// text.size(), or the unsigned subtraction wraps; FixEmpty keeps to this by moving pos only past
// what has already matched.
bool MatchNoCase(std::string_view text, std::size_t pos, std::string_view pattern) {
  if (text.size() - pos < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = text[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != pattern[i]) return false;
  }
  return true;
}

// One pass over the text for one element name: "<tag>" followed by nothing,
// "</nil>", "</null>" or one blank, then "</tag>".
std::string FixEmpty(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::string_view middles[] = {"", "</nil>", "</null>", " "};
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t i = 0, last = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    std::size_t len = 0;
    if (MatchNoCase(text, i, open)) {
      for (std::string_view mid : middles) {
        std::size_t p = i + open.size();
        if (!MatchNoCase(text, p, mid)) continue;
        // The empty middle matches anywhere, so this test decides. With two blanks between the
        // tags the one-blank middle matches, but the closing tag does not follow it and the text
        // stays as it is.
        if (MatchNoCase(text, p + mid.size(), close)) {
          len = open.size() + mid.size() + close.size();
          break;
        }
      }
    }
    if (len == 0) {
      ++i;
      continue;
    }
    out.append(text, last, i - last);
    out += "<" + std::string(tag) + ">[NULL]</" + std::string(tag) + ">";
    i += len;
    last = i;
  }
  out.append(text, last, std::string_view::npos);
  return out;
}

}  // namespace

std::string FixEmptyString(std::string_view text) {
  return FixEmpty(FixEmpty(text, "string"), "value");
}

std::string StreamToString(std::istream& stream) {
  // A stream already read to its end may carry the fail bit, with which seekg does nothing.
  stream.clear();
  stream.seekg(0);
  std::ostringstream buf;
  buf << stream.rdbuf();
  return buf.str();
}

void StringToStream(std::string_view text, std::ostream& stream) {
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string RpcFloatToStr(double value) {
  return FloatToStr(value, '.');
}

double RpcStrToFloat(std::string_view text) {
  double v;
  // The comma is tried only when the point fails, so "1.5" and "1,5" both give 1.5.
  if (TryStrToFloat(text, v, '.') || TryStrToFloat(text, v, ',')) return v;
  throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

}  // namespace kes::rpc
