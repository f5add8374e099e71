// A small read-only XML document tree on TXmlScanner, for the readers that
// walk a whole document (the parameter document and its description files).
// It keeps what those readers ask of a DOM and nothing more: load from a
// file or a text, elements by exact tag name at any depth in document order,
// child nodes, node names, attributes by exact name and the text of a node.
//
// White space is not preserved: a text node of white space only (the
// indentation between elements) is dropped, so the children of an element
// are its elements, its other text, its CDATA sections, comments and
// processing instructions, each one node, in document order. A document that
// does not load stays empty; ParseError() says why. Whatever the scanner
// refuses (a DOCTYPE, an entity declaration, too deep a nesting) is refused
// here too. Not thread-safe; one thread at a time per document.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/XmlScanner.h"

namespace kes::platform {

class TXmlNode {
 public:
  enum TKind { ntElement, ntText, ntCData, ntComment, ntProcessingInstruction };

  TXmlNode(TKind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  TXmlNode(const TXmlNode&) = delete;
  TXmlNode& operator=(const TXmlNode&) = delete;

  TKind Kind() const { return kind_; }
  // The tag of an element, the target of a processing instruction,
  // "#text", "#cdata-section" or "#comment" for the others.
  const std::string& NodeName() const { return name_; }
  // A text, CDATA section, comment or processing instruction: its own text.
  const std::string& Value() const { return value_; }
  // An element: the text of every text and CDATA node below it, in document
  // order, without leading and trailing white space. Others: Value().
  std::string Text() const;

  bool HasChildNodes() const { return !children_.empty(); }
  std::size_t ChildCount() const { return children_.size(); }
  TXmlNode* Child(std::size_t i) const {
    return i < children_.size() ? children_[i].get() : nullptr;
  }
  const std::vector<std::unique_ptr<TXmlNode>>& ChildNodes() const { return children_; }
  TXmlNode* Parent() const { return parent_; }

  const TXmlAttributes& Attributes() const { return attributes_; }
  // The attribute with exactly that name (case-sensitive), nil when absent.
  const std::string* GetAttribute(std::string_view name) const;

 private:
  friend class TXmlDocument;
  friend class TXmlDomBuilder;
  void AppendText(std::string& out) const;

  TKind kind_;
  std::string name_;
  std::string value_;
  TXmlAttributes attributes_;
  std::vector<std::unique_ptr<TXmlNode>> children_;
  TXmlNode* parent_ = nullptr;
};

class TXmlDocument {
 public:
  // A document file larger than this is not read: the documents the core
  // loads are a few megabytes, and a runaway file must not take its memory.
  static constexpr std::size_t kMaxFileBytes = 64u << 20;

  TXmlDocument() = default;
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  // Replace the document; false (and an empty document) when the file is
  // missing, no plain file, too large, or does not parse.
  bool Load(const std::string& fileName);
  // The text is Windows-1251 unless its declaration names another encoding.
  bool LoadXML(std::string_view text);

  // The root element, nil for an empty document.
  TXmlNode* DocumentElement() const { return root_.get(); }
  bool Empty() const { return !root_; }
  // Every element whose tag is exactly `tag`, at any depth, in document order.
  std::vector<TXmlNode*> GetElementsByTagName(std::string_view tag) const;
  // Why the last load failed, empty after a good one; and the line of the
  // document where it failed, 0 when none is known.
  const std::string& ParseError() const { return error_; }
  unsigned long ErrorLine() const { return errorLine_; }

 private:
  std::unique_ptr<TXmlNode> root_;
  bool Parse(std::string_view text);

  std::string error_;
  unsigned long errorLine_ = 0;
};

}  // namespace kes::platform
