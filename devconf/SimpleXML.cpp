/*
 * Parses a small XML-like dialect into a tree of element and text nodes, then moves a current node
 * through that tree by paths and writes subtrees back as text. Parse copies the source and hands
 * it to a one-shot Reader, which returns a complete tree or nothing. Parents own their children,
 * and a node's parent pointer and index let the navigation step sideways without a search.
 * FindNode resolves paths for both GoToPath and CountNodes, but only GoToPath moves the current
 * node. A new Parse frees the old tree, so node pointers last only until then.
 */
#include "devconf/SimpleXML.h"

#include <cmath>
#include <optional>

#include "platform/Convert.h"
#include "platform/Text.h"

namespace kes::devconf {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A path step: its name and, when it has one, its index. nullopt: malformed.
struct Step {
  std::string name;
  // Kept apart from the index because "Line" and "Line[0]" find the same node but count
  // differently: CountNodes gives 1 for an indexed last step.
  bool indexed = false;
  int64_t index = 0;
};

std::optional<Step> ParseStep(std::string_view text) {
  Step step;
  std::size_t open = text.find('[');
  if (open == std::string_view::npos) {
    step.name = std::string(text);
    return step;
  }
  if (text.back() != ']') return std::nullopt;
  std::string_view number = text.substr(open + 1, text.size() - open - 2);
  double v;
  if (!platform::TryStrToFloat(number, v, '.') && !platform::TryStrToFloat(number, v, ','))
    return std::nullopt;
  // Truncated to an integer; beyond any count of children it matches nothing.
  v = std::trunc(v);
  // Limited before the cast so that a huge number still fits. Anything below -1 becomes -1, which
  // never equals the match counter in FindNode, as that starts at 0. An index of 2.9 gives 2, and
  // -0.5 gives 0, the first match.
  step.index = v < -1 ? -1 : v > 2147483647.0 ? 2147483647 : static_cast<int64_t>(v);
  step.indexed = true;
  step.name = std::string(text.substr(0, open));
  return step;
}

bool Matches(const TSimpleXMLNode& node, const std::string& name) {
  return node.element && (name == "*" || node.name == name);
}

std::string Replace(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
  return s;
}

// The modes differ because the tree stores the two texts differently. Node text has its entities
// resolved, so "&" must be escaped again; attribute values still hold theirs, and escaping "&"
// there would turn "&lt;" into "&amp;lt;".
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (attribute && c == '"')
      out += "&quot;";
    else if (!attribute && c == '&')
      out += "&amp;";
    else if (!attribute && c == '>')
      out += "&gt;";
    else
      out += c;
  }
}

// The node and its following siblings; the depth is bounded by the parser.
void WriteNodes(std::string& out, const std::vector<std::unique_ptr<TSimpleXMLNode>>& nodes,
                std::size_t from) {
  for (std::size_t i = from; i < nodes.size(); ++i) {
    const TSimpleXMLNode& n = *nodes[i];
    if (!n.element) {
      AppendEscaped(out, n.name, false);
      continue;
    }
    out += '<';
    out += n.name;
    for (const auto& [name, value] : n.attributes) {
      out += ' ';
      out += name;
      out += "=\"";
      AppendEscaped(out, value, true);
      out += '"';
    }
    if (n.children.empty()) {
      out += "/>";
      continue;
    }
    out += '>';
    WriteNodes(out, n.children, 0);
    out += "</";
    out += n.name;
    out += '>';
  }
}

// The text parser: one pass over the source with an explicit stack of open
// elements. Every failure returns false; the caller drops the tree.
class Reader {
 public:
  Reader(std::string_view text, int maxDepth, bool compress)
      : s_(text), maxDepth_(maxDepth), compress_(compress) {}

  std::unique_ptr<TSimpleXMLNode> Run(std::size_t& readPos) {
    std::unique_ptr<TSimpleXMLNode> root;
    bool ok = Parse(root);
    readPos = pos_ + 1;
    if (!ok) root.reset();
    return root;
  }

 private:
  bool Parse(std::unique_ptr<TSimpleXMLNode>& root) {
    SkipBlanks();
    if (pos_ >= s_.size() || s_[pos_] != '<') return false;
    // The chain from the root to the innermost open element. The pointers own nothing; they stay
    // valid while a children vector grows, because it holds unique_ptrs and the nodes themselves
    // do not move.
    std::vector<TSimpleXMLNode*> open;
    for (;;) {
      // At a '<'.
      ++pos_;
      SkipBlanks();
      if (pos_ < s_.size() && s_[pos_] == '/') {
        ++pos_;
        SkipBlanks();
        std::string name;
        if (!ReadName(name, false)) return false;
        SkipBlanks();
        if (!Expect('>')) return false;
        if (open.empty() || open.back()->name != name) return false;
        open.pop_back();
        if (open.empty()) return true;  // the root is closed; the rest is ignored
      } else {
        std::string name;
        if (!ReadName(name, false)) return false;
        // Declarations, processing instructions, comments, CDATA, DOCTYPE.
        if (name[0] == '?' || name[0] == '!') return false;
        // The root is checked with an empty stack, so a limit of 3 allows three levels and refuses
        // a fourth, even for an element without content. The limit also bounds the recursion when
        // the tree is freed.
        if (static_cast<int>(open.size()) >= maxDepth_) return false;
        auto node = std::make_unique<TSimpleXMLNode>();
        node->name = std::move(name);
        TSimpleXMLNode* raw = node.get();
        if (open.empty()) {
          root = std::move(node);
        } else {
          raw->parent = open.back();
          raw->index = open.back()->children.size();
          open.back()->children.push_back(std::move(node));
        }
        bool empty = false;
        if (!ReadAttributes(*raw, empty)) return false;
        if (empty) {
          if (open.empty()) return true;  // a root without content
        } else {
          open.push_back(raw);
        }
      }
      // The stack cannot be empty here: a closed root and a root without content have both
      // returned above. On success ReadContent stops at a '<', which is what the top of the loop
      // expects.
      if (!ReadContent(*open.back())) return false;
    }
  }

  void SkipBlanks() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
  }

  bool Expect(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Up to a blank, '/', '>' (and '=' for attribute names); a quote, '<' or
  // (in an element name) '=' inside is an error, as is an empty name.
  bool ReadName(std::string& name, bool attribute) {
    std::size_t start = pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (IsBlank(c) || c == '/' || c == '>' || (attribute && c == '=')) break;
      if (c == '"' || c == '\'' || c == '<' || c == '=') return false;
      ++pos_;
    }
    name.assign(s_.substr(start, pos_ - start));
    return !name.empty();
  }

  bool ReadAttributes(TSimpleXMLNode& node, bool& empty) {
    for (;;) {
      SkipBlanks();
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == '>') {
        ++pos_;
        return true;
      }
      if (s_[pos_] == '/') {
        ++pos_;
        SkipBlanks();
        empty = true;
        return Expect('>');
      }
      std::string name;
      if (!ReadName(name, true)) return false;
      SkipBlanks();
      if (!Expect('=')) return false;  // also a name followed by '/' or '>'
      SkipBlanks();
      if (pos_ >= s_.size()) return false;
      std::string value;
      char q = s_[pos_];
      if (q == '"' || q == '\'') {
        std::size_t close = s_.find(q, pos_ + 1);
        if (close == std::string_view::npos) return false;
        value.assign(s_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
      } else {
        // Without quotes the value ends at a blank, '/' or '>'. So path=a/b fails, since the value
        // is "a" and the '/' then needs a '>' behind it, while "x=>" gives an empty value.
        std::size_t start = pos_;
        while (pos_ < s_.size() && !IsBlank(s_[pos_]) && s_[pos_] != '/' && s_[pos_] != '>') ++pos_;
        value.assign(s_.substr(start, pos_ - start));
      }
      node.attributes.emplace_back(std::move(name), std::move(value));
    }
  }

  // "&amp;", "&gt;" or "&lt;" at pos_; anything else is an error.
  bool ReadEntity(std::string& out) {
    std::string_view rest = s_.substr(pos_);
    if (rest.starts_with("&amp;"))
      out += '&', pos_ += 5;
    else if (rest.starts_with("&gt;"))
      out += '>', pos_ += 4;
    else if (rest.starts_with("&lt;"))
      out += '<', pos_ += 4;
    else
      return false;
    return true;
  }

  // Content up to the next '<' outside quotes; the end of the text with the
  // element still open is an error.
  bool ReadContent(TSimpleXMLNode& parent) {
    std::string text;
    bool lastBlank = false;  // the last character added is a blank of its own run
    for (;;) {
      if (pos_ >= s_.size()) return false;
      char c = s_[pos_];
      if (c == '<') break;
      if (IsBlank(c)) {
        ++pos_;
        // Leading blanks are dropped, and a later run keeps only its first character as written,
        // so a run that starts with a line feed leaves a line feed, not a space. The one blank
        // left at the end is removed after the loop: "  a  b " becomes "a b".
        if (compress_ && (text.empty() || lastBlank)) continue;
        text += c;
        lastBlank = true;
        continue;
      }
      lastBlank = false;
      if (c == '&') {
        if (!ReadEntity(text)) return false;
      } else if (c == '/' || c == '>') {
        return false;
      } else if (c == '"' || c == '\'') {
        // Blanks inside the quoted part are copied unchanged. An apostrophe counts as a quote too,
        // so a text like "don't" fails unless another apostrophe follows somewhere in the source.
        std::size_t close = s_.find(c, pos_ + 1);
        if (close == std::string_view::npos) return false;
        text += c;
        ++pos_;
        while (pos_ < close) {
          if (s_[pos_] == '&') {
            if (!ReadEntity(text) || pos_ > close) return false;
          } else {
            text += s_[pos_++];
          }
        }
        text += c;
        ++pos_;
      } else {
        text += c;
        ++pos_;
      }
    }
    if (compress_ && lastBlank) text.pop_back();
    // Without compression, the blanks between two tags become a text node as well; it takes a
    // place in the index, and the element checks of the navigation pass over it.
    if (!text.empty()) {
      auto node = std::make_unique<TSimpleXMLNode>();
      node->element = false;
      node->name = std::move(text);
      node->parent = &parent;
      node->index = parent.children.size();
      parent.children.push_back(std::move(node));
    }
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int maxDepth_;
  bool compress_;
};

}  // namespace

const TSimpleXMLNode* TSimpleXMLNavigator::FindNode(std::string_view path, std::string* lastStep,
                                                    bool* lastIndexed) const {
  std::string p = platform::Trim(path);
  if (!root_) return nullptr;
  const TSimpleXMLNode* node = current_;
  std::string_view rest = p;
  if (!rest.empty() && rest[0] == '/') {
    node = root_.get();
    rest.remove_prefix(1);
  }
  if (node == nullptr) return nullptr;
  if (rest.empty()) return node;
  for (;;) {
    std::size_t slash = rest.find('/');
    std::optional<Step> step = ParseStep(rest.substr(0, slash));
    if (!step) return nullptr;
    int64_t seen = 0;
    const TSimpleXMLNode* found = nullptr;
    for (const auto& child : node->children) {
      if (!Matches(*child, step->name)) continue;
      // Only matching children are counted, so "Line[3]" is the fourth Line whatever stands
      // between them, and a step without an index takes the first.
      if (seen++ == (step->indexed ? step->index : 0)) {
        found = child.get();
        break;
      }
    }
    // No other branch is tried: "a/b" finds nothing when the first "a" has no "b", even if a
    // second "a" has one. A trailing '/' also ends here, as no element has an empty name.
    if (found == nullptr) return nullptr;
    node = found;
    if (slash == std::string_view::npos) {
      // Set only when at least one step was walked; for an empty path or "/" the caller's own
      // starting values stand.
      if (lastStep) *lastStep = step->name;
      if (lastIndexed) *lastIndexed = step->indexed;
      return node;
    }
    rest.remove_prefix(slash + 1);
  }
}

bool TSimpleXMLNavigator::GoToPath(std::string_view path) {
  const TSimpleXMLNode* node = FindNode(path, nullptr, nullptr);
  if (node == nullptr) return false;
  current_ = const_cast<TSimpleXMLNode*>(node);
  return true;
}

int TSimpleXMLNavigator::CountNodes(std::string_view path) const {
  std::string last;
  bool indexed = true;  // an empty path counts the node it finds
  const TSimpleXMLNode* node = FindNode(path, &last, &indexed);
  if (node == nullptr) return 0;
  if (indexed || node == root_.get()) return 1;
  // Only the root lacks a parent, and it has returned above. With the children Line, Gap, Line,
  // Line, the path "Line" gives 3, "*" gives 4 and "Line[1]" gives 1.
  const auto& siblings = node->parent->children;
  int count = 0;
  for (std::size_t i = node->index; i < siblings.size(); ++i)
    if (Matches(*siblings[i], last)) ++count;
  return count;
}

bool TSimpleXMLNavigator::GoFirstChild() {
  if (current_ == nullptr) return false;
  for (const auto& child : current_->children)
    if (child->element) {
      current_ = child.get();
      return true;
    }
  return false;
}

// The scan starts one place behind the node's own index. After the last element it returns false
// and current_ stays there, so a caller can loop until false.
bool TSimpleXMLNavigator::GoNextSibling() {
  if (current_ == nullptr || current_->parent == nullptr) return false;
  const auto& siblings = current_->parent->children;
  for (std::size_t i = current_->index + 1; i < siblings.size(); ++i)
    if (siblings[i]->element) {
      current_ = siblings[i].get();
      return true;
    }
  return false;
}

std::string TSimpleXMLNavigator::GetNodeName() const {
  return current_ ? current_->name : std::string();
}

std::string TSimpleXMLNavigator::GetAttribute(std::string_view name) const {
  if (current_ == nullptr) return {};
  // The replacements work on a copy; the tree keeps the source form, which AppendEscaped relies
  // on.
  for (const auto& [n, v] : current_->attributes)
    if (n == name) return Replace(Replace(Replace(v, "&lt;", "<"), "&gt;", ">"), "&quot;", "\"");
  return {};
}

std::string TSimpleXMLNavigator::GetXML() const {
  std::string out;
  // The current node's own tag is not written: on "<a><b/>x</a>" with "a" current, the result is
  // "<b/>x".
  if (current_) WriteNodes(out, current_->children, 0);
  return out;
}

bool TCustomXMLParser::Parse(std::string_view text) {
  // The old tree is freed before the text is copied, so the text must not point into one of its
  // nodes.
  root_.reset();
  current_ = nullptr;
  source_.assign(text);
  readPos_ = 1;
  // Run gives null after a failure, so current_ becomes nullptr too, and the navigation methods
  // then return false, 0 or an empty string.
  root_ = Reader(source_, maxDepth_, compressBlanks_).Run(readPos_);
  current_ = root_.get();
  return root_ != nullptr;
}

}  // namespace kes::devconf
