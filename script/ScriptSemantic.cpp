// The semantic check: the types of the tree's expressions, variable use, and
// the arguments of calls and built-ins.
#include "script/ScriptSemantic.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::script {

using platform::Format;

namespace {

// Texts with %s go to Format through data(), so they have to end in a terminator, as literals do,
// and keep exactly the one string argument their callers pass.
constexpr std::string_view kNotInitialised = "Переменная %s может быть не инициализированна"_w;
constexpr std::string_view kArrayAsPlain =
    "Массив не может быть использован как простая переменная"_w;
constexpr std::string_view kUnknownType = "Не удается определить тип выражения"_w;
constexpr std::string_view kExpLogical = "Ожидалось выражение логического типа"_w;
constexpr std::string_view kExpNumeric = "Ожидалось выражение численного типа"_w;
constexpr std::string_view kExpString = "Ожидалось выражение строкового типа"_w;
constexpr std::string_view kExpObject = "Ожидалось выражение типа объект"_w;
constexpr std::string_view kAfterJump = "Операторы после инструкции %s!"_w;
constexpr std::string_view kEmptyIf = "Условие не содержит внутри себя ни одного оператора!"_w;
constexpr std::string_view kEmptyLoop = "Цикл не содержит внутри себя ни одного оператора!"_w;
constexpr std::string_view kLeftOfAssign =
    "Значение %s слева от знака рано не может быть присвоено!"_w;
constexpr std::string_view kArrayLoopVariable =
    "Переменная индекса цикла %s не должна быть массивом!"_w;
constexpr std::string_view kBreakOutside =
    "Инструкция ПРЕРВАТЬ может употребляться только внутри цикла"_w;
constexpr std::string_view kContinueOutside =
    "Инструкция ПРОДОЛЖИТЬ может употребляться только внутри цикла"_w;
constexpr std::string_view kEmptyTry =
    "Конструкции Попытка не содержит внутри ни одного оператора!"_w;
constexpr std::string_view kEmptyHandler =
    "Внутри блока Исключение нет ни одного оператора! Возможно \"глотание\" исключения!"_w;
constexpr std::string_view kLoopVariableAssigned =
    "Присвоение переменной индекса цикла %s недопустимо"_w;
constexpr std::string_view kNeverUsed =
    "Значение присвоенное переменной %s никогда не использовалось"_w;

bool In(uint8_t type, std::initializer_list<uint8_t> set) {
  return std::find(set.begin(), set.end(), type) != set.end();
}

// Type of `a op b` in a sum, where b is already the type of everything to the right. Equal types
// keep their type, and a variant beside a string, number or real stays a variant. Number with
// string gives stNone, as does a variant with a boolean. Once the right side is stNone the result
// is stNone too, so one bad pair spoils the whole sum.
uint8_t CombineSum(int32_t op, uint8_t a, uint8_t b) {
  // Without an operator there is nothing to combine, and b is ignored.
  if (op == aoNone) return a;
  if (a == b) return a;
  if ((a == stVariant && In(b, {stString, stNumber, stReal})) ||
      (b == stVariant && In(a, {stString, stNumber, stReal})))
    return stVariant;
  return stNone;
}

// Same contract as CombineSum, but two equal types compare to a boolean. A variant operand leaves
// the result a variant, which conditions accept just like a boolean. A list is allowed only on the
// right of roIn, where it gives a boolean for any typed left side that is not itself a list.
uint8_t CombineRelation(int32_t op, uint8_t a, uint8_t b) {
  if (op == roNone) return a;
  if (a == b && a != stList) return stBoolean;
  if ((a == stVariant && In(b, {stString, stNumber, stBoolean, stReal})) ||
      (b == stVariant && In(a, {stString, stNumber, stBoolean, stReal})))
    return stVariant;
  if (a != stNone && a != stList && b == stList && op == roIn) return stBoolean;
  return stNone;
}

// Whether token a lies after token b in the text.
bool After(const TToken* a, const TToken* b) {
  // With no token to compare against, a counts as later.
  if (!b) return true;
  return a->Line > b->Line || (a->Line == b->Line && a->EndColumn > b->EndColumn);
}

}  // namespace

TSemanticAnalyzer::TSemanticAnalyzer(TScriptTables& tables) : tables_(tables) {}

// Walks the statements first and looks at the variables afterwards, because FinalVariableCheck
// needs the marks that the whole walk leaves in the variable table. Those marks are not reset
// here, so a second check over the same table would start from the old ones. The answer counts the
// errors in the shared message table, including any added before this call.
bool TSemanticAnalyzer::Check() {
  loops_.clear();
  loopVariables_.clear();
  if (!root_) return false;
  CheckList(root_->Child(1));
  FinalVariableCheck();
  return tables_.Errors.ErrorCount() == 0;
}

void TSemanticAnalyzer::Error(std::string_view text, const TToken* at) {
  tables_.Errors.Add(ekError, text, at);
}

void TSemanticAnalyzer::Warning(std::string_view text, const TToken* at) {
  tables_.Errors.Add(ekWarning, text, at);
}

// A number outside the table, such as the -1 used for a missing variable, gives an empty name, so
// messages can be built without a check first.
std::string TSemanticAnalyzer::NameOf(int32_t variable) const {
  return variable >= 0 && variable < tables_.Variables.Count() ? tables_.Variables.Name(variable)
                                                               : std::string();
}

// Typing the operand is not a pure question: it also marks variable uses, writes node types and
// may report errors of its own. A missing operand types as stNone, which no caller allows, so it
// is reported as well. The message goes to `at` if given, else to the operand's token, else to no
// token.
void TSemanticAnalyzer::Require(TNode* operand, std::initializer_list<uint8_t> allowed,
                                std::string_view text, const TToken* at) {
  const uint8_t type = TypeOf(operand);
  if (!In(type, allowed)) Error(text, at ? at : operand ? operand->Token : nullptr);
}

// --- Statements ----------------------------------------------------------------------

void TSemanticAnalyzer::CheckList(TNode* first) {
  // Every statement is examined in order; then, from the last to the first,
  // a ВОЗВРАТ (or a ПРЕРВАТЬ/ПРОДОЛЖИТЬ inside a loop) followed by more
  // statements is reported and the rest of its list cut off.
  std::vector<TNode*> elements;
  // A list element holds its statement in child 0 and the next element in child 1. Collecting them
  // first lets the second pass run backwards over a singly linked list.
  for (TNode* e = first; e; e = e->Child(1)) elements.push_back(e);
  for (TNode* e : elements) {
    TNode* statement = e->Child(0);
    if (!statement) continue;
    const bool loop = statement->Kind == nkFor || statement->Kind == nkWhile;
    // The loop is on the stack while its body is checked, so a ПРЕРВАТЬ nested in conditions
    // inside it still finds it. CheckFor relies on this and does not push the loop itself.
    if (loop) loops_.push_back(statement);
    CheckStatement(statement);
    if (loop) loops_.pop_back();
  }
  // The cut comes after every statement has been checked, so errors in unreachable statements are
  // still reported and their variables still count as used. Going backwards gives one warning per
  // jump: for ВОЗВРАТ, A, ВОЗВРАТ, B the second ВОЗВРАТ drops B, then the first drops the rest.
  for (size_t i = elements.size(); i-- > 0;) {
    TNode* e = elements[i];
    const TNode* statement = e->Child(0);
    // A jump that ends its list has nothing after it to report.
    if (!statement || !e->Child(1)) continue;
    std::string_view keyword;
    if (statement->Kind == nkReturn)
      keyword = KeywordText(kwReturn);
    else if (statement->Kind == nkBreak && !loops_.empty())
      keyword = KeywordText(kwBreak);
    else if (statement->Kind == nkContinue && !loops_.empty())
      keyword = KeywordText(kwContinue);
    // An empty keyword means the statement is no jump here. ПРЕРВАТЬ and ПРОДОЛЖИТЬ outside a loop
    // end up here too; CheckStatement has already reported them as errors, and their list is left
    // whole.
    if (keyword.empty()) continue;
    Warning(Format(kAfterJump.data(), std::string(keyword).c_str()), statement->Token);
    // Only unlinks the remaining elements from the tree; nothing is deleted here.
    e->Child(1) = nullptr;
  }
}

// Checks one statement and, through CheckList, the lists nested in it. The expected types always
// include stVariant, since such a value is known only at run time. Empty bodies give warnings,
// which leave the error count alone, while wrong types give errors.
void TSemanticAnalyzer::CheckStatement(TNode* node) {
  switch (node->Kind) {
    case nkIf:
      Require(node->Child(0), {stVariant, stBoolean}, kExpLogical);
      CheckList(node->Child(1));
      CheckList(node->Child(2));
      if (!node->Child(1) && !node->Child(2)) Warning(kEmptyIf, node->Token);
      break;
    case nkFor:
      CheckFor(node);
      break;
    case nkWhile:
      Require(node->Child(0), {stVariant, stBoolean}, kExpLogical);
      CheckList(node->Child(1));
      if (!node->Child(1)) Warning(kEmptyLoop, node->Token);
      break;
    case nkBreak:
      if (loops_.empty()) Error(kBreakOutside, node->Token);
      break;
    case nkContinue:
      if (loops_.empty()) Error(kContinueOutside, node->Token);
      break;
    case nkReturn: {
      // The type is kept in a local because a second TypeOf call would repeat the messages of the
      // expression. A missing value types as stNone and is reported at the statement's own token.
      const uint8_t type = TypeOf(node->Child(0));
      if (type == stNone || type == stObject)
        Error(kUnknownType, node->Child(0) ? node->Child(0)->Token : node->Token);
      break;
    }
    case nkDelay:
      // The message is placed at the statement's token rather than the operand's.
      Require(node->Child(0), {stVariant, stNumber}, kExpNumeric, node->Token);
      break;
    case nkMessage:
      Require(node->Child(0), {stVariant, stString, stNumber, stBoolean, stReal}, kExpString);
      Require(node->Child(1), {stVariant, stNumber}, kExpNumeric);
      break;
    case nkRaise:
      Require(node->Child(0), {stVariant, stString}, kExpString);
      break;
    case nkAssignment:
      CheckAssignment(node);
      break;
    case nkMethodCall:
      CheckCall(node);
      break;
    case nkTry:
      if (!node->Child(0))
        Warning(kEmptyTry, node->Token);
      else
        CheckList(node->Child(0));
      if (!node->Child(1))
        Warning(kEmptyHandler, node->Token);
      else
        CheckList(node->Child(1));
      break;
    default:
      CheckBuiltIn(node);  // ВЫПОЛНИТЬ, and any form the parser placed here
      break;
  }
}

// Records the assignment in the variable table, then types the right side. A target without a
// variable number skips the table, yet its right side is still checked.
void TSemanticAnalyzer::CheckAssignment(TNode* node) {
  TNode* target = node->Child(0);
  const int32_t number = target ? target->Value : -1;
  if (number >= 0 && number < kPredefinedVariables)
    Error(Format(kLeftOfAssign.data(), NameOf(number).c_str()), target->Token);
  // The target's index is not typed, but the variables in it are used; they
  // are read before the assignment, so a[a[0]] = 1 still counts a as used.
  if (target) RecordUses(target->Child(0));
  // InitialisedAt keeps the first assignment, while LastAssignment moves on with each one.
  if (number >= 0) {
    TVariableDesc& desc = tables_.Variables.Desc(number);
    if (!desc.InitialisedAt) desc.InitialisedAt = node->Token;
    desc.LastAssignment = node->Token;
    desc.LastUse = node->Token;
  }
  // Any type except stNone may be assigned; variables have no declared type to compare with.
  const uint8_t type = TypeOf(node->Child(1));
  if (type == stNone) Error(kUnknownType, node->Child(1) ? node->Child(1)->Token : node->Token);
  // Covers every enclosing ДЛЯ-style loop with an index variable, not just the innermost, so an
  // inner loop body cannot assign an outer loop's index either.
  for (size_t i = loopVariables_.size(); i-- > 0;)
    if (loopVariables_[i] == number)
      Error(Format(kLoopVariableAssigned.data(), NameOf(number).c_str()), node->Token);
}

// The loop itself gives its variable a value, so the variable is marked initialised here and
// reading it in the body brings no warning.
void TSemanticAnalyzer::CheckFor(TNode* node) {
  TNode* variable = node->Child(0);
  const int32_t number = variable ? variable->Value : -1;
  if (variable) VariableUse(variable);
  if (number >= 0) {
    if (number < kPredefinedVariables)
      Error(Format(kLeftOfAssign.data(), NameOf(number).c_str()), variable->Token);
    TVariableDesc& desc = tables_.Variables.Desc(number);
    if (desc.Size > 1)
      Error(Format(kArrayLoopVariable.data(), NameOf(number).c_str()), variable->Token);
    desc.InitialisedAt = node->Token;
    desc.LastUse = node->Token;
  }
  Require(node->Child(1), {stVariant, stNumber}, kExpNumeric);
  Require(node->Child(2), {stVariant, stNumber}, kExpNumeric);
  // Pushed only around the body, where assignments can occur. loopVariables_ is separate from
  // loops_ because a while loop has no index variable but still permits ПРЕРВАТЬ.
  loopVariables_.push_back(number);
  CheckList(node->Child(3));
  loopVariables_.pop_back();
  if (!node->Child(3)) Warning(kEmptyLoop, node->Token);
}

void TSemanticAnalyzer::CheckCall(TNode* node) {
  // A chain a.M().N() nests through child 0; the innermost call is examined first.
  std::vector<TNode*> calls;
  TNode* target = node;
  // For a.M().N() this collects N, then M, and stops at a. The backward loop below then checks M
  // before N, so messages follow the text, and a long chain needs no recursion.
  while (target && target->Kind == nkMethodCall) {
    calls.push_back(target);
    target = target->Child(0);
  }
  if (target) {
    VariableUse(target);
    if (target->Value >= 0 && !tables_.Variables.Desc(target->Value).InitialisedAt)
      Warning(Format(kNotInitialised.data(), NameOf(target->Value).c_str()), target->Token);
  }
  for (size_t i = calls.size(); i-- > 0;) {
    TNode* call = calls[i];
    // The method is not looked up, so its result is a variant, which passes every Require.
    call->Type = stVariant;
    TNode* args = call->Child(1);
    // An argument list whose first element holds no expression stands for empty brackets. It is
    // removed, so that the tree shows no arguments instead of one missing argument.
    if (args && !args->Child(0))
      call->Child(1) = nullptr;
    else
      CheckArguments(args);
  }
}

// Serves both call arguments and the elements of a list value. A known type outside the set gets
// the same text as an unknown one: a list nested in a list types as stList and is reported.
void TSemanticAnalyzer::CheckArguments(TNode* first) {
  for (TNode* e = first; e; e = e->Child(1)) {
    const uint8_t type = TypeOf(e->Child(0));
    if (!In(type, {stVariant, stString, stNumber, stObject, stBoolean}))
      Error(kUnknownType, e->Token);
  }
}

// The check of a built-in form; answers (and writes) its type.
uint8_t TSemanticAnalyzer::CheckBuiltIn(TNode* node) {
  // Stays stNone for forms that give no value, such as nkExecute, so using one where a value is
  // needed is reported by whoever asked for the type.
  uint8_t type = stNone;
  switch (node->Kind) {
    case nkExecute:
      Require(node->Child(0), {stVariant, stString}, kExpString);
      break;
    case nkCreateObject:
      type = stObject;
      Require(node->Child(0), {stVariant, stString}, kExpString);
      break;
    case nkIsEmpty:
      type = stBoolean;
      Require(node->Child(0), {stVariant, stObject}, kExpObject);
      break;
    case nkTypeOf:
      type = stString;
      Require(node->Child(0), {stVariant, stObject}, kExpObject);
      break;
    case nkToNumber:
      type = stNumber;
      // The conversions take any simple value; an object, a list or nil is refused.
      Require(node->Child(0), {stVariant, stString, stNumber, stBoolean, stReal}, kExpNumeric,
              node->Token);
      break;
    case nkToString:
      type = stString;
      Require(node->Child(0), {stVariant, stString, stNumber, stBoolean, stReal}, kExpString,
              node->Token);
      break;
    case nkErrorText:
    case nkCurrentDate:
    case nkCurrentTime:
      type = stString;
      break;
    case nkGetEvent:
      type = stObject;
      break;
    case nkLeft:
    case nkRight:
      type = stString;
      Require(node->Child(0), {stVariant, stString}, kExpString);
      Require(node->Child(1), {stVariant, stNumber}, kExpNumeric);
      break;
    case nkMid:
      type = stString;
      Require(node->Child(0), {stVariant, stString}, kExpString);
      Require(node->Child(1), {stVariant, stNumber}, kExpNumeric);
      Require(node->Child(2), {stVariant, stNumber}, kExpNumeric);
      break;
    case nkStrLen:
      type = stNumber;
      Require(node->Child(0), {stVariant, stString}, kExpString);
      break;
    case nkRandom:
      type = stNumber;
      Require(node->Child(0), {stVariant, stNumber}, kExpString);
      break;
    case nkNowValue:
      type = stReal;
      break;
    case nkDateTimeToStr:
      type = stString;
      Require(node->Child(0), {stVariant, stReal}, kExpString);
      break;
    case nkEncodeDateTime:
    case nkEncodeTime: {
      type = stReal;
      // Each of the seven or four operands must be present, since a missing one types as stNone
      // and fails Require.
      const int count = node->Kind == nkEncodeDateTime ? 7 : 4;
      for (int i = 0; i < count; ++i) Require(node->Child(i), {stVariant, stNumber}, kExpString);
      break;
    }
    default:
      // Relies on the kinds from nkGetHours to nkGetDay being consecutive. A kind inserted between
      // them would be treated as one more reader of a date part; kinds outside the range keep
      // stNone.
      if (node->Kind >= nkGetHours && node->Kind <= nkGetDay) {
        type = stNumber;
        Require(node->Child(0), {stVariant, stReal}, kExpString);
      }
      break;
  }
  node->Type = type;
  return type;
}

// --- Variables -----------------------------------------------------------------------

void TSemanticAnalyzer::VariableUse(TNode* variable) {
  if (variable->Kind == nkMethodCall) {
    CheckCall(variable);
    return;
  }
  if (variable->Kind != nkVariable || variable->Value < 0) return;
  TVariableDesc& desc = tables_.Variables.Desc(variable->Value);
  // A size of 0 or 1 counts as a plain variable; from 2 on an index is required.
  if (desc.Size >= 2 && !variable->Child(0)) Error(kArrayAsPlain, variable->Token);
  desc.LastUse = variable->Token;
  // Typing the index also marks the variables inside it as used.
  if (variable->Child(0) && TypeOf(variable->Child(0)) == stNone)
    Error(kUnknownType, variable->Token);
}

// Marks every variable of a subtree that the typing rules do not examine as
// used, so that it gets its data cell. Nesting is bounded by the parser.
void TSemanticAnalyzer::RecordUses(const TNode* node) {
  if (!node) return;
  std::vector<const TNode*> pending{node};
  while (!pending.empty()) {
    const TNode* n = pending.back();
    pending.pop_back();
    if (n->Kind == nkVariable && n->Value >= 0) tables_.Variables.Desc(n->Value).LastUse = n->Token;
    // Children are pushed last to first so that child 0 is popped first. The subtree is thus
    // visited in order, and a variable that occurs twice keeps the token of its later occurrence.
    for (int i = n->Places() - 1; i >= 0; --i)
      if (n->Child(i)) pending.push_back(n->Child(i));
  }
}

void TSemanticAnalyzer::FinalVariableCheck() {
  // Predefined variables hold the first kPredefinedVariables numbers and are not examined.
  for (int v = kPredefinedVariables; v < tables_.Variables.Count(); ++v) {
    const TVariableDesc& desc = tables_.Variables.Desc(v);
    if (desc.LastAssignment && desc.LastAssignment != desc.LastUse &&
        After(desc.LastAssignment, desc.LastUse))
      Warning(Format(kNeverUsed.data(), NameOf(v).c_str()), desc.LastAssignment);
  }
}

// --- Expression types ----------------------------------------------------------------

uint8_t TSemanticAnalyzer::TypeOf(TNode* chain) {
  if (!chain) return stNone;
  if (chain->Kind != nkRelational) return TypeOfOperand(chain);
  std::vector<TNode*> elements;
  std::vector<uint8_t> types;
  for (TNode* e = chain; e; e = e->Child(1)) {
    elements.push_back(e);
    types.push_back(TypeOfSum(e->Child(0)));
  }
  uint8_t type = stNone;
  for (size_t i = elements.size(); i-- > 0;) {
    // The last element takes its operand's type as it is, because its operator has no right side.
    type =
        i + 1 == elements.size() ? types[i] : CombineRelation(elements[i]->Value, types[i], type);
    // Each element receives the type of the chain from itself to the end, so the first one carries
    // the type of the whole expression.
    elements[i]->Type = type;
  }
  return type;
}

// Works like TypeOf, one level down. For string + variant + number the right pair gives a variant,
// and the string with that variant gives a variant again.
uint8_t TSemanticAnalyzer::TypeOfSum(TNode* chain) {
  if (!chain) return stNone;
  std::vector<TNode*> elements;
  std::vector<uint8_t> types;
  for (TNode* e = chain; e; e = e->Child(1)) {
    elements.push_back(e);
    types.push_back(TypeOfTerm(e->Child(0)));
  }
  uint8_t type = stNone;
  for (size_t i = elements.size(); i-- > 0;) {
    type = i + 1 == elements.size() ? types[i] : CombineSum(elements[i]->Value, types[i], type);
    elements[i]->Type = type;
  }
  return type;
}

uint8_t TSemanticAnalyzer::TypeOfTerm(TNode* chain) {
  if (!chain) return stNone;
  // Only the first factor gives the term its type; the others are not
  // examined, but their variables still count as used.
  const uint8_t type = TypeOfOperand(chain->Child(0));
  // Only the first element of the term gets a type written; the loop below leaves the others as
  // they are.
  chain->Type = type;
  for (TNode* e = chain->Child(1); e; e = e->Child(1)) RecordUses(e->Child(0));
  return type;
}

uint8_t TSemanticAnalyzer::TypeOfOperand(TNode* node) {
  if (!node) return stNone;
  uint8_t type = stNone;
  switch (node->Kind) {
    case nkVariable: {
      VariableUse(node);
      // A variable without a number stays stNone, and no message is added here.
      if (node->Value < 0) break;
      // Only the two logical constants have a type known in advance; every other variable is a
      // variant.
      type = node->Value == pvTrue || node->Value == pvFalse ? stBoolean : stVariant;
      TVariableDesc& desc = tables_.Variables.Desc(node->Value);
      // Reading does not set InitialisedAt, so each read before the first assignment gives its own
      // warning.
      if (!desc.InitialisedAt)
        Warning(Format(kNotInitialised.data(), NameOf(node->Value).c_str()), node->Token);
      desc.LastUse = node->Token;
      break;
    }
    // A nested expression goes back through TypeOf, so the recursion is as deep as the nesting in
    // the script.
    case nkRelational:
      type = TypeOf(node);
      break;
    case nkNot: {
      const uint8_t operand = TypeOf(node->Child(0));
      if (operand != stVariant && operand != stBoolean) Error(kExpLogical, node->Token);
      // Boolean even after an error, so that one wrong operand does not cause further messages in
      // the enclosing expression.
      type = stBoolean;
      break;
    }
    case nkNumber:
      type = stNumber;
      break;
    case nkString:
      type = stString;
      break;
    case nkNil:
      type = stNil;
      break;
    case nkMethodCall:
      CheckCall(node);
      type = stVariant;
      break;
    case nkQuestion:
      // Only the condition is typed. The two alternatives just have their variables marked, and
      // the result is a variant whatever they are.
      Require(node->Child(0), {stVariant, stBoolean}, kExpLogical);
      RecordUses(node->Child(1));
      RecordUses(node->Child(2));
      type = stVariant;
      break;
    case nkList:
      CheckArguments(node->Child(0));
      type = stList;
      break;
    default:
      // Returns at once because CheckBuiltIn has already written the node's type.
      return CheckBuiltIn(node);
  }
  node->Type = type;
  return type;
}

}  // namespace kes::script
