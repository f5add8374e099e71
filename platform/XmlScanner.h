// XML scanner over a text buffer, on expat. It reports start tags, end tags
// and text content in document order, with every name and text as
// Windows-1251 bytes whatever the document's encoding (Windows-1251 declared,
// or UTF-8 / no declaration, as outside peers send): characters the code page
// lacks become '?'.
//
// What it reports: element names as written; content with the predefined
// entities and character references replaced and white space kept; an
// empty-element tag (<x/>) as OnEmptyTag only; the attributes of every start
// or empty-element tag, in document order with references replaced, just
// before that tag; CDATA sections with their text as written (CR LF kept);
// comments and processing instructions. Text interrupted by a CDATA section,
// a comment or a processing instruction arrives in parts around it.
//
// What it refuses (EXmlError, nothing more is reported): text that is not
// well-formed XML, any DOCTYPE unless the options pass it over, every entity
// declaration (which is how a small document expands into gigabytes),
// elements nested deeper than the
// depth limit. Anything after the root element's end tag is ignored, so a
// note that a peer appends after its document does not spoil it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exception.h"

namespace kes::platform {

class EXmlError : public Exception {
 public:
  explicit EXmlError(std::string_view message, unsigned long line = 0)
      : Exception(message), line_(line) {}
  // The line of the document where it was refused or broke; 0 when unknown.
  unsigned long Line() const { return line_; }

 private:
  unsigned long line_;
};

// Attribute names and values in the order of the tag.
using TXmlAttributes = std::vector<std::pair<std::string, std::string>>;

class TXmlHandler {
 public:
  virtual ~TXmlHandler() = default;
  virtual void OnStartTag(std::string_view name) = 0;
  virtual void OnEndTag(std::string_view name) = 0;
  // Consecutive character data between two tags arrives as one call.
  virtual void OnContent(std::string_view text) = 0;
  virtual void OnEmptyTag(std::string_view /*name*/) {}
  // The rest are empty here, so readers that need none of them see the
  // document exactly as before.
  // Called for every start and empty-element tag, with no attributes too,
  // right before its OnStartTag or OnEmptyTag.
  virtual void OnAttributes(std::string_view /*tag*/, const TXmlAttributes& /*attributes*/) {}
  // One call per section, its text exactly as written between the brackets.
  virtual void OnCData(std::string_view /*text*/) {}
  virtual void OnComment(std::string_view /*text*/) {}
  virtual void OnProcessingInstruction(std::string_view /*target*/, std::string_view /*data*/) {}
};

// Elements nested deeper than this are refused: no document can make the
// readers' stacks, or the recursion of writing and freeing the values built
// from it, grow without bound.
inline constexpr int kMaxXmlDepth = 256;

// Two rules of the dataset documents, off for every other reader.
struct TXmlScanOptions {
  // A declared encoding other than UTF-8 is taken as Windows-1251 bytes,
  // whatever it names, instead of being refused or decoded otherwise. A UTF-8
  // document (declared, undeclared or with a byte-order mark) is read as UTF-8.
  bool OtherEncodingsAsWindows1251 = false;
  // A DOCTYPE is passed over; an entity declaration inside it still refuses
  // the document.
  bool PassOverDoctype = false;
};

class TXmlScanner {
 public:
  explicit TXmlScanner(int maxDepth = kMaxXmlDepth, TXmlScanOptions options = {})
      : maxDepth_(maxDepth), options_(options) {}
  // Scans the whole text, calling the handler part by part. Exceptions thrown
  // by the handler stop the scan and leave Scan unchanged.
  void Scan(std::string_view text, TXmlHandler& handler);

 private:
  int maxDepth_;
  TXmlScanOptions options_;
};

}  // namespace kes::platform
