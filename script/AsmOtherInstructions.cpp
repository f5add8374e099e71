// The instructions the instruction loop does not inline: the dispatch of the
// rarer instructions (ExecuteOther), and among them logic, conversions and
// type tests, index bounds, exceptions, the pause and the event object. Calls
// are in AsmCalls.cpp, dates and times in AsmDateTime.cpp, texts in
// AsmString.cpp, random numbers in AsmRandom.cpp.
#include "script/AsmCodeRunner.h"

#include <cmath>
#include <string_view>

#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/AsmInstructions.h"
#include "script/ScriptRun.h"

namespace kes::script {

using platform::ERangeError;
using platform::StrToInt;

// Routes each rarer instruction by its opcode to a handler, or carries it out here when it is
// short. Operands come off the shared value stack and results go back onto it, so a handler must
// pop in the reverse of the order in which they were pushed. Control leaves the normal sequence
// through halt_, which ends the run, through an exception, or through the list of open blocks that
// ExceptionBlock maintains.
void TASMCodeRunner::ExecuteOther(const TASMStatement& s) {
  switch (s.Opcode) {
    case opOR:
    case opAND:
    case opNEGATIVE:
      Logic(s);
      break;
    case opVAR_IS_EMPTY:
    case opTYPE_OF_VAR:
    case opBRING_TO_NUMBER:
    case opBRING_TO_STRING:
      Conversion(s);
      break;
    case opCOPY:
      // Tested first because back() on an empty stack is undefined.
      if (stack_.empty()) throw EScriptError("Стек значений пуст"_w);
      Push(stack_.back());
      break;
    case opBREAK:
      RuntimeError(s, "Внутренняя ошибка. Оператор ПРЕРВАТЬ вне цикла"_w);
      break;
    case opCONTINUE:
      RuntimeError(s, "Внутренняя ошибка. Оператор ПРОДОЛЖИТЬ вне цикла"_w);
      break;
    case opHALT:
      // The entry on top is optional here, so HALT also works on an empty stack.
      if (!stack_.empty()) Pop();
      halt_ = true;
      break;
    case opCALL_METHOD:
      CallMethod(s);
      break;
    case opPACK_ARG:
      PackArguments(s);
      break;
    case opCREATE_DEVICE:
      CreateDevice();
      break;
    case opIN_MANIFOLD:
      InManifold();
      break;
    case opEXECUTE_CODE:
      ExecuteCode(s);
      break;
    case opDEBUG_OUTPUT:
      DebugOutput(s);
      break;
    case opDELAY: {
      const int64_t ms = Pop().Number;
      // The range is that of an unsigned 32-bit number. Without the lower test, -1 would become
      // 18446744073709551615 in the cast below.
      if (ms < 0 || ms > 4294967295LL) throw ERangeError("Range check error");
      // A false result from Pause ends the script as HALT does, instead of going on to the next
      // instruction.
      if (!Pause(static_cast<uint64_t>(ms))) halt_ = true;
      break;
    }
    case opCHECK_HI_BOUNDS:
    case opCHECK_LO_BOUNDS:
      CheckBounds(s);
      break;
    case opTRY:
    case opEXCEPT:
    case opEND_TRY_EXCEPT:
    case opEXCEPT_DESC:
    case opRAISE:
      ExceptionBlock(s);
      break;
    // Without an event or a run the script still gets an object entry, holding null, and not an
    // empty one.
    case opGET_EVENT: {
      // The run's own event record decides: a nested script has none.
      PushObject(run_ && event_.Context ? run_->ContextObject() : nullptr);
      break;
    }
    case opCURRENT_DATE:
    case opCURRENT_TIME:
    case opCURRENT_DATE_TIME_VALUE:
    case opSTRTODATETIME:
    case opENCODEDATETIME:
    case opENCODETIME:
    case opENCODEHOUR:
    case opENCODEMINUTE:
    case opENCODESECOND:
    case opENCODEMSEC:
    case opENCODEYEAR:
    case opENCODEMONTH:
    case opENCODEDAY:
      DateTime(s);
      break;
    case opSTR_LEFT:
    case opSTR_RIGHT:
    case opSTR_MID:
      StringPart(s);
      break;
    case opSTR_LEN:
      StringLength();
      break;
    case opRANDOM:
      Random();
      break;
    default:  // opCALL_CORE and opCALL_FUNCTION among them: the generator never leaves them
      throw EScriptError("INternal Error. Unexpected opcode!");
  }
}

// The left operand's tag alone picks the operation, and the right one is read through the same
// field without a look at its tag. Numbers combine bit by bit, so 6 OR 3 gives 7 and 6 AND 3 gives
// 2; a left operand that is neither number nor boolean gives an empty value. NEGATIVE yields false
// only for a boolean true, so the number 5 or an empty value yields true.
void TASMCodeRunner::Logic(const TASMStatement& s) {
  if (s.Opcode == opNEGATIVE) {
    TScriptValue v = Pop();
    PushBoolean(!(v.Tag == dtBoolean && v.Flag));
    return;
  }
  // The right operand was pushed last, so it comes off first.
  TScriptValue right = Pop();
  TScriptValue left = Pop();
  const bool isOr = s.Opcode == opOR;
  if (left.Tag == dtNumber)
    PushNumber(isOr ? (left.Number | right.Number) : (left.Number & right.Number));
  else if (left.Tag == dtBoolean)
    PushBoolean(isOr ? (left.Flag || right.Flag) : (left.Flag && right.Flag));
  else
    PushEmpty();
}

void TASMCodeRunner::Conversion(const TASMStatement& s) {
  TScriptValue v = Pop();
  switch (s.Opcode) {
    case opVAR_IS_EMPTY:
      PushBoolean(v.Tag == dtEmpty);
      break;
    case opTYPE_OF_VAR: {
      // Indexed by tag, so the order must follow TASMDataTag from dtEmpty to dtReal. The test
      // below keeps a pending cell's tag, 7, from reading past the end; it gives an empty text.
      static const std::string_view kNames[] = {"ПУСТО"_w,  "ЧИСЛО"_w,    "СТРОКА"_w,
                                                "ЛОГИКА"_w, "<ОБЪЕКТ>"_w, "ВЕЩЕСТВЕННОЕ"_w};
      PushString(v.Tag <= dtReal ? std::string(kNames[v.Tag]) : std::string());
      break;
    }
    case opBRING_TO_NUMBER:
      switch (v.Tag) {
        case dtNumber:
          PushNumber(v.Number);
          break;
        case dtString:
          PushNumber(StrToInt(v.Text));
          break;
        case dtBoolean:
          PushNumber(v.Flag ? 1 : 0);
          break;
        case dtReal: {
          const double r = std::nearbyint(v.Real);  // halves to the even neighbour
          // The lower limit fits in 64 bits and is allowed, while the upper one is 2^63, one more
          // than the largest number, and is refused. Written as a negated range so that NaN, which
          // fails both comparisons, raises too instead of reaching an undefined cast.
          if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
            throw EScriptError("Invalid floating point operation");
          PushNumber(static_cast<int64_t>(r));
          break;
        }
        default:
          PushEmpty();
          break;
      }
      break;
    default:  // opBRING_TO_STRING
      switch (v.Tag) {
        case dtNumber:
          PushString(std::to_string(v.Number));
          break;
        case dtString:
          PushString(v.Text);
          break;
        case dtBoolean:
          PushString(std::string(v.Flag ? "ИСТИНА"_w : "ЛОЖЬ"_w));
          break;
        case dtReal:
          PushString(RealText(v.Real));
          break;
        default:
          PushEmpty();
          break;
      }
      break;
  }
}

// The upper bound is exclusive and the lower inclusive: with operand 10 the high check passes 9
// and stops 10, while with operand 0 the low check passes 0. A value that is not a number counts
// as outside. The index is consumed, so code that needs it afterwards must have copied it.
void TASMCodeRunner::CheckBounds(const TASMStatement& s) {
  TScriptValue v = Pop();
  const bool inside = v.Tag == dtNumber && (s.Opcode == opCHECK_HI_BOUNDS ? v.Number < s.Operand
                                                                          : v.Number >= s.Operand);
  if (!inside) RuntimeError(s, "Индекс за пределами диапазона"_w);
}

void TASMCodeRunner::ExceptionBlock(const TASMStatement& s) {
  switch (s.Opcode) {
    case opTRY:
      // Re-entering a block (a loop) replaces its stale entry.
      LeaveBlocksNotHolding(ip_);
      // The stack depth is recorded with the block, taken before anything in the guarded list has
      // pushed.
      handlers_.push_back({ip_, s.Operand, stack_.size()});
      break;
    case opEXCEPT:
      // Closes the innermost block only if it is the one that ends here; otherwise the entry
      // belongs to another block and must stay.
      if (!handlers_.empty() && handlers_.back().Except == ip_) handlers_.pop_back();
      break;
    case opEND_TRY_EXCEPT:
      // From here EXCEPT_DESC gives an empty text until another exception text is set.
      exceptionText_.clear();
      break;
    case opEXCEPT_DESC:
      PushString(exceptionText_);
      break;
    default: {  // opRAISE
      TScriptValue v = Pop();
      // Only a string carries its text; raising the number 5, for example, gives an exception with
      // an empty message.
      exceptionText_ = v.Tag == dtString ? v.Text : std::string();
      throw EScriptError(exceptionText_);
    }
  }
}

}  // namespace kes::script
