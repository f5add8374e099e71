/*
 * Turns a filter text into an expression tree and evaluates that tree against the dataset's
 * current record. SetFilter runs a Parser over the characters: a word collects until a delimiter
 * ends it, each finished token becomes a TKnot, and Build hangs it in the tree by priority, while
 * a bracketed part goes through a nested Parser. Evalute then walks the tree recursively and
 * fetches field values as it meets names, and Accepts reduces the result to yes or no. Field names
 * are not looked up while parsing, so an unknown one shows up during evaluation.
 */
#include "core/dataset/KFilterParser.h"

#include <cmath>
#include <cstring>

#include "core/dataset/DataSet.h"
#include "core/dataset/TextConversion.h"
#include "platform/Convert.h"
#include "platform/Text.h"

namespace kes::core {

using namespace kes::platform;

namespace {

// The order carries meaning: IsBinary, IsOperator and Priority test ranges of it, and
// kOperatorText is indexed by it up to kOr. A new operator must keep all four in step.
enum Kind : uint8_t {
  kLess,
  kLessEqual,
  kEqual,
  kGreaterEqual,
  kNotEqual,
  kGreater,
  kNot,
  kAnd,
  kOr,
  kConstant,
  kName,
  kText,
  kGroup
};

bool IsBinary(uint8_t k) {
  return k <= kGreater || k == kAnd || k == kOr;
}
bool IsOperator(uint8_t k) {
  return k <= kOr;
}

// A higher number binds tighter. The final 10 is for operands, which Build filters out before it
// asks.
int Priority(uint8_t k) {
  if (k <= kGreater) return 6;
  if (k == kNot) return 5;
  if (k == kAnd) return 4;
  if (k == kOr) return 3;
  return 10;
}

const char* const kOperatorText[] = {"<", "<=", "=", ">=", "<>", ">", "NOT", "AND", "OR"};

// pos is an index into the text the current Parser was given, so inside brackets it counts from
// the first character after the bracket.
[[noreturn]] void Fail(const char* where, std::string_view what, std::size_t pos) {
  throw EDatabaseError(std::string("TFilterParser.") + where + ": " + std::string(what) + " " +
                       std::string("(позиция "_w) + IntToStr(static_cast<int64_t>(pos)) + " )");
}

}  // namespace

struct TKFilterParser::TKnot {
  uint8_t Kind = 0;
  // Binary operators: both; NOT: Right (its one operand); a group: Left.
  std::unique_ptr<TKnot> Left, Right;
  TVariant Value;    // constant
  std::string Text;  // name, text literal
  // A name's field, looked up once per generation of the dataset's fields.
  mutable TField* Field = nullptr;
  mutable uint64_t FieldsGeneration = 0;
};

namespace {

using TKnot = TKFilterParser::TKnot;

// Works as a two-state machine: while awaiting_ is true, slot_ points at the empty place the next
// operand must fill; otherwise the tree is complete so far and only a binary operator may follow.
class Parser {
 public:
  // The depth is passed by value, one more per bracket level, but the node counter is shared by
  // reference, so the limit covers the whole filter and not each bracketed part.
  Parser(int depth, int& nodes) : depth_(depth), nodes_(nodes) {}

  std::unique_ptr<TKnot> Parse(std::string_view text) {
    std::size_t end = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == ' ') {
        FlushWord(i);
      } else if (c == '<' || c == '>' || c == '=') {
        // Operators need no spaces around them: in "A=1" the word A must enter the tree as an
        // operand before the operator that takes it over.
        FlushWord(i);
        uint8_t kind = kEqual;
        std::size_t at = i;
        // Guarantees that text[i + 1] exists for the two-character operators below.
        if (c != '=' && i + 1 >= text.size()) Fail("Parser", "Нет второго операнда"_w, i);
        if (c == '<') {
          if (text[i + 1] == '=')
            kind = kLessEqual, ++i;
          else if (text[i + 1] == '>')
            kind = kNotEqual, ++i;
          else
            kind = kLess;
        } else if (c == '>') {
          if (text[i + 1] == '=')
            kind = kGreaterEqual, ++i;
          else
            kind = kGreater;
        }
        auto k = std::make_unique<TKnot>();
        k->Kind = kind;
        Build(std::move(k), at);
      } else if (c == '\'' || c == '"') {
        FlushWord(i);
        // The literal ends at the next quote of the same kind; doubling does not escape it.
        // 'it''s' reads as two literals in a row, and Build refuses the second.
        std::size_t close = text.find(c, i + 1);
        if (close == std::string_view::npos) Fail("Parser", "Не найдена закрывающая кавычка"_w, i);
        auto k = std::make_unique<TKnot>();
        k->Kind = kText;
        k->Text = std::string(text.substr(i + 1, close - i - 1));
        Build(std::move(k), i);
        i = close;
      } else if (c == '(') {
        FlushWord(i);
        std::size_t close = MatchingBracket(text, i);
        if (close == std::string_view::npos) Fail("Parser", "Не найдена закрывающая скобка"_w, i);
        if (close == i + 1) {
          // An empty group ends the expression; what follows is dropped.
          end = i;
          break;
        }
        // Checked before the nested Parser is created, because each level of brackets is one more
        // level of recursion.
        if (depth_ + 1 > kMaxFilterDepth)
          Fail("Parser", "Слишком глубокая вложенность скобок"_w, i);
        auto k = std::make_unique<TKnot>();
        k->Kind = kGroup;
        k->Left = Parser(depth_ + 1, nodes_).Parse(text.substr(i + 1, close - i - 1));
        Build(std::move(k), i);
        i = close;
      } else {
        word_ += c;
      }
    }
    // The last word has no delimiter after it, so it is still waiting here.
    FlushWord(end);
    // Catches "A=" and "NOT", and also a text that produced no node, such as "()".
    if (awaiting_) Fail("Parser", "Нет второго операнда"_w, end);
    return std::move(root_);
  }

 private:
  static std::size_t MatchingBracket(std::string_view text, std::size_t open) {
    // Counts the brackets still open. From index 0 of "(A=1 OR (B=2))" the level is 2 at index 8,
    // back to 1 at 12 and 0 at 13, which is returned.
    int level = 0;
    bool quoted = false;
    for (std::size_t j = open; j < text.size(); ++j) {
      char c = text[j];
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '(') ++level;
      if (c == ')' && --level == 0) return j;
    }
    return std::string_view::npos;
  }

  void FlushWord(std::size_t pos) {
    if (word_.empty()) return;
    auto k = std::make_unique<TKnot>();
    // The tests run from the most specific reading to the least: keyword, number, date or time,
    // boolean, and only then a name. NULL stays a name here and is recognised during evaluation.
    std::string upper = UpperCase(word_);
    double number;
    TDateTime dt;
    bool b;
    if (upper == "NOT") {
      k->Kind = kNot;
    } else if (upper == "AND") {
      k->Kind = kAnd;
    } else if (upper == "OR") {
      k->Kind = kOr;
    } else if (TryTextToNumber(word_, number)) {
      k->Kind = kConstant;
      // Whole numbers get a whole type so that Compare can match them as integers: 7 becomes a
      // Word, -5 and 70000 an int32, while 2.5 and 3000000000 stay double.
      if (number == std::trunc(number) && number >= -2147483647.0 && number <= 2147483647.0) {
        if (number >= 0 && number <= 65535)
          k->Value = TVariant::Word(static_cast<uint16_t>(number));
        else
          k->Value = TVariant(static_cast<int32_t>(number));
      } else {
        k->Value = TVariant(number);
      }
    } else if (TryTextToDateTime(word_, dt)) {
      k->Kind = kConstant;
      k->Value = TVariant::DateTime(dt);
    } else if (TryTextToBoolean(word_, b)) {
      k->Kind = kConstant;
      k->Value = TVariant(b);
    } else {
      k->Kind = kName;
      k->Text = word_;
    }
    word_.clear();
    Build(std::move(k), pos);
  }

  // Puts a new node into the tree (the design's BuildThree).
  void Build(std::unique_ptr<TKnot> k, std::size_t pos) {
    // The 4096th node is still accepted and the next one raises.
    if (++nodes_ > kMaxFilterNodes) Fail("Parser", "Слишком длинное выражение"_w, pos);
    uint8_t kind = k->Kind;
    if (awaiting_) {
      if (IsBinary(kind)) {
        // With an empty tree the text began with a binary operator, as in "AND A"; otherwise one
        // follows another operator, as in "A = AND".
        if (!root_) Fail("Parser.BuildThree", "Здесь допустима только унарная операция"_w, pos);
        Fail("Parser.BuildThree", "Две бинарные операции подряд"_w, pos);
      }
      // The node moves into the slot on the next line, so its address is taken first. NOT fills
      // the slot but opens its own Right, which is why "NOT NOT A" keeps waiting for an operand.
      TKnot* raw = k.get();
      *slot_ = std::move(k);
      if (kind == kNot)
        slot_ = &raw->Right;
      else
        awaiting_ = false;
      return;
    }
    if (!IsBinary(kind))
      Fail("Parser.BuildThree", "Здесь допустима только бинарная операция"_w, pos);
    // Along the last operands from the root, the deepest operator that binds
    // less tightly keeps the new one as its last operand.
    int prio = Priority(kind);
    // For "A=1 OR B=2 AND C=3": when AND (4) arrives, OR (3) binds less tightly and the "=" under
    // it (6) does not, so AND takes B=2 as its Left and becomes OR's Right. The strict comparison
    // groups equals from the left: "A OR B OR C" gives OR(OR(A,B),C).
    std::unique_ptr<TKnot>* deepest = nullptr;
    for (std::unique_ptr<TKnot>* cur = &root_; *cur && IsOperator((*cur)->Kind);
         cur = &(*cur)->Right)
      if (Priority((*cur)->Kind) < prio) deepest = cur;
    std::unique_ptr<TKnot>& place = deepest ? (*deepest)->Right : root_;
    k->Left = std::move(place);
    place = std::move(k);
    slot_ = &place->Right;
    awaiting_ = true;
  }

  int depth_;
  int& nodes_;
  std::unique_ptr<TKnot> root_;
  // Points into this object or into a heap node. Nodes keep their address when their owner moves,
  // but a Parser itself must stay in place while it parses.
  std::unique_ptr<TKnot>* slot_ = &root_;
  bool awaiting_ = true;
  std::string word_;
};

// Unordered makes every comparison false except "<>", which EvaluteKnot tests as "not Equal".
enum class Order { Unordered, Less, Equal, Greater };

bool Nullish(const TVariant& v) {
  return v.IsNull() || v.IsEmpty();
}

bool IsWhole(uint16_t t) {
  return t == varBoolean || t == varWord || t == varInteger || t == varInt64;
}

bool IsNumber(uint16_t t) {
  return IsWhole(t) || t == varDouble;
}

int64_t WholeOf(const TVariant& v) {
  if (v.VarType() == varBoolean) return v.AsBoolean() ? 1 : 0;
  return v.AsInt64();
}

double RealOf(const TVariant& v) {
  if (IsWhole(v.VarType())) return static_cast<double>(WholeOf(v));
  return v.VarType() == varDate ? v.AsDateTime() : v.AsDouble();
}

template <typename T>
Order OrderOf(T a, T b) {
  if (a < b) return Order::Less;
  if (b < a) return Order::Greater;
  if (a == b) return Order::Equal;
  return Order::Unordered;  // NaN
}

Order Invert(Order o) {
  if (o == Order::Less) return Order::Greater;
  if (o == Order::Greater) return Order::Less;
  return o;
}

// A text read as the kind of the value it is compared with.
bool TextAs(const std::string& text, uint16_t kind, TVariant& out) {
  if (kind == varDate) {
    TDateTime dt;
    if (!TryTextToDateTime(text, dt)) return false;
    out = TVariant::DateTime(dt);
    return true;
  }
  if (kind == varBoolean) {
    bool b;
    if (TryTextToBoolean(text, b)) {
      out = TVariant(b);
      return true;
    }
  }
  // Boolean text that is not a truth word gets here too, so TRUE = '1' compares 1 with 1.0 and
  // holds.
  double d;
  if (!TryTextToNumber(text, d)) return false;
  out = TVariant(d);
  return true;
}

// Nulls are settled first, then two texts, then a text on one side is converted to the other
// side's kind. What remains must be numbers or date-times on both sides, or the result is
// Unordered.
Order Compare(const TVariant& a, const TVariant& b) {
  bool an = Nullish(a), bn = Nullish(b);
  if (an || bn) return an && bn ? Order::Equal : an ? Order::Less : Order::Greater;
  bool at = a.VarType() == varString, bt = b.VarType() == varString;
  if (at && bt) {
    std::string sa = a.AsString(), sb = b.AsString();
    int c = std::memcmp(sa.data(), sb.data(), std::min(sa.size(), sb.size()));
    // On a common prefix the shorter text is the lesser: "AB" < "ABC".
    if (c == 0) return OrderOf(sa.size(), sb.size());
    return c < 0 ? Order::Less : Order::Greater;
  }
  // Swapping leaves one case to handle below, a text on the right; Invert turns the answer back to
  // the caller's order.
  if (at) return Invert(Compare(b, a));
  TVariant other = b;
  if (bt && !TextAs(b.AsString(), a.VarType(), other)) return Order::Unordered;
  if (!(IsNumber(a.VarType()) || a.VarType() == varDate) ||
      !(IsNumber(other.VarType()) || other.VarType() == varDate))
    return Order::Unordered;
  // Whole values are compared as int64 because a double cannot hold every integer beyond 2^53.
  if (IsWhole(a.VarType()) && IsWhole(other.VarType())) return OrderOf(WholeOf(a), WholeOf(other));
  return OrderOf(RealOf(a), RealOf(other));
}

bool Truthy(const TVariant& v) {
  uint16_t t = v.VarType();
  if (t == varBoolean) return v.AsBoolean();
  if (IsWhole(t)) return v.AsInt64() != 0;
  if (t == varDouble) return v.AsDouble() != 0;
  return false;
}

TVariant EvaluteKnot(const TKnot& k, TDataSet& ds) {
  switch (k.Kind) {
    case kLess:
    case kLessEqual:
    case kEqual:
    case kGreaterEqual:
    case kNotEqual:
    case kGreater: {
      TVariant a = EvaluteKnot(*k.Left, ds);
      TVariant b = EvaluteKnot(*k.Right, ds);
      Order o = Compare(a, b);
      switch (k.Kind) {
        case kLess:
          return TVariant(o == Order::Less);
        case kLessEqual:
          return TVariant(o == Order::Less || o == Order::Equal);
        case kEqual:
          return TVariant(o == Order::Equal);
        case kGreaterEqual:
          return TVariant(o == Order::Greater || o == Order::Equal);
        case kNotEqual:
          return TVariant(o != Order::Equal);
        default:
          return TVariant(o == Order::Greater);
      }
    }
    case kNot:
      // A null, a text or a date counts as false, so NOT of it is true.
      return TVariant(!Truthy(EvaluteKnot(*k.Right, ds)));
    case kAnd:
    case kOr: {
      // Both sides always: a missing field on either side is reported.
      bool l = Truthy(EvaluteKnot(*k.Left, ds));
      bool r = Truthy(EvaluteKnot(*k.Right, ds));
      return TVariant(k.Kind == kAnd ? l && r : l || r);
    }
    case kConstant:
      return k.Value;
    case kName: {
      // Tested before the field lookup, so a field called NULL cannot be reached from a filter.
      if (SameText(k.Text, "NULL")) return TVariant::Null();
      // A text field holding the empty text compares as null, like ''.
      if (!k.Field || k.FieldsGeneration != ds.FieldsGeneration()) {
        k.Field = &ds.FieldByName(k.Text);
        k.FieldsGeneration = ds.FieldsGeneration();
      }
      TVariant v = k.Field->AsVariant();
      if (v.VarType() == varString && v.AsString().empty()) return TVariant::Null();
      return v;
    }
    case kText:
      return k.Text.empty() ? TVariant::Null() : TVariant(k.Text);
    case kGroup:
      return EvaluteKnot(*k.Left, ds);
    default:
      throw EDatabaseError("TFilterParser.Evalute.EvaluteKnot " +
                           std::string("такого не может быть!"_w));
  }
}

// Brackets of the source stay visible as a bare pair: "(A=1)" prints as "(=(A,1))".
void DumpKnot(const TKnot& k, std::string& out) {
  if (IsBinary(k.Kind)) {
    out += kOperatorText[k.Kind];
    out += '(';
    DumpKnot(*k.Left, out);
    out += ',';
    DumpKnot(*k.Right, out);
    out += ')';
  } else if (k.Kind == kNot) {
    out += "NOT(";
    DumpKnot(*k.Right, out);
    out += ')';
  } else if (k.Kind == kConstant) {
    out += VarToStr(k.Value);
  } else if (k.Kind == kName) {
    out += k.Text;
  } else if (k.Kind == kText) {
    out += "'" + k.Text + "'";
  } else {
    out += '(';
    DumpKnot(*k.Left, out);
    out += ')';
  }
}

}  // namespace

TKFilterParser::TKFilterParser(TDataSet* dataSet) : dataSet_(dataSet) {}

// Defined here because unique_ptr needs the complete TKnot to delete it, and the header only
// declares that type.
TKFilterParser::~TKFilterParser() = default;

void TKFilterParser::SetFilter(std::string_view text) {
  if (!dataSet_) throw EDatabaseError("TFilterParser.SetFilter: DataSet is not assigned");
  // The old tree goes before parsing and text_ is assigned last, so a throwing Parser leaves no
  // tree and the former text.
  root_.reset();
  if (!Trim(text).empty()) {
    int nodes = 0;
    root_ = Parser(0, nodes).Parse(text);
  }
  text_ = std::string(text);
}

TVariant TKFilterParser::Evalute() {
  if (!root_) return TVariant();
  return EvaluteKnot(*root_, *dataSet_);
}

// Without a tree the value is empty and the answer is false, so a caller must test for a blank
// filter itself.
bool TKFilterParser::Accepts() {
  return Truthy(Evalute());
}

std::string TKFilterParser::Dump() const {
  std::string out;
  if (root_) DumpKnot(*root_, out);
  return out;
}

}  // namespace kes::core
