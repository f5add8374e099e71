// The instructions on texts: ЛЕВ, ПРАВ, СРЕД and ДЛИНАСТРОКИ.
#include "script/AsmCodeRunner.h"

#include <algorithm>
#include <string_view>

#include "script/AsmInstructions.h"

namespace kes::script {

namespace {

// ЛЕВ, ПРАВ and СРЕД never read outside the text: a count of 0 or less, or a
// start past the end, gives an empty text; a start below 1 counts as 1; the
// count is clipped at the end.
std::string Part(uint8_t op, std::string_view text, int64_t count, int64_t start) {
  const int64_t length = static_cast<int64_t>(text.size());
  if (count <= 0) return std::string();
  switch (op) {
    case opSTR_LEFT:
      return std::string(text.substr(0, static_cast<size_t>(std::min(count, length))));
    case opSTR_RIGHT: {
      const int64_t n = std::min(count, length);
      return std::string(text.substr(static_cast<size_t>(length - n)));
    }
    default:
      if (start < 1) start = 1;
      if (start > length) return std::string();
      return std::string(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
  }
}

bool InInt32(int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}

}  // namespace

void TASMCodeRunner::StringPart(const TASMStatement& s) {
  if (StringPartInPlace(s.Opcode)) return;
  const int64_t count = ToInt32(Pop().Number);
  int64_t start = 1;
  if (s.Opcode == opSTR_MID) start = ToInt32(Pop().Number);
  const std::string text = Pop().Text;
  PushString(Part(s.Opcode, text, count, start));
}

bool TASMCodeRunner::StringPartInPlace(uint8_t op) {
  const size_t operands = op == opSTR_MID ? 3 : 2;
  const size_t depth = stack_.size();
  if (depth < operands) return false;
  int64_t count = 0, start = 1;
  if (!NumberOf(stack_[depth - 1], count) || !InInt32(count)) return false;
  if (op == opSTR_MID && (!NumberOf(stack_[depth - 2], start) || !InInt32(start))) return false;
  TStackItem& first = stack_[depth - operands];
  const std::string* text = TextOf(first);
  if (!text) return false;
  std::string part = Part(op, *text, count, start);
  stack_.resize(depth - operands + 1);
  ClearFields(first).Kind = mdDIRECT_STRING;
  first.Text = std::move(part);
  return true;
}

void TASMCodeRunner::StringLength() {
  if (!stack_.empty()) {
    if (const std::string* text = TextOf(stack_.back())) {
      const int64_t length = static_cast<int64_t>(text->size());
      ClearFields(stack_.back()).Kind = mdDIRECT_NUMBER;
      stack_.back().Number = length;
      return;
    }
  }
  PushNumber(static_cast<int64_t>(Pop().Text.size()));
}

}  // namespace kes::script
