// The instructions on texts: ЛЕВ, ПРАВ, СРЕД and ДЛИНАСТРОКИ.
#include "script/AsmCodeRunner.h"

#include <algorithm>

#include "script/AsmInstructions.h"

namespace kes::script {

void TASMCodeRunner::StringPart(const TASMStatement& s) {
  // ЛЕВ, ПРАВ and СРЕД never read outside the text: a count of 0 or less, or
  // a start past the end, gives an empty text; a start below 1 counts as 1;
  // the count is clipped at the end.
  const int64_t count = ToInt32(Pop().Number);
  int64_t start = 1;
  if (s.Opcode == opSTR_MID) start = ToInt32(Pop().Number);
  const std::string text = Pop().Text;
  const int64_t length = static_cast<int64_t>(text.size());
  if (count <= 0) {
    PushString("");
    return;
  }
  switch (s.Opcode) {
    case opSTR_LEFT:
      PushString(text.substr(0, static_cast<size_t>(std::min(count, length))));
      break;
    case opSTR_RIGHT: {
      const int64_t n = std::min(count, length);
      PushString(text.substr(static_cast<size_t>(length - n)));
      break;
    }
    default: {
      if (start < 1) start = 1;
      if (start > length) {
        PushString("");
        break;
      }
      PushString(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
      break;
    }
  }
}

void TASMCodeRunner::StringLength() {
  PushNumber(static_cast<int64_t>(Pop().Text.size()));
}

}  // namespace kes::script
