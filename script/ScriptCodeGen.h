// The code generator: turns the checked syntax tree of one script into the
// instruction list and lays out its data cells. Every expression leaves its
// value on the stack; the operators of one chain are emitted after the whole
// rest of the chain, so they group to the right.
#pragma once

#include "script/AsmStatement.h"
#include "script/ScriptTables.h"
#include "script/ScriptTree.h"

namespace kes::script {

// The data-cell list of a compiled script as the compiler sees it. The
// compile driver implements it over its owning list of cells; a counting
// implementation serves where only the layout matters.
class TDataCellList {
 public:
  virtual ~TDataCellList() = default;
  virtual int Count() const = 0;
  // Cells 0..3: ПРИБОР (object, none), СОБЫТИЕ (number 0), ИСТИНА (true),
  // ЛОЖЬ (false), all marked predefined.
  virtual void AppendPredefined() = 0;
  virtual void AppendEmpty(int cells) = 0;
};

class TCountedCells : public TDataCellList {
 public:
  int Count() const override { return count_; }
  void AppendPredefined() override { count_ += kPredefinedVariables; }
  void AppendEmpty(int cells) override { count_ += cells; }

 private:
  int count_ = 0;
};

class TASMCodeGen {
 public:
  TASMCodeGen(TScriptTables& tables, TASMCodeList& code, TDataCellList& data);

  void SetTree(TNode* root) { root_ = root; }
  // Lays out the declared variables (root child 0), then generates the
  // statement list (root child 1). A number literal too large for 32 bits
  // raises EConvertError.
  void Generate();

 private:
  void GenerateNode(const TNode* node);
  void Layout(const TNode* declared);
  void StatementList(const TNode* first);
  void Variable(const TNode* node);
  void Chain(const TNode* first);
  void MethodCall(const TNode* node);
  void Arguments(const TNode* first, bool always);
  void If(const TNode* node);
  void For(const TNode* node);
  void While(const TNode* node);
  void Question(const TNode* node);
  void Try(const TNode* node);
  // BREAK and CONTINUE between `from` and `to` become jumps.
  void PatchLoopJumps(int from, int to, int breakTarget, int continueTarget);

  int Emit(uint8_t opcode, const TNode* node, int32_t operand = 0,
           uint8_t modifier = mdNO_MODIFIER);
  int Here() const { return static_cast<int>(code_.size()); }

  TScriptTables& tables_;
  TASMCodeList& code_;
  TDataCellList& data_;
  TNode* root_ = nullptr;
};

}  // namespace kes::script
