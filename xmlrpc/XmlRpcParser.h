// Readers of XML-RPC text: TRpcServerParser reads a methodCall document,
// TRpcClientParser a methodResponse. Both apply FixEmptyString first, compare
// element names trimmed and upper-cased, and read a value when the element
// that holds it ends without a child element in between (so a string of
// blanks is a value; an empty-element child such as <nil/> leaves none).
//
// A text that is not well-formed XML, a DOCTYPE, or nesting past
// kMaxXmlDepth raises EXmlError; a value that cannot be converted raises the
// conversion error ("'12a' is not a valid integer value", "Range check
// error", the date encode errors). Misnesting inside well-formed XML (an end
// tag without its container on top) is skipped.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xmlrpc/XmlRpcCommon.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::rpc {

class TRpcServerParser {
 public:
  TRpcServerParser();
  ~TRpcServerParser();
  // Parses a methodCall document; forgets everything from the previous one.
  void Parse(std::string_view text);
  const std::string& MethodName() const;
  // The parsed parameters in document order (containers left open become
  // extra parameters); empties the parser's stack.
  TRpcParamList GetParameters();

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
};

class TRpcClientParser {
 public:
  TRpcClientParser();
  ~TRpcClientParser();
  // Parses a methodResponse document into a new result. An empty text gives
  // fault 600, a text without "xml" fault 601 (no exception for either).
  void Parse(std::string_view text);
  // The result of the last Parse, shared with the caller.
  IRpcResult GetResult() const;

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace kes::rpc
