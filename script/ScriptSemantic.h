// The semantic check: types the syntax tree of a parsed script, checks the
// operands of every statement and built-in form, the use of loop control and
// of variables, warns of empty blocks, dead statements and suspicious
// variable use, and removes statements that can never run. It records for
// every variable where it was first assigned, last assigned and last used;
// the code generator gives cells only to variables with a last use.
#pragma once

#include <vector>

#include "script/ScriptTables.h"
#include "script/ScriptTree.h"

namespace kes::script {

class TSemanticAnalyzer {
 public:
  explicit TSemanticAnalyzer(TScriptTables& tables);

  void SetTree(TNode* root) { root_ = root; }
  // Checks the statement list, then the final variable check. True when a
  // tree was given and the message table holds no error.
  bool Check();

 private:
  void CheckList(TNode* first);
  void CheckStatement(TNode* statement);
  void CheckAssignment(TNode* node);
  void CheckFor(TNode* node);
  void CheckCall(TNode* node);
  uint8_t CheckBuiltIn(TNode* node);
  void CheckArguments(TNode* first);
  void VariableUse(TNode* variable);
  void RecordUses(const TNode* node);
  void FinalVariableCheck();

  uint8_t TypeOf(TNode* expression);  // a relational chain (an expression's top)
  uint8_t TypeOfSum(TNode* chain);
  uint8_t TypeOfTerm(TNode* chain);
  uint8_t TypeOfOperand(TNode* operand);

  // Type of `operand` (an expression); when it is not in `allowed`, the
  // error `text` at `at` (the operand's own token when null).
  void Require(TNode* operand, std::initializer_list<uint8_t> allowed, std::string_view text,
               const TToken* at = nullptr);
  void Error(std::string_view text, const TToken* at);
  void Warning(std::string_view text, const TToken* at);
  std::string NameOf(int32_t variable) const;

  TScriptTables& tables_;
  TNode* root_ = nullptr;
  std::vector<TNode*> loops_;           // ДЛЯ and ПОКА statements being examined
  std::vector<int32_t> loopVariables_;  // loop variables of the ДЛЯ statements being examined
};

}  // namespace kes::script
