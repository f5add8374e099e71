#include "platform/XmlScanner.h"

#include <expat.h>

#include <exception>
#include <memory>
#include <random>
#include <vector>

#include "platform/Text.h"

namespace kes::platform {

namespace {

struct ScanState {
  XML_Parser parser = nullptr;
  TXmlHandler* handler = nullptr;
  int maxDepth = 0;
  bool passOverDoctype = false;
  int depth = 0;
  bool rootClosed = false;
  bool inCdata = false;
  // A start tag is held back until the next event shows whether it was an
  // empty-element tag (expat reports those as start + end with no bytes).
  bool startPending = false;
  std::string pendingName;
  TXmlAttributes pendingAttributes;
  std::string content;
  // The text as fed to expat, and whether it holds a CR at all: CDATA line
  // breaks are restored from it.
  std::string_view fed;
  bool hasCarriageReturn = false;
  std::string cdata;
  XML_Index cdataStart = 0;
  std::string refused;  // our own reason to stop, when not empty
  unsigned long refusedLine = 0;
  std::exception_ptr failure;

  void Stop(std::string reason) {
    if (refused.empty() && !failure) {
      refused = std::move(reason);
      refusedLine = static_cast<unsigned long>(XML_GetCurrentLineNumber(parser));
    }
    XML_StopParser(parser, XML_FALSE);
  }
  void Fail() {
    failure = std::current_exception();
    XML_StopParser(parser, XML_FALSE);
  }
  void FlushStart() {
    if (!startPending) return;
    startPending = false;
    handler->OnAttributes(pendingName, pendingAttributes);
    handler->OnStartTag(pendingName);
  }
  void FlushContent() {
    if (content.empty()) return;
    handler->OnContent(content);
    content.clear();
  }
};

// Expat hands out UTF-8; the system's text is Windows-1251.
std::string ToAnsi(const XML_Char* s, int len) {
  std::string_view v(s, static_cast<std::size_t>(len));
  for (unsigned char c : v)
    if (c >= 0x80) return Utf8ToAnsi(v);
  return std::string(v);
}

void AppendAnsi(std::string& out, const XML_Char* s, int len) {
  std::string_view v(s, static_cast<std::size_t>(len));
  for (unsigned char c : v)
    if (c >= 0x80) {
      out += Utf8ToAnsi(v);
      return;
    }
  out.append(v);
}

std::string ToAnsi(const XML_Char* s) {
  return ToAnsi(s, static_cast<int>(std::char_traits<char>::length(s)));
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* st = static_cast<ScanState*>(data);
  try {
    if (++st->depth > st->maxDepth) {
      st->Stop(Format("XML document refused: elements nested deeper than %d", st->maxDepth));
      return;
    }
    st->FlushStart();
    st->FlushContent();
    st->pendingName = ToAnsi(name);
    st->pendingAttributes.clear();
    for (const XML_Char** a = atts; a && a[0]; a += 2)
      st->pendingAttributes.emplace_back(ToAnsi(a[0]), ToAnsi(a[1]));
    st->startPending = true;
  } catch (...) {
    st->Fail();
  }
}

void XMLCALL OnEnd(void* data, const XML_Char* name) {
  auto* st = static_cast<ScanState*>(data);
  try {
    --st->depth;
    if (st->startPending && XML_GetCurrentByteCount(st->parser) == 0) {
      st->startPending = false;
      st->handler->OnAttributes(st->pendingName, st->pendingAttributes);
      st->handler->OnEmptyTag(st->pendingName);
    } else {
      st->FlushStart();
      st->FlushContent();
      st->handler->OnEndTag(ToAnsi(name));
    }
    if (st->depth == 0) {
      st->rootClosed = true;
      XML_StopParser(st->parser, XML_FALSE);
    }
  } catch (...) {
    st->Fail();
  }
}

void XMLCALL OnText(void* data, const XML_Char* s, int len) {
  auto* st = static_cast<ScanState*>(data);
  if (st->depth == 0) return;
  try {
    st->FlushStart();
    AppendAnsi(st->inCdata ? st->cdata : st->content, s, len);
  } catch (...) {
    st->Fail();
  }
}

// Expat turns every CR LF and lone CR into LF, also inside CDATA, where no
// character reference can protect it. The section's bytes as written still
// hold the breaks in order; each LF of the reported text is one of them. A
// count that does not agree (a multi-byte encoding such as UTF-16) keeps
// expat's text.
std::string RestoreBreaks(const std::string& text, std::string_view raw) {
  std::vector<std::string_view> breaks;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      bool pair = i + 1 < raw.size() && raw[i + 1] == '\n';
      breaks.push_back(pair ? "\r\n" : "\r");
      if (pair) ++i;
    } else if (raw[i] == '\n') {
      breaks.push_back("\n");
    }
  }
  std::size_t lf = 0;
  for (char c : text) lf += c == '\n';
  if (lf != breaks.size()) return text;
  std::string out;
  out.reserve(raw.size());
  std::size_t k = 0;
  for (char c : text) {
    if (c == '\n')
      out += breaks[k++];
    else
      out += c;
  }
  return out;
}

void XMLCALL OnCdataStart(void* data) {
  auto* st = static_cast<ScanState*>(data);
  try {
    st->FlushStart();
    st->FlushContent();
    st->inCdata = true;
    st->cdata.clear();
    st->cdataStart = XML_GetCurrentByteIndex(st->parser);
  } catch (...) {
    st->Fail();
  }
}

void XMLCALL OnCdataEnd(void* data) {
  auto* st = static_cast<ScanState*>(data);
  st->inCdata = false;
  try {
    if (st->hasCarriageReturn) {
      constexpr std::size_t kOpen = 9;  // "<![CDATA["
      XML_Index end = XML_GetCurrentByteIndex(st->parser);
      auto from = static_cast<std::size_t>(st->cdataStart) + kOpen;
      if (st->cdataStart >= 0 && end >= 0 && from <= static_cast<std::size_t>(end) &&
          static_cast<std::size_t>(end) <= st->fed.size())
        st->cdata = RestoreBreaks(st->cdata, st->fed.substr(from, end - from));
    }
    st->handler->OnCData(st->cdata);
    st->cdata.clear();
  } catch (...) {
    st->Fail();
  }
}

void XMLCALL OnComment(void* data, const XML_Char* text) {
  auto* st = static_cast<ScanState*>(data);
  try {
    st->FlushStart();
    st->FlushContent();
    st->handler->OnComment(ToAnsi(text));
  } catch (...) {
    st->Fail();
  }
}

void XMLCALL OnProcessingInstruction(void* data, const XML_Char* target, const XML_Char* text) {
  auto* st = static_cast<ScanState*>(data);
  try {
    st->FlushStart();
    st->FlushContent();
    st->handler->OnProcessingInstruction(ToAnsi(target), ToAnsi(text));
  } catch (...) {
    st->Fail();
  }
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* st = static_cast<ScanState*>(data);
  if (st->passOverDoctype) return;
  st->Stop("XML document refused: DOCTYPE declarations are not accepted");
}

void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<ScanState*>(data)->Stop("XML document refused: entity declarations are not accepted");
}

// Windows-1251 is not among expat's built-in encodings: hand it the code page.
int XMLCALL OnUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  std::string n = LowerCase(name);
  if (n != "windows-1251" && n != "cp1251" && n != "cp-1251" && n != "win-1251")
    return XML_STATUS_ERROR;
  for (int b = 0; b < 256; ++b)
    info->map[b] = static_cast<int>(AnsiCharToCodePoint(static_cast<unsigned char>(b)));
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// XML turns every CR LF of content into LF; peers' multi-line texts and
// base64 lines must arrive as sent, so a CR of element text is handed to
// expat as a character reference, which is not normalised. Markup is passed
// over whole (comments, processing instructions, CDATA, declarations, and
// tags with their quoted attribute values, where '>' may stand and no
// reference may), and text before the root element is left alone.
std::size_t EndOfMarkup(std::string_view text, std::size_t at) {
  auto after = [&](std::string_view close, std::size_t from) {
    std::size_t e = text.find(close, from);
    return e == std::string_view::npos ? e : e + close.size();
  };
  if (text.compare(at, 4, "<!--") == 0) return after("-->", at + 4);
  if (text.compare(at, 9, "<![CDATA[") == 0) return after("]]>", at + 9);
  if (text.compare(at, 2, "<?") == 0) return after("?>", at + 2);
  char quote = 0;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::string ProtectCarriageReturns(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool inRoot = false;
  std::size_t last = 0, i = 0;
  while ((i = text.find_first_of("<\r", i)) != std::string_view::npos) {
    if (text[i] == '\r') {
      if (inRoot) {
        out.append(text, last, i - last);
        out += "&#13;";
        last = i + 1;
      }
      ++i;
      continue;
    }
    if (!inRoot && i + 1 < text.size() && text[i + 1] != '?' && text[i + 1] != '!') inRoot = true;
    i = EndOfMarkup(text, i);
    if (i == std::string_view::npos) break;  // unfinished markup: expat reports it
  }
  out.append(text, last, std::string_view::npos);
  return out;
}

// The encoding named by the XML declaration at the start of the text, or
// empty when there is none (or it names none).
std::string DeclaredEncoding(std::string_view text) {
  if (text.compare(0, 5, "<?xml") != 0) return {};
  std::size_t end = text.find("?>");
  std::string_view decl = text.substr(0, end);
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t q = decl.find_first_of("\"'", at);
  if (q == std::string_view::npos) return {};
  std::size_t close = decl.find(decl[q], q + 1);
  if (close == std::string_view::npos) return {};
  return std::string(decl.substr(q + 1, close - q - 1));
}

// Documents larger than this (bytes) get a parser of their own, freed after
// them, so a cached parser never keeps the buffers of a huge one.
constexpr std::size_t kCachedParserDocument = 1 << 20;

// One parser per thread and encoding, reset between documents: a fresh one
// costs the allocation of its tables and a getrandom call for its hash salt
// on every document. The salt is drawn once per thread.
class TParserLease {
 public:
  TParserLease(const char* encoding, std::size_t size) {
    thread_local TCache cache;
    slot_ = size <= kCachedParserDocument && !cache.busy ? &cache : nullptr;
    if (!slot_) {
      parser_ = XML_ParserCreate(encoding);
      return;
    }
    XML_Parser& kept = encoding ? slot_->windows1251 : slot_->plain;
    if (kept && !XML_ParserReset(kept, encoding)) {
      XML_ParserFree(kept);
      kept = nullptr;
    }
    if (!kept) kept = XML_ParserCreate(encoding);
    parser_ = kept;
    if (parser_) {
      XML_SetHashSalt(parser_, slot_->salt);
      slot_->busy = true;
    }
  }
  ~TParserLease() {
    if (slot_)
      slot_->busy = false;
    else if (parser_)
      XML_ParserFree(parser_);
  }
  TParserLease(const TParserLease&) = delete;
  TParserLease& operator=(const TParserLease&) = delete;
  XML_Parser get() const { return parser_; }

 private:
  struct TCache {
    XML_Parser plain = nullptr, windows1251 = nullptr;
    unsigned long salt = std::random_device()() | 1u;  // 0 would ask expat for a fresh one
    bool busy = false;  // a handler that scans another document meanwhile gets its own
    ~TCache() {
      if (plain) XML_ParserFree(plain);
      if (windows1251) XML_ParserFree(windows1251);
    }
  };
  TCache* slot_ = nullptr;
  XML_Parser parser_ = nullptr;
};

}  // namespace

void TXmlScanner::Scan(std::string_view original, TXmlHandler& handler) {
  std::string protectedText;
  std::string_view text = original;
  if (original.find('\r') != std::string_view::npos) {
    protectedText = ProtectCarriageReturns(original);
    text = protectedText;
  }
  // The dataset documents' rule: anything but UTF-8 is Windows-1251 bytes,
  // which the parser is told in place of the declaration.
  const char* encoding = nullptr;
  if (options_.OtherEncodingsAsWindows1251 && text.compare(0, 3, "\xEF\xBB\xBF") != 0) {
    std::string declared = DeclaredEncoding(text);
    if (!declared.empty() && !SameText(declared, "UTF-8")) encoding = "windows-1251";
  }
  TParserLease parser(encoding, text.size());
  if (!parser.get()) throw EXmlError("XML scanner: out of memory");
  ScanState st;
  st.parser = parser.get();
  st.handler = &handler;
  st.maxDepth = maxDepth_;
  st.passOverDoctype = options_.PassOverDoctype;
  st.fed = text;
  st.hasCarriageReturn = !protectedText.empty();
  XML_SetUserData(st.parser, &st);
  XML_SetElementHandler(st.parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(st.parser, OnText);
  XML_SetCdataSectionHandler(st.parser, OnCdataStart, OnCdataEnd);
  XML_SetCommentHandler(st.parser, OnComment);
  XML_SetProcessingInstructionHandler(st.parser, OnProcessingInstruction);
  XML_SetStartDoctypeDeclHandler(st.parser, OnDoctype);
  XML_SetEntityDeclHandler(st.parser, OnEntityDecl);
  XML_SetUnknownEncodingHandler(st.parser, OnUnknownEncoding, nullptr);

  // Fed in slices: XML_Parse takes an int length.
  constexpr std::size_t kSlice = 1 << 24;
  XML_Status status = XML_STATUS_OK;
  std::size_t pos = 0;
  do {
    std::size_t n = std::min(kSlice, text.size() - pos);
    bool last = pos + n == text.size();
    status = XML_Parse(st.parser, text.data() + pos, static_cast<int>(n), last);
    pos += n;
  } while (status == XML_STATUS_OK && pos < text.size());

  if (st.failure) std::rethrow_exception(st.failure);
  if (!st.refused.empty()) throw EXmlError(st.refused, st.refusedLine);
  if (st.rootClosed) return;
  if (status != XML_STATUS_OK) {
    const auto line = static_cast<unsigned long>(XML_GetCurrentLineNumber(st.parser));
    throw EXmlError(Format("XML document is not well-formed: %s (line %lu, column %lu)",
                           XML_ErrorString(XML_GetErrorCode(st.parser)), line,
                           static_cast<unsigned long>(XML_GetCurrentColumnNumber(st.parser) + 1)),
                    line);
  }
  throw EXmlError("XML document is not well-formed: no root element");
}

}  // namespace kes::platform
