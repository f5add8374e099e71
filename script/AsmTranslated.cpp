// The translated form of a listing: what the machine runs in place of the
// listed instructions. The listing stays what the compiler made and what
// every message names; the translation only changes how fast it runs.
//
// Every listed instruction gets one operation at its own number, so an
// instruction number means the same in both forms: jumps, ПОПЫТКА handlers
// and messages use the listed numbers. Where a common shape starts (a cell
// takes a constant, a cell, or a cell plus or minus a constant or a cell; a
// comparison of a cell with a constant or a cell followed by a conditional
// jump; the step of a ДЛЯ loop with its jump back; a sum pushed; a variable
// reference pushed) the operation there does the whole group at once, and
// the group's later instructions keep operations of their own for the
// instructions after a fall-back. A group never holds a jump target past its
// first instruction, so no jump lands inside one.
//
// A group first checks everything it relies on (the cells hold numbers, no
// overflow) and changes nothing until then; where a check fails it runs its
// first listed instruction as the plain machine does and goes on from the
// next one, so results, errors and their positions are those of the plain
// machine. Only the plain instructions can raise an exception.
//
// The stop request of the run is tested at the start, at every jump back and
// before every instruction that reaches outside the run (calls, waits,
// ЗАДЕРЖКА, СООБЩИТЬ, СОЗДАТЬОБЪЕКТ, ВЫПОЛНИТЬ), so an endless loop still ends
// promptly and nothing is done outside the run once a stop was seen.
#include <iterator>
#include <vector>

#include "platform/Exception.h"
#include "script/AsmCodeRunner.h"
#include "script/AsmInstructions.h"
#include "script/ScriptRun.h"

namespace kes::script {

namespace {

// What an operation does.
enum TFastKind : uint8_t {
  fkPlain = 0,  // the listed instruction, as the plain machine runs it
  fkPure,       // the same, for an instruction that reaches nothing outside the run
  fkEnd,        // past the last instruction: the run ends
  fkNop,        // NOP, LABEL, POP, PUSH (and the ones after them): nothing
  fkPushLit,    // LVALUE: push the operand as an entry of kind Op
  fkPushRef,    // LVALUE(cell), RVALUE: push a reference to cell A
  fkRvalue,     // RVALUE
  fkAssign,     // ASSIGN
  fkArith,      // ADD, SUB, MUL, DIV
  fkCompare,    // GT .. EQU
  fkGoto,       // GOTO
  fkGoTrue,     // GO_TRUE
  fkGoFalse,    // GO_FALSE
  fkSetConst,   // cell A := number K
  fkSetText,    // cell A := string constant B
  fkSetCell,    // cell A := cell B
  fkSetAddK,    // cell A := cell B + K (a subtraction has K negated)
  fkSetAddC,    // cell A := cell B + cell C
  fkSetSubC,    // cell A := cell B - cell C
  fkStepGoto,   // cell A := cell B + K, then GOTO: the step of a ДЛЯ loop
  fkPushAddK,   // push cell A + K
  fkPushAddC,   // push cell A + cell B
  fkPushSubC,   // push cell A - cell B
  fkLoop,       // the step of a ДЛЯ loop, its jump back and the loop's test
  // Jump when (cell A op K), then when (cell A op cell B), for op GT .. EQU
  // in the order of the opcodes.
  fkJumpKGT,
  fkJumpKLT,
  fkJumpKGE,
  fkJumpKLE,
  fkJumpKINE,
  fkJumpKEQU,
  fkJumpCGT,
  fkJumpCLT,
  fkJumpCGE,
  fkJumpCLE,
  fkJumpCINE,
  fkJumpCEQU,
  fkKindCount
};

bool IsNumberLiteral(const TASMStatement& s) {
  return s.Opcode == opLVALUE && s.Modifier == mdDIRECT_NUMBER;
}

bool IsComparison(uint8_t op) {
  return op >= opGT && op <= opEQU;
}

// The comparison that holds exactly when `op` does not, for two numbers.
uint8_t Negated(uint8_t op) {
  switch (op) {
    case opGT:
      return opLE;
    case opLT:
      return opGE;
    case opGE:
      return opLT;
    case opLE:
      return opGT;
    case opINE:
      return opEQU;
    default:  // EQU
      return opINE;
  }
}

}  // namespace

void TASMCodeRunner::Translate() {
  const int n = static_cast<int>(code_.size());
  // Every instruction a jump or a ПОПЫТКА handler may land on.
  std::vector<bool> target(static_cast<size_t>(n) + 1, false);
  for (const TASMStatement& s : code_) {
    switch (s.Opcode) {
      case opGOTO:
      case opGO_TRUE:
      case opGO_FALSE:
      case opTRY:
      case opEXCEPT:
        if (s.Operand >= 0 && s.Operand <= n) target[static_cast<size_t>(s.Operand)] = true;
        break;
      default:
        break;
    }
  }
  fast_.assign(static_cast<size_t>(n) + 1, TFastOp());
  for (int i = 0; i < n; ++i) fast_[static_cast<size_t>(i)] = TranslateAt(i, target);
  fast_[static_cast<size_t>(n)].Kind = fkEnd;
  // A ДЛЯ step whose jump lands on the loop's test of the same cell against
  // a constant (the variable greater than the bound ends the loop) does the
  // test too, so a pass of a loop is its body and one operation.
  for (TFastOp& f : fast_) {
    if (f.Kind != fkStepGoto || f.A != f.B) continue;
    const TFastOp& head = fast_[static_cast<size_t>(f.Land)];
    if (head.Kind != fkJumpKGT || head.A != f.A) continue;
    f.Kind = fkLoop;
    f.Bound = head.K;
    f.ExitTarget = head.Target;
    f.ExitLand = head.Land;
    f.ExitBack = head.Back;
    f.Body = head.Next;
  }
}

TASMCodeRunner::TFastOp TASMCodeRunner::TranslateAt(int i, const std::vector<bool>& target) {
  const TASMStatement* const c = code_.data();
  const int n = static_cast<int>(code_.size());
  const int cells = data_.Count();
  TFastOp f;
  f.Kind = fkPlain;
  f.Next = i + 1;

  const auto opcode = [&](int j) -> int { return j < n ? c[j].Opcode : -1; };
  // A variable reference (LVALUE(cell), RVALUE) at j, to a cell of the script.
  const auto ref = [&](int j, int32_t& cell) {
    if (j + 1 >= n || !IsNumberLiteral(c[j]) || c[j + 1].Opcode != opRVALUE) return false;
    cell = c[j].Operand;
    return cell >= 0 && cell < cells;
  };
  const auto number = [&](int j, int64_t& k) {
    if (j >= n || !IsNumberLiteral(c[j])) return false;
    k = c[j].Operand;
    return true;
  };
  // No jump lands on the group's instructions after its first.
  const auto closed = [&](int length) {
    if (i + length > n) return false;
    for (int j = i + 1; j < i + length; ++j)
      if (target[static_cast<size_t>(j)]) return false;
    return true;
  };
  // The jump at instruction `at` to `to`.
  const auto jumpTo = [&](int at, int32_t to) {
    f.Target = to;
    f.Back = to <= at;
    f.Land = to;
    while (f.Land < n && c[f.Land].Opcode == opNOP) ++f.Land;
  };
  const auto validJump = [&](int32_t to) { return to >= 0 && to <= n; };
  const auto group = [&](uint8_t kind, int length) {
    f.Kind = kind;
    f.Next = i + length;
    return f;
  };

  int32_t a = 0, b = 0, u = 0;
  int64_t k = 0;
  const TASMStatement& s = c[i];

  if (ref(i, a)) {
    f.A = a;
    // Assignments to the cell.
    if (ref(i + 2, b)) {
      f.B = b;
      const int op = opcode(i + 5);
      if (number(i + 4, k) && (op == opADD || op == opSUB) && opcode(i + 6) == opASSIGN &&
          closed(7)) {
        // A constant is a 32-bit number, so its negation is exact and the
        // sum overflows exactly where the difference would.
        f.K = op == opADD ? k : -k;
        if (opcode(i + 7) == opGOTO && !target[static_cast<size_t>(i) + 7] &&
            validJump(c[i + 7].Operand)) {
          jumpTo(i + 7, c[i + 7].Operand);
          return group(fkStepGoto, 8);
        }
        return group(fkSetAddK, 7);
      }
      const int op2 = opcode(i + 6);
      if (ref(i + 4, u) && (op2 == opADD || op2 == opSUB) && opcode(i + 7) == opASSIGN &&
          closed(8)) {
        f.C = u;
        return group(op2 == opADD ? fkSetAddC : fkSetSubC, 8);
      }
      if (opcode(i + 4) == opASSIGN && closed(5)) return group(fkSetCell, 5);
    }
    if (number(i + 2, k) && opcode(i + 3) == opASSIGN && closed(4)) {
      f.K = k;
      return group(fkSetConst, 4);
    }
    if (i + 3 < n && c[i + 2].Opcode == opLVALUE && c[i + 2].Modifier == mdSTRING_ADDRESS &&
        c[i + 2].Operand >= 0 && c[i + 2].Operand < Tables().Strings.Count() &&
        opcode(i + 3) == opASSIGN && closed(4)) {
      f.B = c[i + 2].Operand;
      return group(fkSetText, 4);
    }
    // A comparison and a conditional jump: jump when (A Op K) or (A Op B).
    const auto compareJump = [&](int at, uint8_t kind, int length) {
      const int cmp = opcode(at);
      const int go = opcode(at + 1);
      if (!IsComparison(static_cast<uint8_t>(cmp < 0 ? 0 : cmp)) ||
          (go != opGO_TRUE && go != opGO_FALSE) || !validJump(c[at + 1].Operand) || !closed(length))
        return false;
      f.Op = go == opGO_TRUE ? static_cast<uint8_t>(cmp) : Negated(static_cast<uint8_t>(cmp));
      jumpTo(at + 1, c[at + 1].Operand);
      f.Kind = static_cast<uint8_t>(kind + (f.Op - opGT));
      f.Next = i + length;
      return true;
    };
    if (number(i + 2, k)) {
      f.K = k;
      if (compareJump(i + 3, fkJumpKGT, 5)) return f;
      const int op = opcode(i + 3);
      if ((op == opADD || op == opSUB) && closed(4)) {
        f.K = op == opADD ? k : -k;
        return group(fkPushAddK, 4);
      }
    }
    if (ref(i + 2, b)) {
      f.B = b;
      if (compareJump(i + 4, fkJumpCGT, 6)) return f;
      const int op = opcode(i + 4);
      if ((op == opADD || op == opSUB) && closed(5))
        return group(op == opADD ? fkPushAddC : fkPushSubC, 5);
    }
  }
  // A reference to any cell: RVALUE never checks the number.
  if (i + 1 < n && IsNumberLiteral(s) && c[i + 1].Opcode == opRVALUE && closed(2)) {
    f.A = s.Operand;
    return group(fkPushRef, 2);
  }

  // One instruction.
  switch (s.Opcode) {
    case opNOP:
    case opLABEL:
    case opPOP:
    case opPUSH: {
      int next = i + 1;
      while (next < n && c[next].Opcode == opNOP) ++next;
      f.Kind = fkNop;
      f.Next = next;
      break;
    }
    case opLVALUE:
      if (s.Modifier == mdDIRECT_NUMBER || s.Modifier == mdSTRING_ADDRESS) {
        f.Kind = fkPushLit;
        f.Op = s.Modifier;
        f.K = s.Operand;
      }
      break;
    case opRVALUE:
      f.Kind = fkRvalue;
      break;
    case opASSIGN:
      f.Kind = fkAssign;
      break;
    case opGOTO:
    case opGO_TRUE:
    case opGO_FALSE:
      if (validJump(s.Operand)) {
        f.Kind = s.Opcode == opGOTO ? fkGoto : s.Opcode == opGO_TRUE ? fkGoTrue : fkGoFalse;
        jumpTo(i, s.Operand);
      }
      break;
    case opCALL_METHOD:
    case opCREATE_DEVICE:
    case opDEBUG_OUTPUT:
    case opDELAY:
    case opEXECUTE_CODE:
      break;  // calls, waits, the log: the stop request is tested before them
    default:
      f.Kind = fkPure;
      // ADD .. DIV and GT .. EQU: on two numbers in place, else plain.
      if (s.Opcode >= opADD && s.Opcode <= opDIV) f.Kind = fkArith;
      if (IsComparison(s.Opcode)) f.Kind = fkCompare;
      f.Op = s.Opcode;
      break;
  }
  return f;
}

bool TASMCodeRunner::ExecutePlain(int& ip) {
  ip_ = ip;
  jumped_ = false;
  ExecuteInstruction(code_[static_cast<size_t>(ip)]);
  ip = jumped_ ? ip_ : ip + 1;
  return !halt_;
}

bool TASMCodeRunner::ExecuteTranslated() {
  // In the order of TFastKind.
  static void* const kLabels[] = {
      &&plain,   &&pure,    &&end,      &&nop,      &&pushLit,  &&pushRef,  &&rvalue,   &&assign,
      &&arith,   &&compare, &&jump,     &&goTrue,   &&goFalse,  &&setConst, &&setText,  &&setCell,
      &&setAddK, &&setAddC, &&setSubC,  &&stepGoto, &&pushAddK, &&pushAddC, &&pushSubC, &&loop,
      &&jumpGTK, &&jumpLTK, &&jumpGEK,  &&jumpLEK,  &&jumpINEK, &&jumpEQUK, &&jumpGTC,  &&jumpLTC,
      &&jumpGEC, &&jumpLEC, &&jumpINEC, &&jumpEQUC,
  };
  static_assert(std::size(kLabels) == fkKindCount);
  TFastOp* const ops = fast_.data();
  {
    // The cell count stays the same for the whole run, and so do the
    // operations: pointers into both hold until the run ends.
    TASMDataItem* const cells = data_.Raw();
    const int count = data_.Count();
    const auto cellAt = [cells, count](int32_t number) {
      return number >= 0 && number < count ? cells + number : nullptr;
    };
    for (TFastOp& f : fast_) {
      f.Code = kLabels[f.Kind];
      f.NextOp = ops + f.Next;
      f.LandOp = ops + f.Land;
      f.BodyOp = ops + f.Body;
      f.ExitLandOp = ops + f.ExitLand;
      f.CellA = cellAt(f.A);
      f.CellB = cellAt(f.B);
      f.CellC = cellAt(f.C);
    }
  }
  const IScriptRun* const run = run_;
  const auto stop = [run] { return run && run->StopRequested(); };
  int ip = ip_;
  // Whether a ПОПЫТКА block is active: only plain instructions and the
  // handling of an exception change that, so the groups read a local.
  bool guarded = !handlers_.empty();
  const TFastOp* op = nullptr;

  // What a jump of the group does before it lands: the stop request on a
  // jump back, and the end of every block of ПОПЫТКА whose guarded list does
  // not hold the target, as on the plain road.
#define KES_LEAVE()                       \
  do {                                    \
    if (op->Back && stop()) return false; \
    if (guarded) {                        \
      LeaveBlocksNotHolding(op->Target);  \
      guarded = !handlers_.empty();       \
    }                                     \
  } while (0)
#define KES_GO(to)   \
  do {               \
    op = (to);       \
    goto * op->Code; \
  } while (0)
#define KES_JUMP()      \
  do {                  \
    KES_LEAVE();        \
    KES_GO(op->LandOp); \
  } while (0)

  if (stop()) return false;
  for (;;) {
    try {
      KES_GO(ops + ip);

    plain:
      if (stop()) return false;
    pure:
      ip = static_cast<int>(op - ops);
      if (!ExecutePlain(ip)) return true;
      guarded = !handlers_.empty();
      KES_GO(ops + ip);

    end:
      return true;

    nop:
      KES_GO(op->NextOp);

    pushLit : {
      TStackItem& item = stack_.emplace_back();
      item.Kind = op->Op;
      item.Number = op->K;
      KES_GO(op->NextOp);
    }

    pushRef : {
      TStackItem& item = stack_.emplace_back();
      item.Kind = mdOBJECT_ADDRESS;
      item.Number = op->A;
      KES_GO(op->NextOp);
    }

    rvalue:
      if (stack_.empty() || stack_.back().Kind != mdDIRECT_NUMBER) goto plain;
      stack_.back().Kind = mdOBJECT_ADDRESS;
      KES_GO(op->NextOp);

    assign:
      if (!AssignInPlace()) goto plain;
      KES_GO(op->NextOp);

    arith:
      if (!ArithmeticInPlace(op->Op)) goto plain;
      KES_GO(op->NextOp);

    compare:
      if (!CompareInPlace(op->Op)) goto plain;
      KES_GO(op->NextOp);

    jump:
      KES_JUMP();

    goTrue:
    goFalse : {
      if (stack_.empty() || stack_.back().Kind != mdDIRECT_BOOL) goto plain;
      const bool flag = stack_.back().Flag;
      stack_.pop_back();
      if (flag == (op->Kind == fkGoTrue)) {
        KES_JUMP();
      }
      KES_GO(op->NextOp);
    }

    setConst:
      SetNumber(*op->CellA, op->K);
      KES_GO(op->NextOp);

    setText:
      ClearValue(*op->CellA, dtString).Text = Tables().Strings.Get(op->B);
      KES_GO(op->NextOp);

    setCell : {
      const TASMDataItem& from = *op->CellB;
      if (from.Tag > dtReal) goto plain;
      if (op->A != op->B) static_cast<TScriptValue&>(*op->CellA) = from;
      KES_GO(op->NextOp);
    }

    setAddK:
    stepGoto : {
      const TASMDataItem& from = *op->CellB;
      int64_t r = 0;
      if (from.Tag != dtNumber || __builtin_add_overflow(from.Number, op->K, &r)) goto plain;
      SetNumber(*op->CellA, r);
      if (op->Kind == fkSetAddK) KES_GO(op->NextOp);
      KES_JUMP();
    }

    setAddC:
    setSubC : {
      const TASMDataItem& x = *op->CellB;
      const TASMDataItem& y = *op->CellC;
      int64_t r = 0;
      if (x.Tag != dtNumber || y.Tag != dtNumber) goto plain;
      if (op->Kind == fkSetAddC ? __builtin_add_overflow(x.Number, y.Number, &r)
                                : __builtin_sub_overflow(x.Number, y.Number, &r))
        goto plain;
      SetNumber(*op->CellA, r);
      KES_GO(op->NextOp);
    }

    pushAddK : {
      const TASMDataItem& x = *op->CellA;
      int64_t r = 0;
      if (x.Tag != dtNumber || __builtin_add_overflow(x.Number, op->K, &r)) goto plain;
      TStackItem& item = stack_.emplace_back();
      item.Kind = mdDIRECT_NUMBER;
      item.Number = r;
      KES_GO(op->NextOp);
    }

    pushAddC:
    pushSubC : {
      const TASMDataItem& x = *op->CellA;
      const TASMDataItem& y = *op->CellB;
      int64_t r = 0;
      if (x.Tag != dtNumber || y.Tag != dtNumber) goto plain;
      if (op->Kind == fkPushAddC ? __builtin_add_overflow(x.Number, y.Number, &r)
                                 : __builtin_sub_overflow(x.Number, y.Number, &r))
        goto plain;
      TStackItem& item = stack_.emplace_back();
      item.Kind = mdDIRECT_NUMBER;
      item.Number = r;
      KES_GO(op->NextOp);
    }

    loop : {
      const TASMDataItem& from = *op->CellA;
      int64_t r = 0;
      if (from.Tag != dtNumber || __builtin_add_overflow(from.Number, op->K, &r)) goto plain;
      op->CellA->Number = r;
      KES_LEAVE();  // to the loop's head
      if (r > op->Bound) {
        if (op->ExitBack && stop()) return false;
        if (guarded) {
          LeaveBlocksNotHolding(op->ExitTarget);
          guarded = !handlers_.empty();
        }
        KES_GO(op->ExitLandOp);
      }
      KES_GO(op->BodyOp);
    }

    // The comparison of two numbers and its jump, one label per comparison.
#define KES_COMPARE_JUMP(name, compare)                     \
  name##K : {                                               \
    const TASMDataItem& x = *op->CellA;                     \
    if (x.Tag != dtNumber) goto plain;                      \
    if (x.Number compare op->K) {                           \
      KES_JUMP();                                           \
    }                                                       \
    KES_GO(op->NextOp);                                     \
  }                                                         \
  name##C : {                                               \
    const TASMDataItem& x = *op->CellA;                     \
    const TASMDataItem& y = *op->CellB;                     \
    if (x.Tag != dtNumber || y.Tag != dtNumber) goto plain; \
    if (x.Number compare y.Number) {                        \
      KES_JUMP();                                           \
    }                                                       \
    KES_GO(op->NextOp);                                     \
  }
      KES_COMPARE_JUMP(jumpGT, >)
      KES_COMPARE_JUMP(jumpLT, <)
      KES_COMPARE_JUMP(jumpGE, >=)
      KES_COMPARE_JUMP(jumpLE, <=)
      KES_COMPARE_JUMP(jumpINE, !=)
      KES_COMPARE_JUMP(jumpEQU, ==)
#undef KES_COMPARE_JUMP
    } catch (const std::exception& e) {
      // Only a plain instruction raises (or a group that cannot grow the
      // stack), and `op` is still the operation where it started.
      ip_ = static_cast<int>(op - ops);
      if (!Handle(e, code_[static_cast<size_t>(ip_)])) return false;
      ip = ip_;
      guarded = !handlers_.empty();
      if (ip < 0 || ip >= static_cast<int>(code_.size())) return true;
    }
  }
#undef KES_LEAVE
#undef KES_JUMP
#undef KES_GO
}

}  // namespace kes::script
