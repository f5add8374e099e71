// TKFilterParser: the filter language of TKMemTable. The text is parsed
// once, when it is set, into an expression tree; the tree is evaluated
// against the record in the dataset's active buffer (the filter buffer while
// the table tests a record).
//
// Language: comparisons (< <= = >= <> >) of field names, numbers, dates and
// times, TRUE/FALSE, NULL and quoted texts; NOT, AND, OR (any case) and
// parentheses. Comparisons bind tighter than NOT, NOT than AND, AND than OR;
// equal operators group from the left.
//
// Comparing: null (a null field, NULL, '' and a field holding the empty
// text) equals only null and orders before every value; numbers, booleans
// (as 0 and 1) and date-times compare by value; a text against a number,
// boolean or date-time is read as one with the conversions of
// TextConversion.h, and when it cannot be it is unequal with every ordering
// false; texts compare byte by byte. NOT, AND and OR take a true boolean or a
// non-zero number as true and anything else as false.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Variant.h"

namespace kes::core {

class TDataSet;

// Parentheses nest at most this deep; deeper is a parse error, so a filter
// text cannot exhaust the stack of the parser.
inline constexpr int kMaxFilterDepth = 256;  // levels of parentheses
// At most this many words, literals and operators in one filter: the tree
// is evaluated and freed recursively, and a chain of operators is as deep as
// it is long.
inline constexpr int kMaxFilterNodes = 4096;  // tree nodes

class TKFilterParser {
 public:
  explicit TKFilterParser(TDataSet* dataSet);
  ~TKFilterParser();

  // Parses the text (blank text: no tree). A parse error raises with its
  // position and leaves no tree and the old filter text.
  void SetFilter(std::string_view text);
  const std::string& FilterText() const { return text_; }
  bool HasTree() const { return root_ != nullptr; }

  // The value of the tree for the current record; empty without a tree.
  platform::TVariant Evalute();
  // The value taken as a boolean: only a true boolean or a non-zero number.
  bool Accepts();
  // The tree in prefix form, e.g. "OR(=(A,1),AND(=(B,2),=(C,3)))".
  std::string Dump() const;

  struct TKnot;

 private:
  TDataSet* dataSet_;
  std::string text_;
  std::unique_ptr<TKnot> root_;
};

}  // namespace kes::core
