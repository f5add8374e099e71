// One script's compiler: its tables and its stages, always run in the same
// order on the same tables (lexer, parser, semantic check, code generator).
// The compile driver of the virtual machine holds one per script, with the
// instruction list and its own data cells behind TDataCellList.
#pragma once

#include "script/AsmStatement.h"
#include "script/ScriptCodeGen.h"
#include "script/ScriptLexer.h"
#include "script/ScriptParser.h"
#include "script/ScriptSemantic.h"
#include "script/ScriptTables.h"

namespace kes::script {

class TScriptCompiler {
 public:
  explicit TScriptCompiler(const RScriptInfo& info);

  // Clears every table, tokenizes, predefines ПРИБОР, СОБЫТИЕ, ИСТИНА and
  // ЛОЖЬ (numbers 0..3, initialised at the text's second token) and parses.
  // Answers whether the parse succeeded (no error reported so far). A blank
  // text answers false with no message.
  // A declared size too large for 32 bits raises EConvertError.
  bool Parse();

  // The whole compile: Parse, then the semantic check; when both succeed the
  // script counts as compiled, `data` receives cells 0..3 of the predefined
  // variables (bound to them) and the code generator appends the declared
  // variables' cells to `data` and the instructions to `code`. Answers
  // whether the message table holds no error (a blank text: true, no code).
  // A size or number literal too large for 32 bits raises EConvertError.
  bool Compile(TDataCellList& data, TASMCodeList& code);
  bool Compiled() const { return compiled_; }

  const RScriptInfo& Info() const { return info_; }
  TScriptTables& Tables() { return tables_; }
  TScriptCodeParser& Lexer() { return lexer_; }
  TSyntaxAnalyzer& Parser() { return parser_; }
  TSemanticAnalyzer& Semantic() { return semantic_; }
  // Whether the last Parse found tokens at all.
  bool HasTokens() const { return tables_.Tokens.Count() > 0; }

 private:
  RScriptInfo info_;
  TScriptTables tables_;
  TScriptCodeParser lexer_;
  TSyntaxAnalyzer parser_;
  TSemanticAnalyzer semantic_;
  bool compiled_ = false;
};

}  // namespace kes::script
