// A small reader of XML-like text with path navigation, for the device
// description file, its parameter names and the XML form of the
// configuration cache. It parses a whole text into a tree of element and
// text nodes, keeps a current node, moves it by paths such as
// "/DeviceType_16/Version_110/Line[3]", reads attributes, counts elements and
// writes a subtree back as text.
//
// Its rules are its own, kept because the files are written for them:
// attribute values may stand without quotes; content text has its blanks
// compressed, and a part of it in quotes is taken whole (quotes kept, "<"
// allowed); only &amp; &gt; &lt; are entities; no declaration, comment,
// processing instruction, CDATA or DOCTYPE. Elements nested deeper than
// kMaxXmlDepth are a parse error, so no input can exhaust the stack.
//
// A parser belongs to one user at a time; no locks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/XmlScanner.h"

namespace kes::devconf {

struct TSimpleXMLNode {
  bool element = true;
  std::string name;  // an element's name, or a text node's text (entities resolved)
  // Values as they stand in the source between the quotes (entities not
  // resolved), in source order; duplicate names allowed.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::unique_ptr<TSimpleXMLNode>> children;
  TSimpleXMLNode* parent = nullptr;
  std::size_t index = 0;  // position among the parent's children
};

class TSimpleXMLNavigator {
 public:
  TSimpleXMLNavigator() = default;
  TSimpleXMLNavigator(const TSimpleXMLNavigator&) = delete;
  TSimpleXMLNavigator& operator=(const TSimpleXMLNavigator&) = delete;
  virtual ~TSimpleXMLNavigator() = default;

  // Paths: steps separated by "/", each a name ("*" for any element) with an
  // optional index from 0 in square brackets; a leading "/" starts at the
  // root (whose children the first step names), anything else at the
  // current node; an empty path is the start node itself. A failed move
  // leaves the current node where it was.
  bool GoToPath(std::string_view path);
  // 0 when the path finds nothing; 1 when its last step has an index or it
  // finds the root; else the elements from the one found through its
  // following siblings whose name matches the last step.
  int CountNodes(std::string_view path) const;
  bool GoFirstChild();
  bool GoNextSibling();
  // Empty without a current node.
  std::string GetNodeName() const;
  // The first attribute of that exact name, with &lt; &gt; &quot; turned
  // into their characters (&amp; stays); empty when missing.
  std::string GetAttribute(std::string_view name) const;
  // The children of the current node as well-formed text: texts escaped
  // (&amp; &lt; &gt;), attribute values as stored with " and < escaped.
  std::string GetXML() const;

 protected:
  const TSimpleXMLNode* FindNode(std::string_view path, std::string* lastStep,
                                 bool* lastIndexed) const;

  std::unique_ptr<TSimpleXMLNode> root_;
  TSimpleXMLNode* current_ = nullptr;
};

class TCustomXMLParser : public TSimpleXMLNavigator {
 public:
  // Replaces the tree. True: the current node is the root. False: no tree
  // and no current node.
  virtual bool Parse(std::string_view text);

 protected:
  std::string source_;
  std::size_t readPos_ = 1;  // counted from 1, as the design reads
  bool compressBlanks_ = true;
  int maxDepth_ = platform::kMaxXmlDepth;
};

class TSimpleXMLParser : public TCustomXMLParser {};

}  // namespace kes::devconf
