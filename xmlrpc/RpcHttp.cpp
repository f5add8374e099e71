#include "xmlrpc/RpcHttp.h"

#include "platform/Convert.h"
#include "platform/Text.h"

namespace kes::rpc {

using platform::SameText;
using platform::Trim;
using platform::TryStrToInt64;

namespace {

constexpr std::string_view kCrLf = "\r\n";

// A Content-Length value as a number; -1 when it cannot be read.
std::int64_t ContentLengthOf(const std::string& value) {
  std::int64_t n;
  return TryStrToInt64(value, n) ? n : -1;
}

}  // namespace

bool HeaderValue(const std::string& line, std::string_view name, std::string& value) {
  if (line.size() < name.size() || !SameText(std::string_view(line).substr(0, name.size()), name))
    return false;
  value = Trim(std::string_view(line).substr(name.size()));
  return true;
}

THeadStep THttpHeadReader::Line(const std::string& line) {
  text_ += line;
  text_ += kCrLf;
  if (rules_.SkipInterim) {
    ++lines_;
    if (line.empty() || line.find("100 Continue") != std::string::npos) {
      if (sawHeader_) return THeadStep::Done;
      return lines_ >= rules_.MaxLines ? THeadStep::TooManyLines : THeadStep::More;
    }
    sawHeader_ = true;
  } else {
    if (line.empty()) return THeadStep::Done;
    if (++lines_ > rules_.MaxLines) return THeadStep::TooManyLines;
  }
  std::string value;
  if (HeaderValue(line, "Content-Length:", value)) {
    contentLength_ = ContentLengthOf(value);
  } else if (HeaderValue(line, "Content-MD5:", value)) {
    md5_ = value;
  } else if (line.compare(0, 4, "GET ") == 0) {
    const std::string rest = line.substr(4);
    const std::size_t blank = rest.find(' ');
    if (blank != std::string::npos) url_ = rest.substr(0, blank);
  }
  if (rules_.SkipInterim && lines_ >= rules_.MaxLines) return THeadStep::TooManyLines;
  return THeadStep::More;
}

}  // namespace kes::rpc
