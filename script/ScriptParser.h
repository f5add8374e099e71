// The parser: recursive descent with backtracking over the token table of one
// script. It fills the variable table from the declarations and builds the
// syntax tree; syntax errors go to the script's message table, and where it
// can the parser skips to a known token and goes on, so that one run reports
// many errors.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "script/ScriptTables.h"
#include "script/ScriptTree.h"

namespace kes::script {

class TSyntaxAnalyzer {
 public:
  // Levels of nested expressions and statement blocks a script may use; a
  // deeper text is a compile error instead of a stack overflow.
  static constexpr int kMaxNestingDepth = 256;
  // Elements one array declaration may ask for; more would let one script
  // line allocate the core's memory away.
  static constexpr int32_t kMaxArraySize = 100000;

  explicit TSyntaxAnalyzer(TScriptTables& tables);

  // Parses the token table from its first token. True when the script rule
  // succeeded and the message table holds no error (the lexer's included).
  // A declared size too large for 32 bits raises EConvertError.
  bool Parse();
  // Root (kind 1) of the last parse; stays until the next parse.
  TNode* Root() const { return root_; }
  TNodeRegistry& Registry() { return registry_; }

 private:
  // What a Variable read at one position gave: a second reading there (after
  // backtracking) takes this instead of parsing its index again, and repeats
  // only the messages of the Variable rule itself.
  struct TVariableMemo {
    bool ok = false;
    size_t end = 0;
    TNode* node = nullptr;
    std::vector<TError> messages;
  };

  // Token access.
  TToken* Peek() const;
  TToken* Previous() const { return tables_.Tokens.Item(static_cast<int>(pos_) - 1); }
  TToken* MessageToken() const;
  bool At(uint8_t kind, int32_t value) const;
  bool Accept(uint8_t kind, int32_t value);
  bool Expect(uint8_t kind, int32_t value);
  bool AcceptKind(uint8_t kind);
  bool SkipTo(uint8_t kind, int32_t value);
  void Error(std::string_view text);
  bool Enter();
  void Leave() { --depth_; }

  TNode* Lead(TNode** place, uint8_t kind);
  bool Fail(TNode** place, TNode* node, size_t save);
  std::string TokenName(const TToken* token) const;

  // Rules.
  bool ScriptRule();
  bool Declaration(TNode**& tail);
  bool DeclItem(std::vector<TNode*>& made);
  bool StatementList(TNode** place);
  bool Statement(TNode** place);
  bool MethodCall(TNode** place);
  bool Assignment(TNode** place);
  bool TryStatement(TNode** place);
  bool IfStatement(TNode** place);
  bool ForStatement(TNode** place);
  bool WhileStatement(TNode** place);
  bool ValueStatement(TNode** place, uint8_t kind);
  bool Variable(TNode** place);
  bool ArgList(TNode** place);
  bool Expression(TNode** place);
  bool Sum(TNode** place);
  bool Term(TNode** place);
  using Operand = bool (TSyntaxAnalyzer::*)(TNode**);
  bool OperatorChain(TNode** place, TNodeKind kind, Operand operand,
                     int32_t (*opOf)(const TToken*), int32_t none, bool leadingSign);
  bool Primary(TNode** place);
  bool BracketForm(TNode** place, uint8_t kind, int arguments);
  bool EmptyForm(TNode** place, uint8_t kind);

  TScriptTables& tables_;
  TNodeRegistry registry_;
  TNode* root_ = nullptr;
  size_t pos_ = 0;
  int depth_ = 0;
  bool aborted_ = false;  // the nesting limit was passed: every rule now fails at once
  std::unordered_map<size_t, TVariableMemo> memo_;
  // Token positions where an Expression failed: the result cannot change, and
  // reading it again (error recovery that skips into a region already given
  // up on) would repeat the work, and its messages, once per enclosing level.
  std::unordered_set<size_t> failedExpressions_;
};

}  // namespace kes::script
