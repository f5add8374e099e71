// The parser: recursive descent over the token table into the syntax tree.
#include "script/ScriptParser.h"

#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::script {

using platform::Format;
using platform::StrToInt;

namespace {

// Builds the syntax tree by recursive descent, with one method per grammar rule. The rules share
// one position in the token table, hand their node to the caller through `place`, and on failure
// normally remove the node and restore the position so that another alternative can be tried.
// After many errors a rule skips to a later token and still succeeds, which is why the final
// answer also depends on the error table. Two caches keyed by token position spare repeated
// attempts at the same variable or failed expression. Declarations are read first because
// statements look their names up in the variable table.
constexpr std::string_view kUnexpectedEnd = "Неожиданый конец текста сценария"_w;
constexpr std::string_view kExpScenario = "Ожидалось ключевое слово \"Сценарий\""_w;
constexpr std::string_view kExpDeclaration = "Ожидалось описание переменной"_w;
constexpr std::string_view kExpBegin = "Ожидалось ключевое слово \"НачалоСценария\""_w;
constexpr std::string_view kExpEnd = "Ожидалось ключевое слово \"КонецСценария\""_w;
constexpr std::string_view kTextAfterEnd =
    "Текст после конца сценария игнорируется компилятором!"_w;
constexpr std::string_view kExpIdentifier = "Ожидался \"Идентификатор\""_w;
constexpr std::string_view kExpNumber = "Ожидалось \"Число\""_w;
constexpr std::string_view kExpRBracket = "Ожидалась \"]\""_w;
constexpr std::string_view kExpSemicolon = "Ожидалась \";\""_w;
constexpr std::string_view kExpExcept = "Ожидалось ключевое слово \"Исключение\""_w;
constexpr std::string_view kExpStatement = "Ожидалась инструкция"_w;
constexpr std::string_view kExpEndTry = "Ожидалось ключевое слово \"КонецПопытки\""_w;
constexpr std::string_view kExpExpression = "Ожидалось \"Выражение\""_w;
constexpr std::string_view kExpThen = "Ожидалось ключевое слово \"Тогда\""_w;
constexpr std::string_view kExpEndIf = "Ожидалось ключевое слово \"КонецЕсли\""_w;
constexpr std::string_view kExpAssign = "Ожидалась \"=\""_w;
constexpr std::string_view kExpTo = "Ожидалось ключевое слово \"По\""_w;
constexpr std::string_view kExpLoop = "Ожидалось ключевое слово \"Цикл\""_w;
constexpr std::string_view kExpEndLoop = "Ожидалось ключевое слово \"КонецЦикла\""_w;
constexpr std::string_view kExpLParen = "Ожидалась \"(\""_w;
constexpr std::string_view kExpComma = "Ожидалось \",\""_w;
constexpr std::string_view kExpRParen = "Ожидалась \")\""_w;
// This text and the others with placeholders reach Format through data(), without a length, so
// they must be zero-terminated and their placeholders must match the arguments in order and type.
constexpr std::string_view kUndefined = "Переменная %s не определена"_w;
constexpr std::string_view kNotArray = "Переменная %s не определена как массив"_w;
constexpr std::string_view kRedeclared = "Переменная %s уже была определена ранее"_w;
constexpr std::string_view kSmallArray =
    "Размерность массива %s должна быть больше чем 1 элемент!"_w;
constexpr std::string_view kLargeArray =
    "Размерность массива %s не должна превышать %d элементов"_w;
constexpr std::string_view kTooDeep = "Превышена допустимая глубина вложенности (%d)"_w;

}  // namespace

TSyntaxAnalyzer::TSyntaxAnalyzer(TScriptTables& tables) : tables_(tables) {}

// --- Token operations --------------------------------------------------------------

TToken* TSyntaxAnalyzer::Peek() const {
  // Answers nil at the end of the tokens and also after an abort. That makes the token tests fail,
  // so the whole recursion unwinds without further checks in the rules.
  if (aborted_ || pos_ >= static_cast<size_t>(tables_.Tokens.Count())) return nullptr;
  return tables_.Tokens.Item(static_cast<int>(pos_));
}

TToken* TSyntaxAnalyzer::MessageToken() const {
  int count = tables_.Tokens.Count();
  if (count == 0) return nullptr;  // no token at all: line 0, column 0
  // Past the end, the message is attached to the last token instead, so an unexpected end still
  // points at a place in the text.
  if (pos_ < static_cast<size_t>(count)) return tables_.Tokens.Item(static_cast<int>(pos_));
  return tables_.Tokens.Item(count - 1);
}

bool TSyntaxAnalyzer::At(uint8_t kind, int32_t value) const {
  const TToken* t = Peek();
  return t && t->Is(kind, value);
}

// Silent test, used where the parser chooses among alternatives.
bool TSyntaxAnalyzer::Accept(uint8_t kind, int32_t value) {
  if (!At(kind, value)) return false;
  ++pos_;
  return true;
}

// A token the rule needs: at the end of the tokens it says so.
bool TSyntaxAnalyzer::Expect(uint8_t kind, int32_t value) {
  // A wrong token gives false without a message, so the caller adds its own. At the end of the
  // tokens the caller's message follows the one added here.
  if (aborted_) return false;
  if (pos_ >= static_cast<size_t>(tables_.Tokens.Count())) {
    Error(kUnexpectedEnd);
    return false;
  }
  return Accept(kind, value);
}

bool TSyntaxAnalyzer::AcceptKind(uint8_t kind) {
  const TToken* t = Peek();
  if (!t || t->Kind != kind) return false;
  ++pos_;
  return true;
}

// The search includes the current token and stops on the match without consuming it. It ignores
// nesting, so the first match wins even inside an inner construct. Without a match the position is
// left at the end, and the caller has to restore it.
bool TSyntaxAnalyzer::SkipTo(uint8_t kind, int32_t value) {
  if (aborted_) return false;
  const size_t count = static_cast<size_t>(tables_.Tokens.Count());
  for (size_t p = pos_; p < count; ++p) {
    if (tables_.Tokens.Item(static_cast<int>(p))->Is(kind, value)) {
      pos_ = p;
      return true;
    }
  }
  pos_ = count;
  return false;
}

void TSyntaxAnalyzer::Error(std::string_view text) {
  // Nothing is recorded after an abort, so the nesting message is not followed by a message from
  // every rule being unwound.
  if (!aborted_) tables_.Errors.Add(ekError, text, MessageToken());
}

// A true answer must be paired with Leave on every way out; a false answer must not, since the
// depth was not raised.
bool TSyntaxAnalyzer::Enter() {
  if (aborted_) return false;
  if (depth_ >= kMaxNestingDepth) {
    // The message has to come before the flag is set, because Error drops everything once the
    // parse is aborted.
    Error(Format(kTooDeep.data(), kMaxNestingDepth));
    aborted_ = true;
    return false;
  }
  ++depth_;
  return true;
}

// Expects the leading token to be consumed already, as it stores the previous token in the node.
TNode* TSyntaxAnalyzer::Lead(TNode** place, uint8_t kind) {
  TNode* node = registry_.New(kind);
  node->Token = Previous();
  *place = node;
  return node;
}

// Answers false so that a rule can clean up and fail in one return. Nodes below the removed one
// may still be held in memo_ for the next attempt at the same position.
bool TSyntaxAnalyzer::Fail(TNode** place, TNode* node, size_t save) {
  registry_.Destroy(node);
  *place = nullptr;
  pos_ = save;
  return false;
}

std::string TSyntaxAnalyzer::TokenName(const TToken* token) const {
  // Once a token is resolved, its value is a variable number and no longer an identifier number. A
  // token can be read again after backtracking, so both cases occur.
  return token->Resolved ? tables_.Variables.Name(token->Value)
                         : tables_.Identifiers.Get(token->Value);
}

// --- Script and declarations ---------------------------------------------------------

bool TSyntaxAnalyzer::Parse() {
  pos_ = 0;
  depth_ = 0;
  aborted_ = false;
  // Both caches must be emptied along with the registry: the memo holds pointers to nodes of the
  // previous tree.
  memo_.clear();
  failedExpressions_.clear();
  registry_.Clear();
  root_ = registry_.New(nkScript);
  bool ok = ScriptRule();
  memo_.clear();
  failedExpressions_.clear();
  // A rule that recovered from an error answers true, so the error count decides too. Errors
  // already in the table before the parse, such as those of the lexer, also make it fail.
  return ok && tables_.Errors.ErrorCount() == 0;
}

bool TSyntaxAnalyzer::ScriptRule() {
  if (!Expect(tkKeyword, kwScenario)) {
    Error(kExpScenario);
    return false;
  }
  if (Accept(tkKeyword, kwVariables)) {
    // `tail` is the link where the next declaration goes; each successful Declaration moves it on
    // to the end of the chain.
    TNode** tail = &root_->Child(0);
    if (!Declaration(tail)) {
      Error(kExpDeclaration);
    } else {
      // The condition does the work. The loop ends at the first text that is no valid declaration,
      // and the skip below passes over it.
      while (Declaration(tail)) {
      }
    }
    // A skip that finds no НАЧАЛОСЦЕНАРИЯ still says what is missing, so a
    // failed parse always carries an error.
    const size_t skipFrom = pos_;
    // After correct declarations the current token already matches, so the skip moves nothing.
    if (!SkipTo(tkKeyword, kwBeginScenario)) {
      pos_ = skipFrom;
      Error(kExpBegin);
      return false;
    }
  }
  if (!Expect(tkKeyword, kwBeginScenario)) {
    Error(kExpBegin);
    return false;
  }
  // The list also succeeds when it stops early at something that is no statement; the check for
  // the closing keyword reports that case. A false answer means a missing semicolon or too deep
  // nesting.
  if (!StatementList(&root_->Child(1))) {
    if (!SkipTo(tkKeyword, kwEndScenario)) {
      Error(kExpEnd);
      return false;
    }
  }
  if (!Expect(tkKeyword, kwEndScenario)) {
    Error(kExpEnd);
    return false;
  }
  // Only a warning, so a script with trailing text can still parse successfully.
  if (Peek()) tables_.Errors.Add(ekWarning, kTextAfterEnd, Peek());
  return true;
}

bool TSyntaxAnalyzer::Declaration(TNode**& tail) {
  const size_t save = pos_;
  if (!Accept(tkKeyword, kwVar)) return false;
  std::vector<TNode*> made;
  // Removes the nodes made so far and leaves `tail` alone, so no part of a broken declaration
  // enters the tree. Names already added to the variable table stay known, and later uses of them
  // are not reported as undefined.
  auto fail = [&] {
    for (TNode* n : made) registry_.Destroy(n);
    pos_ = save;
    return false;
  };
  do {
    if (!DeclItem(made)) return fail();
  } while (Accept(tkSymbol, smComma));
  if (!Expect(tkSymbol, smSemicolon)) {
    Error(kExpSemicolon);
    return fail();
  }
  // Links the nodes only after the semicolon was found. For "a, b[10];" a goes to the old tail, b
  // to Child(1) of a, and the tail ends at Child(1) of b.
  for (TNode* n : made) {
    *tail = n;
    tail = &n->Child(1);
  }
  return true;
}

bool TSyntaxAnalyzer::DeclItem(std::vector<TNode*>& made) {
  TToken* nameToken = Peek();
  if (!AcceptKind(tkIdentifier)) {
    Error(kExpIdentifier);
    return false;
  }
  // The name must be taken before the token is resolved, because that overwrites the identifier
  // number it is looked up by.
  const std::string name = TokenName(nameToken);
  int number = tables_.Variables.IndexOf(name);
  if (number < 0) {
    number = tables_.Variables.Add(name);
    nameToken->Value = number;
    nameToken->Resolved = true;
    TNode* node = registry_.New(nkDeclaredVariable);
    node->Value = number;
    made.push_back(node);
  } else {
    // A repeated name gets no second node, but reading goes on into the brackets so that the rest
    // of the list is still checked.
    Error(Format(kRedeclared.data(), name.c_str()));
  }
  if (Accept(tkSymbol, smLBracket)) {
    TToken* sizeToken = Peek();
    if (!AcceptKind(tkNumber)) {
      Error(kExpNumber);
      if (!SkipTo(tkSymbol, smRBracket)) return false;
    } else {
      const int32_t size = StrToInt(tables_.Numbers.Get(sizeToken->Value));
      // Allowed sizes run from 2 to kMaxArraySize. Size 1 is how Variable recognises a name that
      // is not an array. A refused size is stored all the same; the error already makes the parse
      // fail.
      if (size < 2)
        Error(Format(kSmallArray.data(), name.c_str()));
      else if (size > kMaxArraySize)
        Error(Format(kLargeArray.data(), name.c_str(), kMaxArraySize));
      tables_.Variables.Desc(number).Size = size;
    }
    if (!Expect(tkSymbol, smRBracket)) {
      Error(kExpRBracket);
      return false;
    }
  }
  return true;
}

// --- Statements ----------------------------------------------------------------------

bool TSyntaxAnalyzer::StatementList(TNode** place) {
  // Each nested block passes through here, so this bounds the recursion of statements; expressions
  // count on the same depth.
  if (!Enter()) return false;
  const size_t start = pos_;
  TNode** cursor = place;
  std::vector<TNode*> made;
  for (;;) {
    const size_t save = pos_;
    TNode* element = registry_.New(nkStatement);
    *cursor = element;
    if (!Statement(&element->Child(0))) {
      // Ends the list: the trial node is taken out of the chain again and the position goes back
      // in front of the text that is no statement. An empty list is therefore valid.
      Fail(cursor, element, save);
      break;
    }
    made.push_back(element);
    if (!Expect(tkSymbol, smSemicolon)) {
      Error(kExpSemicolon);
      // One missing semicolon drops the whole list, including the statements before it, and
      // returns to its start. The caller then decides whether to skip ahead or fail.
      for (TNode* n : made) registry_.Destroy(n);
      *place = nullptr;
      pos_ = start;
      Leave();
      return false;
    }
    cursor = &element->Child(1);
  }
  Leave();
  return true;
}

bool TSyntaxAnalyzer::Statement(TNode** place) {
  const size_t save = pos_;
  if (Accept(tkKeyword, kwMessage)) return BracketForm(place, nkMessage, 2);
  if (Accept(tkKeyword, kwDelay)) return ValueStatement(place, nkDelay);
  if (Accept(tkKeyword, kwContinue)) return Lead(place, nkContinue) != nullptr;
  if (Accept(tkKeyword, kwBreak)) return Lead(place, nkBreak) != nullptr;
  if (Accept(tkKeyword, kwRaise)) return BracketForm(place, nkRaise, 1);
  if (Accept(tkKeyword, kwExecute)) return BracketForm(place, nkExecute, 1);
  if (Accept(tkKeyword, kwReturn)) return ValueStatement(place, nkReturn);
  // A call and an assignment both begin with a variable. For "a = 1" the call rule reads a, finds
  // no dot and steps back; the assignment rule then takes a from the memo.
  if (MethodCall(place)) return true;
  if (Assignment(place)) return true;
  if (Accept(tkKeyword, kwTry)) return TryStatement(place);
  if (Accept(tkKeyword, kwIf)) return IfStatement(place);
  if (Accept(tkKeyword, kwFor)) return ForStatement(place);
  if (Accept(tkKeyword, kwWhile)) return WhileStatement(place);
  pos_ = save;
  return false;
}

// ЗАДЕРЖКА and ВОЗВРАТ: the keyword, then an expression.
bool TSyntaxAnalyzer::ValueStatement(TNode** place, uint8_t kind) {
  // The keyword is already consumed, so the start of the statement is one token back. The other
  // rules entered after their keyword do the same.
  const size_t save = pos_ - 1;
  TNode* node = Lead(place, kind);
  if (!Expression(&node->Child(0))) {
    Error(kExpExpression);
    // With a semicolon found, the statement counts as read and the semicolon is left for
    // StatementList. The recorded error still fails the parse.
    if (!SkipTo(tkSymbol, smSemicolon)) return Fail(place, node, save);
  }
  return true;
}

bool TSyntaxAnalyzer::MethodCall(TNode** place) {
  const size_t save = pos_;
  TNode* call = registry_.New(nkMethodCall);
  *place = call;
  // Without a dot this is simply no call, so no message is added here. After the dot nothing else
  // can fit, and each missing part is reported.
  if (!Variable(&call->Child(0)) || !Accept(tkSymbol, smDot)) return Fail(place, call, save);
  for (;;) {
    TToken* name = Peek();
    if (!AcceptKind(tkIdentifier)) {
      Error(kExpIdentifier);
      return Fail(place, call, save);
    }
    // Method names stay identifier numbers; they are not looked up among the variables.
    call->Value = name->Value;
    call->Token = name;
    if (!Expect(tkSymbol, smLParen)) {
      Error(kExpLParen);
      return Fail(place, call, save);
    }
    // Needs no test, as ArgList succeeds on any input; a bad argument shows up as a missing
    // closing parenthesis.
    ArgList(&call->Child(1));
    if (!Expect(tkSymbol, smRParen)) {
      Error(kExpRParen);
      return Fail(place, call, save);
    }
    if (!Accept(tkSymbol, smDot)) return true;
    TNode* outer = registry_.New(nkMethodCall);
    // The call read so far becomes the object of the next one: in a.f(1).g(2) the node of g is on
    // top, its Child(0) is the node of f, and that one's Child(0) is a.
    outer->Child(0) = call;
    *place = outer;
    call = outer;
  }
}

bool TSyntaxAnalyzer::Assignment(TNode** place) {
  const size_t save = pos_;
  TNode* node = registry_.New(nkAssignment);
  *place = node;
  if (!Variable(&node->Child(0)) || !Accept(tkSymbol, smAssign)) return Fail(place, node, save);
  node->Token = Previous();
  if (!Expression(&node->Child(1))) {
    Error(kExpExpression);
    if (!SkipTo(tkSymbol, smSemicolon)) return Fail(place, node, save);
  }
  return true;
}

bool TSyntaxAnalyzer::TryStatement(TNode** place) {
  const size_t save = pos_ - 1;
  TNode* node = Lead(place, nkTry);
  // The result can be ignored: a failed list returns to its first statement, so the check for the
  // next keyword fails and reports it. IfStatement relies on the same for its branches.
  StatementList(&node->Child(0));
  if (!Expect(tkKeyword, kwExcept)) {
    Error(kExpExcept);
    return Fail(place, node, save);
  }
  if (!StatementList(&node->Child(1))) {
    Error(kExpStatement);
    if (!SkipTo(tkKeyword, kwEndTry)) return Fail(place, node, save);
  }
  if (!Expect(tkKeyword, kwEndTry)) {
    Error(kExpEndTry);
    return Fail(place, node, save);
  }
  return true;
}

bool TSyntaxAnalyzer::IfStatement(TNode** place) {
  const size_t save = pos_ - 1;
  TNode* node = Lead(place, nkIf);
  if (!Expression(&node->Child(0))) {
    Error(kExpExpression);
    if (!SkipTo(tkKeyword, kwThen)) return Fail(place, node, save);
  }
  if (!Expect(tkKeyword, kwThen)) {
    Error(kExpThen);
    return Fail(place, node, save);
  }
  StatementList(&node->Child(1));
  // Child(2) is filled only when there is an else branch.
  if (Accept(tkKeyword, kwElse)) StatementList(&node->Child(2));
  if (!Expect(tkKeyword, kwEndIf)) {
    Error(kExpEndIf);
    return Fail(place, node, save);
  }
  return true;
}

bool TSyntaxAnalyzer::ForStatement(TNode** place) {
  const size_t save = pos_ - 1;
  TNode* node = Lead(place, nkFor);
  // A missing loop variable and a missing "=" share one message. The children are the variable,
  // the start value, the end value and the body, in that order.
  if (!Variable(&node->Child(0)) || !Expect(tkSymbol, smAssign)) {
    Error(kExpAssign);
    return Fail(place, node, save);
  }
  if (!Expression(&node->Child(1))) {
    Error(kExpExpression);
    if (!SkipTo(tkKeyword, kwTo)) return Fail(place, node, save);
  }
  if (!Expect(tkKeyword, kwTo)) {
    Error(kExpTo);
    return Fail(place, node, save);
  }
  if (!Expression(&node->Child(2))) {
    Error(kExpExpression);
    if (!SkipTo(tkKeyword, kwLoop)) return Fail(place, node, save);
  }
  if (!Expect(tkKeyword, kwLoop)) {
    Error(kExpLoop);
    return Fail(place, node, save);
  }
  // A body that lost a semicolon is reported as a missing end of loop, since both failures lead to
  // the same message.
  if (!StatementList(&node->Child(3)) || !Expect(tkKeyword, kwEndLoop)) {
    Error(kExpEndLoop);
    return Fail(place, node, save);
  }
  return true;
}

bool TSyntaxAnalyzer::WhileStatement(TNode** place) {
  const size_t save = pos_ - 1;
  TNode* node = Lead(place, nkWhile);
  if (!Expression(&node->Child(0))) {
    Error(kExpExpression);
    if (!SkipTo(tkKeyword, kwLoop)) return Fail(place, node, save);
  }
  if (!Expect(tkKeyword, kwLoop)) {
    Error(kExpLoop);
    return Fail(place, node, save);
  }
  if (!StatementList(&node->Child(1)) || !Expect(tkKeyword, kwEndLoop)) {
    Error(kExpEndLoop);
    return Fail(place, node, save);
  }
  return true;
}

// --- Variables and argument lists ----------------------------------------------------

bool TSyntaxAnalyzer::Variable(TNode** place) {
  const size_t start = pos_;
  // Callers often try the same variable twice, first as the object of a call and then alone.
  // Without the memo each nested index would double the work, so ten levels would read the
  // innermost one 1024 times. The stored node is handed out again and the rule's messages are
  // replayed.
  if (auto it = memo_.find(start); it != memo_.end() && !aborted_) {
    for (const TError& m : it->second.messages) tables_.Errors.AddPrefixed(m);
    pos_ = it->second.end;
    *place = it->second.node;
    return it->second.ok;
  }
  TToken* identifier = Peek();
  if (!AcceptKind(tkIdentifier)) return false;

  TVariableMemo memo;
  TErrorsTable& errors = tables_.Errors;
  int own = errors.Count();  // messages from here on belong to this rule
  // Collects only this rule's own messages. It runs before the index expression is read, and `own`
  // is moved past that expression's messages afterwards, so a replay does not repeat them.
  auto keepOwn = [&] {
    for (int i = own; i < errors.Count(); ++i) memo.messages.push_back(errors.Item(i));
  };

  TNode* node = registry_.New(nkVariable);
  node->Token = identifier;
  *place = node;
  const std::string name = TokenName(identifier);
  const int number = tables_.Variables.IndexOf(name);
  if (number >= 0) {
    identifier->Value = number;
    identifier->Resolved = true;
    node->Value = number;
  } else {
    // An undefined name is an error but not a failure of the rule: the node gets -1 and parsing
    // continues with the structure intact.
    Error(Format(kUndefined.data(), name.c_str()));
    node->Value = -1;
  }
  bool ok = true;
  if (Accept(tkSymbol, smLBracket)) {
    if (number >= 0 && tables_.Variables.Desc(number).Size == 1)
      Error(Format(kNotArray.data(), name.c_str()));
    keepOwn();
    bool index = Expression(&node->Child(0));
    own = errors.Count();
    if (!index) {
      Error(kExpNumber);
      // For "a[]" the expression fails, the skip finds "]" at once and the variable is still
      // accepted. Only when no "]" follows anywhere does the rule fail.
      if (!SkipTo(tkSymbol, smRBracket)) ok = false;
    }
    if (ok && !Expect(tkSymbol, smRBracket)) Error(kExpRBracket);
  }
  keepOwn();
  if (!ok) {
    registry_.Destroy(node);
    *place = nullptr;
    pos_ = start;
  }
  memo.ok = ok;
  memo.end = pos_;
  memo.node = ok ? node : nullptr;
  // A result cut short by the abort says nothing about the tokens themselves, so it is not
  // remembered.
  if (!aborted_) memo_[start] = std::move(memo);
  return ok;
}

// Makes one node per argument, linked through Child(1), and leaves the closing bracket to the
// caller. An empty list gives one node without an expression; "a," gives the node of a and an
// empty one after it.
bool TSyntaxAnalyzer::ArgList(TNode** place) {
  TNode* element = registry_.New(nkArgument);
  *place = element;
  for (;;) {
    if (!Expression(&element->Child(0)) || !Accept(tkSymbol, smComma)) {
      // An argument followed by a comma keeps that comma as its token; the last one keeps the
      // token where the list stopped.
      element->Token = MessageToken();
      return true;
    }
    element->Token = Previous();
    TNode* next = registry_.New(nkArgument);
    element->Child(1) = next;
    element = next;
  }
}

// --- Expressions -----------------------------------------------------------------------

namespace {

int32_t RelOpOf(const TToken* t) {
  if (!t) return roNone;
  if (t->Kind == tkKeyword) return t->Value == kwIn ? roIn : roNone;
  // Values of identifiers and constants are table positions that may equal a symbol code, so the
  // kind must be tested first. A single "=" is no comparison here, only "==" is.
  if (t->Kind != tkSymbol) return roNone;
  switch (t->Value) {
    case smGreater:
      return roGT;
    case smLess:
      return roLT;
    case smGreaterEq:
      return roGE;
    case smLessEq:
      return roLE;
    case smNotEqual:
      return roNE;
    case smEqual:
      return roEQ;
    default:
      return roNone;
  }
}

int32_t AddOpOf(const TToken* t) {
  if (!t) return aoNone;
  // OR ranks with plus and minus, above the comparisons: in "a > 1 OR b > 2" the part "1 OR b"
  // becomes one operand, so the comparisons need parentheses. MulOpOf ranks AND with
  // multiplication in the same way.
  if (t->Kind == tkKeyword) return t->Value == kwOr ? aoOr : aoNone;
  if (t->Kind != tkSymbol) return aoNone;
  return t->Value == smPlus ? aoAdd : t->Value == smMinus ? aoSub : aoNone;
}

int32_t MulOpOf(const TToken* t) {
  if (!t) return moNone;
  if (t->Kind == tkKeyword) return t->Value == kwAnd ? moAnd : moNone;
  if (t->Kind != tkSymbol) return moNone;
  return t->Value == smStar ? moMul : t->Value == smSlash ? moDiv : moNone;
}

}  // namespace

bool TSyntaxAnalyzer::Expression(TNode** place) {
  // Fails at once where an expression already failed. Its messages were recorded the first time,
  // and reading it again for every alternative would multiply the work.
  if (failedExpressions_.count(pos_)) {
    *place = nullptr;
    return false;
  }
  // Parentheses, indexes and arguments all recurse through this rule, so the depth limit here
  // covers them.
  if (!Enter()) return false;
  const size_t save = pos_;
  const bool ok = OperatorChain(place, nkRelational, &TSyntaxAnalyzer::Sum, RelOpOf, roNone, false);
  if (!ok && !aborted_) failedExpressions_.insert(save);
  Leave();
  return ok;
}

bool TSyntaxAnalyzer::Sum(TNode** place) {
  // Only this level takes a leading sign, and only before its first operand: "-a * b" negates the
  // whole product, while "a + -b" fails and has to be written "a + (-b)".
  return OperatorChain(place, nkAdditive, &TSyntaxAnalyzer::Term, AddOpOf, aoNone, true);
}

bool TSyntaxAnalyzer::Term(TNode** place) {
  return OperatorChain(place, nkMultiplicative, &TSyntaxAnalyzer::Primary, MulOpOf, moNone, false);
}

// One operator level: operand (operator operand)*, grouped to the right: each
// operator is kept in the node of the operand before it and opens a node for
// the next. A leading sign, where allowed, negates the first operand. On
// failure every node of the chain goes and the position is restored.
bool TSyntaxAnalyzer::OperatorChain(TNode** place, TNodeKind kind, Operand operand,
                                    int32_t (*opOf)(const TToken*), int32_t none,
                                    bool leadingSign) {
  const size_t save = pos_;
  std::vector<TNode*> chain;
  TNode* element = registry_.New(kind);
  element->Token = MessageToken();
  *place = element;
  chain.push_back(element);
  bool negate = false;
  // A plus is read and has no effect. At most one sign is taken, so "+-5" fails at the minus.
  if (leadingSign && !Accept(tkSymbol, smPlus) && Accept(tkSymbol, smMinus)) negate = true;
  bool ok = (this->*operand)(&element->Child(0));
  if (ok && negate) element->Child(0)->Negate = true;
  while (ok) {
    const int32_t op = opOf(Peek());
    if (op == none) break;
    TToken* opToken = Peek();
    ++pos_;
    // For "a - b - c" the nodes of a and b each hold a minus and the node of c gets no operator.
    element->Value = op;
    TNode* next = registry_.New(kind);
    next->Token = opToken;
    element->Child(1) = next;
    element = next;
    chain.push_back(next);
    if (!(this->*operand)(&next->Child(0))) {
      // Only an operand missing after an operator is reported here. A missing first operand fails
      // silently, because the caller may have another alternative or its own message.
      Error(kExpExpression);
      ok = false;
    }
  }
  if (!ok) {
    for (TNode* n : chain) registry_.Destroy(n);
    *place = nullptr;
    pos_ = save;
  }
  return ok;
}

// A keyword form with its arguments in parentheses; the keyword is read.
bool TSyntaxAnalyzer::BracketForm(TNode** place, uint8_t kind, int arguments) {
  const size_t save = pos_ - 1;
  TNode* node = Lead(place, kind);
  const bool question = kind == nkQuestion;
  const bool skipToComma = question || kind == nkLeft || kind == nkRight || kind == nkMid;
  if (!Expect(tkSymbol, smLParen)) {
    Error(kExpLParen);
    return Fail(place, node, save);
  }
  for (int i = 0; i < arguments; ++i) {
    if (i > 0 && !Expect(tkSymbol, smComma)) {
      Error(kExpComma);
      if (!skipToComma || !SkipTo(tkSymbol, smComma)) return Fail(place, node, save);
      // The skip stops on the comma, so it has to be stepped over before the argument is read.
      ++pos_;
    }
    if (!Expression(&node->Child(i))) {
      Error(kExpExpression);
      // The next round looks for the comma itself. In "?(, b, c)" the first argument is reported,
      // the comma is then accepted, and b and c are read normally.
      if (question && i < 2) continue;
      // For the last argument the skip lands on the parenthesis that the check after the loop
      // consumes.
      if (!SkipTo(tkSymbol, smRParen)) return Fail(place, node, save);
    }
  }
  if (!Expect(tkSymbol, smRParen)) {
    Error(kExpRParen);
    return Fail(place, node, save);
  }
  return true;
}

// A keyword form with "(" ")" and no argument; the node's token is the ")".
bool TSyntaxAnalyzer::EmptyForm(TNode** place, uint8_t kind) {
  const size_t save = pos_ - 1;
  TNode* node = Lead(place, kind);
  if (!Expect(tkSymbol, smLParen)) {
    Error(kExpLParen);
    return Fail(place, node, save);
  }
  if (!Expect(tkSymbol, smRParen)) {
    Error(kExpRParen);
    return Fail(place, node, save);
  }
  // The error text form is the exception and keeps its keyword as the token.
  if (kind != nkErrorText) node->Token = Previous();
  return true;
}

bool TSyntaxAnalyzer::Primary(TNode** place) {
  const TToken* t = Peek();
  if (!t) return false;
  const size_t save = pos_;
  // Relies on both enumerations listing these functions in the same unbroken order: the keyword
  // two after kwGetHours gives the node kind two after nkGetHours. A new one must be inserted in
  // both.
  if (t->Kind == tkKeyword && t->Value >= kwGetHours && t->Value <= kwGetDay) {
    ++pos_;
    return BracketForm(place, static_cast<uint8_t>(nkGetHours + (t->Value - kwGetHours)), 1);
  }
  if (Accept(tkKeyword, kwEncodeTime)) return BracketForm(place, nkEncodeTime, 4);
  if (Accept(tkKeyword, kwEncodeDateTime)) return BracketForm(place, nkEncodeDateTime, 7);
  if (Accept(tkKeyword, kwDateTimeToStr)) return BracketForm(place, nkDateTimeToStr, 1);
  if (Accept(tkKeyword, kwNowValue)) return EmptyForm(place, nkNowValue);
  // Has to come before the plain variable; otherwise "a.f()" would be read as a, with ".f()" left
  // over.
  if (MethodCall(place)) return true;
  if (Accept(tkKeyword, kwRandom)) return BracketForm(place, nkRandom, 1);
  if (Accept(tkKeyword, kwGetEvent)) return EmptyForm(place, nkGetEvent);
  if (Accept(tkKeyword, kwCurrentDate)) return EmptyForm(place, nkCurrentDate);
  if (Accept(tkKeyword, kwCurrentTime)) return EmptyForm(place, nkCurrentTime);
  if (Accept(tkKeyword, kwLeft)) return BracketForm(place, nkLeft, 2);
  if (Accept(tkKeyword, kwRight)) return BracketForm(place, nkRight, 2);
  if (Accept(tkKeyword, kwMid)) return BracketForm(place, nkMid, 3);
  if (Accept(tkKeyword, kwStrLen)) return BracketForm(place, nkStrLen, 1);
  if (Accept(tkKeyword, kwIsEmpty)) return BracketForm(place, nkIsEmpty, 1);
  if (Accept(tkKeyword, kwCreateObject)) return BracketForm(place, nkCreateObject, 1);
  if (Accept(tkKeyword, kwQuestion)) return BracketForm(place, nkQuestion, 3);
  if (Accept(tkKeyword, kwTypeOf)) return BracketForm(place, nkTypeOf, 1);
  if (Accept(tkKeyword, kwExecute)) return BracketForm(place, nkExecute, 1);
  if (Accept(tkKeyword, kwErrorText)) return EmptyForm(place, nkErrorText);
  if (Accept(tkKeyword, kwNot)) {
    TNode* node = Lead(place, nkNot);
    // The operand is a whole expression, so NOT reaches as far right as it can: "NOT a AND b"
    // negates "a AND b".
    if (!Expression(&node->Child(0))) {
      Error(kExpExpression);
      return Fail(place, node, save);
    }
    return true;
  }
  if (Accept(tkKeyword, kwToNumber)) return BracketForm(place, nkToNumber, 1);
  if (Accept(tkKeyword, kwToString)) return BracketForm(place, nkToString, 1);
  // The alternatives tried before restored the position, so `t` is still the current token. It
  // must be stepped over before Lead, which takes the previous token.
  if (t->Kind == tkNumber || t->Kind == tkNil || t->Kind == tkString) {
    ++pos_;
    const uint8_t kind = t->Kind == tkNumber ? nkNumber : t->Kind == tkNil ? nkNil : nkString;
    TNode* node = Lead(place, kind);
    // The value is copied as it is; the node kind tells whether it is a position among the numbers
    // or the strings.
    node->Value = t->Value;
    return true;
  }
  if (Accept(tkSymbol, smLParen)) {
    // No node of its own: the inner expression takes the place.
    if (!Expression(place)) {
      pos_ = save;
      return false;
    }
    if (!Expect(tkSymbol, smRParen)) {
      Error(kExpRParen);
      registry_.Destroy(*place);
      *place = nullptr;
      pos_ = save;
      return false;
    }
    return true;
  }
  if (Variable(place)) return true;
  // An index bracket was already consumed by Variable, so a bracket seen here opens a list. "[]"
  // is accepted and holds one empty argument node.
  if (Accept(tkSymbol, smLBracket)) {
    TNode* node = Lead(place, nkList);
    ArgList(&node->Child(0));
    if (!Expect(tkSymbol, smRBracket)) {
      Error(kExpRBracket);
      return Fail(place, node, save);
    }
    return true;
  }
  pos_ = save;
  return false;
}

}  // namespace kes::script
