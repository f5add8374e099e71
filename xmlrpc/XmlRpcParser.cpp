/*
 * Turns XML-RPC calls and responses into value objects while the scanner walks the text once. Each
 * parser owns a Reader whose handlers keep a stack of open containers, gather text in content, and
 * read a value at an end tag that directly follows its own start tag. The request reader puts a
 * nested container into a parent struct at the start tag, while the response reader joins it to
 * its parent at the end tag. Parse comes before the getters; parsed parameters wait on the request
 * reader's stack until GetParameters moves them out.
 */
#include "xmlrpc/XmlRpcParser.h"

#include "platform/Text.h"
#include "platform/XmlScanner.h"
#include "xmlrpc/XmlRpcCommon.h"
#include "xmlrpc/XmlRpcInternal.h"

namespace kes::rpc {

using platform::Trim;
using platform::TXmlHandler;
using platform::TXmlScanner;
using platform::UpperCase;

namespace {

// The type code a value element names, -1 for tags that carry no value the
// readers know. `int4` is read by the request reader only.
int TypeOfTag(const std::string& tag, bool request) {
  // VALUE counts as a string for values written without a type element, where the text stands
  // directly inside VALUE.
  if (tag == "STRING" || tag == "VALUE") return rpcString;
  if (tag == "INT" || tag == "I4") return rpcInteger;
  if (tag == "INT4") return request ? rpcInteger : -1;
  if (tag == "DOUBLE") return rpcDouble;
  if (tag == "DATETIME.ISO8601") return rpcDateTime;
  if (tag == "BASE64") return rpcBase64;
  if (tag == "BOOLEAN") return rpcBoolean;
  return -1;
}

// The text a value element gives, or false when it gives none. Strings keep
// their blanks; other kinds need something beside blanks.
bool ValueText(int type, const std::string& content, bool trimNumbers, std::string& text) {
  if (type == rpcString) {
    if (content.empty()) return false;
    // The marker stands where FixEmptyString found an empty string. It becomes "" again and counts
    // as a value, while empty content gives none.
    text = content == kNullMarker ? std::string() : content;
    return true;
  }
  std::string trimmed = Trim(content);
  if (trimmed.empty()) return false;
  // Only the request reader asks for trimming: there an integer " 5 " becomes "5", while the
  // response reader passes it on with its blanks. Dates and base64 keep theirs in both.
  bool trim = trimNumbers && (type == rpcInteger || type == rpcDouble || type == rpcBoolean);
  text = trim ? trimmed : content;
  return true;
}

std::string TagName(std::string_view name) {
  return UpperCase(Trim(name));
}

}  // namespace

// --- request reader -------------------------------------------------------------

// Bytes of value text the server's parser keeps room for between documents.
constexpr std::size_t kKeptContent = 64 * 1024;

// Collects the parameters during the scan. An Open has one of its three pointers set, r being the
// one for a PARAM. Containers are popped at their end tags but PARAM entries stay, so after the
// scan the stack, read from the bottom, is the parameter list: an integer and a struct parameter
// leave two r entries.
struct TRpcServerParser::Reader : TXmlHandler {
  struct Open {
    PRpcStruct s;
    PRpcArray a;
    std::unique_ptr<TRpcResult> r;
  };
  std::vector<Open> stack;
  std::string lastStart, memberName, methodName, content;

  void Reset() {
    stack.clear();
    lastStart.clear();
    memberName.clear();
    methodName.clear();
    content.clear();
  }

  void OnStartTag(std::string_view name) override {
    std::string tag = TagName(name);
    content.clear();
    if (tag == "PARAM") {
      stack.push_back(Open{nullptr, nullptr, std::make_unique<TRpcResult>()});
    } else if (tag == "ARRAY") {
      auto a = std::make_shared<TRpcArray>();
      // Done at the start tag because memberName still holds this member's name; names inside the
      // array may overwrite it before the end tag. A parent array or parameter needs no name and
      // waits for OnEndTag.
      if (!stack.empty() && stack.back().s) stack.back().s->AddItemArray(memberName, a);
      stack.push_back(Open{nullptr, a, nullptr});
    } else if (tag == "STRUCT") {
      auto s = std::make_shared<TRpcStruct>();
      if (!stack.empty() && stack.back().s) stack.back().s->AddItemStruct(memberName, s);
      stack.push_back(Open{s, nullptr, nullptr});
    }
    lastStart = std::move(tag);
  }

  void OnContent(std::string_view text) override { content += text; }
  // An empty-element child (<nil/>) is a child too: the element around it
  // gives no value of its own, whatever layout surrounds the child.
  void OnEmptyTag(std::string_view) override { lastStart.clear(); }

  void OnEndTag(std::string_view name) override {
    std::string tag = TagName(name);
    // For an INT of 5 inside a VALUE, the end of INT finds lastStart equal to "INT" and reads 5.
    // The end of VALUE then finds lastStart cleared and reads nothing, so the number is not added
    // again as a string.
    if (!lastStart.empty() && tag == lastStart) Value(tag);
    content.clear();
    lastStart.clear();
    if (tag == "ARRAY" && !stack.empty() && stack.back().a) {
      PRpcArray a = std::move(stack.back().a);
      stack.pop_back();
      if (!stack.empty()) {
        // A parent struct has no branch here: it received the array at the start tag, and adding
        // it again would enter it twice.
        if (stack.back().r)
          stack.back().r->SetAsArray(a);
        else if (stack.back().a)
          stack.back().a->AddItemArray(a);
      }
    } else if (tag == "STRUCT" && !stack.empty() && stack.back().s) {
      PRpcStruct s = std::move(stack.back().s);
      stack.pop_back();
      if (!stack.empty()) {
        // A parameter is data: a member "faultCode" does not make it a fault.
        if (stack.back().r)
          stack.back().r->SetAsPlainStruct(s);
        else if (stack.back().a)
          stack.back().a->AddItemStruct(s);
      }
    }
  }

  void Value(const std::string& tag) {
    if (tag == "METHODNAME" || tag == "NAME") {
      if (Trim(content).empty()) return;
      (tag == "NAME" ? memberName : methodName) = content;
      return;
    }
    int type = TypeOfTag(tag, true);
    std::string text;
    if (type < 0 || !ValueText(type, content, true, text)) return;
    // A value outside any PARAM or container has nowhere to go and is dropped.
    if (stack.empty()) return;
    Open& top = stack.back();
    if (top.s)
      top.s->AddItemFromText(type, memberName, text);
    else if (top.a)
      top.a->AddItemFromText(type, text);
    else
      detail::SetFromText(*top.r, type, text);
  }
};

TRpcServerParser::TRpcServerParser() : reader_(std::make_unique<Reader>()) {}
// Defined here, where Reader is complete, because unique_ptr cannot delete the incomplete type the
// header declares.
TRpcServerParser::~TRpcServerParser() = default;

void TRpcServerParser::Parse(std::string_view text) {
  reader_->Reset();
  // The text buffer grows to the longest value read; the parser lives as long
  // as the server, so a large one goes back when the document is read.
  struct Shrink {
    std::string& content;
    // Being a destructor, this also runs when Scan throws. Clearing the string would keep its
    // capacity; the swap with a fresh one releases it.
    ~Shrink() {
      if (content.capacity() > kKeptContent) std::string().swap(content);
    }
  } shrink{reader_->content};
  // The fixed text is a temporary that ends with this statement, so the handlers must copy what
  // they keep and not hold views into it.
  TXmlScanner().Scan(FixEmptyString(text), *reader_);
}

const std::string& TRpcServerParser::MethodName() const {
  return reader_->methodName;
}

// Moves the parameters out, so a second call after the same Parse returns an empty list. The
// method name stays.
TRpcParamList TRpcServerParser::GetParameters() {
  TRpcParamList params;
  for (auto& open : reader_->stack) {
    if (open.r) {
      params.push_back(std::move(open.r));
      continue;
    }
    auto r = std::make_unique<TRpcResult>();
    if (open.s)
      r->SetAsPlainStruct(open.s);
    else
      r->SetAsArray(open.a);
    params.push_back(std::move(r));
  }
  reader_->stack.clear();
  return params;
}

void TRpcFunction::ParseRequestXML(std::string_view text) {
  TRpcServerParser parser;
  parser.Parse(text);
  // Reached only when Parse did not throw, so a malformed text leaves this function's earlier
  // parameters and method name in place.
  SetParameters(parser.GetParameters());
  objectMethod_ = parser.MethodName();
}

// --- response reader --------------------------------------------------------------

struct TRpcClientParser::Reader : TXmlHandler {
  struct Open {
    PRpcStruct s;
    PRpcArray a;
  };
  IRpcResult result = std::make_shared<TRpcResult>();
  std::vector<Open> stack;
  // Member names still waiting for their value, innermost last. A container is attached only when
  // it ends, so its name must outlast those inside: for member "a" holding a struct with "b" = 1,
  // names grows to a, b; the 1 takes "b" and the finished struct takes "a".
  std::vector<std::string> names;
  std::string lastStart, content;

  std::string PopName() {
    if (names.empty()) return std::string();
    std::string n = std::move(names.back());
    names.pop_back();
    return n;
  }

  void OnStartTag(std::string_view name) override {
    std::string tag = TagName(name);
    content.clear();
    if (tag == "STRUCT")
      stack.push_back(Open{std::make_shared<TRpcStruct>(), nullptr});
    else if (tag == "ARRAY")
      stack.push_back(Open{nullptr, std::make_shared<TRpcArray>()});
    lastStart = std::move(tag);
  }

  void OnContent(std::string_view text) override { content += text; }
  // An empty-element child (<nil/>) is a child too: the element around it
  // gives no value of its own, whatever layout surrounds the child.
  void OnEmptyTag(std::string_view) override { lastStart.clear(); }

  // A finished container joins the one below it, or becomes the result.
  void Join(Open done) {
    // The caller has already popped the finished container, so the top is now its parent.
    if (!stack.empty()) {
      Open& top = stack.back();
      if (top.a) {
        if (done.s)
          top.a->AddItemStruct(done.s);
        else
          top.a->AddItemArray(done.a);
      } else {
        std::string name = PopName();
        if (done.s)
          top.s->AddItemStruct(name, done.s);
        else
          top.s->AddItemArray(name, done.a);
      }
      return;
    }
    if (done.s)
      result->SetAsStruct(done.s);  // "faultCode" makes it a fault
    else
      result->SetAsArray(done.a);
  }

  void OnEndTag(std::string_view name) override {
    std::string tag = TagName(name);
    if (!lastStart.empty() && tag == lastStart) Value(tag);
    content.clear();
    lastStart.clear();
    if (tag == "STRUCT" && !stack.empty()) {
      Open done = std::move(stack.back());
      stack.pop_back();
      Join(std::move(done));
    } else if (tag == "ARRAY" && !stack.empty() && stack.back().a) {
      Open done = std::move(stack.back());
      stack.pop_back();
      Join(std::move(done));
    } else if (tag == "PARAMS" && !stack.empty()) {
      // The innermost container still open when PARAMS ends becomes the result with what it has
      // collected so far; the other open ones and the waiting names are discarded.
      if (stack.back().s)
        result->SetAsStruct(stack.back().s);
      else
        result->SetAsArray(stack.back().a);
      stack.clear();
      names.clear();
    }
  }

  void Value(const std::string& tag) {
    if (tag == "NAME") {
      if (!Trim(content).empty()) names.push_back(content);
      return;
    }
    int type = TypeOfTag(tag, false);
    std::string text;
    if (type < 0 || !ValueText(type, content, false, text)) return;
    if (stack.empty()) {
      // A scalar outside any container is itself the answer, as when a response returns just an
      // integer.
      detail::SetFromText(*result, type, text);
      return;
    }
    Open& top = stack.back();
    if (top.s)
      top.s->AddItemFromText(type, PopName(), text);
    else
      top.a->AddItemFromText(type, text);
  }
};

TRpcClientParser::TRpcClientParser() : reader_(std::make_unique<Reader>()) {}
TRpcClientParser::~TRpcClientParser() = default;

void TRpcClientParser::Parse(std::string_view text) {
  Reader& r = *reader_;
  // A new object for each document, because callers may still hold the one GetResult handed out
  // earlier.
  r.result = std::make_shared<TRpcResult>();
  r.stack.clear();
  r.names.clear();
  r.lastStart.clear();
  r.content.clear();
  std::string fixed = FixEmptyString(text);
  if (Trim(fixed).empty()) {
    r.result->SetError(kFaultEmptyResponse, kEmptyResponseText);
    return;
  }
  // The search is case-sensitive and covers the whole text; an XML declaration satisfies it. An
  // HTML error page without these letters gives the fault here, while one that has them goes on to
  // the scanner.
  if (fixed.find("xml") == std::string::npos) {
    r.result->SetError(kFaultInvalidPayload, kInvalidPayloadText);
    return;
  }
  TXmlScanner().Scan(fixed, r);
}

IRpcResult TRpcClientParser::GetResult() const {
  // Not null even before the first Parse, since the Reader starts with an empty result.
  return reader_->result;
}

}  // namespace kes::rpc
