// The instruction loop of the virtual machine: a run from start to end, the
// dispatch with the instructions of expressions and jumps inlined into it,
// the value stack and the handing of an exception to its ПОПЫТКА block. The
// other instructions are in AsmOtherInstructions.cpp and the files it names.
#include "script/AsmCodeRunner.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/AsmInstructions.h"
#include "script/ScriptRun.h"

namespace kes::script {

using platform::ERangeError;
using platform::Format;

namespace {

// Real arithmetic ends in a real number or in an exception of the script.
double CheckReal(double r) {
  if (std::isnan(r)) throw EScriptError("Invalid floating point operation");
  if (std::isinf(r)) throw EScriptError("Floating point overflow");
  return r;
}

void CheckOverflow(bool overflow) {
  if (overflow) throw EScriptError("Integer overflow");
}

bool Numeric(const TScriptValue& v) {
  return v.Tag == dtNumber || v.Tag == dtReal;
}

}  // namespace

TASMCodeRunner::TASMCodeRunner(const RScriptInfo& info, int nesting)
    : TSyntaxChecker(info), nesting_(nesting) {}

// --- Run -------------------------------------------------------------------------

bool TASMCodeRunner::Run() {
  if (!compiled_ && !Compile()) return false;
  if (!compiled_ || data_.Count() < 2) return false;
  run_ = IScriptRun::Current();
  data_.Cell(0).SetObject(device_);
  data_.Cell(1).SetNumber(eventNumber_);
  ip_ = 0;
  halt_ = false;
  if (translated_) Translate();
  if (!(translated_ ? ExecuteTranslated() : Execute())) return false;
  if (!stack_.empty())
    AddMessage(ekInfo, Format("В стеке %d элементов"_w.data(), static_cast<int>(stack_.size())),
               nullptr, true);
  return true;
}

bool TASMCodeRunner::Execute() {
  // The code and the run stay the same for the whole run.
  const TASMStatement* const code = code_.data();
  const int count = static_cast<int>(code_.size());
  const IScriptRun* const run = run_;
  while (!halt_ && ip_ >= 0 && ip_ < count) {
    if (run && run->StopRequested()) return false;
    const TASMStatement& s = code[ip_];
    try {
      jumped_ = false;
      ExecuteInstruction(s);
      if (!jumped_) ++ip_;
    } catch (const std::exception& e) {
      if (!Handle(e, s)) return false;
    }
  }
  return true;
}

bool TASMCodeRunner::Handle(const std::exception& e, const TASMStatement& s) {
  exceptionText_ = e.what();
  const std::string quoted = "\"" + exceptionText_ + "\"";
  AddMessage(ekException, "First chance exception at " + std::to_string(ip_) + ": " + quoted, &s);
  LeaveBlocksNotHolding(ip_);
  if (handlers_.empty()) {
    AddMessage(ekException,
               "Command \"" + std::string(OpcodeName(s.Opcode)) +
                   "\" caused unhandled exception at offset " + std::to_string(ip_) + ": " + quoted,
               &s, true);
    return false;
  }
  // The handler starts on the stack as it was at its ПОПЫТКА.
  const THandler& h = handlers_.back();
  if (stack_.size() > h.Depth) stack_.resize(h.Depth);
  ip_ = h.Except;
  return true;
}

bool TASMCodeRunner::RunScript(const RScriptInfo& info, TMainSciptObj* device,
                               const TEvRunningScript& event, int32_t eventNumber) {
  TASMCodeRunner runner(info);
  runner.SetEventNumber(eventNumber);
  runner.SetDevice(device);
  runner.SetLogTarget(device);
  runner.Messages().SetWarningsAsErrors(false);
  runner.SetEvent(event);
  const bool result = runner.Run();
  runner.Report();
  return result;
}

void TASMCodeRunner::LeaveBlocksNotHolding(int instruction) {
  // Blocks nest, so the innermost ones are left first.
  while (!handlers_.empty()) {
    const THandler& h = handlers_.back();
    if (instruction > h.Try && instruction < h.Except) break;
    handlers_.pop_back();
  }
}

void TASMCodeRunner::Jump(const TASMStatement& s, int32_t target) {
  if (target < 0 || target > static_cast<int32_t>(code_.size())) {
    RuntimeError(s, "Переход за пределы сценария"_w);
    return;
  }
  ip_ = target;
  jumped_ = true;
  // A jump out of a guarded list ends its block.
  LeaveBlocksNotHolding(target);
}

// --- Thread control --------------------------------------------------------------

bool TASMCodeRunner::StopRequested() const {
  return run_ && run_->StopRequested();
}

bool TASMCodeRunner::Pause(uint64_t ms) {
  if (run_) return run_->Pause(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return true;
}

// --- Dispatch --------------------------------------------------------------------

// The instructions of every expression and loop, kept small so that their
// dispatch stays cheap; the rest are in ExecuteOther.
void TASMCodeRunner::ExecuteInstruction(const TASMStatement& s) {
  switch (s.Opcode) {
    case opNOP:
    case opPOP:
    case opPUSH:
    case opLABEL:
      break;
    case opADD:
    case opSUB:
    case opMUL:
    case opDIV:
      Arithmetic(s);
      break;
    case opGT:
    case opLT:
    case opGE:
    case opLE:
    case opINE:
    case opEQU:
      Compare(s);
      break;
    case opASSIGN: {
      if (!AssignInPlace()) Assign();
      break;
    }
    case opRVALUE: {
      if (!stack_.empty() && stack_.back().Kind == mdDIRECT_NUMBER) {
        stack_.back().Kind = mdOBJECT_ADDRESS;  // in place: the same number, now a reference
        break;
      }
      if (!stack_.empty()) stack_.pop_back();
      RuntimeError(s, "Внутренняя ошибка. На вершине стека ожидалось целое число"_w);
      break;
    }
    case opLVALUE: {
      if (s.Modifier != mdSTRING_ADDRESS && s.Modifier != mdDIRECT_NUMBER &&
          s.Modifier != mdDIRECT_NIL)
        break;
      TStackItem& item = stack_.emplace_back();
      item.Kind = s.Modifier;
      if (s.Modifier != mdDIRECT_NIL) item.Number = s.Operand;
      break;
    }
    case opGOTO:
      Jump(s, s.Operand);
      break;
    case opGO_TRUE: {
      if (!stack_.empty() && stack_.back().Kind == mdDIRECT_BOOL) {
        const bool jump = stack_.back().Flag;
        stack_.pop_back();
        if (jump) Jump(s, s.Operand);
        break;
      }
      TScriptValue v = Pop();
      if (v.Tag == dtBoolean && v.Flag) Jump(s, s.Operand);
      break;
    }
    case opGO_FALSE: {
      if (!stack_.empty() && stack_.back().Kind == mdDIRECT_BOOL) {
        const bool jump = !stack_.back().Flag;
        stack_.pop_back();
        if (jump) Jump(s, s.Operand);
        break;
      }
      TScriptValue v = Pop();
      if (v.Tag == dtBoolean && !v.Flag) Jump(s, s.Operand);
      break;
    }
    default:
      ExecuteOther(s);
      break;
  }
}

// --- Value stack -----------------------------------------------------------------

TStackItem TASMCodeRunner::PopRaw() {
  if (stack_.empty()) throw EScriptError("Стек значений пуст"_w);
  TStackItem top = std::move(stack_.back());
  stack_.pop_back();
  return top;
}

TScriptValue TASMCodeRunner::ValueOf(const TStackItem& item) {
  TScriptValue v;
  switch (item.Kind) {
    case mdOBJECT_ADDRESS: {
      v = data_.Cell(ToInt32(item.Number));
      break;
    }
    case mdSTRING_ADDRESS: {
      const int32_t position = ToInt32(item.Number);
      if (position < 0 || position >= Tables().Strings.Count())
        throw ERangeError("Range check error");
      v.Tag = dtString;
      v.Text = Tables().Strings.Get(position);
      break;
    }
    case mdDIRECT_NUMBER:
      v.SetNumber(item.Number);
      break;
    case mdDIRECT_STRING:
      v.SetString(item.Text);
      break;
    case mdDIRECT_BOOL:
      v.SetBoolean(item.Flag);
      break;
    case mdDIRECT_OBJECT:
      v.SetObject(item.Object);
      break;
    case mdDIRECT_DOUBLE:
      v.SetReal(item.Real);
      break;
    default:
      break;
  }
  return v;
}

TScriptValue TASMCodeRunner::Pop() {
  TStackItem top = PopRaw();
  if (top.Kind == mdDIRECT_STRING) {
    TScriptValue v;
    v.SetString(std::move(top.Text));
    return v;
  }
  return ValueOf(top);
}

// The number an entry stands for, without copying anything: a number pushed
// as it stands, or a reference to a cell in the list that holds a number.
// False for everything else (the caller then takes the general road, which
// also raises the errors of a bad entry).
bool TASMCodeRunner::NumberOf(const TStackItem& item, int64_t& number) const {
  if (item.Kind == mdDIRECT_NUMBER) {
    number = item.Number;
    return true;
  }
  if (item.Kind == mdOBJECT_ADDRESS) {
    const TASMDataItem* cell = data_.Find(item.Number);
    if (cell && cell->Tag == dtNumber) {
      number = cell->Number;
      return true;
    }
  }
  return false;
}

const std::string* TASMCodeRunner::TextOf(const TStackItem& item) {
  switch (item.Kind) {
    case mdDIRECT_STRING:
      return &item.Text;
    case mdSTRING_ADDRESS:
      if (item.Number < 0 || item.Number >= Tables().Strings.Count()) return nullptr;
      return &Tables().Strings.Get(static_cast<int>(item.Number));
    case mdOBJECT_ADDRESS: {
      const TASMDataItem* cell = data_.Find(item.Number);
      return cell && cell->Tag == dtString ? &cell->Text : nullptr;
    }
    default:
      return nullptr;
  }
}

// An assignment of a value pushed as it stands, or of another cell's value,
// to a cell: done straight from the stack entries, without the copies of
// the general road. False (nothing done) for anything else.
bool TASMCodeRunner::AssignInPlace() {
  const size_t depth = stack_.size();
  if (depth < 2) return false;
  TStackItem& value = stack_[depth - 1];
  const TStackItem& target = stack_[depth - 2];
  if (target.Kind != mdOBJECT_ADDRESS) return false;
  TASMDataItem* cell = data_.Find(target.Number);
  if (!cell) return false;
  switch (value.Kind) {
    case mdDIRECT_NUMBER:
      SetNumber(*cell, value.Number);
      break;
    case mdDIRECT_STRING:
      ClearValue(*cell, dtString).Text = std::move(value.Text);
      break;
    case mdDIRECT_BOOL:
      ClearValue(*cell, dtBoolean).Flag = value.Flag;
      break;
    case mdDIRECT_OBJECT:
      ClearValue(*cell, dtObject).Object = value.Object;
      break;
    case mdDIRECT_DOUBLE:
      ClearValue(*cell, dtReal).Real = value.Real;
      break;
    case mdOBJECT_ADDRESS: {
      const TASMDataItem* source = data_.Find(value.Number);
      if (!source || source->Tag > dtReal) return false;
      if (source != cell) static_cast<TScriptValue&>(*cell) = *source;
      break;
    }
    default:
      return false;
  }
  stack_.pop_back();
  stack_.pop_back();
  return true;
}

void TASMCodeRunner::Assign() {
  TScriptValue value = Pop();
  TStackItem target = PopRaw();
  if (target.Kind == mdOBJECT_ADDRESS && value.Tag <= dtReal) {
    TASMDataItem& cell = data_.Cell(ToInt32(target.Number));
    static_cast<TScriptValue&>(cell) = std::move(value);
  }
}

// --- Arithmetic and comparison ---------------------------------------------------

void TASMCodeRunner::Arithmetic(const TASMStatement& s) {
  if (!ArithmeticInPlace(s.Opcode)) ArithmeticOfValues(s);
}

bool TASMCodeRunner::ArithmeticInPlace(uint8_t op) {
  const size_t depth = stack_.size();
  if (depth < 2) return false;
  // Two numbers: computed in place of the left operand. An overflow or a
  // division by zero is left to the general road, which takes both operands
  // and raises the error.
  int64_t a = 0, b = 0;
  if (!NumberOf(stack_[depth - 2], a) || !NumberOf(stack_[depth - 1], b)) return false;
  int64_t r = 0;
  switch (op) {
    case opADD:
      if (__builtin_add_overflow(a, b, &r)) return false;
      break;
    case opSUB:
      if (__builtin_sub_overflow(a, b, &r)) return false;
      break;
    case opMUL:
      if (__builtin_mul_overflow(a, b, &r)) return false;
      break;
    default:
      if (b == 0 || (a == INT64_MIN && b == -1)) return false;
      r = a / b;
      break;
  }
  stack_.pop_back();
  TStackItem& left = ClearFields(stack_.back());
  left.Kind = mdDIRECT_NUMBER;
  left.Number = r;
  return true;
}

// The general road: any kinds of operands.
void TASMCodeRunner::ArithmeticOfValues(const TASMStatement& s) {
  TScriptValue right = Pop();
  TScriptValue left = Pop();
  const uint8_t op = s.Opcode;
  if (left.Tag == dtNumber && right.Tag == dtNumber) {
    int64_t r = 0;
    const int64_t a = left.Number, b = right.Number;
    switch (op) {
      case opADD:
        CheckOverflow(__builtin_add_overflow(a, b, &r));
        break;
      case opSUB:
        CheckOverflow(__builtin_sub_overflow(a, b, &r));
        break;
      case opMUL:
        CheckOverflow(__builtin_mul_overflow(a, b, &r));
        break;
      default:
        if (b == 0) throw EScriptError("Division by zero");
        if (a == INT64_MIN && b == -1) throw EScriptError("Integer overflow");
        r = a / b;
        break;
    }
    PushNumber(r);
    return;
  }
  if (op == opADD && left.Tag == dtString && right.Tag == dtString) {
    // A script that doubles a text in a loop stops here, long before the
    // process runs out of memory.
    if (left.Text.size() + right.Text.size() > kMaxStringBytes)
      throw EScriptError(
          Format("Строка длиннее %d байт"_w.data(), static_cast<int>(kMaxStringBytes)));
    left.Text += right.Text;
    PushString(std::move(left.Text));
    return;
  }
  if (left.Tag == dtReal || right.Tag == dtReal) {
    // The other operand counts by its number field (zero unless it is a number).
    const double a = left.Tag == dtReal ? left.Real : static_cast<double>(left.Number);
    const double b = right.Tag == dtReal ? right.Real : static_cast<double>(right.Number);
    switch (op) {
      case opADD:
        PushReal(CheckReal(a + b));
        break;
      case opSUB:
        PushReal(CheckReal(a - b));
        break;
      case opMUL:
        PushReal(CheckReal(a * b));
        break;
      default:
        if (b == 0) throw EScriptError("Floating point division by zero");
        PushReal(CheckReal(a / b));
        break;
    }
    return;
  }
  PushEmpty();
}

void TASMCodeRunner::Compare(const TASMStatement& s) {
  if (!CompareInPlace(s.Opcode)) CompareValues(s);
}

bool TASMCodeRunner::CompareInPlace(uint8_t op) {
  const size_t depth = stack_.size();
  if (depth < 2) return false;
  // Two numbers: the answer takes the place of the left operand.
  int64_t a = 0, b = 0;
  if (!NumberOf(stack_[depth - 2], a) || !NumberOf(stack_[depth - 1], b)) return false;
  stack_.pop_back();
  TStackItem& left = ClearFields(stack_.back());
  left.Kind = mdDIRECT_BOOL;
  left.Flag = CompareNumbers(op, a, b);
  return true;
}

// The general road: any kinds of operands.
void TASMCodeRunner::CompareValues(const TASMStatement& s) {
  TScriptValue right = Pop();
  TScriptValue left = Pop();
  const uint8_t op = s.Opcode;
  int order = 0;  // <0, 0, >0
  bool comparable = false;
  bool equal = false;
  if (left.Tag == dtNumber && right.Tag == dtNumber) {
    comparable = true;
    order = left.Number < right.Number ? -1 : left.Number > right.Number ? 1 : 0;
  } else if (Numeric(left) && Numeric(right)) {
    // A number and a real compare by value.
    comparable = true;
    const double a = RealOf(left), b = RealOf(right);
    order = a < b ? -1 : a > b ? 1 : 0;
  } else if (left.Tag == dtString && right.Tag == dtString) {
    comparable = true;
    const int c = left.Text.compare(right.Text);  // byte-wise, as unsigned bytes
    order = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (comparable) {
    equal = order == 0;
  } else if (left.Tag == right.Tag) {
    if (left.Tag == dtBoolean) equal = left.Flag == right.Flag;
    if (left.Tag == dtObject) equal = left.Object == right.Object;
  }
  switch (op) {
    case opGT:
      PushBoolean(comparable && order > 0);
      break;
    case opLT:
      PushBoolean(comparable && order < 0);
      break;
    case opGE:
      PushBoolean(comparable && order >= 0);
      break;
    case opLE:
      PushBoolean(comparable && order <= 0);
      break;
    case opINE:
      if (left.Tag == dtEmpty) {
        PushBoolean(false);
      } else if (comparable || left.Tag == right.Tag) {
        PushBoolean(!equal);
      } else {
        PushBoolean(true);
      }
      break;
    default:  // EQU
      PushBoolean(left.Tag != dtEmpty && (comparable || left.Tag == right.Tag) && equal);
      break;
  }
}

}  // namespace kes::script
