// One script's compiler: its tables and its stages, always run in the same
// order on the same tables (lexer, parser, semantic check, code generator).
// The compile driver of the virtual machine holds one per script and makes
// the data cells that the generated code refers to.
#pragma once

#include "script/ScriptLexer.h"
#include "script/ScriptParser.h"
#include "script/ScriptTables.h"

class TScriptCompiler {
 public:
  explicit TScriptCompiler(const RScriptInfo& info);

  // Clears every table, tokenizes, predefines ПРИБОР, СОБЫТИЕ, ИСТИНА and
  // ЛОЖЬ (numbers 0..3, initialised at the text's second token) and parses.
  // Answers whether the parse succeeded (no error reported so far). A blank
  // text answers false with no message: it compiles to nothing.
  // A declared size or number too large for 32 bits raises EConvertError.
  bool Parse();

  const RScriptInfo& Info() const { return info_; }
  TScriptTables& Tables() { return tables_; }
  TScriptCodeParser& Lexer() { return lexer_; }
  TSyntaxAnalyzer& Parser() { return parser_; }
  // Whether the last Parse found tokens at all.
  bool HasTokens() const { return tables_.Tokens.Count() > 0; }

 private:
  RScriptInfo info_;
  TScriptTables tables_;
  TScriptCodeParser lexer_;
  TSyntaxAnalyzer parser_;
};
