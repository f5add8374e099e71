/*
 * Turns the lines of an HTTP head, fed one at a time, into the few facts the caller needs to frame
 * and answer the message. Line keeps the text, decides whether the head is over and stores the
 * values of the headers it knows. The const queries interpret those values afterwards, so they are
 * complete only once Line has returned Done. Nothing is reset between messages: each head needs a
 * fresh reader.
 */
#include "xmlrpc/RpcHttp.h"

#include "platform/Convert.h"
#include "platform/Text.h"

namespace kes::rpc {

using platform::SameText;
using platform::Trim;

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Digits of the largest Content-Length read; longer numbers are unreadable.
constexpr std::size_t kMaxLengthDigits = 18;

// A Content-Length value (trimmed) as a decimal number; -1 when it is
// anything else (a sign, hex, blanks inside), so no peer can frame a body
// in a way another reader of the same bytes would see otherwise.
std::int64_t ContentLengthOf(const std::string& value) {
  if (value.empty() || value.size() > kMaxLengthDigits) return -1;
  std::int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    // Cannot overflow: eighteen digits stay below 10^18, and the type holds about 9.2 * 10^18.
    n = n * 10 + (c - '0');
  }
  return n;
}

// True when the comma-separated list holds the token, in any case.
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Without a comma the count is npos, so substr takes the whole rest as the last item.
    if (SameText(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool HeaderValue(const std::string& line, std::string_view name, std::string& value) {
  if (line.size() < name.size() || !SameText(std::string_view(line).substr(0, name.size()), name))
    return false;
  // Written only on a match, so Line can try one name after another with the same variable.
  value = Trim(std::string_view(line).substr(name.size()));
  return true;
}

THeadStep THttpHeadReader::Line(const std::string& line) {
  text_ += line;
  text_ += kCrLf;
  if (rules_.SkipInterim) {
    ++lines_;
    if (line.empty() || line.find("100 Continue") != std::string::npos) {
      // Before any header line this one belongs to an interim reply; after one it ends the head.
      if (sawHeader_) return THeadStep::Done;
      return lines_ >= rules_.MaxLines ? THeadStep::TooManyLines : THeadStep::More;
    }
    sawHeader_ = true;
  } else {
    if (line.empty()) return THeadStep::Done;
    // With MaxLines 100, the hundredth header line passes and the empty line after it still ends
    // the head.
    if (++lines_ > rules_.MaxLines) return THeadStep::TooManyLines;
  }
  if (text_.size() == line.size() + kCrLf.size()) firstLine_ = line;
  std::string value;
  if (HeaderValue(line, "Content-Length:", value)) {
    const std::int64_t length = ContentLengthOf(value);
    // Compared before the overwrite below. Repeating 10 is accepted, but 10 then 12, or an
    // unreadable value then 5, sets the flag for good.
    if (sawLength_ && length != contentLength_) lengthConflict_ = true;
    sawLength_ = true;
    contentLength_ = length;
  } else if (HeaderValue(line, "Transfer-Encoding:", value)) {
    transferEncoding_ = true;
  } else if (HeaderValue(line, "Connection:", value)) {
    connection_ = value;
  } else if (HeaderValue(line, "Expect:", value)) {
    expect_ = value;
  } else if (HeaderValue(line, "Content-MD5:", value)) {
    md5_ = value;
  } else if (HeaderValue(line, "Origin:", value)) {
    origin_ = value;
    hasOrigin_ = true;
  } else if (line.compare(0, 4, "GET ") == 0) {
    // "GET /wsdl HTTP/1.1" gives "/wsdl"; without a second blank the path stays as it was.
    const std::string rest = line.substr(4);
    const std::size_t blank = rest.find(' ');
    if (blank != std::string::npos) url_ = rest.substr(0, blank);
  }
  if (rules_.SkipInterim && lines_ >= rules_.MaxLines) return THeadStep::TooManyLines;
  return THeadStep::More;
}

bool THttpHeadReader::WantsClose() const {
  if (HasToken(connection_, "close")) return true;
  const std::string_view first = firstLine_;
  return first.size() >= 8 && first.substr(first.size() - 8) == "HTTP/1.0" &&
         !HasToken(connection_, "keep-alive");
}

int THttpHeadReader::StatusCode() const {
  const std::string_view first = firstLine_;
  if (!first.starts_with("HTTP/")) return 0;
  const std::size_t blank = first.find(' ');
  if (blank == std::string_view::npos || first.size() < blank + 4) return 0;
  int code = 0;
  for (std::size_t i = blank + 1; i < blank + 4; ++i) {
    if (first[i] < '0' || first[i] > '9') return 0;
    code = code * 10 + (first[i] - '0');
  }
  // Exactly three digits count: in "HTTP/1.1 404 Not Found" the blank is at 8, the digits at 9 to
  // 11, and index 12 must be a blank, so "HTTP/1.1 2000" gives 0.
  if (first.size() > blank + 4 && first[blank + 4] != ' ') return 0;
  return code;
}

bool THttpHeadReader::ExpectsContinue() const {
  return SameText(expect_, "100-continue");
}

}  // namespace kes::rpc
