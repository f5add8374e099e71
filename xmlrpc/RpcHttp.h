// The head of an HTTP message, read alike by the server (requests) and the
// client (replies): which lines end it, which headers count, and the limits,
// with the rules where the two sides differ. The reader takes one line at a
// time, so it serves a blocking reader and an event loop alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kes::rpc {

// How one side reads a head.
struct THttpHeadRules {
  // Bytes of one line without its CR LF; the line reader enforces it.
  std::size_t MaxLine = 8 * 1024;
  // Lines of one head, so that a peer cannot hold the reader with a head that
  // never ends.
  int MaxLines = 100;
  // The client's reading of a reply: an empty line or one holding
  // "100 Continue" before the first header line is an interim reply and is
  // skipped, and every line read counts against MaxLines. The server counts
  // the lines before the empty one.
  bool SkipInterim = false;
};

// What one line did to the head.
enum class THeadStep {
  More,          // the head goes on
  Done,          // the line ended the head
  TooManyLines,  // the head passed MaxLines: the message is refused
};

class THttpHeadReader {
 public:
  explicit THttpHeadReader(const THttpHeadRules& rules) : rules_(rules) {}

  // Takes one line without its CR LF.
  THeadStep Line(const std::string& line);

  const THttpHeadRules& Rules() const { return rules_; }
  // Every line taken, each followed by CR LF (the server's help page shows it).
  const std::string& Text() const { return text_; }
  // "Content-Length:" as a number; -1 when absent or unreadable.
  std::int64_t ContentLength() const { return contentLength_; }
  // The value of "Content-MD5:"; empty when absent or written without one.
  const std::string& Md5() const { return md5_; }
  // The status code of a reply's status line ("HTTP/1.1 404 Not Found" gives
  // 404); 0 when the first line is no status line.
  int StatusCode() const;
  // The value of "Origin:", which a browser sends with every request a web
  // page makes and no XML-RPC peer sends; empty when absent.
  const std::string& Origin() const { return origin_; }
  // Whether the head holds an "Origin:" line at all (even an empty one).
  bool HasOrigin() const { return hasOrigin_; }
  // The path of a line that starts with "GET "; empty when there was none.
  const std::string& Url() const { return url_; }
  // The framing of the body cannot be trusted: a "Transfer-Encoding:" header
  // (not spoken here), two "Content-Length:" headers that differ, or one
  // that is not a number. Such a message is not read on, since the end of
  // its body is not known: read as none, the body would pass for the next
  // request.
  bool AmbiguousBody() const {
    return transferEncoding_ || lengthConflict_ || (sawLength_ && contentLength_ < 0);
  }
  // The peer wants the connection closed after this exchange: it says
  // "Connection: close", or speaks HTTP/1.0 without asking for keep-alive.
  bool WantsClose() const;
  // The peer waits for "100 Continue" before it sends the body.
  bool ExpectsContinue() const;

 private:
  THttpHeadRules rules_;
  std::string text_, md5_, url_, firstLine_, connection_, expect_, origin_;
  bool hasOrigin_ = false;
  std::int64_t contentLength_ = -1;
  bool sawLength_ = false, lengthConflict_ = false, transferEncoding_ = false;
  int lines_ = 0;
  bool sawHeader_ = false;
};

// The trimmed value of a header whose name (with its colon) starts the line,
// in any case, as HTTP requires; false for other lines.
bool HeaderValue(const std::string& line, std::string_view name, std::string& value);

}  // namespace kes::rpc
