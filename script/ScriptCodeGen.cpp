// The code generator: the instructions and the data cells of a checked syntax tree.
#include "script/ScriptCodeGen.h"

#include <vector>

#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::script {

using platform::Exception;
using platform::Format;
using platform::StrToInt;

namespace {

constexpr std::string_view kDeclaredUnused =
    "Переменная %s объявлена, но ни разу не использована"_w;

// The opNOP of the default case is still emitted by Chain; it adds no work, because the list
// operand has already left the result of the test.
uint8_t RelOpcode(int32_t op) {
  switch (op) {
    case roGT:
      return opGT;
    case roLT:
      return opLT;
    case roGE:
      return opGE;
    case roLE:
      return opLE;
    case roNE:
      return opINE;
    case roEQ:
      return opEQU;
    default:
      return opNOP;  // "В": IN_MANIFOLD of the list did the work
  }
}

// An operator that is neither aoSub nor aoOr falls through to opADD, so a new additive operator
// needs its own case here. MulOpcode falls back to opMUL in the same way.
uint8_t AddOpcode(int32_t op) {
  return op == aoSub ? opSUB : op == aoOr ? opOR : opADD;
}
uint8_t MulOpcode(int32_t op) {
  return op == moDiv ? opDIV : op == moAnd ? opAND : opMUL;
}

// The instruction of a built-in form that takes its arguments from the stack.
uint8_t BuiltInOpcode(uint8_t kind) {
  switch (kind) {
    case nkExecute:
      return opEXECUTE_CODE;
    case nkDelay:
      return opDELAY;
    case nkIsEmpty:
      return opVAR_IS_EMPTY;
    case nkTypeOf:
      return opTYPE_OF_VAR;
    case nkToNumber:
      return opBRING_TO_NUMBER;
    case nkToString:
      return opBRING_TO_STRING;
    case nkNot:
      return opNEGATIVE;
    case nkRaise:
      return opRAISE;
    case nkLeft:
      return opSTR_LEFT;
    case nkRight:
      return opSTR_RIGHT;
    case nkMid:
      return opSTR_MID;
    case nkStrLen:
      return opSTR_LEN;
    case nkRandom:
      return opRANDOM;
    case nkDateTimeToStr:
      return opSTRTODATETIME;
    case nkEncodeDateTime:
      return opENCODEDATETIME;
    case nkEncodeTime:
      return opENCODETIME;
    case nkReturn:
      return opHALT;
    default:
      // The offset is carried over from the node kinds to the opcodes, so both enumerations must
      // keep the same order from nkGetHours to nkGetDay. Inserting a value into just one of them
      // selects the wrong instruction.
      if (kind >= nkGetHours && kind <= nkGetDay) return opENCODEHOUR + (kind - nkGetHours);
      return opNOP;
  }
}

// How many child places the default case of GenerateNode evaluates before it emits the
// instruction. A new built-in with more than one argument must be listed here, or its further
// arguments are never pushed.
int ArgumentsOf(uint8_t kind) {
  switch (kind) {
    case nkLeft:
    case nkRight:
      return 2;
    case nkMid:
      return 3;
    case nkEncodeDateTime:
      return 7;
    case nkEncodeTime:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

TASMCodeGen::TASMCodeGen(TScriptTables& tables, TASMCodeList& code, TDataCellList& data)
    : tables_(tables), code_(code), data_(data) {}

// Answers the index of the new instruction, which callers keep to fill in a jump operand once the
// target is known. Jump operands are absolute positions in code_, so nothing may be inserted or
// removed before code that has already been emitted.
int TASMCodeGen::Emit(uint8_t opcode, const TNode* node, int32_t operand, uint8_t modifier) {
  TASMStatement s;
  s.Opcode = opcode;
  s.Operand = operand;
  s.Modifier = modifier;
  s.Position = TTreeInfo::Of(node ? node->Token : nullptr);
  code_.push_back(s);
  return Here() - 1;
}

void TASMCodeGen::Generate() {
  if (!root_) return;
  // The layout has to come first: Variable copies cell numbers into the instructions and throws
  // for a variable that has none yet.
  Layout(root_->Child(0));
  StatementList(root_->Child(1));
}

void TASMCodeGen::Layout(const TNode* declared) {
  for (const TNode* d = declared; d; d = d->Child(1)) {
    TVariableDesc& desc = tables_.Variables.Desc(d->Value);
    if (desc.LastUse) {
      // The cell number is taken before the cells are appended, so it names the first one. With 4
      // cells present and a Size of 10, the variable gets cell 4 and the next one starts at 14.
      desc.Cell = data_.Count();
      data_.AppendEmpty(desc.Size);
    } else {
      TError warning;
      warning.Kind = ekWarning;
      warning.Text = Format(kDeclaredUnused.data(), tables_.Variables.Name(d->Value).c_str());
      tables_.Errors.AddError(warning);
    }
  }
}

void TASMCodeGen::StatementList(const TNode* first) {
  for (const TNode* e = first; e; e = e->Child(1)) {
    const TNode* statement = e->Child(0);
    if (!statement) continue;
    const int before = Here();
    GenerateNode(statement);
    // A call or a nested script run as a statement leaves no value behind:
    // the machine would otherwise keep it on the stack, one more on every
    // pass of a loop.
    if ((statement->Kind == nkMethodCall || statement->Kind == nkExecute) && Here() > before)
      code_.back().Modifier = mdCALL_AS_PROC;
  }
}

void TASMCodeGen::GenerateNode(const TNode* node) {
  if (!node) return;
  switch (node->Kind) {
    case nkDeclaredVariable:
      Layout(node);
      break;
    case nkVariable:
      Variable(node);
      break;
    case nkStatement:
      StatementList(node);
      break;
    case nkIf:
      If(node);
      break;
    case nkFor:
      For(node);
      break;
    case nkWhile:
      While(node);
      break;
    case nkBreak:
      Emit(opBREAK, node);
      break;
    case nkContinue:
      Emit(opCONTINUE, node);
      break;
    case nkMessage:
      GenerateNode(node->Child(0));
      GenerateNode(node->Child(1));
      Emit(opPACK_ARG, node, 2);
      Emit(opDEBUG_OUTPUT, node);
      break;
    case nkCreateObject:
      GenerateNode(node->Child(0));
      Emit(opPACK_ARG, node, 1);
      Emit(opCREATE_DEVICE, node);
      break;
    case nkAssignment:
      GenerateNode(node->Child(0));
      GenerateNode(node->Child(1));
      Emit(opASSIGN, node);
      break;
    case nkPair:
      GenerateNode(node->Child(0));
      GenerateNode(node->Child(1));
      break;
    case nkRelational:
    case nkAdditive:
    case nkMultiplicative:
      Chain(node);
      break;
    case nkNumber:
      // A number travels inside the instruction itself, while a string below passes on only its
      // table index; the modifier tells the two operands apart.
      Emit(opLVALUE, node, StrToInt(tables_.Numbers.Get(node->Value)), mdDIRECT_NUMBER);
      break;
    case nkString:
      Emit(opLVALUE, node, node->Value, mdSTRING_ADDRESS);
      break;
    case nkNil:
      Emit(opLVALUE, node, node->Value, mdDIRECT_NIL);
      break;
    case nkMethodCall:
      MethodCall(node);
      break;
    case nkArgument:
      Arguments(node, false);
      break;
    case nkQuestion:
      Question(node);
      break;
    case nkList:
      // The value to look for is already on the stack, since Chain pushes the left operand before
      // it generates this one.
      Arguments(node->Child(0), true);
      Emit(opIN_MANIFOLD, node);
      break;
    case nkTry:
      Try(node);
      break;
    case nkErrorText:
      Emit(opEXCEPT_DESC, node);
      break;
    case nkCurrentDate:
      Emit(opCURRENT_DATE, node);
      break;
    case nkCurrentTime:
      Emit(opCURRENT_TIME, node);
      break;
    case nkGetEvent:
      Emit(opGET_EVENT, node);
      break;
    case nkNowValue:
      Emit(opCURRENT_DATE_TIME_VALUE, node);
      break;
    case nkScript:
      break;
    default: {
      const uint8_t opcode = BuiltInOpcode(node->Kind);
      // A kind without an instruction is dropped before its children are visited, so they produce
      // no code either.
      if (opcode == opNOP) break;
      const int count = ArgumentsOf(node->Kind);
      for (int i = 0; i < count && i < node->Places(); ++i) GenerateNode(node->Child(i));
      Emit(opcode, node);
      break;
    }
  }
}

void TASMCodeGen::Variable(const TNode* node) {
  const TVariableDesc& desc = tables_.Variables.Desc(node->Value);
  // Every variable the semantic check saw used has its cell; reaching one
  // without (a tree the check did not pass) must not index cell -1.
  if (desc.Cell < 0)
    throw Exception("Internal error: variable " + tables_.Variables.Name(node->Value) +
                    " has no data cell");
  Emit(opLVALUE, node, desc.Cell, mdDIRECT_NUMBER);
  // An indexed element adds the index to the base cell and checks the sum from both sides. With
  // Cell 4, Size 10 and index 3 the address is 7, checked against 14, the first cell after the
  // array, and against 4. Each check is preceded by a COPY, so that the address itself remains for
  // RVALUE.
  if (node->Child(0)) {
    GenerateNode(node->Child(0));
    Emit(opADD, node);
    Emit(opCOPY, node);
    Emit(opCHECK_HI_BOUNDS, node, desc.Cell + desc.Size);
    Emit(opCOPY, node);
    Emit(opCHECK_LO_BOUNDS, node, desc.Cell);
  }
  Emit(opRVALUE, node);
}

// One level of a chain: every operand from left to right, then the operators
// from the last to the first, so a - b - c computes a - (b - c).
void TASMCodeGen::Chain(const TNode* first) {
  std::vector<const TNode*> elements;
  for (const TNode* e = first; e; e = e->Child(1)) {
    elements.push_back(e);
    const bool negate = e->Kind == nkMultiplicative && e->Negate;
    // A leading minus is computed as a subtraction from zero: -5 becomes 0, 5, SUB. It is finished
    // before the next operand is pushed, so it covers this one operand and not the rest of the
    // chain.
    if (negate) Emit(opLVALUE, e, 0, mdDIRECT_NUMBER);
    GenerateNode(e->Child(0));
    if (negate) Emit(opSUB, e);
  }
  // For 10 - 4 + 3 the stack holds 10, 4, 3; ADD comes first and gives 7, then SUB gives 3.
  for (size_t i = elements.size(); i-- > 0;) {
    const TNode* e = elements[i];
    // An element holds the operator that stands between it and its successor, so the last element
    // has nothing to emit.
    if (e->Value == 0 || !e->Child(1)) continue;
    const uint8_t opcode = e->Kind == nkRelational ? RelOpcode(e->Value)
                           : e->Kind == nkAdditive ? AddOpcode(e->Value)
                                                   : MulOpcode(e->Value);
    Emit(opcode, e);
  }
}

void TASMCodeGen::MethodCall(const TNode* node) {
  // The tree has the last call of a chain on top. For a.B(x).C(y) the loop collects C, then B, and
  // stops at a; walking the list backwards then yields a, x, B, y, C, so each call finds its
  // target beneath its arguments.
  std::vector<const TNode*> calls;
  const TNode* target = node;
  while (target && target->Kind == nkMethodCall) {
    calls.push_back(target);
    target = target->Child(0);
  }
  GenerateNode(target);
  for (size_t i = calls.size(); i-- > 0;) {
    GenerateNode(calls[i]->Child(1));
    Emit(opCALL_METHOD, calls[i], calls[i]->Value);
  }
}

// PACK_ARG packs exactly the values the elements pushed. An element without
// expression (an empty list, a trailing ",") survives only where the type
// check does not look (a later factor, a value of "?"); counting it would pack
// a value that belongs to someone else. A call whose list pushed nothing gets
// no PACK_ARG, like a call whose empty list the check removed; a list literal
// always packs, so that IN_MANIFOLD never sees an older list.
void TASMCodeGen::Arguments(const TNode* first, bool always) {
  if (!first) return;
  int count = 0;
  const TNode* last = first;
  for (const TNode* e = first; e; e = e->Child(1)) {
    if (e->Child(0)) {
      GenerateNode(e->Child(0));
      ++count;
    }
    last = e;
  }
  if (count > 0 || always) Emit(opPACK_ARG, last, count);
}

void TASMCodeGen::If(const TNode* node) {
  // With both branches absent the condition is not generated either, so a method call inside it
  // does not run.
  if (!node->Child(1) && !node->Child(2)) return;
  GenerateNode(node->Child(0));
  const int goFalse = Emit(opGO_FALSE, node);
  StatementList(node->Child(1));
  if (node->Child(2)) {
    const int jump = Emit(opGOTO, node);
    // Here() is now the first instruction after the GOTO, so a false condition skips the jump that
    // ends the first branch and enters the second.
    code_[static_cast<size_t>(goFalse)].Operand = Here();
    StatementList(node->Child(2));
    code_[static_cast<size_t>(jump)].Operand = Here();
  } else {
    code_[static_cast<size_t>(goFalse)].Operand = Here();
  }
  // Gives the jumps above an instruction to land on even when the statement is the last of the
  // script.
  Emit(opNOP, node);
}

void TASMCodeGen::For(const TNode* node) {
  // Without a body the whole loop disappears, including the assignment of the start value.
  if (!node->Child(3)) return;
  const TNode* variable = node->Child(0);
  GenerateNode(variable);
  GenerateNode(node->Child(1));
  Emit(opASSIGN, node);
  const int head = Emit(opNOP, node);
  GenerateNode(variable);
  // The limit lies behind the loop head and is therefore evaluated again on every pass; a body
  // that changes it changes the number of passes.
  GenerateNode(node->Child(2));
  // The test is "greater than", so the limit itself is included: from 1 to 3 the body runs for 1,
  // 2 and 3, and the variable ends at 4. From 1 to 0 it does not run at all.
  Emit(opGT, node);
  const int exitTest = Emit(opGO_TRUE, node);
  StatementList(node->Child(3));
  // CONTINUE must land here and not at the head, or the variable would keep its value and the same
  // pass would repeat.
  const int step = Here();
  // Generated twice on purpose: the first is the target of ASSIGN, the second the operand of ADD.
  GenerateNode(variable);
  GenerateNode(variable);
  Emit(opLVALUE, node, 1, mdDIRECT_NUMBER);
  Emit(opADD, node);
  Emit(opASSIGN, node);
  Emit(opGOTO, node, head);
  const int exit = Emit(opNOP, node);
  code_[static_cast<size_t>(exitTest)].Operand = exit;
  PatchLoopJumps(head, exit, exit, step);
}

void TASMCodeGen::While(const TNode* node) {
  const int head = Emit(opNOP, node);
  GenerateNode(node->Child(0));
  const int goFalse = Emit(opGO_FALSE, node);
  StatementList(node->Child(1));
  Emit(opGOTO, node, head);
  const int exit = Emit(opNOP, node);
  code_[static_cast<size_t>(goFalse)].Operand = exit;
  // CONTINUE goes back to the head, so the condition is evaluated again before the next pass.
  PatchLoopJumps(head, exit, exit, head);
}

// Runs at the end of each loop, hence for inner loops first. Their BREAK and CONTINUE are already
// GOTO when the outer loop scans the same range, so each one binds to its nearest loop.
void TASMCodeGen::PatchLoopJumps(int from, int to, int breakTarget, int continueTarget) {
  for (int i = from; i <= to; ++i) {
    TASMStatement& s = code_[static_cast<size_t>(i)];
    if (s.Opcode == opBREAK) {
      s.Opcode = opGOTO;
      s.Operand = breakTarget;
    } else if (s.Opcode == opCONTINUE) {
      s.Opcode = opGOTO;
      s.Operand = continueTarget;
    }
  }
}

void TASMCodeGen::Question(const TNode* node) {
  GenerateNode(node->Child(0));
  // Just one of the two values is computed at run time, so calls in the other have no effect and a
  // single result remains on the stack.
  const int goFalse = Emit(opGO_FALSE, node);
  GenerateNode(node->Child(1));
  const int jump = Emit(opGOTO, node);
  code_[static_cast<size_t>(goFalse)].Operand = Here();
  GenerateNode(node->Child(2));
  code_[static_cast<size_t>(jump)].Operand = Here();
  Emit(opNOP, node);
}

// Three forward jumps are filled in here. With TRY at 10, GOTO at 15, EXCEPT at 16 and
// END_TRY_EXCEPT at 20, TRY points to 16, EXCEPT to 20 and GOTO to 21, so a body that finishes
// normally passes over the handler.
void TASMCodeGen::Try(const TNode* node) {
  const int tryAt = Emit(opTRY, node);
  StatementList(node->Child(0));
  const int jump = Emit(opGOTO, node);
  const int except = Emit(opEXCEPT, node);
  code_[static_cast<size_t>(tryAt)].Operand = except;
  StatementList(node->Child(1));
  const int end = Emit(opEND_TRY_EXCEPT, node);
  code_[static_cast<size_t>(except)].Operand = end;
  code_[static_cast<size_t>(jump)].Operand = end + 1;
}

}  // namespace kes::script
