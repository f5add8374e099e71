// The document tree: built from the scanner's calls, walked by the readers.
#include "platform/XmlDom.h"

#include <cerrno>
#include <cstring>

#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::platform {

namespace {
bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}
}  // namespace

std::string TXmlNode::Text() const {
  if (kind_ != ntElement) return value_;
  std::string out;
  // Gathers the text of all levels first and trims once, so white space inside the joined text
  // stays and just the outer ends lose theirs.
  AppendText(out);
  const std::size_t first = out.find_first_not_of(" \t\r\n");
  // Must return here: with only white space, first is npos and substr would throw out_of_range.
  if (first == std::string::npos) return {};
  const std::size_t last = out.find_last_not_of(" \t\r\n");
  return out.substr(first, last - first + 1);
}

// Recurses in document order, so <a>x<b>y</b>z</a> gives "xyz"; comments and processing
// instructions add nothing. The scanner's nesting limit bounds the recursion.
void TXmlNode::AppendText(std::string& out) const {
  for (const auto& child : children_) {
    if (child->kind_ == ntText || child->kind_ == ntCData)
      out += child->value_;
    else if (child->kind_ == ntElement)
      child->AppendText(out);
  }
}

// The pointer refers into this node's own attribute list, so it must not outlive the node.
const std::string* TXmlNode::GetAttribute(std::string_view name) const {
  for (const auto& [n, v] : attributes_)
    if (n == name) return &v;
  return nullptr;
}

// Turns the scanner's calls into nodes.
class TXmlDomBuilder : public TXmlHandler {
 public:
  std::unique_ptr<TXmlNode> root;

  // The scanner reports attributes just before their tag, so they wait in pending_ until Open
  // takes them.
  void OnAttributes(std::string_view, const TXmlAttributes& attributes) override {
    pending_ = attributes;
  }
  void OnStartTag(std::string_view name) override { current_ = Open(name); }
  // No end tag follows an empty-element tag, so current_ must stay on the parent.
  void OnEmptyTag(std::string_view name) override { Open(name); }
  void OnEndTag(std::string_view) override {
    lastWasText_ = false;
    // The root has no parent, so closing it leaves current_ null and later content is ignored.
    if (current_) current_ = current_->parent_;
  }
  void OnContent(std::string_view text) override {
    if (IsBlank(text) || !current_) return;
    // A text split by the scanner (around a reference, say) is one node.
    if (!current_->children_.empty() && current_->children_.back()->kind_ == TXmlNode::ntText &&
        lastWasText_) {
      current_->children_.back()->value_ += text;
      return;
    }
    Leaf(TXmlNode::ntText, "#text", text);
    // Set after the call, because Leaf clears the flag.
    lastWasText_ = true;
  }
  void OnCData(std::string_view text) override { Leaf(TXmlNode::ntCData, "#cdata-section", text); }
  void OnComment(std::string_view text) override { Leaf(TXmlNode::ntComment, "#comment", text); }
  void OnProcessingInstruction(std::string_view target, std::string_view data) override {
    Leaf(TXmlNode::ntProcessingInstruction, std::string(target), data);
  }

 private:
  TXmlNode* Open(std::string_view name) {
    auto node = std::make_unique<TXmlNode>(TXmlNode::ntElement, std::string(name));
    node->attributes_ = std::move(pending_);
    // A moved-from list has no guaranteed content; clearing it keeps old attributes off the next
    // element.
    pending_.clear();
    lastWasText_ = false;
    // Taken before ownership moves to the parent or root; moving the unique_ptr does not move the
    // node.
    TXmlNode* made = node.get();
    if (current_) {
      node->parent_ = current_;
      current_->children_.push_back(std::move(node));
    } else if (!root) {
      root = std::move(node);
    }
    return made;
  }
  // Nodes outside the root element (a comment before it) are not kept.
  void Leaf(TXmlNode::TKind kind, std::string name, std::string_view value) {
    lastWasText_ = false;
    if (!current_) return;
    auto node = std::make_unique<TXmlNode>(kind, std::move(name));
    node->value_ = std::string(value);
    node->parent_ = current_;
    current_->children_.push_back(std::move(node));
  }

  TXmlNode* current_ = nullptr;
  TXmlAttributes pending_;
  bool lastWasText_ = false;
};

bool TXmlDocument::Load(const std::string& fileName) {
  root_.reset();
  errorLine_ = 0;
  std::string bytes;
  const int error = ReadPlainFile(fileName, bytes, kMaxFileBytes);
  if (error != 0) {
    error_ = error == EFBIG ? Format("file larger than %zu bytes", kMaxFileBytes)
                            : std::string(std::strerror(error));
    return false;
  }
  // Goes straight to Parse, so a file without a declared encoding follows the parser's own
  // default, not LoadXML's Windows-1251.
  return Parse(bytes);
}

bool TXmlDocument::LoadXML(std::string_view text) {
  // A text inside the system is Windows-1251; only a declaration may say
  // otherwise (the parser would take an undeclared text for UTF-8).
  std::string declared;
  // The white space after "<?xml" tells a declaration from a target that merely begins so, such as
  // "<?xml-stylesheet".
  const bool hasDeclaration =
      text.substr(0, 5) == "<?xml" && text.size() > 5 && std::strchr(" \t\r\n", text[5]);
  if (!hasDeclaration) {
    // Ends without a line break, so ErrorLine() still counts the caller's lines.
    declared = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
    declared += text;
    text = declared;
  } else {
    const std::size_t end = text.find("?>");
    if (end != std::string_view::npos &&
        text.substr(0, end).find("encoding") == std::string_view::npos) {
      // Inserted before the closing mark: <?xml version="1.0"?> becomes <?xml version="1.0"
      // encoding="windows-1251"?>.
      declared = std::string(text.substr(0, end)) + " encoding=\"windows-1251\"";
      declared += text.substr(end);
      text = declared;
    }
  }
  return Parse(text);
}

bool TXmlDocument::Parse(std::string_view text) {
  root_.reset();
  error_.clear();
  errorLine_ = 0;
  try {
    TXmlDomBuilder builder;
    TXmlScanner().Scan(text, builder);
    // Reached only after a complete scan; on an exception the partial tree dies with the builder
    // and root_ stays null.
    root_ = std::move(builder.root);
  } catch (const EXmlError& e) {
    error_ = e.what();
    errorLine_ = e.Line();
  } catch (const std::exception& e) {
    error_ = e.what();
  }
  return root_ != nullptr;
}

std::vector<TXmlNode*> TXmlDocument::GetElementsByTagName(std::string_view tag) const {
  std::vector<TXmlNode*> found;
  if (!root_) return found;
  // Iterative, depth first in document order: no recursion depth to worry about.
  std::vector<std::pair<TXmlNode*, std::size_t>> stack{{root_.get(), 0}};
  // The loop tests only children, so the root is matched here.
  if (root_->NodeName() == tag) found.push_back(root_.get());
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == node->ChildCount()) {
      stack.pop_back();
      continue;
    }
    // Advance next before emplace_back below, which may reallocate the stack and invalidate both
    // references.
    TXmlNode* child = node->Child(next++);
    if (child->Kind() != TXmlNode::ntElement) continue;
    if (child->NodeName() == tag) found.push_back(child);
    stack.emplace_back(child, 0);
  }
  return found;
}

}  // namespace kes::platform
